// A box sliding down a slope made of static boxes laid end to end slides by Coulomb's law over
// every seam, flat, as down one long box: when its front face came within reach of the next
// box's end face, the gap along that end face's axis beat the nought along the shared top, so the
// next box's end stood as a wall before it; it lost most of its speed in a step and tipped up.
// A box pushed slowly against a lone box standing on the floor still stops at its face.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../fixtures/coulomb_material.h"
#include "../fixtures/host_solvers.h"
#include "KySlopedGround.h"
#include "Ky/Ky.h"

namespace box_down_a_road_of_boxes {

constexpr double kG = 9.81;

Ky::KyPart* addBox(Ky::KyUniverse* u, double mass, double size, double mu) {
  return KyTest::addCoulombPart(u, new Ky::KyBox(size, size, size), mass, "box", mu);
}

// The slowest and fastest acceleration down the slope over any 0.1 s of a 1.2 s slide from rest
// (the first 0.1 s left out), and the largest turn off the slope.
struct Slide {
  double slowest = 1e9, fastest = -1e9, tilt = 0.0;
};

// The box of edge `size` set at rest on the road of 0.5 m boxes, its front `behind` a seam.
Slide slide(KyTest::HostSolver solver, double h, double mass, double size, double theta, double mu,
            double behind = 0.02) {
  Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, 2.0 * mass * kG, kG);
  u->setAutoSleep(false);
  const KyTest::Slope slope{theta, -0.25, 4.0, 1.0};
  KyTest::addSlopedBoxes(u, slope, 0.5, KyTest::coulombMaterial("road", mu));
  Ky::KyPart* p = addBox(u, mass, size, mu);
  double q[4];
  slope.quaternion(q);
  p->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
  const KyTest::Slope::Vec at = slope.start() + slope.s() * (1.0 - behind - 0.5 * size) + slope.n() * (0.5 * size);
  p->setPosition(at.x, at.y, at.z);
  const KyTest::SlopeRun run = KyTest::runDownSlope(p, slope, h, 12);
  Ky::KyFrame::release();
  return Slide{run.slowest, run.fastest, run.tilt};
}

TEST(BoxDownARoadOfBoxes, SlidesFlatByCoulombsLawOverEverySeam) {
  for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (const double h : KyTest::kHostSteps)
      for (const double mass : {0.1, 1.0, 10.0})
        for (const double size : {0.1, 0.5})
          for (const double degrees : {10.0, 20.0, 30.0}) {
            const double theta = degrees * M_PI / 180.0, mu = 0.5 * std::tan(theta);
            const double law = (std::sin(theta) - mu * std::cos(theta)) * kG;
            SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", 1/" << std::lround(1.0 / h) << " s, "
                                            << mass << " kg, " << size << " m, " << degrees << " degrees");
            const Slide s = slide(solver, h, mass, size, theta, mu);
            EXPECT_GT(s.slowest, 0.97 * law);
            EXPECT_LT(s.fastest, 1.03 * law);
            EXPECT_LT(s.tilt, 0.01);
          }
}

// Set at rest with its front a hair behind a seam, or level with it, it starts and slides on.
TEST(BoxDownARoadOfBoxes, StartsFromRestRightBehindASeam) {
  for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (const double h : KyTest::kHostSteps)
      for (const double behind : {0.0, 0.0001, 0.0005, 0.001}) {
        const double theta = 10.0 * M_PI / 180.0, mu = 0.5 * std::tan(theta);
        const double law = (std::sin(theta) - mu * std::cos(theta)) * kG;
        SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", 1/" << std::lround(1.0 / h) << " s, "
                                        << behind << " m behind");
        const Slide s = slide(solver, h, 1.0, 0.5, theta, mu, behind);
        EXPECT_GT(s.slowest, 0.97 * law);
        EXPECT_LT(s.fastest, 1.03 * law);
        EXPECT_LT(s.tilt, 0.01);
      }
}

// On a floor of one box, a box pushed at 0.2 m/s against a lone box of its size standing there
// stops at that box's face, sunk into it by no more than a few millimetres.
TEST(BoxDownARoadOfBoxes, APushedBoxStillStopsAtALoneBoxsEndFace) {
  for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (const double h : KyTest::kHostSteps)
      for (const double mass : {0.1, 10.0})
        for (const double size : {0.1, 0.5}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", 1/" << std::lround(1.0 / h) << " s, "
                                          << mass << " kg, " << size << " m");
          Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, 2.0 * mass * kG, kG);
          u->setAutoSleep(false);
          const KyTest::Slope floor{0.0, -1.0, 2.0, 1.0};
          KyTest::addSlopedBoxes(u, floor, floor.along(), KyTest::coulombMaterial("road", 0.3));
          auto* wall = new Ky::KyPart(1.0);
          wall->addCollisionGeometry(
              new Ky::KyCollisionGeometry(new Ky::KyBox(size, size, size), KyTest::coulombMaterial("road", 0.3)));
          wall->setControl(Ky::KyPart::kStatic);
          u->addPart(wall);
          wall->setPosition(0.5 + 0.5 * size, 0.0, 0.5 * size);
          Ky::KyPart* p = addBox(u, mass, size, 0.3);
          p->setPosition(0.3 - 0.5 * size, 0.0, 0.5 * size);
          p->setLinearVelocity(Ky::KyPart::Vector3(0.2, 0.0, 0.0));
          const int steps = static_cast<int>(std::lround(1.5 / h));
          double nearest = 1e9;
          for (int i = 1; i <= steps; ++i) {
            // Pushed along with twice what friction takes.
            p->addForce(Ky::KyPart::Vector3(0.6 * mass * kG, 0.0, 0.0));
            Ky::KyFrame::instance()->step();
            nearest = std::min(nearest, 0.5 - (p->getPosition().x + 0.5 * size));
          }
          const double front = p->getPosition().x + 0.5 * size;
          EXPECT_GT(nearest, -0.004) << "into the lone box";
          EXPECT_NEAR(front, 0.5, 0.003);
          EXPECT_LT(std::fabs(p->getLinearVelocity().x), 0.01);
          Ky::KyFrame::release();
        }
}

}  // namespace box_down_a_road_of_boxes
