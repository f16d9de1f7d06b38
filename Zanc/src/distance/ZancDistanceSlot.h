#pragma once
// Slot 6 of both elements of a type pair, written by the distance registrars.
#include "ZancInteraction.h"

inline void ZancDistanceSetSlot(int32_t a, int32_t b, ZancDistanceWithRequestFn fn) {
  const int32_t n = gZancInteractionTable.dimension;
  if (!gZancInteractionTable.elements || a < 0 || b < 0 || a >= n || b >= n) return;
  ZancInteractionTableGetElementPtr(a, b)->routines.distanceWithRequest = fn;
  ZancInteractionTableGetElementPtr(b, a)->routines.distanceWithRequest = fn;
}

struct cnvHull;
// The calling thread's point hull and segment hull (vertices (0, 0, 1) and (0, 0, -1) when made),
// made on first use and kept in the process-wide hull set; null when they cannot be made.
cnvHull* ZancDistanceThreadPointHull();
cnvHull* ZancDistanceThreadSegmentHull();
