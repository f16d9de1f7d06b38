// A host's intersect subscriber that changes the scene at the first begin event of a step whose
// pairs span several batches (a small pair batch, coins resting on a ground box): pair switching,
// geometry and part removal, collision switched off, a part deleted or added. The step goes on,
// every other coin is told of its touch once and rests, and the changed coin does what the
// change asks for.
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/coins_across_batches.h"

namespace subscriber_batches {

using KyTest::HostSolver;
using namespace KyTest::coins;

enum class Change { DisableGroundPairs, RemoveGeometry, RemovePart, DisableCollision, DeletePart, AddPart };

const char* nameOf(Change c) {
  switch (c) {
    case Change::DisableGroundPairs: return "DisableGroundPairs";
    case Change::RemoveGeometry: return "RemoveGeometry";
    case Change::RemovePart: return "RemovePart";
    case Change::DisableCollision: return "DisableCollision";
    case Change::DeletePart: return "DeletePart";
    case Change::AddPart: return "AddPart";
  }
  return "";
}

// Makes the change at the first begin event; counts the begins per coin.
struct ChangingSubscriber : ChangeAtFirstBegin {
  void change() override {
    Ky::KyCollisionGeometry* g = target ? target->getCollisionGeometries()[0] : nullptr;
    switch (what) {
      case Change::DisableGroundPairs: universe->disablePairsWith(groundGeometry); break;
      case Change::RemoveGeometry: universe->removeCollisionGeometry(g); break;
      case Change::RemovePart: universe->removePart(target); break;
      case Change::DisableCollision: g->enableCollision(false); break;
      case Change::DeletePart:
        begins.erase(target);
        delete target;
        target = nullptr;
        break;
      case Change::AddPart:
        target = makeCoin(-1.0, -1.0);
        universe->addPart(target);
        break;
    }
  }
  Ky::KyCollisionGeometry* groundGeometry = nullptr;
  Change what = Change::RemovePart;
};

using Case = std::tuple<Change, HostSolver, int, double>;

class SubscriberChangesAcrossBatches : public testing::TestWithParam<Case> {
 protected:
  void TearDown() override { Ky::KyFrame::release(); }
};

TEST_P(SubscriberChangesAcrossBatches, StepGoesOnAndTheChangeHolds) {
  const auto [change, solver, threads, h] = GetParam();
  Scene scene = startCoins(solver, threads, h);
  Ky::KyFrame* frame = scene.frame;
  Ky::KyUniverse* u = scene.universe;
  Ky::KyPart* ground = scene.ground;
  const std::vector<Ky::KyPart*>& coins = scene.coins;

  ChangingSubscriber sub;
  sub.universe = u;
  sub.ground = ground;
  sub.groundGeometry = scene.groundGeometry;
  sub.target = change == Change::AddPart ? nullptr : coins.back();
  sub.what = change;
  u->addIntersectSubscriber(0, 0, Ky::kIntersectEventBegin, &sub, 0);
  const int steps = static_cast<int>(0.5 / h + 0.5);
  KyMath::Vector3T<double> before, after;
  double vBefore = 0.0;
  for (sub.step = 0; sub.step < steps; ++sub.step) {
    if (sub.step == steps - 1 && sub.target) {
      before = sub.target->getPosition();
      vBefore = sub.target->getLinearVelocity().z;
    }
    frame->step();
  }
  u->removeIntersectSubscriber(0, 0, Ky::kIntersectEventBegin, &sub);
  ASSERT_EQ(sub.changedAtStep, 0);
  // The first step spanned batches: the bridge grew its batch after it.
  EXPECT_GT(u->getBridge()->getCollisionPairsMaxCount(), static_cast<unsigned>(kPairBatch));

  // Every coin but the changed one rests, told of its touch once.
  const bool groundOff = change == Change::DisableGroundPairs;
  for (Ky::KyPart* coin : coins) {
    if (coin == coins.back() && change != Change::AddPart) continue;
    SCOPED_TRACE(coin->getPosition().x);
    if (groundOff) {
      EXPECT_LE(sub.begins[coin], 1);
      EXPECT_LT(coin->getPosition().z, -0.5);  // fell through the ground
      continue;
    }
    EXPECT_EQ(sub.begins[coin], 1);
    EXPECT_NEAR(coin->getPosition().z, kRadius, 0.01);
    EXPECT_LT(coin->getLinearVelocity().norm(), 0.05);
  }

  const double fallAcceleration = sub.target ? (sub.target->getLinearVelocity().z - vBefore) / h : 0.0;
  switch (change) {
    case Change::DisableGroundPairs:
      EXPECT_FALSE(u->getPairIntersectEnabled(scene.groundGeometry, coins[0]->getCollisionGeometries()[0]));
      [[fallthrough]];
    case Change::DisableCollision:
    case Change::RemoveGeometry:
      // Nothing holds it: free fall.
      EXPECT_NEAR(fallAcceleration, -kGravity, 1e-6 * kGravity);
      EXPECT_LT(sub.target->getPosition().z, -0.5);
      if (change == Change::RemoveGeometry) {
        EXPECT_EQ(sub.target->getCollisionGeometries()[0]->getUniverse(), nullptr);
      }
      if (change == Change::DisableCollision) {
        EXPECT_FALSE(sub.target->getCollisionGeometries()[0]->isCollisionEnabled());
      }
      break;
    case Change::RemovePart:
      // Out of the universe: no longer stepped.
      EXPECT_EQ(sub.target->getUniverse(), nullptr);
      after = sub.target->getPosition();
      EXPECT_EQ(after.z, before.z);
      delete sub.target;
      break;
    case Change::DeletePart:
      EXPECT_EQ(u->getParts().size(), static_cast<size_t>(kCoins));  // the ground and the others
      break;
    case Change::AddPart:
      // Added during the step, it lands and rests with the others.
      EXPECT_EQ(sub.target->getUniverse(), u);
      EXPECT_EQ(sub.begins[sub.target], 1);
      EXPECT_NEAR(sub.target->getPosition().z, kRadius, 0.01);
      EXPECT_LT(sub.target->getLinearVelocity().norm(), 0.05);
      break;
  }
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
  const auto [change, solver, threads, h] = info.param;
  return std::string(nameOf(change)) + "_" + KyTest::name(solver) + "_" + std::to_string(threads) + "threads_" +
         (h > 1.0 / 100 ? "60Hz" : "240Hz");
}

INSTANTIATE_TEST_SUITE_P(All, SubscriberChangesAcrossBatches,
                         testing::Combine(testing::Values(Change::DisableGroundPairs, Change::RemoveGeometry,
                                                          Change::RemovePart, Change::DisableCollision,
                                                          Change::DeletePart, Change::AddPart),
                                          testing::ValuesIn(KyTest::kHostSolvers), testing::Values(1, 4),
                                          testing::ValuesIn(KyTest::kHostSteps)),
                         caseName);

}  // namespace subscriber_batches
