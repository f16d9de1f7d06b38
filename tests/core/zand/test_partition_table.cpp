// Partitioning on small worlds: islands, cross grouping, weak records, splitting, secondary
// packing and the optimiser's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "test_step_fixture.h"

namespace {

using StepTest::kH;
using StepTest::StepWorld;

// The record counts right after partitioning: the row build drops records without rows.
std::vector<int32_t> counts;
std::vector<ZandBaseConstraint*> firstRecords;  // partition 0's records in their order
// Runs inside the step through the world's hook and copies what the tests need into the two
// file-level vectors. Each step overwrites them, so they describe the latest step only.
void snapshot(ZandWorld* w) {
  const ZandPartitionOutput& o = w->partitionOutput;
  counts.assign(o.constraintCount, o.constraintCount + o.partitionCount);
  firstRecords.clear();
  // With no partition there is no start or count at index 0 to read.
  if (o.partitionCount > 0)
    firstRecords.assign(o.constraints + o.constraintStart[0], o.constraints + o.constraintStart[0] + counts[0]);
}

class Partitioning : public StepWorld {
 protected:
  // The hook is a member because the world keeps a pointer to it, which has to stay valid for as
  // long as the test steps the world.
  ZandPostPartitionHook hook{snapshot, nullptr};
  void SetUp() override {
    StepWorld::SetUp();
    world->postPartitionHooks = &hook;
  }
  int32_t primaries() const {
    int32_t n = 0;
    for (int32_t p = 0; p < partitions(); ++p) n += out().secondary[p] == 0;
    return n;
  }
  // Sizes come from the snapshot, not from the output after the step, where records without rows
  // are already gone.
  std::vector<int32_t> secondarySizes() const {
    std::vector<int32_t> sizes;
    for (int32_t p = 0; p < partitions(); ++p)
      if (out().secondary[p]) sizes.push_back(counts[static_cast<size_t>(p)]);
    return sizes;
  }
};

// A body without any record still gets a partition of its own, which belongs to no coupled group.
TEST_F(Partitioning, SingleBodyIsOnePartitionWithoutRecords) {
  ZandBody* b = makeBody(0, 0, 0);
  ZandsStep(world, kH);
  ASSERT_EQ(partitions(), 1);
  EXPECT_EQ(out().bodyCount[0], 1);
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(out().bodies[0], b);
  EXPECT_EQ(out().secondary[0], 0);
  EXPECT_EQ(out().coupledGroup[0], kZandNoCoupledGroup);
}

TEST_F(Partitioning, CrossGroupingDepthDecidesWhetherGroupsShareAPartition) {
  addGroups(2);
  ZandBody* a = makeBody(0, 0, 0, 0);
  ZandBody* b = makeBody(1, 0, 0, 1);
  ZandBaseConstraint* r = link(a, b);
  struct Case {
    int32_t depth;
    int32_t partitions, primaries;
    std::vector<int32_t> secondaries;
  };
  // At depth 0 each group keeps its own primary and the record goes into a secondary: 2 + 1 = 3
  // partitions. At depth 1 the flood crosses the group border, so one partition holds both bodies
  // and the record is internal.
  for (const Case& c : {Case{0, 3, 2, {1}}, Case{1, 1, 1, {}}}) {
    world->crossGroupingDepth = c.depth;
    ZandsStep(world, kH);
    EXPECT_EQ(partitions(), c.partitions) << c.depth;
    EXPECT_EQ(primaries(), c.primaries) << c.depth;
    EXPECT_EQ(secondarySizes(), c.secondaries) << c.depth;
    EXPECT_EQ(r->partitionState, c.depth == 0 ? kZandConstraintCoupling : kZandConstraintInternal);
  }
  // Depth 0: the record couples the two primaries into one group holding both.
  world->crossGroupingDepth = 0;
  // The last case left the world at depth 1, so a further step is needed to get the coupling back.
  ZandsStep(world, kH);
  const int32_t group = r->coupledGroup;
  for (int32_t p = 0; p < partitions(); ++p) EXPECT_EQ(out().coupledGroup[p], group);
  // The one coupling record is counted once for each of the two primaries it joins.
  EXPECT_EQ(out().couplingRecordCount[0], 1);
  EXPECT_EQ(out().couplingRecordCount[1], 1);
}

TEST_F(Partitioning, WeakRecordIsAlwaysACouplingRecord) {
  ZandBody* a = makeBody(0, 0, 0);
  ZandBody* b = makeBody(1, 0, 0);
  ZandBody* c = makeBody(2, 0, 0);
  link(a, b);
  ZandBaseConstraint* weak = link(b, c);
  // No solver groups are added here, so the weak mark alone is what separates c from a and b.
  weak->weak = kZandConstraintWeak;
  ZandsStep(world, kH);
  EXPECT_EQ(primaries(), 2);
  EXPECT_EQ(secondarySizes(), std::vector<int32_t>({1}));
  EXPECT_EQ(weak->partitionState, kZandConstraintCoupling);
  EXPECT_NE(a->partition, c->partition);
  EXPECT_EQ(a->partition, b->partition);
}

TEST_F(Partitioning, SplittingSeedsANewPartitionPastThePartMaximum) {
  addGroups(1);
  world->solverGroups[0]->enablePartitionSplitting(true);
  // 60 bodies with a maximum of 50 give parts of 50 and 10. Of the 59 records, 49 and 9 stay
  // inside the parts and one joins them, which makes the third, secondary partition.
  world->solverGroups[0]->setPartitionPartMaxCount(50);
  std::vector<ZandBody*> chain;
  for (int i = 0; i < 60; ++i) chain.push_back(makeBody(i, 0, 0, 0));
  for (int i = 0; i + 1 < 60; ++i) link(chain[i], chain[i + 1]);
  ZandsStep(world, kH);
  ASSERT_EQ(partitions(), 3);
  EXPECT_EQ(out().bodyCount[0], 50);
  EXPECT_EQ(out().bodyCount[1], 10);
  EXPECT_EQ(out().secondary[2], 1);
  EXPECT_EQ(counts[2], 1);
  // The first 50 bodies from the seeding end fill the first partition; the 51st starts the
  // second, coupled to the first by the record between them.
  const ZandBody* seed = out().bodies[0];
  // Either end of the chain may be the seed. The loop mirrors its index accordingly: seeded from
  // the back, i = 0 is chain[59] and i = 50 is chain[9].
  const bool fromFront = seed == chain.front();
  ASSERT_TRUE(fromFront || seed == chain.back());
  for (int i = 0; i < 60; ++i) {
    const int reached = fromFront ? i : 59 - i;
    EXPECT_EQ(chain[reached]->partition, i < 50 ? 0 : 1) << i;
  }
  EXPECT_EQ(out().coupledGroup[0], out().coupledGroup[1]);
}

TEST_F(Partitioning, SecondariesHoldTenRecordsWithoutSchurAndTheWholeGroupWithIt) {
  std::vector<ZandBody*> chain;
  for (int i = 0; i < 26; ++i) chain.push_back(makeBody(i, 0, 0));
  // Every link is weak, so each of the 26 bodies is a primary alone and all 25 records are
  // coupling records: 10 + 10 + 5 under the default method.
  for (int i = 0; i + 1 < 26; ++i) link(chain[i], chain[i + 1])->weak = kZandConstraintWeak;
  ZandsStep(world, kH);
  EXPECT_EQ(primaries(), 26);
  EXPECT_EQ(secondarySizes(), std::vector<int32_t>({10, 10, 5}));
  // Under method 1 the limit of ten no longer applies and one secondary takes all 25 records.
  ZandWorldSetPartitionCouplingMethod(world, 1);
  ZandsStep(world, kH);
  EXPECT_EQ(secondarySizes(), std::vector<int32_t>({25}));
  // One coupled group: every partition carries the same group index.
  for (int32_t p = 1; p < partitions(); ++p) EXPECT_EQ(out().coupledGroup[p], out().coupledGroup[0]);
}

TEST_F(Partitioning, KinematicNeighbourMovingFastMarksThePartitionMoving) {
  ZandBody* a = makeBody(0, 0, 0);
  ZandBody* k = makeBody(1, 0, 0);
  link(a, k);
  ZandBodySetKinematic(k);
  ZandsStep(world, kH);
  ASSERT_EQ(partitions(), 1);
  EXPECT_EQ(out().moving[0], 0);
  // The velocity is written straight into the solver body. Only the neighbour moves, and the
  // partition of a must be marked although k is not one of its members, as the body count of 1
  // shows.
  k->solver.velocity[0] = 1.0;
  ZandsStep(world, kH);
  ASSERT_EQ(partitions(), 1);
  EXPECT_EQ(out().moving[0], 1);
  EXPECT_EQ(out().bodyCount[0], 1);
}

TEST_F(Partitioning, SleepingIndividualBodyIsNeitherPlacedNorWoken) {
  ZandBody* a = makeBody(0, 0, 0);
  ZandBody* s = makeBody(1, 0, 0);
  s->individualSleep = 1;
  link(a, s);
  round();  // after this, a no longer wakes its neighbours
  // Sleep is set after the round, not before it, because in the first step a would still wake its
  // neighbour.
  ZandBodySleep(s, 0);
  ZandsStep(world, kH);
  ASSERT_EQ(partitions(), 1);
  EXPECT_EQ(out().bodyCount[0], 1);
  // The step leaves the counter at -1 although s is linked to an awake body.
  EXPECT_EQ(s->stillCounter, -1);
}

// Adds nothing to the fixture; it only gives the tests of the body order a suite name.
class Optimiser : public Partitioning {};

TEST_F(Optimiser, ShuffledChainStartsAtAnEndAndFollowsTheChain) {
  // Bodies made, and records linked, out of chain order.
  const int order[5] = {2, 4, 0, 3, 1};
  std::vector<ZandBody*> chain(5);
  for (int i : order) chain[static_cast<size_t>(i)] = makeBody(i, 0, 0);
  const int links[4] = {2, 0, 3, 1};
  std::vector<ZandBaseConstraint*> records(4);
  // Records are stored by their place in the chain, not by the order of linking: records[i] joins
  // chain[i] and chain[i + 1].
  for (int i : links) records[static_cast<size_t>(i)] = link(chain[i], chain[i + 1]);
  ZandsStep(world, kH);
  ASSERT_EQ(partitions(), 1);
  const std::vector<ZandBody*> got = bodiesOf(0);
  const bool fromFront = got[0] == chain.front();
  ASSERT_TRUE(fromFront || got[0] == chain.back());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], chain[fromFront ? i : 4 - i]) << i;
  const std::vector<ZandBaseConstraint*> rec = firstRecords;
  ASSERT_EQ(rec.size(), 4u);
  // Records must follow the bodies. Started from the back, the first body is chain[4] and the
  // first record is records[3].
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rec[i], records[fromFront ? i : 3 - i]) << i;
  // The solver's body list runs parallel to the body list, each entry pointing at the solver part
  // inside the body at the same index.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out().solverBodies[i], &got[i]->solver);
}

TEST_F(Optimiser, StarStartsAtItsFirstLeafThenTheHub) {
  ZandBody* hub = makeBody(0, 0, 0);
  std::vector<ZandBody*> leaves;
  for (int i = 0; i < 4; ++i) {
    leaves.push_back(makeBody(1 + i, 0, 0));
    link(hub, leaves.back());
  }
  // The first step runs without the optimiser to learn the flood order, from which the expected
  // first leaf is taken; the second step then orders the same island.
  PartitionOptimizer::setEnabled(false);
  ZandsStep(world, kH);
  const std::vector<ZandBody*> flood = bodiesOf(0);
  PartitionOptimizer::setEnabled(true);
  ZandsStep(world, kH);
  const std::vector<ZandBody*> got = bodiesOf(0);
  ASSERT_EQ(got.size(), 5u);
  // The first leaf of the flood order, then the hub, then the rest in the hub's list order.
  ZandBody* firstLeaf = *std::find_if(flood.begin(), flood.end(), [hub](ZandBody* b) { return b != hub; });
  EXPECT_EQ(got[0], firstLeaf);
  EXPECT_EQ(got[1], hub);
  std::vector<ZandBody*> rest;
  // Each leaf was linked as link(hub, leaf), so bodies[1] is the leaf in each of the hub's
  // records.
  for (ZandConstraintNode* n = hub->constraintNodes; n; n = n->next)
    if (n->record->bodies[1] != firstLeaf) rest.push_back(n->record->bodies[1]);
  EXPECT_EQ(std::vector<ZandBody*>(got.begin() + 2, got.end()), rest);
}

TEST_F(Optimiser, DisabledKeepsTheFloodOrder) {
  std::vector<ZandBody*> chain;
  for (int i = 0; i < 4; ++i) chain.push_back(makeBody(i, 0, 0));
  // The middle link is made first, so the order of linking differs from the chain's. The ends have
  // one connection each and the inner bodies two, which is why only an end can be the seed.
  link(chain[1], chain[2]);
  link(chain[0], chain[1]);
  link(chain[2], chain[3]);
  PartitionOptimizer::setEnabled(false);
  EXPECT_FALSE(PartitionOptimizer::isEnabled());
  ZandsStep(world, kH);
  ASSERT_EQ(partitions(), 1);
  // The seed is the first queued root of least connections; the flood follows list order.
  const std::vector<ZandBody*> got = bodiesOf(0);
  EXPECT_TRUE(got[0] == chain[0] || got[0] == chain[3]);
  EXPECT_EQ(got.size(), 4u);
}

}  // namespace
