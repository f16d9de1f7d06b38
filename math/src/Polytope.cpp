#include "KyMath/Polytope.h"

namespace KyMath {

Polytope::Polytope(const PlaneList& planes) : planes_(planes) { setupMask(); }

void Polytope::setupMask() {
  resultMask_ = 0;
  for (size_t i = 0; i < planes_.size(); ++i) resultMask_ = (resultMask_ << 1) | 1u;
  // One entry, replaced in place: a polytope reset every frame neither grows nor allocates.
  maskStack_.assign(1, resultMask_);
}

void Polytope::set(const PlaneList& planes) {
  if (&planes != &planes_) {
    planes_.clear();
    planes_.insert(planes_.end(), planes.begin(), planes.end());
  }
  setupMask();
}

void Polytope::add(const PlaneT<double>& plane) {
  planes_.push_back(plane);
  setupMask();
}

void Polytope::setToBoundingBox(const BoundingBoxT<double>& box) {
  planes_.clear();
  planes_.emplace_back(1, 0, 0, -box.min.x);
  planes_.emplace_back(-1, 0, 0, box.max.x);
  planes_.emplace_back(0, 1, 0, -box.min.y);
  planes_.emplace_back(0, -1, 0, box.max.y);
  planes_.emplace_back(0, 0, 1, -box.min.z);
  planes_.emplace_back(0, 0, -1, box.max.z);
  setupMask();
}

namespace {

// Distance of box corner k (bit set: max of that axis) to the plane; v is min then max.
inline double cornerDistance(const PlaneT<double>& p, const double* v, uint32_t k) {
  return p.a * v[(k & 1) ? 3 : 0] + p.b * v[(k & 2) ? 4 : 1] + p.c * v[(k & 4) ? 5 : 2] + p.d;
}

}  // namespace

bool Polytope::contains(const BoundingBoxT<double>& box) {
  const uint32_t start = maskStack_.back();
  if (start == 0) return true;
  const double* v = &box.min.x;
  uint32_t mask = start;
  // Visit only the planes still to test, in list order.
  for (uint32_t pending = start; pending != 0; pending &= pending - 1) {
    const unsigned i = static_cast<unsigned>(__builtin_ctz(pending));
    const PlaneT<double>& p = planes_[i];
    if (cornerDistance(p, v, p.lowerCorner) > 0) {
      mask &= ~(1u << i);  // wholly inside this plane
    } else if (cornerDistance(p, v, p.upperCorner) < 0) {
      resultMask_ = mask;
      return false;  // wholly outside
    }
  }
  resultMask_ = mask;
  return true;
}

void Polytope::transform(const Matrix44T<double>& m) {
  // Planes are covectors: they move by the inverse transpose of the point transform.
  Matrix44T<double> t = m.inverse_orthogonal();
  t.transpose();
  for (PlaneT<double>& p : planes_) p.transform(t);
}

void Polytope::transformProvidingInverse(const Matrix44T<double>& inverse) {
  Matrix44T<double> t = inverse;
  t.transpose();
  for (PlaneT<double>& p : planes_) p.transform(t);
}

}  // namespace KyMath
