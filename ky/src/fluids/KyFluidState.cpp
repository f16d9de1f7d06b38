/*
 * Holds what the fluid force functions read from a fluid: default coefficients, up direction,
 * gravity strength and density. It also manages the subscriber whose filter can limit the
 * resulting forces, and tracks whether the state must delete it. A state that belongs to a
 * universe takes itself out of the universe's fluid stepper when it is destroyed, and is
 * registered anew when its default density changes.
 */
#include "Ky/fluids/KyFluidState.h"

#include <cmath>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/fluids/KyFluidInteractionUniverseUpdate.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"

namespace Ky {

double KyFluidState::sFaceDragCoeff = 1.0;
double KyFluidState::sFaceLiftCoeff = 1.0;
double KyFluidState::sFaceAddedMassCoeff = 2.0;
double KyFluidState::sFaceDragMomentCoeff = 2.0;
double KyFluidState::sFaceAddedMassMomentCoeff = 2.0;
// The single-precision values of 0.4 and 0.6, kept so results match stored scenes.
double KyFluidState::sSphereDragCoeff = static_cast<double>(0.4f);
double KyFluidState::sCylinderDragCoeff = static_cast<double>(0.6f);
double KyFluidState::sCylinderTorqueDragScale = 1.0;
double KyFluidState::sBoxTorqueDragScale = 1.0;
KyMath::Vector3T<double> KyFluidState::sBoxSubdivisionSideMaxLengthXYZ(1.0, 1.0, 1.0);

KyFluidState::KyFluidState() { setDefaultFluidStateSub(); }

// A shared subscriber stays the caller's to delete and must outlive its use here.
KyFluidState::KyFluidState(Subscriber* sharedSubscriber) : m_subscriber(sharedSubscriber), m_ownsSubscriber(false) {}

KyFluidState::~KyFluidState() {
  if (KyUniverse* universe = m_universe) {
    // The link is cleared first, so code reached from the removal no longer finds a universe here.
    m_universe = nullptr;
    universe->fluidInteractionStepper()->removeFluidState(this);
  }
  if (m_ownsSubscriber) delete m_subscriber;
}

// Takes ownership of the new subscriber, even when the one it replaces was shared.
void KyFluidState::setSubscriber(Subscriber* subscriber) {
  // Installing the installed hook again must not delete it.
  if (subscriber == m_subscriber) return;
  if (m_ownsSubscriber) delete m_subscriber;
  m_subscriber = subscriber;
  m_ownsSubscriber = true;
}

void KyFluidState::setDefaultFluidStateSub() {
  Subscriber* sub = new DefaultFluidStateSub(20.0, 9.8);
  if (m_ownsSubscriber) delete m_subscriber;
  m_subscriber = sub;
  m_ownsSubscriber = true;
}

void KyFluidState::setGravity(const Vector3& gravity) {
  const double m = gravity.norm();
  if (m >= 1e-7) {
    // Up is opposite to gravity: (0, 0, -9.8) gives up (0, 0, 1) and magnitude 9.8. Near zero
    // there is no direction to normalise, so z is used.
    m_upVector = gravity * (-1.0 / m);
    m_gravityMagnitude = m;
  } else {
    m_gravityMagnitude = 0.0;
    m_upVector = Vector3(0.0, 0.0, 1.0);
  }
}

void KyFluidState::setDefaultDensity(double density) {
  m_defaultDensity = density;
  if (KyUniverse* universe = m_universe) {
    m_universe = nullptr;
    universe->fluidInteractionStepper()->removeFluidState(this);
    universe->addFluidState(this);
  }
}

bool KyFluidState::DefaultFluidStateSub::filterForces(KyCollisionGeometry* geometry, double force[3], double torque[3],
                                                      bool /*fullySubmerged*/) {
  const KyPart* part = geometry ? geometry->getPartRecursive() : nullptr;
  const double m = part ? part->getMassProperties().getMass() : 0.0;
  if (!(m > 0.0)) {
    // No acceleration limit exists for a massless part: it gets nothing.
    for (int i = 0; i < 3; ++i) force[i] = torque[i] = 0.0;
    return true;
  }
  // With factor 20 and gravity 9.8 the limit is 196. A part of mass 2 under a force of 784 would
  // reach 392, so s = 0.5: the force is halved and the torque quartered.
  const double limit = m_accelerationLimitFactor * m_gravityAcceleration;
  const double a2 = (force[0] * force[0] + force[1] * force[1] + force[2] * force[2]) / (m * m);
  if (a2 > limit * limit) {
    const double s = limit / std::sqrt(a2);
    for (int i = 0; i < 3; ++i) {
      force[i] *= s;
      torque[i] *= s * s;
    }
  }
  return true;
}

}  // namespace Ky
