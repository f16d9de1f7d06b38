/*
 * Sets a body to a neutral start: unit mass, no damping, identity pose, no added mass, at rest.
 * The accumulators have their own clearing function, which init calls last and which leaves mass,
 * pose and damping alone.
 */
#include "ZandsBody.h"

#include <cstring>

extern "C" {

void ZandsBodyInit(ZandsBody* body) {
  body->kind = 100;
  body->size = static_cast<int32_t>(sizeof(ZandsBody));
  body->partitionIndex = 0;
  body->solverGroup = -1;
  body->flags = 0;
  body->mass = 1.0;
  body->inverseMass = 1.0;
  body->linearDamping = 0.0;
  body->angularDamping = 0.0;
  // The 3x3 parts stay zero until an inertia tensor is set.
  std::memset(body->worldInertia, 0, sizeof(body->worldInertia));
  std::memset(body->worldInverseInertia, 0, sizeof(body->worldInverseInertia));
  std::memset(body->bodyInertia, 0, sizeof(body->bodyInertia));
  std::memset(body->bodyInverseInertia, 0, sizeof(body->bodyInverseInertia));
  std::memset(body->stabilizedInverseMass, 0, sizeof(body->stabilizedInverseMass));
  // Entry [0][3] of the padded rows is the mass slot, here 1 to agree with mass and inverseMass.
  body->bodyInertia[0][3] = 1.0;
  body->bodyInverseInertia[0][3] = 1.0;
  body->addedMass = nullptr;
  std::memset(body->transform, 0, sizeof(body->transform));
  body->transform[0] = body->transform[5] = body->transform[10] = body->transform[15] = 1.0;
  body->orientation[0] = 1.0;
  body->orientation[1] = body->orientation[2] = body->orientation[3] = 0.0;
  body->spinAxis[0] = 0.0;
  body->spinAxis[1] = 1.0;
  body->spinAxis[2] = 0.0;
  body->spinAxis[3] = 0.0;
  ZandsBodyClearAccumulators(body);
}

// Velocity and momentum go too, not just the forces, so a moving body stops.
void ZandsBodyClearAccumulators(ZandsBody* body) {
  std::memset(body->externalForce, 0, sizeof(body->externalForce));
  std::memset(body->velocity, 0, sizeof(body->velocity));
  std::memset(body->acceleration, 0, sizeof(body->acceleration));
  std::memset(body->momentum, 0, sizeof(body->momentum));
  std::memset(body->constraintForce, 0, sizeof(body->constraintForce));
}

}  // extern "C"
