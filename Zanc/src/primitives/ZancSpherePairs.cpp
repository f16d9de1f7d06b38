/*
 * Computes contacts of a sphere with another sphere, a plane or a triangle list, and the time of
 * first contact for moving spheres against spheres and planes. The sphere is model 0, and the
 * sphere and plane contact normals point from model 1 towards it. Contact routines write into the
 * result after asking for its limit, while the time routines read transforms and velocities from
 * the models and fill a ZancTimeOfFirstContact. The triangle routine fetches nearby triangles
 * through a scratch list, gathers hits in a local buffer and reduces them into the result.
 */
#include "ZancSpherePairs.h"

#include <cmath>

#include "KyPlatform/KyHybridArray.h"
#include "ZancContactBuffer.h"
#include "ZancContactSimplify.h"
#include "framework/ZancPairRoutine.h"
#include "ZancPrimitives.h"
#include "ZancTriangleCores.h"
#include "ZancTriangleList.h"
#include "mesh/ZancTriangleQueries.h"

namespace {

// The plane's normal and origin; a plane without a transform is the world plane z = 0.
void planeFrame(const double* t, double n[3], double o[3]) {
  // The transform is tested before any read because callers pass the plane's pointer on unchecked.
  if (!t) {
    n[0] = n[1] = 0.0;
    n[2] = 1.0;
    o[0] = o[1] = o[2] = 0.0;
    return;
  }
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
  // Coincident centres keep this +z normal, which avoids a division by zero. The separation is
  // then -(rA + rB).
  double n[3] = {0.0, 0.0, 1.0};
  if (length > 0.0)
    for (int k = 0; k < 3; ++k) n[k] = d[k] / length;
  const double s = length - (rA + rB);
  if (s > thr) return 0;
  const int32_t m = ZancPair::contactLimit(pair, result);
  if (m <= 0) return m == 0 ? 1 : 0;
  // The point lies on sphere A's surface on the side facing B. With radii 2 and 1 and centres 2.5
  // apart, s is -0.5 and the point is 2 from A's centre.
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
  // The distance is signed, so the plane acts as a solid half-space: a sphere of radius 1 whose
  // centre is 10 behind it has s = -11 and still gets a contact along n.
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

// Solves |d + v t| = R for the earlier root of av t² + 2 bv t + g = 0, with v the velocity of b
// relative to a. For d = (10, 0, 0), R = 2 and v = (-4, 0, 0), av = 16, bv = -40, g = 96 and D =
// 64, so the time is (40 - 8) / 16 = 2.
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
  // A null velocity pointer counts as a body at rest.
  for (int k = 0; k < 3; ++k)
    v[k] = (b->linearVelocity ? b->linearVelocity[k] : 0.0) - (a->linearVelocity ? a->linearVelocity[k] : 0.0);
  const double av = ZancPair::dot(v, v), bv = ZancPair::dot(v, d), D = bv * bv - av * g;
  // No hit when the relative motion is negligible, when the spheres are not approaching, or when
  // their paths miss. In these cases out->time is still dt.
  if (av < 1e-14 || bv >= 0.0 || D < 0.0) return 0;
  out->time = (-bv - std::sqrt(D)) / av;
  // A hit later than dt returns 0 but leaves its own time in out, so the return value has to be
  // checked before the time is used.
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
  // This is the distance of the centre, without the radius taken off. At or below r the sphere
  // already touches or is behind the plane, and the time is 0.
  const double s = ZancPair::dot(n, rel);
  if (s <= r) {
    out->time = 0.0;
    return 1;
  }
  double v[3];
  for (int k = 0; k < 3; ++k)
    v[k] = (a->linearVelocity ? a->linearVelocity[k] : 0.0) - (b->linearVelocity ? b->linearVelocity[k] : 0.0);
  const double w = ZancPair::dot(n, v);
  if (w >= 0.0) return 0;
  // The gap is divided by the closing speed, which the test above keeps positive. With s = 5, r =
  // 1 and w = -2 the time is 2.
  out->time = (s - r) / -w;
  return dt >= out->time ? 1 : 0;
}

int32_t ZancSphereTriangleList(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  ZancModel* a = pair->model[0];
  const double r = reinterpret_cast<const ZancSphere*>(a->geometry)->radius;
  const double thr = ZancPair::threshold(pair);
  ZancPair::clear(result);
  for (double& c : result->contactsNormal) c = 0.0;
  ZancTriangleList* view = result->scratchTriangleList;
  if (!view) return 0;
  // The generator works through the result's scratch list, so a result without one cannot be
  // served and has already returned 0.
  ZancTriangleListCopyView(view, reinterpret_cast<const ZancTriangleList*>(pair->model[1]->geometry));
  if (!view->sphereGenerator) return 0;
  const double centre[3] = {TA[12], TA[13], TA[14]};
  double q[3];
  if (TB) {
    const double d[3] = {centre[0] - TB[12], centre[1] - TB[13], centre[2] - TB[14]};
    // Takes the sphere's centre into the list's frame by projecting onto the rows of TB, which
    // inverts the rotation only if those rows are orthonormal.
    for (int j = 0; j < 3; ++j) q[j] = d[0] * TB[4 * j] + d[1] * TB[4 * j + 1] + d[2] * TB[4 * j + 2];
  } else {
    for (int j = 0; j < 3; ++j) q[j] = centre[j];
  }
  // The query radius includes the threshold, so that triangles near enough for a contact with
  // positive separation are returned too.
  int32_t entries = view->sphereGenerator(a, q, r + thr, view);
  // The loop below indexes view->triangles up to entries, so the generator's answer is held to
  // both the count and the capacity.
  if (entries > view->triangleCount) entries = view->triangleCount;
  if (entries > view->triangleCapacity) entries = view->triangleCapacity;
  if (entries <= 0) return 0;

  // The size never grows here: hits past it are dropped.
  const int32_t size = ZancContactBufferSizeRead(&gZancSphereTriListContactBufferSize);
  Ky::KyHybridArray<ZancContact, 512> buffer;
  buffer.resize(static_cast<size_t>(size > 0 ? size : 0));
  // A result without room answers like a sensor: touching, no contact.
  const int32_t m = ZancPair::contactLimit(pair, result);
  int32_t count = 0;
  for (int32_t i = 0; i < entries; ++i) {
    const ZancUserTriangle& entry = view->triangles[i];
    ZancTriangle t;
    double corners[3][3];
    ZancTriangleFromUser(&t, &entry, TB, centre, corners);
    double dist, normal[3], point[3];
    uint16_t features;
    if (!ZancSphereTriangleContact(&dist, normal, point, &features, thr, r, &t)) continue;
    // This stands before the buffer test, so a touch is reported without contacts even when the
    // buffer size is zero.
    if (m == 0) {
      ZancPair::clear(result);
      return 1;
    }
    if (count >= size) continue;
    double n[3] = {normal[0], normal[1], normal[2]};
    double depth = dist;
    if ((features >> 8) == 2) {
      // A face contact takes the face's normal; from behind it measures through the sphere.
      for (int j = 0; j < 3; ++j) n[j] = t.normal[j];
      if (ZancPair::dot(normal, t.normal) < 0.0) {
        // With r = 1, a hit from behind with dist = -0.25 gives -1.75, which is below -1 and is
        // skipped, while dist = -1 gives -1 and is kept.
        depth = -2.0 * r - dist;
        if (depth < -r) continue;
      }
    }
    // The triangle was set up relative to the sphere's centre, so the centre is added back to
    // reach world space.
    const double position[3] = {point[0] + centre[0], point[1] + centre[1], point[2] + centre[2]};
    ZancPair::setContact(buffer.data()[count++], position, n, depth, features, 0, -1, t.id);
    for (int j = 0; j < 3; ++j) result->contactsNormal[j] += normal[j];
  }
  if (count == 0) return 0;
  // Opposing hits can cancel, and the sum then goes to the reduction as a zero vector.
  const double l = std::sqrt(ZancPair::dot(result->contactsNormal, result->contactsNormal));
  if (l > 0.0)
    for (double& c : result->contactsNormal) c /= l;
  result->contactCount = ZancContactSimplify(result->contactsNormal, buffer.data(), count, result, nullptr, 0);
  return result->contactCount > 0 ? 1 : 0;
}
