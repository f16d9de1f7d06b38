// A host's intersect subscriber that, at the first begin event of a step whose pairs span several
// batches, grows the bridge's pair batch or has the space slide a geometry it lifted at once
// (through the space's own update calls). The walk under way must go on over its own batch and
// lists: every coin is told of its touch once and rests, and the change holds. A query's
// subscriber growing the batch leaves the query its batch too.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/coins_across_batches.h"

namespace subscriber_space_changes {

using KyTest::HostSolver;
using namespace KyTest::coins;

enum class Change { PairMaxCount, PathUpdate, UpdateModel };

const char* nameOf(Change c) {
  switch (c) {
    case Change::PairMaxCount: return "PairMaxCount";
    case Change::PathUpdate: return "PathUpdate";
    case Change::UpdateModel: return "UpdateModel";
  }
  return "";
}

constexpr unsigned kGrownBatch = 10 * kPairBatch;
// The changed coin is lifted this far and the space told at once: it falls back and lands.
constexpr double kLift = 0.2;

struct SpaceChangingSubscriber : ChangeAtFirstBegin {
  void change() override {
    Ky::KyCollisionGeometry* g = target->getCollisionGeometries()[0];
    switch (what) {
      case Change::PairMaxCount: universe->getBridge()->setCollisionPairsMaxCount(kGrownBatch); break;
      case Change::PathUpdate:
      case Change::UpdateModel: {
        const auto at = target->getPosition();
        target->setPosition(at.x, at.y, at.z + kLift);
        if (what == Change::PathUpdate)
          ZancSpacePathUpdateModel(g->getZancModel(), 0.0, 1);
        else
          universe->getZancSpace()->updateModel(g->getZancModel()->spaceId, 0.0);
        break;
      }
    }
  }
  Change what = Change::PairMaxCount;
};

using Case = std::tuple<Change, HostSolver, int, double>;

using SubscriberSpaceChanges = ThreadedNarrowPassTest<Case>;

TEST_P(SubscriberSpaceChanges, EveryCoinToldOnceAndRestingAndTheChangeHolds) {
  const auto [change, solver, threads, h] = GetParam();
  Scene scene = startCoins(solver, threads, h);
  Ky::KyUniverse* u = scene.universe;
  const std::vector<Ky::KyPart*>& coins = scene.coins;

  SpaceChangingSubscriber sub;
  sub.target = coins.back();
  sub.what = change;
  runWith(scene, sub, h);
  ASSERT_EQ(sub.changedAtStep, 0);
  if (threads > 1) {
    EXPECT_GT(u->getBridge()->getWorkUnitCount(), 1u);
  }
  if (change == Change::PairMaxCount) {
    EXPECT_GE(u->getBridge()->getCollisionPairsMaxCount(), kGrownBatch);
    EXPECT_GE(u->getBridge()->getPairBatch()->capacity, kGrownBatch);
  }

  // The lifted coin lands too: its first pair with the ground ended unanswered, and it is
  // told of its landing once.
  expectToldOnceAndResting(coins, sub.begins);
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
  const auto [change, solver, threads, h] = info.param;
  return std::string(nameOf(change)) + "_" + KyTest::name(solver) + "_" + std::to_string(threads) + "threads_" +
         (h > 1.0 / 100 ? "60Hz" : "240Hz");
}

INSTANTIATE_TEST_SUITE_P(All, SubscriberSpaceChanges,
                         testing::Combine(testing::Values(Change::PairMaxCount, Change::PathUpdate, Change::UpdateModel),
                                          testing::ValuesIn(KyTest::kHostSolvers), testing::Values(1, 4),
                                          testing::ValuesIn(KyTest::kHostSteps)),
                         caseName);

// A query's subscriber that grows the pair batch at its first find, while the query reads the
// batch's pairs.
struct GrowingQuery : Ky::KyIntersect::IntersectSubscriber {
  bool collisionFound(Ky::KyCollisionGeometry*) override {
    if (++found == 1) bridge->setCollisionPairsMaxCount(100 * kPairBatch);
    return true;
  }
  Ky::KyBridge* bridge = nullptr;
  int found = 0;
};

// Three steps put every pair in one batch; the query over the ground finds each coin once.
TEST(SubscriberSpaceChangesQuery, BatchGrownFromAQueryKeepsTheQuery) {
  Scene scene = startCoins(HostSolver::kDirect, 1, 1.0 / 60);
  Ky::KyFrame* frame = scene.frame;
  Ky::KyUniverse* u = scene.universe;
  Ky::KyPart* ground = scene.ground;
  for (int k = 0; k < 3; ++k) frame->step();
  GrowingQuery query;
  query.bridge = u->getBridge();
  EXPECT_TRUE(Ky::KyIntersect::intersect(ground, &query, false));
  EXPECT_EQ(query.found, kCoins);
  EXPECT_GE(u->getBridge()->getCollisionPairsMaxCount(), 100u * kPairBatch);
  frame->step();
  EXPECT_GE(u->getBridge()->getPairBatch()->capacity, 100u * kPairBatch);
  query.found = 0;
  EXPECT_TRUE(Ky::KyIntersect::intersect(ground, &query, false));
  EXPECT_EQ(query.found, kCoins);
  Ky::KyFrame::release();
}

}  // namespace subscriber_space_changes
