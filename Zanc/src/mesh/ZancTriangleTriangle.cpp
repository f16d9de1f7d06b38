/*
 * Decides whether two triangles meet and, on request, returns the segment or coplanar polygon they
 * share. Each triangle's corners are first measured against the other's plane, which rejects most
 * separated pairs cheaply; the rest are cut down to two intervals on the line common to both
 * planes, and the triangles meet when these overlap. Triangles in one plane are instead projected
 * to two coordinates and compared by edge crossings and containment. Both public intersection
 * forms share the same front half, whose -1 result sends them to the coplanar branch. Nothing is
 * kept between calls.
 */
#include "ZancTriangleTriangle.h"
#include "ZancVec3.h"

#include <cmath>

namespace {
using ZancVec3::dot3;
using ZancVec3::cross3;

// An absolute bound, not scaled to the triangles. It is applied to plane distances taken with
// unnormalised normals, to determinants and to squared lengths, where it stands for a distance of
// 1e-7.
constexpr double kZero = 1e-14;

inline void sub(const double* a, const double* b, double* out) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}

// Plane through the three corners: normal (not normalised) and d with n . p + d = 0.
void planeOf(const double* p0, const double* p1, const double* p2, double n[3], double* d) {
  // The normal's length is twice the triangle's area, so plane distances carry that factor; it
  // cancels in the ratios interval() forms. A triangle of no area gives a zero normal.
  double e1[3], e2[3];
  sub(p1, p0, e1);
  sub(p2, p0, e2);
  cross3(e1, e2, n);
  *d = -dot3(n, p0);
}

// Signed distances of three corners to a plane; tiny ones count as on the plane. False when all
// three lie strictly on one side.
bool distances(const double n[3], double d, const double* v0, const double* v1, const double* v2, double out[3]) {
  const double* v[3] = {v0, v1, v2};
  for (int k = 0; k < 3; ++k) {
    out[k] = dot3(n, v[k]) + d;
    // Snapping to exact zero lets the later steps compare with 0.0 directly, both to detect
    // coplanar triangles and to choose the lone corner.
    if (std::fabs(out[k]) < kZero) out[k] = 0.0;
  }
  // A corner on the plane is not strictly on a side, so touching triangles go on to the interval
  // test.
  return !((out[0] > 0.0 && out[1] > 0.0 && out[2] > 0.0) || (out[0] < 0.0 && out[1] < 0.0 && out[2] < 0.0));
}

// A triangle's interval on the common line, from its corners' coordinates p on the projection axis
// and their plane distances; the corner alone on its side gives both ends. Ordered.
void interval(const double p[3], const double d[3], double out[2]) {
  // The lone corner is chosen so that its distance differs from both others, which keeps the
  // divisions below from being by zero. This needs distances that are neither all zero nor all of
  // one sign; intervals() has returned before calling here in both cases.
  int lone;
  if (d[0] * d[1] > 0.0)
    lone = 2;
  else if (d[0] * d[2] > 0.0)
    lone = 1;
  else if (d[1] * d[2] > 0.0 || d[0] != 0.0)
    lone = 0;
  else if (d[1] != 0.0)
    lone = 1;
  else
    lone = 2;
  const int i = (lone + 1) % 3, j = (lone + 2) % 3;
  // Finds where each edge from the lone corner meets the other plane, by linear interpolation.
  // With p = {0, 2, 4} and d = {1, 1, -1}, corner 2 is alone and the ends are 2 and 3.
  double t0 = p[i] + (p[lone] - p[i]) * d[i] / (d[i] - d[lone]);
  double t1 = p[j] + (p[lone] - p[j]) * d[j] / (d[j] - d[lone]);
  if (t0 > t1) {
    const double t = t0;
    t0 = t1;
    t1 = t;
  }
  out[0] = t0;
  out[1] = t1;
}

// Ties go to the lower axis and a zero vector gives axis 0: (1, -3, 3) gives 1.
int dominantAxis(const double v[3]) {
  const double a = std::fabs(v[0]), b = std::fabs(v[1]), c = std::fabs(v[2]);
  int axis = 0;
  double best = a;
  if (b > best) {
    axis = 1;
    best = b;
  }
  if (c > best) axis = 2;
  return axis;
}

// The two projection coordinates other than the dominant component of n.
void projectionAxes(const double n[3], int* i0, int* i1) {
  // Dropping the largest component keeps the projected triangle from collapsing to a line, and
  // gives lift() the largest divisor.
  const int axis = dominantAxis(n);
  *i0 = (axis + 1) % 3;
  *i1 = (axis + 2) % 3;
}

struct Projected {
  double x, y;
};

// Twice the signed area of a, b, c, positive when they turn counterclockwise. The sign flips with
// the direction of the plane's normal, so callers compare signs with each other and assume no
// winding.
inline double orient(const Projected& a, const Projected& b, const Projected& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Strictly inside (no point of the boundary).
bool strictlyInside(const Projected& p, const Projected t[3]) {
  const double s0 = orient(t[0], t[1], p), s1 = orient(t[1], t[2], p), s2 = orient(t[2], t[0], p);
  return (s0 > 0.0 && s1 > 0.0 && s2 > 0.0) || (s0 < 0.0 && s1 < 0.0 && s2 < 0.0);
}

// Collinear points: whether c lies on the closed segment a b.
bool onSegment(const Projected& a, const Projected& b, const Projected& c) {
  // A box check is enough only because c is already known to be on the line through a and b.
  return std::fmin(a.x, b.x) <= c.x && c.x <= std::fmax(a.x, b.x) && std::fmin(a.y, b.y) <= c.y &&
         c.y <= std::fmax(a.y, b.y);
}

// Whether segments p and q cross, touching end points included.
bool segmentsCross(const Projected& p0, const Projected& p1, const Projected& q0, const Projected& q1) {
  const double o1 = orient(p0, p1, q0), o2 = orient(p0, p1, q1);
  const double o3 = orient(q0, q1, p0), o4 = orient(q0, q1, p1);
  // With all points on one line the sign test below would pass even for separate segments, such as
  // 0 to 1 and 2 to 3 on an axis, so overlap is checked instead.
  if (o1 == 0.0 && o2 == 0.0)
    return onSegment(p0, p1, q0) || onSegment(p0, p1, q1) || onSegment(q0, q1, p0) || onSegment(q0, q1, p1);
  return o1 * o2 <= 0.0 && o3 * o4 <= 0.0;
}

// Both triangles in the same two coordinates, with the axes kept so that lift() can restore the
// third.
struct CoplanarSet {
  Projected a[3], b[3];
  int i0, i1;
};

CoplanarSet project(const double n[3], const double* const A[3], const double* const B[3]) {
  CoplanarSet s;
  projectionAxes(n, &s.i0, &s.i1);
  for (int k = 0; k < 3; ++k) {
    s.a[k] = {A[k][s.i0], A[k][s.i1]};
    s.b[k] = {B[k][s.i0], B[k][s.i1]};
  }
  return s;
}

// The full point from its two projected coordinates through the plane.
void lift(const double plane[4], int i0, int i1, double x, double y, double out[3]) {
  // The three axis numbers add up to 3, so i0 = 2 and i1 = 0 leave axis 1. The plane's normal must
  // not be zero, or the last line divides by zero.
  const int axis = 3 - i0 - i1;
  out[i0] = x;
  out[i1] = y;
  out[axis] = -(plane[3] + plane[i0] * x + plane[i1] * y) / plane[axis];
}

// Appends the lifted point when there is room and it is new.
void addPoint(const double plane[4], int i0, int i1, double x, double y, double (*points)[3], int32_t* n) {
  if (*n >= kIxTriangleTrianglePointCapacity) return;
  // The candidate is written just past the end, where IxPointIsNew expects it. A duplicate stays
  // uncounted there and the next candidate overwrites it.
  lift(plane, i0, i1, x, y, points[*n]);
  if (IxPointIsNew(points, *n)) ++*n;
}

}  // namespace

// Compares the point at index k with the k points before it; the candidate must already be stored.
// The negated comparison also turns away a point with NaN coordinates when there is an earlier one
// to compare with.
int32_t IxPointIsNew(const double (*points)[3], int32_t k) {
  for (int32_t i = 0; i < k; ++i) {
    double d[3];
    sub(points[k], points[i], d);
    if (!(dot3(d, d) > kZero)) return 0;
  }
  return 1;
}

// Puts the point lowest along axis1 first, then orders the rest counterclockwise around it. Seen
// from the lowest point all others lie between 0 and 180 degrees, where the cosine falls steadily
// as the angle grows, so no arctangent is needed. For the corners of a unit square the cosines are
// 1, 0.707 and 0.
void IxSortPolygonByAngle(double (*points)[3], int32_t count, int32_t axis0, int32_t axis1) {
  if (count < 2) return;
  int32_t low = 0;
  for (int32_t i = 1; i < count; ++i)
    if (points[i][axis1] < points[low][axis1]) low = i;
  auto swap = [points](int32_t a, int32_t b) {
    for (int k = 0; k < 3; ++k) {
      const double t = points[a][k];
      points[a][k] = points[b][k];
      points[b][k] = t;
    }
  };
  if (low != 0) swap(0, low);
  double cosine[kIxTriangleTrianglePointCapacity];
  for (int32_t i = 1; i < count && i < kIxTriangleTrianglePointCapacity; ++i) {
    const double dx = points[i][axis0] - points[0][axis0], dy = points[i][axis1] - points[0][axis1];
    const double l = std::sqrt(dx * dx + dy * dy);
    // A point that coincides with the pivot in projection has no angle; the value 1.0 sorts it
    // among the first and avoids dividing by zero.
    cosine[i] = l > 0.0 ? dx / l : 1.0;
  }
  // A selection sort by falling cosine; each swap moves the cosine with its point so the two stay
  // matched.
  for (int32_t i = 1; i < count - 1 && i < kIxTriangleTrianglePointCapacity; ++i) {
    int32_t best = i;
    for (int32_t j = i + 1; j < count && j < kIxTriangleTrianglePointCapacity; ++j)
      if (cosine[j] > cosine[best]) best = j;
    if (best != i) {
      swap(i, best);
      const double c = cosine[i];
      cosine[i] = cosine[best];
      cosine[best] = c;
    }
  }
}

int32_t IxTriangleTriangleCoplanar(const double n[3], const double a0[3], const double a1[3], const double a2[3],
                                   const double b0[3], const double b1[3], const double b2[3]) {
  const double* A[3] = {a0, a1, a2};
  const double* B[3] = {b0, b1, b2};
  const CoplanarSet s = project(n, A, B);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (segmentsCross(s.a[i], s.a[(i + 1) % 3], s.b[j], s.b[(j + 1) % 3])) return kIxTriTriCoplanar;
  // With no edges crossing, a triangle is either wholly inside the other or wholly outside, so one
  // corner of each settles it.
  if (strictlyInside(s.a[0], s.b) || strictlyInside(s.b[0], s.a)) return kIxTriTriCoplanar;
  return kIxTriTriNone;
}

int32_t IxTriangleTriangleCoplanarPolygon(const double plane[4], const double a0[3], const double a1[3],
                                          const double a2[3], const double b0[3], const double b1[3],
                                          const double b2[3], double (*points)[3], int32_t* count) {
  const double* A[3] = {a0, a1, a2};
  const double* B[3] = {b0, b1, b2};
  const CoplanarSet s = project(plane, A, B);
  // Collects the corners of the overlap: edge crossings first, then corners of one triangle inside
  // the other. The points array needs room for kIxTriangleTrianglePointCapacity entries. Triangles
  // that only touch can give one or two points.
  int32_t n = 0;
  for (int i = 0; i < 3; ++i) {
    const Projected &p0 = s.a[i], &p1 = s.a[(i + 1) % 3];
    for (int j = 0; j < 3; ++j) {
      const Projected &q0 = s.b[j], &q1 = s.b[(j + 1) % 3];
      if (!segmentsCross(p0, p1, q0, q1)) continue;
      // For segments that cross, equal orientations mean both edges lie on one line. That case
      // must leave before the division by o3 - o4 below.
      const double o3 = orient(q0, q1, p0), o4 = orient(q0, q1, p1);
      if (o3 == o4) {
        // Collinear edges: the ends of their overlap.
        const Projected* ends[4] = {&p0, &p1, &q0, &q1};
        for (int e = 0; e < 4; ++e) {
          const Projected& c = *ends[e];
          if ((e < 2 ? onSegment(q0, q1, c) : onSegment(p0, p1, c))) addPoint(plane, s.i0, s.i1, c.x, c.y, points, &n);
        }
        continue;
      }
      // The orientation changes linearly along p, so its zero is the crossing: o3 = 3 and o4 = -1
      // give t = 0.75.
      const double t = o3 / (o3 - o4);
      addPoint(plane, s.i0, s.i1, p0.x + t * (p1.x - p0.x), p0.y + t * (p1.y - p0.y), points, &n);
    }
  }
  // Without any edge point, either one triangle lies strictly inside the other and is itself the
  // overlap, or they are apart.
  if (n == 0) {
    const Projected* corners = nullptr;
    if (strictlyInside(s.a[0], s.b))
      corners = s.a;
    else if (strictlyInside(s.b[0], s.a))
      corners = s.b;
    if (!corners) {
      *count = 0;
      return kIxTriTriNone;
    }
    for (int k = 0; k < 3; ++k) lift(plane, s.i0, s.i1, corners[k].x, corners[k].y, points[k]);
    *count = 3;
    return kIxTriTriCoplanar;
  }
  // Strict containment is enough, since corners on the other's boundary were already found as edge
  // crossings.
  for (int k = 0; k < 3; ++k)
    if (strictlyInside(s.a[k], s.b)) addPoint(plane, s.i0, s.i1, s.a[k].x, s.a[k].y, points, &n);
  for (int k = 0; k < 3; ++k)
    if (strictlyInside(s.b[k], s.a)) addPoint(plane, s.i0, s.i1, s.b[k].x, s.b[k].y, points, &n);
  // Up to three points form the same polygon in any order, so only larger sets are sorted.
  if (n > 3) IxSortPolygonByAngle(points, n, s.i0, s.i1);
  *count = n;
  return kIxTriTriCoplanar;
}

namespace {

// The shared front half of both forms. Returns -1 for coplanar triangles, 0 when apart, 1 with
// the two ordered intervals, the projection axis and both planes.
int32_t intervals(const double* const A[3], const double* const B[3], double N1[3], double* d1, double N2[3],
                  double* d2, int* axis, double ia[2], double ib[2]) {
  // N1 and d1 are set whatever the result, and the callers rely on them after -1; N2 and d2 are
  // set only once B has passed the first plane test.
  planeOf(A[0], A[1], A[2], N1, d1);
  double db[3];
  if (!distances(N1, *d1, B[0], B[1], B[2], db)) return 0;
  planeOf(B[0], B[1], B[2], N2, d2);
  double da[3];
  if (!distances(N2, *d2, A[0], A[1], A[2], da)) return 0;
  if (db[0] == 0.0 && db[1] == 0.0 && db[2] == 0.0) return -1;
  // One plane degenerate while the other holds all of its corners: treat as coplanar.
  if (da[0] == 0.0 && da[1] == 0.0 && da[2] == 0.0) return -1;
  double D[3];
  // Only the largest component of the line's direction is needed: coordinates on that axis keep
  // the order of points along the line.
  cross3(N1, N2, D);
  *axis = dominantAxis(D);
  const double pa[3] = {A[0][*axis], A[1][*axis], A[2][*axis]};
  const double pb[3] = {B[0][*axis], B[1][*axis], B[2][*axis]};
  interval(pa, da, ia);
  interval(pb, db, ib);
  // Intervals that share just an end still count as meeting.
  if (ia[1] < ib[0] || ib[1] < ia[0]) return 0;
  return 1;
}

}  // namespace

int32_t IxTriangleTriangleIntersect(const double a0[3], const double a1[3], const double a2[3], const double b0[3],
                                    const double b1[3], const double b2[3]) {
  const double* A[3] = {a0, a1, a2};
  const double* B[3] = {b0, b1, b2};
  double N1[3], N2[3], d1, d2, ia[2], ib[2];
  int axis = 0;
  const int32_t r = intervals(A, B, N1, &d1, N2, &d2, &axis, ia, ib);
  if (r < 0) return IxTriangleTriangleCoplanar(N1, a0, a1, a2, b0, b1, b2) != 0 ? 1 : 0;
  return r;
}

int32_t IxTriangleTriangleIntersectLine(const double a0[3], const double a1[3], const double a2[3],
                                        const double b0[3], const double b1[3], const double b2[3],
                                        double (*points)[3], int32_t /*unused*/, int32_t* count) {
  *count = 0;
  const double* A[3] = {a0, a1, a2};
  const double* B[3] = {b0, b1, b2};
  double N1[3], N2[3], d1, d2, ia[2], ib[2];
  int axis = 0;
  const int32_t r = intervals(A, B, N1, &d1, N2, &d2, &axis, ia, ib);
  if (r < 0) {
    // A first triangle of no area has no plane to lift points back from, so it reports no
    // intersection.
    if (!(dot3(N1, N1) > 0.0)) return kIxTriTriNone;
    const double plane[4] = {N1[0], N1[1], N1[2], d1};
    return IxTriangleTriangleCoplanarPolygon(plane, a0, a1, a2, b0, b1, b2, points, count);
  }
  if (r == 0) return kIxTriTriNone;
  int32_t code;
  double s0, s1;
  // Closed comparisons make equal intervals count as A's. With A = [1, 3] and B = [0, 4] the
  // segment is A's; with [0, 2] and [1, 3] it is the overlap [1, 2].
  if (ia[0] >= ib[0] && ia[1] <= ib[1]) {
    code = kIxTriTriSegmentOfA;
    s0 = ia[0];
    s1 = ia[1];
  } else if (ib[0] >= ia[0] && ib[1] <= ia[1]) {
    code = kIxTriTriSegmentOfB;
    s0 = ib[0];
    s1 = ib[1];
  } else {
    code = kIxTriTriSegmentOverlap;
    s0 = std::fmax(ia[0], ib[0]);
    s1 = std::fmin(ia[1], ib[1]);
  }
  // Each end from the two plane equations, solved in the other two coordinates.
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  // This is the component of N1 x N2 along axis, the largest one, which makes it the steadiest
  // divisor.
  const double det = N1[a] * N2[b] - N1[b] * N2[a];
  if (std::fabs(det) < kZero) return kIxTriTriNone;
  const double ends[2] = {s0, s1};
  for (int e = 0; e < 2; ++e) {
    const double c = ends[e];
    // Fixing the coordinate on axis leaves two equations in two unknowns, solved by Cramer's rule.
    // Triangles touching at one point yield two equal points, and the count is still 2.
    const double r1 = -d1 - N1[axis] * c, r2 = -d2 - N2[axis] * c;
    points[e][axis] = c;
    points[e][a] = (r1 * N2[b] - N1[b] * r2) / det;
    points[e][b] = (N1[a] * r2 - r1 * N2[a]) / det;
  }
  *count = 2;
  return code;
}
