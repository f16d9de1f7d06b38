// A host reads a wheel constraint's two equations by their numbers, 1 (longitudinal) and 2 (roll):
// each gives the force or torque its row put on the vehicle, against the closed form of a wheel
// pushed along the car, a wheel twisted about it and a car braking on all four wheels, under each
// solver at 1/60 to 1/240 s, masses 0.1 to 10 times.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../fixtures/host_solvers.h"
#include "Ky/Ky.h"

namespace wheelequations {
namespace {

using Vec = Ky::KyPart::Vector3;
constexpr double kMu = 0.5, kG = 9.81, kR = 0.3;
constexpr double kSteps[] = {1.0 / 60, 1.0 / 120, 1.0 / 240};
constexpr double kScales[] = {0.1, 1.0, 10.0};

Ky::KyPart* addBody(Ky::KyUniverse* u, double m, const double (&inertia)[3], const Vec& at) {
  Ky::KyPart* p = KyTest::addRoundPart(u, m, inertia[0]);
  const double tensor[3][3] = {{inertia[0], 0, 0}, {0, inertia[1], 0}, {0, 0, inertia[2]}};
  p->setMassAndInertia(m, tensor);
  p->setAutoSleepThreshold(0.0, 0.0, 0.0, 0.0, 1 << 30);
  p->setPosition(at.x, at.y, at.z);
  return p;
}

// Vertical axis z, lateral (spin) axis y: the third axis, along which equation 1 holds the wheel
// and about which equation 2 holds it, is z x y = -x.
constexpr double kUp[3] = {0, 0, 1}, kSide[3] = {0, 1, 0};

// A vehicle and a wheel without gravity or ground, both centred on the wheel's attachment, so
// that a force or torque on the wheel moves the pair as one body. Masses and inertias about x at
// scale 1.
constexpr double kM0 = 60.0, kM1 = 15.0, kI0 = 8.0, kI1 = 0.5;
struct Pair {
  Pair(KyTest::HostSolver s, double h, double scale) {
    u = KyTest::startHostUniverse(s, h, 100.0 * scale, 0.0);
    const double vi[3] = {kI0 * scale, 12.0 * scale, 16.0 * scale}, wi[3] = {kI1 * scale, 0.8 * scale, kI1 * scale};
    vehicle = addBody(u, kM0 * scale, vi, Vec(0, 0, 1));
    wheel = addBody(u, kM1 * scale, wi, Vec(0, 0, 1));
    const double at[3] = {0, 0, 1};
    joint = std::make_unique<Ky::KyWheelConstraint>(vehicle, wheel, at, kUp, kSide);
    u->addConstraint(joint.get());
  }
  ~Pair() {
    u->removeConstraint(joint.get());
    Ky::KyFrame::release();
  }
  Ky::KyUniverse* u;
  Ky::KyPart* vehicle;
  Ky::KyPart* wheel;
  std::unique_ptr<Ky::KyWheelConstraint> joint;
};

// Pushed by F along the car, the wheel drags the vehicle at F / (m0 + m1): equation 1 carries
// m0 F / (m0 + m1) onto the vehicle, equation 2 nothing. Twisted by T about the car, the pair
// turns at T / (I0 + I1): equation 2 carries I0 T / (I0 + I1), equation 1 nothing.
TEST(WheelConstraintEquations, EachEquationGivesItsOwnRowsForce) {
  for (KyTest::HostSolver s : KyTest::kHostSolvers)
    for (double h : kSteps)
      for (double scale : kScales) {
        SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, masses x" << scale);
        const double force = 20.0 * scale, torque = 3.0 * scale;
        const int n = static_cast<int>(std::lround(0.25 / h));
        {
          Pair pair(s, h, scale);
          for (int k = 0; k < n; ++k) {
            pair.wheel->addForce(Vec(force, 0, 0));
            Ky::KyFrame::instance()->step();
          }
          const double carried = force * kM0 / (kM0 + kM1);
          EXPECT_NEAR(pair.joint->getConstraintEquationForce(1), -carried, 0.01 * carried);
          EXPECT_NEAR(pair.joint->getConstraintEquationForce(2), 0.0, 1e-3 * carried);
          const double v = force / ((kM0 + kM1) * scale) * n * h;
          EXPECT_NEAR(pair.vehicle->getLinearVelocity().x, v, 0.01 * v);
        }
        {
          Pair pair(s, h, scale);
          for (int k = 0; k < n; ++k) {
            pair.wheel->addTorque(Vec(torque, 0, 0));
            Ky::KyFrame::instance()->step();
          }
          const double carried = torque * kI0 / (kI0 + kI1);
          EXPECT_NEAR(pair.joint->getConstraintEquationForce(2), -carried, 0.01 * carried);
          EXPECT_NEAR(pair.joint->getConstraintEquationForce(1), 0.0, 1e-3 * carried);
          const double w = torque / ((kI0 + kI1) * scale) * n * h;
          EXPECT_NEAR(pair.vehicle->getAngularVelocity().x, w, 0.01 * w);
        }
      }
}

// Relaxed by its number through the constraint's own calls, an equation gives way along its own
// axis by its force over the stiffness, critically damped: the pushed wheel runs ahead of the
// vehicle by m0 F / (m0 + m1) / k, the twisted one turns past it by I0 T / (I0 + I1) / k.
TEST(WheelConstraintEquations, RelaxedByNumberAnEquationGivesWayAlongItsOwnAxis) {
  for (KyTest::HostSolver s : KyTest::kHostSolvers)
    for (double h : kSteps)
      for (double scale : kScales) {
        SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, masses x" << scale);
        const double force = 20.0 * scale, torque = 3.0 * scale, stiffness = 1000.0 * scale, roll = 100.0 * scale;
        const int n = static_cast<int>(std::lround(1.0 / h));
        {
          Pair pair(s, h, scale);
          const double reduced = kM0 * kM1 / (kM0 + kM1) * scale;
          pair.joint->setRelaxationParameters(1, stiffness, 2.0 * std::sqrt(stiffness * reduced), 0.0, true);
          for (int k = 0; k < n; ++k) {
            pair.wheel->addForce(Vec(force, 0, 0));
            Ky::KyFrame::instance()->step();
          }
          const double carried = force * kM0 / (kM0 + kM1), stretch = carried / stiffness;
          EXPECT_NEAR(pair.wheel->getPosition().x - pair.vehicle->getPosition().x, stretch, 0.03 * stretch);
          EXPECT_NEAR(pair.joint->getConstraintEquationForce(1), -carried, 0.01 * carried);
        }
        {
          Pair pair(s, h, scale);
          const double reduced = kI0 * kI1 / (kI0 + kI1) * scale;
          pair.joint->setRelaxationParameters(2, roll, 2.0 * std::sqrt(roll * reduced), 0.0, true);
          for (int k = 0; k < n; ++k) {
            pair.wheel->addTorque(Vec(torque, 0, 0));
            Ky::KyFrame::instance()->step();
          }
          // The wheel's lateral (spin) axis, turned about x past the vehicle's.
          const double* w = pair.wheel->getTransform().data();
          const double* v = pair.vehicle->getTransform().data();
          const double twist = std::asin(v[4] * w[8] + v[5] * w[9] + v[6] * w[10]);
          const double carried = torque * kI0 / (kI0 + kI1), expected = carried / roll;
          EXPECT_NEAR(std::fabs(twist), expected, 0.03 * expected);
          EXPECT_NEAR(pair.joint->getConstraintEquationForce(2), -carried, 0.01 * carried);
        }
      }
}

// A car of four wheels sliding with every wheel locked: the road's friction mu g decelerates it
// all, and the vehicle's share, m0 mu g, comes to it through the wheels' longitudinal equations
// alone (the vertical and lateral rows act across the car, the angular rows have no force).
TEST(WheelConstraintEquations, ABrakingCarsWheelsCarryTheVehiclesDeceleration) {
  for (KyTest::HostSolver s : KyTest::kHostSolvers)
    for (double h : kSteps)
      for (double scale : kScales) {
        SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, masses x" << scale);
        const double m0 = 400.0 * scale, m1 = 20.0 * scale;
        Ky::KyUniverse* u = KyTest::startHostUniverse(s, h, (m0 + 4 * m1) * kG, kG);
        auto* road = new Ky::KyMaterial();
        road->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
        road->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, kMu);
        auto* ground = new Ky::KyPart(1.0);
        ground->setControl(Ky::KyPart::kStatic);
        ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane(), road));
        u->addPart(ground);
        const double ci[3] = {m0 * 0.3, m0 * 0.5, m0 * 0.7};
        Ky::KyPart* chassis = addBody(u, m0, ci, Vec(0, 0, kR));
        chassis->setLinearVelocity(Vec(3.0, 0, 0));
        Ky::KyTransform across;  // the cylinder's axis along the wheel part's y
        const double turn[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
        across.set(turn);
        std::vector<std::unique_ptr<Ky::KyWheelConstraint>> joints;
        for (double x : {0.9, -0.9})
          for (double y : {0.6, -0.6}) {
            const double spin = 0.5 * m1 * kR * kR, wi[3] = {0.6 * spin, spin, 0.6 * spin};
            Ky::KyPart* w = addBody(u, m1, wi, Vec(x, y, kR));
            auto* g = new Ky::KyCollisionGeometry(new Ky::KyCylinder(kR, 0.2), road);
            g->setTransformRelative(across);
            w->addCollisionGeometry(g);
            w->setLinearVelocity(Vec(3.0, 0, 0));
            const double at[3] = {x, y, kR};
            joints.emplace_back(new Ky::KyWheelConstraint(chassis, w, at, kUp, kSide));
            joints.back()->setControl(Ky::KyWheelConstraint::kPitchCoordinate, Ky::KyConstraint::kControlLocked);
            u->addConstraint(joints.back().get());
          }
        // Over the slide's middle, before it stops (3 m/s at mu g lasts 0.6 s).
        const int from = static_cast<int>(std::lround(0.2 / h)), to = static_cast<int>(std::lround(0.4 / h));
        double carried = 0.0;
        for (int k = 0; k < to; ++k) {
          Ky::KyFrame::instance()->step();
          if (k < from) continue;
          for (auto& j : joints) carried += j->getConstraintEquationForce(1) / (to - from);
        }
        EXPECT_NEAR(chassis->getLinearVelocity().x, 3.0 - kMu * kG * to * h, 0.02);
        // Backwards along x is forwards along the third axis, -x.
        EXPECT_NEAR(carried, m0 * kMu * kG, 0.02 * m0 * kMu * kG);
        for (auto& j : joints) u->removeConstraint(j.get());
        Ky::KyFrame::release();
      }
}

}  // namespace
}  // namespace wheelequations
