#include "ZancBoxPlane.h"

#include <cmath>
#include <initializer_list>

#include "ZancContactSimplify.h"
#include "framework/ZancPairRoutine.h"
#include "ZancPrimitives.h"

namespace {

// The part u in [u0, u1] of the edge c + u D, u in [-1, 1], at or below z = level.
bool clipBelow(const double c[3], const double D[3], double level, double* u0, double* u1) {
  *u0 = -1.0;
  *u1 = 1.0;
  if (std::fabs(D[2]) <= 1e-14) return c[2] <= level;
  const double u = (level - c[2]) / D[2];
  if (D[2] > 0.0)
    *u1 = std::fmin(1.0, u);
  else
    *u0 = std::fmax(-1.0, u);
  return *u0 <= *u1;
}

void push(ZancCandidatePoints* points, const double c[3], const double D[3], double u) {
  if (points->count >= kZancCandidateCapacity) return;
  double* p = points->p[points->count++];
  for (int k = 0; k < 3; ++k) p[k] = c[k] + u * D[k];
}

void clipEdges(ZancCandidatePoints* points, const double box[16], const double h[3], double level) {
  const double* m = box + 12;
  double D[3][3];
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) D[k][j] = box[4 * k + j] * h[k];
  // The edges along D0 and D1 add their crossings only, those along D2 both ends of their kept
  // part: every vertex below the plane once, every crossing once.
  static const double kSigns[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
  for (int dir = 0; dir < 2; ++dir) {
    const double* a = D[dir == 0 ? 1 : 0];
    for (const auto& s : kSigns) {
      double c[3], u0, u1;
      for (int j = 0; j < 3; ++j) c[j] = m[j] + s[0] * a[j] + s[1] * D[2][j];
      if (!clipBelow(c, D[dir], level, &u0, &u1)) continue;
      if (u0 > -1.0) push(points, c, D[dir], u0);
      if (u1 < 1.0) push(points, c, D[dir], u1);
    }
  }
  static const double kSigns2[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  for (const auto& s : kSigns2) {
    double c[3], u0, u1;
    for (int j = 0; j < 3; ++j) c[j] = m[j] + s[0] * D[0][j] + s[1] * D[1][j];
    if (!clipBelow(c, D[2], level, &u0, &u1)) continue;
    push(points, c, D[2], u0);
    push(points, c, D[2], u1);
  }
}

}  // namespace

void ZancBoxPlaneClipEdges(ZancCandidatePoints* points, const double box[16], const double h[3]) {
  clipEdges(points, box, h, 0.0);
}

int32_t ZancBoxPlane(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const double* h = reinterpret_cast<const ZancBox*>(pair->model[0]->geometry)->halfExtents;
  const double thr = ZancPair::threshold(pair);
  double box[16];
  if (TB) {
    ZancPair::relative(TB, TA, box);
  } else {
    for (int k = 0; k < 16; ++k) box[k] = TA[k];
  }
  ZancPair::clear(result);
  const double sep = box[14] - (std::fabs(box[2]) * h[0] + std::fabs(box[6]) * h[1] + std::fabs(box[10]) * h[2]);
  if (sep > thr) return 0;
  ZancCandidatePoints points;
  points.count = 0;
  // Above the plane by a gap within the threshold, the box touches where it comes within the
  // threshold: those points carry their positive separation.
  const bool gap = sep >= 0.0;
  clipEdges(&points, box, h, gap ? thr : 0.0);
  if (points.count == 0) return 0;
  const int32_t m = ZancPair::contactLimit(pair, result);
  if (m <= 0) return m == 0 ? 1 : 0;
  const double up[3] = {TB ? TB[8] : 0.0, TB ? TB[9] : 0.0, TB ? TB[10] : 1.0};
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = up[k];
  ZancContact contacts[24];
  int32_t n = 0;
  // A point in the plane's frame, at its own separation above the plane.
  const auto add = [&](const double p[3]) {
    double position[3];
    if (TB)
      ZancPair::toWorld(TB, p, position);
    else
      for (int k = 0; k < 3; ++k) position[k] = p[k];
    const bool deep = p[2] < -1e-7;
    ZancPair::setContact(contacts[n++], position, up, p[2], deep ? 0x0200 : 0x0201, deep ? 0 : 0xFFFF, 0, 0);
  };
  for (int32_t i = 0; i < points.count && n < 24; ++i) {
    const double* p = points.p[i];
    // Across a gap, the crossings at the threshold's level touch nothing.
    if (gap ? !(p[2] < thr) : !(p[2] < 0.01 * sep)) continue;
    add(p);
  }
  if (!gap) {
    // Overlapping, the edges gave the corners sunk deeper than a hundredth of the deepest; every
    // other corner within the threshold touches too, with its own separation: a box tilted into
    // the plane keeps its shallow and raised corners, or it rocks on the ones that sank.
    const double* o = box + 12;
    const double tiny = 1e-12 * (h[0] + h[1] + h[2]);
    static const double kCorners[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (const auto& s : kCorners) {
      for (const double u : {-1.0, 1.0}) {
        double p[3];
        for (int j = 0; j < 3; ++j)
          p[j] = o[j] + s[0] * box[j] * h[0] + s[1] * box[4 + j] * h[1] + u * box[8 + j] * h[2];
        if (!(p[2] < thr) || n >= 24) continue;
        bool listed = false;  // a sunk corner the edges gave already
        for (int32_t i = 0; i < points.count && !listed; ++i)
          listed = points.p[i][2] < 0.01 * sep && std::fabs(points.p[i][0] - p[0]) <= tiny &&
                   std::fabs(points.p[i][1] - p[1]) <= tiny && std::fabs(points.p[i][2] - p[2]) <= tiny;
        if (!listed) add(p);
      }
    }
  }
  if (n == 0) return 0;
  result->contactCount = ZancContactSimplify(result->contactsNormal, contacts, n, result, nullptr, 0);
  return result->contactCount > 0 ? 1 : 0;
}
