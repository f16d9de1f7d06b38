/*
 * Gives a coordinate a neutral state with its force bounds and limit positions wide open, and can
 * restore that state later without changing which axis the coordinate measures.
 */
#include "ZandcCoordinate.h"

#include <cfloat>
#include <cstring>

extern "C" void ZandcCoordinateInit(ZandcCoordinate* coordinate) {
  std::memset(coordinate, 0, sizeof(*coordinate));
  coordinate->lockMaximumForce = DBL_MAX;
  coordinate->lockMinimumForce = -DBL_MAX;
  coordinate->limit.lower.position = -DBL_MAX;
  coordinate->limit.lower.maximumForce = DBL_MAX;
  coordinate->limit.upper.position = DBL_MAX;
  coordinate->limit.upper.maximumForce = DBL_MAX;
  coordinate->motorMaximumForce = DBL_MAX;
  coordinate->motorMinimumForce = -DBL_MAX;
}

extern "C" void ZandcCoordinateReset(ZandcCoordinate* coordinate) {
  // Saved first, because the init below zeroes the whole struct.
  const int32_t kind = coordinate->kind, axis = coordinate->axisIndex, slot = coordinate->referenceSlot;
  ZandcCoordinateInit(coordinate);
  coordinate->kind = kind;
  coordinate->axisIndex = axis;
  coordinate->referenceSlot = slot;
}
