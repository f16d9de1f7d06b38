// Friction between two moving parts, as a host sets it up, under every solver at 1/60 and
// 1/240 s, for masses 0.1 to 10 kg: what one part's contacts take from it they give to the other.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "../fixtures/material_floor.h"

namespace twobodyfriction {
namespace {

using Vec = Ky::KyPart::Vector3;
using MB = Ky::KyMaterialBase;
constexpr double kG = 9.81;

// A cube of m slid at v0 along a plank of M that lies on a frictionless floor (the floor's
// material has no friction, which the pair takes), friction mu between cube and plank. The cube
// slows at mu g and the plank speeds up at mu g m / M until both move at m v0 / (m + M); the cube
// slides v0^2 / (2 mu g (1 + m / M)) along the plank, and the momentum along x never changes.
TEST(TwoBodyFrictionHostScenes, ACubeSlidingOnAFreePlankCarriesItToTheirCommonSpeed) {
  const double mu = 0.4, v0 = 3.0;
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : KyTest::kHostSteps)
      for (double m : {0.1, 1.0, 10.0})
        for (double M : {1.0, 10.0}) {
          SCOPED_TRACE((::testing::Message() << (*solver ? solver : "direct") << ", 1/" << std::lround(1.0 / h)
                                             << " s, cube " << m << " kg, plank " << M << " kg")
                           .GetString());
          KyTest::MaterialFloor s(solver, h, kG);
          Ky::KySolverParameters* params = s.universe->getSolverParameters(0);
          params->setScaleBoxMaxIteration(5);
          // The sweeps the README gives piles of unequal masses.
          if (std::string(solver) == "itr_constraint_solver") {
            params->enableWarmStarting(true);
            params->setConstraintIterativeSolverMaxIteration(50);
          }
          // The floor's material keeps no friction; the plank and the cube have mu between them.
          s.part->setFrictionModel(MB::kFrictionAxisLinear, MB::kFrictionModelScaledBox);
          s.part->setFrictionCoefficient(MB::kFrictionAxisLinear, mu);
          Ky::KyPart* plank = s.add(new Ky::KyBox(6.0, 2.0, 0.2), M, Vec(0.0, 0.0, 0.1));
          Ky::KyPart* cube = s.add(new Ky::KyBox(0.5, 0.5, 0.5), m, Vec(-2.0, 0.0, 0.45));
          s.step(s.steps(0.2));
          ASSERT_LT(std::fabs(plank->getLinearVelocity().x), 1e-4);
          cube->setLinearVelocity(Vec(v0, 0.0, 0.0));
          const double start = cube->getPosition().x - plank->getPosition().x;
          const double momentum = m * v0 + M * plank->getLinearVelocity().x;
          for (int i = 0; i < static_cast<int>(std::lround(1.5 / h)); ++i) {
            s.step();
            const double p = m * cube->getLinearVelocity().x + M * plank->getLinearVelocity().x;
            ASSERT_NEAR(p, momentum, 1e-3 * momentum) << "step " << i;
          }
          const double common = m * v0 / (m + M);
          EXPECT_NEAR(cube->getLinearVelocity().x, common, 1e-3 * v0);
          EXPECT_NEAR(plank->getLinearVelocity().x, common, 1e-3 * v0);
          const double slid = cube->getPosition().x - plank->getPosition().x - start;
          const double expected = v0 * v0 / (2.0 * mu * kG * (1.0 + m / M));
          EXPECT_NEAR(slid, expected, 0.02 * expected + v0 * h);
        }
}

}  // namespace
}  // namespace twobodyfriction
