#pragma once
// The tolerance test of automatic merging and unmerging, and the part a geometry moves with.
#include <cmath>

#include "Ky/KyCollisionGeometry.h"
#include "Ky/KyCompositeCollisionGeometry.h"

namespace Ky {

// Per component: absolute within t when either value is within t of zero, else relative to both.
inline bool autoMergeAlmostEqual(const double a[3], const double b[3], double t) {
  for (int i = 0; i < 3; ++i) {
    const double d = std::fabs(a[i] - b[i]);
    const double x = std::fabs(a[i]), y = std::fabs(b[i]);
    if (x <= t || y <= t) {
      if (d > t) return false;
    } else if (d / x > t || d / y > t) {
      return false;
    }
  }
  return true;
}

// The part of the outermost composite holding the geometry, or of the geometry itself.
inline KyPart* autoMergePartOf(KyCollisionGeometry* geometry) {
  if (!geometry) return nullptr;
  while (KyCollisionGeometry* parent = geometry->getParent()) geometry = parent;
  return geometry->getPart();
}

}  // namespace Ky
