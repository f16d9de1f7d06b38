// Culling boxes against a view-like polytope: the polytope's two-corner test with precomputed
// corner indexes against testing all eight corners against every plane. BM_CullingSpeedup
// reports the ratio; the polytope loop reports the heap allocations it made (expected 0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "KyCountingNew.h"
#include "KyMath/KyMath.h"

namespace {

namespace Tr = KyMath::Transformation;
using KyMath::BoundingBoxT;
using KyMath::Matrix44T;
using KyMath::PlaneT;
typedef KyMath::Vector3T<double> V3;
typedef BoundingBoxT<double> Box;

constexpr size_t kBoxes = 100000;

// The six planes of a camera at (0, 0, 20) looking down -z with a 60 degree view, near 1, far 60.
std::vector<PlaneT<double>> viewPlanes() {
  Matrix44T<double> view = Tr::createTranslationT<double>(0, 0, 20);
  view.invert_orthogonal();
  Matrix44T<double> t = KyMath::matrixProduct(Tr::createPerspectiveT<double>(M_PI / 3, 1.5, 1, 60), view);
  t.transpose();
  std::vector<PlaneT<double>> planes = {PlaneT<double>(1, 0, 0, 1),  PlaneT<double>(-1, 0, 0, 1),
                                        PlaneT<double>(0, 1, 0, 1),  PlaneT<double>(0, -1, 0, 1),
                                        PlaneT<double>(0, 0, -1, 1), PlaneT<double>(0, 0, 1, 0)};
  for (PlaneT<double>& p : planes) p.transform(t);
  return planes;
}

// Boxes of sizes 0.1 to 3 scattered over a region about twice the view volume's extent.
const std::vector<Box>& boxes() {
  static const std::vector<Box> list = [] {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> xy(-50, 50);
    std::uniform_real_distribution<double> z(-60, 30);
    std::uniform_real_distribution<double> size(0.1, 3);
    std::vector<Box> out(kBoxes);
    for (Box& b : out) {
      const V3 c(xy(rng), xy(rng), z(rng));
      const V3 e(size(rng), size(rng), size(rng));
      b = Box(c - e * 0.5, c + e * 0.5);
    }
    return out;
  }();
  return list;
}

// Inside or crossing every plane: all eight corners against each plane, false as soon as all
// eight lie outside one.
bool allCornersTest(const std::vector<PlaneT<double>>& planes, const Box& b) {
  for (const PlaneT<double>& p : planes) {
    unsigned outside = 0;
    for (unsigned k = 0; k < 8; ++k) outside += p.distance(b.corner(k)) < 0;
    if (outside == 8) return false;
  }
  return true;
}

size_t cullAllCorners(const std::vector<PlaneT<double>>& planes, const std::vector<Box>& list) {
  size_t kept = 0;
  for (const Box& b : list) kept += allCornersTest(planes, b);
  return kept;
}

size_t cullPolytope(KyMath::Polytope& polytope, const std::vector<Box>& list) {
  size_t kept = 0;
  for (const Box& b : list) kept += polytope.contains(b);
  return kept;
}

void BM_CullAllCorners(benchmark::State& state) {
  const std::vector<PlaneT<double>> planes = viewPlanes();
  size_t kept = 0;
  for (auto _ : state) {
    kept = cullAllCorners(planes, boxes());
    benchmark::DoNotOptimize(kept);
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBoxes));
}
BENCHMARK(BM_CullAllCorners)->Unit(benchmark::kMillisecond);

void BM_PolytopeContains(benchmark::State& state) {
  KyMath::Polytope polytope(viewPlanes());
  size_t kept = 0;
  const size_t allocationsBefore = KyTest::heapAllocationCount();
  for (auto _ : state) {
    kept = cullPolytope(polytope, boxes());
    benchmark::DoNotOptimize(kept);
  }
  state.counters["allocations"] = static_cast<double>(KyTest::heapAllocationCount() - allocationsBefore);
  state.counters["kept"] = static_cast<double>(kept);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBoxes));
}
BENCHMARK(BM_PolytopeContains)->Unit(benchmark::kMillisecond);

// Both passes in every iteration, timed apart, so a busy machine slows both alike and the ratio
// holds within one run.
void BM_CullingSpeedup(benchmark::State& state) {
  const std::vector<PlaneT<double>> planes = viewPlanes();
  KyMath::Polytope polytope(planes);
  const std::vector<Box>& list = boxes();
  std::chrono::duration<double> plain(0);
  std::chrono::duration<double> culled(0);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const size_t a = cullAllCorners(planes, list);
    benchmark::DoNotOptimize(a);
    const auto t1 = std::chrono::steady_clock::now();
    const size_t b = cullPolytope(polytope, list);
    benchmark::DoNotOptimize(b);
    const auto t2 = std::chrono::steady_clock::now();
    plain += t1 - t0;
    culled += t2 - t1;
    if (a != b) {
      state.SkipWithError("the two tests disagree");
      break;
    }
  }
  if (culled.count() > 0) state.counters["speedup_over_all_corners"] = plain.count() / culled.count();
}
BENCHMARK(BM_CullingSpeedup)->Unit(benchmark::kMillisecond);

}  // namespace
