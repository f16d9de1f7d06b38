// Coordinate rows: a coordinate's lock, motor and limits become 0, 1 or 2 rows, and no writer
// goes past the view's row budget.
#include <cfloat>
#include <functional>
#include <string>

#include "KyTestSupport.h"
#include "ZandsConstraints.h"
#include "test_rows_fixture.h"

namespace {

using namespace RowsTest;

// The time step and its inverse are set separately and have to agree. Expected values below are
// worked out for h = 0.01 and 1/h = 100, some with the 100 written in directly, so a different
// step here would break them.
ZandStepConstants stepConstants() {
  ZandStepConstants k;
  k.timeStep = 0.01;
  k.invTimeStep = 100.0;
  return k;
}

// One line of the table. setUp changes a coordinate that ZandcCoordinateInit has just filled,
// value goes in as the measured position, and rows is the count the writer must return. The check
// gets the coordinate as well as the rows because the writer also changes the coordinate: its
// limit state, lock position and firstRow can differ after the call.
struct CoordinateCase {
  std::string name;
  std::function<void(ZandcCoordinate&)> setUp;
  double value;  // the measured position
  int32_t rows;
  std::function<void(const RowArrays&, const ZandcCoordinate&)> check;
};

// Compared for equality, not masked, so an extra bit on a lock row fails the test as surely as a
// missing one.
constexpr uint32_t kLinearLock = kZandcRowLinear | kZandcRowPosition | kZandcRowControlled;

// Where a case yields a limit row and a lock or motor row, the limit comes first, at row 0, and
// the other follows at row 1.
TEST(RowsCoordinates, LockMotorAndLimitRows) {
  const ZandStepConstants k = stepConstants();
  const double h = k.timeStep;
  const std::vector<CoordinateCase> cases = {
      {"locked beyond the upper limit: limit row, then lock row",
       [](ZandcCoordinate& c) {
         // Measured at 1.5, the coordinate is 0.5 past its upper limit of 1.0 and 1.0 past its
         // lock at 0.5. The two errors and the two force ranges differ, so exchanged rows would
         // show.
         c.control = kZandcControlLocked;
         c.limitState = kZandcLimitOn;
         c.limit.upper.position = 1.0;
         c.limit.upper.maximumForce = 50.0;
         c.lockPosition = 0.5;
         c.lockMinimumForce = -7.0;
         c.lockMaximumForce = 8.0;
       },
       1.5, 2,
       [](const RowArrays& r, const ZandcCoordinate& c) {
         EXPECT_EQ(c.limitState, kZandcLimitEnforced);
         // An upper limit may only push down: its force of 50 becomes the range -50 to 0, never a
         // pull towards the limit.
         EXPECT_EQ(r.lower[0], -50.0);
         EXPECT_EQ(r.upper[0], 0.0);
         EXPECT_EQ(r.phi[0], 0.5);
         // Only the first row carries the warm start bit; the lock row behind it has the plain
         // lock bits.
         EXPECT_EQ(r.mode[0], kLinearLock | kZandcRowWarmStart);
         EXPECT_EQ(r.lower[1], -7.0);
         EXPECT_EQ(r.upper[1], 8.0);
         EXPECT_EQ(r.phi[1], 1.5 - c.lockPosition);
         EXPECT_EQ(r.mode[1], kLinearLock);
         // The call began at row 0, yet firstRow names the lock's row and not the limit's. Code
         // that looks up the coordinate's row through this field gets the lock.
         EXPECT_EQ(c.firstRow, 1);
         // Limit and lock act along the same coordinate, so both rows need the same Jacobian. The
         // loop after the call compares row 0 with the input; this one carries that check over to
         // row 1.
         for (int i = 0; i < 6; ++i) {
           EXPECT_EQ(r.jacobian(0, 1)[i], r.jacobian(0, 0)[i]);
           EXPECT_EQ(r.jacobian(1, 1)[i], r.jacobian(1, 0)[i]);
         }
       }},
      {"motorised below the lower limit, driving upward",
       [](ZandcCoordinate& c) {
         // At -0.005 the coordinate is below its lower limit of 0 while the motor drives upward at
         // 1.0, back towards the permitted range. The motor's speed must not leak into the limit
         // row, whose velocity stays 0.
         c.control = kZandcControlMotorized;
         c.limitState = kZandcLimitOn;
         c.limit.lower.position = 0.0;
         c.limit.lower.maximumForce = 30.0;
         c.motorDesiredVelocity = 1.0;
         c.motorMinimumForce = -5.0;
         c.motorMaximumForce = 6.0;
       },
       -0.005, 2,
       [](const RowArrays& r, const ZandcCoordinate& c) {
         EXPECT_EQ(c.limitState, kZandcLimitEnforced);
         // The limit only pushes the coordinate back in...
         EXPECT_EQ(r.lower[0], 0.0);
         EXPECT_EQ(r.upper[0], 30.0);
         EXPECT_EQ(r.velocity[0], 0.0);
         EXPECT_EQ(r.phi[0], -0.005);
         // ... and the motor drives it at its own speed with no more than its own force.
         EXPECT_EQ(r.lower[1], -5.0);
         EXPECT_EQ(r.upper[1], 6.0);
         EXPECT_EQ(r.velocity[1], 1.0);
         EXPECT_EQ(r.phi[1], 0.0);
         // A motor row aims at a velocity, so it has the velocity bit in place of the position bit
         // and its error is 0. As the second row it has no warm start bit, unlike the single motor
         // row further down.
         EXPECT_EQ(r.mode[1], static_cast<uint32_t>(kZandcRowLinear | kZandcRowVelocity | kZandcRowControlled));
         EXPECT_EQ(c.firstRow, 1);
         for (int i = 0; i < 6; ++i) {
           EXPECT_EQ(r.jacobian(0, 1)[i], r.jacobian(0, 0)[i]);
           EXPECT_EQ(r.jacobian(1, 1)[i], r.jacobian(1, 0)[i]);
         }
       }},
      {"motorised below the lower limit, driving downward",
       [](ZandcCoordinate& c) {
         c.control = kZandcControlMotorized;
         c.limitState = kZandcLimitOn;
         c.limit.lower.position = 0.0;
         c.limit.lower.maximumForce = 30.0;
         c.motorDesiredVelocity = -1.0;
         c.motorMinimumForce = -5.0;
         c.motorMaximumForce = 6.0;
       },
       -0.2, 2,
       [](const RowArrays& r, const ZandcCoordinate& c) {
         // A motor weaker than the limit: the limit only pushes, the motor presses at its own
         // speed and force on a row of its own.
         EXPECT_EQ(r.lower[0], 0.0);
         EXPECT_EQ(r.upper[0], 30.0);
         EXPECT_EQ(r.lower[1], -5.0);
         EXPECT_EQ(r.upper[1], 6.0);
         EXPECT_EQ(r.velocity[1], -1.0);
         EXPECT_EQ(c.firstRow, 1);
       }},
      {"motorised below the lower limit, driving downward no weaker than the limit",
       [](ZandcCoordinate& c) {
         c.control = kZandcControlMotorized;
         c.limitState = kZandcLimitOn;
         c.limit.lower.position = 0.0;
         c.limit.lower.maximumForce = 30.0;
         c.motorDesiredVelocity = -1.0;
         // The motor's downward force of 30 now equals the limit's upward force of 30. This
         // equality is the boundary case: at 5 against 30 the writer still gave two rows, at 30
         // against 30 it gives one.
         c.motorMinimumForce = -30.0;
         c.motorMaximumForce = 6.0;
       },
       -0.2, 1,
       [](const RowArrays& r, const ZandcCoordinate&) {
         // Two rows could not both hold: one row for both.
         EXPECT_EQ(r.lower[0], -30.0);
         // The merged row takes the limit's 30 as its upper bound, not the motor's 6, and reaches
         // down to the motor's -30.
         EXPECT_EQ(r.upper[0], 30.0);
       }},
      {"a weak motor short of its upper limit meets it within the step",
       [](ZandcCoordinate& c) {
         c.control = kZandcControlMotorized;
         c.limitState = kZandcLimitOn;
         c.limit.upper.position = 1.0;
         c.limit.upper.maximumForce = 30.0;
         // At speed 2.0 the motor covers 0.02 in a step of 0.01, but only 0.01 is left before the
         // limit at 1.0. The limit is therefore enforced although the coordinate has not reached
         // it yet.
         c.motorDesiredVelocity = 2.0;
         c.motorMinimumForce = -5.0;
         c.motorMaximumForce = 5.0;
       },
       0.99, 2,
       [](const RowArrays& r, const ZandcCoordinate& c) {
         EXPECT_EQ(c.limitState, kZandcLimitEnforced);
         // The gap may close whole; the limit only pushes back.
         EXPECT_NEAR(r.phi[0], -0.01, 1e-15);
         // The error is negative, 0.99 - 1.0 = -0.01, for an upper limit that is still ahead. The
         // gap bit marks the row as such a distance still open.
         EXPECT_TRUE(r.mode[0] & kZandcRowGap);
         EXPECT_EQ(r.lower[0], -30.0);
         EXPECT_EQ(r.upper[0], 0.0);
         EXPECT_EQ(r.velocity[1], 2.0);
         EXPECT_EQ(r.upper[1], 5.0);
       }},
      {"motor slows to reach the upper limit",
       [](ZandcCoordinate& c) {
         // No force limits are set here, and the result is one motor row with a reduced speed
         // instead of a limit row beside it. The limit state accordingly stays on and does not
         // become enforced.
         c.control = kZandcControlMotorized;
         c.limitState = kZandcLimitOn;
         c.limit.upper.position = 1.0;
         c.motorDesiredVelocity = 2.0;
         c.motorLoss = 0.5;
       },
       0.99, 1,
       [h](const RowArrays& r, const ZandcCoordinate& c) {
         EXPECT_EQ(c.limitState, kZandcLimitOn);
         // The target is 0.9 of the speed that would close the gap in one step: 0.9 x 0.01 / 0.01
         // = 0.9 in place of the desired 2.0. Held for the step, it ends at 0.999, short of the
         // limit.
         EXPECT_NEAR(r.velocity[0], 0.9 * (1.0 - 0.99) / h, 1e-12);
         // The motor's loss reaches the row multiplied by 1/h: 0.5 x 100 = 50.
         EXPECT_EQ(r.epsilon[0], 0.5 * 100.0);
         EXPECT_EQ(r.gamma[0], 0.0);
         EXPECT_EQ(r.mode[0], static_cast<uint32_t>(kZandcRowLinear | kZandcRowVelocity | kZandcRowControlled |
                                                    kZandcRowWarmStart));
       }},
      {"motor target that would reverse is 0",
       [](ZandcCoordinate& c) {
         c.control = kZandcControlMotorized;
         c.limitState = kZandcLimitOn;
         // The measured position is 5e-15 past this limit, too little to produce a limit row. The
         // slowing rule alone would give 0.9 x (-5e-15) / 0.01, a tiny speed backwards; the target
         // is held at 0 instead.
         c.limit.upper.position = 1.0;
         c.motorDesiredVelocity = 2.0;
       },
       1.0 + 5e-15, 1, [](const RowArrays& r, const ZandcCoordinate&) { EXPECT_EQ(r.velocity[0], 0.0); }},
      {"lock below the lower limit moves to it",
       [](ZandcCoordinate& c) {
         c.control = kZandcControlLocked;
         c.limitState = kZandcLimitOn;
         c.limit.lower.position = 0.0;
         c.lockPosition = -0.5;
       },
       0.3, 1,
       [](const RowArrays& r, const ZandcCoordinate& c) {
         // The lock asked for -0.5, outside the limit at 0. It is written back into the coordinate
         // as 1e-14, a hair inside the limit, and the row's error is measured from that new
         // position.
         EXPECT_EQ(c.lockPosition, 1e-14);
         EXPECT_EQ(r.phi[0], 0.3 - 1e-14);
         // The lock does not pull back below where the coordinate is.
         EXPECT_EQ(c.lockVelocity, 0.0);
       }},
      {"plastic lock yields to its maximum force",
       [](ZandcCoordinate& c) {
         // Holding the lock at 5.0 from a position of 0 would take 5.0 / 0.01 = 500, far over the
         // maximum of 10. The lock slips until its stretch is what 10 can hold: 0.01 x 10 = 0.1.
         c.control = kZandcControlLocked;
         c.lockPlastic = 1;
         c.lockCompliance = 0.01;
         c.lockDamping = 1.0;
         c.lockMaximumForce = 10.0;
         c.lockMinimumForce = -10.0;
         c.lockPosition = 5.0;
       },
       0.0, 1,
       [](const RowArrays& r, const ZandcCoordinate& c) {
         EXPECT_DOUBLE_EQ(c.lockPosition, 0.0 + 0.01 * 10.0);
         EXPECT_DOUBLE_EQ(r.phi[0], -0.1);
         // Softness rule at 1/h = 100.
         const double gamma = 1.0 / (0.01 * 1.0 * 100.0 + 1.0);
         // With these numbers gamma is 1 / (1 + 1) = 0.5 and epsilon is 100 x 100 x 0.01 x 0.5 =
         // 50.
         EXPECT_DOUBLE_EQ(r.gamma[0], gamma);
         EXPECT_DOUBLE_EQ(r.epsilon[0], 100.0 * 100.0 * 0.01 * gamma);
       }},
      {"a travelling lock, already moved for the step, measures from where it started it",
       [h](ZandcCoordinate& c) {
         c.control = kZandcControlLocked;
         // The target started the step at 0.5 and was advanced by 2.0 x 0.01 to 0.52 before the
         // call. The error is taken from 0.52 - 0.02 = 0.5; measuring from 0.52 would count the
         // motion twice, once in the error and once in the row's velocity.
         c.lockPosition = 0.5 + 2.0 * h;
         c.lockVelocity = 2.0;
       },
       0.5, 1,
       [](const RowArrays& r, const ZandcCoordinate& c) {
         // On its target: no error, the target's rate; the step ends on the moved position.
         EXPECT_NEAR(r.phi[0], 0.0, 1e-15);
         EXPECT_EQ(r.velocity[0], 2.0);
         EXPECT_EQ(c.lockPosition, 0.5 + 2.0 * 0.01);
       }},
      {"a travelling plastic lock yields from where it started the step",
       [h](ZandcCoordinate& c) {
         c.control = kZandcControlLocked;
         c.lockPlastic = 1;
         c.lockCompliance = 0.01;
         c.lockMaximumForce = 10.0;
         c.lockMinimumForce = -10.0;
         c.lockPosition = 5.0 + 2.0 * h;
         c.lockVelocity = 2.0;
       },
       0.0, 1,
       [h](const RowArrays& r, const ZandcCoordinate& c) {
         // The yield acts on the position at the start of the step, which slips from 5.0 to 0.1;
         // the step's travel of 0.02 is then added back, giving 0.12.
         EXPECT_NEAR(c.lockPosition, 0.1 + 2.0 * h, 1e-15);
         // Stretched by its maximum force, no further.
         EXPECT_NEAR(r.phi[0], -0.1, 1e-15);
       }},
      {"free without limits gives no row",
       [](ZandcCoordinate& c) { c.internalPosition = 0.7; }, 0.3, 0,
       [](const RowArrays& r, const ZandcCoordinate& c) {
         // With no row to write, the writer leaves the stored position at 0.7 and does not take
         // over the measured 0.3.
         EXPECT_EQ(c.internalPosition, 0.7);
         EXPECT_TRUE(std::isnan(r.phi[0]));
       }},
  };
  // The two sides are not negatives of each other, so a writer that filled one slot by mirroring
  // the other would fail.
  const double j0[6] = {0, 0, 1, 0.5, 0, 0};
  const double j1[6] = {0, 0, -1, 0, -0.25, 0};
  for (const CoordinateCase& test : cases) {
    SCOPED_TRACE(test.name);
    ZandcCoordinate c;
    ZandcCoordinateInit(&c);
    test.setUp(c);
    RowArrays rows;
    EXPECT_EQ(ZandcAddCoordinateRowsMeasured(&rows.view, rows.view.jacobian, 0, &c, &k, test.value, 0.0, j0, j1),
              test.rows);
    if (test.rows > 0) {
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rows.jacobian(0, 0)[i], j0[i]);
        EXPECT_EQ(rows.jacobian(1, 0)[i], j1[i]);
      }
    }
    test.check(rows, c);
  }
}

// The stored position 0.9 and the first measurement 0.95 both lie below the lock position of 1.0,
// so the motor keeps running. At 1.05 the position has been passed: the control turns into a lock
// within the same call, and the row written is already the lock's, with error 0.05.
TEST(RowsCoordinates, MotorStopsAtItsLockPosition) {
  const ZandStepConstants k = stepConstants();
  ZandcCoordinate c;
  ZandcCoordinateInit(&c);
  c.control = kZandcControlMotorized;
  c.motorStopAtLock = 1;
  c.lockPosition = 1.0;
  c.internalPosition = 0.9;
  const double j[6] = {1, 0, 0, 0, 0, 0};
  RowArrays rows;
  ZandcAddCoordinateRowsMeasured(&rows.view, rows.view.jacobian, 0, &c, &k, 0.95, 0.0, j, j);
  EXPECT_EQ(c.control, kZandcControlMotorized);
  // Back to NaN, so the error checked below can only come from the second call.
  rows.reset(16);
  ZandcAddCoordinateRowsMeasured(&rows.view, rows.view.jacobian, 0, &c, &k, 1.05, 0.0, j, j);
  EXPECT_EQ(c.control, kZandcControlLocked);
  EXPECT_EQ(rows.phi[0], 1.05 - 1.0);
}

TEST(RowsCoordinates, LimitRowsBounceAndSpring) {
  const ZandStepConstants k = stepConstants();
  ZandcCoordinate c;
  ZandcCoordinateInit(&c);
  c.limitState = kZandcLimitOn;
  c.limit.lower.position = 0.0;
  c.limit.lower.restitution = 0.5;
  c.limit.lower.compliance = 0.001;
  c.limit.lower.damping = 10.0;
  c.positionOffset = -0.1;
  c.velocity = -2.0;
  // Free: the excess is predicted a step ahead; the error is the present position's.
  EXPECT_TRUE(ZandcCoordinateUpdateLimitExcess(&c, &k));
  // The prediction adds one step of motion to the present excess: -0.1 + (-2.0 x 0.01) = -0.12.
  // The row's error below stays at -0.1, since the row's own velocity accounts for the motion.
  EXPECT_DOUBLE_EQ(c.limitExcess, -0.1 - 0.02);
  ZandcCoordinateUpdateControlState(&c);
  RowArrays rows;
  ZandcAddCoordinateLimitRow(&rows.view, &k, 0, &c);
  EXPECT_DOUBLE_EQ(rows.phi[0], -0.1);
  EXPECT_DOUBLE_EQ(rows.velocity[0], 1.0);  // bounce: 0 - (-2 x 0.5)
  EXPECT_EQ(rows.lower[0], 0.0);
  EXPECT_EQ(rows.upper[0], DBL_MAX);
  const double gamma = 1.0 / (0.001 * 10.0 * 100.0 + 1.0);
  EXPECT_DOUBLE_EQ(rows.gamma[0], gamma);
  // A negative compliance leaves the row without force.
  c.limit.lower.compliance = -1.0;
  // The excess and control state from the calls above are kept; only the arrays are cleared, so
  // the changed outcome is due to the compliance alone.
  rows.reset(16);
  ZandcAddCoordinateLimitRow(&rows.view, &k, 0, &c);
  EXPECT_EQ(rows.lower[0], 0.0);
  EXPECT_EQ(rows.upper[0], 0.0);
  EXPECT_EQ(rows.mode[0], static_cast<uint32_t>(kZandcRowControlled));
}

TEST(RowsBudget, NoWriterGoesPastTheBudget) {
  KyTest::LogCapture log;
  const double frames[6][16] = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.1, 0.2, 0.3, 1},
                                {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  const double arms[6][3] = {};
  // The budget is 2 but the arrays still hold 16 rows. A write to row 2 would land in valid memory
  // and be seen as a lost NaN.
  RowArrays rows(2);
  EXPECT_EQ(ZandcAddSphericalRows(&rows.view, rows.view.jacobian, 0, frames, arms, -1), 2);
  EXPECT_TRUE(std::isnan(rows.phi[2]));
  EXPECT_EQ(rows.mode[2], 0u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rows.jacobian(0, 2)[i], 0.0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "ZandcAddSphericalRows: row budget of 2 reached, row not written.\n"));
  EXPECT_EQ(ZandcAddSphericalRows(&rows.view, rows.view.jacobian, 0, frames, arms, 1), 2);
  // Starting at row 2 with a budget of 2 leaves no room at all, so the count is 0: the budget is
  // an end index, not a number of rows per call.
  EXPECT_EQ(ZandcAddDot1Row(&rows.view, rows.view.jacobian, 2, frames[0], frames[1]), 0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "ZandcAddDot1Row: row budget of 2 reached, row not written.\n"));

  // The hinge's axis rows come from a three-row lock but own two rows: with one left, one.
  // Raw storage, as a pool element is: a record is never destroyed as an object.
  alignas(ZandcConstraint) unsigned char storage[sizeof(ZandcConstraint)] = {};
  ZandcConstraint& core = *reinterpret_cast<ZandcConstraint*>(storage);
  core.bodyCount = 2;
  core.attachmentFrames[0][0] = core.attachmentFrames[0][5] = core.attachmentFrames[0][10] = 1.0;
  core.attachmentFrames[1][0] = core.attachmentFrames[1][5] = core.attachmentFrames[1][10] = 1.0;
  RowArrays hinge(3);
  // Starting at row 2, the three-row lock would reach rows 3 and 4, past the budget of 3. Only row
  // 2 may be written, and row 3 must remain NaN.
  EXPECT_EQ(ZandcAddHingeAxisRows(&core, &hinge.view, hinge.view.jacobian, 2, frames), 1);
  EXPECT_TRUE(std::isnan(hinge.phi[3]));

  // A locked coordinate beyond its limit wants two rows; with one row left the lock is dropped.
  ZandStepConstants k = stepConstants();
  ZandcCoordinate c;
  ZandcCoordinateInit(&c);
  c.control = kZandcControlLocked;
  c.limitState = kZandcLimitOn;
  c.limit.upper.position = 0.0;
  const double j[6] = {1, 0, 0, 0, 0, 0};
  RowArrays last(4);
  EXPECT_EQ(ZandcAddCoordinateRowsMeasured(&last.view, last.view.jacobian, 3, &c, &k, 1.0, 0.0, j, j), 1);
  // The limit row takes the last place and firstRow points to it, whereas with room for both it
  // would point to the lock's row after it.
  EXPECT_EQ(c.firstRow, 3);
  EXPECT_EQ(last.upper[3], 0.0);  // the limit row
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "ZandcAddCoordinateRowsMeasured: row budget of 4 reached, row not written.\n"));
}

TEST(RowsBudget, ABuildsBudgetIsItsMaximumRowsUpToSixteen) {
  ZandsConstraints* rows = static_cast<ZandsConstraints*>(ZanMemoryAPI.createZeroed(sizeof(ZandsConstraints)));
  // The storage comes zeroed and gets its allocator before the reserve call that has to obtain the
  // arrays.
  rows->memory = &ZanMemoryAPI;
  // Mind the argument order: the 48 comes last in the reserve call and directly after the record
  // in the clear call.
  ZandsConstraintsReserve(rows, 4, 4, 48);
  ZandsConstraintsClear(rows, 48, 4, 4);
  ZandcJacobianScratch scratch;
  ZandcRowView view;
  // The granted budget is the request held between 0 and 16 and then cut to the free rows: 13
  // gives 13, 40 gives 16, -1 gives 0, and 13 with five rows free gives 5.
  ZandcRowViewBegin(&view, &scratch, rows, 13);
  EXPECT_EQ(view.rowBudget, 13);
  EXPECT_EQ(view.phi, rows->phi);
  ZandcRowViewBegin(&view, &scratch, rows, 40);
  EXPECT_EQ(view.rowBudget, 16);
  ZandcRowViewBegin(&view, &scratch, rows, -1);
  EXPECT_EQ(view.rowBudget, 0);
  // Nor more than the partition has room for.
  rows->rowCount = rows->rowCapacity - 5;
  // The view's arrays begin at the first unused row, so its row 0 is row rowCount of the partition
  // and rows already there are not overwritten.
  ZandcRowViewBegin(&view, &scratch, rows, 13);
  EXPECT_EQ(view.rowBudget, 5);
  EXPECT_EQ(view.phi, rows->phi + rows->rowCount);
  ZandsConstraintsDestroy(rows);
}

}  // namespace
