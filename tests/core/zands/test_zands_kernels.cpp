/*
 * Checks the kernels that multiply 4x4 tiles by 4-vectors and add up the results, and the logic
 * that picks one of them for the process. Each variant this machine can run is compared with a
 * plain triple loop. The choice is tested as a function of feature flags, then by forcing, then as
 * made by the first initialisation. That choice is process-wide state, so the forcing test
 * restores it and the first-choice test runs in a process of its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "KyTestSupport.h"
#include "ZandsKernels.h"

namespace {

const ZandsBvbKernel kVariants[] = {ZandsBvbKernel::Plain, ZandsBvbKernel::SSE, ZandsBvbKernel::AVX,
                                    ZandsBvbKernel::AVXFMA};

// Puts the process back to "no choice" after a test that forces one.
struct KernelChoiceReset {
  ~KernelChoiceReset() { ZandsForceBvbKernel(ZandsBvbKernel::None); }
};

TEST(ZandsKernels, EveryVariantMatchesANaiveSum) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  ASSERT_NE(ZandsGetBvbKernel(ZandsBvbKernel::Plain), nullptr);
  ASSERT_NE(ZandsGetBvbKernel(ZandsBvbKernel::SSE), nullptr);
  EXPECT_EQ(ZandsGetBvbKernel(ZandsBvbKernel::None), nullptr);
  for (int count : {0, 1, 3, 4, 5, 9}) {
    // Offset by one double so no load may assume alignment.
    std::vector<double> tileStore(16 * count + 1), vectorStore(4 * count + 1);
    double* tiles = tileStore.data() + 1;
    double* vec = vectorStore.data() + 1;
    for (int i = 0; i < 16 * count; ++i) tiles[i] = u(rng);
    for (int i = 0; i < 4 * count; ++i) vec[i] = u(rng);
    // The sum of absolute terms sets the tolerance: terms of mixed sign can cancel to nearly zero,
    // where an error bound relative to the sum itself would be too strict.
    double naive[4] = {0, 0, 0, 0}, magnitude[4] = {0, 0, 0, 0};
    for (int t = 0; t < count; ++t)
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          // Tiles are stored row by row, 16 doubles each: t = 1, r = 2, c = 3 reads tiles[27] and
          // vec[7].
          const double term = tiles[16 * t + 4 * r + c] * vec[4 * t + c];
          naive[r] += term;
          magnitude[r] += std::fabs(term);
        }
    for (ZandsBvbKernel v : kVariants) {
      ZandsBvbKernelFn fn = ZandsGetBvbKernel(v);
      if (!fn) continue;  // this machine cannot run it
      SCOPED_TRACE(::testing::Message() << "count " << count << " variant " << static_cast<int>(v));
      double sums[4];
      // A kernel that skips an output, or adds to it instead of setting it, leaves a NaN, which
      // fails either comparison below.
      for (double& s : sums) s = std::numeric_limits<double>::quiet_NaN();
      fn(count, tiles, vec, sums);
      for (int r = 0; r < 4; ++r) {
        if (count == 0) {
          EXPECT_EQ(sums[r], 0.0);
        } else {
          EXPECT_NEAR(sums[r], naive[r], 1e-13 * magnitude[r]);
        }
      }
    }
  }
}

TEST(ZandsKernels, ChoiceFollowsFeaturesAndOsState) {
  struct Case {
    bool sse, avx, fma, os;
    ZandsBvbKernel expected;
  };
  // AVX needs the OS flag as well as its own, and FMA counts only on top of AVX: the third row
  // drops to SSE without OS support, the fourth because AVX is absent.
  const Case cases[] = {
      {true, true, true, true, ZandsBvbKernel::AVXFMA}, {true, true, false, true, ZandsBvbKernel::AVX},
      {true, true, true, false, ZandsBvbKernel::SSE},   {true, false, true, true, ZandsBvbKernel::SSE},
      {false, false, false, false, ZandsBvbKernel::Plain}, {false, true, true, false, ZandsBvbKernel::Plain},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZandsChooseBvbKernel(c.sse, c.avx, c.fma, c.os), c.expected)
        << c.sse << c.avx << c.fma << c.os;
  }
}

TEST(ZandsKernels, ForcingSetsQueriesAndAlignment) {
  // Its destructor also runs when an ASSERT returns early, so a forced kernel cannot reach later
  // tests in this process.
  KernelChoiceReset reset;
  KyTest::LogCapture log;
  struct Case {
    ZandsBvbKernel variant;
    bool sse, avx, fma;
  };
  const Case cases[] = {{ZandsBvbKernel::Plain, false, false, false},
                        {ZandsBvbKernel::SSE, true, false, false},
                        {ZandsBvbKernel::AVX, true, true, false},
                        {ZandsBvbKernel::AVXFMA, true, true, true}};
  for (const Case& c : cases) {
    if (!ZandsGetBvbKernel(c.variant)) {
      // A variant with no kernel here must be refused by forcing too.
      EXPECT_FALSE(ZandsForceBvbKernel(c.variant));
      continue;
    }
    ASSERT_TRUE(ZandsForceBvbKernel(c.variant));
    EXPECT_EQ(ZandsUsesSSE(), c.sse);
    EXPECT_EQ(ZandsUsesAVX(), c.avx);
    EXPECT_EQ(ZandsUsesFMA(), c.fma);
    EXPECT_EQ(ZandsVectorAlignment(), c.avx ? 32 : 16);
    EXPECT_EQ(ZandsGetChosenBvbKernel(), ZandsGetBvbKernel(c.variant));
    // A forced choice is a choice: initialising keeps it and says nothing.
    ZandsInitialize();
    EXPECT_EQ(ZandsGetChosenBvbKernel(), ZandsGetBvbKernel(c.variant));
  }
  EXPECT_TRUE(log.lines().empty());
  // None has no kernel, yet forcing it succeeds: it clears the choice, and the alignment falls
  // back to 16.
  ASSERT_TRUE(ZandsForceBvbKernel(ZandsBvbKernel::None));
  EXPECT_FALSE(ZandsUsesSSE());
  EXPECT_EQ(ZandsVectorAlignment(), 16);
}

// Runs in a child that re-executes this binary, so no other test's choice is inherited.
void checkFirstChoiceInFreshProcess() {
  KyTest::LogCapture log;
  // Results gather in one flag because the parent sees only the child's exit code.
  bool ok = !ZandsUsesSSE() && !ZandsUsesAVX() && !ZandsUsesFMA();
  ZandsInitialize();
  std::string expected;
  // Tested from the most capable variant down, since the expected message depends on the machine.
  if (ZandsGetBvbKernel(ZandsBvbKernel::AVXFMA)) {
    expected = "ZandsInitialize: kernel_bvb_inl_rrt will use AVX and FMA vectorization intrinsics.";
    ok = ok && ZandsUsesFMA() && ZandsUsesAVX() && ZandsUsesSSE();
  } else if (ZandsGetBvbKernel(ZandsBvbKernel::AVX)) {
    expected = "ZandsInitialize: kernel_bvb_inl_rrt will use AVX vectorization intrinsics.";
    ok = ok && !ZandsUsesFMA() && ZandsUsesAVX() && ZandsUsesSSE();
  } else {
    expected = "ZandsInitialize: kernel_bvb_inl_rrt will use SSE vectorization intrinsics.";
    ok = ok && !ZandsUsesAVX() && ZandsUsesSSE();
  }
  ok = ok && log.lines().size() == 1 && log.contains(Ky::KY_LOG_TRACE, expected);
  ZandsInitialize();
  // The second call must add no line, so the count stays at one.
  ok = ok && log.lines().size() == 1;
  std::exit(ok ? 0 : 1);
}

TEST(ZandsKernels, FirstChoiceInAFreshProcessLogsOnce) {
  // The default style may only fork, and the child would then inherit a choice made earlier in the
  // parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(checkFirstChoiceInFreshProcess(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
