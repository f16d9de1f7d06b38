/*
 * Stores an inertia tensor as a full 3x3 matrix, tests and repairs it, and converts it to and from
 * principal moments with their axes. The conversion to moments repairs the tensor, finds its
 * eigenvalues and eigenvectors, then picks the order and signs of the axes that lie closest to a
 * reference frame. In the transforms read here, row k, starting at element 4 * k, is axis k. The
 * validation epsilon affects only isSymmetric and isPhysical.
 */
#include "Ky/parts/KyInertiaTensor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Ky {

namespace {

const double kTraceFloor = 2.8e-17;
const double kSmall = 1e-14;

// Upper triangle only: positive leading minors, each above -t.
bool leadingMinorsPositive(double a00, double a11, double a22, double a12, double a02, double a01, double t) {
  // The negated comparisons also reject NaN, which a plain a00 <= -t would let through.
  if (!(a00 > -t)) return false;
  if (!(a00 * a11 - a01 * a01 > -t)) return false;
  const double det = 2.0 * a01 * a02 * a12 + a00 * a11 * a22 - a00 * a12 * a12 - a11 * a02 * a02 - a22 * a01 * a01;
  return det > -t;
}

// Roots of l^3 - c2 l^2 + c1 l - c0 for a symmetric matrix, largest first.
void symmetricCubicRoots(double c2, double c1, double c0, double roots[3]) {
  // Trigonometric solution around the mean root q. For c2 = 6, c1 = 11, c0 = 6: q = 2, p = -1/3, r
  // = 0, phi = pi/6, and the roots come out as 3, 1, 2. The largest is first, but the smallest
  // precedes the middle one.
  const double q = c2 / 3.0;
  const double p = std::min(0.0, (c1 - c2 * q) / 3.0);
  const double r = ((2.0 * q * q - c1) * q + c0) / 2.0;
  // The clamps to zero here and on p keep rounding from putting a negative number under a square
  // root when roots coincide. phi lies between 0 and pi/3, which fixes the order of the roots.
  const double phi = std::atan2(std::sqrt(-std::min(0.0, p * p * p + r * r)), r) / 3.0;
  const double sp = std::sqrt(-p);
  const double c = std::cos(phi), s = std::sin(phi), root3 = std::sqrt(3.0);
  roots[0] = q + 2.0 * sp * c;
  roots[1] = q - sp * (c + root3 * s);
  roots[2] = q - sp * (c - root3 * s);
}

// The coefficients are the trace, the sum of the principal 2x2 minors and the determinant.
void characteristic(const double a[3][3], double& c2, double& c1, double& c0) {
  c2 = a[0][0] + a[1][1] + a[2][2];
  c1 = a[0][0] * a[1][1] - a[0][1] * a[1][0] + a[0][0] * a[2][2] - a[0][2] * a[2][0] + a[1][1] * a[2][2] -
       a[1][2] * a[2][1];
  c0 = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

bool nearlyEqual(double a, double b) {
  // Compares relative to both values when neither is tiny; otherwise the division would be
  // meaningless and the plain difference is used.
  if (std::fabs(a) > kSmall && std::fabs(b) > kSmall) {
    const double d = std::fabs(a - b);
    return d / std::fabs(a) <= kSmall && d / std::fabs(b) <= kSmall;
  }
  return std::fabs(a - b) <= kSmall;
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

void normalise(double v[3]) {
  const double n = std::sqrt(dot(v, v));
  // A zero vector is left as it is rather than divided by zero.
  if (n > 0.0)
    for (int i = 0; i < 3; ++i) v[i] /= n;
}

// The eigenvector of the symmetric a for the eigenvalue l, orthogonal to the unit w.
void eigenvectorInPlane(const double a[3][3], double l, const double w[3], double e[3]) {
  double u[3], v[3];
  // Builds u perpendicular to w from w[2] and the larger of w[0] and w[1]. For a unit w this keeps
  // n at or above sqrt(1/2), so the division is well conditioned.
  if (std::fabs(w[0]) >= std::fabs(w[1])) {
    const double n = std::sqrt(w[0] * w[0] + w[2] * w[2]);
    u[0] = -w[2] / n;
    u[1] = 0.0;
    u[2] = w[0] / n;
  } else {
    const double n = std::sqrt(w[1] * w[1] + w[2] * w[2]);
    u[0] = 0.0;
    u[1] = w[2] / n;
    u[2] = -w[1] / n;
  }
  cross(w, u, v);
  // N = l Id - a in the plane (u, v).
  double nu[3], nv[3];
  for (int i = 0; i < 3; ++i) {
    nu[i] = l * u[i] - (a[i][0] * u[0] + a[i][1] * u[1] + a[i][2] * u[2]);
    nv[i] = l * v[i] - (a[i][0] * v[0] + a[i][1] * v[1] + a[i][2] * v[2]);
  }
  // The 2x2 form of N in the plane is symmetric, so b01 serves for both off-diagonal entries.
  const double b00 = dot(u, nu), b01 = dot(u, nv), b11 = dot(v, nv);
  const double m00 = std::fabs(b00), m01 = std::fabs(b01), m11 = std::fabs(b11);
  double r0, r1, biggest;
  // N is singular in the plane, so its two rows are parallel and one is enough. Taking a row that
  // holds the largest entry avoids working from one that is nearly zero.
  if (m00 >= m01 && m00 >= m11) {
    r0 = b00;
    r1 = b01;
    biggest = m00;
  } else if (m01 >= m11) {
    r0 = b00;
    r1 = b01;
    biggest = m01;
  } else {
    r0 = b01;
    r1 = b11;
    biggest = m11;
  }
  if (biggest >= kSmall) {
    // The null direction of the row (r0, r1) in the plane.
    for (int i = 0; i < 3; ++i) e[i] = -r1 * u[i] + r0 * v[i];
    normalise(e);
  } else {
    // All entries are negligible, so every direction in the plane is an eigenvector and either
    // basis vector will do.
    const double* pick = m11 > m00 && m11 > m01 ? u : v;
    for (int i = 0; i < 3; ++i) e[i] = pick[i];
  }
}

// Closed-form eigen-decomposition of a symmetric tensor with positive trace; e[k] are the unit
// eigenvectors (a right-handed set) of the eigenvalues l[k].
void eigenDecompose(const double t[3][3], double l[3], double e[3][3]) {
  // Scaling by a quarter of the trace makes the scaled trace 4, which is why 4.0 is passed to
  // symmetricCubicRoots in place of c2. The eigenvectors do not change with scale; the values are
  // scaled back at the end.
  const double s = (t[0][0] + t[1][1] + t[2][2]) / 4.0;
  double a[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = t[i][j] / s;
  double c2, c1, c0;
  characteristic(a, c2, c1, c0);
  symmetricCubicRoots(4.0, c1, c0, l);
  double rows[3][3];
  double largest[3];
  // For each root, keeps the row of a - l Id with the largest entry. Such a row is perpendicular
  // to the eigenvector of that root.
  for (int k = 0; k < 3; ++k) {
    largest[k] = -1.0;
    for (int i = 0; i < 3; ++i) {
      double row[3] = {a[i][0], a[i][1], a[i][2]};
      row[i] -= l[k];
      const double m = std::max(std::fabs(row[0]), std::max(std::fabs(row[1]), std::fabs(row[2])));
      if (m > largest[k]) {
        largest[k] = m;
        std::memcpy(rows[k], row, sizeof(row));
      }
    }
  }
  // Starts with the root whose row is largest, since that row gives the most reliable normal w.
  // The other two vectors are built from this first one.
  int k = 0;
  if (largest[1] > largest[k]) k = 1;
  if (largest[2] > largest[k]) k = 2;
  double w[3] = {rows[k][0], rows[k][1], rows[k][2]};
  normalise(w);
  const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
  eigenvectorInPlane(a, l[k], w, e[k]);
  eigenvectorInPlane(a, l[k1], e[k], e[k1]);
  // The indices are cyclic, so this cross product makes e[0], e[1], e[2] right-handed whichever
  // root came first.
  cross(e[k], e[k1], e[k2]);
  for (int i = 0; i < 3; ++i) l[i] *= s;
}

// Shepperd's test on one triple: score and which of (sum, t1, t2, t3) wins.
double shepperdScore(double t1, double t2, double t3, int& index) {
  // The result is the best sum of the triple when either no term or two terms are negated. For (1,
  // -1, -1) the sum is -1 and t1 wins, giving index 1 and score 2 * 1 + 1 = 3, the same as 1 + 1 +
  // 1.
  const double sum = t1 + t2 + t3;
  double a = sum, b = t2;
  int ia = 0, ib = 2;
  if (t1 > sum) {
    a = t1;
    ia = 1;
  }
  if (t3 > t2) {
    b = t3;
    ib = 3;
  }
  const double best = a >= b ? a : b;
  index = a >= b ? ia : ib;
  return 2.0 * best - sum;
}

// The proper signed permutation closest to x (x[a][b]: axis a against reference axis b).
int arrangementCode(const double x[3][3]) {
  // Row t of even pairs axis k with reference axis (k + t) % 3. The rows of odd pair the axes by a
  // swap, which mirrors the set, so all signs are negated to keep it a rotation.
  const double even[3][3] = {{x[0][0], x[1][1], x[2][2]}, {x[0][1], x[1][2], x[2][0]}, {x[0][2], x[1][0], x[2][1]}};
  const double odd[3][3] = {
      {-x[0][0], -x[1][2], -x[2][1]}, {-x[0][1], -x[1][0], -x[2][2]}, {-x[0][2], -x[1][1], -x[2][0]}};
  int evenCode = 0, oddCode = 12;
  double evenScore = 0.0, oddScore = 0.0;
  for (int t = 0; t < 3; ++t) {
    int index;
    const double s = shepperdScore(even[t][0], even[t][1], even[t][2], index);
    if (t == 0 || s > evenScore) {
      evenScore = s;
      // Codes 0 to 11 are the cyclic orders and 12 to 23 the swapped ones, in groups of four sign
      // choices. arrangement decodes this same layout.
      evenCode = index + 4 * t;
    }
    const double so = shepperdScore(odd[t][0], odd[t][1], odd[t][2], index);
    if (t == 0 || so > oddScore) {
      oddScore = so;
      oddCode = index + 12 + 4 * t;
    }
  }
  return evenScore > oddScore ? evenCode : oddCode;
}

// Places the values and signed axes by the code: slots[k] and signs[k] of value/axis k.
void arrangement(int code, int slots[3], double signs[3]) {
  // Code 17 gives p = 4, g = 1, so sigma = -1 and slots are 1, 0, 2 with signs -1, 1, 1: axis 0
  // goes negated to place 1, axis 1 to place 0, and axis 2 stays. Code 0 leaves everything in
  // place.
  const int p = code / 4, g = code % 4;
  const int h = p / 3, i = p % 3;
  const int sigma = h == 0 ? 1 : -1;
  // Adding 3 keeps the remainder non-negative when sigma is -1.
  const int j = (i + sigma + 3) % 3, l = (j + sigma + 3) % 3;
  slots[0] = i;
  slots[1] = j;
  slots[2] = l;
  double bySlot[3] = {double(sigma), double(sigma), double(sigma)};
  if (g == 1) bySlot[j] = -bySlot[j], bySlot[l] = -bySlot[l];
  if (g == 2) bySlot[i] = -bySlot[i], bySlot[l] = -bySlot[l];
  if (g == 3) bySlot[i] = -bySlot[i], bySlot[j] = -bySlot[j];
  for (int k = 0; k < 3; ++k) signs[k] = bySlot[slots[k]];
}

}  // namespace

KyInertiaTensor::KyInertiaTensor() : m_values{}, m_validationEpsilon(kDefaultValidationEpsilon) {}

// Unlike the other constructors, this one sets the validation epsilon to 0, so the checks that use
// it allow no tolerance.
KyInertiaTensor::KyInertiaTensor(double xx, double yy, double zz, double yz, double xz, double xy)
    : m_validationEpsilon(0.0) {
  set(xx, yy, zz, yz, xz, xy);
}

KyInertiaTensor::KyInertiaTensor(const Matrix3 values) : m_validationEpsilon(kDefaultValidationEpsilon) { set(values); }

KyInertiaTensor::KyInertiaTensor(const double* values) : m_validationEpsilon(kDefaultValidationEpsilon) { set(values); }

KyInertiaTensor::KyInertiaTensor(const double moments[3], const KyTransform& frame)
    : m_validationEpsilon(kDefaultValidationEpsilon) {
  set(moments, frame);
}

KyInertiaTensor::KyInertiaTensor(const double moments[3], const Matrix3 axes)
    : m_validationEpsilon(kDefaultValidationEpsilon) {
  set(moments, axes);
}

// Copies the values only; the new tensor gets the default epsilon, and assignment likewise leaves
// the target's epsilon alone.
KyInertiaTensor::KyInertiaTensor(const KyInertiaTensor& other) : m_validationEpsilon(kDefaultValidationEpsilon) {
  set(other.m_values);
}

KyInertiaTensor& KyInertiaTensor::operator=(const KyInertiaTensor& other) {
  set(other.m_values);
  return *this;
}

KyInertiaTensor& KyInertiaTensor::operator=(const Matrix3 values) {
  set(values);
  return *this;
}

void KyInertiaTensor::set(double xx, double yy, double zz, double yz, double xz, double xy) {
  m_values[0][0] = xx;
  m_values[1][1] = yy;
  m_values[2][2] = zz;
  m_values[1][2] = m_values[2][1] = yz;
  m_values[0][2] = m_values[2][0] = xz;
  m_values[0][1] = m_values[1][0] = xy;
}

void KyInertiaTensor::set(const Matrix3 values) { std::memmove(m_values, values, sizeof(m_values)); }

void KyInertiaTensor::set(const double* values) { std::memmove(m_values, values, sizeof(m_values)); }

// Sums moment k times the outer product of axis k with itself; the frame's translation is not
// read. With moments 1, 2, 3 and axes (0, 1, 0), (-1, 0, 0), (0, 0, 1), the diagonal becomes 2, 1,
// 3.
void KyInertiaTensor::set(const double moments[3], const KyTransform& frame) {
  const double* f = frame.data();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double v = 0.0;
      for (int k = 0; k < 3; ++k) v += moments[k] * f[4 * k + i] * f[4 * k + j];
      m_values[i][j] = v;
    }
}

void KyInertiaTensor::set(const double moments[3], const Matrix3 axes) {
  double m[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double v = 0.0;
      for (int k = 0; k < 3; ++k) v += moments[k] * axes[k][i] * axes[k][j];
      m[i][j] = v;
    }
  set(m);
}

void KyInertiaTensor::get(Matrix3 out) const { std::memmove(out, m_values, sizeof(m_values)); }

KyInertiaTensor& KyInertiaTensor::setIdentity() {
  set(1.0, 1.0, 1.0, 0.0, 0.0, 0.0);
  return *this;
}

// Negative values and NaN both become 0.
void KyInertiaTensor::setValidationEpsilon(double e) { m_validationEpsilon = e >= 0.0 ? e : 0.0; }

bool KyInertiaTensor::isSymmetric() const {
  const double e = m_validationEpsilon;
  return std::fabs(m_values[1][2] - m_values[2][1]) <= e && std::fabs(m_values[2][0] - m_values[0][2]) <= e &&
         std::fabs(m_values[0][1] - m_values[1][0]) <= e;
}

bool KyInertiaTensor::isPositiveDefinite() const {
  const double t = trace();
  if (!(t >= kTraceFloor)) return false;
  const auto& v = m_values;
  // Dividing by the trace makes the test independent of the tensor's scale. Only the upper
  // triangle is read, so asymmetry goes unnoticed here.
  return leadingMinorsPositive(v[0][0] / t, v[1][1] / t, v[2][2] / t, v[1][2] / t, v[0][2] / t, v[0][1] / t, 0.0);
}

bool KyInertiaTensor::isPhysical() const {
  const double t = trace();
  if (!(t >= kTraceFloor)) return false;
  // The matrix Id - 2 J / trace is positive when each principal moment is below the sum of the
  // other two. Moments 1, 1, 3 give k = 0.4 and diagonal 0.6, 0.6, -0.2, so the determinant is
  // -0.072 and the test fails for an epsilon of 0.
  const double k = 2.0 / t;
  const auto& v = m_values;
  return leadingMinorsPositive(1.0 - k * v[0][0], 1.0 - k * v[1][1], 1.0 - k * v[2][2], -k * v[1][2], -k * v[0][2],
                               -k * v[0][1], m_validationEpsilon);
}

void KyInertiaTensor::makeSymmetric() {
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) m_values[i][j] = m_values[j][i] = 0.5 * (m_values[i][j] + m_values[j][i]);
}

bool KyInertiaTensor::isZero() const {
  for (const auto& row : m_values)
    for (double x : row)
      if (x != 0.0) return false;
  return true;
}

// Returns true when the tensor needed no change and false when it was altered.
bool KyInertiaTensor::makePhysical() {
  const double t = trace();
  double s = t / 4.0;
  // A trace at or below the floor cannot serve as the scale, so the largest entry in the upper
  // triangle is used instead.
  if (!(t > kTraceFloor)) {
    const auto& v = m_values;
    s = std::max({std::fabs(v[0][0]), std::fabs(v[1][1]), std::fabs(v[2][2]), std::fabs(v[0][1]), std::fabs(v[0][2]),
                  std::fabs(v[1][2])});
  }
  // Nothing to scale by: a zero tensor stays as it is.
  if (s == 0.0) return true;
  double a[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = m_values[i][j] / s;
  double c2, c1, c0, roots[3];
  characteristic(a, c2, c1, c0);
  symmetricCubicRoots(c2, c1, c0, roots);
  const double lmax = std::max({roots[0], roots[1], roots[2]});
  const double sum = roots[0] + roots[1] + roots[2];
  // The amount by which the largest moment exceeds the sum of the others. For 1, 1, 3 it is 1, and
  // adding it to the diagonal gives 2, 2, 4, where 4 = 2 + 2. Scaling all entries by one factor
  // keeps that balance.
  const double d = std::max(0.0, 2.0 * lmax - sum) * s;
  if (d == 0.0) return true;
  const double scale = lmax / (d + lmax);
  for (int i = 0; i < 3; ++i) m_values[i][i] += d;
  for (auto& row : m_values)
    for (double& x : row) x *= scale;
  return false;
}

bool KyInertiaTensor::makeValid() {
  // Symmetry comes first because the root formula in makePhysical holds for symmetric matrices.
  // The result does not report a change made by this step.
  makeSymmetric();
  return makePhysical();
}

void KyInertiaTensor::rotateBy(const KyTransform& t) {
  const double* f = t.data();
  double m[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = f[4 * j + i];
  // The two transposes cancel, so r[i][j] is f[4 * i + j] and the rows of r are the frame's axes.
  double r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = m[j][i];
  rotateBy(r);
}

// Computes r^T J r, the row-axis convention of set(moments, axes). The product J r is finished in
// ir first because the second loop overwrites m_values.
void KyInertiaTensor::rotateBy(const Matrix3 r) {
  double ir[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      ir[i][j] = m_values[i][0] * r[0][j] + m_values[i][1] * r[1][j] + m_values[i][2] * r[2][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m_values[i][j] = r[0][i] * ir[0][j] + r[1][i] * ir[1][j] + r[2][i] * ir[2][j];
}

// Not a pure query: a non-zero tensor is made symmetric and physical in place.
void KyInertiaTensor::get(double moments[3], KyTransform& frame, const KyTransform* reference) {
  if (isZero()) {
    moments[0] = moments[1] = moments[2] = 0.0;
    frame = reference ? *reference : KyTransform::kIdentity;
    return;
  }
  const auto& v = m_values;
  // Measures the off-diagonal entries against the trace before the repair. A negligible ratio
  // means the coordinate axes already serve as principal axes.
  const double q = (std::fabs(v[0][1]) + std::fabs(v[0][2]) + std::fabs(v[1][2])) / trace();
  makeSymmetric();
  makePhysical();
  double l[3];
  double e[3][3];  // e[k]: the axis of value l[k]
  double x[3][3];  // x[a][b]: axis a against the reference's axis b
  const double* rf = reference ? reference->data() : KyTransform::kIdentity.data();
  int code = 0;
  if (q < kSmall) {
    // With three equal moments any frame is principal, so the reference is returned unchanged.
    if (nearlyEqual(v[0][0], v[1][1]) && nearlyEqual(v[0][0], v[2][2]) && nearlyEqual(v[1][1], v[2][2])) {
      moments[0] = moments[1] = moments[2] = v[0][0];
      frame = reference ? *reference : KyTransform::kIdentity;
      makeSymmetric();
      makePhysical();
      return;
    }
    for (int k = 0; k < 3; ++k) {
      l[k] = v[k][k];
      for (int i = 0; i < 3; ++i) e[k][i] = i == k ? 1.0 : 0.0;
    }
    // Without a reference, x stays unset and code stays 0, so the diagonal keeps its order and
    // signs.
    if (reference)
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) x[a][b] = rf[4 * b + a];
  } else {
    eigenDecompose(m_values, l, e);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) x[a][b] = e[a][0] * rf[4 * b] + e[a][1] * rf[4 * b + 1] + e[a][2] * rf[4 * b + 2];
    // Eigenvectors come in no useful order or sign, so without a reference they are matched to the
    // identity.
    reference = reference ? reference : &KyTransform::kIdentity;
  }
  if (reference) code = arrangementCode(x);
  int slots[3];
  double signs[3];
  arrangement(code, slots, signs);
  double* f = frame.data();
  for (int k = 0; k < 3; ++k) {
    // Each moment moves with its axis, so moments[n] still belongs to row n of the frame. Only the
    // rotation entries are written here; the frame's translation stays as the caller left it.
    moments[slots[k]] = l[k];
    for (int i = 0; i < 3; ++i) f[4 * slots[k] + i] = signs[k] * e[k][i];
  }
  makeSymmetric();
  makePhysical();
}

bool KyInertiaTensor::momentsOfInertiaToUnitMassBoxDimensions(const double moments[3], double dimensions[3]) {
  // For a unit-mass box, half the sum of the moments is (x^2 + y^2 + z^2) / 12, so subtracting
  // moments[0] leaves x^2 / 12. Moments 13/12, 10/12, 5/12 give h = 14/12 and dimensions 1, 2, 3.
  const double h = (moments[0] + moments[1] + moments[2]) / 2.0;
  // A moment above the sum of the other two fits no box; dimensions is then left untouched.
  if (h - moments[0] < 0.0 || h - moments[1] < 0.0 || h - moments[2] < 0.0) return false;
  for (int i = 0; i < 3; ++i) dimensions[i] = std::sqrt(12.0 * (h - moments[i]));
  return true;
}

void KyInertiaTensor::unitMassBoxDimensionsToMomentsOfInertia(const double dimensions[3], double moments[3]) {
  const double x2 = dimensions[0] * dimensions[0], y2 = dimensions[1] * dimensions[1],
               z2 = dimensions[2] * dimensions[2];
  moments[0] = (y2 + z2) / 12.0;
  moments[1] = (x2 + z2) / 12.0;
  moments[2] = (x2 + y2) / 12.0;
}

}  // namespace Ky
