/*
 * Collides a sphere, box, capsule or cylinder with the inside of a cylindrical hole whose two ends
 * can each be capped or open. Each routine takes the shape into the hole's frame, where the hole
 * is |z| <= h within radius R, rejects clear cases, then gathers contacts with the wall, the
 * closed caps and the rims of open ends. The box, capsule and cylinder routines collect them in a
 * fixed buffer, which finish takes to world space and reduces; the sphere, with at most two,
 * writes to the result directly. Penetration is a negative separation, and wall normals point
 * outward into the solid.
 */
#include "ZancCylinderHole.h"

#include <cmath>
#include <utility>

#include "ZancCircleSearch.h"
#include "ZancContactSimplify.h"
#include "framework/ZancPairRoutine.h"
#include "ZancPrimitives.h"
#include "ZancSegmentClip.h"

namespace {

constexpr uint32_t kTopOpen = 1u;
constexpr uint32_t kBottomOpen = 2u;

struct Bore {
  double R, h;
  bool topOpen, bottomOpen;
  // s is the sign of the cap's side, +1 for the top and -1 for the bottom.
  bool capOpen(double s) const { return s > 0.0 ? topOpen : bottomOpen; }
};

Bore boreOf(const ZancModelPair* pair) {
  const ZancCylinderHole* g = reinterpret_cast<const ZancCylinderHole*>(pair->model[0]->geometry);
  return {g->radius, g->halfHeight, (g->removedEndMask & kTopOpen) != 0, (g->removedEndMask & kBottomOpen) != 0};
}

// A fixed stack buffer that stops adding at its size: more contacts than it holds are dropped,
// never written past it.
template <int N>
struct PointBuffer {
  ZancContact c[N];
  int32_t n = 0;
  void add(const double p[3], const double nrm[3], double depth, uint16_t surface, int32_t indexB = 0) {
    // Earlier contacts win when the buffer is full, so the order in which a routine adds them
    // matters.
    if (n >= N) return;
    ZancPair::setContact(c[n++], p, nrm, depth, 0, surface, 0, indexB);
  }
};

inline double len2(double x, double y) { return x * x + y * y; }

// The extent along a unit direction of a cylinder (radius r, half height hh) whose axis makes
// cosine c with it.
inline double cylinderExtent(double r, double hh, double c) {
  // Rounding can push c just past 1, so the square is held at 0 before the root. With r = 1, hh =
  // 2 and c = 0.6 the extent is 1.2 + 0.8 = 2.
  const double s2 = 1.0 - c * c;
  return hh * std::fabs(c) + r * std::sqrt(s2 > 0.0 ? s2 : 0.0);
}

// Contacts marked as lying on the shape move onto the hole's surface; then all go to world and
// are reduced into the result with their summed normal.
template <int N>
int32_t finish(ZancIntersectResult* result, const double* TA, PointBuffer<N>& b, bool moveShapePoints) {
  for (int32_t i = 0; i < b.n; ++i) {
    ZancContact& c = b.c[i];
    if (moveShapePoints && c.surfaceIndex == 1) {
      // The separation is negative, so this steps back against the normal. With R = 1, a corner at
      // radius 1.1 has separation -0.1 and lands on the wall at 1.0.
      for (int k = 0; k < 3; ++k) c.position[k] += c.separation * c.normal[k];
      c.surfaceIndex = 0;
    }
  }
  ZancPair::reduceFromFrame(result, TA, b.c, b.n);
  return 1;
}

// Segment p0 + s d (0 < s < 1) crossing z = zp outside the radius, within the penetration estimate.
template <int N>
bool rimPlaneCrossing(const double p0[3], const double d[3], double R, double zp, double lim, PointBuffer<N>& b) {
  if (d[2] == 0.0) return false;
  const double s = (zp - p0[2]) / d[2];
  if (!(s > 0.0 && s < 1.0)) return false;
  const double w[3] = {p0[0] + s * d[0], p0[1] + s * d[1], zp};
  const double rw = std::sqrt(len2(w[0], w[1]));
  // lim is the negative separation of the shallowest overlap, so an overhang of -lim or more is
  // not taken as the way out.
  if (!(rw > R && rw - R < -lim)) return false;
  if (rw - R < R) {
    const double n[3] = {w[0] / rw, w[1] / rw, 0.0};
    b.add(w, n, R - rw, 1);
  }
  return true;
}

// One straight edge of a shape against the side wall, the rims and open caps.
template <int N>
void holeEdge(const double p0[3], const double p1[3], const Bore& H, double cz, double lim, double outerSq,
              PointBuffer<N>& b) {
  const double R = H.R, h = H.h;
  const double d[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  double smin = 0.0, smax = 1.0;
  uint8_t entry = 255, exit = 255;
  bool topRim = false, bottomRim = false;
  if (IxSegmentCylinderClip(&smin, &smax, p0, d, R, h, &entry, &exit)) {
    if (smin <= 0.0 && smax >= 1.0) return;  // the edge lies inside
    // An end of 1 means that p1 lies inside and is no crossing; 0 makes the s > 0 test below skip
    // it, as it does a start at p0.
    if (smax == 1.0) smax = 0.0;
    const double dl = std::sqrt(ZancPair::dot(d, d));
    const double outer = std::sqrt(outerSq);
    const double params[2] = {smin, smax};
    const uint8_t codes[2] = {entry, exit};
    for (int e = 0; e < 2; ++e) {
      const double s = params[e];
      if (!(s > 0.0) || codes[e] != 0) continue;
      const double q[3] = {p0[0] + s * d[0], p0[1] + s * d[1], p0[2] + s * d[2]};
      for (int side = 0; side < 2; ++side) {
        const double sg = side == 0 ? 1.0 : -1.0;
        const double zq = sg * q[2];  // height towards this side's cap
        // Only the half of the hole that holds the crossing is looked at, so one crossing is
        // measured against one cap.
        if (!(zq > 0.0 && zq < h)) continue;
        bool rim = false;
        if (d[2] != 0.0) {
          const double s2 = (sg * h - p0[2]) / d[2];
          if (s2 > 0.0 && s2 < 1.0) {
            const double w[3] = {p0[0] + s2 * d[0], p0[1] + s2 * d[1], sg * h};
            const double rw = std::sqrt(len2(w[0], w[1]));
            // The radial way out is used when the overhang at the cap plane is shorter than the
            // distance up to that plane. With R = h = 1, rw = 1.1 and zq = 0.7, 0.3 > 0.1 gives a
            // radial contact of depth -0.1.
            if (rw > R && h - zq > rw - R) {
              if (rw - R < R) {
                const double n[3] = {w[0] / rw, w[1] / rw, 0.0};
                b.add(w, n, R - rw, 1);
              }
              // Set even when the overhang was too large for a contact, so that the plane test at
              // the end does not take up the same crossing again.
              rim = true;
              (side == 0 ? topRim : bottomRim) = true;
            }
          }
        }
        // Edges steeper than 30 degrees from the horizontal get no axial contact.
        if (!rim && H.capOpen(sg) && !(dl > 0.0 && std::fabs(d[2] / dl) > 0.5)) {
          // The shape is pushed out through the open end when that is the shorter way. With R = h
          // = 1, outer = 1.3 and zq = 0.9, 0.3 > 0.1 gives depth -0.1.
          if (outer - R > h - zq) {
            const double n[3] = {0.0, 0.0, -sg};
            b.add(q, n, zq - h, 1);
          }
        }
      }
    }
  }
  // At a closed cap the crossing counts only while the shape's centre is on the inner side of the
  // cap plane.
  if (!topRim && (H.topOpen || cz < h)) rimPlaneCrossing(p0, d, R, h, lim, b);
  if (!bottomRim && (H.bottomOpen || cz > -h)) rimPlaneCrossing(p0, d, R, -h, lim, b);
}

// The pose of an axial shape in the hole and its rejection against the hole (the shape taken as
// a cylinder of radius r and half height hh). Fills sigma, w and m for a tilted shape.
struct AxialPose {
  double t[3], n[3], B0[3], B1[3];
  // sigma is the sine of the angle between the two axes, rhoT the distance of the shape's centre
  // from the hole's axis.
  double sigma, rhoT;
  double w[3], m[3];  // horizontal unit across the axis, and m = w x n
  double radial[2];   // the parallel shape's radial direction
};

AxialPose axialPose(const double* rel) {
  AxialPose P;
  for (int k = 0; k < 3; ++k) {
    P.B0[k] = rel[k];
    P.B1[k] = rel[4 + k];
    P.n[k] = rel[8 + k];
    P.t[k] = rel[12 + k];
  }
  P.sigma = std::sqrt(len2(P.n[0], P.n[1]));
  P.rhoT = std::sqrt(len2(P.t[0], P.t[1]));
  if (P.sigma > 0.0) {
    P.w[0] = -P.n[1] / P.sigma;
    P.w[1] = P.n[0] / P.sigma;
  } else {
    // With parallel axes every horizontal direction is across the axis, so x is taken and the
    // division avoided.
    P.w[0] = 1.0;
    P.w[1] = 0.0;
  }
  P.w[2] = 0.0;
  // m lies in the shape's end planes along their steepest line, so a centre plus or minus r m is
  // the highest or lowest point of an end circle. For n = (0.5, 0, 0.866), m is (0.866, 0, -0.5).
  P.m[0] = P.w[1] * P.n[2] - P.w[2] * P.n[1];
  P.m[1] = P.w[2] * P.n[0] - P.w[0] * P.n[2];
  P.m[2] = P.w[0] * P.n[1] - P.w[1] * P.n[0];
  // Near the hole's axis the radial direction is undefined, so x stands in for it.
  if (P.rhoT < 1e-5) {
    P.radial[0] = 1.0;
    P.radial[1] = 0.0;
  } else {
    P.radial[0] = P.t[0] / P.rhoT;
    P.radial[1] = P.t[1] / P.rhoT;
  }
  return P;
}

// True when the shape is apart from the hole or (parallel) wholly inside it.
bool axialRejected(const AxialPose& P, const Bore& H, double r, double hh) {
  const double R = H.R, h = H.h;
  // Under a sine of 0.001, about 0.06 degrees, the axes are treated as parallel. Callers use the
  // same threshold to choose between rim and cap contacts, so the two must change together.
  if (P.sigma >= 0.001) {
    if (std::fabs(P.t[2]) > h + cylinderExtent(r, hh, P.sigma)) return true;
    const double horizontal[3] = {P.n[0] / P.sigma, P.n[1] / P.sigma, 0.0};
    const double* axes[3] = {horizontal, P.n, P.m};
    for (const double* a : axes) {
      // Separating axis test: the shapes are apart when the centre distance along an axis exceeds
      // the sum of both extents.
      const double reach = cylinderExtent(R, h, a[2]) + cylinderExtent(r, hh, ZancPair::dot(a, P.n));
      if (std::fabs(ZancPair::dot(P.t, a)) > reach) return true;
    }
    return false;
  }
  if (std::fabs(P.t[2]) > hh + h) return true;
  if (P.rhoT > R + r) return true;
  // Wholly inside needs a gap at both the wall and the caps. With R = 1, r = 0.4 and rhoT = 0.5
  // the wall gap is 0.1; exact contact is not rejected.
  return P.rhoT + r < R && hh + std::fabs(P.t[2]) < h;
}

// Both ends beyond the same cap plane and outside the radius of a nearly horizontal shape.
bool endsOutsideBeyondOneCap(const double ends[2][3], const Bore& H, double nz) {
  if (!(std::fabs(nz) < 0.1)) return false;
  for (int e = 0; e < 2; ++e)
    if (!(std::fabs(ends[e][2]) > H.h) || !(len2(ends[e][0], ends[e][1]) > H.R * H.R)) return false;
  return (ends[0][2] > 0.0) == (ends[1][2] > 0.0);
}

inline bool insideContainer(const double p[3], const Bore& H) {
  // The boundary counts as inside.
  return std::fabs(p[2]) <= H.h && len2(p[0], p[1]) <= H.R * H.R;
}

// Rims of the open caps met by a tilted shape, or one reaching the radius: the rim points inside
// the shape's straight part (radius r, half length hh).
template <int N>
void openRims(const AxialPose& P, const Bore& H, double r, double hh, PointBuffer<N>& b) {
  const double R = H.R, h = H.h;
  const double* axes[3] = {P.B0, P.B1, P.n};
  double u[3], v[3];  // the hole's x and y axes in the shape's frame
  // The hole's x axis has as its parts in the shape's frame the x parts of the shape's three axes;
  // the same goes for y. The rim can then be searched as a circle around the shape's own axis.
  for (int k = 0; k < 3; ++k) {
    u[k] = axes[k][0];
    v[k] = axes[k][1];
  }
  for (int cap = 0; cap < 2; ++cap) {
    const double s = cap == 0 ? 1.0 : -1.0;
    if (!H.capOpen(s)) continue;
    const double c[3] = {0.0 - P.t[0], 0.0 - P.t[1], s * h - P.t[2]};
    const double o[3] = {ZancPair::dot(c, P.B0), ZancPair::dot(c, P.B1), ZancPair::dot(c, P.n)};
    // Cheap test before the search: a rim circle of radius R whose centre is farther off than this
    // cannot enter the shape.
    if (!(std::sqrt(len2(o[0], o[1])) < r + R && std::fabs(o[2]) < hh + R)) continue;
    double pts[2][3];
    // The search runs with the shape's half length and radius as limits, so each returned rim
    // point lies inside the straight part.
    const int32_t k = ZancCircleNearestToAxis(o, u, v, R, hh, r, pts);
    bool capKind = false;
    for (int i = 0; i < k; ++i) {
      const double* p = pts[i];
      const double rp = std::sqrt(len2(p[0], p[1]));
      const double dz = hh - std::fabs(p[2]);
      double position[3];
      for (int j = 0; j < 3; ++j) position[j] = P.t[j] + p[0] * P.B0[j] + p[1] * P.B1[j] + p[2] * P.n[j];
      // The smaller of the depth below the end and the depth below the side wins. With r = 1 and
      // hh = 2, a rim point at radius 0.4 and height 1.9 has 0.1 <= 0.6 and gives an axial contact
      // of depth -0.1.
      if (dz <= r - rp) {
        const double n[3] = {0.0, 0.0, -s};
        b.add(position, n, -dz, 0);
        capKind = true;
      } else if (rp > 0.0) {
        double n[3];
        for (int j = 0; j < 3; ++j) n[j] = (p[0] * P.B0[j] + p[1] * P.B1[j]) / rp;
        // Rim points already lie on the hole, hence surface 0, which finish leaves in place.
        b.add(position, n, rp - r, 0);
      }
    }
    if (capKind && std::fabs(P.n[2]) > 0.7) {
      const int32_t kc = ZancCircleRadiusCrossings(o, u, v, R, r, 0.02 * r, hh, pts);
      for (int i = 0; i < kc; ++i) {
        const double depth = hh - pts[i][2];
        if (!(depth < 0.0)) continue;  // the accepted crossings lie within the straight part
        double position[3];
        for (int j = 0; j < 3; ++j)
          position[j] = P.t[j] + pts[i][0] * P.B0[j] + pts[i][1] * P.B1[j] + pts[i][2] * P.n[j];
        const double n[3] = {0.0, 0.0, -s};
        b.add(position, n, depth, 0);
      }
    }
  }
}

// A parallel shape within the radius: four points around its axis, lifted to each end, against
// the closed caps.
template <int N>
void parallelCaps(const AxialPose& P, const Bore& H, double r, double hh, uint16_t surface, PointBuffer<N>& b) {
  const double h = H.h;
  const double wr[2] = {P.radial[0], P.radial[1]};
  // A quarter turn from wr, so the four offsets form a cross around the axis.
  const double mr[2] = {-wr[1], wr[0]};
  const double offsets[4][2] = {{r * wr[0], r * wr[1]}, {-r * wr[0], -r * wr[1]}, {r * mr[0], r * mr[1]},
                                {-r * mr[0], -r * mr[1]}};
  for (int cap = 0; cap < 2; ++cap) {
    const double s = cap == 0 ? 1.0 : -1.0;
    if (H.capOpen(s)) continue;
    // The side of the cap plane that holds the shape's centre decides which way it is pushed: back
    // into the hole, or farther out.
    const bool inside = s * P.t[2] <= h;
    // Inside: the end towards the cap; beyond it: the far end.
    const double lift = (inside ? s : -s) * hh * P.n[2];
    for (const auto& o : offsets) {
      const double p[3] = {P.t[0] + o[0], P.t[1] + o[1], P.t[2] + lift};
      const double z = s * p[2];
      if (inside && z > h) {
        const double n[3] = {0.0, 0.0, s};
        // With h = 1, a point at z = 1.05 gives depth -0.05. Surface 1, passed for a cylinder,
        // lets finish move it onto the cap plane.
        b.add(p, n, h - z, surface);
      } else if (!inside && z < h) {
        const double n[3] = {0.0, 0.0, -s};
        b.add(p, n, z - h, surface);
      }
    }
  }
}

}  // namespace

int32_t ZancCylinderHoleSphere(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  ZancPair::clear(result);
  const Bore H = boreOf(pair);
  const double R = H.R, h = H.h;
  const double r = reinterpret_cast<const ZancSphere*>(pair->model[1]->geometry)->radius;
  double rel[16];
  ZancPair::relative(TA, TB, rel);
  const double x = rel[12], y = rel[13], z = rel[14];
  const double rho2 = len2(x, y);
  // A centre beyond the radius makes no contact at any height.
  if (rho2 > R * R) return 0;
  const double rho = std::sqrt(rho2);
  // Gaps to the wall, to the cap on the centre's side, and to the opposite cap; a negative gap
  // means the sphere reaches past.
  const double sw = R - rho - r, sc = h - std::fabs(z) - r, sf = std::fabs(z) + h - r;
  if (sw > 0.0 && sc > 0.0) return 0;
  const int32_t limit = ZancPair::contactLimit(pair, result);
  double local[2][3], normals[2][3], depths[2];
  int n = 0;
  if (sw < 0.0) {
    // On the axis the wall has no nearest point: take +x, as the capsule does.
    const double ux = rho < 1e-5 ? 1.0 : x / rho, uy = rho < 1e-5 ? 0.0 : y / rho;
    // Clamping z makes the nearest wall point a rim point once the centre is past an end. With R =
    // h = 1, r = 0.5 and the centre at (0.8, 0, 1.3), the point is (1, 0, 1), L is 0.36 and the
    // depth -0.14.
    const double w[3] = {ux * R, uy * R, z < -h ? -h : (z > h ? h : z)};
    const double d[3] = {w[0] - x, w[1] - y, w[2] - z};
    const double L = std::sqrt(ZancPair::dot(d, d));
    if (L - r < 0.0 && L > 0.0) {
      for (int k = 0; k < 3; ++k) {
        local[n][k] = w[k];
        normals[n][k] = d[k] / L;
      }
      depths[n++] = L - r;
    }
  }
  if (sc < 0.0) {
    const double s = z >= 0.0 ? 1.0 : -1.0;
    if (!H.capOpen(s)) {
      // sc < -r is the same as |z| > h: the centre has passed the cap, and the normal turns round
      // so that the sphere is pushed outward.
      const bool beyond = sc < -r;
      local[n][0] = x;
      local[n][1] = y;
      local[n][2] = s * h;
      normals[n][0] = normals[n][1] = 0.0;
      normals[n][2] = beyond ? -s : s;
      depths[n++] = beyond ? std::fabs(z) - r - h : sc;
    } else if (sf < 0.0 && !H.capOpen(-s)) {
      local[n][0] = x;
      local[n][1] = y;
      local[n][2] = -s * h;
      normals[n][0] = normals[n][1] = 0.0;
      normals[n][2] = -s;
      depths[n++] = sf;
    }
  }
  double sum[3] = {0.0, 0.0, 0.0};
  int32_t stored = 0;
  for (int i = 0; i < n && stored < limit; ++i) {
    double p[3], nw[3];
    ZancPair::toWorld(TA, local[i], p);
    ZancPair::rotate(TA, normals[i], nw);
    ZancPair::setContact(result->contacts[stored++], p, nw, depths[i], 0, 0, 0, 0);
    for (int k = 0; k < 3; ++k) sum[k] += nw[k];
  }
  const double l = std::sqrt(ZancPair::dot(sum, sum));
  // Opposing normals can cancel, and the sum then stays zero rather than being divided by a zero
  // length.
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] = l > 0.0 ? sum[k] / l : 0.0;
  result->contactCount = stored;
  return 1;
}

int32_t ZancCylinderHoleBox(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  ZancPair::clear(result);
  const Bore H = boreOf(pair);
  const double R = H.R, h = H.h;
  const double* e = reinterpret_cast<const ZancBox*>(pair->model[1]->geometry)->halfExtents;
  double rel[16];
  ZancPair::relative(TA, TB, rel);
  const double* B[3] = {rel, rel + 4, rel + 8};
  const double t[3] = {rel[12], rel[13], rel[14]};

  // lim collects the largest, that is least negative, separation over the axes tested. holeEdge
  // takes it as the bound on plausible rim overhangs.
  double lim = -1e300;
  for (int i = 0; i < 3; ++i) {
    const double sep = std::fabs(ZancPair::dot(t, B[i])) - (cylinderExtent(R, h, B[i][2]) + e[i]);
    if (sep > 0.0) return 0;
    if (sep > lim) lim = sep;
  }
  {
    const double sep = std::fabs(t[2]) - (e[0] * std::fabs(B[0][2]) + e[1] * std::fabs(B[1][2]) +
                                          e[2] * std::fabs(B[2][2]) + h);
    if (sep > 0.0) return 0;
    if (sep > lim) lim = sep;
  }
  const double Ex = e[0] * std::fabs(B[0][0]) + e[1] * std::fabs(B[1][0]) + e[2] * std::fabs(B[2][0]);
  const double Ey = e[0] * std::fabs(B[0][1]) + e[1] * std::fabs(B[1][1]) + e[2] * std::fabs(B[2][1]);
  // rhoB is the half diagonal of the box's horizontal bounds, so the circle of that radius around
  // its centre covers every corner.
  const double rhoB = std::sqrt(len2(Ex, Ey)), rhoT = std::sqrt(len2(t[0], t[1]));
  {
    const double sep = rhoT - (rhoB + R);
    if (sep > 0.0) return 0;
    if (sep > lim) lim = sep;
  }

  double a[3], bb[3], k[3];
  for (int j = 0; j < 3; ++j) {
    a[j] = e[0] * B[0][j];
    bb[j] = e[1] * B[1][j];
    k[j] = e[2] * B[2][j];
  }
  double c[8][3], rho2[8];
  // The signs go round the face, so neighbours q and q + 1 differ in one sign and are joined by an
  // edge; corner i + 4 lies opposite i across the first axis. The edge table further down depends
  // on this order.
  const double sb[4] = {1, -1, -1, 1}, sk[4] = {1, 1, -1, -1};
  for (int i = 0; i < 8; ++i) {
    const double sa = i < 4 ? 1.0 : -1.0;
    for (int j = 0; j < 3; ++j) c[i][j] = t[j] + sa * a[j] + sb[i % 4] * bb[j] + sk[i % 4] * k[j];
    rho2[i] = len2(c[i][0], c[i][1]);
  }

  PointBuffer<24> buf;
  int inside = 0;
  // A box whose centre is past a closed cap is pushed out by the cap, so its corners make no wall
  // contacts.
  const bool pushedOut = (!H.topOpen && t[2] > h) || (!H.bottomOpen && t[2] < -h);
  for (int i = 0; i < 8; ++i) {
    if (rho2[i] <= R * R) {
      if (std::fabs(c[i][2]) < h) ++inside;
      continue;
    }
    if (pushedOut || std::fabs(c[i][2]) >= h) continue;
    const double rho = std::sqrt(rho2[i]);
    if (rho - R < R) {
      const double n[3] = {c[i][0] / rho, c[i][1] / rho, 0.0};
      buf.add(c[i], n, R - rho, 1);
    }
  }
  // The hole is convex, so a box with all eight corners inside lies inside completely. No contact
  // has been added at this point.
  if (inside == 8) return 0;

  if (!H.topOpen || !H.bottomOpen) {
    for (int i = 0; i < 8; ++i) {
      // Corners up to 1.1 R from the axis still count against a cap; 1.21 is the square of that.
      if (rho2[i] > 1.21 * R * R) continue;
      const double z = c[i][2];
      bool hasPlane = false;
      double zc = 0.0;
      // A negative product means that the corner and the centre lie on opposite sides of the cap
      // plane. With h = 1, a centre at 0.5 and a corner at 1.1 give delta 0.1, a normal of +z and
      // depth -0.1.
      if (!H.topOpen && (z - h) * (t[2] - h) < 0.0) {
        zc = h;
        hasPlane = true;
      }
      if (!H.bottomOpen && (z + h) * (t[2] + h) < 0.0) {
        zc = -h;
        hasPlane = true;
      }
      if (!hasPlane) continue;
      const double delta = z - zc;
      if (std::fabs(delta) > h) continue;
      const double n[3] = {0.0, 0.0, delta > 0.0 ? 1.0 : -1.0};
      buf.add(c[i], n, delta > 0.0 ? -delta : delta, 1);
    }
  }

  if (R <= rhoT + rhoB) {
    for (int q = 0; q < 4; ++q) {
      const int q1 = (q + 1) % 4;
      const int edges[3][2] = {{q, q1}, {q + 4, q1 + 4}, {q, q + 4}};
      for (const auto& ed : edges) {
        const double outerSq = rho2[ed[0]] > rho2[ed[1]] ? rho2[ed[0]] : rho2[ed[1]];
        // An edge with both corners within the radius stays within it, so it cannot meet the wall.
        if (outerSq > R * R) holeEdge(c[ed[0]], c[ed[1]], H, t[2], lim, outerSq, buf);
      }
    }
  }
  return finish(result, TA, buf, true);
}

int32_t ZancCylinderHoleCapsule(ZancModelPair* pair, ZancIntersectResult* result, const double* TA,
                                const double* TB) {
  ZancPair::clear(result);
  const Bore H = boreOf(pair);
  const double R = H.R, h = H.h;
  const ZancCapsule* cap = reinterpret_cast<const ZancCapsule*>(pair->model[1]->geometry);
  const double r = cap->radius, hc = cap->halfLength;
  double rel[16];
  ZancPair::relative(TA, TB, rel);
  const AxialPose P = axialPose(rel);
  // The capsule is tested as a cylinder whose half height includes the round ends.
  if (axialRejected(P, H, r, hc + r)) return 0;

  // Ends higher first; surface index B marks the end.
  double ends[2][3];
  int32_t endIndex[2] = {1, -1};
  for (int k = 0; k < 3; ++k) {
    ends[0][k] = P.t[k] + hc * P.n[k];
    ends[1][k] = P.t[k] - hc * P.n[k];
  }
  // The caps loop pairs ends[0] with the top and ends[1] with the bottom. endIndex is swapped too,
  // so that it keeps naming the same physical end.
  if (ends[1][2] > ends[0][2]) {
    for (int k = 0; k < 3; ++k) std::swap(ends[0][k], ends[1][k]);
    std::swap(endIndex[0], endIndex[1]);
  }
  // Reported as overlapping but without contacts.
  if (endsOutsideBeyondOneCap(ends, H, P.n[2])) return 1;

  PointBuffer<16> buf;
  bool endInside[2], endWithinRadius[2];
  double endRho[2];
  for (int e = 0; e < 2; ++e) {
    endInside[e] = insideContainer(ends[e], H);
    endRho[e] = std::sqrt(len2(ends[e][0], ends[e][1]));
    endWithinRadius[e] = endRho[e] <= R;
  }
  // Side wall.
  for (int e = 0; e < 2; ++e) {
    // Along the segment the distance from the axis is greatest at an end, so testing the end
    // spheres covers the straight part. With R = 1, r = 0.3 and an end at radius 0.8, the depth is
    // -0.1.
    if (!endInside[e] || !(R - (endRho[e] + r) < 0.0)) continue;
    const double ux = endRho[e] < 1e-5 ? 1.0 : ends[e][0] / endRho[e];
    const double uy = endRho[e] < 1e-5 ? 0.0 : ends[e][1] / endRho[e];
    const double n[3] = {ux, uy, 0.0};
    const double p[3] = {ends[e][0] + r * ux, ends[e][1] + r * uy, ends[e][2]};
    buf.add(p, n, R - (endRho[e] + r), 1, endIndex[e]);
  }
  // Caps.
  for (int capI = 0; capI < 2; ++capI) {
    const double s = capI == 0 ? 1.0 : -1.0;
    const int nearE = capI == 0 ? 0 : 1, farE = 1 - nearE;
    if (H.capOpen(s)) {
      for (int e = 0; e < 2; ++e) {
        const double sz = s * ends[e][2];
        // The end centre has left through the open cap, but by less than r, so its sphere can
        // still touch the rim.
        if (!endWithinRadius[e] || !(sz > h && sz < h + r)) continue;
        const double ux = endRho[e] < 1e-5 ? 1.0 : ends[e][0] / endRho[e];
        const double uy = endRho[e] < 1e-5 ? 0.0 : ends[e][1] / endRho[e];
        const double w[3] = {ux * R, uy * R, s * h};
        const double d[3] = {w[0] - ends[e][0], w[1] - ends[e][1], w[2] - ends[e][2]};
        const double delta = std::sqrt(ZancPair::dot(d, d));
        if (!(delta - r < 0.0) || delta == 0.0) continue;
        const double n[3] = {d[0] / delta, d[1] / delta, d[2] / delta};
        const double p[3] = {ends[e][0] + r * n[0], ends[e][1] + r * n[1], ends[e][2] + r * n[2]};
        buf.add(p, n, delta - r, 1, endIndex[e]);
      }
      continue;
    }
    // A centre on or past the cap plane makes this cap push outward instead of inward.
    const bool beyond = s * P.t[2] >= h;
    auto inward = [&](int e) {
      const double depth = h - (s * ends[e][2] + r);
      if (!(depth < 0.0)) return;
      const double p[3] = {ends[e][0], ends[e][1], ends[e][2] + s * r};
      const double n[3] = {0.0, 0.0, s};
      buf.add(p, n, depth, 1, endIndex[e]);
    };
    auto outward = [&](int e) {
      const double depth = (s * ends[e][2] - r) - h;
      if (!(depth < 0.0)) return;
      const double p[3] = {ends[e][0], ends[e][1], ends[e][2] - s * r};
      const double n[3] = {0.0, 0.0, -s};
      buf.add(p, n, depth, 1, endIndex[e]);
    };
    // Steep means within 60 degrees of the hole's axis. A steep capsule gets a cap contact from
    // its deeper end only, a flatter one can get one from each end.
    const bool steep = !(std::fabs(P.n[2]) < 0.5);
    if (endWithinRadius[nearE]) {
      if (!beyond && s * P.t[2] < h)
        inward(nearE);
      else if (beyond && !steep)
        outward(nearE);
    }
    if (endWithinRadius[farE]) {
      if (beyond)
        outward(farE);
      else if (!steep)
        inward(farE);
    }
  }
  const bool reaches = P.sigma >= 0.001 || P.rhoT + r >= R;
  if (reaches) {
    // With both ends inside the hole the whole segment is inside, and the rim search is skipped.
    if ((H.topOpen || H.bottomOpen) && (!endInside[0] || !endInside[1])) openRims(P, H, r, hc, buf);
  } else if (!H.topOpen || !H.bottomOpen) {
    parallelCaps(P, H, r, hc, 0, buf);
  }
  for (int32_t i = 0; i < buf.n; ++i) buf.c[i].index1 = 0;
  // Contact points stay on the capsule's surface here, unlike for the box and the cylinder.
  return finish(result, TA, buf, false);
}

int32_t ZancCylinderHoleCylinder(ZancModelPair* pair, ZancIntersectResult* result, const double* TA,
                                 const double* TB) {
  ZancPair::clear(result);
  const Bore H = boreOf(pair);
  const double R = H.R, h = H.h;
  const ZancCylinder* cyl = reinterpret_cast<const ZancCylinder*>(pair->model[1]->geometry);
  const double r = cyl->radius, hc = cyl->halfHeight;
  double rel[16];
  ZancPair::relative(TA, TB, rel);
  const AxialPose P = axialPose(rel);
  if (axialRejected(P, H, r, hc)) return 0;

  double ends[2][3];
  for (int k = 0; k < 3; ++k) {
    ends[0][k] = P.t[k] + hc * P.n[k];
    ends[1][k] = P.t[k] - hc * P.n[k];
  }
  if (ends[1][2] > ends[0][2])
    for (int k = 0; k < 3; ++k) std::swap(ends[0][k], ends[1][k]);
  if (endsOutsideBeyondOneCap(ends, H, P.n[2])) return 1;

  PointBuffer<16> buf;
  const bool reaches = P.sigma >= 0.001 || P.rhoT + r >= R;
  if (reaches) {
    // Caps: the highest (lowest) point of each end circle against a closed cap.
    double mp[3];
    // Chosen so that mp points upward, whichever way m came out.
    const double sgn = P.m[2] < 0.0 ? -1.0 : 1.0;
    for (int k = 0; k < 3; ++k) mp[k] = sgn * r * P.m[k];
    for (int capI = 0; capI < 2; ++capI) {
      const double s = capI == 0 ? 1.0 : -1.0;
      if (H.capOpen(s)) continue;
      const double* nearEnd = ends[capI];
      const double* farEnd = ends[1 - capI];
      const bool inside = s * P.t[2] <= h;
      // The end that reaches farthest past the cap comes first: the near end from inside, the far
      // end from beyond. A miss there stops the loop before the other end is tried.
      const double* order[2] = {inside ? nearEnd : farEnd, inside ? farEnd : nearEnd};
      for (int i = 0; i < 2; ++i) {
        const double dir = inside ? s : -s;
        const double p[3] = {order[i][0] + dir * mp[0], order[i][1] + dir * mp[1], order[i][2] + dir * mp[2]};
        const double z = s * p[2];
        // Points up to 1.05 R from the axis still count against the cap; 1.1025 is the square of
        // that.
        const bool hit = (inside ? z > h : z - h < 0.0) && len2(p[0], p[1]) < 1.1025 * R * R;
        if (!hit) break;
        const double n[3] = {0.0, 0.0, dir};
        buf.add(p, n, inside ? h - z : z - h, 1);
      }
    }
    // Side wall, from the point of each end circle farthest from the axis.
    const double rhoC = r * std::sqrt(len2(P.B0[0] + P.B1[0], P.B0[1] + P.B1[1]));
    const bool centreBeyondClosed = (P.t[2] > h && !H.topOpen) || (P.t[2] < -h && !H.bottomOpen);
    for (int e = 0; e < 2; ++e) {
      const double* E = ends[e];
      const double rhoE = std::sqrt(len2(E[0], E[1]));
      if (!(rhoE - rhoC < R && std::fabs(E[2]) < r + h)) continue;
      double p[3], angle;
      // The returned flag is not needed: p is filled in either case, and its height is tested
      // below.
      ZancCircleFarthestFromAxis(E, P.B0, P.B1, r, h, p, &angle);
      const double rhoP = std::sqrt(len2(p[0], p[1]));
      if (rhoP <= R) continue;
      const double sideS = p[2] > 0.0 ? 1.0 : -1.0;
      if (std::fabs(p[2]) < h) {
        const double delta = R - rhoP;
        // An overhang larger than the distance to an open end is left to the rim contacts, since
        // sliding out is shorter. Overhangs under 0.01 h stay wall contacts regardless.
        const bool capBlocks = std::fabs(delta) >= 0.01 * h && H.capOpen(sideS) && h - std::fabs(p[2]) < rhoP - R;
        if (rhoP - R < R && !centreBeyondClosed && !capBlocks) {
          const double n[3] = {p[0] / rhoP, p[1] / rhoP, 0.0};
          buf.add(p, n, delta, 1);
        }
      } else if (std::fabs(p[2]) > h && H.capOpen(sideS) && std::fabs(P.n[2]) > 0.05) {
        double angles[2];
        // Axis 2 is z, so these are the angles where the end circle passes through the plane of
        // the open rim.
        const int32_t k = ZancCirclePlaneCrossings(E, P.B0, P.B1, r, 2, sideS * h, 0.01 * h, angles);
        for (int i = 0; i < k; ++i) {
          double q[3];
          ZancCircle::point(E, P.B0, P.B1, r, angles[i], q);
          const double rhoQ = std::sqrt(len2(q[0], q[1]));
          if (!(rhoQ > R)) continue;
          double f[3];
          // From the plane crossing q, the walk looks for the place f where the same circle
          // crosses the radius R below the rim plane.
          if (ZancCircleRadiusCrossingFrom(E, P.B0, P.B1, r, R, h, f, angles[i])) {
            // Both sides are negative depths and the shallower one wins. With h = R = 1, f at
            // height 0.95 and q at radius 1.2, -0.05 > -0.2 gives the axial contact at f.
            if (std::fabs(f[2]) - h > R - rhoQ) {
              const double n[3] = {0.0, 0.0, f[2] > 0.0 ? -1.0 : 1.0};
              buf.add(f, n, std::fabs(f[2]) - h, 1);
              continue;
            }
          } else if (!insideContainer(E, H)) {
            // Without such an f, the radial contact at q is kept only if the centre of the end
            // circle lies in the hole.
            continue;
          }
          const double n[3] = {q[0] / rhoQ, q[1] / rhoQ, 0.0};
          buf.add(q, n, R - rhoQ, 1);
        }
      }
    }
    if (H.topOpen || H.bottomOpen) openRims(P, H, r, hc, buf);
  } else if (!H.topOpen || !H.bottomOpen) {
    parallelCaps(P, H, r, hc, 1, buf);
  }
  // Both indices are cleared here, while the capsule clears only index1.
  for (int32_t i = 0; i < buf.n; ++i) buf.c[i].index1 = buf.c[i].index2 = 0;
  return finish(result, TA, buf, true);
}
