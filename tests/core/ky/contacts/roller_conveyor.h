#pragma once
// A roller conveyor as a host builds it: a row of 2 kg cylinders, 0.6 m long, their axes along y,
// at x = i * pitch, turned at a surface speed by hinge motors (held by locked hinges at speed 0) or
// driven as animated parts.
#include <cmath>

#include "Ky/Ky.h"

namespace KyTest {

constexpr double kRollerMass = 2.0;

inline void addRollers(Ky::KyUniverse* u, Ky::KyMaterial* material, int count, double radius, double pitch,
                       double speed, bool animated = false) {
  const double axis[3] = {0.0, 1.0, 0.0};
  const double s = std::sqrt(0.5);
  for (int i = 0; i < count; ++i) {
    auto* roller = new Ky::KyPart(kRollerMass);
    roller->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyCylinder(radius, 0.6), material));
    const double inertia[3][3] = {{0.06, 0, 0}, {0, 0.06, 0}, {0, 0, 0.0036}};
    roller->setMassAndInertia(kRollerMass, inertia);
    roller->setAngularVelocityDamping(0.0);
    roller->setOrientationQuaternion(s, s, 0.0, 0.0);  // the cylinder's axis along y
    const double at[3] = {i * pitch, 0.0, 0.0};
    roller->setPosition(at[0], at[1], at[2]);
    if (animated) {
      roller->setControl(Ky::KyPart::kAnimated);
      roller->setAngularVelocity(Ky::KyPart::Vector3(0.0, speed / radius, 0.0));
    }
    u->addPart(roller);
    if (animated) continue;
    auto* hinge = new Ky::KyHinge(roller, nullptr, at, axis);
    if (speed != 0.0) {
      hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
      hinge->setMotorParameters(Ky::KyHinge::kAngularCoordinate, speed / radius, 1e4, 0.0);
    } else {
      hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
    }
    u->addConstraint(hinge);
  }
}

}  // namespace KyTest
