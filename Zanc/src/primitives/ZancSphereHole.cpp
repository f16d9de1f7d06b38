/*
 * Finds contacts between a spherical cavity and a sphere, box, cylinder or capsule inside it.
 * Model 0 with TA is the hole and model 1 with TB the solid. Normals point outward from the hole's
 * centre, and the separation is the room left before the wall, negative once the solid has passed
 * through it. Each routine clears the result, rejects pairs that do not touch, asks for the
 * contact limit and only then stores contacts. The sphere and capsule write theirs directly, while
 * the box and cylinder reduce the solid to a few extreme points that wallContacts tests one by
 * one.
 */
#include "ZancSphereHole.h"

#include <cmath>

#include "ZancContactSimplify.h"
#include "framework/ZancPairRoutine.h"
#include "ZancPrimitives.h"

namespace {

double holeRadius(const ZancModelPair* pair) {
  return reinterpret_cast<const ZancSphereHole*>(pair->model[0]->geometry)->radius;
}

// Points p (relative to the hole's centre) outside the wall become wall contacts, up to the
// result's capacity; more than the request allows are reduced. At most eight points.
int32_t wallContacts(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double (*points)[3],
                     int count, int32_t m) {
  const double R = holeRadius(pair);
  ZancContact local[8];
  int32_t n = 0;
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = 0.0;
  // The loop ends as soon as the capacity is filled, so a later point is not looked at even if it
  // lies deeper than the stored ones.
  for (int i = 0; i < count && n < result->contactMaxCount; ++i) {
    const double* p = points[i];
    const double L2 = ZancPair::dot(p, p);
    // A point exactly on the wall is no contact. Passing this test also means L is above zero, so
    // the divisions below are defined, and the negated form drops a NaN as well.
    if (!(L2 > R * R)) continue;
    const double L = std::sqrt(L2);
    const double nrm[3] = {p[0] / L, p[1] / L, p[2] / L};
    const double position[3] = {TA[12] + R * nrm[0], TA[13] + R * nrm[1], TA[14] + R * nrm[2]};
    // The separation is negative here, since L > R. With R = 5 and p = (6, 0, 0) the contact sits
    // at the centre plus (5, 0, 0) with separation -1.
    ZancPair::setContact(local[n++], position, nrm, R - L, 0, 0, 0, 0);
    for (int k = 0; k < 3; ++k) result->contactsNormal[k] += nrm[k];
  }
  const double l = std::sqrt(ZancPair::dot(result->contactsNormal, result->contactsNormal));
  // Contacts on opposite sides of the wall can cancel to a zero sum, and that zero vector is then
  // left as it is instead of being divided.
  if (l > 0.0)
    for (int k = 0; k < 3; ++k) result->contactsNormal[k] /= l;
  if (n <= m) {
    for (int32_t i = 0; i < n; ++i) result->contacts[i] = local[i];
    result->contactCount = n;
  } else {
    // Reduced through a local copy: the result's pool may lend no buffer.
    result->contactCount = ZancContactSimplify(result->contactsNormal, local, n, result, nullptr, 0);
  }
  // The answer is 1 even when no point was outside, so a caller that needs to know must look at
  // contactCount.
  return 1;
}

}  // namespace

int32_t ZancSphereHoleSphere(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const double R = holeRadius(pair);
  const double r = reinterpret_cast<const ZancSphere*>(pair->model[1]->geometry)->radius;
  const double thr = ZancPair::threshold(pair);
  const double d[3] = {TB[12] - TA[12], TB[13] - TA[13], TB[14] - TA[14]};
  const double d2 = ZancPair::dot(d, d);
  double n[3] = {0.0, 0.0, 1.0}, length = d2;
  // With the centres almost together there is no usable direction: n stays +z and length keeps the
  // tiny squared distance, which hardly changes s.
  if (d2 >= 1e-14) {
    length = std::sqrt(d2);
    for (int k = 0; k < 3; ++k) n[k] = d[k] / length;
  }
  const double s = R - (length + r);
  ZancPair::clear(result);
  // Both sides of the wall are bounded. With R = 5 and r = 1, a distance of 4.5 gives s = -0.5 and
  // a contact, while 6.5 is past R + r = 6 and gives none, although s is negative there too.
  if (!(s <= thr && length <= R + r)) return 0;
  const int32_t m = ZancPair::contactLimit(pair, result);
  // A limit of zero still reports the touch but writes no contact, and a negative limit reports no
  // touch. The test must come before contacts[0] is written.
  if (m <= 0) return m == 0 ? 1 : 0;
  const double position[3] = {TA[12] + R * n[0], TA[13] + R * n[1], TA[14] + R * n[2]};
  ZancPair::setContact(result->contacts[0], position, n, s, 0x0303, 0, 0, 0);
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = n[k];
  result->contactCount = 1;
  ZancPair::writeSingleGroup(pair, result, n, ZancPair::sphereCapArea(R < r ? R : r, -s, thr), s);
  return 1;
}

int32_t ZancSphereHoleBox(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const double R = holeRadius(pair);
  const double* h = reinterpret_cast<const ZancBox*>(pair->model[1]->geometry)->halfExtents;
  const double d[3] = {TB[12] - TA[12], TB[13] - TA[13], TB[14] - TA[14]};
  ZancPair::clear(result);
  double reach = 0.0;
  for (int i = 0; i < 3; ++i) {
    // Along each box axis the farthest corner lies at the centre's offset plus the half extent, so
    // reach becomes the squared distance from the hole's centre to that corner. If it is inside
    // the wall, the whole box is.
    const double e = std::fabs(ZancPair::dot(d, TB + 4 * i)) + h[i];
    reach += e * e;
  }
  if (R * R > reach) return 0;
  const int32_t m = ZancPair::contactLimit(pair, result);
  if (m <= 0) return m == 0 ? 1 : 0;
  // The corners need no direction from the centre: a centred box that reaches the wall still
  // touches it with its corners.
  double c[4][3];
  // These are the corner offsets (+,+,+), (-,+,+), (+,-,+) and (+,+,-) from the box centre. Their
  // negatives are the other four, which is why the loop below both adds and subtracts them.
  for (int k = 0; k < 3; ++k) {
    c[0][k] = h[0] * TB[k] + h[1] * TB[4 + k] + h[2] * TB[8 + k];
    c[1][k] = c[0][k] - 2.0 * h[0] * TB[k];
    c[2][k] = c[0][k] - 2.0 * h[1] * TB[4 + k];
    c[3][k] = c[0][k] - 2.0 * h[2] * TB[8 + k];
  }
  double corners[8][3];
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) {
      corners[i][k] = d[k] + c[i][k];
      corners[4 + i][k] = d[k] - c[i][k];
    }
  return wallContacts(pair, result, TA, corners, 8, m);
}

int32_t ZancSphereHoleCylinder(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const double R = holeRadius(pair);
  const ZancCylinder* cyl = reinterpret_cast<const ZancCylinder*>(pair->model[1]->geometry);
  const double r = cyl->radius, h = cyl->halfHeight;
  const double d[3] = {TB[12] - TA[12], TB[13] - TA[13], TB[14] - TA[14]};
  const double dx = ZancPair::dot(d, TA), dy = ZancPair::dot(d, TA + 4), dz = ZancPair::dot(d, TA + 8);
  const double dr = std::sqrt(dx * dx + dy * dy);
  ZancPair::clear(result);
  // |dz| in both tests: a cylinder at or below the centre is as near the wall as one above it.
  if (std::fabs(dz) > h + R && dr > r + R) return 0;
  if (std::fabs(dz) < 1e-14 && dr < 1e-14) return 0;
  const int32_t m = ZancPair::contactLimit(pair, result);
  if (m <= 0) return m == 0 ? 1 : 0;
  const double a[3] = {TB[8], TB[9], TB[10]};
  const double da = ZancPair::dot(d, a);
  // (d x a) x a = a (d.a) - d: the part of d across the axis, reversed.
  const double q[3] = {a[0] * da - d[0], a[1] * da - d[1], a[2] * da - d[2]};
  const double q2 = ZancPair::dot(q, q);
  double u[3];
  if (dr < 1e-14 || q2 < 1e-14) {
    // On the axis every rim point of a cap is equally far from the hole's centre, so the
    // cylinder's own x axis serves as the direction.
    for (int k = 0; k < 3; ++k) u[k] = r * TB[k];
  } else {
    const double l = std::sqrt(q2);
    for (int k = 0; k < 3; ++k) u[k] = r * q[k] / l;
  }
  double points[4][3];
  for (int k = 0; k < 3; ++k) {
    // Two opposite rim points on each cap, in the plane through the axis and u. With R = 5, r = 2,
    // h = 3 and the cylinder moved 3 along its axis, one cap's rim points are sqrt(36 + 4) = 6.32
    // from the centre and become contacts, while the other's are 2 away and do not.
    points[0][k] = d[k] + (h * a[k] + u[k]);
    points[1][k] = d[k] + (h * a[k] - u[k]);
    points[2][k] = d[k] - (h * a[k] + u[k]);
    points[3][k] = d[k] - (h * a[k] - u[k]);
  }
  const int32_t before = result->contactCount;
  wallContacts(pair, result, TA, points, 4, m);
  return result->contactCount > before ? 1 : 0;
}

// Treats the capsule as its two end spheres, each giving at most one contact. Only the ends need
// testing, since the farthest point of a capsule from the hole's centre lies on one of them.
int32_t ZancSphereHoleCapsule(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const double R = holeRadius(pair);
  const ZancCapsule* cap = reinterpret_cast<const ZancCapsule*>(pair->model[1]->geometry);
  const double r = cap->radius, h = cap->halfLength;
  const double thr = ZancPair::threshold(pair);
  ZancPair::clear(result);
  if (r > R || h > R) return 0;
  const double d[3] = {TB[12] - TA[12], TB[13] - TA[13], TB[14] - TA[14]};
  const double E[2][3] = {{d[0] + h * TB[8], d[1] + h * TB[9], d[2] + h * TB[10]},
                          {d[0] - h * TB[8], d[1] - h * TB[9], d[2] - h * TB[10]}};
  const double E2[2] = {ZancPair::dot(E[0], E[0]), ZancPair::dot(E[1], E[1])};
  const double inner = (R - r) * (R - r), outer = (R + r) * (R + r);
  // An end sphere is clear of the wall while its centre is nearer than R - r, for example within 4
  // when R = 5 and r = 1. Squares are compared, which needs r <= R from the test above.
  if (inner > E2[0] && inner > E2[1]) return 0;
  const double dz = ZancPair::dot(d, TA + 8);
  if (ZancPair::dot(d, d) > (R + r + h) * (R + r + h) || dz > R + r) return 0;
  if (E2[0] > outer && E2[1] > outer && dz > h + r) return 0;
  const int32_t m = ZancPair::contactLimit(pair, result);
  if (m <= 0) return m == 0 ? 1 : 0;
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = 0.0;
  for (int e = 0; e < 2; ++e) {
    // The separation stays local: a slot is written only when a contact is stored.
    const double L = std::sqrt(E2[e]);
    const double s = R - (L + r);
    if (!(s <= thr) || result->contactCount >= result->contactMaxCount || !(L > 0.0)) continue;
    const double n[3] = {E[e][0] / L, E[e][1] / L, E[e][2] / L};
    // The position is the tip of the capsule's end, at L + r from the hole's centre, not the wall
    // point at R. With R = 5, r = 1 and L = 4.5 it lies at 5.5 and s is -0.5.
    const double position[3] = {TA[12] + (L + r) * n[0], TA[13] + (L + r) * n[1], TA[14] + (L + r) * n[2]};
    ZancPair::setContact(result->contacts[result->contactCount], position, n, s, 0x0303, 1, 0, e == 0 ? 1 : -1);
    ++result->contactCount;
    // Each end gets a group of its own. When the groups run out, the contact stays stored without
    // one.
    if (result->groupCount < kZancContactGroupCount && ZancPair::request(pair)->groupMaxCount > result->groupCount) {
      ZancContactGroup& g = result->groups[result->groupCount++];
      g.contactCount = 1;
      for (int k = 0; k < 3; ++k) {
        g.normal[k] = n[k];
        g.volumeCenter[k] = 0.0;
      }
      g.surface = ZancPair::request(pair)->computeGroupSurface ? ZancPair::sphereTouchArea(r, -s, thr) : 1.0;
      g.volume = 0.0;
      g.depth = s < 0.0 ? s : 0.0;
    }
    for (int k = 0; k < 3; ++k) result->contactsNormal[k] += n[k];
  }
  const double l = std::sqrt(ZancPair::dot(result->contactsNormal, result->contactsNormal));
  if (l > 0.0)
    for (int k = 0; k < 3; ++k) result->contactsNormal[k] /= l;
  return result->contactCount > 0 ? 1 : 0;
}
