// Pair distance queries.
//
// Counters: "descent_vs_brute" is the brute-force time over all triangles divided by the
// best-first descent's, TriangleMesh x Sphere on a 20,000-triangle terrain-like mesh (should stay
// at or above 20); "warm_vs_reset" is GJK on two 64-vertex hulls moving 1 mm per call with the
// pair block kept, divided by the same with the block reseeded before each call.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Ky/contacts/KyCollisionDetection.h"
#include "Zanc.h"
#include "ZancConvex.h"
#include "ZancDistance.h"
#include "ZancGjkDistance.h"
#include "ZancTriangleDistance.h"
#include "core/zanc/support/mesh_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Writes all 16 elements, so the caller's array may start out uninitialised: an identity rotation
// with the offset in elements 12 to 14.
void translation(double* m, double x, double y, double z) {
  std::memset(m, 0, 16 * sizeof(double));
  m[0] = m[5] = m[10] = m[15] = 1.0;
  m[12] = x;
  m[13] = y;
  m[14] = z;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Both methods are timed on the same random sphere position in each iteration, so a position that
// is costly for one is also put to the other.
void BM_MeshSphereDescentVsBruteForce(benchmark::State& state) {
  // The inner scope closes before the matching DECREF, so the mesh's destructor runs while the
  // reference is still held.
  KyCollisionDetection_INCREF();
  {
    // A 100 x 100 cell wavy sheet: 20,000 triangles.
    const int n = 101;
    // Vertices go in row by row, so the one at column i of row j has index j * n + i, which the
    // triangles below rely on.
    std::vector<KyMath::Vector3T<double>> v;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) v.emplace_back(0.1 * i, 0.1 * j, 0.2 * std::sin(0.3 * i) * std::cos(0.2 * j));
    std::vector<std::array<int, 3>> t;
    for (int j = 0; j + 1 < n; ++j)
      for (int i = 0; i + 1 < n; ++i) {
        // Each cell is split along one diagonal, both halves wound counter-clockwise seen from +z.
        // The first cell gives {0, 1, 101} and {1, 102, 101}.
        t.push_back({j * n + i, j * n + i + 1, (j + 1) * n + i});
        t.push_back({j * n + i + 1, (j + 1) * n + i + 1, (j + 1) * n + i});
      }
    ZancTest::TestMesh mesh(v, t, 0);
    auto* sphere = static_cast<ZancSphere*>(ZanMemoryAPI.createZeroed(sizeof(ZancSphere)));
    ZancGeometryInitObject(&sphere->header, static_cast<int16_t>(gZancSphereTypeId));
    sphere->radius = 0.3;
    double tm[16], ts[16];
    translation(tm, 0, 0, 0);
    ZancModel* mm = ZancModelCreate(&mesh.mesh->header);
    ZancModel* sm = ZancModelCreate(&sphere->header);
    // The models keep pointers to these arrays, so rewriting ts in the loop moves the sphere. Both
    // arrays must outlive the models.
    mm->transform = tm;
    sm->transform = ts;
    ZancModelPair pair{};
    pair.model[0] = mm;
    pair.model[1] = sm;
    const ZancDistanceRequest request{0.0, DBL_MAX, 0.0};
    std::mt19937 rng(3);
    // The sheet spans 0 to 10 in x and y, so the centre stays above it. Its crests reach at most
    // 0.2 and the sphere's lowest point is 0.8 - 0.3 = 0.5, so the two never touch.
    std::uniform_real_distribution<double> u(0.5, 9.5);
    double descent = 0.0, brute = 0.0, sink = 0.0;
    for (auto _ : state) {
      translation(ts, u(rng), u(rng), 0.8);
      ZancDistanceResult r{};
      const auto t0 = Clock::now();
      ZancTriangleMeshDistance(&pair, &request, &r);
      const auto t1 = Clock::now();
      double best = DBL_MAX;
      for (int k = 0; k < mesh.mesh->triangleCount; ++k) {
        const double* corners[3] = {&(*mesh.corners[3 * k].vertex)[0], &(*mesh.corners[3 * k + 1].vertex)[0],
                                    &(*mesh.corners[3 * k + 2].vertex)[0]};
        // The sphere is not rotated, so negating its offset gives the full inverse. It is rebuilt
        // for each triangle inside the timed part and counts towards the brute-force time.
        double inv[16];
        translation(inv, -ts[12], -ts[13], -ts[14]);
        ZancDistanceResult local{};
        ZancSphereTriangleDistance(&sphere->header, corners, &mesh.normals[3 * k], inv, &local);
        best = std::min(best, local.lower);
      }
      const auto t2 = Clock::now();
      descent += seconds(t0, t1);
      brute += seconds(t1, t2);
      // Using both results keeps the compiler from dropping either calculation.
      sink += r.lower + best;
    }
    benchmark::DoNotOptimize(sink);
    // A ratio of summed times, so slow positions weigh more than they would in a mean of ratios.
    state.counters["descent_vs_brute"] = brute / descent;
    ZancModelDestroy(mm);
    ZancModelDestroy(sm);
    ZanMemoryAPI.destroy(sphere);
  }
  KyCollisionDetection_DECREF();
}
BENCHMARK(BM_MeshSphereDescentVsBruteForce)->Iterations(200);

// Normalised Gaussian triples spread evenly over the unit sphere, and points on a sphere are all
// extreme, so none falls inside the hull. The caller frees the result with cnvDestroyHull.
cnvHull* roundHull(std::mt19937& rng) {
  std::normal_distribution<double> g;
  std::vector<double> p;
  for (int i = 0; i < 64; ++i) {
    double x = g(rng), y = g(rng), z = g(rng);
    const double l = std::sqrt(x * x + y * y + z * z);
    p.insert(p.end(), {x / l, y / l, z / l});
  }
  return cnvComputeHull(64, p.data());
}

void BM_ConvexWarmVsReset(benchmark::State& state) {
  std::mt19937 rng(4);
  cnvHull* a = roundHull(rng);
  cnvHull* b = roundHull(rng);
  double ta[16], tb[16];
  translation(ta, 0, 0, 0);
  double warm = 0.0, reset = 0.0, sink = 0.0;
  ZancConvexPairData kept{}, fresh{};
  // The shapes refer to ta and tb by pointer, so tb can be filled afterwards and changed on each
  // step. It must be set before the simplex is seeded below.
  const ZancGjkShape sa{a, ta, 0.05}, sb{b, tb, 0.05};
  translation(tb, 2.5, 0.3, 0.1);
  ZancGjkInitSimplex(&kept.simplex, nullptr, kept.direction, &sa, &sb);
  int step = 0;
  for (auto _ : state) {
    // The x offset runs from 2.5 to 2.999 and then jumps back, so one warm call in 500 starts from
    // a distant pose. Both hulls fit in unit spheres, so centres at least 2.5 apart keep them
    // separate.
    translation(tb, 2.5 + 0.001 * (step % 500), 0.3, 0.1);
    ++step;
    double pA[3], pB[3];
    const auto t0 = Clock::now();
    sink += ZancGjkDistance(&sa, &sb, &kept.simplex, nullptr, pA, pB, nullptr);
    const auto t1 = Clock::now();
    // Seeding lies inside the second timing because it is part of what a reset costs.
    ZancGjkInitSimplex(&fresh.simplex, nullptr, fresh.direction, &sa, &sb);
    sink += ZancGjkDistance(&sa, &sb, &fresh.simplex, nullptr, pA, pB, nullptr);
    const auto t2 = Clock::now();
    warm += seconds(t0, t1);
    reset += seconds(t1, t2);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["warm_vs_reset"] = warm / reset;
  cnvDestroyHull(a);
  cnvDestroyHull(b);
}
BENCHMARK(BM_ConvexWarmVsReset)->Iterations(20000);

}  // namespace
