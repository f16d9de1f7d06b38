// A coasting car steered as a host steers it, by power steering or by knuckles of its own on
// hinges: straight, then to a curvature (the angles set once, or ramped every step), held, and
// back. While the steering moves and settles the car turns as its wheels' actual angles say (each
// front wheel's axle line through the rear axle's); held, it runs on the closed-form circle;
// straight again, its heading stays put. 1/60 and 1/240 s, masses 0.1 and 10 times, 1 to 10 m/s
// at a lateral acceleration of 2 m/s^2.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

#include "../fixtures/host_solvers.h"
#include "../fixtures/undamped_body.h"
#include "Ky/Ky.h"

namespace steersettles {
namespace {

using Vec = Ky::KyPart::Vector3;
constexpr double kL = 2.4, kHalfTrack = 0.7, kR = 0.3, kG = 9.81;

// The three solvers, the iterative one also without the chain settings.
enum class Solver { kDirect, kHybrid, kIterativeChain, kIterativePlain };
const char* name(Solver s) {
  switch (s) {
    case Solver::kDirect:
      return "direct";
    case Solver::kHybrid:
      return "hybrid";
    case Solver::kIterativeChain:
      return "iterative, chain settings";
    default:
      return "iterative";
  }
}

// How the front wheels steer: power steering on car wheels, or a knuckle on a hinge about the
// vertical with the wheel on a hinge on it, the knuckle's lock moved, or its motor turning it at
// 1 rad/s onto the lock.
enum class Steering { kPower, kKnuckle, kKnuckleMotor };

// A 400 kg chassis (times `scale`) on four sprung car wheels, wheelbase kL, coasting at v0 along
// +x; the front pair on power steering at 1 rad/s (or on knuckles), the rear pair locked straight.
struct CoastingCar {
  CoastingCar(Solver solver, double h, double scale, double v0, Steering how = Steering::kPower) {
    const double mass = 400.0 * scale, wheelMass = 20.0 * scale;
    u = KyTest::startHostUniverse(solver == Solver::kHybrid           ? KyTest::HostSolver::kHybrid
                                  : solver == Solver::kIterativeChain ? KyTest::HostSolver::kIterative
                                                                      : KyTest::HostSolver::kDirect,
                                  h, mass * kG, kG);
    if (solver == Solver::kIterativePlain)
      u->getSolverParameters(0)->setConstraintSolverByName("itr_constraint_solver");
    Ky::KyMaterial* road = KyTest::roadMaterial(1.0);
    auto* ground = new Ky::KyPart(1.0);
    ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane(), road));
    ground->setControl(Ky::KyPart::kStatic);
    u->addPart(ground);
    const double ci[3] = {mass * 0.3, mass * 1.0, mass * 1.2}, q[4] = {1, 0, 0, 0};
    chassis = KyTest::addTurnedAwakeBody(u, mass, ci, Vec(0, 0, 0.6), q);
    chassis->setLinearVelocity(Vec(v0, 0, 0));
    const double up[3] = {0, 0, 1}, y[3] = {0, 1, 0}, k = mass * kG / 4 / 0.05;
    for (double x : {kL / 2, -kL / 2})
      for (double side : {kHalfTrack, -kHalfTrack}) {
        const double spin = 0.5 * wheelMass * kR * kR, wi[3] = {0.6 * spin, spin, 0.6 * spin};
        Ky::KyPart* w = KyTest::addTurnedAwakeBody(u, wheelMass, wi, Vec(x, side, kR), q);
        w->addCollisionGeometry(KyTest::wheelCylinder(kR, 0.2, road));
        w->setLinearVelocity(Vec(v0, 0, 0));
        w->setAngularVelocity(Vec(0, v0 / kR, 0));
        const double at[3] = {x, side, kR};
        wheels.push_back(w);
        if (x > 0 && how != Steering::kPower) {
          motorKnuckle = how == Steering::kKnuckleMotor;
          addKnuckle(w, at, scale, v0);
          continue;
        }
        auto* joint = new Ky::KyCarWheel(chassis, w, at, up, y);
        joint->setSuspensionParams(k, 2.0 * std::sqrt(k * mass / 4), 0.0);
        if (x > 0)
          joint->setPowerSteeringParameters(1.0, 0.0, 1e9, 0.0, 1e6 * scale);
        else
          joint->setControl(Ky::KyCarWheel::kSteeringCoordinate, Ky::KyConstraint::kControlLocked);
        u->addConstraint(joint);
        if (x > 0) power.push_back(joint);
        joints.emplace_back(joint);
      }
  }
  // The host's own knuckle: a light part on a locked hinge about the vertical through the hub,
  // the wheel on a hinge on it, spinning fast about its axle (as the car wheel sets it) and its
  // contacts' friction oriented by the axle.
  void addKnuckle(Ky::KyPart* w, const double (&at)[3], double scale, double v0) {
    const double up[3] = {0, 0, 1}, y[3] = {0, 1, 0}, ki[3] = {0.05 * scale, 0.05 * scale, 0.05 * scale};
    const double q[4] = {1, 0, 0, 0};
    Ky::KyPart* knuckle = KyTest::addTurnedAwakeBody(u, 2.0 * scale, ki, Vec(at[0], at[1], at[2]), q);
    knuckle->setLinearVelocity(Vec(v0, 0, 0));
    auto* kingpin = new Ky::KyHinge(knuckle, chassis, at, up);
    kingpin->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
    kingpin->setLockPosition(Ky::KyHinge::kAngularCoordinate, 0.0);
    u->addConstraint(kingpin);
    auto* axle = new Ky::KyHinge(w, knuckle, at, y);
    u->addConstraint(axle);
    auto* sub = new Ky::KyFrictionDirectionPerpendicularToAxisSub();
    sub->setReferenceDirection(KyMath::Vector3T<double>(0, 1, 0));
    w->setFrictionDirectionSubscriber(sub);
    w->setFastSpinAxisRelative(KyMath::Vector3T<double>(0, 1, 0));
    w->setFastSpinAxisEnabled(true);
    kingpins.push_back(kingpin);
    joints.emplace_back(kingpin);
    joints.emplace_back(axle);
  }
  ~CoastingCar() {
    for (auto& j : joints) u->removeConstraint(j.get());
    Ky::KyFrame::release();
  }
  CoastingCar(const CoastingCar&) = delete;
  CoastingCar& operator=(const CoastingCar&) = delete;

  // The front wheels at the Ackermann angles of curvature c about the rear axle's middle (c > 0
  // turns left: a negative power-steering angle, a positive kingpin angle).
  void steer(double c) {
    for (size_t i = 0; i < 2; ++i) {
      const double side = i == 0 ? kHalfTrack : -kHalfTrack, left = std::atan2(kL * c, 1.0 - side * c);
      if (!power.empty()) {
        power[i]->setPowerSteeringDesiredAngle(-left);
        continue;
      }
      Ky::KyHinge* pin = kingpins[i];
      const int a = Ky::KyHinge::kAngularCoordinate;
      if (!motorKnuckle || pin->getLockPosition(a) == left) {
        pin->setLockPosition(a, left);
        continue;
      }
      const double now = pin->recalculateCoordinateCurrentPosition(a);
      pin->setMotorStopAtLock(a, true);
      pin->setLockPosition(a, left);
      pin->setMotorParameters(a, left > now ? 1.0 : -1.0, 1e6 * pin->getPart(0)->getMass(), 0.0);
      pin->setControl(a, Ky::KyConstraint::kControlMotorized);
    }
  }
  // The curvature the front wheels' actual headings ask for, averaged: each wheel's axle line
  // through the rear axle's line.
  double kinematicCurvature() const {
    const double* c = chassis->getTransform().data();
    double sum = 0.0;
    for (size_t i = 0; i < 2; ++i) {
      const double* w = wheels[i]->getTransform().data();
      const double ax = w[4] * c[0] + w[5] * c[1] + w[6] * c[2], ay = w[4] * c[4] + w[5] * c[5] + w[6] * c[6];
      const double t = std::tan(std::atan2(-ax, ay)), side = i == 0 ? kHalfTrack : -kHalfTrack;
      sum += 0.5 * t / (kL + side * t);
    }
    return sum;
  }
  // The sideways speed of a wheel's lowest point along its axle.
  double slip(size_t i) const {
    const double* t = wheels[i]->getTransform().data();
    const Vec v = wheels[i]->getLinearVelocity(), w = wheels[i]->getAngularVelocity();
    const Vec p(v.x - w.y * kR, v.y + w.x * kR, v.z);
    return p.x * t[4] + p.y * t[5] + p.z * t[6];
  }
  double forwardSpeed() const {
    const double* t = chassis->getTransform().data();
    const Vec v = chassis->getLinearVelocity();
    return v.x * t[0] + v.y * t[1];
  }
  double heading() const {
    const double* t = chassis->getTransform().data();
    return std::atan2(t[1], t[0]);
  }

  Ky::KyUniverse* u;
  Ky::KyPart* chassis;
  std::vector<Ky::KyPart*> wheels;
  std::vector<Ky::KyCarWheel*> power;
  std::vector<Ky::KyHinge*> kingpins;
  bool motorKnuckle = false;
  std::vector<std::unique_ptr<Ky::KyConstraint>> joints;
};

struct Drive {
  double worstHeadingGap = 0.0;  // from the heading the wheels' actual angles integrate to
  double heldSlip = 0.0;         // the largest sideways speed of a wheel, the turn held
  double heldRadius = 0.0;       // the mean v / yaw rate, the turn held
  double straightTurn = 0.0;     // the heading's change over the last second, straight again
  double heldLockGap = 0.0;      // the mean of the knuckles' gaps to their locks over the locks, the turn held
};

// Straight for 0.5 s, steered to curvature c (at once, or ramped over 0.5 s), held until 2.5 s,
// steered back the same way, straight until 4.5 s.
Drive drive(Solver s, double h, double scale, double v0, bool ramp, double c, Steering how = Steering::kPower) {
  CoastingCar car(s, h, scale, v0, how);
  const int n = static_cast<int>(std::lround(4.5 / h));
  Drive d;
  double kinematic = 0.0, headingBefore = 0.0;
  int held = 0;
  for (int i = 0; i < n; ++i) {
    const double t = i * h;
    double target = 0.0;
    if (t >= 0.5 && t < 2.5) target = ramp ? c * std::fmin(1.0, (t - 0.5) / 0.5) : c;
    if (t >= 2.5) target = ramp ? c * std::fmax(0.0, 1.0 - (t - 2.5) / 0.5) : 0.0;
    car.steer(target);
    const double rate = car.forwardSpeed() * car.kinematicCurvature();
    Ky::KyFrame::instance()->step();
    kinematic += rate * h;
    d.worstHeadingGap = std::fmax(d.worstHeadingGap, std::fabs(car.heading() - kinematic));
    const double now = t + h;
    if (now > 1.7 && now < 2.5) {
      for (size_t w = 0; w < 4; ++w) d.heldSlip = std::fmax(d.heldSlip, std::fabs(car.slip(w)));
      d.heldRadius += car.forwardSpeed() / car.chassis->getAngularVelocity().z;
      for (Ky::KyHinge* pin : car.kingpins) {
        const int a = Ky::KyHinge::kAngularCoordinate;
        const double lock = pin->getLockPosition(a);
        d.heldLockGap += std::fabs(lock - pin->recalculateCoordinateCurrentPosition(a)) / lock;
      }
      ++held;
    }
    if (i == static_cast<int>(std::lround(3.5 / h))) headingBefore = car.heading();
  }
  d.heldRadius /= held;
  d.heldLockGap /= held * (car.kingpins.empty() ? 1.0 : static_cast<double>(car.kingpins.size()));
  d.straightTurn = car.heading() - headingBefore;
  return d;
}

// Every drive of the grid on `solvers`, each under its trace: 1/60 and 1/240 s, masses 0.1 and 10
// times, 1 to 10 m/s, the steering stepped or ramped to a curvature of 2 m/s^2 over v0^2 (0.2 at
// most); `check` takes the solver, step, ramp, curvature and the drive.
template <typename Check>
void forEachDrive(std::initializer_list<Solver> solvers, Steering how, Check check) {
  const char* label = how == Steering::kPower ? "" : how == Steering::kKnuckle ? "lock, " : "motor, ";
  for (Solver s : solvers)
    for (double h : KyTest::kHostSteps)
      for (double scale : {0.1, 10.0})
        for (double v0 : {1.0, 3.0, 10.0})
          for (bool ramp : {false, true}) {
            const double c = std::fmin(0.2, 2.0 / (v0 * v0));
            SCOPED_TRACE(testing::Message() << label << name(s) << " 1/" << std::lround(1 / h) << " s, masses "
                                            << (scale < 1.0 ? "/ 10" : "x 10") << ", " << v0 << " m/s, "
                                            << (ramp ? "ramped" : "stepped") << " to radius " << 1 / c << " m");
            check(s, h, ramp, c, drive(s, h, scale, v0, ramp, c, how));
          }
}

TEST(PowerSteeringSettles, TheCarTurnsAsItsWheelsActualAnglesSayAndRunsStraightAfter) {
  const auto solvers = {Solver::kDirect, Solver::kHybrid, Solver::kIterativeChain, Solver::kIterativePlain};
  forEachDrive(solvers, Steering::kPower, [](Solver s, double, bool ramp, double c, const Drive& d) {
    const bool plain = s == Solver::kIterativePlain;
    // Turning and settling, the heading keeps to the one the wheels' actual angles at each
    // step's start integrate to: 6e-3 rad at most ramped, 0.016 stepped, where both front
    // wheels turn alike, off Ackermann, and scrub until each stops on its own angle.
    EXPECT_LT(d.worstHeadingGap, ramp && !plain ? 0.01 : 0.025);
    // Without its chain settings the iterative solver lets the car wander even straight
    // ahead at 1/60 s (its locked wheels off straight by up to 2e-3 rad, yawing up to 6e-3
    // rad/s at 10 m/s): its circle is checked loosely and its slip and straight line not.
    EXPECT_NEAR(d.heldRadius * c, 1.0, plain ? 0.04 : 0.01);
    if (plain) return;
    // Held, no wheel slides (0.025 m/s at most, the iterative solver at 1/60 s).
    EXPECT_LT(d.heldSlip, 0.03);
    // Straight again, the car keeps its heading (4e-5 rad at most).
    EXPECT_LT(std::fabs(d.straightTurn), 1e-4);
  });
}

// The angle the host reads back is the wheel's after the step. (With the steering's limits on it
// is the coordinate's stored position, the one the step's rows were built from.)
TEST(PowerSteeringSettles, TheAngleReadIsTheWheelsAngleAfterTheStep) {
  for (double h : KyTest::kHostSteps) {
    SCOPED_TRACE(testing::Message() << "1/" << std::lround(1 / h) << " s");
    Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
    Ky::KyPart* vehicle = KyTest::addStaticPart(universe, 1000.0);
    Ky::KyPart* wheel = KyTest::addRoundPart(universe, 10.0, 0.5);
    const double at[3] = {0, 0, 0}, up[3] = {0, 0, 1}, axis[3] = {0, 1, 0};
    Ky::KyCarWheel car(vehicle, wheel, at, up, axis);
    car.setSuspensionParams(1e6, 1e4, 0.0);
    car.setPowerSteeringParameters(1.5, 0.0, 1e9, 0.0, 1e5);
    universe->addConstraint(&car);
    double worst = 0.0;
    const int n = static_cast<int>(std::lround(1.5 / h));
    for (int i = 0; i < n; ++i) {
      // Out to 0.3 rad at the steering speed, back to -0.2, and a slow swing set every step.
      const double t = i * h;
      car.setPowerSteeringDesiredAngle(t < 0.4 ? 0.3 : (t < 0.8 ? -0.2 : -0.2 + 0.3 * std::sin(2.0 * (t - 0.8))));
      Ky::KyFrame::instance()->step();
      const double* w = wheel->getTransform().data();  // its axle, turned right by the angle
      worst = std::fmax(worst, std::fabs(car.getPowerSteeringCurrentAngle() - std::atan2(w[4], w[5])));
    }
    EXPECT_LT(worst, 1e-9);
    universe->removeConstraint(&car);
    Ky::KyFrame::release();
  }
}

// Steered by the host's own knuckles, the lock's position set once or ramped every step and the
// knuckle moved there by the lock or by a motor. The iterative solver runs on its chain settings:
// its sweeps stop short of settling a light knuckle between the chassis and its wheel against the
// tyres' aligning torque, so each step's lock row ends a little short, and the joints' error
// relaxation (a sixth of the error a step) lets that shortfall add up to some six steps' worth.
// Given enough sweeps the rows close the gap as the direct solver's do. The car runs wide mostly
// by its tyres' slip, which the sweeps leave unsettled too.
TEST(KnuckleSteeringSettles, TheCarTurnsAsItsWheelsActualAnglesSayAndRunsStraightAfter) {
  for (Steering how : {Steering::kKnuckle, Steering::kKnuckleMotor}) {
    const auto solvers = {Solver::kDirect, Solver::kHybrid, Solver::kIterativeChain};
    forEachDrive(solvers, how, [](Solver s, double h, bool ramp, double c, const Drive& d) {
      const bool sweeps = s == Solver::kIterativeChain, coarse = sweeps && h > 1.0 / 100;
      // A lock moved at once turns the wheels within a step or two, faster than the tyres
      // can turn the car (0.035 rad at 1/240 s); ramped, 4e-3 rad at most (0.012 with the
      // sweeps).
      EXPECT_LT(d.worstHeadingGap, ramp ? (sweeps ? 0.015 : 0.01) : 0.04);
      // Held, the knuckles sit on their locks: with the sweeps 2 % short at 1/60 s and 10
      // m/s, 0.13 % at 1/240 s.
      EXPECT_LT(d.heldLockGap, coarse ? 0.03 : (sweeps ? 3e-3 : 1e-4));
      // No wheel slides (0.125 m/s at most with the sweeps at 1/60 s, 0.03 at 1/240).
      EXPECT_LT(d.heldSlip, coarse ? 0.15 : (sweeps ? 0.04 : 0.01));
      // The circle: with the sweeps up to 5 % wide at 1/60 s, 2.7 % at 1/240.
      EXPECT_NEAR(d.heldRadius * c, 1.0, coarse ? 0.06 : (sweeps ? 0.035 : 0.01));
      // Straight again, the car keeps its heading (3.5e-4 rad at most with the sweeps).
      EXPECT_LT(std::fabs(d.straightTurn), sweeps ? 5e-4 : 1e-4);
    });
  }
}

}  // namespace
}  // namespace steersettles
