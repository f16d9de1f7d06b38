/*
 * Inverts small dense matrices and builds, checks, combines and integrates 4x4 rigid transforms.
 * Matrices are row-major and points are row vectors, so a transform keeps its rotation in the
 * upper-left 3x3 block and its translation in elements 12 to 14, and a product a b applies a
 * first. The inversions that return a status use 0 or false for a matrix without a usable finite
 * inverse. The velocity updates build on each other: the acceleration variant calls the
 * centre-of-mass variant, which corrects the result of the plain one.
 */
#include "ZanMatrix.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

namespace {

bool allFinite(const double* v, int count) {
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

// Row operations of the elimination on an n-column matrix.
void swapRows(double* m, int n, int r0, int r1) {
  if (r0 == r1) return;
  for (int c = 0; c < n; ++c) std::swap(m[r0 * n + c], m[r1 * n + c]);
}

void scaleRow(double* m, int n, int r, double f) {
  for (int c = 0; c < n; ++c) m[r * n + c] *= f;
}

void addRowMultiple(double* m, int n, int target, int source, double g) {
  for (int c = 0; c < n; ++c) m[target * n + c] += g * m[source * n + c];
}

int findPivotRow(const double* m, int n, int k) {
  int best = k;
  for (int r = k + 1; r < n; ++r) {
    // The strict comparison keeps the upper row on ties. A NaN never wins it, but one already in
    // row k stays there and is rejected by gaussJordan's pivot check.
    if (std::fabs(m[r * n + k]) > std::fabs(m[best * n + k])) best = r;
  }
  return best;
}

// Gauss-Jordan on w (destroyed) while x, which starts as the identity, becomes the inverse.
bool gaussJordan(double* w, double* x, int n) {
  for (int k = 0; k < n; ++k) {
    const int p = findPivotRow(w, n, k);
    swapRows(w, n, k, p);
    swapRows(x, n, k, p);
    if (w[k * n + k] == 0.0) return false;
    const double f = 1.0 / w[k * n + k];
    // A NaN or infinite pivot, or one too small to have a reciprocal, has no inverse either.
    if (!std::isfinite(f) || !std::isfinite(w[k * n + k])) return false;
    scaleRow(w, n, k, f);
    scaleRow(x, n, k, f);
    for (int j = 0; j < n; ++j) {
      if (j == k) continue;
      // Taken before the row operation, which overwrites this very element with the eliminated
      // value.
      const double g = -w[j * n + k];
      addRowMultiple(w, n, j, k, g);
      addRowMultiple(x, n, j, k, g);
    }
  }
  // Finite pivots do not rule out overflow in the row operations, so the result itself is checked.
  return allFinite(x, n * n);
}

void setIdentity(double* m, int n) {
  for (int i = 0; i < n * n; ++i) m[i] = 0.0;
  for (int i = 0; i < n; ++i) m[i * n + i] = 1.0;
}

// c = a b for 3x3 blocks.
void mul3(double c[9], const double a[9], const double b[9]) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    }
  }
}

}  // namespace

extern "C" {

// Relative to both values when both exceed the tolerance, absolute otherwise. With tolerance 0.01,
// 100 and 100.5 are equal because 0.5 / 100 is 0.005, though their difference is far above 0.01. A
// NaN fails either comparison, so it equals nothing.
bool ZanIsEqualWithinTolerance(double a, double b, double tolerance) {
  const double d = std::fabs(a - b);
  const double fa = std::fabs(a);
  const double fb = std::fabs(b);
  if (fa > tolerance && fb > tolerance) return d / fa <= tolerance && d / fb <= tolerance;
  return d <= tolerance;
}

// Block inversion of [A L^T; L Q] with 3x3 blocks. The upper-right block is never read, so m must
// be symmetric, and A itself must be invertible, not just the whole matrix. With numbers for
// blocks, A = 2, L = 1, Q = 3 gives p = 0.5, s' = -2.5 and its inverse -0.4, hence 0.4 lower
// right, -0.2 off the diagonal and 0.5 + 0.2 * 0.5 = 0.6 upper left.
int32_t ZanMatrix6x6SymmetricInvert(double m[36]) {
  double aInv[9], l[9], q[9];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      aInv[3 * i + j] = m[6 * i + j];
      l[3 * i + j] = m[6 * (i + 3) + j];
      q[3 * i + j] = m[6 * (i + 3) + j + 3];
    }
  }
  if (!ZanMatrix3x3SymmetricInvert(aInv)) return 0;
  // p = A^-1 L^T
  double p[9];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      p[3 * i + j] = aInv[3 * i] * l[3 * j] + aInv[3 * i + 1] * l[3 * j + 1] + aInv[3 * i + 2] * l[3 * j + 2];
    }
  }
  // s' = L p - Q, the negated Schur complement.
  double sp[9];
  mul3(sp, l, p);
  for (int i = 0; i < 9; ++i) sp[i] -= q[i];
  if (!ZanMatrix3x3SymmetricInvert(sp)) return 0;
  double ps[9];  // p s'^-1 = -p s^-1, the upper-right block
  mul3(ps, p, sp);
  double r[36];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r[6 * (i + 3) + j + 3] = -sp[3 * i + j];
      r[6 * i + j + 3] = ps[3 * i + j];
      r[6 * (j + 3) + i] = ps[3 * i + j];
      r[6 * i + j] = aInv[3 * i + j] -
                     (ps[3 * i] * p[3 * j] + ps[3 * i + 1] * p[3 * j + 1] + ps[3 * i + 2] * p[3 * j + 2]);
    }
  }
  // m is written only past this point, so a failed call leaves the input as it was.
  if (!allFinite(r, 36)) return 0;
  std::memcpy(m, r, sizeof(r));
  return 1;
}

// Inverts in place, with m itself as the accumulating right-hand side. After false it holds a
// half-finished elimination, and the original values are gone.
bool ZanMatrix6x6Invert(double m[36]) {
  double w[36];
  std::memcpy(w, m, sizeof(w));
  setIdentity(m, 6);
  return gaussJordan(w, m, 6);
}

int32_t ZanMatrixNxNInvert(const double* a, double* inverse, int32_t n) {
  // An empty matrix counts as inverted; neither array is touched.
  if (n <= 0) return 1;
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(n);
  std::unique_ptr<double[]> w(new double[count]);
  // Copied before inverse is initialised, so a and inverse may be the same array.
  std::memcpy(w.get(), a, count * sizeof(double));
  setIdentity(inverse, n);
  return gaussJordan(w.get(), inverse, n) ? 1 : 0;
}

// Tests that the rows are orthonormal, then that the determinant is 1. The second test is what
// rejects reflections: diag(1, 1, -1) has orthonormal rows but determinant -1. Its comparison is
// strict, so a tolerance of 0 rejects everything.
bool ZanMatrix3x3IsRotation(const double m[9], double tolerance) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double pij = m[3 * i] * m[3 * j] + m[3 * i + 1] * m[3 * j + 1] + m[3 * i + 2] * m[3 * j + 2];
      if (!ZanIsEqualWithinTolerance(i == j ? 1.0 : 0.0, pij, tolerance)) return false;
    }
  }
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  return std::fabs(det - 1.0) < tolerance;
}

// The product X(a1) Y(a2) Z(a3), angles in radians, where X has rows (1 0 0), (0 c -s), (0 s c), Y
// has (c 0 -s), (0 1 0), (s 0 c) and Z has (c -s 0), (s c 0), (0 0 1). Y turns the opposite way to
// the other two. At a2 = pi/2 only a3 - a1 matters, as out[3] becomes sin(a3 - a1), so the angles
// cannot be recovered uniquely.
void ZanMatrix3x3FromEulerAngles(double out[9], double a1, double a2, double a3) {
  const double c1 = std::cos(a1), s1 = std::sin(a1);
  const double c2 = std::cos(a2), s2 = std::sin(a2);
  const double c3 = std::cos(a3), s3 = std::sin(a3);
  out[0] = c3 * c2;
  out[1] = -s3 * c2;
  out[2] = -s2;
  out[3] = s3 * c1 - s2 * s1 * c3;
  out[4] = s2 * s1 * s3 + c3 * c1;
  out[5] = -c2 * s1;
  out[6] = s2 * c1 * c3 + s3 * s1;
  out[7] = c3 * s1 - s2 * c1 * s3;
  out[8] = c2 * c1;
}

bool ZanMatrix4x4IsIdentity(const double m[16], double tolerance) {
  for (int i = 0; i < 16; ++i) {
    // In a 4x4 array the diagonal is at 0, 5, 10 and 15.
    if (!ZanIsEqualWithinTolerance(i % 5 == 0 ? 1.0 : 0.0, m[i], tolerance)) return false;
  }
  return true;
}

// Accepts a last column of (0, 0, 0, 1) and a proper rotation block. The translation is not
// examined.
bool ZanMatrix4TMIsValid(const double m[16], double tolerance) {
  if (!ZanIsEqualWithinTolerance(1.0, m[15], tolerance)) return false;
  // Written as a pass test so that a non-number in the column fails it.
  for (int i = 0; i < 3; ++i) {
    if (!(std::fabs(m[4 * i + 3]) <= tolerance)) return false;
  }
  const double r[9] = {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]};
  return ZanMatrix3x3IsRotation(r, tolerance);
}

// Leaves the translation in out[12] to out[14] unwritten. out must not overlap a or b, whose
// elements are still read after the first ones are stored.
void ZanMatrix4TMMultiplyRotation(double out[16], const double a[16], const double b[16]) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      out[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] + a[4 * i + 2] * b[8 + j];
    }
    out[4 * i + 3] = 0.0;
  }
  out[15] = 1.0;
}

void ZanMatrix4TMMultiply(double out[16], const double a[16], const double b[16]) {
  ZanMatrix4TMMultiplyRotation(out, a, b);
  for (int j = 0; j < 3; ++j) {
    // a's origin is carried through b like any other point: rotated by b, then shifted by b's
    // translation.
    out[12 + j] = a[12] * b[j] + a[13] * b[4 + j] + a[14] * b[8 + j] + b[12 + j];
  }
}

// Computes a b^-1, using the transpose of b's rotation as its inverse, so b must be orthonormal.
// If a equals b, d is zero and the rotation block is the identity. The last column of out is not
// written, and out must not overlap a or b.
void ZanMatrix4TMMultiplyByInverse(double out[16], const double a[16], const double b[16]) {
  const double d[3] = {a[12] - b[12], a[13] - b[13], a[14] - b[14]};
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      out[4 * i + j] = a[4 * i] * b[4 * j] + a[4 * i + 1] * b[4 * j + 1] + a[4 * i + 2] * b[4 * j + 2];
    }
    out[12 + j] = d[0] * b[4 * j] + d[1] * b[4 * j + 1] + d[2] * b[4 * j + 2];
  }
}

void ZanMatrix4TMTransformPoint(const double m[16], const double p[3], double out[3]) {
  // Read into locals first so that out may be the same array as p.
  const double x = p[0], y = p[1], z = p[2];
  for (int j = 0; j < 3; ++j) out[j] = x * m[j] + y * m[4 + j] + z * m[8 + j] + m[12 + j];
}

void ZanMatrix4TMCopy(double out[16], const double m[16]) {
  for (int i = 0; i < 16; ++i) out[i] = m[i];
}

void ZanMatrix4TMSetRotationFromQuaternion(double m[16], const double q[4]) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  // Dividing by the squared length means q need not be normalised, but it must not be zero. For q
  // = (1, 0, 0, 1), scalar first, s is 1, so m[0] = 0 and m[1] = 1: the x axis turns onto y, a
  // quarter turn about z.
  const double s = 2.0 / (w * w + x * x + y * y + z * z);
  // Row-vector convention: the transpose of the column-vector rotation matrix.
  m[0] = 1.0 - s * (y * y + z * z);
  m[1] = s * (x * y + w * z);
  m[2] = s * (x * z - w * y);
  m[4] = s * (x * y - w * z);
  m[5] = 1.0 - s * (x * x + z * z);
  m[6] = s * (y * z + w * x);
  m[8] = s * (x * z + w * y);
  m[9] = s * (y * z - w * x);
  m[10] = 1.0 - s * (x * x + y * y);
}

void ZanMatrix4TMUpdateFromVelocities(double out[16], double h, const double v[3], const double omega[3],
                                      const double t[16], const double q[4]) {
  double qn[4];
  // A given q replaces the rotation part of t; without one the orientation is extracted from t.
  // The integration then works on the copy, so the caller's q stays unchanged.
  if (q) {
    qn[0] = q[0], qn[1] = q[1], qn[2] = q[2], qn[3] = q[3];
  } else {
    ZanQuaternionFromMatrix4TM(qn, t);
  }
  ZanQuaternionIntegrate(qn, omega, h);
  ZanMatrix4TMSetRotationFromQuaternion(out, qn);
  out[3] = out[7] = out[11] = 0.0;
  out[15] = 1.0;
  for (int j = 0; j < 3; ++j) out[12 + j] = h * v[j] + t[12 + j];
}

// Here v moves the point x - o R, with x the translation and R the rotation, so comOffset runs
// from the centre of mass to the frame origin in body coordinates. With v = 0, o = (1, 0, 0), x =
// 0 and a quarter turn taking x onto y, the origin goes to (-1, 1, 0) while the centre stays at
// (-1, 0, 0).
void ZanMatrix4TMUpdateFromVelocitiesAroundCOM(double out[16], double h, const double v[3], const double omega[3],
                                               const double t[16], const double q[4], const double comOffset[3]) {
  ZanMatrix4TMUpdateFromVelocities(out, h, v, omega, t, q);
  const double* o = comOffset;
  for (int j = 0; j < 3; ++j) {
    // Uses the old rotation from t after out has been filled, so out must be separate storage from
    // t.
    out[12 + j] -= o[0] * t[j] + o[1] * t[4 + j] + o[2] * t[8 + j];
    out[12 + j] += o[0] * out[j] + o[1] * out[4 + j] + o[2] * out[8 + j];
  }
}

void ZanMatrix4TMUpdateFromVelocitiesAndLinearAccelAroundCOM(double out[16], double h, const double v[3],
                                                             const double a[3], const double omega[3],
                                                             const double t[16], const double q[4],
                                                             const double comOffset[3]) {
  // The mean velocity over a step of constant acceleration, so the move is h v + h^2 a / 2. With h
  // = 0.1, v = 1 and a = 2 it is 1.1, for a displacement of 0.11.
  const double vMid[3] = {h * 0.5 * a[0] + v[0], h * 0.5 * a[1] + v[1], h * 0.5 * a[2] + v[2]};
  ZanMatrix4TMUpdateFromVelocitiesAroundCOM(out, h, vMid, omega, t, q, comOffset);
}

// Inverts by cofactors, needing six of them because the inverse is symmetric too. m[1] and m[2]
// are never read, so the caller must pass a symmetric matrix. On return 0 m is unchanged.
int32_t ZanMatrix3x3SymmetricInvert(double m[9]) {
  const double m00 = m[0], m10 = m[3], m11 = m[4], m20 = m[6], m21 = m[7], m22 = m[8], m12 = m[5];
  const double c00 = m11 * m22 - m12 * m21;
  const double c10 = m20 * m21 - m10 * m22;
  const double c20 = m10 * m21 - m11 * m20;
  const double d = m00 * (m11 * m22 - m21 * m21) + m10 * c10 + m20 * c20;
  if (d == 0.0) return 0;
  const double inv = 1.0 / d;
  const double c11 = m00 * m22 - m20 * m20;
  const double c21 = m10 * m20 - m00 * m21;
  const double c22 = m00 * m11 - m10 * m10;
  const double r[6] = {c00 * inv, c10 * inv, c20 * inv, c11 * inv, c21 * inv, c22 * inv};
  // NaN or infinite entries, or a determinant too small for its reciprocal: no usable inverse.
  if (!allFinite(r, 6)) return 0;
  m[0] = r[0];
  m[1] = m[3] = r[1];
  m[2] = m[6] = r[2];
  m[4] = r[3];
  m[5] = m[7] = r[4];
  m[8] = r[5];
  return 1;
}

// The same cofactor formula without a status: m must be nonsingular, as a zero determinant is
// divided by and yields infinities or NaNs.
void ZanMatrix3x3SymmetricInvertToRows(const double m[9], double row0[3], double row1[3], double row2[3]) {
  const double m00 = m[0], m10 = m[3], m11 = m[4], m20 = m[6], m21 = m[7], m22 = m[8], m12 = m[5];
  const double c00 = m11 * m22 - m12 * m21;
  const double c10 = m20 * m21 - m10 * m22;
  const double c20 = m10 * m21 - m11 * m20;
  const double inv = 1.0 / (m00 * (m11 * m22 - m21 * m21) + m10 * c10 + m20 * c20);
  const double c11 = m00 * m22 - m20 * m20;
  const double c21 = m10 * m20 - m00 * m21;
  const double c22 = m00 * m11 - m10 * m10;
  row0[0] = c00 * inv, row0[1] = c10 * inv, row0[2] = c20 * inv;
  row1[0] = c10 * inv, row1[1] = c11 * inv, row1[2] = c21 * inv;
  row2[0] = c20 * inv, row2[1] = c21 * inv, row2[2] = c22 * inv;
}

int32_t ZanMatrix3x3Invert(double m[9]) {
  const double c00 = m[4] * m[8] - m[5] * m[7];
  const double c01 = m[5] * m[6] - m[3] * m[8];
  const double c02 = m[3] * m[7] - m[4] * m[6];
  const double d = m[0] * c00 + m[1] * c01 + m[2] * c02;
  if (d == 0.0) return 0;
  const double inv = 1.0 / d;
  double r[9];
  // The cofactors are stored transposed: c01 belongs to row 0, column 1 but lands in r[3].
  r[0] = c00 * inv;
  r[1] = (m[2] * m[7] - m[1] * m[8]) * inv;
  r[2] = (m[1] * m[5] - m[2] * m[4]) * inv;
  r[3] = c01 * inv;
  r[4] = (m[0] * m[8] - m[2] * m[6]) * inv;
  r[5] = (m[2] * m[3] - m[0] * m[5]) * inv;
  r[6] = c02 * inv;
  r[7] = (m[1] * m[6] - m[0] * m[7]) * inv;
  r[8] = (m[0] * m[4] - m[1] * m[3]) * inv;
  if (!allFinite(r, 9)) return 0;
  std::memcpy(m, r, sizeof(r));
  return 1;
}

int32_t ZanMatrix3x3IsIdentity(const double m[9], double tolerance) {
  for (int i = 0; i < 9; ++i) {
    if (!ZanIsEqualWithinTolerance(i % 4 == 0 ? 1.0 : 0.0, m[i], tolerance)) return 0;
  }
  return 1;
}

// Searches along row i from column j to the right, whereas findPivotRow searches down a column.
// Ties keep the lower column, and j = 5 returns 5.
int32_t ZanMatrix6x6FindPivot(int32_t i, int32_t j, const double m[36]) {
  int32_t best = j;
  for (int32_t c = j + 1; c < 6; ++c) {
    if (std::fabs(m[6 * i + c]) > std::fabs(m[6 * i + best])) best = c;
  }
  return best;
}

// Computes c = alpha a b + beta c. stride counts doubles between rows of a, so a 3x3 block can be
// used inside a larger matrix: with stride 6 and a = m + 18, the rows start at 18, 24 and 30, the
// lower-left block of a 6x6.
int32_t ZanMatrix3x3BlockMultiplyAdd(double alpha, const double* a, int32_t stride, const double b[9],
                                     int32_t /*count*/, double beta, double c[9]) {
  for (int i = 0; i < 3; ++i) {
    const double* ai = a + static_cast<ptrdiff_t>(i) * stride;
    for (int j = 0; j < 3; ++j) {
      const double s = alpha * (ai[0] * b[j] + ai[1] * b[3 + j] + ai[2] * b[6 + j]);
      // With beta 0, c is not read, so it may be uninitialised; a NaN in it would otherwise
      // survive the multiplication by 0.
      c[3 * i + j] = beta == 0.0 ? s : s + beta * c[3 * i + j];
    }
  }
  return 0;
}

}  // extern "C"
