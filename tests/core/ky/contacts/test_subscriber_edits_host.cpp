// A host's intersect subscriber that edits the scene it is told about: coins picked up as they
// touch the ground, their geometry taken away, their part removed or deleted, from inside the step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace subscriber_edits {

enum class Edit { RemoveGeometry, RemovePart, DeletePart };

// Picks up every coin that touches the ground.
struct Picker : Ky::KyUniverse::IntersectSubscriber {
  Picker(Ky::KyUniverse* u, Ky::KyPart* ground, Edit edit) : universe(u), ground(ground), edit(edit) {}
  void notifyDisjoint(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult*) override {}
  void notifyIntersect(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult* result,
                       Ky::KyDynamicsResponseInput*) override {
    Ky::KyPart* a = nullptr;
    Ky::KyPart* b = nullptr;
    result->getPartPair(&a, &b);
    Ky::KyPart* coin = a == ground ? b : a;
    if (!coin || coin == ground) return;
    ++picked;
    switch (edit) {
      case Edit::RemoveGeometry: {
        Ky::KyCollisionGeometry* g = coin->getCollisionGeometries()[0];
        coin->removeCollisionGeometry(g);
        delete g;
        break;
      }
      case Edit::RemovePart:
        universe->removePart(coin);
        removed.push_back(coin);
        break;
      case Edit::DeletePart:
        delete coin;
        break;
    }
  }
  Ky::KyUniverse* universe;
  Ky::KyPart* ground;
  Edit edit;
  int picked = 0;
  std::vector<Ky::KyPart*> removed;
};

TEST(SubscriberEditsHost, CoinsPickedUpAsTheyTouchTheGround) {
  for (const Edit edit : {Edit::RemoveGeometry, Edit::RemovePart, Edit::DeletePart}) {
    SCOPED_TRACE(static_cast<int>(edit));
    Ky::KyUniverse* u = KyTest::startFrameWithUniverse(1.0 / 60);
    Ky::KyFrame* frame = Ky::KyFrame::instance();
    auto* ground = new Ky::KyPart(1.0);
    ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(20, 20, 1)));
    ground->setControl(Ky::KyPart::kStatic);
    ground->setPosition(0, 0, -0.5);
    u->addPart(ground);
    std::vector<Ky::KyPart*> coins;
    for (int i = 0; i < 12; ++i) {
      auto* coin = new Ky::KyPart(0.1);
      coin->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KySphere(0.1)));
      // Pairs of coins land together, and beside a coin that keeps rolling on.
      coin->setPosition(0.5 * (i % 4), 0.3 * (i / 4), 0.2 + 0.1 * (i / 2));
      u->addPart(coin);
      coins.push_back(coin);
    }
    Picker picker(u, ground, edit);
    u->addIntersectSubscriber(0, 0, Ky::kIntersectEventBegin, &picker, 0);
    for (int s = 0; s < 90; ++s) frame->step();
    EXPECT_EQ(picker.picked, 12);
    u->removeIntersectSubscriber(0, 0, Ky::kIntersectEventBegin, &picker);
    for (Ky::KyPart* p : picker.removed) delete p;
    Ky::KyFrame::release();
  }
}

}  // namespace subscriber_edits
