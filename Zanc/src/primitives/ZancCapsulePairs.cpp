#include "ZancCapsulePairs.h"

#include <algorithm>
#include <cmath>

#include "ZancBoxFirstContact.h"
#include "ZancContactSimplify.h"
#include "framework/ZancPairRoutine.h"
#include "ZancPrimitives.h"
#include "ZancTriangleCores.h"
#include "ZancTriangleList.h"
#include "mesh/ZancTriangleQueries.h"
#include "ZancVec3.h"

namespace {
using ZancVec3::cross3;
using ZancVec3::toLocal;

// p in the frame t (rows axes, row 3 origin).
void rotateToLocal(const double* t, const double v[3], double out[3]) {
  for (int j = 0; j < 3; ++j) out[j] = v[0] * t[4 * j] + v[1] * t[4 * j + 1] + v[2] * t[4 * j + 2];
}

// The half extents (r, r, r + h) of a capsule's or cylinder's box, or the cube of a sphere.
void boxOf(const ZancGeometry* g, double h[3]) {
  if (g->typeId == kZancSphereTypeId) {
    h[0] = h[1] = h[2] = reinterpret_cast<const ZancSphere*>(g)->radius;
    return;
  }
  double r, half;
  if (g->typeId == kZancCapsuleTypeId) {
    r = reinterpret_cast<const ZancCapsule*>(g)->radius;
    half = reinterpret_cast<const ZancCapsule*>(g)->halfLength;
  } else {
    r = reinterpret_cast<const ZancCylinder*>(g)->radius;
    half = reinterpret_cast<const ZancCylinder*>(g)->halfHeight;
  }
  h[0] = h[1] = r;
  h[2] = r + half;
}

}  // namespace

bool ZancSphereCapsuleCore(const double p[3], double rs, double rc, double h, double* distance, double normal[3],
                           double point[3], uint16_t* features, int32_t* endIndex, int32_t* surfaceIndex) {
  const double R = rc + rs;
  if (std::fabs(p[2]) > h + R || std::fmax(std::fabs(p[0]), std::fabs(p[1])) > R) return false;
  double v[3];
  int32_t end = 0;
  if (std::fabs(p[2]) >= h) {
    end = p[2] > 0.0 ? 1 : -1;
    v[0] = p[0];
    v[1] = p[1];
    v[2] = p[2] - end * h;
  } else {
    v[0] = p[0];
    v[1] = p[1];
    v[2] = 0.0;
  }
  const double L = std::sqrt(ZancPair::dot(v, v));
  // A centre on the axis has no direction: no contact (nor at an end point, for a sphere of no
  // radius).
  if (L > R || L < 0.001 * rs || (end == 0 && L <= 0.001 * rs) || !(L > 0.0)) return false;
  for (int k = 0; k < 3; ++k) {
    normal[k] = -v[k] / L;
    point[k] = p[k] + (L - rc) * normal[k];
  }
  *distance = L - R;
  *features = 0x0301;
  *endIndex = end;
  *surfaceIndex = 0;
  return true;
}

int32_t ZancCapsuleCapsuleCore(double r1, double h1, double r2, double h2, const double* T,
                               ZancCapsuleCoreContact out[2]) {
  const double a2[3] = {T[8], T[9], T[10]}, c2[3] = {T[12], T[13], T[14]};
  const double R = r1 + r2;
  const double d1[3] = {0.0, 0.0, 2.0 * h1};
  const double s2[3] = {c2[0] - h2 * a2[0], c2[1] - h2 * a2[1], c2[2] - h2 * a2[2]};
  const double d2[3] = {2.0 * h2 * a2[0], 2.0 * h2 * a2[1], 2.0 * h2 * a2[2]};
  double w[3];
  cross3(d1, d2, w);
  const double w2 = ZancPair::dot(w, w);
  // Axes parallel to within about 1e-5 rad count as parallel: their closest points are an
  // ill-conditioned solve that may land inside both segments for capsules lying end to end.
  if (w2 > 1e-10 * ZancPair::dot(d1, d1) * ZancPair::dot(d2, d2)) {
    const double r[3] = {-s2[0], -s2[1], -h1 - s2[2]};  // start of S1 minus start of S2
    const double a = ZancPair::dot(d1, d1), e = ZancPair::dot(d2, d2), b = ZancPair::dot(d1, d2);
    const double c = ZancPair::dot(d1, r), f = ZancPair::dot(d2, r);
    const double den = a * e - b * b;
    const double t = (b * f - c * e) / den, s = (a * f - b * c) / den;
    if (s >= 0.0 && s <= 1.0 && t >= 0.0 && t <= 1.0) {
      const double P2[3] = {s2[0] + s * d2[0], s2[1] + s * d2[1], s2[2] + s * d2[2]};
      double n[3] = {P2[0], P2[1], 0.0};
      double L = std::sqrt(n[0] * n[0] + n[1] * n[1]);
      if (L < 1e-7) {
        const double wl = std::sqrt(w2);
        for (int k = 0; k < 3; ++k) n[k] = w[k] / wl;
      } else {
        n[0] /= L;
        n[1] /= L;
      }
      const double distance = L - R;
      if (distance < 0.0) {
        ZancCapsuleCoreContact& o = out[0];
        o.point[0] = r1 * n[0];
        o.point[1] = r1 * n[1];
        o.point[2] = P2[2];
        for (int k = 0; k < 3; ++k) o.normal[k] = -n[k];
        o.distance = distance;
        o.features = 0x0303;
        o.end1 = o.end2 = 0;
        return 1;
      }
    }
  }
  int32_t count = 0;
  // Capsule 1's end spheres against capsule 2.
  for (int end = 0; end < 2; ++end) {
    const double e1[3] = {0.0, 0.0, end == 0 ? -h1 : h1};
    double q[3];
    toLocal(T, e1, q);
    double dist, nrm[3], pt[3];
    uint16_t features;
    int32_t endIndex, surface;
    if (!ZancSphereCapsuleCore(q, r1, r2, h2, &dist, nrm, pt, &features, &endIndex, &surface)) continue;
    for (int k = 0; k < 3; ++k) {
      pt[k] -= dist * nrm[k];
      nrm[k] = -nrm[k];
    }
    ZancCapsuleCoreContact& o = out[count++];
    ZancPair::toWorld(T, pt, o.point);
    ZancPair::rotate(T, nrm, o.normal);
    o.distance = dist;
    o.features = 0x0301;
    o.end1 = end == 0 ? -1 : 1;
    o.end2 = endIndex;
  }
  // Capsule 2's end points against capsule 1's side. With both slots taken by capsule 1's end
  // spheres, a deeper side contact replaces the shallower of them: capsule 2 may lie nearer the
  // side than either end sphere (a short capsule on another's middle), and would otherwise be
  // held only by the end spheres' shallower, tilted contacts.
  for (int end = 0; end < 2; ++end) {
    const double e[3] = {end == 0 ? s2[0] : s2[0] + d2[0], end == 0 ? s2[1] : s2[1] + d2[1],
                         end == 0 ? s2[2] : s2[2] + d2[2]};
    if (std::fabs(e[2]) > h1 + R || std::fmax(std::fabs(e[0]), std::fabs(e[1])) > R || !(std::fabs(e[2]) < h1))
      continue;
    const double L = std::sqrt(e[0] * e[0] + e[1] * e[1]);
    if (!(L > 0.001 * r2) || L - R > 0.0) continue;
    int slot = count;
    if (count == 2) {
      slot = out[0].distance > out[1].distance ? 0 : 1;
      if (!(L - R < out[slot].distance)) continue;
    } else {
      ++count;
    }
    const double n[3] = {-e[0] / L, -e[1] / L, 0.0};
    ZancCapsuleCoreContact& o = out[slot];
    for (int k = 0; k < 3; ++k) {
      o.point[k] = e[k] + r2 * n[k] + (L - R) * n[k];
      o.normal[k] = n[k];
    }
    o.distance = L - R;
    o.features = 0x0301;
    o.end1 = 0;
    o.end2 = end == 0 ? -1 : 1;
  }
  return count;
}

bool ZancCapsulePlaneCore(const double g[3], const double a[3], double r, double h, double thr, double* lowest,
                          double points[6][3], int32_t features[6], int32_t* count) {
  const double d = g[2] - (std::fabs(a[2]) * h + r);
  *lowest = d;
  *count = 0;
  if (d > thr) return false;
  int emitted = 0;
  for (int e = 0; e < 2; ++e) {
    const double sign = e == 0 ? 1.0 : -1.0;
    const double E[3] = {g[0] + sign * h * a[0], g[1] + sign * h * a[1], g[2] + sign * h * a[2]};
    // The end's vertical diameter E + s r z, s in [-1, 1], below z = 0.
    double sHigh;
    if (r > 0.0) {
      sHigh = std::fmin(1.0, -E[2] / r);
      if (sHigh < -1.0) continue;
    } else {
      if (E[2] > 0.0) continue;
      sHigh = 1.0;
    }
    const double ends[2] = {-1.0, sHigh};
    for (double s : ends) {
      points[*count][0] = E[0];
      points[*count][1] = E[1];
      points[*count][2] = E[2] + s * r;
      features[(*count)++] = e == 0 ? 1 : -1;
    }
    ++emitted;
  }
  if (emitted == 2) return true;
  double w[3];
  const double xy = a[0] * a[0] + a[1] * a[1];
  if (xy < 1e-15) {
    w[0] = 1.0;
    w[1] = w[2] = 0.0;
  } else {
    const double l = std::sqrt(xy);
    w[0] = -a[0] * a[2] / l;
    w[1] = -a[1] * a[2] / l;
    w[2] = xy / l;
  }
  for (int side = 0; side < 2; ++side) {
    const double sign = side == 0 ? 1.0 : -1.0;
    const double P[3] = {g[0] + sign * r * w[0], g[1] + sign * r * w[1], g[2] + sign * r * w[2]};
    const double c = h * a[2];
    double lo = -1.0, hi = 1.0;
    if (c > 0.0) {
      hi = std::fmin(1.0, -P[2] / c);
    } else if (c < 0.0) {
      lo = std::fmax(-1.0, -P[2] / c);
    } else if (P[2] > 0.0) {
      continue;
    }
    if (lo > hi) continue;
    const double ts[2] = {lo, hi};
    for (double t : ts) {
      for (int k = 0; k < 3; ++k) points[*count][k] = P[k] + t * h * a[k];
      features[(*count)++] = 0;
    }
  }
  return true;
}

int32_t ZancCapsuleCapsule(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const ZancCapsule* A = reinterpret_cast<const ZancCapsule*>(pair->model[0]->geometry);
  const ZancCapsule* B = reinterpret_cast<const ZancCapsule*>(pair->model[1]->geometry);
  double rel[16];
  ZancPair::relative(TA, TB, rel);
  ZancCapsuleCoreContact core[2];
  const int32_t n = ZancCapsuleCapsuleCore(A->radius, A->halfLength, B->radius, B->halfLength, rel, core);
  ZancPair::clear(result);
  if (n == 0) return 0;
  const int32_t m = ZancPair::contactLimit(pair, result);
  if (m <= 0) return m == 0 ? 1 : 0;
  ZancContact contacts[2];
  for (int32_t i = 0; i < n; ++i) {
    double position[3], normal[3];
    ZancPair::toWorld(TA, core[i].point, position);
    ZancPair::rotate(TA, core[i].normal, normal);
    ZancPair::setContact(contacts[i], position, normal, core[i].distance, core[i].features, 0, core[i].end1,
                         core[i].end2);
  }
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = contacts[0].normal[k];
  result->contactCount = ZancContactSimplify(result->contactsNormal, contacts, n, result, nullptr, 0);
  return result->contactCount > 0 ? 1 : 0;
}

int32_t ZancCapsulePlane(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const ZancCapsule* A = reinterpret_cast<const ZancCapsule*>(pair->model[0]->geometry);
  const double thr = ZancPair::threshold(pair);
  double g[3], a[3], up[3] = {0.0, 0.0, 1.0};
  const double centre[3] = {TA[12], TA[13], TA[14]}, axis[3] = {TA[8], TA[9], TA[10]};
  if (TB) {
    toLocal(TB, centre, g);
    rotateToLocal(TB, axis, a);
    for (int k = 0; k < 3; ++k) up[k] = TB[8 + k];
  } else {
    for (int k = 0; k < 3; ++k) {
      g[k] = centre[k];
      a[k] = axis[k];
    }
  }
  ZancPair::clear(result);
  double lowest, points[6][3];
  int32_t features[6], count;
  if (!ZancCapsulePlaneCore(g, a, A->radius, A->halfLength, thr, &lowest, points, features, &count)) return 0;
  const int32_t m = ZancPair::contactLimit(pair, result);
  if (m <= 0) return m == 0 ? 1 : 0;
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = up[k];
  const double az2 = a[2] * a[2];
  const uint16_t features16 = az2 > 0.999999 ? 0x0202 : (az2 < 1e-6 ? 0x0203 : 0x0201);
  ZancContact contacts[8];
  int32_t n = 0;
  for (int32_t i = 0; i < count && n < result->contactMaxCount; ++i) {
    if (!(points[i][2] < 0.01 * lowest)) continue;
    double position[3];
    if (TB)
      ZancPair::toWorld(TB, points[i], position);
    else
      for (int k = 0; k < 3; ++k) position[k] = points[i][k];
    ZancPair::setContact(contacts[n++], position, up, points[i][2], features16, 0, features[i], 0);
  }
  // Overlapping at one end of a lying capsule, the other end sunk less than a hundredth as deep or
  // within thr above is a contact too, as for a lying cylinder: a capsule tilted by a hair keeps
  // both ends and does not rock onto one.
  if (lowest < 0.0 && az2 < 1e-6 && n > 0) {
    for (int e = 0; e < 2 && n < result->contactMaxCount; ++e) {
      const double sign = e == 0 ? 1.0 : -1.0;
      const double p[3] = {g[0] + sign * A->halfLength * a[0], g[1] + sign * A->halfLength * a[1],
                           g[2] + sign * A->halfLength * a[2] - A->radius};
      if (!(p[2] >= 0.01 * lowest && p[2] < thr)) continue;
      double position[3];
      if (TB)
        ZancPair::toWorld(TB, p, position);
      else
        for (int k = 0; k < 3; ++k) position[k] = p[k];
      ZancPair::setContact(contacts[n++], position, up, p[2], features16, 0, e == 0 ? 1 : -1, 0);
    }
  }
  if (n == 0) return 0;
  result->contactCount = ZancContactSimplify(result->contactsNormal, contacts, n, result, nullptr, 0);
  return result->contactCount > 0 ? 1 : 0;
}

int32_t ZancCapsuleSphere(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const ZancCapsule* A = reinterpret_cast<const ZancCapsule*>(pair->model[0]->geometry);
  const double rs = reinterpret_cast<const ZancSphere*>(pair->model[1]->geometry)->radius;
  const double thr = ZancPair::threshold(pair);
  const double centre[3] = {TB[12], TB[13], TB[14]};
  double p[3];
  toLocal(TA, centre, p);
  ZancPair::clear(result);
  double dist, nrm[3], pt[3];
  uint16_t features;
  int32_t end, surface;
  if (!ZancSphereCapsuleCore(p, rs, A->radius, A->halfLength, &dist, nrm, pt, &features, &end, &surface)) return 0;
  const int32_t m = ZancPair::contactLimit(pair, result);
  if (m <= 0) return m == 0 ? 1 : 0;
  // The core's normal points from the sphere to the capsule (B towards A) and its point lies on A.
  double position[3], normal[3];
  ZancPair::toWorld(TA, pt, position);
  ZancPair::rotate(TA, nrm, normal);
  ZancPair::setContact(result->contacts[0], position, normal, dist, 0x0301, 0, end, 0);
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = normal[k];
  result->contactCount = 1;
  ZancPair::writeSingleGroup(pair, result, normal, ZancPair::sphereTouchArea(rs, -dist, thr), dist);
  return 1;
}

int32_t ZancCapsuleCapsuleFirstContact(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out) {
  double hA[3], hB[3];
  boxOf(pair->model[0]->geometry, hA);
  boxOf(pair->model[1]->geometry, hB);
  return ZancBoxSweepFirstContact(pair, dt, hA, hB, out);
}

int32_t ZancCapsuleSphereFirstContact(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out) {
  return ZancCapsuleCapsuleFirstContact(pair, dt, out);
}

int32_t ZancCapsuleTriangleList(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  ZancModel* a = pair->model[0];
  const ZancCapsule* cap = reinterpret_cast<const ZancCapsule*>(a->geometry);
  const double thr = ZancPair::threshold(pair);
  ZancPair::clear(result);
  for (double& c : result->contactsNormal) c = 0.0;
  double local[16];
  if (TB) {
    ZancPair::relative(TB, TA, local);
  } else {
    for (int k = 0; k < 16; ++k) local[k] = TA[k];
  }
  const int32_t entries = ZancPair::gatherNearTriangles(pair, result, local, ZancCapsuleComputeAABB);
  if (entries == 0) return 0;
  const ZancTriangleList* view = result->scratchTriangleList;
  const int32_t m = ZancPair::contactLimit(pair, result);
  // Without room the walk still has to learn whether the capsule touches: it writes into a few
  // contacts of its own.
  ZancContact probeContacts[8];
  ZancIntersectResult probe;
  ZancIntersectResult* into = result;
  if (result->contactMaxCount == 0) {
    probe = *result;
    probe.contacts = probeContacts;
    probe.contactMaxCount = 8;
    into = &probe;
  }
  // The core stops at the capacity; the walk stops four before it to leave a triangle room, but
  // a small result is walked until full, so that it still learns of the touch.
  const int32_t room = into->contactMaxCount;
  const int32_t stop = std::max(room - 4, std::min(room, 4));
  for (int32_t i = 0; i < entries && into->contactCount < stop; ++i) {
    ZancTriangle t;
    double corners[3][3];
    ZancTriangleFromUser(&t, &view->triangles[i], TB, nullptr, corners);
    ZancCapsuleTriangleContact(into, &t, cap->radius, cap->halfLength, TA, thr);
    if (m == 0 && into->contactCount > 0) {
      ZancPair::clear(result);
      return 1;
    }
  }
  if (result->contactCount == 0) return 0;
  if (result->contactCount > m) ZancContactSimplifyResult(result, nullptr);
  const double l = std::sqrt(ZancPair::dot(result->contactsNormal, result->contactsNormal));
  if (l > 0.0)
    for (double& c : result->contactsNormal) c /= l;
  return 1;
}
