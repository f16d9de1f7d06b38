// A lifting machine a host drives through the constraint controllers, with its travel limits on:
// a crane's boom on a hinge lifting a load hung on a rope, and a forklift's mast on a slider
// lifting a pallet with a box on it. Mid-lift the controller hands the joint to a lock (a motor
// controller brought to zero, a force controller released, a lock-velocity controller set to
// hold), and the lock must hold the load where it stands, not where it stood a step before. And a
// controller's step on a load that sinks ever faster (its motor stalled) starts from the speed the
// load has, not the one it had a step before. Over every solver, two steps and loads 0.1 to 10
// times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "Ky/constraints/KyConstraintController.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/joints/KyDistanceJoint.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/joints/KyPrismatic.h"
#include "../fixtures/host_solvers.h"

namespace lift_controls_host {

using Ky::KyConstraint;
using Ky::KyConstraintController;
using KyTest::HostSolver;

constexpr double kG = 9.81;

enum class Machine { kCrane, kForklift };
enum class Handover { kMotorToZero, kForceReleased, kLockVelocityHold };

struct Case {
  HostSolver solver;
  double h;
  double load;  // times the machine's own load
  Machine machine;
  Handover handover;
};

std::string label(const Case& c) {
  static const char* const handovers[] = {"motor controller to zero", "force controller released",
                                          "lock-velocity controller holding"};
  char text[160];
  std::snprintf(text, sizeof(text), "%s, %s, %s at 1/%ld s, load x %g",
                c.machine == Machine::kCrane ? "crane boom" : "forklift mast",
                handovers[static_cast<int>(c.handover)], KyTest::name(c.solver), std::lround(1.0 / c.h), c.load);
  return text;
}

// An undamped box part of mass m and sides (dx, dy, dz), centred at (x, 0, z).
Ky::KyPart* addBox(Ky::KyUniverse* u, double m, double x, double z, double dx, double dy, double dz) {
  auto* p = new Ky::KyPart(m);
  p->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(dx, dy, dz)));
  p->resetInertiaAndCOMFromCollisionGeometry();
  p->setMass(m);
  p->setPosition(x, 0.0, z);
  p->setLinearVelocityDamping(0.0);
  p->setAngularVelocityDamping(0.0);
  u->addPart(p);
  return p;
}

struct Rig {
  KyConstraint* joint = nullptr;
  Ky::KyPart* lifted = nullptr;  // the boom or the fork
  bool turns = false;            // the boom turns about -y, the fork rises along z
  double speed = 0.0;            // the lift's, rad/s or m/s
  // The lift's speed read off the lifted part.
  double partSpeed() const { return turns ? -lifted->getAngularVelocity().y : lifted->getLinearVelocity().z; }
};

// All the joint carries, N.
double weightOf(Machine machine, double load) {
  return (machine == Machine::kCrane ? 200.0 + 100.0 * load : 100.0 + 60.0 * load) * kG;
}

// The crane: a 200 kg boom 4 m long on a hinge at 2 m height, raised by positive angles, its load
// (100 kg times `load`) hung 2 m below its tip on a rope. The forklift: a 100 kg fork on a
// vertical slider, a 20 kg pallet on it and a 40 kg box on the pallet (both times `load`), lifted
// off the ground. Limits on, far from the travel.
Rig build(Ky::KyUniverse* u, Machine machine, double load) {
  Rig rig;
  if (machine == Machine::kCrane) {
    Ky::KyPart* boom = addBox(u, 200.0, 2.0, 2.0, 4.0, 0.2, 0.2);
    Ky::KyPart* hook = addBox(u, 100.0 * load, 4.0, 0.0, 0.5, 0.5, 0.5);
    const double pivot[3] = {0, 0, 2}, axis[3] = {0, -1, 0};
    rig.joint = new Ky::KyHinge(boom, nullptr, pivot, axis);
    rig.lifted = boom;
    rig.turns = true;
    auto* rope = new Ky::KyDistanceJoint(boom, hook, 2.0);
    rope->setPartAttachmentPosition(0, 4.0, 0.0, 2.0);
    rope->setPartAttachmentPosition(1, 4.0, 0.0, 0.0);
    rope->setDistance(2.0);
    u->addConstraint(rope);
    rig.speed = 0.2;
  } else {
    KyTest::addGround(u);
    Ky::KyPart* fork = addBox(u, 100.0, 0.0, 0.05, 1.2, 1.0, 0.1);
    addBox(u, 20.0 * load, 0.0, 0.175, 1.0, 0.8, 0.15);
    addBox(u, 40.0 * load, 0.0, 0.45, 0.4, 0.4, 0.4);
    const double origin[3] = {0, 0, 0.05}, axis[3] = {0, 0, 1};
    rig.joint = new Ky::KyPrismatic(fork, nullptr, origin, axis);
    rig.lifted = fork;
    rig.speed = 0.3;
  }
  u->addConstraint(rig.joint);
  rig.joint->setLimitPositions(0, -1.0, 1.0);
  rig.joint->setLimitsActive(0, true);
  return rig;
}

struct Outcome {
  double liftSpeed = 0.0;  // the coordinate's speed when the controller lets go
  double moved = 0.0;      // from where it stood then to where it stands half a second later
  bool locked = false;
};

Outcome run(const Case& c) {
  Ky::KyUniverse* u = KyTest::startHostUniverse(c.solver, c.h, weightOf(c.machine, c.load), kG);
  Rig rig = build(u, c.machine, c.load);
  KyConstraint* joint = rig.joint;
  // Three times the weight, on the crane at the load's 4 m arm.
  const double force = 3.0 * weightOf(c.machine, c.load) * (c.machine == Machine::kCrane ? 4.0 : 1.0);
  Ky::KyMotorController motor(force, true);
  Ky::KyMotorForceController pusher(rig.speed, true);
  Ky::KyLockVelocityController holder(force);
  const auto steps = [&](double t) {
    for (long n = std::lround(t / c.h); n > 0; --n) Ky::KyFrame::instance()->step();
  };
  // Lift at the rig's speed, through the controller that will then let go.
  if (c.handover == Handover::kMotorToZero) {
    motor.init(joint, rig.speed, -1.0, 1.0, 0);
    motor.notifyEvent(KyConstraintController::kEventIncrease, 0.0);
  } else if (c.handover == Handover::kForceReleased) {
    pusher.init(joint, force, -rig.speed, rig.speed, 0);
    pusher.notifyEvent(KyConstraintController::kEventSet, force);
  } else {
    joint->setMotorParameters(0, rig.speed, force, 0.0);
    joint->setControl(0, KyConstraint::kControlMotorized);
    holder.init(joint, rig.speed, -1.0, 1.0, 0);
  }
  steps(0.5);
  Outcome r;
  r.liftSpeed = joint->recalculateCoordinateVelocity(0);
  const double standing = joint->recalculateCoordinateCurrentPosition(0);
  if (c.handover == Handover::kMotorToZero) motor.notifyEvent(KyConstraintController::kEventZero, 0.0);
  else if (c.handover == Handover::kForceReleased) pusher.notifyEvent(KyConstraintController::kEventZero, 0.0);
  else holder.notifyEvent(KyConstraintController::kEventSet, 0.0);
  steps(0.5);
  r.moved = joint->recalculateCoordinateCurrentPosition(0) - standing;
  r.locked = joint->isLocked(0);
  Ky::KyFrame::release();
  return r;
}

TEST(LiftControlsHost, AControllerHandingTheLiftToALockHoldsTheLoadWhereItStands) {
  for (HostSolver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double load : {0.1, 1.0, 10.0})
        for (Machine m : {Machine::kCrane, Machine::kForklift})
          for (Handover hand : {Handover::kMotorToZero, Handover::kForceReleased, Handover::kLockVelocityHold}) {
            const Case c{s, h, load, m, hand};
            SCOPED_TRACE(label(c));
            const Outcome r = run(c);
            const double speed = m == Machine::kCrane ? 0.2 : 0.3;
            if (std::getenv("KY_FIGURES"))
              std::printf("%-75s speed %.5f moved %.3e (a step's travel %.3e)\n", label(c).c_str(), r.liftSpeed,
                          r.moved, speed * h);
            EXPECT_NEAR(r.liftSpeed, speed, 0.01 * speed) << "the lift's speed";
            EXPECT_TRUE(r.locked);
            // A step's travel back is what a lock set a step behind gives. The iterative solver's
            // settings let the slider give 0.3 mm under its weight.
            const double give = s == HostSolver::kIterative && m == Machine::kForklift ? 3e-4 : 0.0;
            EXPECT_LT(std::fabs(r.moved), 0.25 * speed * h + give) << "the lock moved the load";
          }
}

// The machine lifted for a second, then its motor held at no speed with half the force its own
// weight needs (the boom's alone: more and the boom stops while its load falls slack), so that it
// sinks ever faster; a step of a lock-velocity or a motor controller then takes it on at the speed
// it has plus the step. Returns that speed, read off the part, and the one a tenth of a second on.
struct Speeds {
  double atEvent = 0.0;
  double after = 0.0;
  double step = 0.0;
};

Speeds stepOnASinkingLoad(HostSolver solver, double h, double load, Machine machine, bool lockVelocity) {
  Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, weightOf(machine, load), kG);
  Rig rig = build(u, machine, load);
  KyConstraint* joint = rig.joint;
  const double hold = weightOf(machine, load) * (machine == Machine::kCrane ? 4.0 : 1.0);
  const auto steps = [&](double t) {
    for (long n = std::lround(t / h); n > 0; --n) Ky::KyFrame::instance()->step();
  };
  joint->setMotorParameters(0, rig.speed, 3.0 * hold, 0.0);
  joint->setControl(0, KyConstraint::kControlMotorized);
  steps(1.0);
  joint->setMotorParameters(0, 0.0, 0.5 * (machine == Machine::kCrane ? 200.0 * kG * 2.0 : hold), 0.0);
  steps(0.15);
  // Strong enough to change the load's speed within a step: a weaker lock slips at the change and
  // then makes up its travel.
  Ky::KyLockVelocityController holder(100.0 * hold);
  Ky::KyMotorController motor(100.0 * hold, false);
  Speeds r;
  r.step = rig.speed;
  r.atEvent = rig.partSpeed();
  if (lockVelocity) {
    holder.init(joint, rig.speed, -10.0, 10.0, 0);
    holder.notifyEvent(KyConstraintController::kEventIncrease, 0.0);
  } else {
    motor.init(joint, rig.speed, -10.0, 10.0, 0);
    motor.notifyEvent(KyConstraintController::kEventIncrease, 0.0);
  }
  steps(0.1);
  r.after = rig.partSpeed();
  Ky::KyFrame::release();
  return r;
}

TEST(LiftControlsHost, AControllersStepOnASinkingLoadStartsFromTheSpeedItHasNow) {
  for (HostSolver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double load : {0.1, 1.0, 10.0})
        for (Machine m : {Machine::kCrane, Machine::kForklift})
          for (bool lockVelocity : {true, false}) {
            char text[160];
            std::snprintf(text, sizeof(text), "%s, %s controller, %s at 1/%ld s, load x %g",
                          m == Machine::kCrane ? "crane boom" : "forklift mast",
                          lockVelocity ? "lock-velocity" : "motor", KyTest::name(s), std::lround(1.0 / h), load);
            SCOPED_TRACE(text);
            const Speeds r = stepOnASinkingLoad(s, h, load, m, lockVelocity);
            if (std::getenv("KY_FIGURES"))
              std::printf("%-70s at the event %.5f after %.5f\n", text, r.atEvent, r.after);
            EXPECT_LT(r.atEvent, -0.5 * r.step) << "the load does not sink";
            // A step behind, the speed was short of the present one by the sinking's gain over a step.
            EXPECT_NEAR(r.after, r.atEvent + r.step, 0.02 * r.step);
          }
}

}  // namespace lift_controls_host
