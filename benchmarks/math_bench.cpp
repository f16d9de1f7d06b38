// Cost of the math kernels the engine runs in its inner loops, each next to the alternative it
// replaces; ratios are reported as counters of the benchmark registered second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "KyMath/KyMath.h"

namespace {

using KyMath::Matrix44T;
using KyMath::QuaternionT;
using KyMath::Vector3T;

constexpr size_t kPoints = 1024;

std::vector<Vector3T<double>> makePoints() {
  std::vector<Vector3T<double>> points(kPoints);
  for (size_t i = 0; i < kPoints; ++i) {
    const double t = static_cast<double>(i);
    points[i].set(std::sin(t), std::cos(1.3 * t), 0.01 * t);
  }
  return points;
}

// Seconds per rotated point of QuaternionT<double>::rotate, for the ratio of the block form.
double gQuaternionRotateSeconds = 0;

void BM_QuaternionRotate(benchmark::State& state) {
  const std::vector<Vector3T<double>> points = makePoints();
  std::vector<Vector3T<double>> out(kPoints);
  QuaternionT<double> q(Vector3T<double>(1, 2, 3), 0.7);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (size_t i = 0; i < kPoints; ++i) out[i] = q.rotate(points[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  gQuaternionRotateSeconds = spent.count() / static_cast<double>(state.iterations() * kPoints);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
}
BENCHMARK(BM_QuaternionRotate);

// A rigid matrix with a non-trivial rotation and translation.
Matrix44T<double> makeRigid() {
  QuaternionT<double> q(Vector3T<double>(1, 2, 3), 0.7);
  const Vector3T<double> x = q.rotate(Vector3T<double>(1, 0, 0));
  const Vector3T<double> y = q.rotate(Vector3T<double>(0, 1, 0));
  const Vector3T<double> z = q.rotate(Vector3T<double>(0, 0, 1));
  return Matrix44T<double>(x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, 1, -2, 3, 1);
}

double gGeneralInverseSeconds = 0;

void BM_MatrixInverse(benchmark::State& state) {
  Matrix44T<double> m = makeRigid();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(m);
    Matrix44T<double> inv = m.inverse();
    benchmark::DoNotOptimize(inv);
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  gGeneralInverseSeconds = spent.count() / static_cast<double>(state.iterations());
}

void BM_MatrixInverseOrthogonal(benchmark::State& state) {
  Matrix44T<double> m = makeRigid();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(m);
    Matrix44T<double> inv = m.inverse_orthogonal();
    benchmark::DoNotOptimize(inv);
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  const double perCall = spent.count() / static_cast<double>(state.iterations());
  if (gGeneralInverseSeconds > 0) state.counters["ratio_to_inverse"] = perCall / gGeneralInverseSeconds;
}

// Registered in this order so the ratio finds its reference already measured.
BENCHMARK(BM_MatrixInverse);
BENCHMARK(BM_MatrixInverseOrthogonal);

}  // namespace
