// Locks whose target the host moves, built as a host builds them: a hinge servo given its planned
// angle and rate each step, and loads lifted and lowered by winches winding at a set rate. The
// coordinate must stand on its target at the end of each step, not a step's travel ahead of it,
// under every solver (the iterative one with the settings the README names for joints carrying
// a load), over a few step sizes and masses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyChainSettings.h"
#include "KyFrameFixture.h"

namespace lock_tracking {

constexpr double kG = 9.81;

enum class Solver { kDirect, kHybrid, kIterative };

const char* name(Solver s) {
  return s == Solver::kDirect ? "direct" : (s == Solver::kHybrid ? "hybrid" : "iterative");
}

// The iterative solver with the README's settings for joints carrying a weight W: warm started,
// 50 sweeps, joints giving 0.3 mm under W.
Ky::KyUniverse* startUniverse(Solver solver, double h, double weight) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
  // One body or two: worker threads would only wait on each other.
  Ky::KyFrame::instance()->setMaxThreadCount(1);
  universe->setGravity(0.0, -kG, 0.0);
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  if (solver == Solver::kHybrid) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
  if (solver == Solver::kIterative) KyTest::useChainSettings(p, weight);
  return universe;
}

Ky::KyPart* addPart(Ky::KyUniverse* universe, double m, double inertia, double x, double y) {
  auto* part = new Ky::KyPart(m);
  const double tensor[3][3] = {{inertia, 0, 0}, {0, inertia, 0}, {0, 0, inertia}};
  part->setMassAndInertia(m, tensor);
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  part->setAutoSleepThreshold(0.0, 0.0, 0.0, 0.0, 1 << 30);
  part->setPosition(x, y, 0.0);
  universe->addPart(part);
  return part;
}

// A servo along the plan a sin(w t): a 1 m arm of mass m hinged at the world origin about z,
// swinging in the vertical plane (a in rad), or a block of mass m on a vertical slider (a in m).
// Before each step the host sets the lock to the plan and its rate (or, kOnce, the rate alone at
// the start). Returns the largest difference between the joint's position after a step, read
// from the part, and the plan at that step's end.
enum class Rate { kSecant, kDerivative, kOnce };
enum class Joint { kHinge, kSlider };

// The part of mass m on its joint to the world: a 1 m arm hinged at the origin about z, or a block
// on a vertical slider. `coordinate` takes the joint's driven coordinate.
struct Jointed {
  Ky::KyPart* part;
  Ky::KyConstraint* joint;
  int coordinate;
};

Jointed addJointed(Ky::KyUniverse* universe, double m, Joint joint) {
  const bool hinged = joint == Joint::kHinge;
  Ky::KyPart* part = addPart(universe, m, m / 12.0, hinged ? 0.5 : 0.0, 0.0);
  const double origin[3] = {0, 0, 0}, z[3] = {0, 0, 1}, up[3] = {0, 1, 0};
  Ky::KyConstraint* made = hinged ? static_cast<Ky::KyConstraint*>(new Ky::KyHinge(part, nullptr, origin, z))
                                  : new Ky::KyPrismatic(part, nullptr, origin, up);
  universe->addConstraint(made);
  return {part, made, hinged ? Ky::KyHinge::kAngularCoordinate : Ky::KyPrismatic::kLinearCoordinate};
}

double servoMiss(Solver solver, double h, double m, Rate rate, Joint joint) {
  Ky::KyUniverse* universe = startUniverse(solver, h, m * kG);
  const bool hinged = joint == Joint::kHinge;
  const Jointed j = addJointed(universe, m, joint);
  Ky::KyPart* part = j.part;
  Ky::KyConstraint* servo = j.joint;
  const int a = j.coordinate;
  servo->setControl(a, Ky::KyConstraint::kControlLocked);
  const double amplitude = 0.5, w = 3.0;
  // From rest, as a host ramps a rigid lock's velocity rather than jolt what it carries.
  auto plan = [&](double t) { return rate == Rate::kOnce ? amplitude * w * t : amplitude * (1.0 - std::cos(w * t)); };
  if (rate == Rate::kOnce) servo->setLockVelocity(a, amplitude * w);
  const int steps = static_cast<int>(std::lround(2.0 / h));
  double miss = 0.0;
  for (int n = 0; n < steps; ++n) {
    const double t = n * h;
    if (rate != Rate::kOnce) {
      servo->setLockPosition(a, plan(t));
      servo->setLockVelocity(a, rate == Rate::kSecant ? (plan(t + h) - plan(t)) / h : amplitude * w * std::sin(w * t));
    }
    Ky::KyFrame::instance()->step();
    const double* f = part->getTransform().data();
    const double at = hinged ? std::atan2(f[1], f[0]) : f[13];
    miss = std::max(miss, std::fabs(at - plan(t + h)));
  }
  delete servo;
  Ky::KyFrame::release();
  return miss;
}

struct Grid {
  Solver solver;
  double h;
  double mass;
};

std::string label(const Grid& g) {
  return std::string(name(g.solver)) + " at 1/" + std::to_string(std::lround(1.0 / g.h)) + " s, " +
         std::to_string(g.mass) + " kg";
}

const Grid kGrid[] = {
    {Solver::kDirect, 1.0 / 60, 1.0},     {Solver::kDirect, 1.0 / 120, 10.0},   {Solver::kDirect, 1.0 / 240, 0.1},
    {Solver::kDirect, 1.0 / 60, 100.0},   {Solver::kHybrid, 1.0 / 60, 1.0},     {Solver::kHybrid, 1.0 / 120, 10.0},
    {Solver::kHybrid, 1.0 / 240, 100.0},  {Solver::kIterative, 1.0 / 60, 1.0},  {Solver::kIterative, 1.0 / 120, 10.0},
    {Solver::kIterative, 1.0 / 240, 100.0}, {Solver::kIterative, 1.0 / 60, 100.0},
};

// The plan's own rate over the step (the secant) leaves nothing but rounding. Its derivative
// misses the plan's curvature over one step, h^2 a w^2 / 2, which the lock's damping relaxes
// over a few steps: still well under the step's travel h a w (25 mm or mrad at 1/60 s) that a
// lead or lag would show. The iterative solver's settings let the slider give 0.3 mm under the
// block's weight, 0.45 mm under the plan's pull, and more as the rate given once starts it from
// rest at a jump.
TEST(LockTracking, ServoStandsOnItsPlanAtEveryStep) {
  for (const Grid& g : kGrid) {
    for (const Joint joint : {Joint::kHinge, Joint::kSlider}) {
      SCOPED_TRACE(label(g) + (joint == Joint::kHinge ? ", hinge" : ", slider"));
      const double travel = g.h * 0.5 * 3.0;
      const double give = g.solver == Solver::kIterative && joint == Joint::kSlider ? 1.5e-3 : 1e-6;
      EXPECT_LT(servoMiss(g.solver, g.h, g.mass, Rate::kSecant, joint), give);
      EXPECT_LT(servoMiss(g.solver, g.h, g.mass, Rate::kDerivative, joint), 0.2 * travel + give);
      EXPECT_LT(servoMiss(g.solver, g.h, g.mass, Rate::kOnce, joint), give);
    }
  }
}

// A crane's hoist: a load of mass m hanging 5 m below a boom tip on the line of a winch whose
// drum (radius 0.5 m, on a hinge at the tip) the host winds by the drum lock's velocity, or, the
// drum held still, by the winch's differential: ramped up to the line speed (positive: lifting)
// over 0.25 s, held, and ramped back down. Returns the largest difference between the load's
// depth below the tip and the line paid out (the drum's lock position and the differential's
// reference, times the radius).
double drumHoistMiss(Solver solver, double h, double m, double lineSpeed, bool differential, bool positional = true) {
  Ky::KyUniverse* universe = startUniverse(solver, h, m * kG);
  // A drum of a tenth of the load: the sweeps of the iterative solver do not carry a load of
  // hundreds of times the drum's mass (as its README settings say of light links).
  const double drumMass = m / 10.0;
  Ky::KyPart* drum = addPart(universe, drumMass, drumMass * 0.125, 0.0, 0.0);
  Ky::KyPart* load = addPart(universe, m, m * 0.1, 0.0, -5.0);
  const double origin[3] = {0, 0, 0}, z[3] = {0, 0, 1};
  auto* hinge = new Ky::KyHinge(drum, nullptr, origin, z);
  universe->addConstraint(hinge);
  const int a = Ky::KyHinge::kAngularCoordinate;
  hinge->setControl(a, Ky::KyConstraint::kControlLocked);
  const double radius = 0.5;
  auto* winch = new Ky::KyWinch(drum, nullptr, load, radius, 0, 0, 1, nullptr);
  winch->setPositional(positional);
  universe->addConstraint(winch);
  // Let the load settle on the line first.
  for (int n = 0; n < static_cast<int>(0.5 / h); ++n) Ky::KyFrame::instance()->step();
  const double start = -load->getPosition().y;
  const double lock0 = hinge->getLockPosition(a);
  double unwound = 0.0;  // by the differential
  const int steps = static_cast<int>(std::lround(1.5 / h));
  double miss = 0.0;
  for (int n = 0; n < steps; ++n) {
    const double t = n * h;
    const double ramp = std::min({1.0, t / 0.25, std::max(0.0, (1.5 - t) / 0.25)});
    // The drum winding positively shortens the line.
    if (differential) winch->setDifferential(-ramp * lineSpeed / radius);
    else hinge->setLockVelocity(a, ramp * lineSpeed / radius);
    unwound += winch->getDifferential() * h;
    Ky::KyFrame::instance()->step();
    const double wound = hinge->getLockPosition(a) - lock0 - unwound;
    const double paidOut = start - wound * radius;
    miss = std::max(miss, std::fabs(-load->getPosition().y - paidOut));
  }
  delete winch;
  delete hinge;
  Ky::KyFrame::release();
  return miss;
}

// The same hoist with a pulley block: a double winch between a pulley at the tip and one on the
// load, its line paid out at a set rate (ramped as above).
double pulleyHoistMiss(Solver solver, double h, double m, double lineSpeed) {
  Ky::KyUniverse* universe = startUniverse(solver, h, m * kG);
  Ky::KyPart* tip = addPart(universe, 100.0, 10.0, 0.0, 0.0);
  tip->setControl(Ky::KyPart::kStatic);
  Ky::KyPart* load = addPart(universe, m, m * 0.1, 0.0, -5.0);
  const double top[3] = {0, 0, 0}, bottom[3] = {0, -5, 0}, z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
  auto* winch = new Ky::KyDoubleWinch(tip, load, 1e-4, 1e-4, top, bottom, z, z, x, x);
  universe->addConstraint(winch);
  for (int n = 0; n < static_cast<int>(0.5 / h); ++n) Ky::KyFrame::instance()->step();
  const double start = -load->getPosition().y;
  const double length0 = winch->getLineLength();
  const int steps = static_cast<int>(std::lround(1.5 / h));
  double miss = 0.0;
  for (int n = 0; n < steps; ++n) {
    const double t = n * h;
    const double ramp = std::min({1.0, t / 0.25, std::max(0.0, (1.5 - t) / 0.25)});
    winch->setLineLengthVelocity(ramp * lineSpeed);
    Ky::KyFrame::instance()->step();
    const double paidOut = start + (winch->getLineLength() - length0);
    miss = std::max(miss, std::fabs(-load->getPosition().y - paidOut));
  }
  delete winch;
  Ky::KyFrame::release();
  return miss;
}

// A step's travel at full speed is 6.7 mm at 1/240 s. The line stretches under the load's
// changing pull by a few micrometres (at 5 t); with the iterative solver's settings, 0.3 mm under
// the load's weight.
double hoistTolerance(Solver s) { return s == Solver::kIterative ? 1e-3 : 1e-5; }

TEST(LockTracking, LoadWoundByItsDrumLockStandsWhereTheLinePaidOutPutsIt) {
  for (const Grid& g : kGrid) {
    SCOPED_TRACE(label(g));
    for (const double speed : {1.6, -1.6}) {
      EXPECT_LT(drumHoistMiss(g.solver, g.h, g.mass * 50.0, speed, false), hoistTolerance(g.solver)) << speed;
    }
  }
}

// The length follows the drum's position plus the differential's reference (positional), or
// integrates the drum's rate and the differential.
TEST(LockTracking, LoadWoundByTheWinchDifferentialStandsWhereTheLinePaidOutPutsIt) {
  for (const Grid& g : kGrid) {
    SCOPED_TRACE(label(g));
    for (const bool positional : {true, false}) {
      for (const double speed : {1.6, -1.6}) {
        EXPECT_LT(drumHoistMiss(g.solver, g.h, g.mass * 50.0, speed, true, positional), hoistTolerance(g.solver))
            << speed << (positional ? " positional" : " integrating");
      }
    }
    EXPECT_LT(drumHoistMiss(g.solver, g.h, g.mass * 50.0, 1.6, false, false), hoistTolerance(g.solver))
        << "integrating the drum's rate";
  }
}

TEST(LockTracking, LoadOnAPulleyLinePaidAtASetRateStandsWhereTheLinePutsIt) {
  for (const Grid& g : kGrid) {
    SCOPED_TRACE(label(g));
    for (const double speed : {1.6, -1.6}) {
      EXPECT_LT(pulleyHoistMiss(g.solver, g.h, g.mass * 50.0, speed), hoistTolerance(g.solver)) << speed;
    }
  }
}

}  // namespace lock_tracking

namespace stop_at_lock {

using lock_tracking::addJointed;
using lock_tracking::addPart;
using lock_tracking::Grid;
using lock_tracking::Joint;
using lock_tracking::Jointed;
using lock_tracking::kGrid;
using lock_tracking::label;
using lock_tracking::Solver;
using lock_tracking::startUniverse;

// A motor that stops at its lock, driven as the power steering drives a wheel: the host aims the
// joint (the hinged arm or the vertical slider of the servo above) at a lock, motorized at
// 1.5 rad/s (or m/s) towards it. Fixed, the lock stands at 0.4 from the start; re-aimed, the host
// sets it before each step to where a slow plan (at most 0.4 per s) stands at that step's end, so
// the motor reaches it within every step. Returns the largest distance past the lock (fixed) or
// from it (re-aimed) after a step, in *held where a fixed lock left the joint at the end, and in
// *stopGive how far the joint gives under the pull that stops the part in one step.
double motorMiss(Solver solver, double h, double m, Joint joint, bool reaimed, double* held = nullptr,
                 double* stopGive = nullptr) {
  Ky::KyUniverse* universe = startUniverse(solver, h, m * lock_tracking::kG);
  const bool hinged = joint == Joint::kHinge;
  const Jointed j = addJointed(universe, m, joint);
  Ky::KyPart* part = j.part;
  Ky::KyConstraint* joint0 = j.joint;
  const int a = j.coordinate;
  joint0->setMotorStopAtLock(a, true);
  const double speed = 1.5;
  auto plan = [](double t) { return 0.2 * (1.0 - std::cos(2.0 * t)); };
  auto read = [&] {
    const double* f = part->getTransform().data();
    return hinged ? std::atan2(f[1], f[0]) : f[13];
  };
  const int steps = static_cast<int>(std::lround(0.8 / h));
  double miss = 0.0;
  for (int n = 0; n < steps; ++n) {
    const double lock = reaimed ? plan((n + 1) * h) : 0.4;
    if (reaimed || n == 0) {
      joint0->setControl(a, Ky::KyConstraint::kControlMotorized);
      joint0->setLockPosition(a, lock);
      joint0->setMotorDesiredVelocity(a, lock > read() ? speed : -speed);
    }
    Ky::KyFrame::instance()->step();
    miss = std::max(miss, reaimed ? std::fabs(read() - lock) : read() - lock);
  }
  if (held) *held = std::fabs(read() - 0.4);
  // About 0.1 nm per N (or nrad per N m) in every solver's rows, under the pull that stops the
  // part in one step; the arm's moment of inertia about the hinge is m/12 + m/4.
  if (stopGive) *stopGive = 1e-10 * (hinged ? m / 3.0 : m) * speed / h;
  delete joint0;
  Ky::KyFrame::release();
  return miss;
}


// Without the motor ending its step on the lock it runs a step's travel past it (25 mm or mrad at
// 1/60 s) before the lock pulls it back, and, re-aimed every step, swings by that much. Stopped
// from full speed in one step, the joint gives a little under the pull (a few micrometres for
// 100 kg at 1/240 s), which the lock then takes back.
TEST(StopAtLock, MotorEndsItsStepOnTheLockWithoutRunningPast) {
  for (const Grid& g : kGrid) {
    for (const Joint joint : {Joint::kHinge, Joint::kSlider}) {
      SCOPED_TRACE(label(g) + (joint == Joint::kHinge ? ", hinge" : ", slider"));
      const double give = g.solver == Solver::kIterative && joint == Joint::kSlider ? 1.5e-3 : 1e-6;
      double held = 0.0, stopGive = 0.0;
      const double past = motorMiss(g.solver, g.h, g.mass, joint, false, &held, &stopGive);
      EXPECT_LT(past, give + 1.5 * stopGive);
      EXPECT_LT(held, give);
      EXPECT_LT(motorMiss(g.solver, g.h, g.mass, joint, true), give);
    }
  }
}

}  // namespace stop_at_lock

namespace moving_pose {

using lock_tracking::addPart;
using lock_tracking::Grid;
using lock_tracking::kGrid;
using lock_tracking::label;
using lock_tracking::startUniverse;

// A block of mass m held to the world by a relative pose whose relative velocities the host sets
// once, from rest: 0.5 m/s along x and 0.5 rad/s about z, in the world's axes. The block must
// stand on the integrated target after every step: its attachment, which the linear velocity
// moves through the block, on the world's, and the block turned by -w t. Returns the largest miss
// in position (m) and angle (rad).
void poseMiss(lock_tracking::Solver solver, double h, double m, double* position, double* angle) {
  Ky::KyUniverse* universe = startUniverse(solver, h, m * lock_tracking::kG);
  Ky::KyPart* part = addPart(universe, m, m / 6.0, 1.0, 2.0);
  auto* pose = new Ky::KyRPRO(part, nullptr, 1.0, 2.0, 0.0);
  universe->addConstraint(pose);
  const double v = 0.5, w = 0.5;
  pose->setRelativeLinearVelocity(v, 0.0, 0.0);
  pose->setRelativeAngularVelocity(0.0, 0.0, w);
  *position = 0.0;
  *angle = 0.0;
  const int steps = static_cast<int>(std::lround(1.0 / h));
  for (int n = 0; n < steps; ++n) {
    Ky::KyFrame::instance()->step();
    const double t = (n + 1) * h;
    double p0[3], p1[3];
    pose->getPartAttachmentPosition(0, p0);
    pose->getPartAttachmentPosition(1, p1);
    const double dx = p0[0] - p1[0], dy = p0[1] - p1[1], dz = p0[2] - p1[2];
    *position = std::max(*position, std::sqrt(dx * dx + dy * dy + dz * dz));
    const double* f = part->getTransform().data();
    *angle = std::max(*angle, std::fabs(std::atan2(f[1], f[0]) + w * t));
  }
  delete pose;
  Ky::KyFrame::release();
}

// A lead would show a step's travel, 8.3 mm and mrad at 1/60 s. The attachment, moved through
// the block and carried by its turn over the step, is off by the turn's second order terms,
// h^2 w (v + w L) with L up to the 0.5 m it travels (0.1 mm at 1/60 s), which the next step takes
// back. The iterative solver's settings let the block give 0.3 mm under its weight.
TEST(MovingPose, RelativeVelocitiesKeepThePartOnItsIntegratedTarget) {
  for (const Grid& g : kGrid) {
    SCOPED_TRACE(label(g));
    const double give = g.solver == lock_tracking::Solver::kIterative ? 1.5e-3 : 1e-6;
    const double turn = g.h * g.h * 0.5 * (0.5 + 0.5 * 0.5);
    double position = 0.0, angle = 0.0;
    poseMiss(g.solver, g.h, g.mass, &position, &angle);
    EXPECT_LT(position, give + 1.5 * turn);
    EXPECT_LT(angle, give);
  }
}

}  // namespace moving_pose
