// Subscriber lists whose subscribers go or come while the list calls them, and the on-demand
// query on a composite's child.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ky/contacts/KyIntersect.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/contacts/KySubscriberListResponseHandler.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "../fixtures/two_boxes_scene.h"

namespace {

using Ky::KyIntersectSubscriberList;
using Ky::KySubscriberListResponseHandler;
using Ky::KyUniverse;

constexpr KyUniverse::eIntersectEventType kEventBegin = Ky::kIntersectEventBegin;
constexpr KyUniverse::eIntersectEventType kEventEnd = Ky::kIntersectEventEnd;

// Logs its name; a one-shot one deletes itself when it is first told.
struct OneShot : KyUniverse::IntersectSubscriber {
  OneShot(std::vector<std::string>* log, const char* name, bool once) : log(log), name(name), once(once) {}
  void notifyDisjoint(KyUniverse::eIntersectEventType, Ky::KyIntersectResult*) override { told("d"); }
  void notifyIntersect(KyUniverse::eIntersectEventType, Ky::KyIntersectResult*, Ky::KyDynamicsResponseInput*) override {
    told("i");
  }
  void told(const char* how) {
    log->push_back(name + how);
    if (once) delete this;
  }
  std::vector<std::string>* log;
  std::string name;
  bool once;
};

// A subscriber that deletes itself in its call leaves the list; the others of the same call
// are still told, in order, and later calls skip only the one that went.
TEST(SubscriberListAudit, ASubscriberGoneDuringItsCallCostsTheOthersNothing) {
  for (const bool intersect : {true, false}) {
    std::vector<std::string> log;
    KySubscriberListResponseHandler handler;
    OneShot keepFirst(&log, "a", false), keepLast(&log, "c", false);
    handler.addIntersectSubscriber(0, 0, kEventBegin, &keepFirst, 0);
    handler.addIntersectSubscriber(0, 0, kEventBegin, new OneShot(&log, "b", true), 1);
    handler.addIntersectSubscriber(0, 0, kEventBegin, new OneShot(&log, "b2", true), 2);
    handler.addIntersectSubscriber(0, 0, kEventBegin, &keepLast, 3);
    KyIntersectSubscriberList* list = handler.getIntersectSubscriberList(0, 0, kEventBegin);
    ASSERT_NE(list, nullptr);
    const char* how = intersect ? "i" : "d";
    for (int pass = 0; pass < 2; ++pass) {
      if (intersect)
        list->notifyIntersect(kEventBegin, nullptr, nullptr);
      else
        list->notifyDisjoint(kEventEnd, nullptr);
    }
    const std::vector<std::string> expected = {std::string("a") + how, std::string("b") + how,
                                               std::string("b2") + how, std::string("c") + how,
                                               std::string("a") + how, std::string("c") + how};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(list->size(), 2u);
  }
}

// Through a universe: a sensor that stops listening at its first begin event, on a list it is
// alone on, while the bridge answers the touching pair.
TEST(SubscriberListAudit, AUniverseSubscriberMayStopListeningAtItsFirstEvent) {
  BridgeTest::TwoBoxes s;
  s.first->setPosition(0, 0, 0);
  s.second->setPosition(0, 0, 0.9);
  struct Once : KyUniverse::IntersectSubscriber {
    explicit Once(KyUniverse* universe) : universe(universe) {}
    void notifyDisjoint(KyUniverse::eIntersectEventType, Ky::KyIntersectResult*) override {}
    void notifyIntersect(KyUniverse::eIntersectEventType type, Ky::KyIntersectResult* result,
                         Ky::KyDynamicsResponseInput*) override {
      touching.push_back(result && result->isPairTouching());
      universe->removeIntersectSubscriber(KyUniverse::kResponseRigidBody, KyUniverse::kResponseRigidBody, type, this);
    }
    KyUniverse* universe;
    std::vector<bool> touching;
  };
  Once once(&s.universe);
  s.universe.addIntersectSubscriber(KyUniverse::kResponseRigidBody, KyUniverse::kResponseRigidBody, kEventBegin, &once, 0);
  s.update();
  s.update();
  EXPECT_EQ(once.touching, std::vector<bool>{true});
  EXPECT_EQ(s.universe.getBridge()->getIntersectSubscriberList(0, 0, kEventBegin), nullptr);
}

// Registers a newcomer ahead of itself when it is first told.
struct Inviter : KyUniverse::IntersectSubscriber {
  Inviter(KySubscriberListResponseHandler* handler, std::vector<std::string>* log, KyUniverse::IntersectSubscriber* guest)
      : handler(handler), log(log), guest(guest) {}
  void notifyDisjoint(KyUniverse::eIntersectEventType, Ky::KyIntersectResult*) override {}
  void notifyIntersect(KyUniverse::eIntersectEventType type, Ky::KyIntersectResult*,
                       Ky::KyDynamicsResponseInput*) override {
    log->push_back("inviter");
    if (guest) handler->addIntersectSubscriber(0, 0, type, guest, 0);
    guest = nullptr;
  }
  KySubscriberListResponseHandler* handler;
  std::vector<std::string>* log;
  KyUniverse::IntersectSubscriber* guest;
};

// A subscriber registered ahead of the running one during a call waits for the next call; no
// one is told twice in one call.
TEST(SubscriberListAudit, ASubscriberAddedDuringACallIsToldFromTheNextCallOn) {
  std::vector<std::string> log;
  KySubscriberListResponseHandler handler;
  OneShot guest(&log, "guest", false), last(&log, "last", false);
  Inviter inviter(&handler, &log, &guest);
  handler.addIntersectSubscriber(0, 0, kEventBegin, &inviter, 0);
  handler.addIntersectSubscriber(0, 0, kEventBegin, &last, 1);
  KyIntersectSubscriberList* list = handler.getIntersectSubscriberList(0, 0, kEventBegin);
  list->notifyIntersect(kEventBegin, nullptr, nullptr);
  list->notifyIntersect(kEventBegin, nullptr, nullptr);
  const std::vector<std::string> expected = {"inviter", "lasti", "guesti", "inviter", "lasti"};
  EXPECT_EQ(log, expected);
}

// Takes itself (and a partner) out of the handler when it is told: a one-shot sensor.
struct Quitter : KyUniverse::IntersectSubscriber {
  Quitter(KySubscriberListResponseHandler* handler, std::vector<std::string>* log, const char* name)
      : handler(handler), log(log), name(name) {}
  void notifyDisjoint(KyUniverse::eIntersectEventType, Ky::KyIntersectResult*) override {}
  void notifyIntersect(KyUniverse::eIntersectEventType type, Ky::KyIntersectResult*,
                       Ky::KyDynamicsResponseInput*) override {
    log->push_back(name);
    handler->removeIntersectSubscriber(0, 0, type, this);
    if (partner) handler->removeIntersectSubscriber(0, 0, type, partner);
  }
  KySubscriberListResponseHandler* handler;
  std::vector<std::string>* log;
  std::string name;
  KyUniverse::IntersectSubscriber* partner = nullptr;
};

// Emptying a list from inside its own call deletes it only once the call is over; the key is
// free at once, and the list of another key is untouched.
TEST(SubscriberListAudit, TheLastSubscriberMayTakeItselfOutDuringItsCall) {
  std::vector<std::string> log;
  KySubscriberListResponseHandler handler;
  Quitter alone(&handler, &log, "alone");
  Quitter first(&handler, &log, "first"), second(&handler, &log, "second");
  first.partner = &second;
  handler.addIntersectSubscriber(0, 0, kEventBegin, &alone, 0);
  handler.addIntersectSubscriber(0, 0, Ky::kIntersectEventContinue, &first, 0);
  handler.addIntersectSubscriber(0, 0, Ky::kIntersectEventContinue, &second, 1);
  handler.getIntersectSubscriberList(0, 0, kEventBegin)->notifyIntersect(kEventBegin, nullptr, nullptr);
  EXPECT_EQ(handler.getIntersectSubscriberList(0, 0, kEventBegin), nullptr);
  EXPECT_TRUE(handler.mayHaveSubscribers());
  handler.getIntersectSubscriberList(0, 0, Ky::kIntersectEventContinue)
      ->notifyIntersect(Ky::kIntersectEventContinue, nullptr, nullptr);
  EXPECT_EQ(handler.getIntersectSubscriberList(0, 0, Ky::kIntersectEventContinue), nullptr);
  EXPECT_FALSE(handler.mayHaveSubscribers());
  const std::vector<std::string> expected = {"alone", "first"};
  EXPECT_EQ(log, expected);
}

// A child of a composite is in its part's universe through its parent: the query tests that
// child alone, so a near child touches and a far one of the same composite does not.
TEST(IntersectQueryAudit, AChildOfACompositeIsQueriedInItsPartsUniverse) {
  BridgeTest::TwoBoxes s;
  s.first->setPosition(0, 0, 0);
  auto* composite = new Ky::KyCompositeCollisionGeometry();
  auto* near = new Ky::KyCollisionGeometry(s.box.get());
  auto* far = new Ky::KyCollisionGeometry(s.box.get());
  Ky::KyTransform up = Ky::KyTransform::createIdentity();
  up.setTranslation(KyMath::Vector3T<double>(0, 0, 3));
  far->setTransformRelative(up);
  ASSERT_TRUE(composite->addCollisionGeometry(near));
  ASSERT_TRUE(composite->addCollisionGeometry(far));
  s.second->addCollisionGeometry(composite);
  s.second->setPosition(0, 0, 0.9);
  ZancSpacePathUpdateModel(composite->getZancModel(), 0.0, 1);
  s.update();
  struct Finder : Ky::KyIntersect::IntersectSubscriber {
    bool collisionFound(Ky::KyCollisionGeometry* other) override {
      found.push_back(other);
      return true;
    }
    std::vector<Ky::KyCollisionGeometry*> found;
  };
  Finder finder;
  EXPECT_TRUE(Ky::KyIntersect::intersect(composite, nullptr, true));
  EXPECT_TRUE(Ky::KyIntersect::intersect(near, &finder, true));
  EXPECT_EQ(finder.found, std::vector<Ky::KyCollisionGeometry*>{s.a});
  EXPECT_FALSE(Ky::KyIntersect::intersect(far, nullptr, true));
}

}  // namespace
