// A lying cylinder (a pipe, radius 8 cm, 1 m long) moving along its axis onto a crossed one (a
// roller, radius 6 cm), their sides level, its end a centimetre short of the roller's top: the
// pair's contact is the one the pipe will have once over the roller, under the pipe's lowest
// generator with the common perpendicular of the axes as normal. Either model may be the pipe.
// At rest, moving back, climbing, falling, with the axes parallel or against a step the nearest
// points stand, the normal tipped back from the roller's axis towards the pipe's rim.
#include <cmath>

#include "ZancCylinderPairs.h"
#include "ZancPairRegistrars.h"
#include "../support/primitive_pair_util.h"

namespace {

class PipeOntoRoller : public ZancTest::Fixture {};

constexpr double kPipeR = 0.08, kPipeHalf = 0.5, kRollR = 0.06, kRollHalf = 0.3;

struct PipeOntoRollerCase {
  const char* what;
  double ahead;      // how far the roller's top lies beyond the pipe's end, along the pipe's axis
  double sides;      // the sides' separation, in thresholds
  double v[3];       // the pipe's velocity
  double spin;       // the roller's turn about its axis, rad/s
  bool parallel;     // the pipe lying along the roller, beyond its end, instead of across it
  bool level;        // the level contact expected
  double yaw = 0.0;  // the pipe turned about the vertical, radians
};

// The pipe (model `pipe`) along x, its end short of the roller's top (the roller along y at the
// origin). Returns the world normal from the roller towards the pipe, the contact's separation
// and position, and how many contacts.
int runPipeOntoRoller(const PipeOntoRollerCase& c, int pipe, double n[3], double* sep, double at[3]) {
  ZancTest::PrimitivePair p;
  const int roller = 1 - pipe;
  p.useCylinder(pipe, kPipeR, kPipeHalf);
  p.useCylinder(roller, kRollR, kRollHalf);
  const double tau = p.threshold();
  const double z = kRollR + kPipeR + c.sides * tau;
  if (c.parallel) {
    p.t[pipe] = ZancTest::Transform::rotation(1, 0, 0, M_PI / 2, 0.0, -(kRollHalf + kPipeHalf + c.ahead), z);
  } else {
    // The axis along (cos yaw, sin yaw, 0), its end `ahead` short of the roller's top.
    const double cs = std::cos(c.yaw), sn = std::sin(c.yaw);
    const double axes[3][3] = {{0, 0, -1}, {-sn, cs, 0}, {cs, sn, 0}};
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) p.t[pipe].m[4 * j + i] = axes[j][i];
    p.t[pipe].m[12] = -(kPipeHalf + c.ahead) * cs;
    p.t[pipe].m[13] = -(kPipeHalf + c.ahead) * sn;
    p.t[pipe].m[14] = z;
  }
  p.t[roller] = ZancTest::Transform::rotation(1, 0, 0, M_PI / 2);
  for (int k = 0; k < 3; ++k) p.v[pipe][k] = c.parallel ? 0.0 : c.v[k];
  if (c.parallel) p.v[pipe][1] = c.v[0];
  p.w[roller][1] = c.spin;
  if (p.run(ZancCylinderCylinder) != 1 || p.result.contactCount < 1) return 0;
  const double toward = pipe == 0 ? 1.0 : -1.0;  // the normal points from model 1 towards model 0
  for (int k = 0; k < 3; ++k) {
    n[k] = toward * p.contacts[0].normal[k];
    at[k] = p.contacts[0].position[k];
  }
  *sep = p.contacts[0].separation;
  return p.result.contactCount;
}

TEST_F(PipeOntoRoller, LevelSideComingOntoARollerTakesTheCommonPerpendicular) {
  // tau is 2 mm: a pipe's end 1 cm short of the roller's top has its rim 0.8 mm above the roller.
  const PipeOntoRollerCase cases[] = {
      {"carried onto it", 0.01, 0.0, {1.0, 0.0, 0.0}, 0.0, false, true},
      {"carried onto a turning roller", 0.01, 0.0, {1.0, 0.0, 0.0}, 1.0 / kRollR, false, true},
      {"sides apart by half the threshold", 0.01, 0.5, {3.0, 0.0, 0.0}, 0.0, false, true},
      {"sunk half the threshold", 0.012, -0.5, {3.0, 0.0, 0.0}, 3.0 / kRollR, false, true},
      {"bobbing a little", 0.01, 0.0, {1.0, 0.0, -0.1}, 0.0, false, true},
      {"turned a little about the vertical", 0.015, 0.0, {1.0, 0.0, 0.0}, 0.0, false, true, 0.15},
      {"turned, sunk a little", 0.01, -0.5, {2.0, 0.0, 0.0}, 0.0, false, true, -0.3},
      {"at rest", 0.01, 0.0, {0.0, 0.0, 0.0}, 0.0, false, false},
      {"at rest on a turning roller", 0.01, 0.0, {0.0, 0.0, 0.0}, 1.0 / kRollR, false, false},
      {"moving back", 0.01, 0.0, {-1.0, 0.0, 0.0}, 0.0, false, false},
      {"climbing", 0.01, 0.0, {1.0, 0.0, 0.5}, 0.0, false, false},
      {"falling", 0.01, 0.0, {1.0, 0.0, -0.5}, 0.0, false, false},
      {"axes parallel, end to end", 0.001, 0.0, {1.0, 0.0, 0.0}, 0.0, true, false},
      {"against a step", 0.01, -3.0, {1.0, 0.0, 0.0}, 0.0, false, false},
  };
  for (const PipeOntoRollerCase& c : cases)
    for (int pipe : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.what << ", the pipe model " << pipe);
      double n[3], sep, at[3];
      const int count = runPipeOntoRoller(c, pipe, n, &sep, at);
      ASSERT_GE(count, 1);
      if (c.level) {
        EXPECT_EQ(count, 1);
        EXPECT_NEAR(n[0], 0.0, 1e-12);
        EXPECT_NEAR(n[1], 0.0, 1e-12);
        EXPECT_NEAR(n[2], 1.0, 1e-12);
        EXPECT_NEAR(sep, c.sides * 0.002, 1e-12);
        // Over the roller's axis, so its turn moves nothing along the normal.
        EXPECT_NEAR(at[0], 0.0, 1e-12);
      } else if (!c.parallel) {
        // Tipped back from the roller's axis towards the pipe's end.
        EXPECT_LT(n[0], -0.05);
      } else {
        EXPECT_GT(std::fabs(n[1]), 0.05);
      }
    }
}

}  // namespace
