// Piles at rest: the forces of a face's redundant contact points stay put from step to step, a
// struck wall's debris settles on the ground and falls asleep, on every solver, a resting row's
// solve takes no more passes as the row grows, on the direct and the hybrid solver, and a row placed
// touching settles in a bounded number of passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "KyPlatform/KyLog.h"
#include "SceneEngine.h"
#include "SceneModel.h"

namespace {

using namespace KyScenes;

class RestingPiles : public ::testing::Test {
 protected:
  RestingPiles() { Ky::LogSetLevel(Ky::KY_LOG_WARN); }
  ~RestingPiles() override { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }
};

Body restingCube(double side, double mass, double x, double z) {
  Body b;
  b.shape = Shape::kBox;
  b.size[0] = b.size[1] = b.size[2] = side;
  b.mass = mass;
  b.inertia[0] = b.inertia[1] = b.inertia[2] = mass * side * side / 6.0;
  b.position[0] = x;
  b.position[2] = z;
  return b;
}

// A row watched at rest: its fastest cube and the farthest a cube moved from where the watch began.
struct RestWatch {
  std::vector<BodyState> states, settled;
  double worstSpeed = 0.0, worstMove = 0.0;

  // Takes in the step just made; its normal forces, summed.
  double see(const SceneEngine& engine) {
    engine.read(states);
    if (settled.empty()) settled = states;
    for (size_t i = 0; i < states.size(); ++i) {
      const BodyState& b = states[i];
      worstSpeed = std::max(worstSpeed, std::sqrt(b.v[0] * b.v[0] + b.v[1] * b.v[1] + b.v[2] * b.v[2]));
      for (int a = 0; a < 3; ++a) worstMove = std::max(worstMove, std::fabs(b.p[a] - settled[i].p[a]));
    }
    double normal = 0.0;
    kyContactForces(engine, [&](double n, double) { normal += n; });
    return normal;
  }
};

TEST_F(RestingPiles, TheForcesOfAFacesContactPointsStayPutAtRest) {
  for (const double mass : {0.1, 100.0, 10000.0}) {
    for (const double dt : {1.0 / 60.0, 1.0 / 240.0}) {
      // A cube on the ground, and a cube on a smaller one: four points under each face.
      Scene s;
      s.name = "faces";
      s.bodies.push_back(restingCube(1.0, mass, 0.0, 0.5));
      s.bodies.push_back(restingCube(0.5, mass, 3.0, 0.25));
      s.bodies.push_back(restingCube(1.0, mass, 3.0, 1.0));
      auto engine = makeKyEngine();
      engine->build(s, dt);
      const double weight = mass * kGravity;
      std::vector<double> last, now;
      double worstChange = 0.0, worstSum = 0.0;
      const int settle = static_cast<int>(1.0 / dt);
      for (int k = 0; k < settle + 60; ++k) {
        engine->step();
        now.clear();
        double sum = 0.0;
        kyContactForces(*engine, [&](double normal, double) {
          now.push_back(normal);
          sum += normal;
        });
        if (k > settle) {
          ASSERT_EQ(now.size(), last.size());
          for (size_t i = 0; i < now.size(); ++i) worstChange = std::max(worstChange, std::fabs(now[i] - last[i]));
          // The ground carries the first cube and the two stacked ones; the top face the top cube.
          worstSum = std::max(worstSum, std::fabs(sum - 4.0 * weight));
        }
        last.swap(now);
      }
      EXPECT_GE(last.size(), 12u);
      EXPECT_LT(worstChange, 1e-7 * weight) << mass << " kg, dt " << dt;
      EXPECT_LT(worstSum, 1e-6 * weight) << mass << " kg, dt " << dt;
    }
  }
}

// The wall of 16 boxes of 0.5 m, their masses times `scale`, struck `offset` m off its centre by a
// free 1 t ball at 10 m/s that then rolls or bounces away (on its line it would come back and
// strike again).
Scene struckWall(double scale, double offset) {
  Scene s = makeScene("ballwall16");
  s.joints.clear();
  for (Body& b : s.bodies) {
    if (b.shape == Shape::kSphere) {
      b.position[0] = -0.45;
      b.position[1] = offset;
      b.position[2] = 0.75;
      b.velocity[0] = 10.0;
      continue;
    }
    b.mass *= scale;
    for (double& i : b.inertia) i *= scale;
  }
  return s;
}

TEST_F(RestingPiles, AStruckWallsBoxesSettleOnTheGroundAndFallAsleep) {
  for (const double scale : {0.1, 1.0, 10.0}) {
    for (const double dt : {1.0 / 60.0, 1.0 / 240.0}) {
      Scene s = struckWall(scale, 0.0);
      KySolverSettings settings;
      settings.autoSleep = true;
      auto engine = makeKyEngine(std::string(), settings);
      engine->build(s, dt);
      const int steps = static_cast<int>(8.0 / dt);
      for (int k = 0; k < steps; ++k) engine->step();
      std::vector<BodyState> states;
      engine->read(states);
      int awake = 0, struck = 0;
      double lowest = 1.0;
      for (size_t i = 0; i < states.size(); ++i) {
        if (s.bodies[i].shape != Shape::kBox) continue;
        const BodyState& b = states[i];
        const double speed = std::fabs(b.v[0]) + std::fabs(b.v[1]) + std::fabs(b.v[2]) + std::fabs(b.w[0]) +
                             std::fabs(b.w[1]) + std::fabs(b.w[2]);
        if (speed > 0.0) ++awake;
        if (std::fabs(b.p[0] - s.bodies[i].position[0]) > 0.05) ++struck;
        lowest = std::min(lowest, b.p[2] - 0.25);  // a box's lowest corner is at least this high
      }
      const auto scene = ::testing::Message() << "boxes of " << 100.0 * scale << " kg, dt " << dt;
      EXPECT_GE(struck, 1) << scene;
      EXPECT_EQ(awake, 0) << scene;
      // On the ground within its contact tolerance: sunk less than a millimetre.
      EXPECT_GT(lowest, -1e-3) << scene;
    }
  }
}

// Walls struck 1 cm to either side of the centre of the test above, on every solver, step and
// scale: a wall whose boxes have all come to rest falls asleep. Boxes resting on the ground after
// the strike may be rocked by their contacts by micrometres a second, one way a step and back the
// next; they go nowhere.
struct SolverCase {
  const char* name;
  const char* solver;  // the registry's name; empty for the default
};

void PrintTo(const SolverCase& c, std::ostream* out) { *out << c.name; }

class StruckWalls : public RestingPiles, public ::testing::WithParamInterface<SolverCase> {};

TEST_P(StruckWalls, ThatComeToRestFallAsleep) {
  const char* solver = GetParam().solver;
  int rested = 0;
  for (const double dt : {1.0 / 60.0, 1.0 / 240.0}) {
    for (const double scale : {0.1, 1.0, 10.0}) {
      for (const int point : {-1, 1}) {
        Scene s = struckWall(scale, 0.01 * point);
        KySolverSettings settings;
        settings.autoSleep = true;
        auto engine = makeKyEngine(solver, settings);
        engine->build(s, dt);
        // At rest: over the last half second every box stays under the sleep speeds (2 cm/s,
        // 1 mrad/s) and within 0.1 mm of where it was.
        const int steps = static_cast<int>(6.0 / dt), watch = static_cast<int>(0.5 / dt);
        std::vector<BodyState> states, before;
        bool still = true;
        for (int k = 0; k < steps; ++k) {
          engine->step();
          if (k < steps - watch) continue;
          engine->read(states);
          if (before.empty()) before = states;
          for (size_t i = 0; i < states.size(); ++i) {
            if (s.bodies[i].shape != Shape::kBox) continue;
            const BodyState& b = states[i];
            const double v = std::sqrt(b.v[0] * b.v[0] + b.v[1] * b.v[1] + b.v[2] * b.v[2]);
            const double w = std::sqrt(b.w[0] * b.w[0] + b.w[1] * b.w[1] + b.w[2] * b.w[2]);
            double moved = 0.0;
            for (int a = 0; a < 3; ++a) moved = std::max(moved, std::fabs(b.p[a] - before[i].p[a]));
            still = still && v < 0.02 && w < 1e-3 && moved < 1e-4;
          }
        }
        if (!still) continue;
        ++rested;
        int awake = 0;
        for (size_t i = 0; i < states.size(); ++i) {
          const BodyState& b = states[i];
          // A sleeping part's velocities are zero.
          const bool unslept = b.v[0] != 0.0 || b.v[1] != 0.0 || b.v[2] != 0.0 || b.w[0] != 0.0 || b.w[1] != 0.0 ||
                               b.w[2] != 0.0;
          if (s.bodies[i].shape == Shape::kBox && unslept) ++awake;
        }
        EXPECT_EQ(awake, 0) << "dt 1/" << std::lround(1.0 / dt) << ", boxes of " << 100.0 * scale << " kg, struck "
                            << point << " cm off centre";
      }
    }
  }
  EXPECT_GT(rested, 0);
}

INSTANTIATE_TEST_SUITE_P(Solvers, StruckWalls,
                         ::testing::Values(SolverCase{"direct", ""},
                                           SolverCase{"hybrid", "HybridDirectIterativeConstraintSolver"},
                                           SolverCase{"iterative", "itr_constraint_solver"}),
                         [](const ::testing::TestParamInfo<SolverCase>& info) { return std::string(info.param.name); });

// Rows of cubes side by side on the ground, each face touching the next: after a second at rest
// the default solver's passes a step stay within a bound that does not grow with the row. Most rows
// take one to three: a light row's last residue of motion, which the pass for the last step's
// states turns into large forces along its faces' nearly dependent rows, leaves the last step's
// forces in place, or the descent starts from them. Rows of 0.1 kg cubes at 1/240 s keep a residue
// that takes a few proximal solves in some steps, no more in a long row than in a short one.
TEST_F(RestingPiles, APilesPassesAtRestDoNotGrowWithThePile) {
  struct Case {
    double dt;
    double side;
    int count;
  };
  const Case cases[] = {{1.0 / 60.0, 0.5, 10},  {1.0 / 60.0, 0.5, 50},  {1.0 / 60.0, 0.5, 200},
                        {1.0 / 60.0, 0.2, 50},  {1.0 / 60.0, 1.0, 50},  {1.0 / 120.0, 0.2, 50},
                        {1.0 / 120.0, 0.5, 50}, {1.0 / 120.0, 1.0, 50}, {1.0 / 240.0, 0.5, 10},
                        {1.0 / 240.0, 0.5, 50}, {1.0 / 240.0, 0.2, 50}, {1.0 / 240.0, 1.0, 50}};
  for (const Case c : cases) {
    for (const double mass : {0.1, 1.0, 10.0}) {
      Scene s;
      s.name = "row";
      for (int i = 0; i < c.count; ++i) s.bodies.push_back(restingCube(c.side, mass, c.side * i, c.side / 2));
      auto engine = makeKyEngine();
      engine->build(s, c.dt);
      const int settle = static_cast<int>(1.0 / c.dt), watch = static_cast<int>(0.25 / c.dt);
      std::vector<int> passes;
      for (int k = 0; k < settle + watch; ++k) {
        engine->step();
        if (k >= settle) passes.push_back(engine->solvePasses());
      }
      std::sort(passes.begin(), passes.end());
      const auto scene = ::testing::Message() << c.count << " cubes of " << c.side << " m and " << mass
                                              << " kg, dt 1/" << std::lround(1.0 / c.dt);
      const bool few = c.dt > 1.0 / 200.0 || mass >= 1.0;
      EXPECT_LE(passes[passes.size() / 2], few ? 4 : 25) << scene;
      EXPECT_LE(passes.back(), few ? 10 : 200) << scene;
    }
  }
}

// Rows of cubes placed touching on the ground at 1/240 s, on the default solver: in the first steps
// the descent binds the rows of the faces between the cubes a few at a pass (it took 1,000 to
// 2,000 passes a step on 200 cubes of 1 kg, 12,000 over the first 30 steps, one row a pass), and
// the row comes to rest on the ground: the cubes stay where they settle, carried by normal forces
// that sum to their weight at least (the faces between the cubes may also press on each other).
TEST_F(RestingPiles, ARowPlacedTouchingSettlesInBoundedPasses) {
  struct Case {
    int count;
    double mass;
    int firstPasses;  // at most, over the first 30 steps
  };
  const Case cases[] = {{200, 1.0, 6000}, {200, 10.0, 150}, {50, 0.1, 4000}};
  const double dt = 1.0 / 240.0, side = 0.5;
  for (const Case c : cases) {
    Scene s;
    s.name = "row";
    for (int i = 0; i < c.count; ++i) s.bodies.push_back(restingCube(side, c.mass, side * i, side / 2));
    auto engine = makeKyEngine();
    engine->build(s, dt);
    const int first = 30, settle = static_cast<int>(1.0 / dt), watch = static_cast<int>(0.25 / dt);
    int firstPasses = 0;
    RestWatch rest;
    double leastNormal = 1e300;
    const double weight = c.count * c.mass * kGravity;
    for (int k = 0; k < settle + watch; ++k) {
      engine->step();
      if (k < first) firstPasses += engine->solvePasses();
      if (k >= settle) leastNormal = std::min(leastNormal, rest.see(*engine));
    }
    const auto scene = ::testing::Message() << c.count << " cubes of " << c.mass << " kg";
    EXPECT_LE(firstPasses, c.firstPasses) << scene;
    EXPECT_LT(rest.worstSpeed, 1e-4) << scene;
    EXPECT_LT(rest.worstMove, 1e-5) << scene;
    EXPECT_GT(leastNormal, (1.0 - 1e-5) * weight) << scene;
  }
}

// The same rows on the hybrid solver, whose direct part takes the normal rows and whose sweeps the
// friction. At rest its first direct solve answers every row, so that a step takes one or two
// passes (pivoting passes and sweeps) however long the row, and the cubes stay where they are,
// carried by normal forces that sum to their weight. Rows of 0.1 and 1 kg cubes at 1/240 s keep a
// residue of motion that the first direct solve does not answer within a tenth of the tolerance in
// some steps, which then take every pass; more in a long row than in a short one. The long light
// rows at 1/240 s, tens of milliseconds a step for 300 steps, are left to the probes.
TEST_F(RestingPiles, AHybridSolvedRowsPassesAtRestDoNotGrowWithTheRow) {
  for (const double dt : {1.0 / 60.0, 1.0 / 240.0}) {
    for (const int count : {10, 50, 200}) {
      for (const double mass : {0.1, 1.0, 10.0}) {
        for (const double side : {0.2, 0.5, 1.0}) {
          if (dt < 1.0 / 200.0 && count == 200 && mass < 10.0) continue;
          // Other sizes on a row of 50 at 1/60 s.
          if (side != 0.5 && (count != 50 || dt < 1.0 / 100.0)) continue;
          Scene s;
          s.name = "row";
          for (int i = 0; i < count; ++i) s.bodies.push_back(restingCube(side, mass, side * i, side / 2));
          auto engine = makeKyEngine("HybridDirectIterativeConstraintSolver");
          engine->build(s, dt);
          const int settle = static_cast<int>(1.0 / dt), watch = static_cast<int>(0.25 / dt);
          std::vector<int> passes;
          RestWatch rest;
          double worstWeight = 0.0;
          const double weight = count * mass * kGravity;
          for (int k = 0; k < settle + watch; ++k) {
            engine->step();
            if (k < settle) continue;
            passes.push_back(engine->solvePasses());
            worstWeight = std::max(worstWeight, std::fabs(rest.see(*engine) - weight));
          }
          std::sort(passes.begin(), passes.end());
          const auto scene = ::testing::Message() << count << " cubes of " << side << " m and " << mass << " kg, dt 1/"
                                                  << std::lround(1.0 / dt);
          const bool few = dt > 1.0 / 200.0 || mass >= 10.0 || count <= 10;
          EXPECT_LE(passes[passes.size() / 2], few ? 2 : 100) << scene;
          EXPECT_LE(passes.back(), few ? 12 : 200) << scene;
          EXPECT_LT(rest.worstSpeed, 1e-4) << scene;
          EXPECT_LT(rest.worstMove, 1e-5) << scene;
          EXPECT_LT(worstWeight, (few ? 1e-5 : 1e-3) * weight) << scene;
        }
      }
    }
  }
}

}  // namespace
