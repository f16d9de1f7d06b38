#pragma once
// The six world-space planes of a camera's view volume, inside facing, in single precision.
#include "KyMath/BoundingBoxT.h"
#include "KyMath/KyMathExport.h"
#include "KyMath/Matrix44T.h"
#include "KyMath/PlaneT.h"
#include "KyMath/Vector3T.h"

namespace KyMath {

class KY_MATH_API Frustum {
 public:
  enum PlaneIndex { kLeft = 0, kRight, kBottom, kTop, kNear, kFar, kPlaneCount };

  // Six zero planes until set.
  Frustum() = default;

  // The planes of the volume that view then projection (the builders' conventions: depth 1 at
  // the near plane; 0 at the far plane of a perspective, -1 of an orthographic projection) map
  // into clip space, in world coordinates.
  void setToWorldSpaceFrustum(const Matrix44T<float>& view, const Matrix44T<float>& projection);

  const PlaneT<float>& getPlane(int i) const { return planes_[i]; }
  // No plane gives p a negative distance.
  bool contains(const Vector3T<float>& p) const;
  // False when the box lies wholly outside one plane; true when inside or crossing.
  bool intersects(const BoundingBoxT<float>& box) const;

 private:
  PlaneT<float> planes_[kPlaneCount];
};

}  // namespace KyMath
