// The scene benchmarks' figures on hand-made states whose answers are known.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "SceneMetrics.h"

namespace {

using namespace KyScenes;

std::vector<BodyState> startOf(const Scene& scene) {
  std::vector<BodyState> states(scene.bodies.size());
  for (size_t i = 0; i < states.size(); ++i)
    for (int a = 0; a < 3; ++a) states[i].p[a] = scene.bodies[i].position[a];
  return states;
}

// A quarter turn about z: body x goes to world y, body -y to world x.
void quarterTurnAboutZ(BodyState& s) {
  s.q[0] = std::sqrt(0.5);
  s.q[3] = std::sqrt(0.5);
}

TEST(SceneMetrics, TheStandardScenesHaveTheirSizes) {
  EXPECT_EQ(makeScene("pyramid10").bodies.size(), 55u);
  EXPECT_EQ(makeScene("pyramid20").bodies.size(), 210u);
  const Scene chain = makeScene("chain30");
  EXPECT_EQ(chain.bodies.size(), 30u);
  EXPECT_EQ(chain.joints.size(), 30u);
  EXPECT_NEAR(chain.energyScale, 2207.25, 1e-9);
  EXPECT_EQ(makeScene("rain1000").bodies.size(), 1005u);  // the open box's five walls first
  EXPECT_TRUE(makeScene("pyramid3").bodies.empty());
  // The top cube of a pyramid sits on the middle of the row below it, one metre up.
  const Scene p = makePyramid(3);
  EXPECT_DOUBLE_EQ(p.bodies[5].position[0], 0.0);
  EXPECT_DOUBLE_EQ(p.bodies[5].position[2], 2.5);
  EXPECT_DOUBLE_EQ(p.bodies[0].position[0], -1.001);
  EXPECT_NEAR(p.bodies[0].inertia[0], 166.67, 0.01);
}

TEST(SceneMetrics, DisplacementIsTheLargestMoveOfADynamicBody) {
  Scene scene = makePyramid(2);
  std::vector<BodyState> states = startOf(scene);
  SceneMetrics metrics(scene, states);
  metrics.observe(states);
  EXPECT_EQ(metrics.maxDisplacement(), 0.0);
  states[1].p[0] += 3.0;
  states[1].p[2] += 4.0;
  states[2].p[1] += 1.0;
  metrics.observe(states);
  EXPECT_DOUBLE_EQ(metrics.maxDisplacement(), 5.0);
  states[0].q[2] = std::numeric_limits<double>::quiet_NaN();
  metrics.observe(states);
  EXPECT_EQ(metrics.maxDisplacement(), std::numeric_limits<double>::infinity());
}

TEST(SceneMetrics, JointErrorFollowsTheAnchorsThroughTheOrientationAndKeepsItsLargest) {
  const Scene scene = makeChain(2);
  std::vector<BodyState> states = startOf(scene);
  SceneMetrics metrics(scene, states);
  metrics.observe(states);
  EXPECT_NEAR(metrics.maxJointError(), 0.0, 1e-15);
  // Turned about its centre (0.75, 0, 20), the second link's left end goes to (0.75, -0.25, 20).
  quarterTurnAboutZ(states[1]);
  metrics.observe(states);
  EXPECT_NEAR(metrics.maxJointError(), std::sqrt(2.0) * 0.25, 1e-12);
  // The first joint holds the world point (0, 0, 20): moving the first link up opens it.
  states = startOf(scene);
  states[0].p[2] += 1.0;
  metrics.observe(states);
  EXPECT_NEAR(metrics.maxJointError(), 1.0, 1e-12);
}

TEST(SceneMetrics, EnergyCountsSpinInTheBodysOwnAxes) {
  const Scene scene = makeChain(2);
  ASSERT_NEAR(scene.energyScale, kGravity * (0.25 + 0.75), 1e-12);
  std::vector<BodyState> states = startOf(scene);
  SceneMetrics metrics(scene, states);
  // World x is the turned link's -y, across its axis: 0.0214583, not 0.00125.
  quarterTurnAboutZ(states[1]);
  states[1].w[0] = 2.0;
  states[0].v[1] = 1.0;
  states[0].p[2] -= 0.1;
  const double expected = 0.5 * 0.0214583 * 4.0 + 0.5 * 1.0 - 1.0 * kGravity * 0.1;
  EXPECT_NEAR(energy(scene, states) - energy(scene, startOf(scene)), expected, 1e-12);
  metrics.observe(states);
  EXPECT_NEAR(metrics.energyDrift(), expected / scene.energyScale, 1e-12);
  metrics.observe(startOf(scene));
  EXPECT_NEAR(metrics.energyDrift(), 0.0, 1e-15);
  EXPECT_NEAR(metrics.maxEnergyDeviation(), std::fabs(expected) / scene.energyScale, 1e-12);
}

TEST(SceneMetrics, ABodyOnTheBoxsFaceOrNotFiniteHasEscaped) {
  const Scene scene = makeRain(2, 1);
  ASSERT_EQ(scene.bodies.size(), 9u);
  std::vector<BodyState> states = startOf(scene);
  SceneMetrics metrics(scene, states);
  metrics.observe(states);
  EXPECT_EQ(metrics.escaped(), 0);
  states[0].p[2] = 100.0;  // a wall: never counted
  states[5].p[0] = 1.0;    // on the inner face
  states[6].p[2] = 2.4999;
  states[7].v[1] = std::numeric_limits<double>::infinity();
  states[8].p[2] = 0.1;  // on the floor's top
  metrics.observe(states);
  EXPECT_EQ(metrics.escaped(), 3);
}

TEST(SceneMetrics, TheContactScenesAreBuiltAsDescribed) {
  const Scene wall = makeScene("ballwall60");
  ASSERT_EQ(wall.bodies.size(), 61u);  // the ball first
  ASSERT_EQ(wall.joints.size(), 1u);
  // The line's two ends meet at the start, 10 m from the ball's centre.
  std::vector<BodyState> states = startOf(wall);
  SceneMetrics metrics(wall, states);
  metrics.observe(states);
  EXPECT_NEAR(metrics.maxJointError(), 0.0, 1e-12);
  const double* line = wall.joints[0].local[1];
  EXPECT_NEAR(std::sqrt(line[0] * line[0] + line[1] * line[1] + line[2] * line[2]), 10.0, 1e-12);
  EXPECT_EQ(makeScene("ballwall4").bodies.size(), 5u);
  EXPECT_EQ(makeScene("ballwall16").bodies.size(), 17u);

  // The first slab turns about its leading bottom edge: that edge does not move at the start.
  const Scene dominoes = makeScene("toppling20");
  ASSERT_EQ(dominoes.bodies.size(), 20u);
  const Body& first = dominoes.bodies[0];
  const double edge[3] = {0.5 * first.size[0], 0.0, -0.5 * first.size[2]};  // from the centre
  const double* w = first.angularVelocity;
  const double at[3] = {first.velocity[0] + w[1] * edge[2] - w[2] * edge[1],
                        first.velocity[1] + w[2] * edge[0] - w[0] * edge[2],
                        first.velocity[2] + w[0] * edge[1] - w[1] * edge[0]};
  EXPECT_NEAR(std::fabs(at[0]) + std::fabs(at[1]) + std::fabs(at[2]), 0.0, 1e-12);
  EXPECT_GT(w[1], 0.0);  // the top towards the next slab, +x

  const Scene heap = makeScene("heap200");
  ASSERT_EQ(heap.bodies.size(), 201u);
  EXPECT_TRUE(heap.bodies[0].kinematic);
  EXPECT_TRUE(heap.bodies[0].isStatic());
  EXPECT_DOUBLE_EQ(heap.friction, 0.6);
  for (size_t i = 1; i < heap.bodies.size(); ++i)
    for (int a = 0; a < 3; ++a) {
      EXPECT_GE(heap.bodies[i].size[a], 0.05);
      EXPECT_LE(heap.bodies[i].size[a], 0.1);
    }
}

TEST(SceneMetrics, MovedCountsFromTheFirstCountedBodyAndLostBodiesFailTheScene) {
  const Scene scene = makeScene("ballwall4");
  std::vector<BodyState> states = startOf(scene);
  SceneMetrics metrics(scene, states);
  states[0].p[0] += 5.0;  // the ball: not counted
  states[1].p[0] += 0.3;
  states[2].p[1] += 0.2;  // under the threshold
  metrics.observe(states);
  EXPECT_EQ(metrics.counted(), 1);
  EXPECT_FALSE(metrics.asDescribed());  // two must move
  states[3].p[2] = 3.0;
  metrics.observe(states);
  EXPECT_EQ(metrics.counted(), 2);
  EXPECT_TRUE(metrics.asDescribed());
  states[4].p[2] = -0.5;  // through the ground
  metrics.observe(states);
  EXPECT_EQ(metrics.lost(), 1);
  EXPECT_FALSE(metrics.asDescribed());
}

TEST(SceneMetrics, ToppledIsALeanPastTheScenesAngleAboutAnyHorizontalAxis) {
  const Scene scene = makeTopplingDominoes(3);
  std::vector<BodyState> states = startOf(scene);
  SceneMetrics metrics(scene, states);
  const double lean = 25.0 * 3.14159265358979323846 / 180.0, small = 10.0 * 3.14159265358979323846 / 180.0;
  states[0].q[0] = std::cos(0.5 * lean), states[0].q[2] = std::sin(0.5 * lean);  // about y
  states[1].q[0] = std::cos(0.5 * small), states[1].q[1] = std::sin(0.5 * small);  // about x, too little
  quarterTurnAboutZ(states[2]);  // upright still
  metrics.observe(states);
  EXPECT_EQ(metrics.counted(), 1);
  EXPECT_FALSE(metrics.asDescribed());
  states[1].q[0] = std::cos(0.5 * lean), states[1].q[1] = -std::sin(0.5 * lean);
  states[2].q[0] = 0.0, states[2].q[1] = 1.0, states[2].q[3] = 0.0;  // upside down
  metrics.observe(states);
  EXPECT_EQ(metrics.counted(), 3);
  EXPECT_TRUE(metrics.asDescribed());
}

TEST(SceneMetrics, StandingAndContainedScenesSayWhetherTheyHeld) {
  const Scene pyramid = makePyramid(2);
  std::vector<BodyState> states = startOf(pyramid);
  SceneMetrics stands(pyramid, states);
  states[2].p[0] += 0.2;
  stands.observe(states);
  EXPECT_TRUE(stands.asDescribed());
  states[2].p[0] += 0.1;
  stands.observe(states);
  EXPECT_FALSE(stands.asDescribed());

  const Scene rain = makeRain(2, 1);
  states = startOf(rain);
  SceneMetrics inside(rain, states);
  states[5].v[2] = -3.0;
  inside.observe(states);
  EXPECT_TRUE(inside.asDescribed());
  EXPECT_DOUBLE_EQ(inside.largestSpeed(), 3.0);
  states[6].p[0] = 1.5;
  inside.observe(states);
  EXPECT_FALSE(inside.asDescribed());
}

}  // namespace
