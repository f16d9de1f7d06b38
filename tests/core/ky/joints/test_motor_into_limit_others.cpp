// Drives into a limit on the joints that build their coordinate rows their own way: the double
// hinge's link length under a motor, and a spring (a soft lock) on a spring joint and on a hinge.
// However weak the drive, the limit stops the load at the limit within the step that reaches it,
// a motor then presses on the limit at its cap, and a motor capped below the load it holds on a
// limit never lifts it off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace motor_into_limit_others {

using Vec = KyMath::Vector3T<double>;
using Ky::KyConstraint;

enum class Solver { kDirect, kHybrid, kIterative };
enum class Joint { kDoubleHingeMotor, kSpring, kHingeLockSpring };

const char* name(Joint j) {
  switch (j) {
    case Joint::kDoubleHingeMotor: return "double hinge motor";
    case Joint::kSpring: return "spring joint";
    default: return "hinge lock spring";
  }
}

struct Case {
  Joint joint;
  Solver solver;
  double h;
  double speed;         // m/s or rad/s, the load's at the start (and the motor's)
  double mass;          // kg; the part's inertia is mass x 1 m^2
  double drivePerStop;  // the motor's cap, or the spring's pull 1 m (1 rad) off its rest, over the
                        // force that would stop the load within a step
  double sense;         // +1 into the upper limit, -1 into the lower
};

const char* solverName(Solver s) {
  const char* names[] = {"direct", "hybrid", "iterative"};
  return names[static_cast<int>(s)];
}

std::string label(const Case& c) {
  char text[220];
  std::snprintf(text, sizeof(text), "%s, %s at 1/%ld s, %g /s, %g kg, drive %g x the one-step stop, into the %s",
                name(c.joint), solverName(c.solver), std::lround(1.0 / c.h), c.speed, c.mass,
                c.drivePerStop, c.sense > 0 ? "upper" : "lower");
  return text;
}

struct Outcome {
  double worstPast = -1e300;  // how far the coordinate went past the limit, at worst
  double finalGap = 0.0;      // from the coordinate at the end to the limit, along the drive's sense
  double finalSpeed = 0.0;
  double controlForce = 0.0;  // over `force` (the motor's cap), along the drive's sense
  double limitForce = 0.0;    // the limit's, likewise
  double totalForce = 0.0;
  double give = 0.0;          // the limit's own give under the motor's cap
};

Ky::KyUniverse* startUniverse(Solver s, double h, double gravity) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
  Ky::KyFrame::instance()->setMaxThreadCount(1);
  universe->setGravity(0.0, -gravity, 0.0);
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  if (s == Solver::kHybrid) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
  if (s == Solver::kIterative) p->setConstraintSolverByName("itr_constraint_solver");
  return universe;
}

Ky::KyPart* addPart(Ky::KyUniverse* universe, double mass, const Vec& at) {
  auto* part = new Ky::KyPart(mass);
  const double tensor[3][3] = {{mass, 0, 0}, {0, mass, 0}, {0, 0, mass}};
  part->setMassAndInertia(mass, tensor);
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  part->setAutoSleepThreshold(0.0, 0.0, 0.0, 0.0, 1 << 30);
  part->setPosition(at.x, at.y, at.z);
  universe->addPart(part);
  return part;
}

// A free part, no gravity, moving into a limit it reaches 10.4 steps in, driven on by a motor at
// its own speed or pulled by a spring. Runs on a quarter of a second past the strike.
Outcome drive(const Case& c) {
  Ky::KyUniverse* universe = startUniverse(c.solver, c.h, 0.0);
  const bool angular = c.joint == Joint::kHingeLockSpring;
  // Hinge and spring joint at the origin; the double hinge's link 1 m long along x.
  const double L = c.joint == Joint::kDoubleHingeMotor ? 1.0 : (c.joint == Joint::kSpring ? 1.0 : 0.0);
  Ky::KyPart* part = addPart(universe, c.mass, Vec(L, 0, 0));
  const double origin[3] = {0, 0, 0}, hub[3] = {L, 0, 0}, z[3] = {0, 0, 1};
  KyConstraint* joint = nullptr;
  int k = 0;
  switch (c.joint) {
    case Joint::kDoubleHingeMotor:
      joint = new Ky::KyDoubleHinge(nullptr, part, origin, hub, z, nullptr);
      k = Ky::KyDoubleHinge::kDistanceCoordinate;
      break;
    case Joint::kSpring:
      joint = new Ky::KySpring(nullptr, part, L, 0.0, 0.0);
      k = Ky::KySpring::kDistanceCoordinate;
      break;
    case Joint::kHingeLockSpring:
      joint = new Ky::KyHinge(part, nullptr, origin, z);
      k = Ky::KyHinge::kAngularCoordinate;
      break;
  }
  universe->addConstraint(joint);
  if (angular)
    part->setAngularVelocity(Vec(0, 0, c.sense * c.speed));
  else
    part->setLinearVelocity(Vec(c.sense * c.speed, 0, 0));
  if (joint->recalculateCoordinateVelocity(k) * c.sense < 0.0) {
    if (angular)
      part->setAngularVelocity(Vec(0, 0, -c.sense * c.speed));
    else
      part->setLinearVelocity(Vec(-c.sense * c.speed, 0, 0));
  }

  const double start = joint->recalculateCoordinateCurrentPosition(k);
  const double limit = start + c.sense * 10.4 * c.speed * c.h;
  if (c.sense > 0)
    joint->setLimitPositions(k, start - 1.0, limit);
  else
    joint->setLimitPositions(k, limit, start + 1.0);
  joint->setLimitsActive(k, true);
  const double force = c.drivePerStop * c.mass * c.speed / c.h;  // mass stands for the inertia too
  if (c.joint == Joint::kDoubleHingeMotor) {
    EXPECT_TRUE(joint->setControl(k, KyConstraint::kControlMotorized));
    joint->setMotorParameters(k, c.sense * c.speed, force, 0.0);
  } else {
    // A spring set to rest 1 m (1 rad) beyond the limit, pulling with `force` there. A lock's
    // rest is held inside the limits, so the spring pulls the load toward the limit and goes
    // slack on it.
    const double rest = limit + c.sense * 1.0;
    if (c.joint == Joint::kSpring) {
      auto* spring = static_cast<Ky::KySpring*>(joint);
      spring->setNaturalLength(rest);
      spring->setStiffness(force);
    } else {
      joint->setLockParameters(k, rest, 1e30, force, 0.0, 0.0);
      EXPECT_TRUE(joint->setControl(k, KyConstraint::kControlLocked));
    }
  }

  Outcome r;
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  r.give = force * (angular ? p->getConstraintAngularCompliance() : p->getConstraintLinearCompliance());
  const int steps = 11 + static_cast<int>(std::lround(0.25 / c.h));
  for (int n = 0; n < steps; ++n) {
    Ky::KyFrame::instance()->step();
    r.worstPast = std::max(r.worstPast, c.sense * (joint->recalculateCoordinateCurrentPosition(k) - limit));
  }
  r.finalGap = c.sense * (limit - joint->recalculateCoordinateCurrentPosition(k));
  r.finalSpeed = joint->recalculateCoordinateVelocity(k);
  r.controlForce = c.sense * joint->getCoordinateControlForce(k) / force;
  r.limitForce = c.sense * joint->getCoordinateLimitForce(k) / force;
  r.totalForce = c.sense * joint->getCoordinateForce(k) / force;
  delete joint;
  Ky::KyFrame::release();
  return r;
}

void checkGrid(Joint joint) {
  for (Solver s : {Solver::kDirect, Solver::kHybrid, Solver::kIterative})
    for (double h : {1.0 / 60, 1.0 / 240})
      for (const auto& sm : {std::make_pair(0.5, 0.1), std::make_pair(0.5, 10.0), std::make_pair(2.0, 1.0),
                             std::make_pair(5.0, 0.1), std::make_pair(5.0, 10.0)})
        for (double perStop : {0.01, 0.2, 0.9, 5.0}) {
          const Case c{joint, s, h, sm.first, sm.second, perStop, perStop == 0.2 || perStop == 5.0 ? -1.0 : 1.0};
          SCOPED_TRACE(label(c));
          const Outcome r = drive(c);
          if (std::getenv("KY_FIGURES"))
            std::printf("%-100s give %.3g past %.3g gap %.3g speed %.3g control %.6f limit %.6f total %.6f\n",
                        label(c).c_str(), r.give, r.worstPast, r.finalGap, r.finalSpeed, r.controlForce,
                        r.limitForce, r.totalForce);
          EXPECT_LT(r.worstPast, 1e-6 + r.give) << "passes the limit";
          if (joint != Joint::kDoubleHingeMotor) {
            // Slack on the limit, the spring leaves the limit row to settle the strike on its own.
            EXPECT_NEAR(r.finalGap, 0.0, 1e-5) << "rests off the limit";
            EXPECT_LT(std::fabs(r.finalSpeed), 1e-5) << "still moving";
            EXPECT_NEAR(r.totalForce, 0.0, 1e-5) << "the coordinate's force";
            continue;
          }
          EXPECT_NEAR(-r.finalGap, r.give, 1e-6) << "rests off the limit";
          EXPECT_LT(std::fabs(r.finalSpeed), 1e-6) << "still moving";
          EXPECT_NEAR(r.totalForce, 0.0, 1e-5) << "the coordinate's force";
          // Read back: the limit holds the motor's push.
          EXPECT_NEAR(r.controlForce, 1.0, 1e-6) << "the motor does not press at its cap";
          EXPECT_NEAR(r.limitForce, -1.0, 1e-5) << "the limit's force";
        }
}

TEST(MotorIntoLimitOthers, TheDoubleHingeLinkStopsAtItsLimitAndTheMotorPressesAtItsCap) {
  checkGrid(Joint::kDoubleHingeMotor);
}
TEST(MotorIntoLimitOthers, ASpringJointStopsAtItsLimit) { checkGrid(Joint::kSpring); }
TEST(MotorIntoLimitOthers, AHingeLockSpringStopsAtItsLimit) { checkGrid(Joint::kHingeLockSpring); }

// An arm hung from a double hinge whose link rests stretched on its upper limit; the link's motor
// shortens it, capped at a share of the arm's weight. Below the weight it cannot lift the arm,
// which stays on the limit with the limit carrying the rest; above, it lifts it at its speed.
TEST(MotorIntoLimitOthers, ADoubleHingeMotorCappedBelowItsLoadLeavesItOnTheLimit) {
  const double g = 9.81, speed = 0.1;
  for (Solver s : {Solver::kDirect, Solver::kHybrid, Solver::kIterative})
    for (double h : {1.0 / 60, 1.0 / 240})
      for (double mass : {0.1, 1.0, 10.0})
        for (double capPerWeight : {0.01, 0.5, 0.9, 1.5, 5.0}) {
          char text[160];
          std::snprintf(text, sizeof(text), "%s at 1/%ld s, %g kg, cap %g x the weight", solverName(s),
                        std::lround(1.0 / h), mass, capPerWeight);
          SCOPED_TRACE(text);
          Ky::KyUniverse* universe = startUniverse(s, h, g);
          Ky::KyPart* arm = addPart(universe, mass, Vec(0, -1.0, 0));
          const double pivot[3] = {0, 0, 0}, hub[3] = {0, -1.0, 0}, z[3] = {0, 0, 1};
          auto* hinge = new Ky::KyDoubleHinge(nullptr, arm, pivot, hub, z, nullptr);
          const int k = Ky::KyDoubleHinge::kDistanceCoordinate;
          universe->addConstraint(hinge);
          const double weight = mass * g, cap = capPerWeight * weight;
          hinge->setLimitPositions(k, 0.5, 1.0);
          hinge->setLimitsActive(k, true);
          EXPECT_TRUE(hinge->setControl(k, KyConstraint::kControlMotorized));
          hinge->setMotorParameters(k, -speed, cap, 0.0);
          const double give = weight * universe->getSolverParameters(0)->getConstraintLinearCompliance();
          // The arm starts on the limit at rest; gravity takes it a step's fall past it at first.
          double shortest = 1e300;
          const int steps = static_cast<int>(std::lround(0.5 / h));
          for (int n = 0; n < steps; ++n) {
            Ky::KyFrame::instance()->step();
            shortest = std::min(shortest, hinge->recalculateCoordinateCurrentPosition(k));
          }
          const double length = hinge->recalculateCoordinateCurrentPosition(k);
          const double rate = hinge->recalculateCoordinateVelocity(k);
          if (std::getenv("KY_FIGURES"))
            std::printf("%-60s shortest %.9f length %.9f rate %.6f control/w %.6f limit/w %.6f\n", text, shortest,
                        length, rate, hinge->getCoordinateControlForce(k) / weight,
                        hinge->getCoordinateLimitForce(k) / weight);
          if (capPerWeight < 1.0) {
            EXPECT_GT(shortest, 1.0 - give - 1e-9) << "lifted off the limit";
            EXPECT_NEAR(length, 1.0, 2e-5) << "off the limit";
            EXPECT_NEAR(rate, 0.0, 2e-4);
            EXPECT_NEAR(hinge->getCoordinateControlForce(k), -cap, 1e-6 * weight) << "the motor's force";
            EXPECT_NEAR(hinge->getCoordinateLimitForce(k), -(weight - cap), 1e-3 * weight) << "the limit's force";
          } else {
            EXPECT_NEAR(rate, -speed, 1e-4) << "not lifted at the motor's speed";
            EXPECT_NEAR(length, 1.0 - speed * steps * h, 2 * speed * h);
          }
          delete hinge;
          Ky::KyFrame::release();
        }
}

}  // namespace motor_into_limit_others
