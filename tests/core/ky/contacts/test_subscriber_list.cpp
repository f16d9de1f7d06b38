// Intersect subscribers by response-id pair and event: one list per key, called in priority order,
// lists that forget destroyed subscribers, and the handler's bookkeeping of its lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ky/contacts/KySubscriberListResponseHandler.h"
#include "Ky/frame/KyTimeline.h"

namespace {

using Ky::KyIntersectSubscriberList;
using Ky::KySubscriberListResponseHandler;
using Ky::KyUniverse;
using Ky::ResponseEventKey;

// The recorder logs the event's numeric value, so the expected strings below pin this one to 2, as
// in "s2:i2".
constexpr KyUniverse::eIntersectEventType kEventBegin = Ky::kIntersectEventBegin;
constexpr KyUniverse::eIntersectEventType kEventContinue = Ky::kIntersectEventContinue;

// Writes its name into a shared call log.
struct ListRecorder : KyUniverse::IntersectSubscriber {
  // The log is borrowed and must outlive the recorder; several recorders write to one log so that
  // the order of calls between them can be compared.
  ListRecorder(std::vector<std::string>* log, const char* name) : log(log), name(name) {}
  // ":d" marks a disjoint call and ":i" an intersect call. The result is never read, so the tests
  // can pass null for it.
  void notifyDisjoint(KyUniverse::eIntersectEventType type, Ky::KyIntersectResult*) override {
    log->push_back(name + ":d" + std::to_string(static_cast<int>(type)));
  }
  void notifyIntersect(KyUniverse::eIntersectEventType type, Ky::KyIntersectResult*,
                       Ky::KyDynamicsResponseInput*) override {
    log->push_back(name + ":i" + std::to_string(static_cast<int>(type)));
  }
  std::vector<std::string>* log;
  std::string name;
};

TEST(ResponseEventKey, IdsAreSortedAndAllThreeFieldsCount) {
  // The constructor sorts the ids, so (3, 1) is stored as 1 and 3 and equals a key built from (1,
  // 3).
  const ResponseEventKey a(3, 1, 2);
  EXPECT_EQ(a.id1, 1);
  EXPECT_EQ(a.id2, 3);
  EXPECT_EQ(a.eventType, 2);
  const ResponseEventKey b(1, 3, 2);
  EXPECT_TRUE(a == b);
  // The comparer answers whether two keys are equal, not which is less, and equal keys must also
  // hash alike for a lookup to find the list.
  EXPECT_TRUE(Ky::ResponseEventKeyComparer()(a, b));
  EXPECT_EQ(Ky::ResponseEventKeyHasher()(a), Ky::ResponseEventKeyHasher()(b));
  // Each of these two keys differs from a in a single field: first the event type, then the larger
  // id.
  EXPECT_FALSE(a == ResponseEventKey(1, 3, 0));
  EXPECT_FALSE(a == ResponseEventKey(1, 2, 2));
}

TEST(SubscriberList, BothIdOrdersShareOneListCalledInPriorityOrder) {
  std::vector<std::string> log;
  ListRecorder s1(&log, "s1"), s2(&log, "s2"), s3(&log, "s3");
  KySubscriberListResponseHandler handler;
  // The list grows as [s1], then [s2, s1], then [s2, s3, s1]; the fourth call changes nothing.
  handler.addIntersectSubscriber(1, 0, kEventBegin, &s1, 5);  // beyond the count: at the end
  handler.addIntersectSubscriber(0, 1, kEventBegin, &s2, 0);
  handler.addIntersectSubscriber(0, 1, kEventBegin, &s3, 1);
  handler.addIntersectSubscriber(1, 0, kEventBegin, &s1, 0);  // listed already: keeps its place
  KyIntersectSubscriberList* list = handler.getIntersectSubscriberList(1, 0, kEventBegin);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list, handler.getIntersectSubscriberList(0, 1, kEventBegin));
  EXPECT_EQ(list->size(), 3u);
  // The priority read back is the current position in the list, not the number asked for: s1 asked
  // for 5 and stands at 2.
  EXPECT_EQ(handler.getIntersectSubscriberPriority(0, 1, kEventBegin, &s1), 2);
  EXPECT_EQ(handler.getIntersectSubscriberPriority(1, 0, kEventBegin, &s2), 0);
  EXPECT_EQ(handler.getIntersectSubscriberPriority(0, 1, kEventContinue, &s1), -1);  // no such key
  EXPECT_EQ(handler.getIntersectSubscriberList(0, 1, kEventContinue), nullptr);

  list->notifyIntersect(kEventBegin, nullptr, nullptr);
  // The list hands on the event type it is given without holding it to its key: a list kept for
  // begin events passes on the end event, logged as 3.
  list->notifyDisjoint(Ky::kIntersectEventEnd, nullptr);
  const std::vector<std::string> expected = {"s2:i2", "s3:i2", "s1:i2", "s2:d3", "s3:d3", "s1:d3"};
  EXPECT_EQ(log, expected);
}

TEST(SubscriberList, ADestroyedSubscriberLeavesEveryList) {
  std::vector<std::string> log;
  ListRecorder stays(&log, "stays");
  KySubscriberListResponseHandler handler;
  {
    ListRecorder goes(&log, "goes");
    handler.addIntersectSubscriber(0, 0, kEventBegin, &goes, 0);
    handler.addIntersectSubscriber(0, 0, kEventBegin, &stays, 1);
    // The same subscriber stands in a second list under another key, so its destruction has to
    // reach both.
    handler.addIntersectSubscriber(2, 3, kEventContinue, &goes, 0);
  }
  KyIntersectSubscriberList* begin = handler.getIntersectSubscriberList(0, 0, kEventBegin);
  KyIntersectSubscriberList* cont = handler.getIntersectSubscriberList(3, 2, kEventContinue);
  ASSERT_NE(begin, nullptr);
  ASSERT_NE(cont, nullptr);  // an emptied list stays until taken out
  EXPECT_TRUE(cont->empty());
  // It was inserted at 1 and moved up when the subscriber ahead of it was destroyed.
  EXPECT_EQ(begin->priority(&stays), 0);
  begin->notifyIntersect(kEventBegin, nullptr, nullptr);
  // Notifying an emptied list calls nobody, which is why the log holds a single entry.
  cont->notifyIntersect(kEventContinue, nullptr, nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"stays:i2"});
}

TEST(SubscriberList, ListsGoneFirstLeaveNoCallbackBehind) {
  std::vector<std::string> log;
  ListRecorder a(&log, "a"), b(&log, "b");
  {
    // The handler dies before the recorders. A list that goes has to withdraw from its
    // subscribers, or their destructors would later reach into freed memory.
    KySubscriberListResponseHandler handler;
    handler.addIntersectSubscriber(0, 1, kEventBegin, &a, 0);
    handler.addIntersectSubscriber(0, 1, kEventContinue, &a, 0);
    handler.addIntersectSubscriber(0, 1, kEventContinue, &b, 0);
    handler.deleteContent();
    EXPECT_FALSE(handler.mayHaveSubscribers());
    // The handler stays usable after its content is deleted; this new list is still there when the
    // handler itself is destroyed.
    handler.addIntersectSubscriber(4, 4, kEventBegin, &b, 0);
    EXPECT_TRUE(handler.mayHaveSubscribers());
  }
  // a and b now die after every list that held them: no list is called into (ASan).
  {
    KyIntersectSubscriberList list;
    // Declared after the list, so c is destroyed first. It has been removed by then, while a is
    // still listed when the list goes.
    ListRecorder c(&log, "c");
    list.insert(&c, 0);
    list.insert(&a, 0);
    EXPECT_TRUE(list.contain(&c));
    EXPECT_TRUE(list.remove(&c));
    EXPECT_FALSE(list.remove(&c));
    EXPECT_EQ(list.priority(&c), -1);
  }
  // Neither removal nor destruction notifies a subscriber.
  EXPECT_TRUE(log.empty());
}

TEST(SubscriberList, TakingOutTheLastSubscriberDeletesTheList) {
  std::vector<std::string> log;
  ListRecorder a(&log, "a"), b(&log, "b"), stranger(&log, "stranger");
  KySubscriberListResponseHandler handler;
  EXPECT_FALSE(handler.mayHaveSubscribers());
  EXPECT_FALSE(handler.removeIntersectSubscriber(0, 1, kEventBegin, &a));  // no list for the key
  handler.addIntersectSubscriber(0, 1, kEventBegin, &a, 0);
  // Reaches the same list through the swapped ids and goes in at the front, pushing a to position
  // 1.
  handler.addIntersectSubscriber(1, 0, kEventBegin, &b, 0);
  // A subscriber that is not listed gives false and leaves the others where they were.
  EXPECT_FALSE(handler.removeIntersectSubscriber(0, 1, kEventBegin, &stranger));
  EXPECT_EQ(handler.getIntersectSubscriberPriority(0, 1, kEventBegin, &a), 1);
  EXPECT_TRUE(handler.removeIntersectSubscriber(1, 0, kEventBegin, &b));
  EXPECT_EQ(handler.getIntersectSubscriberPriority(0, 1, kEventBegin, &a), 0);
  EXPECT_TRUE(handler.mayHaveSubscribers());
  // With its last subscriber gone the list goes too, so the key has no list any more; a
  // subscriber's destruction, by contrast, leaves an empty list behind.
  EXPECT_TRUE(handler.removeIntersectSubscriber(0, 1, kEventBegin, &a));
  EXPECT_EQ(handler.getIntersectSubscriberList(0, 1, kEventBegin), nullptr);
  EXPECT_FALSE(handler.mayHaveSubscribers());

  handler.addIntersectSubscriber(0, 1, kEventBegin, &a, 0);
  handler.addIntersectSubscriber(2, 2, kEventBegin, &b, 0);
  handler.clear();
  EXPECT_FALSE(handler.mayHaveSubscribers());
  EXPECT_EQ(handler.getIntersectSubscriberList(2, 2, kEventBegin), nullptr);
}

// A handler whose lists are shared by every key: taking one out erases all its entries.
struct SharedListHandler : KySubscriberListResponseHandler {
  // Made at the first request and owned by this handler, which deletes it in removeAllShared().
  KyIntersectSubscriberList* shared = nullptr;
  int made = 0;
  // Runs before the base destructor, so the base no longer holds entries that point at the deleted
  // list.
  ~SharedListHandler() override { removeAllShared(); }
  // Ignores the key and counts the requests: two new keys give made == 2 but one list.
  KyIntersectSubscriberList* createList(int, int, int) override {
    ++made;
    if (!shared) shared = new KyIntersectSubscriberList();
    return shared;
  }
  void removeAllShared() {
    if (!shared) return;
    // The entries must go while the list is still alive; deleting first would leave the table with
    // dangling pointers.
    remove(shared);
    delete shared;
    shared = nullptr;
  }
};

TEST(SubscriberList, TakingOutAListErasesItsEntriesWithoutDeletingIt) {
  std::vector<std::string> log;
  ListRecorder a(&log, "a");
  {
    SharedListHandler handler;
    handler.addIntersectSubscriber(0, 1, kEventBegin, &a, 0);
    handler.addIntersectSubscriber(2, 3, kEventBegin, &a, 0);  // already in the shared list
    EXPECT_EQ(handler.made, 2);
    EXPECT_EQ(handler.shared->size(), 1u);
    // One call erases the entries of both keys, so the second call finds nothing and returns
    // false.
    EXPECT_TRUE(handler.remove(handler.shared));
    EXPECT_FALSE(handler.mayHaveSubscribers());
    EXPECT_FALSE(handler.remove(handler.shared));
    handler.shared->notifyDisjoint(kEventBegin, nullptr);  // still alive
    EXPECT_EQ(log, std::vector<std::string>{"a:d2"});
  }

  // A keyed list taken out by its key; a keyed list of another handler is not there.
  KySubscriberListResponseHandler handler;
  handler.addIntersectSubscriber(5, 1, kEventContinue, &a, 0);
  KyIntersectSubscriberList* list = handler.getIntersectSubscriberList(1, 5, kEventContinue);
  // Has the same ids and event as the handler's own list, but is another object: remove() goes by
  // the list itself, not by an equal key.
  Ky::KySubscriberListResponse foreign(1, 5, kEventContinue);
  EXPECT_FALSE(handler.remove(&foreign));
  EXPECT_TRUE(handler.mayHaveSubscribers());
  EXPECT_TRUE(handler.remove(list));
  EXPECT_FALSE(handler.mayHaveSubscribers());
  // Taking a list out hands it to the caller, who has to delete it.
  delete list;
}

TEST(SubscriberList, EachCallIsATimelineIntervalNamedAfterTheSubscriber) {
  using Ky::KyTimeline::Event;
  using Ky::KyTimeline::Timeline;
  // The timeline is one shared instance, so leftovers of earlier recording are cleared before the
  // test expects it to be empty.
  Timeline* timeline = Timeline::instance();
  timeline->setRecording(false);
  timeline->clear();
  std::vector<std::string> log;
  ListRecorder a(&log, "a");
  KyIntersectSubscriberList list;
  list.insert(&a, 0);
  list.notifyIntersect(kEventBegin, nullptr, nullptr);  // not recording: nothing kept
  EXPECT_EQ(timeline->first(), nullptr);

  timeline->setRecording(true);
  list.notifyIntersect(kEventBegin, nullptr, nullptr);
  list.notifyDisjoint(kEventBegin, nullptr);
  timeline->setRecording(false);
  int intervals = 0;
  for (Event* e = timeline->first(); e; e = e->next()) {
    ASSERT_EQ(e->getType(), Event::kInterval);
    EXPECT_EQ(e->getMetaData().strings.at("type"), "IntersectSubscriberInterval");
    EXPECT_NE(e->getMetaData().strings.at("name").find("ListRecorder"), std::string::npos);
    // A call may be shorter than the clock can tell, so a duration of zero is accepted.
    EXPECT_GE(e->asInterval()->getDuration(), 0.0f);
    ++intervals;
  }
  // One interval for the intersect call and one for the disjoint call; the call made while
  // recording was off adds none.
  EXPECT_EQ(intervals, 2);
  timeline->clear();
}

}  // namespace
