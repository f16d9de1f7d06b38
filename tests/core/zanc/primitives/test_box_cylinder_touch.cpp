// A box face resting on a cylinder's side, as a box rests on a roller: the contacts lie on the
// cylinder's top line under the face, with the face's normal and the depth of the touch, in
// overlap and across a gap within the contact tolerance.
#include <cmath>

#include "../support/box_pair_util.h"

namespace {

using ZancTest::BoxPair;
using ZancTest::Transform;

class BoxOnCylinderSide : public ZancTest::Fixture {};

struct RestCase {
  double x;      // the roller's axis under the box, from the box centre along x
  double yaw;    // the box turned about the vertical
  double depth;  // how far the face sinks into the roller; below 0 a gap
};

// Box 0.4 x 0.3 x 0.2 at the origin, a roller of radius 0.06 and length 0.6 along y below it.
TEST_F(BoxOnCylinderSide, ContactsOnTheTopLineWithTheFaceNormal) {
  const double r = 0.06, hz = 0.1;
  const RestCase cases[] = {{0.0, 0.0, 0.0},       {0.0, 0.0, 0.001},     {0.0, 0.0, 0.003},
                            {0.12, 0.0, 0.001},    {-0.17, 0.0, 0.003},   {0.05, 0.1, 0.002},
                            {0.0, 0.0, -0.0005},   {0.0, 0.0, -0.0015},   {0.12, 0.1, -0.001}};
  for (const RestCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " yaw " << c.yaw << " depth " << c.depth);
    BoxPair p;
    p.setBoxA(0.2, 0.15, hz);
    p.useCylinder(r, 0.3);
    p.t[0] = Transform::rotation(0, 0, 1, c.yaw);
    const double top = -hz + c.depth;
    p.t[1] = Transform::rotation(1, 0, 0, M_PI / 2, c.x, 0, top - r);
    ASSERT_EQ(p.run(ZancBoxCylinder), 1);
    ASSERT_GE(p.result.contactCount, 2);
    double lo = 1e9, hi = -1e9;
    for (int i = 0; i < p.result.contactCount; ++i) {
      const ZancContact& k = p.result.contacts[i];
      EXPECT_NEAR(k.normal[2], 1.0, 1e-12);
      EXPECT_NEAR(k.position[0], c.x, 1e-9);  // on the top line, not off it
      EXPECT_NEAR(k.separation, -c.depth, 1e-9);
      lo = std::fmin(lo, k.position[1]);
      hi = std::fmax(hi, k.position[1]);
    }
    // The line spans the face above it.
    const double halfChord = c.yaw == 0.0 ? 0.15 : 0.15 / std::cos(c.yaw);
    EXPECT_LT(lo, -halfChord + 0.02);
    EXPECT_GT(hi, halfChord - 0.02);
  }
}

// The box rolled 0.002 rad about the roller's axis' cross direction, its middle 0.1 mm into the
// roller: one end of the touch line sinks 0.4 mm, the other stays 0.2 mm below the face. Both ends
// touch, each at its own separation, so the box cannot rock onto the raised end.
TEST_F(BoxOnCylinderSide, TiltedFaceKeepsTheRaisedEndOfTheLine) {
  const double r = 0.06, hz = 0.1, roll = 0.002, depth = 0.0001;
  BoxPair p;
  p.setBoxA(0.2, 0.15, hz);
  p.useCylinder(r, 0.3);
  p.t[0] = Transform::rotation(1, 0, 0, roll);
  // The face's height over the roller's top line at y: -hz / cos(roll) + y tan(roll).
  const double top = -hz / std::cos(roll) + depth;
  p.t[1] = Transform::rotation(1, 0, 0, M_PI / 2, 0, 0, top - r);
  ASSERT_EQ(p.run(ZancBoxCylinder), 1);
  ASSERT_EQ(p.result.contactCount, 2);
  double lo = 1.0, hi = -1.0;
  for (int i = 0; i < 2; ++i) {
    const ZancContact& k = p.result.contacts[i];
    EXPECT_NEAR(k.position[0], 0.0, 1e-9);
    lo = std::fmin(lo, k.separation);
    hi = std::fmax(hi, k.separation);
  }
  // Along the face's normal, the line's ends at y = +-0.15 cos(roll) lie 0.15 sin(roll) apart
  // from its middle.
  const double cosine = std::cos(roll), rise = 0.15 * std::sin(roll);
  EXPECT_NEAR(lo, (-depth - rise / cosine) * cosine, 1e-6);
  EXPECT_NEAR(hi, (-depth + rise / cosine) * cosine, 1e-6);
  EXPECT_GT(hi, 0.0);
}

// Across a gap beyond the threshold nothing touches; a box edge beside the roller's shoulder
// across a gap gets no contact either (only overlap pushes it), while its face over the top line
// does.
TEST_F(BoxOnCylinderSide, GapsBeyondTheThresholdAndBesideTheShoulder) {
  const double r = 0.06, hz = 0.1;
  BoxPair p;
  p.setBoxA(0.2, 0.15, hz);
  p.useCylinder(r, 0.3);
  p.t[1] = Transform::rotation(1, 0, 0, M_PI / 2, 0, 0, -hz - p.threshold() * 1.01 - r);
  EXPECT_EQ(p.run(ZancBoxCylinder), 0);
  // The top line 5 mm beyond the box's end, the face level with it: the edge 0.2 mm above the
  // curved side.
  p.t[1] = Transform::rotation(1, 0, 0, M_PI / 2, 0.205, 0, -hz - r);
  EXPECT_EQ(p.run(ZancBoxCylinder), 0);
  // Sunk 0.5 mm there, the edge overlaps: pushed out along the roller's radius.
  p.t[1] = Transform::rotation(1, 0, 0, M_PI / 2, 0.205, 0, -hz - r + 0.0005);
  ASSERT_EQ(p.run(ZancBoxCylinder), 1);
  ASSERT_GT(p.result.contactCount, 0);
  const double rho = std::hypot(0.005, r - 0.0005);
  for (int i = 0; i < p.result.contactCount; ++i) {
    const ZancContact& k = p.result.contacts[i];
    EXPECT_NEAR(k.normal[0], -0.005 / rho, 1e-9);
    EXPECT_NEAR(k.normal[2], (r - 0.0005) / rho, 1e-9);
  }
}

}  // namespace
