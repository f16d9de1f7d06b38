// Contacts and materials as hosts meet them: subscribers that go during their own call, and
// the lookups, limits and messages of materials, requests and queries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Ky/contacts/KySubscriberListResponseHandler.h"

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

}  // namespace
