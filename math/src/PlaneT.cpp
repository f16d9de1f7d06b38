#include "KyMath/PlaneT.h"

#include <cmath>
#include <limits>

namespace KyMath {

template <typename T>
PlaneT<T>::PlaneT(const Vector3T<T>& p1, const Vector3T<T>& p2, const Vector3T<T>& p3) {
  Vector3T<T> n = (p2 - p1).cross(p3 - p2);
  // The length test is made in double for both precisions, against the two edges' lengths (a
  // sine of 1e-6), so that a small triangle still gives its plane.
  const double len = std::sqrt(static_cast<double>(n.x) * n.x + static_cast<double>(n.y) * n.y +
                               static_cast<double>(n.z) * n.z);
  const Vector3T<T> e1 = p2 - p1;
  const Vector3T<T> e2 = p3 - p2;
  const double edges = std::sqrt(static_cast<double>(e1.dot(e1))) * std::sqrt(static_cast<double>(e2.dot(e2)));
  if (len > 1e-6 * edges) {
    n /= static_cast<T>(len);
  } else {
    n.set(0, 0, 0);
  }
  a = n.x;
  b = n.y;
  c = n.z;
  d = -n.dot(p2);
  updateCorners();
}

template <typename T>
void PlaneT<T>::makeUnitLength() {
  const T squared = a * a + b * b + c * c;
  if (!isNormalSquare(squared)) {
    // The squares under- or overflowed: a finite non-zero normal is measured with its largest
    // component factored out. A zero, infinite or NaN one takes the plain path below.
    const T m = std::fmax(std::fabs(a), std::fmax(std::fabs(b), std::fabs(c)));
    if (m > T(0) && m <= std::numeric_limits<T>::max() && squared == squared) {
      const T sa = a / m, sb = b / m, sc = c / m;
      const T r = std::sqrt(sa * sa + sb * sb + sc * sc);
      a = sa / r;
      b = sb / r;
      c = sc / r;
      d = (d / m) / r;
      return;
    }
  }
  const T s = T(1) / std::sqrt(squared);
  a *= s;
  b *= s;
  c *= s;
  d *= s;
}

template <typename T>
void PlaneT<T>::transform(const Matrix44T<T>& m) {
  const T* v = m.data();
  const T na = v[0] * a + v[4] * b + v[8] * c + v[12] * d;
  const T nb = v[1] * a + v[5] * b + v[9] * c + v[13] * d;
  const T nc = v[2] * a + v[6] * b + v[10] * c + v[14] * d;
  const T nd = v[3] * a + v[7] * b + v[11] * c + v[15] * d;
  a = na;
  b = nb;
  c = nc;
  d = nd;
  updateCorners();
  makeUnitLength();
}

template class PlaneT<float>;
template class PlaneT<double>;

}  // namespace KyMath
