/*
 * Checks how CPU features are decoded from CPUID registers, how the processor count is found and
 * how missing AVX is reported. One table, flagCases, ties each feature to its register, bit,
 * Features member and accessor, and the decoding tests loop over it. Most of these feed made-up
 * CpuidReadings to decodeFeatures, so their results do not depend on the machine; the accessor and
 * core count tests compare against the live system.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KyPlatform/CPU.h"
#include "KyTestSupport.h"

namespace {

using KyPlatform::CPU::CpuidReadings;
using KyPlatform::CPU::decodeFeatures;
using KyPlatform::CPU::Features;

enum class Reg { Leaf1Ecx, Leaf1Edx, Leaf7Ebx, Leaf7Ecx, Ext1Ecx };

// A member pointer and a function pointer let one loop test the decoded field and the public
// accessor of the same feature.
struct FlagCase {
  const char* name;
  Reg reg;
  unsigned bit;
  bool Features::*flag;
  bool (*accessor)();
};

const std::vector<FlagCase>& flagCases() {
  using namespace KyPlatform::CPU;
  // Built on the first call and then shared, so returning a reference is valid for the rest of the
  // run.
  static const std::vector<FlagCase> cases = {
      {"sse", Reg::Leaf1Edx, 25, &Features::sse, is_sse_supported},
      {"sse2", Reg::Leaf1Edx, 26, &Features::sse2, is_sse2_supported},
      {"sse3", Reg::Leaf1Ecx, 0, &Features::sse3, is_sse3_supported},
      {"sse41", Reg::Leaf1Ecx, 19, &Features::sse41, is_sse41_supported},
      {"sse42", Reg::Leaf1Ecx, 20, &Features::sse42, is_sse42_supported},
      {"sse4a", Reg::Ext1Ecx, 6, &Features::sse4a, is_sse4a_supported},
      {"aes", Reg::Leaf1Ecx, 25, &Features::aes, is_aes_supported},
      {"sha", Reg::Leaf7Ebx, 29, &Features::sha, is_sha_supported},
      {"avx", Reg::Leaf1Ecx, 28, &Features::avx, is_avx_supported},
      {"xop", Reg::Ext1Ecx, 11, &Features::xop, is_xop_supported},
      {"fma3", Reg::Leaf1Ecx, 12, &Features::fma3, is_fma3_supported},
      {"fma4", Reg::Ext1Ecx, 16, &Features::fma4, is_fma4_supported},
      {"avx2", Reg::Leaf7Ebx, 5, &Features::avx2, is_avx2_supported},
      {"avx512f", Reg::Leaf7Ebx, 16, &Features::avx512f, is_avx512f_supported},
      {"avx512cd", Reg::Leaf7Ebx, 28, &Features::avx512cd, is_avx512cd_supported},
      {"avx512pf", Reg::Leaf7Ebx, 26, &Features::avx512pf, is_avx512pf_supported},
      {"avx512er", Reg::Leaf7Ebx, 27, &Features::avx512er, is_avx512er_supported},
      {"avx512vl", Reg::Leaf7Ebx, 31, &Features::avx512vl, is_avx512vl_supported},
      {"avx512bw", Reg::Leaf7Ebx, 30, &Features::avx512bw, is_avx512bw_supported},
      {"avx512dq", Reg::Leaf7Ebx, 17, &Features::avx512dq, is_avx512dq_supported},
      {"avx512ifma", Reg::Leaf7Ebx, 21, &Features::avx512ifma, is_avx512ifma_supported},
      {"avx512vbmi", Reg::Leaf7Ecx, 1, &Features::avx512vbmi, is_avx512vbmi_supported},
  };
  return cases;
}

// Returns a reference so that a test can set a bit in the register a table row names.
uint32_t& registerOf(CpuidReadings& r, Reg reg) {
  switch (reg) {
    case Reg::Leaf1Ecx: return r.leaf1Ecx;
    case Reg::Leaf1Edx: return r.leaf1Edx;
    case Reg::Leaf7Ebx: return r.leaf7Ebx;
    case Reg::Leaf7Ecx: return r.leaf7Ecx;
    case Reg::Ext1Ecx: return r.extendedLeaf1Ecx;
  }
  // The switch covers all five enumerators; this return serves a value outside them, so that the
  // function does not end without one.
  return r.leaf1Ecx;
}

bool isLeaf7(Reg reg) { return reg == Reg::Leaf7Ebx || reg == Reg::Leaf7Ecx; }
bool isExtended(Reg reg) { return reg == Reg::Ext1Ecx; }

// Both limits lie above the leaves that are decoded, 7 and 0x80000001, so no register is skipped.
// The registers keep the struct's defaults, which the single-bit test needs to be zero.
CpuidReadings allLeaves() {
  CpuidReadings r;
  r.highestStandardLeaf = 0x16;
  r.highestExtendedLeaf = 0x80000008u;
  return r;
}

// Names come out in table order, and expected lists have to be written in that order.
std::vector<std::string> setFlags(const Features& f) {
  std::vector<std::string> names;
  for (const FlagCase& c : flagCases()) {
    if (f.*c.flag) names.push_back(c.name);
  }
  return names;
}

TEST(CPU, EachFlagComesFromItsOwnBit) {
  for (const FlagCase& c : flagCases()) {
    CpuidReadings r = allLeaves();
    // For avx2 this sets 1u << 5, that is 0x20, in leaf7Ebx and nothing else. Comparing the whole
    // list also catches a second flag reacting to the same bit, and it shows that avx2 is reported
    // even while the avx bit is clear.
    registerOf(r, c.reg) = 1u << c.bit;
    EXPECT_EQ(setFlags(decodeFeatures(r)), std::vector<std::string>{c.name});
  }
}

TEST(CPU, LeavesBeyondTheHighestAreNotRead) {
  CpuidReadings r;
  // With all bits set, a flag can be false just because its leaf was not read.
  r.leaf1Ecx = r.leaf1Edx = r.leaf7Ebx = r.leaf7Ecx = r.extendedLeaf1Ecx = 0xffffffffu;

  r.highestStandardLeaf = 0;
  r.highestExtendedLeaf = 0x80000000u;  // present, but without leaf 0x80000001
  EXPECT_TRUE(setFlags(decodeFeatures(r)).empty());

  r.highestStandardLeaf = 6;  // leaf 1 is read, leaf 7 is not
  r.highestExtendedLeaf = 0x80000001u;
  const Features f = decodeFeatures(r);
  for (const FlagCase& c : flagCases()) {
    // Leaf 7 is above the limit of 6, so its flags stay false; the extended flags are true because
    // 0x80000001 is exactly reached.
    EXPECT_EQ(f.*c.flag, !isLeaf7(c.reg)) << c.name;
  }

  r.highestStandardLeaf = 7;
  // As a signed number 0x80000001 would be negative and 6 would pass as the higher value,
  // switching the extended flags on.
  r.highestExtendedLeaf = 6;  // unsigned comparison: far below the extended range
  const Features g = decodeFeatures(r);
  for (const FlagCase& c : flagCases()) {
    EXPECT_EQ(g.*c.flag, !isExtended(c.reg)) << c.name;
  }
}

TEST(CPU, Avx2AndFmaWithoutAvx512) {
  CpuidReadings r = allLeaves();
  r.leaf1Edx = (1u << 25) | (1u << 26);
  r.leaf1Ecx = (1u << 0) | (1u << 12) | (1u << 19) | (1u << 20) | (1u << 28);
  r.leaf7Ebx = 1u << 5;
  EXPECT_EQ(setFlags(decodeFeatures(r)),
            (std::vector<std::string>{"sse", "sse2", "sse3", "sse41", "sse42", "avx", "fma3", "avx2"}));
}

TEST(CPU, AccessorsReportThisProcessor) {
  // A fresh reading is the reference for both the accessors and the result of getFeatures.
  const Features live = decodeFeatures(KyPlatform::CPU::readCpuid());
  for (const FlagCase& c : flagCases()) {
    EXPECT_EQ(c.accessor(), live.*c.flag) << c.name;
    EXPECT_EQ(KyPlatform::CPU::getFeatures().*c.flag, live.*c.flag) << c.name;
  }
  // Every x86-64 processor has both.
  EXPECT_TRUE(KyPlatform::CPU::is_sse_supported());
  EXPECT_TRUE(KyPlatform::CPU::is_sse2_supported());
}

TEST(CPU, CoreCountIsTheProcessorsTheProcessMayRunOn) {
  const int32_t cores = KyPlatform::CPU::getCoreCount();
  EXPECT_GE(cores, 1);
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  // The count follows the affinity mask and not the machine: a process limited to two of eight
  // processors expects 2.
  EXPECT_EQ(cores, CPU_COUNT(&allowed));
  EXPECT_LE(cores, sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_EQ(Ky::KyThreadGetCPUCount(), cores);
}

class CPULog : public KyTest::LogTest {};

TEST_F(CPULog, MissingAvxIsAWarning) {
  Features withoutAvx;
  withoutAvx.sse = withoutAvx.sse2 = true;
  KyPlatform::CPU::reportMissingFeatures(withoutAvx);
  EXPECT_EQ(log.texts(Ky::KY_LOG_WARN),
            std::vector<std::string>{"Compiled with the flag for AVX but not supported by the CPU.\n"});
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 0u);

  log.clear();
  Features withAvx = withoutAvx;
  withAvx.avx = true;
  // The other features are still absent here, sse3 for example, and yet nothing is logged: a
  // missing AVX is what triggers the report.
  KyPlatform::CPU::reportMissingFeatures(withAvx);
  EXPECT_TRUE(log.lines().empty());
}

TEST(CPU, MissingAvxDoesNotRaiseWithTheDefaultHandler) {
  // The handler is global to the program, so the previous one is put back for the tests that run
  // later. EXPECT_NO_THROW catches an exception and goes on, so the restoring line is still
  // reached.
  const Ky::KyLogHandler previous = Ky::LogSetHandler(Ky::LogGetDefaultHandler());
  EXPECT_NO_THROW(KyPlatform::CPU::reportMissingFeatures(Features()));
  Ky::LogSetHandler(previous);
}

}  // namespace
