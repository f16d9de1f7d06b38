#include "ZancBoxBox.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZancContactSimplify.h"
#include "framework/ZancPairRoutine.h"
#include "ZancPrimitives.h"
#include "ZancSegmentClip.h"

namespace {

// Labels the points from the first unlabelled one up to count.
inline void label(ZancCandidateLabels* labels, int32_t count, uint16_t value) {
  const int32_t end = count < kZancCandidateCapacity ? count : kZancCandidateCapacity;
  int32_t k = labels->count;
  if (k >= end) return;
  do {
    labels->value[k] = value;
  } while (++k < end);
  labels->count = end;
}

// label() for the one point just appended, when the labels have kept up: a single store.
inline void labelLast(ZancCandidateLabels* labels, int32_t count, uint16_t value) {
  if (labels->count == count - 1 && count <= kZancCandidateCapacity) {
    labels->value[labels->count++] = value;
    return;
  }
  label(labels, count, value);
}

// Appends c + u d when there is room.
inline void pushAt(ZancCandidatePoints* points, const double c[3], const double d[3], double u) {
  if (points->count >= kZancCandidateCapacity) return;
  double* q = points->p[points->count++];
  q[0] = c[0] + u * d[0];
  q[1] = c[1] + u * d[1];
  q[2] = c[2] + u * d[2];
}

inline void inverse(const double d[3], double inv[3]) {
  for (int k = 0; k < 3; ++k) inv[k] = std::fabs(d[k]) > 1e-14 ? 1.0 / d[k] : 0.0;
}

// The centres m + sa a + sb b of four parallel edges, for the sign pairs (+, +), (-, +), (+, -), (-, -).
inline void edgeCentres(const double m[3], const double a[3], const double b[3], double c[4][3]) {
  for (int j = 0; j < 3; ++j) {
    const double plus = m[j] + a[j], minus = m[j] - a[j];
    c[0][j] = plus + b[j];
    c[1][j] = minus + b[j];
    c[2][j] = plus - b[j];
    c[3][j] = minus - b[j];
  }
}

// ZancClip::box for the four parallel segments c[k] + s d, s in [-1, 1], against the box of half
// extents e. The four share their direction, so each axis takes the same branch for all and they
// are clipped two to a register, to the same bits: a bound moves only to a value strictly beyond
// it (max and min keep their second operand otherwise), and since the bounds only close in, bounds
// that crossed after some axis are still crossed after the last.
struct Clip4 {
  double u0[4];
  double u1[4];
  bool ok[4];
};

inline void clip4(const double c[4][3], const double d[3], const double inv[3], const double e[3], Clip4& out) {
#if defined(__SSE2__)
  __m128d lo[2] = {_mm_set1_pd(-1.0), _mm_set1_pd(-1.0)};
  __m128d hi[2] = {_mm_set1_pd(1.0), _mm_set1_pd(1.0)};
  int outside = 0;  // bit k: segment k parallel to the slab of an axis and out of it
  for (int i = 0; i < 3; ++i) {
    const __m128d o[2] = {_mm_set_pd(c[1][i], c[0][i]), _mm_set_pd(c[3][i], c[2][i])};
    if (d[i] > 1e-14 || d[i] < -1e-14) {
      const bool up = d[i] > 1e-14;
      const __m128d enter = _mm_set1_pd(up ? -e[i] : e[i]);
      const __m128d leave = _mm_set1_pd(up ? e[i] : -e[i]);
      const __m128d scale = _mm_set1_pd(inv[i]);
      for (int h = 0; h < 2; ++h) {
        lo[h] = _mm_max_pd(_mm_mul_pd(_mm_sub_pd(enter, o[h]), scale), lo[h]);
        hi[h] = _mm_min_pd(_mm_mul_pd(_mm_sub_pd(leave, o[h]), scale), hi[h]);
      }
    } else {
      const __m128d plus = _mm_set1_pd(e[i]), minus = _mm_set1_pd(-e[i]);
      for (int h = 0; h < 2; ++h)
        outside |= _mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(o[h], minus), _mm_cmpgt_pd(o[h], plus))) << (2 * h);
    }
  }
  int crossed = 0;
  for (int h = 0; h < 2; ++h) {
    crossed |= _mm_movemask_pd(_mm_cmpgt_pd(lo[h], hi[h])) << (2 * h);
    _mm_storeu_pd(out.u0 + 2 * h, lo[h]);
    _mm_storeu_pd(out.u1 + 2 * h, hi[h]);
  }
  for (int k = 0; k < 4; ++k) out.ok[k] = ((outside | crossed) >> k & 1) == 0;
#else
  for (int k = 0; k < 4; ++k) {
    out.u0[k] = -1.0;
    out.u1[k] = 1.0;
    out.ok[k] = ZancClip::box(&out.u0[k], &out.u1[k], c[k], d, inv, e) != 0;
  }
#endif
}

}  // namespace

bool ZancBoxBoxSeparatingAxis(double* separation, double normal[3], double* dOut, double thr, const double hA[3],
                              const double hB[3], const double rel[16], uint8_t* axisCode) {
  const double* t = rel + 12;
  double R[3][3], aR[3][3];
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) {
      R[k][i] = rel[4 * k + i];
      aR[k][i] = std::fabs(R[k][i]);
    }
  double best = -DBL_MAX, d = 0.0, sgn = 0.0, invLength = 1.0;
  uint8_t code = 15;

  for (int i = 0; i < 3; ++i) {
    const double s = std::fabs(t[i]) - (hA[i] + aR[0][i] * hB[0] + aR[1][i] * hB[1] + aR[2][i] * hB[2]);
    if (s > best) {
      best = s;
      d = -hA[i];
      sgn = t[i];
      code = static_cast<uint8_t>(12 + i);
      if (s > thr) return false;
    }
  }
  for (int k = 0; k < 3; ++k) {
    const double p = R[k][0] * t[0] + R[k][1] * t[1] + R[k][2] * t[2];
    const double s = std::fabs(p) - (hB[k] + aR[k][0] * hA[0] + aR[k][1] * hA[1] + aR[k][2] * hA[2]);
    if (s > best) {
      best = s;
      d = hB[k] - std::fabs(p);
      sgn = p;
      code = static_cast<uint8_t>(4 * k + 3);
      if (s > thr) return false;
    }
  }
  // Edge axes A_i x B_k, unnormalised: separations compared without square roots.
  bool neg = best < 0.0;
  const double thr2x10 = 10.0 * thr * thr;
  // Unrolled, the index arithmetic folds away.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 3
#endif
  for (int k = 0; k < 3; ++k) {
    const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 3
#endif
    for (int i = 0; i < 3; ++i) {
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
      const double p = R[k][i1] * t[i2] - R[k][i2] * t[i1];
      const double rA = aR[k][i1] * hA[i2] + aR[k][i2] * hA[i1];
      const double rB = aR[k2][i] * hB[k1] + aR[k1][i] * hB[k2];
      const double s = std::fabs(p) - rA - rB;
      const double x = 1.0 - R[k][i] * R[k][i];
      if (!(x > thr2x10)) continue;
      if (s >= 0.0 && s * s > thr2x10 * x) return false;
      const bool wins = s < 0.0 ? (neg && s * s < best * best * x) : (neg || best * best * x < s * s);
      if (!wins) continue;
      neg = s < 0.0;
      invLength = 1.0 / std::sqrt(x);
      best = s * invLength;
      d = (rB - std::fabs(p)) * invLength;
      sgn = p;
      code = static_cast<uint8_t>(4 * k + i);
    }
  }

  normal[0] = normal[1] = normal[2] = 0.0;
  if (code >= 12) {
    normal[code - 12] = sgn < 0.0 ? 1.0 : -1.0;
  } else if ((code & 3) == 3) {
    const int k = code >> 2;
    const double s = sgn > 0.0 ? -1.0 : 1.0;
    for (int j = 0; j < 3; ++j) normal[j] = s * R[k][j];
  } else {
    const int k = code >> 2, i = code & 3;
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    const double s = (sgn < 0.0 ? -1.0 : 1.0) * invLength;
    normal[i1] = s * R[k][i2];
    normal[i2] = -s * R[k][i1];
  }
  *separation = best;
  *dOut = d;
  *axisCode = code;
  return true;
}

void ZancBoxClipEdges(ZancCandidatePoints* points, const double rel[16], const double hS[3], const double hE[3],
                      ZancCandidateLabels* surfaces, ZancCandidateLabels* features) {
  const double* m = rel + 12;
  double D[3][3], inv[3][3];
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 3; ++j) D[k][j] = rel[4 * k + j] * hE[k];
    inverse(D[k], inv[k]);
  }
  // The edges along D0 and D1 add their crossings only.
  for (int dir = 0; dir < 2; ++dir) {
    double c[4][3];
    edgeCentres(m, D[dir == 0 ? 1 : 0], D[2], c);
    Clip4 clip;
    clip4(c, D[dir], inv[dir], hS, clip);
    for (int k = 0; k < 4; ++k) {
      if (!clip.ok[k]) continue;
      if (clip.u0[k] > -1.0) pushAt(points, c[k], D[dir], clip.u0[k]);
      if (clip.u1[k] < 1.0) pushAt(points, c[k], D[dir], clip.u1[k]);
    }
  }
  label(surfaces, points->count, 0xFFFF);
  label(features, points->count, 0x0102);
  // The edges along D2 add both ends: E's vertices inside S and the crossings. Order of the signs
  // of D0 and D1: (+, +), (+, -), (-, +), (-, -).
  double c[4][3];
  edgeCentres(m, D[0], D[1], c);
  Clip4 clip;
  clip4(c, D[2], inv[2], hS, clip);
  for (const int edge : {0, 2, 1, 3}) {
    if (!clip.ok[edge]) continue;
    const double* e = c[edge];
    for (const double u : {clip.u0[edge], clip.u1[edge]}) {
      pushAt(points, e, D[2], u);
      const bool vertex = u == -1.0 || u == 1.0;
      labelLast(surfaces, points->count, vertex ? 1 : 0xFFFF);
      labelLast(features, points->count, vertex ? 0x0002 : 0x0102);
    }
  }
}

namespace {

// A in B's frame from B in A's: rotation R^T, origin -R^T t.
void inverseOf(const double rel[16], double inv[16]) {
  for (int k = 0; k < 16; ++k) inv[k] = 0.0;
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 3; ++i) inv[4 * i + k] = rel[4 * k + i];
    inv[12 + k] = -(rel[4 * k] * rel[12] + rel[4 * k + 1] * rel[13] + rel[4 * k + 2] * rel[14]);
  }
  inv[15] = 1.0;
}

// ZancBoxBoxContacts with each box taken `grow` larger on every side while the other's edges are
// clipped against it: the points of a gap up to `grow` wide, still on the boxes' own edges.
// Returns how many of the points are B's (the first ones); A's follow.
int32_t boxBoxContacts(ZancCandidatePoints* points, const double rel[16], const double hA[3], const double hB[3],
                       double grow, ZancCandidateLabels* surfaces, ZancCandidateLabels* features) {
  const double gA[3] = {hA[0] + grow, hA[1] + grow, hA[2] + grow};
  const double gB[3] = {hB[0] + grow, hB[1] + grow, hB[2] + grow};
  ZancBoxClipEdges(points, rel, gA, hB, surfaces, features);
  const int32_t ofB = points->count;
  double inv[16];
  inverseOf(rel, inv);
  ZancCandidatePoints second;
  ZancCandidateLabels secondSurfaces, secondFeatures;
  second.count = secondSurfaces.count = secondFeatures.count = 0;
  ZancBoxClipEdges(&second, inv, gB, hA, &secondSurfaces, &secondFeatures);
  for (int32_t n = 0; n < second.count && points->count < kZancCandidateCapacity; ++n) {
    const double* q = second.p[n];
    double* p = points->p[points->count++];
    ZancPair::toWorld(rel, q, p);
    const uint16_t s = secondSurfaces.value[n];
    const uint16_t f = secondFeatures.value[n];
    labelLast(surfaces, points->count, s == 1 ? 0 : s);
    labelLast(features, points->count, static_cast<uint16_t>((f >> 8) | (f << 8)));
  }
  return ofB;
}

// The corners boxBoxContacts lists, alone and in its order: E's vertices that its clip against S
// keeps (E and S as in ZancBoxClipEdges). The same clip on the same numbers gives the same points.
void clipCorners(ZancCandidatePoints* points, const double rel[16], const double hS[3], const double hE[3]) {
  const double* m = rel + 12;
  double D[3][3];
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) D[k][j] = rel[4 * k + j] * hE[k];
  double inv2[3];
  inverse(D[2], inv2);
  double c[4][3];
  edgeCentres(m, D[0], D[1], c);
  Clip4 clip;
  clip4(c, D[2], inv2, hS, clip);
  for (const int edge : {0, 2, 1, 3}) {
    if (!clip.ok[edge]) continue;
    for (const double u : {clip.u0[edge], clip.u1[edge]})
      if (u == -1.0 || u == 1.0) pushAt(points, c[edge], D[2], u);
  }
}

// boxBoxContacts' corners alone, B's first (returned count) and A's after, in A's frame.
int32_t boxBoxCorners(ZancCandidatePoints* points, const double rel[16], const double hA[3], const double hB[3],
                      double grow) {
  const double gA[3] = {hA[0] + grow, hA[1] + grow, hA[2] + grow};
  const double gB[3] = {hB[0] + grow, hB[1] + grow, hB[2] + grow};
  clipCorners(points, rel, gA, hB);
  const int32_t ofB = points->count;
  double inv[16];
  inverseOf(rel, inv);
  ZancCandidatePoints second;
  second.count = 0;
  clipCorners(&second, inv, gB, hA);
  for (int32_t n = 0; n < second.count && points->count < kZancCandidateCapacity; ++n)
    ZancPair::toWorld(rel, second.p[n], points->p[points->count++]);
  return ofB;
}

// The squared distance from p (in A's frame) to box A, or to box B when ofB.
inline double outsideBox(const double p[3], const double rel[16], bool ofB, const double h[3]) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    double x = p[k];
    if (ofB) {
      const double* axis = rel + 4 * k;
      x = axis[0] * (p[0] - rel[12]) + axis[1] * (p[1] - rel[13]) + axis[2] * (p[2] - rel[14]);
    }
    const double out = std::fabs(x) - h[k];
    if (out > 0.0) sum += out * out;
  }
  return sum;
}

void takeFace(int32_t face, double normal[3], double* d, uint8_t* code, const double hA[3], const double hB[3],
              const double rel[16]);

// Faces nearly parallel, an axis across one edge of each box can part them by a hair more than
// either face's axis; but the boxes then touch face to face, and the edges' axis tilts the normal
// off both faces. The face whose axis lies along the edges' takes its place. Apart along the
// edges' axis, the face's axis still takes it where it overlaps them by less than the threshold,
// at a separation of 0: two resting boxes whose gap opens and closes by a hair keep one normal
// (the edges' normal while apart and the face's while overlapping turned a loaded pair's contacts
// between two sets every other step, each time the pile's forces found anew).
void preferFace(double* sep, double normal[3], double* d, uint8_t* code, const double hA[3], const double hB[3],
                const double rel[16], double thr) {
  constexpr double kParallel = 0.999;
  const double* t = rel + 12;
  double best = -DBL_MAX;
  int32_t face = -1;  // A's axis i as 12 + i, B's axis k as 4 k + 3
  for (int i = 0; i < 3; ++i) {
    if (!(std::fabs(normal[i]) > kParallel)) continue;
    best = std::fabs(t[i]) -
           (hA[i] + std::fabs(rel[i]) * hB[0] + std::fabs(rel[4 + i]) * hB[1] + std::fabs(rel[8 + i]) * hB[2]);
    face = 12 + i;
  }
  for (int k = 0; k < 3; ++k) {
    const double* axis = rel + 4 * k;
    if (!(std::fabs(ZancPair::dot(axis, normal)) > kParallel)) continue;
    const double p = ZancPair::dot(axis, t);
    const double s =
        std::fabs(p) - (hB[k] + std::fabs(axis[0]) * hA[0] + std::fabs(axis[1]) * hA[1] + std::fabs(axis[2]) * hA[2]);
    if (s > best) {
      best = s;
      face = 4 * k + 3;
    }
  }
  // Apart along the edges' axis, the boxes stay apart.
  if (face < 0 || (*sep >= 0.0 && best < -thr)) return;
  *sep = *sep >= 0.0 ? std::fmax(best, 0.0) : best;
  takeFace(face, normal, d, code, hA, hB, rel);
}

// Whether the model does not move at all: static, or without velocities.
bool still(const ZancModel* m) {
  for (const double* v : {m->linearVelocity, m->angularVelocity})
    if (v && (v[0] != 0.0 || v[1] != 0.0 || v[2] != 0.0)) return false;
  return true;
}

// ZancPair::movingOntoFace for box B's centre o (in A's frame) beside box A, the motion read at
// A's point nearest o: at the seam, where a box's turn moves its edge as its centre does not. The
// boxes' faces already lie level, so the motion need only run more along the face than across it:
// a box settling onto the floor as it starts to slide sinks at a good part of its speed.
bool edgeOntoFace(const ZancModelPair* pair, const double* TA, const double* TB, const double o[3],
                  const double h[3], int f) {
  double near[3];
  for (int k = 0; k < 3; ++k) near[k] = std::fmax(-h[k], std::fmin(h[k], o[k]));
  return ZancPair::movingOntoFace(pair, TA, TB, o, h, f, near, 1.0);
}

// A box lying level on the other's face plane (the slider's bottom level with the next box's top,
// within a small slack), apart from it across an end face by a gap or flush with it, sliding along
// that plane towards it: it slides onto it, as over the seam of a floor laid end to end. The end face's axis
// would part them by the gap and stand the next box's end as a wall before it; the plane's face
// takes its place. At rest, tumbling, leaving, or pushed against a box it does not lie level
// with, the end face keeps it.
void slideOntoFace(double* sep, double normal[3], double* d, uint8_t* code, const ZancModelPair* pair,
                   const double* TA, const double* TB, const double hA[3], const double hB[3], const double rel[16],
                   double thr) {
  constexpr double kParallel = 0.999;
  const double* t = rel + 12;
  double best = -DBL_MAX;
  int32_t face = -1;  // A's axis i as 12 + i, B's axis k as 4 k + 3
  // Only the faces across the chosen one: the gap's own axis and its parallels are not the plane.
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(normal[i]) > 0.5) continue;
    const double s = std::fabs(t[i]) - (hA[i] + std::fabs(rel[i]) * hB[0] + std::fabs(rel[4 + i]) * hB[1] +
                                         std::fabs(rel[8 + i]) * hB[2]);
    if (s > best) {
      best = s;
      face = 12 + i;
    }
  }
  for (int k = 0; k < 3; ++k) {
    const double* axis = rel + 4 * k;
    if (std::fabs(ZancPair::dot(axis, normal)) > 0.5) continue;
    const double s = std::fabs(ZancPair::dot(axis, t)) -
                     (hB[k] + std::fabs(axis[0]) * hA[0] + std::fabs(axis[1]) * hA[1] + std::fabs(axis[2]) * hA[2]);
    if (s > best) {
      best = s;
      face = 4 * k + 3;
    }
  }
  const double slack = 0.5 * thr;
  if (face < 0 || !(std::fabs(best) <= slack) || *sep < -slack) return;
  // The faces level: A's axis f and one of B's lie along the plane's normal.
  int f = -1;
  if (face >= 12) {
    f = face - 12;
  } else {
    const double* axis = rel + 4 * (face >> 2);
    for (int i = 0; i < 3; ++i)
      if (std::fabs(axis[i]) > kParallel) f = i;
  }
  if (f < 0) return;
  bool level = false;
  for (int k = 0; k < 3; ++k) level = level || std::fabs(rel[4 * k + f]) > kParallel;
  if (!level || !edgeOntoFace(pair, TA, TB, t, hA, f)) return;
  // Onto a floor that holds still (static boxes laid end to end): in a moving pile the end face
  // keeps pushing the box ahead. Sliding, not tumbling: turning so little that its edges move
  // mostly as its centre does.
  constexpr double kTurn = 0.5;
  const ZancModel* mA = pair->model[0];
  const ZancModel* mB = pair->model[1];
  if (!still(mA) && !still(mB)) return;
  double u2 = 0.0, w2 = 0.0, rA = 0.0, rB = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double u =
        (mB->linearVelocity ? mB->linearVelocity[k] : 0.0) - (mA->linearVelocity ? mA->linearVelocity[k] : 0.0);
    const double w =
        (mB->angularVelocity ? mB->angularVelocity[k] : 0.0) - (mA->angularVelocity ? mA->angularVelocity[k] : 0.0);
    u2 += u * u;
    w2 += w * w;
    rA = std::fmax(rA, hA[k]);
    rB = std::fmax(rB, hB[k]);
  }
  const double r = std::fmin(rA, rB);
  if (!(w2 * r * r <= kTurn * kTurn * u2)) return;
  *sep = *sep >= 0.0 ? std::fmax(best, 0.0) : best;
  takeFace(face, normal, d, code, hA, hB, rel);
}

// The normal, d and code of face axis `face` (A's axis i as 12 + i, B's axis k as 4 k + 3).
void takeFace(int32_t face, double normal[3], double* d, uint8_t* code, const double hA[3], const double hB[3],
              const double rel[16]) {
  const double* t = rel + 12;
  *code = static_cast<uint8_t>(face);
  if (face >= 12) {
    const int i = face - 12;
    *d = -hA[i];
    const double sign = t[i] < 0.0 ? 1.0 : -1.0;
    normal[0] = normal[1] = normal[2] = 0.0;
    normal[i] = sign;
  } else {
    const int k = face >> 2;
    const double* axis = rel + 4 * k;
    const double p = ZancPair::dot(axis, t);
    *d = hB[k] - std::fabs(p);
    const double sign = p > 0.0 ? -1.0 : 1.0;
    for (int j = 0; j < 3; ++j) normal[j] = sign * axis[j];
  }
}

}  // namespace

void ZancBoxBoxContacts(ZancCandidatePoints* points, const double rel[16], const double hA[3], const double hB[3],
                        ZancCandidateLabels* surfaces, ZancCandidateLabels* features) {
  boxBoxContacts(points, rel, hA, hB, 0.0, surfaces, features);
}

int32_t ZancBoxBox(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const ZancBox* A = reinterpret_cast<const ZancBox*>(pair->model[0]->geometry);
  const ZancBox* B = reinterpret_cast<const ZancBox*>(pair->model[1]->geometry);
  const double thr = ZancPair::threshold(pair);
  double rel[16];
  ZancPair::relative(TA, TB, rel);

  double sep, normal[3], d;
  uint8_t code;
  if (!ZancBoxBoxSeparatingAxis(&sep, normal, &d, thr, A->halfExtents, B->halfExtents, rel, &code)) {
    ZancPair::clear(result);
    return 0;
  }
  // Whether the boxes are apart is the separating axes' answer, whichever axis gives the normal.
  const bool gap = sep >= 0.0;
  if (code < 12 && (code & 3) != 3) preferFace(&sep, normal, &d, &code, A->halfExtents, B->halfExtents, rel, thr);
  if (code >= 12 || (code & 3) == 3)
    slideOntoFace(&sep, normal, &d, &code, pair, TA, TB, A->halfExtents, B->halfExtents, rel, thr);
  const int32_t n = ZancPair::contactLimit(pair, result);
  if (n <= 0) {
    ZancPair::clear(result);
    return n == 0 ? 1 : 0;
  }
  ZancCandidatePoints points;
  ZancCandidateLabels surfaces, features;
  points.count = surfaces.count = features.count = 0;
  // Apart by a gap within the threshold, the boxes touch where each comes within the gap of the
  // other.
  const int32_t ofB =
      boxBoxContacts(&points, rel, A->halfExtents, B->halfExtents, gap ? thr : 0.0, &surfaces, &features);

  double worldNormal[3];
  ZancPair::rotate(TA, normal, worldNormal);
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = worldNormal[k];
  ZancPair::clear(result);
  const bool faceOfA = code >= 12;
  ZancContact contacts[kZancCandidateCapacity];
  int32_t count = 0;
  // depth is measured from one box's supporting plane, the face's box for a face axis, else B's:
  // that box's own points lie at or behind it, sep from the other box's plane.
  const auto depthOf = [&](const double* p, bool ofA) {
    double depth = ZancPair::dot(p, normal) - d;
    if (faceOfA) depth = -depth;
    if (faceOfA == ofA) depth = sep - depth;
    return depth;
  };
  // For a face axis, the face box's own points lie on its face: their separation is measured from
  // the other box's face turned towards it, which a tilt between the faces sets apart from sep.
  // The normal points from B towards A.
  const bool faceAxis = faceOfA || (code & 3) == 3;
  int32_t facing = 0;
  if (faceAxis) {
    double most = -1.0;
    for (int32_t k = 0; k < 3; ++k) {
      const double a = faceOfA ? std::fabs(ZancPair::dot(rel + 4 * k, normal)) : std::fabs(normal[k]);
      if (a > most) {
        most = a;
        facing = k;
      }
    }
  }
  const auto separationOf = [&](const double* p, bool ofA) {
    if (!faceAxis || faceOfA != ofA) return depthOf(p, ofA);
    if (faceOfA) {
      // A's point against B's face whose outward normal runs along the normal.
      const double* axis = rel + 4 * facing;
      const double s = ZancPair::dot(axis, normal) < 0.0 ? -1.0 : 1.0;
      const double q[3] = {p[0] - rel[12], p[1] - rel[13], p[2] - rel[14]};
      return std::fmax(s * ZancPair::dot(axis, q) - B->halfExtents[facing], sep);
    }
    // B's point against A's face whose outward normal runs against the normal.
    return std::fmax((normal[facing] < 0.0 ? p[facing] : -p[facing]) - A->halfExtents[facing], sep);
  };
  const auto add = [&](const double* p, double depth, uint16_t feature, uint16_t surface) {
    double position[3];
    ZancPair::toWorld(TA, p, position);
    ZancPair::setContact(contacts[count++], position, worldNormal, depth, feature, surface, 0, 0);
  };
  for (int32_t c = 0; c < points.count && count < kZancCandidateCapacity; ++c) {
    // Apart, no point overlaps: under a face's normal taken over the edges' axis a point may
    // measure a hair below 0.
    const double measured = separationOf(points.p[c], c >= ofB);
    const double depth = gap ? std::fmax(measured, 0.0) : measured;
    if (gap && !(depth < thr)) continue;
    add(points.p[c], depth, features.value[c], surfaces.value[c]);
  }
  if (!gap) {
    // Overlapping, the corners that stay within the threshold of the other box touch too: a box
    // tilted into the other keeps its raised corners, or it rocks on the ones that sank.
    // Only the corners of the grown boxes' points count: they are clipped alone.
    ZancCandidatePoints grown;
    grown.count = 0;
    const int32_t grownOfB = boxBoxCorners(&grown, rel, A->halfExtents, B->halfExtents, thr);
    for (int32_t c = 0; c < grown.count && count < kZancCandidateCapacity; ++c) {
      const bool ofA = c >= grownOfB;
      const double out = outsideBox(grown.p[c], rel, ofA, ofA ? B->halfExtents : A->halfExtents);
      // Inside the other box it is already listed.
      if (!(out > 0.0) || !(out <= thr * thr)) continue;
      const double depth = separationOf(grown.p[c], ofA);
      if (!(depth < thr)) continue;
      // A corner of B lies on B's surface 1; one of A on A's surface (0).
      add(grown.p[c], depth, ofA ? 0x0200 : 0x0002, ofA ? 0 : 1);
    }
  }
  if (count == 0) {
    result->touching = 0;
    return 0;
  }
  result->contactCount = ZancContactSimplify(result->contactsNormal, contacts, count, result, nullptr, 1);
  result->touching = 1;
  return 1;
}
