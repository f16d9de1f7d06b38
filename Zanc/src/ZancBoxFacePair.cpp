/*
 * Finds the distance between two flat faces, each given by an origin and two side vectors, and the
 * point on each face where it is reached. ZancBoxFacePairDistance first lays out the corners that
 * the tests read, then tries corner-corner, corner-edge, edge-edge and corner-plane cases in that
 * order and stops at the first that holds. In the first three, a candidate holds when the planes
 * through its two points, square to the line joining them, keep the faces apart. A failed test
 * writes nothing to the pair, so the cases can be chained.
 */
#include "ZancBoxFacePair.h"

#include <cmath>
#include <cstring>

namespace {

// Slack for edge parameters, as a fraction of the edge, and for the scaled direction tests.
const double kTol = static_cast<double>(1e-4f);

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void sub3(const double* a, const double* b, double* out) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}
// d scaled so the direction tests use comparable magnitudes.
void scaled(double d[3]) {
  // The + 1.0 avoids a division by zero, so a zero d stays zero. A long d ends with a length of
  // about 1.7 to 3: (3, 0, 0) becomes about (2.25, 0, 0).
  const double s = 1.0 / ((std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2]) + 1.0) * 0.333);
  for (int k = 0; k < 3; ++k) d[k] *= s;
}
double length(const double* a, const double* b) {
  double d[3];
  sub3(a, b, d);
  return std::sqrt(dot3(d, d));
}

// a is the face that onA lies on; onB goes to face 1 - a, so a test can run with the faces in
// either role.
void write(ZancBoxFacePair* pair, double distance, const double* onA, const double* onB, int32_t a) {
  pair->distance = distance;
  std::memcpy(pair->point[a], onA, 3 * sizeof(double));
  std::memcpy(pair->point[1 - a], onB, 3 * sizeof(double));
}

}  // namespace

int32_t ZancBoxFaceVertexPairIsClosest(const ZancBoxFacePair* pair, int32_t i, int32_t j) {
  const double* c0 = pair->corner[0][i];
  const double* c1 = pair->corner[1][j];
  double d[3], e[3];
  sub3(c1, c0, d);
  scaled(d);
  // No other corner of face 0 may lie ahead of c0 along d, and none of face 1 behind c1. Ties
  // pass. For unit squares with origins (0, 0, 0) and (2, 2, 0), corners (1, 1, 0) and (2, 2, 0)
  // hold, at distance sqrt(2).
  for (int32_t k = 0; k < 4; ++k) {
    if (k != i) {
      sub3(pair->corner[0][k], c0, e);
      if (dot3(e, d) > 0.0) return 0;
    }
    if (k != j) {
      sub3(pair->corner[1][k], c1, e);
      if (dot3(e, d) < 0.0) return 0;
    }
  }
  return 1;
}

int32_t ZancBoxFaceDistanceVertexVertex(ZancBoxFacePair* pair) {
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t j = 0; j < 4; ++j) {
      if (!ZancBoxFaceVertexPairIsClosest(pair, i, j)) continue;
      write(pair, length(pair->corner[0][i], pair->corner[1][j]), pair->corner[0][i], pair->corner[1][j], 0);
      pair->featureFace = 0;
      return 1;
    }
  return 0;
}

int32_t ZancBoxFaceDistanceFacePlane(ZancBoxFacePair* pair, int32_t a, int32_t b) {
  const ZancBoxFaceDescriptor* f = pair->face[b];
  double n[3] = {f->u[1] * f->v[2] - f->u[2] * f->v[1], f->u[2] * f->v[0] - f->u[0] * f->v[2],
                 f->u[0] * f->v[1] - f->u[1] * f->v[0]};
  const double l = std::sqrt(dot3(n, n));
  if (l == 0.0) return 0;
  for (double& x : n) x /= l;
  const double d0 = dot3(n, f->origin);
  double s[4];
  for (int32_t k = 0; k < 4; ++k) s[k] = dot3(n, pair->corner[a][k]) - d0;
  const bool positive = s[0] >= 0.0;
  int32_t best = 0;
  // The corners of face a must share one side of b's plane. Zero belongs to the positive side, so
  // distances 0 and 1 pass together but -1 and 0 do not.
  for (int32_t k = 0; k < 4; ++k) {
    if (positive ? s[k] < 0.0 : s[k] >= 0.0) return 0;
    if (std::fabs(s[k]) < std::fabs(s[best])) best = k;
  }
  const double* q = pair->corner[a][best];
  double r[3];
  sub3(q, f->origin, r);
  const double pu = dot3(r, f->u), pv = dot3(r, f->v);
  // The projections are not divided by the side's length, so the bound is its square: for a side
  // of length 2, pu runs from 0 to 4.
  if (pu < 0.0 || pu > dot3(f->u, f->u) || pv < 0.0 || pv > dot3(f->v, f->v)) return 0;
  // h keeps its sign, so the foot lands on the plane from either side.
  const double h = dot3(n, q) - dot3(n, pair->corner[b][0]);
  const double foot[3] = {q[0] - n[0] * h, q[1] - n[1] * h, q[2] - n[2] * h};
  write(pair, std::fabs(s[best]), q, foot, a);
  pair->featureFace = static_cast<uint32_t>(a);
  return 1;
}

int32_t ZancBoxFaceVertexEdgeIsClosest(ZancBoxFacePair* pair, int32_t a, int32_t i, int32_t b, int32_t j) {
  const double* P = pair->corner[a][i];
  const double* q0 = pair->corner[b][j];
  const double* q1 = pair->corner[b][(j + 1) % 4];
  double e[3], r[3];
  sub3(q1, q0, e);
  const double ee = dot3(e, e);
  if (ee == 0.0) return 0;
  sub3(P, q0, r);
  const double t = dot3(r, e) / ee;
  // t is not clamped, so X may overshoot an end of the edge by the slack.
  if (t < -kTol || t > 1.0 + kTol) return 0;
  const double X[3] = {q0[0] + t * e[0], q0[1] + t * e[1], q0[2] + t * e[2]};
  double d[3], w[3];
  sub3(X, P, d);
  scaled(d);
  for (int32_t k = 0; k < 4; ++k) {
    if (k != i) {
      sub3(pair->corner[a][k], P, w);
      if (dot3(w, d) > kTol) return 0;
    }
    // The edge's own two ends are tested too; they lie square to d only up to rounding, which the
    // slack absorbs.
    sub3(pair->corner[b][k], X, w);
    if (dot3(w, d) < -kTol) return 0;
  }
  write(pair, length(X, P), P, X, a);
  pair->featureFace = static_cast<uint32_t>(a);
  return 1;
}

int32_t ZancBoxFaceDistanceVertexFace(ZancBoxFacePair* pair) {
  for (int32_t a = 0; a < 2; ++a)
    for (int32_t i = 0; i < 4; ++i)
      for (int32_t j = 0; j < 4; ++j)
        if (ZancBoxFaceVertexEdgeIsClosest(pair, a, i, 1 - a, j)) return 1;
  return 0;
}

int32_t ZancBoxFaceEdgePairIsClosest(ZancBoxFacePair* pair, const double p0[3], const double p1[3],
                                     const double q0[3], const double q1[3]) {
  double d1[3], d2[3], r[3];
  sub3(p1, p0, d1);
  sub3(q1, q0, d2);
  sub3(p0, q0, r);
  const double a = dot3(d1, d1), e = dot3(d2, d2), b = dot3(d1, d2);
  // den is minus the squared length of d1 x d2, so it is zero for parallel or zero-length edges.
  // For (0,0,0)-(2,0,0) and (1,-1,1)-(1,1,1), den = -16 and sp = tq = 0.5, giving X = (1,0,0) and
  // Y = (1,0,1).
  const double den = b * b - a * e;
  if (den == 0.0) return 0;
  const double rd1 = dot3(r, d1), rd2 = dot3(r, d2);
  const double sp = (rd1 * e - rd2 * b) / den, tq = (rd1 * b - rd2 * a) / den;
  if (sp < -kTol || sp > 1.0 + kTol || tq < -kTol || tq > 1.0 + kTol) return 0;
  double X[3], Y[3], d[3], w[3];
  for (int k = 0; k < 3; ++k) {
    X[k] = p0[k] + sp * d1[k];
    Y[k] = q0[k] + tq * d2[k];
  }
  sub3(Y, X, d);
  scaled(d);
  for (int32_t k = 0; k < 4; ++k) {
    sub3(pair->corner[0][k], X, w);
    if (dot3(w, d) > kTol) return 0;
    sub3(pair->corner[1][k], Y, w);
    if (dot3(w, d) < -kTol) return 0;
  }
  write(pair, length(Y, X), X, Y, 0);
  return 1;
}

int32_t ZancBoxFaceDistanceEdgeEdge(ZancBoxFacePair* pair) {
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t j = 0; j < 4; ++j)
      if (ZancBoxFaceEdgePairIsClosest(pair, pair->corner[0][i], pair->corner[0][(i + 1) % 4], pair->corner[1][j],
                                       pair->corner[1][(j + 1) % 4]))
        return 1;
  return 0;
}

int32_t ZancBoxFacePairDistance(ZancBoxFacePair* pair) {
  for (int32_t f = 0; f < 2; ++f) {
    const ZancBoxFaceDescriptor* d = pair->face[f];
    for (int k = 0; k < 3; ++k) {
      // Corners run around the boundary, so corner j and corner (j + 1) % 4 always share an edge.
      pair->corner[f][0][k] = d->origin[k];
      pair->corner[f][1][k] = d->origin[k] + d->u[k];
      pair->corner[f][2][k] = d->origin[k] + d->u[k] + d->v[k];
      pair->corner[f][3][k] = d->origin[k] + d->v[k];
      pair->centre[f][k] = d->origin[k] + 0.5 * (d->u[k] + d->v[k]);
    }
  }
  if (ZancBoxFaceDistanceVertexVertex(pair)) {
    pair->kind = kZancBoxFaceVertexVertex;
  } else if (ZancBoxFaceDistanceVertexFace(pair)) {
    pair->kind = kZancBoxFaceVertexEdge;
  } else if (ZancBoxFaceDistanceEdgeEdge(pair)) {
    pair->kind = kZancBoxFaceEdgeEdge;
  } else if (ZancBoxFaceDistanceFacePlane(pair, 0, 1) || ZancBoxFaceDistanceFacePlane(pair, 1, 0)) {
    pair->kind = kZancBoxFaceFace;
  } else {
    pair->kind = kZancBoxFaceNone;
    // Touching faces can also give distance 0, so only the return value or kind tells the two
    // apart.
    pair->distance = 0.0;
    return 0;
  }
  return 1;
}
