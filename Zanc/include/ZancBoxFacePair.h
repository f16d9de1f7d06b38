#pragma once
// Closest features of two box faces (parallelograms): each test checks whether one pair of
// features is locally closest, and the searches take the first pair that passes.
#include <cstdint>

#include "Ky/KyCoreExport.h"

struct ZancBoxFaceDescriptor {
  double origin[3];  // a corner
  double u[3];       // the two edges from it
  double v[3];
};

enum {
  kZancBoxFaceVertexVertex = 0,
  kZancBoxFaceFace = 1,
  kZancBoxFaceVertexEdge = 2,
  kZancBoxFaceEdgeEdge = 3,
  kZancBoxFaceNone = 4,
};

struct ZancBoxFacePair {
  uint32_t kind;
  const ZancBoxFaceDescriptor* face[2];
  double centre[2][3];
  double corner[2][4][3];  // origin, origin + u, origin + u + v, origin + v
  double distance;
  double point[2][3];  // closest point on face 0, on face 1
  uint32_t featureFace;  // the face whose corner the result uses
};

KY_CORE_C_API int32_t ZancBoxFaceVertexPairIsClosest(const ZancBoxFacePair* pair, int32_t i, int32_t j);
KY_CORE_C_API int32_t ZancBoxFaceDistanceVertexVertex(ZancBoxFacePair* pair);
KY_CORE_C_API int32_t ZancBoxFaceDistanceFacePlane(ZancBoxFacePair* pair, int32_t cornersOf, int32_t planeOf);
KY_CORE_C_API int32_t ZancBoxFaceVertexEdgeIsClosest(ZancBoxFacePair* pair, int32_t a, int32_t i, int32_t b,
                                                     int32_t j);
KY_CORE_C_API int32_t ZancBoxFaceDistanceVertexFace(ZancBoxFacePair* pair);
KY_CORE_C_API int32_t ZancBoxFaceEdgePairIsClosest(ZancBoxFacePair* pair, const double p0[3], const double p1[3],
                                                   const double q0[3], const double q1[3]);
KY_CORE_C_API int32_t ZancBoxFaceDistanceEdgeEdge(ZancBoxFacePair* pair);
// Fills the corners and centres from the two descriptors and runs vertex-vertex, vertex-face,
// edge-edge and face-plane (face 0 on face 1's plane, then the reverse); 1 with kind, distance
// and points on the first success, else 0 with kind none.
KY_CORE_C_API int32_t ZancBoxFacePairDistance(ZancBoxFacePair* pair);
