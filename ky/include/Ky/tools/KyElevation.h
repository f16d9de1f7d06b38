#pragma once
// Ground queries that place things on a set of parts: the elevation of the highest surface on the
// vertical line through a point, and the elevation at which a box comes to rest. Every collision
// geometry of the parts that has a shape and takes part in collision counts, composites through
// their children. Up is a world axis given by its index (0 x, 1 y, 2 z). Terrains whose elevation
// axis points up are asked directly; everything else is probed geometrically. The lowest double
// stands for "no elevation".
#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyArray.h"

namespace Ky {

class KyCollisionGeometry;
class KyPart;

class KY_CORE_API KyElevation {
 public:
  // The elevation of the highest surface under (or over) the point, and its world normal when a
  // normal is asked for (zero when nothing was found). No part, or an up index outside 0 to 2,
  // leaves the normal untouched.
  static double getObjectListPositionElevation(const double point[3], int upAxis, KyPart* const* parts, int partCount,
                                               double* normal = nullptr);
  // The elevation of the box's bottom when the box, lowered along up, first touches the parts;
  // found to within a two-hundredth of the box's height.
  static double getObjectListBBoxElevation(const double boxMin[3], const double boxMax[3], int upAxis,
                                           KyPart* const* parts, int partCount);

  // The geometries the queries consider, in part order and each part's geometry order.
  static void gatherElevationGeometries(KyPart* const* parts, int partCount, KyArray<KyCollisionGeometry*>& out);
};

}  // namespace Ky
