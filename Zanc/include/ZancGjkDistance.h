#pragma once
// GJK distance of two convex hulls (or a cylinder and a hull) with fatness margins, warm-started
// from the pair's simplex, and the signed core distance with polytope expansion when they overlap.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "cnv/cnvHull.h"

struct ZancPolytopeFace;

// One shape of a convex pair. For a cylinder as shape A, hull is the cylinder geometry record;
// the presence of a cylinder support buffer says so.
struct ZancGjkShape {
  const void* hull;
  const double* transform;  // 16 values, local to world; null is the identity
  double fatness;
};

// Warm-start state. Vertex entries point at a cnvVertex or at a slot of the cylinder support
// buffer; both begin with the local position.
struct ZancGjkSimplex {
  int32_t count;  // 0 in a fresh pair block
  const void* vertexA[4];
  const void* vertexB[4];
  const void* lastSupportA;
  const void* lastSupportB;
};

struct ZancCylinderSupportBuffer {
  uint8_t used[4];
  double point[4][3];  // local support points of the cylinder
};

// The per-pair block of the convex pairs.
struct ZancConvexPairData {
  ZancGjkSimplex simplex;
  ZancCylinderSupportBuffer cylinder;
  double direction[3];  // last separating direction, from B towards A
};

// Per query, on the caller's stack.
struct ZancGjkPoints {
  double pointsA[4][3];
  double pointsB[4][3];
  double lambda[4];
};

enum {
  kZancGjkOverlap = 0,
  kZancGjkTouch = 1,
  kZancGjkWithinMargin = 2,
  kZancGjkApart = 3,
  kZancGjkBudget = 4,
};

// Local support point of a cylinder geometry for GJK: exact for every direction with an xy part
// (the contact routines' support snaps near-axial directions to the cap centre).
KY_CORE_C_API void ZancGjkCylinderSupport(const void* cylinder, const double d[3], double p[3]);

KY_CORE_C_API void ZancGjkInitSimplex(ZancGjkSimplex* simplex, ZancCylinderSupportBuffer* buffer, double direction[3],
                                      const ZancGjkShape* a, const ZancGjkShape* b);
// Distance less both margins (negative when the rounded shapes overlap), witness points moved
// onto the rounded surfaces. budget is set when the iteration budget ran out.
KY_CORE_C_API double ZancGjkDistance(const ZancGjkShape* a, const ZancGjkShape* b, ZancGjkSimplex* simplex,
                                     ZancCylinderSupportBuffer* buffer, double pointA[3], double pointB[3],
                                     uint8_t* budget);
// The two hull cores; statuses kZancGjk*.
KY_CORE_C_API int32_t ZancGjkClosestPoints(const void* hullA, const cnvHull* hullB, const double* transformA,
                                           const double* transformB, double pA[3], double pB[3],
                                           ZancGjkSimplex* simplex, ZancGjkPoints* points,
                                           ZancCylinderSupportBuffer* buffer, double marginSum, double* d2);
KY_CORE_C_API int32_t ZancGjkCoreSeparation(const void* hullA, const cnvHull* hullB, const double* transformA,
                                            const double* transformB, double pA[3], double pB[3],
                                            ZancGjkSimplex* simplex, ZancGjkPoints* points,
                                            ZancCylinderSupportBuffer* buffer, double marginSum, double* d2);

// Signed distance of the cores and the unit direction from B towards A; retry is only ever set.
KY_CORE_C_API double ZancGjkSignedDistance(const ZancGjkShape* a, const ZancGjkShape* b, ZancGjkSimplex* simplex,
                                           ZancCylinderSupportBuffer* buffer, double direction[3], uint8_t* retry);
KY_CORE_C_API double ZancPolytopeExpand(const ZancGjkShape* a, const ZancGjkShape* b, ZancGjkSimplex* simplex,
                                        ZancCylinderSupportBuffer* buffer, const ZancGjkPoints* points,
                                        double direction[3], uint8_t* retry);
// Support of A - B along the world direction n beyond the plane n . x = offset.
KY_CORE_C_API double ZancPolytopeSupport(const ZancGjkShape* a, const ZancGjkShape* b, ZancGjkSimplex* simplex,
                                         ZancCylinderSupportBuffer* buffer, const double n[3], double supportA[3],
                                         double supportB[3], double offset);
