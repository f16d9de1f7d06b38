#include "ZancCylinderTriangle.h"

#include <cmath>
#include <initializer_list>

#include "KyPlatform/KyHybridArray.h"
#include "ZancContactBuffer.h"
#include "ZancContactSimplify.h"
#include "mesh/ZancGridTriangles.h"
#include "ZancHeightFieldQueryInterface.h"
#include "framework/ZancPairRoutine.h"
#include "ZancPrimitives.h"
#include "ZancSegmentClip.h"
#include "ZancTriangleList.h"
#include "mesh/ZancTriangleQueries.h"
#include "ZancVec3.h"

namespace {
using ZancVec3::dot3;
using ZancVec3::cross3;

inline double xyLen(const double p[3]) { return std::sqrt(p[0] * p[0] + p[1] * p[1]); }

// How far beyond edge k a deepest point of the cylinder still counts for the triangle. Over a
// convex edge whose neighbour continues the face nearly flat (cosine above cmax), the deepest
// points against the two faces lie r sin(angle) apart, either side of it: each face takes the half
// beyond its edge, or a wheel whose step ends over that strip touches neither and drops.
inline double flatEdgeSlack(const ZancTriangle* T, int k, double r, double cmax) {
  const double c = T->edgeData[k], sine = T->edgeData[k + 3];
  return c != -2.0 && c > cmax && sine > 0.0 ? 0.5 * r * sine : 0.0;
}

struct Clip {
  bool ok;
  double lo, hi;
  uint8_t entry, exit;
};
Clip clip(const double p[3], const double d[3], double lo, double hi, double r, double h) {
  Clip c{false, lo, hi, 255, 255};
  c.ok = IxSegmentCylinderClip(&c.lo, &c.hi, p, d, r, h, &c.entry, &c.exit);
  return c;
}

// The output lists of one call.
struct Out {
  double (**points)[3];
  double** depths;
  uint32_t** marks;
  int n = 0;
  void add(const double p[3], double depth, uint32_t mark) {
    for (int k = 0; k < 3; ++k) (**points)[k] = p[k];
    ++*points;
    **depths = depth;
    ++*depths;
    **marks = mark;
    ++*marks;
    ++n;
  }
};

void edgePoint(Out& out, const double q[3], const double e[3], double r, double h, double s0, double s1,
               const double normal[3]) {
  const Clip c = clip(q, e, s0, s1, r, h);
  if (!c.ok) return;
  if (c.lo <= s0 + 1e-7 && c.hi >= s1 - 1e-7) return;
  const double lo = c.lo + 1e-7, hi = c.hi - 1e-7;
  const double down[3] = {-(r + h) * normal[0], -(r + h) * normal[1], -(r + h) * normal[2]};
  double slot = 0.0, best[3] = {0, 0, 0};
  bool found = false;
  double lambda = lo, step = (c.hi - c.lo) * 0.25;
  int misses = 0;
  for (int probe = 0; probe < 16 && misses < 5; ++probe) {
    const double X[3] = {q[0] + lambda * e[0], q[1] + lambda * e[1], q[2] + lambda * e[2]};
    const Clip m = clip(X, down, -1.0, 1.0, r, h);
    const double v = -0.9998999834060669 * m.hi * (r + h);
    if (m.ok && m.hi > 0.0 && v < slot) {
      slot = v;
      for (int k = 0; k < 3; ++k) best[k] = X[k];
      found = true;
    } else if (found) {
      step = -step / 2.0;
      ++misses;
    }
    lambda = std::fmax(lo, std::fmin(hi, lambda + step));
  }
  if (found) out.add(best, slot, 1);
}

void piercePoints(Out& out, double r, double h, const double d1[3], const double d2[3], const ZancTriangle* T,
                  double offset, double floor, const double normal[3]) {
  const double* n = T->normal;
  const double* q[3] = {T->vertex[0], T->vertex[1], T->vertex[2]};
  const double beta = dot3(d1, n);
  if (beta != 0.0) {
    int made = 0;
    for (double z : {h, -h}) {
      const double Q[3] = {0.0, 0.0, z};
      bool crosses = true;
      for (int k = 0; k < 3 && crosses; ++k) {
        const double a[3] = {q[k][0] - Q[0], q[k][1] - Q[1], q[k][2] - Q[2]};
        const double* qb = q[(k + 1) % 3];
        const double b[3] = {qb[0] - Q[0], qb[1] - Q[1], qb[2] - Q[2]};
        double c[3];
        cross3(a, b, c);
        crosses = (dot3(d1, c) < 0.0) == (beta < 0.0);
      }
      if (!crosses) continue;
      const double lambda = (offset - dot3(n, Q)) / beta;
      if (!(lambda >= -r && lambda <= r)) continue;
      const double X[3] = {Q[0] + lambda * d1[0], Q[1] + lambda * d1[1], Q[2] + lambda * d1[2]};
      const double depth = ZancCylinderPointDepth(X, normal, floor, h, r);
      if (depth < 0.0) {
        out.add(X, depth, 1);
        ++made;
      }
    }
    if (made == 2) return;
  }
  if (n[2] == 0.0) return;
  const double gens[4][2] = {{r * d1[0], r * d1[1]}, {-r * d1[0], -r * d1[1]}, {r * d2[0], r * d2[1]},
                             {-r * d2[0], -r * d2[1]}};
  for (const auto& G : gens) {
    bool crosses = true;
    for (int k = 0; k < 3 && crosses; ++k) {
      const double* qb = q[(k + 1) % 3];
      const double ax = q[k][0] - G[0], ay = q[k][1] - G[1], bx = qb[0] - G[0], by = qb[1] - G[1];
      crosses = (ax * by - ay * bx < 0.0) == (n[2] < 0.0);
    }
    if (!crosses) continue;
    const double z = (offset - (n[0] * G[0] + n[1] * G[1])) / n[2];
    if (!(z >= -h && z <= h)) continue;
    const double X[3] = {G[0], G[1], z};
    const double depth = ZancCylinderPointDepth(X, normal, floor, h, r);
    // Sunk by rounding only: where a wheel's lowest line, a hair off the face's plane, crosses it
    // between the rims. Such a point came and went from step to step as the wheel rolled.
    if (depth < -1e-7 * (r + h)) out.add(X, depth, 1);
  }
}

// The features of a face contact: how the face lies against the cylinder's axis.
uint16_t faceFeatures(const double normal[3]) {
  const double nz2 = normal[2] * normal[2];
  return static_cast<uint16_t>(0x0200 | (nz2 > 0.999999 ? 2 : (nz2 < 1e-6 ? 3 : 1)));
}

// Whether X, on the face's plane, lies over the triangle: closed, and a hair wider, so that a point
// over the edge two triangles share belongs to either, whichever way rounding falls.
bool overTriangle(const ZancTriangle* T, const double X[3], double hair, double r, double cmax) {
  const double* n = T->normal;
  for (int k = 0; k < 3; ++k) {
    double across[3];
    cross3(n, T->edge[k], across);
    const double* a = T->vertex[k];
    const double v[3] = {X[0] - a[0], X[1] - a[1], X[2] - a[2]};
    if (!(dot3(v, across) >= -(hair + flatEdgeSlack(T, k, r, cmax)) * std::sqrt(dot3(across, across)))) return false;
  }
  return true;
}

// A cap lying (nearly) flat on the face: the rest of its rim, sunk or within the gap above it, a
// quarter turn apart. Only the rim's sunk points and its lowest one were contacts, so a standing
// cylinder tilted by a hair stood on half its cap and rocked.
void appendFlatCapRims(const ZancTriangle* T, double r, double h, double gap, double cmax, Out& out) {
  const double* n = T->normal;
  const double delta = dot3(n, T->vertex[0]);
  if (!(gap > 0.0) || !(delta < 0.0) || !(std::fabs(n[2]) > 0.5)) return;
  const double L2 = n[0] * n[0] + n[1] * n[1];
  const bool flat = L2 < 1e-15;
  double u[2] = {1.0, 0.0};
  if (!flat) {
    const double L = std::sqrt(L2);
    u[0] = n[0] / L;
    u[1] = n[1] / L;
  }
  // The cap facing the face; its lowest rim point (-u) is the rims' own unless it lies flat.
  const double z = n[2] > 0.0 ? -h : h;
  const double dirs[4][2] = {{u[0], u[1]}, {-u[1], u[0]}, {u[1], -u[0]}, {-u[0], -u[1]}};
  const double hair = 1e-7 * (r + h);
  for (int i = 0; i < (flat ? 4 : 3); ++i) {
    const double P[3] = {r * dirs[i][0], r * dirs[i][1], z};
    const double d = dot3(n, P) - delta;
    // Sunk ones too: the core's lines down the side at these points lie on its surface, where
    // rounding puts the cut along the normal just outside, so a cap tilted by microradians lost
    // the two points a quarter turn from its lowest and rocked on a diameter.
    if (!(d < gap)) continue;
    const double X[3] = {P[0] - d * n[0], P[1] - d * n[1], P[2] - d * n[2]};
    if (overTriangle(T, X, hair, r, cmax)) out.add(P, d, 0);
  }
}

// The rims over the face after the core's points, on the cylinder (mark 0): across a gap, and sunk
// too when the core found the face, whose rims it may miss at a touch (where they tie).
void appendRims(const ZancTriangle* T, double r, double h, double gap, bool touched, uint16_t features, double cmax,
                double (**points)[3], double** depths, uint32_t** marks) {
  if (touched && (features & 0xFF00) != 0x0200) return;
  double P[2][3], d[2];
  const int32_t count = ZancCylinderTriangleRims(T, r, h, gap, touched ? 1 : 0, cmax, P, d);
  Out out{points, depths, marks};
  for (int32_t i = 0; i < count; ++i) out.add(P[i], d[i], 0);
  appendFlatCapRims(T, r, h, gap, cmax, out);
}

}  // namespace

double ZancCylinderPointDepth(const double X[3], const double normal[3], double floor, double h, double r) {
  const double down[3] = {-(r + h) * normal[0], -(r + h) * normal[1], -(r + h) * normal[2]};
  const Clip c = clip(X, down, -1.0, 1.0, r, h);
  if (!c.ok || c.hi <= 0.0) return 0.0;
  return std::fmax(-(r + h) * c.hi, floor);
}

bool ZancCylinderTriangleEdgeAxisAllowed(const ZancTriangle* T, int32_t i, const double m[3], int32_t* flag) {
  double across[3];
  cross3(T->edge[i], T->normal, across);
  const bool out = dot3(m, across) > 0.0;
  const double c = T->edgeData[i];
  if (c == -2.0) {
    if (!out) *flag = 1;
    return out;
  }
  *flag = 0;
  if (!out) return false;
  const double mn = dot3(m, T->normal);
  if (mn >= c - std::fmin(0.1, 1.0 - c)) return true;
  *flag = mn > 0.5 ? 1 : 0;
  return false;
}

int32_t ZancCylinderTriangleRims(const ZancTriangle* T, double r, double h, double gap, int32_t sunk, double cmax,
                                 double points[2][3], double separations[2]) {
  const double* n = T->normal;
  const double* q = T->vertex[0];
  const double delta = dot3(n, q);
  // Only a face the cylinder's centre lies in front of.
  if (!(gap > 0.0) || !(delta < 0.0)) return 0;
  const double L2 = n[0] * n[0] + n[1] * n[1];
  const double L = std::sqrt(L2);
  const double hair = 1e-7 * (r + h);
  int32_t count = 0;
  for (double side : {1.0, -1.0}) {
    // The cap's lowest rim point against the face; its centre when the cap lies flat on it.
    double P[3] = {0.0, 0.0, side * h};
    if (L2 >= 1e-15) {
      P[0] = -r * n[0] / L;
      P[1] = -r * n[1] / L;
    }
    const double d = dot3(n, P) - delta;
    // Sunk within the gap counts as touching: the core misses shallow touches of a wheel whose
    // axis lies a hair off the face's plane (its rims sunk by 1e-7 m, it found no contact).
    if (!(d < gap) || (d < -hair && L2 < 1e-15) || (!sunk && d < -gap)) continue;
    const double X[3] = {P[0] - d * n[0], P[1] - d * n[1], P[2] - d * n[2]};
    // Over the triangle: a rim over the edge two triangles share belongs to either (the two
    // contacts then merge).
    if (!overTriangle(T, X, hair, r, cmax)) continue;
    for (int k = 0; k < 3; ++k) points[count][k] = P[k];
    separations[count++] = d;
  }
  return count;
}

bool ZancCylinderTriangleContact(double* separation, double normalOut[3], double* planeOffset, double (**points)[3],
                                 uint16_t* features, double t, double r, double h, const ZancTriangle* T,
                                 double cmax, int32_t cull, double** depths, uint32_t** marks, double scale) {
  const double* n = T->normal;
  // A triangle of no area has no face to push along: its neighbours carry the surface.
  if (!(dot3(n, n) > 0.0)) return false;
  const double* q[3] = {T->vertex[0], T->vertex[1], T->vertex[2]};
  const double(*e)[3] = T->edge;
  const double* c = T->edgeData;
  const double* sg = T->edgeData + 3;
  Out out{points, depths, marks};

  double longest = 0.0;
  for (int k = 0; k < 3; ++k) longest = std::fmax(longest, dot3(e[k], e[k]));
  const double mrh = std::fmin(r, h);
  const bool small = mrh * mrh > scale * longest;

  double u[3] = {1.0, 0.0, 0.0}, w[3] = {0.0, 1.0, 0.0};
  const double L2 = n[0] * n[0] + n[1] * n[1];
  if (L2 >= 1e-15) {
    const double L = std::sqrt(L2);
    u[0] = n[0] / L;
    u[1] = n[1] / L;
    w[0] = -n[1] / L;
    w[1] = n[0] / L;
  }
  // 2: the face.
  const double delta = dot3(n, q[0]);
  double best = std::fabs(delta) - (r * std::fabs(dot3(u, n)) + h * std::fabs(n[2]));
  *separation = best;
  if (best > t) return false;
  double s = delta <= 0.0 ? 1.0 : -1.0;
  int code = 12;
  // 3: the cylinder's axis, a separation test.
  const double zmin = std::fmin(q[0][2], std::fmin(q[1][2], q[2][2]));
  const double zmax = std::fmax(q[0][2], std::fmax(q[1][2], q[2][2]));
  const double mid = 0.5 * (zmin + zmax);
  const double dz = std::fabs(mid) - (0.5 * (zmax - zmin) + h);
  if (dz > t) return false;
  const double sz = mid <= 0.0 ? 1.0 : -1.0;
  // 4: a cap axis proposed by the edges.
  double b = best, sigma = sz;
  bool F = false;
  bool clipped[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    const double* qi = q[i];
    const double* qj = q[(i + 1) % 3];
    const double len = std::sqrt(dot3(e[i], e[i]));
    const double cz = len > 0.0 ? std::fabs(e[i][2]) / len : std::fabs(e[i][2]);
    const bool Bi = cz < 0.5 && c[i] == -2.0 && (std::fabs(qi[2]) < h || std::fabs(qj[2]) < h);
    const Clip k = clip(qi, e[i], 0.0, 1.0, r, h);
    clipped[i] = k.ok;
    if (!k.ok) continue;
    auto candidate = [&](double value, double sign) {
      if (value > b) {
        b = value;
        sigma = sign;
      }
    };
    auto fromZ = [&](double z) { candidate(std::fabs(z) - h, z < 0.0 ? 1.0 : -1.0); };
    if (k.entry == 1 && k.exit == 1) {
      candidate(dz, sz);
    } else {
      if (k.entry == 255) fromZ(qi[2]);
      else if (k.entry == 0) fromZ(qi[2] + k.lo * e[i][2]);
      if (k.exit == 255) fromZ(qj[2]);
      else if (k.exit == 0) fromZ(qi[2] + k.hi * e[i][2]);
    }
    const bool a1 = Bi && sigma * q[(i + 2) % 3][2] < 0.0;
    const bool a2 = cz < 0.1 && sg[i] > 0.0 && std::fabs(n[2]) > c[i] - std::fmin(0.1, 1.0 - c[i]);
    if (a1 || a2)
      F = true;
    else if (b > best && std::fabs(n[2]) > 0.5)
      best = b;
    if (s == -1.0 && c[i] != -2.0 && sg[i] > -0.2) s = 1.0;
  }
  // 5
  if (F && b < 0.0 && b > best) {
    best = b;
    s = sigma;
    code = 11;
  }
  // 6: the edges' horizontal normals.
  int ke = -1;
  double edgeOffset = 0.0, edgeG = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double* ei = e[i];
    const double* ej = e[(i + 1) % 3];
    const double A = 0.5 * (ei[1] * ej[0] - ei[0] * ej[1]);
    const double gamma = ei[1] * q[i][0] - ei[0] * q[i][1] + A;
    const double x = dot3(ei, ei) - ei[2] * ei[2];
    if (!(x > t * t)) continue;
    const double g = 1.0 / std::sqrt(x);
    const double de = std::fabs(gamma) * g - (std::fabs(A) * g + r);
    if (de > t) {
      *separation = best;
      return false;
    }
    if (!(de - best > t)) continue;
    const double se = gamma <= 0.0 ? 1.0 : -1.0;
    const double m[3] = {se * g * ei[1], -se * g * ei[0], 0.0};
    int32_t flag = 0;
    const bool allowed = ZancCylinderTriangleEdgeAxisAllowed(T, i, m, &flag);
    // An edge whose neighbour continues the face (nearly) flat is no feature: its axis is the
    // face's, off by the wheel's tilt, and its contacts would lie at its corners, off the
    // cylinder's lowest line, where a rolling wheel's surface moves fast along the normal (a wheel
    // tilted by 1e-9 rad hopped at the vertices of a flat mesh).
    const bool flat = cull != 0 && c[i] != -2.0 && c[i] > cmax;
    if (flat && (allowed || flag)) {
      ke = i;
      best = de;
      if (code == 12 && s == -1.0) s = 1.0;
    } else if (allowed) {
      code = 8 + i;
      s = se;
      best = de;
      edgeOffset = (std::fabs(A) - std::fabs(gamma)) * g;
      edgeG = g;
    } else if (flag) {
      ke = i;
      best = de;
      if (code == 12 && s == -1.0) s = 1.0;
    }
  }
  *separation = best;

  auto inside = [&](const double* p) { return xyLen(p) < r && std::fabs(p[2]) < h; };
  double normal[3];
  double d1[3], d2[3];
  // The deepest cylinder point P against the triangle's plane, when it projects inside.
  auto deepestPoint = [&](const double P[3]) {
    const double diff[3] = {P[0] - q[0][0], P[1] - q[0][1], P[2] - q[0][2]};
    const double d = dot3(n, diff);
    if (!(d <= 0.0)) return false;
    const double X[3] = {P[0] - d * n[0], P[1] - d * n[1], P[2] - d * n[2]};
    for (int k = 0; k < 3; ++k) {
      double nk[3];
      cross3(n, e[k], nk);
      const double v[3] = {X[0] - q[k][0], X[1] - q[k][1], X[2] - q[k][2]};
      if (dot3(v, nk) < -flatEdgeSlack(T, k, r, cmax) * std::sqrt(dot3(nk, nk))) return false;
    }
    const double depth = std::fmax(d, best);
    out.add(P, depth, 0);
    best = depth;
    return true;
  };
  if (code == 12) {
    for (int k = 0; k < 3; ++k) normal[k] = s * n[k];
    const double sgn = dot3(u, normal) >= 0.0 ? -1.0 : 1.0;
    const double P[3] = {sgn * r * u[0], sgn * r * u[1], normal[2] > 0.0 ? -h : h};
    if (!deepestPoint(P) && (c[0] < cmax || c[1] < cmax || c[2] < cmax)) {
      const int first = out.n;
      for (int k = 0; k < 3; ++k) {
        // Only the triangle's sharp or open edges and their corners: an edge whose neighbour
        // continues the face (nearly) flat is no feature. Points on it lie off the cylinder's
        // lowest line, where a rolling wheel's surface moves fast along the normal.
        if (!(c[k] < cmax)) continue;
        const double* a = q[k];
        const double* bq = q[(k + 1) % 3];
        if (!inside(a) && !inside(bq)) {
          if (!clipped[k] || !(s > 0.0)) continue;
          const Clip again = clip(a, e[k], 0.0, 1.0, r, h);
          if (!again.ok) continue;
          const double lm = 0.5 * (again.lo + again.hi);
          const double X[3] = {a[0] + lm * e[k][0], a[1] + lm * e[k][1], a[2] + lm * e[k][2]};
          const double down[3] = {-(r + h) * n[0], -(r + h) * n[1], -(r + h) * n[2]};
          const Clip m = clip(X, down, 0.0, 1.0, r, h);
          if (m.ok && m.hi < 1.0 && -(r + h) * m.hi > best) out.add(X, -(r + h) * m.hi, 1);
          continue;
        }
        const double pa = a[0] * e[k][0] + a[1] * e[k][1], pb = bq[0] * e[k][0] + bq[1] * e[k][1];
        if (pa * pb > 0.0)
          for (const double* v : {a, bq})
            if (inside(v) && xyLen(v) - r > best) {
              best = xyLen(v) - r;
              *separation = best;
              out.add(v, best, 1);
            }
        if (a[2] * bq[2] > 0.0)
          for (const double* v : {a, bq})
            if (inside(v) && std::fabs(v[2]) - h > best) {
              best = std::fabs(v[2]) - h;
              *separation = best;
              out.add(v, best, 1);
            }
      }
      for (int i = first; i < out.n; ++i) {
        double* dp = *depths - (out.n - i);
        if (*dp < best) *dp = best;
      }
    }
    *planeOffset = dot3(normal, q[0]) - best;
    *features = faceFeatures(normal);
    for (int k = 0; k < 3; ++k) {
      d1[k] = u[k];
      d2[k] = w[k];
    }
  } else if (code == 11) {
    normal[0] = normal[1] = 0.0;
    normal[2] = s;
    *planeOffset = -s * h;
    *features = 0;
    const double P[3] = {-r, 0.0, s > 0.0 ? -h : h};
    deepestPoint(P);
    d1[0] = 1.0;
    d1[1] = d1[2] = 0.0;
    d2[0] = d2[2] = 0.0;
    d2[1] = s;
  } else {
    const int i = code - 8;
    const double* ei = e[i];
    normal[0] = s * edgeG * ei[1];
    normal[1] = -s * edgeG * ei[0];
    normal[2] = 0.0;
    *planeOffset = edgeOffset;
    *features = 0x0103;
    const double* a = q[i];
    const double* bq = q[(i + 1) % 3];
    const double pa = a[0] * ei[0] + a[1] * ei[1], pb = bq[0] * ei[0] + bq[1] * ei[1];
    if ((inside(a) || inside(bq)) && pa * pb > 0.0)
      for (const double* v : {a, bq})
        if (inside(v) && xyLen(v) - r > best) {
          best = xyLen(v) - r;
          *separation = best;
          out.add(v, best, 1);
        }
    d1[0] = edgeG * ei[1];
    d1[1] = -edgeG * ei[0];
    d2[0] = edgeG * ei[0];
    d2[1] = edgeG * ei[1];
    d1[2] = d2[2] = 0.0;
  }
  for (int k = 0; k < 3; ++k) normalOut[k] = normal[k];
  // 9: small triangles, each vertex swept along the normal.
  if (small) {
    const double D[3] = {best * normal[0], best * normal[1], best * normal[2]};
    // A vertex under the round side pushes through the axis, as the side's own surface would
    // (no push on a cylinder turns it about its axis). Along the face's normal at the vertex, off
    // the deepest line, it was a lever about the axis, and a log landing on a finely meshed floor
    // spun up on the vertices to one side and rolled away, level or one end first. Points on a
    // cap, or under a cap facing the face more than the side does, bear as they lie.
    const double nxy = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1]);
    const bool side = nxy > 0.0 && normal[2] * normal[2] < nxy * nxy;
    const double across[2] = {side ? -normal[1] / nxy : 0.0, side ? normal[0] / nxy : 0.0};
    for (int k = 0; k < 3; ++k) {
      // A corner both of whose edges continue the face (nearly) flat is no feature: the face's own
      // points bear there. Its point came and went as a wheel rolled over the vertices of a flat
      // mesh, and each time the wheel's contacts started afresh and lost their grip for a step.
      if (cull != 0 && c[k] > cmax && c[(k + 2) % 3] > cmax) continue;
      const Clip m = clip(q[k], D, 0.0, 1.0, r, h);
      if (!m.ok) continue;
      double X[3] = {q[k][0] + m.hi * D[0], q[k][1] + m.hi * D[1], q[k][2] + m.hi * D[2]};
      if (m.exit == 0) {
        const double lever = X[0] * across[0] + X[1] * across[1];
        X[0] -= lever * across[0];
        X[1] -= lever * across[1];
      }
      out.add(X, m.hi * best, 0);
    }
  }
  // 10
  piercePoints(out, r, h, d1, d2, T, dot3(n, q[0]), best, normal);
  // 11: the deepest points of edges.
  if (!(cull != 0 && ke >= 0 && c[ke] > cmax)) {
    for (int k = 0; k < 3; ++k)
      if (k == ke || c[k] == -2.0 || (out.n < 2 && sg[k] >= 0.0 && c[k] < cmax))
        edgePoint(out, q[k], e[k], r, h, 0.0, 1.0, normal);
  }
  return out.n > 0;
}

int32_t ZancCylinderTriangleList(ZancModelPair* pair, ZancIntersectResult* result, const double* TA,
                                 const double* TB) {
  ZancModel* a = pair->model[0];
  const ZancCylinder* cyl = reinterpret_cast<const ZancCylinder*>(a->geometry);
  const double tau = ZancPair::threshold(pair);
  ZancPair::clear(result);
  for (double& c : result->contactsNormal) c = 0.0;
  double cylInList[16];
  ZancPair::relative(TB, TA, cylInList);
  // Triangles up to the threshold below reach the rims across the gap.
  // A result without room answers like a sensor: touching, no contact.
  const bool sensor = ZancPair::contactLimit(pair, result) == 0;
  const double gap = sensor ? 0.0 : tau;
  const int32_t entries = ZancPair::gatherNearTriangles(pair, result, cylInList, ZancCylinderComputeAABB, gap);
  if (entries == 0) return 0;
  const ZancTriangleList* view = result->scratchTriangleList;

  // Read once; it never grows here.
  const int32_t size = ZancContactBufferSizeRead(&gZancCylinderTriListContactBufferSize);
  Ky::KyHybridArray<ZancContact, 512> buffer;
  buffer.resize(static_cast<size_t>(size > 0 ? size : 0));
  double listInCyl[16];
  ZancPair::relative(TA, TB, listInCyl);
  int32_t count = 0;
  for (int32_t i = 0; i < entries; ++i) {
    ZancTriangle t;
    double corners[3][3];
    ZancTriangleFromUser(&t, &view->triangles[i], listInCyl, nullptr, corners);
    double sep, n[3], offset, points[32][3], depths[32];
    uint32_t marks[32];
    double(*pc)[3] = points;
    double* dc = depths;
    uint32_t* mc = marks;
    uint16_t features = 0;
    const bool touched = ZancCylinderTriangleContact(&sep, n, &offset, &pc, &features, tau / 1000.0, cyl->radius,
                                                     cyl->halfHeight, &t, cyl->maxEdgeCosForEdgeContact,
                                                     static_cast<int32_t>(cyl->cullContactAtFlatEdge), &dc, &mc, 1.0);
    if (touched && sensor) {
      ZancPair::clear(result);
      return 1;
    }
    // A gap is no touch; otherwise its rims are contacts, as over a box.
    if (sensor) continue;
    if (!touched) {
      for (int k = 0; k < 3; ++k) n[k] = t.normal[k];
      features = faceFeatures(n);
    }
    appendRims(&t, cyl->radius, cyl->halfHeight, gap, touched, features, cyl->maxEdgeCosForEdgeContact, &pc, &dc, &mc);
    if (pc == points) continue;
    double normal[3];
    ZancPair::rotate(TA, n, normal);
    const int32_t made = static_cast<int32_t>(pc - points);
    // Full: a cap on a finely triangulated surface bears on its whole foot, not on the first
    // triangles' side of it, which tipped a large standing cylinder over.
    if (count + made > size && count > 0 && result->contactMaxCount > 0)
      count = ZancReduceWalkSoFar(result, buffer.data(), count);
    for (int32_t k = 0; k < made && count < size; ++k) {
      double position[3];
      ZancPair::toWorld(TA, points[k], position);
      ZancPair::setContact(buffer.data()[count++], position, normal, depths[k], features,
                           static_cast<uint16_t>(marks[k] & 0xFFFF), 0,
                           static_cast<int32_t>(view->triangles[i].triangleIndex));
    }
    for (int j = 0; j < 3; ++j) result->contactsNormal[j] += normal[j];
  }
  if (count == 0) return 0;
  result->contactCount = ZancContactSimplify(result->contactsNormal, buffer.data(), count, result, nullptr, 0);
  return result->contactCount > 0 ? 1 : 0;
}

int32_t ZancCylinderHeightField(ZancModelPair* pair, ZancIntersectResult* result, const double* TA,
                                const double* TB) {
  ZancModel* a = pair->model[0];
  const ZancCylinder* cyl = reinterpret_cast<const ZancCylinder*>(a->geometry);
  const double r = cyl->radius, h = cyl->halfHeight;
  const double tau = ZancPair::threshold(pair);
  ZancPair::clear(result);
  double pose[16], box[6];
  ZancPair::relative(TB, TA, pose);
  ZancCylinderComputeAABB(a->geometry, pose, box);
  const ZancHeightFieldQueryInterface* hf =
      reinterpret_cast<const ZancHeightFieldQueryInterface*>(pair->model[1]->geometry);
  const CxRGHeightField_* g =
      hf->getHeightPatch(KyMath::Vector3T<double>(box[0], box[2], box[4]), KyMath::Vector3T<double>(box[1], box[3], box[5]));
  if (!g || !g->heights) return 0;
  for (int k = 0; k < 4; ++k)
    if (!std::isfinite(box[k])) return 0;
  if (box[1] < g->originX || box[0] > g->originX + g->extentX || box[3] < g->originY ||
      box[2] > g->originY + g->extentY)
    return 0;
  int32_t i0, i1, j0, j1;
  const bool cells = ZancGrid::cellRange(g, box[0], box[1], box[2], box[3], &i0, &i1, &j0, &j1);
  const int32_t capacity = result->contactMaxCount;
  const ZancRequest* request = ZancPair::request(pair);
  const bool touchOnly = request && request->contactMaxCount == 0;

  // Probes under the low rim point of each cap.
  const double ax[3] = {pose[8], pose[9], pose[10]}, gc[3] = {pose[12], pose[13], pose[14]};
  ZancContact probes[2];
  bool gapProbe[2] = {false, false};
  int probeCount = 0;
  for (double side : {1.0, -1.0}) {
    double P[3];
    for (int k = 0; k < 3; ++k) P[k] = gc[k] + side * h * ax[k];
    if (std::fabs(ax[2]) < 0.99) {
      double o[3] = {-ax[2] * ax[0], -ax[2] * ax[1], 1.0 - ax[2] * ax[2]};
      const double l = std::sqrt(dot3(o, o));
      for (int k = 0; k < 3; ++k) P[k] -= r * o[k] / l;
    }
    double height, c0[3], c1[3], c2[3];
    if (!CxRGHeightFieldGetHeightAndTriangle(g, P[0], P[1], &height, c0, c1, c2)) continue;
    const double d = P[2] - height;
    // A rim within the threshold above the surface is a contact across the gap: a wheel that
    // lifts a little keeps its contact and the solver closes the gap without pulling.
    if (!(d < tau) || !(g->useExtendedBoundingBox || d > -g->surfaceThickness)) continue;
    if (d >= 0.0) {
      gapProbe[probeCount] = true;
    } else {
      if (capacity == 0) return 1;
      if (touchOnly) return 1;
    }
    const double e1[3] = {c1[0] - c0[0], c1[1] - c0[1], c1[2] - c0[2]}, e2[3] = {c2[0] - c0[0], c2[1] - c0[1], c2[2] - c0[2]};
    double tn[3];
    cross3(e1, e2, tn);
    const double l = std::sqrt(dot3(tn, tn));
    const double s = tn[2] < 0.0 ? -1.0 : 1.0;
    for (double& x : tn) x = l > 0.0 ? s * x / l : 0.0;
    if (l == 0.0) tn[2] = 1.0;
    double position[3], normal[3];
    ZancPair::toWorld(TB, P, position);
    ZancPair::rotate(TB, tn, normal);
    // A gap is measured along the surface's normal, as the solver reads a separation.
    ZancPair::setContact(probes[probeCount++], position, normal, d >= 0.0 ? d * tn[2] : d, 0x0201, 0, -1, -1);
  }

  ZancScopedContactArray buffer(result, &gZancCylinderHeightFieldQueryInterfaceContactBufferSize, 0);
  const int32_t size = buffer.size();
  for (double& x : result->contactsNormal) x = 0.0;
  int32_t count = 0;
  double listInCyl[16];
  ZancPair::relative(TA, TB, listInCyl);
  // Rims within the threshold above a face are contacts, as over a triangle list or a box: a wheel
  // whose one rim sinks a hair while the other floats a hair keeps both, and does not tip and drop.
  const double gap = touchOnly || capacity == 0 ? 0.0 : tau;
  if (cells) {
    for (int32_t j = j0; j < j1 && count < size; ++j)
      for (int32_t i = i0; i < i1 && count < size; ++i) {
        if (ZancGrid::isHoleCell(g, i, j)) continue;
        const double top = std::fmax(std::fmax(ZancGrid::heightAt(g, i, j), ZancGrid::heightAt(g, i + 1, j)),
                                     std::fmax(ZancGrid::heightAt(g, i, j + 1), ZancGrid::heightAt(g, i + 1, j + 1)));
        if (!(top > box[4] - gap)) continue;
        for (int tIndex = 0; tIndex < 2; ++tIndex) {
          ZancTriangle grid;
          double storage[3][3];
          if (!ZancGrid::gridTriangle(g, i, j, tIndex, &grid, storage)) continue;
          ZancTriangle t = grid;
          double local[3][3];
          for (int k = 0; k < 3; ++k) {
            ZancPair::toWorld(listInCyl, storage[k], local[k]);
            t.vertex[k] = local[k];
          }
          ZancTriangleComputeEdges(&t);
          ZancTriangleComputeNormal(&t);
          const double* n = t.normal;
          if (std::fabs(dot3(n, local[0])) >= h * std::fabs(n[2]) + r * std::fabs(n[0]) + r * std::fabs(n[1]) + gap)
            continue;
          double sep, cn[3], offset, points[32][3], depths[32];
          uint32_t marks[32];
          double(*pc)[3] = points;
          double* dc = depths;
          uint32_t* mc = marks;
          uint16_t features = 0;
          const bool touched = ZancCylinderTriangleContact(&sep, cn, &offset, &pc, &features, tau / 1000.0, r, h, &t,
                                                           cyl->maxEdgeCosForEdgeContact,
                                                           static_cast<int32_t>(cyl->cullContactAtFlatEdge), &dc, &mc,
                                                           1000.0);
          if (!touched) {
            for (int k = 0; k < 3; ++k) cn[k] = n[k];
            features = faceFeatures(cn);
          }
          appendRims(&t, r, h, gap, touched, features, cyl->maxEdgeCosForEdgeContact, &pc, &dc, &mc);
          if (pc == points) continue;
          double normal[3];
          ZancPair::rotate(TA, cn, normal);
          for (int k = 0; k < 3; ++k) result->contactsNormal[k] += normal[k];
          const int32_t made = static_cast<int32_t>(pc - points);
          for (int32_t k = 0; k < made && count < size; ++k) {
            double position[3];
            ZancPair::toWorld(TA, points[k], position);
            ZancPair::setContact(buffer.data()[count++], position, normal, depths[k], features,
                                 static_cast<uint16_t>(marks[k] & 0xFFFF), 0, grid.id);
          }
        }
      }
  }
  if (count == 0 && probeCount > 0 && (capacity == 0 || touchOnly)) {
    // Touching only: a gap is no touch.
    bool touches = false;
    for (int p = 0; p < probeCount; ++p) touches = touches || !gapProbe[p];
    if (!touches) probeCount = 0;
  }
  if (count == 0 && probeCount > 0) {
    for (int k = 0; k < 3; ++k) result->contactsNormal[k] = probes[0].normal[k];
    for (int p = probeCount - 1; p >= 0 && count < size; --p) buffer.data()[count++] = probes[p];
  }
  result->contactCount = count;
  if (count == 0) {
    buffer.finish("CylinderHeightField", 1);
    return 0;
  }
  if (touchOnly || capacity == 0) {
    result->contactCount = 0;
    buffer.finish("CylinderHeightField", 1);
    ZancPair::clear(result);
    return 1;
  }
  const int32_t kept = buffer.finish("CylinderHeightField", 1);
  const double l = std::sqrt(dot3(result->contactsNormal, result->contactsNormal));
  if (l > 0.0)
    for (double& x : result->contactsNormal) x /= l;
  return kept > 0 ? 1 : 0;
}

bool ZancTriangleMeshCylinderLeafContact(ZancIntersectResult* result, const ZancTriangle* triangle, double r,
                                         double h, const double* T, double threshold, double cmax, int32_t cull,
                                         double gap) {
  ZancTriangle local = *triangle;
  double corners[3][3];
  const double o[3] = {T[12], T[13], T[14]};
  for (int k = 0; k < 3; ++k) {
    const double d[3] = {triangle->vertex[k][0] - o[0], triangle->vertex[k][1] - o[1], triangle->vertex[k][2] - o[2]};
    for (int a = 0; a < 3; ++a) corners[k][a] = dot3(d, T + 4 * a);
    local.vertex[k] = corners[k];
  }
  ZancTriangleComputeEdges(&local);
  ZancTriangleComputeNormal(&local);
  local.id = -1;
  double sep, n[3], offset, points[32][3], depths[32];
  uint32_t marks[32];
  double(*pc)[3] = points;
  double* dc = depths;
  uint32_t* mc = marks;
  uint16_t features = 0;
  const bool touched = ZancCylinderTriangleContact(&sep, n, &offset, &pc, &features, threshold, r, h, &local, cmax,
                                                   cull, &dc, &mc, 1.0);
  if (!touched) {
    for (int k = 0; k < 3; ++k) n[k] = local.normal[k];
    features = faceFeatures(n);
  }
  appendRims(&local, r, h, gap, touched, features, cmax, &pc, &dc, &mc);
  if (pc == points) return false;
  double normal[3];
  ZancPair::rotate(T, n, normal);
  const int32_t made = static_cast<int32_t>(pc - points);
  for (int32_t k = 0; k < made && result->contactCount < result->contactMaxCount; ++k) {
    double position[3];
    ZancPair::toWorld(T, points[k], position);
    const uint16_t surface = marks[k] == 0 ? 1 : (marks[k] == 1 ? 0 : 0xFFFF);
    ZancPair::setContact(result->contacts[result->contactCount++], position, normal, depths[k], features, surface,
                         triangle->id, 0);
  }
  for (int k = 0; k < 3; ++k) result->contactsNormal[k] += normal[k];
  return true;
}
