// A capsule lying down a sloped height field, placed sunk into it by a third of its radius, comes
// out onto the surface and rests there, under every solver, over slopes, sizes, masses and steps.
// It used to stay sunk by r (1 - cos slope): its ends measured their overlap straight down.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../fixtures/coulomb_material.h"
#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"
#include "KySlopedGround.h"

namespace capsule_rests_on_a_sloped_field {

using Vec = KyMath::Vector3T<double>;

constexpr double kPi = 3.14159265358979323846;

TEST(CapsuleRestsOnASlopedField, ComesOutOfAnOverlapOntoTheSurface) {
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  struct Case {
    double mass, radius;
    int rate;
  };
  const Case cases[] = {{1.0, 0.1, 60}, {0.1, 0.05, 120}, {10.0, 0.2, 240}};
  const char* const solvers[] = {nullptr, "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};
  for (double degrees : {15.0, 25.0, 35.0})
    for (const char* solver : solvers)
      for (const Case& c : cases) {
        const double theta = degrees * kPi / 180.0, r = c.radius;
        Ky::KyUniverse* u = KyTest::startFrameWithUniverse(1.0 / c.rate);
        u->setGravity(0.0, 0.0, -9.81);
        u->setAutoSleep(false);
        if (solver) u->getSolverParameters(0)->setConstraintSolverByName(solver);
        const KyTest::Slope slope{theta, -3.0, 3.0, 3.0};
        // Friction holds it on every slope here: mu 1 > tan 35.
        KyTest::addSlopedHeightField(u, slope, 0.5, KyTest::coulombMaterial("field", 1.0));
        auto* capsule = new Ky::KyPart(c.mass);
        capsule->addCollisionGeometry(
            new Ky::KyCollisionGeometry(new Ky::KyCapsule(r, 6.0 * r), KyTest::coulombMaterial("capsule", 1.0)));
        capsule->resetInertiaAndCOMFromCollisionGeometry();
        // The axis (local z) turned down the slope: a quarter turn about y, then the slope's.
        const double half = 0.5 * (0.5 * kPi + theta);
        capsule->setOrientationQuaternion(std::cos(half), 0.0, std::sin(half), 0.0);
        const Vec foot(0.07, 0.13, slope.z(0.07));
        const Vec at = foot + slope.n() * (r - 0.3 * r);
        capsule->setPosition(at.x, at.y, at.z);
        u->addPart(capsule);

        for (int i = 0; i < c.rate; ++i) Ky::KyFrame::instance()->step();
        const std::string scene = std::to_string(degrees) + " deg " + (solver ? solver : "direct") + " " +
                                  std::to_string(c.mass) + " kg r " + std::to_string(r) + " 1/" +
                                  std::to_string(c.rate) + " s";
        // Its axis a radius off the slope, still.
        EXPECT_NEAR((capsule->getPosition() - foot).dot(slope.n()), r, 2e-4) << scene;
        EXPECT_LT(capsule->getLinearVelocity().norm(), 1e-4) << scene;
        EXPECT_LT(capsule->getAngularVelocity().norm(), 1e-3) << scene;
        Ky::KyFrame::release();
      }
}

}  // namespace capsule_rests_on_a_sloped_field
