#pragma once
// One-coordinate constraints: the spring (type 14), a distance between two attachment points
// locked at its natural length with the spring's compliance and damping, and the motor
// constraint (29), one angular or linear coordinate that can be limited, locked or motorised.
#include "Ky/KyCoreExport.h"
#include "ZandBaseConstraint.h"
#include "ZandcCoordinate.h"

struct ZanPool;

struct ZandSpringConstraint {
  ZandBaseConstraint base;
  ZandcCoordinate coordinates[1];  // the distance; lock position = natural length
};

struct ZandMotorConstraint {
  ZandBaseConstraint base;
  ZandcCoordinate coordinates[1];
};

KY_CORE_C_API ZandBaseConstraint* ZandSpringCreate(ZanPool* pool);
KY_CORE_C_API ZandBaseConstraint* ZandMotorConstraintCreate(ZanPool* pool);
