#pragma once
// A plane a x + b y + c z + d = 0 with the two box corners that culling tests against it: the
// corner farthest along the normal (upperCorner) and the opposite one (lowerCorner). Corner index
// bits select the maximum of an axis when set: bit 0 x, bit 1 y, bit 2 z.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "KyMath/KyMathExport.h"
#include "KyMath/Matrix44T.h"
#include "KyMath/Vector3T.h"

namespace KyMath {

template <typename T>
class PlaneT {
 public:
  T a;
  T b;
  T c;
  T d;
  // Recomputed from (a, b, c) by every constructor, set and the transforms; copy assignment
  // copies them as they are and makeUnitLength leaves them. lowerCorner is always the complement
  // of upperCorner in the three low bits, which the polytope's culling relies on.
  uint32_t upperCorner;
  uint32_t lowerCorner;

  // The zero plane.
  PlaneT() : a(0), b(0), c(0), d(0) { updateCorners(); }
  // The coefficients as given, not normalised.
  PlaneT(T a_, T b_, T c_, T d_) : a(a_), b(b_), c(c_), d(d_) { updateCorners(); }
  // Through three points, the normal (p2 - p1) x (p3 - p2) made unit; the zero plane through p2
  // when the points are (nearly) collinear: the sine of the angle at p2 within 1e-6 of 0, at
  // any size of triangle.
  PlaneT(const Vector3T<T>& p1, const Vector3T<T>& p2, const Vector3T<T>& p3);
  PlaneT(const PlaneT& o) : a(o.a), b(o.b), c(o.c), d(o.d) { updateCorners(); }
  PlaneT& operator=(const PlaneT& o) = default;

  void set(T a_, T b_, T c_, T d_) {
    a = a_;
    b = b_;
    c = c_;
    d = d_;
    updateCorners();
  }
  // Scales all four by 1/|(a, b, c)|; a zero normal gives NaN.
  void makeUnitLength();
  // (a, b, c, d) <- M (a, b, c, d) as a column, corners recomputed, then made unit length. To
  // carry a plane along a point transform P, pass the transpose of the inverse of P.
  void transform(const Matrix44T<T>& m);
  // The same computation as transform.
  void transformProvidingInverse(const Matrix44T<T>& m) { transform(m); }

  Vector3T<T> getNormal() const { return Vector3T<T>(a, b, c); }
  // Signed distance of p for a unit normal, positive on the side the normal points to.
  T distance(const Vector3T<T>& p) const { return a * p.x + b * p.y + c * p.z + d; }

  // Below this a normal component counts as negative when choosing corners.
  static constexpr T kCornerEpsilon = std::is_same<T, float>::value ? T(1.1920929e-7f) : T(2.220446049250313e-16);

 private:
  void updateCorners() {
    // Written as "not below" so a NaN component sets its bit.
    upperCorner = (a < kCornerEpsilon ? 0u : 1u) | (b < kCornerEpsilon ? 0u : 2u) | (c < kCornerEpsilon ? 0u : 4u);
    lowerCorner = ~upperCorner & 7u;
  }
};

extern template class KY_MATH_API PlaneT<float>;
extern template class KY_MATH_API PlaneT<double>;

static_assert(sizeof(PlaneT<double>) == 4 * sizeof(double) + 8 && offsetof(PlaneT<double>, upperCorner) == 32 &&
                  offsetof(PlaneT<double>, lowerCorner) == 36,
              "PlaneT is a, b, c, d then the two corner indexes");
static_assert(sizeof(PlaneT<float>) == 4 * sizeof(float) + 8 && offsetof(PlaneT<float>, upperCorner) == 16 &&
                  offsetof(PlaneT<float>, lowerCorner) == 20,
              "PlaneT is a, b, c, d then the two corner indexes");

}  // namespace KyMath
