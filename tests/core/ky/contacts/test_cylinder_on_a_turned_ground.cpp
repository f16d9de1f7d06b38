// A cylinder standing on its cap slides down a slope the same whichever way the ground is turned
// about its own normal: a plane, or one wide static box. Its foot stood on rim points along the
// ground's own axes while it leaned by a hair, so with the ground turned 45 degrees the foot bore
// only r cos 45 down the slope and a cylinder that stands upright on an unturned ground leaned over
// and fell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../fixtures/coulomb_material.h"
#include "../fixtures/host_solvers.h"
#include "KySlopedGround.h"
#include "Ky/Ky.h"

namespace cylinder_on_a_turned_ground {

constexpr double kG = 9.81;
constexpr double kTheta = 30.0 * M_PI / 180.0;

enum class Ground { kBox, kPlane };

using Slide = KyTest::StandingSlide;

// The cylinder stood upright 0.3 m down the slope, on a ground laid on it turned by `turn` about
// the slope's normal: a plane, or a box 5 m square centred under the run.
Slide run(KyTest::HostSolver solver, double h, double mass, double r, double length, double mu, double turn,
          Ground ground) {
  Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, 2.0 * mass * kG, kG);
  u->setAutoSleep(false);
  const KyTest::Slope slope{kTheta, -0.5, 4.0, 1.0};
  double onSlope[4], turned[4];
  slope.quaternion(onSlope);
  const double about[4] = {std::cos(0.5 * turn), 0.0, 0.0, std::sin(0.5 * turn)};
  KyTest::multiplyQuaternions(onSlope, about, turned);
  Ky::KyMaterial* material = KyTest::coulombMaterial("ground", mu);
  Ky::KyPart* base = ground == Ground::kPlane ? KyTest::addStaticShape(u, new Ky::KyPlane(), material)
                                                : KyTest::addStaticShape(u, new Ky::KyBox(5.0, 5.0, 1.0), material);
  base->setOrientationQuaternion(turned[0], turned[1], turned[2], turned[3]);
  const KyTest::Slope::Vec centre =
      ground == Ground::kPlane ? KyTest::Slope::Vec(0.0, 0.0, 0.0) : slope.start() + slope.s() * 2.0 - slope.n() * 0.5;
  base->setPosition(centre.x, centre.y, centre.z);
  Ky::KyPart* p = KyTest::addCoulombPart(u, new Ky::KyCylinder(r, length), mass, "cylinder", mu);
  p->setOrientationQuaternion(onSlope[0], onSlope[1], onSlope[2], onSlope[3]);
  const KyTest::Slope::Vec at = slope.start() + slope.s() * 0.3 + slope.n() * (0.5 * length);
  p->setPosition(at.x, at.y, at.z);
  const Slide out = KyTest::runStandingSlide(p, slope, h);
  Ky::KyFrame::release();
  return out;
}

const double kShapes[][2] = {{0.046, 0.3}, {0.1, 0.4}};  // radius and length

TEST(CylinderOnATurnedGround, UprightAndByCoulombsLawHoweverTheGroundIsTurned) {
  for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (const double h : {1.0 / 60, 1.0 / 120, 1.0 / 240})
      for (const double mass : {0.1, 10.0})
        for (const auto& shape : kShapes)
          for (const Ground ground : {Ground::kPlane, Ground::kBox})
            for (const double lever : {0.5, 0.85, 0.95})  // the friction's lever about the foot, in radii
              for (const double degrees : {0.0, 10.0, 22.5, 30.0, 45.0}) {
                const double r = shape[0], length = shape[1], mu = lever * 2.0 * r / length;
                SCOPED_TRACE(testing::Message()
                             << KyTest::name(solver) << ", 1/" << std::lround(1.0 / h) << " s, " << mass << " kg, r "
                             << r << ", l " << length << (ground == Ground::kPlane ? ", plane" : ", box")
                             << ", lever " << lever << " r, ground turned " << degrees << " degrees");
                const Slide s = run(solver, h, mass, r, length, mu, degrees * M_PI / 180.0, ground);
                const double law = (std::sin(kTheta) - mu * std::cos(kTheta)) * kG;
                EXPECT_LT(s.tilt, 0.02);
                EXPECT_NEAR(s.accel, law, 0.03 * law);
              }
}

// Past its radius the lever tips it over on every turn of the ground: the foot reaches no further
// than the rim.
TEST(CylinderOnATurnedGround, TipsOverPastTheRim) {
  for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (const double h : KyTest::kHostSteps)
      for (const Ground ground : {Ground::kPlane, Ground::kBox})
        for (const double degrees : {0.0, 22.5, 45.0}) {
          const double r = 0.1, length = 0.4, mu = 1.1 * 2.0 * r / length;
          SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", 1/" << std::lround(1.0 / h) << " s"
                                          << (ground == Ground::kPlane ? ", plane" : ", box") << ", ground turned "
                                          << degrees << " degrees");
          EXPECT_GT(run(solver, h, 1.0, r, length, mu, degrees * M_PI / 180.0, ground).tilt, 1.0);
        }
}

}  // namespace cylinder_on_a_turned_ground
