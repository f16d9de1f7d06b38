#pragma once
// The tile kernel of the block variable-band Cholesky matrix and the once-per-process choice of
// its vector-extension variant. The choice also fixes the alignment of the solver's arrays.
#include <cstdint>

#include "Ky/KyCoreExport.h"

// sums[r] = sum over tiles t < count and columns u < 4 of tile_t(r, u) * vector[4t + u]; the tiles
// are 16 consecutive doubles each, row-major. The sums are written, never accumulated; a count of
// zero or less writes four zeros.
typedef void (*ZandsBvbKernelFn)(int32_t count, const double* tiles, const double* vector, double* sums);

// Runs the chosen variant, making the choice first when none was made yet.
KY_CORE_C_API void kernel_bvb_inl_rrt(int32_t count, const double* tiles, const double* vector, double* sums);
// The chosen kernel over up to kZandsBvbMaxColumns vectors at once, the tiles read once for all:
// sums[c] is what the chosen kernel writes for vectors[c], bit for bit. Null when the chosen
// variant has no such form (callers then take one vector at a time).
constexpr int32_t kZandsBvbMaxColumns = 3;
typedef void (*ZandsBvbColumnsKernelFn)(int32_t count, const double* tiles, const double* const* vectors,
                                        int32_t columns, double (*sums)[4]);
KY_CORE_C_API ZandsBvbColumnsKernelFn ZandsGetChosenBvbColumnsKernel(void);

// Makes the choice when none was made; otherwise does nothing.
KY_CORE_C_API void ZandsSelectBvbKernel(void);
KY_CORE_C_API void ZandsInitialize(void);
KY_CORE_C_API bool ZandsUsesSSE(void);
KY_CORE_C_API bool ZandsUsesAVX(void);
KY_CORE_C_API bool ZandsUsesFMA(void);
// The chosen variant (choosing first when needed), for loops that call it many times.
KY_CORE_C_API ZandsBvbKernelFn ZandsGetChosenBvbKernel(void);
// Alignment of the solver's vectors and matrices: 32 with the AVX variants, else 16.
KY_CORE_C_API int32_t ZandsVectorAlignment(void);

// Test hooks.
enum class ZandsBvbKernel { None, Plain, SSE, AVX, AVXFMA };

// The function of one variant, or null when this machine cannot run it.
KY_CORE_API ZandsBvbKernelFn ZandsGetBvbKernel(ZandsBvbKernel variant);
// Replaces the choice without a message; false (and no change) for a variant this machine cannot
// run. None goes back to no choice.
KY_CORE_API bool ZandsForceBvbKernel(ZandsBvbKernel variant);
// The decision the choice makes from the processor's features and whether the operating system
// saves the YMM registers.
KY_CORE_API ZandsBvbKernel ZandsChooseBvbKernel(bool sse, bool avx, bool fma, bool osSavesYmm);
