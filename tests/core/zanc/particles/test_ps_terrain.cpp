// Particles against height fields and triangle lists, serial and split over the library's pool.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "KyHeapCount.h"
#include "KyTestServices.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancRegistrars.h"
#include "ZancTriangleList.h"
#include "../support/ps_test_util.h"

namespace {

using ZancTest::PsPair;
using ZancTest::PsScene;
using ZancTest::PsTest;
using ZancTest::Transform;

// A flat field at height 0 over [-5, 5]^2, optionally with a raised region.
struct Terrain {
  // One sample per grid point, x running fastest: the sample at column i and row j is heights[i +
  // 41 * j]. With spacing 0.25 from -5, column 40 lies at x = 5.
  std::vector<double> heights;
  CxRGHeightField* field = nullptr;
  ZancHeightFieldQueryInterface* geometry = nullptr;
  explicit Terrain(bool withQuery = true) : heights(41 * 41, 0.0) {
    field = CxRGHeightFieldCreate(heights.data(), nullptr, 41, 41, 0.25, 0.25, -5.0, -5.0, false);
    ZancHeightFieldQueryInterface::Query query;
    // The query captures this and reads field at each call, so a Terrain must stay where it was
    // built while its geometry is in use. Without it the geometry keeps a default-constructed
    // query.
    if (withQuery) query = [this](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return field; };
    geometry = ZancHeightFieldQueryInterfaceCreate(std::move(query));
  }
  // The geometry goes first because its query hands out the field; the other order would leave it
  // pointing at a destroyed one.
  ~Terrain() {
    ZancHeightFieldQueryInterfaceDestroy(&geometry->header);
    CxRGHeightFieldDestroy(field);
  }
};

// Two triangles covering [-5, 5]^2 at z = 0.
struct Floor {
  static const double* vertices() {
    static const double v[4][3] = {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}};
    return &v[0][0];
  }
  // Ignores the query centre and radius and offers both triangles each time, so deciding which one
  // a particle meets is left wholly to the routine under test.
  static int32_t generate(void*, const double*, double, ZancTriangleList* list) {
    static const double normal[3] = {0, 0, 1};
    const double* v = vertices();
    // Both triangles run counterclockwise seen from above, in keeping with the +z normal. They
    // share corners 0 and 2, so the common edge is the diagonal x = y.
    const int corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
    const int32_t n = std::min(2, list->triangleCapacity);
    for (int32_t t = 0; t < n; ++t) {
      ZancUserTriangle& tri = list->triangles[t];
      std::memset(&tri, 0, sizeof(tri));
      // The records hold pointers, not copies, which is why the vertices and the normal have
      // static storage. Corner 2 starts at v + 6, three doubles a vertex.
      for (int k = 0; k < 3; ++k) tri.vertex[k] = v + 3 * corners[t][k];
      tri.normal = normal;
      tri.triangleIndex = static_cast<uint32_t>(t);
    }
    list->triangleCount = n;
    return n;
  }
  // list.triangles points into this member, so a copied Floor would still write to the buffer of
  // the one it was copied from.
  ZancUserTriangle buffer[8];
  ZancTriangleList list{};
  Floor() {
    list.header.typeId = kZancTriangleListTypeId;
    list.triangles = buffer;
    list.triangleCapacity = 8;
    list.threadIndex = -1;
    list.sphereGenerator = generate;
  }
};

// Particles over [-4, 4]^2 at heights in [0.02, 0.3], radius 0.1.
void scatter(PsScene& scene, int n, unsigned seed) {
  // A fixed seed repeats the scene on each run. Of heights spread over 0.02 to 0.3, those up to
  // the radius 0.1 touch flat ground at z = 0, roughly 0.08 / 0.28 or 29 percent: some 860 of
  // 3000, well over the 300 the tests ask for.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> xy(-4.0, 4.0), z(0.02, 0.3);
  for (int i = 0; i < n; ++i) scene.add(xy(rng), xy(rng), z(rng));
  scene.update();
}

using Keyed = std::multiset<std::pair<int32_t, long long>>;
// Contacts may come in another order when units run side by side, so runs are compared as
// multisets; a contact given twice still shows as a difference. Separations are rounded to steps
// of 1e-9: -0.05 becomes -50000000.
Keyed keyed(const PsPair& pair, int32_t count) {
  Keyed out;
  for (int32_t c = 0; c < count; ++c)
    out.emplace(pair.contacts[c].index1, static_cast<long long>(std::llround(pair.contacts[c].separation * 1e9)));
  return out;
}

// The pool the library's particle-terrain modules run on, of `threads` threads.
void setThreads(uint32_t threads) {
  // Made once, shared by the tests and deliberately not deleted, so the pool is not torn down
  // during static destruction.
  static KyTest::PoolServices* const services = new KyTest::PoolServices();
  services->setThreadCount(threads);
  ZancSetServices(services->get());
}

class PsTerrainTest : public PsTest {
 protected:
  // The services are process-wide, so they are taken out before the base class tears down;
  // otherwise a pool chosen here would still be set for later tests.
  void TearDown() override {
    ZancSetServices(nullptr);
    PsTest::TearDown();
  }
};

TEST(PsWorkSplit, RunsAreEqualAndTheLastTakesTheRest) {
  int32_t firsts[8], counts[8];
  // 10 / 4 gives runs of 2; the first three cover cells 0 to 5 and the last takes the 4 that
  // remain, from cell 6 on.
  ASSERT_EQ(ZancPsWorkSplit(10, 4, firsts, counts), 4);
  EXPECT_EQ(std::vector<int32_t>(counts, counts + 4), (std::vector<int32_t>{2, 2, 2, 4}));
  EXPECT_EQ(std::vector<int32_t>(firsts, firsts + 4), (std::vector<int32_t>{0, 2, 4, 6}));
  ASSERT_EQ(ZancPsWorkSplit(3, 4, firsts, counts), 3) << "no more units than cells";
  EXPECT_EQ(counts[2], 1);
}

TEST_F(PsTerrainTest, ThreadedHeightFieldContactsEqualTheSerialRun) {
  Terrain terrain;
  PsScene scene(3000, 0.5, 20, 0.1f);
  scatter(scene, 3000, 3);
  PsPair pair(scene, &terrain.geometry->header, Transform(), 4000);
  setThreads(1);
  const int32_t serial = pair.run(ZancPsHeightFieldIntersect);
  EXPECT_EQ(ZancPsHeightFieldQueryInterfaceGetThreadCount(), 1u);
  // Taken before the threaded run, because both runs read their contacts from the same array in
  // pair.
  const Keyed expected = keyed(pair, serial);
  EXPECT_GT(serial, 300);
  for (int32_t c = 0; c < serial; ++c) {
    const ZancContact& k = pair.contacts[c];
    const float* p = scene.position(k.index1);
    // On flat ground at z = 0 the gap is the centre's height less the radius: a centre at 0.07
    // gives -0.03. The margin of 1e-6 allows for single precision positions.
    EXPECT_NEAR(k.separation, p[2] - 0.1f, 1e-6);
    EXPECT_NEAR(k.normal[2], 1.0, 1e-9);
    EXPECT_EQ(k.index2, -1) << "all bits set";
    EXPECT_EQ(k.surfaceIndex, 1);
  }
  setThreads(4);
  const int32_t threaded = pair.run(ZancPsHeightFieldIntersect);
  EXPECT_EQ(ZancPsHeightFieldQueryInterfaceGetThreadCount(), 4u);
  EXPECT_EQ(threaded, serial);
  EXPECT_EQ(keyed(pair, threaded), expected);
}

TEST_F(PsTerrainTest, AFullThreadBufferDoublesAndRunsAgain) {
  Terrain terrain;
  // Every particle touches: 6000 over four units gives each about 1500.
  PsScene scene(6000, 0.5, 20, 0.1f);
  std::mt19937 rng(5);
  // The highest centre is at 0.09, below the radius 0.1, so each particle is sunk by at least 0.01
  // and the expected count is exactly 6000.
  std::uniform_real_distribution<double> xy(-4.0, 4.0), z(0.02, 0.09);
  for (int i = 0; i < 6000; ++i) scene.add(xy(rng), xy(rng), z(rng));
  scene.update();
  PsPair pair(scene, &terrain.geometry->header, Transform(), 8000);
  setThreads(4);
  ZancPsHeightFieldQueryInterfaceInit(4);
  KyPsHeightFieldSetMTSizes(1000);
  log.clear();
  EXPECT_EQ(pair.run(ZancPsHeightFieldIntersect), 6000);
  // One doubling is enough: 2000 holds the 1500 or so contacts of a unit, where 1000 did not.
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "ZancPsHeightFieldIntersect: Resizing the contact buffer size to 2000.\n"));
  EXPECT_EQ(ZancPsHeightFieldContactBufferSize(), 2000);
  std::set<int32_t> particles;
  for (int32_t c = 0; c < 6000; ++c) particles.insert(pair.contacts[c].index1);
  // Together with the count of 6000 this shows that running again after the overflow neither lost
  // a contact nor kept one from the abandoned attempt.
  EXPECT_EQ(particles.size(), 6000u) << "every particle once";
}

TEST_F(PsTerrainTest, TerrainPairsLeaveTheThreadedPassOnBothOrders) {
  setThreads(4);
  ZancPsHeightFieldQueryInterfaceInit(4);
  ZancPsTriangleListInit(4);
  Terrain terrain;
  PsScene scene(4, 0.5, 4, 0.1f);
  ZancModel other{};
  other.geometry = &terrain.geometry->header;
  ZancModelPair pair{};
  pair.model[0] = &other;
  pair.model[1] = scene.grid->getZancModel();
  // The table is looked up by ordered pair of types, so each order has its own entry to check. The
  // same model pair, terrain first, is passed to all four.
  for (auto [a, b] : {std::pair<int32_t, int32_t>{gZancHeightFieldQueryInterfaceTypeId, gZancPsTypeId},
                      {gZancPsTypeId, gZancHeightFieldQueryInterfaceTypeId},
                      {gZancTriangleListTypeId, gZancPsTypeId},
                      {gZancPsTypeId, gZancTriangleListTypeId}}) {
    const ZancInteractionElement* e = ZancInteractionTableGetElementPtr(a, b);
    ASSERT_NE(e->routines.handleSerially, nullptr) << a << " " << b;
    EXPECT_EQ(e->routines.handleSerially(&pair), 1) << a << " " << b;
  }
  for (auto [a, b] : {std::pair<int32_t, int32_t>{gZancCompositeTypeId, gZancPsTypeId},
                      {gZancPsTypeId, gZancCompositeTypeId}})
    EXPECT_EQ(ZancInteractionTableGetElementPtr(a, b)->routines.handleSerially, ZancPsCompositeThreadedPredicate);
}

TEST_F(PsTerrainTest, ATerrainWithoutQueryGivesNoContact) {
  Terrain terrain(false);
  PsScene scene(100, 0.5, 20, 0.1f);
  scatter(scene, 100, 9);
  PsPair pair(scene, &terrain.geometry->header, Transform(), 200);
  EXPECT_EQ(pair.run(ZancPsHeightFieldIntersect), 0);
  // The pair must also be reported as not touching, besides having no contacts.
  EXPECT_EQ(pair.result.touching, 0);
}

TEST_F(PsTerrainTest, HeightsBelowTheCellAreCulledEvenWithAHighPeakElsewhere) {
  Terrain terrain;
  terrain.heights[40 + 40 * 41] = 3.0;  // a peak at the far corner
  // Built again so that the field takes in the changed sample, the last of the 1681, at (5, 5).
  // The highest point of the whole field is now 3.0, above both particles, so only the heights
  // near them show that they are clear.
  CxRGHeightFieldInit(terrain.field, terrain.heights.data(), nullptr, 41, 41, 0.25, 0.25, -5, -5, false, 0.0, false);
  PsScene scene(10, 0.5, 20, 0.1f);
  scene.add(-3.0, -3.0, 0.5);  // 0.4 clear of the ground
  scene.add(-3.1, -3.1, 0.6);
  scene.update();
  PsPair pair(scene, &terrain.geometry->header, Transform(), 10);
  EXPECT_EQ(pair.run(ZancPsHeightFieldIntersect), 0);
}

TEST_F(PsTerrainTest, ThreadedTriangleListContactsEqualTheSerialRun) {
  Floor floor;
  PsScene scene(3000, 0.5, 20, 0.1f);
  scatter(scene, 3000, 4);
  PsPair pair(scene, &floor.list.header, Transform(), 4000);
  setThreads(1);
  const int32_t serial = pair.run(PsTriangleListIntersect);
  EXPECT_GT(serial, 300);
  for (int32_t c = 0; c < serial; ++c) {
    const ZancContact& k = pair.contacts[c];
    EXPECT_NEAR(k.separation, scene.position(k.index1)[2] - 0.1f, 1e-6);
    // The index is the triangleIndex set by the generator, unlike the -1 a height field gives. The
    // particles stay at least 1 inside the rim, so they meet faces and the normal is exactly the
    // face's.
    EXPECT_TRUE(k.index2 == 0 || k.index2 == 1);
    EXPECT_EQ(k.normal[2], 1.0);
  }
  const Keyed expected = keyed(pair, serial);
  setThreads(4);
  const int32_t threaded = pair.run(PsTriangleListIntersect);
  EXPECT_EQ(ZancPsTriangleListGetThreadCount(), 4u);
  EXPECT_EQ(threaded, serial);
  EXPECT_EQ(keyed(pair, threaded), expected);
}

// A particle whose foot point lies just beyond the floor's outer edge hangs over it: it meets the
// edge at the point nearest its centre, along the way from there to the centre; one beyond its
// reach meets nothing. The one inside meets the face.
TEST_F(PsTerrainTest, AFootPointJustOutsideAnEdgeMeetsTheRim) {
  Floor floor;
  PsScene scene(3, 0.5, 24, 0.1f);
  scene.add(5.01, 0.0, 0.05);  // beyond the x = 5 edge
  scene.add(4.99, 0.0, 0.05);
  scene.add(5.2, 0.0, 0.05);   // beyond its reach
  scene.update();
  PsPair pair(scene, &floor.list.header, Transform(), 8);
  // The third particle is sqrt(0.2 * 0.2 + 0.05 * 0.05) = 0.206 from the edge, twice its radius,
  // which leaves two contacts.
  ASSERT_EQ(pair.run(PsTriangleListIntersect), 2);
  for (int32_t c = 0; c < 2; ++c) {
    const ZancContact& k = pair.contacts[c];
    const float* p = scene.position(k.index1);
    if (p[0] < 5.0f) {
      EXPECT_EQ(k.normal[2], 1.0);
      EXPECT_NEAR(k.separation, 0.05 - 0.1, 1e-6);
      continue;
    }
    EXPECT_NEAR(p[0], 5.01, 1e-6);
    // With dx = 0.01 and dz = 0.05, d is about 0.051: the normal is about (0.196, 0, 0.981) and
    // the separation -0.049.
    const double dx = p[0] - 5.0, dz = p[2], d = std::sqrt(dx * dx + dz * dz);
    EXPECT_NEAR(k.position[0], 5.0, 1e-12);
    EXPECT_NEAR(k.position[2], 0.0, 1e-12);
    EXPECT_NEAR(k.normal[0], dx / d, 1e-9);
    EXPECT_NEAR(k.normal[2], dz / d, 1e-9);
    EXPECT_NEAR(k.separation, d - 0.1, 1e-6);
  }
}

// Particles whose foot points lie on the diagonal the floor's two triangles share get one contact
// each, as every other particle does; serial and threaded alike.
TEST_F(PsTerrainTest, AFootPointOnASharedEdgeGivesOneContact) {
  Floor floor;
  PsScene scene(500, 0.5, 24, 0.02f);
  // The 20 particles with i == j lie on the diagonal, where both triangles could claim them. Their
  // nearest neighbours are 0.07 from it, beyond the radius 0.02, so they reach one triangle only.
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) scene.add(-1.0 + 0.1 * i, -1.0 + 0.1 * j, 0.015);
  scene.update();
  PsPair pair(scene, &floor.list.header, Transform(), 2000);
  for (const uint32_t threads : {1u, 4u}) {
    setThreads(threads);
    const int32_t count = pair.run(PsTriangleListIntersect);
    std::vector<int> perParticle(400, 0);
    // Counted by particle index, since a total of 400 could hide one particle with two contacts
    // and another with none; at() throws if an index is out of range.
    for (int32_t c = 0; c < count; ++c) ++perParticle.at(pair.contacts[c].index1);
    for (int i = 0; i < 400; ++i) EXPECT_EQ(perParticle[i], 1) << "particle " << i << " threads " << threads;
  }
}

TEST_F(PsTerrainTest, RaisedSizesReallocateTheThreadBuffers) {
  Floor floor;
  setThreads(4);
  ZancPsTriangleListInit(4);
  KyPsTriangleListSetMTSizes(1000, 4000);
  // 12,000 touching particles: about 3,000 per unit, more than the buffers first held.
  PsScene scene(12000, 0.5, 20, 0.1f);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> xy(-4.0, 4.0), z(0.02, 0.09);
  for (int i = 0; i < 12000; ++i) scene.add(xy(rng), xy(rng), z(rng));
  scene.update();
  PsPair pair(scene, &floor.list.header, Transform(), 20000);
  log.clear();
  const int32_t count = pair.run(PsTriangleListIntersect);
  EXPECT_GE(count, 12000);
  // About 3000 contacts a unit fit in 4000, so the size stays as set and no debug message about
  // resizing is logged.
  EXPECT_EQ(ZancPsTriangleListContactBufferSize(), 4000) << "no overflow at 4000";
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 0u);
}

TEST_F(PsTerrainTest, AfterWarmUpTheParticleRoutinesAllocateNothing) {
  Terrain terrain;
  Floor floor;
  ZancBox box{};
  box.header.typeId = kZancBoxTypeId;
  box.halfExtents[0] = box.halfExtents[1] = 4;
  box.halfExtents[2] = 0.1;
  ZancPlane plane{};
  plane.header.typeId = kZancPlaneTypeId;
  PsScene scene(3000, 0.5, 20, 0.1f);
  scatter(scene, 3000, 8);
  PsPair onField(scene, &terrain.geometry->header, Transform(), 4000);
  PsPair onList(scene, &floor.list.header, Transform(), 4000);
  PsPair onBox(scene, &box.header, Transform(), 4000);
  PsPair onPlane(scene, &plane.header, Transform::rotation(1, 0, 0, 0.2), 4000);
  setThreads(4);
  auto runAll = [&] {
    return onField.run(ZancPsHeightFieldIntersect) + onList.run(PsTriangleListIntersect) + onBox.run(ZancPsBox) +
           onPlane.run(ZancPsPlane);
  };
  // The first pass lets buffers and pool reach their working size. The counter is made after it,
  // so only the second pass is measured, and the equal contact total shows that pass did the same
  // work.
  const int32_t warm = runAll();
  EXPECT_GT(warm, 0);
  KyTest::MemoryApiCounter memory;
  EXPECT_EQ(KyTest::steadyHeapCalls([&] { EXPECT_EQ(runAll(), warm); }), 0u);
  EXPECT_EQ(memory.allocations(), 0u);
}

}  // namespace
