#include "KyMath/Polytope.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if !defined(__SSE2__)
namespace {

// Distance of box corner k (bit set: the max of that axis) to the plane; v is min then max.
inline double cornerDistance(const PlaneT<double>& p, const double* v, uint32_t k) {
  return p.a * v[(k & 1u) * 3] + p.b * v[1 + ((k >> 1) & 1u) * 3] + p.c * v[2 + ((k >> 2) & 1u) * 3] + p.d;
}

}  // namespace
#endif

bool Polytope::contains(const BoundingBoxT<double>& box) {
  // A moved-from polytope has no mask entry and, like one without planes, holds everything.
  const uint32_t start = maskStack_.empty() ? 0 : maskStack_.back();
  if (start == 0) return true;
  // Every plane still to test is classified without a branch; the one branch comes at the end.
  // Random boxes leave the polytope through unpredictable planes, and a mispredicted early exit
  // costs more than finishing the few remaining planes. The result mask is the one a plane-by-
  // plane walk in list order would leave.
  const unsigned count = 32 - static_cast<unsigned>(__builtin_clz(start));
  const PlaneT<double>* planes = planes_.data();
  uint32_t inside = 0;   // planes holding the box wholly on their inner side
  uint32_t outside = 0;  // planes with the box wholly on their outer side
#if defined(__SSE2__)
  // Per axis, the (lower corner, upper corner) coordinates for the upper-corner bit clear and
  // set: the lower corner is always the upper one's complement.
  __m128d axis[3][2];
  for (int i = 0; i < 3; ++i) {
    const __m128d minMax = _mm_set_pd(box.max[i], box.min[i]);
    axis[i][1] = minMax;
    axis[i][0] = _mm_shuffle_pd(minMax, minMax, 1);
  }
  // (lower distance, -upper distance) > 0 gives bit 0 "inside" and bit 1 "outside"; a NaN
  // distance sets neither, so the box counts as crossing.
  const __m128d negateUpper = _mm_set_pd(-0.0, 0.0);
  for (unsigned i = 0; i < count; ++i) {
    const PlaneT<double>& p = planes[i];
    const uint32_t u = p.upperCorner;
    // a x + b y + c z + d, summed left to right as the plane's own distance is.
    __m128d dist = _mm_mul_pd(_mm_set1_pd(p.a), axis[0][u & 1u]);
    dist = _mm_add_pd(dist, _mm_mul_pd(_mm_set1_pd(p.b), axis[1][(u >> 1) & 1u]));
    dist = _mm_add_pd(dist, _mm_mul_pd(_mm_set1_pd(p.c), axis[2][(u >> 2) & 1u]));
    dist = _mm_add_pd(dist, _mm_set1_pd(p.d));
    const uint32_t bits =
        static_cast<uint32_t>(_mm_movemask_pd(_mm_cmpgt_pd(_mm_xor_pd(dist, negateUpper), _mm_setzero_pd())));
    inside |= (bits & 1u) << i;
    outside |= ((bits >> 1) & 1u) << i;
  }
#else
  const double* v = &box.min.x;
  for (unsigned i = 0; i < count; ++i) {
    const PlaneT<double>& p = planes[i];
    inside |= static_cast<uint32_t>(cornerDistance(p, v, p.lowerCorner) > 0) << i;
    outside |= static_cast<uint32_t>(cornerDistance(p, v, p.upperCorner) < 0) << i;
  }
#endif
  inside &= start;
  outside &= start & ~inside;  // inside wins where rounding makes both hold
  if (outside != 0) {
    // The walk stops at the first plane the box lies outside of.
    const uint32_t before = (1u << __builtin_ctz(outside)) - 1;
    resultMask_ = start & ~(inside & before);
    return false;
  }
  resultMask_ = start & ~inside;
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
