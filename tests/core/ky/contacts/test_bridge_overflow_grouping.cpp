// Contact-buffer growth and part-pair grouping: a full buffer doubles once and the pair keeps
// all its contacts; the pairs of one part pair share a unit and one simplified set of contacts,
// and every pair of a group is answered exactly once, also when the buffer fills mid-group or
// the group's last pair is refused.
#include "Ky/contacts/KyIntersectFilter.h"
#include "Ky/parts/KyPart.h"
#include "ZandBody.h"
#include "../fixtures/bridge_test_fixture.h"

namespace {

using BridgeTest::BareBridge;
using BridgeTest::Call;

const char* const kGrowth =
    "KyBridge::handleCollisions: ContactBuffer size has been increased to %d, the initial buffer size can be set "
    "using KyUniverse::setContactBufferSize.\n";

std::string growthMessage(int size) {
  char text[256];
  std::snprintf(text, sizeof(text), kGrowth, size);
  return text;
}

size_t countOf(const KyTest::LogCapture& log, const std::string& text) {
  const std::vector<std::string> texts = log.texts(Ky::KY_LOG_DEBUG);
  return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

TEST_F(BareBridge, AFullBufferDoublesOnceAndThePairKeepsAllItsContacts) {
  install(0, 0);
  bridge->setContactBufferSize(8, 2);
  ZancModel* a = add(0, 0, 0);
  ZancModel* b = add(0, 0, 0.9);
  script(a, b).contacts = 10;
  step();
  EXPECT_EQ(bridge->getContactBufferSize(), 16u);
  EXPECT_EQ(countOf(log, growthMessage(16)), 1u);
  const std::vector<Call> active = rec.of("active");
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].event, 2);
  EXPECT_EQ(active[0].contacts, 10);
  step();  // the size stays doubled: no further growth
  EXPECT_EQ(bridge->getContactBufferSize(), 16u);
  EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG).size(), 1u);
}

// A unit's own pool doubles; every buffered result already taken is answered once.
TEST_F(BareBridge, AFullBufferOnAPoolThreadDoublesThatUnitsPool) {
  Ky::KyFrame::instance()->setMaxThreadCount(2);
  makeBridge();
  install(0, 0);
  bridge->setContactBufferSize(8, 2);
  std::vector<std::pair<ZancModel*, ZancModel*>> pairs;
  for (int k = 0; k < 12; ++k) {
    pairs.emplace_back(add(10.0 * k, 0, 0), add(10.0 * k, 0, 0.9));
    script(pairs.back().first, pairs.back().second).contacts = k == 9 ? 20 : 3;
  }
  step();
  ASSERT_EQ(bridge->getWorkUnitCount(), 2u);
  EXPECT_EQ(countOf(log, growthMessage(16)), 1u);
  EXPECT_EQ(countOf(log, growthMessage(32)), 1u);
  for (int k = 0; k < 12; ++k) {
    const std::vector<Call> active = rec.of("active", pairOf(pairs[k].first, pairs[k].second));
    ASSERT_EQ(active.size(), 1u) << k;
    EXPECT_EQ(active[0].event, 2);
    EXPECT_EQ(active[0].contacts, k == 9 ? 20 : 3) << k;
  }
}

// Two parts whose simplification is on; their boxes make several pairs of one part pair.
class BridgeGrouping : public BareBridge {
 protected:
  void SetUp() override {
    BareBridge::SetUp();
    for (Ky::KyPart* p : {&partA, &partB, &partC, &partD}) {
      p->setEnableContactSimplification(true);
      p->getZandBody()->stillCounter = 0;  // awake
    }
    bridge->setEnablePartContactSimplification(true);
    install(0, 0);
  }
  ZancModel* on(Ky::KyPart& part, double x, double y, double z) {
    ZancModel* m = add(x, y, z);
    m->body = part.getZandBody();
    return m;
  }
  // Three boxes of B over one box of A: three pairs of the part pair (A, B).
  void threePairs(double x0 = 0.0) {
    a = on(partA, x0, 0, 0);
    for (double dx : {-0.4, 0.0, 0.4}) b.push_back(on(partB, x0 + dx, 0, 0.9));
  }
  std::vector<ZancModelPair*> groupPairs() {
    std::vector<ZancModelPair*> out;
    for (ZancModel* m : b) out.push_back(pairOf(a, m));
    return out;
  }

  Ky::KyPart partA{1.0}, partB{1.0}, partC{1.0}, partD{1.0};
  ZancModel* a = nullptr;
  std::vector<ZancModel*> b;
};

TEST_F(BridgeGrouping, APartPairSharesOneUnitAndOneSimplifiedSetSplitBack) {
  Ky::KyFrame::instance()->setMaxThreadCount(4);
  makeBridge();
  bridge->setEnablePartContactSimplification(true);
  install(0, 0);
  for (int k = 0; k < 8; ++k) add(100.0 + 10.0 * k, 0, 0), add(100.0 + 10.0 * k, 0, 0.9);
  threePairs();
  step();
  ASSERT_EQ(bridge->getWorkUnitCount(), 4u);
  const std::vector<ZancModelPair*> group = groupPairs();
  // All three in one unit's range.
  const ZancPairBatch* batch = bridge->getPairBatch();
  std::vector<int> indices;
  for (int i = batch->activeBegin; i < batch->activeEnd; ++i)
    if (std::find(group.begin(), group.end(), batch->pairs[i]) != group.end()) indices.push_back(i);
  ASSERT_EQ(indices.size(), 3u);
  int units = 0;
  for (size_t k = 0; k < 4; ++k) {
    int first = 0, last = 0;
    bridge->getWorkUnitRange(k, &first, &last);
    if (first <= indices[0] && indices[2] < last) ++units;
  }
  EXPECT_EQ(units, 1);
  // One simplified set: the twelve near-coincident contacts became at most four, each back with
  // the pair it came from, in that pair's model order.
  int total = 0;
  for (ZancModelPair* pair : group) {
    const std::vector<Call> active = rec.of("active", pair);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].event, 2);
    total += active[0].contacts;
  }
  EXPECT_GE(total, 1);
  EXPECT_LE(total, 4);
  step();
  for (ZancModelPair* pair : group) EXPECT_EQ(rec.events("active", pair), (std::vector<int>{2, 0})) << pair;
}

TEST_F(BridgeGrouping, AFullBufferMidGroupAnswersEveryPairOnce) {
  bridge->setContactBufferSize(8, 2);
  // A pair without bodies sorts before the group: a restart must not answer it again.
  ZancModel* f0 = add(50, 0, 0);
  ZancModel* f1 = add(50, 0, 0.9);
  script(f0, f1).contacts = 2;
  threePairs();
  script(a, b[0]).contacts = 2;
  script(a, b[1]).contacts = 10;
  script(a, b[2]).contacts = 2;
  step();
  EXPECT_EQ(bridge->getContactBufferSize(), 16u);
  EXPECT_EQ(rec.events("active", pairOf(f0, f1)), (std::vector<int>{2}));
  for (ZancModelPair* pair : groupPairs()) {
    EXPECT_EQ(rec.events("active", pair), (std::vector<int>{2})) << pair;  // a begin stays a begin
    EXPECT_TRUE(pair->flags & kZancModelPairTouching);
  }
}

// One box of A under many of B: from the first step the whole group's contacts come down to the
// simplification's limit, serially and on four threads.
TEST_F(BridgeGrouping, ALargeGroupIsSimplifiedFromItsFirstStep) {
  for (int threads : {1, 4}) {
    for (int count : {3, 200, 300}) {
      SCOPED_TRACE(testing::Message() << count << " pairs on " << threads << " threads");
      clearScene();
      Ky::KyFrame::instance()->setMaxThreadCount(threads);
      makeScene();
      bridge->setEnablePartContactSimplification(true);
      install(0, 0);
      a = on(partA, 0, 0, 0);
      b.clear();
      for (int k = 0; k < count; ++k) {
        b.push_back(on(partB, 0.001 * (k % 20), 0.001 * (k / 20), 0.9));
        script(a, b.back()).upward = true;
      }
      const int limit = bridge->getCollisionPairRequest(1, 1)->getContactMaxCount();
      for (int s = 0; s < 2; ++s) {
        rec.calls.clear();
        step();
        int total = 0;
        size_t answered = 0;
        for (ZancModelPair* pair : groupPairs()) {
          const std::vector<Call> active = rec.of("active", pair);
          answered += active.size();
          for (const Call& call : active) total += call.contacts;
        }
        EXPECT_EQ(answered, static_cast<size_t>(count)) << "step " << s;
        EXPECT_GE(total, 1) << "step " << s;
        EXPECT_LE(total, limit) << "step " << s;
      }
    }
  }
}

struct RefuseAll : Ky::KyIntersectFilter {
  bool isPairEnabled(Ky::KyCollisionGeometry*, Ky::KyCollisionGeometry*) override { return false; }
};

// The refused pair ends; the group closes at once rather than waiting for the next group.
TEST_F(BridgeGrouping, AGroupWhoseLastPairIsRefusedIsAnsweredOnce) {
  threePairs();
  // A second part pair (C, D) after it.
  ZancModel* c = on(partC, 50, 0, 0);
  ZancModel* d0 = on(partD, 50, 0, 0.9);
  ZancModel* d1 = on(partD, 50.3, 0, 0.9);
  step();
  std::vector<ZancModelPair*> group = groupPairs();
  // Pairs with dynamics contact data sort first: the refused one, without, comes last.
  group[0]->responseData = group[1]->responseData = BridgeTest::emptyContactChain();
  RefuseAll refuse;
  b[2]->filter = &refuse;
  rec.calls.clear();
  step();
  EXPECT_EQ(rec.events("active", group[0]), (std::vector<int>{0}));
  EXPECT_EQ(rec.events("active", group[1]), (std::vector<int>{0}));
  EXPECT_EQ(rec.events("active", group[2]), (std::vector<int>{3}));
  EXPECT_EQ(rec.events("active", pairOf(c, d0)), (std::vector<int>{0}));
  EXPECT_EQ(rec.events("active", pairOf(c, d1)), (std::vector<int>{0}));
  b[2]->filter = nullptr;
  group[0]->responseData = group[1]->responseData = nullptr;
}

}  // namespace

namespace {

// The doubled pool gives no buffer: the pair goes on with no room and no contacts, once.
TEST_F(BareBridge, ADoubledPoolWithoutMemoryLeavesNoRoomAndDoesNotRerun) {
  install(0, 0);
  bridge->setContactBufferSize(8, 2);
  ZancModel* a = add(0, 0, 0);
  ZancModel* b = add(0, 0, 0.9);
  script(a, b).contacts = 10;
  for (ZancModel* m : models) ZancSpacePathUpdateModel(m, 0.0, 1);
  {
    KyTest::MemoryApiCounter memory;
    memory.setFailing(true);
    bridge->updateContacts(0.01);
  }
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "Failed resizing pool (no name)\n"));
  const std::vector<Call> active = rec.of("active", pairOf(a, b));
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].event, 2);
  EXPECT_EQ(active[0].contacts, 0);
  step();  // memory is back: the pool takes a block again and the pair its contacts
  ASSERT_EQ(rec.of("active", pairOf(a, b)).size(), 2u);
  EXPECT_EQ(rec.of("active", pairOf(a, b))[1].contacts, 10);
}

}  // namespace
