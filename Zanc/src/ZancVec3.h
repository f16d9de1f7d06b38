#pragma once
// Vector normalisation shared across the engine.
#include "Ky/KyCoreExport.h"

// Normalises v in place and returns its former length. A vector whose squared length is not
// above 0 becomes (1, 0, 0) and the squared length is returned (0 for a zero vector).
KY_CORE_C_API double ZancVec3Normalize(double v[3]);
