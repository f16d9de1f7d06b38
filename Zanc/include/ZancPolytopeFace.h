#pragma once
// A triangular face of a polytope grown point by point: three corner references, its plane. Faces
// run counterclockwise about their normal, (b - a) x (c - b), which points out of the polytope.
#include <cstdint>

#include "Ky/KyCoreExport.h"

struct ZancPolytopeFace {
  const double* a;
  const double* b;
  const double* c;
  double normal[3];
  double d;  // normal . a
};
static_assert(sizeof(ZancPolytopeFace) == 56, "ZancPolytopeFace layout");

enum {
  kZancFacePlaneUnit = 0,  // unit normal; a degenerate face takes the direction of a + b + c
  kZancFacePlaneArea = 1,  // normal of twice the area; an exactly degenerate face takes (a + b + c) / 3
};

// Writes the face's normal and d from its corners.
KY_CORE_C_API void ZancFacePlane(ZancPolytopeFace* face, int32_t flag);
