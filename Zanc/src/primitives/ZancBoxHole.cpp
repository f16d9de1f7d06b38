/*
 * Builds contacts between a hollow box, whose walls can be removed one by one through a mask, and
 * a sphere, box, capsule or cylinder. Each routine clears the result, moves the shape into the
 * hole's frame, returns 0 if an axis separates the two, then tests the shape against closed walls
 * and the rims of open ones. Separations are negative for penetration, and normals point from the
 * shape towards the wall or rim it hits. All but the sphere gather candidates in a Buffer that
 * finish reduces. A return of 1 can come without contacts, so the count matters.
 */
#include "ZancBoxHole.h"

#include <cmath>
#include <initializer_list>

#include "ZancCircleSearch.h"
#include "ZancContactSimplify.h"
#include "framework/ZancPairRoutine.h"
#include "ZancPrimitives.h"
#include "ZancSegmentClip.h"
#include "ZancVec3.h"

namespace {
using ZancVec3::cross3;

// Wall f (0..5): +x, +y, +z, -x, -y, -z; axis f mod 3, side +1 for f < 3.
struct Hole {
  double h[3];
  uint32_t mask;
  bool open(int f) const { return (mask >> f) & 1u; }
  bool open(int k, double sigma) const { return open(sigma > 0.0 ? k : k + 3); }
  // The first axis with an open wall, or -1.
  int openAxis() const {
    for (int k = 0; k < 3; ++k)
      if (open(k) || open(k + 3)) return k;
    return -1;
  }
};

Hole holeOf(const ZancModelPair* pair) {
  const ZancBoxHole* g = reinterpret_cast<const ZancBoxHole*>(pair->model[0]->geometry);
  return {{g->halfExtents[0], g->halfExtents[1], g->halfExtents[2]}, g->removedFaceMask};
}

// Contacts gathered before reduction. Eight vertices against six walls and the rims of twelve
// edges can exceed it: it stops adding at its size, never writing past it.
struct Buffer {
  static constexpr int32_t kSize = 48;
  ZancContact c[kSize];
  int32_t n = 0;
  void add(const double p[3], const double nrm[3], double depth, uint16_t surface, int32_t indexA = 0,
           int32_t indexB = 0) {
    if (n >= kSize) return;
    ZancPair::setContact(c[n++], p, nrm, depth, 0, surface, indexA, indexB);
  }
};

inline void axisNormal(int k, double s, double n[3]) {
  n[0] = n[1] = n[2] = 0.0;
  n[k] = s;
}

// Shape points move onto the wall; then world, normalised summed normal, reduction.
int32_t finish(ZancIntersectResult* result, const double* TA, Buffer& b, bool clearIndices, bool ontoWall = true) {
  for (int32_t i = 0; i < b.n; ++i) {
    ZancContact& c = b.c[i];
    if (ontoWall) {
      // A surfaceIndex of 1 marks a point still on the shape. Adding separation times normal puts
      // it on the wall: h = 1 and a vertex at 1.2 give separation -0.2 along +1, so 1.0. Points
      // marked 0 are already in place.
      if (c.surfaceIndex == 1)
        for (int k = 0; k < 3; ++k) c.position[k] += c.separation * c.normal[k];
      c.surfaceIndex = 0;
    }
    c.dimension0 = c.dimension1 = 0;
    c.index1 = 0;
    if (clearIndices) c.index2 = 0;
  }
  ZancPair::reduceFromFrame(result, TA, b.c, b.n);
  return 1;
}

// The wall contacts of one shape point v (shape centre t).
void vertexWalls(const double t[3], const double v[3], const Hole& H, int* counter, Buffer& b, double slack) {
  const double* h = H.h;
  for (int f = 0; f < 6; ++f) {
    if (H.open(f)) continue;
    const int k = f % 3;
    const double s = f < 3 ? 1.0 : -1.0;
    const int others[2] = {(k + 1) % 3 < (k + 2) % 3 ? (k + 1) % 3 : (k + 2) % 3,
                           (k + 1) % 3 < (k + 2) % 3 ? (k + 2) % 3 : (k + 1) % 3};
    double n[3];
    if (s * v[k] >= h[k]) {
      ++*counter;
      const double depth = h[k] - s * v[k];
      if (!(s * t[k] < h[k])) continue;
      bool drop = false;
      for (int j : others) {
        if (std::fabs(v[j]) > h[j] + slack) {
          drop = true;
        } else if (H.open(j)) {
          // Beside an opening the vertex is dropped if it is nearer to the opening than it is deep
          // in this wall: h[j] = 1, v[j] = 0.9 and depth = -0.2 leave 0.1 < 0.2.
          drop = h[j] - v[j] < -depth;
        } else if (H.open(j + 3)) {
          drop = h[j] + v[j] < -depth;
        }
        // With both walls of axis j closed the vertex stays: the rule that dropped it when the
        // centre lay farther along j than the half extent of axis k let boxes through walls.
        if (drop) break;
      }
      if (drop) continue;
      axisNormal(k, s, n);
      b.add(v, n, depth, 1, f);
    } else if (s * t[k] > h[k]) {
      const double depth = s * v[k] - h[k];
      bool drop = false;
      // From outside, a single open wall on either other axis is enough to drop the vertex.
      for (int j : others)
        if (std::fabs(v[j]) > h[j] + slack || H.open(j) || H.open(j + 3) || h[k] - std::fabs(v[j]) < -depth) {
          drop = true;
          break;
        }
      if (drop) continue;
      axisNormal(k, -s, n);
      b.add(v, n, depth, 1, f);
    }
  }
}

// One shape edge P-Q against the rims of the open walls of axis k.
void edgeRim(const double P[3], const double Q[3], const Hole& H, int k, Buffer& b, double D, double slack) {
  // Finds where the shape edge passes through the material beside an opening. The closest points
  // of the edge and each of the four rim edges are taken, and the pair counts only when the edge's
  // point is short of the opening's plane and past the side wall.
  const double* h = H.h;
  const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
  // Both ends past the same side mean the edge never reaches the opening's plane. Both ends inside
  // the cross-section, tested next, mean that a straight edge passes clear of the rim.
  if (P[k] * Q[k] > 0.0 && std::fabs(P[k]) > h[k] && std::fabs(Q[k]) > h[k]) return;
  if (std::fabs(P[k1]) < h[k1] && std::fabs(P[k2]) < h[k2] && std::fabs(Q[k1]) < h[k1] && std::fabs(Q[k2]) < h[k2])
    return;
  // These allowances are read by ZancLineLineClosestPointsInRange as fractions of each segment's
  // length, not as distances.
  const double rimSlack = slack + static_cast<double>(0.05f);
  // The corners are in circuit order, so entries i and i1 bound one rim edge.
  const double c1[4] = {1, -1, -1, 1}, c2[4] = {1, 1, -1, -1};
  for (int side = 0; side < 2; ++side) {
    const double s = side == 0 ? 1.0 : -1.0;
    const int f = side == 0 ? k : k + 3;
    if (!H.open(f)) continue;
    for (int i = 0; i < 4; ++i) {
      const int i1 = (i + 1) % 4;
      double a[3], e[3];
      a[k] = e[k] = s * h[k];
      a[k1] = c1[i] * h[k1];
      a[k2] = c2[i] * h[k2];
      e[k1] = c1[i1] * h[k1];
      e[k2] = c2[i1] * h[k2];
      double pb[3], pr[3];
      if (!ZancLineLineClosestPointsInRange(P, Q, a, e, slack, rimSlack, pb, pr)) continue;
      const double M[3] = {0.5 * (a[0] + e[0]), 0.5 * (a[1] + e[1]), 0.5 * (a[2] + e[2])};
      if (M[k] * pb[k] < 0.0 || std::fabs(pb[k]) > std::fabs(M[k])) continue;
      bool skip = false;
      // M is 0 along the rim edge itself, so that axis passes; on the other the point must be on
      // the rim's side and at least as far out, within slack.
      for (int j : {k1, k2})
        if (M[j] * pb[j] < 0.0 || std::fabs(M[j]) > std::fabs(pb[j]) + slack) skip = true;
      if (skip) continue;
      double d[3] = {pb[0] - pr[0], pb[1] - pr[1], pb[2] - pr[2]};
      const double L = std::sqrt(ZancPair::dot(d, d));
      const double depth = -L;
      // D is the largest separation found by the axis tests, so a rim contact deeper than that
      // overlap is refused: with D = -0.1, a depth of -0.3 is dropped.
      if (!(depth >= D - 1e-14)) continue;
      if (L > 0.0)
        for (double& x : d) x /= L;
      b.add(pr, d, depth, 0, f);
    }
  }
}

inline double len(const double v[3]) { return std::sqrt(ZancPair::dot(v, v)); }

// The extent of the hole box along a unit direction.
inline double boxExtent(const double h[3], const double d[3]) {
  return h[0] * std::fabs(d[0]) + h[1] * std::fabs(d[1]) + h[2] * std::fabs(d[2]);
}

// The separation across an axial shape's axis: the hole's centre from the axis line, less the
// hole's extent that way and the shape's radius. Below 0 when the axis passes through the centre.
double acrossSeparation(const double o[3], const double a[3], const double h[3], double r) {
  const double oa = ZancPair::dot(o, a);
  double d[3] = {-(o[0] - oa * a[0]), -(o[1] - oa * a[1]), -(o[2] - oa * a[2])};
  const double L = len(d);
  if (L < 1e-12) return -r;
  for (double& x : d) x /= L;
  return L - (r + boxExtent(h, d));
}

}  // namespace

bool ZancLineLineClosestPointsInRange(const double p0[3], const double p1[3], const double q0[3], const double q1[3],
                                      double s, double t, double onP[3], double onQ[3]) {
  // Solves for the closest points of the two infinite lines, as fractions u and v along p0-p1 and
  // q0-q1. The arguments s and t widen the range 0 to 1, so s = 0.05 accepts u from -0.05 to 1.05.
  // The result is not clamped and may lie off the segment. onP and onQ are written only on
  // success.
  const double d1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double d2[3] = {q1[0] - q0[0], q1[1] - q0[1], q1[2] - q0[2]};
  const double r[3] = {p0[0] - q0[0], p0[1] - q0[1], p0[2] - q0[2]};
  const double a = ZancPair::dot(d1, d1), e = ZancPair::dot(d2, d2), b = ZancPair::dot(d1, d2);
  const double c = ZancPair::dot(d1, r), f = ZancPair::dot(d2, r);
  const double det = a * e - b * b;
  // Parallel segments, or one of zero length, have no unique closest pair.
  if (det == 0.0) return false;
  const double u = (b * f - c * e) / det, v = (a * f - b * c) / det;
  if (u < -s || u > 1.0 + s || v < -t || v > 1.0 + t) return false;
  for (int k = 0; k < 3; ++k) {
    onP[k] = p0[k] + u * d1[k];
    onQ[k] = q0[k] + v * d2[k];
  }
  return true;
}

int32_t ZancBoxHoleSphere(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  // Cleared before any way out: a caller reads the count of a pair without contact.
  ZancPair::clear(result);
  const Hole H = holeOf(pair);
  const double* h = H.h;
  const double r = reinterpret_cast<const ZancSphere*>(pair->model[1]->geometry)->radius;
  double rel[16];
  ZancPair::relative(TA, TB, rel);
  const double o[3] = {rel[12], rel[13], rel[14]};
  bool inside = true;
  for (int i = 0; i < 3; ++i) {
    // Being out of reach along one axis is enough to part the two. The flag inside stays true only
    // when the centre lies between all six wall planes.
    if (std::fabs(o[i]) > h[i] + r) return 0;
    if (std::fabs(o[i]) > h[i]) inside = false;
  }
  const double o2 = ZancPair::dot(o, o);
  if (o2 < 1e-14) return 0;
  const int32_t limit = ZancPair::contactLimit(pair, result);
  if (limit == 0) return 1;
  for (double& x : result->contactsNormal) x = 0.0;
  if (o2 < 1e-7) return 1;
  const int32_t capacity = result->contactMaxCount;
  int32_t n = 0;
  // Writes straight to the caller's array with no bound check; the loops keep n below capacity.
  // contactsNormal is left as a plain sum, not scaled to length 1.
  auto add = [&](const double p[3], const double nrm[3], double depth) {
    double pw[3], nw[3];
    ZancPair::toWorld(TA, p, pw);
    ZancPair::rotate(TA, nrm, nw);
    ZancPair::setContact(result->contacts[n++], pw, nw, depth, 0, 0, 0, 0);
    for (int k = 0; k < 3; ++k) result->contactsNormal[k] += nw[k];
  };
  for (int f = 0; f < 6 && n < capacity; ++f) {
    const int k = f % 3;
    const double s = f < 3 ? 1.0 : -1.0;
    double nrm[3];
    if (inside) {
      if (H.open(f)) continue;
      // For h = 1, o = 0.8 and r = 0.3 the sphere reaches 1.1, giving a depth of -0.1.
      const double depth = h[k] - (s * o[k] + r);
      if (!(s * o[k] + r > h[k]) || !(depth < 0.0)) continue;
      double p[3] = {o[0], o[1], o[2]};
      p[k] = s * h[k];
      axisNormal(k, s, nrm);
      add(p, nrm, depth);
      continue;
    }
    const int j = (k + 1) % 3, l = (k + 2) % 3;
    // With the centre outside, a contact needs it to be past axis k alone, facing this wall's
    // rectangle. A centre outside along two axes yields no contact here, yet the routine still
    // returns 1.
    if (!(std::fabs(o[k]) + r >= h[k]) || std::fabs(o[j]) > h[j] || std::fabs(o[l]) > h[l]) continue;
    const bool beyond = s * o[k] > h[k];
    if (H.open(f)) {
      if (!beyond) continue;
      for (int rimAxis : {j, l}) {
        if (!(std::fabs(o[rimAxis]) + r > h[rimAxis])) continue;
        for (double side : {1.0, -1.0}) {
          // One open wall can add several rim contacts, so the outer loop's test alone would not
          // protect the array.
          if (n >= capacity) break;
          double q[3] = {o[0], o[1], o[2]};
          q[k] = s * h[k];
          q[rimAxis] = side * h[rimAxis];
          const double dk = q[k] - o[k], dr = q[rimAxis] - o[rimAxis];
          const double d = std::sqrt(dk * dk + dr * dr);
          if (!(d < r) || d == 0.0) continue;
          nrm[0] = nrm[1] = nrm[2] = 0.0;
          nrm[k] = dk / d;
          nrm[rimAxis] = dr / d;
          add(q, nrm, d - r);
        }
      }
    } else if (beyond) {
      double p[3] = {o[0], o[1], o[2]};
      p[k] = s * h[k];
      axisNormal(k, -s, nrm);
      add(p, nrm, s * o[k] - (h[k] + r));
    } else if (h[k] > std::fabs(o[k]) && s * o[k] + r > h[k]) {
      double p[3] = {o[0], o[1], o[2]};
      p[k] = s * h[k];
      axisNormal(k, s, nrm);
      add(p, nrm, h[k] - (s * o[k] + r));
    }
  }
  result->contactCount = n;
  return 1;
}

int32_t ZancBoxHoleBox(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  ZancPair::clear(result);
  const Hole H = holeOf(pair);
  const double* h = H.h;
  const double* b = reinterpret_cast<const ZancBox*>(pair->model[1]->geometry)->halfExtents;
  const double thr = ZancPair::threshold(pair);
  double rel[16];
  ZancPair::relative(TA, TB, rel);
  const double* B[3] = {rel, rel + 4, rel + 8};
  const double t[3] = {rel[12], rel[13], rel[14]};
  double D = -1e300;
  // Only the face axes of the two boxes are tried. D keeps the largest separation, which is the
  // smallest overlap, and limits the rim contacts later.
  for (int i = 0; i < 3; ++i) {
    const double sepHole =
        std::fabs(t[i]) - (h[i] + b[0] * std::fabs(B[0][i]) + b[1] * std::fabs(B[1][i]) + b[2] * std::fabs(B[2][i]));
    const double sepBox = std::fabs(ZancPair::dot(t, B[i])) - (b[i] + boxExtent(h, B[i]));
    if (sepHole > 0.0 || sepBox > 0.0) return 0;
    D = std::fmax(D, std::fmax(sepHole, sepBox));
  }
  if (ZancPair::contactLimit(pair, result) == 0) return 1;

  const double sy[4] = {1, -1, -1, 1}, sz[4] = {1, 1, -1, -1};
  double v[8][3];
  int counter[8] = {};
  // Vertices 0 to 3 go round the box's +x face and i + 4 is the one opposite i, which the edge
  // list below relies on.
  for (int i = 0; i < 8; ++i) {
    const double sx = i < 4 ? 1.0 : -1.0;
    for (int k = 0; k < 3; ++k)
      v[i][k] = t[k] + sx * b[0] * B[0][k] + sy[i % 4] * b[1] * B[1][k] + sz[i % 4] * b[2] * B[2][k];
  }
  Buffer buf;
  // This must come before the rim tests, which use the counters and the room left in buf.
  for (int i = 0; i < 8; ++i) vertexWalls(t, v[i], H, &counter[i], buf, thr);
  const int k = H.openAxis();
  if (k >= 0) {
    for (int i = 0; i < 4; ++i) {
      const int i1 = (i + 1) % 4;
      // Four rounds of three give all twelve edges, each once. Only those with an end at or past a
      // closed wall go on to the rim test.
      const int edges[3][2] = {{i, i1}, {i + 4, i1 + 4}, {i, i + 4}};
      for (const auto& e : edges)
        if (counter[e[0]] > 0 || counter[e[1]] > 0) edgeRim(v[e[0]], v[e[1]], H, k, buf, D, thr);
    }
  }
  return finish(result, TA, buf, true);
}

int32_t ZancBoxHoleCapsule(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  ZancPair::clear(result);
  const Hole H = holeOf(pair);
  const double* h = H.h;
  const ZancCapsule* cap = reinterpret_cast<const ZancCapsule*>(pair->model[1]->geometry);
  const double r = cap->radius, L = cap->halfLength;
  double rel[16];
  ZancPair::relative(TA, TB, rel);
  const double a[3] = {rel[8], rel[9], rel[10]};
  const double o[3] = {rel[12], rel[13], rel[14]};
  // The separating tests use the hole's axes, the capsule's own axis and the direction across it
  // towards the hole's centre.
  for (int i = 0; i < 3; ++i)
    if (std::fabs(o[i]) > std::fabs(a[i]) * L + r + h[i]) return 0;
  if (std::fabs(ZancPair::dot(o, a)) > boxExtent(h, a) + L + r) return 0;
  if (acrossSeparation(o, a, h, r) > 0.0) return 0;
  if (ZancPair::contactLimit(pair, result) == 0) return 1;

  const int openAxis = H.openAxis();
  Buffer buf;
  double ends[2][3];
  for (int k = 0; k < 3; ++k) {
    // ends[0] is the end that a points to; each end is then handled as a sphere of radius r.
    ends[0][k] = o[k] + L * a[k];
    ends[1][k] = o[k] - L * a[k];
  }
  bool rim = false;
  for (int e = 0; e < 2; ++e) {
    const double* p = ends[e];
    const double* other = ends[1 - e];
    const double endSign = e == 0 ? 1.0 : -1.0;
    for (int k = 0; k < 3; ++k) {
      const int j = (k + 1) % 3, l = (k + 2) % 3;
      if (std::fabs(p[j]) > h[j] || std::fabs(p[l]) > h[l]) continue;
      // When the axis runs mostly along k, an end meets from inside only the wall it points to,
      // and from outside only the wall it points away from. With a[k] = 0.9, end 0 has preference
      // 1: s = 1 may give an outward normal, s = -1 an inward one. Otherwise the preference is 0
      // and allows both walls.
      const double preference = std::fabs(a[k]) > 0.5 ? (endSign * a[k] > 0.0 ? 1.0 : -1.0) : 0.0;
      for (double s : {1.0, -1.0}) {
        double n[3];
        if (H.open(k, s)) {
          // An open wall never pushes; the rims of the open axis take over.
          if (k == openAxis && (std::fabs(p[k]) > h[k] || std::fabs(other[k]) > h[k])) rim = true;
          continue;
        }
        const double z = s * p[k];
        if (h[k] > z && h[k] - (z + r) < 0.0 && preference * s >= 0.0) {
          double q[3] = {p[0], p[1], p[2]};
          q[k] += r * s;
          axisNormal(k, s, n);
          buf.add(q, n, h[k] - (z + r), 1, 0, static_cast<int32_t>(endSign));
        }
        if (z > h[k] && z - r - h[k] < 0.0 && preference * s <= 0.0) {
          double q[3] = {p[0], p[1], p[2]};
          q[k] -= r * s;
          axisNormal(k, -s, n);
          buf.add(q, n, z - r - h[k], 1, 0, static_cast<int32_t>(endSign));
        }
      }
    }
  }
  if (rim) {
    const int k = openAxis, k1 = (k + 1) % 3, k2 = (k + 2) % 3;
    const double c1[4] = {1, -1, -1, 1}, c2[4] = {1, 1, -1, -1};
    for (double s : {1.0, -1.0}) {
      if (!H.open(k, s)) continue;
      for (int i = 0; i < 4; ++i) {
        const int i1 = (i + 1) % 4;
        double c[3], d[3];
        c[k] = d[k] = s * h[k];
        c[k1] = c1[i] * h[k1];
        c[k2] = c2[i] * h[k2];
        d[k1] = c1[i1] * h[k1];
        d[k2] = c2[i1] * h[k2];
        double onAxis[3], onRim[3];
        if (!ZancLineLineClosestPointsInRange(ends[1], ends[0], c, d, 0.0, 0.0, onAxis, onRim)) continue;
        double n[3] = {onRim[0] - onAxis[0], onRim[1] - onAxis[1], onRim[2] - onAxis[2]};
        const double dist = len(n);
        // At distance 0 there is no normal, and at r or more the rim is clear of the capsule. With
        // r = 0.5, a distance of 0.3 gives depth -0.2.
        if (!(dist > 0.0 && dist < r)) continue;
        for (double& x : n) x /= dist;
        const double p[3] = {onAxis[0] + r * n[0], onAxis[1] + r * n[1], onAxis[2] + r * n[2]};
        buf.add(p, n, dist - r, 0);
      }
    }
  }
  // The capsule's contacts stay on the capsule, marked so.
  return finish(result, TA, buf, false, false);
}

namespace {

// The cylinder in the hole: centre o, radial axes X, Y, axis a (hole frame); radius r, half
// height H. rel is its pose in the hole.
struct CylinderInHole {
  double o[3], X[3], Y[3], a[3];
  double r, H;
  // A hole-frame point in the cylinder's frame.
  void toCylinder(const double p[3], double out[3]) const {
    const double d[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
    out[0] = ZancPair::dot(d, X);
    out[1] = ZancPair::dot(d, Y);
    out[2] = ZancPair::dot(d, a);
  }
  void toHole(const double p[3], double out[3]) const {
    for (int k = 0; k < 3; ++k) out[k] = o[k] + p[0] * X[k] + p[1] * Y[k] + p[2] * a[k];
  }
};

// The cap circle q + r (sin t X + cos t Y) against the plane x_j = w of a wall next to the open
// wall sigma*h_k: contacts pushing the cylinder back along its axis.
int capWall(const CylinderInHole& C, const double q[3], int j, double w, int k, double sigma, const double h[3],
            int l, Buffer& b, double D, double thr) {
  double angles[2];
  const int32_t m = ZancCirclePlaneCrossings(q, C.X, C.Y, C.r, j, w, 0.01 * std::fabs(w), angles);
  int made = 0;
  for (int i = 0; i < m; ++i) {
    double P[3];
    ZancCircle::point(q, C.X, C.Y, C.r, angles[i], P);
    if (!(std::fabs(P[l]) < 1.05 * h[l] && std::fabs(P[j]) < 1.05 * std::fabs(w))) continue;
    const double depth = sigma * P[k] - h[k];
    // Negative depth means the crossing has passed inside the opening's plane; it may not exceed
    // the overlap D by thr or more.
    if (!(D - thr < depth && depth < 0.0)) continue;
    const double s = sigma * C.a[k] >= 0.0 ? -1.0 : 1.0;
    const double n[3] = {s * C.a[0], s * C.a[1], s * C.a[2]};
    // Counted from the buffer's size because add does nothing once it is full.
    const int before = b.n;
    b.add(P, n, depth, 1);
    made += b.n - before;
  }
  return made;
}

// The rim edge where the open wall meets wall j, clipped against the cylinder: its crossings
// give contacts whose normals point from the cylinder's axis towards them.
void cylinderSides(const CylinderInHole& C, int j, double w, int k, double sigmaHk, int l, const double h[3],
                   Buffer& b) {
  // The rim edge runs along axis l with the other two coordinates fixed, and is clipped in the
  // cylinder's own frame, where the axis is z.
  double start[3], end[3];
  start[k] = end[k] = sigmaHk;
  start[j] = end[j] = w;
  start[l] = -h[l];
  end[l] = h[l];
  double p0[3], p1[3];
  C.toCylinder(start, p0);
  C.toCylinder(end, p1);
  const double d[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  double smin = 0.0, smax = 1.0;
  uint8_t entry = 255, exit = 255;
  if (!IxSegmentCylinderClip(&smin, &smax, p0, d, C.r, C.H, &entry, &exit)) return;
  if (entry == 255 || exit == 255) return;  // an end of the rim edge lies inside the cylinder
  int kind = entry + exit;
  // d spans the whole rim edge, so 0.1 is a length along the cylinder's axis and not a cosine. An
  // edge that climbs less than this is treated as kind 0.
  if (kind == 1 && std::fabs(d[2]) < 0.1) kind = 0;
  const double params[2] = {smin, smax};
  // A limit still at 0 or 1 is an end of the rim edge, not a crossing.
  const bool use[2] = {smin > 0.0, smax < 1.0};
  for (int e = 0; e < 2; ++e) {
    if (!use[e]) continue;
    const double P[3] = {p0[0] + params[e] * d[0], p0[1] + params[e] * d[1], p0[2] + params[e] * d[2]};
    const double rho = std::sqrt(P[0] * P[0] + P[1] * P[1]);
    const double dc = C.H - std::fabs(P[2]);
    double depth = 0.0;
    bool made = false;
    int thisKind = kind;
    if (thisKind == 1 && (e == 0 ? entry : exit) == 1 && rho > 0.0) {
      // A cap crossing: how far the edge passes inside the rim point above it.
      const double rim[3] = {C.r * P[0] / rho, C.r * P[1] / rho, P[2] > 0.0 ? C.H : -C.H};
      const double dd = ZancPair::dot(d, d);
      const double u = dd > 0.0 ? ((rim[0] - p0[0]) * d[0] + (rim[1] - p0[1]) * d[1] + (rim[2] - p0[2]) * d[2]) / dd
                                : -1.0;
      if (u > 0.0 && u < 1.0) {
        const double qx = p0[0] + u * d[0], qy = p0[1] + u * d[1];
        depth = -std::sqrt((qx - rim[0]) * (qx - rim[0]) + (qy - rim[1]) * (qy - rim[1]));
        made = true;
        if (depth < -dc) thisKind = 0;
      }
    } else if (thisKind == 1) {
      thisKind = 0;
    }
    if (thisKind == 0) {
      made = false;
      // Only a crossing within a tenth of the half height from a cap counts, with the distance to
      // that cap as depth: H = 2 and a P[2] of 1.9 give -0.1.
      if (dc < 0.1 * C.H) {
        depth = -dc;
        made = true;
      }
    } else if (thisKind == 2) {
      // Depth is measured to the curved side here; fmin stops rounding from making it positive.
      depth = std::fmin(0.0, rho - C.r);
      made = true;
    }
    if (!made || !(depth < 0.0) || !(rho > 0.0)) continue;
    const double nc[3] = {P[0] / rho, P[1] / rho, 0.0};
    double position[3], n[3];
    C.toHole(P, position);
    for (int i = 0; i < 3; ++i) n[i] = nc[0] * C.X[i] + nc[1] * C.Y[i];
    b.add(position, n, depth, 0);
  }
}

}  // namespace

int32_t ZancBoxHoleCylinder(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  ZancPair::clear(result);
  const Hole hole = holeOf(pair);
  const double* h = hole.h;
  const ZancCylinder* cyl = reinterpret_cast<const ZancCylinder*>(pair->model[1]->geometry);
  const double thr = ZancPair::threshold(pair);
  double rel[16];
  ZancPair::relative(TA, TB, rel);
  CylinderInHole C;
  for (int k = 0; k < 3; ++k) {
    C.X[k] = rel[k];
    C.Y[k] = rel[4 + k];
    C.a[k] = rel[8 + k];
    C.o[k] = rel[12 + k];
  }
  C.r = cyl->radius;
  C.H = cyl->halfHeight;
  const double r = C.r, H = C.H;
  const double* o = C.o;
  const double* a = C.a;

  double D = -1e300;
  for (int i = 0; i < 3; ++i) {
    // The radius times the sum of both radial parts is the reach of a square prism around the
    // cylinder. It is never less than the true reach, so this axis does not report a gap where
    // there is none.
    const double sep = std::fabs(o[i]) - (r * (std::fabs(C.X[i]) + std::fabs(C.Y[i])) + H * std::fabs(a[i]) + h[i]);
    if (sep > 0.0) return 0;
    D = std::fmax(D, sep);
  }
  {
    const double sep = std::fabs(ZancPair::dot(o, a)) - (boxExtent(h, a) + H);
    if (sep > 0.0) return 0;
    D = std::fmax(D, sep);
    const double ex = boxExtent(h, C.X), ey = boxExtent(h, C.Y);
    const double oa = ZancPair::dot(o, a);
    const double across[3] = {o[0] - oa * a[0], o[1] - oa * a[1], o[2] - oa * a[2]};
    // The root of the squares is at least the hole's extent in any direction across the axis, so
    // no direction has to be normalised.
    const double sepAcross = len(across) - (r + std::sqrt(ex * ex + ey * ey));
    if (sepAcross > 0.0) return 0;
    D = std::fmax(D, sepAcross);
  }
  if (ZancPair::contactLimit(pair, result) == 0) return 1;

  const int openAxis = hole.openAxis();
  int aligned = -1;
  for (int k = 0; k < 3; ++k)
    if (std::fabs(a[k]) > 0.99999) aligned = k;
  Buffer buf;
  double U[3] = {0, 0, 0}, V[3] = {0, 0, 0};
  if (aligned < 0) {
    for (int k = 0; k < 3; ++k) {
      // wv is hole axis k with its part along the cylinder's axis taken out; scaled to r, it leads
      // to the rim points farthest out along k on each cap. For k almost parallel to a nothing is
      // left to scale, and k is skipped.
      double wv[3] = {-a[k] * a[0], -a[k] * a[1], -a[k] * a[2]};
      wv[k] += 1.0;
      const double wl = len(wv);
      if (!(wl > 1e-12)) continue;
      for (double& x : wv) x *= r / wl;
      double P[4][3];
      for (int i = 0; i < 3; ++i) {
        P[0][i] = o[i] + H * a[i] + wv[i];
        P[1][i] = o[i] + H * a[i] - wv[i];
        P[2][i] = o[i] - H * a[i] + wv[i];
        P[3][i] = o[i] - H * a[i] - wv[i];
      }
      int counter[4] = {};
      for (int i = 0; i < 4; ++i) vertexWalls(o, P[i], hole, &counter[i], buf, thr);
      if (openAxis >= 0) {
        if (counter[0] > 0 || counter[2] > 0) edgeRim(P[0], P[2], hole, openAxis, buf, D, thr);
        if (counter[1] > 0 || counter[3] > 0) edgeRim(P[1], P[3], hole, openAxis, buf, D, thr);
      }
      // U and V keep the last direction used and its perpendicular, both of length r, for the
      // extents e below.
      for (int i = 0; i < 3; ++i) V[i] = wv[i];
      cross3(a, V, U);
    }
  } else {
    // Along a hole axis the caps face a wall squarely, so four points on each cap stand for its
    // rim, with i and i + 4 on one side line.
    U[(aligned + 1) % 3] = r;
    V[(aligned + 2) % 3] = r;
    double P[8][3];
    for (int i = 0; i < 3; ++i) {
      const double top = o[i] + H * a[i], bottom = o[i] - H * a[i];
      const double off[4] = {U[i], -U[i], V[i], -V[i]};
      for (int q = 0; q < 4; ++q) {
        P[q][i] = top + off[q];
        P[q + 4][i] = bottom + off[q];
      }
    }
    int counter[8] = {};
    for (int i = 0; i < 8; ++i) vertexWalls(o, P[i], hole, &counter[i], buf, thr);
    if (openAxis >= 0)
      for (int i = 0; i < 4; ++i)
        if (counter[i] > 0 || counter[i + 4] > 0) edgeRim(P[i], P[i + 4], hole, openAxis, buf, D, thr);
  }

  if (openAxis >= 0) {
    // Walls that already push the cylinder need no rim test.
    int marks[6] = {};
    for (int32_t i = 0; i < buf.n; ++i)
      for (int k = 0; k < 3; ++k) {
        if (buf.c[i].normal[k] > 0.5) marks[k] = 1;
        if (buf.c[i].normal[k] < -0.5) marks[k + 3] = 1;
      }
    double e[3];
    for (int j = 0; j < 3; ++j) e[j] = j == aligned ? 0.0 : std::fabs(U[j]) + std::fabs(V[j]);
    const int k = openAxis;
    for (int capI = 0; capI < 2; ++capI) {
      const double cs = capI == 0 ? 1.0 : -1.0;
      const double q[3] = {o[0] + cs * H * a[0], o[1] + cs * H * a[1], o[2] + cs * H * a[2]};
      const double other[3] = {o[0] - cs * H * a[0], o[1] - cs * H * a[1], o[2] - cs * H * a[2]};
      for (double sigma : {1.0, -1.0}) {
        // Only a cylinder whose centre is outside the opening is tested here, and only a cap that
        // reaches back through it.
        if (!hole.open(k, sigma) || !(sigma * o[k] > h[k])) continue;
        if (sigma * q[k] - e[k] >= h[k]) continue;
        for (int jj = 1; jj <= 2; ++jj) {
          // j is the axis of the neighbouring wall and l runs along the rim; jj swaps the two.
          const int j = (k + jj) % 3, l = (k + 3 - jj) % 3;
          for (double ws : {1.0, -1.0}) {
            const int wall = ws > 0.0 ? j : j + 3;
            if (marks[wall]) continue;
            const double w = ws * h[j];
            bool ran = false;
            int made = 0;
            // Of the two caps, the one lying farther towards this wall qualifies, with thr as
            // leeway.
            const bool outer = ws > 0.0 ? q[j] + thr > other[j] : other[j] > q[j] - thr;
            if (q[j] - e[j] < w && w < q[j] + e[j] && outer && sigma * q[k] < h[k]) {
              ran = true;
              made = capWall(C, q, j, w, k, sigma, h, l, buf, D, thr);
              marks[wall] = made;
            }
            // Without a contact from the cap circle, the rim edge is clipped against the cylinder
            // instead.
            if (!ran || made == 0) cylinderSides(C, j, w, k, sigma * h[k], l, h, buf);
          }
        }
      }
    }
  }
  return finish(result, TA, buf, true);
}
