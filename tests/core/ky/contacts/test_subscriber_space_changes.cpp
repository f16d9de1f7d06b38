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
#include "../fixtures/host_solvers.h"

namespace subscriber_space_changes {

using KyTest::HostSolver;

enum class Change { PairMaxCount, PathUpdate, UpdateModel };

const char* nameOf(Change c) {
  switch (c) {
    case Change::PairMaxCount: return "PairMaxCount";
    case Change::PathUpdate: return "PathUpdate";
    case Change::UpdateModel: return "UpdateModel";
  }
  return "";
}

constexpr double kRadius = 0.1;
constexpr double kGravity = 9.81;
constexpr int kCoins = 90;
// A batch of 40 takes 20 new pairs: the coins' first touches span five batches.
constexpr int kPairBatch = 40;
constexpr unsigned kGrownBatch = 10 * kPairBatch;
// The changed coin is lifted this far and the space told at once: it falls back and lands.
constexpr double kLift = 0.2;

Ky::KyPart* makeCoin(double x, double y) {
  auto* coin = new Ky::KyPart(0.1);
  coin->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KySphere(kRadius)));
  coin->setPosition(x, y, kRadius - 0.001);
  return coin;
}

struct SpaceChangingSubscriber : Ky::KyUniverse::IntersectSubscriber {
  void notifyDisjoint(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult*) override {}
  void notifyIntersect(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult* result,
                       Ky::KyDynamicsResponseInput*) override {
    Ky::KyPart* a = nullptr;
    Ky::KyPart* b = nullptr;
    result->getPartPair(&a, &b);
    ++begins[a == ground ? b : a];
    if (changedAtStep >= 0) return;
    changedAtStep = step;
    Ky::KyCollisionGeometry* g = target->getCollisionGeometries()[0];
    switch (change) {
      case Change::PairMaxCount: universe->getBridge()->setCollisionPairsMaxCount(kGrownBatch); break;
      case Change::PathUpdate:
      case Change::UpdateModel: {
        const auto at = target->getPosition();
        target->setPosition(at.x, at.y, at.z + kLift);
        if (change == Change::PathUpdate)
          ZancSpacePathUpdateModel(g->getZancModel(), 0.0, 1);
        else
          universe->getZancSpace()->updateModel(g->getZancModel()->spaceId, 0.0);
        break;
      }
    }
  }
  Ky::KyUniverse* universe = nullptr;
  Ky::KyPart* ground = nullptr;
  Ky::KyPart* target = nullptr;
  Change change = Change::PairMaxCount;
  int step = 0;
  int changedAtStep = -1;
  std::map<Ky::KyPart*, int> begins;
};

using Case = std::tuple<Change, HostSolver, int, double>;

class SubscriberSpaceChanges : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override { Ky::KyBridge::narrowPassUnits = 1; }
  void TearDown() override {
    Ky::KyFrame::release();
    Ky::KyBridge::narrowPassUnits = passUnits_;
  }

 private:
  const int32_t passUnits_ = Ky::KyBridge::narrowPassUnits;
};

TEST_P(SubscriberSpaceChanges, EveryCoinToldOnceAndRestingAndTheChangeHolds) {
  const auto [change, solver, threads, h] = GetParam();
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  Ky::KyFrame::release();
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(h);
  frame->setMaxThreadCount(threads);
  auto* u = new Ky::KyUniverse(2000, kPairBatch, nullptr);
  frame->addUniverse(u);
  u->setGravity(0, 0, -kGravity);
  Ky::KySolverParameters* p = u->getSolverParameters(0);
  if (solver == HostSolver::kHybrid) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
  if (solver == HostSolver::kIterative) KyTest::useChainSettings(p, 0.1 * kGravity);

  auto* ground = new Ky::KyPart(1.0);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(40, 40, 1)));
  ground->setControl(Ky::KyPart::kStatic);
  ground->setPosition(0, 0, -0.5);
  u->addPart(ground);
  std::vector<Ky::KyPart*> coins;
  for (int i = 0; i < kCoins; ++i) {
    coins.push_back(makeCoin(0.5 * (i % 10), 0.5 * (i / 10)));
    u->addPart(coins.back());
  }

  SpaceChangingSubscriber sub;
  sub.universe = u;
  sub.ground = ground;
  sub.target = coins.back();
  sub.change = change;
  u->addIntersectSubscriber(0, 0, Ky::kIntersectEventBegin, &sub, 0);
  const int steps = static_cast<int>(0.5 / h + 0.5);
  for (sub.step = 0; sub.step < steps; ++sub.step) frame->step();
  u->removeIntersectSubscriber(0, 0, Ky::kIntersectEventBegin, &sub);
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
  for (Ky::KyPart* coin : coins) {
    SCOPED_TRACE(testing::Message() << coin->getPosition().x << ", " << coin->getPosition().y);
    EXPECT_EQ(sub.begins[coin], 1);
    EXPECT_NEAR(coin->getPosition().z, kRadius, 0.01);
    EXPECT_LT(coin->getLinearVelocity().norm(), 0.05);
  }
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
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  Ky::KyFrame::release();
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(1.0 / 60);
  frame->setMaxThreadCount(1);
  auto* u = new Ky::KyUniverse(2000, kPairBatch, nullptr);
  frame->addUniverse(u);
  u->setGravity(0, 0, -kGravity);
  auto* ground = new Ky::KyPart(1.0);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(40, 40, 1)));
  ground->setControl(Ky::KyPart::kStatic);
  ground->setPosition(0, 0, -0.5);
  u->addPart(ground);
  for (int i = 0; i < kCoins; ++i) u->addPart(makeCoin(0.5 * (i % 10), 0.5 * (i / 10)));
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
