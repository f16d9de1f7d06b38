#include "ZancBoxCylinder.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>

#include "KyMath/Vector3T.h"
#include "ZancBoxSphere.h"
#include "ZancContactSimplify.h"
#include "framework/ZancPairRoutine.h"
#include "ZancPrimitives.h"
#include "ZancSegmentClip.h"
#include "ZancVec3.h"

namespace {
using ZancVec3::cross3;

using ZancPair::dot;

inline void add(ZancCandidatePoints* points, ZancCandidateLabels* labels, const double p[3], uint16_t label) {
  if (points->count >= kZancCandidateCapacity) return;
  double* q = points->p[points->count++];
  q[0] = p[0];
  q[1] = p[1];
  q[2] = p[2];
  labels->value[labels->count++] = label;
}

inline void reciprocals(const double d[3], double inv[3]) {
  for (int k = 0; k < 3; ++k) inv[k] = std::fabs(d[k]) > 1e-14 ? 1.0 / d[k] : 0.0;
}

inline double length(const double v[3]) { return std::sqrt(dot(v, v)); }

// A point of the box frame in the curved shape's frame, and back.
inline void toShape(const double* rel, const double p[3], double out[3]) {
  const double q[3] = {p[0] - rel[12], p[1] - rel[13], p[2] - rel[14]};
  for (int j = 0; j < 3; ++j) out[j] = dot(q, rel + 4 * j);
}
inline void toBox(const double* rel, const double q[3], double out[3]) {
  for (int j = 0; j < 3; ++j) out[j] = q[0] * rel[j] + q[1] * rel[4 + j] + q[2] * rel[8 + j] + rel[12 + j];
}

// Candidate labels: a box vertex, a cap rim end, a point of the curved shape measured at its own
// separation, a point of the box measured at its own separation, a crossing.
constexpr uint16_t kBoxPoint = 0, kRimEnd = 1, kMeasured = 2, kBoxMeasured = 3, kCrossing = 0xFFFF;
// A normal this close to a box axis (within about a degree) is taken as the face's.
constexpr double kNearFace = 0.9998;
// An axis this close to a face's plane (the sine of about a degree) lies along the face.
constexpr double kAlongFace = 0.02;

// The line c + u (half a), u in [-1, 1], clipped against the box: both ends, a cap rim end as
// kRimEnd, a crossing as kCrossing. With `measured` the line is clipped moved by `shift` towards
// the box and both ends are kMeasured. Returns the number of points added.
int addSideLine(ZancCandidatePoints* points, ZancCandidateLabels* labels, const double c[3], const double dir[3],
                const double inv[3], const double h[3], const double shift[3], bool measured) {
  double u0 = -1.0, u1 = 1.0;
  const double moved[3] = {c[0] + shift[0], c[1] + shift[1], c[2] + shift[2]};
  if (!ZancClip::box(&u0, &u1, moved, dir, inv, h)) return 0;
  for (const double u : {u0, u1}) {
    const double p[3] = {c[0] + u * dir[0], c[1] + u * dir[1], c[2] + u * dir[2]};
    add(points, labels, p, measured ? kMeasured : ((u == -1.0 || u == 1.0) ? kRimEnd : kCrossing));
  }
  return 2;
}

// A cap diameter c + u dir clipped against the box: its crossings only, as addSideLine.
void addDiameter(ZancCandidatePoints* points, ZancCandidateLabels* labels, const double c[3], const double dir[3],
                 const double h[3], const double shift[3], bool measured) {
  double inv[3], u0 = -1.0, u1 = 1.0;
  reciprocals(dir, inv);
  const double moved[3] = {c[0] + shift[0], c[1] + shift[1], c[2] + shift[2]};
  if (!ZancClip::box(&u0, &u1, moved, dir, inv, h)) return;
  for (const double u : {u0, u1}) {
    if (u <= -1.0 || u >= 1.0) continue;
    const double p[3] = {c[0] + u * dir[0], c[1] + u * dir[1], c[2] + u * dir[2]};
    add(points, labels, p, measured ? kMeasured : kCrossing);
  }
}

// The curved shape standing beside a box edge along axis k: true with code 3, the radial normal and
// the edge's deepest points as candidates, or false when the case does not apply. It never reports
// the shapes deeper than `least`, the gap a measured direction already shows: the edge's points
// lie deeper in the side there than the shapes overlap.
bool refineAtEdge(double* separation, double normal[3], double* dOut, ZancCandidatePoints* candidates,
                  ZancCandidateLabels* labels, const double h[3], double r, double H, const double* rel,
                  const double o[3], const double a[3], int k, double least) {
  const double s = a[k] > 0.0 ? 1.0 : -1.0;
  const double sa[3] = {s * a[0], s * a[1], s * a[2]};  // runs upward along k
  double lo[3], hi[3];
  for (int j = 0; j < 3; ++j) {
    lo[j] = o[j] - H * sa[j];
    hi[j] = o[j] + H * sa[j];
  }
  if (lo[k] < -h[k]) {
    const double t = (-h[k] - lo[k]) / sa[k];
    for (int j = 0; j < 3; ++j) lo[j] += t * sa[j];
  }
  if (hi[k] > h[k]) {
    const double t = (hi[k] - h[k]) / sa[k];
    for (int j = 0; j < 3; ++j) hi[j] -= t * sa[j];
  }
  int outside = 0;
  for (int j = 0; j < 3; ++j)
    if (lo[j] * hi[j] > 0.0 && std::fabs(lo[j]) > h[j] && std::fabs(hi[j]) > h[j]) ++outside;
  if (outside != 2) return false;

  double start[3], dir[3] = {0.0, 0.0, 0.0};
  for (int j = 0; j < 3; ++j) start[j] = j == k ? -h[k] : (o[j] >= 0.0 ? h[j] : -h[j]);
  dir[k] = 2.0 * h[k];
  double p0[3], d[3];
  toShape(rel, start, p0);
  for (int j = 0; j < 3; ++j) d[j] = dot(dir, rel + 4 * j);
  double u0 = 0.0, u1 = 1.0;
  uint8_t entry, exit;
  if (!IxSegmentCylinderClip(&u0, &u1, p0, d, r, H, &entry, &exit)) return false;

  double pts[3][3];
  for (int j = 0; j < 3; ++j) {
    pts[0][j] = p0[j] + u0 * d[j];
    pts[1][j] = p0[j] + u1 * d[j];
  }
  const double* E = pts[0];
  const double* X = pts[1];
  double best = 0.0, m[2] = {0.0, 0.0};
  // A point on the axis itself gives no direction; it cannot set the normal.
  auto consider = [&](const double* P) {
    const double rho = std::sqrt(P[0] * P[0] + P[1] * P[1]);
    if (rho - r < best && rho > 1e-15) {
      best = rho - r;
      m[0] = P[0] / rho;
      m[1] = P[1] / rho;
      return true;
    }
    return false;
  };
  consider(E);
  consider(X);
  if (best == 0.0) return false;
  int n = 2;
  const double ex = X[0] - E[0], ey = X[1] - E[1], len2 = ex * ex + ey * ey;
  if (len2 > 1e-7) {
    const double t = -(E[0] * ex + E[1] * ey) / len2;
    if (t > 0.0 && t < 1.0) {
      for (int j = 0; j < 3; ++j) pts[2][j] = E[j] + t * (X[j] - E[j]);
      if (consider(pts[2])) n = 3;
    }
  }
  if (best < least - 1e-9 * (1.0 + std::fabs(least))) return false;
  for (int j = 0; j < 3; ++j) normal[j] = m[0] * rel[j] + m[1] * rel[4 + j];
  *separation = best;
  *dOut = r - std::fabs(dot(normal, o));
  for (int i = 0; i < n; ++i) {
    double q[3];
    toBox(rel, pts[i], q);
    add(candidates, labels, q, 0);
  }
  return true;
}

// The gap of the box (at the origin) and the curved shape along a unit n from the curved shape
// towards the box: below 0 they overlap along it.
double gapAlong(const double n[3], const double h[3], const double o[3], const double a[3], double r, double H,
                bool capsule) {
  const double na = dot(n, a), across = 1.0 - na * na;
  const double radial = capsule ? r : r * std::sqrt(across > 0.0 ? across : 0.0);
  return -(h[0] * std::fabs(n[0]) + h[1] * std::fabs(n[1]) + h[2] * std::fabs(n[2])) -
         (dot(o, n) + H * std::fabs(na) + radial);
}

// The largest gap of the box and the curved shape over the directions the box faces, the curved
// shape's axis and their crosses leave out: where a box corner meets the curved side (across the
// axis, towards the corner), a capsule's end meets the box (from the end to the nearest box
// point) and a cylinder's rim meets a box corner (from the rim's nearest point to the corner) or a
// box edge (across the edge, found by a search over those directions). Every gap is measured
// exactly, so a direction only ever brings the largest gap closer to the shapes' distance.
struct CurvedAxis {
  double gap = -DBL_MAX;
  double n[3] = {0.0, 0.0, 0.0};
};

void tryCurvedAxis(CurvedAxis* best, const double v[3], const double h[3], const double o[3], const double a[3],
                   double r, double H, bool capsule) {
  const double len = length(v);
  if (!(len > 1e-14 * (1.0 + length(o)))) return;
  const double n[3] = {v[0] / len, v[1] / len, v[2] / len};
  const double g = gapAlong(n, h, o, a, r, H, capsule);
  if (g > best->gap) {
    best->gap = g;
    for (int j = 0; j < 3; ++j) best->n[j] = n[j];
  }
}

// The directions across box axis k: sampled around the circle, the best two peaks refined by a
// golden-section search along the chord between their neighbouring samples.
void searchAcrossEdge(CurvedAxis* best, int k, const double h[3], const double o[3], const double a[3], double r,
                      double H) {
  constexpr int kSamples = 32;
  // cos and sin of i 2 pi / 32 for i = 0..8; the rest by symmetry.
  static const double kQuarter[9] = {1.0,
                                     0.98078528040323043,
                                     0.92387953251128674,
                                     0.83146961230254524,
                                     0.70710678118654757,
                                     0.55557023301960218,
                                     0.38268343236508984,
                                     0.19509032201612833,
                                     0.0};
  const int i = (k + 1) % 3, j = (k + 2) % 3;
  auto sample = [&](int s, double n[3]) {
    s = (s % kSamples + kSamples) % kSamples;
    const int q = s / 8, m = s % 8;
    const double c = kQuarter[m], sn = kQuarter[8 - m];
    const double cs[4][2] = {{c, sn}, {-sn, c}, {-c, -sn}, {sn, -c}};
    n[0] = n[1] = n[2] = 0.0;
    n[i] = cs[q][0];
    n[j] = cs[q][1];
  };
  double g[kSamples];
  for (int s = 0; s < kSamples; ++s) {
    double n[3];
    sample(s, n);
    g[s] = gapAlong(n, h, o, a, r, H, false);
  }
  int top[2] = {-1, -1};
  for (int s = 0; s < kSamples; ++s) {
    const double before = g[(s + kSamples - 1) % kSamples], after = g[(s + 1) % kSamples];
    if (g[s] < before || g[s] < after) continue;
    if (top[0] < 0 || g[s] > g[top[0]]) {
      top[1] = top[0];
      top[0] = s;
    } else if (top[1] < 0 || g[s] > g[top[1]]) {
      top[1] = s;
    }
  }
  constexpr double kRatio = 0.6180339887498949;
  for (const int s : top) {
    if (s < 0) continue;
    double from[3], to[3];
    sample(s - 1, from);
    sample(s + 1, to);
    auto at = [&](double t, double n[3]) {
      for (int c = 0; c < 3; ++c) n[c] = from[c] + t * (to[c] - from[c]);
      const double len = length(n);
      for (int c = 0; c < 3; ++c) n[c] /= len;
    };
    auto gapAt = [&](double t) {
      double n[3];
      at(t, n);
      return gapAlong(n, h, o, a, r, H, false);
    };
    double lo = 0.0, hi = 1.0;
    double x1 = hi - kRatio * (hi - lo), x2 = lo + kRatio * (hi - lo);
    double g1 = gapAt(x1), g2 = gapAt(x2);
    while (hi - lo > 1e-6) {
      if (g1 < g2) {
        lo = x1;
        x1 = x2;
        g1 = g2;
        x2 = lo + kRatio * (hi - lo);
        g2 = gapAt(x2);
      } else {
        hi = x2;
        x2 = x1;
        g2 = g1;
        x1 = hi - kRatio * (hi - lo);
        g1 = gapAt(x1);
      }
    }
    double n[3];
    at(g1 > g2 ? x1 : x2, n);
    tryCurvedAxis(best, n, h, o, a, r, H, false);
  }
}

// Whether the gap `best` along n, the largest over the axes tried, is already the shapes' distance,
// so no other direction can show a larger one: when they overlap, the curved shape's point deepest
// along n lies in the box at least as deep from every face (or the box's deepest point lies so deep
// in the curved shape); when apart, that point lies no farther from the box than the gap. Where a
// support is a line or a disc, its point nearest the other shape's centre is taken.
bool gapIsDistance(double best, const double n[3], const double h[3], const double o[3], const double a[3], double r,
                   double H, bool capsule, double tol) {
  const double na = dot(n, a);
  double across[3] = {n[0] - na * a[0], n[1] - na * a[1], n[2] - na * a[2]};
  const double acrossLen = length(across);
  // The curved shape's point reaching furthest along n.
  double p[3];
  {
    const double t = std::fabs(na) * H <= tol ? std::fmax(-1.0, std::fmin(1.0, H > 0.0 ? -dot(o, a) / H : 0.0))
                                              : (na > 0.0 ? 1.0 : -1.0);
    double side[3];
    if (capsule) {
      for (int c = 0; c < 3; ++c) side[c] = r * n[c];
    } else if (acrossLen * r > tol) {
      for (int c = 0; c < 3; ++c) side[c] = r * across[c] / acrossLen;
    } else {
      // A cap facing the box: its point nearest the box's axis through the centre.
      const double oa = dot(o, a);
      for (int c = 0; c < 3; ++c) side[c] = -o[c] + oa * a[c];
      const double len = length(side);
      if (len > r)
        for (double& x : side) x *= r / len;
    }
    for (int c = 0; c < 3; ++c) p[c] = o[c] + t * H * a[c] + side[c];
  }
  if (best > 0.0) {
    double gap2 = 0.0;
    for (int c = 0; c < 3; ++c) {
      const double out = std::fabs(p[c]) - h[c];
      if (out > 0.0) gap2 += out * out;
    }
    return std::sqrt(gap2) <= best + tol;
  }
  double inBox = DBL_MAX;
  for (int c = 0; c < 3; ++c) inBox = std::fmin(inBox, h[c] - std::fabs(p[c]));
  if (inBox >= -best - tol) return true;
  // The box's point reaching furthest against n, within the curved shape.
  double q[3];
  for (int c = 0; c < 3; ++c)
    q[c] = std::fabs(n[c]) * h[c] > tol ? (n[c] > 0.0 ? -h[c] : h[c]) : std::fmax(-h[c], std::fmin(h[c], o[c]));
  const double w[3] = {q[0] - o[0], q[1] - o[1], q[2] - o[2]};
  const double wa = dot(w, a);
  const double rho = std::sqrt(std::fmax(0.0, dot(w, w) - wa * wa));
  const double inCurved = capsule ? r - std::sqrt(rho * rho + std::fmax(0.0, std::fabs(wa) - H) * std::fmax(0.0, std::fabs(wa) - H))
                                  : std::fmin(r - rho, H - std::fabs(wa));
  return inCurved >= -best - tol;
}

CurvedAxis curvedAxes(const double h[3], const double o[3], const double a[3], double r, double H, bool capsule) {
  CurvedAxis best;
  for (int c = 0; c < 8; ++c) {
    const double v[3] = {c & 1 ? h[0] : -h[0], c & 2 ? h[1] : -h[1], c & 4 ? h[2] : -h[2]};
    const double w[3] = {v[0] - o[0], v[1] - o[1], v[2] - o[2]};
    const double wa = dot(w, a);
    const double across[3] = {w[0] - wa * a[0], w[1] - wa * a[1], w[2] - wa * a[2]};
    tryCurvedAxis(&best, across, h, o, a, r, H, capsule);
    if (capsule) continue;
    for (const double end : {-1.0, 1.0}) {
      // The rim point nearest the corner, then from it to the corner.
      const double u[3] = {w[0] - end * H * a[0], w[1] - end * H * a[1], w[2] - end * H * a[2]};
      const double ua = dot(u, a);
      double radial[3] = {u[0] - ua * a[0], u[1] - ua * a[1], u[2] - ua * a[2]};
      const double rl = length(radial);
      if (!(rl > 0.0)) continue;
      for (double& x : radial) x *= r / rl;
      const double toCorner[3] = {u[0] - radial[0], u[1] - radial[1], u[2] - radial[2]};
      tryCurvedAxis(&best, toCorner, h, o, a, r, H, capsule);
    }
  }
  if (capsule) {
    for (const double end : {-1.0, 1.0}) {
      double toBox[3];
      for (int j = 0; j < 3; ++j) {
        const double e = o[j] + end * H * a[j];
        toBox[j] = std::fmax(-h[j], std::fmin(h[j], e)) - e;
      }
      tryCurvedAxis(&best, toBox, h, o, a, r, H, capsule);
    }
  } else {
    for (int k = 0; k < 3; ++k) searchAcrossEdge(&best, k, h, o, a, r, H);
  }
  return best;
}

}  // namespace

void ZancBoxClipEdgesAgainstCylinder(ZancCandidatePoints* points, const double* rel, const double h[3], double r,
                                     double H, ZancCandidateLabels* labels) {
  // The box in the curved shape's frame: its scaled axes D_k and its centre m.
  double D[3][3], m[3];
  const double zero[3] = {0.0, 0.0, 0.0};
  toShape(rel, zero, m);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) D[k][j] = rel[4 * j + k] * h[k];
  auto clip = [&](const double c[3], const double* dir, bool ends) {
    double u0 = -1.0, u1 = 1.0;
    uint8_t entry, exit;
    if (!IxSegmentCylinderClip(&u0, &u1, c, dir, r, H, &entry, &exit) || u0 > u1) return;
    for (const double u : {u0, u1}) {
      const bool vertex = u == -1.0 || u == 1.0;
      if (vertex && !ends) continue;
      const double q[3] = {c[0] + u * dir[0], c[1] + u * dir[1], c[2] + u * dir[2]};
      double p[3];
      toBox(rel, q, p);
      add(points, labels, p, vertex ? 0 : 0xFFFF);
    }
  };
  static const double kSigns[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
  for (int dir = 0; dir < 2; ++dir) {
    const double* a = D[dir == 0 ? 1 : 0];
    for (const auto& s : kSigns) {
      double c[3];
      for (int j = 0; j < 3; ++j) c[j] = m[j] + s[0] * a[j] + s[1] * D[2][j];
      clip(c, D[dir], false);
    }
  }
  static const double kSigns2[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  for (const auto& s : kSigns2) {
    double c[3];
    for (int j = 0; j < 3; ++j) c[j] = m[j] + s[0] * D[0][j] + s[1] * D[1][j];
    clip(c, D[2], true);
  }
}

namespace {

// As ZancBoxCylinderSeparatingAxis; `up`, when given, is the world's z axis in the box's frame.
bool separatingAxis(double* separation, double normal[3], double* dOut, ZancCandidatePoints* candidates, double thr,
                    const double h[3], double r, double H, const double* rel, ZancCandidateLabels* labels,
                    uint8_t* axisCode, int32_t capsule, const double* up) {
  const double o[3] = {rel[12], rel[13], rel[14]};
  const double a[3] = {rel[8], rel[9], rel[10]};
  double best = -DBL_MAX, n[3] = {0.0, 0.0, 0.0}, d = 0.0;
  int code = 15;
  const double size = std::fmax(h[0], std::fmax(h[1], h[2])) + H + r;
  const double margin = std::fmax(thr, 1e-7 * size);

  for (int i = 0; i < 3; ++i) {
    // The axis's share across the face from its two other components: 1 - a_i^2 loses it to
    // rounding under a tilt of about 1e-8, and the face's gap then came out deeper than the cap's
    // own, which took the foot along the cylinder's own axes.
    const double aj = a[(i + 1) % 3], ak = a[(i + 2) % 3];
    const double radial = capsule ? r : r * std::sqrt(aj * aj + ak * ak);
    const double s = std::fabs(o[i]) - (h[i] + std::fabs(a[i]) * H + radial);
    if (s > thr) return false;
    if (s > best) {
      best = s;
      code = 12 + i;
      n[0] = n[1] = n[2] = 0.0;
      n[i] = o[i] >= 0.0 ? -1.0 : 1.0;
      d = -h[i] - s;
    }
  }
  {
    const double oa = dot(o, a);
    const double reach = H + (capsule ? r : 0.0);
    const double s = std::fabs(oa) - (reach + std::fabs(a[0]) * h[0] + std::fabs(a[1]) * h[1] + std::fabs(a[2]) * h[2]);
    if (s > thr) return false;
    if (!capsule && s > best) {
      best = s;
      code = 11;
      const double sg = oa >= 0.0 ? -1.0 : 1.0;
      for (int j = 0; j < 3; ++j) n[j] = sg * a[j];
      d = H - std::fabs(oa);
    }
  }
  // A cross axis replaces a face only when it lies more than about a degree off it and shows the
  // shapes apart by more than the threshold. A side lying on a face across its edge, tipped a hair
  // over the edge (as a compliant contact lets it sink), is nearer along the cross of that edge and
  // its axis; the cross's normal, tilted off the face and given to every contact along the face,
  // is a slope it rolls and slides down.
  // `largest` stays the largest gap shown: the other directions must beat it, and a kept face
  // reports it.
  double largest = best;
  for (int i = 0; i < 3; ++i) {
    double e[3] = {0.0, 0.0, 0.0}, u[3];
    e[i] = 1.0;
    cross3(e, a, u);
    const double len = length(u);
    if (!(len > 1e-14)) continue;
    for (double& c : u) c /= len;
    const double ou = dot(o, u);
    const double s = std::fabs(ou) - (std::fabs(u[0]) * h[0] + std::fabs(u[1]) * h[1] + std::fabs(u[2]) * h[2] + r);
    if (s > thr) return false;
    largest = std::fmax(largest, s);
    const bool faceKept =
        code >= 12 && code <= 14 && (s <= best + margin || std::fabs(u[code - 12]) > kNearFace);
    if (s > best && !faceKept) {
      best = s;
      code = 8 + i;
      const double sg = ou >= 0.0 ? -1.0 : 1.0;
      for (int j = 0; j < 3; ++j) n[j] = sg * u[j];
      d = r - std::fabs(ou);
    }
  }
  {
    // Across the axis towards the box centre: it can only separate.
    const double oa = dot(o, a);
    double w[3] = {-o[0] + oa * a[0], -o[1] + oa * a[1], -o[2] + oa * a[2]};
    double len = length(w);
    if (!(len > 1e-15)) {
      const KyMath::Vector3T<double> g = KyMath::Vector3T<double>(a[0], a[1], a[2]).getOrthogonal();
      w[0] = g.x;
      w[1] = g.y;
      w[2] = g.z;
      len = length(w);
    }
    if (len > 0.0) {
      for (double& c : w) c /= len;
      const double s =
          std::fabs(dot(o, w)) - (std::fabs(w[0]) * h[0] + std::fabs(w[1]) * h[1] + std::fabs(w[2]) * h[2] + r);
      if (s > thr) return false;
    }
  }

  // The directions between a corner or an edge of the box and the curved side, rim or end, unless
  // the best axis so far already shows the shapes' distance.
  bool curved = false;
  if (!gapIsDistance(best, n, h, o, a, r, H, capsule != 0, 1e-9 * size)) {
    const CurvedAxis c = curvedAxes(h, o, a, r, H, capsule != 0);
    if (c.gap > thr) return false;
    // Only a gap larger by more than the threshold: where a face or a cross axis is as good within
    // it, its contacts stay. A roller passing the seam of two boxes end to end meets the end edge
    // of the one it leaves a hair off its face, and a normal tipped there would jolt it.
    if (c.gap > largest + margin) {
      best = c.gap;
      curved = true;
      code = 3;
      for (int j = 0; j < 3; ++j) n[j] = c.n[j];
      const double na = dot(n, a), across = 1.0 - na * na;
      d = dot(o, n) + H * std::fabs(na) + (capsule ? r : r * std::sqrt(across > 0.0 ? across : 0.0));
    }
  }

  int k = 0;
  for (int j = 1; j < 3; ++j)
    if (std::fabs(a[j]) >= std::fabs(a[k])) k = j;
  if (code != 11 && code != 12 + k && std::fabs(a[k]) > 0.7 &&
      refineAtEdge(separation, normal, dOut, candidates, labels, h, r, H, rel, o, a, k, std::fmax(best, largest))) {
    *axisCode = 3;
    return true;
  }
  // A face kept against a cross axis: its normal, with the gap the cross shows. The face's own gap
  // reaches the part of the side beyond the edge, deeper than any point the shapes share.
  if (code >= 12 && code <= 14 && largest > best) {
    best = largest;
    d = -h[code - 12] - best;
  }

  *separation = best;
  for (int j = 0; j < 3; ++j) normal[j] = n[j];
  *dOut = d;
  *axisCode = static_cast<uint8_t>(code);

  // Two directions across the axis, chosen by the winning axis.
  double b1[3], b2[3];
  const double xAxis[3] = {rel[0], rel[1], rel[2]}, yAxis[3] = {rel[4], rel[5], rel[6]};
  bool ownAxes = code == 11;
  // b1 made unit and b2 across it and the axis; too short a b1 leaves the shape's own axes.
  const auto acrossAxis = [&] {
    const double len = length(b1);
    if (len < 1e-7) {
      ownAxes = true;
    } else {
      for (double& c : b1) c /= len;
      cross3(b1, a, b2);
    }
  };
  // A cylinder's cap standing on a box face. Tipped by no more than a hair (its rim rising a
  // quarter of the threshold), its foot is taken along lines fixed on the face, as a plane takes
  // its own, so the contacts stay where they were from step to step whichever way the tilt leans or
  // the cylinder turns about its axis: up and across the face's slope where it slopes in the world,
  // where a cylinder held by friction leans and slides, else along the face's axes. The foot then
  // bears out to the rim down the slope however the box is turned about the face's normal (along
  // the face's axes of a turned box it bore only part of the radius and tipped over early);
  // tipped further, across and along the lean, its lowest rim point among them.
  const double capCos = std::fabs(dot(n, a));
  const bool capOnFace = !capsule && code >= 12 && capCos > kNearFace;
  if (capOnFace && r * std::sqrt(std::fmax(0.0, 1.0 - capCos * capCos)) <= 0.25 * thr) {
    const int i = code - 12, j = (i + 1) % 3;
    double e[3] = {0.0, 0.0, 0.0};
    e[j] = 1.0;
    if (up) {
      const double slope[3] = {i == 0 ? 0.0 : up[0], i == 1 ? 0.0 : up[1], i == 2 ? 0.0 : up[2]};
      const double len = length(slope);
      if (len > 1e-9)
        for (int q = 0; q < 3; ++q) e[q] = slope[q] / len;
    }
    const double ea = dot(e, a);
    for (int q = 0; q < 3; ++q) b1[q] = e[q] - ea * a[q];
    acrossAxis();
  } else if (code >= 12) {
    double e[3] = {0.0, 0.0, 0.0};
    e[code - 12] = 1.0;
    cross3(e, a, b1);
    // A face parallel to the flat ends: the shape's own axes, so the four side lines stay apart.
    acrossAxis();
  } else if (curved) {
    // The side line nearest the box lies across the axis from the normal's share across it.
    const double na = dot(n, a);
    for (int j = 0; j < 3; ++j) b1[j] = n[j] - na * a[j];
    acrossAxis();
  } else if (!ownAxes) {
    for (int j = 0; j < 3; ++j) b1[j] = n[j];
    cross3(n, a, b2);
  }
  if (ownAxes) {
    for (int j = 0; j < 3; ++j) {
      b1[j] = xAxis[j];
      b2[j] = yAxis[j];
    }
  }

  // Where a box face (or a cross axis within a degree of one: the face a little tilted) or the
  // cylinder's cap separates the shapes, the cylinder's side line nearest the box is where they
  // touch: it is clipped moved by the threshold towards the box and its ends carry their own
  // separations, so a side line a little tilted to the face touches along the whole face, its
  // raised end too, and a gap within the threshold is met. A box edge beside the curved side is
  // left to overlap: across a gap its distance, taken along one normal, closes where the side
  // only curves away, and a box passing over a roller would be thrown up. A capsule's segment
  // lying along a face touches the same way, overlapping or across a gap: where the segment crosses
  // into the face, which a hair's tilt slides from end to end, a capsule lying across a box's edge
  // bounced, and across a gap an end sphere beyond the edge reaches nothing, so the part over the
  // edge went without a contact.
  const bool faceNormal = std::fabs(n[0]) > kNearFace || std::fabs(n[1]) > kNearFace || std::fabs(n[2]) > kNearFace;
  const bool flat = !capsule && (code >= 11 || faceNormal);
  // A cap on a face keeps its whole foot sunk or not: each rim point at its own depth, one raised a
  // hair by the tilt included. Taken only where it overlaps, the foot shrank to the sunk side of
  // the cap and a resting cylinder rocked from edge to edge of it.
  // So does a box face lying on a wider cap: its corners and edges over the cap each at their own
  // height, the raised ones too.
  const bool faceOnCap = !capsule && code == 11 && faceNormal;
  const bool gap = flat && (best > 0.0 || capOnFace || faceOnCap);
  const bool measuredLine =
      flat || (capsule && (code >= 12 || faceNormal) && std::fabs(dot(n, a)) < kAlongFace);
  const double dirAxis[3] = {H * a[0], H * a[1], H * a[2]};
  const double lineShift[3] = {measuredLine ? thr * n[0] : 0.0, measuredLine ? thr * n[1] : 0.0,
                               measuredLine ? thr * n[2] : 0.0};
  const double zero[3] = {0.0, 0.0, 0.0};
  const double* shift = gap ? lineShift : zero;
  double invAxis[3];
  reciprocals(dirAxis, invAxis);
  const double nb1 = dot(n, b1), nb2 = dot(n, b2);
  double last[3];
  bool sideTouch = false;
  if (std::fabs(nb1) > 0.5 || std::fabs(nb2) > 0.5) {
    const bool first = std::fabs(nb1) >= std::fabs(nb2);
    const double* b = first ? b1 : b2;
    const double sg = (first ? nb1 : nb2) < 0.0 ? -1.0 : 1.0;
    double c[3];
    for (int j = 0; j < 3; ++j) {
      last[j] = r * b[j];
      c[j] = o[j] + sg * last[j];
    }
    sideTouch = addSideLine(candidates, labels, c, dirAxis, invAxis, h, lineShift, measuredLine) > 0;
  } else {
    const double* dirs[2] = {b1, b2};
    for (const double* b : dirs)
      for (const double sg : {1.0, -1.0}) {
        double c[3];
        for (int j = 0; j < 3; ++j) c[j] = o[j] + sg * r * b[j];
        addSideLine(candidates, labels, c, dirAxis, invAxis, h, shift, gap);
      }
    for (int j = 0; j < 3; ++j) last[j] = r * b2[j];
  }
  for (const double sg : {1.0, -1.0}) {
    const double c[3] = {o[0] + sg * dirAxis[0], o[1] + sg * dirAxis[1], o[2] + sg * dirAxis[2]};
    addDiameter(candidates, labels, c, last, h, shift, gap);
  }
  // Where the side nearest the box lies in it, the shapes touch along that line: the box's edges
  // cross the side off it, where a turning cylinder's surface moves along the normal.
  if (sideTouch) return true;
  // The box's edges through the cylinder moved as the lines were; returns where they start.
  const auto clipMovedEdges = [&] {
    double moved[16];
    for (int j = 0; j < 16; ++j) moved[j] = rel[j];
    for (int j = 0; j < 3; ++j) moved[12 + j] += shift[j];
    const int32_t before = candidates->count;
    ZancBoxClipEdgesAgainstCylinder(candidates, moved, h, r, H, labels);
    return before;
  };
  if (capOnFace) {
    // The box's edges and corners under a cap that reaches past the face become the cap's points
    // above them, each at its own height over the face: a corner's own depth leaves the cap no
    // side to tip towards.
    const int32_t before = clipMovedEdges();
    const double na = dot(n, a), side = na > 0.0 ? 1.0 : -1.0;
    for (int32_t i = before; i < candidates->count; ++i) {
      double* p = candidates->p[i];
      const double rise = side * ((p[0] - o[0]) * a[0] + (p[1] - o[1]) * a[1] + (p[2] - o[2]) * a[2]);
      const double t = (H - rise) / std::fabs(na);
      for (int j = 0; j < 3; ++j) p[j] += t * n[j];
      labels->value[i] = kMeasured;
    }
  } else if (faceOnCap) {
    // A box face on a wider cap: its corners and edge points over the cap, points of the box.
    const int32_t before = clipMovedEdges();
    for (int32_t i = before; i < labels->count; ++i) labels->value[i] = kBoxMeasured;
  } else if (!gap) {
    ZancBoxClipEdgesAgainstCylinder(candidates, rel, h, r, H, labels);
  } else if (std::fabs(dot(n, a)) > 0.999999) {
    // A cap facing the box across a gap: the box's edges through the cap, points of the box.
    const int32_t before = clipMovedEdges();
    for (int32_t i = before; i < labels->count; ++i) labels->value[i] = kBoxPoint;
  }
  return candidates->count > 0;
}

}  // namespace

bool ZancBoxCylinderSeparatingAxis(double* separation, double normal[3], double* dOut, ZancCandidatePoints* candidates,
                                   double thr, const double h[3], double r, double H, const double* rel,
                                   ZancCandidateLabels* labels, uint8_t* axisCode, int32_t capsule) {
  return separatingAxis(separation, normal, dOut, candidates, thr, h, r, H, rel, labels, axisCode, capsule, nullptr);
}

int32_t ZancBoxCapsuleEndSpheres(ZancContact contacts[2], double thr, const double h[3], double r, double H,
                                 const double* rel) {
  const double o[3] = {rel[12], rel[13], rel[14]};
  const double a[3] = {rel[8], rel[9], rel[10]};
  const lsVec3 half{h[0], h[1], h[2]};
  int32_t count = 0;
  for (const double end : {-1.0, 1.0}) {
    const double e[3] = {o[0] + end * H * a[0], o[1] + end * H * a[1], o[2] + end * H * a[2]};
    double depth;
    lsVec3 normal, point;
    short features;
    if (!OverlapOBBSphere(depth, normal, point, features, thr, half, r, lsVec3{e[0], e[1], e[2]})) continue;
    // Only the outer half of each end sphere: the touch point must lie beyond the end along the axis.
    const double n[3] = {normal.x, normal.y, normal.z}, p[3] = {point.x, point.y, point.z};
    const double touch[3] = {p[0] - depth * n[0] - e[0], p[1] - depth * n[1] - e[1], p[2] - depth * n[2] - e[2]};
    const double along = dot(touch, a);
    if (end < 0.0 ? along > thr : along < -thr) continue;
    // An end sphere beside a face's edge, its centre about a radius or more above the face's plane
    // (a hair less where a compliant contact lets it sink) and the axis lying along the face: moving
    // along the face it meets the face, not the edge, as on the next box of a floor laid end to end,
    // reached while sliding over its neighbour. The edge's normal leans back towards the sphere and
    // takes the forward speed as approach, braking it at every seam; the face's normal stops only a
    // fall. The separation stays the edge's, never deeper than the shapes are.
    const double slack = std::fmax(1e-3 * r, std::fmin(thr, 0.1 * r));
    int f = 0;
    for (int j = 1; j < 3; ++j)
      if (std::fabs(n[j]) > std::fabs(n[f])) f = j;
    if (std::fabs(n[f]) < kNearFace && std::fabs(a[f]) < kAlongFace && std::fabs(e[f]) - h[f] >= r - slack) {
      const double face[3] = {f == 0 ? (e[0] > 0.0 ? -1.0 : 1.0) : 0.0, f == 1 ? (e[1] > 0.0 ? -1.0 : 1.0) : 0.0,
                              f == 2 ? (e[2] > 0.0 ? -1.0 : 1.0) : 0.0};
      ZancPair::setContact(contacts[count++], p, face, depth, static_cast<uint16_t>(features), 0, 0,
                           end < 0.0 ? -1 : 1);
      continue;
    }
    ZancPair::setContact(contacts[count++], p, n, depth, static_cast<uint16_t>(features), 0, 0,
                         end < 0.0 ? -1 : 1);
  }
  return count;
}

namespace {

// Features of the curved-shape routines: bits 0-1 the box feature, bits 2-3 cap, rim or side.
uint16_t curvedFeatures(const double n[3], const double a[3]) {
  int box = 0;
  for (int j = 0; j < 3; ++j)
    if (std::fabs(n[j]) < 1e-10) ++box;
  const double na = dot(n, a), c = na * na;
  const int kind = c > 0.999999 ? 2 : (c < 1e-6 ? 3 : 1);
  return static_cast<uint16_t>(box | (kind << 2));
}

// How far p lies from the box along n (negative inside it): to the plane of the face n points into
// when n is that face's normal, else to where the ray p + t n enters the box, or `otherwise`
// when it misses. A point of a side line clipped at the box's side may lie just beyond that side:
// the face's plane is what it touches.
double entryAlong(const double p[3], const double n[3], const double h[3], double otherwise) {
  for (int k = 0; k < 3; ++k)
    if (std::fabs(n[k]) > kNearFace) return ((n[k] > 0.0 ? -h[k] : h[k]) - p[k]) / n[k];
  double lo = -DBL_MAX, hi = DBL_MAX;
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(n[k]) > 1e-9) {
      const double t0 = (-h[k] - p[k]) / n[k], t1 = (h[k] - p[k]) / n[k];
      lo = std::fmax(lo, std::fmin(t0, t1));
      hi = std::fmin(hi, std::fmax(t0, t1));
    } else if (std::fabs(p[k]) > h[k] * (1.0 + 1e-9)) {
      return otherwise;
    }
  }
  return lo <= hi ? lo : otherwise;
}

// The candidates of the separating-axis test as contacts, measured from the curved shape's
// supporting plane; rim points are carried onto the box, points of the curved shape measured
// apart are carried along the normal onto it.
void appendCandidates(ZancContact* contacts, int32_t* count, const ZancCandidatePoints& points,
                      const ZancCandidateLabels& labels, const double n[3], double d, double sep, double threshold,
                      const double h[3], const double* TA, const double worldNormal[3], uint16_t features) {
  for (int32_t c = 0; c < points.count && *count < kZancCandidateCapacity; ++c) {
    double p[3] = {points.p[c][0], points.p[c][1], points.p[c][2]};
    uint16_t label = labels.value[c];
    double depth = 0.0;
    const double dist = dot(p, n) - d;
    if (label == kMeasured) {
      // A point of the curved shape, carried along the normal onto the box's surface; never
      // deeper than the box's supporting plane lets it be.
      depth = std::fmax(entryAlong(p, n, h, sep - dist), sep - dist);
      if (depth > threshold) continue;
      for (int j = 0; j < 3; ++j) p[j] += depth * n[j];
      label = kBoxPoint;
    } else if (sep > 0.0 || label == kBoxMeasured) {
      // Across a gap, or of a face on a cap, a point of the box: dist from the curved shape's
      // supporting plane.
      depth = dist;
      if (depth > threshold) continue;
      if (label == kBoxMeasured) label = kBoxPoint;
    } else if (label != kCrossing) {
      const double inner = sep - dist < dist ? sep - dist : dist;
      depth = sep > inner ? sep : inner;
      if (label == kRimEnd) {
        for (int j = 0; j < 3; ++j) p[j] += depth * n[j];
        label = kBoxPoint;
      }
    }
    double position[3];
    ZancPair::toWorld(TA, p, position);
    ZancPair::setContact(contacts[(*count)++], position, worldNormal, depth, features, label, 0, 0);
  }
}

// Whether B's centre o, beside box A (half extents h) off its face axis f, moves along that face
// away from the box, its motion across the face's plane at most a twentieth of that.
bool leavingAlongFace(const ZancModelPair* pair, const double* TA, const double* TB, const double o[3],
                      const double h[3], int f) {
  double along[3], across[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < 3; ++k) along[k] = k == f ? 0.0 : std::fmax(-h[k], std::fmin(h[k], o[k])) - o[k];
  across[f] = 1.0;
  const double l = length(along);
  if (!(l > 0.0)) return false;
  double c[3], world[3], into[3], vb[3], va[3];
  ZancPair::toWorld(TA, o, c);
  ZancPair::pointVelocity(pair->model[1], TB, c, vb);
  ZancPair::pointVelocity(pair->model[0], TA, c, va);
  const double u[3] = {vb[0] - va[0], vb[1] - va[1], vb[2] - va[2]};
  ZancPair::rotate(TA, along, world);
  ZancPair::rotate(TA, across, into);
  const double backward = -dot(u, world) / l;
  return backward > 0.0 && std::fabs(dot(u, into)) <= 0.05 * backward;
}

// The part t in [lo, hi] of a lying cylinder's axis o + t H a (box frame) whose side can reach over
// face f: the axis point within the face grown across the axis by r. False when no part does.
bool axisOverFace(const double o[3], const double a[3], const double h[3], double r, double H, int f, double* lo,
                  double* hi) {
  const int i = (f + 1) % 3, j = (f + 2) % 3;
  const double len = std::hypot(a[i], a[j]);
  if (!(len > 0.0)) return false;
  double grow[3] = {0.0, 0.0, 0.0};
  grow[i] = r * std::fabs(a[j]) / len;
  grow[j] = r * std::fabs(a[i]) / len;
  *lo = -1.0;
  *hi = 1.0;
  for (const int k : {i, j}) {
    const double reach = h[k] + grow[k];
    if (std::fabs(a[k]) * H > 1e-12) {
      const double t0 = (-reach - o[k]) / (H * a[k]), t1 = (reach - o[k]) / (H * a[k]);
      *lo = std::fmax(*lo, std::fmin(t0, t1));
      *hi = std::fmin(*hi, std::fmax(t0, t1));
    } else if (std::fabs(o[k]) > reach) {
      return false;
    }
  }
  return *lo <= *hi;
}

// The separation across face f's plane of a lying cylinder's side at o + t H a: below 0 sunk.
double sideAbovePlane(const double o[3], const double a[3], const double h[3], double r, double H, int f, double t) {
  return std::fabs(o[f] + t * H * a[f]) - h[f] - r * std::sqrt(std::fmax(0.0, 1.0 - a[f] * a[f]));
}

// A cylinder lying level on the plane of a box face f (its cap on it, or its side along it; its
// foot a hair below at most, where a compliant contact lets it sink), its centre beside the box
// across a gap, moving along that face towards it: it comes onto the face, as onto the next box of
// a floor laid end to end. The box's end face (or a direction from its edge) parts them by the gap
// and stands as a wall before it: a standing cylinder lost a quarter of its speed at a seam and
// tipped over, a lying one sliding along its axis was stopped. The face's normal stops only a fall.
// So does a lying cylinder sunk a hair into the face's plane (into the next box) with the box's
// edge inside its side, moving along the face onto the box or off it: the edge's normal,
// tipped by a degree or so, pushed a wheel rolling over the seam up and back before the seam and up
// and forward after it, and on the iterative solver it hopped off the road.
// Returns f, or -1: at rest, leaving across a gap, climbing onto the box, falling onto it,
// overlapping it deeper or with its centre over it, the separating axis stays.
// Sunk, the cylinder is measured where its side lies over the face: a roller longer than the box
// is wide, its axis a hair off the face's plane, reaches deeper at its far ends than under the box,
// and those ends made the edge a step.
int levelFaceAhead(const ZancModelPair* pair, const double* TA, const double* TB, const double* rel,
                   const double h[3], double r, double H, uint8_t code, double sep, double thr) {
  const double slack = std::fmax(1e-3 * r, std::fmin(thr, 0.1 * r));
  const bool sunk = code == 3 && !(sep > 0.0);
  if (!(sep > 0.0) && !sunk) return -1;
  const double o[3] = {rel[12], rel[13], rel[14]};
  const double a[3] = {rel[8], rel[9], rel[10]};
  for (int f = 0; f < 3; ++f) {
    if (code == 12 + f) continue;
    const double af = std::fabs(a[f]);
    if (!(af > kNearFace || af < kAlongFace) || (sunk && !(af < kAlongFace))) continue;
    double apart;
    if (sunk) {
      double lo, hi;
      if (!axisOverFace(o, a, h, r, H, f, &lo, &hi)) continue;
      apart = std::fmin(sideAbovePlane(o, a, h, r, H, f, lo), sideAbovePlane(o, a, h, r, H, f, hi));
    } else {
      apart = std::fabs(o[f]) - (h[f] + af * H + r * std::sqrt(std::fmax(0.0, 1.0 - a[f] * a[f])));
    }
    // Sunk, by no more than the threshold: deeper, the box's edge is a step. A box resting on
    // compliant rollers, or a heavy one on the iterative solver, sinks into them by a millimetre or
    // so, and with a quarter of the threshold every next roller's edge threw it up off them.
    if (apart < (sunk ? -thr : -slack)) continue;
    if (ZancPair::roundEndOntoFace(pair, TA, TB, o, h, f)) return f;
    if (sunk && leavingAlongFace(pair, TA, TB, o, h, f)) return f;
  }
  return -1;
}

// The contacts of a cylinder coming onto face f (above) at the separation `sep`, with the face's
// normal: on the face's plane under a lying cylinder's axis (the part of it over the box where
// there is one), so the normal passes through the axis and leaves a roll alone; under a cap, the
// face's border nearest its centre. Sunk, a lying cylinder's two contacts lie at the ends of the
// part whose side reaches over the face, each as deep as the side is sunk there.
int32_t contactsOnFace(ZancContact* contacts, const double* rel, const double h[3], double r, double H, int f,
                       double sep, bool sunk, const double* TA, uint16_t features, const double worldNormal[3]) {
  const double o[3] = {rel[12], rel[13], rel[14]};
  const double a[3] = {rel[8], rel[9], rel[10]};
  const double top = o[f] >= 0.0 ? h[f] : -h[f];
  double pts[2][3], depth[2] = {sep, sep};
  int32_t count = 0;
  double lo, hi;
  if (sunk && std::fabs(a[f]) < kAlongFace && axisOverFace(o, a, h, r, H, f, &lo, &hi)) {
    for (const double t : {lo, hi}) {
      depth[count] = sideAbovePlane(o, a, h, r, H, f, t);
      double* p = pts[count++];
      for (int k = 0; k < 3; ++k) p[k] = k == f ? top : o[k] + t * H * a[k];
    }
  } else if (std::fabs(a[f]) < kAlongFace) {
    lo = -1.0;
    hi = 1.0;
    for (int k = 0; k < 3; ++k) {
      if (k == f || !(std::fabs(a[k]) * H > 1e-12)) continue;
      const double t0 = (-h[k] - o[k]) / (H * a[k]), t1 = (h[k] - o[k]) / (H * a[k]);
      lo = std::fmax(lo, std::fmin(t0, t1));
      hi = std::fmin(hi, std::fmax(t0, t1));
    }
    if (lo > hi) {
      lo = -1.0;
      hi = 1.0;
    }
    for (const double t : {lo, hi}) {
      double* p = pts[count++];
      for (int k = 0; k < 3; ++k) p[k] = k == f ? top : o[k] + t * H * a[k];
    }
  } else {
    double* p = pts[count++];
    for (int k = 0; k < 3; ++k) p[k] = k == f ? top : std::fmax(-h[k], std::fmin(h[k], o[k]));
  }
  for (int32_t c = 0; c < count; ++c) {
    double position[3];
    ZancPair::toWorld(TA, pts[c], position);
    ZancPair::setContact(contacts[c], position, worldNormal, depth[c], features, kBoxPoint, 0, 0);
  }
  return count;
}

}  // namespace

int32_t ZancBoxCylinder(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const ZancBox* box = reinterpret_cast<const ZancBox*>(pair->model[0]->geometry);
  const ZancCylinder* cyl = reinterpret_cast<const ZancCylinder*>(pair->model[1]->geometry);
  const double thr = ZancPair::threshold(pair);
  double rel[16];
  ZancPair::relative(TA, TB, rel);
  double sep, n[3], d;
  uint8_t code;
  ZancCandidatePoints points;
  ZancCandidateLabels labels;
  points.count = labels.count = 0;
  const double up[3] = {TA[2], TA[6], TA[10]};
  if (!separatingAxis(&sep, n, &d, &points, thr, box->halfExtents, cyl->radius, cyl->halfHeight, rel, &labels, &code,
                      0, up)) {
    ZancPair::clear(result);
    return 0;
  }
  const int32_t limit = ZancPair::contactLimit(pair, result);
  if (limit <= 0) {
    ZancPair::clear(result);
    return limit == 0 ? 1 : 0;
  }
  const double a[3] = {rel[8], rel[9], rel[10]};
  ZancContact contacts[kZancCandidateCapacity];
  int32_t count = 0;
  const int f = levelFaceAhead(pair, TA, TB, rel, box->halfExtents, cyl->radius, cyl->halfHeight, code, sep, thr);
  if (f >= 0) {
    double face[3] = {0.0, 0.0, 0.0};
    face[f] = rel[12 + f] >= 0.0 ? -1.0 : 1.0;
    ZancPair::rotate(TA, face, result->contactsNormal);
    // Sunk a hair into the face's plane, the cylinder touches it there as deep as it is sunk, as
    // the next box's face does under it; the edge's own depth is shallower by the side's curve.
    const bool sunk = !(sep > 0.0);
    count = contactsOnFace(contacts, rel, box->halfExtents, cyl->radius, cyl->halfHeight, f, sep, sunk, TA,
                           curvedFeatures(face, a), result->contactsNormal);
    double depth = contacts[0].separation;
    for (int32_t c = 1; c < count; ++c) depth = std::fmin(depth, contacts[c].separation);
    ZancPair::clear(result);
    ZancContactSimplifyWithCentroid(contacts, count, result, depth);
    return 1;
  }
  const uint16_t features = curvedFeatures(n, a);
  double worldNormal[3];
  ZancPair::rotate(TA, n, worldNormal);
  for (int j = 0; j < 3; ++j) result->contactsNormal[j] = worldNormal[j];

  appendCandidates(contacts, &count, points, labels, n, d, sep, thr, box->halfExtents, TA, worldNormal, features);

  // Of two contacts on one line along the normal only the deeper stays.
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t j = i + 1; j < count;) {
      double dir[3];
      for (int k = 0; k < 3; ++k) dir[k] = contacts[j].position[k] - contacts[i].position[k];
      const double len = length(dir);
      if (len > 0.0)
        for (double& c : dir) c /= len;
      if (std::fabs(dot(dir, worldNormal)) > 0.99) {
        if (contacts[j].separation <= contacts[i].separation) {
          contacts[i] = contacts[--count];
          j = i + 1;
        } else {
          contacts[j] = contacts[--count];
        }
        continue;
      }
      ++j;
    }
  }
  ZancPair::clear(result);
  if (count > 0) ZancContactSimplifyWithCentroid(contacts, count, result, sep);
  return count > 0 ? 1 : 0;
}

namespace {

// An end sphere given the face's normal beside an edge (above) that it meets side-on, rolling
// along that face onto the box: touched on the face's plane under its centre. At the edge a
// capsule rolling across the seam of two boxes laid end to end has its surface turning down onto
// the face, which the solver takes as approach, braking it at every seam. An end beyond the edge
// along the axis (a capsule lying over the edge, or sliding along the slope) keeps the edge point.
void endOntoFace(const ZancModelPair* pair, const double* TA, const double* TB, const double* rel, const double h[3],
                 double H, ZancContact& c) {
  int f = 0;
  for (int j = 1; j < 3; ++j)
    if (std::fabs(c.normal[j]) > std::fabs(c.normal[f])) f = j;
  if (std::fabs(c.normal[f]) != 1.0) return;
  const double end = c.surfaceIndex < 0 ? -1.0 : 1.0;
  const double a[3] = {rel[8], rel[9], rel[10]};
  const double o[3] = {rel[12] + end * H * a[0], rel[13] + end * H * a[1], rel[14] + end * H * a[2]};
  double beyond[3];
  for (int j = 0; j < 3; ++j) beyond[j] = j == f ? 0.0 : o[j] - std::fmax(-h[j], std::fmin(h[j], o[j]));
  if (std::fabs(dot(beyond, a)) > 0.5 * std::sqrt(dot(beyond, beyond))) return;
  if (!ZancPair::roundEndOntoFace(pair, TA, TB, o, h, f)) return;
  for (int j = 0; j < 3; ++j) c.position[j] = o[j];
  c.position[f] = o[f] > 0.0 ? h[f] : -h[f];
}

}  // namespace

int32_t ZancBoxCapsule(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const ZancBox* box = reinterpret_cast<const ZancBox*>(pair->model[0]->geometry);
  const ZancCapsule* cap = reinterpret_cast<const ZancCapsule*>(pair->model[1]->geometry);
  const double thr = ZancPair::threshold(pair);
  double rel[16];
  ZancPair::relative(TA, TB, rel);
  ZancContact ends[2];
  const int32_t k = ZancBoxCapsuleEndSpheres(ends, thr, box->halfExtents, cap->radius, cap->halfLength, rel);
  for (int32_t e = 0; e < k; ++e) endOntoFace(pair, TA, TB, rel, box->halfExtents, cap->halfLength, ends[e]);

  double sep = 0.0, n[3] = {0.0, 0.0, 0.0}, d = 0.0;
  uint8_t code = 15;
  ZancCandidatePoints points;
  ZancCandidateLabels labels;
  points.count = labels.count = 0;
  bool axes = false;
  // A capsule without length is its end sphere, which the end test measures exactly; the axes,
  // without the box's corner directions, would only add deeper contacts along a face.
  if (k < 2 && !(cap->halfLength < 1e-14))
    axes = ZancBoxCylinderSeparatingAxis(&sep, n, &d, &points, thr, box->halfExtents, cap->radius, cap->halfLength,
                                         rel, &labels, &code, 1);
  if (!axes) {
    if (k == 0) {
      ZancPair::clear(result);
      return 0;
    }
    for (int j = 0; j < 3; ++j) n[j] = ends[0].normal[j];
    sep = k == 2 && ends[1].separation < ends[0].separation ? ends[1].separation : ends[0].separation;
  }
  const int32_t limit = ZancPair::contactLimit(pair, result);
  if (limit <= 0) {
    ZancPair::clear(result);
    return limit == 0 ? 1 : 0;
  }
  const double a[3] = {rel[8], rel[9], rel[10]};
  const uint16_t features = curvedFeatures(n, a);

  ZancContact contacts[kZancCandidateCapacity];
  int32_t count = 0;
  for (int32_t e = 0; e < k; ++e) {
    ZancContact& c = contacts[count++];
    c = ends[e];
    double position[3], normal[3];
    ZancPair::toWorld(TA, ends[e].position, position);
    ZancPair::rotate(TA, ends[e].normal, normal);
    for (int j = 0; j < 3; ++j) {
      c.position[j] = position[j];
      c.normal[j] = normal[j];
      result->contactsNormal[j] = normal[j];
    }
    c.dimension0 = static_cast<uint8_t>(features & 0xFF);
    c.dimension1 = static_cast<uint8_t>(features >> 8);
  }
  if (axes) {
    double worldNormal[3];
    ZancPair::rotate(TA, n, worldNormal);
    for (int j = 0; j < 3; ++j) result->contactsNormal[j] = worldNormal[j];
    appendCandidates(contacts, &count, points, labels, n, d, sep, thr, box->halfExtents, TA, result->contactsNormal,
                     features);
  }
  ZancPair::clear(result);
  if (count > 0) ZancContactSimplifyWithCentroid(contacts, count, result, sep);
  return count > 0 ? 1 : 0;
}
