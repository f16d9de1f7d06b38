/*
 * Finds how two triangles are nearest (corner to corner, corner to edge, edge to edge or corner to
 * face) and stores the distance and the two points. The first three tests take a candidate pair of
 * points and check that both triangles stay outside the slab between them; if so, no nearer points
 * exist, and the first candidate to pass is the answer. The face test compares heights over the
 * other triangle's plane instead. ZancTriangleTriangleDistance runs the tests in a fixed order,
 * and each writes to the pair only when it succeeds.
 */
#include "ZancTrianglePair.h"

#include <cmath>

namespace {

// The single-precision 1e-4 widened, as the box-face tests use it.
const double kTol = static_cast<double>(1e-4f);

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void sub3(const double* a, const double* b, double* out) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}
void copy3(const double* a, double* out) {
  for (int k = 0; k < 3; ++k) out[k] = a[k];
}
// d scaled so that the direction tests compare like magnitudes.
void scaled(double d[3]) {
  // The + 1 keeps a zero vector from dividing by zero. Long vectors end with component sizes
  // summing to about 3 and short ones grow about threefold; the direction is unchanged.
  const double s = 1.0 / ((std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2]) + 1.0) * 0.333);
  for (int k = 0; k < 3; ++k) d[k] *= s;
}
double length(const double* a, const double* b) {
  double d[3];
  sub3(a, b, d);
  return std::sqrt(dot3(d, d));
}
// The slack is a fraction of the edge, so a foot point may lie up to 0.01% of the edge's length
// beyond either end.
bool inRange(double t) { return t >= -kTol && t <= 1.0 + kTol; }

}  // namespace

// With d from corner i to corner j, the other corners of triangle 0 may not reach towards j, nor
// those of triangle 1 back towards i. Coincident corners give d = 0 and pass.
int32_t ZancTriangleVertexPairIsClosest(const ZancTrianglePair* pair, int32_t i, int32_t j) {
  const double* a = pair->vertex[0][i];
  const double* b = pair->vertex[1][j];
  double d[3], e[3];
  sub3(b, a, d);
  scaled(d);
  for (int32_t k = 0; k < 3; ++k) {
    if (k != i) {
      sub3(pair->vertex[0][k], a, e);
      if (dot3(e, d) > 0.0) return 0;
    }
    if (k != j) {
      sub3(pair->vertex[1][k], b, e);
      if (dot3(e, d) < 0.0) return 0;
    }
  }
  return 1;
}

int32_t ZancTriangleDistanceVertexVertex(ZancTrianglePair* pair) {
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j) {
      if (!ZancTriangleVertexPairIsClosest(pair, i, j)) continue;
      pair->distance = length(pair->vertex[0][i], pair->vertex[1][j]);
      copy3(pair->vertex[0][i], pair->point[0]);
      copy3(pair->vertex[1][j], pair->point[1]);
      return 1;
    }
  return 0;
}

// Needs normal[u] to be of unit length and the corners of u to wind counter-clockwise about it,
// since heights become distances and the inside of each edge is judged by n x e. All corners of t
// must lie on one side; heights 3, 1 and 2 pick the second corner and distance 1.
int32_t ZancTriangleDistanceVertexFace(ZancTrianglePair* pair, int32_t t, int32_t u) {
  const double* n = pair->normal[u];
  const double* const* U = pair->vertex[u];
  const double* const* T = pair->vertex[t];
  double s[3];
  for (int k = 0; k < 3; ++k) {
    double d[3];
    sub3(T[k], U[0], d);
    s[k] = dot3(n, d);
  }
  const bool positive = s[0] >= 0.0;
  int m = 0;
  for (int k = 0; k < 3; ++k) {
    if (positive ? s[k] < 0.0 : s[k] > 0.0) return 0;
    if (std::fabs(s[k]) < std::fabs(s[m])) m = k;
  }
  const double* v = T[m];
  for (int k = 0; k < 3; ++k) {
    double e[3], side[3], w[3];
    sub3(U[(k + 1) % 3], U[k], e);
    side[0] = n[1] * e[2] - n[2] * e[1];
    side[1] = n[2] * e[0] - n[0] * e[2];
    side[2] = n[0] * e[1] - n[1] * e[0];
    sub3(v, U[k], w);
    if (dot3(side, w) < 0.0) return 0;
  }
  pair->distance = std::fabs(s[m]);
  copy3(v, pair->point[t]);
  for (int k = 0; k < 3; ++k) pair->point[u][k] = v[k] - s[m] * n[k];
  return 1;
}

int32_t ZancTriangleVertexEdgeIsClosest(ZancTrianglePair* pair, int32_t a, int32_t i, int32_t b, int32_t j) {
  const double* P = pair->vertex[a][i];
  const double* Q0 = pair->vertex[b][j];
  const double* Q1 = pair->vertex[b][(j + 1) % 3];
  double e[3], w[3];
  sub3(Q1, Q0, e);
  const double ee = dot3(e, e);
  if (ee == 0.0) return 0;
  sub3(P, Q0, w);
  const double t = dot3(w, e) / ee;
  if (!inRange(t)) return 0;
  double X[3], d[3], c[3];
  for (int k = 0; k < 3; ++k) X[k] = Q0[k] + t * e[k];
  sub3(X, P, d);
  scaled(d);
  for (int k = 0; k < 3; ++k) {
    if (k != i) {
      sub3(pair->vertex[a][k], P, c);
      if (dot3(c, d) > kTol) return 0;
    }
    // Both ends of the edge are tested too; their product is about 0, so the comparison needs
    // slack.
    sub3(pair->vertex[b][k], X, c);
    if (dot3(c, d) < -kTol) return 0;
  }
  pair->distance = length(X, P);
  copy3(P, pair->point[a]);
  copy3(X, pair->point[b]);
  return 1;
}

int32_t ZancTriangleDistanceVertexEdge(ZancTrianglePair* pair) {
  for (int32_t a = 0; a < 2; ++a)
    for (int32_t i = 0; i < 3; ++i)
      for (int32_t j = 0; j < 3; ++j)
        if (ZancTriangleVertexEdgeIsClosest(pair, a, i, 1 - a, j)) return 1;
  return 0;
}

// The first edge must belong to triangle 0 and the second to triangle 1, because X and Y are
// checked against those corners. Edge (0,0,0)-(2,0,0) with (1,-1,3)-(1,1,3) gives den = -16, sp =
// tq = 0.5 and points 3 apart.
int32_t ZancTriangleEdgePairIsClosest(ZancTrianglePair* pair, const double p0[3], const double p1[3],
                                      const double q0[3], const double q1[3]) {
  double d1[3], d2[3], r[3];
  sub3(p1, p0, d1);
  sub3(q1, q0, d2);
  sub3(p0, q0, r);
  const double a = dot3(d1, d1), e = dot3(d2, d2), b = dot3(d1, d2);
  const double den = b * b - a * e;
  if (den == 0.0) return 0;  // parallel edges
  const double rd1 = dot3(r, d1), rd2 = dot3(r, d2);
  const double sp = (rd1 * e - rd2 * b) / den;
  const double tq = (rd1 * b - rd2 * a) / den;
  if (!inRange(sp) || !inRange(tq)) return 0;
  double X[3], Y[3], d[3], c[3];
  for (int k = 0; k < 3; ++k) {
    X[k] = p0[k] + sp * d1[k];
    Y[k] = q0[k] + tq * d2[k];
  }
  sub3(Y, X, d);
  scaled(d);
  for (int k = 0; k < 3; ++k) {
    sub3(pair->vertex[0][k], X, c);
    if (dot3(c, d) > kTol) return 0;
    sub3(pair->vertex[1][k], Y, c);
    if (dot3(c, d) < -kTol) return 0;
  }
  pair->distance = length(Y, X);
  copy3(X, pair->point[0]);
  copy3(Y, pair->point[1]);
  return 1;
}

int32_t ZancTriangleDistanceEdgeEdge(ZancTrianglePair* pair) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (ZancTriangleEdgePairIsClosest(pair, pair->vertex[0][i], pair->vertex[0][(i + 1) % 3], pair->vertex[1][j],
                                        pair->vertex[1][(j + 1) % 3]))
        return 1;
  return 0;
}

int32_t ZancTriangleTriangleDistance(ZancTrianglePair* pair) {
  // Vertex pairs first: a shared or touching corner also passes the vertex-edge test at the edge's
  // end, and would be reported as vertex-edge were that tried first.
  if (ZancTriangleDistanceVertexVertex(pair)) {
    pair->kind = kZancTrianglePairVertexVertex;
  } else if (ZancTriangleDistanceVertexEdge(pair)) {
    pair->kind = kZancTrianglePairVertexEdge;
  } else if (ZancTriangleDistanceEdgeEdge(pair)) {
    pair->kind = kZancTrianglePairEdgeEdge;
  } else if (ZancTriangleDistanceVertexFace(pair, 0, 1) || ZancTriangleDistanceVertexFace(pair, 1, 0)) {
    pair->kind = kZancTrianglePairVertexFace;
  } else {
    // No test passed; distance, point and kind keep their former values.
    return 0;
  }
  return 1;
}
