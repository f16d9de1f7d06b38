// A host that records the engine's timeline may clear it whenever it likes: from a check that runs
// inside the solve, or from another thread while the frame steps. The intervals the engine holds
// open at that moment leave the timeline with the rest, and ending them later touches nothing of
// what the host adds afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "Ky/Ky.h"
#include "Ky/contacts/KySubscriberListResponseHandler.h"
#include "Ky/frame/KyTimeline.h"
#include "KyFrameFixture.h"

namespace timeline_cleared {

using Ky::KyTimeline::Event;
using Ky::KyTimeline::Interval;
using Ky::KyTimeline::Timeline;

// A few boxes dropped onto the ground: partitions for the solve, and its intervals.
Ky::KyUniverse* restingBoxes(double h) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -9.81);
  KyTest::addGround(u);
  for (int i = 0; i < 3; ++i) {
    auto* box = new Ky::KyPart(1.0);
    box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.5, 0.5, 0.5)));
    box->setPosition(2.0 * i, 0.0, 0.26 + 0.1 * i);
    u->addPart(box);
  }
  return u;
}

size_t eventCount(Timeline* t) {
  size_t n = 0;
  for (Event* e = t->first(); e; e = e->next()) ++n;
  return n;
}

// Clears the timeline the first time it sees a batch of partitions, then records intervals of its
// own, as many as the timeline held (so that whatever memory the clear gave back is handed out
// again to them).
struct ClearingCheck : Ky::KyFrameStepperOption::CheckSubscriber {
  bool preUpdateForceCheck() override { return true; }
  bool subPreUpdateForceCheck(Ky::KyPartitionFilter* /*filter*/) override {
    if (cleared) return true;
    cleared = true;
    Timeline* t = Timeline::instance();
    for (Event* e = t->first(); e; e = e->next())
      if (e->getType() == Event::kInterval && e->asInterval()->getEnd() == 0.0f) ++openAtClear;
    const size_t n = eventCount(t);
    t->clear();
    for (size_t i = 0; i < n + 8; ++i) mine.push_back(t->addInterval());
    return true;
  }
  bool subPostUpdateForceCheck(Ky::KyPartitionFilter* /*filter*/) override { return true; }
  bool cleared = false;
  int openAtClear = 0;
  std::vector<Interval*> mine;
};

class TimelineClearedWhileStepping : public ::testing::Test {
 protected:
  void SetUp() override {
    Timeline::instance()->setRecording(false);
    Timeline::instance()->clear();
  }
  void TearDown() override {
    Options::instance()->getCheckSubscriberArray().clear();
    Options::instance()->resetStepperMode();
    Ky::KyFrame::release();
    Timeline::instance()->setRecording(false);
    Timeline::instance()->clear();
  }
  using Options = Ky::KyFrameStepperOption;
};

// Cleared inside the solve, with the step's intervals open: the intervals the host records right
// after are its own, never ended nor named by the engine, and the timeline stays a sound list.
TEST_F(TimelineClearedWhileStepping, FromACheckInsideTheSolve) {
  for (const double h : {1.0 / 60, 1.0 / 240}) {
    SCOPED_TRACE(h);
    restingBoxes(h);
    Ky::KyFrame* frame = Ky::KyFrame::instance();
    for (int i = 0; i < 3; ++i) frame->step();
    Options::instance()->setUpdateActionCheck(true);
    ClearingCheck check;
    Options::instance()->getCheckSubscriberArray().push_back(&check);
    Timeline::instance()->setRecording(true);
    frame->step();
    Timeline::instance()->setRecording(false);
    ASSERT_TRUE(check.cleared);
    EXPECT_GE(check.openAtClear, 1);  // the world's step was under way
    for (Interval* mineInterval : check.mine) {
      ASSERT_NE(mineInterval, nullptr);
      EXPECT_EQ(mineInterval->getEnd(), 0.0f);
      EXPECT_EQ(mineInterval->getMetaData().strings.count("name"), 0u);
    }
    // The list holds the host's intervals and what the step recorded after them, linked both ways.
    size_t n = 0;
    Event* previous = nullptr;
    for (Event* e = Timeline::instance()->first(); e; e = e->next(), ++n) {
      EXPECT_EQ(e->previous(), previous);
      previous = e;
    }
    EXPECT_EQ(previous, Timeline::instance()->last());
    EXPECT_GE(n, check.mine.size());
    Options::instance()->getCheckSubscriberArray().clear();
    Timeline::instance()->clear();
  }
}

// Cleared over and over from another thread while the frame steps and records: every step
// completes.
TEST_F(TimelineClearedWhileStepping, FromAnotherThread) {
  restingBoxes(1.0 / 60);
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  Timeline::instance()->setRecording(true);
  std::atomic<bool> stop{false};
  std::atomic<int> clears{0};
  std::thread clearer([&] {
    while (!stop.load()) {
      Timeline::instance()->clear();
      clears.fetch_add(1);
      std::this_thread::yield();
    }
  });
  while (clears.load() == 0) std::this_thread::yield();
  for (int i = 0; i < 1000; ++i) frame->step();
  stop.store(true);
  clearer.join();
  Timeline::instance()->setRecording(false);
  EXPECT_GT(clears.load(), 0);
  EXPECT_EQ(frame->getFrameNumber(), 1000u);
}

// A contact subscriber clears the timeline from its call, which the timeline times: the host's
// intervals recorded in the call stay its own, and the list stays sound.
struct ClearingSubscriber : Ky::KyUniverse::IntersectSubscriber {
  void notifyDisjoint(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult*) override { clearAndRecord(); }
  void notifyIntersect(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult*,
                       Ky::KyDynamicsResponseInput*) override {
    clearAndRecord();
  }
  void clearAndRecord() {
    Timeline::instance()->clear();
    for (int i = 0; i < 16; ++i) mine.push_back(Timeline::instance()->addInterval());
  }
  std::vector<Interval*> mine;
};

TEST_F(TimelineClearedWhileStepping, FromAContactSubscriber) {
  Ky::KySubscriberListResponseHandler handler;
  ClearingSubscriber subscriber;
  handler.addIntersectSubscriber(1, 2, Ky::kIntersectEventContinue, &subscriber, 0);
  Ky::KyIntersectSubscriberList* list = handler.getIntersectSubscriberList(1, 2, Ky::kIntersectEventContinue);
  ASSERT_NE(list, nullptr);
  Timeline::instance()->setRecording(true);
  list->notifyIntersect(Ky::kIntersectEventContinue, nullptr, nullptr);
  list->notifyDisjoint(Ky::kIntersectEventContinue, nullptr);
  Timeline::instance()->setRecording(false);
  ASSERT_EQ(subscriber.mine.size(), 32u);
  // The second call's clear deleted the first call's intervals: only the last 16 are alive.
  for (size_t i = 16; i < subscriber.mine.size(); ++i) {
    ASSERT_NE(subscriber.mine[i], nullptr);
    EXPECT_EQ(subscriber.mine[i]->getEnd(), 0.0f);
    EXPECT_EQ(subscriber.mine[i]->getMetaData().strings.count("name"), 0u);
  }
  size_t n = 0;
  Event* previous = nullptr;
  for (Event* e = Timeline::instance()->first(); e; e = e->next(), ++n) {
    EXPECT_EQ(e->previous(), previous);
    previous = e;
  }
  EXPECT_EQ(n, 16u);
}

}  // namespace timeline_cleared
