#pragma once
// Contacts of convex hulls: the contact driver that turns a GJK/penetration answer into contacts,
// face clipping of support features, the Convex pair routines (against convex hulls, boxes,
// spheres, capsules, cylinders and planes), the segment test, and the routines against triangle
// soups (height fields, triangle lists, triangle meshes).
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancContact.h"
#include "ZancGjkDistance.h"
#include "ZancTriangle.h"

struct ZancModel;
struct ZancModelPair;
struct ZancConvex;
struct ZancLineSegHit;
struct ZancTriangleMesh;
struct ZancObbNode;

// ---- Face clipping -------------------------------------------------------------------------

enum {
  kZancFaceClipCapacity = 200,    // support points, clipped points, candidates
  kZancFaceClipPoolPoints = 2000  // intersection points of one clipping
};
// What the face clipping adds to the separation of every contact it gives.
constexpr double kZancFaceClipSeparationLift = static_cast<double>(1e-4f);

// The support feature of one shape, in that shape's frame.
struct ZancSupportFeature {
  int32_t count;  // -1 for a cylinder cap disc, else the number of points
  const double* points[kZancFaceClipCapacity];
  uint8_t face;       // the points are the corners of one or more faces
  double normal[3];   // outward normal of the best face, with `face`
  double radius;      // disc radius when count is -1; the disc centre is points[0]
};

// Intersection points of one clipping; `used` never passes kZancFaceClipPoolPoints, and once the
// pool ran out (`exhausted`) no further point is taken.
struct ZancClipPool {
  double points[kZancFaceClipPoolPoints][3];
  int32_t used;
  uint8_t exhausted;
};

KY_CORE_C_API void ZancHullSupportFeature(const cnvHull* hull, const double u[3], double tolerance, int32_t capacity,
                                          int32_t maxFaces, ZancSupportFeature* out);
// Writes the feature's points into scratch (two points).
KY_CORE_C_API void ZancCylinderSupportFeature(const double u[3], double r, double h, double tolerance,
                                              double scratch[2][3], ZancSupportFeature* out);
// Clips the polygon (pointers) against the half-space m . x <= o; writes at most `capacity`
// pointers to out and returns their count. New points come from the pool.
KY_CORE_C_API int32_t ZancClipPolygonAgainstPlane(const double* const* polygon, int32_t count, const double m[3],
                                                  double o, ZancClipPool* pool, const double** out, int32_t capacity);
KY_CORE_C_API int32_t ZancSegmentPolygonClip(const double p0[3], const double p1[3], const double (*polygon)[3],
                                             int32_t count, double* tmin, double* tmax);
KY_CORE_C_API int32_t ZancPointInPolygonTolerant(const double q[3], const double (*polygon)[3], int32_t count);
KY_CORE_C_API bool ZancPointOnSegmentTolerant(const double q[3], const double a[3], const double b[3],
                                              const double d[3]);
// Returns the number of points written (1 or 2).
KY_CORE_C_API int32_t ZancSegmentCircleClip(double r, const double p0[3], const double p1[3], double out[2][3]);
// Writes at most capacity points (capacity at least 4 for the filled-in cases); returns the count,
// -1 when the polygon has fewer than 3 points.
KY_CORE_C_API int32_t ZancPolygonDiscClip(const double (*polygon)[3], int32_t count, double r, int32_t capacity,
                                          double (*out)[3]);
KY_CORE_C_API bool ZancSegmentCircleCut(double r, double p0[3], double p1[3], bool* startMoved);
KY_CORE_C_API bool ZancPolygonContainsOrigin(const double (*polygon)[3], int32_t count);
KY_CORE_C_API void ZancPolygonCentroid(const double (*polygon)[3], int32_t count, double out[3]);

// Reduces the face-clipped contacts of the pair into the result. A is a hull or, with
// cylinderScratch, the cylinder geometry; B a hull.
KY_CORE_C_API void ZancConvexFaceClipContact(ZancIntersectResult* result, const ZancGjkShape* a, const ZancGjkShape* b,
                                             const double uA[3], const double uB[3], const double d[3], double s,
                                             double (*cylinderScratch)[3]);

// ---- Contact driver and pair routines ------------------------------------------------------

// True when the shapes touch (separation of the rounded shapes below 0); the result then holds
// the contacts, normals from B towards A.
KY_CORE_C_API int32_t ZancConvexContactDriver(ZancIntersectResult* result, const ZancGjkShape* a,
                                              const ZancGjkShape* b, ZancCylinderSupportBuffer* cylinder,
                                              ZancConvexPairData* block, double direction[3], bool restart);

KY_CORE_C_API int32_t ZancConvexConvex(ZancModelPair* pair, ZancIntersectResult* result, const double* tA,
                                       const double* tB);
KY_CORE_C_API int32_t ZancBoxConvex(ZancModelPair* pair, ZancIntersectResult* result, const double* tA,
                                    const double* tB);
KY_CORE_C_API int32_t ZancSphereConvex(ZancModelPair* pair, ZancIntersectResult* result, const double* tA,
                                       const double* tB);
KY_CORE_C_API int32_t ZancCapsuleConvex(ZancModelPair* pair, ZancIntersectResult* result, const double* tA,
                                        const double* tB);
KY_CORE_C_API int32_t ZancCylinderConvex(ZancModelPair* pair, ZancIntersectResult* result, const double* tA,
                                         const double* tB);

// ---- Plane and segments --------------------------------------------------------------------

KY_CORE_C_API int32_t ZancConvexPlane(ZancModelPair* pair, ZancIntersectResult* result, const double* tC,
                                      const double* tP);
// The plane's patch before reduction: from the deepest vertex, contacts at the hull's vertices
// below the plane and where its edges cross the plane, at most capacity; the count.
KY_CORE_C_API int32_t ZancConvexPlaneFlood(const cnvHull* hull, const double* tC, const double* tP,
                                           const cnvVertex* deepest, ZancContact* patch, int32_t capacity);
KY_CORE_C_API int32_t ZancConvexLineSegIntersect(ZancModel* model, const double start[3], const double end[3],
                                                 ZancLineSegHit* hit, void* filter);

// ---- Triangle soups ------------------------------------------------------------------------

enum { kZancConvexSoupContacts = 400, kZancConvexMeshContacts = 1000 };

// The convex (placed in the soup's frame by t) against one triangle; contacts go to out with
// normals from the triangle towards the convex, the contact rule's direction from the soup (the
// pair's second model) towards the convex (its first).
KY_CORE_C_API bool ZancConvexTriangleContact(const ZancConvex* convex, const double* t, const ZancTriangle* triangle,
                                             int32_t capacity, ZancContact* out, int32_t* count,
                                             ZancIntersectResult* result);
KY_CORE_C_API int32_t ZancConvexHeightField(ZancModelPair* pair, ZancIntersectResult* result, const double* tC,
                                            const double* tH);
KY_CORE_C_API int32_t ZancConvexTriangleList(ZancModelPair* pair, ZancIntersectResult* result, const double* tC,
                                             const double* tL);
KY_CORE_C_API void ZancConvexTriangleListInit(void);
// Hulls made so far by the soup module (test hook).
KY_CORE_C_API int32_t ZancConvexTriangleListHullCount(void);

KY_CORE_C_API int32_t ZancTriangleMeshConvex(ZancModelPair* pair, ZancIntersectResult* result, const double* tM,
                                             const double* tC);
KY_CORE_C_API bool ZancTriangleMeshBoxNodeOverlap(ZancIntersectResult* result, const double boxTransform[16],
                                                  const ZancConvex* convex, const double halfExtents[3],
                                                  ZancConvexPairData* block);
// Benchmark switch: node tests on a qhull box hull built per node (the slow way) when on.
KY_CORE_C_API void ZancTriangleMeshConvexUseQhullNodeHulls(int32_t on);
