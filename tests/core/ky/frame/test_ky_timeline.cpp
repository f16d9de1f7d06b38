/*
 * Exercises the process-wide timeline, a doubly linked list of markers and intervals that the
 * tests walk through next and previous links. Adding through the timeline's own factory calls
 * gives null while recording is off, whereas an event handed over directly is appended regardless.
 * Scoped guards open an interval on construction, tag it with attributes and close it when they
 * go. Because one instance is shared by the tests, the fixture stops recording and empties the
 * list on both sides of each.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Ky/frame/KyTimeline.h"
#include "KyPlatform/KyThread.h"
#include "ZandProfiling.h"

namespace {

using namespace Ky::KyTimeline;

// Starts and ends every test with an empty timeline that is not recording.
class Timeline_ : public ::testing::Test {
 protected:
  Timeline* timeline = Timeline::instance();
  void SetUp() override {
    timeline->setRecording(false);
    timeline->clear();
  }
  void TearDown() override {
    timeline->setRecording(false);
    timeline->clear();
  }
  // Follows next links until null, so it returns only if the list is open-ended; the test that
  // adds an event twice uses its own bounded loop instead.
  std::vector<Event*> events() {
    std::vector<Event*> all;
    for (Event* e = timeline->first(); e; e = e->next()) all.push_back(e);
    return all;
  }
};

TEST_F(Timeline_, RecordingOffMakesNothingUntilEventsAreAddedByHand) {
  EXPECT_EQ(timeline->addInterval(), nullptr);
  EXPECT_EQ(timeline->addMarker(), nullptr);
  timeline->addEvent(new Marker());  // appended whatever the flag
  timeline->setRecording(true);
  Interval* interval = timeline->addInterval();
  ASSERT_NE(interval, nullptr);
  const std::vector<Event*> all = events();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->getType(), Event::kMarker);
  EXPECT_EQ(all[1], interval);
  EXPECT_EQ(all[1]->previous(), all[0]);
  EXPECT_EQ(timeline->last(), interval);
  EXPECT_EQ(interval->asInterval(), interval);
  // Never ended: the end time is 0.
  EXPECT_EQ(interval->getEnd(), 0.0f);
  // With the end still 0, the duration is 0 minus the start time, hence the negated start.
  EXPECT_EQ(interval->getDuration(), -interval->getTime());
  interval->end();
  // Not strictly greater: the clock may not advance between the start and the end.
  EXPECT_GE(interval->getEnd(), interval->getTime());
  timeline->clear();
  EXPECT_EQ(timeline->first(), nullptr);
  EXPECT_EQ(timeline->last(), nullptr);
}

// An event handed to addEvent while on the timeline keeps its one place: linked again it closed
// the list on itself, so walks never ended and a clear deleted it twice.
TEST_F(Timeline_, AnEventAddedAgainKeepsItsPlace) {
  // Counts 1 to 3 with each index in turn cover a lone event, the first, a middle one and the
  // last.
  for (int count = 1; count <= 3; ++count) {
    for (int again = 0; again < count; ++again) {
      SCOPED_TRACE(std::to_string(count) + " events, adding event " + std::to_string(again) + " again");
      timeline->setRecording(true);
      std::vector<Event*> made;
      for (int i = 0; i < count; ++i)
        made.push_back(i % 2 ? static_cast<Event*>(timeline->addInterval()) : timeline->addMarker());
      timeline->addEvent(made[static_cast<size_t>(again)]);
      // A bounded walk: a list closed on itself must fail here, not hang.
      std::vector<Event*> walked;
      Event* previous = nullptr;
      // The bound admits one entry more than was made: with 3 events the walk stops at 4, and the
      // comparison below then fails on length.
      for (Event* e = timeline->first(); e && walked.size() <= made.size(); e = e->next()) {
        EXPECT_EQ(e->previous(), previous);
        walked.push_back(e);
        previous = e;
      }
      ASSERT_EQ(walked, made);
      EXPECT_EQ(timeline->last(), made.back());
      // A new event still goes to the end.
      timeline->addEvent(new Marker());
      EXPECT_EQ(timeline->last()->previous(), made.back());
      timeline->clear();
      EXPECT_EQ(timeline->first(), nullptr);
    }
  }
}

TEST_F(Timeline_, GuardsHoldNothingWhileRecordingIsOff) {
  {
    IntervalGuardWithName name("off");
    ZandsTimelineIntervalGuardWithPartitionID partition("off", 3, false);
    EXPECT_EQ(name.getInterval(), nullptr);
    EXPECT_EQ(partition.getInterval(), nullptr);
  }
  EXPECT_EQ(timeline->first(), nullptr);
}

TEST_F(Timeline_, GuardsEndTheirIntervalsWithTheirAttributes) {
  timeline->setRecording(true);
  Interval* named = nullptr;
  Interval* partition = nullptr;
  {
    IntervalGuardWithName guard("name");
    // The raw pointer is read after the guard is gone; the interval belongs to the timeline and
    // lives until the clear.
    named = guard.getInterval();
    ASSERT_NE(named, nullptr);
    IntervalGuardWithName copy(guard);  // shares the interval
    EXPECT_EQ(copy.getInterval(), named);
    ZandsTimelineIntervalGuardWithPartitionID inner("name", 7, true);
    partition = inner.getInterval();
    ASSERT_NE(partition, nullptr);
  }
  EXPECT_GE(named->getEnd(), named->getTime());
  EXPECT_EQ(named->getMetaData().strings.at("name"), "name");
  EXPECT_GE(partition->getEnd(), partition->getTime());
  const MetaData& data = partition->getMetaData();
  EXPECT_EQ(data.strings.at("name"), "name");
  EXPECT_EQ(data.integers.at("partitionID"), 7);
  EXPECT_TRUE(data.booleans.at("partitionIsPrimary"));
  EXPECT_EQ(data.integers.at("thread"), static_cast<int64_t>(Ky::KyThreadGetID()));
}

TEST_F(Timeline_, ThreadsAppendConsistently) {
  timeline->setRecording(true);
  constexpr int kThreads = 8;
  constexpr int kMarkers = 1000;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<int64_t> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ids, this] {
      ids[t] = static_cast<int64_t>(Ky::KyThreadGetID());
      for (int i = 0; i < kMarkers; ++i) {
        Marker* m = timeline->addMarker();
        // The marker is already linked here, but only its creating thread writes the tag, and the
        // list is walked after the joins.
        m->getMetaData().integers["creator"] = t;
      }
    });
  }
  for (std::thread& t : threads) t.join();

  std::map<int64_t, int> perThread;
  size_t count = 0;
  Event* previous = nullptr;
  for (Event* e = timeline->first(); e; e = e->next()) {
    ASSERT_EQ(e->previous(), previous);
    ASSERT_EQ(e->getType(), Event::kMarker);
    const MetaData& data = e->getMetaData();
    // The creator tag leads back to the ID that thread stored itself, so the automatic thread
    // attribute must name the thread that added the marker.
    EXPECT_EQ(data.integers.at("thread"), ids[static_cast<size_t>(data.integers.at("creator"))]);
    ++perThread[data.integers.at("thread")];
    previous = e;
    ++count;
  }
  EXPECT_EQ(previous, timeline->last());
  // 8 threads with 1000 markers each must give 8000 entries; a lost append would shorten the walk.
  EXPECT_EQ(count, static_cast<size_t>(kThreads * kMarkers));
  ASSERT_EQ(perThread.size(), static_cast<size_t>(kThreads));
  for (const auto& entry : perThread) EXPECT_EQ(entry.second, kMarkers);
}

}  // namespace
