#pragma once
// Distances between parts, between collision geometries, and from a point to a surface.
#include <cstdint>
#include <limits>

#include "Ky/KyCoreExport.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KyCollisionGeometry;
class KyPart;

// The answer of a pair query, oriented to the caller's arguments. The collision library's distance
// routines write the same layout with their models in place of the geometries.
struct KyDistanceResult {
  KyCollisionGeometry* collisionGeometry1 = nullptr;
  KyCollisionGeometry* collisionGeometry2 = nullptr;
  double distance = 0.0;            // a lower bound when the routine bounds the distance
  double distanceUpperBound = 0.0;  // equal to distance for exact routines
  double closestPoint1[3] = {0.0, 0.0, 0.0};  // world
  double closestPoint2[3] = {0.0, 0.0, 0.0};
  int32_t feature1 = -1;  // triangle index, or -1
  int32_t feature2 = -1;
};

// Handed unchanged to the pair's routine; primitive pairs ignore it. The default asks for the
// exact distance.
struct KyDistanceRequest {
  double stopDistance = 0.0;
  double maximumDistance = std::numeric_limits<double>::max();
  double relativeTolerance = 0.0;
};

// Smallest distance over all pairs of the parts' geometries; on a tie the pair met first wins.
// A part without geometries gives the largest double.
KY_CORE_API double distance(const KyPart& part1, const KyPart& part2, KyDistanceResult* result);
KY_CORE_API double distance(KyCollisionGeometry* geometry1, KyCollisionGeometry* geometry2,
                            KyDistanceResult* result);
KY_CORE_API double approximateDistance(const KyPart& part1, const KyPart& part2, KyDistanceRequest* request,
                                       KyDistanceResult* result);
KY_CORE_API double approximateDistance(KyCollisionGeometry* geometry1, KyCollisionGeometry* geometry2,
                                       KyDistanceRequest* request, KyDistanceResult* result);

// Distance from a world point to the geometry's surface, negative behind the nearest triangle of a
// mesh or height field. The largest double for shapes without a point routine.
KY_CORE_API double distancePointSurface(KyCollisionGeometry* geometry, const KyMath::Vector3T<double>& point,
                                        KyMath::Vector3T<double>* closestPoint = nullptr);

}  // namespace Ky
