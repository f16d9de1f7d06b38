/*
 * Finds where a segment first meets a box, sphere, plane, cylinder, capsule, cone or height field.
 * Apart from the sphere test, which needs only the frame's origin, the routines bring both ends
 * into the geometry's frame, solve there, and turn the point and normal back to world space. They
 * return nonzero on a hit and leave the hit's point, normal and distance alone on a miss. A model
 * without a transform is taken to sit in the identity frame. The height field walks the grid cells
 * under the segment and tests two triangles in each, using the rectangle helpers to find the entry
 * cell and choose the next one.
 */
#include "ZancPrimitiveLineSeg.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>

#include "CxRGHeightField.h"
#include "KyPlatform/KyLog.h"
#include "KyMath/Vector3T.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancModel.h"
#include "framework/ZancPairRoutine.h"
#include "ZancPrimitives.h"
#include "ZancVec3.h"

namespace {

// Frames are 16 doubles: the three axes start at 0, 4 and 8, and the origin at 12.
const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

inline const double* frameOf(const ZancModel* m) { return m->transform ? m->transform : kIdentity; }

// A world point in the frame T.
using ZancVec3::toLocal;

// Fills only the geometric part of the hit; model, scratch and featureIndex stay as the caller
// prepared them.
inline void setHit(ZancLineSegHit* hit, const double p[3], const double n[3], double distance) {
  for (int k = 0; k < 3; ++k) {
    hit->point[k] = p[k];
    hit->normal[k] = n[k];
  }
  hit->distance = distance;
}

}  // namespace

// Entry test for a ray that starts outside the box. Each axis on which the origin lies outside its
// slab offers one candidate plane, the near one, and the ray can enter only at the farthest of
// these. With a box of -1 to 1, origin (-3, 0, 0) and direction (1, 0, 0), x offers t = 2, the
// other axes keep -1, and the result is (-1, 0, 0) with axis 0 and minFace 1. On a tie the lower
// axis wins.
bool IxRayAABBIntersectFromOutside(const double lo[3], const double hi[3], const double o[3], const double u[3],
                                   double point[3], double* t, uint16_t* axis, uint16_t* minFace) {
  double best = -1.0;
  int winner = -1;
  bool winnerMin = false;
  double planes[3];
  bool isMin[3];
  for (int k = 0; k < 3; ++k) {
    // -1 marks an axis with no candidate, either because the origin is within its slab or because
    // the ray runs parallel to it.
    double tk = -1.0;
    isMin[k] = false;
    if (o[k] < lo[k]) {
      planes[k] = lo[k];
      isMin[k] = true;
      if (u[k] != 0.0) tk = (lo[k] - o[k]) / u[k];
    } else if (o[k] > hi[k]) {
      planes[k] = hi[k];
      if (u[k] != 0.0) tk = (hi[k] - o[k]) / u[k];
    } else {
      planes[k] = o[k];
    }
    if (winner < 0 || tk > best) {
      best = tk;
      winner = k;
      winnerMin = isMin[k];
    }
  }
  bool inside = true;
  for (int k = 0; k < 3; ++k) inside = inside && o[k] >= lo[k] && o[k] <= hi[k];
  // An origin inside or on the box answers at once with t = 0 and axis 0, which then names no real
  // face; IxRayAABBIntersect handles that case itself before it calls here.
  if (inside) {
    for (int k = 0; k < 3; ++k) point[k] = o[k];
    *t = 0.0;
    *axis = 0;
    *minFace = 0;
    return true;
  }
  // The origin is outside, yet no plane lies ahead of it: the ray points away or runs parallel.
  if (best < 0.0) return false;
  for (int k = 0; k < 3; ++k) {
    if (k == winner) {
      // The winning coordinate is copied from the plane, not computed, so rounding cannot push it
      // off the face. The other two must land within the box, which also rejects an axis that is
      // outside its slab and never gets in.
      point[k] = planes[k];
      continue;
    }
    point[k] = o[k] + best * u[k];
    if (point[k] < lo[k] || point[k] > hi[k]) return false;
  }
  *t = best;
  *axis = static_cast<uint16_t>(winner);
  *minFace = winnerMin ? 1 : 0;
  return true;
}

// Adds the inside case to the entry test: a ray that starts in the box reports the face through
// which it leaves, the nearest plane ahead. From the centre of a box of -1 to 1 along +x, the lo
// plane gives -1 and is dropped for the hi plane at 1, so the answer is the max face of axis 0.
bool IxRayAABBIntersect(const double lo[3], const double hi[3], const double o[3], const double u[3], double point[3],
                        double* t, uint16_t* axis, uint16_t* minFace) {
  bool inside = true;
  for (int k = 0; k < 3; ++k) inside = inside && o[k] >= lo[k] && o[k] <= hi[k];
  if (!inside) return IxRayAABBIntersectFromOutside(lo, hi, o, u, point, t, axis, minFace);
  double best = DBL_MAX;
  int winner = 0;
  bool winnerMin = false;
  for (int k = 0; k < 3; ++k) {
    double tk = DBL_MAX;
    bool isMin = false;
    if (u[k] != 0.0) {
      tk = (lo[k] - o[k]) / u[k];
      isMin = true;
      // A negative value means the lo plane is behind the origin, so the ray leaves this slab
      // through the hi plane.
      if (tk < 0.0) {
        tk = (hi[k] - o[k]) / u[k];
        isMin = false;
      }
    }
    if (tk < best) {
      best = tk;
      winner = k;
      winnerMin = isMin;
    }
  }
  // No axis gave a usable value, as with a direction of zero length or one made of NaNs.
  if (best == DBL_MAX) {
    Ky::LogDebug(
        "IxRayAABBIntersect: ray origin lies inside aabb but no intersection could be found. Check input parameters, "
        "e.g. ray direction vector and bounding box!\n");
    return false;
  }
  for (int k = 0; k < 3; ++k) point[k] = k == winner ? (winnerMin ? lo[k] : hi[k]) : o[k] + best * u[k];
  *t = best;
  *axis = static_cast<uint16_t>(winner);
  *minFace = winnerMin ? 1 : 0;
  return true;
}

int32_t ZancBoxLineSegIntersect(ZancModel* model, const double start[3], const double end[3], ZancLineSegHit* hit,
                                void*) {
  const double* T = frameOf(model);
  const double* h = reinterpret_cast<const ZancBox*>(model->geometry)->halfExtents;
  double p0[3], p1[3];
  toLocal(T, start, p0);
  toLocal(T, end, p1);
  const double d[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double L = std::sqrt(ZancPair::dot(d, d));
  // Below this length the division that makes the direction a unit vector would be meaningless, so
  // a point-like segment never hits.
  if (L < 1e-14) return 0;
  const double u[3] = {d[0] / L, d[1] / L, d[2] / L};
  const double lo[3] = {-h[0], -h[1], -h[2]};
  double local[3], t;
  uint16_t axis, minFace;
  // The direction has unit length, so t is a distance and can be held against L; a face beyond the
  // end of the segment is a miss.
  if (!IxRayAABBIntersect(lo, h, p0, u, local, &t, &axis, &minFace) || t > L) return 0;
  double p[3];
  ZancPair::toWorld(T, local, p);
  // The face normal is the box axis of the hit, negated for a min face, so it points out of the
  // box even when the segment started inside.
  const double s = minFace ? -1.0 : 1.0;
  const double n[3] = {s * T[4 * axis], s * T[4 * axis + 1], s * T[4 * axis + 2]};
  setHit(hit, p, n, t);
  return 1;
}

// Projects the centre on the segment: b is the distance along it to the closest approach, and w2 -
// b * b the squared distance left at that point. From outside the entry at b - root is taken, from
// inside the exit at b + root. For radius 1 and a centre 5 ahead, b = 5, w2 = 25 and root = 1, so
// t = 4; starting at the centre gives t = 1.
bool IxRaySphereIntersect(const double* T, double r, const double p0[3], const double p1[3], ZancLineSegHit* hit) {
  const double D[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double L = std::sqrt(ZancPair::dot(D, D));
  if (L < 1e-14) return false;
  const double u[3] = {D[0] / L, D[1] / L, D[2] / L};
  const double c[3] = {T[12], T[13], T[14]};
  const double w[3] = {c[0] - p0[0], c[1] - p0[1], c[2] - p0[2]};
  const double b = ZancPair::dot(w, u), w2 = ZancPair::dot(w, w);
  const bool outside = w2 > r * r;
  // Misses are a sphere behind an outside start, or a line that passes farther off than the
  // radius. The second test also keeps the root below from going negative.
  if ((b < 0.0 && outside) || w2 - b * b > r * r) return false;
  const double root = std::sqrt(r * r - (w2 - b * b));
  const double t = outside ? b - root : b + root;
  if (t > L) return false;
  const double p[3] = {p0[0] + t * u[0], p0[1] + t * u[1], p0[2] + t * u[2]};
  // The point lies at distance r from the centre, so dividing by r gives a unit normal, which
  // points outward for exits too.
  const double n[3] = {(p[0] - c[0]) / r, (p[1] - c[1]) / r, (p[2] - c[2]) / r};
  setHit(hit, p, n, t);
  return true;
}

int32_t ZancSphereLineSegIntersect(ZancModel* model, const double start[3], const double end[3], ZancLineSegHit* hit,
                                   void*) {
  const double r = reinterpret_cast<const ZancSphere*>(model->geometry)->radius;
  return IxRaySphereIntersect(frameOf(model), r, start, end, hit) ? 1 : 0;
}

// The plane is z = 0 of its frame, so the two local heights decide everything: both strictly on
// one side is a miss, and an end exactly on the plane counts as a hit.
int32_t ZancPlaneLineSegIntersect(ZancModel* model, const double start[3], const double end[3], ZancLineSegHit* hit,
                                  void*) {
  const double* T = frameOf(model);
  double p0[3], p1[3];
  toLocal(T, start, p0);
  toLocal(T, end, p1);
  const double z0 = p0[2], z1 = p1[2];
  if ((z0 > 0.0 && z1 > 0.0) || (z0 < 0.0 && z1 < 0.0)) return 0;
  // A segment parallel to the plane, even one lying in it, has no single crossing point.
  if (std::fabs(z1 - z0) < 1e-14) return 0;
  // The crossing lies at fraction -f of the segment. Heights 2 and -2 give f = 2 / -4 = -0.5, so
  // the point is halfway.
  const double f = z0 / (z1 - z0);
  const double local[3] = {p0[0] - f * (p1[0] - p0[0]), p0[1] - f * (p1[1] - p0[1]), 0.0};
  const double D[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
  const double L = std::sqrt(ZancPair::dot(D, D));
  double p[3];
  ZancPair::toWorld(T, local, p);
  const double distance = L * -f;
  // The normal is the plane's z axis from either side; the sign of the distance tells the side
  // instead. A start below the plane gets a negative one: heights -2 and 2 give -0.5 * L.
  setHit(hit, p, T + 8, z0 < 0.0 ? -distance : distance);
  return 1;
}

// Solves for the fraction s of the segment, first on the endless side surface, then on the two
// caps. For r = 1, h = 1 and a segment from (3, 0, 0) to (-3, 0, 0), a = 36, b = -36 and disc =
// 144, so the roots are 2/3 and 1/3; the smaller one gives the point (1, 0, 0) at distance 2.
int32_t ZancCylinderLineSegCore(const double* T, double r, double h, const double start[3], const double end[3],
                                ZancLineSegHit* hit) {
  if (h < 1e-14) return 0;
  double p0[3], p1[3];
  toLocal(T, start, p0);
  toLocal(T, end, p1);
  const double d[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double a = d[0] * d[0] + d[1] * d[1];
  const double b = 2.0 * (p0[0] * d[0] + p0[1] * d[1]);
  const double disc = b * b - 4.0 * a * (p0[0] * p0[0] + p0[1] * p0[1] - r * r);
  double best = DBL_MAX;
  bool sideValid = false;
  // A root counts only within the segment and between the caps. The negated test also turns away
  // NaN.
  auto onSide = [&](double s) {
    if (!(s >= 0.0 && s <= 1.0)) return false;
    const double z = p0[2] + s * d[2];
    return z >= -h && z <= h;
  };
  double s = 0.0;
  bool found = false;
  // Which surface was hit, kept rather than read back from the hit point: that point, recomputed
  // in the cylinder's frame, can land a rounding inside the cap's height.
  double capSign = 0.0;
  // With a close to 0 the segment runs along the axis and never crosses the side, so only the caps
  // are left.
  if (disc >= 0.0 && std::fabs(a) > 1e-14) {
    const double q = std::sqrt(disc);
    const double s1 = (q - b) / (2.0 * a), s2 = (-b - q) / (2.0 * a);
    const bool v1 = onSide(s1), v2 = onSide(s2);
    // If both side crossings are valid, the segment enters and leaves through the side, and no cap
    // can come first. With just one, a cap may lie before it, so that root goes into best and the
    // caps compete with it.
    if (v1 && v2) {
      s = std::fmin(s1, s2);
      found = true;
    } else if (v1 || v2) {
      best = v1 ? s1 : s2;
      sideValid = true;
    }
  }
  if (!found) {
    if (std::fabs(d[2]) < 1e-14 && sideValid) {
      s = best;
    } else {
      if (std::fabs(d[2]) >= 1e-14) {
        // A cap wins only if it is crossed inside the disc and before the best so far; capSign
        // then records which one, and it doubles as the choice of normal below.
        for (double zc : {-h, h}) {
          const double sc = (zc - p0[2]) / d[2];
          if (!(sc >= 0.0 && sc <= 1.0)) continue;
          const double x = p0[0] + sc * d[0], y = p0[1] + sc * d[1];
          if (x * x + y * y <= r * r && sc < best) {
            best = sc;
            capSign = zc < 0.0 ? -1.0 : 1.0;
          }
        }
      }
      if (best == DBL_MAX) return 0;
      s = best;
    }
  }
  const double local[3] = {p0[0] + s * d[0], p0[1] + s * d[1], p0[2] + s * d[2]};
  double p[3], n[3];
  ZancPair::toWorld(T, local, p);
  if (capSign == 0.0) {
    const double rho = std::sqrt(local[0] * local[0] + local[1] * local[1]);
    // A point exactly on the axis has no radial direction, so x is used and a division by zero
    // avoided.
    const double radial[3] = {rho > 0.0 ? local[0] / rho : 1.0, rho > 0.0 ? local[1] / rho : 0.0, 0.0};
    ZancPair::rotate(T, radial, n);
  } else {
    for (int k = 0; k < 3; ++k) n[k] = capSign * T[8 + k];
  }
  // The length is taken in the local frame, which equals the world length as long as the transform
  // does not scale.
  setHit(hit, p, n, std::sqrt(ZancPair::dot(d, d)) * s);
  return 1;
}

int32_t ZancCylinderLineSegIntersect(ZancModel* model, const double start[3], const double end[3],
                                     ZancLineSegHit* hit, void*) {
  const ZancCylinder* c = reinterpret_cast<const ZancCylinder*>(model->geometry);
  return ZancCylinderLineSegCore(frameOf(model), c->radius, c->halfHeight, start, end, hit);
}

int32_t ZancCapsuleLineSegIntersect(ZancModel* model, const double start[3], const double end[3], ZancLineSegHit* hit,
                                    void*) {
  const ZancCapsule* c = reinterpret_cast<const ZancCapsule*>(model->geometry);
  const double* T = frameOf(model);
  const double r = c->radius, h = c->halfLength;
  // A capsule without length is a sphere.
  if (h < 1e-14) return IxRaySphereIntersect(T, r, start, end, hit) ? 1 : 0;
  double p0[3], p1[3];
  toLocal(T, start, p0);
  toLocal(T, end, p1);
  const double d[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double L2 = ZancPair::dot(d, d);
  // The two sets of roots below divide by this squared length or by its x and y part.
  if (L2 < 1e-28) return 0;
  // The first crossing of the surface, entry or exit alike: the side between the end circles
  // and the outer halves of the end spheres. The discs where they meet lie inside the capsule,
  // and the inner halves of the end spheres too, so neither may answer.
  double best = DBL_MAX;
  double nl[3] = {0.0, 0.0, 0.0};
  // Keeps the smallest valid fraction and the local normal that belongs to it. A centreZ of 0
  // means the side, whose normal has no z part; the end spheres pass plus or minus h, which cannot
  // be 0 because shorter capsules were handled as spheres above.
  auto take = [&](double s, const double centreZ) {
    if (!(s >= 0.0 && s <= 1.0) || !(s < best)) return;
    best = s;
    const double q[3] = {p0[0] + s * d[0], p0[1] + s * d[1], p0[2] + s * d[2] - centreZ};
    const double l = std::sqrt(centreZ == 0.0 ? q[0] * q[0] + q[1] * q[1] : ZancPair::dot(q, q));
    nl[0] = l > 0.0 ? q[0] / l : 1.0;
    nl[1] = l > 0.0 ? q[1] / l : 0.0;
    nl[2] = centreZ == 0.0 || !(l > 0.0) ? 0.0 : q[2] / l;
  };
  const double a = d[0] * d[0] + d[1] * d[1];
  if (a > 1e-28) {
    const double b = p0[0] * d[0] + p0[1] * d[1];
    // Here b is half the usual linear coefficient, so the factors 4 and 2 drop out of the
    // discriminant and the roots; the end spheres below use the same form.
    const double disc = b * b - a * (p0[0] * p0[0] + p0[1] * p0[1] - r * r);
    if (disc >= 0.0) {
      const double q = std::sqrt(disc);
      for (double s : {(-b - q) / a, (-b + q) / a})
        if (std::fabs(p0[2] + s * d[2]) <= h) take(s, 0.0);
    }
  }
  // Both roots of each end sphere are tried, but only points at or beyond the end circle count.
  // For r = 1, h = 2 and a segment from (0, 0, 5) to (0, 0, -5), the upper sphere gives 0.2 and
  // 0.4: z = 3 is kept, z = 1 is inside the capsule and dropped, and the distance is 2. The limits
  // of side and spheres both include z = h, so there is no gap at the seam.
  for (double side : {1.0, -1.0}) {
    const double w[3] = {p0[0], p0[1], p0[2] - side * h};
    const double b = ZancPair::dot(w, d);
    const double disc = b * b - L2 * (ZancPair::dot(w, w) - r * r);
    if (disc < 0.0) continue;
    const double q = std::sqrt(disc);
    for (double s : {(-b - q) / L2, (-b + q) / L2})
      if (side * (p0[2] + s * d[2]) >= h) take(s, side * h);
  }
  if (best == DBL_MAX) return 0;
  const double local[3] = {p0[0] + best * d[0], p0[1] + best * d[1], p0[2] + best * d[2]};
  double p[3], n[3];
  ZancPair::toWorld(T, local, p);
  ZancPair::rotate(T, nl, n);
  setHit(hit, p, n, best * std::sqrt(L2));
  return 1;
}

int32_t ZancConeLineSegIntersect(ZancModel* model, const double start[3], const double end[3], ZancLineSegHit* hit,
                                 void*) {
  const ZancCone* c = reinterpret_cast<const ZancCone*>(model->geometry);
  const double* T = frameOf(model);
  const double a = c->apexHeight, b = c->baseDepth, R = c->baseRadius;
  if (a + b < 1e-14) return 0;
  // The slope k makes the radius at height z equal to k * (a - z). With a = 3, b = 1 and R = 2, k
  // is 0.5: radius 2 at the base z = -1 and 0 at the apex.
  const double k = R / (a + b), k2 = k * k;
  double P[3], p1[3];
  toLocal(T, start, P);
  toLocal(T, end, p1);
  const double E[3] = {p1[0] - P[0], p1[1] - P[1], p1[2] - P[2]};
  // Coefficients of x² + y² = k² (a - z)² along the segment. For the cone above and a segment from
  // (4, 0, 1) to (-4, 0, 1) they are 64, -64 and 15, disc is 256, and the first root 0.375 gives x
  // = 1, the radius at that height.
  const double qa = E[0] * E[0] + E[1] * E[1] - k2 * E[2] * E[2];
  const double qb = 2.0 * (P[0] * E[0] + P[1] * E[1] + k2 * (a - P[2]) * E[2]);
  const double qc = P[0] * P[0] + P[1] * P[1] - k2 * (a - P[2]) * (a - P[2]);
  const double disc = qb * qb - 4.0 * qa * qc;
  double best = DBL_MAX;
  bool onBase = false;
  if (disc >= 0.0 && std::fabs(qa) > 1e-14) {
    const double q = std::sqrt(disc);
    for (double t : {(-qb - q) / (2.0 * qa), (-qb + q) / (2.0 * qa)}) {
      // The equation also describes a mirrored cone above the apex, and the surface goes on below
      // the base; the height range cuts off both.
      const double z = P[2] + t * E[2];
      if (t >= 0.0 && t <= 1.0 && z >= -b && z <= a && t < best) best = t;
    }
  }
  // The base disc competes whenever the segment is not parallel to it.
  if (std::fabs(E[2]) >= 1e-14) {
    const double tb = (-b - P[2]) / E[2];
    if (tb >= 0.0 && tb <= 1.0 && tb < best) {
      const double x = P[0] + tb * E[0], y = P[1] + tb * E[1];
      // The rim itself is left to the side surface, hence the strict comparison.
      if (x * x + y * y < R * R) {
        best = tb;
        onBase = true;
      }
    }
  }
  if (best == DBL_MAX) return 0;
  const double local[3] = {P[0] + best * E[0], P[1] + best * E[1], P[2] + best * E[2]};
  double n[3], nl[3];
  if (onBase) {
    nl[0] = nl[1] = 0.0;
    nl[2] = -1.0;
  } else {
    const double rho = std::sqrt(local[0] * local[0] + local[1] * local[1]);
    if (rho > 0.0) {
      nl[0] = local[0] / rho;
      nl[1] = local[1] / rho;
    } else {
      // At the apex there is no radial direction, so the normal becomes the cone's axis.
      nl[0] = nl[1] = 0.0;
    }
    // (radial, k) is perpendicular to the slanted side, which falls by a + b over a run of R.
    nl[2] = k;
    const double l = std::sqrt(ZancPair::dot(nl, nl));
    for (double& x : nl) x /= l;
  }
  ZancPair::rotate(T, nl, n);
  double p[3];
  ZancPair::toWorld(T, local, p);
  setHit(hit, p, n, best * std::sqrt(ZancPair::dot(E, E)));
  return 1;
}

bool IxSegmentRectEntry(const double x[2], const double y[2], const double a[2], const double b[2], double* entry) {
  auto inside = [&](const double p[2]) { return p[0] >= x[0] && p[0] <= x[1] && p[1] >= y[0] && p[1] <= y[1]; };
  const double corners[4][2] = {{x[0], y[0]}, {x[1], y[0]}, {x[1], y[1]}, {x[0], y[1]}};
  const double d[2] = {b[0] - a[0], b[1] - a[1]};
  // Any value above 1 works as "no crossing yet", since fractions end at 1.
  double first = 2.0;
  bool crosses = false;
  for (int i = 0; i < 4; ++i) {
    const double* c0 = corners[i];
    const double* c1 = corners[(i + 1) % 4];
    const double e[2] = {c1[0] - c0[0], c1[1] - c0[1]};
    const double det = d[0] * e[1] - d[1] * e[0];
    // A side parallel to the segment gives no single crossing; a segment running along it still
    // meets the neighbouring sides at the corners.
    if (std::fabs(det) < 1e-14) continue;
    const double w[2] = {c0[0] - a[0], c0[1] - a[1]};
    // s is the fraction along the segment and u the one along the side; both must lie in 0 to 1.
    const double s = (w[0] * e[1] - w[1] * e[0]) / det, u = (w[0] * d[1] - w[1] * d[0]) / det;
    if (s < 0.0 || s > 1.0 || u < 0.0 || u > 1.0) continue;
    crosses = true;
    if (s < first) first = s;
  }
  if (inside(a)) {
    *entry = 0.0;
    return inside(b) || crosses;
  }
  if (first < 1.0 || (crosses && first <= 1.0)) {
    *entry = first;
    return true;
  }
  return false;
}

// The yes-or-no form used to choose the next grid cell; one end inside is enough, and borders
// count.
bool IxSegmentRectTouch(const double x[2], const double y[2], const double a[2], const double b[2]) {
  auto inside = [&](const double p[2]) { return p[0] >= x[0] && p[0] <= x[1] && p[1] >= y[0] && p[1] <= y[1]; };
  if (inside(a) && inside(b)) return true;
  double t;
  if (inside(a) || inside(b)) return true;
  return IxSegmentRectEntry(x, y, a, b, &t);
}

// Tests the two triangles of one cell, split along the diagonal from the h10 corner to the h01
// corner. Returns 0 for a miss, 1 for the triangle at h00 and 2 for the one at h11; the caller
// builds its feature index from this.
int32_t IxSegmentGridCell(const double x[2], const double y[2], double h00, double h10, double h11, double h01,
                          const double* T, const double p0[3], const double p1[3], ZancLineSegHit* hit) {
  const double dx = x[1] - x[0], dy = y[1] - y[0];
  const double D[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double none = -DBL_MAX;
  struct Tri {
    double origin[3];
    double m[3];
    bool upper;
  };
  // m is the cross product of two triangle edges, not yet of unit length. Its z part is dx * dy,
  // so with positive cell sizes the normals point up. With dx = dy = 1, h00 = h01 = 0 and h10 = 1
  // the lower one is (-1, 0, 1).
  const Tri tris[2] = {{{x[0], y[0], h00}, {-(h10 - h00) * dy, -(h01 - h00) * dx, dx * dy}, false},
                       {{x[1], y[1], h11}, {-(h11 - h01) * dy, -(h11 - h10) * dx, dx * dy}, true}};
  // A height of -DBL_MAX marks a missing sample. It removes just the triangles that use it: a
  // missing h11 leaves the lower one in place.
  const bool missing[2] = {h00 == none || h10 == none || h01 == none, h10 == none || h11 == none || h01 == none};
  double bestT = 2.0, bestPoint[3] = {0, 0, 0}, bestNormal[3] = {0, 0, 1};
  int32_t which = 0;
  for (int i = 0; i < 2; ++i) {
    if (missing[i]) continue;  // no ground under a missing tile
    const Tri& tr = tris[i];
    const double md = ZancPair::dot(tr.m, D);
    if (!(std::fabs(md) > 1e-14)) continue;
    const double w[3] = {tr.origin[0] - p0[0], tr.origin[1] - p0[1], tr.origin[2] - p0[2]};
    const double t = ZancPair::dot(tr.m, w) / md;
    if (t < 0.0 || t > 1.0 || !(t < bestT)) continue;
    const double cx = p0[0] + t * D[0], cy = p0[1] + t * D[1];
    // Position in the cell as fractions: (0.25, 0.25) sums to 0.5 and belongs to the lower
    // triangle, (0.75, 0.75) to the upper. The tolerance lets both accept the diagonal, so a hit
    // there cannot fall between them.
    const double u = (cx - x[0]) / dx, v = (cy - y[0]) / dy, tol = 1e-14;
    const bool in = tr.upper ? (u + v >= 1.0 - tol && u <= 1.0 + tol && v <= 1.0 + tol)
                             : (u >= -tol && v >= -tol && u + v <= 1.0 + tol);
    if (!in) continue;
    bestT = t;
    bestPoint[0] = cx;
    bestPoint[1] = cy;
    bestPoint[2] = p0[2] + t * D[2];
    const double l = std::sqrt(ZancPair::dot(tr.m, tr.m));
    for (int k = 0; k < 3; ++k) bestNormal[k] = tr.m[k] / l;
    which = i + 1;
  }
  if (!which) return 0;
  const double rel[3] = {bestPoint[0] - p0[0], bestPoint[1] - p0[1], bestPoint[2] - p0[2]};
  double p[3], n[3];
  ZancPair::toWorld(T, bestPoint, p);
  ZancPair::rotate(T, bestNormal, n);
  setHit(hit, p, n, std::sqrt(ZancPair::dot(rel, rel)));
  return which;
}

int32_t ZancHeightFieldLineSegIntersect(ZancModel* model, const double start[3], const double end[3],
                                        ZancLineSegHit* hit, void*) {
  const ZancHeightFieldQueryInterface* hf = reinterpret_cast<const ZancHeightFieldQueryInterface*>(model->geometry);
  const double* T = frameOf(model);
  double p0[3], p1[3];
  toLocal(T, start, p0);
  toLocal(T, end, p1);
  const KyMath::Vector3T<double> lo(std::fmin(p0[0], p1[0]), std::fmin(p0[1], p1[1]), std::fmin(p0[2], p1[2]));
  const KyMath::Vector3T<double> hi(std::fmax(p0[0], p1[0]), std::fmax(p0[1], p1[1]), std::fmax(p0[2], p1[2]));
  // Only the patch under the segment's bounds is asked for, and all indices below count within
  // that patch.
  const CxRGHeightField_* g = hf->getHeightPatch(lo, hi);
  if (!g || !g->heights) return 0;
  hit->model = model;
  // A segment wholly above or below the patch's height range needs no walk.
  if (std::fmax(p0[2], p1[2]) < g->minHeight || std::fmin(p0[2], p1[2]) > g->maxHeight) return 0;
  const double rx[2] = {g->originX, g->originX + g->extentX}, ry[2] = {g->originY, g->originY + g->extentY};
  const double a[2] = {p0[0], p0[1]}, b[2] = {p1[0], p1[1]};
  double te;
  if (!IxSegmentRectEntry(rx, ry, a, b, &te)) return 0;
  const double D[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const int sx = D[0] < 0.0 ? -1 : 1, sy = D[1] < 0.0 ? -1 : 1;
  // Clamped in double before the conversion: a point off the grid never makes a wild index.
  auto cellOf = [](double v, double inv, int32_t cells) {
    double c = std::trunc(v * inv);
    if (!(c >= 0.0)) c = 0.0;
    if (c > cells - 1) c = cells - 1;
    return static_cast<int32_t>(c);
  };
  // The tiny push past the entry point helps the first cell lie inside the grid and not on its
  // border.
  int32_t i = cellOf(p0[0] + (te + 1e-14) * D[0] - g->originX, g->invCellSizeX, g->cellsX);
  int32_t j = cellOf(p0[1] + (te + 1e-14) * D[1] - g->originY, g->invCellSizeY, g->cellsY);
  // Each step moves on in the direction of the segment on at least one axis, so a walk cannot need
  // more steps than this.
  const int32_t limit = g->cellsX + g->cellsY + 2;
  for (int32_t step = 0; step <= limit; ++step) {
    const double cx[2] = {g->originX + i * g->cellSizeX, g->originX + (i + 1) * g->cellSizeX};
    const double cy[2] = {g->originY + j * g->cellSizeY, g->originY + (j + 1) * g->cellSizeY};
    const int32_t cell = j * g->cellsX + i;
    // Holes are walked through, not tested: ground beyond a hole is still found.
    if (!(g->cellHoles && g->cellHoles[cell])) {
      const double* H = g->heights;
      // Heights are stored per corner in rows of countX, cells in rows of cellsX, so the two
      // indices must not be mixed.
      const int32_t v = j * g->countX + i;
      const int32_t which =
          IxSegmentGridCell(cx, cy, H[v], H[v + 1], H[v + 1 + g->countX], H[v + g->countX], T, p0, p1, hit);
      if (which) {
        // Two features per cell: the upper triangle of cell 3 is 2 * 3 + 1 = 7.
        hit->featureIndex = 2 * cell + (which - 1);
        return 1;
      }
    }
    // Candidates are the neighbour in x, then in y, then the diagonal one, and the first that the
    // segment touches is taken. Since sx and sy are fixed, the walk never turns back.
    const int32_t next[3][2] = {{i + sx, j}, {i, j + sy}, {i + sx, j + sy}};
    bool moved = false;
    for (const auto& n : next) {
      if (n[0] < 0 || n[0] >= g->cellsX || n[1] < 0 || n[1] >= g->cellsY) continue;
      const double nx[2] = {g->originX + n[0] * g->cellSizeX, g->originX + (n[0] + 1) * g->cellSizeX};
      const double ny[2] = {g->originY + n[1] * g->cellSizeY, g->originY + (n[1] + 1) * g->cellSizeY};
      if (!IxSegmentRectTouch(nx, ny, a, b)) continue;
      i = n[0];
      j = n[1];
      moved = true;
      break;
    }
    // No neighbour inside the patch is touched, so the segment has ended or left the grid.
    if (!moved) return 0;
  }
  return 0;
}
