// The pool of convex pair blocks: threads taking and giving back, cold recycled blocks, growth by
// 100, a new pool after a restart, and a refusing allocator.
#include <thread>
#include <vector>

#include "ZancRegistrars.h"
#include "../support/distance_test_util.h"

using namespace ZancTest;

namespace {

class PairData : public DistanceFixture {
 protected:
  static ZancModelPair emptyPair() { return ZancModelPair{}; }
};

TEST_F(PairData, ThreadsTakeAndGiveBack) {
  ASSERT_TRUE(ZancConvexPairDataPoolExists());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      std::vector<ZancModelPair> pairs(1000);
      for (ZancModelPair& p : pairs) ASSERT_EQ(ZancConvexPairDataCreate(&p, nullptr), 1);
      for (ZancModelPair& p : pairs) {
        static_cast<ZancConvexPairData*>(p.pairData)->simplex.count = 3;
        ZancConvexPairDataDestroy(&p);
        ASSERT_EQ(p.pairData, nullptr);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_LE(ZancConvexPairDataPoolTotal(), 8000u);
  // Every block came back: taking them all again needs no growth.
  const uint32_t total = ZancConvexPairDataPoolTotal();
  std::vector<ZancModelPair> pairs(total);
  for (ZancModelPair& p : pairs) {
    ASSERT_EQ(ZancConvexPairDataCreate(&p, nullptr), 1);
    EXPECT_EQ(static_cast<ZancConvexPairData*>(p.pairData)->simplex.count, 0);  // recycled cold
  }
  EXPECT_EQ(ZancConvexPairDataPoolTotal(), total);
  for (ZancModelPair& p : pairs) ZancConvexPairDataDestroy(&p);
}

TEST_F(PairData, GrowsByAHundredAndStartsAnewAfterARestart) {
  // A fresh library: its pool is empty until the first take.
  std::vector<ZancModelPair> pairs(101);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(ZancConvexPairDataCreate(&pairs[i], nullptr), 1);
  EXPECT_EQ(ZancConvexPairDataPoolTotal(), 100u);
  ASSERT_EQ(ZancConvexPairDataCreate(&pairs[100], nullptr), 1);
  EXPECT_EQ(ZancConvexPairDataPoolTotal(), 200u);
  for (ZancModelPair& p : pairs) ZancConvexPairDataDestroy(&p);
  ZancModelPair none{};
  ZancConvexPairDataDestroy(&none);  // an empty word: nothing

  // Terminated, started and registered again (twice): one new pool, released once.
  ZancTerm();
  EXPECT_FALSE(ZancConvexPairDataPoolExists());
  ZancConvexPairDataPoolRelease();  // no pool: nothing
  ZancInit();
  registerPrimitives();
  ZancConvexRegisterType();
  ZancConvexPairsRegister();
  ZancConvexPairsRegister();
  EXPECT_TRUE(ZancConvexPairDataPoolExists());
  EXPECT_EQ(ZancConvexPairDataPoolTotal(), 0u);
  ZancTerm();
  EXPECT_FALSE(ZancConvexPairDataPoolExists());
  ZancInit();
}

TEST_F(PairData, ARefusedBlockLeavesTheWordEmptyAndTheDistanceRight) {
  ZancModel* a = model(convex(cubeHull(1), 0.0), 0, 0, 0);
  ZancModel* b = model(convex(cubeHull(1), 0.0), 3, 0, 0);
  ZancModelPair pair{};
  pair.model[0] = a;
  pair.model[1] = b;
  {
    FailingMemory refuse(0);
    EXPECT_EQ(ZancConvexPairDataCreate(&pair, nullptr), 0);
    EXPECT_EQ(pair.pairData, nullptr);
  }
  EXPECT_NEAR(query(a, b).lower, 1.0, 1e-9);
  FailingMemory refuse(0);
  EXPECT_NEAR(query(a, b).lower, 1.0, 1e-9);
}

}  // namespace
