#include "ZandsGeometricStiffness.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ZanQuaternion.h"
#include "ZandBaseConstraint.h"
#include "ZandBits.h"
#include "ZandcCoordinateJoints.h"
#include "ZandcPointJoints.h"
#include "ZandcRowBlocks.h"
#include "ZandcTypeTable.h"
#include "ZandsConstraints.h"

namespace {

typedef double Mat3[3][3];

// Group offsets in the block: l0, a0, l1, a1.
constexpr int kL0 = 0, kA0 = 3, kL1 = 6, kA1 = 9;

inline const double* axis(const double frame[16], int32_t k) { return frame + 4 * k; }

inline void skew(const double v[3], Mat3 out) {
  out[0][0] = 0.0;
  out[0][1] = -v[2];
  out[0][2] = v[1];
  out[1][0] = v[2];
  out[1][1] = 0.0;
  out[1][2] = -v[0];
  out[2][0] = -v[1];
  out[2][1] = v[0];
  out[2][2] = 0.0;
}

// [a]x [b]x = b a^T - (a . b) I.
inline void skewProduct(const double a[3], const double b[3], Mat3 out) {
  const double ab = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = b[i] * a[j] - (i == j ? ab : 0.0);
}

inline void add(ZandsGeometricStiffnessBlock* k, int row, int col, const Mat3 m, double scale) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) k->values[12 * (row + i) + col + j] += scale * m[i][j];
}

inline void rotate(const double q[4], const double v[3], double out[3]) {
  // v + 2 w (u x v) + 2 u x (u x v), u the vector part.
  const double u[3] = {q[1], q[2], q[3]};
  const double t[3] = {2.0 * (u[1] * v[2] - u[2] * v[1]), 2.0 * (u[2] * v[0] - u[0] * v[2]),
                       2.0 * (u[0] * v[1] - u[1] * v[0])};
  out[0] = v[0] + q[0] * t[0] + (u[1] * t[2] - u[2] * t[1]);
  out[1] = v[1] + q[0] * t[1] + (u[2] * t[0] - u[0] * t[2]);
  out[2] = v[2] + q[0] * t[2] + (u[0] * t[1] - u[1] * t[0]);
}

// Hamilton product, w first.
inline void qmul(const double p[4], const double q[4], double o[4]) {
  o[0] = p[0] * q[0] - p[1] * q[1] - p[2] * q[2] - p[3] * q[3];
  o[1] = p[0] * q[1] + q[0] * p[1] + (p[2] * q[3] - p[3] * q[2]);
  o[2] = p[0] * q[2] + q[0] * p[2] + (p[3] * q[1] - p[1] * q[3]);
  o[3] = p[0] * q[3] + q[0] * p[3] + (p[1] * q[2] - p[2] * q[1]);
}

// The angular lock rows on the x, y, z components of the relative orientation, multipliers
// (lx, ly, lz), with F0 = q0 a0, F1 = q1 a1 and v = vec(conj(F0) F1): s = (lambda . v) / 2 and
// w_m = -(lambda . vec(conj(F0) e_m F1)) / 2. Each of s and w is formed once and placed, so
// equal increments are equal bit for bit; no branch, so every call costs the same.
inline void orientationKernel(const double q0[4], const double q1[4], const double a0[4], const double a1[4],
                              double lx, double ly, double lz, ZandsGeometricStiffnessBlock* k) {
  double f0[4], f1[4];
  qmul(q0, a0, f0);
  qmul(q1, a1, f1);
  const double c0[4] = {f0[0], -f0[1], -f0[2], -f0[3]};
  double r[4];
  qmul(c0, f1, r);
  const double s = 0.5 * (lx * r[1] + ly * r[2] + lz * r[3]);
  // e_m F1 for m = x, y, z, written out.
  const double ex[4] = {-f1[1], f1[0], -f1[3], f1[2]};
  const double ey[4] = {-f1[2], f1[3], f1[0], -f1[1]};
  const double ez[4] = {-f1[3], -f1[2], f1[1], f1[0]};
  double gx[4], gy[4], gz[4];
  qmul(c0, ex, gx);
  qmul(c0, ey, gy);
  qmul(c0, ez, gz);
  const double wx = -0.5 * (lx * gx[1] + ly * gx[2] + lz * gx[3]);
  const double wy = -0.5 * (lx * gy[1] + ly * gy[2] + lz * gy[3]);
  const double wz = -0.5 * (lx * gz[1] + ly * gz[2] + lz * gz[3]);
  const double ns = -s, nwx = -wx, nwy = -wy, nwz = -wz;
  double* v = k->values;
  auto row = [v](int i, double c3, double c4, double c5, double c9, double c10, double c11) {
    double* e = v + 12 * i;
    e[3] += c3;
    e[4] += c4;
    e[5] += c5;
    e[9] += c9;
    e[10] += c10;
    e[11] += c11;
  };
  row(3, s, nwz, wy, ns, nwz, wy);
  row(4, wz, s, nwx, wz, ns, nwx);
  row(5, nwy, wx, s, nwy, wx, ns);
  row(9, ns, wz, nwy, s, wz, nwy);
  row(10, nwz, ns, wx, nwz, s, wx);
  row(11, wy, nwx, ns, wy, nwx, s);
}

// What a builder needs of the record: world frames and lever arms (an empty slot's stored frame
// is its world frame), the attachment rotations, the body orientations (identity without a
// solver body), the separation, the scaled multipliers and the fast-spin slot.
struct Setup {
  double frames[kZandConstraintMaxBodies][16];
  double leverArms[kZandConstraintMaxBodies][3];
  double qa[2][4];
  double qb[2][4];
  double d[3];
  double m[kZandConstraintMaxRows];
  int32_t fastSpin;  // 0, 1, or -1 for none

  explicit Setup(const ZandBaseConstraint* record) {
    const ZandcConstraint& core = record->core;
    ZandcComputeAttachmentFrames(&core, frames, leverArms);
    for (int s = 0; s < 2; ++s) {
      ZanQuaternionFromMatrix4TM(qa[s], core.attachmentFrames[s]);
      // A body without a solver record (frozen, kinematic, asleep) turns the rows as they were
      // built, at its own orientation; only an empty slot stands at the identity.
      const double identity[4] = {1.0, 0.0, 0.0, 0.0};
      const double* o = core.bodyOrientations[s] ? core.bodyOrientations[s] : identity;
      std::memcpy(qb[s], o, sizeof(qb[s]));
    }
    for (int i = 0; i < 3; ++i) d[i] = frames[0][12 + i] - frames[1][12 + i];
    for (int r = 0; r < kZandConstraintMaxRows; ++r) m[r] = core.rowForces[r] * core.geometricStiffnessScales[1][r];
    const uint32_t spin = ZandBit(kZandsBodyFastSpinAxisBit);
    fastSpin = -1;
    if (core.solverBodies[0] && (core.solverBodies[0]->flags & spin)) fastSpin = 0;
    else if (core.solverBodies[1] && (core.solverBodies[1]->flags & spin)) fastSpin = 1;
  }
  void linearRow(const double* n, double mult, ZandsGeometricStiffnessBlock* k) const {
    ZandsGeometricStiffnessAddLinearRowTerm(n, leverArms[0], leverArms[1], d, mult, k);
  }
  // The two rows that keep the x axes parallel, with multipliers m[i], m[i + 1].
  void hingeAxisRows(int32_t i, ZandsGeometricStiffnessBlock* k) const {
    if (fastSpin == 0) {
      ZandsGeometricStiffnessAddAxisPairTerm(axis(frames[0], 0), axis(frames[1], 1), m[i], k);
      ZandsGeometricStiffnessAddAxisPairTerm(axis(frames[0], 0), axis(frames[1], 2), m[i + 1], k);
    } else if (fastSpin == 1) {
      ZandsGeometricStiffnessAddAxisPairTerm(axis(frames[0], 1), axis(frames[1], 0), m[i], k);
      ZandsGeometricStiffnessAddAxisPairTerm(axis(frames[0], 2), axis(frames[1], 0), m[i + 1], k);
    } else {
      ZandsGeometricStiffnessAddAngular2Term(qb[0], qb[1], qa[0], qa[1], m + i, k);
    }
  }
};

enum CoordinateTermKind { kAngularAxis0, kAngularOwnAxis, kLinearAxis0 };

// The coordinate terms from multiplier `next`, the coordinate's first row: one for a coordinate
// that is not free, a second for a locked one beyond its limit. Returns the row after the
// coordinate's: a free coordinate past its limit, or a motor with a row of its own beside its
// limit's, has rows that add no term, and the next coordinate's rows come after them.
int32_t coordinateTerms(const Setup& s, const ZandcCoordinate& c, CoordinateTermKind kind, int32_t next,
                        ZandsGeometricStiffnessBlock* k) {
  const bool enforced = c.limitState == kZandcLimitEnforced;
  const int32_t rows = enforced || c.control != kZandcControlFree ? 1 + (c.limitRowBefore ? 1 : 0) : 0;
  if (c.control == kZandcControlFree) return next + rows;
  const int32_t a = c.referenceSlot == 1 ? 1 : 0;
  const int32_t axisIndex = kind == kAngularOwnAxis && c.axisIndex >= 0 && c.axisIndex < 3 ? c.axisIndex : 0;
  const int32_t terms = enforced && c.control == kZandcControlLocked ? 2 : 1;
  for (int32_t t = 0; t < terms && next + t < kZandConstraintMaxRows; ++t) {
    if (kind == kLinearAxis0)
      s.linearRow(axis(s.frames[a], 0), s.m[next + t], k);
    else
      ZandsGeometricStiffnessAddCoordinateTerm(axis(s.frames[a], axisIndex), s.m[next + t], a, k);
  }
  return next + std::max(rows, terms);
}

// The three point rows: along the axes of one part's attachment when the joint's linear axes
// follow that part, else along the world's.
void pointRows(const Setup& s, const ZandBaseConstraint* record, ZandsGeometricStiffnessBlock* k) {
  const int32_t p = ZandJointGetLinearAxisReference(record);
  if (p == 0 || p == 1) {
    for (int32_t i = 0; i < 3; ++i) s.linearRow(axis(s.frames[p], i), s.m[i], k);
  } else {
    ZandsGeometricStiffnessAddPointTerm(record->core.solverBodies, record->core.attachmentFrames, s.m, k);
  }
}

bool build(const ZandBaseConstraint* record, ZandsGeometricStiffnessBlock* k) {
  const ZandcConstraint& core = record->core;
  ZandcCoordinate* coordinates = ZandConstraintGetCoordinates(const_cast<ZandBaseConstraint*>(record));
  switch (core.innerType) {
    case kZandBallAndSocket: {
      const Setup s(record);
      pointRows(s, record, k);
      return true;
    }
    case kZandHinge: {
      const Setup s(record);
      pointRows(s, record, k);
      s.hingeAxisRows(3, k);
      coordinateTerms(s, coordinates[0], kAngularAxis0, 5, k);
      return true;
    }
    case kZandCylindrical: {
      const Setup s(record);
      s.linearRow(axis(s.frames[0], 1), s.m[0], k);
      s.linearRow(axis(s.frames[0], 2), s.m[1], k);
      s.hingeAxisRows(2, k);
      int32_t next = coordinateTerms(s, coordinates[0], kLinearAxis0, 4, k);
      coordinateTerms(s, coordinates[1], kAngularAxis0, next, k);
      return true;
    }
    case kZandPrismatic: {
      const Setup s(record);
      s.linearRow(axis(s.frames[0], 1), s.m[0], k);
      s.linearRow(axis(s.frames[0], 2), s.m[1], k);
      ZandsGeometricStiffnessAddAngular3(s.qb[0], s.qb[1], s.qa[0], s.qa[1], s.m + 2, k);
      coordinateTerms(s, coordinates[0], kLinearAxis0, 5, k);
      return true;
    }
    case kZandAngular3: {
      const Setup s(record);
      // Free to turn about x it keeps the hinge's axis rows, in their fast-spin forms too.
      if (reinterpret_cast<const ZandAngular3Constraint*>(record)->rotationEnabled)
        s.hingeAxisRows(0, k);
      else
        ZandsGeometricStiffnessAddAngular3(s.qb[0], s.qb[1], s.qa[0], s.qa[1], s.m, k);
      return true;
    }
    case kZandUniversal: {
      const Setup s(record);
      pointRows(s, record, k);
      ZandsGeometricStiffnessAddAxisPairTerm(axis(s.frames[0], 0), axis(s.frames[1], 1), s.m[3], k);
      int32_t next = coordinateTerms(s, coordinates[0], kAngularOwnAxis, 4, k);
      coordinateTerms(s, coordinates[1], kAngularOwnAxis, next, k);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

extern "C" double ZandsL1Norm2(const double* m) { return std::fabs(m[0]) + std::fabs(m[1]); }

extern "C" double ZandsL1Norm3(const double* m) { return (std::fabs(m[0]) + std::fabs(m[1])) + std::fabs(m[2]); }

extern "C" void ZandsGeometricStiffnessAddPointTerm(ZandsBody* const bodies[2], const double attachmentFrames[][16],
                                                    const double* m, ZandsGeometricStiffnessBlock* k) {
  if (1.0 > ZandsL1Norm3(m)) return;
  for (int s = 0; s < 2; ++s) {
    const ZandsBody* b = bodies[s];
    const double* a = attachmentFrames[s] + 12;
    if (!b || a[0] * a[0] + a[1] * a[1] + a[2] * a[2] < 1e-14) continue;
    const double* t = b->transform;
    double r[3];
    for (int i = 0; i < 3; ++i) r[i] = t[i] * a[0] + t[4 + i] * a[1] + t[8 + i] * a[2];
    Mat3 p;
    skewProduct(m, r, p);
    const int g = s == 0 ? kA0 : kA1;
    add(k, g, g, p, s == 0 ? 1.0 : -1.0);
  }
}

extern "C" void ZandsGeometricStiffnessAddLinearRowTerm(const double n[3], const double r0[3], const double r1[3],
                                                        const double d[3], double m, ZandsGeometricStiffnessBlock* k) {
  if (1.0 > std::fabs(m)) return;
  Mat3 nx, p;
  skew(n, nx);
  add(k, kL0, kA0, nx, -m);
  add(k, kA0, kL0, nx, m);
  add(k, kA0, kL1, nx, -m);
  add(k, kL1, kA0, nx, m);
  const double dr[3] = {d[0] - r0[0], d[1] - r0[1], d[2] - r0[2]};
  skewProduct(n, dr, p);
  add(k, kA0, kA0, p, m);
  skewProduct(r1, n, p);
  add(k, kA0, kA1, p, m);
  add(k, kA1, kA1, p, -m);
  skewProduct(n, r1, p);
  add(k, kA1, kA0, p, m);
}

extern "C" void ZandsGeometricStiffnessAddAxisPairTerm(const double u[3], const double v[3], double m,
                                                       ZandsGeometricStiffnessBlock* k) {
  if (1.0 > std::fabs(m)) return;
  Mat3 uv, vu;
  skewProduct(u, v, uv);
  skewProduct(v, u, vu);
  add(k, kA0, kA0, uv, m);
  add(k, kA1, kA0, uv, -m);
  add(k, kA0, kA1, vu, -m);
  add(k, kA1, kA1, vu, m);
}

extern "C" void ZandsGeometricStiffnessAddCoordinateTerm(const double v[3], double m, int32_t slot,
                                                         ZandsGeometricStiffnessBlock* k) {
  if (1.0 > std::fabs(m)) return;
  Mat3 vx;
  skew(v, vx);
  const int col = slot == 1 ? kA1 : kA0;
  add(k, kA0, col, vx, -m);
  add(k, kA1, col, vx, m);
}

extern "C" void ZandsGeometricStiffnessAddAngular2Term(const double q0[4], const double q1[4], const double a0[4],
                                                       const double a1[4], const double* m,
                                                       ZandsGeometricStiffnessBlock* k) {
  if (1.0 > ZandsL1Norm2(m)) return;
  orientationKernel(q0, q1, a0, a1, 0.0, m[0], m[1], k);
}

extern "C" void ZandsGeometricStiffnessAddAngular3(const double q0[4], const double q1[4], const double a0[4],
                                                   const double a1[4], const double* m,
                                                   ZandsGeometricStiffnessBlock* k) {
  if (1.0 > ZandsL1Norm3(m)) return;
  orientationKernel(q0, q1, a0, a1, m[0], m[1], m[2], k);
}

extern "C" void ZandsGeometricStiffnessBlockMultiply(const ZandsGeometricStiffnessBlock* k, int32_t rowOffset,
                                                     int32_t columnOffset, const double j[6], double out[6]) {
  for (int i = 0; i < 6; ++i) {
    const double* row = k->values + 12 * (rowOffset + i) + columnOffset;
    out[i] = row[0] * j[0] + row[1] * j[1] + row[2] * j[2] + row[3] * j[3] + row[4] * j[4] + row[5] * j[5];
  }
}

extern "C" double ZandsConstraintsGeometricStiffnessSquaredNorm(const ZandsConstraints* c, const double j[6],
                                                                int32_t body) {
  double sum = 0.0;
  for (int32_t i = 0; i < c->geometricStiffnessCount; ++i) {
    const int32_t p = c->geometricStiffnessList[i];
    const int32_t e = c->constraintFirstBlock[p];
    const ZandsGeometricStiffnessBlock* k = &c->geometricStiffnessBlocks[p];
    const int32_t firstSlot = c->geometricStiffnessFirstSlot ? c->geometricStiffnessFirstSlot[p] : 0;
    for (int32_t b = 0; b < 2 && b < c->constraintBlockCount[p]; ++b) {
      const int32_t slot = firstSlot + b;
      if (slot > 1) break;
      if (c->blockBodyIndex[e + b] != body) continue;
      double top[6], bottom[6];
      ZandsGeometricStiffnessBlockMultiply(k, 0, 6 * slot, j, top);
      ZandsGeometricStiffnessBlockMultiply(k, 6, 6 * slot, j, bottom);
      for (int r = 0; r < 6; ++r) sum += top[r] * top[r] + bottom[r] * bottom[r];
      break;  // a body in both slots counts once, through slot 0
    }
  }
  return sum;
}

extern "C" void ZandsConstraintsComputeGeometricStiffness(ZandsConstraints* c, const ZandBaseConstraint* record,
                                                          int32_t position) {
  ZandsConstraintsAllocGeometricStiffness(c);
  if (position < 0 || position >= c->constraintCount) return;
  ZandsGeometricStiffnessBlock* k = &c->geometricStiffnessBlocks[position];
  if (!build(record, k)) return;
  const int32_t e = c->constraintFirstBlock[position];
  // Slot 0 without a registered block: the first block is slot 1's.
  c->geometricStiffnessFirstSlot[position] =
      c->constraintBlockCount[position] > 0 && c->blockBody[e] != record->core.solverBodies[0] ? 1 : 0;
  const int32_t first = c->blockFirstRow[e];
  const int32_t n = c->blockRowCount[e];
  for (int32_t j = 0; j < n && j < kZandConstraintMaxRows; ++j)
    c->geometricStiffnessRows[first + j] = record->core.geometricStiffnessScales[0][j];
  c->geometricStiffnessList[c->geometricStiffnessCount++] = position;
}
