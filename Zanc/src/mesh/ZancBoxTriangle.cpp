#include "ZancBoxTriangle.h"

#include <cmath>
#include <initializer_list>

#include "framework/ZancPairRoutine.h"
#include "ZancTriangleCores.h"
#include "mesh/ZancTriangleQueries.h"

namespace {

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Box axis k crossed with v.
void axisCross(int k, const double v[3], double out[3]) {
  const double e[3] = {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0};
  cross(e, v, out);
}

void add(ZancBoxTriangleCandidates* c, const double p[3], double depth, int32_t label) {
  if (c->count >= kZancBoxTriangleCapacity) return;
  for (int j = 0; j < 3; ++j) c->point[c->count][j] = p[j];
  c->depth[c->count] = depth;
  c->label[c->count] = label;
  ++c->count;
}

// The part [*u0, *u1] of q + u d inside the box; a component within 1e-14 of zero needs q inside
// that slab.
bool clipSlabs(const double q[3], const double d[3], const double h[3], double* u0, double* u1) {
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(d[k]) <= 1e-14) {
      if (q[k] < -h[k] || q[k] > h[k]) return false;
      continue;
    }
    double a = (-h[k] - q[k]) / d[k], b = (h[k] - q[k]) / d[k];
    if (a > b) std::swap(a, b);
    if (a > *u0) *u0 = a;
    if (b < *u1) *u1 = b;
  }
  return *u0 <= *u1;
}

const double kF = static_cast<double>(0.9999f);

// The length of box behind q along -normal: u_max L of the line q - u L normal, u in [-1, 1].
bool probe(const double q[3], const double n[3], const double h[3], double L, double* value) {
  const double d[3] = {-L * n[0], -L * n[1], -L * n[2]};
  double u0 = -1.0, u1 = 1.0;
  if (!clipSlabs(q, d, h, &u0, &u1)) return false;
  *value = u1 * L;
  return true;
}

bool insideTriangle(const ZancTriangle* t, const double p[3]) {
  for (int k = 0; k < 3; ++k) {
    double side[3];
    cross(t->normal, t->edge[k], side);
    const double* v = t->vertex[k];
    const double w[3] = {p[0] - v[0], p[1] - v[1], p[2] - v[2]};
    if (dot(side, w) < 0.0) return false;
  }
  return true;
}

// Within `slack` of the box's boundary an edge still counts as meeting it, its points clamped
// onto the box.
void edgePoints(ZancBoxTriangleCandidates* c, const double P[3], const double e[3], const double h[3],
                const double n[3], double slack) {
  double u0 = 0.0, u1 = 1.0;
  const double hs[3] = {h[0] + slack, h[1] + slack, h[2] + slack};
  if (!clipSlabs(P, e, slack > 0.0 ? hs : h, &u0, &u1)) return;
  const double L = h[0] + h[1] + h[2];
  auto at = [&](double u, double out[3]) {
    for (int j = 0; j < 3; ++j) out[j] = P[j] + u * e[j];
    if (slack > 0.0)
      for (int j = 0; j < 3; ++j) out[j] = std::fmax(-h[j], std::fmin(h[j], out[j]));
  };
  auto depthAt = [&](const double q[3]) {
    double v;
    const double d[3] = {-L * n[0], -L * n[1], -L * n[2]};
    double a = -1.0, b = 1.0;
    if (!clipSlabs(q, d, h, &a, &b) || !(b > 1e-14)) return 0.0;
    v = b * L;
    return -kF * v;
  };
  bool flat = false;
  if (u0 > 0.0) {
    double q[3];
    at(u0, q);
    const double depth = depthAt(q);
    flat = flat || depth == 0.0;
    add(c, q, depth, -1);
  }
  if (u1 < 1.0) {
    double q[3];
    at(u1, q);
    const double depth = depthAt(q);
    flat = flat || depth == 0.0;
    add(c, q, depth, 0);
  }
  if (!flat) return;
  // The edge point with the most box behind it.
  const double lo = u0 + 1e-7, hi = u1 - 1e-7;
  double u = lo, step = (u1 - u0) / 4.0, best = 0.0, found[3] = {0.0, 0.0, 0.0};
  bool remembered = false;
  int reversals = 0;
  for (int it = 0; it < 16 && reversals < 5; ++it) {
    double q[3], value;
    at(u, q);
    bool improved = false;
    if (probe(q, n, h, L, &value) && value > 0.0 && -kF * value < best) {
      best = -kF * value;
      for (int j = 0; j < 3; ++j) found[j] = q[j];
      remembered = improved = true;
    }
    if (remembered && !improved) {
      step = -0.5 * step;
      ++reversals;
    }
    u += step;
    if (u < lo) u = lo;
    if (u > hi) u = hi;
  }
  if (remembered) add(c, found, best, 1);
}

// Across a gap an edge does not reach the box: moved along the normal by the gap (D) it touches
// the box, and the part of it then on the box's surface gives the contacts, at the gap's depth.
// Rounding may leave the moved edge a hair outside the box, hence the slack.
void gapEdgePoints(ZancBoxTriangleCandidates* c, const double P[3], const double e[3], const double h[3],
                   const double D[3], double gap) {
  const double slack = 1e-9 * (h[0] + h[1] + h[2]);
  const double hs[3] = {h[0] + slack, h[1] + slack, h[2] + slack};
  const double Q[3] = {P[0] + D[0], P[1] + D[1], P[2] + D[2]};
  double u0 = 0.0, u1 = 1.0;
  if (!clipSlabs(Q, e, hs, &u0, &u1)) return;
  for (const double u : {u0, u1}) {
    double q[3];
    for (int k = 0; k < 3; ++k) q[k] = std::fmax(-h[k], std::fmin(h[k], Q[k] + u * e[k]));
    add(c, q, gap, 0);
    if (!(u1 > u0)) break;
  }
}

// Box vertices over the triangle, behind its plane or within the threshold above it: a box
// across a gap gets its contacts at the vertices, as one in touch does. A vertex lifted by
// round-off while another is in (a box settled a hair unevenly) counts too, else its place goes to
// points of the triangle under the face. One lifted further is a box tilted over a crease or
// tumbling in: its raised corner must not take the place of the support where it sinks.
void facePoints(ZancBoxTriangleCandidates* c, const ZancTriangle* t, const double h[3], double best, double tol) {
  const double lifted = std::fmin(tol, 1e-6 * (h[0] + h[1] + h[2]));
  for (int i = 0; i < 8; ++i) {
    const double v[3] = {(i & 1) ? -h[0] : h[0], (i & 2) ? -h[1] : h[1], (i & 4) ? -h[2] : h[2]};
    const double w[3] = {v[0] - t->vertex[0][0], v[1] - t->vertex[0][1], v[2] - t->vertex[0][2]};
    const double delta = dot(t->normal, w);
    if (delta > (best > 0.0 ? tol : lifted)) continue;
    const double proj[3] = {v[0] - delta * t->normal[0], v[1] - delta * t->normal[1], v[2] - delta * t->normal[2]};
    if (!insideTriangle(t, proj)) continue;
    add(c, v, delta > best ? delta : best, 0);
  }
}

void boxEdges(ZancBoxTriangleCandidates* c, const ZancTriangle* t, const double h[3], int k, const double n[3],
              double offset) {
  const int i1 = (k + 1) % 3, i2 = (k + 2) % 3;
  const double* tn = t->normal;
  const double plane = dot(tn, t->vertex[0]);
  static const double kSigns[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  for (const auto& s : kSigns) {
    double p[3];
    p[i1] = s[0] * h[i1];
    p[i2] = s[1] * h[i2];
    p[k] = (plane - tn[i1] * p[i1] - tn[i2] * p[i2]) / tn[k];
    if (std::fabs(p[k]) > h[k] || !insideTriangle(t, p)) continue;
    add(c, p, dot(p, n) - offset, -1);
  }
}

// Edge cosines are stored as floats and the triangle is turned into the box's frame: a normal on the
// rim of an edge's cone (a box face along the neighbour's normal across a square edge) must still
// count as inside it.
const double kConeSlack = 1e-6;

// Squared sine below which an edge counts as parallel to a box axis.
const double kParallel = 1e-12;

// A face normal within this cosine of the triangle's plane meets the triangle edge-on or from behind.
const double kEdgeOn = 0.1;

// A normal more than about 40 degrees off a face meets it as a wall or a ramp.
const double kSteep = 0.75;

// A surface within about 65 degrees of a face's normal faces it.
const double kFacing = 0.4;

// A face normal n nearly in the triangle's plane can only come from the triangle's boundary where it
// ends the surface: an edge at the vertices nearest the box face (within tol along box axis k) that
// has no neighbour, or is convex with n inside its cone. Flat and concave edges continue the
// surface, so a triangle of a floor just crossing a side face of the box must not push it sideways.
bool nearBoxFace(const ZancTriangle* t, int j, int k, bool onPlusSide, double lo, double hi, double tol) {
  const auto near = [&](int v) { return onPlusSide ? t->vertex[v][k] - lo <= tol : hi - t->vertex[v][k] <= tol; };
  return near(j) || near((j + 1) % 3);
}

bool boundaryHolds(const ZancTriangle* t, int k, bool onPlusSide, const double n[3], double lo, double hi,
                   double tol) {
  const double facing = dot(n, t->normal);
  for (int j = 0; j < 3; ++j) {
    if (!nearBoxFace(t, j, k, onPlusSide, lo, hi, tol)) continue;
    const double c = t->edgeData[j], s = t->edgeData[j + 3];
    if (ZancTriangleEdgeHasNoAdjacency(t, j) || (s >= 0.001 && facing >= c - kConeSlack)) return true;
  }
  return false;
}

// n lies outside the cone of convex edge j: the neighbour across it faces n better and makes that
// contact. A face seen edge-on by the triangle (checked at its near edges) is the neighbour's when
// outside the cone at all; an edge axis only when it points out across the edge, not behind.
// Any deeper axis of this triangle is then no way out of the box: a side of a closed mesh dipping
// into a large box would otherwise push the mesh through the whole box.
bool neighbourOwns(const ZancTriangle* t, int j, const double n[3], bool acrossOnly) {
  if (ZancTriangleEdgeHasNoAdjacency(t, j) || t->edgeData[j + 3] < 0.001) return false;
  if (dot(n, t->normal) >= t->edgeData[j] - kConeSlack) return false;
  if (!acrossOnly) return true;
  double across[3];
  cross(t->edge[j], t->normal, across);
  return dot(n, across) > 0.0;
}

int flatCount(const double n[3]) {
  return (std::fabs(n[0]) < 0.0001) + (std::fabs(n[1]) < 0.0001) + (std::fabs(n[2]) < 0.0001);
}

// Whether the box face whose normal (from the triangle towards the box) is sign * axis k lies along
// the triangle's surface: faced by the triangle, or by its neighbour across a convex edge. A
// triangle merely beside the box, edge-on to its face, does not face it.
bool facesSurface(const ZancTriangle* t, int k, double sign) {
  const double* tn = t->normal;
  if (sign * tn[k] >= kFacing) return true;
  for (int j = 0; j < 3; ++j) {
    double m[3];
    if (ZancTriangleNeighbourNormal(t, j, m) && sign * m[k] >= kFacing) return true;
  }
  return false;
}

// How far the box (centred at the origin) stands above the plane through `on` with unit normal m;
// false when its centre lies behind that plane.
bool heightAbove(const double m[3], const double on[3], const double h[3], double* height) {
  const double centre = -dot(m, on);
  if (!(centre > 0.0)) return false;
  *height = centre - (std::fabs(m[0]) * h[0] + std::fabs(m[1]) * h[1] + std::fabs(m[2]) * h[2]);
  return true;
}

// The plane, the triangle's own (0) or a neighbour's across a convex edge (1), that the box lies
// flush on, its height above it within [from, to], while n meets that plane steeply; -1 when none.
int flushPlane(const ZancTriangle* t, const double n[3], const double h[3], double from, double to,
               double* height) {
  const double* tn = t->normal;
  double f = 0.0;
  if (dot(n, tn) <= kSteep && heightAbove(tn, t->vertex[0], h, &f) && f >= from && f <= to) {
    *height = f;
    return 0;
  }
  for (int j = 0; j < 3; ++j) {
    double m[3];
    if (!ZancTriangleNeighbourNormal(t, j, m)) continue;
    if (dot(n, m) <= kSteep && heightAbove(m, t->vertex[j], h, &f) && f >= from && f <= to) {
      *height = f;
      return 1;
    }
  }
  return -1;
}

// threshold: how far apart the shapes still make contacts; tol: the rounding the choice of axis
// allows (the margin an axis must win by, the corners counted at a face); edgesAcrossGap: a gap
// gives contacts where the triangle's edges lie under the box too, while the axis faces the
// triangle by at least gapFacing (its cosine with the triangle's normal); slack: how far outside the box
// a triangle's vertex or edge may lie by rounding and still give its point, clamped onto the box;
// folds: bit j, edge j folds though its edge data reads flat, and gives its points.
bool boxTriangleContact(double* separation, double normal[3], double* planeOffset, ZancBoxTriangleCandidates* c,
                        uint16_t* features, double threshold, double tol, bool edgesAcrossGap, double gapFacing,
                        double slack, uint8_t folds, const double h[3], const ZancTriangle* t, uint8_t* axisCode) {
  c->count = 0;
  const double* tn = t->normal;
  // A triangle of no area has no face to push along: its neighbours carry the surface.
  if (!(dot(tn, tn) > 0.0)) return false;
  const double* P[3] = {t->vertex[0], t->vertex[1], t->vertex[2]};
  const double dN = dot(tn, P[0]);
  const double rN = std::fabs(tn[0]) * h[0] + std::fabs(tn[1]) * h[1] + std::fabs(tn[2]) * h[2];
  double s = std::fabs(dN) - rN;
  if (s > threshold) return false;
  if (dN > 0.0) s = -dN - rN;
  double best = s, d = -std::fabs(dN), n[3] = {tn[0], tn[1], tn[2]};
  int code = 3;
  // The shallowest axis a neighbour owns.
  double owned = -HUGE_VAL;
  // The shallowest face the triangle meets edge-on where its surface goes on, flat or folding,
  // into a neighbour: a mesh's side meeting a large box at a corner of a triangle, whose
  // neighbours below carry the rim.
  double continued = -HUGE_VAL;
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::fmin(P[0][k], std::fmin(P[1][k], P[2][k]));
    hi[k] = std::fmax(P[0][k], std::fmax(P[1][k], P[2][k]));
  }
  double ec[3];
  cross(t->edge[0], t->edge[1], ec);
  const double area = 0.5 * dot(tn, ec);
  for (int k = 0; k < 3; ++k) {
    const int i1 = (k + 1) % 3, i2 = (k + 2) % 3;
    const bool big = (h[i1] > std::fmax(std::fabs(lo[i1]), std::fabs(hi[i1])) &&
                      h[i2] > std::fmax(std::fabs(lo[i2]), std::fabs(hi[i2]))) ||
                     h[i1] * h[i2] > area;
    const double m = 0.5 * (lo[k] + hi[k]);
    const double sk = std::fabs(m) - (0.5 * (hi[k] - lo[k]) + h[k]);
    if (!(sk > best)) continue;
    if (sk > threshold) return false;
    double cand[3] = {0.0, 0.0, 0.0};
    cand[k] = m > 0.0 ? -1.0 : 1.0;
    // A face small against the triangle needs the triangle to face it; a big face seen by the
    // triangle edge-on or from behind needs the triangle's surface to end there.
    const double facing = dot(cand, tn);
    if (!(facing >= 0.5)) {
      if (!big) continue;
      if (facing <= kEdgeOn && !boundaryHolds(t, k, m > 0.0, cand, lo[k], hi[k], tol)) {
        for (int j = 0; j < 3; ++j) {
          if (!nearBoxFace(t, j, k, m > 0.0, lo[k], hi[k], tol)) continue;
          if (neighbourOwns(t, j, cand, false)) owned = std::fmax(owned, sk);
          if (!ZancTriangleEdgeHasNoAdjacency(t, j) && t->edgeData[j + 3] < 0.001) continued = std::fmax(continued, sk);
        }
        continue;
      }
    }
    best = sk;
    code = 12 + k;
    d = -h[k] - sk;
    for (int j = 0; j < 3; ++j) n[j] = cand[j];
  }
  int edgeJ = -1, edgeK = -1;
  for (int j = 0; j < 3; ++j) {
    const double* e = t->edge[j];
    const double* e1 = t->edge[(j + 1) % 3];
    for (int k = 0; k < 3; ++k) {
      const double x = dot(e, e) - e[k] * e[k];
      // An edge within a micro-radian of the box axis gives no axis of its own: the cross product
      // is rounding, and the box's faces already cover that direction.
      if (!(x > tol * tol) || !(x > kParallel * dot(e, e))) continue;
      const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
      double axis[3];
      axisCross(k, e, axis);
      const double w = 0.5 * dot(axis, e1);
      const double p = dot(axis, P[j]) + w;
      const double root = std::sqrt(x);
      const double sk = (std::fabs(p) - (std::fabs(e[k2]) * h[k1] + std::fabs(e[k1]) * h[k2] + std::fabs(w))) / root;
      if (!(sk - best > tol)) continue;
      if (sk > threshold) return false;
      if (t->edgeData[j] != -2.0 && t->edgeData[j + 3] < 0.001) continue;  // flat or concave edge
      const double sign = p > 0.0 ? -1.0 : 1.0;
      double cand[3];
      for (int q = 0; q < 3; ++q) cand[q] = sign * axis[q] / root;
      if (!(dot(cand, tn) >= t->edgeData[j] - kConeSlack)) {
        if (neighbourOwns(t, j, cand, true)) owned = std::fmax(owned, sk);
        continue;
      }
      best = sk;
      code = 4 * j + k;
      d = std::fabs(w) / root - std::fabs(p) / root;
      for (int q = 0; q < 3; ++q) n[q] = cand[q];
      edgeJ = j;
      edgeK = k;
    }
  }
  if (owned - best > tol) return false;
  // Such a face touched while the triangle's plane runs through the inner half of the box: the
  // triangle stands on the face with its rim's neighbours, and any deeper axis of its own would
  // throw the mesh out of the box sideways (a finely meshed box on a box floor was launched so).
  // A floor's triangle reaching out past a side face lies near the box's surface and keeps its
  // normal.
  if (continued - best > std::fmax(tol, threshold) && std::fabs(dN) < 0.5 * rN) return false;
  uint16_t feat;
  if (code == 3) {
    d = dN;
    feat = static_cast<uint16_t>(0x0200 | flatCount(tn));
  } else if (code < 12) {
    (void)edgeK;
    feat = 0x0101;
    const int j = edgeJ;
    const double cj = t->edgeData[j], sj = t->edgeData[j + 3];
    double nx[3];
    cross(tn, n, nx);
    const double turn = dot(nx, t->edge[j]) * sj;
    const double along = dot(n, tn);
    if (cj > along && turn >= 0.0) {
      ZancTriangleEdgeClampNormal(t, j, n);
    } else if (along > 0.0 && turn < 0.0 && (cj >= 0.0 || sj >= 0.0)) {
      const double sign = dN > 0.0 ? -1.0 : (dN < 0.0 ? 1.0 : 0.0);
      for (int q = 0; q < 3; ++q) n[q] = sign * tn[q];
      d = dot(n, P[0]) - best;
      feat = static_cast<uint16_t>(0x0200 | flatCount(tn));
    }
  } else {
    const int k = code - 12;
    d = -h[k] - best;
    int near = 0;
    for (int v = 0; v < 3; ++v) near += P[v][k] - lo[k] <= tol ? 1 : 0;
    feat = static_cast<uint16_t>(0x0002 | (((near - 1) & 0xFF) << 8));
  }
  // A triangle lying wholly beyond a box face and flush with it, within the threshold, meets the
  // box at that face's level: the surface it belongs to runs on level under the face, and a normal
  // steep to the face would stop or launch the box as at a wall. Ground tiles laid overlapping hide
  // each end face, or a level set's bevelled rim, under the other tile's top, where a sliding box
  // meets it edge-on. The face takes the contact where the box overlaps along it no deeper than
  // along the normal, or where the normal only reports a gap; it gives points only where the
  // triangle reaches under the face.
  {
    const double band = std::fmax(threshold, tol);
    const double from = best > 0.0 ? -band : std::fmax(-band, best);
    const double to = best > 0.0 ? std::fmin(band, best) : 0.0;
    double height = 0.0;
    const int plane = flushPlane(t, n, h, from, to, &height);
    // The neighbour holds the box on its own face and makes that contact.
    if (plane == 1) return false;
    if (plane == 0) {
      best = height;
      for (int q = 0; q < 3; ++q) n[q] = tn[q];
      d = dN;
      code = 3;
      feat = static_cast<uint16_t>(0x0200 | flatCount(tn));
    }
    int face = -1;
    double flush = -HUGE_VAL;
    for (int k = 0; k < 3 && plane < 0; ++k)
      for (const double side : {-1.0, 1.0}) {
        // Separation of the triangle from the face at side * h[k], and that face's normal.
        const double f = side > 0.0 ? lo[k] - h[k] : -h[k] - hi[k];
        if (!(f >= from && f <= to) || !(-side * n[k] <= kSteep) || !(f > flush)) continue;
        if (!facesSurface(t, k, -side)) continue;
        flush = f;
        face = side > 0.0 ? k : k + 3;
      }
    if (face >= 0) {
      const int k = face % 3;
      for (int q = 0; q < 3; ++q) n[q] = 0.0;
      n[k] = face < 3 ? -1.0 : 1.0;
      best = flush;
      code = 12 + k;
      d = -h[k] - best;
      int near = 0;
      for (int v = 0; v < 3; ++v) near += P[v][k] - lo[k] <= tol ? 1 : 0;
      feat = static_cast<uint16_t>(0x0002 | (((near - 1) & 0xFF) << 8));
    }
  }
  *separation = best;
  for (int q = 0; q < 3; ++q) normal[q] = n[q];
  *planeOffset = d;
  *features = feat;
  if (axisCode) *axisCode = static_cast<uint8_t>(code);

  // Candidates.
  const double D[3] = {best * n[0], best * n[1], best * n[2]};
  const double hs[3] = {h[0] + slack, h[1] + slack, h[2] + slack};
  for (int v = 0; v < 3; ++v) {
    double u0 = 0.0, u1 = 1.0;
    if (!clipSlabs(P[v], D, slack > 0.0 ? hs : h, &u0, &u1)) continue;
    double q[3] = {P[v][0] + u1 * D[0], P[v][1] + u1 * D[1], P[v][2] + u1 * D[2]};
    if (slack > 0.0)
      for (int k = 0; k < 3; ++k) q[k] = std::fmax(-h[k], std::fmin(h[k], q[k]));
    add(c, q, u1 * best, 0);
  }
  const bool acrossGap = best > 0.0 && edgesAcrossGap && dot(n, tn) >= gapFacing;
  for (int j = 0; j < 3; ++j)
    if (t->edgeData[j] < 0.9999 || ((folds >> j) & 1)) {
      if (acrossGap)
        gapEdgePoints(c, P[j], t->edge[j], h, D, best);
      else
        edgePoints(c, P[j], t->edge[j], h, n, slack);
    }
  if (dot(tn, n) > 0.99) facePoints(c, t, h, best, threshold > 0.0 ? threshold : 0.0);
  if (c->count < 4)
    for (int k = 0; k < 3; ++k)
      if (tn[k] != 0.0) boxEdges(c, t, h, k, n, d);
  // A box whose centre lies behind the triangle has gone through it: its depths say nothing. A
  // gap does not: a small mesh's slanted triangle beside a large box has the box centre behind
  // its plane, and a gap read as touching holds the mesh up across it. Nor does a box face that
  // won the axis: it measures its points' depths itself, and a large box's centre lies behind
  // the side triangles of a mesh standing on it (read as touching, those corners sank and rocked).
  if (dN > 0.0 && !(best > 0.0) && code < 12)
    for (int i = 0; i < c->count; ++i) c->depth[i] *= 0.0;
  return c->count > 0;
}

}  // namespace

bool ZancBoxTriangleContact(double* separation, double normal[3], double* planeOffset, ZancBoxTriangleCandidates* c,
                            uint16_t* features, double threshold, const double h[3], const ZancTriangle* t,
                            uint8_t* axisCode) {
  return boxTriangleContact(separation, normal, planeOffset, c, features, threshold, threshold > 0.0 ? threshold : 0.0,
                            false, -2.0, 0.0, 0, h, t, axisCode);
}

bool ZancBoxTriangleSurfaceContact(double* separation, double normal[3], double* planeOffset,
                                   ZancBoxTriangleCandidates* c, uint16_t* features, double threshold,
                                   const double h[3], const ZancTriangle* t, uint8_t folds, uint8_t* axisCode) {
  const double tol = threshold > 0.0 ? threshold : 0.0;
  // Across the gap only where the box lies on the triangle, not beside it: a box sunk into a
  // neighbour has no use for a group of points at a gap, and a result of one contact would keep
  // that group's alone.
  return boxTriangleContact(separation, normal, planeOffset, c, features, threshold, tol, tol > 0.0, 0.5,
                            1e-9 * (h[0] + h[1] + h[2]), folds, h, t, axisCode);
}

bool OverlapAABBTriangle(const double h[3], const ZancTriangle* t) {
  const double* tn = t->normal;
  const double* P[3] = {t->vertex[0], t->vertex[1], t->vertex[2]};
  if (std::fabs(dot(tn, P[0])) > std::fabs(tn[0]) * h[0] + std::fabs(tn[1]) * h[1] + std::fabs(tn[2]) * h[2])
    return false;
  for (int k = 0; k < 3; ++k) {
    const double lo = std::fmin(P[0][k], std::fmin(P[1][k], P[2][k]));
    const double hi = std::fmax(P[0][k], std::fmax(P[1][k], P[2][k]));
    if (std::fabs(0.5 * (lo + hi)) > 0.5 * (hi - lo) + h[k]) return false;
  }
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) {
      double axis[3];
      axisCross(k, t->edge[j], axis);
      const double x = dot(axis, axis);
      if (!(x > 1e-7)) continue;
      double a = dot(axis, P[0]), b = a;
      for (int v = 1; v < 3; ++v) {
        const double pv = dot(axis, P[v]);
        a = std::fmin(a, pv);
        b = std::fmax(b, pv);
      }
      const double r = std::fabs(axis[0]) * h[0] + std::fabs(axis[1]) * h[1] + std::fabs(axis[2]) * h[2];
      if (a > r || b < -r) return false;
    }
  return true;
}

bool ZancTriangleMeshBoxLeafContact(ZancIntersectResult* result, const ZancTriangle* triangle, const double h[3],
                                    const double* T, double threshold) {
  return ZancTriangleMeshBoxLeafContactAcrossGap(result, triangle, h, T, threshold, threshold);
}

bool ZancTriangleMeshBoxLeafContactAcrossGap(ZancIntersectResult* result, const ZancTriangle* triangle,
                                             const double h[3], const double* T, double tolerance, double gap) {
  double local[3][3];
  ZancTriangle lt = *triangle;
  for (int k = 0; k < 3; ++k) {
    const double d[3] = {triangle->vertex[k][0] - T[12], triangle->vertex[k][1] - T[13],
                         triangle->vertex[k][2] - T[14]};
    for (int j = 0; j < 3; ++j) local[k][j] = d[0] * T[4 * j] + d[1] * T[4 * j + 1] + d[2] * T[4 * j + 2];
    lt.vertex[k] = local[k];
  }
  ZancTriangleComputeEdges(&lt);
  ZancTriangleComputeNormal(&lt);
  double sep, n[3], offset;
  uint16_t features;
  ZancBoxTriangleCandidates c;
  if (!boxTriangleContact(&sep, n, &offset, &c, &features, gap, tolerance > 0.0 ? tolerance : 0.0, gap > tolerance,
                          -2.0, 0.0, 0, h, &lt, nullptr))
    return false;
  double normal[3];
  ZancPair::rotate(T, n, normal);
  for (int i = 0; i < c.count && result->contactCount < result->contactMaxCount; ++i) {
    double position[3];
    ZancPair::toWorld(T, c.point[i], position);
    ZancPair::setContact(result->contacts[result->contactCount++], position, normal, c.depth[i], features,
                         static_cast<uint16_t>(c.label[i] & 0xFFFF), triangle->id, 0);
  }
  for (int j = 0; j < 3; ++j) result->contactsNormal[j] += normal[j];
  return c.count > 0;
}
