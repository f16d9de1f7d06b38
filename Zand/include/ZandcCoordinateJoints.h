#pragma once
// Joints described by the relative motions they remove and the coordinates they expose: linear
// 1, 2 and 3 (types 10 to 12), angular 3 (13), angular 1 position 3 (27) and angular 2 position
// 3 (28). All use slots 0 and 1.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandBaseConstraint.h"
#include "ZandcCoordinate.h"

struct ZanPool;

struct ZandAngular3Constraint {
  ZandBaseConstraint base;
  int32_t rotationEnabled;  // 0 locks the relative orientation; else the x axes only stay parallel
};

struct ZandAngular1Position3Constraint {
  ZandBaseConstraint base;
  ZandcCoordinate coordinates[4];  // turn about x, slide along x, y, z
};

struct ZandAngular2Position3Constraint {
  ZandBaseConstraint base;
  ZandcCoordinate coordinates[5];  // turn about x of frame 0, about y of frame 1, slide along x, y, z
};

KY_CORE_C_API ZandBaseConstraint* ZandLinear1Create(ZanPool* pool);
KY_CORE_C_API ZandBaseConstraint* ZandLinear2Create(ZanPool* pool);
KY_CORE_C_API ZandBaseConstraint* ZandLinear3Create(ZanPool* pool);
KY_CORE_C_API ZandBaseConstraint* ZandAngular3Create(ZanPool* pool);
KY_CORE_C_API ZandBaseConstraint* ZandAngular1Position3Create(ZanPool* pool);
KY_CORE_C_API ZandBaseConstraint* ZandAngular2Position3Create(ZanPool* pool);
// Out of the world when linked, the coordinates restarted (kinds, axes and slots stay), the
// common reset and the friction objects' slots.
KY_CORE_C_API void ZandAngular1Position3Reset(ZandBaseConstraint* record);
KY_CORE_C_API void ZandAngular2Position3Reset(ZandBaseConstraint* record);
