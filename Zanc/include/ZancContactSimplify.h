#pragma once
// Reduction of a pair's raw contacts to a few well-spread ones per normal group: merging of
// coincident contacts, the deepest contact, the corners of the polygon the contacts span, pruning
// of nearly collinear corners and the area of each group. Variants for convex contact patches
// (with the overlap volume spread over the kept contacts) and for the box against capsule and
// cylinder routines.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancContact.h"
#include "ZancFramework.h"
#include "ZancTriangleList.h"

// Tuning values, written at library initialisation and by the universe's default contact
// tolerance; never while a step runs.
// Squared in-plane distance below which two contacts merge.
KY_CORE_C_API double gZancContactMergeDistanceSquared;
// Doubled triangle area below which a third contact counts as collinear in the first polygon.
KY_CORE_C_API double gZancContactCollinearTolerance;
// Two contacts merge only when their normals' dot product exceeds this.
KY_CORE_C_API double gZancContactMergeCosine;

// Reduces `contacts` (reordered, shortened by merging, volumes cleared) into the result's
// contacts and groups; returns the contacts written. normal (three doubles) is the reduction
// normal, replaced by the first contact's when not of unit length. A null request means the
// pair's; strictMerge merges only contacts within 1e-7 (squared), keeping the deeper.
KY_CORE_C_API int32_t ZancContactSimplify(double normal[3], ZancContact* contacts, int32_t count,
                                          ZancIntersectResult* result, const ZancRequest* request,
                                          int32_t strictMerge);
// Simplifies the result's own contacts through a buffer of its pool. A result whose pool gives no
// buffer stays as it was.
KY_CORE_C_API void ZancContactSimplifyResult(ZancIntersectResult* result, const ZancRequest* request);
// One group's reduction into `out` (at most min(contactMaxCount, capacity) contacts); `area`, when
// given, receives the kept polygon's area. In patch mode (reductionMode 1) with a limit below 3 the
// request is switched to the normal mode.
KY_CORE_C_API int32_t ZancContactReduce(const double normal[3], ZancContact* contacts, int32_t count,
                                        ZancContact* out, int32_t capacity, ZancRequest* request, double* area,
                                        int32_t strictMerge);
// A convex contact patch into one group, the pair depth (a separation, negative when overlapping)
// spread over the kept contacts as volume or, with normalizeVolume, separation shares.
KY_CORE_C_API void ZancContactPatchReduce(ZancContact* contacts, int32_t count, ZancIntersectResult* result,
                                          double pairDepth);
// Simplifies, then gives the kept inner contacts (surfaceIndex -1) the separation the surface
// contacts do not carry, spread by their distance from the remaining weight's centre.
KY_CORE_C_API void ZancContactSimplifyWithCentroid(ZancContact* contacts, int32_t count, ZancIntersectResult* result,
                                                   double referenceSeparation);
// For a result whose groups each hold one triangle's contacts (the triangle at the buffer position
// of the group's first index2): drops groups that do not penetrate and, of two penetrating groups
// whose triangles meet at a crease, keeps only the shallower. transform is the list's frame, in which
// its vertices lie.
KY_CORE_C_API void ZancBoxTriangleListResolveContacts(ZancIntersectResult* result, const double transform[16],
                                                      const ZancTriangleList* list);
