// Measurement of coordinates and the fixed outcomes of degenerate inputs.
#include "KyTestSupport.h"
#include "test_rows_fixture.h"

namespace {

using namespace RowsTest;

// A pure rotation: the translation is zero, which is enough for angle measurements.
void rotationFrame(const double axis[3], double angle, double frame[16]) {
  double q[4];
  axisAngle(axis, angle, q);
  const double origin[3] = {0, 0, 0};
  quaternionToTransform(q, origin, frame);
}

TEST(RowsMeasurement, AnglesUnwrapToTheNearerTurn) {
  // Seen from b towards e, the vector a stands at 3.1, just short of half a turn.
  const double a[3] = {std::cos(3.1), std::sin(3.1), 0.0};
  const double b[3] = {1, 0, 0};
  const double e[3] = {0, 1, 0};
  // Of the angles 3.1 + 2 pi n, the one nearest to the old value is wanted. From -3.1 that is 3.1
  // - 2 pi = -3.183, only 0.083 away, where 3.1 itself would look like a jump of 6.2.
  EXPECT_NEAR(ZandcUnwrapAngle(-3.1, a, b, e), 3.1 - 2 * M_PI, 1e-12);
  EXPECT_NEAR(ZandcUnwrapAngle(0.0, a, b, e), 3.1, 1e-12);
  // Several turns away.
  EXPECT_NEAR(ZandcUnwrapAngle(6 * M_PI, a, b, e), 3.1 + 6 * M_PI, 1e-9);

  ZandcCoordinate c;
  ZandcCoordinateInit(&c);
  // The stored position is the old value that the unwrapping starts from. Measuring keeps it as
  // startPosition.
  c.internalPosition = -3.1;
  EXPECT_NEAR(ZandcMeasureAngleAxes(&c, a, b, e), 3.1 - 2 * M_PI, 1e-12);
  EXPECT_EQ(c.startPosition, -3.1);
}

TEST(RowsMeasurement, AngleAboutZIsMinusTheTurnOfFrameOneForBothReferenceSlots) {
  const double z[3] = {0, 0, 1};
  for (int32_t slot = 0; slot < 2; ++slot) {
    for (double theta : {0.4, -1.2, 2.9}) {
      double frames[6][16];
      rotationFrame(z, 0.0, frames[0]);
      rotationFrame(z, theta, frames[1]);
      // A new coordinate for each angle, since a stored position from the previous one would steer
      // the unwrapping. The expected angles lie within half a turn of 0.
      ZandcCoordinate c;
      ZandcCoordinateInit(&c);
      c.kind = kZandcCoordinateAngular;
      c.axisIndex = 2;
      c.referenceSlot = slot;
      EXPECT_NEAR(ZandcCoordinateMeasureAngle(&c, frames), -theta, 1e-12) << "slot " << slot;
    }
  }
  // Start -3.1, measured 3.1: frame 1 turned by -3.1.
  double frames[6][16];
  rotationFrame(z, 0.0, frames[0]);
  // A turn of -3.1 measures as +3.1 because of the sign rule tested above. Starting from -3.1,
  // this again unwraps to 3.1 - 2 pi.
  rotationFrame(z, -3.1, frames[1]);
  ZandcCoordinate c;
  ZandcCoordinateInit(&c);
  c.kind = kZandcCoordinateAngular;
  c.axisIndex = 2;
  c.internalPosition = -3.1;
  EXPECT_NEAR(ZandcCoordinateMeasureAngle(&c, frames), 3.1 - 2 * M_PI, 1e-12);
  EXPECT_EQ(c.startPosition, -3.1);
}

TEST(RowsMeasurement, OrientationLockErrorsAreTwiceTheHalfAngleSine) {
  const double x[3] = {1, 0, 0};
  for (double angle : {0.3, -1.1, 2.5}) {
    RowArrays rows;
    double q0[4];
    axisAngle(x, angle, q0);
    // With the body orientations passed as null, these quaternions alone supply the rotation
    // between the two sides: the turn about x on side 0 and the identity on side 1.
    const double relative[2][4] = {{q0[0], q0[1], q0[2], q0[3]}, {1, 0, 0, 0}};
    const int32_t flags[2] = {1, 1};
    const double t[4] = {1, 0, 0, 0};
    const double s[3] = {0, 0, 0};
    ASSERT_EQ(ZandcAddSphericalLockRows(&rows.view, rows.view.jacobian, 0, nullptr, nullptr, flags, relative, nullptr,
                                        nullptr, t, s),
              3);
    // For an angle of 0.3 the error is 2 sin(0.15) = 0.2989, close to the angle itself; for 2.5 it
    // is 1.898, clearly less. Code that reads this error as an angle is right only for small
    // turns.
    EXPECT_NEAR(rows.phi[0], 2 * std::sin(angle / 2), 1e-12);
    EXPECT_NEAR(rows.phi[1], 0.0, 1e-12);
    EXPECT_NEAR(rows.phi[2], 0.0, 1e-12);
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(rows.mode[r], static_cast<uint32_t>(kZandcRowAngular | kZandcRowPosition));
      // The largest finite double stands for no bound, so the lock may push either way without
      // limit.
      EXPECT_EQ(rows.lower[r], -1.7976931348623157e308);
      EXPECT_EQ(rows.upper[r], 1.7976931348623157e308);
    }
    // Without velocity pointers no Jacobian is written.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rows.jacobian(0, 0)[i], 0.0);
  }
}

TEST(RowsMeasurement, CoincidentPointsGiveADistanceRowAlongX) {
  RowArrays rows;
  const double d[3] = {0, 0, 0};
  const double arms[6][3] = {{0, 1, 0}, {0, 0, 2}};
  // A zero separation has no direction to normalise. The row falls back to the x axis, and the
  // error is still the length minus the rest length: 0 - 0.25 = -0.25.
  ASSERT_EQ(ZandcAddDistanceRow(&rows.view, rows.view.jacobian, 0, d, arms, 0.25, 1), 1);
  EXPECT_EQ(rows.phi[0], -0.25);
  const double* j0 = rows.jacobian(0, 0);
  const double* j1 = rows.jacobian(1, 0);
  EXPECT_EQ(j0[0], 1.0);
  EXPECT_EQ(j1[0], -1.0);
  // r0 x (1, 0, 0) = (0, 0, -1); -(r1 x (1, 0, 0)) = (0, -2, 0).
  EXPECT_EQ(j0[5], -1.0);
  EXPECT_EQ(j1[4], -2.0);
  EXPECT_EQ(rows.mode[0], static_cast<uint32_t>(kZandcRowLinear | kZandcRowPosition));
  // Without the error, neither the error nor the bounds are written.
  RowArrays bare;
  // The last argument 0 leaves error and bounds to the caller, who must fill them in before the
  // row is complete.
  ZandcAddDistanceRow(&bare.view, bare.view.jacobian, 0, d, arms, 0.25, 0);
  EXPECT_TRUE(std::isnan(bare.phi[0]));
  EXPECT_TRUE(std::isnan(bare.lower[0]));
}

class RowsMeasurementOnRecord : public WorldFixture {};

TEST_F(RowsMeasurementOnRecord, CoordinateValuesAndVelocitiesFollowTheFrames) {
  const double p1[3] = {0.5, -1.0, 2.0};
  ZandBody* a = makeBody();
  ZandBody* b = makeBody(nullptr, p1);
  ZandBaseConstraint* record = makeRecord(a, b);
  ZandWorldInsertConstraint(record);
  ZandConstraintSetAttachmentPosition(record, 0, 1.0, 2.0, 3.0);
  ZandConstraintSetAttachmentPosition(record, 1, 0.5, -1.0, 2.0);
  ZandcCoordinate c;
  ZandcCoordinateInit(&c);
  c.axisIndex = 1;
  // d = (0.5, 3, 1): along the y axis of slot 0, and its length.
  EXPECT_DOUBLE_EQ(ZandcCoordinateLinearValue(&record->core, &c), 3.0);
  EXPECT_DOUBLE_EQ(c.internalPosition, 3.0);
  EXPECT_DOUBLE_EQ(ZandcCoordinateDistanceValue(&record->core, &c), std::sqrt(0.25 + 9 + 1));
  // Body 0 moves along y at 2 and turns about z at 1: the point (1, 2, 3) moves by (-2, 3, 0).
  a->solver.velocity[1] = 2.0;
  // Elements 4 to 6 are angular, so 6 is the turn about z. It moves the point by (0, 0, 1) x (1,
  // 2, 3) = (-2, 1, 0), and the linear 2 along y makes that (-2, 3, 0).
  a->solver.velocity[6] = 1.0;
  c.kind = kZandcCoordinateLinear;
  EXPECT_DOUBLE_EQ(ZandcCoordinateGetVelocity(&record->core, &c), 3.0);
  EXPECT_DOUBLE_EQ(c.velocity, 3.0);
  c.kind = kZandcCoordinateAngular;
  c.axisIndex = 2;
  // The turn of body 0 counts as positive, which agrees with the measured angle being minus the
  // turn of frame 1.
  EXPECT_DOUBLE_EQ(ZandcCoordinateGetVelocity(&record->core, &c), 1.0);
  // Without solver bodies on either slot, 0.
  ZandBodySleep(a, 0);
  // Both bodies have to sleep, since one left awake would still have a velocity to contribute.
  // Sleeping also clears the record's solver body pointers, checked next.
  ZandBodySleep(b, 0);
  EXPECT_EQ(record->core.solverBodies[0], nullptr);
  EXPECT_EQ(ZandcCoordinateGetVelocity(&record->core, &c), 0.0);
}

// Without a spin-axis body the hinge's axis rows are the orientation lock's rows about y and z,
// moved down one; the third row, which a builder may have written before, ends all 0.
TEST_F(RowsMeasurementOnRecord, HingeAxisRowsMoveTheLockDownAndClearItsThirdRow) {
  const double axisA[3] = {0.48, -0.6, 0.64};
  const double axisB[3] = {0.0, 0.6, 0.8};
  double qa[4], qb[4];
  axisAngle(axisA, 0.7, qa);
  axisAngle(axisB, -0.4, qb);
  const double pb[3] = {1.0, 0.5, -0.2};
  ZandBody* a = makeBody(qa);
  ZandBody* b = makeBody(qb, pb);
  ZandBaseConstraint* record = makeRecord(a, b);
  ZandWorldInsertConstraint(record);
  // These axis pairs are neither of unit length nor perpendicular, and the two bodies have
  // different ones, so the attachment rotations take part in the result.
  const double x0[3] = {0.2, 1.0, -0.3}, y0[3] = {1.0, -0.1, 0.4};
  const double x1[3] = {-0.5, 0.3, 1.0}, y1[3] = {0.7, 1.0, 0.1};
  ZandConstraintSetAttachmentAxes(record, 0, x0, y0);
  ZandConstraintSetAttachmentAxes(record, 1, x1, y1);
  ZandcConstraint* core = &record->core;
  ASSERT_NE(core->bodyVelocities[0], nullptr);
  ASSERT_NE(core->bodyVelocities[1], nullptr);

  // The reference: a full orientation lock towards the identity target, written at row 0. The
  // hinge rows are compared with its rows 1 and 2.
  RowArrays lock;
  const int32_t relative[2] = {1, 1};
  double attachment[2][4];
  ZanQuaternionFromMatrix4TM(attachment[0], core->attachmentFrames[0]);
  ZanQuaternionFromMatrix4TM(attachment[1], core->attachmentFrames[1]);
  const double t[4] = {1, 0, 0, 0};
  const double s[3] = {0, 0, 0};
  ASSERT_EQ(ZandcAddSphericalLockRows(&lock.view, lock.view.jacobian, 0, core->bodyVelocities[0],
                                      core->bodyVelocities[1], relative, attachment, core->bodyOrientations[0],
                                      core->bodyOrientations[1], t, s),
            3);

  // A start other than 0 reveals any index that forgets the first row.
  const int32_t k = 3;
  RowArrays rows;
  for (int32_t r = k; r < k + 3; ++r) {
    // Filled with 7 instead of NaN, as if a builder had been here before. Values that the hinge
    // code fails to overwrite or clear would still read 7, and the full mode bits show which of
    // them survive.
    rows.phi[r] = rows.velocity[r] = rows.lower[r] = rows.upper[r] = rows.epsilon[r] = rows.gamma[r] = 7.0;
    rows.mode[r] = 0xffu;
    for (int slot = 0; slot < 2; ++slot)
      for (int i = 0; i < 6; ++i) rows.scratch.rows[slot][6 * r + i] = 7.0;
  }
  double frames[6][16], arms[6][3];
  ZandcComputeAttachmentFrames(core, frames, arms);
  ASSERT_EQ(ZandcAddHingeAxisRows(core, &rows.view, rows.view.jacobian, k, frames), 2);

  for (int32_t n = 0; n < 2; ++n) {
    // Row 3 must hold the lock's row 1 and row 4 its row 2; the lock's row 0, the turn about the
    // hinge's free axis, is dropped.
    const int32_t r = k + n, from = n + 1;
    EXPECT_EQ(rows.phi[r], lock.phi[from]) << "row " << r;
    EXPECT_EQ(rows.velocity[r], lock.velocity[from]) << "row " << r;
    EXPECT_EQ(rows.lower[r], lock.lower[from]) << "row " << r;
    EXPECT_EQ(rows.upper[r], lock.upper[from]) << "row " << r;
    // The kind bits are the lock's; the builder's other bits stay.
    EXPECT_EQ(rows.mode[r], (0xffu & ~static_cast<uint32_t>(kZandcRowLinear | kZandcRowAngular | kZandcRowPosition |
                                                             kZandcRowVelocity)) |
                                lock.mode[from])
        << "row " << r;
    for (int slot = 0; slot < 2; ++slot)
      for (int i = 0; i < 6; ++i) EXPECT_EQ(rows.jacobian(slot, r)[i], lock.jacobian(slot, from)[i]) << "row " << r;
  }
  EXPECT_NE(rows.phi[k], 0.0);  // the poses hold a real error, so the check above is not of zeros

  // Two rows are reported, but the lock wrote three, so the leftover at row 5 has to be wiped. Its
  // mode goes to 0 entirely, while the two kept rows retain the builder's other bits.
  const int32_t cleared = k + 2;
  for (const double v : {rows.phi[cleared], rows.velocity[cleared], rows.lower[cleared], rows.upper[cleared],
                         rows.epsilon[cleared], rows.gamma[cleared]})
    EXPECT_EQ(v, 0.0);
  EXPECT_EQ(rows.mode[cleared], 0u);
  for (int slot = 0; slot < 2; ++slot)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rows.jacobian(slot, cleared)[i], 0.0) << "slot " << slot;
  // Past the three rows nothing is written.
  EXPECT_TRUE(std::isnan(rows.phi[k + 3]));
}

}  // namespace
