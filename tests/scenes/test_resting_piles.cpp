// Piles at rest on the default solver: the forces of a face's redundant contact points stay put
// from step to step, and a struck wall's debris settles on the ground and falls asleep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

TEST_F(RestingPiles, AStruckWallsBoxesSettleOnTheGroundAndFallAsleep) {
  for (const double scale : {0.1, 1.0, 10.0}) {
    for (const double dt : {1.0 / 60.0, 1.0 / 240.0}) {
      // The wall of 16 boxes of 0.5 m, struck by a free 1 t ball at 10 m/s that then rolls or
      // bounces away (on its line it would come back and strike again).
      Scene s = makeScene("ballwall16");
      s.joints.clear();
      for (Body& b : s.bodies) {
        if (b.shape == Shape::kSphere) {
          b.position[0] = -0.45;
          b.position[2] = 0.75;
          b.velocity[0] = 10.0;
          continue;
        }
        b.mass *= scale;
        for (double& i : b.inertia) i *= scale;
      }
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

}  // namespace
