// A host's intersect subscriber that, at the first begin event of a step whose pairs span several
// batches, makes a change after which the bridge re-reads or rebuilds pairs: a request id, the
// request table's size, a composite's children, part contact simplification. The walk under way
// must go on over its own batches: every coin is told of its touch once and rests, and the change
// holds.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/coins_across_batches.h"

namespace subscriber_rebuilds {

using KyTest::HostSolver;
using namespace KyTest::coins;

enum class Change { RequestID, RequestCount, ChildAdded, ChildRemoved, SimplificationOn };

// The result becomes part of a test name, so it may hold only letters, digits and underscores.
const char* nameOf(Change c) {
  switch (c) {
    case Change::RequestID: return "RequestID";
    case Change::RequestCount: return "RequestCount";
    case Change::ChildAdded: return "ChildAdded";
    case Change::ChildRemoved: return "ChildRemoved";
    case Change::SimplificationOn: return "SimplificationOn";
  }
  return "";
}

// A coin that is a composite of a sphere and a smaller one inside it.
Ky::KyPart* makeCompositeCoin(double x, double y) {
  auto* coin = new Ky::KyPart(0.1);
  auto* shape = new Ky::KyCompositeCollisionGeometry();
  shape->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KySphere(kRadius)));
  // Shares the centre of the larger sphere and lies wholly inside it, so the coin still rests at
  // the height of kRadius.
  shape->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KySphere(0.5 * kRadius)));
  coin->addCollisionGeometry(shape);
  // Starts 0.001 below its resting height, already overlapping the ground, so that the begin
  // events come in the first step.
  coin->setPosition(x, y, kRadius - 0.001);
  return coin;
}

// The cast is unchecked: it holds only for coins from makeCompositeCoin, whose first geometry is
// the composite.
Ky::KyCompositeCollisionGeometry* compositeOf(Ky::KyPart* coin) {
  return static_cast<Ky::KyCompositeCollisionGeometry*>(coin->getCollisionGeometries()[0]);
}

struct RebuildingSubscriber : ChangeAtFirstBegin {
  void change() override {
    Ky::KyCollisionGeometry* g = target->getCollisionGeometries()[0];
    switch (what) {
      case Change::RequestID: g->setRequestID(1, true); break;
      case Change::RequestCount:
        universe->setPartPartCollisionRequestCount(universe->getPartPartCollisionRequestCount() + 3);
        break;
      case Change::ChildAdded:
        // Smaller than both present children and inside them, so the new child does not alter
        // where the coin rests.
        compositeOf(target)->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KySphere(0.25 * kRadius)));
        break;
      case Change::ChildRemoved: {
        Ky::KyCompositeCollisionGeometry* composite = compositeOf(target);
        // Picks the inner sphere, as 0.5 * kRadius is below kRadius and the outer one is not. The
        // loop must end right after the child is destroyed, since that changes the children being
        // walked.
        for (Ky::KyCollisionGeometry* child : composite->getCollisionGeometries())
          if (static_cast<Ky::KySphere*>(child->getGeometry())->getRadius() < kRadius) {
            composite->destroyCollisionGeometry(child);
            break;
          }
        break;
      }
      case Change::SimplificationOn: target->setEnableContactSimplification(true); break;
    }
  }
  Change what = Change::RequestID;
};

using Case = std::tuple<Change, HostSolver, int, double>;

using SubscriberRebuildsAcrossBatches = ThreadedNarrowPassTest<Case>;

TEST_P(SubscriberRebuildsAcrossBatches, EveryCoinToldOnceAndRestingAndTheChangeHolds) {
  const auto [change, solver, threads, h] = GetParam();
  // Only the two child changes need composite coins; the others run on the plain ones.
  const bool composites = change == Change::ChildAdded || change == Change::ChildRemoved;
  Scene scene = startCoins(solver, threads, h, composites ? makeCompositeCoin : makeCoin);
  Ky::KyUniverse* u = scene.universe;
  const std::vector<Ky::KyPart*>& coins = scene.coins;
  // Read before the run, because the subscriber raises the count by 3 during it.
  const size_t requestCount = u->getPartPartCollisionRequestCount();

  RebuildingSubscriber sub;
  sub.target = coins.back();
  sub.what = change;
  runWith(scene, sub, h);
  ASSERT_EQ(sub.changedAtStep, 0);
  // A batch size above the starting one shows that the pairs did not fit in one batch, without
  // which the test would not cover a walk over several.
  EXPECT_GT(u->getBridge()->getCollisionPairsMaxCount(), static_cast<unsigned>(kPairBatch));
  // With several threads the work must really have been split into units; with one thread nothing
  // is asked.
  if (threads > 1) {
    EXPECT_GT(u->getBridge()->getWorkUnitCount(), 1u);
  }

  // The changed coin is included, as none of these changes takes away its contact with the ground.
  expectToldOnceAndResting(coins, sub.begins);

  Ky::KyCollisionGeometry* g = sub.target->getCollisionGeometries()[0];
  switch (change) {
    case Change::RequestID: EXPECT_EQ(g->getRequestID(), 1); break;
    case Change::RequestCount: EXPECT_EQ(u->getPartPartCollisionRequestCount(), requestCount + 3); break;
    // A composite coin starts with two children, so one added makes 3 and one removed leaves 1.
    case Change::ChildAdded: EXPECT_EQ(compositeOf(sub.target)->getCollisionGeometries().size(), 3u); break;
    case Change::ChildRemoved: EXPECT_EQ(compositeOf(sub.target)->getCollisionGeometries().size(), 1u); break;
    // The change was made on a single part, yet it is the bridge's own setting that has to be on
    // afterwards.
    case Change::SimplificationOn: EXPECT_TRUE(u->getBridge()->getEnablePartContactSimplification()); break;
  }
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
  const auto [change, solver, threads, h] = info.param;
  // The limit of 1/100 s parts the two steps: 1/60 is about 0.0167 and reads 60Hz, 1/240 about
  // 0.0042 and reads 240Hz.
  return std::string(nameOf(change)) + "_" + KyTest::name(solver) + "_" + std::to_string(threads) + "threads_" +
         (h > 1.0 / 100 ? "60Hz" : "240Hz");
}

// Runs the full product: five changes by two thread counts give ten cases for each pair of solver
// and step, and the name has to carry all four values to stay unique.
INSTANTIATE_TEST_SUITE_P(All, SubscriberRebuildsAcrossBatches,
                         testing::Combine(testing::Values(Change::RequestID, Change::RequestCount, Change::ChildAdded,
                                                          Change::ChildRemoved, Change::SimplificationOn),
                                          testing::ValuesIn(KyTest::kHostSolvers), testing::Values(1, 4),
                                          testing::ValuesIn(KyTest::kHostSteps)),
                         caseName);

}  // namespace subscriber_rebuilds
