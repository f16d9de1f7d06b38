/*
 * Adapts two triangles given as vertex pointers and normals to the pair record that the distance
 * routine works on, then copies its results out.
 */
#include "distance/ZancTriangleMeshDistancePair.h"

#include <cstring>

#include "ZancTrianglePair.h"

double ZancTriangleMeshTrianglePairDistanceCore(const double* const a[3], const double na[3],
                                                const double* const b[3], const double nb[3], double pa[3],
                                                double pb[3], int32_t* found) {
  ZancTrianglePair pair{};
  pair.kind = kZancTrianglePairNone;
  for (int k = 0; k < 3; ++k) {
    pair.vertex[0][k] = a[k];
    pair.vertex[1][k] = b[k];
  }
  pair.normal[0] = na;
  pair.normal[1] = nb;
  pair.distance = 0.0;
  ZancTriangleTriangleDistance(&pair);
  // Kind was preset to none, so any other value now marks a result.
  const bool known = pair.kind != kZancTrianglePairNone;
  // Otherwise pa and pb keep their old contents.
  if (known) {
    std::memcpy(pa, pair.point[0], sizeof(pair.point[0]));
    std::memcpy(pb, pair.point[1], sizeof(pair.point[1]));
  }
  if (found) *found = known ? 1 : 0;
  return pair.distance;
}
