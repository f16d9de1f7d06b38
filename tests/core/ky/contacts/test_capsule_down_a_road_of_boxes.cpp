// A capsule along a slope made of static boxes laid end to end slides by Coulomb's law over every
// seam, as it does on a plane: reaching the next box, its leading end sphere found that box's edge
// within reach, leaning back up the slope, and was stopped on it at each seam. One lying across
// the slope rolls over the seams as on one long box: its end spheres touched the next box at its
// edge, where the rolling surface turns down onto it, and were braked at each seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../fixtures/coulomb_material.h"
#include "../fixtures/host_solvers.h"
#include "KySlopedGround.h"
#include "Ky/Ky.h"

namespace capsule_down_a_road_of_boxes {

constexpr double kG = 9.81;

// The slowest acceleration down the slope over any 0.1 s of a 1.2 s slide from rest, and the
// speed at its end.
struct Slide {
  double slowest = 1e9, speed = 0.0;
};

// Along the slope, or across it (rolling); on boxes 0.5 m long, or on one box the road's length.
Slide slide(KyTest::HostSolver solver, double h, double mass, double r, double theta, double mu, bool across = false,
            bool oneBox = false) {
  Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, 2.0 * mass * kG, kG);
  u->setAutoSleep(false);
  const KyTest::Slope slope{theta, -0.5, 4.0, 1.0};
  KyTest::addSlopedBoxes(u, slope, oneBox ? slope.along() : 0.5, KyTest::coulombMaterial("road", mu));
  Ky::KyPart* p = KyTest::addCoulombPart(u, new Ky::KyCapsule(r, 0.3), mass, "capsule", mu);
  // Its axis down the slope (z turned onto s) or across it (onto y), lying on the first box, 0.3 m
  // from the top; the seams lie every 0.5 m.
  const double half = 0.5 * (0.5 * M_PI + theta);
  if (across)
    p->setOrientationQuaternion(std::cos(0.25 * M_PI), std::sin(0.25 * M_PI), 0.0, 0.0);
  else
    p->setOrientationQuaternion(std::cos(half), 0.0, std::sin(half), 0.0);
  const KyTest::Slope::Vec at = slope.start() + slope.s() * 0.3 + slope.n() * r;
  p->setPosition(at.x, at.y, at.z);
  const KyTest::SlopeRun run = KyTest::runDownSlope(p, slope, h, 12);
  Ky::KyFrame::release();
  return Slide{run.slowest, run.speed};
}

TEST(CapsuleDownARoadOfBoxes, SlidesByCoulombsLawOverEverySeam) {
  for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (const double h : KyTest::kHostSteps)
      for (const double mass : {0.1, 1.0, 10.0})
        for (const double r : {0.05, 0.1})
          for (const double degrees : {10.0, 15.0, 20.0}) {
            const double theta = degrees * M_PI / 180.0, mu = 0.5 * std::tan(theta);
            const double law = (std::sin(theta) - mu * std::cos(theta)) * kG;
            SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", 1/" << std::lround(1.0 / h) << " s, "
                                            << mass << " kg, r " << r << ", " << degrees << " degrees");
            const Slide s = slide(solver, h, mass, r, theta, mu);
            EXPECT_GT(s.slowest, 0.97 * law);
            EXPECT_NEAR(s.speed, 1.2 * law, 0.02 * 1.2 * law);
          }
}

TEST(CapsuleDownARoadOfBoxes, RollsAcrossTheSlopeOverEverySeamAsOnOneBox) {
  for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (const double h : KyTest::kHostSteps)
      for (const double mass : {0.1, 1.0, 10.0})
        for (const double r : {0.05, 0.1})
          for (const double degrees : {10.0, 20.0}) {
            const double theta = degrees * M_PI / 180.0;
            SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", 1/" << std::lround(1.0 / h) << " s, "
                                            << mass << " kg, r " << r << ", " << degrees << " degrees");
            const Slide road = slide(solver, h, mass, r, theta, 1.0, true);
            const Slide one = slide(solver, h, mass, r, theta, 1.0, true, true);
            EXPECT_GT(road.slowest, 0.97 * one.slowest);
            EXPECT_NEAR(road.speed, one.speed, 0.01 * one.speed);
          }
}

}  // namespace capsule_down_a_road_of_boxes
