#pragma once
// Volume and volume centre of the convex hull of a few points, by an incremental hull of its own.
#include <cstdint>

#include "Ky/KyCoreExport.h"

// points: n x 3 doubles, reordered in place (sorted by x). A flat set gives 1e-14 and the origin.
KY_CORE_C_API double ZancPointSetHullVolume(double* points, int32_t n, double centre[3]);
