#include "ZancBoxSphere.h"

#include <cfloat>
#include <cmath>

#include "framework/ZancPairRoutine.h"
#include "ZancPrimitives.h"

namespace {

// A sphere beside an edge (or a corner) of the box with its centre a radius or more above the
// plane of a face (a hair less where a compliant contact lets it sink), moving along that face
// towards the box: it comes over the face, as onto the next box of a floor laid end to end. The
// edge's contact would take its forward roll as approach (the edge's normal leans back towards it,
// and the sphere's surface at the edge turns down onto it), braking it at every seam. At rest on a
// lone edge, leaving it, climbing over it, falling onto it or meeting the side face, it keeps the
// edge's contact. Returns the face's axis, or -1.
int faceAhead(const ZancModelPair* pair, const double* TA, const double* TB, const double o[3], const double h[3],
              const double n[3], double r, double thr) {
  int f = 0;
  for (int j = 1; j < 3; ++j)
    if (std::fabs(n[j]) > std::fabs(n[f])) f = j;
  const double slack = std::fmax(1e-3 * r, std::fmin(thr, 0.1 * r));
  if (std::fabs(o[f]) - h[f] < r - slack) return -1;
  return ZancPair::roundEndOntoFace(pair, TA, TB, o, h, f) ? f : -1;
}

}  // namespace

bool OverlapOBBSphere(double& depth, lsVec3& normal, lsVec3& point, short& features, const double& threshold,
                      const lsVec3& halfExtents, const double& radius, const lsVec3& centre) {
  const double o[3] = {centre.x, centre.y, centre.z};
  const double h[3] = {halfExtents.x, halfExtents.y, halfExtents.z};
  const double r = radius, thr = threshold;
  double v[3] = {0.0, 0.0, 0.0}, q = 0.0;
  int clamped = 0;
  for (int i = 0; i < 3; ++i) {
    if (o[i] > h[i]) {
      v[i] = h[i] - o[i];
    } else if (o[i] < -h[i]) {
      v[i] = -h[i] - o[i];
    } else {
      continue;
    }
    ++clamped;
    q += v[i] * v[i];
  }
  if (q > (thr + r) * (thr + r)) return false;

  if (q > thr * thr) {
    // Outside by more than the threshold: towards the nearest box point.
    const double length = std::sqrt(q);
    const double n[3] = {v[0] / length, v[1] / length, v[2] / length};
    normal = lsVec3{n[0], n[1], n[2]};
    depth = length - r;
    point = lsVec3{o[0] + length * n[0], o[1] + length * n[1], o[2] + length * n[2]};
    features = static_cast<short>(0x0300 | (3 - clamped));
    return true;
  }
  // Inside or within the threshold: out through the nearest face, +x before -x and so on.
  double best = DBL_MAX;
  int axis = 0;
  double sign = 1.0;
  for (int i = 0; i < 3; ++i) {
    const double plus = h[i] - o[i] + r, minus = h[i] + o[i] + r;
    if (plus < best) {
      best = plus;
      axis = i;
      sign = 1.0;
    }
    if (minus < best) {
      best = minus;
      axis = i;
      sign = -1.0;
    }
  }
  depth = -best;
  double n[3] = {0.0, 0.0, 0.0}, p[3] = {o[0], o[1], o[2]};
  n[axis] = -sign;
  p[axis] = sign * h[axis];
  normal = lsVec3{n[0], n[1], n[2]};
  point = lsVec3{p[0], p[1], p[2]};
  features = 0x0302;
  return true;
}

int32_t ZancBoxSphere(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const ZancBox* box = reinterpret_cast<const ZancBox*>(pair->model[0]->geometry);
  const ZancSphere* sphere = reinterpret_cast<const ZancSphere*>(pair->model[1]->geometry);
  const double thr = ZancPair::threshold(pair);
  const double world[3] = {TB[12], TB[13], TB[14]};
  double local[3];
  {
    const double d[3] = {world[0] - TA[12], world[1] - TA[13], world[2] - TA[14]};
    for (int j = 0; j < 3; ++j) local[j] = d[0] * TA[4 * j] + d[1] * TA[4 * j + 1] + d[2] * TA[4 * j + 2];
  }
  double depth;
  lsVec3 normal, point;
  short features;
  const lsVec3 h{box->halfExtents[0], box->halfExtents[1], box->halfExtents[2]};
  const lsVec3 centre{local[0], local[1], local[2]};
  if (!OverlapOBBSphere(depth, normal, point, features, thr, h, sphere->radius, centre)) {
    ZancPair::clear(result);
    return 0;
  }
  const int32_t n = ZancPair::contactLimit(pair, result);
  if (n <= 0) {
    ZancPair::clear(result);
    return n == 0 ? 1 : 0;
  }
  double p[3] = {point.x, point.y, point.z}, nl[3] = {normal.x, normal.y, normal.z};
  if ((features & 0xFF) != 2) {
    const double hl[3] = {h.x, h.y, h.z};
    const int f = faceAhead(pair, TA, TB, local, hl, nl, sphere->radius, thr);
    if (f >= 0) {
      // Touched under its centre, on the face's plane: a rolling sphere's surface there moves
      // along the face, where at the edge it turns down onto it. The separation stays the edge's,
      // never deeper than the shapes are.
      for (int j = 0; j < 3; ++j) {
        nl[j] = 0.0;
        p[j] = local[j];
      }
      nl[f] = local[f] > 0.0 ? -1.0 : 1.0;
      p[f] = local[f] > 0.0 ? hl[f] : -hl[f];
    }
  }
  double position[3], worldNormal[3];
  ZancPair::toWorld(TA, p, position);
  ZancPair::rotate(TA, nl, worldNormal);
  ZancPair::setContact(result->contacts[0], position, worldNormal, depth, static_cast<uint16_t>(features), 0, 0, 0);
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = worldNormal[k];
  result->contactCount = 1;
  result->groupCount = 0;
  ZancPair::writeSingleGroup(pair, result, worldNormal, ZancPair::sphereTouchArea(sphere->radius, -depth, thr),
                             depth);
  return 1;
}
