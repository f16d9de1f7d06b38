// A host's intersect subscriber that changes the scene while the step's pairs span several
// batches: pair switching, geometry and part removal, collision switched off, a part deleted.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace subscriber_batches {

enum class Change { DisableGroundPairs, RemoveGeometry, RemovePart, DisableCollision, DeletePart };

const char* nameOf(Change c) {
  switch (c) {
    case Change::DisableGroundPairs: return "disablePairsWith";
    case Change::RemoveGeometry: return "removeCollisionGeometry";
    case Change::RemovePart: return "removePart";
    case Change::DisableCollision: return "enableCollision(false)";
    case Change::DeletePart: return "delete part";
  }
  return "";
}

constexpr double kRadius = 0.1;
constexpr int kCoins = 90;

// At the first begin event, changes a coin other than the pair's (one whose pair lies in a later
// batch), or the ground's pairs.
struct Changer : Ky::KyUniverse::IntersectSubscriber {
  void notifyDisjoint(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult*) override {}
  void notifyIntersect(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult*,
                       Ky::KyDynamicsResponseInput*) override {
    ++events;
    if (done) return;
    done = true;
    Ky::KyCollisionGeometry* g = target->getCollisionGeometries()[0];
    switch (change) {
      case Change::DisableGroundPairs: universe->disablePairsWith(groundGeometry); break;
      case Change::RemoveGeometry: universe->removeCollisionGeometry(g); break;
      case Change::RemovePart: universe->removePart(target); break;
      case Change::DisableCollision: g->enableCollision(false); break;
      case Change::DeletePart: delete target; target = nullptr; break;
    }
  }
  Ky::KyUniverse* universe = nullptr;
  Ky::KyCollisionGeometry* groundGeometry = nullptr;
  Ky::KyPart* target = nullptr;
  Change change = Change::RemovePart;
  bool done = false;
  int events = 0;
};

class SubscriberChangesAcrossBatches : public testing::TestWithParam<std::tuple<Change, int>> {};

TEST_P(SubscriberChangesAcrossBatches, StepGoesOn) {
  {
      const Change change = std::get<0>(GetParam());
      const int threads = std::get<1>(GetParam());
      Ky::KyFrame::release();
      Ky::KyFrame* frame = Ky::KyFrame::instance();
      frame->setTimeStep(1.0 / 60);
      frame->setMaxThreadCount(threads);
      // A small batch: the coins' pairs with the ground take several.
      auto* u = new Ky::KyUniverse(2000, 40, nullptr);
      frame->addUniverse(u);
      u->setGravity(0, 0, -9.81);
      auto* ground = new Ky::KyPart(1.0);
      auto* groundGeometry = new Ky::KyCollisionGeometry(new Ky::KyBox(40, 40, 1));
      ground->addCollisionGeometry(groundGeometry);
      ground->setControl(Ky::KyPart::kStatic);
      ground->setPosition(0, 0, -0.5);
      u->addPart(ground);
      std::vector<Ky::KyPart*> coins;
      for (int i = 0; i < kCoins; ++i) {
        auto* coin = new Ky::KyPart(0.1);
        coin->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KySphere(kRadius)));
        coin->setPosition(0.5 * (i % 10), 0.5 * (i / 10), kRadius - 0.001);
        u->addPart(coin);
        coins.push_back(coin);
      }
      Changer changer;
      changer.universe = u;
      changer.groundGeometry = groundGeometry;
      changer.target = coins.back();
      changer.change = change;
      changer.done = getenv("NOCHANGE") != nullptr;
      u->addIntersectSubscriber(0, 0, Ky::kIntersectEventBegin, &changer, 0);
      for (int s = 0; s < 30; ++s) frame->step();
      EXPECT_TRUE(changer.done);
      u->removeIntersectSubscriber(0, 0, Ky::kIntersectEventBegin, &changer);
      Ky::KyFrame::release();
    }
}

INSTANTIATE_TEST_SUITE_P(All, SubscriberChangesAcrossBatches,
                         testing::Combine(testing::Values(Change::DisableGroundPairs, Change::RemoveGeometry,
                                                          Change::RemovePart, Change::DisableCollision,
                                                          Change::DeletePart),
                                          testing::Values(1, 4)));

}  // namespace subscriber_batches
