#pragma once
// One hit of a line-segment query: the geometry hit (a composite's child when a child was hit),
// the world hit point and surface normal, the distance from the segment's start and the feature
// hit (a triangle index, -1 when none).
#include <cstdint>
#include <limits>

#include "Ky/KyCoreExport.h"

namespace Ky {

class KyCollisionGeometry;

struct KY_CORE_API KyLineSegIntersectResult {
  KyCollisionGeometry* geometry = nullptr;
  double position[3] = {0.0, 0.0, 0.0};
  double normal[3] = {0.0, 0.0, 0.0};
  double distance = std::numeric_limits<double>::max();
  int32_t featureIndex = -1;

  // Forgets what was hit; the numbers stay.
  void reset() {
    geometry = nullptr;
    featureIndex = -1;
  }
};

}  // namespace Ky
