// The dense LDL^T factor the direct LCP solver runs on its tight set every pivot pass, against
// the plain left-looking loop it replaced (same bits, see the zands tests).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ZandsKernels.h"
#include "smv_matrix.h"

namespace {

std::vector<double> spdMatrix(int32_t m) {
  std::mt19937 rng(42 + m);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(static_cast<size_t>(m) * m);
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t j = 0; j < i; ++j) a[i * m + j] = a[j * m + i] = u(rng);
    a[i * m + i] = m + u(rng);
  }
  return a;
}

template <void (*Factor)(double*, int32_t)>
void BM_Factor(benchmark::State& state) {
  const int32_t m = static_cast<int32_t>(state.range(0));
  const std::vector<double> source = spdMatrix(m);
  std::vector<double> a(source.size());
  ZandsSelectBvbKernel();  // as the solver does: the factor uses AVX where the kernel does
  for (auto _ : state) {
    a = source;
    Factor(a.data(), m);
    benchmark::DoNotOptimize(a.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DenseFactorLeftLooking(benchmark::State& state) { BM_Factor<smv_factor_dense_left_looking>(state); }
void BM_DenseFactor(benchmark::State& state) { BM_Factor<smv_factor_dense>(state); }

}  // namespace

BENCHMARK(BM_DenseFactorLeftLooking)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->Arg(50)->Arg(100)->Arg(200)->Arg(800);
BENCHMARK(BM_DenseFactor)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->Arg(50)->Arg(100)->Arg(200)->Arg(800);
