// A motor driving its joint into a limit at speed: however weak the motor, the limit stops the
// load at the limit within the step that reaches it (not a step later, past it), and the motor
// then presses on the limit at its cap. A slider and a hinge, motors from far too weak to stop
// the load in a step to strong, over solvers, steps, speeds and masses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace motor_into_limit {

using Vec = KyMath::Vector3T<double>;
using Ky::KyConstraint;

enum class Solver { kDirect, kHybrid, kIterative };

struct Case {
  Solver solver;
  double h;
  double speed;       // m/s or rad/s, the motor's and the load's at the start
  double mass;        // kg; the part's inertia is mass x 1 m^2
  double capPerStop;  // the cap over the force that would stop the load within one step
  double sense;       // +1 into the upper limit, -1 into the lower
};

std::string label(const Case& c, bool hinge) {
  const char* names[] = {"direct", "hybrid", "iterative"};
  char text[200];
  std::snprintf(text, sizeof(text), "%s %s at 1/%ld s, %g %s, %g kg, cap %g x the one-step stop, into the %s",
                hinge ? "hinge" : "slider", names[static_cast<int>(c.solver)], std::lround(1.0 / c.h), c.speed,
                hinge ? "rad/s" : "m/s", c.mass, c.capPerStop, c.sense > 0 ? "upper" : "lower");
  return text;
}

struct Outcome {
  double worstPast = -1e300;  // how far the coordinate went past the limit, at worst
  double finalGap = 0.0;      // from the coordinate at the end to the limit, along the motor's sense
  double finalSpeed = 0.0;
  double controlForce = 0.0;  // over the cap, along the motor's sense
  double limitForce = 0.0;    // the limit row's, likewise
  double totalForce = 0.0;    // the coordinate's, limit and motor together
  double give = 0.0;          // the limit's own give under the motor's cap: its compliance times the cap
};

// A free part joined to the world at its centre, no gravity, moving at the motor's speed into
// the limit, which it reaches 10.4 steps in. Runs on a quarter of a second past the strike.
Outcome drive(const Case& c, bool hinge) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(c.h);
  Ky::KyFrame::instance()->setMaxThreadCount(1);
  universe->setGravity(0.0, 0.0, 0.0);
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  if (c.solver == Solver::kHybrid) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
  if (c.solver == Solver::kIterative) p->setConstraintSolverByName("itr_constraint_solver");

  auto* part = new Ky::KyPart(c.mass);
  const double i = c.mass;  // 1 m radius of gyration
  const double tensor[3][3] = {{i, 0, 0}, {0, i, 0}, {0, 0, i}};
  part->setMassAndInertia(c.mass, tensor);
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  part->setAutoSleepThreshold(0.0, 0.0, 0.0, 0.0, 1 << 30);
  universe->addPart(part);
  const double origin[3] = {0, 0, 0}, x[3] = {1, 0, 0}, z[3] = {0, 0, 1};
  KyConstraint* joint = hinge ? static_cast<KyConstraint*>(new Ky::KyHinge(part, nullptr, origin, z))
                              : static_cast<KyConstraint*>(new Ky::KyPrismatic(part, nullptr, origin, x));
  const int k = hinge ? Ky::KyHinge::kAngularCoordinate : Ky::KyPrismatic::kLinearCoordinate;
  universe->addConstraint(joint);

  // The part's motion along the coordinate's positive sense.
  auto setMotion = [&](double sign) {
    if (hinge)
      part->setAngularVelocity(Vec(0, 0, sign * c.speed));
    else
      part->setLinearVelocity(Vec(sign * c.speed, 0, 0));
  };
  setMotion(c.sense);
  if (joint->recalculateCoordinateVelocity(k) * c.sense < 0.0) setMotion(-c.sense);

  const double limit = 10.4 * c.speed * c.h;
  if (c.sense > 0)
    joint->setLimitPositions(k, -1.0, limit);
  else
    joint->setLimitPositions(k, -limit, 1.0);
  joint->setLimitsActive(k, true);
  const double cap = c.capPerStop * c.mass * c.speed / c.h;  // mass stands for the inertia too
  EXPECT_TRUE(joint->setControl(k, KyConstraint::kControlMotorized));
  joint->setMotorParameters(k, c.sense * c.speed, cap, 0.0);

  Outcome r;
  r.give = cap * (hinge ? p->getConstraintAngularCompliance() : p->getConstraintLinearCompliance());
  const int steps = 11 + static_cast<int>(std::lround(0.25 / c.h));
  for (int n = 0; n < steps; ++n) {
    Ky::KyFrame::instance()->step();
    r.worstPast = std::max(r.worstPast, c.sense * joint->recalculateCoordinateCurrentPosition(k) - limit);
  }
  r.finalGap = limit - c.sense * joint->recalculateCoordinateCurrentPosition(k);
  r.finalSpeed = joint->recalculateCoordinateVelocity(k);
  r.controlForce = c.sense * joint->getCoordinateControlForce(k) / cap;
  r.limitForce = c.sense * joint->getCoordinateLimitForce(k) / cap;
  r.totalForce = c.sense * joint->getCoordinateForce(k) / cap;
  delete joint;
  Ky::KyFrame::release();
  return r;
}

void checkGrid(bool hinge) {
  for (Solver s : {Solver::kDirect, Solver::kHybrid, Solver::kIterative})
    for (double h : {1.0 / 60, 1.0 / 240})
      // Slow and fast, light and heavy; the middle pair is 2 m/s on 1 kg.
      for (const auto& sm : {std::make_pair(0.5, 0.1), std::make_pair(0.5, 10.0), std::make_pair(2.0, 1.0),
                             std::make_pair(5.0, 0.1), std::make_pair(5.0, 10.0)})
        for (double capPerStop : {0.01, 0.2, 0.9, 5.0}) {
          // Each limit once over the grid, the sides taking turns.
          const Case c{s, h, sm.first, sm.second, capPerStop, capPerStop == 0.2 || capPerStop == 5.0 ? -1.0 : 1.0};
          SCOPED_TRACE(label(c, hinge));
          const Outcome r = drive(c, hinge);
          if (std::getenv("KY_FIGURES"))
            std::printf("%-80s give %.3g past %.3g gap %.3g speed %.3g force/cap %.6f\n", label(c, hinge).c_str(),
                        r.give, r.worstPast, r.finalGap, r.finalSpeed, r.controlForce);
          // Past the limit by no more than the limit gives under the motor's cap, and at rest there.
          EXPECT_LT(r.worstPast, 1e-6 + r.give) << "passes the limit";
          EXPECT_NEAR(-r.finalGap, r.give, 1e-6) << "rests off the limit";
          EXPECT_LT(std::fabs(r.finalSpeed), 1e-6) << "still moving";
          EXPECT_NEAR(r.controlForce, 1.0, 1e-6) << "the motor does not press at its cap";
          // Read back: the limit holds the motor's push, and together they hold nothing.
          EXPECT_NEAR(r.limitForce, -1.0, 1e-5) << "the limit's force";
          EXPECT_NEAR(r.totalForce, 0.0, 1e-5) << "the coordinate's force";
        }
}

TEST(MotorIntoLimit, TheSliderStopsAtTheLimitAndTheMotorPressesAtItsCap) { checkGrid(false); }
TEST(MotorIntoLimit, TheHingeStopsAtTheLimitAndTheMotorPressesAtItsCap) { checkGrid(true); }

}  // namespace motor_into_limit
