#pragma once
// What every pair routine shares: the pair's threshold and contact limit, the frames it works in,
// the one-group result of the single-normal routines and the contacts it writes.
#include <cmath>
#include <cstdint>

#include "ZancContact.h"
#include "ZancContactSimplify.h"
#include "ZancFramework.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancTriangleList.h"

namespace ZancPair {

inline const ZancRequest* request(const ZancModelPair* pair) {
  return pair->request ? pair->request : gZancDefaultRequest;
}

// Two shapes are in contact when their separation is at most this; a pair the bridge marks also
// across a kinematic part's travel over the step (ZancModelGetReachAABB, KyBridge::reachesTravel).
inline double threshold(const ZancModelPair* pair) {
  const double t = pair->model[0]->contactTolerance + pair->model[1]->contactTolerance;
  if (!(pair->flags & kZancModelPairReachesTravel)) return t;
  return t + pair->model[0]->travel + pair->model[1]->travel;
}

// min(capacity, contact max count); 0 means "touching, store nothing", below 0 "store nothing".
inline int32_t contactLimit(const ZancModelPair* pair, const ZancIntersectResult* result) {
  const ZancRequest* r = request(pair);
  const int32_t max = r ? r->contactMaxCount : result->contactMaxCount;
  return result->contactMaxCount < max ? result->contactMaxCount : max;
}

inline void clear(ZancIntersectResult* result) { result->contactCount = result->groupCount = 0; }

// Transforms are row-vector rigid frames: values 4i..4i+2 axis i, 12..14 the origin.
// In scalars: written as loops, the compiler kept the small arrays in memory.
inline void rotate(const double* t, const double v[3], double out[3]) {
  const double x = v[0], y = v[1], z = v[2];
  out[0] = x * t[0] + y * t[4] + z * t[8];
  out[1] = x * t[1] + y * t[5] + z * t[9];
  out[2] = x * t[2] + y * t[6] + z * t[10];
}
inline void toWorld(const double* t, const double p[3], double out[3]) {
  const double x = p[0], y = p[1], z = p[2];
  out[0] = x * t[0] + y * t[4] + z * t[8] + t[12];
  out[1] = x * t[1] + y * t[5] + z * t[9] + t[13];
  out[2] = x * t[2] + y * t[6] + z * t[10] + t[14];
}
// The pose of b in a's frame: rows b's axes, then b's origin, in a's coordinates.
inline void relative(const double* a, const double* b, double out[16]) {
  const double o[3] = {b[12] - a[12], b[13] - a[13], b[14] - a[14]};
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 3; ++j)
      out[4 * k + j] = b[4 * k] * a[4 * j] + b[4 * k + 1] * a[4 * j + 1] + b[4 * k + 2] * a[4 * j + 2];
    out[4 * k + 3] = 0.0;
    out[12 + k] = o[0] * a[4 * k] + o[1] * a[4 * k + 1] + o[2] * a[4 * k + 2];
  }
  out[15] = 1.0;
}

inline double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Area of a sphere's touch on a flat feature at penetration p: the cap's disc while p is at most r,
// beyond it the disc of the far half (clamped at 0 once p passes 2r).
inline double sphereTouchArea(double r, double p, double thr) {
  const double kPi = 3.14159265358979323846;
  if (p <= r) return kPi * r * r;
  const double q = (p > thr ? p : thr) - r;
  const double rho2 = r * r - q * q;
  return rho2 > 0.0 ? kPi * rho2 : 0.0;
}

// The second form alone, as two spheres take it (r the smaller radius).
inline double sphereCapArea(double r, double p, double thr) {
  const double kPi = 3.14159265358979323846;
  const double q = (p > thr ? p : thr) - r;
  const double rho2 = r * r - q * q;
  return rho2 > 0.0 ? kPi * rho2 : 0.0;
}

// The velocity of the model's material point at world point c: its centre of mass moves with the
// linear velocity and turns with the angular one; the mass centre is the model's own, through T.
inline void pointVelocity(const ZancModel* model, const double* T, const double c[3], double out[3]) {
  const double* v = model->linearVelocity;
  const double* w = model->angularVelocity;
  for (int k = 0; k < 3; ++k) out[k] = v ? v[k] : 0.0;
  if (!w) return;
  const double local[3] = {-model->centerOfMassOffset[0], -model->centerOfMassOffset[1],
                           -model->centerOfMassOffset[2]};
  double com[3];
  toWorld(T, local, com);
  const double d[3] = {c[0] - com[0], c[1] - com[1], c[2] - com[2]};
  out[0] += w[1] * d[2] - w[2] * d[1];
  out[1] += w[2] * d[0] - w[0] * d[2];
  out[2] += w[0] * d[1] - w[1] * d[0];
}

// B beside an edge or corner of box A, its centre o (box frame, half extents h) level with or
// above the plane of face axis f: whether B moves along that face towards the box, its motion
// across the plane at most `acrossShare` of its motion along it, as onto the next box of a floor
// laid end to end. The motion is read at `at` (box frame): a round end's centre, or the point of
// A nearest a box's centre, at the seam. At rest, leaving the box, climbing onto it or falling
// onto it, it does not.
inline bool movingOntoFace(const ZancModelPair* pair, const double* TA, const double* TB, const double o[3],
                           const double h[3], int f, const double at[3], double acrossShare) {
  double along[3], across[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < 3; ++k) along[k] = k == f ? 0.0 : std::fmax(-h[k], std::fmin(h[k], o[k])) - o[k];
  across[f] = 1.0;
  const double l = std::sqrt(dot(along, along));
  if (!(l > 0.0)) return false;
  double c[3], world[3], into[3], vb[3], va[3];
  toWorld(TA, at, c);
  pointVelocity(pair->model[1], TB, c, vb);
  pointVelocity(pair->model[0], TA, c, va);
  const double u[3] = {vb[0] - va[0], vb[1] - va[1], vb[2] - va[2]};
  rotate(TA, along, world);
  rotate(TA, across, into);
  const double forward = dot(u, world) / l;
  return forward > 0.0 && std::fabs(dot(u, into)) <= acrossShare * forward;
}

// A round end of B (a sphere, a capsule's end) at o, a radius or more above the plane of A's face
// axis f: rolling onto the box along that face, within about three degrees of its plane.
inline bool roundEndOntoFace(const ZancModelPair* pair, const double* TA, const double* TB, const double o[3],
                             const double h[3], int f) {
  return movingOntoFace(pair, TA, TB, o, h, f, o, 0.05);
}

// One group holding every contact of the result, as the single-normal routines leave it.
inline void writeSingleGroup(const ZancModelPair* pair, ZancIntersectResult* result, const double normal[3],
                             double area, double separation) {
  const ZancRequest* r = request(pair);
  if (!r || r->groupMaxCount < 1) return;
  ZancContactGroup& g = result->groups[0];
  result->groupCount = 1;
  g.contactCount = result->contactCount;
  for (int k = 0; k < 3; ++k) {
    g.normal[k] = normal[k];
    g.volumeCenter[k] = 0.0;
  }
  g.surface = r->computeGroupSurface ? area : 1.0;
  g.volume = 0.0;
  g.depth = separation < 0.0 ? separation : 0.0;  // the deepest separation, as simplification leaves it
}

inline void setContact(ZancContact& c, const double position[3], const double normal[3], double separation,
                       uint16_t features, uint16_t surface, int32_t index1, int32_t index2) {
  for (int k = 0; k < 3; ++k) {
    c.position[k] = position[k];
    c.normal[k] = normal[k];
  }
  c.separation = separation;
  c.volume = 0.0;
  c.dimension0 = static_cast<uint8_t>(features & 0xFF);
  c.dimension1 = static_cast<uint8_t>(features >> 8);
  c.surfaceIndex = static_cast<int16_t>(surface);
  c.index1 = index1;
  c.index2 = index2;
  c.model0 = c.model1 = nullptr;
  c.pair = nullptr;
}

// Fills the result's scratch list with the triangles of list model B whose boxes meet model A's
// box (A placed by `aInList` in the list's frame, its box from `aabb`, grown by `grow`). Returns how
// many, 0 when there is no scratch list or the list has no box query.
inline int32_t gatherNearTriangles(const ZancModelPair* pair, ZancIntersectResult* result, const double* aInList,
                                   void (*aabb)(const ZancGeometry*, const double*, double[6]), double grow = 0.0) {
  ZancTriangleList* view = result->scratchTriangleList;
  if (!view) return 0;
  ZancTriangleListCopyView(view, reinterpret_cast<const ZancTriangleList*>(pair->model[1]->geometry));
  if (!view->aabbGenerator) return 0;
  double box[6];
  aabb(pair->model[0]->geometry, aInList, box);
  const double lo[3] = {box[0] - grow, box[2] - grow, box[4] - grow};
  const double hi[3] = {box[1] + grow, box[3] + grow, box[5] + grow};
  int32_t entries = view->aabbGenerator(pair->model[0], lo, hi, view);
  if (entries > view->triangleCount) entries = view->triangleCount;
  if (entries > view->triangleCapacity) entries = view->triangleCapacity;
  return entries > 0 ? entries : 0;
}

// Moves n contacts found in frame TA to the world and reduces them into the result under their
// summed normal, made unit (0 when they cancel).
inline void reduceFromFrame(ZancIntersectResult* result, const double* TA, ZancContact* c, int32_t n) {
  double sum[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < n; ++i) {
    double p[3], nw[3];
    toWorld(TA, c[i].position, p);
    rotate(TA, c[i].normal, nw);
    for (int k = 0; k < 3; ++k) {
      c[i].position[k] = p[k];
      c[i].normal[k] = nw[k];
      sum[k] += nw[k];
    }
  }
  clear(result);
  const double l = std::sqrt(dot(sum, sum));
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = l > 0.0 ? sum[k] / l : 0.0;
  if (n > 0) result->contactCount = ZancContactSimplify(result->contactsNormal, c, n, result, nullptr, 0);
}

}  // namespace ZancPair
