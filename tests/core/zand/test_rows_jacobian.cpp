// Every row block's Jacobian is the rate of its position error: over random poses and
// velocities, (phi(t + dt) - phi(t)) / dt = J v.
#include <functional>
#include <string>

#include "test_rows_fixture.h"

namespace {

using namespace RowsTest;

// Builds the rows of one block on the record's current poses; returns the row count.
using Block = std::function<int32_t(ZandcConstraint* core, RowArrays& rows)>;

// The build function runs twice per trial, at the poses and again a moment later, so it must
// depend on nothing but the record's current state. The name appears in failure messages.
struct BlockCase {
  std::string name;
  Block build;
};

// Shared by the block functions and overwritten by each of them. A block has to call
// ZandcComputeAttachmentFrames before reading these, or it would work on the poses of the previous
// build and the difference in error would vanish.
double frames[6][16];
double leverArms[6][3];

// Frames are stored by columns of four: columns 0 to 2 are the axes, and elements 12 to 14 hold
// the attachment point.
const double* column(int slot, int c) { return frames[slot] + 4 * c; }

// A slot of 0 or 1 expresses the rows in that slot's axes, -1 in the world's.
int32_t spherical(ZandcConstraint* core, RowArrays& rows, int32_t slot) {
  ZandcComputeAttachmentFrames(core, frames, leverArms);
  return ZandcAddSphericalRows(&rows.view, rows.view.jacobian, 0, frames, leverArms, slot);
}

int32_t dot2(ZandcConstraint* core, RowArrays& rows, int32_t slot) {
  ZandcComputeAttachmentFrames(core, frames, leverArms);
  double d[3];
  // The separation points from slot 1's attachment point to slot 0's; the order fixes the sign of
  // the error and so of the Jacobian.
  for (int i = 0; i < 3; ++i) d[i] = frames[0][12 + i] - frames[1][12 + i];
  return ZandcAddDot2Row(&rows.view, rows.view.jacobian, 0, d, column(slot, 1), leverArms, slot);
}

int32_t lockRows(ZandcConstraint* core, RowArrays& rows) {
  ZandcComputeAttachmentFrames(core, frames, leverArms);
  const int32_t relative[2] = {1, 1};
  double attachment[2][4];
  // The lock works on quaternions, so the attachment rotations are converted here. The bodies' own
  // orientations are passed separately, which is how the second build sees the moved poses.
  ZanQuaternionFromMatrix4TM(attachment[0], core->attachmentFrames[0]);
  ZanQuaternionFromMatrix4TM(attachment[1], core->attachmentFrames[1]);
  // A target away from the identity, so the rows do not sit at their zero.
  const double axis[3] = {0.48, -0.6, 0.64};
  double t[4];
  axisAngle(axis, 0.7, t);
  const double s[3] = {0, 0, 0};
  return ZandcAddSphericalLockRows(&rows.view, rows.view.jacobian, 0, core->bodyVelocities[0],
                                   core->bodyVelocities[1], relative, attachment, core->bodyOrientations[0],
                                   core->bodyOrientations[1], t, s);
}

// The lock row of a coordinate measured and written by the coordinate procedure.
int32_t coordinateLock(ZandcConstraint* core, RowArrays& rows, int32_t kind, int32_t slot) {
  ZandcComputeAttachmentFrames(core, frames, leverArms);
  // A fresh coordinate for each build keeps the first measurement from influencing the second. The
  // lock position of 0.1 is the same in both, so it cancels in the difference and only the
  // measured motion remains.
  ZandcCoordinate c;
  ZandcCoordinateInit(&c);
  c.kind = kind;
  c.referenceSlot = slot;
  c.axisIndex = 2;
  c.control = kZandcControlLocked;
  c.lockPosition = 0.1;
  ZandStepConstants k;
  k.timeStep = 0.01;
  k.invTimeStep = 100.0;
  return ZandcAddCoordinateRows(core, &rows.view, rows.view.jacobian, 0, &c, &k, frames, leverArms);
}

const std::vector<BlockCase>& blocks() {
  // Built once and reused by the trials. The lambdas hold no state of their own; what they work on
  // is the record, the row arrays and the shared frames.
  static const std::vector<BlockCase> cases = {
      {"spherical world axes", [](ZandcConstraint* c, RowArrays& r) { return spherical(c, r, -1); }},
      {"spherical slot 0 axes", [](ZandcConstraint* c, RowArrays& r) { return spherical(c, r, 0); }},
      {"spherical slot 1 axes", [](ZandcConstraint* c, RowArrays& r) { return spherical(c, r, 1); }},
      {"dot1",
       [](ZandcConstraint* c, RowArrays& r) {
         ZandcComputeAttachmentFrames(c, frames, leverArms);
         return ZandcAddDot1Row(&r.view, r.view.jacobian, 0, column(0, 0), column(1, 1));
       }},
      {"dot2 slot 0", [](ZandcConstraint* c, RowArrays& r) { return dot2(c, r, 0); }},
      {"dot2 slot 1", [](ZandcConstraint* c, RowArrays& r) { return dot2(c, r, 1); }},
      {"distance",
       [](ZandcConstraint* c, RowArrays& r) {
         ZandcComputeAttachmentFrames(c, frames, leverArms);
         double d[3];
         for (int i = 0; i < 3; ++i) d[i] = frames[0][12 + i] - frames[1][12 + i];
         // The final 1 asks for the error to be written. With 0 it would stay NaN and there would
         // be nothing to differentiate. The rest length 0.3 cancels in the difference.
         return ZandcAddDistanceRow(&r.view, r.view.jacobian, 0, d, leverArms, 0.3, 1);
       }},
      {"spherical lock", lockRows},
      {"hinge axes",
       [](ZandcConstraint* c, RowArrays& r) {
         ZandcComputeAttachmentFrames(c, frames, leverArms);
         return ZandcAddHingeAxisRows(c, &r.view, r.view.jacobian, 0, frames);
       }},
      {"linear coordinate slot 0",
       [](ZandcConstraint* c, RowArrays& r) { return coordinateLock(c, r, kZandcCoordinateLinear, 0); }},
      {"linear coordinate slot 1",
       [](ZandcConstraint* c, RowArrays& r) { return coordinateLock(c, r, kZandcCoordinateLinear, 1); }},
      {"distance coordinate",
       [](ZandcConstraint* c, RowArrays& r) { return coordinateLock(c, r, kZandcCoordinateDistance, 0); }},
  };
  return cases;
}

using ZandTest::advance;
using ZandTest::Pose;

class RowsJacobian : public WorldFixture {};

TEST_F(RowsJacobian, EveryBlockRowIsTheRateOfItsError) {
  std::mt19937 rng(20261212);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  // Small enough that the curvature of the motion adds an error of about the size of dt, large
  // enough that rounding, about 1e-16 / 1e-7 = 1e-9, stays far below the tolerance of 1e-5.
  const double dt = 1e-7;
  for (int trial = 0; trial < 20; ++trial) {
    Pose pose[2];
    for (Pose& b : pose) {
      double n = 0.0;
      for (double& c : b.q) {
        c = uniform(rng);
        n += c * c;
      }
      // The squared length is summed over all four components before this loop divides, so the
      // result is a unit quaternion.
      for (double& c : b.q) c /= std::sqrt(n);
      for (int i = 0; i < 3; ++i) {
        b.p[i] = 2.0 * uniform(rng);
        b.v[i] = uniform(rng);
        b.w[i] = uniform(rng);
      }
    }
    ZandBody* a = makeBody(pose[0].q, pose[0].p);
    ZandBody* b = makeBody(pose[1].q, pose[1].p);
    ZandBaseConstraint* record = makeRecord(a, b);
    ZandWorldInsertConstraint(record);
    for (int s = 0; s < 2; ++s) {
      double axis0[3], axis1[3], point[3];
      for (int i = 0; i < 3; ++i) {
        axis0[i] = uniform(rng);
        axis1[i] = uniform(rng);
        // The attachment point is given in world space, up to 0.5 from the body's centre along
        // each axis, so the lever arms are not zero and the angular parts of the Jacobians are
        // exercised.
        point[i] = pose[s].p[i] + 0.5 * uniform(rng);
      }
      ZandConstraintSetAttachmentPosition(record, s, point[0], point[1], point[2]);
      ZandConstraintSetAttachmentAxes(record, s, axis0, axis1);
    }
    ZandcConstraint* core = &record->core;
    ZandBody* body[2] = {a, b};
    for (int s = 0; s < 2; ++s) {
      for (int i = 0; i < 3; ++i) {
        // The solver's velocity keeps the linear part in elements 0 to 2 and the angular part in 4
        // to 6; element 3 is skipped. A Jacobian row has no such gap: its angular part starts at
        // 3.
        body[s]->solver.velocity[i] = pose[s].v[i];
        body[s]->solver.velocity[4 + i] = pose[s].w[i];
      }
    }
    // The lock block hands these pointers on, and without them it writes no Jacobian, so the test
    // stops here if they are missing.
    ASSERT_NE(core->bodyVelocities[0], nullptr);
    ASSERT_NE(core->bodyVelocities[1], nullptr);

    for (const BlockCase& block : blocks()) {
      RowArrays now;
      const int32_t n = block.build(core, now);
      ASSERT_GT(n, 0) << block.name;
      for (int s = 0; s < 2; ++s) {
        double q[4], p[3];
        // The step starts from the stored pose, not from the body, so errors do not build up from
        // block to block.
        advance(pose[s], dt, q, p);
        placeBody(body[s], q, p);
      }
      RowArrays later;
      ASSERT_EQ(block.build(core, later), n) << block.name;
      // The bodies go back to the starting poses before the next block is built; otherwise its
      // first build would see the moved ones.
      for (int s = 0; s < 2; ++s) placeBody(body[s], pose[s].q, pose[s].p);
      for (int32_t row = 0; row < n; ++row) {
        double jv = 0.0;
        for (int s = 0; s < 2; ++s) {
          const double* j = now.jacobian(s, row);
          for (int i = 0; i < 3; ++i) jv += j[i] * pose[s].v[i] + j[3 + i] * pose[s].w[i];
        }
        const double rate = (later.phi[row] - now.phi[row]) / dt;
        // The tolerance is relative for rates above 1 and absolute below, so a rate near 0 does
        // not demand impossible precision.
        EXPECT_NEAR(rate, jv, 1e-5 * std::max(1.0, std::fabs(jv)))
            << block.name << ", row " << row << ", trial " << trial;
      }
    }
  }
}

}  // namespace
