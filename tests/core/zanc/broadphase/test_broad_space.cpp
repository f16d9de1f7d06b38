// Sweep-and-prune space: creation, pair states, pair lists across change phases, growth, the
// collectors and the plain API.
#include <cmath>
#include <limits>
#include <random>

#include "KyTestServices.h"
#include "KyTestSupport.h"
#include "test_broad_util.h"

using namespace BroadTest;

namespace {

TEST(BroadCreate, MaskAndCapacitiesAreChecked) {
  struct Case {
    uint8_t mask;
    int32_t models, pairs;
    int axes;  // -1: null
  } cases[] = {{0, 10, 10, -1}, {8, 10, 10, -1}, {7, 0, 10, -1}, {7, 10, 0, -1},
               {7, 10, 10, 3},  {5, 10, 10, 2},  {1, 10, 10, 1}, {7, 1, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.mask) << " " << c.models << " " << c.pairs);
    SpacePtr s(makeSpace(c.mask, c.models, c.pairs));
    if (c.axes < 0) {
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->axisCount, c.axes);
    EXPECT_EQ(s->getModelCapacity(), uint32_t(c.models));
    EXPECT_EQ(s->getFreeModelCount(), uint32_t(c.models));
    EXPECT_EQ(s->getPairCapacity(), uint32_t(c.pairs));
    EXPECT_TRUE(s->isChanging());
    EXPECT_EQ(s->multithreaded, 0);
    EXPECT_EQ(s->getUserData(), nullptr);
  }
}

// The interface keeps its operations in their contract order (the destructor takes the first two
// entries of the table in this ABI, so operation k sits in entry k + 1).
template <typename F>
uint64_t entryOf(F f) {
  static_assert(sizeof(F) == 16, "pointer to member function");
  uint64_t raw[2];
  std::memcpy(raw, &f, sizeof(raw));
  return (raw[0] - 1) / sizeof(void*);
}

TEST(BroadCreate, InterfaceSlotOrder) {
  const uint64_t entries[] = {
      entryOf(&CxSpace::getModelCapacity),    entryOf(&CxSpace::getPairCapacity),
      entryOf(&CxSpace::getFreeModelCount),   entryOf(&CxSpace::insertModel),
      entryOf(&CxSpace::getEnabledPairCount), entryOf(&CxSpace::removeModel),
      entryOf(&CxSpace::setModelInactive),    entryOf(&CxSpace::setUserData),
      entryOf(&CxSpace::getModel),            entryOf(&CxSpace::getUserData),
      entryOf(&CxSpace::setModelEnabled),     entryOf(&CxSpace::isModelEnabled),
      entryOf(&CxSpace::setAABBFunction),     entryOf(&CxSpace::setBoundingSphereFunction),
      entryOf(&CxSpace::updateModel),         entryOf(&CxSpace::beginChanges),
      entryOf(&CxSpace::endChanges),          entryOf(&CxSpace::pathUpdateModel),
      entryOf(&CxSpace::clearChanging),       entryOf(&CxSpace::setChanging),
      entryOf(&CxSpace::update),              entryOf(&CxSpace::isValidModelId),
      entryOf(&CxSpace::getNewPairs),         entryOf(&CxSpace::getCurrentPairs),
      entryOf(&CxSpace::getRemovedPairs),     entryOf(&CxSpace::getRemovedModelPairs),
      entryOf(&CxSpace::setPairsEnabledForModel), entryOf(&CxSpace::setPairEnabled),
      entryOf(&CxSpace::isPairEnabled),       entryOf(&CxSpace::isPairOverlapping),
      entryOf(&CxSpace::getPairData),         entryOf(&CxSpace::isChanging),
      entryOf(&CxSpace::sortFreeModelIds)};
  for (uint64_t slot = 1; slot <= 33; ++slot) EXPECT_EQ(entries[slot - 1], slot + 1) << "slot " << slot;
}

// States are kept only for pairs with a nonzero state; each pair's state is its own.
TEST(BroadPairStates, SparseAndIndependent) {
  SpacePtr s(makeSpace(7, 4, 4));
  s->setPairState(0, 1, 0xB);
  s->setPairState(2, 0, 0xC);  // order of the ids does not matter
  EXPECT_EQ(s->getPairState(1, 0), 0xB);
  EXPECT_EQ(s->getPairState(0, 2), 0xC);
  EXPECT_EQ(s->states.entryCount, 2u);
  s->setPairState(0, 1, 0);
  EXPECT_EQ(s->states.entryCount, 1u);

  // Every state of every pair at n = 40 (the table grows), with all others left alone. Unlinked
  // models overlap on no axis, so a count below every axis is not kept.
  SpacePtr t(makeSpace(7, 40, 4));
  std::vector<IdPair> pairs;
  for (int i = 0; i < 40; ++i)
    for (int j = i + 1; j < 40; j += 3) pairs.emplace_back(i, j);
  auto kept = [](size_t p) { return uint8_t(((p % 3) << 2) | 3); };
  for (size_t p = 0; p < pairs.size(); ++p) t->setPairState(pairs[p].first, pairs[p].second, kept(p));
  for (size_t p = 0; p < pairs.size(); p += 7)
    for (uint8_t v = 0; v < 16; ++v) {
      t->setPairState(pairs[p].first, pairs[p].second, v);
      const uint8_t expected = (v & 3) == 3 ? v : uint8_t(v & ~3);
      for (size_t q = 0; q < pairs.size(); ++q)
        ASSERT_EQ(t->getPairState(pairs[q].first, pairs[q].second), q == p ? expected : kept(q));
      t->setPairState(pairs[p].first, pairs[p].second, kept(p));
    }
  for (int i = 0; i < 40; ++i) {
    std::vector<uint32_t> partners;
    t->partnersOf(uint32_t(i), partners);
    size_t expected = 0;
    for (const IdPair& q : pairs) expected += q.first == i || q.second == i;
    EXPECT_EQ(partners.size(), expected) << i;
    EXPECT_TRUE(std::is_sorted(partners.begin(), partners.end()));
  }
}

// Two cubes: inserting them overlapping reports the pair new, then current, then removed once
// they part, and the node goes back.
TEST(BroadLists, PairLifeCycleAcrossPhases) {
  SpacePtr s(makeSpace(7, 8, 8));
  BoxModel a, b;
  a.cube(0, 0, 0);
  b.cube(1.5, 0.5, -0.5);
  const size_t freeBefore = freeNodes(s.get());
  ASSERT_EQ(ZancSpaceInsertModel(s.get(), &a.model), 1);
  ASSERT_EQ(ZancSpaceInsertModel(s.get(), &b.model), 1);
  EXPECT_EQ(a.id(), 0);
  EXPECT_EQ(b.id(), 1);
  EXPECT_EQ(a.model.space, s.get());
  EXPECT_TRUE(s->isPairOverlapping(0, 1));
  s->endChanges();
  ASSERT_EQ(ids(s->getNewPairs()), std::vector<IdPair>{IdPair(0, 1)});
  EXPECT_TRUE(ids(s->getCurrentPairs()).empty());
  ZancModelPair* p = s->getPairData(0, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->model[0], &b.model);  // the model being linked comes first
  EXPECT_EQ(p->model[1], &a.model);
  EXPECT_EQ(p->request, gZancDefaultRequest);
  EXPECT_EQ(s->getPairState(0, 1), 3);  // pending cleared at the end of the phase

  s->beginChanges();
  s->endChanges();
  EXPECT_TRUE(ids(s->getNewPairs()).empty());
  EXPECT_EQ(ids(s->getCurrentPairs()), std::vector<IdPair>{IdPair(0, 1)});

  s->beginChanges();
  b.cube(5, 0, 0);
  s->update(0.01);
  s->endChanges();
  EXPECT_EQ(ids(s->getRemovedPairs()), std::vector<IdPair>{IdPair(0, 1)});
  EXPECT_TRUE(ids(s->getCurrentPairs()).empty());
  EXPECT_FALSE(s->isPairOverlapping(0, 1));
  s->beginChanges();
  EXPECT_EQ(freeNodes(s.get()), freeBefore);
  s->endChanges();
  EXPECT_TRUE(ids(s->getRemovedPairs()).empty());
  EXPECT_EQ(s->getPairData(0, 1), nullptr);
}

TEST(BroadLists, PairStartingAndStoppingInOnePhaseIsNeverListed) {
  SpacePtr s(makeSpace(7, 8, 8));
  BoxModel a, b;
  a.cube(0, 0, 0);
  b.cube(5, 0, 0);
  ZancSpaceInsertModel(s.get(), &a.model);
  ZancSpaceInsertModel(s.get(), &b.model);
  cycle(s.get());
  const size_t freeBefore = freeNodes(s.get());
  b.cube(1, 0.2, 0.1);
  s->pathUpdateModel(b.id(), 0.0, false);
  EXPECT_EQ(freeNodes(s.get()), freeBefore - 1);
  EXPECT_EQ(ids(s->getNewPairs()).size(), 1u);
  b.cube(5, 0, 0);
  s->update(0.0);
  EXPECT_EQ(freeNodes(s.get()), freeBefore);
  s->endChanges();
  EXPECT_TRUE(ids(s->getNewPairs()).empty());
  EXPECT_TRUE(ids(s->getCurrentPairs()).empty());
  EXPECT_TRUE(ids(s->getRemovedPairs()).empty());
  EXPECT_EQ(s->getPairState(0, 1), 2);  // overlapping on y and z only
}

// Boxes touching exactly, the second inserted after the first, count as overlapping, whether
// the second is linked by the walk or from the hint; a later move to exactly touching crosses
// nothing.
TEST(BroadLists, ExactTouchingAtInsertion) {
  for (int hinted = 0; hinted < 2; ++hinted) {
    SCOPED_TRACE(hinted);
    SpacePtr s(makeSpace(7, 8, 8));
    BoxModel z, a, b;
    z.cube(50, 50, 50);
    a.set(0, 0, 0, 1, 1, 1);
    b.set(1, 0, 0, 2, 1, 1);
    if (hinted) ZancSpaceInsertModel(s.get(), &z.model);  // so that a leaves the hint
    ZancSpaceInsertModel(s.get(), &a.model);
    EXPECT_EQ(s->insertionHint, hinted ? s->models[a.id()] : nullptr);
    ZancSpaceInsertModel(s.get(), &b.model);
    EXPECT_EQ(s->insertionHint, s->models[b.id()]);
    EXPECT_TRUE(s->isPairOverlapping(a.id(), b.id()));
    b.set(3, 0, 0, 4, 1, 1);
    s->update(0);
    EXPECT_FALSE(s->isPairOverlapping(a.id(), b.id()));
    b.set(1, 0, 0, 2, 1, 1);
    s->update(0);
    EXPECT_FALSE(s->isPairOverlapping(a.id(), b.id()));
    EXPECT_EQ(s->getPairState(a.id(), b.id()) & 3, 2);
  }
}

TEST(BroadLists, StaticAndInactiveModelsFormNoPairs) {
  SpacePtr s(makeSpace(7, 8, 8));
  BoxModel a, b, c;
  a.cube(0, 0, 0);
  b.cube(0.5, 0, 0);
  c.cube(0, 0.5, 0);
  b.model.state = 2;
  ZancSpaceInsertModel(s.get(), &a.model);
  ZancSpaceInsertModel(s.get(), &b.model);
  EXPECT_EQ(ZancSpaceInsertModel(s.get(), &b.model), 1);  // already here: not inserted again
  EXPECT_EQ(s->getFreeModelCount(), 6u);
  EXPECT_FALSE(s->isLinked(s->models[b.id()]));
  EXPECT_EQ(s->getPairState(a.id(), b.id()), 0);
  ZancSpaceInsertModel(s.get(), &c.model);
  EXPECT_EQ(s->getPairState(a.id(), b.id()), 0);
  EXPECT_TRUE(s->isPairOverlapping(a.id(), c.id()));

  // Linked later, it finds its pairs.
  s->setModelInactive(b.id(), false);
  EXPECT_TRUE(s->isPairOverlapping(a.id(), b.id()));
  EXPECT_TRUE(s->isPairOverlapping(b.id(), c.id()));
  s->setModelInactive(b.id(), false);  // already linked: nothing changes
  EXPECT_TRUE(s->isPairOverlapping(a.id(), b.id()));
  s->endChanges();
  EXPECT_EQ(ids(s->getNewPairs()).size(), 3u);
  s->beginChanges();

  // Out of the lists, a disabled pair stays disabled.
  s->setPairEnabled(a.id(), b.id(), false);
  s->setModelInactive(b.id(), true);
  EXPECT_FALSE(s->isLinked(s->models[b.id()]));
  EXPECT_EQ(s->getPairState(a.id(), b.id()), CxSmallSort::kDisabled);
  EXPECT_EQ(s->getPairState(b.id(), c.id()), 0);
  s->endChanges();
  EXPECT_EQ(ids(s->getCurrentPairs()), std::vector<IdPair>{pairOf(a, c)});
  EXPECT_EQ(ids(s->getRemovedPairs()).size(), 2u);
  for (const IdPair& p : ids(s->getRemovedPairs())) EXPECT_EQ(p.first, -1);
  s->beginChanges();

  // Removing it drops its disabled states too, so the id's next model starts clean.
  EXPECT_TRUE(s->removeModel(b.id()));
  EXPECT_EQ(s->getPairState(a.id(), 1), 0);
  EXPECT_TRUE(s->removeModel(5));  // a free id
  EXPECT_EQ(s->getFreeModelCount(), 6u);
}

// A model linked again from the insertion hint keeps the pairs disabled while it was out.
TEST(BroadLists, ReactivationFromTheHintKeepsDisabledPairs) {
  SpacePtr s(makeSpace(7, 8, 8));
  BoxModel a, b, c;
  a.cube(0, 0, 0);
  b.cube(1, 0, 0);
  c.cube(1, 1, 0);
  ZancSpaceInsertModel(s.get(), &a.model);
  ZancSpaceInsertModel(s.get(), &b.model);
  s->setPairEnabled(a.id(), b.id(), false);
  s->setModelInactive(b.id(), true);
  ZancSpaceInsertModel(s.get(), &c.model);
  ASSERT_EQ(s->insertionHint, s->models[c.id()]);
  s->setModelInactive(b.id(), false);
  EXPECT_EQ(s->getPairState(a.id(), b.id()), CxSmallSort::kDisabled | 3);
  EXPECT_FALSE(s->isPairEnabled(a.id(), b.id()));
  s->endChanges();
  EXPECT_EQ(ids(s->getNewPairs()), (std::vector<IdPair>{pairOf(a, c), pairOf(b, c)}));
}

TEST(BroadLists, EnableAndDisableInsideAndOutsidePhases) {
  SpacePtr s(makeSpace(7, 8, 8));
  BoxModel a, b, far;
  a.cube(0, 0, 0);
  b.cube(1, 1, 1);
  far.cube(10, 10, 10);
  ZancSpaceInsertModel(s.get(), &a.model);
  ZancSpaceInsertModel(s.get(), &b.model);
  ZancSpaceInsertModel(s.get(), &far.model);
  const IdPair ab = pairOf(a, b);

  // Inside the phase: disabling a new pair drops it unseen; enabling makes it new again.
  EXPECT_TRUE(ZancSpaceDisablePair(&a.model, &b.model));
  EXPECT_FALSE(ZancSpacePairIsEnabled(&a.model, &b.model));
  EXPECT_TRUE(ids(s->getNewPairs()).empty());
  EXPECT_TRUE(ZancSpaceEnablePair(&b.model, &a.model));
  EXPECT_EQ(ids(s->getNewPairs()), std::vector<IdPair>{ab});
  s->endChanges();
  s->beginChanges();

  // A current pair disabled and enabled in one phase stays current.
  EXPECT_TRUE(s->setPairEnabled(a.id(), b.id(), false));
  EXPECT_EQ(ids(s->getRemovedPairs()), std::vector<IdPair>{ab});
  EXPECT_TRUE(s->setPairEnabled(a.id(), b.id(), true));
  EXPECT_TRUE(s->setPairEnabled(a.id(), b.id(), true));  // as asked already
  s->endChanges();
  EXPECT_EQ(ids(s->getCurrentPairs()), std::vector<IdPair>{ab});
  EXPECT_TRUE(ids(s->getRemovedPairs()).empty());

  // Outside a phase: disabled now, listed removed after the next phase; pending meanwhile.
  EXPECT_TRUE(s->setPairEnabled(a.id(), b.id(), false));
  EXPECT_FALSE(s->setPairEnabled(a.id(), b.id(), true));
  EXPECT_FALSE(s->setPairEnabled(a.id(), b.id(), false));
  EXPECT_TRUE(s->isPairOverlapping(a.id(), b.id()));
  s->beginChanges();
  s->endChanges();
  EXPECT_EQ(ids(s->getRemovedPairs()), std::vector<IdPair>{ab});
  EXPECT_TRUE(ids(s->getCurrentPairs()).empty());

  // Enabled again outside a phase while overlapping: new one phase later.
  EXPECT_TRUE(s->setPairEnabled(a.id(), b.id(), true));
  EXPECT_TRUE(ids(s->getNewPairs()).empty());
  s->beginChanges();
  s->endChanges();
  EXPECT_EQ(ids(s->getNewPairs()), std::vector<IdPair>{ab});
  EXPECT_TRUE(ids(s->getRemovedPairs()).empty());
  ASSERT_NE(s->getPairData(a.id(), b.id()), nullptr);

  // Pairs that do not overlap only keep the bit.
  EXPECT_TRUE(s->setPairEnabled(a.id(), far.id(), false));
  EXPECT_EQ(s->getPairState(a.id(), far.id()), CxSmallSort::kDisabled);
  EXPECT_EQ(s->getEnabledPairCount(), 2u);
  EXPECT_TRUE(s->setPairsEnabledForModel(a.id(), true));
  EXPECT_EQ(s->getEnabledPairCount(), 3u);
}

TEST(BroadLists, BadIdsAreRefused) {
  SpacePtr s(makeSpace(7, 8, 8)), other(makeSpace(7, 8, 8));
  BoxModel a, b, c, loose;
  a.cube(0, 0, 0);
  b.cube(0.5, 0, 0);
  c.cube(0, 0.5, 0);
  ZancSpaceInsertModel(s.get(), &a.model);
  ZancSpaceInsertModel(s.get(), &b.model);
  ZancSpaceInsertModel(other.get(), &c.model);
  EXPECT_EQ(ZancSpaceInsertModel(s.get(), &c.model), 0);  // in another space
  EXPECT_EQ(c.model.space, other.get());
  const uint8_t before = s->getPairState(0, 1);
  for (auto [x, y] : std::vector<IdPair>{{0, 0}, {-1, 0}, {0, -1}, {0, 5}, {7, 1}, {0, 8}, {1, 1000}}) {
    SCOPED_TRACE(testing::Message() << x << " " << y);
    EXPECT_FALSE(s->setPairEnabled(x, y, false));
    EXPECT_FALSE(s->isPairEnabled(x, y));
    EXPECT_FALSE(s->isPairOverlapping(x, y));
    EXPECT_EQ(s->getPairData(x, y), nullptr);
  }
  EXPECT_EQ(s->getPairState(0, 1), before);
  EXPECT_FALSE(ZancSpaceDisablePair(&a.model, &c.model));
  EXPECT_FALSE(ZancSpaceEnablePair(&a.model, &loose.model));
  EXPECT_FALSE(ZancSpaceDisablePair(&loose.model, &a.model));
  EXPECT_FALSE(ZancSpacePairIsEnabled(&a.model, nullptr));
  EXPECT_FALSE(ZancSpacePairIsEnabled(&a.model, &c.model));
  EXPECT_FALSE(ZancSpacePathUpdateModel(&loose.model, 0.0, 1));
  EXPECT_EQ(ZancSpaceRemoveModel(&loose.model), 0);
  EXPECT_FALSE(s->setModelEnabled(6, true));
  EXPECT_FALSE(s->isModelEnabled(-3));
  EXPECT_FALSE(s->updateModel(6, 0.0));
  EXPECT_EQ(s->getModel(6), nullptr);
  EXPECT_EQ(s->getModel(99), nullptr);

  EXPECT_EQ(ZancSpaceRemoveModel(&c.model), 1);
  EXPECT_EQ(c.model.space, nullptr);
  EXPECT_EQ(c.model.spaceId, -1);
  EXPECT_EQ(ZancSpaceRemoveModel(&c.model), 0);
}

// Without a box function the update and the single-model update refuse.
TEST(BroadLists, NoBoxFunction) {
  SpacePtr s(static_cast<CxSmallSort*>(ZancAxisSortCreate(7, 4, 4)));
  EXPECT_FALSE(s->update(0.1));
  EXPECT_FALSE(s->updateModel(0, 0.1));
}

TEST(BroadGrowth, PairTableDoublesAndKeepsEveryPair) {
  KyTest::LogCapture log;
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  SpacePtr s(makeSpace(7, 16, 10));
  std::vector<BoxModel> boxes(12);
  // A row of twelve cubes, each overlapping the next only: eleven pairs.
  for (int i = 0; i < 12; ++i) {
    boxes[i].cube(1.5 * i, 0, 0);
    ZancSpaceInsertModel(s.get(), &boxes[i].model);
  }
  EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG), std::vector<std::string>{"Resizing geometry pair table size to 20 pairs.\n"});
  EXPECT_EQ(s->getPairCapacity(), 20u);
  for (int i = 0; i + 1 < 12; ++i) EXPECT_NE(s->getPairData(i, i + 1), nullptr) << i;
  s->endChanges();
  EXPECT_EQ(ids(s->getNewPairs()).size(), 11u);

  // Capacity 1: one bucket; growth goes on from there.
  SpacePtr one(makeSpace(7, 4, 1));
  std::vector<BoxModel> c(4);
  for (int i = 0; i < 4; ++i) {
    c[i].cube(0.1 * i, 0, 0);
    ZancSpaceInsertModel(one.get(), &c[i].model);
  }
  EXPECT_EQ(one->getPairCapacity(), 8u);
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) EXPECT_NE(one->getPairData(i, j), nullptr);
  one->endChanges();
  EXPECT_EQ(ids(one->getNewPairs()).size(), 6u);
}

TEST(BroadGrowth, ModelTableDoublesAndKeepsStatesAndLists) {
  KyTest::LogCapture log;
  SpacePtr s(makeSpace(7, 2, 8));
  BoxModel a, b, c;
  a.cube(0, 0, 0);
  b.cube(1, 0, 0);
  c.cube(0.5, 0.5, 0);
  ZancSpaceInsertModel(s.get(), &a.model);
  ZancSpaceInsertModel(s.get(), &b.model);
  s->endChanges();
  s->beginChanges();
  s->setPairEnabled(0, 1, false);
  ZancSpaceInsertModel(s.get(), &c.model);
  EXPECT_EQ(log.texts(Ky::KY_LOG_INFO), std::vector<std::string>{"Resizing geometry table size to 4 geometries\n"});
  EXPECT_EQ(s->getModelCapacity(), 4u);
  EXPECT_EQ(c.id(), 2);
  EXPECT_EQ(s->getFreeModelCount(), 1u);
  EXPECT_EQ(s->getPairState(0, 1), CxSmallSort::kDisabled | CxSmallSort::kPending | 3);
  EXPECT_TRUE(s->isPairOverlapping(0, 2));
  EXPECT_TRUE(s->isPairOverlapping(1, 2));
  s->endChanges();
  EXPECT_EQ(ids(s->getRemovedPairs()), std::vector<IdPair>{IdPair(0, 1)});
  EXPECT_EQ(ids(s->getNewPairs()), (std::vector<IdPair>{{0, 2}, {1, 2}}));
  s->beginChanges();
  BoxModel d;
  d.cube(30, 0, 0);
  ZancSpaceInsertModel(s.get(), &d.model);
  EXPECT_EQ(d.id(), 3);
  EXPECT_TRUE(s->isModelEnabled(3));
}

// A removal of the id the hint points at, free ids sorted: the smallest free id comes next.
TEST(BroadGrowth, SortedFreeIds) {
  SpacePtr s(makeSpace(7, 6, 8));
  std::vector<BoxModel> b(6);
  for (int i = 0; i < 6; ++i) {
    b[i].cube(3.0 * i, 0, 0);
    ZancSpaceInsertModel(s.get(), &b[i].model);
  }
  EXPECT_EQ(s->highestActiveId, 5);
  ZancSpaceRemoveModel(&b[4].model);
  ZancSpaceRemoveModel(&b[1].model);
  ZancSpaceRemoveModel(&b[5].model);
  EXPECT_EQ(s->highestActiveId, 3);
  s->sortFreeModelIds();
  EXPECT_EQ(s->insertionHint, nullptr);
  ZancSpaceInsertModel(s.get(), &b[5].model);
  EXPECT_EQ(b[5].id(), 1);
}

// A pool that counts the lists it runs.
class CountingPool : public KyPlatform::ThreadPool {
 public:
  explicit CountingPool(uint32_t threads) : ThreadPool(threads) {
    services.context = this;
    services.threadPool = [](void* context) -> KyPlatform::ThreadPool* { return static_cast<CountingPool*>(context); };
  }
  void execute(const std::vector<WorkUnit*>& units) override {
    ++executes;
    ThreadPool::execute(units);
  }
  ZanServices services{};
  int executes = 0;
};

// Above 128 ids in use the boxes are computed before the slides, in units of at least
// threadedBoxesPerUnit boxes, at most one a thread: a lone unit runs on the calling thread.
TEST(BroadThreads, PoolOnlyForTwoUnitsOfBoxes) {
  const int32_t unit = static_cast<int32_t>(CxSmallSort::threadedBoxesPerUnit);
  struct Case {
    int32_t boxes;
    size_t units;
    bool pooled;
  };
  for (const Case c : {Case{128, 0, false}, Case{129, 1, false}, Case{2 * unit - 1, 1, false}, Case{2 * unit, 2, true},
                       Case{4 * unit - 1, 3, true}, Case{5 * unit, 4, true}}) {
    SCOPED_TRACE(c.boxes);
    Ky::KySmartPtr<CountingPool> pool(new CountingPool(4));
    SpacePtr s(makeSpace(7, 8 * unit, 64));
    s->services = &pool->services;
    s->multithreaded = 1;
    std::vector<BoxModel> b(static_cast<size_t>(c.boxes));
    for (int32_t i = 0; i < c.boxes; ++i) {
      b[i].cube(3.0 * i, 0, 0);
      ZancSpaceInsertModel(s.get(), &b[i].model);
    }
    b[0].cube(3.0 * (c.boxes - 1) + 0.5, 0.5, 0);  // moves next to the last one
    EXPECT_TRUE(s->update(0.0));
    EXPECT_EQ(s->workUnits.size(), c.units);
    EXPECT_EQ(pool->executes > 0, c.pooled);
    EXPECT_TRUE(s->isPairOverlapping(0, c.boxes - 1));
    EXPECT_FALSE(s->isPairOverlapping(0, 1));
  }
}

// Once the pair table fits, steps take nothing from the memory table, on one thread or on the
// pool (the benchmark also counts global operator new).
TEST(BroadThreads, SteadyStepsAllocateNothing) {
  KyTest::PoolServices services(4);
  const BoxesPerUnit few(32);
  for (int threaded = 0; threaded < 2; ++threaded) {
    SCOPED_TRACE(threaded);
    SpacePtr s(makeSpace(7, 256, 4096));
    s->services = services.get();
    s->multithreaded = uint8_t(threaded);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<BoxModel> b(200);
    std::vector<double> v(600);
    for (int i = 0; i < 200; ++i) {
      b[i].cube(8 * u(rng), 8 * u(rng), 8 * u(rng), 0.25 + 0.5 * u(rng));
      for (int k = 0; k < 3; ++k) v[3 * i + k] = 3 * (u(rng) - 0.5);
      ZancSpaceInsertModel(s.get(), &b[i].model);
    }
    auto step = [&]() {
      for (int i = 0; i < 200; ++i)
        for (int k = 0; k < 3; ++k) {
          b[i].min[k] += v[3 * i + k] / 60;
          b[i].max[k] += v[3 * i + k] / 60;
        }
      cycle(s.get(), 1.0 / 60);
    };
    step();
    KyTest::MemoryApiCounter counter;
    for (int i = 0; i < 60; ++i) step();
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(s->workUnits.size(), threaded ? 4u : 0u);
  }
}

// The block list frees every block it was given and the older nodes it made on the way.
TEST(BroadBlockList, FreesEveryBlock) {
  ZancBlockList list;
  ZancBlockListInit(&list);
  {
    KyTest::MemoryApiCounter counter;
    for (int i = 0; i < 250; ++i) ZancBlockListAdd(&list, ZanMemoryAPI.create(16), 1);
    EXPECT_EQ(list.count, 50);
    ASSERT_NE(list.previous, nullptr);
    EXPECT_EQ(list.previous->count, 100);
    ZancBlockListFreeAll(&list);
    EXPECT_EQ(counter.destroys(), counter.allocations());
    EXPECT_EQ(counter.allocations(), 252u);  // the blocks and two older nodes
  }
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.previous, nullptr);
}

// ------------------------------------------------------------------------------------------
// Collectors

struct Batch {
  std::vector<ZancModelPair*> slots;
  ZancPairBatch batch{};
  explicit Batch(uint32_t n) : slots(n, nullptr) {
    batch.pairs = slots.data();
    batch.capacity = n;
    ZancPairBatchReset(&batch);
  }
};

TEST(BroadCollect, FirstRegionSharedByRemovedAndNewPairs) {
  SpacePtr s(makeSpace(7, 8, 8));
  BoxModel a, b, c, d, e, f;
  a.cube(0, 0, 0);
  b.cube(1, 0, 0);
  c.cube(10, 0, 0);
  d.cube(11, 0, 0);
  for (BoxModel* m : {&a, &b, &c, &d}) ZancSpaceInsertModel(s.get(), &m->model);
  cycle(s.get());
  b.cube(5, 0, 0);
  d.cube(15, 0, 0);
  e.cube(20, 0, 0);
  f.cube(21, 0, 0);
  ZancSpaceInsertModel(s.get(), &e.model);
  ZancSpaceInsertModel(s.get(), &f.model);
  BoxModel g;
  g.cube(31, 0, 0);
  ZancSpaceInsertModel(s.get(), &g.model);
  g.cube(22.5, 1.5, 0);  // moves in next to f
  s->update(0.0);
  s->endChanges();
  ASSERT_EQ(ids(s->getRemovedPairs()).size(), 2u);
  ASSERT_EQ(ids(s->getNewPairs()).size(), 2u);

  ZancPairCursor cursor;
  ZancPairCursorInit(s.get(), &cursor);
  Batch batch(6);  // first region: 3 slots
  EXPECT_EQ(ZancSpaceCollectPairs(s.get(), &cursor, &batch.batch), 1);
  EXPECT_EQ(batch.batch.removedEnd, 2);
  EXPECT_EQ(batch.batch.activeBegin, 2);
  EXPECT_EQ(batch.batch.activeEnd, 3);
  EXPECT_EQ(batch.slots[0], s->getPairData(a.id(), b.id()));  // removed, still found until the commit
  EXPECT_EQ(batch.slots[1], s->getPairData(c.id(), d.id()));
  EXPECT_EQ(batch.slots[2], &ZancSpacePairRecordFromNode(s->getNewPairs()->next)->pair);

  ZancPairBatchReset(&batch.batch);
  EXPECT_EQ(ZancSpaceCollectPairs(s.get(), &cursor, &batch.batch), 0);
  EXPECT_EQ(batch.batch.removedEnd, 0);
  EXPECT_EQ(batch.batch.activeBegin, 2);
  EXPECT_EQ(batch.slots[2], &ZancSpacePairRecordFromNode(s->getNewPairs()->next->next)->pair);
}

TEST(BroadCollect, PairsOfModelsThatDoNotMove) {
  SpacePtr s(makeSpace(7, 8, 8));
  BoxModel a, b, c, d;
  a.cube(0, 0, 0);
  b.cube(1, 0, 0);
  c.cube(10, 0, 0);
  d.cube(11, 0, 0);
  for (BoxModel* m : {&a, &b, &c, &d}) ZancSpaceInsertModel(s.get(), &m->model);
  s->setModelEnabled(a.id(), false);
  s->setModelEnabled(b.id(), false);
  s->setModelEnabled(c.id(), false);
  cycle(s.get());
  s->endChanges();
  ASSERT_EQ(ids(s->getCurrentPairs()).size(), 2u);
  ZancModelPair* still = s->getPairData(a.id(), b.id());
  ZancModelPair* moving = s->getPairData(c.id(), d.id());

  ZancPairCursor cursor;
  Batch plain(8);
  ZancPairCursorInit(s.get(), &cursor);
  EXPECT_EQ(ZancSpaceCollectPairs(s.get(), &cursor, &plain.batch), 0);
  EXPECT_EQ(plain.batch.activeEnd - plain.batch.half, 1);
  EXPECT_EQ(plain.slots[4], moving);

  b.model.state = 1;  // always collected
  ZancPairBatchReset(&plain.batch);
  ZancPairCursorInit(s.get(), &cursor);
  ZancSpaceCollectPairs(s.get(), &cursor, &plain.batch);
  EXPECT_EQ(plain.batch.activeEnd - plain.batch.half, 2);
  b.model.state = 0;

  Batch first(8);
  ZancPairCursorInit(s.get(), &cursor);
  EXPECT_EQ(ZancSpaceCollectPairsEnabledFirst(s.get(), &cursor, &first.batch), 0);
  EXPECT_EQ(first.batch.activeEnd, 5);
  EXPECT_EQ(first.slots[4], moving);
  EXPECT_EQ(first.batch.disabledBegin, 7);
  EXPECT_EQ(first.slots[7], still);

  // A full second region stops the walk and resumes it.
  Batch tiny(2);  // one slot for current pairs
  ZancPairCursorInit(s.get(), &cursor);
  EXPECT_EQ(ZancSpaceCollectPairsEnabledFirst(s.get(), &cursor, &tiny.batch), 1);
  ZancPairBatchReset(&tiny.batch);
  EXPECT_EQ(ZancSpaceCollectPairsEnabledFirst(s.get(), &cursor, &tiny.batch), 0);
}

// ------------------------------------------------------------------------------------------
// Regressions

// A model removed between endChanges and beginChanges: its pair is reported removed once, and
// its node is not reused while the record is listed.
TEST(BroadRegression, RemovalOutsideAPhase) {
  SpacePtr s(makeSpace(7, 64, 4));
  BoxModel a, b, c;
  a.cube(0, 0, 0);
  b.cube(1, 0, 0);
  c.cube(0, 1, 0);
  for (BoxModel* m : {&a, &b, &c}) ZancSpaceInsertModel(s.get(), &m->model);
  cycle(s.get());
  s->endChanges();
  ASSERT_EQ(ids(s->getCurrentPairs()).size(), 3u);

  ZancSpaceRemoveModel(&b.model);
  EXPECT_EQ(ids(s->getCurrentPairs()), std::vector<IdPair>{IdPair(0, 2)});
  s->beginChanges();
  std::vector<BoxModel> more(50);
  for (int i = 0; i < 50; ++i) {
    more[i].cube(0.01 * i, 0.5, 0.3);
    ZancSpaceInsertModel(s.get(), &more[i].model);
  }
  s->endChanges();
  const std::vector<IdPair> removed = ids(s->getRemovedPairs());
  EXPECT_EQ(removed.size(), 2u);  // {a, b} and {b, c}, each once
  for (const IdPair& p : removed) EXPECT_EQ(p.first, -1);
  const size_t expectedNew = 50 * 49 / 2 + 2 * 50;
  EXPECT_EQ(ids(s->getNewPairs()).size(), expectedNew);
  std::set<IdPair> seen;
  for (const IdPair& p : ids(s->getNewPairs())) EXPECT_TRUE(seen.insert(p).second);
  for (const IdPair& p : ids(s->getCurrentPairs())) EXPECT_TRUE(seen.insert(p).second);
  s->beginChanges();
  s->endChanges();
  EXPECT_TRUE(ids(s->getRemovedPairs()).empty());
  EXPECT_EQ(ids(s->getCurrentPairs()).size(), expectedNew + 1);
  s->beginChanges();
  EXPECT_EQ(freeNodes(s.get()), s->pairHash.nodeCount - (expectedNew + 1));
}

// A walk's callbacks switch off the pair its cursor stands on, then take out the model of the
// next: the cursor steps past both records, and the walk collects every other pair once and ends.
TEST(BroadRegression, RecordsLeavingUnderTheWalksCursor) {
  SpacePtr s(makeSpace(7, 16, 16));
  std::vector<BoxModel> m(12);  // six far-apart pairs
  for (int k = 0; k < 6; ++k) {
    m[2 * k].cube(10.0 * k, 0, 0);
    m[2 * k + 1].cube(10.0 * k + 1, 0, 0);
  }
  for (BoxModel& b : m) ZancSpaceInsertModel(s.get(), &b.model);
  cycle(s.get());
  s->endChanges();
  const std::vector<IdPair> current = ids(s->getCurrentPairs());
  ASSERT_EQ(current.size(), 6u);

  ZancPairCursor cursor;
  ZancPairCursorInit(s.get(), &cursor);
  s->walkCursor = &cursor;
  Batch batch(4);  // two current pairs a batch
  std::vector<IdPair> collected;
  auto collect = [&] {
    ZancPairBatchReset(&batch.batch);
    const int32_t more = ZancSpaceCollectPairs(s.get(), &cursor, &batch.batch);
    for (int32_t i = batch.batch.half; i < batch.batch.activeEnd; ++i) {
      const ZancModelPair* p = batch.slots[static_cast<size_t>(i)];
      collected.push_back(pairOf(*static_cast<const BoxModel*>(p->model[0]->collisionGeometry),
                                 *static_cast<const BoxModel*>(p->model[1]->collisionGeometry)));
    }
    return more;
  };
  ASSERT_EQ(collect(), 1);
  ASSERT_EQ(collected.size(), 2u);
  // The cursor stands on the third pair.
  EXPECT_TRUE(s->setPairEnabled(current[2].first, current[2].second, false));
  EXPECT_TRUE(s->removeModel(current[3].second));
  int batches = 1;
  while (collect() && batches < 8) ++batches;
  s->walkCursor = nullptr;
  EXPECT_EQ(collected, (std::vector<IdPair>{current[0], current[1], current[4], current[5]}));
  s->beginChanges();
  s->endChanges();
  EXPECT_EQ(ids(s->getRemovedPairs()), (std::vector<IdPair>{IdPair(-1, current[3].second), current[2]}));
  EXPECT_EQ(ids(s->getCurrentPairs()), (std::vector<IdPair>{current[0], current[1], current[4], current[5]}));
}

// Disabled outside one phase, enabled outside the next: removed, then new, and the new node
// survives the commit of the old one.
TEST(BroadRegression, DisabledThenEnabledOutsidePhases) {
  SpacePtr s(makeSpace(7, 8, 8));
  BoxModel a, b;
  a.cube(0, 0, 0);
  b.cube(1, 0, 0);
  ZancSpaceInsertModel(s.get(), &a.model);
  ZancSpaceInsertModel(s.get(), &b.model);
  cycle(s.get());
  s->endChanges();
  s->setPairEnabled(0, 1, false);
  s->beginChanges();
  s->endChanges();
  EXPECT_EQ(ids(s->getRemovedPairs()), std::vector<IdPair>{IdPair(0, 1)});
  ZancModelPair* old = s->getPairData(0, 1);
  EXPECT_TRUE(s->setPairEnabled(0, 1, true));
  ZancModelPair* fresh = s->getPairData(0, 1);
  EXPECT_NE(fresh, old);
  s->beginChanges();
  s->endChanges();
  EXPECT_EQ(ids(s->getNewPairs()), std::vector<IdPair>{IdPair(0, 1)});
  EXPECT_EQ(s->getPairData(0, 1), fresh);
  fresh->userData = fresh;  // the node is live (the sanitizer build checks this)
  s->beginChanges();
  s->endChanges();
  EXPECT_EQ(ids(s->getCurrentPairs()), std::vector<IdPair>{IdPair(0, 1)});
  EXPECT_EQ(s->getPairData(0, 1)->userData, fresh);
}

// A model whose box is inverted or not a number forms no pair and disturbs no other pair.
TEST(BroadRegression, InvalidBoxesBecomeFarPoints) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    SpacePtr s(makeSpace(7, 16, 16));
    std::vector<BoxModel> b(6);
    for (int i = 0; i < 6; ++i) b[i].cube(1.2 * i, 0, 0);
    b[3].set(5, 1, 1, 0, -1, -1);  // inverted
    if (variant) b[3].set(nan, -1, -1, 4, 1, 1);
    for (int i = 0; i < 6; ++i) ZancSpaceInsertModel(s.get(), &b[i].model);
    for (int step = 0; step < 3; ++step) {
      for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j) {
          bool expected = i != 3 && j != 3;
          for (int k = 0; k < 3; ++k) expected = expected && b[i].min[k] < b[j].max[k] && b[j].min[k] < b[i].max[k];
          EXPECT_EQ(s->isPairOverlapping(i, j), expected) << i << " " << j << " step " << step;
        }
      b[5].cube(step == 0 ? 0.5 : 6.0, 0, 0);
      b[3].set(variant ? nan : 3, 0, 0, 2, nan, 0);
      cycle(s.get(), 0.01);
    }
    s->endChanges();
    for (const IdPair& p : ids(s->getCurrentPairs())) EXPECT_TRUE(p.first != 3 && p.second != 3);
  }
}

// Parts resting on a level ground jitter by far less than a nanometre a step, and their lowest
// bounds all lie within that of each other. Along gravity such a bound keeps its place (no
// re-sort of the crowd each step); across gravity, and for a move of a nanometre or more, a bound
// follows its box; a move that parts or joins two boxes is reported either way.
TEST(BroadRestingBounds, JitterAlongGravityKeepsItsPlaceAndRealMovesFollow) {
  for (const int axis : {2, 0, 1}) {
    SCOPED_TRACE(testing::Message() << "gravity along axis " << axis);
    SpacePtr s(makeSpace(7, 64, 64));
    s->gravityAxis = axis;
    const int across = (axis + 1) % 3;
    constexpr int kCount = 24;
    std::vector<BoxModel> b(kCount);
    // Unit cubes in a row across gravity, 1 mm apart, resting on the plane at 0 along it.
    auto place = [&](int i, double lift, double slide) {
      double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
      lo[across] = 1.001 * i + slide, hi[across] = lo[across] + 1.0;
      lo[axis] = lift, hi[axis] = lift + 1.0;
      b[i].set(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    };
    for (int i = 0; i < kCount; ++i) {
      place(i, 0.0, 0.0);
      ZancSpaceInsertModel(s.get(), &b[i].model);
    }
    cycle(s.get());
    auto stored = [&](int i, int a, int end) { return s->endpointOf(s->models[b[i].id()], 2 * a + end)->value; };
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(-4e-10, 4e-10);
    for (int step = 0; step < 5; ++step) {
      std::vector<double> lifts(kCount), slides(kCount);
      for (int i = 0; i < kCount; ++i) {
        lifts[i] = jitter(rng);
        slides[i] = jitter(rng);
        place(i, lifts[i], slides[i]);
      }
      cycle(s.get());
      for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(stored(i, axis, 0), 0.0) << i;
        EXPECT_EQ(stored(i, axis, 1), 1.0) << i;
        EXPECT_EQ(stored(i, across, 0), b[i].min[across]) << i;
      }
    }
    EXPECT_TRUE(ids(s->getCurrentPairs()).empty());
    // A rise of 2 nm is followed; box 3 slid onto box 4 (and off again) is reported.
    place(2, 2e-9, 0.0);
    place(3, 0.0, 0.5);
    cycle(s.get());
    EXPECT_EQ(stored(2, axis, 0), 2e-9);
    EXPECT_EQ(ids(s->getCurrentPairs()), std::vector<IdPair>{pairOf(b[3], b[4])});
    place(3, 0.0, 0.0);
    cycle(s.get());
    EXPECT_TRUE(ids(s->getCurrentPairs()).empty());
  }
}

}  // namespace
