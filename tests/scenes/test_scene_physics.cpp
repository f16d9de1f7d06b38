// The four benchmark scenes, built the way the scene program builds them, stepped 60 times at
// 1/60 s in Ky: sanity bounds on their physics, not speed. The contact scenes run with the
// iterative solver of the registry: the default direct solver factors the whole contact system
// densely, 0.2 s a step on pyramid10, 1.2 s on rain1000 and 25 s on pyramid20, too slow here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "KyHeapCount.h"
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

// The iterative solver's settings for piles of bodies of `mass` kg: warm started from the last
// step's forces, 50 sweeps, and contacts of compliance 3e-5 m kg/N over the mass (3e-8 m/N for
// 1000 kg) with damping 0.03 s over that compliance (their error relaxed over 0.03 s).
KySolverSettings pileSettings(double mass) {
  KySolverSettings s;
  s.warmStarting = true;
  s.iterativeMaxIterations = 50;
  s.contactCompliance = 3e-5 / mass;
  s.contactDamping = 0.03 / s.contactCompliance;
  return s;
}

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
    case MetricKind::kMoved:
    case MetricKind::kToppled:
      break;  // scenes that move: not among these
  }
  ::testing::Test::RecordProperty("figures", metrics.summary());
}

void holdsForASecond(const Case& c) { holdsForASecond(makeScene(c.scene), makeKyEngine(c.solver).get()); }

TEST_P(KyScenePhysics, HoldsForASecond) { holdsForASecond(GetParam()); }

// Built exactly touching, with the iterative solver's settings for piles.
TEST_F(KyScenePhysics, Pyramid20HoldsForASecondWithTheIterativeSolversPileSettings) {
  holdsForASecond(makeScene("pyramid20"), makeKyEngine("itr_constraint_solver", pileSettings(1000.0)).get());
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

// n cubes of 1 m and `mass` kg, each resting exactly on the one below, the lowest on the ground.
Scene tower(int n, double mass = 1000.0) {
  Scene s;
  s.name = "tower";
  for (int k = 0; k < n; ++k) {
    Body b;
    b.shape = Shape::kBox;
    b.size[0] = b.size[1] = b.size[2] = 1.0;
    b.mass = mass;
    b.inertia[0] = b.inertia[1] = b.inertia[2] = mass / 6.0;
    b.position[2] = 0.5 + k;
    s.bodies.push_back(b);
  }
  return s;
}

// The largest displacement of any body over `seconds` at 1/60 s, observed every step.
double spread(const Scene& scene, SceneEngine* engine, double seconds) {
  engine->build(scene, 1.0 / 60.0);
  std::vector<BodyState> states;
  engine->read(states);
  SceneMetrics metrics(scene, states);
  const int steps = static_cast<int>(std::lround(seconds * 60.0));
  for (int i = 0; i < steps; ++i) {
    engine->step();
    engine->read(states);
    metrics.observe(states);
  }
  return metrics.maxDisplacement();
}

// The piles' span: 10 s, and a minute for a tower of ten, whose sway under unconverged sweeps
// grows until it topples; both shortened in the sanitized build where the libraries run slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kPileSeconds = 2.0;
constexpr double kMinute = 2.0;
#else
constexpr double kPileSeconds = 10.0;
constexpr double kMinute = 60.0;
#endif

// Built exactly touching, every interface is in contact from the first step: with the defaults
// the tower of ten neither drops at the start nor moves after, for a minute.
// A pile at rest on the defaults (one partition of over a thousand rows, its band matrix ordered
// anew or by the order kept from the last step) allocates nothing once its pools are grown, contacts
// coming and going as they do at rest.
TEST_F(KyScenePhysics, APyramidAtRestOnTheDefaultsStepsWithoutAllocating) {
  auto engine = makeKyEngine();
  engine->build(makeScene("pyramid10"), 1.0 / 60.0);
  for (int i = 0; i < 20; ++i) engine->step();
  EXPECT_EQ(KyTest::steadyHeapCalls([&] {
              for (int i = 0; i < 40; ++i) engine->step();
            }),
            0u);
}

TEST_F(KyScenePhysics, TowerOfTenBuiltTouchingStandsWithTheDefaults) {
  const Scene scene = tower(10);
  EXPECT_LT(spread(scene, makeKyEngine().get(), 0.1), 1e-3);
  EXPECT_LT(spread(scene, makeKyEngine().get(), kMinute), 1e-3);
}

// A pile stepped for `seconds` at 1/60 s: the largest displacement of any body over every step,
// and how far its footing walked, the largest sideways displacement of a body that started on the
// ground (a tall pile's sway carries its upper bodies, and their mean, but not its footing).
struct Walk {
  double farthest = 0.0;
  double footing = 0.0;
};

Walk walk(const Scene& scene, SceneEngine* engine, double seconds) {
  engine->build(scene, 1.0 / 60.0);
  std::vector<BodyState> states;
  Walk w;
  const int steps = static_cast<int>(std::lround(seconds * 60.0));
  for (int i = 0; i < steps; ++i) {
    engine->step();
    engine->read(states);
    for (size_t k = 0; k < states.size(); ++k) {
      const Body& b = scene.bodies[k];
      if (b.isStatic()) continue;
      if (!isFinite(states[k])) return {HUGE_VAL, HUGE_VAL};
      double d2 = 0.0;
      for (int a = 0; a < 3; ++a) d2 += (states[k].p[a] - b.position[a]) * (states[k].p[a] - b.position[a]);
      w.farthest = std::max(w.farthest, std::sqrt(d2));
      if (b.position[2] < b.size[2])
        w.footing = std::max(w.footing, std::hypot(states[k].p[0] - b.position[0], states[k].p[1] - b.position[1]));
    }
  }
  return w;
}

// The same scene with every body moved sideways by (dx, 0.7 dx).
Scene shifted(Scene scene, double dx) {
  for (Body& b : scene.bodies) {
    if (b.isStatic()) continue;
    b.position[0] += dx;
    b.position[1] += 0.7 * dx;
  }
  return scene;
}

// The iterative solver with its defaults leaves a tall column or a large pile unconverged, soft,
// but nothing pushes it sideways and it must not walk. Started from zero forces, the sweeps left
// the same sideways residue every step: two 1 kg cubes walked 4 mm, three 17 mm, a tower of ten
// 16.9 m and pyramid20 13.7 m in 10 s.
TEST_F(KyScenePhysics, StacksDoNotWalkWithTheIterativeSolversDefaults) {
  for (const int n : {2, 3}) {
    SCOPED_TRACE(n);
    const Walk w = walk(tower(n, 1.0), makeKyEngine("itr_constraint_solver").get(), kPileSeconds);
    EXPECT_LT(w.farthest, 1e-3);
  }
  // Which way a tall pile rocks turns on the last bits of its bodies' positions, so each tower is
  // also built a fraction of a millimetre aside. Figures: farthest 0.13 to 0.36 m, footing 1 to
  // 2 cm (the towers sway); pyramid20 0.26 m and 6 mm.
  const struct {
    const char* name;
    Scene scene;
    int builds;
  } piles[] = {{"tower of ten 1 kg cubes", tower(10, 1.0), 4},
               {"tower of ten 1000 kg cubes", tower(10, 1000.0), 4},
               {"pyramid20", makeScene("pyramid20"), 1}};
  for (const auto& pile : piles) {
    for (int build = 0; build < pile.builds; ++build) {
      SCOPED_TRACE(testing::Message() << pile.name << ", build " << build);
      const Scene scene = shifted(pile.scene, 3.7e-4 * build);
      const Walk w = walk(scene, makeKyEngine("itr_constraint_solver").get(), kPileSeconds);
      EXPECT_LT(w.farthest, 0.5);
      EXPECT_LT(w.footing, 0.05);
    }
  }
}

// The iterative solver with the settings for piles holds the pyramids of 1000 kg boxes within 1 cm
// (pyramid20 within 0.076 m is the figure of a peer's iterative solver; 7 mm here).
TEST_F(KyScenePhysics, PilesHoldWithTheIterativeSolversPileSettings) {
  const KySolverSettings pile = pileSettings(1000.0);
  EXPECT_LT(spread(makeScene("pyramid10"), makeKyEngine("itr_constraint_solver", pile).get(), kPileSeconds), 0.01);
  EXPECT_LT(spread(makeScene("pyramid20"), makeKyEngine("itr_constraint_solver", pile).get(), kPileSeconds), 0.01);
}

// Built exactly touching, the tower of ten holds too, within 5 mm (mostly its contacts'
// compression) for a minute, whatever the cubes' mass when the settings follow it. The settings of
// 1000 kg bodies leave a tower of 1 kg cubes with contacts a thousand times too stiff for its
// sweeps: it rocks 7 cm in 10 s. With the defaults' rigid contacts the sway grows, and over a
// minute a third of the sweep limits from 14 to 40 topple the tower.
TEST_F(KyScenePhysics, TowerOfTenHoldsWithTheIterativeSolversPileSettingsForItsMass) {
  for (const double mass : {1.0, 1000.0}) {
    SCOPED_TRACE(mass);
    EXPECT_LT(spread(tower(10, mass), makeKyEngine("itr_constraint_solver", pileSettings(mass)).get(), kMinute), 0.005);
  }
}

// Why the compliance follows the mass: the settings of 1000 kg bodies leave a tower of 1 kg cubes
// with contacts a thousand times too stiff for its sweeps, and it rocks by centimetres in 10 s.
TEST_F(KyScenePhysics, TheSettingsOfHeavyBodiesRockATowerOfLightOnes) {
  EXPECT_GT(spread(tower(10, 1.0), makeKyEngine("itr_constraint_solver", pileSettings(1000.0)).get(), 10.0), 0.01);
}

// The hybrid solver with its defaults on the pyramids: the spread of the iterative solver at most,
// no normal force pulling and every friction force within the coefficient times its normal force.
TEST_F(KyScenePhysics, HybridSolverHoldsThePyramidsWithCoulombForces) {
  for (const char* name : {"pyramid10", "pyramid20"}) {
    SCOPED_TRACE(name);
    const Scene scene = makeScene(name);
    auto engine = makeKyEngine("HybridDirectIterativeConstraintSolver");
    engine->build(scene, 1.0 / 60.0);
    std::vector<BodyState> states;
    engine->read(states);
    SceneMetrics metrics(scene, states);
    int pulling = 0, beyondCoulomb = 0, contacts = 0;
    const int steps = scene.bodies.size() > 100 ? 60 : 120;
    for (int i = 0; i < steps; ++i) {
      engine->step();
      engine->read(states);
      metrics.observe(states);
      kyContactForces(*engine, [&](double normal, double friction) {
        ++contacts;
        if (normal < -1e-6) ++pulling;
        if (friction > kFriction * std::fmax(normal, 0.0) * (1.0 + 1e-6) + 1e-6) ++beyondCoulomb;
      });
    }
    EXPECT_GT(contacts, 0);
    EXPECT_EQ(pulling, 0);
    EXPECT_EQ(beyondCoulomb, 0);
    EXPECT_LT(metrics.maxDisplacement(), scene.bodies.size() > 100 ? 0.076 : 0.02);
  }
}

// The heap's blade is an animated part the scene engine moves each step: it keeps its speed
// exactly, and once at the heap it pushes the boxes ahead of it along +x (iterative solver: the
// defaults take seconds a step on this heap).
TEST_F(KyScenePhysics, TheBladeKeepsItsSpeedAndPushesTheHeap) {
  const Scene scene = makeScene("heap200");
  auto engine = makeKyEngine("itr_constraint_solver");
  engine->build(scene, 1.0 / 60.0);
  std::vector<BodyState> states;
  engine->read(states);
  SceneMetrics metrics(scene, states);
  const int steps = 90;
  for (int i = 0; i < steps; ++i) engine->step();
  engine->read(states);
  metrics.observe(states);
  const Body& blade = scene.bodies[0];
  EXPECT_NEAR(states[0].p[0], blade.position[0] + blade.velocity[0] * steps / 60.0, 1e-9);
  EXPECT_NEAR(states[0].v[0], blade.velocity[0], 1e-9);
  EXPECT_GT(metrics.counted(), 20);
  EXPECT_EQ(metrics.lost(), 0);
  // Nothing went through it: no box within the blade's width is behind its face.
  int behind = 0;
  for (size_t i = 1; i < states.size(); ++i)
    if (std::fabs(states[i].p[1]) < 0.5 && states[i].p[2] < 0.45 && states[i].p[0] < states[0].p[0]) ++behind;
  EXPECT_EQ(behind, 0);
}

INSTANTIATE_TEST_SUITE_P(Scenes, KyScenePhysics,
                         ::testing::Values(Case{"pyramid10", "itr_constraint_solver"}, Case{"chain30", ""},
                                           Case{"rain1000", "itr_constraint_solver"}),
                         caseName);

}  // namespace
