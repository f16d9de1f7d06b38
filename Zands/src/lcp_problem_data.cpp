#include "lcp_problem_data.h"

#include "KyPlatform/KyLog.h"
#include "ZanMemoryPool.h"
#include "ZandsKernels.h"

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
  work->mjj = static_cast<double*>(get(N * N * sizeof(double), "mjj"));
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
  KY_ASSERT(ok, "lcp_problem_data_allocate(%d): Out of memory\n", n);
  return 0;
}
