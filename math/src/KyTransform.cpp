#include "KyMath/KyTransform.h"

#include <cmath>

#include "KyMath/KyMathScalar.h"
#include "KyMath/Transformation.h"

namespace Ky {

const KyTransform KyTransform::kIdentity;

namespace {

typedef KyMath::Vector3T<double> Vector3;

// Value of row r, column c in column-major storage.
inline double& at(double* m, int r, int c) { return m[4 * c + r]; }
inline double at(const double* m, int r, int c) { return m[4 * c + r]; }

// Writes the rotation and translation of one composition; the bottom row is left alone.
// Every value is computed before any is written, so out may alias an input.
inline void writeTwelve(double* out, const double (&v)[12]) {
  out[0] = v[0];
  out[1] = v[1];
  out[2] = v[2];
  out[4] = v[3];
  out[5] = v[4];
  out[6] = v[5];
  out[8] = v[6];
  out[9] = v[7];
  out[10] = v[8];
  out[12] = v[9];
  out[13] = v[10];
  out[14] = v[11];
}

inline void setColumn3(double* m, int c, const Vector3& v) {
  m[4 * c] = v.x;
  m[4 * c + 1] = v.y;
  m[4 * c + 2] = v.z;
}

inline Vector3 column3(const double* m, int c) { return Vector3(m[4 * c], m[4 * c + 1], m[4 * c + 2]); }

// The three compositions compute the rotation and translation values (rotation column by
// column, then translation) into v before anything is written, so the output may alias an input.

// a, then b: R = Rb Ra, t = Rb ta + tb.
inline void compoundValues(const double* A, const double* B, double (&v)[12]) {
  for (int c = 0; c < 4; ++c) {
    const double x = A[4 * c], y = A[4 * c + 1], z = A[4 * c + 2];
    v[3 * c] = B[0] * x + B[4] * y + B[8] * z;
    v[3 * c + 1] = B[1] * x + B[5] * y + B[9] * z;
    v[3 * c + 2] = B[2] * x + B[6] * y + B[10] * z;
  }
  v[9] += B[12];
  v[10] += B[13];
  v[11] += B[14];
}

// a, then the inverse of b: R = Rb^T Ra, t = Rb^T (ta - tb).
inline void compoundInverseSecondValues(const double* A, const double* B, double (&v)[12]) {
  for (int c = 0; c < 4; ++c) {
    double x = A[4 * c], y = A[4 * c + 1], z = A[4 * c + 2];
    if (c == 3) {
      x -= B[12];
      y -= B[13];
      z -= B[14];
    }
    v[3 * c] = B[0] * x + B[1] * y + B[2] * z;
    v[3 * c + 1] = B[4] * x + B[5] * y + B[6] * z;
    v[3 * c + 2] = B[8] * x + B[9] * y + B[10] * z;
  }
}

// The inverse of a, then b: R = Rb Ra^T, t = tb - R ta.
inline void compoundInverseFirstValues(const double* A, const double* B, double (&v)[12]) {
  for (int c = 0; c < 3; ++c) {
    // Column c of Ra^T is row c of Ra.
    const double x = A[c], y = A[4 + c], z = A[8 + c];
    v[3 * c] = B[0] * x + B[4] * y + B[8] * z;
    v[3 * c + 1] = B[1] * x + B[5] * y + B[9] * z;
    v[3 * c + 2] = B[2] * x + B[6] * y + B[10] * z;
  }
  for (int r = 0; r < 3; ++r) {
    v[9 + r] = B[12 + r] - (v[r] * A[12] + v[3 + r] * A[13] + v[6 + r] * A[14]);
  }
}

inline void setBottomRow(double* m) {
  m[3] = 0;
  m[7] = 0;
  m[11] = 0;
  m[15] = 1;
}

}  // namespace

KyTransform::KyTransform(const Vector3& position, const KyEulerAngles& e) {
  e.toMatrix44(*this);
  setTranslation(position);
}

KyTransform KyTransform::createRotation(const KyEulerAngles& e) {
  KyTransform t;
  e.toMatrix44(t);
  return t;
}

KyTransform KyTransform::outerProduct3x3(const Vector3& a, const Vector3& b) {
  KyTransform t;
  double* m = t.data();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      m[4 * i + j] = a[i] * b[j];
    }
  }
  return t;
}

void KyTransform::set(const double* v) {
  double* m = data();
  for (int i = 0; i < 16; ++i) {
    m[i] = v[i];
  }
}

void KyTransform::set(const double v[4][4]) {
  double* m = data();
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      m[4 * i + j] = v[i][j];
    }
  }
}

void KyTransform::set(const float* v) {
  double* m = data();
  for (int i = 0; i < 16; ++i) {
    m[i] = static_cast<double>(v[i]);
  }
}

void KyTransform::resetUnused() {
  double* m = data();
  m[3] = 0;
  m[7] = 0;
  m[11] = 0;
  m[15] = 1;
}

KyTransform& KyTransform::setRotation(const Vector3& x, const Vector3& y, const Vector3& z) {
  double* m = data();
  setColumn3(m, 0, x);
  setColumn3(m, 1, y);
  setColumn3(m, 2, z);
  return *this;
}

KyTransform& KyTransform::setRotation(const Quaternion& q) {
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  const double ww = w * w, xx = x * x, yy = y * y, zz = z * z;
  // Dividing by the squared norm makes a non-unit q give the rotation of q/|q|.
  const double s = 1.0 / (ww + xx + yy + zz);
  const double s2 = 2 * s;
  double* m = data();
  at(m, 0, 0) = (ww + xx - yy - zz) * s;
  at(m, 1, 1) = (ww - xx + yy - zz) * s;
  at(m, 2, 2) = (ww - xx - yy + zz) * s;
  at(m, 1, 0) = s2 * (x * y + w * z);
  at(m, 0, 1) = s2 * (x * y - w * z);
  at(m, 2, 0) = s2 * (x * z - w * y);
  at(m, 0, 2) = s2 * (x * z + w * y);
  at(m, 2, 1) = s2 * (y * z + w * x);
  at(m, 1, 2) = s2 * (y * z - w * x);
  return *this;
}

KyTransform& KyTransform::makeRotation(const Quaternion& q) {
  resetUnused();
  setRotation(q);
  setTranslation(Vector3(0, 0, 0));
  return *this;
}

bool KyTransform::setRotation(Vector3 axis, double tol) {
  // A NaN or infinite axis has no direction: refused like a short one, not written as NaN.
  Vector3 a = axis;
  if (!a.normalize(tol, nullptr) || !a.isFinite()) {
    return false;
  }
  double* m = data();
  Vector3 c = column3(m, 1);
  const double cl = c.norm();
  if (cl <= tol) {
    return false;
  }
  c = c / cl;
  setColumn3(m, 1, c);
  if (1 - std::fabs(a.dot(c)) < tol) {
    return false;
  }
  Vector3 y;
  if (std::fabs(a.x) > std::fabs(a.y)) {
    const double s = 1.0 / std::sqrt(a.z * a.z + a.x * a.x);
    y.set(a.z * s, 0, -a.x * s);
  } else {
    const double s = 1.0 / std::sqrt(a.z * a.z + a.y * a.y);
    y.set(0, -a.z * s, a.y * s);
  }
  setColumn3(m, 0, a);
  setColumn3(m, 1, y);
  setColumn3(m, 2, a.cross(y));
  return true;
}

bool KyTransform::makeRotation(Vector3 axis, double tol) {
  if (!setRotation(axis, tol)) {
    return false;
  }
  setTranslation(Vector3(0, 0, 0));
  return true;
}

KyTransform& KyTransform::makeFromRotatedVector(const Vector3& from, const Vector3& to) {
  Quaternion q;
  q.fromRotation(from, to);
  return makeRotation(q);
}

const KyTransform& KyTransform::compound(const KyTransform& a, const KyTransform& b) {
  double v[12];
  compoundValues(a.data(), b.data(), v);
  writeTwelve(data(), v);
  return *this;
}

const KyTransform& KyTransform::compoundFirstThenInverseSecond(const KyTransform& a, const KyTransform& b) {
  double v[12];
  compoundInverseSecondValues(a.data(), b.data(), v);
  writeTwelve(data(), v);
  return *this;
}

const KyTransform& KyTransform::compoundInverseFirstThenSecond(const KyTransform& a, const KyTransform& b) {
  double v[12];
  compoundInverseFirstValues(a.data(), b.data(), v);
  writeTwelve(data(), v);
  return *this;
}

// The one-argument forms give what an identity temporary would: the bottom row comes out as
// (0, 0, 0, 1) whatever this held.
const KyTransform& KyTransform::postCompound(const KyTransform& b) {
  double v[12];
  compoundValues(data(), b.data(), v);
  writeTwelve(data(), v);
  setBottomRow(data());
  return *this;
}

const KyTransform& KyTransform::postCompoundWithInverse(const KyTransform& b) {
  double v[12];
  compoundInverseSecondValues(data(), b.data(), v);
  writeTwelve(data(), v);
  setBottomRow(data());
  return *this;
}

const KyTransform& KyTransform::preCompound(const KyTransform& b) {
  double v[12];
  compoundValues(b.data(), data(), v);
  writeTwelve(data(), v);
  setBottomRow(data());
  return *this;
}

const KyTransform& KyTransform::preCompoundWithInverse(const KyTransform& b) {
  double v[12];
  compoundInverseFirstValues(b.data(), data(), v);
  writeTwelve(data(), v);
  setBottomRow(data());
  return *this;
}

void KyTransform::toQuaternion(Quaternion& q) const {
  q = KyMath::Transformation::getRotationAsQuaternionT<double>(*this, false);
}

bool KyTransform::isIdentity(double tol) const {
  const double* m = data();
  // Written as "not within" so that a NaN value fails.
  const double values[12] = {m[12],     m[13],     m[14],  m[0] - 1, m[5] - 1, m[10] - 1,
                             m[1],      m[2],      m[4],   m[8],     m[9],     m[6]};
  for (double v : values) {
    if (!(std::fabs(v) <= tol)) {
      return false;
    }
  }
  return true;
}

bool KyTransform::isValid() const {
  const double tol = 1e-7;
  const double* m = data();
  if (!KyMath::areEqualTol<double>(m[15], 1.0, tol)) {
    return false;
  }
  if (!(std::fabs(m[3]) <= tol) || !(std::fabs(m[7]) <= tol) || !(std::fabs(m[11]) <= tol)) {
    return false;
  }
  // R^T R must be the identity.
  KyTransform p;
  double* pm = p.data();
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      at(pm, r, c) = at(m, 0, r) * at(m, 0, c) + at(m, 1, r) * at(m, 1, c) + at(m, 2, r) * at(m, 2, c);
    }
  }
  if (!p.isIdentity(tol)) {
    return false;
  }
  // A reflection is orthonormal too: the determinant tells it apart.
  const double det = at(m, 0, 0) * (at(m, 1, 1) * at(m, 2, 2) - at(m, 1, 2) * at(m, 2, 1)) -
                     at(m, 0, 1) * (at(m, 1, 0) * at(m, 2, 2) - at(m, 1, 2) * at(m, 2, 0)) +
                     at(m, 0, 2) * (at(m, 1, 0) * at(m, 2, 1) - at(m, 1, 1) * at(m, 2, 0));
  return std::fabs(det - 1) < tol;
}

void KyTransform::makeOrthonormal(int column) {
  // Any other index names a column modulo 3, so nothing past the rotation block is touched.
  const int i = (column % 3 + 3) % 3;
  const int j = (i + 1) % 3;
  const int k = (i + 2) % 3;
  double* m = data();
  Vector3 ci = column3(m, i);
  Vector3 cj = column3(m, j);
  const Vector3 keptK = column3(m, k);
  ci.normalize();
  Vector3 ck = ci.cross(cj);
  const double l = ck.norm();
  // Below this, ci and cj are too close to parallel to trust their cross product.
  if (l > static_cast<double>(0.01f)) {
    ck = ck / l;
  } else {
    cj = keptK;
    ck = ci.cross(cj);
    // The kept third column may lie on ci's line too (or be zero): then any normal of ci is
    // taken, since a cross product this small is rounding and the frame would collapse.
    if (!(ck.norm() > 1e-8 * keptK.norm())) {
      cj = ci.getOrthogonal();
      ck = ci.cross(cj);
    }
    ck.normalize();
  }
  cj = ck.cross(ci);
  cj.normalize();
  setColumn3(m, i, ci);
  setColumn3(m, j, cj);
  setColumn3(m, k, ck);
}

void KyTransform::rotateSelf(const Vector3& w, double h) {
  Quaternion q;
  toQuaternion(q);
  q.finiteRotation(w, h);
  setRotation(q);
}

void KyTransform::interpolateRotation(const KyTransform& a, const KyTransform& b, double u) {
  Quaternion qa;
  Quaternion qb;
  a.toQuaternion(qa);
  b.toQuaternion(qb);
  const Quaternion q = qa.slerp(qb, u);
  setRotation(q);
  resetUnused();
}

void KyTransform::interpolate(const KyTransform& a, const KyTransform& b, double u) {
  interpolateRotation(a, b, u);
  const double* A = a.data();
  const double* B = b.data();
  double* m = data();
  for (int r = 12; r < 15; ++r) {
    m[r] = (1 - u) * A[r] + u * B[r];
  }
}

}  // namespace Ky
