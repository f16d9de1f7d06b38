#include "ZancCylinderPairs.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <initializer_list>

#include "ZancContactSimplify.h"
#include "ZancMinimize.h"
#include "framework/ZancPairRoutine.h"
#include "ZancPrimitives.h"
#include "ZancSegmentClip.h"

int32_t ZancSegmentCapsuleContact(const double p0[3], const double p1[3], const double side[3], double h, double r,
                                  const double* T, ZancContact** cursor, int32_t capacity, int32_t* count,
                                  const double* filter) {
  return ZancSegmentCapsuleContactWithin(p0, p1, side, h, r, T, cursor, capacity, count, filter, 0.0);
}

int32_t ZancSegmentCapsuleContactWithin(const double p0[3], const double p1[3], const double side[3], double h,
                                        double r, const double* T, ZancContact** cursor, int32_t capacity,
                                        int32_t* count, const double* filter, double tolerance) {
  if (*count >= capacity) return 0;
  const double d[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double w0[3] = {p0[0], p0[1], p0[2] + h};
  const double dd = ZancPair::dot(d, d);
  double s, t;
  if (d[2] != 0.0) {
    // Closest points of p0 + s d and (0, 0, -h) + t a, a = (0, 0, 2h).
    const double aa = 4.0 * h * h, da = 2.0 * h * d[2];
    const double det = da * da - aa * dd;
    if (det == 0.0) return 0;
    const double wd = ZancPair::dot(w0, d), wa = 2.0 * h * w0[2];
    s = (aa * wd - da * wa) / det;
    t = (da * wd - dd * wa) / det;
  } else {
    if (!(dd > 0.0) || !(h > 0.0)) return 0;
    s = -ZancPair::dot(w0, d) / dd;
    t = w0[2] / (2.0 * h);
  }
  if (s < 0.0 || s > 1.0 || t < 0.0 || t > 1.0) return 0;
  const double P[3] = {p0[0] + s * d[0], p0[1] + s * d[1], p0[2] + s * d[2]};
  const double Q[3] = {0.0, 0.0, 2.0 * h * t - h};
  const double w[3] = {Q[0] - P[0], Q[1] - P[1], Q[2] - P[2]};
  const double w2 = ZancPair::dot(w, w);
  const double reach = r + (tolerance > 0.0 ? tolerance : 0.0);
  if (!(w2 > 0.0 && w2 <= reach * reach && ZancPair::dot(w, side) < 0.0)) return 0;
  const double L = std::sqrt(w2);
  const double margin = h - std::fabs(Q[2]);
  double n[3], depth;
  if (r - L > margin) {
    depth = -margin;
    n[0] = n[1] = 0.0;
    n[2] = Q[2] < 0.0 ? -1.0 : 1.0;
  } else {
    depth = L - r;
    for (int k = 0; k < 3; ++k) n[k] = -w[k] / L;
    if (ZancPair::dot(n, P) > 0.0)
      for (double& c : n) c = -c;
  }
  if (filter && ZancPair::dot(n, filter) < 0.0) return 0;
  double position[3], normal[3];
  ZancPair::toWorld(T, P, position);
  ZancPair::rotate(T, n, normal);
  ZancPair::setContact(**cursor, position, normal, depth, 0x0101, 1, 0, 0);
  ++*cursor;
  ++*count;
  return 1;
}

namespace {

struct V {
  double x, y, z;
};
inline V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V operator*(double s, V a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double len2(V a) { return dot(a, a); }
// A zero vector stays zero.
inline V unit(V a) {
  const double l = std::sqrt(len2(a));
  return l > 0.0 ? (1.0 / l) * a : a;
}
inline V load(const double* p) { return {p[0], p[1], p[2]}; }
inline void store(V a, double* p) {
  p[0] = a.x;
  p[1] = a.y;
  p[2] = a.z;
}

void perpendicular(V& first, V& second, V axis, V v, V w) {
  double f[3], s[3], a[3], vv[3], ww[3];
  store(axis, a);
  store(v, vv);
  store(w, ww);
  ZancPerpendicularFrame(f, s, a, vv, ww);
  first = load(f);
  second = load(s);
}

struct Pose {
  V xB, yB, b, t;
};

// Clip of q + s*r*dir (s in [-1, 1]) against a cylinder (radius, half height) in its own frame.
bool clip(V q, V d, double radius, double half, double* smin, double* smax, uint8_t* entry, uint8_t* exit) {
  double p0[3], dd[3];
  store(q, p0);
  store(d, dd);
  *smin = -1.0;
  *smax = 1.0;
  return IxSegmentCylinderClip(smin, smax, p0, dd, radius, half, entry, exit);
}

struct Points {
  double (*p)[3];
  int32_t* marks;
  int32_t n = 0;
  // The points of B's caps inside A: B's rim points, and crossings of A's side.
  uint32_t underA = 0;
  void add(V v, int32_t mark, bool sunk = false) {
    if (n >= 16) return;
    store(v, p[n]);
    if (sunk) underA |= 1u << n;
    marks[n++] = mark;
  }
};

void capCrossPoints(Points& out, const Pose& P, double rA, double hA, V a1, V a2, double rB, double hB, V b1, V b2,
                    bool capsuleMode) {
  double smin, smax;
  uint8_t en, ex;
  // B's cap diameters against A, in A's frame.
  for (double side : {1.0, -1.0}) {
    const V Q = P.t + (side * hB) * P.b;
    const V d = rB * b1;
    if (clip(Q, d, rA, hA, &smin, &smax, &en, &ex)) {
      if (smin > -1.0) out.add(Q + smin * d, -1, en == 0);
      if (smax < 1.0) out.add(Q + smax * d, -1, ex == 0);
    }
  }
  for (double side : {1.0, -1.0}) {
    const V Q = P.t + (side * hB) * P.b;
    const V d = rB * b2;
    if (clip(Q, d, rA, hA, &smin, &smax, &en, &ex)) {
      out.add(Q + smin * d, smin == -1.0 ? 1 : -1, smin == -1.0 || en == 0);
      out.add(Q + smax * d, smax == 1.0 ? 1 : -1, smax == 1.0 || ex == 0);
    }
  }
  // A's cap diameters against B, in B's frame, mapped back.
  auto inB = [&](V v) { return V{dot(v, P.xB), dot(v, P.yB), dot(v, P.b)}; };
  auto toA = [&](V v) { return P.t + v.x * P.xB + v.y * P.yB + v.z * P.b; };
  const V o = -1.0 * inB(P.t);
  const V z{P.xB.z, P.yB.z, P.b.z};
  const V a1p = inB(a1), a2p = inB(a2);
  for (double side : {1.0, -1.0}) {
    const V Q = o + (side * hA) * z;
    const V d = rA * a1p;
    if (clip(Q, d, rB, hB, &smin, &smax, &en, &ex)) {
      if (smin > -1.0 && !(capsuleMode && en == 1)) out.add(toA(Q + smin * d), -1);
      if (smax < 1.0 && !(capsuleMode && ex == 1)) out.add(toA(Q + smax * d), -1);
    }
  }
  for (double side : {1.0, -1.0}) {
    const V Q = o + (side * hA) * z;
    const V d = rA * a2p;
    if (clip(Q, d, rB, hB, &smin, &smax, &en, &ex)) {
      out.add(toA(Q + smin * d), smin == -1.0 ? 0 : (capsuleMode && en == 1 ? -2 : -1));
      out.add(toA(Q + smax * d), smax == 1.0 ? 0 : (capsuleMode && ex == 1 ? -2 : -1));
    }
  }
}

// A cylinder (or a capsule: the sphere swept along the segment) centred at c with unit axis a.
struct Round {
  V c, a;
  double r, h;
  bool capsule;
};

// max over the shape of x . d.
double support(const Round& s, V d) {
  const double da = dot(d, s.a);
  const double radial = std::sqrt(len2(s.capsule ? d : d - da * s.a));
  return dot(d, s.c) + s.h * std::fabs(da) + s.r * radial;
}

// The gap of A and B along the unit n (from B towards A); its maximum over n is their signed distance.
double gapAlong(const Round& A, const Round& B, V n) { return -support(A, -1.0 * n) - support(B, n); }

// A point of s extreme along d; where that is a segment or a disc, the one nearest ref.
V supportPoint(const Round& s, V d, V ref) {
  const double da = dot(d, s.a);
  const V rel = ref - s.c;
  const double along = dot(rel, s.a);
  const double ax = std::fabs(da) > 1e-6 ? (da > 0.0 ? s.h : -s.h) : std::clamp(along, -s.h, s.h);
  if (s.capsule) return s.c + ax * s.a + s.r * unit(d);
  V radial = d - da * s.a;
  if (len2(radial) > 1e-12) return s.c + ax * s.a + s.r * unit(radial);
  radial = rel - along * s.a;
  const double l = std::sqrt(len2(radial));
  return s.c + ax * s.a + (l > s.r ? s.r / l : 1.0) * radial;
}

// Closest points of the segments p + u [-1, 1] and q + v [-1, 1].
void segmentClosest(V p, V u, V q, V v, V* cp, V* cq) {
  const V w = p - q;
  const double a = len2(u), b = dot(u, v), c = len2(v), d = dot(u, w), e = dot(v, w);
  const double den = a * c - b * b;
  double s = den > 1e-14 * a * c ? std::clamp((b * e - c * d) / den, -1.0, 1.0) : 0.0;
  double t = c > 0.0 ? std::clamp((b * s + e) / c, -1.0, 1.0) : 0.0;
  s = a > 0.0 ? std::clamp((b * t - d) / a, -1.0, 1.0) : 0.0;
  *cp = p + s * u;
  *cq = q + t * v;
}

// Directions spread evenly over the sphere (a Fibonacci lattice), made once.
struct Sweep {
  static constexpr int kCount = 128;
  V n[kCount];
  Sweep() {
    for (int i = 0; i < kCount; ++i) {
      const double z = 1.0 - (2.0 * i + 1.0) / kCount, r = std::sqrt(1.0 - z * z), phi = i * 2.399963229728653;
      n[i] = V{r * std::cos(phi), r * std::sin(phi), z};
    }
  }
};
const Sweep& sweepDirections() {
  static const Sweep sweep;
  return sweep;
}

// Largest gap on the great circle of directions perpendicular to axis: sampled, then narrowed.
void ridgeSearch(const Round& A, const Round& B, V axis, V* best, double* bestGap) {
  V e1, e2;
  perpendicular(e1, e2, axis, V{1.0, 0.0, 0.0}, V{0.0, 1.0, 0.0});
  auto at = [&](double phi) { return std::cos(phi) * e1 + std::sin(phi) * e2; };
  const int kSteps = 48;
  const double step = 2.0 * M_PI / kSteps;
  double phi = 0.0, g = -DBL_MAX;
  const double cs = std::cos(step), sn = std::sin(step);
  double c = 1.0, si = 0.0;
  for (int i = 0; i < kSteps; ++i) {
    const double v = gapAlong(A, B, c * e1 + si * e2);
    if (v > g) {
      g = v;
      phi = i * step;
    }
    const double cNext = c * cs - si * sn;
    si = si * cs + c * sn;
    c = cNext;
  }
  double lo = phi - step, hi = phi + step;
  const double k = 0.5 * (std::sqrt(5.0) - 1.0);
  double x1 = hi - k * (hi - lo), x2 = lo + k * (hi - lo);
  double f1 = gapAlong(A, B, at(x1)), f2 = gapAlong(A, B, at(x2));
  for (int i = 0; i < 26; ++i) {
    if (f1 > f2) {
      hi = x2;
      x2 = x1;
      f2 = f1;
      x1 = hi - k * (hi - lo);
      f1 = gapAlong(A, B, at(x1));
    } else {
      lo = x1;
      x1 = x2;
      f1 = f2;
      x2 = lo + k * (hi - lo);
      f2 = gapAlong(A, B, at(x2));
    }
  }
  const V n = at(0.5 * (lo + hi));
  const double v = gapAlong(A, B, n);
  if (v > *bestGap) {
    *bestGap = v;
    *best = n;
  }
}

// Pattern search over the sphere of directions from n, keeping the largest gap.
void climb(const Round& A, const Round& B, V* best, double* bestGap, int directions, double last,
           double first = 0.05) {
  V n = *best;
  double g = *bestGap;
  double theta = first;
  // Directions about n, turned half a step on odd rounds so that a crease is not missed.
  double cosines[2][32], sines[2][32];
  directions = std::min(directions, 32);
  for (int h = 0; h < 2; ++h)
    for (int k = 0; k < directions; ++k) {
      const double a = (k + 0.5 * h) * (2.0 * M_PI / directions);
      cosines[h][k] = std::cos(a);
      sines[h][k] = std::sin(a);
    }
  for (int it = 0; it < 80 && theta > last; ++it) {
    V u, w;
    perpendicular(u, w, n, V{1.0, 0.0, 0.0}, V{0.0, 1.0, 0.0});
    V next = n;
    double gn = g;
    for (int k = 0; k < directions; ++k) {
      const V m = unit(n + (theta * cosines[it & 1][k]) * u + (theta * sines[it & 1][k]) * w);
      const double v = gapAlong(A, B, m);
      if (v > gn) {
        gn = v;
        next = m;
      }
    }
    if (gn > g) {
      n = next;
      g = gn;
    } else {
      theta *= 0.5;
    }
  }
  *best = n;
  *bestGap = g;
}

// Signed distance of the point p to s (negative inside) and the outward normal of the nearest
// boundary. Exact: inside a cylinder the nearest boundary is a cap plane or the side.
double pointDistance(const Round& s, V p, V* normal) {
  const V rel = p - s.c;
  const double z = dot(rel, s.a);
  if (s.capsule) {
    const V v = rel - std::clamp(z, -s.h, s.h) * s.a;
    const double l = std::sqrt(len2(v));
    *normal = l > 0.0 ? (1.0 / l) * v : V{0.0, 0.0, 0.0};
    return l - s.r;
  }
  const V radial = rel - z * s.a;
  const double pr = std::sqrt(len2(radial));
  const V out = pr > 0.0 ? (1.0 / pr) * radial : V{0.0, 0.0, 0.0};
  const V cap = (z < 0.0 ? -1.0 : 1.0) * s.a;
  const double ez = std::fabs(z) - s.h, er = pr - s.r;
  if (ez <= 0.0 && er <= 0.0) {
    *normal = ez > er ? cap : out;
    return std::max(ez, er);
  }
  const double rho = std::max(er, 0.0), zeta = std::max(ez, 0.0), l = std::sqrt(rho * rho + zeta * zeta);
  *normal = (1.0 / l) * (rho * out + zeta * cap);
  return l;
}

// The signed distance proved without a search: every gap along a direction is at most the signed
// distance, and a point of one shape lies no nearer to (no deeper in) the other than the shapes
// do, so a gap equal to a point's distance is the signed distance. Tried along the given normal,
// the line between the axes' closest points (sides crossing), the axes and the common normal,
// then along the nearest boundary's normal at the witness points, last along the best of each
// side's crease circle (a rim against a side). True with the distance, its normal (from B towards
// A) and A's point deepest in B; false with the crease circles' best directions when tried.
bool provedDistance(const Round& A, const Round& B, V seed, V cA, V cB, double* sepOut, V* nOut, V* pointOut,
                    V creases[2]) {
  V best{0.0, 0.0, 0.0};
  double lower = -DBL_MAX;
  auto offer = [&](V n) {
    if (len2(n) == 0.0) return;
    const double v = gapAlong(A, B, n);
    if (v > lower) {
      lower = v;
      best = n;
    }
  };
  auto witnesses = [&](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      // Where an extreme set is a disc or a segment, the pair of its points nearest each other.
      const V pB = supportPoint(B, best, supportPoint(A, -1.0 * best, cB));
      const V pA = supportPoint(A, -1.0 * best, pB);
      V nA, nB;
      const double inB = pointDistance(B, pA, &nB), inA = pointDistance(A, pB, &nA);
      // Proved to a hundredth of a millimetre.
      if (std::min(inA, inB) - lower <= 1e-5) {
        *sepOut = lower;
        *nOut = best;
        // A's witness, or B's carried onto A's face.
        *pointOut = inB <= inA ? pA : pB + lower * best;
        return true;
      }
      // The witnesses' nearest boundaries: B's outward normal at A's point, A's inward one at B's.
      offer(nB);
      offer(-1.0 * nA);
    }
    return false;
  };
  // The given normal and the axes' line first: most resting poses are proved there.
  offer(unit(seed));
  offer(unit(cA - cB));
  if (lower != -DBL_MAX && witnesses(1)) return true;
  const V common = unit(cross(A.a, B.a));
  for (const V& n : {common, -1.0 * common, A.a, -1.0 * A.a, B.a, -1.0 * B.a}) offer(n);
  if (witnesses(3)) return true;
  // A rim against a side: the largest gap lies on that side's crease circle.
  for (int i = 0; i < 2; ++i) {
    double v = -DBL_MAX;
    ridgeSearch(A, B, (i == 0 ? A : B).a, &creases[i], &v);
    offer(creases[i]);
  }
  return witnesses(2);
}

// The largest gap of the shapes over all directions (their signed distance): proved where a
// witness point allows, else searched from the given normal, the axes' common normal, the line
// between the axes' closest points, the axes, a coarse sweep of the sphere and each side's crease
// circle. True with that gap, its normal and
// the one contact at A's point deepest in B; false when apart beyond tau, or when contacts as deep
// as `held` along the given normal already hold the overlap.
bool deepestContact(double tau, double rA, double hA, double rB, double hB, bool capsuleB, const double pose[16],
                    const double seed[3], double held, double* sepOut, double nOut[3], double point[3]) {
  const V b = load(pose + 8), t = load(pose + 12);
  const Round A{V{0.0, 0.0, 0.0}, V{0.0, 0.0, 1.0}, rA, hA, false};
  const Round B{t, b, rB, hB, capsuleB};
  V cA, cB;
  segmentClosest(A.c, hA * A.a, B.c, hB * B.a, &cA, &cB);
  // The best of each side's crease circle, found on the way.
  V creases[2] = {V{0.0, 0.0, 0.0}, V{0.0, 0.0, 0.0}};
  {
    double proved;
    V n, p;
    if (provedDistance(A, B, load(seed), cA, cB, &proved, &n, &p, creases)) {
      if (proved > tau) return false;
      *sepOut = proved;
      store(n, nOut);
      store(p, point);
      return true;
    }
  }
  V best = unit(load(seed));
  double g = len2(best) > 0.0 ? gapAlong(A, B, best) : -DBL_MAX;
  const double seedGap = g;
  // Starts: the given normal, the axes' common normal, the line between the axes' closest points,
  // the axes, a coarse sweep of the sphere and the best of each side's crease circle.
  V starts[4] = {best, best, best, best};
  double startGaps[4] = {g, -DBL_MAX, -DBL_MAX, -DBL_MAX};
  auto offer = [&](V n) {
    if (len2(n) == 0.0) return;
    const double v = gapAlong(A, B, n);
    int worst = 0;
    for (int i = 1; i < 4; ++i)
      if (startGaps[i] < startGaps[worst]) worst = i;
    if (v > startGaps[worst]) {
      startGaps[worst] = v;
      starts[worst] = n;
    }
  };
  const V common = unit(cross(A.a, B.a));
  for (const V& n : {unit(cA - cB), common, -1.0 * common, A.a, -1.0 * A.a, B.a, -1.0 * B.a}) offer(n);
  for (const V& n : sweepDirections().n) offer(n);
  for (const V& n : creases) offer(n);
  // Contacts held as deep as the gap along the seed, which no start and no short climb from the
  // seed beats, already hold the overlap: the costly climbs are skipped.
  if (std::fabs(seedGap - held) <= 1e-4) {
    double top = -DBL_MAX;
    for (int i = 0; i < 4; ++i) top = std::max(top, startGaps[i]);
    V n = best;
    double v = seedGap;
    climb(A, B, &n, &v, 8, 1e-4);
    if (std::max(top, v) <= seedGap + 1e-5) return false;
  }
  // Each start climbed coarsely; only those ending within a millimetre of the best are refined (a
  // coarse climb stops within a ten-thousandth of a radian of its peak).
  double coarseTop = -DBL_MAX;
  for (int i = 0; i < 4; ++i) {
    if (startGaps[i] == -DBL_MAX) continue;
    climb(A, B, &starts[i], &startGaps[i], 8, 1e-4);
    coarseTop = std::max(coarseTop, startGaps[i]);
  }
  g = -DBL_MAX;
  for (int i = 0; i < 4; ++i) {
    if (startGaps[i] == -DBL_MAX || startGaps[i] < coarseTop - 1e-3) continue;
    climb(A, B, &starts[i], &startGaps[i], 8, 1e-6, 4e-4);
    if (startGaps[i] > g) {
      g = startGaps[i];
      best = starts[i];
    }
  }
  if (g > tau) return false;
  // The closest pair of the two extreme sets (points, segments or discs).
  V pA = supportPoint(A, -1.0 * best, cB), pB = supportPoint(B, best, pA);
  for (int i = 0; i < 4; ++i) {
    pA = supportPoint(A, -1.0 * best, pB);
    pB = supportPoint(B, best, pA);
  }
  *sepOut = g;
  store(best, nOut);
  store(pA, point);
  return true;
}

// Some contact lies within a tenth of a millimetre of the depth.
bool holdsDepth(const ZancContact* contacts, int32_t count, double depth) {
  for (int32_t i = 0; i < count; ++i)
    if (std::fabs(contacts[i].separation - depth) <= 1e-4) return true;
  return false;
}

double rimObjective(void* k, const double x[2]) { return ZancRimRimObjective(static_cast<const double*>(k), x); }
void rimGradient(void* k, double out[2], const double x[2]) {
  ZancRimRimGradient(static_cast<const double*>(k), out, x);
}

}  // namespace

void ZancPerpendicularFrame(double first[3], double second[3], const double axis[3], const double v[3],
                            const double w[3]) {
  const V a = load(axis);
  V s = cross(a, load(v));
  if (len2(s) < 1e-15) {
    s = cross(a, load(w));
    if (len2(s) < 1e-15) {
      int i = 0;
      for (int k = 1; k < 3; ++k)
        if (std::fabs(axis[k]) < std::fabs(axis[i])) i = k;
      const int j = (i + 1) % 3, k = (j + 1) % 3;
      double q[3];
      q[i] = 0.0;
      q[j] = axis[k];
      q[k] = -axis[j];
      s = load(q);
    }
  }
  s = unit(s);
  store(s, second);
  store(cross(s, a), first);
}

double ZancRimRimObjective(const double k[10], const double th[2]) {
  const double cA = std::cos(th[0]), sA = std::sin(th[0]), cB = std::cos(th[1]), sB = std::sin(th[1]);
  const double rA = k[8], rB = k[9];
  return rB * (cB * k[2] + sB * k[3]) - rA * (cA * k[0] + sA * k[1]) -
         rA * rB * (cA * cB * k[4] + cA * sB * k[5] + sA * cB * k[6] + sA * sB * k[7]);
}

void ZancRimRimGradient(const double k[10], double out[2], const double th[2]) {
  const double cA = std::cos(th[0]), sA = std::sin(th[0]), cB = std::cos(th[1]), sB = std::sin(th[1]);
  const double rA = k[8], rB = k[9];
  out[0] = -rA * (-sA * k[0] + cA * k[1]) - rA * rB * (-sA * cB * k[4] - sA * sB * k[5] + cA * cB * k[6] + cA * sB * k[7]);
  out[1] = rB * (-sB * k[2] + cB * k[3]) - rA * rB * (-cA * sB * k[4] + cA * cB * k[5] - sA * sB * k[6] + sA * cB * k[7]);
}

namespace {

// The core; bit i of *underA is set when point i lies on B's cap inside A (not on A's cap face).
bool cylinderCore(double* sepOut, double nOut[3], double* offOut, double (*points)[3], int32_t* marks,
                  int32_t* count, uint32_t* underA, uint16_t* features, double tau, double rA, double hA, double rB,
                  double hB, const double pose[16], bool capsuleMode) {
  *count = 0;
  *underA = 0;
  const Pose P{load(pose), load(pose + 4), load(pose + 8), load(pose + 12)};
  const V z{0.0, 0.0, 1.0};
  const V b = P.b, t = P.t;
  const double bz = b.z;
  const double lambda2 = b.x * b.x + b.y * b.y;
  V j, m, e, w;
  if (lambda2 >= 1e-15) {
    j = unit(V{b.y, -b.x, 0.0});
    m = cross(j, b);
    e = unit(V{-b.y, b.x, 0.0});
    w = V{e.y, -e.x, 0.0};
  } else {
    j = V{0.0, 1.0, 0.0};
    m = V{1.0, 0.0, 0.0};
    e = P.yB;
    w = P.xB;
  }
  const V X = dot(t, b) - bz * t.z > 0.0 ? t - hB * b : t + hB * b;
  const double ZA = bz * dot(X, b) - t.z > 0.0 ? -hA : hA;

  struct Best {
    bool set = false;
    double d = 0.0, off = 0.0;
    V n{0, 0, 0};
    uint16_t features = 0;
    V a1, a2, b1, b2;
    bool rimRim = false;
    V point;
  } best;
  bool separated = false;
  auto consider = [&](V nh, double d, double off, uint16_t f, V a1, V a2, V b1, V b2) {
    if (best.set && !(d > best.d)) return;
    const double s = dot(nh, t) > 0.0 ? -1.0 : 1.0;
    best.set = true;
    best.d = d;
    best.off = off;
    best.n = s * nh;
    best.features = f;
    best.a1 = a1;
    best.a2 = a2;
    best.b1 = b1;
    best.b2 = b2;
    best.rimRim = false;
    if (d > tau) separated = true;
  };
  V f1, f2, g1, g2;
  // 1: A's cap.
  {
    const double d = std::fabs(t.z) - (hA + hB * std::fabs(bz) + rB * std::fabs(m.z));
    perpendicular(f1, f2, z, b, t);
    consider(z, d, -hA - d, 0x0002, f1, f2, m, j);
    if (separated) return false;
  }
  // 2: B's cap (in capsule mode a separation test only).
  {
    const double tb = std::fabs(dot(t, b));
    const double d = tb - (hB + hA * std::fabs(bz) + rA * std::fabs(dot(w, b)));
    if (capsuleMode) {
      if (d > tau) return false;
    } else {
      perpendicular(g1, g2, b, z, t);
      consider(b, d, hB - tb, 0x0200, w, e, g1, g2);
      if (separated) return false;
    }
  }
  // 3: the sides.
  {
    V nh = lambda2 < 1e-15 ? V{t.x, t.y, 0.0} : V{-b.y, b.x, 0.0};
    if (len2(nh) >= 1e-15) {
      nh = unit(nh);
      const double d = std::fabs(dot(nh, t)) - (rA + rB);
      perpendicular(f1, f2, z, b, t);
      perpendicular(g1, g2, b, z, t);
      consider(nh, d, -rA - d, 0x0303, f1, f2, g1, g2);
      if (separated) return false;
    }
  }
  if (std::fabs(bz) > 1e-8) {
    // 4: A's side against B's cap centre.
    const V v = unit(V{-X.x, -X.y, dot(X, b) / bz - X.z});
    const V h{rB * v.x, rB * v.y, 0.0};
    if (len2(h) > 1e-15) {
      const V nh = unit(h);
      V k = cross(nh, b);
      if (len2(k) > 1e-15) {
        k = unit(k);
        const V m4 = cross(b, k);
        const double d = std::fabs(dot(nh, t)) - (hB * std::fabs(dot(nh, b)) + rB * std::fabs(dot(nh, m4)) + rA);
        consider(nh, d, -rA - d, 0x0303, nh, V{-nh.y, nh.x, 0.0}, m4, k);
        if (separated) return false;
      }
    }
    // 5: A's rim against B's side through the piercing point.
    const double sg = (ZA - t.z) / bz;
    const V Y = t + sg * b - V{0.0, 0.0, ZA};
    const V R = rA * unit(Y);
    const V q = R - dot(R, b) * b;
    if (len2(q) > 1e-15) {
      const V nh = unit(q);
      V p{-nh.y, nh.x, 0.0};
      if (len2(p) > 1e-15) {
        p = unit(p);
        const V pp{p.y, -p.x, 0.0};
        const double tn = std::fabs(dot(nh, t));
        const double d = tn - (rA * std::fabs(dot(pp, nh)) + hA * std::fabs(nh.z) + rB);
        consider(nh, d, rB - tn, 0x0303, pp, p, nh, cross(b, nh));
        if (separated) return false;
      }
    }
  }
  // 6: A's side against B's rim.
  {
    const V om{-X.x, -X.y, 0.0};
    V q = om - dot(om, b) * b;
    if (len2(q) > 1e-15) {
      q = unit(q);
      const V R{X.x + rB * q.x, X.y + rB * q.y, 0.0};
      if (len2(R) > 1e-15) {
        const V nh = unit(R);
        // B's whole extent along the axis, not only that of the rim point towards it: with the
        // rim point's alone, overlapping cylinders could count as apart.
        const double nb = dot(nh, b);
        const double d = std::fabs(dot(nh, t)) - (hB * std::fabs(nb) + rB * std::sqrt(std::fmax(0.0, 1.0 - nb * nb)) + rA);
        perpendicular(f1, f2, z, nh, t);
        consider(nh, d, -rA - d, 0x0103, f1, f2, q, cross(b, q));
        if (separated) return false;
      }
    }
  }
  // 7: A's rim against B's side through the nearest rim point.
  {
    const V v = t - V{0.0, 0.0, ZA};
    const V vp = v - dot(v, b) * b;
    V u{vp.x, vp.y, 0.0};
    if (len2(u) > 1e-15) {
      u = unit(u);
      const V Pp{rA * u.x - t.x, rA * u.y - t.y, ZA - t.z};
      const V g = Pp - dot(Pp, b) * b;
      if (len2(g) > 1e-15) {
        const V nh = unit(g);
        const double tn = std::fabs(dot(nh, t));
        // A's whole extent along the axis (see axis 6).
        const double d = tn - (rA * std::sqrt(nh.x * nh.x + nh.y * nh.y) + hA * std::fabs(nh.z) + rB);
        perpendicular(g1, g2, b, nh, t);
        consider(nh, d, rB - tn, 0x0301, u, V{-u.y, u.x, 0.0}, g1, g2);
        if (separated) return false;
      }
    }
  }
  // 8: rim against rim, when each rim lies wholly beyond the other cylinder's cap plane.
  {
    double bestD2 = 0.0;
    double ZB = 0.0, ZAp = 0.0;
    bool first = true;
    for (double zb : {-hB, hB})
      for (double za : {-hA, hA}) {
        const double d2 = len2(t + zb * b - V{0.0, 0.0, za});
        if (first || d2 < bestD2) {
          bestD2 = d2;
          ZB = zb;
          ZAp = za;
          first = false;
        }
      }
    const V CB = t + ZB * b, CA{0.0, 0.0, ZAp};
    const double zeta = std::sqrt(std::fmax(0.0, 1.0 - bz * bz));
    const double delta = dot(CA - t, b);
    if (std::fabs(CB.z) >= std::fabs(ZAp) && std::fabs(CB.z - ZAp) >= rB * zeta && std::fabs(delta) >= std::fabs(ZB) &&
        std::fabs(delta - ZB) >= rA * zeta) {
      const V D = CB - CA;
      double k[10] = {D.x, D.y, dot(D, P.xB), dot(D, P.yB), P.xB.x, P.yB.x, P.xB.y, P.yB.y, rA, rB};
      double th[2] = {0.0, 0.0};
      ZancConjugateGradientMinimize(th, 0.001, 0.001, {rimObjective, k}, {rimGradient, k});
      const V PA = CA + rA * V{std::cos(th[0]), std::sin(th[0]), 0.0};
      const V PB = CB + (rB * std::cos(th[1])) * P.xB + (rB * std::sin(th[1])) * P.yB;
      const V nh = unit(PB - PA);
      const double nxy2 = nh.x * nh.x + nh.y * nh.y;
      const double supA = nxy2 < 1e-15 ? hA : rA * std::sqrt(nxy2) + hA * std::fabs(nh.z);
      const V kk = cross(b, nh);
      const double supB =
          len2(kk) < 1e-15 ? hB : rB * std::fabs(dot(cross(b, unit(kk)), nh)) + hB * std::fabs(dot(nh, b));
      const double tn = std::fabs(dot(nh, t));
      const double d = tn - (supA + supB);
      if (!best.set || d > best.d) {
        best.set = true;
        best.d = d;
        best.off = supB - tn;
        best.n = (dot(nh, t) > 0.0 ? -1.0 : 1.0) * nh;
        best.features = 0x0000;
        best.rimRim = true;
        best.point = 0.5 * (PA + PB);
        if (d > tau) return false;
      }
    }
  }
  if (!best.set) return false;
  *sepOut = best.d;
  *offOut = best.off;
  store(best.n, nOut);
  *features = best.features;
  Points out{points, marks};
  if (best.rimRim) {
    out.add(best.point, -1);
  } else {
    // A cap facing a cap tipped by no more than a hair (a rim rising a quarter of tau): the
    // diameters along A's own axes, and B's over them, so the foot's points stay put from step to
    // step instead of turning with the way the tilt leans.
    if (!capsuleMode && (best.features == 0x0002 || best.features == 0x0200) && std::fabs(bz) > 0.99 &&
        std::fmax(rA, rB) * std::sqrt(lambda2) <= 0.25 * tau) {
      best.a1 = V{1.0, 0.0, 0.0};
      best.a2 = V{0.0, 1.0, 0.0};
      best.b1 = unit(best.a1 - b.x * b);
      best.b2 = cross(b, best.b1);
    }
    capCrossPoints(out, P, rA, hA, best.a1, best.a2, rB, hB, best.b1, best.b2, capsuleMode);
  }
  *count = out.n;
  *underA = out.underA;
  return out.n > 0;
}

}  // namespace

bool ZancCylinderCylinderCore(double* sepOut, double nOut[3], double* offOut, double (*points)[3], int32_t* marks,
                              int32_t* count, uint16_t* features, double tau, double rA, double hA, double rB,
                              double hB, const double pose[16], bool capsuleMode) {
  uint32_t underA;
  return cylinderCore(sepOut, nOut, offOut, points, marks, count, &underA, features, tau, rA, hA, rB, hB, pose,
                      capsuleMode);
}

namespace {

// Crossed axes closer to parallel than this leave the sides no single common perpendicular.
constexpr double kCrossedCos = 0.9;
// Motion across the sides' common normal allowed, as a share of the motion along the axis.
constexpr double kLevelAcrossShare = 0.25;

// Cylinder P lying crossed on cylinder R, their sides level (the side-to-side separation along
// the axes' common perpendicular n within tau either way), the foot of that perpendicular on R
// but a little beyond P's end, P's end rim within tau of R (the caller has found the pair within
// tau), and P moving along its own axis towards the foot: a pipe carried along a roller conveyor,
// its end coming to the next roller.
// The nearest points are then P's end rim and R's side, with a normal tipped back by some degrees
// from n; the solver holds P off R along that normal and throws it up, though the rim passes
// tangent over R's top. The contact P will have once over R stands instead: under P's lowest
// generator, with normal n (from R towards P) and the sides' separation.
// The motion is read on R's axis under the foot, where R's turn about its own axis (a driven
// roller's) adds nothing. At rest, leaving, climbing or falling onto R, the pair keeps its contacts.
bool levelSideAhead(const ZancModel* mP, const double* TP, double rP, double hP, const ZancModel* mR,
                    const double* TR, double rR, double hR, double tau, double nOut[3], double point[3],
                    double* sepOut) {
  const V aP{TP[8], TP[9], TP[10]}, aR{TR[8], TR[9], TR[10]};
  const V cP{TP[12], TP[13], TP[14]}, cR{TR[12], TR[13], TR[14]};
  const double ab = dot(aP, aR);
  if (!(std::fabs(ab) < kCrossedCos)) return false;
  V n = unit(cross(aP, aR));
  const V w0 = cP - cR;
  double d = dot(n, w0);
  if (d < 0.0) {
    n = -1.0 * n;
    d = -d;
  }
  const double sep = d - rP - rR;
  if (!(std::fabs(sep) <= tau)) return false;
  // The feet of the common perpendicular: cP + sP aP and cR + sR aR.
  const double denom = 1.0 - ab * ab, pw = dot(aP, w0), rw = dot(aR, w0);
  const double sP = (ab * rw - pw) / denom, sR = (rw - ab * pw) / denom;
  const double ahead = std::fabs(sP) - hP;
  if (!(ahead > 0.0)) return false;
  // The end of P's lowest generator on R's length.
  const double e = sP > 0.0 ? hP : -hP;
  if (!(std::fabs(dot(cP + e * aP - rP * n - cR, aR)) <= hR)) return false;
  // No point of P's end rim comes within tau of R's side further ahead than this: the rim lies no
  // lower than the sides, and its points aside reach nearer R's axis, across it, by rP |ab| at most.
  const double low = rR + std::fmin(sep, 0.0);
  const double reach = std::sqrt(std::fmax(0.0, (rR + tau) * (rR + tau) - low * low)) + rP * std::fabs(ab);
  if (!(ahead * std::sqrt(denom) <= reach)) return false;
  double foot[3], vP[3], vR[3];
  store(cR + sR * aR, foot);
  ZancPair::pointVelocity(mP, TP, foot, vP);
  ZancPair::pointVelocity(mR, TR, foot, vR);
  const V u{vP[0] - vR[0], vP[1] - vR[1], vP[2] - vR[2]};
  const double forward = (sP > 0.0 ? 1.0 : -1.0) * dot(u, aP);
  if (!(forward > 0.0) || !(std::fabs(dot(u, n)) <= kLevelAcrossShare * forward)) return false;
  store(n, nOut);
  // Over R's axis, on the line of P's lowest generator: there R's turn moves nothing along n. At
  // the rim itself a driven roller's surface, carried on, rises under P and lifts it.
  store(cP + sP * aP - rP * n, point);
  *sepOut = sep;
  return true;
}

// The contacts at the shapes' nearest points.
int32_t nearestContacts(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const ZancCylinder* A = reinterpret_cast<const ZancCylinder*>(pair->model[0]->geometry);
  const ZancCylinder* B = reinterpret_cast<const ZancCylinder*>(pair->model[1]->geometry);
  const double tau = ZancPair::threshold(pair);
  double pose[16];
  ZancPair::relative(TA, TB, pose);
  double sep = DBL_MAX, n[3], off, points[16][3];
  int32_t marks[16], count;
  uint32_t underA = 0;
  uint16_t features;
  // The core writes sep only when no axis separated the cylinders beyond tau.
  const bool found = cylinderCore(&sep, n, &off, points, marks, &count, &underA, &features, tau, A->radius,
                                  A->halfHeight, B->radius, B->halfHeight, pose, false);
  if (!found && !(sep <= tau)) {
    ZancPair::clear(result);
    return 0;
  }
  if (!found) count = 0;
  ZancPair::clear(result);
  if (ZancPair::contactLimit(pair, result) == 0) return 1;
  // A cap facing a cap: the winning axis is a cap's and the axes nearly parallel.
  const bool capOnCap = (features == 0x0002 || features == 0x0200) && std::fabs(pose[10]) > 0.99;
  // A point lies inside B by its height over B's face along n (off). Facing a cap, a point of B's
  // cap inside A lies as deep under A's cap face along n: measured against B's own face it would
  // have no depth, and a small cap on a larger one off its centre would bear on a line only.
  auto depthOf = [&](const double q[3], bool onB, const double nn[3], double o, const double* at) {
    const double over = ZancPair::dot(nn, q) - o;
    if (!capOnCap) return over;
    if (!onB) {
      // A point of A's cap lies under B's cap face by its own height, not the pair's: a cap tipped
      // a hair leaves its raised side over the other's face.
      const double nb = nn[0] * at[8] + nn[1] * at[9] + nn[2] * at[10];
      if (!(std::fabs(nb) > 0.99)) return over;
      const double rise =
          (nb > 0.0 ? 1.0 : -1.0) * ((q[0] - at[12]) * at[8] + (q[1] - at[13]) * at[9] + (q[2] - at[14]) * at[10]);
      return (rise - B->halfHeight) / std::fabs(nb);
    }
    if (!(std::fabs(nn[2]) > 0.99)) return over;
    const double ZA = nn[2] < 0.0 ? A->halfHeight : -A->halfHeight;
    return std::min(over, (ZA - q[2]) / nn[2]);
  };
  double depths[16];
  for (int32_t i = 0; i < count; ++i) depths[i] = depthOf(points[i], (underA >> i) & 1u, n, off, pose);
  // A cap facing a cap, across a gap or sunk: across a gap the cap diameters reach nothing, and
  // sunk they reach only the sunk side of a cap tipped a hair; either way a cylinder standing on
  // another rocked. The points are found with B moved along n until it sinks tau into A, and keep
  // their own separation: the whole foot within tau bears.
  if (capOnCap && tau > 0.0) {
    double moved[16];
    for (int k = 0; k < 16; ++k) moved[k] = pose[k];
    const double shift = sep + tau;
    for (int k = 0; k < 3; ++k) moved[12 + k] += shift * n[k];
    double msep = DBL_MAX, mn[3], moff, mpoints[16][3];
    int32_t mmarks[16], mcount = 0;
    uint32_t munderA = 0;
    uint16_t mfeatures;
    if (cylinderCore(&msep, mn, &moff, mpoints, mmarks, &mcount, &munderA, &mfeatures, tau, A->radius,
                     A->halfHeight, B->radius, B->halfHeight, moved, false) &&
        msep < 0.0 && (mfeatures == 0x0002 || mfeatures == 0x0200)) {
      count = mcount;
      for (int32_t i = 0; i < count; ++i) {
        marks[i] = mmarks[i];
        // B's own points go back with B.
        const bool onB = (munderA >> i) & 1u;
        depths[i] = depthOf(mpoints[i], onB, mn, moff, moved) + shift;
        for (int k = 0; k < 3; ++k) points[i][k] = mpoints[i][k] - (onB ? shift * n[k] : 0.0);
      }
    }
  }
  double N[3];
  ZancPair::rotate(TA, n, N);
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = N[k];
  ZancContact local[17];
  int32_t stored = 0;
  for (int32_t i = 0; i < count && stored < result->contactMaxCount; ++i) {
    const double depth = depths[i];
    // Overlapping: points at least a hundredth as deep as the pair. Apart within tau, or a cap's
    // foot on a cap: the points within tau, which 0.01 * sep would always refuse.
    const bool keep = sep < 0.0 && !capOnCap ? depth < 0.01 * sep : depth <= tau;
    if (!keep || marks[i] == -2) continue;
    double position[3];
    ZancPair::toWorld(TA, points[i], position);
    uint16_t surface = static_cast<uint16_t>(marks[i] & 0xFFFF);
    if (marks[i] == 1) {
      for (int k = 0; k < 3; ++k) position[k] += depth * N[k];
      surface = 0;
    }
    ZancPair::setContact(local[stored++], position, N, depth, features, surface, 0, 0);
  }
  // The axes tried above need not hold the shapes' least overlap, and their cap diameters can miss
  // the contact (sides crossing, a rim into a side): without a point as deep as the shapes overlap,
  // add the deepest one.
  double deep, dn[3], point[3], deepest = DBL_MAX;
  for (int32_t i = 0; i < stored; ++i) deepest = std::min(deepest, local[i].separation);
  const bool near = deepestContact(tau, A->radius, A->halfHeight, B->radius, B->halfHeight, false, pose, n, deepest,
                                   &deep, dn, point);
  // No point lies deeper than the shapes overlap.
  if (near)
    for (int32_t i = 0; i < stored; ++i) local[i].separation = std::max(local[i].separation, deep);
  if (near && !holdsDepth(local, stored, deep) && stored < result->contactMaxCount) {
    double position[3], worldNormal[3];
    ZancPair::rotate(TA, dn, worldNormal);
    ZancPair::toWorld(TA, point, position);
    if (stored == 0)
      for (int k = 0; k < 3; ++k) result->contactsNormal[k] = worldNormal[k];
    ZancPair::setContact(local[stored++], position, worldNormal, deep, features, 0, 0, 0);
  }
  if (stored == 0) return 0;
  const int32_t kept = ZancContactSimplify(result->contactsNormal, local, stored, result, nullptr, 0);
  result->contactCount = kept;
  return kept > 0 ? 1 : 0;
}

}  // namespace

int32_t ZancCylinderCylinder(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const int32_t found = nearestContacts(pair, result, TA, TB);
  if (found != 1 || result->contactCount < 1) return found;
  const ZancCylinder* A = reinterpret_cast<const ZancCylinder*>(pair->model[0]->geometry);
  const ZancCylinder* B = reinterpret_cast<const ZancCylinder*>(pair->model[1]->geometry);
  const double tau = ZancPair::threshold(pair);
  // Either one may be the pipe coming onto the other; the normal points from B towards A.
  double n[3], at[3], sep;
  const bool aOnto = levelSideAhead(pair->model[0], TA, A->radius, A->halfHeight, pair->model[1], TB, B->radius,
                                    B->halfHeight, tau, n, at, &sep);
  if (!aOnto && !levelSideAhead(pair->model[1], TB, B->radius, B->halfHeight, pair->model[0], TA, A->radius,
                                A->halfHeight, tau, n, at, &sep))
    return found;
  if (!aOnto)
    for (double& c : n) c = -c;
  ZancPair::clear(result);
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = n[k];
  ZancContact one;
  ZancPair::setContact(one, at, n, sep, 0x0303, 0, 0, 0);
  result->contactCount = ZancContactSimplify(result->contactsNormal, &one, 1, result, nullptr, 0);
  return result->contactCount > 0 ? 1 : 0;
}

bool OverlapCylinderSphere(double* separation, double normal[3], double point[3], uint16_t* features,
                           double* radiusOut, double tau, double r, double h, double rho, const double q[3]) {
  const double pr = std::sqrt(q[0] * q[0] + q[1] * q[1]);
  enum { kCap, kSide, kRim } feature = kCap;
  double best = std::fabs(q[2]) - rho - h;
  bool separated = best > tau;
  double v[3] = {0.0, 0.0, 0.0};
  if (!separated) {
    const double side = pr - r - rho;
    if (side > best) {
      best = side;
      feature = kSide;
      separated = side > tau;
    }
  }
  if (!separated && best >= -rho && pr > r && std::fabs(q[2]) > h) {
    const double R[3] = {(r / pr) * q[0], (r / pr) * q[1], q[2] > 0.0 ? h : -h};
    for (int k = 0; k < 3; ++k) v[k] = R[k] - q[k];
    const double L = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (L > 0.0)
      for (double& x : v) x /= L;
    const double rim = L - rho;
    if (rim > best) {
      best = rim;
      feature = kRim;
      separated = rim > tau;
    }
  }
  *separation = best;
  switch (feature) {
    case kCap:
      normal[0] = normal[1] = 0.0;
      normal[2] = q[2] > 0.0 ? -1.0 : 1.0;
      *features = 0x0302;
      *radiusOut = 0.0;
      break;
    case kSide:
      if (!(best < tau)) return false;  // a side exactly tau apart counts as apart; nothing written
      if (pr > 0.0) {
        normal[0] = -q[0] / pr;
        normal[1] = -q[1] / pr;
        normal[2] = 0.0;
      } else {
        normal[0] = normal[1] = 0.0;
        normal[2] = 1.0;
      }
      *features = 0x0303;
      *radiusOut = r;
      break;
    case kRim:
      for (int k = 0; k < 3; ++k) normal[k] = v[k];
      *features = 0x0301;
      *radiusOut = 0.0;
      break;
  }
  for (int k = 0; k < 3; ++k) point[k] = q[k] + rho * normal[k];
  return !separated;
}

namespace {

// As for two cylinders: without a candidate as deep as the shapes overlap, add the deepest point.
int32_t addDeepest(double* sep, double (*normals)[3], double (*points)[3], int32_t* marks, int32_t* endIndices,
                   int32_t n, double tau, double rA, double hA, double rB, double hB, const double pose[16],
                   const double seed[3]) {
  double deep, dn[3], point[3];
  if (n >= 18) return n;
  // The search starts from the deepest candidate's normal.
  int32_t deepestAt = -1;
  for (int32_t i = 0; i < n; ++i)
    if (marks[i] != -2 && (deepestAt < 0 || sep[i] < sep[deepestAt])) deepestAt = i;
  const double* start = deepestAt >= 0 ? normals[deepestAt] : seed;
  const double deepestSep = deepestAt >= 0 ? sep[deepestAt] : DBL_MAX;
  if (!deepestContact(tau, rA, hA, rB, hB, true, pose, start, deepestSep, &deep, dn, point)) return n;
  bool held = false;
  for (int32_t i = 0; i < n; ++i) {
    if (marks[i] == -2) continue;
    sep[i] = std::max(sep[i], deep);  // no point deeper than the shapes overlap
    held = held || std::fabs(sep[i] - deep) <= 1e-4;
  }
  if (held) return n;
  sep[n] = deep;
  for (int k = 0; k < 3; ++k) {
    normals[n][k] = dn[k];
    points[n][k] = point[k];
  }
  marks[n] = 0;
  endIndices[n] = 0;
  return n + 1;
}

}  // namespace

int32_t ZancCylinderCapsuleContacts(double* sep, double (*normals)[3], double (*points)[3], int32_t* marks,
                                    uint16_t* features, double tau, double rA, double hA, double rB, double hB,
                                    const double pose[16], int32_t* endIndices) {
  const V b = load(pose + 8), t = load(pose + 12);
  const V E0 = t - hB * b, E1 = t + hB * b;
  int32_t n = 0;
  *features = 0;
  const V ends[2] = {E0, E1};
  for (int e = 0; e < 2; ++e) {
    double q[3], radiusOut;
    store(ends[e], q);
    if (!OverlapCylinderSphere(&sep[n], normals[n], points[n], features, &radiusOut, tau, rA, hA, rB, q)) continue;
    const double along = dot(load(points[n]) - ends[e], b);
    if (e == 0 ? !(along <= tau) : !(along >= -tau)) continue;  // the inner half of the end sphere
    for (int k = 0; k < 3; ++k) points[n][k] += sep[n] * normals[n][k];
    marks[n] = 0;
    endIndices[n] = e == 0 ? -1 : 1;
    ++n;
  }
  const double none[3] = {0.0, 0.0, 0.0};
  if (n == 2) return addDeepest(sep, normals, points, marks, endIndices, n, tau, rA, hA, rB, hB, pose, normals[0]);
  const V dB = (2.0 * hB) * b, dA{0.0, 0.0, 2.0 * hA};
  const V k = cross(dA, dB);
  const double k2 = len2(k);
  if (!(k2 > 0.0))
    return addDeepest(sep, normals, points, marks, endIndices, n, tau, rA, hA, rB, hB, pose,
                      n > 0 ? normals[0] : none);
  const V r0 = E0 - V{0.0, 0.0, -hA};
  const double sB = dot(cross(r0, dA), k) / k2, sA = dot(cross(r0, dB), k) / k2;
  const V P = E0 + sB * dB;
  store(P, points[n]);
  // Side against side only while the capsule's axis passes outside the cylinder's side: one that
  // passes through the cylinder meets a cap or goes deep, which the core measures; the side's point
  // would lie anywhere around the cylinder, far from the capsule.
  const bool axisOutside = P.x * P.x + P.y * P.y >= rA * rA;
  if (sB >= 0.0 && sB <= 1.0 && sA >= 0.0 && sA <= 1.0 && axisOutside) {
    V nu{P.x, P.y, 0.0};
    const double L = std::sqrt(len2(nu));
    const double s = L - (rB + rA);
    // Crossed sides touch within tau too, at their gap.
    if (L > 0.0 && s <= tau) {
      nu = (1.0 / L) * nu;
      sep[n] = s;
      store(V{rA * nu.x, rA * nu.y, P.z}, points[n]);
      store(-1.0 * nu, normals[n]);
      marks[n] = 0;
      endIndices[n] = 0;
      ++n;
    }
    // Sides apart beyond tau here means the shapes are.
    if (n == 0) return 0;
    return addDeepest(sep, normals, points, marks, endIndices, n, tau, rA, hA, rB, hB, pose, normals[n - 1]);
  }
  double off, cn[3] = {0.0, 0.0, 0.0};
  int32_t added = 0;
  double coreSep = DBL_MAX;
  if (ZancCylinderCylinderCore(&coreSep, cn, &off, points + n, marks + n, &added, features, tau, rA, hA, rB, hB, pose,
                               true)) {
    for (int32_t i = n; i < n + added; ++i) {
      endIndices[i] = 0;
      for (int c = 0; c < 3; ++c) normals[i][c] = cn[c];
      sep[i] = dot(load(cn), load(points[i])) - off;
      if (marks[i] == 1) {
        for (int c = 0; c < 3; ++c) points[i][c] += sep[i] * cn[c];
        marks[i] = 0;
      } else if (marks[i] == -2) {
        sep[i] = 0.0;
      }
    }
    n += added;
  }
  // The core proves only its cylindrical part apart; with no end contact either, the capsule is.
  if (n == 0 && !(coreSep <= tau)) return 0;
  return addDeepest(sep, normals, points, marks, endIndices, n, tau, rA, hA, rB, hB, pose, cn);
}

int32_t ZancCylinderCapsule(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const ZancCylinder* A = reinterpret_cast<const ZancCylinder*>(pair->model[0]->geometry);
  const ZancCapsule* B = reinterpret_cast<const ZancCapsule*>(pair->model[1]->geometry);
  const double tau = ZancPair::threshold(pair);
  double pose[16];
  ZancPair::relative(TA, TB, pose);
  double sep[18], normals[18][3], points[18][3];
  int32_t marks[18], ends[18];
  uint16_t features;
  const int32_t count = ZancCylinderCapsuleContacts(sep, normals, points, marks, &features, tau, A->radius,
                                                    A->halfHeight, B->radius, B->halfLength, pose, ends);
  ZancPair::clear(result);
  if (count == 0) return 0;
  if (ZancPair::contactLimit(pair, result) == 0) return 1;
  ZancContact local[18];
  int32_t stored = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (marks[i] == -2) continue;
    double position[3], n[3];
    ZancPair::toWorld(TA, points[i], position);
    ZancPair::rotate(TA, normals[i], n);
    ZancPair::setContact(local[stored++], position, n, sep[i], features, static_cast<uint16_t>(marks[i] & 0xFFFF), 0,
                         ends[i]);
  }
  if (stored == 0) return 0;
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = local[0].normal[k];
  const int32_t kept = ZancContactSimplify(result->contactsNormal, local, stored, result, nullptr, 0);
  result->contactCount = kept;
  return kept > 0 ? 1 : 0;
}

namespace {
// A cylinder's axis this close to the plane's normal (within about a degree) stands on its cap.
constexpr double kCapOnPlane = 0.9998;

// The plane's own y axis, or where the plane slopes in the world (`up`, the world's z axis in the
// plane's frame, given), the direction up that slope along the plane.
V footAxis(const double* up) {
  if (up) {
    const double len = std::sqrt(up[0] * up[0] + up[1] * up[1]);
    if (len > 1e-9) return V{up[0] / len, up[1] / len, 0.0};
  }
  return V{0.0, 1.0, 0.0};
}

bool cylinderPlaneContacts(double* sepOut, double (*points)[3], int32_t* count, double tau, double r, double h,
                           const double pose[16], const double* up) {
  const V a = load(pose + 8), g = load(pose + 12);
  V k, m;
  const double lean2 = a.x * a.x + a.y * a.y;
  // A cap on the plane tipped by no more than a hair (its rim rising a quarter of tau): lines fixed
  // on the plane, so the foot's points stay put from step to step instead of turning with the way
  // the tilt leans. On a sloped plane they run up and across the slope, where a cylinder held by
  // friction leans and slides: along the plane's own axes, a plane turned about its normal left
  // the foot reaching only part of the radius down the slope, and it tipped over.
  const V e = footAxis(up);
  if (lean2 < 1e-15) {
    k = e;
    m = cross(e, V{0.0, 0.0, 1.0});
  } else if (r * std::sqrt(lean2) <= 0.25 * tau) {
    k = unit(e - (e.x * a.x + e.y * a.y) * a);
    m = cross(k, a);
  } else {
    k = unit(V{a.y, -a.x, 0.0});
    m = cross(k, a);
  }
  const double sep = g.z - (std::fabs(a.z) * h + std::fabs(m.z) * r);
  *sepOut = sep;
  if (sep > tau) return false;
  const V K = r * k, M = r * m, H = h * a;
  auto add = [&](V p) {
    if (*count < 16) store(p, points[(*count)++]);
  };
  // Above the plane by a gap within tau, the cylinder touches where it comes within tau; so does a
  // cap on the plane, sunk or not: taken only where it is sunk, the foot of a cap tipped a hair
  // shrank to its sunk side and a cylinder stood on it rocked from edge to edge.
  const double level = sep >= 0.0 || std::fabs(a.z) > kCapOnPlane ? tau : 0.0;
  // The part s in [-1, 1] of start + s*dir with z <= level; false when empty.
  auto below = [level](V start, V dir, double* lo, double* hi) {
    *lo = -1.0;
    *hi = 1.0;
    if (dir.z > 0.0) {
      *hi = std::fmin(*hi, (level - start.z) / dir.z);
    } else if (dir.z < 0.0) {
      *lo = std::fmax(*lo, (level - start.z) / dir.z);
    } else {
      return start.z <= level;
    }
    return *lo <= *hi;
  };
  // Opposite points of the rim side by side: the iterative solver's sweeps follow this order, and
  // taken around the rim they left an error that turned with it, so a small standing cylinder
  // wobbled on its rim and never slept.
  const V starts[4] = {g + K, g - K, g + M, g - M};
  double lo, hi;
  for (const V& s : starts)
    if (below(s, H, &lo, &hi)) {
      add(s + lo * H);
      add(s + hi * H);
    }
  for (double side : {1.0, -1.0}) {
    const V c = g + side * H;
    if (below(c, M, &lo, &hi)) {
      if (lo > -1.0) add(c + lo * M);
      if (hi < 1.0) add(c + hi * M);
    }
  }
  if (*count == 0) {
    if (a.z * a.z > 0.9999999999)
      add(a.z >= 0.0 ? g - H : g + H);
    else if (a.z * a.z >= 1e-10)
      add(a.z >= 0.0 ? g - M - H : g - M + H);
    else
      add(V{g.x, g.y, g.z - r});
  }
  return true;
}

}  // namespace

bool ZancCylinderPlaneContacts(double* sepOut, double (*points)[3], int32_t* count, double tau, double r, double h,
                               const double pose[16]) {
  return cylinderPlaneContacts(sepOut, points, count, tau, r, h, pose, nullptr);
}

int32_t ZancCylinderPlane(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const ZancCylinder* A = reinterpret_cast<const ZancCylinder*>(pair->model[0]->geometry);
  const double tau = ZancPair::threshold(pair);
  double pose[16];
  if (TB)
    ZancPair::relative(TB, TA, pose);
  else
    for (int i = 0; i < 16; ++i) pose[i] = TA[i];
  double sep, points[16][3];
  int32_t count = 0;
  ZancPair::clear(result);
  const double r = A->radius, h = A->halfHeight;
  const double up[3] = {TB ? TB[2] : 0.0, TB ? TB[6] : 0.0, TB ? TB[10] : 1.0};
  if (!cylinderPlaneContacts(&sep, points, &count, tau, r, h, pose, up)) return 0;
  if (ZancPair::contactLimit(pair, result) == 0) return 1;
  const double N[3] = {TB ? TB[8] : 0.0, TB ? TB[9] : 0.0, TB ? TB[10] : 1.0};
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = N[k];
  const double az2 = pose[10] * pose[10];
  const uint16_t low = az2 > 0.999999 ? 2 : (az2 < 1e-6 ? 3 : 1);
  const uint16_t features = static_cast<uint16_t>(low | 0x0200);
  ZancContact local[16];
  int32_t stored = 0;
  // Overlapping, the points sunk deeper than a hundredth of the deepest; across a gap, those
  // within tau (the crossings at tau's level touch nothing), at their own separation.
  const bool gap = sep >= 0.0 || std::fabs(pose[10]) > kCapOnPlane;
  for (int32_t i = 0; i < count && stored < result->contactMaxCount; ++i) {
    const double depth = points[i][2];
    if (gap ? !(depth < tau) : !(depth < 0.01 * sep)) continue;
    double position[3];
    if (TB)
      ZancPair::toWorld(TB, points[i], position);
    else
      for (int k = 0; k < 3; ++k) position[k] = points[i][k];
    ZancPair::setContact(local[stored++], position, N, depth, features, 0, 0, 0);
  }
  // Overlapping at one rim of a lying cylinder, the other rim sunk less than a hundredth as deep or
  // within tau above is a contact too, as over a box or a mesh: a wheel tilted by a hair keeps both
  // rims and does not rock onto one and sink.
  if (!gap && low == 3 && stored > 0) {
    const double* a = pose + 8;
    const double* g = pose + 12;
    const double L = std::sqrt(a[0] * a[0] + a[1] * a[1]);
    // The lowest line along the axis: down the plane's normal, off the axis.
    const double m[3] = {-a[0] * a[2] / L, -a[1] * a[2] / L, L};
    for (double side : {1.0, -1.0}) {
      double p[3];
      for (int k = 0; k < 3; ++k) p[k] = g[k] - r * m[k] + side * h * a[k];
      if (!(p[2] >= 0.01 * sep && p[2] < tau) || stored >= result->contactMaxCount || stored >= 16) continue;
      double position[3];
      if (TB)
        ZancPair::toWorld(TB, p, position);
      else
        for (int k = 0; k < 3; ++k) position[k] = p[k];
      ZancPair::setContact(local[stored++], position, N, p[2], features, 0, 0, 0);
    }
  }
  if (stored == 0) return 0;
  const int32_t kept = ZancContactSimplify(result->contactsNormal, local, stored, result, nullptr, 0);
  result->contactCount = kept;
  return kept > 0 ? 1 : 0;
}

int32_t ZancCylinderSphere(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const ZancCylinder* A = reinterpret_cast<const ZancCylinder*>(pair->model[0]->geometry);
  const double rho = reinterpret_cast<const ZancSphere*>(pair->model[1]->geometry)->radius;
  const double tau = ZancPair::threshold(pair);
  double pose[16];
  ZancPair::relative(TA, TB, pose);
  double sep, n[3], point[3], radius;
  uint16_t features = 0;
  ZancPair::clear(result);
  if (!OverlapCylinderSphere(&sep, n, point, &features, &radius, tau, A->radius, A->halfHeight, rho, pose + 12))
    return 0;
  if (ZancPair::contactLimit(pair, result) == 0) return 1;
  if (result->contactMaxCount <= 0) return 0;
  double N[3], onA[3], position[3];
  ZancPair::rotate(TA, n, N);
  for (int k = 0; k < 3; ++k) {
    result->contactsNormal[k] = N[k];
    onA[k] = point[k] + sep * n[k];
  }
  ZancPair::toWorld(TA, onA, position);
  ZancPair::setContact(result->contacts[0], position, N, sep, features, 0, 0, 0);
  result->contactCount = 1;
  // The shared clamped estimate of a sphere's touch at this penetration.
  ZancPair::writeSingleGroup(pair, result, N, ZancPair::sphereTouchArea(rho, -sep, tau), sep);
  return 1;
}
