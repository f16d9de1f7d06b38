#pragma once
// Closest features of two triangles for the mesh distance: each test checks whether one pair of
// features is locally closest (every other corner of either triangle lies on the far side of the
// pair's connecting direction); the driver takes the first pair that passes, so it finds no global
// minimum by itself.
#include <cstdint>

#include "Ky/KyCoreExport.h"

enum : uint32_t {
  kZancTrianglePairVertexVertex = 0,
  kZancTrianglePairVertexFace = 1,
  kZancTrianglePairVertexEdge = 2,
  kZancTrianglePairEdgeEdge = 3,
  kZancTrianglePairNone = 4,
};

struct ZancTrianglePair {
  uint32_t kind;  // the caller sets kZancTrianglePairNone; the driver writes the kind found
  const double* vertex[2][3];  // triangle 0 (A) and triangle 1 (B)
  const double* normal[2];     // unit
  double distance;
  double point[2][3];  // closest point on A, on B
};

KY_CORE_C_API int32_t ZancTriangleVertexPairIsClosest(const ZancTrianglePair* pair, int32_t i, int32_t j);
KY_CORE_C_API int32_t ZancTriangleDistanceVertexVertex(ZancTrianglePair* pair);
// Vertices of triangle t against the plane of triangle u.
KY_CORE_C_API int32_t ZancTriangleDistanceVertexFace(ZancTrianglePair* pair, int32_t t, int32_t u);
// Vertex i of triangle a against edge j (corner j to j + 1) of triangle b.
KY_CORE_C_API int32_t ZancTriangleVertexEdgeIsClosest(ZancTrianglePair* pair, int32_t a, int32_t i, int32_t b,
                                                      int32_t j);
KY_CORE_C_API int32_t ZancTriangleDistanceVertexEdge(ZancTrianglePair* pair);
// Edge p0 p1 of A against edge q0 q1 of B.
KY_CORE_C_API int32_t ZancTriangleEdgePairIsClosest(ZancTrianglePair* pair, const double p0[3], const double p1[3],
                                                    const double q0[3], const double q1[3]);
KY_CORE_C_API int32_t ZancTriangleDistanceEdgeEdge(ZancTrianglePair* pair);
// Nonzero when a feature pair passed; kind, distance and points written. Nothing passes for
// intersecting triangles: 0, and the caller's values stay.
KY_CORE_C_API int32_t ZancTriangleTriangleDistance(ZancTrianglePair* pair);
