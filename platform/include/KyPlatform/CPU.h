#pragma once
// Processor features, read once with cpuid when the library loads, and the core count.
#include <cstdint>

#include "KyPlatform/KyPlatformExport.h"

namespace KyPlatform {
namespace CPU {

// Logical processors the calling thread may run on now (its affinity); at least 1.
KY_PLATFORM_API int32_t getCoreCount();

KY_PLATFORM_API bool is_sse_supported();
KY_PLATFORM_API bool is_sse2_supported();
KY_PLATFORM_API bool is_sse3_supported();
KY_PLATFORM_API bool is_sse41_supported();
KY_PLATFORM_API bool is_sse42_supported();
KY_PLATFORM_API bool is_sse4a_supported();
KY_PLATFORM_API bool is_aes_supported();
KY_PLATFORM_API bool is_sha_supported();
KY_PLATFORM_API bool is_avx_supported();
KY_PLATFORM_API bool is_xop_supported();
KY_PLATFORM_API bool is_fma3_supported();
KY_PLATFORM_API bool is_fma4_supported();
KY_PLATFORM_API bool is_avx2_supported();
KY_PLATFORM_API bool is_avx512f_supported();
KY_PLATFORM_API bool is_avx512cd_supported();
KY_PLATFORM_API bool is_avx512pf_supported();
KY_PLATFORM_API bool is_avx512er_supported();
KY_PLATFORM_API bool is_avx512vl_supported();
KY_PLATFORM_API bool is_avx512bw_supported();
KY_PLATFORM_API bool is_avx512dq_supported();
KY_PLATFORM_API bool is_avx512ifma_supported();
KY_PLATFORM_API bool is_avx512vbmi_supported();

// The cpuid registers the features are taken from. A leaf beyond the reported highest one is
// not read, and its registers are ignored.
struct CpuidReadings {
  uint32_t highestStandardLeaf = 0;  // EAX of leaf 0
  uint32_t highestExtendedLeaf = 0;  // EAX of leaf 0x80000000
  uint32_t leaf1Ecx = 0;
  uint32_t leaf1Edx = 0;
  uint32_t leaf7Ebx = 0;  // sub-leaf 0
  uint32_t leaf7Ecx = 0;
  uint32_t extendedLeaf1Ecx = 0;  // leaf 0x80000001
};

struct Features {
  bool sse = false;
  bool sse2 = false;
  bool sse3 = false;
  bool sse41 = false;
  bool sse42 = false;
  bool sse4a = false;
  bool aes = false;
  bool sha = false;
  bool avx = false;
  bool xop = false;
  bool fma3 = false;
  bool fma4 = false;
  bool avx2 = false;
  bool avx512f = false;
  bool avx512cd = false;
  bool avx512pf = false;
  bool avx512er = false;
  bool avx512vl = false;
  bool avx512bw = false;
  bool avx512dq = false;
  bool avx512ifma = false;
  bool avx512vbmi = false;
};

// Pure: the features that a set of readings shows.
KY_PLATFORM_API Features decodeFeatures(const CpuidReadings& readings);
// Asks this processor.
KY_PLATFORM_API CpuidReadings readCpuid();
// Reports at WARN what the library was built to use and the features lack (AVX). Never throws
// with the default handler; the load-time fill calls it.
KY_PLATFORM_API void reportMissingFeatures(const Features& features);
// The record filled at load.
KY_PLATFORM_API const Features& getFeatures();

}  // namespace CPU
}  // namespace KyPlatform

namespace Ky {
// Same as KyPlatform::CPU::getCoreCount.
KY_PLATFORM_API int32_t KyThreadGetCPUCount();
}  // namespace Ky
