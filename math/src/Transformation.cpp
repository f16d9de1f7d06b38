#include "KyMath/Transformation.h"

#include <cmath>

namespace KyMath {
namespace Transformation {

namespace {

const double kHalfPi = 1.5707963267948966;

// asin/acos of a value that rounding pushed one ulp past +-1 must not give NaN; a NaN input
// stays NaN.
template <typename T>
inline T clampUnit(T v) {
  return v > T(1) ? T(1) : (v < T(-1) ? T(-1) : v);
}

template <typename T>
inline Vector3T<T> unitAxis(int i) {
  return Vector3T<T>(i == 0 ? T(1) : T(0), i == 1 ? T(1) : T(0), i == 2 ? T(1) : T(0));
}

// Quaternion of the rotation block of m. The factor g = sqrt(3 / sum of squares) takes out a
// uniform scale so the result is still unit.
template <typename T>
QuaternionT<T> quaternionOfBlock(const Matrix44T<T>& m) {
  T sum = 0;
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      sum += m(r, c) * m(r, c);
    }
  }
  const T g = std::sqrt(T(3) / sum);
  const T trace = m(0, 0) + m(1, 1) + m(2, 2);
  QuaternionT<T> q;
  if (trace > 0) {
    const T r = std::sqrt(trace * g + T(1));
    const T f = (g / T(2)) / r;
    q.w = r / T(2);
    q.x = (m(2, 1) - m(1, 2)) * f;
    q.y = (m(0, 2) - m(2, 0)) * f;
    q.z = (m(1, 0) - m(0, 1)) * f;
    return q;
  }
  // Build from the largest diagonal element; ties keep the earlier index.
  int a = 0;
  if (m(0, 0) < m(1, 1)) {
    a = 1;
  }
  if (m(a, a) < m(2, 2)) {
    a = 2;
  }
  const int b = (a + 1) % 3;
  const int c = (b + 1) % 3;
  const T r = std::sqrt((m(a, a) - m(b, b) - m(c, c)) * g + T(1));
  const T f = r != T(0) ? (g / T(2)) / r : T(0);
  T v[3];
  v[a] = r / T(2);
  q.w = (m(c, b) - m(b, c)) * f;
  v[b] = (m(b, a) + m(a, b)) * f;
  v[c] = (m(c, a) + m(a, c)) * f;
  q.x = v[0];
  q.y = v[1];
  q.z = v[2];
  return q;
}

// (a, b, c) of the rotation whose columns are c[0..2]. Away from gimbal lock, a and c come from
// the last row and the first column; at it only their sum is defined (the two atan2 would read
// rounding noise), so c is 0 and a carries the turn.
template <typename T>
Vector3T<T> anglesOfColumns(const Vector4T<T> (&c)[3]) {
  const T b = std::asin(clampUnit(c[2].x));
  if (static_cast<double>(std::fabs(b)) < 1.5707962267948965) {
    return Vector3T<T>(std::atan2(-c[2].y, c[2].z), b, std::atan2(-c[1].x, c[0].x));
  }
  const T g = b >= T(0) ? T(1) : T(-1);
  return Vector3T<T>(std::atan2(c[1].z, -g * c[0].z), b, 0);
}

template <typename T>
inline T columnLength(const Matrix44T<T>& m, int i) {
  return std::sqrt(m.column(i).normSquared());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Builders

template <typename T>
Matrix44T<T> createScaleT(T sx, T sy, T sz) {
  return Matrix44T<T>(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
}

template <typename T>
Matrix44T<T> createScaleT(const Vector3T<T>& s) {
  return createScaleT<T>(s.x, s.y, s.z);
}

template <typename T>
Matrix44T<T> createRotationT(T a, T b, T c) {
  const T ca = std::cos(a), sa = std::sin(a);
  const T cb = std::cos(b), sb = std::sin(b);
  const T cc = std::cos(c), sc = std::sin(c);
  return Matrix44T<T>(cc * cb, sb * sa * cc + sc * ca, sc * sa - sb * ca * cc, 0,  //
                      -sc * cb, cc * ca - sb * sa * sc, sb * ca * sc + cc * sa, 0,  //
                      sb, -cb * sa, cb * ca, 0,                                     //
                      0, 0, 0, 1);
}

template <typename T>
Matrix44T<T> createRotationT(const Vector3T<T>& axis, T angle) {
  return createRotationT<T>(QuaternionT<T>(axis, angle));
}

template <typename T>
Matrix44T<T> createRotationT(const QuaternionT<T>& q) {
  const T n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  const T w = q.w / n, x = q.x / n, y = q.y / n, z = q.z / n;
  // The doubling and the subtraction from 1 are done in double in both precisions.
  auto one = [](T s) { return static_cast<T>(1.0 - 2.0 * static_cast<double>(s)); };
  auto two = [](T s) { return static_cast<T>(2.0 * static_cast<double>(s)); };
  Matrix44T<T> m;
  m(0, 0) = one(y * y + z * z);
  m(1, 0) = two(w * z + x * y);
  m(2, 0) = two(x * z - w * y);
  m(0, 1) = two(x * y - w * z);
  m(1, 1) = one(x * x + z * z);
  m(2, 1) = two(w * x + y * z);
  m(0, 2) = two(w * y + x * z);
  m(1, 2) = two(y * z - w * x);
  m(2, 2) = one(x * x + y * y);
  return m;
}

template <typename T>
Matrix44T<T> createRotationFromAxesT(const Vector3T<T>& x, const Vector3T<T>& y, const Vector3T<T>& z) {
  return Matrix44T<T>(x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, 0, 0, 0, 1);
}

template <typename T>
Matrix44T<T> createRotationFromOuterProductT(const Vector3T<T>& a, const Vector3T<T>& b) {
  Matrix44T<T> m;
  T* v = m.data();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      v[4 * i + j] = b[i] * a[j];
    }
  }
  return m;
}

template <typename T>
Matrix44T<T> createTranslationT(T x, T y, T z) {
  return Matrix44T<T>(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1);
}

template <typename T>
Matrix44T<T> createTranslationT(const Vector3T<T>& t) {
  return createTranslationT<T>(t.x, t.y, t.z);
}

template <typename T>
Matrix44T<T> createObjectLookAtT(const Vector3T<T>& eye, const Vector3T<T>& target, const Vector3T<T>& up) {
  Vector3T<T> f = target - eye;
  f.normalize();
  Vector3T<T> u = up;
  // An up vector along the line of sight gives no frame: tilt it off that line. Measured against
  // its length, so that a short up vector along the line is caught and a long one off it is not.
  if (std::fabs(up.dot(f)) > static_cast<T>(0.9999999f) * up.norm()) {
    u = up + unitAxis<T>((up.maxComponentIndex() + 1) % 3) * T(0.1);
  }
  Vector3T<T> s = f.cross(u);
  s.normalize();
  Vector3T<T> w = s.cross(f);
  w.normalize();
  return Matrix44T<T>(f.x, f.y, f.z, 0, -s.x, -s.y, -s.z, 0, w.x, w.y, w.z, 0, eye.x, eye.y, eye.z, 1);
}

template <typename T>
Matrix44T<T> createCameraLookAtT(const Vector3T<T>& eye, const Vector3T<T>& target, const Vector3T<T>& up) {
  const T halfPi = static_cast<T>(kHalfPi);
  return matrixProduct(createObjectLookAtT<T>(eye, target, up), createRotationT<T>(halfPi, -halfPi, T(0)));
}

template <typename T>
Matrix44T<T> createOrthographicT(T left, T right, T bottom, T top, T zNear, T zFar) {
  return Matrix44T<T>(T(2) / (right - left), 0, 0, 0,  //
                      0, T(2) / (top - bottom), 0, 0,  //
                      0, 0, T(2) / (zFar - zNear), 0,  //
                      -(left + right) / (right - left), -(bottom + top) / (top - bottom),
                      (zFar + zNear) / (zFar - zNear), 1);
}

template <typename T>
Matrix44T<T> createFrustumT(T left, T right, T bottom, T top, T zNear, T zFar) {
  return Matrix44T<T>(T(2) * zNear / (right - left), 0, 0, 0,  //
                      0, T(2) * zNear / (top - bottom), 0, 0,  //
                      (left + right) / (right - left), (bottom + top) / (top - bottom), zNear / (zFar - zNear),
                      -1,  //
                      0, 0, zNear * zFar / (zFar - zNear), 0);
}

template <typename T>
Matrix44T<T> createPerspectiveT(T fovy, T aspect, T zNear, T zFar) {
  // The bounds are worked out in double in both precisions.
  const double h = std::tan(static_cast<double>(fovy) / 2);
  const double top = h * static_cast<double>(zNear);
  const double right = h * static_cast<double>(aspect) * static_cast<double>(zNear);
  const T t = static_cast<T>(top);
  const T r = static_cast<T>(right);
  return createFrustumT<T>(-r, r, -t, t, zNear, zFar);
}

template <typename T>
Matrix44T<T> composeT(const Vector3T<T>& scale, const Vector3T<T>& angles, const Vector3T<T>& translation, T sign) {
  Matrix44T<T> m = createRotationT<T>(angles.x, angles.y, angles.z);
  m(0, 3) = translation.x;
  m(1, 3) = translation.y;
  m(2, 3) = translation.z;
  for (int i = 0; i < 3; ++i) {
    m.column(i) *= sign * scale[i];
  }
  return m;
}

// ---------------------------------------------------------------------------------------------
// Queries

template <typename T>
Vector3T<T> getTranslationT(const Matrix44T<T>& m) {
  return Vector3T<T>(m(0, 3), m(1, 3), m(2, 3));
}

template <typename T>
Vector3T<T> getScaleT(const Matrix44T<T>& m) {
  return Vector3T<T>(columnLength(m, 0), columnLength(m, 1), columnLength(m, 2));
}

template <typename T>
Vector3T<T> getRotationT(const Matrix44T<T>& m, bool normalize) {
  Vector4T<T> c[3] = {m.column(0), m.column(1), m.column(2)};
  if (normalize) {
    for (Vector4T<T>& v : c) {
      const T l = std::sqrt(v.normSquared());
      if (l != T(0)) {
        v /= l;
      }
    }
  }
  return anglesOfColumns(c);
}

template <typename T>
QuaternionT<T> getRotationAsQuaternionT(const Matrix44T<T>& m, bool normalize) {
  if (!normalize) {
    return quaternionOfBlock(m);
  }
  Matrix44T<T> unscaled(m);
  setScaleT<T>(unscaled, Vector3T<T>(1, 1, 1));
  return quaternionOfBlock(unscaled);
}

template <typename T>
void decomposeT(const Matrix44T<T>& m, Vector3T<T>& scale, Vector3T<T>& angles, Vector3T<T>& translation, T& sign) {
  sign = m.determinant() >= T(0) ? T(1) : T(-1);
  translation = getTranslationT(m);
  Vector4T<T> c[3] = {m.column(0), m.column(1), m.column(2)};
  for (int i = 0; i < 3; ++i) {
    const T squared = c[i].normSquared();
    const T l = std::sqrt(squared);
    scale[i] = l;
    if (squared > T(0)) {
      c[i] /= l;
    }
  }
  angles = anglesOfColumns(c);
}

template <typename T>
bool isPerspectiveProjectionT(const Matrix44T<T>& m) {
  return m(3, 2) != T(0);
}

template <typename T>
bool getOrthographicT(const Matrix44T<T>& m, T& left, T& right, T& bottom, T& top, T& zNear, T& zFar) {
  const T eps = static_cast<T>(1e-14);
  const T* v = m.data();
  // Written as "not within" so that a NaN value fails.
  if (!(std::fabs(v[15] - T(1)) <= eps) || !(std::fabs(v[0]) >= eps) || !(std::fabs(v[5]) >= eps) ||
      !(std::fabs(v[10]) >= eps)) {
    return false;
  }
  left = (-v[12] - T(1)) / v[0];
  right = (T(1) - v[12]) / v[0];
  bottom = (-v[13] - T(1)) / v[5];
  top = (T(1) - v[13]) / v[5];
  zNear = (v[14] - T(1)) / v[10];
  zFar = (T(1) + v[14]) / v[10];
  return true;
}

template <typename T>
bool getFrustumT(const Matrix44T<T>& m, T& left, T& right, T& bottom, T& top, T& zNear, T& zFar) {
  const T eps = static_cast<T>(1e-14);
  const T* v = m.data();
  // Written as "not within" so that a NaN value fails.
  if (!(std::fabs(T(1) + v[11]) <= eps) || !(std::fabs(v[10]) >= eps) || !(std::fabs(v[10] + T(1)) >= eps) ||
      !(std::fabs(v[5]) >= eps) || !(std::fabs(v[0]) >= eps)) {
    return false;
  }
  const T f = v[14] / v[10];
  const T n = f * v[10] / (T(1) + v[10]);
  const T height = T(2) * n / v[5];
  const T width = T(2) * n / v[0];
  zFar = f;
  zNear = n;
  bottom = (height * v[9] - height) / T(2);
  top = (height * v[9] + height) / T(2);
  left = (width * v[8] - width) / T(2);
  right = (width * v[8] + width) / T(2);
  return true;
}

template <typename T>
bool isRotation(const Matrix44T<T>& m, T tol) {
  // Every test is written as "not within" so that a NaN value fails.
  for (int i = 0; i < 3; ++i) {
    if (!(std::fabs(T(1) - columnLength(m, i)) <= tol)) {
      return false;
    }
  }
  if (!(std::fabs(T(1) - m.determinant()) <= tol)) {
    return false;
  }
  const T det3 = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
                 m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                 m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
  if (det3 == T(0)) {
    return false;
  }
  // A rotation equals its inverse transpose, the cofactor matrix over the determinant.
  const T c10 = -(m(0, 1) * m(2, 2) - m(0, 2) * m(2, 1)) / det3;
  const T c20 = (m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1)) / det3;
  const T c21 = -(m(0, 0) * m(1, 2) - m(0, 2) * m(1, 0)) / det3;
  if (!(std::fabs(c10 - m(1, 0)) <= tol) || !(std::fabs(c20 - m(2, 0)) <= tol) || !(std::fabs(c21 - m(2, 1)) <= tol)) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Editing

template <typename T>
void setTranslationT(Matrix44T<T>& m, const Vector3T<T>& t) {
  m(0, 3) = t.x;
  m(1, 3) = t.y;
  m(2, 3) = t.z;
}

template <typename T>
Matrix44T<T> translateToT(const Matrix44T<T>& m, const Vector3T<T>& t) {
  Matrix44T<T> r(m);
  setTranslationT<T>(r, t);
  return r;
}

template <typename T>
void setRotationT(Matrix44T<T>& m, const Vector3T<T>& angles) {
  Vector3T<T> scale, oldAngles, translation;
  T sign;
  decomposeT<T>(m, scale, oldAngles, translation, sign);
  m = composeT<T>(scale, angles, translation, sign);
}

template <typename T>
Matrix44T<T> rotateToT(const Matrix44T<T>& m, const Vector3T<T>& angles) {
  Matrix44T<T> r(m);
  setRotationT<T>(r, angles);
  return r;
}

template <typename T>
void setScaleT(Matrix44T<T>& m, const Vector3T<T>& s) {
  T lengths[3];
  for (int i = 0; i < 3; ++i) {
    lengths[i] = m.column(i).normalize();
  }
  int lost = -1;
  int lostCount = 0;
  for (int i = 0; i < 3; ++i) {
    if (lengths[i] == T(0)) {
      lost = i;
      ++lostCount;
    }
  }
  if (lostCount == 1) {
    // One lost axis is the cross product of the two kept ones (right-handed: a matrix with a zero
    // column has no negative determinant to keep). The decomposition below would read angles
    // from the zero column and turn the kept ones.
    Vector3T<T> n = m.column((lost + 1) % 3).getVector3().cross(m.column((lost + 2) % 3).getVector3());
    if (n.normalize() > T(0)) {
      m.column(lost) = Vector4T<T>(n, T(0));
      lostCount = 0;
    }
  }
  if (lostCount == 0) {
    for (int i = 0; i < 3; ++i) {
      m.column(i) *= s[i];
    }
    return;
  }
  // Lost axes that the others do not give back: rebuild the rotation from what is left.
  Vector3T<T> oldScale, angles, translation;
  T sign;
  decomposeT<T>(m, oldScale, angles, translation, sign);
  m = composeT<T>(s, angles, translation, sign);
}

template <typename T>
Matrix44T<T> scaleToT(const Matrix44T<T>& m, const Vector3T<T>& s) {
  Matrix44T<T> r(m);
  setScaleT<T>(r, s);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Applying and differentiating

template <typename T>
Vector3T<T> transformPositionT(const Matrix44T<T>& m, const Vector3T<T>& p) {
  const T* v = m.data();
  const T x = v[0] * p.x + v[4] * p.y + v[8] * p.z + v[12];
  const T y = v[1] * p.x + v[5] * p.y + v[9] * p.z + v[13];
  const T z = v[2] * p.x + v[6] * p.y + v[10] * p.z + v[14];
  const T w = v[3] * p.x + v[7] * p.y + v[11] * p.z + v[15];
  return Vector3T<T>(x / w, y / w, z / w);
}

template <typename T>
Vector3T<T> transformDirectionT(const Matrix44T<T>& m, const Vector3T<T>& d) {
  const T* v = m.data();
  return Vector3T<T>(v[0] * d.x + v[4] * d.y + v[8] * d.z,  //
                     v[1] * d.x + v[5] * d.y + v[9] * d.z,  //
                     v[2] * d.x + v[6] * d.y + v[10] * d.z);
}

template <typename T>
Vector3T<T> linearVelocityT(const Matrix44T<T>& m0, const Matrix44T<T>& m1, T h) {
  return (getTranslationT(m1) - getTranslationT(m0)) * (T(1) / h);
}

template <typename T>
Vector3T<T> angularVelocityT(const Matrix44T<T>& m0, const Matrix44T<T>& m1, T h) {
  const QuaternionT<T> q0 = getRotationAsQuaternionT<T>(m0, true);
  QuaternionT<T> q1 = getRotationAsQuaternionT<T>(m1, true);
  // The matrix-to-quaternion routine may return the two poses of a small step on opposite
  // sides (where its branch changes): the difference must be taken on one side.
  if (q0.dot(q1) < T(0)) q1 *= T(-1);
  const QuaternionT<T> d = q1 - q0;
  const T w = q0.w, x = q0.x, y = q0.y, z = q0.z;
  const Vector3T<T> omega(-x * d.w + w * d.x - z * d.y + y * d.z,  //
                          -y * d.w + z * d.x + w * d.y - x * d.z,  //
                          -z * d.w - y * d.x + x * d.y + w * d.z);
  return (omega * T(2)) * (T(1) / h);
}

KY_TRANSFORMATION_INSTANTIATIONS(template, float)
KY_TRANSFORMATION_INSTANTIATIONS(template, double)

}  // namespace Transformation
}  // namespace KyMath
