// Islands of random graphs against a union-find: the primary partitions are the connected
// components of the awake, uncontrolled bodies; with solver groups apart, the coupled groups are
// the components of the whole graph. Serial and parallel builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "test_step_fixture.h"

namespace IslandGraphs {

// The reference answer, worked out from the edges alone, so it shares no code with the island
// build under test. A slot that holds its own index is a root.
struct UnionFind {
  std::vector<int> parent;
  explicit UnionFind(int n) : parent(static_cast<size_t>(n)) { std::iota(parent.begin(), parent.end(), 0); }
  // Path halving: the walk repoints nodes at their grandparents as it climbs. With 0->1->2->3,
  // find(0) sets parent[0] to 2, goes to 2, sets parent[2] to 3 and returns 3. Lookups therefore
  // write, which is why components() is not const.
  int find(int x) {
    while (parent[static_cast<size_t>(x)] != x) x = parent[static_cast<size_t>(x)] = parent[static_cast<size_t>(parent[static_cast<size_t>(x)])];
    return x;
  }
  // Joining two nodes of one component rewrites the root with itself, so duplicate edges and a ==
  // b change nothing. Which root survives depends on the order of joins.
  void join(int a, int b) { parent[static_cast<size_t>(find(a))] = find(b); }
  // Components as sorted sets of the given members.
  std::set<std::vector<int>> components(const std::vector<int>& members) {
    // Keyed by root only to gather the members. The roots are dropped from the result, and sorted
    // members inside a set make the comparison independent of root choice and of partition
    // numbering. A member without edges comes out as a component of one.
    std::map<int, std::vector<int>> by;
    for (int m : members) by[find(m)].push_back(m);
    std::set<std::vector<int>> out;
    for (auto& [root, v] : by) {
      std::sort(v.begin(), v.end());
      out.insert(v);
    }
    return out;
  }
};

// The parameter picks the build: false for serial, true for parallel. Both runs of a test draw the
// same graphs and must meet the same expectations.
class IslandGraph : public StepTest::StepWorld, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    StepWorld::SetUp();
    world->autoSleep = 0;
    world->coupling->multithreaded = GetParam() ? 1 : 0;
    // The graphs below have between 6 and 59 bodies, so a minimum of 4 lies under the smallest of
    // them.
    if (GetParam()) gZandPartitionParallelMinimumBodies = 4;
  }
};

TEST_P(IslandGraph, PrimaryPartitionsAreTheComponentsOfRandomGraphs) {
  // A fixed seed, with plain remainders in place of library distributions, whose results vary
  // between implementations, gives the same graphs everywhere.
  std::mt19937 random(7);
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(trial);
    const int n = 10 + static_cast<int>(random() % 50);
    const int edges = static_cast<int>(random() % static_cast<unsigned>(2 * n));
    // Bodies from this index on belong to the trial; the cleanup at its end frees exactly those
    // and leaves earlier ones alone.
    const size_t first = bodies.size();
    std::vector<ZandBody*> b;
    std::map<const ZandBody*, int> index;
    for (int i = 0; i < n; ++i) {
      b.push_back(makeBody(2.0 * i, 100.0 * trial, 0));
      index[b.back()] = i;
    }
    // A few frozen bodies: records through them join nothing.
    std::vector<bool> frozen(static_cast<size_t>(n), false);
    // At most n / 8 bodies are frozen, 1 for n = 10 and 7 for n = 59, and fewer when a draw
    // repeats.
    for (int i = 0; i < n / 8; ++i) {
      const int k = static_cast<int>(random() % static_cast<unsigned>(n));
      if (frozen[static_cast<size_t>(k)]) continue;
      frozen[static_cast<size_t>(k)] = true;
      ZandBodySleep(b[static_cast<size_t>(k)], 0);
      b[static_cast<size_t>(k)]->controlFlags |= kZandBodyFrozen;
    }
    UnionFind uf(n);
    std::vector<ZandBaseConstraint*> records;
    for (int e = 0; e < edges; ++e) {
      const int i = static_cast<int>(random() % static_cast<unsigned>(n));
      const int j = static_cast<int>(random() % static_cast<unsigned>(n));
      // A self-edge becomes a record to the world (null second body). It joins nothing, yet it
      // still counts among the records that must be placed if its body moves.
      records.push_back(link(b[static_cast<size_t>(i)], i == j ? nullptr : b[static_cast<size_t>(j)]));
      // A frozen body does not carry a connection: with 1 and 3 both linked to a frozen 2, bodies
      // 1 and 3 stay in separate islands.
      if (!frozen[static_cast<size_t>(i)] && !frozen[static_cast<size_t>(j)]) uf.join(i, j);
    }
    // Some records come and go before the step.
    for (size_t r = 0; r < records.size(); r += 5) {
      // Every fifth record is taken out and put back, which leaves the graph as it was, so the
      // union-find needs no update.
      ZandWorldRemoveConstraint(records[r]);
      ZandWorldInsertConstraint(records[r]);
    }
    std::vector<int> dynamic;
    for (int i = 0; i < n; ++i)
      if (!frozen[static_cast<size_t>(i)]) dynamic.push_back(i);
    ZandsStep(world, StepTest::kH);

    std::set<std::vector<int>> islands;
    int32_t placedRecords = 0;
    for (int32_t p = 0; p < partitions(); ++p) {
      // No solver groups are added in this test, so a secondary partition would be an error, and
      // the checks below treat each partition as a whole island.
      ASSERT_EQ(out().secondary[p], 0);
      std::vector<int> s;
      // at() throws for a body that is not of this trial, so a leftover from an earlier one cannot
      // pass unnoticed.
      for (ZandBody* x : bodiesOf(p)) s.push_back(index.at(x));
      std::sort(s.begin(), s.end());
      // The insert fails on a repeated member list, which catches an island reported twice and a
      // second empty partition.
      EXPECT_TRUE(islands.insert(s).second);
      // Every record placed in the partition joins bodies of this partition only (records
      // without rows leave the count in pre-processing, not the range).
      const int32_t end = p + 1 < partitions() ? out().constraintStart[p + 1] : out().placedConstraints;
      for (int32_t j = out().constraintStart[p]; j < end; ++j) {
        ++placedRecords;
        const ZandBaseConstraint* r = out().constraints[j];
        for (int k = 0; k < 2; ++k) {
          // Null stands for the world. A controlled body may be shared by records of several
          // islands, so its partition is not compared.
          if (r->bodies[k] && !r->bodies[k]->controlFlags) {
            EXPECT_EQ(r->bodies[k]->partition, p);
          }
        }
      }
    }
    EXPECT_EQ(islands, uf.components(dynamic));
    // Every record with a moving body is placed once.
    int32_t expectedRecords = 0;
    for (ZandBaseConstraint* r : records) {
      // A record between two frozen bodies, or between a frozen body and the world, is expected in
      // no partition.
      const bool any = (r->bodies[0] && !r->bodies[0]->controlFlags) || (r->bodies[1] && !r->bodies[1]->controlFlags);
      expectedRecords += any ? 1 : 0;
    }
    EXPECT_EQ(placedRecords, expectedRecords);
    ZandWorldIntegrate(world);

    // Records go before the bodies they point to. Each body then loses its control flags and
    // remaining constraints and leaves the world before its memory returns to the pool; the resize
    // afterwards drops the dangling pointers.
    for (ZandBaseConstraint* r : records) ZandConstraintDestroy(r);
    for (size_t i = first; i < bodies.size(); ++i) {
      bodies[i]->controlFlags = 0;
      ZandBodyRemoveConstraints(bodies[i]);
      ZandWorldRemoveBody(bodies[i]);
      ZanPoolFree(Ky::KyPart::_getBodyPool(), bodies[i]);
    }
    bodies.resize(first);
  }
}

// Bodies in solver groups that never cross: each coupled group holds exactly the primary
// partitions of one component of the whole graph.
TEST_P(IslandGraph, CoupledGroupsAreTheComponentsAcrossSolverGroups) {
  addGroups(3);
  world->crossGroupingDepth = 0;
  std::mt19937 random(11);
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(trial);
    const int n = 6 + static_cast<int>(random() % 40);
    const int edges = static_cast<int>(random() % static_cast<unsigned>(2 * n));
    const size_t first = bodies.size();
    std::vector<ZandBody*> b;
    std::map<const ZandBody*, int> index;
    for (int i = 0; i < n; ++i) {
      // The last argument is a solver group from 0 to 2, matching the three groups added above.
      b.push_back(makeBody(2.0 * i, 100.0 * trial, 0, static_cast<int32_t>(random() % 3)));
      index[b.back()] = i;
    }
    UnionFind uf(n);
    std::vector<ZandBaseConstraint*> records;
    for (int e = 0; e < edges; ++e) {
      const int i = static_cast<int>(random() % static_cast<unsigned>(n));
      const int j = static_cast<int>(random() % static_cast<unsigned>(n));
      // Self-edges are skipped rather than tied to the world, so both slots of a record hold a
      // body. The secondary check below relies on this when it reads r->bodies[k] without a null
      // test.
      if (i == j) continue;
      records.push_back(link(b[static_cast<size_t>(i)], b[static_cast<size_t>(j)]));
      // Joined whatever the solver groups of the two bodies, since the coupled groups must span
      // them.
      uf.join(i, j);
    }
    std::vector<int> all(static_cast<size_t>(n));
    std::iota(all.begin(), all.end(), 0);
    ZandsStep(world, StepTest::kH);

    // Bodies of each coupled group (a primary partition alone is its own group).
    std::map<int64_t, std::vector<int>> groups;
    std::vector<int> seen(static_cast<size_t>(n), 0);
    for (int32_t p = 0; p < partitions(); ++p) {
      if (out().secondary[p]) continue;
      // An uncoupled partition gets the key -1 - p, so partitions 0 and 3 become -1 and -4:
      // distinct from one another and from group numbers of zero and up. Primaries that share a
      // coupled group append to the same list.
      const int64_t g = out().coupledGroup[p] == kZandNoCoupledGroup ? -1 - p : out().coupledGroup[p];
      for (ZandBody* x : bodiesOf(p)) {
        groups[g].push_back(index.at(x));
        ++seen[static_cast<size_t>(index.at(x))];
      }
    }
    // Comparing the sets alone would not say which body is lost or doubled; this count names it.
    for (int i = 0; i < n; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], 1) << i;
    std::set<std::vector<int>> coupled;
    for (auto& [g, v] : groups) {
      std::sort(v.begin(), v.end());
      coupled.insert(v);
    }
    EXPECT_EQ(coupled, uf.components(all));
    // Each secondary partition's records join primaries of its own group.
    for (int32_t p = 0; p < partitions(); ++p) {
      if (!out().secondary[p]) continue;
      const int32_t end = p + 1 < partitions() ? out().constraintStart[p + 1] : out().placedConstraints;
      for (int32_t j = out().constraintStart[p]; j < end; ++j) {
        const ZandBaseConstraint* r = out().constraints[j];
        for (int k = 0; k < 2; ++k) {
          EXPECT_EQ(out().coupledGroup[r->bodies[k]->partition], out().coupledGroup[p]);
        }
      }
    }
    ZandWorldIntegrate(world);

    for (ZandBaseConstraint* r : records) ZandConstraintDestroy(r);
    for (size_t i = first; i < bodies.size(); ++i) {
      ZandBodyRemoveConstraints(bodies[i]);
      ZandWorldRemoveBody(bodies[i]);
      ZanPoolFree(Ky::KyPart::_getBodyPool(), bodies[i]);
    }
    bodies.resize(first);
  }
}

// Sleeping components that a record ties to an awake body wake whole; the others stay asleep.
TEST_P(IslandGraph, AwakeBodiesWakeExactlyTheComponentsTheyReach) {
  world->autoSleep = 1;
  std::mt19937 random(23);
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(trial);
    const int n = 10 + static_cast<int>(random() % 40);
    // Fewer edges than in the tests above, at most 14 for n = 10, so that some components are
    // likely to hold no awake body.
    const int edges = static_cast<int>(random() % static_cast<unsigned>(n + n / 2));
    const size_t first = bodies.size();
    std::vector<ZandBody*> b;
    std::map<const ZandBody*, int> index;
    for (int i = 0; i < n; ++i) {
      b.push_back(makeBody(2.0 * i, 100.0 * trial, 0));
      index[b.back()] = i;
    }
    std::vector<bool> awake(static_cast<size_t>(n), false);
    for (int i = 0; i < n; ++i) {
      if (random() % 4 == 0) {
        awake[static_cast<size_t>(i)] = true;
        b[static_cast<size_t>(i)]->solver.velocity[1] = 1.0;
      } else {
        // Bodies are put to sleep before they are linked. The expectation below needs linking two
        // sleepers to leave them asleep until the step.
        ZandBodySleep(b[static_cast<size_t>(i)], 0);
      }
    }
    UnionFind uf(n);
    std::vector<ZandBaseConstraint*> records;
    for (int e = 0; e < edges; ++e) {
      const int i = static_cast<int>(random() % static_cast<unsigned>(n));
      const int j = static_cast<int>(random() % static_cast<unsigned>(n));
      if (i == j) continue;
      records.push_back(link(b[static_cast<size_t>(i)], b[static_cast<size_t>(j)]));
      uf.join(i, j);
    }
    // Roots are collected after the last join, because a later join can replace a root found
    // earlier.
    std::set<int> reached;
    for (int i = 0; i < n; ++i)
      if (awake[static_cast<size_t>(i)]) reached.insert(uf.find(i));
    // With 3 awake and edges 3-5, 5-8 and 9-10, bodies 3, 5 and 8 are expected awake, while 9 and
    // 10 sleep on if neither was awake itself.
    std::vector<int> woken;
    for (int i = 0; i < n; ++i)
      if (reached.count(uf.find(i))) woken.push_back(i);
    ZandsStep(world, StepTest::kH);

    std::set<std::vector<int>> islands;
    for (int32_t p = 0; p < partitions(); ++p) {
      std::vector<int> s;
      for (ZandBody* x : bodiesOf(p)) s.push_back(index.at(x));
      std::sort(s.begin(), s.end());
      islands.insert(s);
    }
    EXPECT_EQ(islands, uf.components(woken));
    for (int i = 0; i < n; ++i) {
      // A stillCounter of -1 marks a sleeping body. Comparing two truth values checks both
      // directions: reached bodies are awake and the rest still asleep.
      EXPECT_EQ(b[static_cast<size_t>(i)]->stillCounter != -1, reached.count(uf.find(i)) != 0) << i;
    }
    ZandWorldIntegrate(world);

    for (ZandBaseConstraint* r : records) ZandConstraintDestroy(r);
    for (size_t i = first; i < bodies.size(); ++i) {
      ZandBodyRemoveConstraints(bodies[i]);
      ZandWorldRemoveBody(bodies[i]);
      ZanPoolFree(Ky::KyPart::_getBodyPool(), bodies[i]);
    }
    bodies.resize(first);
  }
}

// Nodes are the floods' way from body to body: a record out of the world's list that still holds
// nodes in its bodies' lists (linked by hand) joins their islands, as it does in the serial walk,
// though the step's list of records does not hold it.
TEST_P(IslandGraph, ARecordOutOfTheListThatStillLinksBodiesJoinsTheirIslands) {
  std::vector<ZandBody*> b;
  for (int i = 0; i < 12; ++i) b.push_back(makeBody(2.0 * i, 0, 0));
  std::vector<ZandBaseConstraint*> records = {link(b[0], b[1]), link(b[2], b[3]), link(b[4], b[5])};
  ZandBaseConstraint* unlisted = link(b[1], b[2]);
  // Removal takes the record off the world's list; the two calls after it put its nodes into the
  // lists of b[1] and b[2], one per slot.
  ZandWorldRemoveConstraint(unlisted);
  ZandConstraintLinkBody(unlisted, 0);
  ZandConstraintLinkBody(unlisted, 1);
  ASSERT_EQ(unlisted->previousLink, nullptr);
  ZandsStep(world, StepTest::kH);
  std::set<std::vector<ZandBody*>> islands;
  for (int32_t p = 0; p < partitions(); ++p) {
    std::vector<ZandBody*> s = bodiesOf(p);
    std::sort(s.begin(), s.end());
    islands.insert(s);
  }
  // The partitions' bodies were sorted by address, so the expected lists must be too before they
  // can be looked up in the set.
  std::vector<ZandBody*> joined = {b[0], b[1], b[2], b[3]}, pair = {b[4], b[5]};
  std::sort(joined.begin(), joined.end());
  std::sort(pair.begin(), pair.end());
  // Bodies 0 to 3 form one island through the unlisted record, 4 and 5 another, and 6 to 11 stand
  // alone: 1 + 1 + 6 = 8. Without the join there would be 9.
  EXPECT_EQ(islands.size(), 8u);
  EXPECT_EQ(islands.count(joined), 1u);
  EXPECT_EQ(islands.count(pair), 1u);
  EXPECT_EQ(unlisted->firstPartition, b[1]->partition);
  ZandWorldIntegrate(world);
  // The nodes were linked by hand, so they are released by hand, before the record that owns them
  // is destroyed.
  ZandConstraintReleaseBodyNodes(unlisted);
  ZandConstraintDestroy(unlisted);
  for (ZandBaseConstraint* r : records) ZandConstraintDestroy(r);
}

INSTANTIATE_TEST_SUITE_P(SerialAndParallelBuild, IslandGraph, ::testing::Bool());

}  // namespace IslandGraphs
