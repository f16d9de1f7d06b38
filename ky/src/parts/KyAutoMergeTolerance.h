#pragma once
// The tolerance test of automatic merging and unmerging, and the part a geometry moves with.
#include "Ky/util/BSpline.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"

namespace Ky {

// The shared 3-vector comparison over plain arrays of three doubles.
inline bool autoMergeAlmostEqual(const double a[3], const double b[3], double t) {
  return areAlmostEqual(KyMath::Vector3T<double>(a[0], a[1], a[2]), KyMath::Vector3T<double>(b[0], b[1], b[2]), t);
}

// The part of the outermost composite holding the geometry, or of the geometry itself.
inline KyPart* autoMergePartOf(KyCollisionGeometry* geometry) {
  if (!geometry) return nullptr;
  while (KyCollisionGeometry* parent = geometry->getParent()) geometry = parent;
  return geometry->getPart();
}

}  // namespace Ky
