// Triangle-mesh contacts: a unit box resting on a floor of 100,352 triangles through
// ZancTriangleMeshBox, against the box-triangle core run over every triangle (the tree's pruning is
// the whole gain; the target is a ratio of at most 1/100), timed interleaved in one run; and the
// warm routine's allocations ("allocs": memory table creates plus global operator new).
// Particles on terrain: ZancPsHeightFieldIntersect for 100,000 particles resting on a flat height
// field, on 4 pool threads and on 1 (time per call); the 4-thread run also reports "vs_one_thread",
// its time against the 1-thread run measured in the same process.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "KyBenchAllocationCount.h"
#include "KyCountingNew.h"
#include "Ky/contacts/KyCollisionDetection.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Zanc.h"
#include "ZancBoxTriangle.h"
#include "ZancContactSimplify.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancPs.h"
#include "ZancTriangleMeshPrimitives.h"

namespace {

uint64_t heapNews() { return KyTest::heapAllocationCount(); }
using AllocationCount = KyBench::AllocationCount<heapNews>;

// Owns the arrays that the mesh points into: corners hold addresses inside vertices, and the mesh
// holds corners.data() and normals.data(). None of the three vectors may grow once the constructor
// has taken these addresses, and a Floor must not be copied, since the destructor destroys the
// mesh.
struct Floor {
  std::vector<KyMath::Vector3T<double>> vertices;
  std::vector<Ky::KyTriangleMeshData::HalfEdge> corners;
  std::vector<double> normals;
  ZancTriangleMesh* mesh = nullptr;

  explicit Floor(int n, double size) {
    // Rows run along y with x fastest, so grid point (i, j) has index j * (n + 1) + i. The
    // vertices are all in place before the first corner takes an address, because growth of the
    // vector would move them.
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) vertices.emplace_back(-0.5 * size + size * i / n, -0.5 * size + size * j / n, 0.0);
    std::vector<std::array<int, 3>> triangles;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        // The cell's corners run counterclockwise seen from +z, so both triangles face up. For n =
        // 224 the first cell gives a = 0, b = 1, c = 226, d = 225, and 224 * 224 cells of two
        // triangles make the 100,352.
        const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
        triangles.push_back({a, b, c});
        triangles.push_back({a, c, d});
      }
    // Corners are not shared between triangles: triangle t owns entries 3 * t to 3 * t + 2, which
    // is how everyTriangle finds its vertices.
    for (const auto& t : triangles)
      for (int k = 0; k < 3; ++k) corners.push_back({&vertices[static_cast<size_t>(t[k])], -1, 1.0f, 0.0f});
    normals.assign(3 * triangles.size(), 0.0);
    mesh = ZancTriangleMeshCreate(static_cast<int32_t>(triangles.size()), 0);
    mesh->triangleCount = static_cast<int32_t>(triangles.size());
    mesh->corners = corners.data();
    mesh->normals = normals.data();
    mesh->obbSubtreeHeight = 0;  // axis-aligned boxes: a quick build for a flat floor
    ZancTriangleMeshUpdateTriangleNormals(mesh);
    ZancTriangleMeshBuild(mesh);
  }
  ~Floor() { ZancTriangleMeshDestroy(&mesh->header); }
};

// Multiples of 5 (0, 5, 10, 15) are the diagonal of the 4 x 4 matrix; entries 12 to 14 are left
// zero for the translation.
void setIdentity(double* m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

void BM_MeshBoxAgainstEveryTriangle(benchmark::State& state) {
  ZancInit();
  ZancBoxRegister();
  ZancTriangleMeshRegister();
  // Cells are 100 / 224, about 0.446 wide, so the unit box below lies over only 3 x 3 cells, 18
  // triangles, which is what makes pruning pay.
  Floor floor(224, 100.0);
  ZancBox* box = ZancBoxCreate(1, 1, 1);
  double tMesh[16], tBox[16];
  setIdentity(tMesh);
  setIdentity(tBox);
  // The half height is 0.5, so a centre at 0.499 sinks the bottom face 0.001 into the floor and
  // the query has contacts to produce. The x and y offsets keep the box's sides off the grid
  // lines.
  tBox[12] = 0.11, tBox[13] = 0.07, tBox[14] = 0.499;
  ZancModel* a = ZancModelCreate(&floor.mesh->header);
  ZancModel* b = ZancModelCreate(&box->header);
  a->transform = tMesh;
  b->transform = tBox;
  ZancRequest request = *gZancDefaultRequest;
  ZancModelPair pair{};
  pair.model[0] = a;
  pair.model[1] = b;
  pair.request = &request;
  ZanPool pool{};
  ZanPoolInit(&pool, 2, 1024 * static_cast<int32_t>(sizeof(ZancContact)), 0, 2.0f, 0);
  std::vector<ZancContact> contacts(64), scratch(1024);
  ZancIntersectResult result{};
  // Both measured paths share one result, so buffer, capacity, pair and pool are bound again
  // before each run; otherwise a run would go on from the contacts of the previous one.
  auto reset = [&](ZancContact* buffer, int32_t capacity) {
    ZancIntersectResultReset(&result);
    result.pair = &pair;
    result.contacts = buffer;
    result.contactMaxCount = capacity;
    result.contactPool = &pool;
  };
  // The core over every triangle, as a walk without a tree would do it.
  auto everyTriangle = [&]() {
    reset(scratch.data(), 1024);
    for (int32_t t = 0; t < floor.mesh->triangleCount; ++t) {
      ZancTriangle tri;
      // The vertex pointers lead straight into the floor's vertices, with x, y and z read as three
      // consecutive doubles, so no coordinates are copied.
      for (int k = 0; k < 3; ++k) tri.vertex[k] = &floor.corners[3 * t + k].vertex->x;
      ZancTriangleComputeEdges(&tri);
      ZancTriangleComputeNormal(&tri);
      tri.id = t;
      for (int k = 0; k < 3; ++k) tri.edgeData[k] = 1.0, tri.edgeData[k + 3] = 0.0;
      // Each call adds to the same result, so contactCount at the end is the total over the floor.
      ZancTriangleMeshBoxLeafContact(&result, &tri, box->halfExtents, tBox, 1e-14);
    }
    return result.contactCount;
  };
  double meshSeconds = 0, coreSeconds = 0;
  int64_t meshCalls = 0, coreCalls = 0;
  reset(contacts.data(), 64);
  // Both paths run once before the counter exists, so that first-use allocations do not show up as
  // allocations of the warm routine.
  ZancTriangleMeshBox(&pair, &result, tMesh, tBox);  // warm-up
  everyTriangle();
  {
  // The inner braces limit the counter's life to the loop, which keeps set-up and tear-down out of
  // the count.
  AllocationCount count(state);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // One mesh query is short, so a hundred share one pair of clock reads; the pass over the whole
    // floor is long enough to be timed singly.
    for (int i = 0; i < 100; ++i) {
      reset(contacts.data(), 64);
      benchmark::DoNotOptimize(ZancTriangleMeshBox(&pair, &result, tMesh, tBox));
    }
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(everyTriangle());
    auto t2 = std::chrono::steady_clock::now();
    meshSeconds += std::chrono::duration<double>(t1 - t0).count();
    coreSeconds += std::chrono::duration<double>(t2 - t1).count();
    meshCalls += 100;
    coreCalls += 1;
  }
  }
  const double perMesh = meshSeconds / static_cast<double>(meshCalls);
  const double perCore = coreSeconds / static_cast<double>(coreCalls);
  // The ratio compares means per call, so the 100 to 1 difference in call counts cancels out; the
  // target corresponds to 0.01 or less.
  state.counters["mesh_us"] = 1e6 * perMesh;
  state.counters["every_triangle_us"] = 1e6 * perCore;
  state.counters["ratio"] = perMesh / perCore;
  ZanPoolRelease(&pool);
  ZancModelDestroy(a);
  ZancModelDestroy(b);
  ZancBoxDestroy(&box->header);
  ZancTerm();
}
// Twenty iterations give 2,000 mesh queries and 20 full passes. The time the framework prints
// covers both, so read the counters instead.
BENCHMARK(BM_MeshBoxAgainstEveryTriangle)->Unit(benchmark::kMillisecond)->Iterations(20);

using Clock = std::chrono::steady_clock;

// The members point at one another (the terrain callback captures this, shape.transform points at
// identity, result at contacts), so a scene has to stay where it was constructed.
struct PsScene {
  std::vector<double> heights;
  CxRGHeightField* field = nullptr;
  ZancHeightFieldQueryInterface* terrain = nullptr;
  std::unique_ptr<Ky::KyParticleSystem> system;
  Ky::KyPs3dGrid* grid = nullptr;
  ZancModel shape{};
  ZancModelPair pair{};
  ZancRequest request{};
  ZancIntersectResult result{};
  std::vector<ZancContact> contacts;
  double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  PsScene() : heights(201 * 201, 0.0) {
    KyCollisionDetection_INCREF();
    // 201 samples 0.25 apart span 50 units, from -25 to 25. The particles below stay within 20 of
    // the centre, clear of the border.
    field = CxRGHeightFieldCreate(heights.data(), nullptr, 201, 201, 0.25, 0.25, -25, -25, false);
    terrain = ZancHeightFieldQueryInterfaceCreate(
        [this](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return field; });
    const int n = 100000;
    system.reset(new Ky::KyParticleSystem(n, Ky::KyParticleSystem::kLayoutSeparate));
    system->setParticleRadius(0.05f, 0.0f, false);
    system->build();
    const uint32_t counts[3] = {200, 200, 8};
    grid = new Ky::KyPs3dGrid(KyMath::Vector3T<double>(0, 0, 0), counts, 0.25);
    system->setGrid(grid);
    grid->setContactTolerance(0.01);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> xy(-20, 20), z(0.0, 0.2);
    for (int i = 0; i < n; ++i) {
      // A braced list is evaluated left to right, so x, y and z are drawn in a fixed order and the
      // seeded scene repeats from run to run.
      const double p[3] = {xy(rng), xy(rng), z(rng)};
      system->addParticle(p, nullptr);
    }
    system->initAddedParticles();
    grid->updateCells(true);
    shape.geometry = &terrain->header;
    shape.transform = identity;
    pair.model[0] = grid->getZancModel();
    pair.model[1] = &shape;
    request.contactMaxCount = n;
    pair.request = &request;
    contacts.resize(n);
    result.pair = &pair;
    result.contacts = contacts.data();
    result.contactMaxCount = n;
  }
  ~PsScene() {
    // The particle system goes first, while the library is still up; the terrain goes before the
    // field its callback returns, and the library reference is dropped last.
    system.reset();
    ZancHeightFieldQueryInterfaceDestroy(&terrain->header);
    CxRGHeightFieldDestroy(field);
    KyCollisionDetection_DECREF();
  }
  int32_t run() { return ZancPsHeightFieldIntersect(&pair, &result, identity, identity); }
};

// The first run after changing the thread count is not timed; the result is the mean over the
// calls that follow.
double secondsPerCall(PsScene& scene, int threads, int calls) {
  Ky::KyFrame::instance()->setMaxThreadCount(threads);
  scene.run();
  const auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(scene.run());
  return std::chrono::duration<double>(Clock::now() - t0).count() / calls;
}

void BM_PsHeightField(benchmark::State& state) {
  PsScene scene;
  const int threads = static_cast<int>(state.range(0));
  Ky::KyFrame::instance()->setMaxThreadCount(threads);
  scene.run();
  for (auto _ : state) benchmark::DoNotOptimize(scene.run());
  state.counters["contacts"] = scene.result.contactCount;
  // Both sides are measured here, one after the other, rather than taken from the loop above.
  // Below 1 means four threads are faster; 0.25 would be perfect scaling.
  if (threads == 4) {
    const double one = secondsPerCall(scene, 1, 5), four = secondsPerCall(scene, 4, 5);
    state.counters["vs_one_thread"] = four / one;
  }
  // The frame is one shared instance, so the thread count is put back for benchmarks that run
  // later in the process.
  Ky::KyFrame::instance()->setMaxThreadCount(1);
}
BENCHMARK(BM_PsHeightField)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
