/*
 * Intersects a segment with one triangle, and builds triangle records from a caller's triangle
 * entries. The segment test finds the hit on the plane first and then checks it against the
 * corners in two coordinates. The record builder marks edges without neighbour values with -2.0,
 * the same marker the adjacency query compares against exactly.
 */
#include "mesh/ZancTriangleQueries.h"

#include <cmath>

#include "ZancTriangleList.h"

bool ZancTriangleEdgeHasNoAdjacency(const ZancTriangle* t, int32_t k) { return t->edgeData[k] == -2.0; }

int32_t IxLineSegTriangleIntersect(const double p0[3], const double p1[3], const double p2[3], const double n[3],
                                   const double s[3], int32_t /*unused*/, const double d[3], double L, double* best,
                                   double point[3], double* distance) {
  const double den = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
  if (std::fabs(den) < 1e-14) return 0;
  // Solves n . (s + t d - p0) = 0. With n along z, p0 at height 0, s at 2 and d falling by 4, t is
  // 0.5.
  const double t = -((n[0] * s[0] + n[1] * s[1] + n[2] * s[2]) - (n[0] * p0[0] + n[1] * p0[1] + n[2] * p0[2])) / den;
  // A tie with *best is accepted, so a later triangle replaces an earlier one hit at the same t.
  if (t > *best || t < 0.0 || t > 1.0) return 0;
  const double X[3] = {s[0] + t * d[0], s[1] + t * d[1], s[2] + t * d[2]};
  // The plane of the two coordinates other than the normal's dominant one.
  const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
  int a = 0, b = 1;
  if (ax > ay && ax > az) {
    a = 1;
    b = 2;
  } else if (ay >= ax && ay > az) {
    a = 0;
    b = 2;
  }
  const double e1[2] = {p1[a] - p0[a], p1[b] - p0[b]};
  const double e2[2] = {p2[a] - p0[a], p2[b] - p0[b]};
  const double w[2] = {X[a] - p0[a], X[b] - p0[b]};
  const double D = e2[0] * e1[1] - e2[1] * e1[0];
  if (std::fabs(D) < 1e-14) return 0;
  // Solves w = u e2 + v e1, so u weighs p2 and v weighs p1. The small slack keeps hits on a shared
  // edge from slipping between neighbours.
  const double u = (e1[1] * w[0] - w[1] * e1[0]) / D;
  const double v = (e2[0] * w[1] - e2[1] * w[0]) / D;
  if (u < -1e-14 || v < -1e-14 || 1.0 - u - v < -1e-14) return 0;
  for (int j = 0; j < 3; ++j) point[j] = X[j];
  *best = t;
  *distance = t * L;
  return 1;
}

// The record's corners point into storage, which must outlive its use.
void ZancTriangleFromUser(ZancTriangle* t, const ZancUserTriangle* u, const double* T, const double offset[3],
                          double storage[3][3]) {
  for (int k = 0; k < 3; ++k) {
    const double* v = u->vertex[k];
    for (int j = 0; j < 3; ++j) {
      const double w = T ? v[0] * T[j] + v[1] * T[4 + j] + v[2] * T[8 + j] + T[12 + j] : v[j];
      storage[k][j] = w - (offset ? offset[j] : 0.0);
    }
    t->vertex[k] = storage[k];
  }
  ZancTriangleComputeEdges(t);
  if (u->normal) {
    const double* n = u->normal;
    for (int j = 0; j < 3; ++j) t->normal[j] = T ? n[0] * T[j] + n[1] * T[4 + j] + n[2] * T[8 + j] : n[j];
  } else {
    ZancTriangleComputeNormal(t);
  }
  t->id = static_cast<int32_t>(u->triangleIndex);
  for (int k = 0; k < 3; ++k) {
    // An edge needs both values; with only one it is marked as having no neighbour.
    const bool has = u->edgeValue[k] && u->edgeValue2[k];
    t->edgeData[k] = has ? static_cast<double>(*u->edgeValue[k]) : -2.0;
    t->edgeData[k + 3] = has ? static_cast<double>(*u->edgeValue2[k]) : 0.0;
  }
}
