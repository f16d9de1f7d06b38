/*
 * Tests a segment against an axis-aligned box by finding where it crosses the last of the box
 * planes facing its origin; parameters count in multiples of direction.
 */
#include "Ky/KyLineSegIntersect.h"

namespace Ky {

bool KyLineSegIntersectAABB(const double boxMin[3], const double boxMax[3], const double origin[3],
                            const double direction[3], double maxParameter) {
  // Per axis: the plane the ray may enter through, or none when the origin lies between the two.
  bool inside = true;
  double candidate[3];
  bool hasCandidate[3];
  for (int a = 0; a < 3; ++a) {
    hasCandidate[a] = true;
    if (origin[a] < boxMin[a]) {
      candidate[a] = boxMin[a];
      inside = false;
    } else if (origin[a] > boxMax[a]) {
      candidate[a] = boxMax[a];
      inside = false;
    } else {
      hasCandidate[a] = false;
      candidate[a] = 0.0;
    }
  }
  if (inside) return true;
  double t[3];
  for (int a = 0; a < 3; ++a)
    t[a] = hasCandidate[a] && direction[a] != 0.0 ? (candidate[a] - origin[a]) / direction[a] : -1.0;
  // The largest parameter is where every facing plane has been crossed: box 0 to 1, origin (-1,
  // 0.5, 0.5), direction (2, 0, 0) gives {0.5, -1, -1}, so a hit needs a maxParameter of at least
  // 0.5.
  int best = 0;
  for (int a = 1; a < 3; ++a)
    if (t[a] > t[best]) best = a;
  if (t[best] < 0.0) return false;
  for (int a = 0; a < 3; ++a) {
    if (a == best) continue;
    const double p = origin[a] + t[best] * direction[a];
    if (p < boxMin[a] || p > boxMax[a]) return false;
  }
  return t[best] <= maxParameter;
}

}  // namespace Ky
