#include "KyPlatform/CPU.h"

#include <cpuid.h>
#include <sched.h>
#include <unistd.h>

#include <climits>

#include "KyPlatform/KyLog.h"

namespace KyPlatform {
namespace CPU {
namespace {

// Constant-initialised (all false) and filled before the library's other initialisers run.
Features gFeatures;

constexpr bool bit(uint32_t reg, unsigned n) { return ((reg >> n) & 1u) != 0; }

}  // namespace

Features decodeFeatures(const CpuidReadings& r) {
  Features f;
  if (r.highestStandardLeaf >= 1) {
    f.sse = bit(r.leaf1Edx, 25);
    f.sse2 = bit(r.leaf1Edx, 26);
    f.sse3 = bit(r.leaf1Ecx, 0);
    f.fma3 = bit(r.leaf1Ecx, 12);
    f.sse41 = bit(r.leaf1Ecx, 19);
    f.sse42 = bit(r.leaf1Ecx, 20);
    f.aes = bit(r.leaf1Ecx, 25);
    f.avx = bit(r.leaf1Ecx, 28);
  }
  if (r.highestStandardLeaf >= 7) {
    f.avx2 = bit(r.leaf7Ebx, 5);
    f.avx512f = bit(r.leaf7Ebx, 16);
    f.avx512dq = bit(r.leaf7Ebx, 17);
    f.avx512ifma = bit(r.leaf7Ebx, 21);
    f.avx512pf = bit(r.leaf7Ebx, 26);
    f.avx512er = bit(r.leaf7Ebx, 27);
    f.avx512cd = bit(r.leaf7Ebx, 28);
    f.sha = bit(r.leaf7Ebx, 29);
    f.avx512bw = bit(r.leaf7Ebx, 30);
    f.avx512vl = bit(r.leaf7Ebx, 31);
    f.avx512vbmi = bit(r.leaf7Ecx, 1);
  }
  if (r.highestExtendedLeaf >= 0x80000001u) {
    f.sse4a = bit(r.extendedLeaf1Ecx, 6);
    f.xop = bit(r.extendedLeaf1Ecx, 11);
    f.fma4 = bit(r.extendedLeaf1Ecx, 16);
  }
  return f;
}

CpuidReadings readCpuid() {
  CpuidReadings r;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(0, eax, ebx, ecx, edx);
  r.highestStandardLeaf = eax;
  __cpuid(0x80000000u, eax, ebx, ecx, edx);
  r.highestExtendedLeaf = eax;
  if (r.highestStandardLeaf >= 1) {
    __cpuid(1, eax, ebx, ecx, edx);
    r.leaf1Ecx = ecx;
    r.leaf1Edx = edx;
  }
  if (r.highestStandardLeaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    r.leaf7Ebx = ebx;
    r.leaf7Ecx = ecx;
  }
  if (r.highestExtendedLeaf >= 0x80000001u) {
    __cpuid(0x80000001u, eax, ebx, ecx, edx);
    r.extendedLeaf1Ecx = ecx;
  }
  return r;
}

const Features& getFeatures() { return gFeatures; }

void reportMissingFeatures(const Features& features) {
  if (!features.avx) Ky::LogWarn("Compiled with the flag for AVX but not supported by the CPU.\n");
}

int32_t getCoreCount() {
  // The processors this process may run on: a process pinned to fewer cores than the machine has
  // sizes its threads by those, and the task scheduler is never asked for workers it cannot have.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    const int n = CPU_COUNT(&allowed);
    if (n > 0) return n;
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) return 1;  // unknown: callers size their work by it, so never 0 or negative
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

bool is_sse_supported() { return gFeatures.sse; }
bool is_sse2_supported() { return gFeatures.sse2; }
bool is_sse3_supported() { return gFeatures.sse3; }
bool is_sse41_supported() { return gFeatures.sse41; }
bool is_sse42_supported() { return gFeatures.sse42; }
bool is_sse4a_supported() { return gFeatures.sse4a; }
bool is_aes_supported() { return gFeatures.aes; }
bool is_sha_supported() { return gFeatures.sha; }
bool is_avx_supported() { return gFeatures.avx; }
bool is_xop_supported() { return gFeatures.xop; }
bool is_fma3_supported() { return gFeatures.fma3; }
bool is_fma4_supported() { return gFeatures.fma4; }
bool is_avx2_supported() { return gFeatures.avx2; }
bool is_avx512f_supported() { return gFeatures.avx512f; }
bool is_avx512cd_supported() { return gFeatures.avx512cd; }
bool is_avx512pf_supported() { return gFeatures.avx512pf; }
bool is_avx512er_supported() { return gFeatures.avx512er; }
bool is_avx512vl_supported() { return gFeatures.avx512vl; }
bool is_avx512bw_supported() { return gFeatures.avx512bw; }
bool is_avx512dq_supported() { return gFeatures.avx512dq; }
bool is_avx512ifma_supported() { return gFeatures.avx512ifma; }
bool is_avx512vbmi_supported() { return gFeatures.avx512vbmi; }

namespace {

// Runs at load, ahead of the library's ordinary static initialisers. A processor without AVX
// is reported as a warning: an ERROR would throw from here with the default handler and end
// the process before the host could run at all.
__attribute__((constructor(101))) void fillFeatures() {
  gFeatures = decodeFeatures(readCpuid());
  try {
    reportMissingFeatures(gFeatures);
  } catch (...) {
    // Nothing may leave a load-time initialiser.
  }
}

}  // namespace

}  // namespace CPU
}  // namespace KyPlatform

namespace Ky {

int32_t KyThreadGetCPUCount() { return KyPlatform::CPU::getCoreCount(); }

}  // namespace Ky
