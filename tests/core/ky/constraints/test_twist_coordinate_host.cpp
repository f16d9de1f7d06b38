// The angle of a motor constraint about its primary axis, between parts free to swing off that
// axis (a ball joint's twist): its velocity is the rate of the angle it reads, a lock on it holds
// it without feeding the swing energy, and a motor drives the angle itself at the speed asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"

namespace {

using Ky::KyConstraint;
using Ky::KyPart;
using KyTest::HostSolver;
using Vec = KyMath::Vector3T<double>;

struct Quat {
  double w, x, y, z;
};

Quat turn(const Vec& axis, double angle) {
  const double n = axis.norm();
  const double s = std::sin(0.5 * angle) / n;
  return {std::cos(0.5 * angle), axis.x * s, axis.y * s, axis.z * s};
}

Quat product(const Quat& a, const Quat& b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + b.w * a.x + a.y * b.z - a.z * b.y,
          a.w * b.y + b.w * a.y + a.z * b.x - a.x * b.z, a.w * b.z + b.w * a.z + a.x * b.y - a.y * b.x};
}

Vec rotate(const Quat& q, const Vec& v) {
  const Vec u(q.x, q.y, q.z);
  const Vec t = 2.0 * u.cross(v);
  return v + q.w * t + u.cross(t);
}

void setOrientation(KyPart* p, const Quat& q) { p->setOrientationQuaternion(q.w, q.x, q.y, q.z); }

void stepFrame() { Ky::KyFrame::instance()->step(); }

// A small generator of its own, so that the poses are the same on every platform.
struct Draw {
  uint64_t state = 0x2545f4914f6cdd1dull;
  double operator()(double lo, double hi) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return lo + (hi - lo) * static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

// Two free parts turned every which way and turning, each slot the reference in turn: the
// coordinate's velocity is the rate at which the angle it reads changes, by central differences.
TEST(TwistCoordinateHost, VelocityIsTheRateOfTheAngleRead) {
  Draw draw;
  int checked = 0;
  for (int ref : {0, 1}) {
    Ky::KyUniverse* universe = KyTest::startHostUniverse(HostSolver::kDirect, 1.0 / 60, 1.0, 0.0);
    KyPart* a = KyTest::addRoundPart(universe, 1.0, 0.2);
    KyPart* b = KyTest::addRoundPart(universe, 2.0, 0.5);
    b->setPosition(0.3, -0.2, 0.5);
    const double at[3] = {0.1, 0.2, -0.3}, axis[3] = {1, 0, 0}, across[3] = {0, 1, 0};
    auto* motor = new Ky::KyMotorConstraint(a, b, at, axis, across);
    motor->setCoordinateReferencePartIndex(0, ref);
    universe->addConstraint(motor);
    stepFrame();
    for (int n = 0; n < 40; ++n) {
      // The attachment frames are the parts' own axes.
      const Quat qa = turn(Vec(draw(-1, 1), draw(-1, 1), draw(-1, 1)), draw(-3, 3));
      const Quat qb = turn(Vec(draw(-1, 1), draw(-1, 1), draw(-1, 1)), draw(-3, 3));
      const Vec wa(draw(-2, 2), draw(-2, 2), draw(-2, 2)), wb(draw(-2, 2), draw(-2, 2), draw(-2, 2));
      // The angle is about the reference part's x axis; it has no value where the other part's
      // axis that it follows lies along that x axis.
      const Quat qs = ref == 0 ? qa : qb, qo = ref == 0 ? qb : qa;
      const Vec follow = rotate(qo, ref == 0 ? Vec(0, 1, 0) : Vec(0, 0, 1));
      if (std::fabs(follow.dot(rotate(qs, Vec(1, 0, 0)))) > 0.95) continue;
      SCOPED_TRACE(testing::Message() << "reference " << ref << ", pose " << n);
      const double dt = 1e-6;
      auto angleAt = [&](double t) {
        setOrientation(a, product(turn(wa, wa.norm() * t), qa));
        setOrientation(b, product(turn(wb, wb.norm() * t), qb));
        return motor->recalculateCoordinateCurrentPosition(0);
      };
      const double rate = (angleAt(dt) - angleAt(-dt)) / (2 * dt);
      angleAt(0.0);
      a->setAngularVelocity(wa);
      b->setAngularVelocity(wb);
      EXPECT_NEAR(motor->recalculateCoordinateVelocity(0), rate, 1e-6 * (1 + std::fabs(rate)));
      ++checked;
    }
    delete motor;
    Ky::KyFrame::release();
  }
  EXPECT_GT(checked, 40);
}

// Every swing off the axis, reference part, solver, step and mass the tests below run over.
template <typename Case>
void forEachSwing(Case&& run) {
  for (double swing : {0.0, 0.35, 0.7, 1.05, 1.4})
    for (int ref : {0, 1})
      for (HostSolver solver : KyTest::kHostSolvers)
        for (double h : {1.0 / 60, 1.0 / 120, 1.0 / 240})
          for (double m : {0.1, 1.0, 10.0}) {
            SCOPED_TRACE(testing::Message() << "swing " << swing << ", reference " << ref << ", "
                                            << KyTest::name(solver) << ", h=1/" << std::lround(1 / h) << ", mass "
                                            << m);
            run(swing, ref, solver, h, m);
          }
}

// A part on a ball joint below a fixed part, swung off the joint's axis by `swing` and set
// turning about its pivot, its twist about its own axis locked at 0 by a motor constraint (either
// part the reference): the twist stays at 0 and the swing's energy never grows.
TEST(TwistCoordinateHost, LockedTwistOfASwingingPartHoldsWithoutGainingEnergy) {
  const double g = 9.81;
  forEachSwing([&](double swing, int ref, HostSolver solver, double h, double m) {
    Ky::KyUniverse* universe = KyTest::startHostUniverse(solver, h, m, g);
    KyPart* ground = KyTest::addStaticPart(universe, 1.0);
    const double inertia = 0.1 * m;
    KyPart* bob = KyTest::addRoundPart(universe, m, inertia);
    bob->setPosition(0, 0, -1);
    const double pivot[3] = {0, 0, 0}, down[3] = {0, 0, -1}, across[3] = {1, 0, 0};
    auto* ball = new Ky::KyBallAndSocket(bob, ground, pivot, down);
    auto* twist = new Ky::KyMotorConstraint(bob, ground, pivot, down, across);
    twist->setCoordinateReferencePartIndex(0, ref);
    twist->setLockPosition(0, 0.0);
    twist->setControl(0, KyConstraint::kControlLocked);
    universe->addConstraint(ball);
    universe->addConstraint(twist);
    // Swung about y (no twist), turning about the pivot across and along the swing.
    const Quat q = turn(Vec(0, 1, 0), swing);
    const Vec r = rotate(q, Vec(0, 0, -1));
    setOrientation(bob, q);
    bob->setPosition(r.x, r.y, r.z);
    const Vec w = Vec(0.0, 0.0, 1.5) - 0.8 * r + Vec(0.0, 0.7, 0.0);
    const Vec spin = w - w.dot(r) * r;  // none about the rod
    bob->setAngularVelocity(spin);
    bob->setLinearVelocity(spin.cross(r));
    auto energy = [&] {
      const Vec v = bob->getLinearVelocity(), om = bob->getAngularVelocity();
      return 0.5 * m * v.dot(v) + 0.5 * inertia * om.dot(om) + m * g * bob->getPosition().z;
    };
    const double e0 = energy();
    double gain = 0.0, worstTwist = 0.0;
    const int steps = static_cast<int>(std::lround(2.0 / h));
    for (int i = 0; i < steps; ++i) {
      stepFrame();
      gain = std::max(gain, energy() - e0);
      worstTwist = std::max(worstTwist, std::fabs(twist->recalculateCoordinateCurrentPosition(0)));
    }
    EXPECT_LT(gain, 1e-3 * m * g) << "the lock fed the swing";
    // The lock's own lag, of second order in the step: 7.5e-3 rad at 1.4 rad and 1/60 s.
    EXPECT_LT(worstTwist, 0.6 * h) << "the twist was not held";
    delete twist;
    delete ball;
    Ky::KyFrame::release();
  });
}

// Two free parts without gravity, one swung off the other's primary axis by `swing`, both turning,
// a motor at speed 0.8 on the angle between them (either part the reference): after the first
// step the angle runs at 0.8, and the parts' angular momentum is what it was.
TEST(TwistCoordinateHost, MotorDrivesTheAngleOfSwungFreePartsAtItsSpeed) {
  const double speed = 0.8;
  forEachSwing([&](double swing, int ref, HostSolver solver, double h, double m) {
    Ky::KyUniverse* universe = KyTest::startHostUniverse(solver, h, m, 0.0);
    const double ia = 0.2 * m, ib = 0.5 * m;
    KyPart* a = KyTest::addRoundPart(universe, m, ia);
    KyPart* b = KyTest::addRoundPart(universe, 2 * m, ib);
    a->setPosition(0, 0, -0.5);
    b->setPosition(0, 0, 0.5);
    const double at[3] = {0, 0, 0}, axis[3] = {0, 0, -1}, across[3] = {1, 0, 0};
    auto* motor = new Ky::KyMotorConstraint(a, b, at, axis, across);
    motor->setCoordinateReferencePartIndex(0, ref);
    motor->setMotorParameters(0, speed, 1e6 * m, 0.0);
    motor->setControl(0, KyConstraint::kControlMotorized);
    universe->addConstraint(motor);
    setOrientation(a, turn(Vec(1, 1, 0), swing));
    a->setAngularVelocity(Vec(0.1, -0.2, 0.05));
    b->setAngularVelocity(Vec(-0.05, 0.1, 0.15));
    auto momentum = [&] {
      Vec l(0, 0, 0);
      const KyPart* parts[2] = {a, b};
      const double mass[2] = {m, 2 * m}, inertia[2] = {ia, ib};
      for (int i = 0; i < 2; ++i)
        l += inertia[i] * parts[i]->getAngularVelocity() +
             mass[i] * parts[i]->getPosition().cross(parts[i]->getLinearVelocity());
      return l;
    };
    const Vec l0 = momentum();
    stepFrame();
    double before = motor->recalculateCoordinateCurrentPosition(0), worstRate = 0.0, worstL = 0.0;
    const int steps = static_cast<int>(std::lround(0.5 / h));
    for (int i = 0; i < steps; ++i) {
      stepFrame();
      const double now = motor->recalculateCoordinateCurrentPosition(0);
      worstRate = std::max(worstRate, std::fabs((now - before) / h - speed));
      worstL = std::max(worstL, (momentum() - l0).norm());
      before = now;
    }
    EXPECT_LT(worstRate, 0.02 * speed) << "the motor drove another rate than its angle's";
    EXPECT_LT(worstL, 1e-5 * m) << "the motor changed the parts' angular momentum";
    delete motor;
    Ky::KyFrame::release();
  });
}

}  // namespace
