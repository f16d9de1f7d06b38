#include "ZancTriangleCores.h"

#include <cmath>

#include "ZancCylinderPairs.h"
#include "framework/ZancPairRoutine.h"
#include "mesh/ZancTriangleQueries.h"
#include "ZancVec3.h"

namespace {
using ZancVec3::toLocal;

void cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// p in the frame t.

bool full(const ZancIntersectResult* result) { return result->contactCount >= result->contactMaxCount; }

// The sphere (radius r, centred at the origin) lies within tol of tangent to a plane through
// vertex v that holds edge k: the triangle's own, or its neighbour's across a convex edge k; and
// the normal m is slanted to that plane.
bool flushPlaneHolds(const ZancTriangle* t, int k, const double v[3], const double m[3], double r, double tol) {
  const double* n = t->normal;
  const auto flush = [&](const double q[3]) {
    const double height = -dot(q, v);
    return height > 0.0 && std::fabs(height - r) <= tol && dot(m, q) < 1.0 - 1e-9;
  };
  const double d = dot(n, t->vertex[0]);
  const double f[3] = {d > 0.0 ? -n[0] : n[0], d > 0.0 ? -n[1] : n[1], d > 0.0 ? -n[2] : n[2]};
  if (flush(f)) return true;
  double nu[3];
  return ZancTriangleNeighbourNormal(t, k, nu) && flush(nu);
}

// The capsule (axis z from -h to h in the triangle's frame lt, radius r) lies within tol of tangent
// to a plane through vertex v that holds edge k: the triangle's own, or its neighbour's across a
// convex edge k; and the direction dir (in that frame) is slanted to the plane.
bool capsuleFlush(const ZancTriangle* lt, int k, const double v[3], const double dir[3], double h, double r,
                  double tol) {
  const double* n = lt->normal;
  const auto flush = [&](const double q[3]) {
    const double centre = -dot(q, v);
    const double height = centre - h * std::fabs(q[2]) - r;
    return centre > 0.0 && std::fabs(height) <= tol && dot(dir, q) < 1.0 - 1e-9;
  };
  const double d = dot(n, lt->vertex[0]);
  const double f[3] = {d > 0.0 ? -n[0] : n[0], d > 0.0 ? -n[1] : n[1], d > 0.0 ? -n[2] : n[2]};
  if (flush(f)) return true;
  double nu[3];
  return ZancTriangleNeighbourNormal(lt, k, nu) && flush(nu);
}

}  // namespace

void ZancTriangleEdgeClampNormal(const ZancTriangle* t, int32_t k, double normal[3]) {
  const double* n = t->normal;
  const double along = dot(normal, n);
  double u[3] = {normal[0] - along * n[0], normal[1] - along * n[1], normal[2] - along * n[2]};
  const double l = std::sqrt(dot(u, u));
  if (l > 0.0)
    for (double& c : u) c /= l;
  const double a = t->edgeData[k], b = t->edgeData[k + 3];
  for (int j = 0; j < 3; ++j) normal[j] = b * u[j] + a * n[j];
}

bool ZancSphereTriangleContact(double* distance, double normal[3], double point[3], uint16_t* features,
                               double tolerance, double r, const ZancTriangle* t) {
  const double* n = t->normal;
  // A triangle of no area has no face to push along: its neighbours carry the surface.
  if (!(dot(n, n) > 0.0)) {
    *distance = HUGE_VAL;
    *features = 0;
    for (int j = 0; j < 3; ++j) normal[j] = 0.0;
    return false;
  }
  const double d = dot(n, t->vertex[0]);
  double f[3];
  for (int j = 0; j < 3; ++j) f[j] = d > 0.0 ? -n[j] : n[j];
  double dist = std::fabs(d) - r;
  uint16_t feat = 0x0203;
  bool far = tolerance < dist;
  int edge = -1;
  bool corner = false;
  double w[3] = {0.0, 0.0, 0.0};
  double p[3] = {0.0, 0.0, 0.0};
  if (!far) {
    // Among the edges the centre lies outside of, the one whose segment comes nearest: the nearest
    // line may belong to an edge far off along a thin triangle.
    double best = 0.0;
    for (int k = 0; k < 3; ++k) {
      double c[3];
      cross(t->vertex[(k + 1) % 3], t->vertex[k], c);
      w[k] = dot(c, n);
      if (!(w[k] > 0.0)) continue;
      const double* tk = t->vertex[k];
      const double* e = t->edge[k];
      const double e2 = dot(e, e);
      const double s = -dot(tk, e);
      double pk[3];
      bool atCorner = true;
      if (s <= 0.0) {
        for (int j = 0; j < 3; ++j) pk[j] = tk[j];
      } else if (s >= e2) {
        for (int j = 0; j < 3; ++j) pk[j] = t->vertex[(k + 1) % 3][j];
      } else {
        for (int j = 0; j < 3; ++j) pk[j] = tk[j] + s / e2 * e[j];
        atCorner = false;
      }
      const double d2 = dot(pk, pk);
      if (edge < 0 || d2 < best) {
        edge = k;
        best = d2;
        corner = atCorner;
        for (int j = 0; j < 3; ++j) p[j] = pk[j];
      }
    }
    if (edge >= 0) {
      feat = corner ? 0x0003 : 0x0103;
      dist = std::sqrt(best) - r;
      far = tolerance < dist;
    }
  }
  *distance = dist;
  double m[3];
  if (edge < 0) {
    for (int j = 0; j < 3; ++j) m[j] = f[j];
  } else {
    const double lp = std::sqrt(dot(p, p));
    if (!(lp > 0.0)) {
      for (int j = 0; j < 3; ++j) m[j] = f[j];
    } else {
      for (int j = 0; j < 3; ++j) m[j] = -p[j] / lp;
    }
    const double sn = dot(m, n);
    double nm[3];
    cross(n, m, nm);
    double q = dot(nm, t->edge[edge]);
    double a = t->edgeData[edge], b = t->edgeData[edge + 3];
    if (corner && a > sn && !(b * q < 0.0)) {
      // A corner belongs to both its edges: where this edge's cone would bend the corner's
      // direction and the other edge's cone is wider (a flat diagonal beside a ridge), the other
      // edge speaks for the corner.
      const int other = p[0] == t->vertex[edge][0] && p[1] == t->vertex[edge][1] && p[2] == t->vertex[edge][2]
                            ? (edge + 2) % 3
                            : (edge + 1) % 3;
      const double qo = dot(nm, t->edge[other]);
      const double ao = t->edgeData[other], bo = t->edgeData[other + 3];
      if (w[other] > 0.0 && ao < a && !(bo * qo < 0.0)) {
        edge = other;
        q = qo;
        a = ao;
        b = bo;
      }
      // Reached only across an edge whose neighbour lies in the same plane, the corner is the
      // neighbour's: it holds the same corner with its own edges, which know whether a ridge runs
      // through it. Bent onto this face's normal, the corner would push along a hidden face.
      if (a > sn && a > 1.0 - 1e-5) return false;
    }
    if (a <= sn) {
      if (sn > 0.0 && b * q < 0.0 && (a >= 0.0 || b >= 0.0)) {
        // The face's own normal serves: the neighbour lies flat or beyond.
        const double sign = dot(n, t->vertex[0]) <= 0.0 ? 1.0 : -1.0;
        for (int j = 0; j < 3; ++j) m[j] = sign * n[j];
        feat = 0x0203;
      }
    } else {
      if (b * q < 0.0) return false;  // the neighbouring face owns this contact
      ZancTriangleEdgeClampNormal(t, edge, m);
    }
  }
  // Apart from a rim that runs in the plane the sphere lies flush on, the triangle's own or the
  // neighbour's across that edge, the sphere rolls over the rim along the plane and never meets it
  // sooner: the rim's slanted normal would lift it at the gap's rate. A rim hidden under another
  // tile's flush top lifted a ball rolling across the join.
  if (edge >= 0 && dist > 0.0) {
    const int other = !corner ? edge
                      : (p[0] == t->vertex[edge][0] && p[1] == t->vertex[edge][1] && p[2] == t->vertex[edge][2]
                             ? (edge + 2) % 3
                             : (edge + 1) % 3);
    if (flushPlaneHolds(t, edge, p, m, r, tolerance) || flushPlaneHolds(t, other, p, m, r, tolerance)) return false;
  }
  *features = feat;
  for (int j = 0; j < 3; ++j) normal[j] = m[j];
  if (far) return false;
  for (int j = 0; j < 3; ++j) point[j] = -r * normal[j];
  return true;
}

bool ZancPlaneTriangleContact(double* lowest, double normal[3], double** points, uint16_t* countAndFeatures,
                              double threshold, const ZancTriangle* t, int32_t** flags) {
  normal[0] = normal[1] = 0.0;
  normal[2] = -1.0;
  const double z[3] = {t->vertex[0][2], t->vertex[1][2], t->vertex[2][2]};
  double zmin = z[0];
  if (z[1] < zmin) zmin = z[1];
  if (z[2] < zmin) zmin = z[2];
  *lowest = zmin;
  if (zmin > threshold) return false;
  int count = 0;
  int sign[3];
  for (int k = 0; k < 3; ++k) {
    sign[k] = z[k] > threshold ? 1 : (z[k] == threshold ? 0 : -1);
    // The corners within the threshold touch, with the crossings bounding the part under the
    // plane: a triangle lying flat on the plane has no crossing.
    if (sign[k] <= 0) {
      for (int j = 0; j < 3; ++j) (*points)[j] = t->vertex[k][j];
      *points += 3;
      *(*flags)++ = 1;
      ++count;
    }
  }
  for (int k = 0; k < 3; ++k) {
    const int k1 = (k + 1) % 3;
    if (sign[k] == 0 || sign[k1] == 0 || sign[k] == sign[k1]) continue;
    if (std::fabs(z[k] - z[k1]) < 1e-6) continue;
    const double u = z[k] / (z[k] - z[k1]);
    if (u < 0.0 || u > 1.0) continue;
    for (int j = 0; j < 2; ++j) (*points)[j] = (1.0 - u) * t->vertex[k][j] + u * t->vertex[k1][j];
    (*points)[2] = 0.0;
    *points += 3;
    *(*flags)++ = -1;
    ++count;
  }
  *countAndFeatures = static_cast<uint16_t>(((count < 2 ? count : 2) << 8) | 2);
  return true;
}

bool ZancCapsuleTriangleContact(ZancIntersectResult* result, const ZancTriangle* t, double r, double h, const double* T,
                                double tolerance) {
  const int32_t start = result->contactCount;
  const double a[3] = {T[8], T[9], T[10]}, g[3] = {T[12], T[13], T[14]};
  int ends = 0;
  // The end spheres: the triangle relative to each end point, in world orientation.
  for (int e = 0; e < 2; ++e) {
    const double s = e == 0 ? h : -h;
    const double E[3] = {g[0] + s * a[0], g[1] + s * a[1], g[2] + s * a[2]};
    double v[3][3];
    ZancTriangle rel = *t;
    for (int k = 0; k < 3; ++k) {
      for (int j = 0; j < 3; ++j) v[k][j] = t->vertex[k][j] - E[j];
      rel.vertex[k] = v[k];
    }
    double dist, normal[3], point[3];
    uint16_t features;
    if (!ZancSphereTriangleContact(&dist, normal, point, &features, tolerance, r, &rel)) continue;
    if (!(dot(normal, t->normal) > 0.0) || full(result)) continue;
    const double position[3] = {E[0] + point[0], E[1] + point[1], E[2] + point[2]};
    ZancPair::setContact(result->contacts[result->contactCount++], position, normal, dist, features, 0, e == 0 ? -1 : 1,
                         t->id);
    ++ends;
  }
  if (ends == 2) {
    // The triangle's normal joins the reference normal whenever it gave contacts.
    for (int j = 0; j < 3; ++j) result->contactsNormal[j] += t->normal[j];
    return true;
  }

  // The triangle in the capsule's frame.
  double local[3][3];
  ZancTriangle lt = *t;
  for (int k = 0; k < 3; ++k) {
    toLocal(T, t->vertex[k], local[k]);
    lt.vertex[k] = local[k];
  }
  ZancTriangleComputeEdges(&lt);
  ZancTriangleComputeNormal(&lt);
  const double* n = lt.normal;
  const int32_t before = result->contactCount;
  for (int k = 0; k < 3; ++k) {
    const double* c = local[k];
    if (!(std::fabs(c[2]) < h)) continue;
    const int prev = (k + 2) % 3;
    const bool convex = lt.edgeData[k] == -2.0 || lt.edgeData[k + 3] > 0.01 || lt.edgeData[prev] == -2.0 ||
                        lt.edgeData[prev + 3] > 0.01;
    if (!convex) continue;
    const double v[3] = {-c[0], -c[1], 0.0};
    const double L = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    if (!(L - r < (tolerance > 0.0 ? tolerance : 0.0)) || !(L > 0.0)) continue;
    const double dir[3] = {v[0] / L, v[1] / L, 0.0};
    if (!(dot(dir, n) > 0.0) || full(result)) continue;
    // Apart from a corner in a plane the capsule lies flush on, it rolls over the corner.
    if (L - r > 0.0 &&
        (capsuleFlush(&lt, k, c, dir, h, r, tolerance) || capsuleFlush(&lt, prev, c, dir, h, r, tolerance)))
      continue;
    double normal[3];
    ZancPair::rotate(T, dir, normal);
    ZancPair::setContact(result->contacts[result->contactCount++], t->vertex[k], normal, L - r, 0x0000, 1, 0, t->id);
  }
  for (int k = 0; k < 3; ++k) {
    if (!(lt.edgeData[k] == -2.0 || lt.edgeData[k + 3] > 0.01)) continue;
    double side[3];
    cross(n, lt.edge[k], side);
    const double l = std::sqrt(dot(side, side));
    if (!(l > 0.0)) continue;
    for (double& c : side) c /= l;
    ZancContact* cursor = result->contacts + result->contactCount;
    int32_t count = result->contactCount;
    if (ZancSegmentCapsuleContactWithin(local[k], local[(k + 1) % 3], side, h, r, T, &cursor, result->contactMaxCount,
                                        &count, n, tolerance)) {
      // Apart from a rim in a plane the capsule lies flush on, it rolls over the rim along that
      // plane: the rim's slanted normal would lift it.
      const ZancContact& added = result->contacts[count - 1];
      double dir[3];
      for (int j = 0; j < 3; ++j)
        dir[j] = added.normal[0] * T[4 * j] + added.normal[1] * T[4 * j + 1] + added.normal[2] * T[4 * j + 2];
      if (added.separation > 0.0 && capsuleFlush(&lt, k, local[k], dir, h, r, tolerance)) continue;
      result->contacts[count - 1].index2 = t->id;
      result->contactCount = count;
    }
  }
  if (result->contactCount == before && !full(result)) {
    // The axis through the face.
    const double s[3] = {0.0, 0.0, -h}, d[3] = {0.0, 0.0, 2.0 * h};
    double best = 2.0, point[3], distance;
    if (IxLineSegTriangleIntersect(local[0], local[1], local[2], n, s, 0, d, 2.0 * h, &best, point, &distance)) {
      double position[3], normal[3];
      ZancPair::toWorld(T, point, position);
      ZancPair::rotate(T, n, normal);
      ZancPair::setContact(result->contacts[result->contactCount++], position, normal, -r, 0x0000, 0xFFFF, 0, t->id);
    }
  }
  if (result->contactCount > start)
    for (int j = 0; j < 3; ++j) result->contactsNormal[j] += t->normal[j];
  return result->contactCount > start;
}

bool ZancTriangleMeshSphereLeafContact(ZancIntersectResult* result, const ZancTriangle* triangle, double radius,
                                       const double centre[3], double tolerance) {
  if (full(result)) return false;
  double v[3][3];
  ZancTriangle rel = *triangle;
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 3; ++j) v[k][j] = triangle->vertex[k][j] - centre[j];
    rel.vertex[k] = v[k];
  }
  ZancTriangleComputeEdges(&rel);
  ZancTriangleComputeNormal(&rel);
  rel.id = -1;
  double dist, normal[3], point[3];
  uint16_t features;
  if (!ZancSphereTriangleContact(&dist, normal, point, &features, tolerance, radius, &rel)) return true;
  const double position[3] = {centre[0] + point[0], centre[1] + point[1], centre[2] + point[2]};
  ZancPair::setContact(result->contacts[result->contactCount++], position, normal, dist, features, 1, triangle->id, 0);
  for (int j = 0; j < 3; ++j) result->contactsNormal[j] += normal[j];
  return true;
}

bool ZancTriangleMeshPlaneLeafContact(ZancIntersectResult* result, const ZancTriangle* triangle, const double* P,
                                      double threshold) {
  double local[3][3];
  ZancTriangle lt = *triangle;
  for (int k = 0; k < 3; ++k) {
    toLocal(P, triangle->vertex[k], local[k]);
    lt.vertex[k] = local[k];
  }
  ZancTriangleComputeEdges(&lt);
  ZancTriangleComputeNormal(&lt);
  for (int k = 0; k < 3; ++k) {
    lt.edgeData[k] = -2.0;
    lt.edgeData[k + 3] = 0.0;
  }
  lt.id = -1;
  double points[6][3], lowest, normal[3];
  int32_t flags[6];
  double* pc = points[0];
  int32_t* fc = flags;
  uint16_t countAndFeatures;
  if (!ZancPlaneTriangleContact(&lowest, normal, &pc, &countAndFeatures, threshold, &lt, &fc)) return false;
  const int n = static_cast<int>(fc - flags);
  const double down[3] = {-P[8], -P[9], -P[10]};
  for (int i = 0; i < n && !full(result); ++i) {
    double position[3];
    ZancPair::toWorld(P, points[i], position);
    // A corner carries its own depth: one of a triangle lying tilted under the plane is not as deep
    // as the triangle's lowest.
    const double depth = flags[i] == 1 ? points[i][2] : lowest;
    ZancPair::setContact(result->contacts[result->contactCount++], position, down, depth, countAndFeatures,
                         flags[i] == 1 ? 0 : 0xFFFF, triangle->id, 0);
  }
  if (n > 0)
    for (int j = 0; j < 3; ++j) result->contactsNormal[j] += down[j];
  return n > 0;
}
