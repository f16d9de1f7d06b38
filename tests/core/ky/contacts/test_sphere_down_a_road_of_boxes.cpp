// A sphere rolling down a slope made of static boxes laid end to end keeps (5/7) g sin t over every
// seam, as on a plane: reaching the next box, it found that box's edge within reach, and the
// rolling surface there turning down onto it took the forward speed as approach, braking it at
// each seam. A sphere balanced on a lone box's edge still rolls off, and one at rest in the corner
// of two boxes stays there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../fixtures/coulomb_material.h"
#include "../fixtures/host_solvers.h"
#include "KySlopedGround.h"
#include "Ky/Ky.h"

namespace sphere_down_a_road_of_boxes {

constexpr double kG = 9.81;
using Vec = KyTest::Slope::Vec;

Ky::KyPart* addSphere(Ky::KyUniverse* u, double mass, double r, const Vec& at) {
  Ky::KyPart* p = KyTest::addCoulombPart(u, new Ky::KySphere(r), mass, "ball", 0.5);
  p->setPosition(at.x, at.y, at.z);
  return p;
}

// Its acceleration down the slope over 0.1 s windows of a 1.2 s roll, and its speed at the end.
struct Roll {
  double slowest = 1e9, fastest = -1e9, speed = 0.0;
};

// Rolling from rest down the slope, or with `lateral` m/s across it as well, so that it meets
// the seams aslant.
Roll roll(KyTest::HostSolver solver, double h, double mass, double r, double theta, double lateral) {
  Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, 2.0 * mass * kG, kG);
  u->setAutoSleep(false);
  const KyTest::Slope slope{theta, -0.5, 4.0, 1.0};
  KyTest::addSlopedBoxes(u, slope, 0.5, KyTest::coulombMaterial("road", 0.5));
  // 0.3 m from the top, on the first box; the seams lie every 0.5 m.
  Ky::KyPart* p = addSphere(u, mass, r, slope.start() + slope.s() * 0.3 + slope.n() * r + Vec(0.0, -0.5, 0.0));
  // Rolling across without slipping: w = n x v / r.
  p->setLinearVelocity(Ky::KyPart::Vector3(0.0, lateral, 0.0));
  const Vec n = slope.n();
  p->setAngularVelocity(Ky::KyPart::Vector3(-n.z * lateral / r, 0.0, n.x * lateral / r));
  const KyTest::SlopeRun run = KyTest::runDownSlope(p, slope, h, 12);
  Ky::KyFrame::release();
  return Roll{run.slowest, run.fastest, run.speed};
}

TEST(SphereDownARoadOfBoxes, RollsByItsLawOverEverySeam) {
  for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (const double h : KyTest::kHostSteps)
      for (const double mass : {0.1, 1.0, 10.0})
        for (const double r : {0.05, 0.1})
          for (const double degrees : {10.0, 15.0, 20.0})
            for (const double lateral : {0.0, 0.4}) {
              const double theta = degrees * M_PI / 180.0, law = 5.0 / 7.0 * kG * std::sin(theta);
              SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", 1/" << std::lround(1.0 / h) << " s, "
                                              << mass << " kg, r " << r << ", " << degrees << " degrees, across "
                                              << lateral << " m/s");
              const Roll s = roll(solver, h, mass, r, theta, lateral);
              EXPECT_GT(s.slowest, 0.98 * law);
              EXPECT_LT(s.fastest, 1.02 * law);
              EXPECT_NEAR(s.speed, 1.2 * law, 0.01 * 1.2 * law);
            }
}

// A static box 2 m square and 1 m deep, its top at z = 0 and an edge along x = 1.
Ky::KyPart* addTable(Ky::KyUniverse* u, double x, double top) {
  Ky::KyPart* box = KyTest::addStaticShape(u, new Ky::KyBox(2.0, 2.0, 1.0), KyTest::coulombMaterial("table", 0.5));
  box->setPosition(x, 0.0, top - 0.5);
  return box;
}

TEST(SphereDownARoadOfBoxes, BalancedOnALoneEdgeRollsOff) {
  for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (const double h : KyTest::kHostSteps)
      for (const double mass : {0.1, 10.0})
        for (const double r : {0.05, 0.1}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", 1/" << std::lround(1.0 / h) << " s, " << mass
                                          << " kg, r " << r);
          Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, mass * kG, kG);
          u->setAutoSleep(false);
          addTable(u, 0.0, 0.0);
          // Its centre a hair beyond the edge.
          Ky::KyPart* p = addSphere(u, mass, r, Vec(1.001, 0.0, r));
          for (int i = 0; i < static_cast<int>(std::lround(1.5 / h)); ++i) Ky::KyFrame::instance()->step();
          EXPECT_LT(p->getPosition().z, -r);
          EXPECT_GT(p->getPosition().x, 1.0 + r);
          Ky::KyFrame::release();
        }
}

TEST(SphereDownARoadOfBoxes, RestsInTheCornerOfTwoBoxes) {
  // On the road, against a box across it downhill whose top edge lies level with the sphere's
  // centre or above it.
  for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (const double h : KyTest::kHostSteps)
      for (const double mass : {0.1, 10.0})
        for (const double degrees : {10.0, 20.0})
          for (const double wall : {0.98, 2.0}) {
            const double r = 0.05, theta = degrees * M_PI / 180.0;
            SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", 1/" << std::lround(1.0 / h) << " s, "
                                            << mass << " kg, " << degrees << " degrees, wall " << wall << " r");
            Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, mass * kG, kG);
            u->setAutoSleep(false);
            const KyTest::Slope slope{theta, -0.5, 1.0, 1.0};
            KyTest::addSlopedBoxes(u, slope, 0.5, KyTest::coulombMaterial("road", 0.5));
            // The wall 0.4 m deep along the road, its uphill face 1 m down it.
            KyTest::addOnSlope(u, slope, new Ky::KyBox(0.4, 2.0, wall * r), KyTest::coulombMaterial("wall", 0.5),
                               slope.start() + slope.s() * 1.2 + slope.n() * (0.5 * wall * r));
            const Vec at = slope.start() + slope.s() * (1.0 - r) + slope.n() * r;
            Ky::KyPart* p = addSphere(u, mass, r, at);
            for (int i = 0; i < static_cast<int>(std::lround(1.0 / h)); ++i) Ky::KyFrame::instance()->step();
            const Ky::KyPart::Vector3 end = p->getPosition();
            EXPECT_LT(std::hypot(end.x - at.x, end.z - at.z), 1e-3);
            EXPECT_LT(p->getLinearVelocity().norm(), 1e-3);
            EXPECT_LT(p->getAngularVelocity().norm() * r, 1e-3);
            Ky::KyFrame::release();
          }
}

}  // namespace sphere_down_a_road_of_boxes
