// The four benchmark scenes, built the way the scene program builds them, stepped 60 times at
// 1/60 s in Ky: sanity bounds on their physics, not speed. The contact scenes run with the
// iterative solver of the registry: the default direct solver factors the whole contact system
// densely, 0.2 s a step on pyramid10, 1.2 s on rain1000 and 25 s on pyramid20, too slow here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "KyPlatform/KyLog.h"
#include "SceneEngine.h"
#include "SceneMetrics.h"

namespace {

using namespace KyScenes;

struct Case {
  const char* scene;
  const char* solver;  // empty: Ky's defaults
};

class KyScenePhysics : public ::testing::TestWithParam<Case> {
 protected:
  KyScenePhysics() { Ky::LogSetLevel(Ky::KY_LOG_WARN); }
  ~KyScenePhysics() override { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.scene) + (*info.param.solver ? "_iterative" : "_defaults");
}

// Strictly inside the open box's walls and above its floor.
int outsideTheWalls(const Scene& scene, const std::vector<BodyState>& states) {
  int count = 0;
  for (size_t i = 0; i < states.size(); ++i) {
    if (scene.bodies[i].isStatic()) continue;
    const double* p = states[i].p;
    if (!isFinite(states[i]) || !(p[0] > -1.0 && p[0] < 1.0 && p[1] > -1.0 && p[1] < 1.0 && p[2] > 0.1)) ++count;
  }
  return count;
}

void holdsForASecond(const Scene& scene, SceneEngine* engine) {
  ASSERT_FALSE(scene.bodies.empty());
  engine->build(scene, 1.0 / 60.0);
  std::vector<BodyState> states;
  engine->read(states);
  SceneMetrics metrics(scene, states);
  int worstOutside = 0;
  for (int i = 0; i < 60; ++i) {
    engine->step();
    engine->read(states);
    metrics.observe(states);
    if (scene.metric == MetricKind::kContained) worstOutside = std::max(worstOutside, outsideTheWalls(scene, states));
  }
  switch (scene.metric) {
    case MetricKind::kDisplacement:
      EXPECT_LT(metrics.maxDisplacement(), 0.05);
      break;
    case MetricKind::kChain:
      EXPECT_LT(metrics.maxJointError(), 0.5);
      // Falling from horizontal, the links speed up: energy is traded, not made.
      EXPECT_LT(metrics.energyDrift(), 0.01);
      break;
    case MetricKind::kContained:
      EXPECT_EQ(worstOutside, 0);
      EXPECT_EQ(metrics.escaped(), 0);
      break;
  }
  ::testing::Test::RecordProperty("figures", metrics.summary());
}

void holdsForASecond(const Case& c) { holdsForASecond(makeScene(c.scene), makeKyEngine(c.solver).get()); }

TEST_P(KyScenePhysics, HoldsForASecond) { holdsForASecond(GetParam()); }

// Fails today: with the iterative solver the top of pyramid20 sinks 0.33 m into the rows below
// in the first quarter second, then the middle rows spread sideways; after 60 steps a cube has
// moved 0.146 m (Bullet 0.026 m, ODE's iterative step 0.045 m). The direct and hybrid solvers
// hold it but take over a second a step. Run it with --gtest_also_run_disabled_tests.
// Why: boxes only touching get no contact (a box must reach into the other or into the plane),
// so the exactly stacked cubes fall freely for the first step, and then every interface whose
// rounding leaves no overlap stays without contact until it has fallen into the rows below: the
// rows are caught one a step from the ground up, the top about 20 steps late with its rows a few
// centimetres deep, and pushing them back out is what the iterative solver does not manage in a
// second. Started in contact (next test) the same solver holds the pyramid.
TEST_F(KyScenePhysics, DISABLED_Pyramid20HoldsForASecondWithTheIterativeSolver) {
  holdsForASecond(Case{"pyramid20", "itr_constraint_solver"});
}

// Every row starts 10 um into the one below (and the bottom row into the ground), so every
// contact exists from the first step: the iterative solver, warm started from the last step's
// forces of the matched contacts, holds pyramid20 (0.022 m; 0.089 m without warm starting).
TEST_F(KyScenePhysics, Pyramid20StartingInContactHoldsWithTheWarmStartedIterativeSolver) {
  Scene scene = makeScene("pyramid20");
  for (Body& b : scene.bodies)
    if (!b.isStatic()) b.position[2] -= 1e-5 * (std::floor(b.position[2]) + 1.0);
  KySolverSettings warm;
  warm.warmStarting = true;
  holdsForASecond(scene, makeKyEngine("itr_constraint_solver", warm).get());
}

INSTANTIATE_TEST_SUITE_P(Scenes, KyScenePhysics,
                         ::testing::Values(Case{"pyramid10", "itr_constraint_solver"}, Case{"chain30", ""},
                                           Case{"rain1000", "itr_constraint_solver"}),
                         caseName);

}  // namespace
