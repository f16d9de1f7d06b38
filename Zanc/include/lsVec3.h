#pragma once
// A plain vector of three doubles.
#include "Ky/KyCoreExport.h"

struct KY_CORE_API lsVec3 {
  double x, y, z;

  // Scales to unit length and returns the former length. A zero vector stays zero and gives 0.
  double normalize();
};
static_assert(sizeof(lsVec3) == 24, "lsVec3 is three doubles");
