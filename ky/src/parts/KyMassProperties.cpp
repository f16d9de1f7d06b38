/*
 * Keeps the mass, centre of mass, inertia tensor and 6x6 added mass of a body in the coordinates
 * of a reference frame, and joins two such sets into one. The frame is held by pointer, so the
 * absolute getters and setters work with wherever it stands at the time of the call. Sums and
 * differences meet in combine, which takes a transform from the other set's coordinates into this
 * one's, or null when both share them. The inertia is about the centre of mass, so joining two
 * sets shifts both tensors to the new centre. Separate checks repair a tensor no real body could
 * have and test whether an added mass can be solved with.
 */
#include "Ky/parts/KyMassProperties.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Ky/parts/KyPart.h"
#include "KyPlatform/KyLog.h"
#include "ZanMatrix.h"
#include "ZancGeometryMath.h"

namespace Ky {

// The least share of the largest principal moment that makeValidInertiaTensor leaves to the
// others: at 0.01, moments of 100 and 0.5 become 100 and 1. One value serves all mass properties.
double KyMassProperties::sInertiaRatioLimit = 0.01;

namespace {

// A mass, or a sum of masses, no larger than this counts as none, which keeps it out of the
// divisions in _combineInertiaTensors.
const double kSmallReal = 1e-14;
const int kJacobiSweeps = 10;
// The largest entry is brought to about 2^24 for the sweeps, which stop below an off-diagonal
// norm of 0.001: some 1e-10 of it.
const int kJacobiScaleExponent = 24;

// The 3x3 rotation block of a transform, row by row.
void rotationOf(const KyTransform& t, double r[3][3]) {
  // The transform is stored column by column: row i, column j sits at 4 * j + i, so r[0][2] is
  // entry 8, and the translation fills entries 12 to 14.
  const double* v = t.data();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = v[4 * j + i];
}

// out = R a R^T; out may alias a.
void rotateTensor(const double r[3][3], const double a[3][3], double out[3][3]) {
  // R a is finished here before out is first written; that is what allows the in-place calls.
  double ra[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) ra[i][j] = r[i][0] * a[0][j] + r[i][1] * a[1][j] + r[i][2] * a[2][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = ra[i][0] * r[j][0] + ra[i][1] * r[j][1] + ra[i][2] * r[j][2];
}

// Replaces each mirrored pair by its mean, since rounding in the products before it leaves the two
// slightly apart.
void symmetrise(double a[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) a[i][j] = a[j][i] = 0.5 * (a[i][j] + a[j][i]);
}

// Relative comparison when both values exceed tol, absolute otherwise. With tol 1e-7, 1000 and
// 1000.00005 are equal: they differ by 5e-5, but that is 5e-8 of their size.
bool nearlyEqual(double a, double b, double tol) {
  if (std::fabs(a) > tol && std::fabs(b) > tol) {
    const double d = std::fabs(a - b);
    return d / std::fabs(a) <= tol && d / std::fabs(b) <= tol;
  }
  return std::fabs(a - b) <= tol;
}

// The sweeps stop on an absolute size of the off-diagonal entries: the tensor is brought to a
// fixed scale first, else a small part's tensor would stop after one sweep, far from diagonal.
void jacobi(double a[3][3], double v[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) v[i][j] = i == j ? 1.0 : 0.0;
  double largest = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) largest = std::max(largest, std::fabs(a[i][j]));
  // A power of two, so that scaling changes no digit.
  double scale = 1.0;
  // A tensor of zeros or with an infinite entry has no usable exponent and keeps scale 1.
  if (largest > 0.0 && std::isfinite(largest)) {
    int exponent = 0;
    // frexp writes the value as f * 2^exponent with f from 0.5 up to 1, so the scaled entry lands
    // between 2^23 and 2^24. For 3 = 0.75 * 2^2 the scale is 2^22 and the entry becomes 12582912.
    std::frexp(largest, &exponent);
    scale = std::ldexp(1.0, kJacobiScaleExponent - exponent);
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] *= scale;
  // Afterwards the callers read the principal moments from the diagonal of a and the matching axes
  // from the columns of v.
  ZancJacobiEigen3x3(&a[0][0], &v[0][0], kJacobiSweeps);
  // The moments go back to the units of the input; the axes are directions and need no scaling
  // back.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] /= scale;
}

// Off-diagonal entries small beside the diagonal: the tensor is already in its principal axes.
bool isDiagonal(const double a[3][3], double tol) {
  const double size = std::max(std::fabs(a[0][0]), std::max(std::fabs(a[1][1]), std::fabs(a[2][2])));
  // The test is written as a negated <= so that a NaN entry counts as not diagonal. A tensor of
  // zeros passes, as 0 <= 0.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (i != j && !(std::fabs(a[i][j]) <= tol * size)) return false;
  return true;
}

}  // namespace

// With the identity as its frame, local and absolute coordinates are the same.
KyMassProperties::KyMassProperties() : m_referenceFrame(&KyTransform::kIdentity) {}

// Keeps the address of the part's own transform, so the part's body must exist before this runs
// and the part must outlive the absolute calls made here.
KyMassProperties::KyMassProperties(const KyPart& part) : m_referenceFrame(&part.getTransform()) {}

// The reference frame stays as it was: the numbers are taken over unconverted and from then on are
// read in this object's own frame. KyPart::setMassFromPart relies on this to give one part the
// model of another.
KyMassProperties& KyMassProperties::operator=(const KyMassProperties& other) {
  if (this != &other) {
    m_mass = other.m_mass;
    m_comTransformLocal = other.m_comTransformLocal;
    std::memcpy(m_inertia, other.m_inertia, sizeof(m_inertia));
    std::memcpy(m_addedMass, other.m_addedMass, sizeof(m_addedMass));
    m_addedMassEnabled = other.m_addedMassEnabled;
  }
  return *this;
}

void KyMassProperties::copy(const KyMassProperties& other) {
  if (this == &other) {
    LogDebug("KyMassProperties::copy: can't copy from self.\n");
    return;
  }
  *this = other;
}

// A view of entries 12 to 14 of the stored transform, not a copy: it shows later changes and lasts
// as long as this object.
const KyMath::Vector3T<double>& KyMassProperties::getCOMPositionLocal() const {
  static_assert(sizeof(KyMath::Vector3T<double>) == 3 * sizeof(double), "a vector is three doubles");
  return *reinterpret_cast<const KyMath::Vector3T<double>*>(m_comTransformLocal.data() + 12);
}

void KyMassProperties::getCOMPositionLocal(double p[3]) const {
  const double* t = m_comTransformLocal.data();
  p[0] = t[12];
  p[1] = t[13];
  p[2] = t[14];
}

// Places the local centre by the reference frame: a frame moved by (5, 0, 0) without rotation puts
// a local centre of (1, 0, 0) at (6, 0, 0).
KyMath::Vector3T<double> KyMassProperties::getCOMPositionAbsolute() const {
  const double* r = m_referenceFrame->data();
  const double* k = m_comTransformLocal.data() + 12;
  return KyMath::Vector3T<double>(r[0] * k[0] + r[4] * k[1] + r[8] * k[2] + r[12],
                                  r[1] * k[0] + r[5] * k[1] + r[9] * k[2] + r[13],
                                  r[2] * k[0] + r[6] * k[1] + r[10] * k[2] + r[14]);
}

void KyMassProperties::getCOMPositionAbsolute(double p[3]) const {
  const KyMath::Vector3T<double> a = getCOMPositionAbsolute();
  p[0] = a.x;
  p[1] = a.y;
  p[2] = a.z;
}

// Undoes getCOMPositionAbsolute: the frame's origin is subtracted, then the transposed rotation is
// applied. The transpose is the inverse only while the frame's axes are orthonormal.
void KyMassProperties::setCOMPositionAbsolute(const KyMath::Vector3T<double>& p) {
  const double* r = m_referenceFrame->data();
  const double d[3] = {p.x - r[12], p.y - r[13], p.z - r[14]};
  setCOMPositionLocal(KyMath::Vector3T<double>(r[0] * d[0] + r[1] * d[1] + r[2] * d[2],
                                               r[4] * d[0] + r[5] * d[1] + r[6] * d[2],
                                               r[8] * d[0] + r[9] * d[1] + r[10] * d[2]));
}

void KyMassProperties::getInertiaTensorLocal(Matrix3 out) const { std::memcpy(out, m_inertia, sizeof(m_inertia)); }

void KyMassProperties::setInertiaTensorLocal(const Matrix3 in) { std::memcpy(m_inertia, in, sizeof(m_inertia)); }

// KyPart::setMass calls this with the ratio of new to old mass, which keeps the distribution of
// mass and changes its amount.
void KyMassProperties::scaleInertiaTensor(double s) {
  for (auto& row : m_inertia)
    for (double& x : row) x *= s;
}

// Turns the tensor into world axes as R I R^T. It stays about the centre of mass, so the frame's
// translation plays no part.
void KyMassProperties::getInertiaTensorAbsolute(Matrix3 out) const {
  double r[3][3];
  rotationOf(*m_referenceFrame, r);
  rotateTensor(r, m_inertia, out);
  symmetrise(out);
}

// Gives the tensor along its principal axes and the world frame in which it has that form:
// rotation from the axes, origin at the centre of mass. A round tensor has no preferred axes and
// keeps those of the reference frame.
void KyMassProperties::getOrthogonalInertiaTensor(Matrix3 out, KyTransform& frame) const {
  const double tol = 1e-7;
  frame = *m_referenceFrame;
  std::memcpy(out, m_inertia, sizeof(m_inertia));
  // Equal diagonal entries make a round tensor only without off-diagonal ones: a rod along the
  // diagonal of its part has three equal entries too.
  const bool round = nearlyEqual(m_inertia[0][0], m_inertia[1][1], tol) &&
                     nearlyEqual(m_inertia[0][0], m_inertia[2][2], tol) && isDiagonal(m_inertia, tol);
  if (!round) {
    double v[3][3];
    jacobi(out, v);
    double r[3][3];
    rotationOf(*m_referenceFrame, r);
    // The columns of v are axes in part coordinates; R v turns them into world axes, which are
    // written as the columns of the frame.
    double* f = frame.data();
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) f[4 * j + i] = r[i][0] * v[0][j] + r[i][1] * v[1][j] + r[i][2] * v[2][j];
  }
  frame.setTranslation(getCOMPositionAbsolute());
}

void KyMassProperties::getOrthogonalInertiaTensor(Matrix3 out, double frame[4][4]) const {
  KyTransform t;
  getOrthogonalInertiaTensor(out, t);
  std::memcpy(frame, t.data(), 16 * sizeof(double));
}

// The upper triangle of the input decides and is mirrored: with in[0][3] = 2 and in[3][0] = 5,
// both stored entries become 2. A tensor of zeros switches the added mass off.
void KyMassProperties::setAddedMassTensor(const Matrix6 in) {
  bool any = false;
  for (int i = 0; i < 6; ++i)
    for (int j = i; j < 6; ++j) {
      m_addedMass[i][j] = m_addedMass[j][i] = in[i][j];
      any = any || in[i][j] != 0.0;
    }
  m_addedMassEnabled = any;
}

KyMassProperties& KyMassProperties::operator+=(const KyMassProperties& other) {
  if (this == &other) {
    LogDebug("KyMassProperties::operator+=: can't add self.\n");
    return *this;
  }
  if (m_referenceFrame == other.m_referenceFrame) {
    combine(other, nullptr, false);
  } else {
    // Leads from the other set's coordinates to the world and from there back into this set's
    // frame. The branch above compares frames by address, so two distinct frames in the same place
    // also come this way.
    KyTransform t = *other.m_referenceFrame;
    t.postCompoundWithInverse(*m_referenceFrame);
    combine(other, &t, false);
  }
  return *this;
}

KyMassProperties& KyMassProperties::operator-=(const KyMassProperties& other) {
  if (this == &other) {
    LogDebug("KyMassProperties::operator-=: can't subtract self.\n");
    return *this;
  }
  if (m_referenceFrame == other.m_referenceFrame) {
    combine(other, nullptr, true);
  } else {
    KyTransform t = *other.m_referenceFrame;
    t.postCompoundWithInverse(*m_referenceFrame);
    combine(other, &t, true);
  }
  return *this;
}

// The caller's t says where the other set lies in this one's coordinates; the two reference frames
// are not consulted.
void KyMassProperties::addMassProperties(const KyMassProperties& other, const KyTransform& t) {
  if (this == &other) {
    LogDebug("KyMassProperties::addMassProperties: can't add self.\n");
    return;
  }
  combine(other, &t, false);
}

void KyMassProperties::subtractMassProperties(const KyMassProperties& other, const KyTransform& t) {
  if (this == &other) {
    LogDebug("KyMassProperties::subtractMassProperties: can't subtract self.\n");
    return;
  }
  combine(other, &t, true);
}

// Reads the other set's numbers as if they were already in this one's coordinates, whatever frames
// the two have.
void KyMassProperties::addMassPropertiesLocal(const KyMassProperties& other) { combine(other, nullptr, false); }

// The two halves do not depend on each other: a set with added mass but no mass still contributes
// its added mass.
void KyMassProperties::combine(const KyMassProperties& other, const KyTransform* t, bool subtract) {
  _combineInertiaTensors(other, t, subtract);
  _combineAddedMassTensors(other, t, subtract);
}

void KyMassProperties::_combineInertiaTensors(const KyMassProperties& other, const KyTransform* t, bool subtract) {
  // Subtraction is the addition of a negative mass, so one formula serves both.
  const double m2 = subtract ? -other.m_mass : other.m_mass;
  // Must come before the division by the other mass below.
  if (std::fabs(m2) <= kSmallReal) return;
  const double m1 = m_mass;
  const double m = m1 + m2;
  // Nothing is left to divide by, so the set becomes empty: no mass, no inertia, centre at the
  // origin.
  if (std::fabs(m) <= kSmallReal) {
    m_mass = 0.0;
    m_comTransformLocal = KyTransform::kIdentity;
    std::memset(m_inertia, 0, sizeof(m_inertia));
    return;
  }
  const double* k1 = m_comTransformLocal.data() + 12;
  const double* k = other.m_comTransformLocal.data() + 12;
  double p1[3] = {k1[0], k1[1], k1[2]};
  double p2[3] = {k[0], k[1], k[2]};
  double j[3][3];
  // Inertia per unit mass: multiplied by m2 further down, it gets the sign of an addition or a
  // subtraction.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) j[a][b] = other.m_inertia[a][b] / other.m_mass;
  if (t) {
    const double* r = t->data();
    // The centre is moved and turned, the tensor turned alone, since it is about its own centre.
    for (int a = 0; a < 3; ++a) p2[a] = r[a] * k[0] + r[4 + a] * k[1] + r[8 + a] * k[2] + r[12 + a];
    double rot[3][3];
    rotationOf(*t, rot);
    rotateTensor(rot, j, j);
  }
  const double d[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  const double s = m2 / m;
  const double e[3] = {s * d[0], s * d[1], s * d[2]};
  const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const double ee = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
  // Both tensors are summed about the old centre with the parallel axis rule, then moved to the
  // new one, which lies e = d * m2 / m away. For point masses of 1 and 3 at a distance of 4, e is
  // 3 and the moment across the line is 3 * 16 - 4 * 9 = 12.
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      const double delta = a == b ? 1.0 : 0.0;
      m_inertia[a][b] =
          m * (((dd * delta - d[a] * d[b] + j[a][b]) * m2 + m_inertia[a][b]) / m - (ee * delta - e[a] * e[b]));
    }
  }
  symmetrise(m_inertia);
  // The weighted mean of both centres; in the example above (1 * 0 + 3 * 4) / 4 = 3. The rotation
  // of the stored centre-of-mass transform is kept.
  m_comTransformLocal.setTranslation(KyMath::Vector3T<double>(
      (m1 * p1[0] + m2 * p2[0]) / m, (m1 * p1[1] + m2 * p2[1]) / m, (m1 * p1[2] + m2 * p2[2]) / m));
  m_mass = m;
}

void KyMassProperties::_combineAddedMassTensors(const KyMassProperties& other, const KyTransform* t, bool subtract) {
  if (!m_addedMassEnabled && !other.m_addedMassEnabled) return;
  double a[6][6];
  std::memcpy(a, other.m_addedMass, sizeof(a));
  if (t) {
    double r[3][3];
    rotationOf(*t, r);
    // The four 3x3 blocks of the tensor are turned one by one as R B R^T; the translation of t has
    // no effect on them.
    for (int bi = 0; bi < 2; ++bi)
      for (int bj = 0; bj < 2; ++bj) {
        double block[3][3];
        for (int i = 0; i < 3; ++i)
          for (int k = 0; k < 3; ++k) block[i][k] = a[3 * bi + i][3 * bj + k];
        rotateTensor(r, block, block);
        for (int i = 0; i < 3; ++i)
          for (int k = 0; k < 3; ++k) a[3 * bi + i][3 * bj + k] = block[i][k];
      }
  }
  const double sign = subtract ? -1.0 : 1.0;
  bool any = false;
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 6; ++k) m_addedMass[i][k] += sign * a[i][k];
  // Mirrors the upper triangle and looks for anything left, so subtracting exactly what was added
  // switches the added mass off again.
  for (int i = 0; i < 6; ++i)
    for (int k = i; k < 6; ++k) {
      m_addedMass[k][i] = m_addedMass[i][k];
      any = any || m_addedMass[i][k] != 0.0;
    }
  m_addedMassEnabled = any;
}

void KyMassProperties::setInertiaRatioLimit(double r) {
  // A value outside the open range from 0 to 1, or NaN, is ignored and the former limit stays.
  if (r > 0.0 && r < 1.0) sInertiaRatioLimit = r;
}

bool KyMassProperties::makeValidInertiaTensor() { return makeValidInertiaTensor(m_inertia); }

// Works on the principal moments and returns whether it changed the tensor. An unchanged tensor is
// not rebuilt, so its entries keep their exact bits.
bool KyMassProperties::makeValidInertiaTensor(Matrix3 inertia) {
  double a[3][3];
  double v[3][3];
  std::memcpy(a, inertia, sizeof(a));
  jacobi(a, v);
  double d[3] = {a[0][0], a[1][1], a[2][2]};
  bool changed = false;
  const double limit = std::max(d[0], std::max(d[1], d[2])) * sInertiaRatioLimit;
  for (double& x : d)
    if (x < limit) {
      x = limit;
      changed = true;
    }
  // In a real body no principal moment exceeds the sum of the other two. Moments of 10, 1 and 2
  // break this as 10 > 3, and the first is cut to the larger of the others, giving 2, 1 and 2.
  for (int i = 0; i < 3; ++i) {
    const double o1 = d[(i + 1) % 3], o2 = d[(i + 2) % 3];
    if (d[i] > o1 + o2) {
      d[i] = std::max(o1, o2);
      changed = true;
    }
  }
  if (!changed) return false;
  // Rebuilds V D V^T, which turns the corrected moments from the principal axes back into the
  // tensor's own.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      inertia[i][j] = v[i][0] * d[0] * v[j][0] + v[i][1] * d[1] * v[j][1] + v[i][2] * d[2] * v[j][2];
  symmetrise(inertia);
  return true;
}

bool KyMassProperties::addedMassTensorValid(double mass, const Matrix3 inertia, const Matrix6 addedMass) {
  double s[36];
  // Builds the full 6x6 matrix the body would solve with: the upper triangle of the added mass
  // mirrored, the mass on the first three diagonal entries, the inertia in the last block.
  for (int i = 0; i < 6; ++i)
    for (int j = i; j < 6; ++j) s[6 * i + j] = s[6 * j + i] = addedMass[i][j];
  for (int i = 0; i < 3; ++i) {
    s[6 * i + i] += mass;
    for (int j = 0; j < 3; ++j) s[6 * (3 + i) + 3 + j] += inertia[i][j];
  }
  // An indefinite matrix inverts as well, but a body with it has a negative mass along some
  // direction and runs away: only a positive definite one is usable (Cholesky, every pivot > 0).
  double l[6][6];
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) l[i][j] = s[6 * i + j];
  for (int k = 0; k < 6; ++k) {
    for (int m = 0; m < k; ++m) l[k][k] -= l[k][m] * l[k][m];
    // A mass of 2 with an added -3 on the first axis gives a pivot of -1 and is refused here.
    // Written as a negation, the test refuses a NaN pivot too.
    if (!(l[k][k] > 0.0)) return false;
    l[k][k] = std::sqrt(l[k][k]);
    for (int i = k + 1; i < 6; ++i) {
      for (int m = 0; m < k; ++m) l[i][k] -= l[i][m] * l[k][m];
      l[i][k] /= l[k][k];
    }
  }
  // The factorisation ran on a copy, so s still holds the matrix itself for the inversion, which
  // must also succeed.
  return ZanMatrix6x6SymmetricInvert(s) != 0;
}

}  // namespace Ky
