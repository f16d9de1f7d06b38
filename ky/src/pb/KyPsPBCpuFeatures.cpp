/*
 * Reports which AVX levels may be used: what the processor has, queried once and kept, masked by
 * an atomic switch that can change between calls. AVX2 is reported only together with AVX.
 */
#include "pb/KyPsPBCpuFeatures.h"

#include <atomic>

#include "KyPlatform/CPU.h"

namespace Ky {

namespace {

KyPsPBCpuFeatures processorFeatures() {
  KyPsPBCpuFeatures f;
  f.avx = KyPlatform::CPU::is_avx_supported();
  f.avx2 = f.avx && KyPlatform::CPU::is_avx2_supported();
  return f;
}

// Bit 0: AVX allowed, bit 1: AVX2 allowed.
std::atomic<unsigned> gAllowed{3u};

}  // namespace

KyPsPBCpuFeatures KyPsPBGetCpuFeatures() {
  static const KyPsPBCpuFeatures processor = processorFeatures();
  const unsigned allowed = gAllowed.load(std::memory_order_relaxed);
  KyPsPBCpuFeatures f;
  f.avx = processor.avx && (allowed & 1u) != 0;
  f.avx2 = f.avx && processor.avx2 && (allowed & 2u) != 0;
  return f;
}

// Passing false and true stores 2, yet the getter then reports neither, since its avx2 requires
// avx.
void KyPsPBSetCpuFeaturesForTest(bool avx, bool avx2) {
  gAllowed.store((avx ? 1u : 0u) | (avx2 ? 2u : 0u), std::memory_order_relaxed);
}

void KyPsPBResetCpuFeaturesForTest() { gAllowed.store(3u, std::memory_order_relaxed); }

}  // namespace Ky
