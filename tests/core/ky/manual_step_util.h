#pragma once
// For joint and part tests that step a universe by hand, without a frame: the step itself, a
// plain part, and a way to the protected reset of a joint.
#include "Ky/KyPart.h"
#include "Ky/KyUniverse.h"
#include "ZandWorld.h"
#include "ZandWorldStep.h"

namespace ManualStep {

// The parts before and after, their forces forwarded, the solver step and the integration.
inline void stepWorld(Ky::KyUniverse& universe, double h = 1.0 / 60.0) {
  for (Ky::KyPart* p : universe.getParts()) p->preStep();
  for (Ky::KyPart* p : universe.getParts()) p->_forwardForces();
  ZandsStep(universe.getZandWorld(), h);
  ZandWorldIntegrate(universe.getZandWorld());
  for (Ky::KyPart* p : universe.getParts()) p->postStep();
}

// A part of 1 kg at (x, y, 0) with an inertia of 0.1 about each axis and no damping, added to the
// universe, which the caller removes it from.
inline Ky::KyPart* addUndampedPart(Ky::KyUniverse& universe, double x, double y) {
  Ky::KyPart* p = new Ky::KyPart(1.0);
  const double inertia[3][3] = {{0.1, 0, 0}, {0, 0.1, 0}, {0, 0, 0.1}};
  p->setMassAndInertia(1.0, inertia);
  p->setLinearVelocityDamping(0.0);
  p->setAngularVelocityDamping(0.0);
  p->setPosition(x, y, 0);
  universe.addPart(p);
  return p;
}

// Reaches the protected reset as a host subclass would.
template <class Joint>
struct Resetting : Joint {
  static void reset(Joint* j) { (j->*(&Resetting::_reset))(); }
};

}  // namespace ManualStep
