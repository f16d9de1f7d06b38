// Fits of primitive shapes and the public distance query, each against the plain pass it builds on,
// in one run.
//
// Counters: "box_fit_ratio" is the free box fit of 1,000 random points over one pass fitting the
// box's extents in a given orientation (expected at most 150: the search's work is bounded);
// "sphere_fit_ratio" is the free sphere fit of 10,000 random points in a ball over one
// pass for their largest distance from the origin (expected at most 60); "distance_ratio" is
// Ky::distance of two spheres over calling their pair routine directly (expected at most 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "tools/KyPrimitiveFitDetail.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/tools/KyDistance.h"
#include "Ky/geometry/KySphere.h"
#include "ZancDistance.h"
#include "ZancInteraction.h"

namespace {

using Clock = std::chrono::steady_clock;
using Vec = KyMath::Vector3T<double>;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::vector<Vec> ballPoints(size_t n) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<Vec> points;
  while (points.size() < n) {
    const Vec p(u(random), u(random), u(random));
    if (p.dot(p) <= 1.0) points.push_back(p);
  }
  return points;
}

void BM_BoxFitAgainstExtentsPass(benchmark::State& state) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<Vec> points;
  for (int k = 0; k < 1000; ++k) points.emplace_back(3.0 * u(random), 2.0 * u(random), u(random));
  const Ky::KyTransform turn = Ky::KyTransform::createRotation(Ky::KyEulerAngles(0.3, 0.5, 0.7, 0));
  const double* m = turn.data();
  for (Vec& p : points)
    p = Vec(m[0] * p.x + m[4] * p.y + m[8] * p.z, m[1] * p.x + m[5] * p.y + m[9] * p.z,
            m[2] * p.x + m[6] * p.y + m[10] * p.z);
  Ky::KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1.0, 1.0, 1.0);
  double fit = 0.0, pass = 0.0;
  for (auto _ : state) {
    Ky::KyTransform t = Ky::KyTransform::createIdentity();
    const auto a = Clock::now();
    box->computeSmallestEnclosing(points.data(), points.size(), &t, Ky::KyGeometry::kLockedAxesNone, false);
    const auto b = Clock::now();
    Ky::PrimitiveFit::OrientedBox volume(turn, 1.0, 1.0, 1.0);
    Vec maxPoints[3], minPoints[3];
    volume.computeExtents(points.data(), points.size(), false, maxPoints, minPoints);
    benchmark::DoNotOptimize(volume.extents[0]);
    const auto c = Clock::now();
    fit += seconds(a, b);
    pass += seconds(b, c);
  }
  state.counters["box_fit_ratio"] = fit / pass;
}
BENCHMARK(BM_BoxFitAgainstExtentsPass)->Iterations(20)->Unit(benchmark::kMicrosecond);

void BM_SphereFitAgainstDistancePass(benchmark::State& state) {
  const std::vector<Vec> points = ballPoints(10000);
  Ky::KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(1.0);
  double fit = 0.0, pass = 0.0;
  for (auto _ : state) {
    Ky::KyTransform t = Ky::KyTransform::createIdentity();
    const auto a = Clock::now();
    sphere->computeSmallestEnclosing(points.data(), points.size(), &t, false);
    const auto b = Clock::now();
    double largest = 0.0;
    for (const Vec& p : points) largest = std::max(largest, p.dot(p));
    benchmark::DoNotOptimize(largest);
    const auto c = Clock::now();
    fit += seconds(a, b);
    pass += seconds(b, c);
  }
  state.counters["sphere_fit_ratio"] = fit / pass;
}
BENCHMARK(BM_SphereFitAgainstDistancePass)->Iterations(20)->Unit(benchmark::kMicrosecond);

void BM_DistanceAgainstPairRoutine(benchmark::State& state) {
  Ky::KyCollisionGeometry a(new Ky::KySphere(1.0));
  Ky::KyCollisionGeometry b(new Ky::KySphere(0.5));
  Ky::KyTransform t = Ky::KyTransform::createIdentity();
  t.setTranslation(Vec(3.0, 0.2, -0.1));
  b.setTransformRelative(t);
  ZancModelPair pair{};
  pair.model[0] = a.getZancModel();
  pair.model[1] = b.getZancModel();
  const ZancDistanceRequest request{0.0, DBL_MAX, 0.0};
  const ZancDistanceWithRequestFn routine =
      ZancInteractionTableGetElementPtr(kZancSphereTypeId, kZancSphereTypeId)->routines.distanceWithRequest;
  constexpr int kCalls = 100000;
  double query = 0.0, direct = 0.0;
  for (auto _ : state) {
    Ky::KyDistanceResult result;
    const auto c0 = Clock::now();
    for (int k = 0; k < kCalls; ++k) benchmark::DoNotOptimize(Ky::distance(&a, &b, &result));
    const auto c1 = Clock::now();
    for (int k = 0; k < kCalls; ++k) {
      ZancDistanceResult r{};
      r.modelA = pair.model[0];
      r.modelB = pair.model[1];
      routine(&pair, &request, &r);
      benchmark::DoNotOptimize(r.lower);
    }
    const auto c2 = Clock::now();
    query += seconds(c0, c1);
    direct += seconds(c1, c2);
  }
  state.counters["distance_ratio"] = query / direct;
}
BENCHMARK(BM_DistanceAgainstPairRoutine)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
