#pragma once
// Line-segment queries: against one collision geometry, against every geometry of a universe, and
// over arrays of neighbouring segments; plus the small geometric tests they share. Hits inside a
// geometry's filter boxes do not count. The queries read the universe and the process-wide
// default triangle list: never during a step, one query at a time.
#include "Ky/KyCoreExport.h"
#include "Ky/tools/KyLineSegIntersectResult.h"
#include "Ky/tools/KyLineSegIntersectSub.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyArray.h"

namespace Ky {

class KyCollisionGeometry;
class KyUniverse;

// The nearest hit of start-end on one geometry (anyHit: the first the shape's routine finds).
// A null result is allowed. Without a hit the result is left as it was.
KY_CORE_API bool KyLineSegIntersectWithCollisionGeometry(KyCollisionGeometry* geometry, const double start[3],
                                                         const double end[3], bool anyHit,
                                                         KyLineSegIntersectResult* result,
                                                         KyLineSegIntersectSub* filter);
// Every hit on one geometry, nearest first; the array is resized to the hits.
KY_CORE_API bool KyLineSegIntersectWithCollisionGeometry(KyCollisionGeometry* geometry, const double start[3],
                                                         const double end[3], KyArray<KyLineSegIntersectResult>& results,
                                                         KyLineSegIntersectSub* filter);

// The nearest hit over the universe's geometries, in the universe's order; with anyHit the first
// geometry hit ends the search. The filter may skip geometries or stop the query.
KY_CORE_API bool KyLineSegIntersect(const KyUniverse* universe, const KyMath::Vector3T<double>& start,
                                    const KyMath::Vector3T<double>& end, bool anyHit,
                                    KyLineSegIntersectResult* result, KyLineSegIntersectSub* filter);

// n segments, one result each (misses get the largest distance). Neighbouring segments usually
// hit the same geometry: each segment tries the previous one's geometry first and searches the
// rest of the universe only up to that hit. True when any segment hit.
KY_CORE_API bool KyLineSegArrayIntersect(KyUniverse* universe, const double starts[][3], const double ends[][3], int n,
                                         bool anyHit, KyLineSegIntersectResult* results,
                                         KyLineSegIntersectSub* filter);

// The segment against one triangle of unit normal: the hit point and its distance from start.
KY_CORE_API bool KyLineSegTriangleIntersect(const double vertex0[3], const double vertex1[3], const double vertex2[3],
                                            const double normal[3], const double start[3], const double end[3],
                                            double point[3], double& distance);

// Ray against an axis-aligned box (Woo's test): true when the ray origin + t direction enters the
// box for some t in [0, maxParameter], or when the origin lies inside it. For direction = end -
// start, maxParameter 1 tests the segment.
KY_CORE_API bool KyLineSegIntersectAABB(const double boxMin[3], const double boxMax[3], const double origin[3],
                                        const double direction[3], double maxParameter);

}  // namespace Ky
