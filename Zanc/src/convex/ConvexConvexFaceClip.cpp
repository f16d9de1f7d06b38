// Face clipping: contacts of two convex shapes from their support features along the separating
// direction (a face, an edge, a vertex or a cylinder cap), reduced into the pair's result.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "KyPlatform/KyLog.h"
#include "ZancContactSimplify.h"
#include "ZancConvexContacts.h"
#include "ZancFramework.h"
#include "ZancGeometryMath.h"
#include "ZancPrimitives.h"
#include "ZancVec3.h"

namespace {
using ZancVec3::dot3;

// Serves two measures: how far a face normal's cosine may fall short of 1 (0.01 is about 8
// degrees), and how far below the top, in length, a point may lie and still belong to the feature.
constexpr double kSupportTolerance = 0.01;
constexpr double kVertexVertexReach = static_cast<double>(0.15f);
constexpr double kPointInFaceTolerance = static_cast<double>(0.15f);
constexpr double kPointOnEdgeTolerance = static_cast<double>(0.1f);
constexpr double kEdgeEdgeSlack = 0.001;
constexpr double kSeparationOffset = kZancFaceClipSeparationLift;
constexpr int32_t kCap = kZancFaceClipCapacity;

inline void sub(const double a[3], const double b[3], double o[3]) {
  o[0] = a[0] - b[0];
  o[1] = a[1] - b[1];
  o[2] = a[2] - b[2];
}
inline void cross(const double a[3], const double b[3], double o[3]) {
  o[0] = a[1] * b[2] - a[2] * b[1];
  o[1] = a[2] * b[0] - a[0] * b[2];
  o[2] = a[0] * b[1] - a[1] * b[0];
}
inline void copy(const double a[3], double o[3]) { std::memcpy(o, a, 3 * sizeof(double)); }

// Past 8 contacts the reduction keeps the first ones as they come: the points of a fine face (a
// many-sided prism on a floor) lie in order round its rim, so those would hold the body on one arc
// and it tips. Keep room points spread evenly round the rim instead, the deepest first.
int32_t spreadOverRoom(ZancContact* cand, int32_t count, int32_t room) {
  if (room <= 8 || count <= room) return count;
  int32_t deepest = 0;
  for (int32_t i = 1; i < count; ++i)
    if (cand[i].separation < cand[deepest].separation) deepest = i;
  // A rotation, unlike a swap, keeps the points in their order round the rim, which the even
  // stride below depends on.
  std::rotate(cand, cand + deepest, cand + count);
  // The source index is never below k because count exceeds room, so no slot is read after being
  // overwritten: 20 points in a room of 10 keep 0, 2, 4 and so on. The 64-bit product cannot
  // overflow.
  for (int32_t k = 1; k < room; ++k) cand[k] = cand[static_cast<int64_t>(k) * count / room];
  return room;
}
// A null t means the identity. The axes lie at 0, 4 and 8 and the translation at 12.
inline void rotate(const double* t, const double v[3], double o[3]) {
  if (!t) return copy(v, o);
  const double x = v[0], y = v[1], z = v[2];
  o[0] = x * t[0] + y * t[4] + z * t[8];
  o[1] = x * t[1] + y * t[5] + z * t[9];
  o[2] = x * t[2] + y * t[6] + z * t[10];
}
inline void toWorld(const double* t, const double p[3], double o[3]) {
  if (!t) return copy(p, o);
  rotate(t, p, o);
  o[0] += t[12];
  o[1] += t[13];
  o[2] += t[14];
}
// Undoes toWorld with the transposed axes, which is the inverse only while they are unit and
// square to each other.
inline void toLocalOrSame(const double* t, const double p[3], double o[3]) {
  if (!t) return copy(p, o);
  const double q[3] = {p[0] - t[12], p[1] - t[13], p[2] - t[14]};
  o[0] = q[0] * t[0] + q[1] * t[1] + q[2] * t[2];
  o[1] = q[0] * t[4] + q[1] * t[5] + q[2] * t[6];
  o[2] = q[0] * t[8] + q[1] * t[9] + q[2] * t[10];
}

bool isTriangleHull(const cnvHull* h) { return h && h->polygonCount == 1 && h->vertexCount == 3; }

// Per-thread scratch of one clipping (some 100 KB: too much for a pool thread's stack when the
// soup routines nest it). Made on a thread's first clipping and kept.
struct ClipScratch {
  // Owns the crossing points that clipping makes. They stay valid until the next clipping on this
  // thread starts the pool over.
  ZancClipPool pool;
  // Two lists of pointers, read and written in turn from one clip plane to the next; the points
  // themselves stay in worldB or the pool.
  const double* polygon[2][kCap];
  ZancContact candidates[kCap];
  ZancSupportFeature featureA, featureB;
  double worldA[kCap][3], worldB[kCap][3];
  double local[kCap][3];
  double disc[kCap][3];
};

// Each call on a thread gives the same object with its old contents, so a clipping must copy its
// results out before the next one begins.
ClipScratch& scratch() {
  thread_local std::unique_ptr<ClipScratch> tScratch;
  if (!tScratch) tScratch.reset(new ClipScratch);
  return *tScratch;
}

// Takes one pool point; null once the pool ran out (reported once through the assertion).
double* poolPoint(ZancClipPool* pool) {
  if (pool->exhausted) return nullptr;
  const bool ok = pool->used < kZancFaceClipPoolPoints;
  if (!ok) pool->exhausted = 1;
  Ky::KyAssertImplementation("Zanc/src/ConvexConvex", 94, ok, "VerySimpleVec3Pool: used count out of range.");
  if (!ok) return nullptr;
  return pool->points[pool->used++];
}

// Candidates sit in the thread's kept scratch, so the fields left by an earlier clipping have to
// be set again here.
void setCandidate(ZancContact& c, const double p[3], const double n[3], double separation, uint8_t dimA,
                  uint8_t dimB) {
  copy(p, c.position);
  copy(n, c.normal);
  c.separation = separation;
  c.volume = 0.0;
  c.dimension0 = dimA;
  c.dimension1 = dimB;
  c.surfaceIndex = -1;
  c.index1 = c.index2 = 0;
  c.model0 = c.model1 = nullptr;
  c.pair = nullptr;
}

}  // namespace

// Finds what the hull reaches furthest with along the local unit vector u: a face when one turns
// close enough to u, else an edge or a vertex. The stored points are pointers into the hull, so
// the hull must outlive the feature. A best face without corners leaves the count at 0.
void ZancHullSupportFeature(const cnvHull* hull, const double u[3], double tol, int32_t capacity, int32_t maxFaces,
                            ZancSupportFeature* out) {
  out->count = 0;
  out->face = 0;
  out->radius = 0.0;
  if (capacity > kCap) capacity = kCap;
  if (hull->polygonCount > 0) {
    int32_t best = 0;
    double bestK = -HUGE_VAL;
    for (int32_t f = 0; f < hull->polygonCount; ++f) {
      const double k = dot3(hull->polygons[f].normal, u);
      if (k > bestK) {
        bestK = k;
        best = f;
      }
    }
    const cnvPolygon& bf = hull->polygons[best];
    if (std::fabs(bestK - 1.0) < tol) {
      // The best face first, then the other near-parallel faces in order.
      int32_t kept = 0;
      // Two passes put the best face's corners first, ahead of its neighbours', to match
      // out->normal. With maxFaces 1 the second pass adds nothing.
      for (int32_t pass = 0; pass < 2; ++pass) {
        for (int32_t f = 0; f < hull->polygonCount && kept < maxFaces; ++f) {
          if ((pass == 0) != (f == best)) continue;
          const cnvPolygon& p = hull->polygons[f];
          if (pass == 1 && !(std::fabs(dot3(p.normal, u) - 1.0) < tol)) continue;
          ++kept;
          for (int32_t c = 0; c < p.cornerCount && out->count < capacity; ++c)
            out->points[out->count++] = p.corners[c].vertex->position;
        }
      }
      out->face = 1;
      copy(bf.normal, out->normal);
      return;
    }
    const int32_t n = bf.cornerCount;
    if (n <= 0) return;
    int32_t m = 0;
    double top = -HUGE_VAL;
    for (int32_t c = 0; c < n; ++c) {
      const double v = dot3(u, bf.corners[c].position);
      if (v > top) {
        top = v;
        m = c;
      }
    }
    // The face nearest the direction need not hold the support vertex (its normal can lie just
    // outside that vertex's normal cone): a corner of it standing below the hull's top is not where
    // the hull reaches, so the top vertex and an edge from it are taken instead.
    const cnvVertex* apex = nullptr;
    // Starting from the face's own top means apex is set by a strictly higher vertex; it then
    // replaces the face's corner only when higher by at least tol.
    double apexTop = top;
    for (int32_t v = 0; v < hull->vertexCount; ++v) {
      const double h = dot3(u, hull->vertices[v].position);
      if (h > apexTop) {
        apexTop = h;
        apex = &hull->vertices[v];
      }
    }
    if (apex && apexTop - top >= tol) {
      out->points[out->count++] = apex->position;
      if (capacity < 2) return;
      // The first neighbour nearly as high makes the feature an edge: with the top at 1.0 and tol
      // 0.01, a neighbour at 0.995 qualifies and one at 0.98 does not. With none, the vertex
      // stands alone.
      for (int32_t k = 0; k < apex->neighbourCount; ++k)
        if (apexTop - dot3(u, apex->neighbours[k]->position) < tol) {
          out->points[out->count++] = apex->neighbours[k]->position;
          break;
        }
      return;
    }
    // Adding n before subtracting keeps the remainder from going negative: corner 0 of 4 has 3 as
    // its previous one.
    const int32_t next = (m + 1) % n, previous = (m + n - 1) % n;
    out->points[out->count++] = bf.corners[m].vertex->position;
    if (capacity < 2) return;
    // At most one edge is taken, and the next corner wins when both sides are level with the top.
    if (top - dot3(u, bf.corners[next].position) < tol)
      out->points[out->count++] = bf.corners[next].vertex->position;
    else if (top - dot3(u, bf.corners[previous].position) < tol)
      out->points[out->count++] = bf.corners[previous].vertex->position;
    return;
  }
  // A hull without faces, such as a sphere's point or a capsule's segment, gives its vertices
  // within tol of the top: two when the capsule lies across u, one when it is tilted.
  double top = -HUGE_VAL;
  for (int32_t v = 0; v < hull->vertexCount; ++v) top = std::fmax(top, dot3(u, hull->vertices[v].position));
  for (int32_t v = 0; v < hull->vertexCount && out->count < capacity; ++v)
    if (top - dot3(u, hull->vertices[v].position) < tol) out->points[out->count++] = hull->vertices[v].position;
}

// Picks the cap, one rim point or a whole side line. The points live in the caller's scratch,
// which has to last as long as the feature.
void ZancCylinderSupportFeature(const double u[3], double r, double h, double tol, double scratch[2][3],
                                ZancSupportFeature* out) {
  out->face = 0;
  out->radius = 0.0;
  const double s = std::sqrt(u[0] * u[0] + u[1] * u[1]);
  // s is the sine of the tilt off the axis and 2 * r * s the height across the cap, so the cap
  // counts as level below tol: with r = 0.1 and tol = 0.01, for s under 0.05. Count -1 marks a
  // cap. The bound on s alone also guards the division by s below.
  if (s <= 1e-8 || r * s < 0.5 * tol) {
    out->count = -1;
    out->radius = r;
    scratch[0][0] = scratch[0][1] = 0.0;
    scratch[0][2] = u[2] > 0.0 ? h : -h;
    out->points[0] = scratch[0];
    return;
  }
  const double w[2] = {u[0] * r / s, u[1] * r / s};
  // This is the height between the ends of the side line. Once it reaches tol, just the upper end
  // supports; below that the line is taken as level and both ends count.
  if (std::fabs(2.0 * h * u[2]) >= tol) {
    scratch[0][0] = w[0];
    scratch[0][1] = w[1];
    scratch[0][2] = u[2] >= 0.0 ? h : -h;
    out->count = 1;
    out->points[0] = scratch[0];
    return;
  }
  const double first = u[2] > 0.0 ? h : -h;
  for (int k = 0; k < 2; ++k) {
    scratch[k][0] = w[0];
    scratch[k][1] = w[1];
    scratch[k][2] = k == 0 ? first : -first;
    out->points[k] = scratch[k];
  }
  out->count = 2;
}

// Keeps the part of the polygon where dot(m, x) <= o; points on the plane count as inside. The out
// list must not be the input list, since a crossing can be written ahead of a point still to be
// read. When the pool runs out, the points written so far are returned.
int32_t ZancClipPolygonAgainstPlane(const double* const* polygon, int32_t count, const double m[3], double o,
                                    ZancClipPool* pool, const double** out, int32_t capacity) {
  int32_t written = 0;
  if (count <= 0) return 0;
  const double* previous = polygon[count - 1];
  double ePrevious = dot3(m, previous) - o;
  for (int32_t i = 0; i < count; ++i) {
    const double* p = polygon[i];
    const double e = dot3(m, p) - o;
    if ((e > 0.0) != (ePrevious > 0.0)) {
      double* q = poolPoint(pool);
      if (!q) return written;
      // The two heights lie on different sides, so the divisor is not zero: from 1 to -3 the
      // crossing is at f = 0.25.
      const double f = ePrevious / (ePrevious - e);
      for (int k = 0; k < 3; ++k) q[k] = previous[k] + (p[k] - previous[k]) * f;
      if (written < capacity) out[written++] = q;
    }
    // The crossing goes in before the corner it leads to, which keeps the outline in order for the
    // next plane.
    if (e <= 0.0 && written < capacity) out[written++] = p;
    previous = p;
    ePrevious = e;
  }
  return written;
}

// Finds the stretch of the segment over the polygon, measured along the polygon's normal. tmin and
// tmax are fractions of p0-p1 and have meaning only when 2 is returned.
int32_t ZancSegmentPolygonClip(const double p0[3], const double p1[3], const double (*P)[3], int32_t n, double* tmin,
                               double* tmax) {
  if (n < 3) return 0;
  double e0[3], e1[3], N[3];
  sub(P[1], P[0], e0);
  sub(P[2], P[1], e1);
  cross(e0, e1, N);
  bool in0 = true, in1 = true, haveMin = false, haveMax = false;
  double lo = 0.0, hi = 0.0, v[3];
  sub(p1, p0, v);
  for (int32_t i = 0; i < n; ++i) {
    const double* a = P[i];
    const double* b = P[(i + 1) % n];
    double e[3], m[3], r0[3], r1[3];
    sub(b, a, e);
    // Points outwards whatever the winding, because N turns over with it. A positive product
    // therefore means outside this edge.
    cross(e, N, m);
    sub(p0, a, r0);
    sub(p1, a, r1);
    const double s0 = dot3(m, r0), s1 = dot3(m, r1);
    if (s0 > 0.0) in0 = false;
    if (s1 > 0.0) in1 = false;
    if (std::fabs(s1 - s0) < 1e-14) continue;
    // s0 = 3 and s1 = -1 put the crossing at 0.75. Crossings beyond the segment, or beyond the
    // ends of this edge, are passed over below.
    const double t = s0 / (s0 - s1);
    if (t < 0.0 || t > 1.0) continue;
    const double x[3] = {p0[0] + t * v[0], p0[1] + t * v[1], p0[2] + t * v[2]};
    const double len = std::sqrt(dot3(e, e));
    if (len <= 0.0) continue;
    double xa[3];
    sub(x, a, xa);
    const double along = dot3(xa, e) / len;
    if (along < 0.0 || along > len) continue;
    if (!haveMin || t < lo) lo = t;
    if (!haveMax || t > hi) hi = t;
    haveMin = haveMax = true;
  }
  // An end over the polygon bounds the stretch itself, overriding a crossing, so a segment wholly
  // inside gives 0 and 1 without crossing an edge.
  if (in0) {
    lo = 0.0;
    haveMin = true;
  }
  if (in1) {
    hi = 1.0;
    haveMax = true;
  }
  *tmin = lo;
  *tmax = hi;
  // One crossing sets both bounds, so a segment that just touches a corner also returns 2, with
  // tmin equal to tmax.
  return haveMin && haveMax ? 2 : 0;
}

int32_t ZancPointInPolygonTolerant(const double q[3], const double (*P)[3], int32_t n) {
  if (n <= 0) return 1;
  double N[3] = {0.0, 0.0, 0.0};
  if (n >= 3) {
    double e0[3], e1[3];
    sub(P[1], P[0], e0);
    sub(P[2], P[1], e1);
    cross(e0, e1, N);
    const double l = std::sqrt(dot3(N, N));
    if (l > 0.0)
      for (double& x : N) x /= l;
  }
  for (int32_t i = 0; i < n; ++i) {
    double e[3], m[3], r[3];
    sub(P[(i + 1) % n], P[i], e);
    cross(e, N, m);
    sub(q, P[i], r);
    // N is unit but m has the edge's length, so the bound is on distance times length: an edge of
    // length 3 lets a point lie 0.05 outside. With fewer than three points N is zero and the
    // answer is 1.
    if (dot3(r, m) > kPointInFaceTolerance) return 0;
  }
  return 1;
}

// Ignores the gap along d in the sideways test, since w is square to d. The products carry the
// edge's length, so for an edge of length 2 square to d, 0.1 allows 0.05 to the side and 0.05 past
// either end.
bool ZancPointOnSegmentTolerant(const double q[3], const double a[3], const double b[3], const double d[3]) {
  double e[3], w[3], qa[3], qb[3];
  sub(b, a, e);
  cross(e, d, w);
  sub(q, a, qa);
  sub(q, b, qb);
  if (std::fabs(dot3(w, qa)) > kPointOnEdgeTolerance) return false;
  if (dot3(e, qa) < -kPointOnEdgeTolerance) return false;
  if (dot3(e, qb) > kPointOnEdgeTolerance) return false;
  return true;
}

// Works in xy with the circle about the origin. It returns one or two points, and a segment that
// misses the circle still gives its point closest to the centre.
int32_t ZancSegmentCircleClip(double r, const double p0[3], const double p1[3], double out[2][3]) {
  double v[3];
  sub(p1, p0, v);
  const double k2 = v[0] * v[0] + v[1] * v[1];
  const double k1 = 2.0 * (p0[0] * v[0] + p0[1] * v[1]);
  const double k0 = p0[0] * p0[0] + p0[1] * p0[1] - r * r;
  auto at = [&](double t, double o[3]) {
    for (int k = 0; k < 3; ++k) o[k] = p0[k] + t * v[k];
  };
  const double origin[3] = {0.0, 0.0, 0.0};
  // A segment along z has no quadratic to solve, as k1 is then zero too.
  if (k2 == 0.0) {
    if (k1 == 0.0)
      ZancPointSegmentClosestPoint(origin, p0, p1, out[0]);
    else
      at(-k0 / k1, out[0]);
    return 1;
  }
  // tm is the middle of the two roots and D the square of half their distance. For r = 1 and a
  // segment from x = -2 to 2 on the axis, tm = 0.5 and D = 0.0625, so the cuts fall at 0.25 and
  // 0.75, x = -1 and 1.
  const double tm = -k1 / (2.0 * k2);
  const double D = k1 * k1 / (4.0 * k2 * k2) - k0 / k2;
  if (D < -1e-8) {
    ZancPointSegmentClosestPoint(origin, p0, p1, out[0]);
    return 1;
  }
  if (D >= 1e-8) {
    const double root = std::sqrt(D);
    // Limiting the roots to the segment keeps its own ends where they lie inside the circle.
    at(std::fmax(tm - root, 0.0), out[0]);
    at(std::fmin(tm + root, 1.0), out[1]);
    return 2;
  }
  // Roots this close together are a tangent, so one point stands for both.
  at(tm, out[0]);
  return 1;
}

// Shortens the segment in place to its part inside the circle; when it returns false both ends are
// as they were. startMoved tells ZancPolygonDiscClip that the start is a new point and not the end
// of the edge before.
bool ZancSegmentCircleCut(double r, double p0[3], double p1[3], bool* startMoved) {
  *startMoved = false;
  double v[3];
  sub(p1, p0, v);
  const double k2 = v[0] * v[0] + v[1] * v[1];
  // Edges under 0.01 long in xy are dropped, which also keeps the divisions by k2 away from zero.
  if (k2 < 1e-4) return false;
  const double k1 = 2.0 * (p0[0] * v[0] + p0[1] * v[1]);
  const double k0 = p0[0] * p0[0] + p0[1] * p0[1] - r * r;
  const double D = k1 * k1 - 4.0 * k2 * k0;
  if (D < 0.0) return false;
  const double root = std::sqrt(D);
  const double t0 = (-k1 - root) / (2.0 * k2), t1 = (root - k1) / (2.0 * k2);
  if ((t0 < 0.0 && t1 < 0.0) || (t0 > 1.0 && t1 > 1.0)) return false;
  if (t0 <= 0.0 && t1 >= 1.0) return true;
  const double start[3] = {p0[0], p0[1], p0[2]};
  // Both cuts are on the edge, so both ends move. Otherwise one end is inside the circle and
  // stays, and the other moves to its cut.
  if (t0 >= 0.0 && t1 <= 1.0) {
    for (int k = 0; k < 3; ++k) {
      p0[k] = start[k] + t0 * v[k];
      p1[k] = start[k] + t1 * v[k];
    }
    *startMoved = t0 != 0.0;
  } else if (t0 > 0.0) {
    for (int k = 0; k < 3; ++k) p0[k] = start[k] + t0 * v[k];
    *startMoved = true;
  } else {
    for (int k = 0; k < 3; ++k) p1[k] = start[k] + t1 * v[k];
  }
  return true;
}

// Counts the edges that cross the positive x axis; an odd number means the origin is inside in xy.
bool ZancPolygonContainsOrigin(const double (*P)[3], int32_t n) {
  bool inside = false;
  for (int32_t i = 0; i < n; ++i) {
    const double* a = P[(i + n - 1) % n];
    const double* b = P[i];
    // Height 0 counts as below, so a corner on the axis is not counted twice, and the heights of
    // an edge that passes differ, which makes the division below possible.
    if ((a[1] <= 0.0) == (b[1] <= 0.0)) continue;
    const double x = b[0] - (a[0] - b[0]) * b[1] / (a[1] - b[1]);
    if (x > 0.0) inside = !inside;
  }
  return inside;
}

// The mean of the corners, not the centre of area. The callers need just a point on the inner side
// to orient normals by.
void ZancPolygonCentroid(const double (*P)[3], int32_t n, double out[3]) {
  out[0] = out[1] = out[2] = 0.0;
  if (n <= 0) return;
  for (int32_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) out[k] += P[i][k];
  for (int k = 0; k < 3; ++k) out[k] /= n;
}

// Walks the polygon's edges through the disc and then fills in the arc that the edges leave open.
// Returns -1 for fewer than three corners, which the caller's loop takes as no points.
int32_t ZancPolygonDiscClip(const double (*P)[3], int32_t n, double r, int32_t capacity, double (*out)[3]) {
  if (n < 3) return -1;
  int32_t k = 0;
  for (int32_t i = 0; i < n && k < capacity; ++i) {
    double a[3], b[3];
    copy(P[i], a);
    copy(P[(i + 1) % n], b);
    bool moved = false;
    if (!ZancSegmentCircleCut(r, a, b, &moved)) continue;
    // The start is stored only when the circle cut it; otherwise the edge before has already
    // stored it as its end.
    if (moved) copy(a, out[k++]);
    if (k < capacity) copy(b, out[k++]);
  }
  double e0[3], e1[3], N[3];
  sub(P[1], P[0], e0);
  sub(P[n - 1], P[0], e1);
  cross(e0, e1, N);
  const double offset = dot3(N, P[0]);
  auto planeZ = [&](double x, double y) { return (offset - N[0] * x - N[1] * y) / N[2]; };
  // On a nearly upright plane z cannot be solved from x and y, so no arc points are added there.
  const bool tilted = std::fabs(N[2]) > 1e-4;
  // Two points are a single chord, so the clipped outline lacks its arc. m becomes the chord's
  // unit normal in xy, turned to the side of the polygon's centroid.
  if (k == 2 && capacity >= 3) {
    const double dx = out[1][0] - out[0][0], dy = out[1][1] - out[0][1];
    const double q = dx * dx + dy * dy;
    double m[2] = {0.0, 0.0};
    if (q > 0.0) {
      if (std::fabs(dx) > 1e-4) {
        const double sigma = std::sqrt(dx * dx / q);
        m[0] = -(dy / dx) * sigma;
        m[1] = sigma;
      } else {
        const double sigma = std::sqrt(dy * dy / q);
        m[0] = sigma;
        m[1] = -(dx / dy) * sigma;
      }
    }
    double g[3];
    ZancPolygonCentroid(P, n, g);
    if ((g[0] - out[1][0]) * m[0] + (g[1] - out[1][1]) * m[1] < 0.0) {
      m[0] = -m[0];
      m[1] = -m[1];
    }
    // A negative value puts the disc's centre on the polygon's side, so more than half the disc is
    // covered and two arc points are added. With r = 1 and a chord at y = -0.6 facing +y, its ends
    // lead to about (0.89, 0.45) and (-0.89, 0.45). Otherwise one point in the middle of the arc
    // will do.
    if (r * (m[0] * out[0][0] + m[1] * out[0][1]) < 0.0) {
      if (capacity >= 4 && tilted) {
        // The second chord end goes first so that the four points follow one another round the
        // outline.
        const int32_t ends[2] = {1, 0};
        double extra[2][3];
        for (int e = 0; e < 2; ++e) {
          const double* qe = out[ends[e]];
          double x = qe[0] + r * m[0], y = qe[1] + r * m[1];
          const double l = std::sqrt(x * x + y * y);
          x = l > 0.0 ? r * x / l : 0.0;
          y = l > 0.0 ? r * y / l : 0.0;
          extra[e][0] = x;
          extra[e][1] = y;
          extra[e][2] = planeZ(x, y);
        }
        copy(extra[0], out[2]);
        copy(extra[1], out[3]);
        k = 4;
      }
    } else if (tilted) {
      out[2][0] = r * m[0];
      out[2][1] = r * m[1];
      out[2][2] = planeZ(out[2][0], out[2][1]);
      k = 3;
    }
  } else if (k == 0 && capacity >= 4) {
    // No edge reaches the disc, so it lies wholly within the polygon or wholly apart from it. In
    // the first case four rim points stand for it; in the second the count stays 0.
    if (ZancPolygonContainsOrigin(P, n) && tilted) {
      const double pts[4][2] = {{r, 0.0}, {0.0, r}, {-r, 0.0}, {0.0, -r}};
      for (int e = 0; e < 4; ++e) {
        out[e][0] = pts[e][0];
        out[e][1] = pts[e][1];
        out[e][2] = planeZ(pts[e][0], pts[e][1]);
      }
      k = 4;
    }
  }
  return k;
}

void ZancConvexFaceClipContact(ZancIntersectResult* result, const ZancGjkShape* a, const ZancGjkShape* b,
                               const double uA[3], const double uB[3], const double d[3], double s,
                               double (*cylinderScratch)[3]) {
  ClipScratch& w = scratch();
  w.pool.used = 0;
  w.pool.exhausted = 0;
  ZancSupportFeature& fa = w.featureA;
  ZancSupportFeature& fb = w.featureB;
  const cnvHull* hullA = cylinderScratch ? nullptr : static_cast<const cnvHull*>(a->hull);
  const cnvHull* hullB = static_cast<const cnvHull*>(b->hull);
  if (cylinderScratch) {
    const auto* cyl = static_cast<const ZancCylinder*>(a->hull);
    ZancCylinderSupportFeature(uA, cyl->radius, cyl->halfHeight, kSupportTolerance, cylinderScratch, &fa);
  } else {
    ZancHullSupportFeature(hullA, uA, kSupportTolerance, kCap, 1, &fa);
  }
  // Against a single triangle B may give up to 32 near-parallel faces, otherwise its best one. A
  // cylinder has a null hullA, which isTriangleHull takes as false.
  ZancHullSupportFeature(hullB, uB, kSupportTolerance, kCap, isTriangleHull(hullA) ? 32 : 1, &fb);

  double nA[3] = {0.0, 0.0, 0.0}, nB[3] = {0.0, 0.0, 0.0};
  if (fb.face) rotate(b->transform, fb.normal, nB);
  // A's face looks along -d, so its normal is turned over to point from B to A, as nB and d do.
  if (fa.face) {
    rotate(a->transform, fa.normal, nA);
    for (double& x : nA) x = -x;
  }
  for (int32_t i = 0; i < fa.count; ++i) toWorld(a->transform, fa.points[i], w.worldA[i]);
  for (int32_t i = 0; i < fb.count; ++i) toWorld(b->transform, fb.points[i], w.worldB[i]);
  const double fatSum = a->fatness + b->fatness;
  int32_t count = 0;
  ZancContact* cand = w.candidates;

  // A cap against a single vertex skips this branch and ends in the last one, which takes the
  // vertex itself.
  if (fa.count == -1 && fb.count != 1) {
    // Cap: B's feature in A's frame, clipped to the disc, lifted to A's rounded cap.
    const double* centre = fa.points[0];
    for (int32_t i = 0; i < fb.count; ++i) toLocalOrSame(a->transform, w.worldB[i], w.local[i]);
    int32_t made = 0;
    if (fb.count == 2)
      made = ZancSegmentCircleClip(fa.radius, w.local[0], w.local[1], w.disc);
    else
      made = ZancPolygonDiscClip(w.local, fb.count, fa.radius, kCap, w.disc);
    for (int32_t i = 0; i < made && count < kCap; ++i) {
      w.disc[i][2] += centre[2] < 0.0 ? -a->fatness : a->fatness;
      double p[3];
      toWorld(a->transform, w.disc[i], p);
      setCandidate(cand[count++], p, d, s, 2, 0);
    }
  } else if (fa.face || fb.face) {
    // A's face is the reference whenever it has one; B's serves when A shows an edge or a vertex.
    const bool refA = fa.face != 0;
    const ZancSupportFeature& ref = refA ? fa : fb;
    const ZancSupportFeature& inc = refA ? fb : fa;
    const double(*refPts)[3] = refA ? w.worldA : w.worldB;
    const double(*incPts)[3] = refA ? w.worldB : w.worldA;
    const double* nRef = refA ? nA : nB;
    double nOut[3];
    for (int k = 0; k < 3; ++k) nOut[k] = refA ? -nA[k] : nB[k];
    if (fa.face && fb.face) {
      // B's face clipped to the prism of A's face.
      int32_t n = 0;
      for (int32_t i = 0; i < fb.count; ++i) w.polygon[0][n++] = w.worldB[i];
      double centroid[3];
      ZancPolygonCentroid(w.worldA, fa.count, centroid);
      int32_t current = 0;
      // Each edge of A's face gives a side plane along the face normal. The centroid turns m
      // outwards, so the winding does not matter, and the two lists change places after each cut.
      for (int32_t k = 0; k < fa.count && n > 0 && !w.pool.exhausted; ++k) {
        const double* p = w.worldA[k];
        const double* q = w.worldA[(k + 1) % fa.count];
        double e[3], m[3], c[3];
        sub(q, p, e);
        cross(e, nRef, m);
        sub(centroid, p, c);
        if (dot3(m, c) > 0.0)
          for (double& x : m) x = -x;
        n = ZancClipPolygonAgainstPlane(w.polygon[current], n, m, dot3(m, p), &w.pool, w.polygon[1 - current], kCap);
        current = 1 - current;
      }
      for (int32_t i = 0; i < n && count < kCap; ++i) {
        copy(w.polygon[current][i], cand[count].position);
        ++count;
      }
    }
    // Keeps the stretch of the incident edge lying over the reference face. With two faces this
    // runs as well, on the first edge of the incident one.
    if (fa.count > 1 && fb.count > 1) {
      double t0, t1;
      if (ZancSegmentPolygonClip(incPts[0], incPts[1], refPts, ref.count, &t0, &t1) == 2) {
        for (double t : {t1, t0}) {
          if (count >= kCap) break;
          for (int k = 0; k < 3; ++k) cand[count].position[k] = incPts[0][k] + t * (incPts[1][k] - incPts[0][k]);
          ++count;
        }
      }
    }
    if ((fa.count == 1 || fb.count == 1) && count < kCap && inc.count >= 1) {
      if (ZancPointInPolygonTolerant(incPts[0], refPts, ref.count)) copy(incPts[0], cand[count++].position);
    }
    const double f = refA ? b->fatness : a->fatness;
    for (int32_t i = 0; i < count; ++i) {
      double p[3], r[3];
      copy(cand[i].position, p);
      sub(p, refPts[0], r);
      // The height over the reference plane less both roundings, held from going deeper than the
      // pair: a height of 0.03 with fatSum 0.05 gives -0.02, raised to -0.015 when s is -0.015.
      const double separation = std::fmax(dot3(r, nOut) - fatSum, s);
      // Moves the point from the incident shape's core onto its rounded surface, against the
      // reference face's outward normal.
      for (int k = 0; k < 3; ++k) p[k] -= f * nOut[k];
      setCandidate(cand[i], p, nRef, separation, refA ? 2 : 0, refA ? 0 : 2);
    }
  } else {
    const double* a0 = w.worldA[0];
    const double* b0 = w.worldB[0];
    // Carries a core point of A along -d onto A's rounded surface; fromB does the same for B along
    // +d. Without a face there is no plane to measure from, so these contacts take the pair's
    // separation s.
    auto fromA = [&](const double* p) {
      double q[3];
      for (int k = 0; k < 3; ++k) q[k] = p[k] - a->fatness * d[k];
      setCandidate(cand[count++], q, d, s, 0, 0);
    };
    auto fromB = [&](const double* p) {
      double q[3];
      for (int k = 0; k < 3; ++k) q[k] = p[k] + b->fatness * d[k];
      setCandidate(cand[count++], q, d, s, 0, 0);
    };
    if (fa.count == 1) {
      if (fb.count == 1) {
        double off[3];
        const double along = (b0[0] - a0[0]) * d[0] + (b0[1] - a0[1]) * d[1] + (b0[2] - a0[2]) * d[2];
        // What remains is the sideways offset of the two vertices: b0 - a0 = (0.1, 0, 0.5) with d
        // = z leaves 0.1, within the reach, and the contact is kept.
        for (int k = 0; k < 3; ++k) off[k] = a0[k] + along * d[k] - b0[k];
        if (std::sqrt(dot3(off, off)) <= kVertexVertexReach) fromA(a0);
      } else if (fb.count == 2) {
        if (ZancPointOnSegmentTolerant(a0, b0, w.worldB[1], d)) fromA(a0);
      } else {
        fromA(a0);
      }
    } else if (fa.count == 2 && fb.count == 2) {
      double onP[3], onQ[3];
      int32_t parallel = 0, pairs = 0;
      const double* a1 = w.worldA[1];
      const double e = ZancSegmentSegmentClosestPoints(a0, a1, b0, w.worldB[1], onP, onQ, &parallel, &pairs);
      // The edges' distance may exceed fatSum by the pair's depth and a small slack: with fatSum
      // 0.1 and s = -0.02 the limit is 0.121. Beyond it the closest points are not where the
      // shapes meet.
      if (!(e - fatSum > kEdgeEdgeSlack - s)) {
        if (parallel && pairs >= 1) {
          // The overlap's ends carried onto A's edge.
          double v[3];
          sub(a1, a0, v);
          const double l = dot3(v, v);
          const double* ends[2] = {onP, onQ};
          for (int32_t k = 0; k < pairs && k < 2; ++k) {
            double r[3], p[3];
            sub(ends[k], a0, r);
            // An edge of no length gives t = 0, its start. The limits then keep the carried point
            // on A's edge.
            double t = l > 0.0 ? dot3(r, v) / l : 0.0;
            t = std::fmin(std::fmax(t, 0.0), 1.0);
            for (int j = 0; j < 3; ++j) p[j] = a0[j] + t * v[j];
            fromA(p);
          }
        } else if (pairs >= 1 || !parallel) {
          fromA(onP);
        }
      }
    } else if (fa.count == 2 && fb.count == 1) {
      if (ZancPointOnSegmentTolerant(b0, a0, w.worldA[1], d)) fromB(b0);
    } else if (fb.count == 1) {
      // Reached by a cap, whose count is -1, over a single vertex of B.
      fromB(b0);
    }
  }

  if (count > 0 && result->contactMaxCount > 0) {
    // The reduction runs on fixed settings of its own; from the result it takes just the contact
    // maximum.
    ZancRequest request;
    std::memset(&request, 0, sizeof(request));
    request.contactMaxCount = result->contactMaxCount;
    request.faceNormalsFirst = 0;
    request.collinearThreshold = 0.1;
    request.maxPenetrationFactor = 0.05;
    request.groupMaxCount = 4;
    request.groupAngleCosineTolerance = 0.5;
    request.groupNormalMethod = 0;
    request.contactMatchingEpsilon = 0.001;
    request.reductionMode = 2;
    request.removeSmallestAreaOnly = 0;
    request.normalizeVolume = 1;
    double normal[3];
    // The normal is copied out because the spreading reorders the candidates before the reduction
    // reads it.
    copy(cand[0].normal, normal);
    count = spreadOverRoom(cand, count, result->contactMaxCount);
    result->contactCount = ZancContactReduce(normal, cand, count, result->contacts, result->contactMaxCount, &request,
                                             nullptr, 0);
  } else {
    result->contactCount = 0;
    result->groupCount = 0;
  }
  for (int32_t i = 0; i < result->contactCount; ++i) {
    ZancContact& c = result->contacts[i];
    // The lift comes after the reduction, so the choice of contacts is made on the unlifted
    // depths; the driver takes it off again when it compares them with the pair's depth.
    c.separation += kSeparationOffset;
    c.surfaceIndex = -1;
    c.index1 = c.index2 = 0;
  }
}
