/*
 * Adds at most one contact between a segment and a solid of radius r around the local z axis, from
 * -h to h. It finds the closest points of the two lines, rejects them outside either segment, then
 * picks the shorter way out, radial or through an end, and writes the contact in world space.
 */
#include "ZancCylinderPairs.h"

#include <cmath>

#include "ZancPairRoutine.h"

int32_t ZancSegmentCapsuleContact(const double p0[3], const double p1[3], const double side[3], double h, double r,
                                  const double* T, ZancContact** cursor, int32_t capacity, int32_t* count,
                                  const double* filter) {
  if (*count >= capacity) return 0;
  const double d[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double w0[3] = {p0[0], p0[1], p0[2] + h};
  const double dd = ZancPair::dot(d, d);
  double s, t;
  if (d[2] != 0.0) {
    // Closest points of p0 + s d and (0, 0, -h) + t a, a = (0, 0, 2h).
    const double aa = 4.0 * h * h, da = 2.0 * h * d[2];
    const double det = da * da - aa * dd;
    if (det == 0.0) return 0;
    const double wd = ZancPair::dot(w0, d), wa = 2.0 * h * w0[2];
    s = (aa * wd - da * wa) / det;
    t = (da * wd - dd * wa) / det;
  } else {
    // A segment square to the axis separates the two unknowns. With h = 1 and p0[2] = 0.5, t = 1.5
    // / 2 = 0.75 and Q[2] = 0.5.
    if (!(dd > 0.0) || !(h > 0.0)) return 0;
    s = -ZancPair::dot(w0, d) / dd;
    t = w0[2] / (2.0 * h);
  }
  if (s < 0.0 || s > 1.0 || t < 0.0 || t > 1.0) return 0;
  const double P[3] = {p0[0] + s * d[0], p0[1] + s * d[1], p0[2] + s * d[2]};
  const double Q[3] = {0.0, 0.0, 2.0 * h * t - h};
  const double w[3] = {Q[0] - P[0], Q[1] - P[1], Q[2] - P[2]};
  const double w2 = ZancPair::dot(w, w);
  // A segment through the axis gives no direction and is dropped. The negated form also rejects a
  // NaN distance.
  if (!(w2 > 0.0 && w2 <= r * r && ZancPair::dot(w, side) < 0.0)) return 0;
  const double L = std::sqrt(w2);
  const double margin = h - std::fabs(Q[2]);
  double n[3], depth;
  // With h = 1, r = 1, L = 0.2 and Q[2] = 0.9, the radial way is 0.8 but the end is 0.1 away, so
  // depth is -0.1.
  if (r - L > margin) {
    depth = -margin;
    n[0] = n[1] = 0.0;
    n[2] = Q[2] < 0.0 ? -1.0 : 1.0;
  } else {
    depth = L - r;
    for (int k = 0; k < 3; ++k) n[k] = -w[k] / L;
    if (ZancPair::dot(n, P) > 0.0)
      for (double& c : n) c = -c;
  }
  // filter is compared before the rotation, so it must be in the local frame.
  if (filter && ZancPair::dot(n, filter) < 0.0) return 0;
  double position[3], normal[3];
  ZancPair::toWorld(T, P, position);
  ZancPair::rotate(T, n, normal);
  ZancPair::setContact(**cursor, position, normal, depth, 0x0101, 1, 0, 0);
  ++*cursor;
  ++*count;
  return 1;
}
