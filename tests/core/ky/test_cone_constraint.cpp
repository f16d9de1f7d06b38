// The cone constraint: the secondary axes it derives, and its half angle.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/KyConeConstraint.h"
#include "ZandBaseConstraint.h"
#include "ZandcConeDistanceJoints.h"

namespace {

using Ky::KyConeConstraint;

constexpr double kPi = 3.14159265358979323846;

template <class Joint>
struct Resetting : Joint {
  // Naming _reset through the derived class gives access to it even where it is protected in
  // Joint, while the resulting member pointer can still be called on a plain Joint.
  static void reset(Joint* j) { (j->*(&Resetting::_reset))(); }
};

TEST(ConeConstraint, SecondaryAxisIsCrossedWithYOrZByTheSignedComponents) {
  struct Case {
    double axis[3], secondary[3];
  };
  // Each secondary is the axis crossed with +Y or +Z: (0,0,1) x Y = (-1,0,0), (1,0,0) x Z =
  // (0,-1,0), and (0,0,-1) x Y = (1,0,0).
  const Case cases[] = {{{0, 0, 1}, {-1, 0, 0}}, {{1, 0, 0}, {0, -1, 0}}, {{0, 0, -1}, {1, 0, 0}}};
  for (const Case& c : cases) {
    KyConeConstraint cone;
    cone.setAxis1(c.axis);
    cone.setAxis2(c.axis);
    for (int slot : {0, 1}) {
      const double* frame = cone.getZanConstraint()->core.attachmentFrames[slot];
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(frame[k], c.axis[k], 1e-12) << slot << k;
        // Frame rows are four doubles wide, so the second axis starts at index 4.
        EXPECT_NEAR(frame[4 + k], c.secondary[k], 1e-12) << slot << k;
      }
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
  // The angle is -4 here, so reading pi afterwards shows that the reset wrote it; cos(pi) is -1.
  Resetting<KyConeConstraint>::reset(&cone);
  EXPECT_EQ(cone.getHalfAngle(), kPi);
  EXPECT_EQ(inner->cosHalfAngle, -1.0);
}

}  // namespace
