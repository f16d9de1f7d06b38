// What the README says of joint rows and joint springs, as a host meets it: a row corrects its
// error by giving the parts speed, which they keep (a limit switched on past its coordinate throws
// the part; a swinging joint opens by up to 6 g h^2), and a spring is stepped
// implicitly, keeping 1 / sqrt(1 + (w h)^2) of its swing a step (an undamped 1 Hz spring keeps
// 37 % after 3 s at 1/60 s, 78 % at 1/240 s). Over every solver, 1/60 and 1/240 s, 0.1 to 10 kg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "../fixtures/undamped_body.h"

namespace readme_joint_rows {

using Vec = KyMath::Vector3T<double>;
using Ky::KyConstraint;

#define FIG(...)                                             \
  do {                                                       \
    if (std::getenv("KY_FIGURES")) std::printf(__VA_ARGS__); \
  } while (0)

struct Grid {
  int solver;  // 0 direct, 1 hybrid, 2 iterative
  double h, mass, size;
};

std::string label(const Grid& g) {
  const char* names[] = {"direct", "hybrid", "iterative"};
  char text[128];
  std::snprintf(text, sizeof(text), "%s at 1/%ld s, %g kg, %g m", names[g.solver], std::lround(1.0 / g.h), g.mass,
                g.size);
  return text;
}

std::vector<Grid> grid() {
  std::vector<Grid> out;
  for (int s = 0; s < 3; ++s)
    for (double h : {1.0 / 60, 1.0 / 240})
      for (const auto& ms : {std::make_pair(1.0, 1.0), std::make_pair(0.1, 5.0), std::make_pair(10.0, 0.2)})
        out.push_back({s, h, ms.first, ms.second});
  return out;
}

// A universe without gravity on the grid's solver, and a part of mass m, inertia i, never asleep.
Ky::KyUniverse* start(const Grid& g) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(g.h);
  Ky::KyFrame::instance()->setMaxThreadCount(1);
  universe->setGravity(0.0, 0.0, 0.0);
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  if (g.solver == 1) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
  if (g.solver == 2) p->setConstraintSolverByName("itr_constraint_solver");
  return universe;
}

void step() { Ky::KyFrame::instance()->step(); }

const int kHinge = Ky::KyHinge::kAngularCoordinate;
const int kSlide = Ky::KyPrismatic::kLinearCoordinate;

// At rest and without gravity, a rod hinged at its end lies 0.4 rad past its limit; the limit
// switched on pushes it inside by giving it speed, which it keeps: a second later it is still
// turning with at least a tenth of the speed that closes the error over six steps (about 0.3).
TEST(ReadmeJointRows, ALimitSwitchedOnPastItsCoordinateThrowsThePart) {
  for (const Grid& g : grid()) {
    SCOPED_TRACE(label(g));
    Ky::KyUniverse* universe = start(g);
    const double m = g.mass, L = g.size, i = m * L * L / 12;
    Ky::KyPart* rod = KyTest::addAwakeBody(universe, m, i, Vec(L / 2, 0, 0));
    const double origin[3] = {0, 0, 0}, z[3] = {0, 0, 1};
    auto* hinge = new Ky::KyHinge(rod, nullptr, origin, z);
    universe->addConstraint(hinge);
    hinge->setLimitPositions(kHinge, -50.0, -0.2);
    const double a = 0.2;
    rod->setPosition(0.5 * L * std::cos(a), 0.5 * L * std::sin(a), 0);
    rod->setOrientationQuaternion(std::cos(a / 2), 0, 0, std::sin(a / 2));
    for (int n = 0; n < 10; ++n) step();
    EXPECT_LT(KyTest::kineticOf(rod, i), 1e-20 * m * L * L) << "at rest before";
    hinge->setLimitsActive(kHinge, true);
    const int second = static_cast<int>(std::lround(1.0 / g.h));
    for (int n = 0; n < second; ++n) step();
    const double e1 = KyTest::kineticOf(rod, i);
    const double closing = 0.4 * L / (6 * g.h);  // the far end's speed that closes the error in six steps
    FIG("%-40s kinetic %.4g J, %.3g of six steps' closing speed's\n", label(g).c_str(), e1,
        e1 / (0.5 * m * closing * closing));
    EXPECT_GT(e1, 0.5 * m * (0.1 * closing) * (0.1 * closing)) << "the part was not thrown";
    delete hinge;
    Ky::KyFrame::release();
  }
}

// An undamped 1 Hz spring, a slider's lock of stiffness k = m (2 pi)^2 or a KySpring of that
// stiffness, pulled 0.1 L and let go: over its last period of 3 s its swing is the implicit
// step's, x0 (1 + (w h)^2)^(-n / 2), within 3 %: 37 % at 1/60 s, 78 % at 1/240 s.
TEST(ReadmeJointRows, AnUndampedSpringLosesItsImplicitStepsShareOfItsSwingEachStep) {
  for (const Grid& g : grid()) {
    SCOPED_TRACE(label(g));
    for (bool lock : {true, false}) {
      SCOPED_TRACE(lock ? "slider lock" : "KySpring");
      Ky::KyUniverse* universe = start(g);
      const double m = g.mass, L = g.size, i = m * L * L / 6;
      const double w = 2 * M_PI, k = m * w * w, x0 = 0.1 * L;
      Ky::KyPart* part = nullptr;
      KyConstraint* joint = nullptr;
      double rest = 0.0;
      if (lock) {
        part = KyTest::addAwakeBody(universe, m, i, Vec(0, 0, 0));
        const double origin[3] = {0, 0, 0}, x[3] = {1, 0, 0};
        joint = new Ky::KyPrismatic(part, nullptr, origin, x);
        universe->addConstraint(joint);
        joint->setLockParameters(kSlide, 0.0, 1e30, k, 0.0, 0.0);
        ASSERT_TRUE(joint->setControl(kSlide, KyConstraint::kControlLocked));
        part->setPosition(x0, 0, 0);
      } else {
        rest = L;
        part = KyTest::addAwakeBody(universe, m, i, Vec(L + x0, 0, 0));
        joint = new Ky::KySpring(part, nullptr, L, k, 0.0);
        universe->addConstraint(joint);
      }
      const int steps = static_cast<int>(std::lround(3.0 / g.h));
      for (int n = 1; n <= steps; ++n) step();
      // The swing left, read from the energy the spring and the part hold between them.
      const double x = part->getPosition().x - rest;
      const double swing = std::sqrt((KyTest::kineticOf(part, i) * 2 + k * x * x) / k) / x0;
      const double kept = std::pow(1 + w * w * g.h * g.h, -0.5 * steps);
      FIG("%-40s %-9s kept %.4f, implicit %.4f\n", label(g).c_str(), lock ? "lock" : "KySpring", swing, kept);
      EXPECT_NEAR(swing, kept, 0.03 * kept);
      EXPECT_NEAR(kept, g.h > 1.0 / 100 ? 0.37 : 0.78, 0.01) << "the README's figure";
      delete joint;
      Ky::KyFrame::release();
    }
  }
}

// A bob on a hinge dropped from level: the row holds the bob's speed along the circle, and its
// error, the distance it drifts out along the arm each step ((v h)^2 / 2 L at the bottom, v^2 =
// 2 g L), is corrected over about six steps, so the arm opens by up to about 6 g h^2 whatever its
// length: 16 mm at 1/60 s, 1 mm at 1/240 s.
TEST(ReadmeJointRows, ASwingingJointOpensByItsErrorCorrectionsLag) {
  for (const Grid& g : grid()) {
    SCOPED_TRACE(label(g));
    Ky::KyUniverse* universe = start(g);
    const double gravity = 9.81;
    universe->setGravity(0.0, 0.0, -gravity);
    const double m = g.mass, L = g.size, i = 1e-3 * m * L * L;
    Ky::KyPart* bob = KyTest::addAwakeBody(universe, m, i, Vec(L, 0, 0));
    const double origin[3] = {0, 0, 0}, y[3] = {0, 1, 0};
    auto* hinge = new Ky::KyHinge(bob, nullptr, origin, y);
    universe->addConstraint(hinge);
    double opened = 0.0;
    const int steps = static_cast<int>(std::lround(2.0 / g.h));
    for (int n = 0; n < steps; ++n) {
      step();
      opened = std::max(opened, bob->getPosition().norm() - L);
    }
    const double lag = 6 * gravity * g.h * g.h;
    FIG("%-40s opened %.4g mm, 6 g h^2 %.4g mm\n", label(g).c_str(), opened * 1e3, lag * 1e3);
    EXPECT_LT(opened, lag);
    EXPECT_GT(opened, 0.5 * lag) << "the README's figure";
    delete hinge;
    Ky::KyFrame::release();
  }
}

}  // namespace readme_joint_rows
