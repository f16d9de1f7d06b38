#pragma once
// Line-segment queries against geometries, and the small geometric tests they share.
#include "Ky/KyCoreExport.h"

namespace Ky {

// Ray against an axis-aligned box (Woo's test): true when the ray origin + t direction enters the
// box for some t in [0, maxParameter], or when the origin lies inside it. For direction = end -
// start, maxParameter 1 tests the segment.
KY_CORE_API bool KyLineSegIntersectAABB(const double boxMin[3], const double boxMax[3], const double origin[3],
                                        const double direction[3], double maxParameter);

}  // namespace Ky
