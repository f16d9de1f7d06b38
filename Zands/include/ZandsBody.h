#pragma once
// The solver's part of a rigid body: mass and inertia, velocities, momenta, accelerations,
// transform and force accumulators. Lives inside the world's ZandBody.
//
// A body vector is 8 doubles: linear x, y, z, 0, angular x, y, z, 0.
// A 3x3 body matrix is 3 rows of 4 doubles; the 4th double of row 0 holds the matching scalar
// (mass, inverse mass or stabilized inverse mass), those of rows 1 and 2 are zero.
#include <cstdint>

#include "Ky/KyCoreExport.h"

struct ZandsAddedMassRecord;

typedef double ZandsBodyVector[8];

enum : uint32_t {
  kZandsBodyFastSpinAxis = 1u << 0,
  kZandsBodyHasConstraints = 1u << 1,  // the world's
  kZandsBodySphericalInertia = 1u << 2,
  kZandsBodyNoGyroscopicStabilization = 1u << 3,
  kZandsBodyFrozen = 1u << 4,
  kZandsBodyKinematic = 1u << 5,  // the world's
};

struct ZandsBody {
  int32_t kind;  // 100
  int32_t size;  // 1064, the size of this record
  double mass;
  double inverseMass;
  double linearDamping;   // the stabilized inverse mass is 1/(m + h c_lin)
  double angularDamping;  // h c_ang is added to the stabilized inertia's diagonal
  uint32_t flags;
  ZandsBodyVector externalForce;
  double worldInertia[3][4];         // R I_body R^T; [0][3]: mass
  double worldInverseInertia[3][4];  // [0][3]: inverse mass
  double bodyInertia[3][4];
  double bodyInverseInertia[3][4];
  double stabilizedInverseMass[3][4];  // [0][3]: 1/(m + h c_lin)
  ZandsAddedMassRecord* addedMass;
  ZandsBodyVector velocity;  // v, omega
  double orientation[4];     // w, x, y, z
  ZandsBodyVector acceleration;
  double spinAxis[4];  // body-frame axis, 4th zero
  ZandsBodyVector momentum;
  double transform[16];  // column by column, translation in 12 to 14
  ZandsBodyVector constraintForce;
  int32_t partitionIndex;
  int32_t solverGroup;
  int32_t indexInPartition;
};

static_assert(sizeof(ZandsBody) == 1064, "the size tag must be true");
static_assert(alignof(ZandsBody) == 8, "bodies keep 8-byte alignment");

KY_CORE_C_API void ZandsBodyInit(ZandsBody* body);
KY_CORE_C_API void ZandsBodyClearAccumulators(ZandsBody* body);
