// The row-state operations of the Schur coupling's partition data on a hand-built contact.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../zands/test_solver_fixture.h"
#include "ZandsConstraintFrames.h"
#include "ZandsPartitionData.h"

namespace {

using SolverTest::Partition;

// Friction bounds follow the normal row's value; rows at zero width become fixed, fixed rows whose
// bounds open become free, values outside the bounds are clamped with their state.
TEST(SchurPartitionData, FrictionBoundsFollowTheNormalForce) {
  struct Case {
    const char* name;
    double normal, mu, friction, priorState;
    double bound;
    int32_t state;
    double value;
    int32_t changes;  // per friction row
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The bound is mu times the normal value: 0.5 * 2.0 = 1.0, so 1.5 is cut to 1.0 with state 4 and
  // -1.5 to -1.0 with state 2. A zero normal value, or a NaN in either factor, gives bound 0, and
  // the row becomes fixed (16) with its value zeroed.
  const Case cases[] = {
      {"inside", 2.0, 0.5, 0.3, 0, 1.0, 0, 0.3, 0},
      {"above", 2.0, 0.5, 1.5, 0, 1.0, 4, 1.0, 1},
      {"below", 2.0, 0.5, -1.5, 0, 1.0, 2, -1.0, 1},
      {"no normal force", 0.0, 0.5, 0.7, 0, 0.0, 16, 0.0, 1},
      {"friction not finite", 2.0, nan, 0.7, 0, 0.0, 16, 0.0, 1},
      {"normal not finite", nan, 0.5, 0.7, 0, 0.0, 16, 0.0, 1},
      {"fixed row opens", 2.0, 0.5, 0.0, 16, 1.0, 0, 0.0, 1},
      {"fixed row stays", 0.0, 0.5, 0.0, 16, 0.0, 16, 0.0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Partition p(1, 1, 3);
    p.addContact(0, k.mu);
    ZandsConstraints* c = p.c;
    c->lambda[0] = k.normal;
    for (int r = 1; r < 3; ++r) c->lambda[r] = k.friction, c->indexSet[r] = static_cast<int32_t>(k.priorState);
    // The return value counts the rows whose state changed; both friction rows get the same input,
    // so a case's count appears twice.
    EXPECT_EQ(PartitionData::updateFrictionBounds(c), 2 * k.changes);
    for (int r = 1; r < 3; ++r) {
      EXPECT_EQ(c->upper[r], k.bound);
      EXPECT_EQ(c->lower[r], -k.bound);
      EXPECT_EQ(c->indexSet[r], k.state);
      EXPECT_EQ(c->lambda[r], k.value);
    }
    EXPECT_EQ(c->indexSet[0], 0);  // the normal row's bounds are its own
  }
}

TEST(SchurPartitionData, ZeroWidthRowsAreFixedAtZero) {
  Partition p(1, 3, 3);
  const double x[6] = {1, 0, 0, 0, 0, 0};
  // The widths are 2e-8, 1e-6 and 0: the first and last count as zero width, the middle one does
  // not, so the cutoff lies between 2e-8 and 1e-6.
  p.add(SolverTest::kJointType, {0}, {SolverTest::row(x, -1e-8, 1e-8), SolverTest::row(x, 0.0, 1e-6),
                                      SolverTest::row(x, -0.0, 0.0)});
  for (int r = 0; r < 3; ++r) p.c->lambda[r] = 3.0;
  PartitionData::fixZeroWidthRows(p.c);
  EXPECT_EQ(p.c->indexSet[0], 16);
  EXPECT_EQ(p.c->lambda[0], 0.0);
  EXPECT_EQ(p.c->indexSet[1], 0);
  EXPECT_EQ(p.c->lambda[1], 3.0);
  EXPECT_EQ(p.c->indexSet[2], 16);
}

// The active set is rebuilt only while `changed` is set.
TEST(SchurPartitionData, ActiveSetListsFreeAndBoundedRows) {
  Partition p(1, 1, 5);
  const double x[6] = {1, 0, 0, 0, 0, 0};
  const SolverTest::Row r = SolverTest::row(x);
  p.add(SolverTest::kJointType, {0}, {r, r, r, r, r});
  // Rows 0 and 4 are free, rows 1 and 3 sit at a bound (2 lower, 4 upper), and row 2 is fixed and
  // belongs to neither list.
  const int32_t states[5] = {0, 2, 16, 4, 0};
  std::copy(states, states + 5, p.c->indexSet);
  StepperData frame{};
  frame.constraints = p.c;
  PartitionData d;
  d.bind(&frame, 3);
  d.sizeRowLists(5);
  d.updateActiveSet();
  ASSERT_EQ(d.freeCount, 2);
  ASSERT_EQ(d.boundedCount, 2);
  EXPECT_EQ(d.freeRows.data[1], 4);
  EXPECT_EQ(d.boundedRows.data[1], 3);
  // The maps invert the lists: row 4 is the second free row, so freeMap[4] is 1; -1 marks a row
  // absent from that list.
  const int32_t freeMap[5] = {0, -1, -1, -1, 1}, boundedMap[5] = {-1, 0, -1, 1, -1};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(d.freeMap.data[i], freeMap[i]);
    EXPECT_EQ(d.boundedMap.data[i], boundedMap[i]);
  }
  d.saveStates();
  EXPECT_FALSE(d.statesChanged());
  p.c->indexSet[0] = 2;
  EXPECT_TRUE(d.statesChanged());
  // Row 0 is now bounded, so a rebuild would count one free row; with the flag cleared the old
  // count of 2 must survive.
  d.changed = 0;
  d.updateActiveSet();
  EXPECT_EQ(d.freeCount, 2);
  d.reset();
  EXPECT_EQ(d.stepperData, nullptr);
  EXPECT_EQ(d.partitionNumber, -1);
  EXPECT_EQ(d.changed, 1);
}

}  // namespace
