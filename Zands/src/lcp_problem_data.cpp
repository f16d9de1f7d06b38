#include "lcp_problem_data.h"

#include <algorithm>
#include <cstring>

#include "KyPlatform/KyLog.h"
#include "ZanMemoryPool.h"
#include "ZandsKernels.h"

namespace {

// Rows mjj has room for at first: a few hundred tight rows take a block of a few hundred kB, where
// room for all N rows would reserve N^2 doubles (hundreds of MB for a pile's problem).
constexpr uint64_t kFactorRowsFirst = 128;

}  // namespace

int32_t lcp_problem_data_allocate(problem_data* work, int32_t n, ZanMemoryHandler* handler) {
  if (n < 0) n = 0;
  const uint64_t N = (static_cast<uint64_t>(n) + 3) & ~uint64_t(3);
  const uint64_t alignment = static_cast<uint64_t>(ZandsVectorAlignment());
  auto get = [handler, alignment](uint64_t bytes, const char* name) -> void* {
    return handler && bytes > 0 ? handler->create_aligned(bytes, alignment, name) : nullptr;
  };
  work->z0 = static_cast<double*>(get(N * sizeof(double), "z0"));
  work->zbest = static_cast<double*>(get(N * sizeof(double), "zbest"));
  work->idxbest = static_cast<int32_t*>(get(N * sizeof(int32_t), "idxbest"));
  work->w = static_cast<double*>(get(N * sizeof(double), "w"));
  work->P = static_cast<int32_t*>(get(N * sizeof(int32_t), "P"));
  if (work->w) {
    for (uint64_t i = 0; i < N; ++i) work->w[i] = 0.0;
  }
  if (work->P) {
    for (int32_t i = 0; i < n; ++i) work->P[i] = i;
  }
  work->order_count = n;
  work->qjj = static_cast<double*>(get(N * sizeof(double), "qjj"));
  work->factor_capacity = static_cast<int32_t>(std::min<uint64_t>(N, kFactorRowsFirst));
  const uint64_t C = static_cast<uint64_t>(work->factor_capacity);
  work->mjj = static_cast<double*>(get(C * C * sizeof(double), "mjj"));
  // The positions in the same block, behind the list.
  work->tight = static_cast<int32_t*>(get(2 * N * sizeof(int32_t), "tight"));
  work->tight_position = work->tight ? work->tight + N : nullptr;
  work->source_rows = nullptr;
  work->source = nullptr;
  work->source_map = nullptr;
  work->source_velocity = nullptr;
  work->source_ready = 0;
  work->handler = handler;
  work->free_band = 0;
  work->free_band_width = 0.0;
  work->free_band_kept = nullptr;
  work->free_band_count = 0;
  work->factor_free = 0;
  if (work->tight_position) {
    for (uint64_t i = 0; i < N; ++i) work->tight_position[i] = -1;
  }
  work->factor_count = -1;
  work->factor_updates = 0;
  work->tight_count = 0;
  work->best_error = 0.0;
  work->z0_current = 0;
  const bool ok = n == 0 || (work->z0 && work->zbest && work->idxbest && work->w && work->P && work->qjj &&
                             work->mjj && work->tight);
  work->size = ok ? n : 0;
  if (!ok) work->factor_capacity = 0;
  KY_ASSERT(ok, "lcp_problem_data_allocate(%d): Out of memory\n", n);
  return 0;
}

int32_t lcp_problem_data_reserve_factor(problem_data* work, int32_t rows) {
  if (rows <= work->factor_capacity) return 1;
  ZanMemoryHandler* handler = work->handler;
  const int64_t N = (static_cast<int64_t>(std::max(work->size, 0)) + 3) & ~int64_t(3);
  // Twice the rows at least, so a block that grows a row at a time moves only a few times.
  const int64_t C = std::max<int64_t>(rows, std::min<int64_t>(N, 2 * static_cast<int64_t>(work->factor_capacity)));
  const uint64_t bytes = static_cast<uint64_t>(C) * static_cast<uint64_t>(C) * sizeof(double);
  double* grown = handler ? static_cast<double*>(handler->create_lasting(
                                bytes, static_cast<uint64_t>(ZandsVectorAlignment()), "mjj"))
                          : nullptr;
  KY_ASSERT(grown, "lcp_problem_data_reserve_factor(%d): Out of memory\n", rows);
  if (!grown) return 0;
  // Row i of the kept factor holds i + 1 entries.
  const int64_t old = work->factor_capacity;
  for (int64_t i = 0; i < work->factor_count; ++i) {
    std::memcpy(grown + i * C, work->mjj + i * old, sizeof(double) * static_cast<size_t>(i + 1));
  }
  if (work->mjj) handler->destroy_aligned(work->mjj);
  work->mjj = grown;
  work->factor_capacity = static_cast<int32_t>(C);
  return 1;
}
