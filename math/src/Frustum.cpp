#include "KyMath/Frustum.h"

namespace KyMath {

void Frustum::setToWorldSpaceFrustum(const Matrix44T<float>& view, const Matrix44T<float>& projection) {
  // Clip-space planes; a perspective projection (value 11 exactly -1) puts the far plane at
  // depth 0, an orthographic one at depth -1.
  const bool perspective = projection.data()[11] == -1.0f;
  planes_[kLeft].set(1, 0, 0, 1);
  planes_[kRight].set(-1, 0, 0, 1);
  planes_[kBottom].set(0, 1, 0, 1);
  planes_[kTop].set(0, -1, 0, 1);
  planes_[kNear].set(0, 0, -1, 1);
  planes_[kFar].set(0, 0, 1, perspective ? 0.0f : 1.0f);
  // A clip plane q gives the world plane C^T q, C = projection view.
  Matrix44T<float> t = matrixProduct(projection, view);
  t.transpose();
  for (PlaneT<float>& p : planes_) p.transformProvidingInverse(t);
}

bool Frustum::contains(const Vector3T<float>& p) const {
  for (const PlaneT<float>& plane : planes_) {
    if (plane.distance(p) < 0) return false;
  }
  return true;
}

bool Frustum::intersects(const BoundingBoxT<float>& box) const {
  for (const PlaneT<float>& plane : planes_) {
    if (plane.distance(box.corner(plane.upperCorner)) < 0) return false;
  }
  return true;
}

}  // namespace KyMath
