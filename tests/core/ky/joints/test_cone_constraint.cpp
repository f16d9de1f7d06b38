// The cone constraint: the secondary axes it derives, and its half angle.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/joints/KyConeConstraint.h"
#include "ZandBaseConstraint.h"
#include "ZandcConeDistanceJoints.h"
#include "../fixtures/manual_step_util.h"

namespace {

using Ky::KyConeConstraint;

constexpr double kPi = 3.14159265358979323846;

using ManualStep::Resetting;

TEST(ConeConstraint, SecondaryAxisIsCrossedWithYOrZByTheSignedComponents) {
  struct Case {
    double axis[3], secondary[3];
  };
  const Case cases[] = {{{0, 0, 1}, {-1, 0, 0}}, {{1, 0, 0}, {0, -1, 0}}, {{0, 0, -1}, {1, 0, 0}}};
  // One cone through the sequence: each axis derives its secondary afresh, whatever came before;
  // setAxis1 reaches slot 0 only, setAxis2 slot 1.
  KyConeConstraint cone;
  const double* frames[2] = {cone.getZanConstraint()->core.attachmentFrames[0],
                             cone.getZanConstraint()->core.attachmentFrames[1]};
  const double untouched[3] = {1, 0, 0};
  for (const Case& c : cases) {
    cone.setAxis1(c.axis);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(frames[0][k], c.axis[k], 1e-12) << k;
      EXPECT_NEAR(frames[0][4 + k], c.secondary[k], 1e-12) << k;
      EXPECT_NEAR(frames[1][k], untouched[k], 1e-12) << k;
    }
  }
  for (const Case& c : cases) {
    cone.setAxis2(c.axis);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(frames[1][k], c.axis[k], 1e-12) << k;
      EXPECT_NEAR(frames[1][4 + k], c.secondary[k], 1e-12) << k;
    }
  }
}

TEST(ConeConstraint, HalfAngleIsStoredWithItsCosineAndResetOpensTheCone) {
  KyConeConstraint cone;
  EXPECT_EQ(cone.getHalfAngle(), kPi);
  cone.setHalfAngle(0.5);
  const ZandConeConstraint* inner = reinterpret_cast<const ZandConeConstraint*>(cone.getZanConstraint());
  EXPECT_EQ(cone.getHalfAngle(), 0.5);
  EXPECT_EQ(inner->cosHalfAngle, std::cos(0.5));
  cone.setHalfAngle(-4.0);  // any value is taken
  EXPECT_EQ(cone.getHalfAngle(), -4.0);
  Resetting<KyConeConstraint>::reset(&cone);
  EXPECT_EQ(cone.getHalfAngle(), kPi);
  EXPECT_EQ(inner->cosHalfAngle, -1.0);
}

}  // namespace
