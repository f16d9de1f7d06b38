#pragma once
// Support-vertex contact walks: from the single answer of the distance step (direction d, depth
// delta < 0, support vertices) to a patch of contacts, by walking the hull vertices that lie within
// the penetration band. One member per shape family; the driver picks the member.
//
// Shapes are ZancGjkShape {record, transform, margin}: the record is a cnvHull, except shape A of
// the cylinder member, which is the ZancCylinder record. d is the world direction from B towards
// A, uA = -(d in A's frame), uB = d in B's frame.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancContact.h"
#include "ZancGjkDistance.h"
#include "cnv/cnvHull.h"

// The walk context: contacts are appended only while count < capacity.
struct cnvContactPatch {
  ZancIntersectResult* result;
  ZancContact* buffer;
  uint32_t capacity;
  uint32_t count;
};

// Two hulls without margin: a patch from the result's contact pool is filled by
// cnvCollectHullPairContacts, reduced into the result (whose normal becomes d) and given back.
KY_CORE_API void CnvGetContactListWalk(ZancIntersectResult* result, const ZancGjkShape* a, const ZancGjkShape* b,
                                       const double uA[3], const double uB[3], const double d[3], double delta,
                                       const cnvVertex* svA, const cnvVertex* svB);
// Both passes (A's vertices in B, then B's in A) into the patch, every contact with the normal d.
KY_CORE_API void cnvCollectHullPairContacts(cnvContactPatch* patch, const ZancGjkShape* a, const ZancGjkShape* b,
                                            const double uA[3], const double uB[3], const double d[3], double delta,
                                            const cnvVertex* svA, const cnvVertex* svB);

// A sphere of radius r at transformA's origin against hull B; the driver reduces the patch. deep is
// set when the driver calls it, clear for a capsule's end.
KY_CORE_API void addSphereConvexContacts(cnvContactPatch* patch, const double* transformA, double r,
                                         const ZancGjkShape* b, const double uA[3], const double uB[3],
                                         const double d[3], double delta, const cnvVertex* svB, bool deep);

// A capsule (a two-vertex hull, first vertex at (0, 0, h), margin r) against hull B.
KY_CORE_API void CnvGetContactListWalkForCapsule(ZancIntersectResult* result, const ZancGjkShape* a,
                                                 const ZancGjkShape* b, const double uA[3], const double uB[3],
                                                 const double d[3], double delta, const cnvVertex* svB);
KY_CORE_API void cnvCollectCapsuleContacts(cnvContactPatch* patch, const ZancGjkShape* a, const ZancGjkShape* b,
                                           const double uA[3], const double uB[3], const double d[3], double delta,
                                           const cnvVertex* svB);

// A cylinder geometry against hull B.
KY_CORE_API void CnvGetContactListWalkForCylinder(ZancIntersectResult* result, const ZancGjkShape* a,
                                                  const ZancGjkShape* b, const double uA[3], const double uB[3],
                                                  const double d[3], double delta, const cnvVertex* svB);
KY_CORE_API void cnvCollectCylinderContacts(cnvContactPatch* patch, const ZancGjkShape* a, const ZancGjkShape* b,
                                            const double uA[3], const double uB[3], const double d[3], double delta,
                                            const cnvVertex* svB);

// A primitive's point p (B's frame) tested along uB over |tau| against B's surface; a contact of
// dimensions (k, face) with index 1 = part when it reaches at least 1 % of |tau| below. True when
// p lies within reach of the surface. *face is updated by the surface walk.
KY_CORE_API bool cnvAddPrimitivePointContact(const double p[3], int32_t k, int32_t part, cnvContactPatch* patch,
                                             const double uB[3], double tau, const ZancGjkShape* b,
                                             const cnvPolygon** face);

// Contact dimension codes of the walks.
enum { kCnvVertex = 0, kCnvEdge = 1, kCnvFace = 2, kCnvCurved = 3 };
