// Intersect subscribers through the universe and its bridge, lists behind a filter, the subscriber
// that fans out by geometry id, and the on-demand queries of KyIntersect.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Ky/contacts/KyAcceptNotificationBase.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/contacts/KyBridge.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/contacts/KyCollisionPairRequest.h"
#include "Ky/contacts/KyIntersect.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/contacts/KyInternalIDIntersectSubscriber.h"
#include "Ky/parts/KyPart.h"
#include "Ky/util/KySequentialID.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/contacts/KySubscriberListResponseHandler.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"
#include "ZancContact.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancPairCreateHook.h"
#include "ZancSpace.h"
#include "../fixtures/two_boxes_scene.h"

namespace {

using Ky::KyIntersectResult;
using Ky::KyIntersectSubscriberList;
using Ky::KyUniverse;

constexpr KyUniverse::eIntersectEventType kContinue = Ky::kIntersectEventContinue;
constexpr KyUniverse::eIntersectEventType kBegin = Ky::kIntersectEventBegin;
constexpr KyUniverse::eIntersectEventType kEnd = Ky::kIntersectEventEnd;

// Writes "name:i<event>" or "name:d<event>" into a shared log.
struct Recorder : KyUniverse::IntersectSubscriber {
  Recorder(std::vector<std::string>* log, const char* name) : log(log), name(name) {}
  void notifyDisjoint(KyUniverse::eIntersectEventType type, KyIntersectResult*) override {
    log->push_back(name + ":d" + std::to_string(static_cast<int>(type)));
  }
  void notifyIntersect(KyUniverse::eIntersectEventType type, KyIntersectResult*,
                       Ky::KyDynamicsResponseInput*) override {
    log->push_back(name + ":i" + std::to_string(static_cast<int>(type)));
  }
  std::vector<std::string>* log;
  std::string name;
};

// The shared two boxes, the second 0.9 above the first: they overlap.
struct TwoBoxes : BridgeTest::TwoBoxes {
  TwoBoxes() {
    first->setPosition(0, 0, 0);
    second->setPosition(0, 0, 0.9);
  }
};

// Subscribers through the universe.

TEST(IntersectSubscribers, BothIdOrdersShareOneListAndASecondRegistrationKeepsItsPlace) {
  std::vector<std::string> log;
  Recorder s1(&log, "s1"), s2(&log, "s2");
  KyUniverse universe;
  Ky::KyBridge* bridge = universe.getBridge();
  EXPECT_FALSE(bridge->mayHaveSubscribers());
  universe.addIntersectSubscriber(1, 0, kBegin, &s1, 5);
  universe.addIntersectSubscriber(0, 1, kBegin, &s2, 0);
  EXPECT_EQ(universe.getIntersectSubscriberPriority(0, 1, kBegin, &s1), 1);
  EXPECT_EQ(universe.getIntersectSubscriberPriority(1, 0, kBegin, &s2), 0);
  universe.addIntersectSubscriber(0, 1, kBegin, &s1, 0);  // listed already
  EXPECT_EQ(universe.getIntersectSubscriberPriority(0, 1, kBegin, &s1), 1);
  KyIntersectSubscriberList* list = bridge->getIntersectSubscriberList(0, 1, kBegin);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list, bridge->getIntersectSubscriberList(1, 0, kBegin));
  EXPECT_EQ(list->size(), 2u);
  list->notifyIntersect(kBegin, nullptr, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"s2:i2", "s1:i2"}));

  EXPECT_FALSE(universe.removeIntersectSubscriber(0, 1, kEnd, &s1));  // no list for that key
  EXPECT_TRUE(universe.removeIntersectSubscriber(1, 0, kBegin, &s2));
  EXPECT_TRUE(bridge->mayHaveSubscribers());
  EXPECT_FALSE(universe.removeIntersectSubscriber(1, 0, kBegin, &s2));
  EXPECT_TRUE(universe.removeIntersectSubscriber(0, 1, kBegin, &s1));
  EXPECT_EQ(bridge->getIntersectSubscriberList(0, 1, kBegin), nullptr);
  EXPECT_FALSE(bridge->mayHaveSubscribers());
  EXPECT_EQ(universe.getIntersectSubscriberPriority(0, 1, kBegin, &s1), -1);
}

// The bridge reports a begin and then continues: a subscriber destroyed in between is heard
// no more, by any of its lists.
TEST(IntersectSubscribers, ADestroyedSubscriberLeavesEveryListOfTheBridge) {
  std::vector<std::string> log;
  TwoBoxes s;
  Recorder stays(&log, "stays");
  auto goes = std::make_unique<Recorder>(&log, "goes");
  s.universe.addIntersectSubscriber(0, 0, kBegin, goes.get(), 0);
  s.universe.addIntersectSubscriber(0, 0, kContinue, goes.get(), 0);
  s.universe.addIntersectSubscriber(0, 0, kContinue, &stays, 1);
  s.update();
  EXPECT_EQ(log, std::vector<std::string>{"goes:i2"});
  log.clear();
  goes.reset();
  EXPECT_EQ(s.universe.getIntersectSubscriberPriority(0, 0, kContinue, &stays), 0);
  EXPECT_EQ(s.universe.getBridge()->getIntersectSubscriberList(0, 0, kBegin)->size(), 0u);
  s.update();
  EXPECT_EQ(log, std::vector<std::string>{"stays:i0"});
}

// Lists behind a filter.

struct Filter : Ky::KyAcceptNotificationBase {
  explicit Filter(bool answer, int* alive, std::vector<bool>* sawInput = nullptr)
      : answer(answer), alive(alive), sawInput(sawInput) {
    ++*alive;
  }
  Filter(const Filter& o) : Ky::KyAcceptNotificationBase(o), answer(o.answer), alive(o.alive), sawInput(o.sawInput) {
    ++*alive;
  }
  ~Filter() override { --*alive; }
  bool accept(KyIntersectResult*, Ky::KyDynamicsResponseInput* input) override {
    if (sawInput) sawInput->push_back(input != nullptr);
    return answer;
  }
  KyAcceptNotificationBase* clone() const override { return new Filter(*this); }
  bool answer;
  int* alive;
  std::vector<bool>* sawInput;
};

// Makes every list with the filter it holds.
struct FilteringHandler : Ky::KySubscriberListResponseHandler {
  const Ky::KyAcceptNotificationBase* filter = nullptr;
  KyIntersectSubscriberList* createList(int id1, int id2, int eventType) override {
    return new Ky::KySubscriberListResponse(id1, id2, eventType, filter);
  }
};

TEST(IntersectSubscribers, AListWithAFilterPassesOnlyWhatItAccepts) {
  std::vector<std::string> log;
  Recorder r(&log, "r");
  int alive = 0;
  std::vector<bool> sawInput;
  {
    FilteringHandler handler;
    {
      Filter yes(true, &alive, &sawInput);
      handler.filter = &yes;
      handler.addIntersectSubscriber(0, 1, kBegin, &r, 0);
      Filter no(false, &alive);
      handler.filter = &no;
      handler.addIntersectSubscriber(0, 1, kEnd, &r, 0);
      handler.filter = nullptr;
      handler.addIntersectSubscriber(0, 1, kContinue, &r, 0);
    }
    EXPECT_EQ(alive, 2);  // the lists keep clones of their own
    int input = 0;
    auto* fakeInput = reinterpret_cast<Ky::KyDynamicsResponseInput*>(&input);
    handler.getIntersectSubscriberList(0, 1, kBegin)->notifyIntersect(kBegin, nullptr, fakeInput);
    handler.getIntersectSubscriberList(0, 1, kBegin)->notifyDisjoint(kBegin, nullptr);
    handler.getIntersectSubscriberList(0, 1, kEnd)->notifyDisjoint(kEnd, nullptr);
    handler.getIntersectSubscriberList(0, 1, kContinue)->notifyIntersect(kContinue, nullptr, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"r:i2", "r:d2", "r:i0"}));
    EXPECT_EQ(sawInput, (std::vector<bool>{true, false}));
    const auto* keyed = dynamic_cast<Ky::KySubscriberListResponse*>(handler.getIntersectSubscriberList(0, 1, kEnd));
    ASSERT_NE(keyed, nullptr);
    EXPECT_NE(keyed->getAcceptObject(), nullptr);
  }
  EXPECT_EQ(alive, 0);  // each list deleted its clone
}

// The subscriber that fans out by geometry id.

// A result view over a record whose pair holds the two geometries' models.
struct PairResult {
  ZancModelPair pair{};
  ZancIntersectResult record{};
  KyIntersectResult view{&record, 0, 0};
  PairResult(Ky::KyCollisionGeometry* a, Ky::KyCollisionGeometry* b) {
    pair.model[0] = a->getZancModel();
    pair.model[1] = b->getZancModel();
    record.pair = &pair;
  }
};

TEST(InternalIDSubscriber, EachListOfAResultIsNotifiedOnce) {
  static_assert(!std::is_copy_constructible<Ky::KyInternalIDIntersectSubscriber>::value, "owns its lists");
  static_assert(!std::is_copy_assignable<Ky::KyInternalIDIntersectSubscriber>::value, "owns its lists");
  Ky::KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  Ky::KyCollisionGeometry g1(box.get()), g2(box.get()), g3(box.get());
  const Ky::KySequentialID wheel("InternalIDSubscriber.wheel"), ground("InternalIDSubscriber.ground");
  g1.setCollisionGeometryID(wheel);
  g2.setCollisionGeometryID(wheel);
  g3.setCollisionGeometryID(ground);
  const int w = wheel, g = ground;
  ASSERT_NE(w, g);

  std::vector<std::string> log;
  Recorder single(&log, "single"), pair(&log, "pair"), other(&log, "other");
  Ky::KyInternalIDIntersectSubscriber fan;
  fan.addIntersectSubscriber(w, kBegin, &single);
  fan.addIntersectSubscriber(w, kBegin, &single);  // listed already
  fan.addIntersectSubscriber(w, w, kBegin, &pair);
  fan.addIntersectSubscriber(g, w, kEnd, &other);
  fan.addIntersectSubscriber(g, kEnd, &other);
  ASSERT_NE(fan.getSubscriberList(w, kBegin), nullptr);
  EXPECT_EQ(fan.getSubscriberList(w, kBegin)->size(), 1u);
  EXPECT_EQ(fan.getSubscriberList(w, g, kEnd), fan.getSubscriberList(g, w, kEnd));
  EXPECT_EQ(fan.getSubscriberList(w, kEnd), nullptr);
  EXPECT_EQ(fan.getSubscriberList(g + w + 100, kEnd), nullptr);  // beyond the array

  // Two geometries of one id: the single-id list once, (id, id) once.
  PairResult same(&g1, &g2);
  fan.notifyIntersect(kBegin, &same.view, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"single:i2", "pair:i2"}));
  log.clear();
  // Different ids: the first's list, the second's, then the pair's.
  PairResult mixed(&g1, &g3);
  fan.notifyDisjoint(kEnd, &mixed.view);
  EXPECT_EQ(log, (std::vector<std::string>{"other:d3", "other:d3"}));
  log.clear();
  fan.notifyIntersect(kContinue, &mixed.view, nullptr);  // no list for that event
  EXPECT_TRUE(log.empty());

  // No inner record, no pair or no result: no ids, nobody told.
  KyIntersectResult empty;
  fan.notifyIntersect(kBegin, &empty, nullptr);
  fan.notifyDisjoint(kBegin, &empty);
  same.record.pair = nullptr;
  fan.notifyIntersect(kBegin, &same.view, nullptr);
  fan.notifyIntersect(kBegin, nullptr, nullptr);
  EXPECT_TRUE(log.empty());

  // Taking out leaves the emptied list in place.
  fan.removeIntersectSubscriber(w, kBegin, &single);
  fan.removeIntersectSubscriber(w, kBegin, &single);
  fan.removeIntersectSubscriber(w + g + 100, kBegin, &single);
  fan.removeIntersectSubscriber(w, w + g + 100, kBegin, &pair);
  ASSERT_NE(fan.getSubscriberList(w, kBegin), nullptr);
  EXPECT_TRUE(fan.getSubscriberList(w, kBegin)->empty());
  same.record.pair = &same.pair;
  fan.notifyIntersect(kBegin, &same.view, nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"pair:i2"});
}

TEST(InternalIDSubscriber, BadIdsAndEventTypesChangeNothing) {
  std::vector<std::string> log;
  Recorder r(&log, "r");
  Ky::KyInternalIDIntersectSubscriber fan;
  fan.addIntersectSubscriber(-1, kBegin, &r);  // would write before the array
  fan.addIntersectSubscriber(-3, 2, kBegin, &r);
  fan.addIntersectSubscriber(2, static_cast<KyUniverse::eIntersectEventType>(4), &r);
  fan.addIntersectSubscriber(2, static_cast<KyUniverse::eIntersectEventType>(-1), &r);
  EXPECT_EQ(fan.getSubscriberList(-1, kBegin), nullptr);
  EXPECT_EQ(fan.getSubscriberList(-3, 2, kBegin), nullptr);
  EXPECT_EQ(fan.getSubscriberList(2, static_cast<KyUniverse::eIntersectEventType>(4)), nullptr);
  EXPECT_EQ(fan.getSubscriberList(2, kBegin), nullptr);
  fan.removeIntersectSubscriber(-1, kBegin, &r);
  fan.removeIntersectSubscriber(-1, -1, kBegin, &r);
}

// A destroyed subscriber leaves the fan's lists; the fan destroyed first leaves no callback.
TEST(InternalIDSubscriber, SubscribersAndTheFanMayGoInEitherOrder) {
  std::vector<std::string> log;
  Ky::KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  Ky::KyCollisionGeometry g1(box.get()), g2(box.get());
  PairResult result(&g1, &g2);
  const int id = g1.getCollisionGeometryID();
  Recorder stays(&log, "stays");
  {
    Ky::KyInternalIDIntersectSubscriber fan;
    {
      Recorder goes(&log, "goes");
      fan.addIntersectSubscriber(id, kBegin, &goes);
      fan.addIntersectSubscriber(id, id, kBegin, &goes);
      fan.addIntersectSubscriber(id, kBegin, &stays);
    }
    fan.notifyIntersect(kBegin, &result.view, nullptr);
    EXPECT_EQ(log, std::vector<std::string>{"stays:i2"});
  }
  // stays outlives the fan's lists (ASan: no list is called into).
}

// The fan registered with a universe hears the bridge's real results.
TEST(InternalIDSubscriber, HearsTheBridgesResultsByGeometryId) {
  TwoBoxes s;
  const Ky::KySequentialID lower("InternalIDSubscriber.lower"), upper("InternalIDSubscriber.upper");
  s.a->setCollisionGeometryID(lower);
  s.b->setCollisionGeometryID(upper);
  std::vector<std::string> log;
  Recorder onLower(&log, "lower"), onPair(&log, "pair"), onUpperEnd(&log, "upperEnd");
  Ky::KyInternalIDIntersectSubscriber fan;
  fan.addIntersectSubscriber(lower, kBegin, &onLower);
  fan.addIntersectSubscriber(upper, lower, kContinue, &onPair);
  fan.addIntersectSubscriber(upper, kEnd, &onUpperEnd);
  for (auto event : {kBegin, kContinue, kEnd}) s.universe.addIntersectSubscriber(0, 0, event, &fan, 0);
  s.update();
  s.update();
  s.second->setPosition(0, 0, 1.05);  // still overlapping boxes, no longer touching
  s.update();
  EXPECT_EQ(log, (std::vector<std::string>{"lower:i2", "pair:i0", "upperEnd:d3"}));
}

// Queries.

struct Finder : Ky::KyIntersect::IntersectSubscriber {
  bool collisionFound(Ky::KyCollisionGeometry* other) override {
    found.push_back(other);
    tested.push_back(geometry);
    return goOn;
  }
  std::vector<Ky::KyCollisionGeometry*> found;
  std::vector<Ky::KyCollisionGeometry*> tested;
  bool goOn = true;
};

class IntersectQuery : public KyTest::LogTest {
 protected:
  IntersectQuery() { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }
};

TEST_F(IntersectQuery, OutsideAUniverseAnswersFalseWithItsMessage) {
  Ky::KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  Ky::KyPart part(1.0);
  auto* geometry = new Ky::KyCollisionGeometry(box.get());
  part.addCollisionGeometry(geometry);
  Finder finder;
  EXPECT_FALSE(Ky::KyIntersect::intersect(&part, &finder, true));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyIntersect::intersect: This method requires the part to be added to the universe.\n"));
  EXPECT_FALSE(Ky::KyIntersect::intersect(geometry, &finder, true));
  EXPECT_TRUE(log.contains(
      Ky::KY_LOG_DEBUG,
      "KyIntersect::intersect: This method requires the collision geometry to be added to the universe.\n"));
  EXPECT_EQ(finder.geometry, geometry);  // set before the universe is looked for
  EXPECT_TRUE(finder.found.empty());
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 0u);

  // Null arguments fail their assertions and answer false.
  EXPECT_FALSE(Ky::KyIntersect::intersect(static_cast<Ky::KyPart*>(nullptr), nullptr, false));
  EXPECT_FALSE(Ky::KyIntersect::intersect(static_cast<Ky::KyCollisionGeometry*>(nullptr), nullptr, false));
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 2u);
  const std::vector<std::string> errors = log.texts(Ky::KY_LOG_ERROR);
  EXPECT_NE(errors[1].find("KyIntersect::intersect: collision geometry is NULL"), std::string::npos);
}

// The two boxes after one pass, with a listener on every begin event whose log starts empty.
struct ListenedBoxes : TwoBoxes {
  std::vector<std::string> heard;
  Recorder listener{&heard, "listener"};
  ListenedBoxes() {
    universe.addIntersectSubscriber(0, 0, kBegin, &listener, 0);
    update();
    heard.clear();
  }
};

TEST_F(IntersectQuery, APartOrItsGeometryFindsWhatItTouches) {
  ListenedBoxes s;
  EXPECT_TRUE(Ky::KyIntersect::intersect(s.first, nullptr, false));
  EXPECT_TRUE(Ky::KyIntersect::intersect(s.b, nullptr, false));  // through its part
  Finder finder;
  EXPECT_TRUE(Ky::KyIntersect::intersect(s.first, &finder, false));
  EXPECT_EQ(finder.found, std::vector<Ky::KyCollisionGeometry*>{s.b});
  EXPECT_EQ(finder.tested, std::vector<Ky::KyCollisionGeometry*>{s.a});
  Finder first;
  first.goOn = false;
  EXPECT_TRUE(Ky::KyIntersect::intersect(s.second, &first, false));
  EXPECT_EQ(first.found, std::vector<Ky::KyCollisionGeometry*>{s.a});
  EXPECT_TRUE(s.heard.empty());  // queries call no subscriber

  // Apart: with the transitions caught up the pair is gone.
  s.second->setPosition(0, 0, 10);
  ZancSpacePathUpdateModel(s.b->getZancModel(), 0.0, 1);
  EXPECT_FALSE(Ky::KyIntersect::intersect(s.first, nullptr, true));
  EXPECT_FALSE(Ky::KyIntersect::intersect(s.b, nullptr, true));

  // A part without geometries finds nothing.
  Ky::KyPart* bare = new Ky::KyPart(1.0);
  s.universe.addPart(bare);
  EXPECT_FALSE(Ky::KyIntersect::intersect(bare, nullptr, true));
  EXPECT_FALSE(log.contains(Ky::KY_LOG_DEBUG,
                            "KyIntersect::intersect: This method requires the part to be added to the universe.\n"));
}

TEST_F(IntersectQuery, AGeometryAddedToTheUniverseDirectlyIsQueried) {
  TwoBoxes s;
  Ky::KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  auto* loose = new Ky::KyCollisionGeometry(box.get());
  Ky::KyTransform place = Ky::KyTransform::createIdentity();
  place.setTranslation(KyMath::Vector3T<double>(0.9, 0, -0.5));  // touches the lower box only
  loose->setTransformAbsolute(place);
  ASSERT_TRUE(s.universe.addCollisionGeometry(loose));
  ZancSpacePathUpdateModel(loose->getZancModel(), 0.0, 1);
  s.update();
  Finder finder;
  EXPECT_TRUE(Ky::KyIntersect::intersect(loose, &finder, false));
  EXPECT_EQ(finder.found, std::vector<Ky::KyCollisionGeometry*>{s.a});
  EXPECT_FALSE(log.contains(
      Ky::KY_LOG_DEBUG,
      "KyIntersect::intersect: This method requires the collision geometry to be added to the universe.\n"));
}

// The pair-creation hook of the collision library: counts its calls.
int gHookCalls = 0;
void* gHookValue = nullptr;
void countingHook(ZancModelPair* pair, void* value) {
  if (pair && pair->model[0] && pair->model[1]) ++gHookCalls;
  gHookValue = value;
}

TEST_F(IntersectQuery, IntersectPairFillsTheCallersResultAndNothingElse) {
  ListenedBoxes s;
  int marker = 0;
  ZancSetPairCreateHook(countingHook, &marker);
  gHookCalls = 0;

  KyIntersectResult result(32);
  result.setResponseIDPair(7, 8);
  Ky::KyIntersect::intersectPair(s.a, s.b, &result);
  EXPECT_TRUE(result.isPairTouching());
  EXPECT_GE(result.getContactCount(), 4);
  int id1 = 0, id2 = 0;
  result.getResponseIDPair(id1, id2);
  EXPECT_EQ(id1, 7);  // left as they were
  EXPECT_EQ(id2, 8);
  EXPECT_EQ(gHookCalls, 1);
  EXPECT_EQ(gHookValue, &marker);
  // The pair lived for the call only: the result does not point at it.
  EXPECT_EQ(result.getZancIntersectResult()->pair, nullptr);
  Ky::KyCollisionGeometry* g1 = nullptr;
  Ky::KyCollisionGeometry* g2 = nullptr;
  result.getCollisionGeometryPair(&g1, &g2);
  EXPECT_EQ(g1, nullptr);
  for (int i = 0; i < result.getContactCount(); ++i) {
    const ZancContact* c = result.getContact(i).getZancContact();
    EXPECT_TRUE((c->model0 == s.a->getZancModel() && c->model1 == s.b->getZancModel()) ||
                (c->model0 == s.b->getZancModel() && c->model1 == s.a->getZancModel()));
  }

  // A request of its own, and no hook.
  Ky::KyCollisionPairRequest request(1, false);
  Ky::KyIntersectResult limited(32);
  Ky::KyIntersect::intersectPair(s.a, s.b, &request, &limited);
  EXPECT_TRUE(limited.isPairTouching());
  EXPECT_EQ(limited.getContactCount(), 1);
  EXPECT_EQ(gHookCalls, 1);

  // Boxes apart, a null result or a view over nothing: the result stays as it was.
  const int before = result.getContactCount();
  s.second->setPosition(0, 0, 5);
  Ky::KyIntersect::intersectPair(s.a, s.b, &result);
  EXPECT_DOUBLE_EQ(s.b->getZancModel()->transform[14], 5.0);  // the models were brought up to date
  EXPECT_EQ(result.getContactCount(), before);
  EXPECT_TRUE(result.isPairTouching());
  s.second->setPosition(0, 0, 0.9);
  Ky::KyIntersect::intersectPair(s.a, s.b, nullptr);
  KyIntersectResult view;
  Ky::KyIntersect::intersectPair(s.a, s.b, &view);
  EXPECT_EQ(view.getZancIntersectResult(), nullptr);
  EXPECT_EQ(gHookCalls, 1);  // none of these reached the hook
  ZancSetPairCreateHook(nullptr, nullptr);
  EXPECT_EQ(ZancGetPairCreateHook(nullptr), nullptr);

  EXPECT_TRUE(s.heard.empty());  // no subscriber was called
  EXPECT_EQ(s.universe.getBridge()->getTouchingPairCount(), 1u);
}

// The pair is ordered as the interaction wants: sphere against box runs the box-sphere routine.
TEST_F(IntersectQuery, IntersectPairOrdersThePairAsItsRoutineWants) {
  TwoBoxes s;
  s.second->setPosition(0, 0, 10);
  Ky::KySmartPtr<Ky::KySphere> ball = new Ky::KySphere(0.1);
  Ky::KyPart* holder = new Ky::KyPart(1.0);
  auto* sphere = new Ky::KyCollisionGeometry(ball.get());
  holder->addCollisionGeometry(sphere);
  s.universe.addPart(holder);
  holder->setPosition(0, 0, 0.59);  // 0.01 into the lower box's top face
  KyIntersectResult result(8);
  for (auto order : {0, 1}) {
    result.reset();
    if (order == 0) Ky::KyIntersect::intersectPair(sphere, s.a, &result);
    else Ky::KyIntersect::intersectPair(s.a, sphere, &result);
    ASSERT_EQ(result.getContactCount(), 1) << order;
    const ZancContact* c = result.getContact(0).getZancContact();
    EXPECT_EQ(c->model0, s.a->getZancModel()) << order;
    EXPECT_EQ(c->model1, sphere->getZancModel()) << order;
    EXPECT_NEAR(std::fabs(c->normal[2]), 1.0, 1e-9) << order;
  }
}

}  // namespace
