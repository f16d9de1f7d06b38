/*
 * Intersects a cone with a plane or a sphere and writes contacts, and answers plain overlap for
 * other models through GJK. In its own frame the cone runs along z, with the apex at apexHeight
 * and the base disc at -baseDepth. The plane routine asks the support function for the cone's
 * deepest feature, while the sphere routine finds which part of the surface is nearest the
 * sphere's centre. Both decide on overlap before they ask for the contact limit, and end in
 * finishCone, which fills the group.
 */
#include "ZancConePairs.h"

#include <cmath>

#include "convex/ZancGjk.h"
#include "framework/ZancPairRoutine.h"

namespace {

// Cone contacts carry no features or surface; one group, area 1.
void finishCone(ZancModelPair* pair, ZancIntersectResult* result, const double n[3], double depth) {
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = n[k];
  ZancPair::writeSingleGroup(pair, result, n, 1.0, depth);
  // The group is touched only when writeSingleGroup has left exactly one.
  if (result->groupCount == 1) result->groups[0].surface = 1.0;
}

}  // namespace

// Returns the kind of feature met: 2 for the base disc, 1 for a slant line from rim to apex, 0 for
// a single point. d must be a unit vector, since its z part is compared with -1 and with the sine
// of the half angle.
int32_t ZancConePlaneSupport(const ZancCone* cone, const double* T, const double d[3], double points[2][3],
                             int32_t* count, double tolerance) {
  const double dx = ZancPair::dot(d, T), dy = ZancPair::dot(d, T + 4), dz = ZancPair::dot(d, T + 8);
  const double a = cone->apexHeight, b = cone->baseDepth, R = cone->baseRadius;
  const double apex[3] = {0.0, 0.0, a};
  if (std::fabs(dz + 1.0) < tolerance) {
    const double centre[3] = {0.0, 0.0, -b};
    ZancPair::toWorld(T, centre, points[0]);
    *count = 1;
    return 2;
  }
  // The slant's outward normal has this sine as its z part. With a half angle of 30 degrees, dz =
  // 0.6 gives the apex, 0.4 the rim, and 0.5 both.
  const double s = dz - cone->sinHalfAngle;
  if (s > tolerance) {
    ZancPair::toWorld(T, apex, points[0]);
    *count = 1;
    return 0;
  }
  double ux = dx, uy = dy;
  const double l = std::sqrt(ux * ux + uy * uy);
  if (l > 0.0) {
    ux /= l;
    uy /= l;
  } else {
    // A vertical direction has no horizontal part to normalise, so any rim point serves.
    ux = 1.0;
    uy = 0.0;
  }
  const double rim[3] = {R * ux, R * uy, -b};
  ZancPair::toWorld(T, rim, points[0]);
  *count = 1;
  if (std::fabs(s) < tolerance) {
    ZancPair::toWorld(T, apex, points[1]);
    *count = 2;
    return 1;
  }
  return 0;
}

int32_t ZancConeGeneric(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  ZancPair::clear(result);
  return ZancGjkOverlap(pair->model[0], pair->model[1], TA, TB) ? 1 : 0;
}

int32_t ZancConePlane(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const ZancCone* cone = reinterpret_cast<const ZancCone*>(pair->model[0]->geometry);
  ZancPair::clear(result);
  // Without a TB the plane is z = 0 with its normal along +z.
  const double n[3] = {TB ? TB[8] : 0.0, TB ? TB[9] : 0.0, TB ? TB[10] : 1.0};
  const double o[3] = {TB ? TB[12] : 0.0, TB ? TB[13] : 0.0, TB ? TB[14] : 0.0};
  const double d[3] = {-n[0], -n[1], -n[2]};
  double points[2][3];
  int32_t count = 0;
  // The direction against the plane normal yields the deepest point, so one signed distance h
  // decides the overlap; h = 0 counts as touching.
  const int32_t kind = ZancConePlaneSupport(cone, TA, d, points, &count, 0.001);
  const double rel[3] = {points[0][0] - o[0], points[0][1] - o[1], points[0][2] - o[2]};
  const double h = ZancPair::dot(n, rel);
  if (h > 0.0) return 0;
  const int32_t m = ZancPair::contactLimit(pair, result);
  // A limit of 0 still reports the overlap, without contacts; a negative limit reports none.
  if (m <= 0) return m == 0 ? 1 : 0;
  double at[3][3];
  int32_t total = count;
  if (kind == 2) {
    // The disc centre would be a single support point, so three rim points 120 degrees apart
    // replace it. For R = 2 they are (2, 0), (-1, 1.73) and (-1, -1.73).
    const double R = cone->baseRadius, b = cone->baseDepth, c = 0.5 * std::sqrt(3.0);
    const double rim[3][3] = {{R, 0.0, -b}, {-0.5 * R, R * c, -b}, {-0.5 * R, -R * c, -b}};
    for (int i = 0; i < 3; ++i) ZancPair::toWorld(TA, rim[i], at[i]);
    total = 3;
  } else {
    for (int i = 0; i < count; ++i)
      for (int k = 0; k < 3; ++k) at[i][k] = points[i][k];
  }
  for (int32_t i = 0; i < total && result->contactCount < result->contactMaxCount; ++i)
    ZancPair::setContact(result->contacts[result->contactCount++], at[i], n, h, 0, 0xFFFF, 0, 0);
  finishCone(pair, result, n, h);
  return 1;
}

int32_t ZancConeSphere(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const ZancCone* cone = reinterpret_cast<const ZancCone*>(pair->model[0]->geometry);
  const double rs = reinterpret_cast<const ZancSphere*>(pair->model[1]->geometry)->radius;
  const double a = cone->apexHeight, b = cone->baseDepth, R = cone->baseRadius, k = R / (a + b);
  double p[3];
  {
    const double d[3] = {TB[12] - TA[12], TB[13] - TA[13], TB[14] - TA[14]};
    for (int j = 0; j < 3; ++j) p[j] = ZancPair::dot(d, TA + 4 * j);
  }
  const double rho = std::sqrt(p[0] * p[0] + p[1] * p[1]);
  ZancPair::clear(result);
  if (p[2] > a + rs || p[2] < -(b + rs) || rho > R + rs) return 0;
  double q[3], normal[3], depth;
  enum { kApex, kBase, kRim, kSide } region;
  bool inside = false;
  // Above the line through the apex at right angles to the slant, the apex is the nearest point.
  // The rim test below uses the matching line through the rim.
  if (p[2] > a + k * rho) {
    region = kApex;
    q[0] = q[1] = 0.0;
    q[2] = a;
  } else if (p[2] < -b && rho <= R) {
    region = kBase;
    q[0] = p[0];
    q[1] = p[1];
    q[2] = -b;
  } else if (rho >= R && (rho - R) * k - b > p[2]) {
    region = kRim;
    q[0] = R * p[0] / rho;
    q[1] = R * p[1] / rho;
    q[2] = -b;
  } else {
    region = kSide;
    inside = -b <= p[2] && p[2] <= a && k * (a - p[2]) > rho;
    // w is the foot of the centre on the slant, 0 at the rim and 1 at the apex. With a = b = R = 1
    // and the centre at the origin, w = 3/5, so zq = 0.2 and rq = 0.4.
    const double w = ((p[2] + b) * (a + b) + R * (R - rho)) / ((a + b) * (a + b) + R * R);
    if (w < 0.0 || w > 1.0) return 0;
    const double zq = (a + b) * w - b, rq = k * (a - zq);
    double e[2] = {1.0, 0.0};
    if (rho >= 1e-14) {
      e[0] = p[0] / rho;
      e[1] = p[1] / rho;
    }
    q[0] = rq * e[0];
    q[1] = rq * e[1];
    q[2] = zq;
  }
  const double v[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
  const double dist = std::sqrt(ZancPair::dot(v, v));
  if (region == kBase) {
    normal[0] = normal[1] = 0.0;
    normal[2] = 1.0;
    // No distance test is needed here: the early height check has already ensured that the sphere
    // reaches the base plane.
    depth = -(p[2] + b + rs);
  } else {
    if (!inside && dist > rs) return 0;
    if (dist < 1e-14) {
      normal[0] = normal[1] = 0.0;
      normal[2] = -1.0;
      if (region == kSide) {
        normal[0] = rho >= 1e-14 ? p[0] / rho : 1.0;
        normal[1] = rho >= 1e-14 ? p[1] / rho : 0.0;
        normal[2] = 0.0;
      }
    } else {
      for (int j = 0; j < 3; ++j) normal[j] = v[j] / dist;
    }
    depth = dist - rs;
    // From an inner centre the vector to the surface points out of the cone, so it is flipped to
    // keep the normal pointing inward. In the example above dist is 0.447, and a radius of 0.5
    // gives depth -0.947.
    if (inside) {
      for (double& c : normal) c = -c;
      depth = -(dist + rs);
    }
  }
  const int32_t m = ZancPair::contactLimit(pair, result);
  if (m <= 0) return m == 0 ? 1 : 0;
  double position[3], worldNormal[3];
  ZancPair::toWorld(TA, q, position);
  ZancPair::rotate(TA, normal, worldNormal);
  ZancPair::setContact(result->contacts[0], position, worldNormal, depth, 0, 0xFFFF, 0, 0);
  result->contactCount = 1;
  finishCone(pair, result, worldNormal, depth);
  return 1;
}
