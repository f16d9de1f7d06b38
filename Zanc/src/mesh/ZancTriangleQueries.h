#pragma once
// Small queries on one triangle shared by the triangle contact cores and the mesh code.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancTriangle.h"

// True when edge k carries no neighbour information (its value is -2).
KY_CORE_API bool ZancTriangleEdgeHasNoAdjacency(const ZancTriangle* triangle, int32_t k);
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
