#pragma once
// The farthest point of a placed shape record along a direction of any length. The library's
// support functions take a unit direction (a sphere answers centre + r d) and a hull's answers
// its hull vertex, without the rounding that contacts see; a host's direction is neither.
#include <cmath>

#include "ZancConvex.h"
#include "ZancFramework.h"

namespace Ky {

inline void KyExtremePointOf(ZancGeometry* record, const double* transform, const double* direction,
                             double* point) {
  double d[3] = {direction[0], direction[1], direction[2]};
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (length > 0.0 && std::isfinite(length))
    for (double& c : d) c /= length;
  gZancGeometryTypeTable->getSupport[record->typeId](record, transform, d, point);
  if (record->typeId == kZancConvexTypeId && length > 0.0 && std::isfinite(length)) {
    const double r = reinterpret_cast<const ZancConvex*>(record)->fatnessRadius;
    for (int i = 0; i < 3; ++i) point[i] += r * d[i];
  }
}

}  // namespace Ky
