// A cylinder standing on its cap slides down one long static box as down a plane: upright while
// the friction's lever about its foot (mu times half its length) stays inside its radius, and by
// Coulomb's law. A cap tipped by a hair stood on four rim points across the box's diagonals, which
// bear only a radius over root two along the slope, so from a lever of about 0.7 radii it leaned
// and at 0.95 fell over where it stood upright on a plane. Turned about its axis and put down
// level, it could stand on rim points along its own axes, which rounding chose, and fall the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../fixtures/coulomb_material.h"
#include "../fixtures/host_solvers.h"
#include "KySlopedGround.h"
#include "Ky/Ky.h"

namespace cylinder_stands_sliding_on_a_box {

constexpr double kG = 9.81;
constexpr double kTheta = 30.0 * M_PI / 180.0;

enum class Ground { kBox, kPlane };

using Slide = KyTest::StandingSlide;

// The cylinder stood on the slope 0.3 m from its top, turned about its own axis by `turn`.
Slide run(KyTest::HostSolver solver, double h, double mass, double r, double length, double mu, double turn,
          Ground ground) {
  Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, 2.0 * mass * kG, kG);
  u->setAutoSleep(false);
  const KyTest::Slope slope{kTheta, -0.5, 4.0, 1.0};
  Ky::KyMaterial* material = KyTest::coulombMaterial("ground", mu);
  if (ground == Ground::kPlane)
    KyTest::addSlopedPlane(u, slope, material);
  else
    KyTest::addOnSlope(u, slope, new Ky::KyBox(slope.along(), 2 * slope.halfWidth, 1.0), material,
                       slope.start() + slope.s() * (0.5 * slope.along()) - slope.n() * 0.5);
  Ky::KyPart* p = KyTest::addCoulombPart(u, new Ky::KyCylinder(r, length), mass, "cylinder", mu);
  double onSlope[4], q[4];
  slope.quaternion(onSlope);
  const double about[4] = {std::cos(0.5 * turn), 0.0, 0.0, std::sin(0.5 * turn)};
  KyTest::multiplyQuaternions(onSlope, about, q);
  p->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
  const KyTest::Slope::Vec at = slope.start() + slope.s() * 0.3 + slope.n() * (0.5 * length);
  p->setPosition(at.x, at.y, at.z);
  const Slide out = KyTest::runStandingSlide(p, slope, h);
  Ky::KyFrame::release();
  return out;
}

const double kShapes[][2] = {{0.046, 0.3}, {0.1, 0.4}};  // radius and length

TEST(CylinderStandsSlidingOnABox, UprightWhereOnAPlaneAndByCoulombsLaw) {
  for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (const double h : KyTest::kHostSteps)
      for (const double mass : {0.1, 10.0})
        for (const auto& shape : kShapes)
          for (const double lever : {0.5, 0.85, 0.95})  // the friction's lever about the foot, in radii
            for (const double degrees : {0.0, 10.0, 22.5, 45.0}) {
              const double r = shape[0], length = shape[1], mu = lever * 2.0 * r / length;
              SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", 1/" << std::lround(1.0 / h) << " s, "
                                              << mass << " kg, r " << r << ", l " << length << ", lever " << lever
                                              << " r, turned " << degrees << " degrees");
              const double turn = degrees * M_PI / 180.0;
              const Slide plane = run(solver, h, mass, r, length, mu, turn, Ground::kPlane);
              const Slide box = run(solver, h, mass, r, length, mu, turn, Ground::kBox);
              const double law = (std::sin(kTheta) - mu * std::cos(kTheta)) * kG;
              ASSERT_LT(plane.tilt, 0.02);
              EXPECT_LT(box.tilt, 0.02);
              EXPECT_NEAR(box.accel, law, 0.03 * law);
              EXPECT_NEAR(box.accel, plane.accel, 0.03 * law);
            }
}

// With the lever past its radius it tips over on the box as on the plane: the foot reaches no
// further than the rim.
TEST(CylinderStandsSlidingOnABox, TipsOverWhereOnAPlane) {
  for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (const double h : KyTest::kHostSteps)
      for (const auto& shape : kShapes)
        for (const double degrees : {0.0, 45.0}) {
          const double r = shape[0], length = shape[1], mu = 1.1 * 2.0 * r / length;
          SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", 1/" << std::lround(1.0 / h) << " s, r " << r
                                          << ", l " << length << ", turned " << degrees << " degrees");
          const double turn = degrees * M_PI / 180.0;
          ASSERT_GT(run(solver, h, 1.0, r, length, mu, turn, Ground::kPlane).tilt, 1.0);
          EXPECT_GT(run(solver, h, 1.0, r, length, mu, turn, Ground::kBox).tilt, 1.0);
        }
}

}  // namespace cylinder_stands_sliding_on_a_box
