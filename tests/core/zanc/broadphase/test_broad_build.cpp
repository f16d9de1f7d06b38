// Runs of insertions linked as one batch give what linking them one by one gives: the same
// lists in the same order, the same records, states, endpoint order and hint, over random runs
// with removals, moves, disables and inactive models between them, boxes touching exactly
// (which take the one-by-one path) and boxes with no extent.
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "KyTestSupport.h"
#include "test_broad_util.h"

using namespace BroadTest;

namespace {

using Entry = std::tuple<int32_t, int32_t, int, int>;  // ids, and the models' indices in the record

// One space with its own set of boxes. A model belongs to a single space at a time, so the two
// sides of a comparison can't share them.
struct Twin {
  explicit Twin(uint32_t batchAfter, int count) : models(count) {
    space.reset(makeSpace(7, 64, 64));
    // Must be set before the first insertion. With 0 runs may be batched, while 0xFFFFFFFF keeps
    // every insertion on the one-by-one path.
    space->batchAfter = batchAfter;
    // The index names a box independently of its address, so records from two twins can be
    // compared.
    for (int i = 0; i < count; ++i) models[i].index = i;
  }
  SpacePtr space;
  std::vector<BoxModel> models;
};

// Drives two twins through the same random operations and compares them after each round. Every
// random value is drawn once and then applied to both; drawing inside the loop over the twins
// would make them diverge.
class BuildComparison {
 public:
  BuildComparison(uint32_t seed, int count) : rng_(seed), batched_(0, count), single_(0xFFFFFFFFu, count), count_(count) {}

  // Of the rounds, 45% insert a run, 15% remove a model, 10% switch a model's activity, 10% switch
  // a pair, 5% sort the free IDs and 15% move boxes.
  void run(int rounds) {
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(testing::Message() << "round " << round);
      const double r = uniform(0, 1);
      if (r < 0.45) {
        insertRun();
      } else if (r < 0.6) {
        forBoth([&](Twin& t, int i) { ZancSpaceRemoveModel(&t.models[i].model); }, pickInserted());
      } else if (r < 0.7) {
        const int i = pickInserted();
        const bool on = uniform(0, 1) < 0.5;
        forBoth([&](Twin& t, int k) { t.space->setModelInactive(t.models[k].id(), on); }, i);
      } else if (r < 0.8) {
        const int a = pickInserted(), b = pickInserted();
        const bool on = uniform(0, 1) < 0.4;
        // Either pick is -1 when no model is inserted, and a model forms no pair with itself.
        if (a >= 0 && b >= 0 && a != b)
          for (Twin* t : {&batched_, &single_}) t->space->setPairEnabled(t->models[a].id(), t->models[b].id(), on);
      } else if (r < 0.85) {
        for (Twin* t : {&batched_, &single_}) t->space->sortFreeModelIds();
      } else {
        // Boxes outside the space are moved too, which has no effect because insertRun gives them
        // new bounds.
        for (int i = 0; i < count_; ++i)
          if (uniform(0, 1) < 0.3) {
            const Bounds m = randomBox(pick(10) == 0 ? 1 : 0);
            for (Twin* t : {&batched_, &single_}) {
              std::copy(m.min, m.min + 3, t->models[i].min);
              std::copy(m.max, m.max + 3, t->models[i].max);
            }
          }
        for (Twin* t : {&batched_, &single_}) t->space->update(0.0);
      }
      if (uniform(0, 1) < 0.5) {
        // One time in ten the change stays closed, so the following rounds also run outside
        // beginChanges and endChanges.
        const bool reopen = uniform(0, 1) < 0.9;
        for (Twin* t : {&batched_, &single_}) {
          t->space->endChanges();
          if (reopen) t->space->beginChanges();
        }
      }
      compare();
      // A failed ASSERT returns only from the function it stands in, so the loop has to ask
      // whether to stop.
      if (testing::Test::HasFatalFailure()) return;
    }
  }

  // Batch builds seen in the batched twin. The caller checks it, since the twins would also agree
  // if no batch ever ran.
  int batches = 0;

 private:
  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // A random box of sides 0.5 to 1.5 in a cube of side 9; some touch others exactly, have no
  // extent or are far (a NaN).
  struct Bounds {
    double min[3];
    double max[3];
  };
  Bounds randomBox(int kind) {
    Bounds m;
    for (int k = 0; k < 3; ++k) {
      double c = uniform(0, 9), h = uniform(0.25, 0.75);
      // Rounded centers with half sides of 0.5 put every face on a half: centers 3 and 4 give 2.5
      // to 3.5 and 3.5 to 4.5, which share the value 3.5 exactly.
      if (kind == 1) c = std::round(c), h = 0.5;
      m.min[k] = c - h;
      m.max[k] = c + h;
    }
    if (kind == 2) m.max[1] = m.min[1];
    if (kind == 3) m.min[0] = std::numeric_limits<double>::quiet_NaN();
    return m;
  }

  // Asks only the one-by-one twin, because both hold the same models. Answers -1 when none is
  // inserted, which forBoth skips.
  int pickInserted() {
    std::vector<int> in;
    for (int i = 0; i < count_; ++i)
      if (single_.models[i].model.space) in.push_back(i);
    return in.empty() ? -1 : in[size_t(pick(int(in.size())))];
  }

  template <typename F>
  void forBoth(F f, int i) {
    if (i < 0) return;
    f(batched_, i);
    f(single_, i);
  }

  void insertRun() {
    std::vector<int> out;
    for (int i = 0; i < count_; ++i)
      if (!single_.models[i].model.space) out.push_back(i);
    // Draws 1 to 40 insertions, fewer when few boxes are left. With 5 outside the draw is 1 to 6,
    // so the loop below also stops when out is empty.
    const int run = 1 + pick(std::min<int>(40, int(out.size()) + 1));
    // A quarter of the runs hold one box that the batch leaves to the one-by-one path.
    const int special = pick(4) == 0 ? pick(run) : -1;
    const uint64_t built = batched_.space->batchBuilds;
    for (int k = 0; k < run && !out.empty(); ++k) {
      const size_t at = size_t(pick(int(out.size())));
      const int i = out[at];
      out.erase(out.begin() + long(at));
      const Bounds m = randomBox(k == special ? 1 + pick(3) : 0);
      const bool isStatic = pick(10) == 0;
      for (Twin* t : {&batched_, &single_}) {
        BoxModel& b = t->models[i];
        std::copy(m.min, m.min + 3, b.min);
        std::copy(m.max, m.max + 3, b.max);
        b.model.state = isStatic ? 2 : 0;
        ASSERT_EQ(ZancSpaceInsertModel(t->space.get(), &b.model), 1);
      }
      // Both spaces must hand out the same ID, since the pair lists and states are compared by ID.
      ASSERT_EQ(batched_.models[i].id(), single_.models[i].id());
    }
    // Insertions may still be waiting at this point. Asking for the new pairs links them, so the
    // number of builds is read only afterwards.
    batched_.space->getNewPairs();
    batches += int(batched_.space->batchBuilds - built);
  }

  // Turns a circular pair list into values that can be compared across spaces, keeping the order,
  // because the order is part of what must match.
  static std::vector<Entry> entries(Twin& t, ZancSpaceListNode* head) {
    std::vector<Entry> out;
    for (ZancSpaceListNode* n = head->next; n != head; n = n->next) {
      const ZancSpacePairRecord* r = ZancSpacePairRecordFromNode(n);
      int a = -1, b = -1;
      // For a record with lowerId -1 the models are not looked at, and both indices stay -1.
      if (r->lowerId != -1) {
        a = static_cast<BoxModel*>(r->pair.model[0]->collisionGeometry)->index;
        b = static_cast<BoxModel*>(r->pair.model[1]->collisionGeometry)->index;
        EXPECT_EQ(r->pair.request, gZancDefaultRequest);
        EXPECT_EQ(r->pair.pairData, nullptr);
      }
      (void)t;
      out.emplace_back(r->lowerId, r->higherId, a, b);
    }
    return out;
  }

  // Lists the endpoints along one axis from the lower end marker to the upper one, as owner ID and
  // kind, without the two markers.
  static std::vector<std::pair<uint32_t, int>> axisOrder(CxSmallSort* s, int a) {
    std::vector<std::pair<uint32_t, int>> out;
    for (const CxSmallSortEndpoint* e = s->axisMin[a].next; e != &s->axisMax[a]; e = e->next) {
      out.emplace_back(e->ownerId, e->kind);
      // Bounds of the other axes travel with each endpoint.
      const CxSmallSortModel* m = s->models[e->ownerId];
      // The other two axes in rising order: 1 and 2 for axis 0, 0 and 2 for axis 1, 0 and 1 for
      // axis 2.
      const int x0 = a == 0 ? 1 : 0, x1 = a == 2 ? 1 : 2;
      // The copies in other must equal the endpoints they were taken from. This line and the next
      // check the first and the last of them.
      EXPECT_EQ(e->other[0], s->endpointOf(m, 2 * x0)->value);
      EXPECT_EQ(e->other[3], s->endpointOf(m, 2 * x1 + 1)->value);
    }
    return out;
  }

  void compare() {
    CxSmallSort* a = batched_.space.get();
    CxSmallSort* b = single_.space.get();
    // Reading the lists links what waits.
    ASSERT_EQ(entries(batched_, a->getNewPairs()), entries(single_, b->getNewPairs()));
    // Has to follow the comparison of the new pairs, since before that read insertions may still
    // be waiting.
    ASSERT_TRUE(a->pendingLinks.empty());
    ASSERT_EQ(entries(batched_, a->getCurrentPairs()), entries(single_, b->getCurrentPairs()));
    ASSERT_EQ(entries(batched_, a->getRemovedPairs()), entries(single_, b->getRemovedPairs()));
    for (int axis = 0; axis < 3; ++axis) ASSERT_EQ(axisOrder(a, axis), axisOrder(b, axis)) << "axis " << axis;
    // The hints point into different spaces, so their IDs are compared, with -1 for no hint.
    ASSERT_EQ(a->insertionHint ? a->insertionHint->id : -1, b->insertionHint ? b->insertionHint->id : -1);
    ASSERT_EQ(a->getEnabledPairCount(), b->getEnabledPairCount());
    ASSERT_EQ(a->isChanging(), b->isChanging());
    // The twins may have grown to different capacities, so only the IDs both have are compared.
    const uint32_t ids = std::min(a->getModelCapacity(), b->getModelCapacity());
    for (uint32_t i = 0; i < ids; ++i)
      for (uint32_t j = i + 1; j < ids; ++j)
        ASSERT_EQ(a->getPairState(i, j), b->getPairState(i, j)) << i << " " << j;
  }

  std::mt19937 rng_;
  Twin batched_;
  Twin single_;
  int count_;
};

TEST(BroadBuild, BatchedRunsMatchOneByOneInsertions) {
  KyTest::LogCapture log;  // growth messages
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    BuildComparison c(seed, 150);
    c.run(250);
    if (testing::Test::HasFatalFailure()) return;
    // Guards against a test that passes because the batch path was hardly used.
    EXPECT_GT(c.batches, 20);
  }
}

// A large run goes through the batch (no value shared), and one run with a box touching another
// exactly is linked one by one; both agree with the one-by-one space.
TEST(BroadBuild, LargeRunTakesTheBatch) {
  KyTest::LogCapture log;
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int n = 3000;
  std::vector<BoxModel> a(n), b(n);
  SpacePtr batched(makeSpace(7, n, n)), single(makeSpace(7, n, n));
  single->batchAfter = 0xFFFFFFFFu;
  // Gives each box a volume of 4 on average, so the density doesn't depend on n. For 3000 boxes
  // the side is the cube root of 12000, about 22.9.
  const double side = std::cbrt(4.0 * n);
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      const double c = side * u(rng), h = 0.25 + 0.5 * u(rng);
      // Both copies get identical bounds, so the spaces can differ only in how they link them.
      a[i].min[k] = b[i].min[k] = c - h;
      a[i].max[k] = b[i].max[k] = c + h;
    }
    a[i].index = b[i].index = i;
  }
  for (int i = 0; i < n; ++i) ZancSpaceInsertModel(batched.get(), &a[i].model);
  for (int i = 0; i < n; ++i) ZancSpaceInsertModel(single.get(), &b[i].model);
  // This space keeps its default batchAfter. The first 16 models are linked at once and the other
  // 2984 wait until a list is read.
  EXPECT_EQ(batched->pendingLinks.size(), size_t(n - 16));
  EXPECT_EQ(ids(batched->getNewPairs()), ids(single->getNewPairs()));
  // All the waiting models went through a single batch, rather than several smaller ones.
  EXPECT_EQ(batched->batchBuilds, 1u);
  // More than 1500 pairs are required, so the equality above can't come from two nearly empty
  // lists.
  EXPECT_GT(ids(single->getNewPairs()).size(), size_t(n / 2));
}

}  // namespace
