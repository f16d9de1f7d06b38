// Fitting a sphere shape, and a collision geometry holding one, around a point set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/geometry/KySphere.h"
#include "KyHeapCount.h"
#include "KyPlatform/KyMemory.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyGeometry;
using Ky::KyTransform;
using V3 = KyMath::Vector3T<double>;

// Every test starts from a sphere of radius 7 and a transform that is both turned and moved to (1,
// 2, 3). The tetrahedron fits below expect sqrt(3) or 5, so a sphere left untouched cannot pass
// for a fitted one.
class SphereFit : public KyTest::LogTest {
 protected:
  SphereFit() : sphere(new Ky::KySphere(7.0)) {
    transform = KyTransform::createRotation(Ky::KyEulerAngles(0.3, 0.2, 0.1, 0));
    transform.setTranslation(V3(1.0, 2.0, 3.0));
  }
  // Rebuilds the starting pose with the same calls as the constructor, so exact equality holds to
  // the last bit. The radius, angles and translation here must be changed together with the
  // constructor's.
  void expectUnchanged() {
    EXPECT_EQ(sphere->getRadius(), 7.0);
    const KyTransform start = [] {
      KyTransform t = KyTransform::createRotation(Ky::KyEulerAngles(0.3, 0.2, 0.1, 0));
      t.setTranslation(V3(1.0, 2.0, 3.0));
      return t;
    }();
    for (int k = 0; k < 16; ++k) EXPECT_EQ(transform.data()[k], start.data()[k]) << k;
  }
  Ky::KySmartPtr<Ky::KySphere> sphere;
  KyTransform transform;
  // Alternate corners of a cube of side 2 about the origin, each sqrt(3) from it, so the smallest
  // enclosing sphere has its centre at the origin and touches all four.
  const std::vector<V3> tetra = {V3(1, 1, 1), V3(1, -1, -1), V3(-1, 1, -1), V3(-1, -1, 1)};
};

TEST_F(SphereFit, AFreeCentreGivesTheSmallestSphereAndKeepsTheRotation) {
  const KyTransform start = transform;
  // Going through the base type checks that the call dispatches to the sphere instead of the base
  // version, which only logs that it is not implemented.
  KyGeometry* shape = sphere.get();
  shape->computeSmallestEnclosing(tetra.data(), tetra.size(), &transform, KyGeometry::kLockedAxesNone, false);
  EXPECT_NEAR(sphere->getRadius(), std::sqrt(3.0), 1e-12);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(transform.getTranslation()[k], 0.0, 1e-12);
  // The first 12 values are the three axis columns. They are compared exactly because the fit may
  // write only the translation, which starts at index 12.
  for (int k = 0; k < 12; ++k) EXPECT_EQ(transform.data()[k], start.data()[k]);
}

TEST_F(SphereFit, AFixedCentreTakesTheFarthestPoint) {
  // Uses the array overload. From (1, 2, 3) the four points lie sqrt(5), 5, sqrt(21) and sqrt(17)
  // away, so the second sets the radius.
  Ky::KyArray<V3> points;
  for (const V3& p : tetra) points.push_back(p);
  sphere->computeSmallestEnclosing(points, &transform, true);
  EXPECT_NEAR(sphere->getRadius(), 5.0, 1e-12);  // (1, -1, -1) is 5 from the centre
  EXPECT_EQ(transform.getTranslation(), V3(1.0, 2.0, 3.0));
}

TEST_F(SphereFit, EveryPointAtTheFixedCentreClampsWithOnlyItsMessage) {
  // Three copies of the fixture's translation put the farthest distance at zero, which is raised
  // to the 1e-14 minimum.
  const std::vector<V3> points(3, V3(1.0, 2.0, 3.0));
  sphere->computeSmallestEnclosing(points.data(), points.size(), &transform, KyGeometry::kLockedAxesNone, true);
  EXPECT_EQ(sphere->getRadius(), 1e-14);
  // Compares the whole list of debug messages, so an extra one fails the test. The fixed-centre
  // path also names a different function in its message than the free-centre path does.
  EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG),
            std::vector<std::string>{
                "KySphere::_computeSmallestEnclosingRadius: computed sphere radius invalid. enforcing minimum radius.\n"});
}

TEST_F(SphereFit, OnePointClampsTheFreeRadius) {
  const V3 point(4.0, 5.0, 6.0);
  sphere->computeSmallestEnclosing(&point, 1, &transform, false);
  EXPECT_EQ(sphere->getRadius(), 1e-14);
  EXPECT_EQ(transform.getTranslation(), point);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KySphere::computeSmallestEnclosing: computed sphere radius invalid. enforcing minimum radius.\n"));
}

TEST_F(SphereFit, RefusedCallsChangeNothing) {
  KyGeometry* shape = sphere.get();
  shape->computeSmallestEnclosing(tetra.data(), tetra.size(), &transform, KyGeometry::kLockedAxisY, false);
  expectUnchanged();
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KySphere::computeSmallestEnclosing: locking axes is not supported.\n"));
  // The pointer is still valid here, so the zero count alone must cause the refusal. This step
  // relies on the locked-axis call above having left the sphere and transform at their starting
  // values.
  shape->computeSmallestEnclosing(tetra.data(), 0, &transform, KyGeometry::kLockedAxesNone, false);
  expectUnchanged();
  EXPECT_TRUE(
      log.contains(Ky::KY_LOG_DEBUG, "KySphere::computeSmallestEnclosing: insufficient number of points (0) specified.\n"));
}

TEST_F(SphereFit, ACollisionGeometryMovesToEncloseWorldPoints) {
  Ky::KyPart part(1.0);
  // The part is turned by 30 degrees about an axis through the origin, and the world centre (10,
  // -4, 2) lies on no coordinate axis. A fit that forgot to take the part's rotation out of the
  // world points would therefore end up with its centre elsewhere.
  part.setTransform(KyTransform::createRotation(Ky::KyEulerAngles(0.0, 0.0, M_PI / 6.0, 0)));
  auto* g = new Ky::KyCollisionGeometry(sphere.get());
  part.addCollisionGeometry(g);
  std::vector<V3> world;
  for (const V3& p : tetra) world.push_back(p + V3(10.0, -4.0, 2.0));
  g->computeSmallestEnclosing(world.data(), world.size(), KyGeometry::kLockedAxesNone, false);
  EXPECT_NEAR(sphere->getRadius(), std::sqrt(3.0), 1e-12);
  const V3 centre = g->getTransformAbsolute().getTranslation();
  EXPECT_NEAR(centre[0], 10.0, 1e-12);
  EXPECT_NEAR(centre[1], -4.0, 1e-12);
  EXPECT_NEAR(centre[2], 2.0, 1e-12);
}

TEST_F(SphereFit, APlaneGeometryLogsTheBaseMessageAndStays) {
  // This geometry is on no part, so its absolute transform is the relative one set below.
  Ky::KyCollisionGeometry g(new Ky::KyPlane());
  KyTransform at = KyTransform::createIdentity();
  at.setTranslation(V3(0.0, 0.0, 1.5));
  g.setTransformRelative(at);
  g.computeSmallestEnclosing(tetra.data(), tetra.size(), KyGeometry::kLockedAxesNone, false);
  EXPECT_EQ(g.getTransformAbsolute().getTranslation(), V3(0.0, 0.0, 1.5));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyGeometry::computeSmallestEnclosing: not implemented.\n"));
}

// Counts the blocks taken from the engine's memory table.
struct TableCounter {
  // Static because the replacement functions are captureless lambdas and can reach no instance.
  // Only one counter may exist at a time: a second would save the counting functions as the
  // originals, and they would then call themselves without end.
  static inline int blocks = 0;
  static inline ZanMemoryAPIType saved;
  TableCounter() {
    blocks = 0;
    // The originals must be saved before the entries are replaced, since the lambdas forward to
    // them and the destructor puts them back.
    saved = ZanMemoryAPI;
    ZanMemoryAPI.create = [](uint64_t n) {
      ++blocks;
      return saved.create(n);
    };
    ZanMemoryAPI.createZeroed = [](uint64_t n) {
      ++blocks;
      return saved.createZeroed(n);
    };
  }
  ~TableCounter() { ZanMemoryAPI = saved; }
  TableCounter(const TableCounter&) = delete;
  TableCounter& operator=(const TableCounter&) = delete;
};

TEST_F(SphereFit, AFitAllocatesOnlyThePermutationArray) {
  std::vector<V3> points;
  for (int k = 0; k < 1000; ++k) points.emplace_back(std::sin(k * 1.3), std::cos(k * 0.7), std::sin(k * 2.9));
  // Both counters start after the points are built, so the vector's own growth is not counted.
  TableCounter table;
  KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
  sphere->computeSmallestEnclosing(points.data(), points.size(), &transform, false);
  EXPECT_EQ(heap.stop(), 0u);
  EXPECT_EQ(TableCounter::blocks, 1);
  // The block count is cumulative, so a total still at 1 means the fixed-centre fit takes no block
  // from the table.
  sphere->computeSmallestEnclosing(points.data(), points.size(), &transform, true);
  EXPECT_EQ(TableCounter::blocks, 1);
}

// Regular sets, turned out of the axes, at sizes from a centimetre to metres: a polygon, a square
// grid and a cubic grid lie on the sphere of their outer points, and whatever order the points
// are visited in, the fit is that sphere. Three points on a line or four in a plane are no
// sphere at any size, and a point on the sphere to rounding must not trade the support for one
// whose own sphere is smaller.
TEST_F(SphereFit, RegularSetsGetTheSphereOfTheirOuterPoints) {
  struct Set {
    const char* name;
    std::vector<V3> points;  // unit spacing or unit radius, about the origin
    double radius;
  };
  std::vector<Set> sets;
  for (int m = 3; m <= 16; ++m) {
    Set polygon{"polygon", {}, 1.0};
    for (int i = 0; i < m; ++i) polygon.points.push_back(V3(std::cos(2 * M_PI * i / m), std::sin(2 * M_PI * i / m), 0));
    sets.push_back(polygon);
  }
  for (int m = 2; m <= 6; ++m) {
    // With m steps a side the corners are half a diagonal out: m = 2 gives 9 points and radius
    // sqrt(2).
    Set grid{"square grid", {}, m / 2.0 * std::sqrt(2.0)};
    for (int i = 0; i <= m; ++i)
      for (int j = 0; j <= m; ++j) grid.points.push_back(V3(i - m / 2.0, j - m / 2.0, 0));
    sets.push_back(grid);
  }
  for (int m = 1; m <= 3; ++m) {
    Set cube{"cubic grid", {}, m / 2.0 * std::sqrt(3.0)};
    for (int i = 0; i <= m; ++i)
      for (int j = 0; j <= m; ++j)
        for (int k = 0; k <= m; ++k) cube.points.push_back(V3(i - m / 2.0, j - m / 2.0, k - m / 2.0));
    sets.push_back(cube);
  }
  const KyTransform turn = KyTransform::createRotation(Ky::KyEulerAngles(0.7, -0.4, 1.1, 0));
  const V3 centre(1.3, -0.7, 2.1);
  int wrong = 0, fits = 0;
  // 14 polygons, 5 square grids and 3 cubic grids at 5 sizes and 12 seeds make 1320 fits.
  for (const Set& set : sets)
    for (double size : {0.01, 0.37, 1.0, 1.3, 2.6})
      for (unsigned seed = 1; seed <= 12; ++seed) {
        std::vector<V3> points;
        for (const V3& p : set.points) {
          V3 q;
          // Rotates by hand: the axes are stored as columns, four values apart.
          for (int r = 0; r < 3; ++r)
            q[r] = centre[r] + size * (turn.data()[r] * p.x + turn.data()[4 + r] * p.y + turn.data()[8 + r] * p.z);
          points.push_back(q);
        }
        // Reseeding before each fit lets a failure be repeated from the seed it prints.
        std::srand(seed);
        KyTransform t = KyTransform::createIdentity();
        sphere->computeSmallestEnclosing(points.data(), points.size(), &t, false);
        double outside = 0.0;
        for (const V3& p : points) outside = std::max(outside, (p - t.getTranslation()).norm() - sphere->getRadius());
        const double expected = set.radius * size;
        ++fits;
        // Both tests are needed: the first catches a sphere that is too small or misplaced, the
        // second one that encloses everything but is too large. The tolerance scales with the set,
        // 1e-11 at size 0.01.
        if (outside > 1e-9 * size || std::fabs(sphere->getRadius() - expected) > 1e-9 * size) {
          // Every failure is counted, but only the first five are printed in detail.
          if (++wrong <= 5)
            ADD_FAILURE() << set.name << " of " << points.size() << " points, size " << size << ", seed " << seed
                          << ": radius " << sphere->getRadius() << " for " << expected << ", a point "
                          << outside << " outside";
        }
      }
  EXPECT_EQ(wrong, 0) << "of " << fits << " fits";
}

}  // namespace
