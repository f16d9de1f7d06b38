// A cylinder sliding down a slope made of static boxes laid end to end, standing on its cap or
// lying along the slope, slides by Coulomb's law over every seam, as down one long box: its cap's
// rim (or its side's end) met the next box's end face across a hair's gap, which stood as a wall
// before it. Standing, it lost a quarter of its speed in a step and tipped over; lying, it was
// stopped at every seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../fixtures/coulomb_material.h"
#include "../fixtures/host_solvers.h"
#include "KySlopedGround.h"
#include "Ky/Ky.h"

namespace cylinder_down_a_road_of_boxes {

constexpr double kG = 9.81;

enum class Pose { kStanding, kAlong };

// A 1.5 s run from rest: the slowest and fastest acceleration down the slope over its tenths
// after the first, the speed at its end and the largest turn of the axis.
using Run = KyTest::SlopeRun;

// The cylinder set at rest 0.3 m down the road of 0.5 m boxes.
Run run(KyTest::HostSolver solver, double h, double mass, double r, double length, double theta, double mu,
        Pose pose) {
  Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, 2.0 * mass * kG, kG);
  u->setAutoSleep(false);
  const KyTest::Slope slope{theta, -0.5, 5.0, 1.0};
  KyTest::addSlopedBoxes(u, slope, 0.5, KyTest::coulombMaterial("road", mu));
  Ky::KyPart* p = KyTest::addCoulombPart(u, new Ky::KyCylinder(r, length), mass, "cylinder", mu);
  // Its axis on the slope's normal, or turned onto the slope's fall.
  double onSlope[4], q[4];
  slope.quaternion(onSlope);
  const double c = std::cos(0.25 * M_PI), s = std::sin(0.25 * M_PI);
  const double along[4] = {c, 0.0, s, 0.0}, none[4] = {1.0, 0.0, 0.0, 0.0};
  KyTest::multiplyQuaternions(onSlope, pose == Pose::kAlong ? along : none, q);
  p->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
  const KyTest::Slope::Vec at =
      slope.start() + slope.s() * 0.3 + slope.n() * (pose == Pose::kStanding ? 0.5 * length : r);
  p->setPosition(at.x, at.y, at.z);
  const KyTest::SlopeRun out = KyTest::runDownSlope(p, slope, h, 15);
  Ky::KyFrame::release();
  return out;
}

void expectLaw(const Run& run, double law) {
  EXPECT_GT(run.slowest, 0.97 * law);
  EXPECT_LT(run.fastest, 1.03 * law);
  EXPECT_NEAR(run.speed, 1.5 * law, 0.02 * 1.5 * law);
  EXPECT_LT(run.tilt, 0.02);
}

// Every solver, step, mass and slope for each (radius, length) of `shapes` in `pose`: it slides
// down by Coulomb's law over every seam, friction half the slope's tangent.
template <size_t N>
void expectCoulombsLawOverEverySeam(const double (&shapes)[N][2], Pose pose) {
  for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (const double h : KyTest::kHostSteps)
      for (const double mass : {0.1, 1.0, 10.0})
        for (const auto& shape : shapes)
          for (const double degrees : {10.0, 20.0, 30.0}) {
            const double theta = degrees * M_PI / 180.0, mu = 0.5 * std::tan(theta);
            SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", 1/" << std::lround(1.0 / h) << " s, "
                                            << mass << " kg, r " << shape[0] << ", l " << shape[1] << ", "
                                            << degrees << " degrees");
            expectLaw(run(solver, h, mass, shape[0], shape[1], theta, mu, pose),
                      (std::sin(theta) - mu * std::cos(theta)) * kG);
          }
}

TEST(CylinderDownARoadOfBoxes, StandingOnItsCapSlidesByCoulombsLawOverEverySeam) {
  // Radius and length: its foot wide enough not to tip under the friction at 30 degrees.
  const double shapes[][2] = {{0.1, 0.3}, {0.15, 0.2}, {0.25, 0.5}};
  expectCoulombsLawOverEverySeam(shapes, Pose::kStanding);
}

TEST(CylinderDownARoadOfBoxes, LyingAlongTheSlopeSlidesByCoulombsLawOverEverySeam) {
  const double shapes[][2] = {{0.05, 0.3}, {0.1, 0.6}};
  expectCoulombsLawOverEverySeam(shapes, Pose::kAlong);
}

}  // namespace cylinder_down_a_road_of_boxes
