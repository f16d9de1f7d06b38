// A box carried onto the next roller of a conveyor, the roller longer than the box is wide and its
// axis a hair off the box's bottom face (the box sunk a little unevenly into the rollers it rides
// on): where the roller's side lies under the box it is sunk within the contact threshold, while
// its far ends, beyond the box's sides, reach deeper. The roller is taken onto the face by what
// lies under the box: the face's normal, a contact at each side of the box as deep as the side is
// sunk there. Its far ends made the edge a step, and the edge's tipped normal threw the box up off
// the rollers.
#include <cmath>

#include "../support/box_pair_util.h"

namespace box_edge_onto_roller {

using ZancTest::BoxPair;
using ZancTest::Transform;

class BoxEdgeOntoRoller : public ZancTest::Fixture {};

constexpr double kHalf[3] = {0.2, 0.15, 0.1};  // the box, at the origin
constexpr double kRadius = 0.06;
constexpr double kHalfLength = 0.3;  // the roller reaches 0.15 beyond each side of the box

struct Roller {
  double sunk;     // how deep the side lies under the face's middle
  double tilt;     // the roller's axis turned up out of the face's plane, radians
  bool ahead;      // beside the box's front, the box moving onto it; else behind it, leaving it
  bool ontoFace;   // expected: the face takes it (else the deeper side is a step, its edge stays)
};

// The box moves along +x at 1 m/s; the roller lies across it along y, its axis turned by `tilt`
// about x, with the box's end edge inside its side. Its side lies sunk + y tan(tilt) above the face.
void place(BoxPair& p, const Roller& c) {
  p.setBoxA(kHalf[0], kHalf[1], kHalf[2]);
  p.useCylinder(kRadius, kHalfLength);
  p.v[0][0] = 1.0;
  const double deepest = c.sunk + kHalf[1] * std::fabs(std::tan(c.tilt));
  const double offset = 0.5 * std::sqrt(2.0 * kRadius * deepest);  // the edge well inside the side
  const double x = c.ahead ? kHalf[0] + offset : -kHalf[0] - offset;
  const double z = -kHalf[2] - kRadius * std::cos(c.tilt) + c.sunk;
  p.t[1] = Transform::rotation(1, 0, 0, M_PI / 2 + c.tilt, x, 0, z);
}

TEST_F(BoxEdgeOntoRoller, TakenOntoTheFaceByWhatLiesUnderTheBox) {
  const Roller cases[] = {
      // Under the box at most 1.825 to 1.9 mm, within the threshold; at the roller's ends 2.05 to
      // 3.4 mm, beyond it.
      {0.001, 0.006, true, true},    {0.0004, 0.01, true, true},     {0.0016, 0.0015, true, true},
      {0.001, -0.006, true, true},   {0.001, 0.006, false, true},    {0.0004, -0.01, false, true},
      // Under the box 1 mm at most, at the ends 1.6 mm.
      {0.0004, 0.004, true, true},   {0.0004, -0.004, false, true},
      // Under the box 2.25 mm, deeper than the threshold: a step, its edge stays.
      {0.0021, 0.001, true, false},  {0.0021, -0.001, false, false},
  };
  for (const Roller& c : cases) {
    SCOPED_TRACE(testing::Message() << "sunk " << c.sunk << " tilt " << c.tilt << (c.ahead ? " ahead" : " behind"));
    BoxPair p;
    ASSERT_NEAR(p.threshold(), 0.002, 1e-12);
    place(p, c);
    ASSERT_EQ(p.run(ZancBoxCylinder), 1);
    ASSERT_GT(p.result.contactCount, 0);
    if (!c.ontoFace) {
      // The edge's normal, tipped away from the roller's axis.
      EXPECT_GT(std::fabs(p.result.contacts[0].normal[0]), 0.01);
      continue;
    }
    ASSERT_EQ(p.result.contactCount, 2);
    for (int i = 0; i < 2; ++i) {
      const ZancContact& k = p.result.contacts[i];
      EXPECT_NEAR(k.normal[2], 1.0, 1e-12);
      EXPECT_NEAR(k.position[2], -kHalf[2], 1e-12);  // on the face's plane
      EXPECT_NEAR(std::fabs(k.position[1]), kHalf[1], 1e-9);  // at the box's sides
      EXPECT_NEAR(k.separation, -(c.sunk + k.position[1] * std::tan(c.tilt)), 1e-9);
    }
  }
}

}  // namespace box_edge_onto_roller
