// Convex against terrain and mesh soups from many threads at once: each thread's answer equals the
// serial one, with work-unit records (the narrow phase's pool threads) and without (host threads).
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "ZancConvexContacts.h"
#include "ZancIntersectThreadedData.h"
#include "../support/distance_test_util.h"
#include "../support/mesh_test_util.h"

namespace {

using ZancTest::cubeHull;

// The comparable residue of one pair call: the status that intersect returns, the contact count,
// and one sum per axis over the contacts' positions, normals and separations. The test fills a
// serial table of these before any worker starts, then holds each threaded answer against the
// entry for the same pair. With no contacts the sums stay zero.
struct Answer {
  int32_t touching = 0;
  int32_t count = 0;
  double sum[3] = {0, 0, 0};
};

class ConvexSoupThreads : public ZancTest::DistanceFixture {
 protected:
  // Meshes outlive the models, which the fixture destroys in TearDown.
  std::vector<std::unique_ptr<ZancTest::TestMesh>> meshes;
  // One pair routine call with a pair of its own; threaded may be null.
  static Answer run(ZancModel* convexModel, ZancModel* soup, ZancIntersectThreadedData* threaded) {
    // The element may expect the soup first. The pair is filled in the element's order, and the
    // transforms given to intersect are read back from the pair so that they follow the same
    // order.
    const ZancInteractionElement* e =
        ZancInteractionTableGetElementPtr(convexModel->geometry->typeId, soup->geometry->typeId);
    ZancModelPair pair{};
    pair.model[0] = e->swapped ? soup : convexModel;
    pair.model[1] = e->swapped ? convexModel : soup;
    // A copy, so the cap of 16 stays in this call and threads do not write to the shared default.
    // The cap must match the contacts array and the result's maximum.
    ZancRequest request = *gZancDefaultRequest;
    request.contactMaxCount = 16;
    pair.request = &request;
    ZancContact contacts[16];
    ZanPool pool{};
    ZanPoolInit(&pool, 2, 16 * static_cast<int32_t>(sizeof(ZancContact)), 2, 1.0f, 0);
    ZancIntersectResult result{};
    result.pair = &pair;
    result.contacts = contacts;
    result.contactMaxCount = 16;
    result.contactPool = &pool;
    result.threadedData = threaded;
    // Copied by value because createPairData receives its address: whatever it writes stays out of
    // the shared table. It must run first, since intersect and destroyPairData are then read from
    // this copy.
    ZancInteractionRoutines routines = e->routines;
    routines.createPairData(&pair, &routines);
    Answer a;
    a.touching = routines.intersect(&pair, &result, pair.model[0]->transform, pair.model[1]->transform);
    a.count = result.contactCount;
    for (int i = 0; i < result.contactCount; ++i)
      for (int k = 0; k < 3; ++k) a.sum[k] += contacts[i].position[k] + contacts[i].normal[k] + contacts[i].separation;
    routines.destroyPairData(&pair);
    ZanPoolRelease(&pool);
    return a;
  }
};

TEST_F(ConvexSoupThreads, EveryThreadGetsTheSerialAnswer) {
  const int n = 17;
  std::vector<double> heights(n * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) heights[j * n + i] = 0.1 * std::sin(0.7 * i) * std::cos(0.5 * j);
  CxRGHeightField_* grid = CxRGHeightFieldCreate(heights.data(), nullptr, n, n, 1.0, 1.0, 0.0, 0.0, false);
  // The callback ignores its bounds and returns the one grid, so the grid may only be destroyed
  // after the last run.
  ZancHeightFieldQueryInterface* hf = ZancHeightFieldQueryInterfaceCreate(
      [grid](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return grid; });
  ZancModel* field = model(keep(&hf->header), 0, 0, 0);
  std::vector<KyMath::Vector3T<double>> v;
  std::vector<std::array<int, 3>> t;
  for (int j = 0; j <= 8; ++j)
    for (int i = 0; i <= 8; ++i) v.emplace_back(2.0 * i, 2.0 * j, 0.05 * ((i + j) % 3));
  // Each cell is split along the diagonal from a to a + 10. Cell 0 gives (0, 1, 10) and (0, 10,
  // 9), both counter-clockwise from above, so the whole floor faces up.
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      const int a = j * 9 + i;
      t.push_back({a, a + 1, a + 10});
      t.push_back({a, a + 10, a + 9});
    }
  meshes.push_back(std::make_unique<ZancTest::TestMesh>(v, t, 0));
  ZancTest::TestMesh& floor = *meshes.back();
  ZancModel* mesh = model(&floor.mesh->header, 0, 0, 0);

  // 64 pairs: 32 cubes on the field, 32 on the mesh, some tilted.
  std::vector<std::pair<ZancModel*, ZancModel*>> pairs;
  // Places repeat after 32 cubes, so k and k + 32 stand at the same spot on different soups,
  // turned by different angles. For k = 10, x is 4.6 and y is 4.5.
  for (int k = 0; k < 64; ++k) {
    const double x = 1.0 + (k % 8) * 1.8, y = 1.0 + ((k / 8) % 4) * 3.5;
    const ZancTest::Transform pose = ZancTest::Transform::rotation(0.6, 0.0, 0.8, 0.1 * k, x, y, 0.45);
    ZancModel* c = model(convex(cubeHull(0.5), 0.02), pose);
    pairs.emplace_back(c, k < 32 ? field : mesh);
  }
  std::vector<Answer> serial;
  int touching = 0;
  for (auto& p : pairs) {
    serial.push_back(run(p.first, p.second, nullptr));
    touching += serial.back().touching;
  }
  // Without enough touching pairs the threaded answers could agree merely by being empty.
  ASSERT_GT(touching, 16);

  for (bool records : {true, false}) {
    const int threads = records ? 8 : 2;
    // Sized before the workers start. Each worker appends only to its own got[w], so no lock is
    // needed, and the answers are read after the joins.
    std::vector<std::vector<Answer>> got(threads);
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w)
      workers.emplace_back([&, w] {
        ZancIntersectThreadedData data{};
        data.threadIndex = static_cast<uint32_t>(w);
        for (int round = 0; round < 3; ++round)
          for (auto& p : pairs) got[w].push_back(run(p.first, p.second, records ? &data : nullptr));
      });
    for (auto& w : workers) w.join();
    for (int w = 0; w < threads; ++w)
      for (size_t i = 0; i < got[w].size(); ++i) {
        const Answer& a = got[w][i];
        // Each thread stores three rounds of 64 answers in pair order, so index 130 belongs to
        // pair 2.
        const Answer& b = serial[i % pairs.size()];
        ASSERT_EQ(a.touching, b.touching) << records << " " << i;
        ASSERT_EQ(a.count, b.count) << records << " " << i;
        for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(a.sum[k], b.sum[k]);
      }
  }
  CxRGHeightFieldDestroy(grid);
}

}  // namespace
