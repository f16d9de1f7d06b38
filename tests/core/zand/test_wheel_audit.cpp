// Wheels as a host builds them: the controls of the car wheel's and the wheel constraint's
// coordinates against their limits, under each solver.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace WheelAudit {

using Vec = Ky::KyPart::Vector3;

const char* const kSolvers[] = {"std_constraint_solver", "HybridDirectIterativeConstraintSolver",
                                "itr_constraint_solver"};
const double kUp[3] = {0, 1, 0};
const double kSide[3] = {0, 0, 1};
const double kOrigin[3] = {0, 0, 0};

// A wheel part on a static vehicle, no gravity.
struct HostWheel {
  HostWheel(const char* solver, double h, double mass) {
    universe = KyTest::startFrameWithUniverse(h);
    universe->setGravity(0, 0, 0);
    universe->getSolverParameters(0)->setConstraintSolverByName(solver);
    vehicle = new Ky::KyPart(100.0);
    vehicle->setControl(Ky::KyPart::kStatic);
    universe->addPart(vehicle);
    wheel = new Ky::KyPart(mass);
    const double i = 0.4 * mass * 0.09;
    const double inertia[3][3] = {{i, 0, 0}, {0, i, 0}, {0, 0, i}};
    wheel->setMassAndInertia(mass, inertia);
    wheel->setLinearVelocityDamping(0.0);
    wheel->setAngularVelocityDamping(0.0);
    universe->addPart(wheel);
  }
  ~HostWheel() { Ky::KyFrame::release(); }
  void step(int n) {
    for (int k = 0; k < n; ++k) Ky::KyFrame::instance()->step();
  }
  Ky::KyUniverse* universe = nullptr;
  Ky::KyPart* vehicle = nullptr;
  Ky::KyPart* wheel = nullptr;
};

// The first angular coordinate of either wheel (the car wheel's spin, the wheel constraint's
// steering), motorised and standing on its upper limit, is driven off it by its motor and runs at
// the motor's speed; driven into it, it stays there.
TEST(WheelAudit, AMotorDrivesTheFirstAngularCoordinateOffItsLimit) {
  for (const char* solver : kSolvers) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      for (const double mass : {1.0, 10.0}) {
        for (const bool car : {false, true}) {
          SCOPED_TRACE(std::string(solver) + (car ? " car wheel" : " wheel constraint") + ", h " + std::to_string(h) +
                       ", m " + std::to_string(mass));
          HostWheel w(solver, h, mass);
          Ky::KyConstraint* c = nullptr;
          int i = 0;
          if (car) {
            auto* cw = new Ky::KyCarWheel(w.vehicle, w.wheel, kOrigin, kUp, kSide);
            cw->setSuspensionParams(DBL_MAX, 0, 0);
            cw->setControl(Ky::KyCarWheel::kSteeringCoordinate, Ky::KyConstraint::kControlLocked);
            c = cw;
            i = Ky::KyCarWheel::kWheelCoordinate;
          } else {
            c = new Ky::KyWheelConstraint(w.vehicle, w.wheel, kOrigin, kUp, kSide);
            i = Ky::KyWheelConstraint::kSteeringCoordinate;
          }
          w.universe->addConstraint(c);
          c->setLimitPositions(i, -0.3, 0.3);
          c->setLimitsActive(i, true);
          c->setControl(i, Ky::KyConstraint::kControlMotorized);
          c->setMotorParameters(i, 1.0, 1000.0, 0.0);
          w.step(static_cast<int>(std::lround(0.6 / h)));
          EXPECT_NEAR(c->getCoordinateCurrentPosition(i), 0.3, 0.01);
          EXPECT_NEAR(c->getCoordinateVelocity(i), 0.0, 0.01);
          c->setMotorDesiredVelocity(i, -1.0);
          w.step(static_cast<int>(std::lround(0.2 / h)));
          EXPECT_NEAR(c->getCoordinateVelocity(i), -1.0, 0.01);
          EXPECT_NEAR(c->getCoordinateCurrentPosition(i), 0.1, 0.02);
          w.universe->removeConstraint(c);
          delete c;
        }
      }
    }
  }
}

// A locked coordinate pressed onto its limit by a load: the forces the host reads of it are its
// own rows', whatever the coordinate before it carries. The load is a torque about the
// coordinate's axis past what its soft lock holds; gravity loads the coordinate written before it.
TEST(WheelAudit, ALockedCoordinateOnItsLimitReportsItsOwnForces) {
  for (const char* solver : kSolvers) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      for (const double mass : {1.0, 10.0}) {
        for (const bool car : {false, true}) {
          for (const double sign : {1.0, -1.0}) {
            SCOPED_TRACE(std::string(solver) + (car ? " car wheel" : " wheel constraint") + ", h " +
                         std::to_string(h) + ", m " + std::to_string(mass) + ", sign " + std::to_string(sign));
            HostWheel w(solver, h, mass);
            Ky::KyConstraint* c = nullptr;
            int i = 0;
            Vec axis;
            if (car) {
              auto* cw = new Ky::KyCarWheel(w.vehicle, w.wheel, kOrigin, kUp, kSide);
              cw->setSuspensionParams(DBL_MAX, 0, 0);
              cw->setControl(Ky::KyCarWheel::kSteeringCoordinate, Ky::KyConstraint::kControlLocked);
              c = cw;
              i = Ky::KyCarWheel::kWheelCoordinate;
              axis = Vec(0, 0, 1);
              w.universe->setGravity(0, -9.81, 0);  // on the suspension, written before the spin
            } else {
              c = new Ky::KyWheelConstraint(w.vehicle, w.wheel, kOrigin, kUp, kSide);
              i = Ky::KyWheelConstraint::kSteeringCoordinate;
              axis = Vec(0, 1, 0);
              w.universe->setGravity(0, 0, -9.81);  // on the lateral travel, written before the steering
            }
            w.universe->addConstraint(c);
            c->setLimitPositions(i, -0.2, 0.2);
            c->setLimitsActive(i, true);
            c->setControl(i, Ky::KyConstraint::kControlLocked);
            c->setLockParameters(i, 0.0, DBL_MAX, 10.0 * mass, 2.0 * mass, 0.0);
            const double torque = 5.0 * mass;  // the lock alone would give way by 0.5 rad
            for (int k = 0; k < static_cast<int>(std::lround(1.5 / h)); ++k) {
              w.wheel->addTorque(axis * (sign * torque));
              Ky::KyFrame::instance()->step();
            }
            ASSERT_NEAR(std::fabs(c->getCoordinateCurrentPosition(i)), 0.2, 0.01);
            // At rest the coordinate's rows carry the torque: no more, no less.
            EXPECT_NEAR(std::fabs(c->getCoordinateForce(i)), torque, 0.05 * torque);
            EXPECT_LE(std::fabs(c->getCoordinateLimitForce(i)), 1.05 * torque);
            EXPECT_NEAR(std::fabs(c->getCoordinateLimitForce(i) + c->getCoordinateControlForce(i)) -
                            std::fabs(c->getCoordinateForce(i)),
                        0.0, 0.05 * torque);
            w.universe->removeConstraint(c);
            delete c;
          }
        }
      }
    }
  }
}

}  // namespace WheelAudit
