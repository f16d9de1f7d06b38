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

// ---------------------------------------------------------------------------------------------
// KyTransform: rigid compositions against the general 4x4 product over the same memory.

namespace {

using Ky::KyTransform;

constexpr size_t kTransforms = 256;

std::vector<KyTransform> makeTransforms(double phase) {
  std::vector<KyTransform> ts(kTransforms);
  for (size_t i = 0; i < kTransforms; ++i) {
    const double t = phase + 0.37 * static_cast<double>(i);
    ts[i].makeRotation(QuaternionT<double>(Vector3T<double>(std::sin(t), 1, std::cos(t)), t));
    ts[i].setTranslation(Vector3T<double>(t, -t, 0.5 * t));
  }
  return ts;
}

double gPlainProductSeconds = 0;

// Seconds per element of one pass of body over the pairs of transforms.
template <typename Body>
double timePairs(benchmark::State& state, Body body) {
  const std::vector<KyTransform> a = makeTransforms(0.1);
  const std::vector<KyTransform> b = makeTransforms(0.7);
  // Seeded with a, for the forms that work in place.
  std::vector<KyTransform> out = a;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (size_t i = 0; i < kTransforms; ++i) body(out[i], a[i], b[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTransforms));
  return spent.count() / static_cast<double>(state.iterations() * kTransforms);
}

void BM_PlainMatrixProduct(benchmark::State& state) {
  gPlainProductSeconds = timePairs(state, [](KyTransform& out, const KyTransform& a, const KyTransform& b) {
    out = KyMath::matrixProduct<double>(b, a);
  });
}

void BM_TransformCompound(benchmark::State& state) {
  const double perItem = timePairs(
      state, [](KyTransform& out, const KyTransform& a, const KyTransform& b) { out.compound(a, b); });
  if (gPlainProductSeconds > 0) state.counters["ratio_to_plain_product"] = perItem / gPlainProductSeconds;
}

void BM_TransformPostCompoundWithInverse(benchmark::State& state) {
  // In place: out keeps composing with the inverse of b, and stays rigid.
  const double perItem = timePairs(
      state, [](KyTransform& out, const KyTransform&, const KyTransform& b) { out.postCompoundWithInverse(b); });
  if (gPlainProductSeconds > 0) state.counters["ratio_to_plain_product"] = perItem / gPlainProductSeconds;
}

// The block side of the rotation comparison: the same rotation as QuaternionT::rotate above,
// applied as the 3x3 block of a KyTransform.
void BM_TransformBlockRotate(benchmark::State& state) {
  const std::vector<Vector3T<double>> points = makePoints();
  std::vector<Vector3T<double>> out(kPoints);
  KyTransform t;
  t.makeRotation(QuaternionT<double>(Vector3T<double>(1, 2, 3), 0.7));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const double* m = t.data();
    for (size_t i = 0; i < kPoints; ++i) {
      const Vector3T<double>& p = points[i];
      out[i].set(m[0] * p.x + m[4] * p.y + m[8] * p.z, m[1] * p.x + m[5] * p.y + m[9] * p.z,
                 m[2] * p.x + m[6] * p.y + m[10] * p.z);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  const double perPoint = spent.count() / static_cast<double>(state.iterations() * kPoints);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
  if (gQuaternionRotateSeconds > 0) state.counters["ratio_to_quaternion_rotate"] = perPoint / gQuaternionRotateSeconds;
}

// After the quaternion rotation and in this order, so every ratio finds its reference measured.
BENCHMARK(BM_TransformBlockRotate);
BENCHMARK(BM_PlainMatrixProduct);
BENCHMARK(BM_TransformCompound);
BENCHMARK(BM_TransformPostCompoundWithInverse);

}  // namespace
