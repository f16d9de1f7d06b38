/*
 * Contact and time-of-impact routines for a sphere against a sphere or a plane. The contact
 * routines measure the signed gap s along a unit normal, return 0 when it exceeds the pair's
 * threshold, and otherwise write one contact and one group. The first-contact routines take
 * positions and velocities from the models themselves, treat the motion as straight, and work out
 * when the gap closes. Model 0 is a sphere throughout, and a plane acts as a half-space that is
 * solid on the side away from its normal.
 */
#include "ZancSpherePairs.h"

#include <cmath>

#include "ZancPairRoutine.h"
#include "ZancPrimitives.h"

namespace {

// The plane's normal and origin; a plane without a transform is the world plane z = 0.
void planeFrame(const double* t, double n[3], double o[3]) {
  if (!t) {
    n[0] = n[1] = 0.0;
    n[2] = 1.0;
    o[0] = o[1] = o[2] = 0.0;
    return;
  }
  // The normal is the transform's third axis, used without normalising, so the transform must
  // carry no scale.
  for (int k = 0; k < 3; ++k) {
    n[k] = t[8 + k];
    o[k] = t[12 + k];
  }
}

}  // namespace

int32_t ZancSphereSphere(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const double rA = reinterpret_cast<const ZancSphere*>(pair->model[0]->geometry)->radius;
  const double rB = reinterpret_cast<const ZancSphere*>(pair->model[1]->geometry)->radius;
  const double thr = ZancPair::threshold(pair);
  const double d[3] = {TA[12] - TB[12], TA[13] - TB[13], TA[14] - TB[14]};
  ZancPair::clear(result);
  const double length = std::sqrt(ZancPair::dot(d, d));
  // Coincident centres give no direction, so the normal falls back to +z instead of dividing by
  // zero.
  double n[3] = {0.0, 0.0, 1.0};
  if (length > 0.0)
    for (int k = 0; k < 3; ++k) n[k] = d[k] / length;
  // Negative s is overlap: radii 1 and 2 with centres 2.5 apart give s = -0.5.
  const double s = length - (rA + rB);
  if (s > thr) return 0;
  const int32_t m = ZancPair::contactLimit(pair, result);
  // A limit of 0 still reports the touch by returning 1, but writes no contact; a negative limit
  // returns 0.
  if (m <= 0) return m == 0 ? 1 : 0;
  const double position[3] = {TA[12] - rA * n[0], TA[13] - rA * n[1], TA[14] - rA * n[2]};
  ZancPair::setContact(result->contacts[0], position, n, s, 0x0303, 0, 0, 0);
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = n[k];
  result->contactCount = 1;
  ZancPair::writeSingleGroup(pair, result, n, ZancPair::sphereCapArea(rA < rB ? rA : rB, -s, thr), s);
  return 1;
}

int32_t ZancSpherePlane(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const double r = reinterpret_cast<const ZancSphere*>(pair->model[0]->geometry)->radius;
  const double thr = ZancPair::threshold(pair);
  double n[3], o[3];
  planeFrame(TB, n, o);
  const double c[3] = {TA[12], TA[13], TA[14]};
  const double rel[3] = {c[0] - o[0], c[1] - o[1], c[2] - o[2]};
  const double s = ZancPair::dot(n, rel) - r;
  ZancPair::clear(result);
  if (s > thr) return 0;
  const int32_t m = ZancPair::contactLimit(pair, result);
  if (m <= 0) return m == 0 ? 1 : 0;
  const double position[3] = {c[0] - r * n[0], c[1] - r * n[1], c[2] - r * n[2]};
  ZancPair::setContact(result->contacts[0], position, n, s, 0x0203, 0, 0, 0);
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = n[k];
  result->contactCount = 1;
  ZancPair::writeSingleGroup(pair, result, n, ZancPair::sphereTouchArea(r, -s, thr), s);
  return 1;
}

int32_t ZancSphereSphereFirstContact(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out) {
  out->pair = pair;
  out->time = dt;
  const ZancModel* a = pair->model[0];
  const ZancModel* b = pair->model[1];
  const double R = reinterpret_cast<const ZancSphere*>(a->geometry)->radius +
                   reinterpret_cast<const ZancSphere*>(b->geometry)->radius;
  const double d[3] = {b->transform[12] - a->transform[12], b->transform[13] - a->transform[13],
                       b->transform[14] - a->transform[14]};
  const double g = ZancPair::dot(d, d) - R * R;
  if (g < 0.0) {
    out->time = 0.0;
    return 1;
  }
  double v[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < 3; ++k)
    v[k] = (b->linearVelocity ? b->linearVelocity[k] : 0.0) - (a->linearVelocity ? a->linearVelocity[k] : 0.0);
  // With d from a to b and v the velocity of b relative to a, |d + v t| = R becomes av t^2 + 2 bv
  // t + g = 0. Radii 1 and 1, d = (5, 0, 0) and v = (-1, 0, 0) give g = 21, D = 4 and t = 3, the
  // earlier root.
  const double av = ZancPair::dot(v, v), bv = ZancPair::dot(v, d), D = bv * bv - av * g;
  // No hit when the relative speed is near zero, the spheres are not approaching, or the paths
  // miss; time then stays at dt.
  if (av < 1e-14 || bv >= 0.0 || D < 0.0) return 0;
  out->time = (-bv - std::sqrt(D)) / av;
  return dt >= out->time ? 1 : 0;
}

int32_t ZancSpherePlaneFirstContact(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out) {
  out->pair = pair;
  out->time = dt;
  const ZancModel* a = pair->model[0];
  const ZancModel* b = pair->model[1];
  const double r = reinterpret_cast<const ZancSphere*>(a->geometry)->radius;
  double n[3], o[3];
  planeFrame(b->transform, n, o);
  const double rel[3] = {a->transform[12] - o[0], a->transform[13] - o[1], a->transform[14] - o[2]};
  const double s = ZancPair::dot(n, rel);
  if (s <= r) {
    out->time = 0.0;
    return 1;
  }
  double v[3];
  for (int k = 0; k < 3; ++k)
    v[k] = (a->linearVelocity ? a->linearVelocity[k] : 0.0) - (b->linearVelocity ? b->linearVelocity[k] : 0.0);
  // Only speed along the normal closes the gap: centre height 5, radius 1 and w = -2 give (5 - 1)
  // / 2 = 2.
  const double w = ZancPair::dot(n, v);
  if (w >= 0.0) return 0;
  out->time = (s - r) / -w;
  return dt >= out->time ? 1 : 0;
}
