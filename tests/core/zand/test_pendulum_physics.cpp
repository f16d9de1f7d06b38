// Pendulums on the point and axis joints, stepped through the test harness at 60 Hz.
#include "test_joint_harness.h"

namespace {

using namespace JointTest;

// The pivot in the world as the body carries its attachment point.
void bodyPoint(const ZandBaseConstraint* r, int slot, const ZandBody* b, double out[3]) {
  const double* f = r->core.attachmentFrames[slot];
  const double* m = b->solver.transform;
  for (int i = 0; i < 3; ++i) out[i] = m[i] * f[12] + m[4 + i] * f[13] + m[8 + i] * f[14] + m[12 + i];
}

TEST(Pendulum, BallAndSocketSwingsWithTheCompoundPeriod) {
  Scene scene;
  const double angle = 0.1;
  const double p[3] = {std::sin(angle), -std::cos(angle), 0.0};
  ZandBody* bob = scene.addBody(1.0, 0.4, nullptr, p);
  ZandBaseConstraint* joint = scene.addJoint(ZandBallAndSocketCreate, bob, nullptr);
  ZandConstraintSetAttachmentPosition(joint, 0, 0, 0, 0);
  ZandConstraintSetAttachmentPosition(joint, 1, 0, 0, 0);
  scene.link(joint);

  std::vector<double> downCrossings;  // times at which x goes from + to -
  double drift = 0.0;
  double x = p[0];
  for (int n = 1; n <= 1200; ++n) {
    scene.step();
    double pivot[3];
    bodyPoint(joint, 0, bob, pivot);
    drift = std::max(drift, std::sqrt(pivot[0] * pivot[0] + pivot[1] * pivot[1] + pivot[2] * pivot[2]));
    const double next = bob->solver.transform[12];
    if (x > 0.0 && next <= 0.0) downCrossings.push_back((n - 1 + x / (x - next)) * kH);
    x = next;
  }
  ASSERT_GE(downCrossings.size(), 7u);
  const double period = (downCrossings.back() - downCrossings.front()) / double(downCrossings.size() - 1);
  const double expected = 2.0 * kPi * std::sqrt(1.4 / 9.81);
  EXPECT_NEAR(period, expected, 0.01 * expected);
  EXPECT_LT(drift, 1e-4);
}

TEST(Pendulum, HingeKeepsItsAxesAlignedUnderAnOffAxisSpin) {
  Scene scene;
  const double p[3] = {0.0, -1.0, 0.0};
  ZandBody* bob = scene.addBody(1.0, 0.4, nullptr, p);
  ZandBaseConstraint* hinge = scene.addJoint(ZandHingeCreate, bob, nullptr);
  const double axis[3] = {0, 0, 1}, secondary[3] = {1, 0, 0};
  for (int s = 0; s < 2; ++s) {
    ZandConstraintSetAttachmentPosition(hinge, s, 0, 0, 0);
    ZandConstraintSetAttachmentAxes(hinge, s, axis, secondary);
  }
  scene.link(hinge);
  bob->solver.velocity[4] = 1.0;  // about x, across the hinge axis
  bob->solver.velocity[6] = 0.5;  // and some swing about it
  double worst = 0.0;
  for (int n = 0; n < 600; ++n) {
    scene.step();
    // The body's hinge axis (frame 0's x) against the world's z.
    const double* f = hinge->core.attachmentFrames[0];
    const double* m = bob->solver.transform;
    double a[3];
    for (int i = 0; i < 3; ++i) a[i] = m[i] * f[0] + m[4 + i] * f[1] + m[8 + i] * f[2];
    worst = std::max(worst, std::acos(std::min(1.0, a[2] / std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]))));
  }
  EXPECT_LT(worst, 1e-4);
  // It still swings about the hinge.
  EXPECT_GT(std::fabs(bob->solver.velocity[6]) + std::fabs(bob->solver.transform[12]), 1e-3);
}

}  // namespace
