// Engine utilities against the plain forms they replace, each pair timed in one run.
//
// Counters:
//   "random_ratio": KyRandom(1.0) over std::mt19937 with the same division by 4294967295
//     (expected at most 1.5).
//   "pool_ratio": KyMemoryPool get/put of 64-byte records over new/delete of the same size, in
//     batches of 256 live records (expected at most 0.5).
//   "ratio" of BM_LineSegArrayVsSingle: KyLineSegArrayIntersect of 1,000 neighbouring slanted rays
//     over a 10,000-triangle terrain grid and 100 spheres, divided by 1,000 KyLineSegIntersect
//     calls on the same rays (the coherence shortcut's gain; expected at most 0.7).
//   "ratio" of BM_InterpolatedGetVsScan: KyInterpolatedFunction2d::get on 10,000 scattered
//     samples divided by a linear scan of the same triangulation's triangles (at most 0.05).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#pragma GCC visibility push(default)
#include <libqhull_r/qhull_ra.h>
#pragma GCC visibility pop

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/util/KyInterpolatedFunction2d.h"
#include "Ky/tools/KyLineSegIntersect.h"
#include "Ky/util/KyMemoryPool.h"
#include "Ky/util/KyRandomNumberGenerator.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "Ky/universe/KyUniverse.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds from a to b; the earlier time point goes first, or the result is negative.
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// ---------------------------------------------------------------------------------------------
// Random numbers and the record pool.
// ---------------------------------------------------------------------------------------------

void BM_KyRandomAgainstStdMersenneTwister(benchmark::State& state) {
  constexpr int kDraws = 1000000;
  // Both generators are seeded once, outside the loop, so later iterations carry on along their
  // sequences instead of repeating the first million draws.
  Ky::KyRandomStaticSeed(666u);
  std::mt19937 reference(666u);
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    double sum = 0.0;
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kDraws; ++i) sum += Ky::KyRandom(1.0);
    Clock::time_point t1 = Clock::now();
    // The generator's largest value is 4294967295, so the division maps its output onto 0 to 1
    // with both ends included.
    for (int i = 0; i < kDraws; ++i) sum += static_cast<double>(reference()) / 4294967295.0;
    Clock::time_point t2 = Clock::now();
    // Both loops add to the one sum, so this single use keeps either from being optimised away,
    // and it sits after t2, outside both timings.
    benchmark::DoNotOptimize(sum);
    ours += seconds(t0, t1);
    theirs += seconds(t1, t2);
  }
  state.counters["random_ratio"] = ours / theirs;
}
BENCHMARK(BM_KyRandomAgainstStdMersenneTwister)->Iterations(10)->Unit(benchmark::kMillisecond);

struct Record64 {
  uint64_t words[8];
};

void BM_KyMemoryPoolAgainstNewDelete(benchmark::State& state) {
  constexpr int kBatch = 256;
  constexpr int kRounds = 2000;
  // The pool is built before the loop and serves all rounds, so its construction is not part of
  // the measured time.
  Ky::KyMemoryPool pool(sizeof(Record64), kBatch, 8);
  Record64* live[kBatch];
  double pooled = 0.0, heap = 0.0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    for (int r = 0; r < kRounds; ++r) {
      for (int i = 0; i < kBatch; ++i) {
        live[i] = pool.get<Record64>();
        // Writing one word makes both variants touch the record's memory, not just obtain its
        // address.
        live[i]->words[0] = static_cast<uint64_t>(i);
      }
      benchmark::DoNotOptimize(live);
      // Records go back in reverse order, the last one taken first. The heap loop below does the
      // same, so both sides see the same pattern of 2000 x 256 = 512,000 pairs per iteration.
      for (int i = kBatch - 1; i >= 0; --i) pool.put(live[i]);
    }
    Clock::time_point t1 = Clock::now();
    for (int r = 0; r < kRounds; ++r) {
      for (int i = 0; i < kBatch; ++i) {
        live[i] = new Record64;
        live[i]->words[0] = static_cast<uint64_t>(i);
      }
      // Exposes the pointers to the optimiser, which could otherwise drop matching new and delete
      // pairs.
      benchmark::DoNotOptimize(live);
      for (int i = kBatch - 1; i >= 0; --i) delete live[i];
    }
    Clock::time_point t2 = Clock::now();
    pooled += seconds(t0, t1);
    heap += seconds(t1, t2);
  }
  state.counters["pool_ratio"] = pooled / heap;
}
BENCHMARK(BM_KyMemoryPoolAgainstNewDelete)->Iterations(10)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Line-segment queries and the interpolated 2-D function.
// ---------------------------------------------------------------------------------------------

using V3 = KyMath::Vector3T<double>;
using Vec2 = KyMath::Vector2T<double>;


// 50 x 100 quads, two triangles each, with 100 spheres floating above them.
struct RayScene {
  RayScene() {
    // 10000 is the number of triangles added below: 50 x 100 quads x 2.
    Ky::KySmartPtr<Ky::KyTriangleMeshUVGrid> grid(new Ky::KyTriangleMeshUVGrid(10000));
    auto h = [](int i, int j) { return V3(i, j, 1.5 * std::sin(0.21 * i) * std::cos(0.13 * j)); };
    for (int j = 0; j < 100; ++j)
      for (int i = 0; i < 50; ++i) {
        // The two triangles share the diagonal from (i + 1, j) to (i, j + 1), and both are wound
        // anticlockwise seen from above. Neighbouring quads compute their common corners from the
        // same integers, so the surface has no cracks.
        grid->getMeshData()->addTriangle(h(i, j), h(i + 1, j), h(i, j + 1), 0.0);
        grid->getMeshData()->addTriangle(h(i + 1, j), h(i + 1, j + 1), h(i, j + 1), 0.0);
      }
    grid->createTerrain();
    universe.addCollisionGeometry(new Ky::KyCollisionGeometry(grid.get()));
    std::mt19937 rng(11);
    // Centres at z of at least 3 with radius 0.6 keep the spheres above 2.4, clear of the terrain,
    // whose height stays within 1.5 of zero.
    std::uniform_real_distribution<double> x(0.0, 50.0), y(0.0, 100.0), z(3.0, 8.0);
    Ky::KySmartPtr<Ky::KySphere> sphere(new Ky::KySphere(0.6));
    for (int k = 0; k < 100; ++k) {
      auto* g = new Ky::KyCollisionGeometry(sphere.get());
      Ky::KyTransform t = Ky::KyTransform::createIdentity();
      t.setTranslation(V3(x(rng), y(rng), z(rng)));
      g->setTransformAbsolute(t);
      universe.addCollisionGeometry(g);
    }
    // A fan of neighbouring rays sweeping along y, slanted down onto the terrain.
    const int n = 1000;
    starts.resize(3 * n);
    ends.resize(3 * n);
    for (int i = 0; i < n; ++i) {
      // Ray i starts at y = 5 + 0.09 i, so the last one, i = 999, starts at 94.91. Neighbours in
      // the array are neighbours in space, which is the coherence the array query is measured on.
      const double yy = 5.0 + 90.0 * i / n;
      // Each ray starts at z = 12, above terrain and spheres, and ends at z = -6, below the lowest
      // terrain, while x and y stay inside the grid. It therefore has to cross the surface.
      const double s[3] = {2.0, yy, 12.0}, e[3] = {48.0, yy + 0.5, -6.0};
      for (int k = 0; k < 3; ++k) {
        starts[3 * i + k] = s[k];
        ends[3 * i + k] = e[k];
      }
    }
    // Sized once here because the array query writes one result per ray into it, and count() takes
    // the number of rays from its size.
    results.resize(n);
  }

  int count() const { return static_cast<int>(results.size()); }
  // Views the flat vector as rows of three doubles, so s()[i][k] is starts[3 * i + k]. The pointer
  // holds only while the vector is not resized.
  const double (*s() const)[3] { return reinterpret_cast<const double(*)[3]>(starts.data()); }
  const double (*e() const)[3] { return reinterpret_cast<const double(*)[3]>(ends.data()); }

  Ky::KyUniverse universe;
  std::vector<double> starts, ends;
  std::vector<Ky::KyLineSegIntersectResult> results;
};

void BM_LineSegArrayVsSingle(benchmark::State& state) {
  // Static because the benchmark library may call this function several times while it settles the
  // iteration count; the scene is then built just once.
  static RayScene scene;
  const int n = scene.count();
  double array = 0.0, single = 0.0;
  int hits = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(
        Ky::KyLineSegArrayIntersect(&scene.universe, scene.s(), scene.e(), n, false, scene.results.data(), nullptr));
    const auto t1 = Clock::now();
    // Reset in each iteration, so the counter reports the hits of one pass and not a total that
    // grows with the iteration count.
    hits = 0;
    for (int i = 0; i < n; ++i) {
      Ky::KyLineSegIntersectResult r;
      hits += Ky::KyLineSegIntersect(&scene.universe, V3(scene.s()[i][0], scene.s()[i][1], scene.s()[i][2]),
                                     V3(scene.e()[i][0], scene.e()[i][1], scene.e()[i][2]), false, &r, nullptr);
    }
    const auto t2 = Clock::now();
    array += seconds(t0, t1);
    single += seconds(t1, t2);
  }
  state.counters["ratio"] = array / single;
  state.counters["hits"] = hits;
}
BENCHMARK(BM_LineSegArrayVsSingle)->Unit(benchmark::kMillisecond);

// 10,000 scattered samples of a smooth surface.
struct Samples {
  Samples() {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.0, 100.0);
    for (int k = 0; k < 10000; ++k) {
      const double x = u(rng), y = u(rng);
      // f, points and values receive the samples in the same order. The scan depends on this,
      // since it uses Qhull's point ids as indices into points and values.
      f.add(x, y, std::sin(0.1 * x) + std::cos(0.07 * y));
      points.push_back(Vec2(x, y));
      values.push_back(std::sin(0.1 * x) + std::cos(0.07 * y));
    }
    // Has to follow the last add and precede the reading of the triangulation below.
    f.build();
    // The triangles of the same triangulation, for the scan.
    qhT* qh = f.getTriangulation()->getQhullState();
    facetT* facet;
    // The Qhull macros work on local variables by name: this one needs qh and facet, the inner one
    // vertex and vertexp. Upper Delaunay facets are skipped because they are not part of the
    // triangulation.
    FORALLfacets {
      if (facet->upperdelaunay) continue;
      vertexT* vertex;
      vertexT** vertexp;
      int k = 0;
      int t[3] = {0, 0, 0};
      FOREACHvertex_(facet->vertices) {
        // The test on k keeps writes within t.
        if (k < 3) t[k++] = qh_pointid(qh, vertex->point);
      }
      if (k == 3) triangles.insert(triangles.end(), {t[0], t[1], t[2]});
    }
  }

  // The first triangle holding q, interpolated; the whole list walked in the worst case.
  double scan(double x, double y) const {
    const Vec2 q(x, y);
    // Written as k + 2 < size so that an empty list ends the loop at once; size() - 2 would wrap
    // round in unsigned arithmetic.
    for (size_t k = 0; k + 2 < triangles.size(); k += 3) {
      double w[3];
      Ky::computeBarycentricCoords(points[triangles[k]], points[triangles[k + 1]], points[triangles[k + 2]], q, &w[0],
                                   &w[1], &w[2]);
      // Three non-negative weights mean q lies inside the triangle or on its border. Weights 0.2,
      // 0.3 and 0.5 on values 1, 2 and 4 give 0.2 + 0.6 + 2.0 = 2.8. On a shared edge the earlier
      // triangle in the list answers.
      if (w[0] >= 0.0 && w[1] >= 0.0 && w[2] >= 0.0)
        return w[0] * values[triangles[k]] + w[1] * values[triangles[k + 1]] + w[2] * values[triangles[k + 2]];
    }
    // Reached when no triangle holds q, as for a point outside the hull of the samples.
    return 0.0;
  }

  Ky::KyInterpolatedFunction2d f{0.0, 100.0, 0.0, 100.0};
  std::vector<Vec2> points;
  std::vector<double> values;
  std::vector<int> triangles;
};

void BM_InterpolatedGetVsScan(benchmark::State& state) {
  static Samples samples;
  std::mt19937 rng(9);
  // Staying 5 units inside the sampled square keeps queries away from its rim, where the scattered
  // samples may leave gaps that no triangle covers.
  std::uniform_real_distribution<double> u(5.0, 95.0);
  std::vector<Vec2> queries;
  for (int k = 0; k < 200; ++k) queries.push_back(Vec2(u(rng), u(rng)));
  double get = 0.0, scan = 0.0, difference = 0.0;
  for (auto _ : state) {
    double a = 0.0, b = 0.0;
    const auto t0 = Clock::now();
    for (const Vec2& q : queries) a += samples.f.get(q.x, q.y);
    const auto t1 = Clock::now();
    for (const Vec2& q : queries) b += samples.scan(q.x, q.y);
    const auto t2 = Clock::now();
    get += seconds(t0, t1);
    scan += seconds(t1, t2);
    // Compares the sums of one pass over the 200 queries as a check that both methods evaluate the
    // same surface. Errors of opposite sign can cancel in it. Reporting it also keeps the scan's
    // result in use.
    difference = std::fabs(a - b);
    benchmark::DoNotOptimize(a);
  }
  state.counters["ratio"] = get / scan;
  state.counters["sum_difference"] = difference;
}
BENCHMARK(BM_InterpolatedGetVsScan)->Unit(benchmark::kMillisecond);

}  // namespace
