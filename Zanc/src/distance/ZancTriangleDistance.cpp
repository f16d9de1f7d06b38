// Sphere, box and cylinder against one triangle, and the height-field and triangle-mesh distance
// queries that run them over a grid or down a mesh's box tree.
#include "ZancTriangleDistance.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "ZancConvex.h"
#include "distance/ZancDistanceSlot.h"
#include "ZancGeometryMath.h"
#include "ZancGjkDistance.h"
#include "ZancTriangle.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancPrimitives.h"
#include "ZancRegistrars.h"
#include "ZancTriangleMeshMeshDistance.h"
#include "ZancTriangleMesh.h"
#include "ZancVec3.h"

namespace {
using ZancVec3::dot3;

// p mapped by a 16-value frame (axes at 0, 4, 8; origin at 12).
void mapPoint(const double* t, const double p[3], double out[3]) {
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = p[0] * t[i] + p[1] * t[4 + i] + p[2] * t[8 + i] + t[12 + i];
  std::memcpy(out, r, sizeof(r));
}
void mapDirection(const double* t, const double v[3], double out[3]) {
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = v[0] * t[i] + v[1] * t[4 + i] + v[2] * t[8 + i];
  std::memcpy(out, r, sizeof(r));
}

// Frame `other` expressed in frame `base`: a point of other's frame maps into base's by the result.
void relativeFrame(const double* base, const double* other, double out[16]) {
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 3; ++i) out[4 * k + i] = dot3(base + 4 * i, other + 4 * k);
    out[4 * k + 3] = 0.0;
  }
  const double d[3] = {other[12] - base[12], other[13] - base[13], other[14] - base[14]};
  for (int i = 0; i < 3; ++i) out[12 + i] = dot3(base + 4 * i, d);
  out[15] = 1.0;
}

// The corners in the shape frame and the unit normal there.
struct LocalTriangle {
  double p[3][3];
  double n[3];
};

LocalTriangle localTriangle(const double* const corners[3], const double* normal, const double* t) {
  LocalTriangle tri;
  for (int i = 0; i < 3; ++i) mapPoint(t, corners[i], tri.p[i]);
  if (normal) {
    mapDirection(t, normal, tri.n);
  } else {
    double e0[3], e1[3];
    for (int k = 0; k < 3; ++k) {
      e0[k] = tri.p[1][k] - tri.p[0][k];
      e1[k] = tri.p[2][k] - tri.p[1][k];
    }
    tri.n[0] = e0[1] * e1[2] - e0[2] * e1[1];
    tri.n[1] = e0[2] * e1[0] - e0[0] * e1[2];
    tri.n[2] = e0[0] * e1[1] - e0[1] * e1[0];
    const double l = std::sqrt(dot3(tri.n, tri.n));
    if (l > 0.0)
      for (double& x : tri.n) x /= l;
  }
  return tri;
}

}  // namespace

int32_t ZancSphereTriangleDistance(const ZancGeometry* shape, const double* const corners[3], const double* normal,
                                   const double* transform, ZancDistanceResult* r) {
  const double radius = reinterpret_cast<const ZancSphere*>(shape)->radius;
  const LocalTriangle tri = localTriangle(corners, normal, transform);
  double q[3];
  const double origin[3] = {0.0, 0.0, 0.0};
  ZancTriangleClosestPoint(origin, tri.p[0], tri.p[1], tri.p[2], q, nullptr);
  const double l = std::sqrt(dot3(q, q));
  std::memcpy(r->pointB, q, sizeof(q));
  for (int k = 0; k < 3; ++k) r->pointA[k] = l > 0.0 ? radius * q[k] / l : 0.0;
  r->lower = l - radius;  // negative when the sphere cuts the triangle
  return 1;
}

namespace {

const double kTriTol = static_cast<double>(1e-4f);

double dist3(const double* a, const double* b) {
  const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  return std::sqrt(dot3(d, d));
}

// Squared distance of p to the segment ab, with the segment point.
double ZancPointSegmentClosestSq(const double p[3], const double a[3], const double b[3], double q[3]) {
  const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double dd = dot3(d, d);
  double t = 0.0;
  if (dd > 0.0) {
    const double ap[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    t = std::clamp(dot3(ap, d) / dd, 0.0, 1.0);
  }
  for (int k = 0; k < 3; ++k) q[k] = a[k] + t * d[k];
  const double w[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
  return dot3(w, w);
}

// Closest point of the box [-e, e] to p: the corner, edge or face its axis flags select.
double ZancBoxVertexClosestPoint(const double e[3], const double p[3], double boxPoint[3]) {
  for (int k = 0; k < 3; ++k) boxPoint[k] = std::clamp(p[k], -e[k], e[k]);
  return dist3(p, boxPoint);
}

// Edge ab of the triangle (with the corners' axis flags) against the box.
double ZancTriangleEdgeBoxDistance(const double a[3], const int fa[3], const double b[3], const int fb[3],
                                   const double e[3], double boxPoint[3], double edgePoint[3]) {
  if (fa[0] == fb[0] && fa[1] == fb[1] && fa[2] == fb[2] && fa[0] != 0 && fa[1] != 0 && fa[2] != 0) {
    // Both ends in one corner region: that box corner against the edge.
    for (int k = 0; k < 3; ++k) boxPoint[k] = fa[k] * e[k];
    return std::sqrt(ZancPointSegmentClosestSq(boxPoint, a, b, edgePoint));
  }
  // The line's closest parameter on the box, clamped to the edge (the distance is convex in it).
  const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  double t = 0.0;
  ZancLineBoxSqrDistance(e, a, d, &t, boxPoint);
  if (t < 0.0 || t > 1.0) {
    std::memcpy(edgePoint, t < 0.0 ? a : b, 3 * sizeof(double));
    return ZancBoxVertexClosestPoint(e, edgePoint, boxPoint);
  }
  for (int k = 0; k < 3; ++k) edgePoint[k] = a[k] + t * d[k];
  return dist3(edgePoint, boxPoint);
}

// Inside all three edge half-planes, seen along the normal.
bool ZancPointInTriangle(const double p[3], const double v[3][3], const double n[3]) {
  for (int i = 0; i < 3; ++i) {
    const double* a = v[i];
    const double* b = v[(i + 1) % 3];
    const double ed[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double w[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const double c[3] = {ed[1] * w[2] - ed[2] * w[1], ed[2] * w[0] - ed[0] * w[2], ed[0] * w[1] - ed[1] * w[0]};
    if (dot3(c, n) < 0.0) return false;
  }
  return true;
}

}  // namespace

int32_t ZancBoxTriangleDistanceCore(const double e[3], const double v[3][3], const double n[3], double best,
                                    double* distance, double boxPoint[3], double triPoint[3]) {
  const double dn = dot3(n, v[0]);
  const double rho = std::fabs(e[0] * n[0]) + std::fabs(e[1] * n[1]) + std::fabs(e[2] * n[2]);
  // 1. Triangles that cannot beat the running best.
  if (best < DBL_MAX) {
    if (std::fabs(dn) - rho > best) return 0;
    for (int k = 0; k < 3; ++k) {
      if (v[0][k] > e[k] + best && v[1][k] > e[k] + best && v[2][k] > e[k] + best) return 0;
      if (v[0][k] < -e[k] - best && v[1][k] < -e[k] - best && v[2][k] < -e[k] - best) return 0;
    }
  }
  // 2. Corner flags; a corner inside the box touches it.
  int f[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) f[i][k] = v[i][k] < -e[k] ? -1 : (v[i][k] > e[k] ? 1 : 0);
    if (f[i][0] == 0 && f[i][1] == 0 && f[i][2] == 0) {
      *distance = 0.0;
      std::memcpy(boxPoint, v[i], 3 * sizeof(double));
      std::memcpy(triPoint, v[i], 3 * sizeof(double));
      return 1;
    }
  }
  // 3. Edge flags: +1 the box lies wholly outside the edge, -1 wholly inside.
  int ef[3];
  int p = 0, q = 0;
  for (int i = 0; i < 3; ++i) {
    const double* a = v[i];
    const double* b = v[(i + 1) % 3];
    const double ed[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    double m[3] = {n[1] * ed[2] - n[2] * ed[1], n[2] * ed[0] - n[0] * ed[2], n[0] * ed[1] - n[1] * ed[0]};
    const double l = std::sqrt(dot3(m, m));
    ef[i] = 0;
    if (l > 0.0) {
      for (double& x : m) x /= l;
      const double ri = std::fabs(e[0] * m[0]) + std::fabs(e[1] * m[1]) + std::fabs(e[2] * m[2]);
      const double si = dot3(m, a);
      ef[i] = si > ri ? 1 : (si < -ri ? -1 : 0);
    }
    p += ef[i] == 1;
    q += ef[i] == -1;
  }
  // The box corner deepest toward the plane and its projection.
  double deep[3], foot[3];
  for (int k = 0; k < 3; ++k) {
    const double s = n[k] * dn;
    deep[k] = s > 0.0 ? e[k] : (s < 0.0 ? -e[k] : 0.0);
  }
  const double h = dn - dot3(n, deep);
  for (int k = 0; k < 3; ++k) foot[k] = deep[k] + n[k] * h;
  // A triangle without area has no plane (its normal is zero): only its edges can be near.
  const bool flat = !(dot3(n, n) > 0.0);
  // 4. The box inside the triangle's prism.
  if (q == 3 && !flat) {
    *distance = std::max(0.0, std::fabs(dn) - rho);
    std::memcpy(boxPoint, deep, sizeof(deep));
    std::memcpy(triPoint, foot, sizeof(foot));
    return 1;
  }
  // 5. Outside two edges: the two edges at their shared corner (the corner alone misses an edge's
  // interior when the angle there is obtuse).
  int edges[3] = {0, 1, 2};
  int edgeCount = 3;
  if (flat) {
    // All three edges, below.
  } else if (p == 2) {
    const int inner = ef[0] != 1 ? 0 : (ef[1] != 1 ? 1 : 2);
    edges[0] = (inner + 1) % 3;
    edges[1] = (inner + 2) % 3;
    edgeCount = 2;
  } else if (p == 1) {
    // 6. The edge the box lies outside of.
    edges[0] = ef[0] == 1 ? 0 : (ef[1] == 1 ? 1 : 2);
    edgeCount = 1;
  } else if (p == 0) {
    // 7. A triangle nearly parallel to a pair of box faces.
    for (int k = 0; k < 3; ++k) {
      if (!(std::fabs(n[k]) > 1.0 - kTriTol)) continue;
      const int i1 = (k + 1) % 3, i2 = (k + 2) % 3;
      const double d = std::fabs(dn) - rho;
      const double side = n[k] * dn >= 0.0 ? 1.0 : -1.0;
      double pt[3];
      bool found = false, onTriangle = false;
      for (int i = 0; i < 3 && !found; ++i)
        if (std::fabs(v[i][i1]) <= e[i1] + kTriTol && std::fabs(v[i][i2]) <= e[i2] + kTriTol) {
          std::memcpy(pt, v[i], sizeof(pt));
          found = onTriangle = true;
        }
      const double signs[4][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
      for (int c = 0; c < 4 && !found; ++c) {
        pt[i1] = signs[c][0] * e[i1];
        pt[i2] = signs[c][1] * e[i2];
        pt[k] = side * e[k];
        found = ZancPointInTriangle(pt, v, n);
      }
      if (!found) break;
      // The pair across axis k: a point on the triangle and its foot on the box face facing it.
      double onBox[3], onTri[3];
      if (onTriangle) {
        std::memcpy(onTri, pt, sizeof(pt));
        std::memcpy(onBox, pt, sizeof(pt));
        onBox[k] = side * e[k];
      } else {
        std::memcpy(onBox, pt, sizeof(pt));
        std::memcpy(onTri, pt, sizeof(pt));
        onTri[k] = (dn - n[i1] * pt[i1] - n[i2] * pt[i2]) / n[k];
      }
      const bool footInBox = std::fabs(onTri[k]) <= e[k];
      if (d < 0.0 && !footInBox) break;
      *distance = std::max(d, 0.0);
      std::memcpy(boxPoint, onBox, sizeof(onBox));
      std::memcpy(triPoint, onTri, sizeof(onTri));
      return 1;
    }
    if (ZancPointInTriangle(foot, v, n)) {
      *distance = std::max(0.0, std::fabs(dn) - rho);
      std::memcpy(boxPoint, deep, sizeof(deep));
      std::memcpy(triPoint, foot, sizeof(foot));
      return 1;
    }
  }
  // 8. The chosen edges against the box, the strictly smallest winning; a touch ends the search.
  const int ends[3][2] = {{0, 1}, {1, 2}, {2, 0}};
  double bestD = DBL_MAX;
  for (int c = 0; c < edgeCount; ++c) {
    const int i = ends[edges[c]][0], j = ends[edges[c]][1];
    double bp[3], tp[3];
    const double d = ZancTriangleEdgeBoxDistance(v[i], f[i], v[j], f[j], e, bp, tp);
    if (d < bestD) {
      bestD = d;
      std::memcpy(boxPoint, bp, sizeof(bp));
      std::memcpy(triPoint, tp, sizeof(tp));
      if (d <= 0.0) break;
    }
  }
  *distance = bestD;
  return 1;
}

int32_t ZancBoxTriangleDistance(const ZancGeometry* shape, const double* const corners[3], const double* normal,
                                const double* transform, ZancDistanceResult* r) {
  const auto* box = reinterpret_cast<const ZancBox*>(shape);
  const LocalTriangle tri = localTriangle(corners, normal, transform);
  double d = 0.0, pA[3], pB[3];
  if (!ZancBoxTriangleDistanceCore(box->halfExtents, tri.p, tri.n, r->lower, &d, pA, pB)) return 0;
  if (!(d < r->lower)) return 0;
  r->lower = d;
  std::memcpy(r->pointA, pA, sizeof(pA));
  std::memcpy(r->pointB, pB, sizeof(pB));
  return 1;
}

namespace {

// Closest point of the cylinder (radius R, half height h, about z) to p: p itself when inside within
// the tolerance, else the nearest cap, rim or side point.
double ZancCylinderPointClosest(double R, double h, const double p[3], double q[3]) {
  const double rxy = std::sqrt(p[0] * p[0] + p[1] * p[1]);
  if (std::fabs(p[2]) <= h + kTriTol && rxy <= R + kTriTol) {
    std::memcpy(q, p, 3 * sizeof(double));
    return 0.0;
  }
  const double s = rxy > R ? R / rxy : 1.0;
  q[0] = p[0] * s;
  q[1] = p[1] * s;
  q[2] = std::clamp(p[2], -h, h);
  return dist3(p, q);
}

bool insideCylinder(double R, double h, const double p[3]) {
  return std::fabs(p[2]) < h + kTriTol && p[0] * p[0] + p[1] * p[1] < R * R;
}

// The segment point nearest the cylinder: the distance is convex along the segment, so a golden
// section search brackets it (alternating projections between the line and the rim stall far from
// the answer when the two are nearly tangent).
double ZancCylinderSegmentIterate(double R, double h, const double a[3], const double d[3],
                                  double cylinderPoint[3], double segmentPoint[3]) {
  const double len = std::sqrt(dot3(d, d));
  auto f = [&](double t) {
    double S[3], q[3];
    for (int k = 0; k < 3; ++k) S[k] = a[k] + t * d[k];
    return ZancCylinderPointClosest(R, h, S, q);
  };
  const double g = 0.5 * (std::sqrt(5.0) - 1.0);
  double lo = 0.0, hi = 1.0;
  double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
  double f1 = f(x1), f2 = f(x2);
  while ((hi - lo) * len > 1e-10) {
    if (f1 < f2) {
      hi = x2;
      x2 = x1;
      f2 = f1;
      x1 = hi - g * (hi - lo);
      f1 = f(x1);
    } else {
      lo = x1;
      x1 = x2;
      f1 = f2;
      x2 = lo + g * (hi - lo);
      f2 = f(x2);
    }
  }
  const double t = f1 < f2 ? x1 : x2;
  for (int k = 0; k < 3; ++k) segmentPoint[k] = a[k] + t * d[k];
  return ZancCylinderPointClosest(R, h, segmentPoint, cylinderPoint);
}

// Segment ab against the cylinder.
double ZancCylinderSegmentDistance(double R, double h, const double a[3], const double b[3],
                                   double cylinderPoint[3], double segmentPoint[3]) {
  for (const double* end : {a, b})
    if (insideCylinder(R, h, end)) {
      std::memcpy(cylinderPoint, end, 3 * sizeof(double));
      std::memcpy(segmentPoint, end, 3 * sizeof(double));
      return 0.0;
    }
  const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  // Crossing a cap plane inside the disc.
  for (const double cap : {h, -h})
    if ((a[2] - cap) * (b[2] - cap) < 0.0) {
      const double t = (cap - a[2]) / d[2];
      const double P[3] = {a[0] + t * d[0], a[1] + t * d[1], cap};
      if (P[0] * P[0] + P[1] * P[1] <= R * R) {
        std::memcpy(cylinderPoint, P, sizeof(P));
        std::memcpy(segmentPoint, P, sizeof(P));
        return 0.0;
      }
    }
  const double dxy2 = d[0] * d[0] + d[1] * d[1];
  if (dxy2 < 1e-14 * std::max(1.0, dot3(d, d))) {
    // Parallel to the axis: the segment height nearest the cylinder's range.
    const double z0 = std::min(a[2], b[2]), z1 = std::max(a[2], b[2]);
    const double z = z1 < -h ? z1 : (z0 > h ? z0 : std::max(z0, -h));
    const double S[3] = {a[0], a[1], z};
    std::memcpy(segmentPoint, S, sizeof(S));
    return ZancCylinderPointClosest(R, h, segmentPoint, cylinderPoint);
  }
  // The segment point nearest the axis: inside the cylinder means the segment passes through it.
  const double s = std::clamp(-(a[0] * d[0] + a[1] * d[1]) / dxy2, 0.0, 1.0);
  const double P[3] = {a[0] + s * d[0], a[1] + s * d[1], a[2] + s * d[2]};
  if (insideCylinder(R, h, P)) {
    std::memcpy(cylinderPoint, P, sizeof(P));
    std::memcpy(segmentPoint, P, sizeof(P));
    return 0.0;
  }
  return ZancCylinderSegmentIterate(R, h, a, d, cylinderPoint, segmentPoint);
}

}  // namespace

int32_t ZancCylinderTriangleDistanceCore(double R, double h, const double v[3][3], const double n[3], double best,
                                         double* distance, double cylinderPoint[3], double triPoint[3]) {
  const double bR = std::sqrt(R * R + h * h);
  const double dn = dot3(n, v[0]);
  // 1. Triangles that cannot beat the running best.
  if (best < DBL_MAX && std::fabs(dn) - bR > best) return 0;
  // 2. A corner inside the cylinder.
  for (int i = 0; i < 3; ++i)
    if (insideCylinder(R, h, v[i])) {
      *distance = 0.0;
      cylinderPoint[0] = cylinderPoint[1] = cylinderPoint[2] = 0.0;
      std::memcpy(triPoint, v[i], 3 * sizeof(double));
      return 1;
    }
  // 3. Edge flags against the cylinder's extent across each edge.
  int ef[3], p = 0;
  for (int i = 0; i < 3; ++i) {
    const double* a = v[i];
    const double* b = v[(i + 1) % 3];
    const double ed[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    double m[3] = {n[1] * ed[2] - n[2] * ed[1], n[2] * ed[0] - n[0] * ed[2], n[0] * ed[1] - n[1] * ed[0]};
    const double l = std::sqrt(dot3(m, m));
    ef[i] = 0;
    if (l > 0.0) {
      for (double& x : m) x /= l;
      const double si = dot3(m, a);
      const double ri = std::fabs(si) >= bR ? bR : std::fabs(m[2]) * h + std::sqrt(m[0] * m[0] + m[1] * m[1]) * R;
      ef[i] = si > ri ? 1 : (si < -ri ? -1 : 0);
      // Wholly outside this edge by more than the running best.
      if (ef[i] == 1 && best < DBL_MAX && si - ri > best) return 0;
    }
    p += ef[i] == 1;
  }
  int edges[3] = {0, 1, 2};
  int edgeCount = 3;
  if (!(dot3(n, n) > 0.0)) {
    // A triangle without area has no plane (its normal is zero): only its edges can be near.
  } else if (p == 0) {
    // 4. The cylinder point deepest toward the plane, on the rim opposite the normal's xy direction.
    const double sg = dn >= 0.0 ? 1.0 : -1.0;
    const double nxy = std::sqrt(n[0] * n[0] + n[1] * n[1]);
    const double c[3] = {nxy > 0.0 ? sg * R * n[0] / nxy : 0.0, nxy > 0.0 ? sg * R * n[1] / nxy : 0.0,
                         n[2] > 0.0 ? sg * h : (n[2] < 0.0 ? -sg * h : 0.0)};
    const double g = dn - dot3(n, c);
    const double foot[3] = {c[0] + n[0] * g, c[1] + n[1] * g, c[2] + n[2] * g};
    if ((ef[0] == -1 && ef[1] == -1 && ef[2] == -1) || ZancPointInTriangle(foot, v, n)) {
      *distance = std::max(0.0, std::fabs(dn) - (nxy * R + std::fabs(n[2]) * h));
      std::memcpy(cylinderPoint, c, sizeof(c));
      std::memcpy(triPoint, foot, sizeof(foot));
      return 1;
    }
  } else if (p == 1) {
    // 5. The edge the cylinder lies outside of.
    edges[0] = ef[0] == 1 ? 0 : (ef[1] == 1 ? 1 : 2);
    edgeCount = 1;
  } else if (p == 2) {
    // 6. The two edges at the shared corner (the corner alone misses an edge's interior when the
    // angle there is obtuse).
    const int inner = ef[0] != 1 ? 0 : (ef[1] != 1 ? 1 : 2);
    edges[0] = (inner + 1) % 3;
    edges[1] = (inner + 2) % 3;
    edgeCount = 2;
  }
  // 7. The chosen edges, the smallest winning.
  double bestD = DBL_MAX;
  for (int c = 0; c < edgeCount; ++c) {
    const int i = edges[c], j = (edges[c] + 1) % 3;
    double cp[3], tp[3];
    const double d = ZancCylinderSegmentDistance(R, h, v[i], v[j], cp, tp);
    if (d < bestD) {
      bestD = d;
      std::memcpy(cylinderPoint, cp, sizeof(cp));
      std::memcpy(triPoint, tp, sizeof(tp));
      if (d <= 0.0) break;
    }
  }
  if (bestD == DBL_MAX) return 0;
  *distance = bestD;
  return 1;
}

int32_t ZancCylinderTriangleDistance(const ZancGeometry* shape, const double* const corners[3],
                                     const double* normal, const double* transform, ZancDistanceResult* r) {
  const auto* c = reinterpret_cast<const ZancCylinder*>(shape);
  const LocalTriangle tri = localTriangle(corners, normal, transform);
  double d = 0.0, pA[3], pB[3];
  if (!ZancCylinderTriangleDistanceCore(c->radius, c->halfHeight, tri.p, tri.n, r->lower, &d, pA, pB)) return 0;
  if (!(d < r->lower)) return 0;
  r->lower = d;
  std::memcpy(r->pointA, pA, sizeof(pA));
  std::memcpy(r->pointB, pB, sizeof(pB));
  return 1;
}

void ZancTransformRelative(double out[12], const double A[12], const double B[12]) {
  double r[12];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[3 * i + j] = dot3(A + 3 * i, B + 3 * j);
  const double d[3] = {A[9] - B[9], A[10] - B[10], A[11] - B[11]};
  for (int j = 0; j < 3; ++j) r[9 + j] = dot3(d, B + 3 * j);
  std::memcpy(out, r, sizeof(r));
}

void ZancMatrix3Transform(double out[12], const double node[12], const double transform[12]) {
  double r[12];
  ZancMatrix3Multiply(r, node, transform);
  for (int j = 0; j < 3; ++j)
    r[9 + j] = node[9] * transform[j] + node[10] * transform[3 + j] + node[11] * transform[6 + j] + transform[9 + j];
  std::memcpy(out, r, sizeof(r));
}

ZancTriangleDistanceFn ZancTriangleDistanceFor(int32_t typeId) {
  if (typeId == gZancSphereTypeId) return ZancSphereTriangleDistance;
  if (typeId == gZancBoxTypeId) return ZancBoxTriangleDistance;
  if (typeId == gZancCylinderTypeId) return ZancCylinderTriangleDistance;
  return nullptr;
}

namespace {

// [lo, hi) cells covering [a, b] on one axis, clamped to [0, cells] in double before any
// conversion; false when empty (also for NaN bounds).
bool cellRange(double a, double b, double origin, double size, int32_t cells, int32_t* lo, int32_t* hi) {
  const double f0 = std::floor((a - origin) / size), f1 = std::floor((b - origin) / size) + 1.0;
  const double c0 = std::max(0.0, std::min(f0, static_cast<double>(cells)));
  const double c1 = std::max(0.0, std::min(f1, static_cast<double>(cells)));
  if (!(c0 < c1)) return false;
  *lo = static_cast<int32_t>(c0);
  *hi = static_cast<int32_t>(c1);
  return true;
}

struct GridScan {
  const CxRGHeightField_* grid;
  const ZancGeometry* shape;
  ZancTriangleDistanceFn routine;
  const double* fieldInShape;  // the height field's frame in the shape's
  const double* shapeWorld;    // the shape's world transform
  ZancDistanceResult* result;
  bool found = false;

  const double* vertex(int32_t i, int32_t j, double out[3]) const {
    out[0] = grid->originX + i * grid->cellSizeX;
    out[1] = grid->originY + j * grid->cellSizeY;
    out[2] = grid->heights[static_cast<size_t>(j) * static_cast<size_t>(grid->countX) + static_cast<size_t>(i)];
    return out;
  }
  bool hole(int32_t col, int32_t row) const {
    return grid->cellHoles &&
           grid->cellHoles[static_cast<size_t>(row) * static_cast<size_t>(grid->cellsX) + static_cast<size_t>(col)];
  }
  // Runs one triangle; true when it improved the result.
  bool run(const double* const corners[3], int32_t col, int32_t row) {
    ZancDistanceResult local = *result;
    routine(shape, corners, nullptr, fieldInShape, &local);
    if (!(local.lower < result->lower)) return false;
    result->lower = local.lower;
    mapPoint(shapeWorld, local.pointA, result->pointA);
    mapPoint(shapeWorld, local.pointB, result->pointB);
    result->featureA = col;
    result->featureB = row;
    found = true;
    return true;
  }
};

}  // namespace

void ZancHeightFieldDistance(ZancModelPair* pair, const ZancDistanceRequest* request, ZancDistanceResult* result) {
  // No triangle found leaves both bounds at DBL_MAX.
  result->lower = result->upper = DBL_MAX;
  ZancModel* shapeModel = pair->model[0];
  ZancModel* fieldModel = pair->model[1];
  const ZancGeometry* shape = shapeModel->geometry;
  const auto* field = reinterpret_cast<const ZancHeightFieldQueryInterface*>(fieldModel->geometry);
  const ZancTriangleDistanceFn routine = ZancTriangleDistanceFor(shape->typeId);
  if (!routine || !field->heightPatchQuery) return;
  double shapeInField[16], fieldInShape[16];
  relativeFrame(fieldModel->transform, shapeModel->transform, shapeInField);
  relativeFrame(shapeModel->transform, fieldModel->transform, fieldInShape);
  double lo[3], hi[3], box[6];
  gZancGeometryTypeTable->getAABB[shape->typeId](const_cast<ZancGeometry*>(shape), shapeInField, lo, hi, box);
  const CxRGHeightField_* grid =
      field->getHeightPatch(KyMath::Vector3T<double>(lo[0], lo[1], -DBL_MAX), KyMath::Vector3T<double>(hi[0], hi[1], DBL_MAX));
  if (!grid || !grid->heights) return;
  int32_t c0, c1, r0, r1;
  if (!cellRange(lo[0], hi[0], grid->originX, grid->cellSizeX, grid->cellsX, &c0, &c1) ||
      !cellRange(lo[1], hi[1], grid->originY, grid->cellSizeY, grid->cellsY, &r0, &r1))
    return;

  if (request->maxDistance < DBL_MAX) {
    double centre[3], q = 0.0, w[3];
    ZancModelGetBoundingSphere(shapeModel, centre, &q);
    double d[3] = {centre[0] - fieldModel->transform[12], centre[1] - fieldModel->transform[13],
                   centre[2] - fieldModel->transform[14]};
    for (int i = 0; i < 3; ++i) w[i] = dot3(fieldModel->transform + 4 * i, d);
    const double gap = w[2] - q - grid->maxHeight;
    if (gap > request->maxDistance) {
      const double a[3] = {w[0], w[1], w[2] - q}, b[3] = {w[0], w[1], grid->maxHeight};
      result->lower = result->upper = gap;
      mapPoint(fieldModel->transform, a, result->pointA);
      mapPoint(fieldModel->transform, b, result->pointB);
      return;
    }
  }

  GridScan scan{grid, shape, routine, fieldInShape, shapeModel->transform, result};
  double v[4][3];
  for (int32_t row = r0; row < r1; ++row)
    for (int32_t col = c0; col < c1; ++col) {
      if (scan.hole(col, row)) continue;
      const double* t1[3] = {scan.vertex(col, row, v[0]), scan.vertex(col + 1, row, v[1]),
                             scan.vertex(col, row + 1, v[2])};
      scan.run(t1, col, row);
      const double* t2[3] = {v[1], scan.vertex(col + 1, row + 1, v[3]), v[2]};
      scan.run(t2, col, row);
      if (result->lower <= request->stopDistance) break;  // on with the next row
    }

  if (scan.found && result->lower > request->stopDistance) {
    // Cells beyond the first range that may still hold a nearer triangle: a triangle is measured
    // unless the gap between its cell's bounds and the shape's box already exceeds the best
    // distance. (Bounding by the best point's height alone skips the uphill cells that hold the
    // nearest point of a slope.)
    const double grow = result->lower;
    int32_t d0, d1, e0, e1;
    if (cellRange(lo[0] - grow, hi[0] + grow, grid->originX, grid->cellSizeX, grid->cellsX, &d0, &d1) &&
        cellRange(lo[1] - grow, hi[1] + grow, grid->originY, grid->cellSizeY, grid->cellsY, &e0, &e1)) {
      for (int32_t row = e0; row < e1; ++row) {
        const double y0 = grid->originY + row * grid->cellSizeY;
        const double gy = std::max(0.0, std::max(lo[1] - (y0 + grid->cellSizeY), y0 - hi[1]));
        for (int32_t col = d0; col < d1; ++col) {
          if (row >= r0 && row < r1 && col >= c0 && col < c1) continue;
          if (scan.hole(col, row)) continue;
          const double x0 = grid->originX + col * grid->cellSizeX;
          const double gx = std::max(0.0, std::max(lo[0] - (x0 + grid->cellSizeX), x0 - hi[0]));
          const double* t1[3] = {scan.vertex(col, row, v[0]), scan.vertex(col + 1, row, v[1]),
                                 scan.vertex(col, row + 1, v[2])};
          scan.vertex(col + 1, row + 1, v[3]);
          const double* t2[3] = {v[1], v[3], v[2]};
          for (const double* const* t : {t1, t2}) {
            const double top = std::max(t[0][2], std::max(t[1][2], t[2][2]));
            const double bottom = std::min(t[0][2], std::min(t[1][2], t[2][2]));
            const double gz = std::max(0.0, std::max(lo[2] - top, bottom - hi[2]));
            if (gx * gx + gy * gy + gz * gz < result->lower * result->lower) scan.run(t, col, row);
          }
        }
      }
    }
  }
  if (scan.found) result->upper = result->lower;
}

namespace {

struct HeapEntry {
  const ZancObbNode* node;
  double lower;
  double upper;
};
bool heapOrder(const HeapEntry& a, const HeapEntry& b) { return a.lower > b.lower; }

struct Descent {
  const ZancTriangleMesh* mesh;
  const ZancGeometry* shape;
  ZancTriangleDistanceFn routine;
  const double* meshInShape;
  const double* meshInShape12;
  std::vector<HeapEntry>* heap;
  double bestAll = DBL_MAX;
  double bestInner = DBL_MAX;

  const double* corner(uint32_t triangle, int k) const {
    const Ky::KyTriangleMeshData::HalfEdge& e = mesh->corners[3 * static_cast<size_t>(triangle) + k];
    return &(*e.vertex)[0];
  }
  double triangleDistance(uint32_t triangle, double start, ZancDistanceResult* local) const {
    const double* corners[3] = {corner(triangle, 0), corner(triangle, 1), corner(triangle, 2)};
    local->lower = start;
    routine(shape, corners, mesh->normals + 3 * static_cast<size_t>(triangle), meshInShape, local);
    return local->lower;
  }
  HeapEntry evaluate(const ZancObbNode* node) {
    HeapEntry e{node, 0.0, 0.0};
    if (!node->child[0] && !node->child[1]) {
      ZancDistanceResult local{};
      const double d = std::min(bestInner, triangleDistance(node->leafTriangle, bestInner, &local));
      e.lower = e.upper = d;
      return e;
    }
    double nodeFrame[12], frame[12];
    std::memcpy(nodeFrame, node->box.axes, 9 * sizeof(double));
    std::memcpy(nodeFrame + 9, node->box.centre, 3 * sizeof(double));
    ZancMatrix3Transform(frame, nodeFrame, meshInShape12);
    const double* m = frame + 9;
    const double* axis[3] = {frame, frame + 3, frame + 6};
    const double dist = std::sqrt(dot3(m, m));
    double u[3] = {0.0, 0.0, 0.0};
    if (dist > 0.0)
      for (int k = 0; k < 3; ++k) u[k] = m[k] / dist;
    double rhoN = 0.0;
    for (int k = 0; k < 3; ++k) rhoN += std::fabs(dot3(u, axis[k])) * node->box.halfExtents[k];
    double rhoS = 0.0;
    bool inside = false;
    if (shape->typeId == gZancSphereTypeId) {
      rhoS = reinterpret_cast<const ZancSphere*>(shape)->radius;
      inside = rhoS > dist + rhoN && rhoS * rhoS > dist * dist;
    } else if (shape->typeId == gZancCylinderTypeId) {
      const auto* c = reinterpret_cast<const ZancCylinder*>(shape);
      rhoS = std::sqrt(u[0] * u[0] + u[1] * u[1]) * c->radius + std::fabs(u[2] * c->halfHeight);
      inside = rhoS > dist + rhoN && c->radius * c->radius > m[0] * m[0] + m[1] * m[1] && c->halfHeight > std::fabs(m[2]);
    } else {
      const double* h = reinterpret_cast<const ZancBox*>(shape)->halfExtents;
      rhoS = std::fabs(u[0] * h[0]) + std::fabs(u[1] * h[1]) + std::fabs(u[2] * h[2]);
      inside = rhoS > dist + rhoN && std::fabs(m[0]) < h[0] && std::fabs(m[1]) < h[1] && std::fabs(m[2]) < h[2];
    }
    e.upper = inside ? 0.0 : dist + rhoN;
    e.lower = dist - rhoN - rhoS;
    bestInner = std::min(bestInner, e.upper);
    return e;
  }
  void push(const HeapEntry& e) {
    heap->push_back(e);
    std::push_heap(heap->begin(), heap->end(), heapOrder);
  }
};

// The search heap of each thread keeps its room between queries.
thread_local std::vector<HeapEntry> tHeap;

}  // namespace

void ZancTriangleMeshDistance(ZancModelPair* pair, const ZancDistanceRequest* request, ZancDistanceResult* result) {
  ZancModel* meshModel = pair->model[0];
  ZancModel* shapeModel = pair->model[1];
  const auto* mesh = reinterpret_cast<const ZancTriangleMesh*>(meshModel->geometry);
  const ZancGeometry* shape = shapeModel->geometry;
  result->featureA = result->featureB = -1;
  const ZancTriangleDistanceFn routine = ZancTriangleDistanceFor(shape->typeId);
  if (!routine || !mesh->tree || !mesh->tree->nodes || mesh->triangleCount <= 0) {
    result->lower = DBL_MAX;
    result->upper = -DBL_MAX;
    return;
  }
  double meshInShape[16];
  relativeFrame(shapeModel->transform, meshModel->transform, meshInShape);
  double meshFrame[12], shapeFrame[12], meshInShape12[12];
  for (int k = 0; k < 3; ++k) {
    std::memcpy(meshFrame + 3 * k, meshModel->transform + 4 * k, 3 * sizeof(double));
    std::memcpy(shapeFrame + 3 * k, shapeModel->transform + 4 * k, 3 * sizeof(double));
  }
  std::memcpy(meshFrame + 9, meshModel->transform + 12, 3 * sizeof(double));
  std::memcpy(shapeFrame + 9, shapeModel->transform + 12, 3 * sizeof(double));
  ZancTransformRelative(meshInShape12, meshFrame, shapeFrame);
  tHeap.clear();
  Descent s{mesh, shape, routine, meshInShape, meshInShape12, &tHeap};
  s.push(s.evaluate(&mesh->tree->nodes[0]));
  s.bestAll = s.bestInner;
  int32_t leaf = -1;
  double lower = 0.0, upper = DBL_MAX;
  while (s.bestInner > request->stopDistance && !tHeap.empty()) {
    const HeapEntry top = tHeap.front();
    if (top.lower >= request->maxDistance || s.bestInner - top.lower <= top.lower * request->relativeTolerance)
      break;
    std::pop_heap(tHeap.begin(), tHeap.end(), heapOrder);
    tHeap.pop_back();
    if (!top.node->child[0] && !top.node->child[1]) {
      leaf = static_cast<int32_t>(top.node->leafTriangle);
      lower = top.lower;
      upper = top.upper;
      break;
    }
    for (const ZancObbNode* child : top.node->child) {
      if (!child) continue;
      const HeapEntry e = s.evaluate(child);
      s.bestAll = std::min(s.bestAll, e.upper);
      if (s.bestAll >= e.lower) s.push(e);
    }
  }
  if (leaf < 0 && !tHeap.empty()) {
    lower = tHeap.front().lower;
    upper = tHeap.front().upper;
  }
  result->lower = lower;
  result->upper = upper;
  result->featureA = leaf;
  if (leaf < 0) return;
  ZancDistanceResult local{};
  s.triangleDistance(static_cast<uint32_t>(leaf), DBL_MAX, &local);
  result->lower = local.lower;
  mapPoint(shapeModel->transform, local.pointB, result->pointA);
  mapPoint(shapeModel->transform, local.pointA, result->pointB);
}

void ZancHeightFieldDistanceRegister(void) {
  const int32_t field = gZancHeightFieldQueryInterfaceTypeId;
  for (int32_t shape : {gZancSphereTypeId, gZancBoxTypeId, gZancCylinderTypeId})
    ZancDistanceSetSlot(shape, field, ZancHeightFieldDistance);
}

void ZancTriangleMeshDistanceRegister(void) {
  const int32_t mesh = gZancTriangleMeshTypeId;
  for (int32_t shape : {gZancSphereTypeId, gZancBoxTypeId, gZancCylinderTypeId})
    ZancDistanceSetSlot(mesh, shape, ZancTriangleMeshDistance);
  // Mesh against mesh: slot 5 with the default request, slot 6 under a request.
  const int32_t n = gZancInteractionTable.dimension;
  if (gZancInteractionTable.elements && mesh >= 0 && mesh < n) {
    ZancInteractionRoutines& routines = ZancInteractionTableGetElementPtr(mesh, mesh)->routines;
    routines.distance = ZancTriangleMeshTriangleMeshDistanceDefault;
    routines.distanceWithRequest = ZancTriangleMeshTriangleMeshDistance;
  }
}
