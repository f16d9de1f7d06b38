// Distances of primitive pairs in closed form, the dispatcher that runs them and their registrar.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "ZancBoxFacePair.h"
#include "ZancConvex.h"
#include "ZancDistance.h"
#include "distance/ZancDistanceSlot.h"
#include "ZancGjkDistance.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancPrimitives.h"
#include "ZancRegistrars.h"
#include "ZancVec3.h"

namespace {
using ZancVec3::dot3;

double len3(const double* a) { return std::sqrt(dot3(a, a)); }

// A rigid frame: axis i at values 4i..4i+2, origin at 12..14 (null: the identity).
struct Frame {
  double t[16];
};

// Copies the sixteen values, so the rest of the pair code works on frames held by value and needs
// no null test of its own.
Frame frameOf(const double* t) {
  Frame f{};
  if (t) {
    std::memcpy(f.t, t, sizeof(f.t));
  } else {
    // The zeroed frame above supplies the off-diagonal values and the origin, so setting the
    // diagonal completes the identity.
    f.t[0] = f.t[5] = f.t[10] = f.t[15] = 1.0;
  }
  return f;
}
const double* axis(const Frame& f, int i) { return f.t + 4 * i; }
const double* origin(const Frame& f) { return f.t + 12; }

void toWorld(const Frame& f, const double p[3], double out[3]) {
  // The result is built in a temporary, so out may be the same array as p.
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = p[0] * f.t[i] + p[1] * f.t[4 + i] + p[2] * f.t[8 + i] + f.t[12 + i];
  std::memcpy(out, r, sizeof(r));
}
// Dotting with the axes multiplies by the transposed rotation, which is the inverse only while the
// axes are orthonormal. A scaled frame would give wrong local coordinates and wrong distances.
void toLocalDir(const Frame& f, const double v[3], double out[3]) {
  const double r[3] = {dot3(axis(f, 0), v), dot3(axis(f, 1), v), dot3(axis(f, 2), v)};
  std::memcpy(out, r, sizeof(r));
}
// Undoes toWorld in reverse order: the origin is subtracted first, then the rotation is undone.
void toLocal(const Frame& f, const double p[3], double out[3]) {
  const double d[3] = {p[0] - f.t[12], p[1] - f.t[13], p[2] - f.t[14]};
  toLocalDir(f, d, out);
}
// Frame b expressed in frame a.
Frame relative(const Frame& a, const Frame& b) {
  Frame r{};
  // Axes are directions and are only rotated; the origin is a point and is also shifted. With a at
  // (1, 0, 0) and b at (3, 0, 0), both unrotated, the relative origin is (2, 0, 0).
  for (int i = 0; i < 3; ++i) toLocalDir(a, axis(b, i), r.t + 4 * i);
  toLocal(a, origin(b), r.t + 12);
  r.t[15] = 1.0;
  return r;
}

// The cast is unchecked. It holds because a pair function runs for the type ids its table entry
// names, so model 0 and model 1 must arrive in that entry's order.
template <typename T>
const T* geometry(const ZancModel* m) {
  return reinterpret_cast<const T*>(m->geometry);
}

// Lower and upper get the same value, so the result is an interval of zero width. Point A belongs
// to model 0 and point B to model 1, both in world coordinates.
void set(ZancDistanceResult* r, double d, const double pA[3], const double pB[3]) {
  r->lower = r->upper = d;
  std::memcpy(r->pointA, pA, 3 * sizeof(double));
  std::memcpy(r->pointB, pB, 3 * sizeof(double));
}

// Local points mapped to world by one frame.
void setLocal(ZancDistanceResult* r, double d, const Frame& f, const double pA[3], const double pB[3]) {
  double a[3], b[3];
  // Both points go through the same frame, so a core must return the second shape's point in the
  // first shape's frame too.
  toWorld(f, pA, a);
  toWorld(f, pB, b);
  set(r, d, a, b);
}

// Distance 0 at the two frame positions.
void contact(ZancDistanceResult* r, const Frame& a, const Frame& b) { set(r, 0.0, origin(a), origin(b)); }

}  // namespace

// Steps from each centre toward the other by its own radius. Radii 1 and 2 with centres 5 apart
// give points at 1 and 3 along the line and a distance of 2.
double ZancSphereSphereDistanceCore(const double c1[3], double r1, const double c2[3], double r2, double p1[3],
                                    double p2[3]) {
  double n[3] = {c2[0] - c1[0], c2[1] - c1[1], c2[2] - c1[2]};
  const double l = len3(n);
  // Coincident centres leave n at zero, so both points then fall on the shared centre.
  if (l > 0.0)
    for (double& x : n) x /= l;
  for (int k = 0; k < 3; ++k) {
    p1[k] = c1[k] + r1 * n[k];
    p2[k] = c2[k] - r2 * n[k];
  }
  // Overlap is reported as 0 and not as a depth, while the two points stay on the surfaces along
  // the centre line.
  return std::max(0.0, l - (r1 + r2));
}

// Takes the sphere centre m in the box frame. With h = (1, 1, 1), m = (3, 0, 0) and r = 0.5, D is
// (-2, 0, 0), the box point has x = 1, the sphere point x = 2.5, and the distance is 1.5.
double ZancBoxSphereDistanceCore(const double h[3], double r, const double m[3], double boxPoint[3],
                                 double spherePoint[3]) {
  double D[3];
  // D leads from the sphere centre to the nearest box point. It is zero on each axis where the
  // centre lies within the box's extent, and zero altogether when the centre is inside.
  for (int i = 0; i < 3; ++i) D[i] = m[i] > h[i] ? h[i] - m[i] : (m[i] < -h[i] ? -h[i] - m[i] : 0.0);
  const double l2 = dot3(D, D);
  // Comparing squares saves the root for touching shapes. It also catches l2 = 0, so the division
  // by l below always has a positive length.
  if (r * r >= l2) {
    // The box origin and the sphere centre, in box coordinates. Once mapped to world they are the
    // two frame positions, the same answer that contact gives.
    boxPoint[0] = boxPoint[1] = boxPoint[2] = 0.0;
    std::memcpy(spherePoint, m, 3 * sizeof(double));
    return 0.0;
  }
  const double l = std::sqrt(l2);
  for (int i = 0; i < 3; ++i) {
    const double n = D[i] / l;
    spherePoint[i] = m[i] + r * n;
    boxPoint[i] = m[i] + D[i];
  }
  return l - r;
}

double ZancCapsuleSphereDistanceCore(double r, double h, double rs, const double m[3], double capsulePoint[3],
                                     double spherePoint[3]) {
  // The part of m[2] beyond the nearer end of the core segment, or 0 beside it. With h = 2, a
  // centre at height 5 gives w = 3, and one at height 1 gives w = 0.
  const double w = m[2] >= h ? m[2] - h : (m[2] <= -h ? m[2] + h : 0.0);
  double n[3] = {m[0], m[1], w};
  const double l = len3(n);
  if (l > 0.0)
    for (double& x : n) x /= l;
  const double d = l - (r + rs);
  // Touching and overlapping shapes both end here with distance 0. A sphere centre on the core
  // segment has l = 0 and so never reaches the code that needs a unit n.
  if (!(d > 0.0)) {
    capsulePoint[0] = capsulePoint[1] = capsulePoint[2] = 0.0;
    std::memcpy(spherePoint, m, 3 * sizeof(double));
    return 0.0;
  }
  // Both points lie on the line from the sphere centre to the core segment: rs inward reaches the
  // sphere's surface, and the gap d further reaches the capsule's.
  for (int k = 0; k < 3; ++k) {
    spherePoint[k] = m[k] - rs * n[k];
    capsulePoint[k] = spherePoint[k] - d * n[k];
  }
  return d;
}

// The result is signed, unlike the box and capsule cores, which stop at 0. With R = 1, h = 2 and
// rs = 0.5, a centre at (2, 0, 0) gives 0.5 and one at (1, 0, 0) gives -0.5.
double ZancCylinderSphereDistanceCore(double R, double h, double rs, const double m[3], double cylinderPoint[3],
                                      double spherePoint[3]) {
  const double rxy = std::sqrt(m[0] * m[0] + m[1] * m[1]);
  if (std::fabs(m[2]) > h) {
    double c[3] = {m[0], m[1], m[2] > 0.0 ? h : -h};
    // Outside the radius the nearest cap point is on the rim, so the centre's x and y are scaled
    // back to length R. Inside it, the point straight above or below on the cap is nearest.
    if (rxy > R) {
      c[0] = m[0] * R / rxy;
      c[1] = m[1] * R / rxy;
    }
    double D[3] = {c[0] - m[0], c[1] - m[1], c[2] - m[2]};
    // Cannot be zero: this branch needs the centre strictly beyond the cap height, so D always has
    // a z part.
    const double l = len3(D);
    for (int k = 0; k < 3; ++k) {
      cylinderPoint[k] = c[k];
      spherePoint[k] = m[k] + rs * D[k] / l;
    }
    return l - rs;
  }
  // The radial depth, also when a cap is nearer.
  const double n[2] = {rxy > 0.0 ? m[0] / rxy : 1.0, rxy > 0.0 ? m[1] / rxy : 0.0};
  cylinderPoint[0] = R * n[0];
  cylinderPoint[1] = R * n[1];
  cylinderPoint[2] = m[2];
  spherePoint[0] = m[0] - rs * n[0];
  spherePoint[1] = m[1] - rs * n[1];
  spherePoint[2] = m[2];
  return rxy - R - rs;
}

namespace {

// Closest points of the segments p0 + s u and q0 + t v, s and t in [0, 1].
void segmentSegment(const double p0[3], const double u[3], const double q0[3], const double v[3], double* s,
                    double* t) {
  // Minimises the length of w + s u - t v. The code finds s for the unbounded lines, derives t
  // from it, and solves s again if t has to be clamped.
  const double w[3] = {p0[0] - q0[0], p0[1] - q0[1], p0[2] - q0[2]};
  const double a = dot3(u, u), b = dot3(u, v), c = dot3(v, v), d = dot3(u, w), e = dot3(v, w);
  // Zero when the segments are parallel or one has no length. There is then no unique s, and the
  // search starts from s = 0.
  const double den = a * c - b * b;
  double sc = den > 0.0 ? std::clamp((b * e - c * d) / den, 0.0, 1.0) : 0.0;
  double tc = c > 0.0 ? (b * sc + e) / c : 0.0;
  // Once t is fixed at an end, the earlier s no longer fits, so s is solved again for that end: -d
  // / a for t = 0 and (b - d) / a for t = 1.
  if (tc < 0.0) {
    tc = 0.0;
    sc = a > 0.0 ? std::clamp(-d / a, 0.0, 1.0) : 0.0;
  } else if (tc > 1.0) {
    tc = 1.0;
    sc = a > 0.0 ? std::clamp((b - d) / a, 0.0, 1.0) : 0.0;
  }
  *s = sc;
  *t = tc;
}

// Line p + t d against the box [-e, e], after reflection so that every d component is >= 0. Each
// case moves p onto the closest box point, adds to the squared distance and sets t.

// All three components positive: the line meets the face of axis i0 first; the closest point is on
// that face or on one of its edges at -e[i1] or -e[i2].
void ZancLineBoxFace(int i0, int i1, int i2, double p[3], const double d[3], const double e[3], const double pmE[3],
                     double* sqr, double* t) {
  const double ppE[3] = {p[0] + e[0], p[1] + e[1], p[2] + e[2]};
  // Edge along i1 (at -e[i2]) when j == i1, along i2 (at -e[i1]) when j == i2.
  auto edge = [&](int j, int k, double lenSqr, double tmp) {
    // The tmp / lenSqr value is the distance along the edge from its -e[j] end to the point
    // nearest the line. Past the full edge length 2 e[j], the corner at +e[j] is nearest instead.
    if (tmp <= 2.0 * lenSqr * e[j]) {
      const double s = tmp / lenSqr;
      // The full squared length of d is needed from here on. The component along the edge may be
      // added only after s is computed, because s uses the length without it.
      lenSqr += d[j] * d[j];
      const double w = ppE[j] - s;
      // The dot product of d with the vector from the chosen box point to p. Dividing by the
      // squared length gives t, and adding delta * param takes the part along the line out of the
      // squared distance.
      const double delta = d[i0] * pmE[i0] + d[j] * w + d[k] * ppE[k];
      const double param = -delta / lenSqr;
      *sqr += pmE[i0] * pmE[i0] + w * w + ppE[k] * ppE[k] + delta * param;
      *t = param;
      p[i0] = e[i0];
      p[j] = s - e[j];
      p[k] = -e[k];
    } else {
      lenSqr += d[j] * d[j];
      const double delta = d[i0] * pmE[i0] + d[j] * pmE[j] + d[k] * ppE[k];
      const double param = -delta / lenSqr;
      *sqr += pmE[i0] * pmE[i0] + pmE[j] * pmE[j] + ppE[k] * ppE[k] + delta * param;
      *t = param;
      p[i0] = e[i0];
      p[j] = e[j];
      p[k] = -e[k];
    }
  };
  // Squared lengths of d without its i1 part and without its i2 part, used for the edges along i1
  // and i2 respectively.
  const double l1 = d[i0] * d[i0] + d[i2] * d[i2];
  const double l2 = d[i0] * d[i0] + d[i1] * d[i1];
  // Asks whether the line, where it meets the plane at +e[i0], is at or above -e[i1]. Multiplying
  // through by d[i0], which is positive, avoids a division. The upper limit needs no test, because
  // the caller picked i0 as the first plane reached.
  if (d[i0] * ppE[i1] >= d[i1] * pmE[i0]) {
    if (d[i0] * ppE[i2] >= d[i2] * pmE[i0]) {
      // The line crosses the face.
      const double inv = 1.0 / d[i0];
      // The line passes through the face, so it adds nothing to the squared distance.
      p[i0] = e[i0];
      p[i1] -= d[i1] * pmE[i0] * inv;
      p[i2] -= d[i2] * pmE[i0] * inv;
      *t = -pmE[i0] * inv;
    } else {
      // The line passes below -e[i2] but not below -e[i1], so the nearest box point is on the edge
      // that runs along i1.
      edge(i1, i2, l1, l1 * ppE[i1] - d[i1] * (d[i0] * pmE[i0] + d[i2] * ppE[i2]));
    }
    return;
  }
  // The mirror case: the line is below -e[i1] only, which leaves the edge along i2.
  if (d[i0] * ppE[i2] >= d[i2] * pmE[i0]) {
    edge(i2, i1, l2, l2 * ppE[i2] - d[i2] * (d[i0] * pmE[i0] + d[i1] * ppE[i1]));
    return;
  }
  // Below both limits, either edge or their shared corner may be nearest. A negative value means
  // that the best point falls before the start of that edge, so the next candidate is tried.
  double tmp = l1 * ppE[i1] - d[i1] * (d[i0] * pmE[i0] + d[i2] * ppE[i2]);
  if (tmp >= 0.0) {
    edge(i1, i2, l1, tmp);
    return;
  }
  tmp = l2 * ppE[i2] - d[i2] * (d[i0] * pmE[i0] + d[i1] * ppE[i1]);
  if (tmp >= 0.0) {
    edge(i2, i1, l2, tmp);
    return;
  }
  // The corner at (e[i0], -e[i1], -e[i2]).
  const double lenSqr = l2 + d[i2] * d[i2];
  // Same projection as on the edges, with the corner as the fixed box point.
  const double delta = d[i0] * pmE[i0] + d[i1] * ppE[i1] + d[i2] * ppE[i2];
  const double param = -delta / lenSqr;
  *sqr += pmE[i0] * pmE[i0] + ppE[i1] * ppE[i1] + ppE[i2] * ppE[i2] + delta * param;
  *t = param;
  p[i0] = e[i0];
  p[i1] = -e[i1];
  p[i2] = -e[i2];
}

// Used for axes along which the line does not move. The gap there is the same for every t, so it
// adds to the squared distance without affecting t.
void clampAxis(int i, double p[3], const double e[3], double* sqr) {
  if (p[i] < -e[i]) {
    *sqr += (p[i] + e[i]) * (p[i] + e[i]);
    p[i] = -e[i];
  } else if (p[i] > e[i]) {
    *sqr += (p[i] - e[i]) * (p[i] - e[i]);
    p[i] = e[i];
  }
}

// Components i0 and i1 positive, i2 zero: the problem is planar in (i0, i1), then i2 is clamped.
void ZancLineBoxOneZero(int i0, int i1, int i2, double p[3], const double d[3], const double e[3], double* sqr,
                        double* t) {
  const double pmE0 = p[i0] - e[i0], pmE1 = p[i1] - e[i1];
  // Cross-multiplied comparison of where the line meets the two positive sides. It avoids
  // dividing, and both d components are positive here, so the order is kept.
  const double prod0 = d[i1] * pmE0, prod1 = d[i0] * pmE1;
  if (prod0 >= prod1) {
    // The line reaches the side at +e[i0].
    p[i0] = e[i0];
    const double ppE1 = p[i1] + e[i1];
    // Not negative when the line passes at or beyond the corner (e[i0], -e[i1]). Its square over
    // the squared length of d is the squared distance to that corner. With e = (1, 1), p = (0, -3)
    // and d = (1, 1), delta is 1, the squared distance 0.5 and t 1.5.
    const double delta = prod0 - d[i0] * ppE1;
    if (delta >= 0.0) {
      const double inv = 1.0 / (d[i0] * d[i0] + d[i1] * d[i1]);
      *sqr += delta * delta * inv;
      p[i1] = -e[i1];
      *t = -(d[i0] * pmE0 + d[i1] * ppE1) * inv;
    } else {
      // The line really crosses this side, so the plane of i0 and i1 adds no distance.
      p[i1] -= prod0 / d[i0];
      *t = -pmE0 / d[i0];
    }
  } else {
    // The line reaches the side at +e[i1].
    p[i1] = e[i1];
    const double ppE0 = p[i0] + e[i0];
    // The same test with the two axes exchanged, for the corner (-e[i0], e[i1]).
    const double delta = prod1 - d[i1] * ppE0;
    if (delta >= 0.0) {
      const double inv = 1.0 / (d[i0] * d[i0] + d[i1] * d[i1]);
      *sqr += delta * delta * inv;
      p[i0] = -e[i0];
      *t = -(d[i0] * ppE0 + d[i1] * pmE1) * inv;
    } else {
      p[i0] -= prod1 / d[i1];
      *t = -pmE1 / d[i1];
    }
  }
  clampAxis(i2, p, e, sqr);
}

}  // namespace

// The returned t counts in lengths of dir, which need not be a unit vector, and is not limited to
// a range. ZancSegmentBoxDistance relies on this to see when the nearest point lies beyond a
// segment end.
double ZancLineBoxSqrDistance(const double e[3], const double point[3], const double dir[3], double* t,
                              double boxPoint[3]) {
  double p[3], d[3];
  bool reflected[3];
  for (int i = 0; i < 3; ++i) {
    // The box is symmetric about its centre, so flipping an axis of both point and direction
    // changes neither the distance nor t. It leaves only non-negative directions to handle.
    reflected[i] = dir[i] < 0.0;
    p[i] = reflected[i] ? -point[i] : point[i];
    d[i] = reflected[i] ? -dir[i] : dir[i];
  }
  double sqr = 0.0;
  *t = 0.0;
  const bool x = d[0] > 0.0, y = d[1] > 0.0, z = d[2] > 0.0;
  const int positive = int(x) + int(y) + int(z);
  if (positive == 3) {
    const double pmE[3] = {p[0] - e[0], p[1] - e[1], p[2] - e[2]};
    // The line reaches the plane at +e[i] when t = -pmE[i] / d[i]. These cross-multiplied tests
    // pick the axis with the smallest such t, and that axis becomes i0.
    if (d[1] * pmE[0] >= d[0] * pmE[1]) {
      if (d[2] * pmE[0] >= d[0] * pmE[2])
        ZancLineBoxFace(0, 1, 2, p, d, e, pmE, &sqr, t);
      else
        ZancLineBoxFace(2, 0, 1, p, d, e, pmE, &sqr, t);
    } else {
      if (d[2] * pmE[1] >= d[1] * pmE[2])
        ZancLineBoxFace(1, 2, 0, p, d, e, pmE, &sqr, t);
      else
        ZancLineBoxFace(2, 0, 1, p, d, e, pmE, &sqr, t);
    }
  } else if (positive == 2) {
    if (!z)
      ZancLineBoxOneZero(0, 1, 2, p, d, e, &sqr, t);
    else if (!y)
      ZancLineBoxOneZero(0, 2, 1, p, d, e, &sqr, t);
    else
      ZancLineBoxOneZero(1, 2, 0, p, d, e, &sqr, t);
  } else if (positive == 1) {
    // The line runs along one axis, and t is taken where it reaches the positive face. Where the
    // line runs through or beside the box, other values of t are equally near.
    const int i0 = x ? 0 : (y ? 1 : 2);
    *t = (e[i0] - p[i0]) / d[i0];
    p[i0] = e[i0];
    for (int i = 0; i < 3; ++i)
      if (i != i0) clampAxis(i, p, e, &sqr);
  } else {
    // A zero direction has no line to follow: the point itself is clamped to the box and t stays
    // 0.
    for (int i = 0; i < 3; ++i) clampAxis(i, p, e, &sqr);
  }
  // Undoes the reflection, so the box point matches the caller's axes.
  for (int i = 0; i < 3; ++i) boxPoint[i] = reflected[i] ? -p[i] : p[i];
  return sqr;
}

namespace {

// Projects both boxes on n and compares the centre offset with the sum of their half widths. Both
// sides scale with the length of n, so it need not be a unit vector. Boxes that just touch do not
// count as separated.
bool separatesBoxes(const double hA[3], const double hB[3], const Frame& rel, const double n[3]) {
  const double l = len3(n);
  // The cross product of two parallel edges is close to zero and gives no direction to test.
  if (l < 1e-12) return false;
  double rA = 0.0, rB = 0.0;
  for (int i = 0; i < 3; ++i) {
    rA += hA[i] * std::fabs(n[i]);
    rB += hB[i] * std::fabs(dot3(axis(rel, i), n));
  }
  return std::fabs(dot3(origin(rel), n)) > rA + rB;
}

}  // namespace

int32_t ZancSphereSphereDistance(ZancModelPair* pair, ZancDistanceResult* r) {
  const Frame a = frameOf(pair->model[0]->transform), b = frameOf(pair->model[1]->transform);
  double pA[3], pB[3];
  const double d = ZancSphereSphereDistanceCore(origin(a), geometry<ZancSphere>(pair->model[0])->radius, origin(b),
                                                geometry<ZancSphere>(pair->model[1])->radius, pA, pB);
  set(r, d, pA, pB);
  return 1;
}

int32_t ZancSpherePlaneDistance(ZancModelPair* pair, ZancDistanceResult* r) {
  const Frame s = frameOf(pair->model[0]->transform), p = frameOf(pair->model[1]->transform);
  const double radius = geometry<ZancSphere>(pair->model[0])->radius;
  // The plane contains its frame origin and has the frame's z axis as normal. It counts on both
  // sides: the sign of y tells the side, and only its size decides contact.
  const double* n = axis(p, 2);
  const double* m = origin(s);
  const double rel[3] = {m[0] - p.t[12], m[1] - p.t[13], m[2] - p.t[14]};
  const double y = dot3(rel, n);
  if (std::fabs(y) <= radius) {
    contact(r, s, p);
    return 1;
  }
  double pA[3], pB[3];
  // The radius takes the sign of y, so one loop serves both sides. For y = -3 and radius 1, point
  // A is m + n, point B is m + 3n, and the distance is 2.
  const double side = std::copysign(radius, y);
  for (int k = 0; k < 3; ++k) {
    pA[k] = m[k] - n[k] * side;
    pB[k] = m[k] - n[k] * y;
  }
  set(r, std::fabs(y) - radius, pA, pB);
  return 1;
}

int32_t ZancPlanePlaneDistance(ZancModelPair* pair, ZancDistanceResult* r) {
  const Frame a = frameOf(pair->model[0]->transform), b = frameOf(pair->model[1]->transform);
  const double* nA = axis(a, 2);
  const double* nB = axis(b, 2);
  const double c[3] = {nA[1] * nB[2] - nA[2] * nB[1], nA[2] * nB[0] - nA[0] * nB[2], nA[0] * nB[1] - nA[1] * nB[0]};
  // Planes that tilt against each other at all meet somewhere, so only an exactly zero cross
  // product leads on to the parallel case.
  if (dot3(c, c) != 0.0) {
    contact(r, a, b);
    return 1;
  }
  const double rel[3] = {b.t[12] - a.t[12], b.t[13] - a.t[13], b.t[14] - a.t[14]};
  const double d = dot3(rel, nA);
  // A's origin projected onto plane B, so the two points are joined along the shared normal.
  const double pB[3] = {a.t[12] + nA[0] * d, a.t[13] + nA[1] * d, a.t[14] + nA[2] * d};
  set(r, std::fabs(d), origin(a), pB);
  return 1;
}

int32_t ZancBoxPlaneDistance(ZancModelPair* pair, ZancDistanceResult* r) {
  const Frame box = frameOf(pair->model[0]->transform), plane = frameOf(pair->model[1]->transform);
  const double* h = geometry<ZancBox>(pair->model[0])->halfExtents;
  const double* n = axis(plane, 2);
  const double om[3] = {plane.t[12] - box.t[12], plane.t[13] - box.t[13], plane.t[14] - box.t[14]};
  const double centreSide = dot3(om, n);
  // The direction along n from the box centre toward the plane. The corner search below follows it
  // to find the corner that reaches the plane first.
  const double s = std::copysign(1.0, centreSide);
  double corner[3];
  for (int i = 0; i < 3; ++i) {
    const double y = s * dot3(axis(box, i), n);
    // An axis parallel to the plane favours neither end, so its middle is used and the answer is
    // the centre of the nearest edge or face.
    corner[i] = y == 0.0 ? 0.0 : std::copysign(h[i], y);
  }
  double p[3];
  toWorld(box, corner, p);
  const double op[3] = {plane.t[12] - p[0], plane.t[13] - p[1], plane.t[14] - p[2]};
  const double d = dot3(op, n);
  // If the corner is still on the centre's side, the box has not crossed the plane. For half
  // extents 1 and a centre 3 above the plane, centreSide is -3, the corner is at height 2, d is -2
  // and the distance 2.
  if ((d < 0.0) == (centreSide < 0.0)) {
    const double q[3] = {p[0] + n[0] * d, p[1] + n[1] * d, p[2] + n[2] * d};
    set(r, std::fabs(d), p, q);
  } else {
    contact(r, box, plane);
  }
  return 1;
}

int32_t ZancCapsulePlaneDistance(ZancModelPair* pair, ZancDistanceResult* r) {
  const Frame cap = frameOf(pair->model[0]->transform), plane = frameOf(pair->model[1]->transform);
  const auto* c = geometry<ZancCapsule>(pair->model[0]);
  // In the plane's frame the height above the plane is simply z, so the two segment ends can be
  // compared by z1 and z2.
  const Frame rel = relative(plane, cap);
  const double* a = axis(rel, 2);
  const double* m = origin(rel);
  const double z1 = m[2] + c->halfLength * a[2], z2 = m[2] - c->halfLength * a[2];
  // Ends on opposite sides mean that the core segment crosses the plane, whatever the radius.
  if ((z1 < 0.0) != (z2 < 0.0)) {
    contact(r, cap, plane);
    return 1;
  }
  double q[3];
  // Takes the end nearer the plane, and the middle when both are equally high, so a capsule lying
  // parallel gets a central point.
  if (std::fabs(z2) > std::fabs(z1)) {
    for (int k = 0; k < 3; ++k) q[k] = m[k] + c->halfLength * a[k];
  } else if (z1 != z2) {
    for (int k = 0; k < 3; ++k) q[k] = m[k] - c->halfLength * a[k];
  } else {
    std::memcpy(q, m, sizeof(q));
  }
  const double d = std::fabs(q[2]) - c->radius;
  if (d > 0.0) {
    const double pA[3] = {q[0], q[1], q[2] - std::copysign(c->radius, q[2])}, pB[3] = {q[0], q[1], 0.0};
    setLocal(r, d, plane, pA, pB);
  } else {
    contact(r, cap, plane);
  }
  return 1;
}

int32_t ZancCylinderPlaneDistance(ZancModelPair* pair, ZancDistanceResult* r) {
  const Frame cyl = frameOf(pair->model[0]->transform), plane = frameOf(pair->model[1]->transform);
  const auto* c = geometry<ZancCylinder>(pair->model[0]);
  const double R = c->radius, h = c->halfHeight;
  const Frame inPlane = relative(plane, cyl);
  const double* a = axis(inPlane, 2);
  const double* m = origin(inPlane);
  const double z1 = m[2] + h * a[2], z2 = m[2] - h * a[2];
  if ((z1 < 0.0) != (z2 < 0.0)) {
    contact(r, cyl, plane);
    return 1;
  }
  // The axis is parallel to the plane: the nearest part is a line along the side, and the point
  // under its middle is reported.
  if (z1 == z2) {
    const double d = std::fabs(m[2]) - R;
    if (d > 0.0) {
      const double pA[3] = {m[0], m[1], m[2] - std::copysign(R, m[2])}, pB[3] = {m[0], m[1], 0.0};
      setLocal(r, d, plane, pA, pB);
    } else {
      contact(r, cyl, plane);
    }
    return 1;
  }
  // Only the cap nearer the plane matters now, since the axis does not cross it. The work then
  // moves to the cylinder's frame, where the cap is a disc at constant z.
  const double capZ = std::fabs(z2) > std::fabs(z1) ? h : -h;
  const Frame inCyl = relative(cyl, plane);
  const double* n = axis(inCyl, 2);
  const double* o = origin(inCyl);
  double p1[3], p2[3], d = 0.0;
  const double q = n[0] * n[0] + n[1] * n[1];
  // The plane's normal runs along the axis, so the whole cap is equally near and its centre stands
  // for it.
  if (q < 2.8e-17) {
    p1[0] = p1[1] = p2[0] = p2[1] = 0.0;
    p1[2] = capZ;
    p2[2] = o[2];
    d = std::fabs(capZ - o[2]);
  } else {
    const double sq = std::sqrt(q);
    // The size of s is the distance, within the cap's plane, from the cap centre to the line where
    // the two planes meet. If that is no more than R, the plane cuts the disc, d stays 0 and
    // contact is reported.
    const double s = ((capZ - o[2]) * n[2] - (o[0] * n[0] + o[1] * n[1])) / sq;
    if (R < std::fabs(s)) {
      // The rim point on the side where the planes meet. With R = h = 1, n = (0.6, 0, 0.8) and o =
      // (5, 0, 0), capZ is 1, s is about -3.67, p1 is (1, 0, 1) and the distance is 1.6.
      const double k = std::copysign(R, -s) / sq;
      p1[0] = n[0] * k;
      p1[1] = n[1] * k;
      p1[2] = capZ;
      const double op[3] = {o[0] - p1[0], o[1] - p1[1], o[2] - p1[2]};
      const double g = dot3(op, n);
      for (int i = 0; i < 3; ++i) p2[i] = p1[i] + n[i] * g;
      d = std::fabs(g);
    }
  }
  if (d > 0.0)
    setLocal(r, d, cyl, p1, p2);
  else
    contact(r, cyl, plane);
  return 1;
}

int32_t ZancBoxSphereDistance(ZancModelPair* pair, ZancDistanceResult* r) {
  const Frame box = frameOf(pair->model[0]->transform);
  const Frame sph = frameOf(pair->model[1]->transform);
  double m[3], pA[3], pB[3];
  // The core expects the box centred at the origin and aligned with the axes, so the sphere centre
  // is moved into the box frame, and setLocal brings both points back.
  toLocal(box, origin(sph), m);
  const double d = ZancBoxSphereDistanceCore(geometry<ZancBox>(pair->model[0])->halfExtents,
                                             geometry<ZancSphere>(pair->model[1])->radius, m, pA, pB);
  setLocal(r, d, box, pA, pB);
  return 1;
}

int32_t ZancCapsuleSphereDistance(ZancModelPair* pair, ZancDistanceResult* r) {
  const Frame cap = frameOf(pair->model[0]->transform), sph = frameOf(pair->model[1]->transform);
  const auto* c = geometry<ZancCapsule>(pair->model[0]);
  double m[3], pA[3], pB[3];
  toLocal(cap, origin(sph), m);
  const double d = ZancCapsuleSphereDistanceCore(c->radius, c->halfLength,
                                                 geometry<ZancSphere>(pair->model[1])->radius, m, pA, pB);
  setLocal(r, d, cap, pA, pB);
  return 1;
}

int32_t ZancCylinderSphereDistance(ZancModelPair* pair, ZancDistanceResult* r) {
  const Frame cyl = frameOf(pair->model[0]->transform), sph = frameOf(pair->model[1]->transform);
  const auto* c = geometry<ZancCylinder>(pair->model[0]);
  double m[3], pA[3], pB[3];
  toLocal(cyl, origin(sph), m);
  const double d = ZancCylinderSphereDistanceCore(c->radius, c->halfHeight,
                                                  geometry<ZancSphere>(pair->model[1])->radius, m, pA, pB);
  // The core does not stop at 0, so d may be negative here when the shapes overlap.
  setLocal(r, d, cyl, pA, pB);
  return 1;
}

int32_t ZancCapsuleCapsuleDistance(ZancModelPair* pair, ZancDistanceResult* r) {
  const Frame fa = frameOf(pair->model[0]->transform), fb = frameOf(pair->model[1]->transform);
  const auto* A = geometry<ZancCapsule>(pair->model[0]);
  const auto* B = geometry<ZancCapsule>(pair->model[1]);
  const double rA = A->radius, hA = A->halfLength, rB = B->radius, hB = B->halfLength;
  // From here everything is in A's frame, where A's core segment lies on the z axis from -hA to
  // hA.
  const Frame rel = relative(fa, fb);
  const double* a = axis(rel, 2);
  const double* m = origin(rel);
  double pA[3], pB[3], d;
  // Parallel axes: a has no x or y part in A's frame.
  if (a[0] * a[0] + a[1] * a[1] == 0.0 && hA > 0.0 && hB > 0.0) {
    // The segments do not overlap along the axis, so the nearest points are on the end caps and
    // the problem becomes two sphere pairs.
    if (m[2] - hB > hA || m[2] + hB < -hA) {
      const double end[3] = {0.0, 0.0, m[2] > 0.0 ? hA : -hA};
      d = DBL_MAX;
      // B's axis may point the same way as A's or the opposite way, so both of its ends are tried
      // against A's facing end.
      for (double sgn : {-1.0, 1.0}) {
        const double b[3] = {m[0] + sgn * hB * a[0], m[1] + sgn * hB * a[1], m[2] + sgn * hB * a[2]};
        double p1[3], p2[3];
        const double c = ZancSphereSphereDistanceCore(end, rA, b, rB, p1, p2);
        if (c < d) {
          d = c;
          std::memcpy(pA, p1, sizeof(pA));
          std::memcpy(pB, p2, sizeof(pB));
        }
      }
    } else {
      // B's middle height limited to A's segment. Because the two ranges overlap, this height also
      // lies within B, so both points can share it.
      const double z = std::clamp(m[2], -hA, hA);
      const double l = std::sqrt(m[0] * m[0] + m[1] * m[1]);
      const double n[2] = {l > 0.0 ? m[0] / l : 1.0, l > 0.0 ? m[1] / l : 0.0};
      pA[0] = rA * n[0];
      pA[1] = rA * n[1];
      pA[2] = z;
      pB[0] = m[0] - rB * n[0];
      pB[1] = m[1] - rB * n[1];
      pB[2] = z;
      d = l - (rA + rB);  // overlapping parallel capsules report their depth
    }
    setLocal(r, d, fa, pA, pB);
    return 1;
  }
  // Both segments start at their negative end, so s and t run from 0 to 1 over the full lengths.
  const double a0[3] = {0.0, 0.0, -hA}, u[3] = {0.0, 0.0, 2.0 * hA};
  const double b0[3] = {m[0] - hB * a[0], m[1] - hB * a[1], m[2] - hB * a[2]};
  const double v[3] = {2.0 * hB * a[0], 2.0 * hB * a[1], 2.0 * hB * a[2]};
  double s = 0.0, t = 0.0;
  segmentSegment(a0, u, b0, v, &s, &t);
  for (int k = 0; k < 3; ++k) {
    pA[k] = a0[k] + s * u[k];
    pB[k] = b0[k] + t * v[k];
  }
  const double D[3] = {pB[0] - pA[0], pB[1] - pA[1], pB[2] - pA[2]};
  const double l = len3(D);
  d = l - (rA + rB);
  if (d > 0.0) {
    for (int k = 0; k < 3; ++k) {
      pA[k] += rA * D[k] / l;
      pB[k] -= rB * D[k] / l;
    }
  } else {
    // On overlap the distance is 0 and the points stay on the two core segments, not on the
    // surfaces.
    d = 0.0;
  }
  setLocal(r, d, fa, pA, pB);
  return 1;
}

// Solves the problem for the unbounded line through the capsule's segment first, then corrects for
// the ends. Half length hc and radius r describe the capsule, and its frame is given in box
// coordinates.
double ZancSegmentBoxDistance(const double h[3], double r, double hc, const double capsuleInBox[16],
                              double boxPoint[3], double capsulePoint[3]) {
  const Frame rel = frameOf(capsuleInBox);
  const double* a = axis(rel, 2);
  const double* m = origin(rel);
  const double e1[3] = {m[0] - hc * a[0], m[1] - hc * a[1], m[2] - hc * a[2]};
  const double e2[3] = {m[0] + hc * a[0], m[1] + hc * a[1], m[2] + hc * a[2]};
  const double dir[3] = {e2[0] - e1[0], e2[1] - e1[1], e2[2] - e1[2]};
  double t = 0.0, P[3];
  ZancLineBoxSqrDistance(h, e1, dir, &t, P);
  // Distance to a box never falls and then rises again more than once along a line, so when the
  // best point lies beyond an end, that end is the nearest segment point. The capsule then acts as
  // a sphere placed there.
  if (t < 0.0) return ZancBoxSphereDistanceCore(h, r, e1, boxPoint, capsulePoint);
  if (t > 1.0) return ZancBoxSphereDistanceCore(h, r, e2, boxPoint, capsulePoint);
  double S[3], D[3];
  for (int i = 0; i < 3; ++i) {
    S[i] = e1[i] + t * dir[i];
    D[i] = P[i] - S[i];
  }
  const double l = len3(D);
  const double d = l - r;
  // Needs a non-zero l as well, since a segment that meets the box gives no direction in which to
  // step out by the radius.
  if (d >= 0.0 && l > 0.0) {
    for (int i = 0; i < 3; ++i) {
      boxPoint[i] = P[i];
      capsulePoint[i] = S[i] + r * D[i] / l;
    }
    return d;
  }
  boxPoint[0] = boxPoint[1] = boxPoint[2] = 0.0;
  std::memcpy(capsulePoint, m, 3 * sizeof(double));
  return 0.0;
}

int32_t ZancBoxCapsuleDistance(ZancModelPair* pair, ZancDistanceResult* r) {
  const Frame fb = frameOf(pair->model[0]->transform), fc = frameOf(pair->model[1]->transform);
  const auto* c = geometry<ZancCapsule>(pair->model[1]);
  const Frame rel = relative(fb, fc);
  double pA[3], pB[3];
  const double d =
      ZancSegmentBoxDistance(geometry<ZancBox>(pair->model[0])->halfExtents, c->radius, c->halfLength, rel.t, pA, pB);
  setLocal(r, d, fb, pA, pB);
  return 1;
}

namespace {

// Face separation of box A (half extents hA) from box B (half extents hB, frame rel in A's):
// the largest gap along A's axes, its axis and the facing side of A (+1 or -1).
double ZancBoxFaceSeparation(const double hA[3], const double hB[3], const Frame& rel, int32_t* axisOut,
                         double* sideOut) {
  const double* m = origin(rel);
  double best = -DBL_MAX, bestP = 0.0;
  int32_t k = 0;
  for (int32_t i = 0; i < 3; ++i) {
    double p = 0.0;
    // Half the width of B projected on A's axis i.
    for (int32_t j = 0; j < 3; ++j) p += std::fabs(axis(rel, j)[i]) * hB[j];
    // Positive only if the axis separates the boxes. For two unrotated boxes of half extent 1 with
    // B at (5, 0, 0), the gaps are 3, -2 and -2, so axis 0 is chosen with side +1.
    const double g = std::fabs(m[i]) - (p + hA[i]);
    if (g > best) {
      best = g;
      bestP = p;
      k = i;
    }
  }
  *axisOut = k;
  *sideOut = m[k] - bestP > hA[k] ? 1.0 : -1.0;
  return best;
}

// The face of a box on side s of axis k: corner at s h_k on k and -h on the others, edges 2h along
// the two other axes in increasing order.
void boxFace(const double h[3], int32_t k, double s, ZancBoxFaceDescriptor* f) {
  // The two remaining axes in increasing order. The indices sum to 3, so j follows from the other
  // two: k = 1 gives i = 0 and j = 2.
  const int32_t i = (k + 1) % 3 < (k + 2) % 3 ? (k + 1) % 3 : (k + 2) % 3;
  const int32_t j = 3 - k - i;
  for (int32_t c = 0; c < 3; ++c) {
    f->origin[c] = c == k ? s * h[k] : -h[c];
    f->u[c] = c == i ? 2.0 * h[i] : 0.0;
    f->v[c] = c == j ? 2.0 * h[j] : 0.0;
  }
}

// Some face or edge-edge axis of the two boxes separates them.
bool boxesApart(const double hA[3], const double hB[3], const Frame& rel) {
  // The separating axis test for two boxes: three face normals of each and the nine cross products
  // of their edges. If none separates them, they touch or overlap.
  for (int i = 0; i < 3; ++i) {
    const double e[3] = {i == 0 ? 1.0 : 0.0, i == 1 ? 1.0 : 0.0, i == 2 ? 1.0 : 0.0};
    if (separatesBoxes(hA, hB, rel, e) || separatesBoxes(hA, hB, rel, axis(rel, i))) return true;
    for (int j = 0; j < 3; ++j) {
      const double* b = axis(rel, j);
      const double n[3] = {e[1] * b[2] - e[2] * b[1], e[2] * b[0] - e[0] * b[2], e[0] * b[1] - e[1] * b[0]};
      if (separatesBoxes(hA, hB, rel, n)) return true;
    }
  }
  return false;
}

// The gap of the boxes along the line from pA to pB (in A's frame).
double gapAlongLine(const double hA[3], const double hB[3], const Frame& rel, const double pA[3], const double pB[3]) {
  // Unlike separatesBoxes this uses a unit direction and keeps the sign, so the result is a
  // length. A gap along one direction cannot exceed the true distance, so a gap as large as the
  // distance between two surface points proves them closest.
  double n[3] = {pB[0] - pA[0], pB[1] - pA[1], pB[2] - pA[2]};
  const double l = len3(n);
  // Coincident points give no direction. The lowest value makes the caller's comparison fail.
  if (!(l > 0.0)) return -DBL_MAX;
  for (double& c : n) c /= l;
  double rA = 0.0, rB = 0.0;
  for (int i = 0; i < 3; ++i) {
    rA += hA[i] * std::fabs(n[i]);
    rB += hB[i] * std::fabs(dot3(axis(rel, i), n));
  }
  return dot3(origin(rel), n) - rA - rB;
}

}  // namespace

double ZancBoxBoxDistanceCore(const double hA[3], const double hB[3], const double bInA[16], double pA[3],
                              double pB[3]) {
  const Frame rel = frameOf(bInA);
  const double zero[3] = {0.0, 0.0, 0.0};
  // Sets the two frame origins as the answer for the early returns of 0 below.
  std::memcpy(pA, zero, sizeof(zero));
  std::memcpy(pB, origin(rel), 3 * sizeof(double));
  int32_t kA = 0, kB = 0;
  double sA = 1.0, sB = 1.0;
  // Both boxes must have a separating face normal. A return of 0 therefore does not prove contact,
  // and ZancBoxBoxDistance tests further before it reports one.
  if (!(ZancBoxFaceSeparation(hA, hB, rel, &kA, &sA) > 0.0)) return 0.0;
  // The identity expressed in rel is the inverse of rel, that is, A as seen from B.
  const Frame inv = relative(rel, frameOf(nullptr));
  if (!(ZancBoxFaceSeparation(hB, hA, inv, &kB, &sB) > 0.0)) return 0.0;
  ZancBoxFaceDescriptor fa, fb, local;
  boxFace(hA, kA, sA, &fa);
  boxFace(hB, kB, sB, &local);
  toWorld(rel, local.origin, fb.origin);
  // Edge vectors are directions, so they are rotated into A's frame without the shift that the
  // face's corner gets.
  for (int c = 0; c < 3; ++c) {
    fb.u[c] = local.u[0] * rel.t[c] + local.u[1] * rel.t[4 + c] + local.u[2] * rel.t[8 + c];
    fb.v[c] = local.v[0] * rel.t[c] + local.v[1] * rel.t[4 + c] + local.v[2] * rel.t[8 + c];
  }
  ZancBoxFacePair facePair{};
  facePair.face[0] = &fa;
  facePair.face[1] = &fb;
  if (!ZancBoxFacePairDistance(&facePair)) return 0.0;
  std::memcpy(pA, facePair.point[0], 3 * sizeof(double));
  std::memcpy(pB, facePair.point[1], 3 * sizeof(double));
  return facePair.distance;
}

int32_t ZancBoxBoxDistance(ZancModelPair* pair, ZancDistanceResult* r) {
  const Frame fa = frameOf(pair->model[0]->transform), fb = frameOf(pair->model[1]->transform);
  const auto* A = geometry<ZancBox>(pair->model[0]);
  const auto* B = geometry<ZancBox>(pair->model[1]);
  const Frame rel = relative(fa, fb);
  double pA[3], pB[3];
  const double d = ZancBoxBoxDistanceCore(A->halfExtents, B->halfExtents, rel.t, pA, pB);
  // The facing faces' points are the closest ones only when the line through them separates the
  // boxes by their whole distance; the closest features can lie off those faces.
  if (d > 0.0 && (!A->hull || !B->hull || gapAlongLine(A->halfExtents, B->halfExtents, rel, pA, pB) >= d - 1e-12)) {
    setLocal(r, d, fa, pA, pB);
    return 1;
  }
  // No face pair answered: boxes apart only along an edge-edge axis still have a distance, found
  // by GJK on the two hulls; otherwise they touch.
  if (!A->hull || !B->hull || !boxesApart(A->halfExtents, B->halfExtents, rel)) {
    contact(r, fa, fb);
    return 1;
  }
  // The shapes have no extra radius and use world transforms, so the points come back in world
  // coordinates and go to set, not setLocal.
  const ZancGjkShape sa{A->hull, fa.t, 0.0}, sb{B->hull, fb.t, 0.0};
  ZancGjkSimplex simplex{};
  double direction[3];
  // Must come before ZancGjkDistance, which reads the simplex's count and vertices to build its
  // starting points.
  ZancGjkInitSimplex(&simplex, nullptr, direction, &sa, &sb);
  uint8_t budget = 0;
  const double g = ZancGjkDistance(&sa, &sb, &simplex, nullptr, pA, pB, &budget);
  set(r, std::max(g, 0.0), pA, pB);
  return 1;
}

namespace {

// A line turned about z so that x = a t, y = b and z = g + e t, with z measured from the rim's
// plane. The direction is a unit vector, a a + e e = 1, and the derivative below is simplified on
// that basis.
struct RimLine {
  double a, e, b, g, R;
};

// Half the squared distance from the line point (a t, b, g + e t) to the rim circle of radius R.
double ZancRimObjective(const RimLine& l, double t) {
  const double r = std::sqrt(l.a * l.a * t * t + l.b * l.b) - l.R;
  const double z = l.e * t + l.g;
  return 0.5 * (r * r + z * z);
}
double ZancRimObjectiveDerivative(const RimLine& l, double t) {
  const double q = std::sqrt(l.a * l.a * t * t + l.b * l.b);
  // The terms a a t and e e t add up to t because the direction is a unit vector. On the axis q is
  // 0 and the radial term is dropped to avoid dividing by it.
  return t + l.e * l.g - (q > 0.0 ? l.R * l.a * l.a * t / q : 0.0);
}

// Brent's minimisation with derivatives on the bracket [lo, hi], started at its middle.
double ZancBrentMinimize(const RimLine& l, double lo, double hi, double* xmin) {
  // A relative tolerance, with a small absolute part so that the step limit does not vanish when
  // the minimum is near 0.
  const double tol = 1e-4, zeps = 1e-10;
  double a = std::min(lo, hi), b = std::max(lo, hi);
  // x is the best point so far, w the second best and v the previous w. All three start together,
  // so the first step has to be a bisection.
  double x = 0.5 * (a + b), w = x, v = x;
  double fx = ZancRimObjective(l, x), fw = fx, fv = fx;
  double dx = ZancRimObjectiveDerivative(l, x), dw = dx, dv = dx;
  double d = 0.0, e = 0.0;
  for (int it = 0; it < 100; ++it) {
    const double xm = 0.5 * (a + b), tol1 = tol * std::fabs(x) + zeps, tol2 = 2.0 * tol1;
    if (std::fabs(x - xm) <= tol2 - 0.5 * (b - a)) break;
    bool bisect = true;
    if (std::fabs(e) > tol1) {
      // Starts both secant steps outside the bracket. If two slopes are equal, no secant exists
      // and the unchanged value is rejected by the range test.
      double d1 = 2.0 * (b - a), d2 = d1;
      if (dw != dx) d1 = (w - x) * dx / (dx - dw);
      if (dv != dx) d2 = (v - x) * dx / (dx - dv);
      const double u1 = x + d1, u2 = x + d2;
      // A secant step is accepted only if it lands strictly inside the bracket and goes downhill
      // according to the slope at x.
      const bool ok1 = (a - u1) * (u1 - b) > 0.0 && dx * d1 <= 0.0;
      const bool ok2 = (a - u2) * (u2 - b) > 0.0 && dx * d2 <= 0.0;
      const double olde = e;
      e = d;
      if (ok1 || ok2) {
        d = ok1 && ok2 ? (std::fabs(d1) < std::fabs(d2) ? d1 : d2) : (ok1 ? d1 : d2);
        // The step must be at most half of the one before last. This forces the steps to shrink,
        // and otherwise the bracket is bisected.
        if (std::fabs(d) <= std::fabs(0.5 * olde)) {
          bisect = false;
          const double u = x + d;
          if (u - a < tol2 || b - u < tol2) d = std::copysign(tol1, xm - x);
        }
      }
    }
    if (bisect) {
      // The sign of the slope tells which half holds the minimum: a rising slope means it is to
      // the left of x.
      e = dx >= 0.0 ? a - x : b - x;
      d = 0.5 * e;
    }
    double u, fu;
    if (std::fabs(d) >= tol1) {
      u = x + d;
      fu = ZancRimObjective(l, u);
    } else {
      // The smallest step downhill goes uphill: x is the minimum.
      u = x + std::copysign(tol1, d);
      fu = ZancRimObjective(l, u);
      if (fu > fx) break;
    }
    const double du = ZancRimObjectiveDerivative(l, u);
    if (fu <= fx) {
      (u >= x ? a : b) = x;
      // The points move down in this order so that each is copied before it is overwritten.
      v = w, fv = fw, dv = dw;
      w = x, fw = fx, dw = dx;
      x = u, fx = fu, dx = du;
    } else {
      (u < x ? a : b) = u;
      if (fu <= fw || w == x) {
        v = w, fv = fw, dv = dw;
        w = u, fw = fu, dw = du;
      } else if (fu < fv || v == x || v == w) {
        v = u, fv = fu, dv = du;
      }
    }
  }
  *xmin = x;
  return fx;
}

// The parameter of the line nearest the rim: one or two local minima, each bracketed for Brent.
double ZancRimMinimize(const RimLine& l, double* t) {
  // Setting the slope to zero gives t = -eg + a a R t / q. The last term lies between -aR and aR,
  // which is where the brackets below get their ends; a must not be negative.
  const double eg = l.e * l.g, aR = l.a * l.R;
  if (1.0 - std::fabs(l.e) < 1e-14) {
    *t = -l.g / l.e;
  } else if (std::fabs(l.b) < 1e-14) {
    *t = eg > 0.0 ? -eg - aR : aR - eg;
  } else {
    const double b2 = l.b * l.b, a2 = l.a * l.a;
    // The steepest growth of that term, reached at t = 0. Up to 1 the slope of the objective never
    // falls, so there is one minimum, on the side opposite in sign to eg.
    const double w = a2 * l.R * b2 / std::pow(b2, 1.5);
    if (w <= 1.0) {
      if (eg == 0.0)
        *t = 0.0;
      else if (eg < 0.0)
        ZancBrentMinimize(l, -eg, aR - eg, t);
      else
        ZancBrentMinimize(l, -eg - aR, -eg, t);
    } else {
      // Where the term grows at rate exactly 1 the objective's slope turns, and v is the largest
      // value the term reaches above t there. If the size of eg exceeds v, only one minimum
      // remains.
      const double ti = std::sqrt((std::pow(a2 * l.R * b2, 2.0 / 3.0) - b2) / a2);
      const double v = a2 * l.R * ti / std::sqrt(a2 * ti * ti + b2) - ti;
      if (v < std::fabs(eg)) {
        if (eg > v)
          ZancBrentMinimize(l, -eg - aR, -eg, t);
        else
          ZancBrentMinimize(l, -eg, aR - eg, t);
      } else {
        // Two minima are possible, one on each side of 0. For a = 1, e = g = 0, b = 1 and R = 2,
        // the brackets are 0 to 2 and -2 to about -0.77, which hold the two crossings at 1.73 and
        // -1.73.
        double second = 0.0;
        if (eg <= 0.0) {
          if (eg == -v)
            *t = -eg;
          else
            ZancBrentMinimize(l, -eg, aR - eg, t);
          ZancBrentMinimize(l, -eg - aR, -ti, &second);
        } else {
          if (eg == v)
            *t = -eg;
          else
            ZancBrentMinimize(l, -eg - aR, -eg, t);
          ZancBrentMinimize(l, ti, aR - eg, &second);
        }
        // Each search finds only the minimum in its own bracket, so the two values must be
        // compared.
        if (ZancRimObjective(l, second) < ZancRimObjective(l, *t)) *t = second;
      }
    }
  }
  return ZancRimObjective(l, *t);
}

// Closest points of the segment e1 e2 and the rim circle of radius R at height capZ.
void ZancSegmentRimDistance(double capZ, double R, const double e1[3], const double e2[3], double rim[3],
                            double S[3]) {
  const double d[3] = {e2[0] - e1[0], e2[1] - e1[1], e2[2] - e1[2]};
  const double len = len3(d);
  // Turn about z so the direction has no y part and a non-negative x part.
  double theta = std::atan2(-d[1], d[0]);
  double c = std::cos(theta), s = std::sin(theta);
  if (c * d[0] - s * d[1] < 0.0) {
    theta += M_PI;
    c = -c;
    s = -s;
  }
  RimLine l{};
  l.R = R;
  l.a = len > 0.0 ? (c * d[0] - s * d[1]) / len : 0.0;
  l.e = len > 0.0 ? d[2] / len : 1.0;
  double x0 = c * e1[0] - s * e1[1];
  const double y0 = s * e1[0] + c * e1[1];
  double z0 = e1[2] - capZ, s0 = 0.0;
  // Slides the start along the line to where x is 0, as RimLine assumes, and keeps the shift in
  // s0. A vertical line cannot be slid this way, but its best t depends on height alone.
  if (std::fabs(l.a) > 1e-14) {
    s0 = -x0 / l.a;
    z0 += l.e * s0;
    x0 = 0.0;
  }
  l.b = y0;
  l.g = z0;
  double t = 0.0;
  ZancRimMinimize(l, &t);
  // Adding s0 turns t back into a length from e1, and the clamp keeps the point on the segment.
  const double frac = len > 0.0 ? std::clamp((s0 + t) / len, 0.0, 1.0) : 0.0;
  for (int k = 0; k < 3; ++k) S[k] = e1[k] + frac * d[k];
  // The turn served only to find t. S is taken on the original segment, so the rim point is its
  // direction from the axis, or x when S lies on the axis.
  const double rxy = std::sqrt(S[0] * S[0] + S[1] * S[1]);
  rim[0] = rxy > 0.0 ? R * S[0] / rxy : R;
  rim[1] = rxy > 0.0 ? R * S[1] / rxy : 0.0;
  rim[2] = capZ;
}

// Moves p by `by` toward q.
void moveToward(double p[3], const double q[3], double by) {
  // The step is not limited to the distance to q, so callers first check that q is farther away
  // than the step.
  double d[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
  const double l = len3(d);
  if (l > 0.0)
    for (int k = 0; k < 3; ++k) p[k] += by * d[k] / l;
}

// The capsule (segment e1 e2, radius rC) against the cap disc at capZ with its rim: distance,
// cylinder point A and capsule point S.
double ZancCylinderCapSegmentDistance(double capZ, double R, double rC, const double e1[3], const double e2[3],
                                      double A[3], double S[3]) {
  const double d[3] = {e2[0] - e1[0], e2[1] - e1[1], e2[2] - e1[2]};
  if (std::fabs(d[2]) < 1e-14) {
    // Parallel to the cap plane.
    const double dd = dot3(d, d);
    const double w[3] = {-e1[0], -e1[1], capZ - e1[2]};
    // The segment point nearest the cap's centre, which for a segment parallel to the disc is also
    // nearest the disc.
    const double t = dd > 0.0 ? dot3(w, d) / dd : 0.0;
    for (int k = 0; k < 3; ++k) S[k] = t > 1.0 ? e2[k] : (t < 0.0 ? e1[k] : e1[k] + t * d[k]);
    const double rxy = std::sqrt(S[0] * S[0] + S[1] * S[1]);
    if (rxy > R) {
      A[0] = R * S[0] / rxy;
      A[1] = R * S[1] / rxy;
      A[2] = capZ;
      const double D[3] = {A[0] - S[0], A[1] - S[1], A[2] - S[2]};
      // Checked before S moves, because a step of rC from closer in would carry it past A.
      if (len3(D) <= rC) return 0.0;
      moveToward(S, A, rC);
      const double E[3] = {A[0] - S[0], A[1] - S[1], A[2] - S[2]};
      return len3(E);
    }
    A[0] = S[0];
    A[1] = S[1];
    A[2] = capZ;
    if (!(std::fabs(capZ - S[2]) > rC)) return 0.0;
    S[2] += std::copysign(rC, capZ - S[2]);
    return std::fabs(capZ - S[2]);
  }
  // Where the segment meets the cap's plane, or its nearer end if it does not reach the plane.
  const double t = std::clamp((capZ - e1[2]) / d[2], 0.0, 1.0);
  for (int k = 0; k < 3; ++k) S[k] = e1[k] + t * d[k];
  if (S[0] * S[0] + S[1] * S[1] <= R * R) {
    A[0] = S[0];
    A[1] = S[1];
    A[2] = capZ;
    if (t > 0.0 && t < 1.0) return 0.0;  // the segment crosses the cap disc
    const double gap = std::fabs(S[2] - capZ);
    if (!(gap >= rC)) return 0.0;
    S[2] += std::copysign(rC, capZ - S[2]);
    return std::fabs(S[2] - capZ);
  }
  ZancSegmentRimDistance(capZ, R, e1, e2, A, S);
  const double D[3] = {A[0] - S[0], A[1] - S[1], A[2] - S[2]};
  // The point found above was off the disc, so the rim is used. The radius comes off the distance
  // here, and S is moved to the capsule's surface only once the shapes are known to be apart.
  const double dist = len3(D) - rC;
  if (!(dist > 0.0)) return 0.0;
  moveToward(S, A, rC);
  return dist;
}

}  // namespace

int32_t ZancCylinderCapsuleDistance(ZancModelPair* pair, ZancDistanceResult* r) {
  const Frame fa = frameOf(pair->model[0]->transform), fb = frameOf(pair->model[1]->transform);
  const auto* cyl = geometry<ZancCylinder>(pair->model[0]);
  const auto* cap = geometry<ZancCapsule>(pair->model[1]);
  const double R = cyl->radius, h = cyl->halfHeight, rC = cap->radius, hC = cap->halfLength;
  const Frame rel = relative(fa, fb);
  const double* ax = axis(rel, 2);
  const double* m = origin(rel);
  const double e1[3] = {m[0] + hC * ax[0], m[1] + hC * ax[1], m[2] + hC * ax[2]};
  const double e2[3] = {m[0] - hC * ax[0], m[1] - hC * ax[1], m[2] - hC * ax[2]};
  const double d[3] = {e2[0] - e1[0], e2[1] - e1[1], e2[2] - e1[2]};
  const double dxy2 = d[0] * d[0] + d[1] * d[1];
  double t = 0.0;
  if (dxy2 < 1e-14) {
    // Parallel to the axis: the middle of the segment's overlap with the height range.
    if (d[2] != 0.0) {
      // Parameters at which the segment passes the two cap heights, together with its own ends.
      // After sorting, the middle two bound the overlap. With h = 1 and a segment from z = 2 to 0
      // they are 0.5 and 1, so t is 0.75 and z 0.5.
      double k[4] = {(-h - e1[2]) / d[2], (h - e1[2]) / d[2], 0.0, 1.0};
      std::sort(k, k + 4);
      t = 0.5 * (k[1] + k[2]);
    }
  } else {
    // The point of the segment's line closest to the cylinder's axis, found in x and y only.
    t = -(d[0] * e1[0] + d[1] * e1[1]) / dxy2;
  }
  t = std::clamp(t, 0.0, 1.0);
  const double P[3] = {e1[0] + t * d[0], e1[1] + t * d[1], e1[2] + t * d[2]};
  const double zc = std::clamp(P[2], -h, h);
  double dist = 0.0, pA[3], pB[3];
  // Strictly between the caps the side is the nearest surface; otherwise zc is exactly h or -h and
  // names the cap to test.
  if (-h < zc && zc < h) {
    const double l = std::sqrt(P[0] * P[0] + P[1] * P[1]);
    dist = l - rC - R;
    // The two points are left unset on this path. They are read only for a positive distance, so
    // dist must be 0 here.
    if (dist < 0.0 || !(l > 0.0)) {
      dist = 0.0;
    } else {
      const double n[2] = {P[0] / l, P[1] / l};
      pB[0] = P[0] - rC * n[0];
      pB[1] = P[1] - rC * n[1];
      pB[2] = P[2];
      pA[0] = R * n[0];
      pA[1] = R * n[1];
      pA[2] = zc;
    }
  } else {
    dist = ZancCylinderCapSegmentDistance(zc, R, rC, e1, e2, pA, pB);
  }
  if (dist > 0.0)
    setLocal(r, dist, fa, pA, pB);
  else
    contact(r, fa, fb);
  return 1;
}

namespace {

// The type ids are held as pointers and read at each use, so the table can exist before the ids
// have their values.
struct Entry {
  uint16_t* typeA;
  uint16_t* typeB;
  ZancPrimitiveDistanceFn fn;
};

// Each pair is listed in one order, and that order is the one its function expects for model 0 and
// model 1.
const Entry kEntries[] = {
    {&gZancBoxTypeId, &gZancBoxTypeId, ZancBoxBoxDistance},
    {&gZancBoxTypeId, &gZancCapsuleTypeId, ZancBoxCapsuleDistance},
    {&gZancBoxTypeId, &gZancPlaneTypeId, ZancBoxPlaneDistance},
    {&gZancBoxTypeId, &gZancSphereTypeId, ZancBoxSphereDistance},
    {&gZancCapsuleTypeId, &gZancCapsuleTypeId, ZancCapsuleCapsuleDistance},
    {&gZancCapsuleTypeId, &gZancPlaneTypeId, ZancCapsulePlaneDistance},
    {&gZancCapsuleTypeId, &gZancSphereTypeId, ZancCapsuleSphereDistance},
    {&gZancCylinderTypeId, &gZancCapsuleTypeId, ZancCylinderCapsuleDistance},
    {&gZancCylinderTypeId, &gZancPlaneTypeId, ZancCylinderPlaneDistance},
    {&gZancCylinderTypeId, &gZancSphereTypeId, ZancCylinderSphereDistance},
    {&gZancPlaneTypeId, &gZancPlaneTypeId, ZancPlanePlaneDistance},
    {&gZancSphereTypeId, &gZancPlaneTypeId, ZancSpherePlaneDistance},
    {&gZancSphereTypeId, &gZancSphereTypeId, ZancSphereSphereDistance},
};

}  // namespace

void ZancPrimitiveDistance(ZancModelPair* pair, const ZancDistanceRequest*, ZancDistanceResult* result) {
  // An empty interval, lower above upper. It stays in the result when no entry matches, which
  // includes a listed pair given in the opposite order.
  result->lower = DBL_MAX;
  result->upper = -DBL_MAX;
  const int32_t a = pair->model[0]->geometry->typeId, b = pair->model[1]->geometry->typeId;
  for (const Entry& e : kEntries)
    if (*e.typeA == a && *e.typeB == b) {
      // The function's return value is not used; its answer is in the result.
      e.fn(pair, result);
      return;
    }
}

// Has to run after the type ids are set and the interaction table has its elements, since
// ZancDistanceSetSlot returns without a word when the table is missing or an id is out of range.
void ZancPrimitiveDistanceRegister(void) {
  for (const Entry& e : kEntries) ZancDistanceSetSlot(*e.typeA, *e.typeB, ZancPrimitiveDistance);
}
