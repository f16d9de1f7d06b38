#pragma once
// The six classic two-body joints: ball and socket (type 0), hinge (1), prismatic (2), universal
// (8), homokinetic (9) and cylindrical (22). Each record holds slots 0 and 1; the attachment
// frames' x axes are the joint axes. A creator takes a record from the pool (null when the pool
// gives none) and sets its type, builder, coordinates and type data.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandBaseConstraint.h"
#include "ZandcCoordinate.h"

struct ZanPool;

// Axes of the three point-coincidence rows: the world's, or those of slot 0 or 1.
enum : int32_t {
  kZandLinearAxisReferenceWorld = -1,
  kZandLinearAxisReferenceSlot0 = 0,
  kZandLinearAxisReferenceSlot1 = 1,
};

struct ZandBallAndSocketConstraint {
  ZandBaseConstraint base;
  int32_t linearAxisReference;
};

struct ZandHingeConstraint {
  ZandBaseConstraint base;
  ZandcCoordinate coordinates[1];  // the hinge angle
  int32_t linearAxisReference;
};

struct ZandPrismaticConstraint {
  ZandBaseConstraint base;
  ZandcCoordinate coordinates[1];  // the slide
};

struct ZandUniversalConstraint {
  ZandBaseConstraint base;
  ZandcCoordinate coordinates[2];  // about x of frame 0, about y of frame 1
  double axesDot;
  int32_t linearAxisReference;
};

struct ZandHomokineticConstraint {
  ZandBaseConstraint base;
  int32_t linearAxisReference;
};

struct ZandCylindricalConstraint {
  ZandBaseConstraint base;
  ZandcCoordinate coordinates[2];  // slide, turn
};

KY_CORE_C_API ZandBaseConstraint* ZandBallAndSocketCreate(ZanPool* pool);
KY_CORE_C_API ZandBaseConstraint* ZandHingeCreate(ZanPool* pool);
KY_CORE_C_API ZandBaseConstraint* ZandPrismaticCreate(ZanPool* pool);
KY_CORE_C_API ZandBaseConstraint* ZandUniversalCreate(ZanPool* pool);
KY_CORE_C_API ZandBaseConstraint* ZandHomokineticCreate(ZanPool* pool);
KY_CORE_C_API ZandBaseConstraint* ZandCylindricalCreate(ZanPool* pool);
// Out of the world when linked, then the common reset.
KY_CORE_C_API void ZandHomokineticReset(ZandBaseConstraint* record);

// The linear axis reference of a ball and socket, hinge, universal or homokinetic record; other
// types are refused (debug message; the getter gives -1).
KY_CORE_C_API void ZandJointSetLinearAxisReference(ZandBaseConstraint* record, int32_t reference);
KY_CORE_C_API int32_t ZandJointGetLinearAxisReference(const ZandBaseConstraint* record);
