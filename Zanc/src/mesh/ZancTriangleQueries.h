#pragma once
// Small queries on one triangle shared by the triangle contact cores and the mesh code.
#include <cmath>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancContactSimplify.h"
#include "ZancTriangle.h"

// True when edge k carries no neighbour information (its value is -2).
KY_CORE_API bool ZancTriangleEdgeHasNoAdjacency(const ZancTriangle* triangle, int32_t k);
// The normal of the neighbour across convex edge k: the cone's cosine along the triangle's normal,
// its sine across the edge. False where the edge has no neighbour or continues flat or concave.
inline bool ZancTriangleNeighbourNormal(const ZancTriangle* t, int32_t k, double out[3]) {
  const double c = t->edgeData[k], s = t->edgeData[k + 3];
  if (c == -2.0 || s < 0.001) return false;
  const double* n = t->normal;
  const double* e = t->edge[k];
  const double x[3] = {e[1] * n[2] - e[2] * n[1], e[2] * n[0] - e[0] * n[2], e[0] * n[1] - e[1] * n[0]};
  const double l = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  if (!(l > 0.0)) return false;
  for (int q = 0; q < 3; ++q) out[q] = c * n[q] + s * x[q] / l;
  return true;
}
// The segment s + t d, t in [0, 1], against the triangle (p0, p1, p2) of unit normal n: 1 on a hit
// with t below *best, which then becomes t; point the hit and distance t L.
KY_CORE_API int32_t IxLineSegTriangleIntersect(const double p0[3], const double p1[3], const double p2[3],
                                               const double n[3], const double s[3], int32_t unused, const double d[3],
                                               double L, double* best, double point[3], double* distance);

struct ZancUserTriangle;

// A triangle-list entry as a triangle record: corners through transform (null: as stored) minus
// offset into storage, the normal rotated, the edges, and the edge values widened (-2, -2, -2, 0,
// 0, 0 without them).
KY_CORE_API void ZancTriangleFromUser(ZancTriangle* triangle, const ZancUserTriangle* entry, const double* transform,
                                      const double offset[3], double storage[3][3]);

// A triangle-list walk whose buffer is full: its `count` contacts reduced, along the normal summed
// so far, to the result's few at the buffer's front, so the walk goes on over the rest of the
// surface instead of keeping only the first triangles' part of the patch. Returns the count kept.
inline int32_t ZancReduceWalkSoFar(ZancIntersectResult* result, ZancContact* buffer, int32_t count) {
  double sum[3] = {result->contactsNormal[0], result->contactsNormal[1], result->contactsNormal[2]};
  const double l = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  if (l > 0.0)
    for (double& x : sum) x /= l;
  const int32_t kept = ZancContactSimplify(sum, buffer, count, result, nullptr, 0);
  for (int32_t k = 0; k < kept; ++k) buffer[k] = result->contacts[k];
  return kept;
}
