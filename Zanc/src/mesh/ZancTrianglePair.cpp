/*
 * Finds the distance between two triangles by trying pairs of features in a fixed order and
 * stopping at the first pair accepted. Each test writes the distance and both closest points into
 * the shared pair record only when it succeeds, so a failed test leaves nothing behind for the
 * next. The corner and edge tests submit their candidate points to onFarSides, while the face test
 * does its own plane and edge checks. ZancTriangleTriangleDistance runs the order and sets the
 * kind; when no test accepts, it returns 0 and the record keeps its former values.
 */
#include "ZancTrianglePair.h"

#include <cmath>

#include "contacts/ZancClosestFeatures.h"

using namespace ZancClosestFeatures;

namespace {

void copy3(const double* a, double* out) {
  for (int k = 0; k < 3; ++k) out[k] = a[k];
}
// The slack of kTol at both ends keeps a foot that rounding has pushed just past a corner.
bool inRange(double t) { return t >= -kTol && t <= 1.0 + kTol; }

}  // namespace

// Both points are corners and go in with their index; the edge tests pass -1 for a point along an
// edge.
int32_t ZancTriangleVertexPairIsClosest(const ZancTrianglePair* pair, int32_t i, int32_t j) {
  return onFarSides(pair->vertex[0], i, pair->vertex[0][i], pair->vertex[1], j, pair->vertex[1][j], 3, 0.0);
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

int32_t ZancTriangleDistanceVertexFace(ZancTrianglePair* pair, int32_t t, int32_t u) {
  // The normal must be of unit length, as s serves directly as a distance and as the step back to
  // the plane.
  const double* n = pair->normal[u];
  // A triangle of no area has no plane: its zero normal would put every point on it.
  if (!(dot3(n, n) > 0.0)) return 0;
  const double* const* U = pair->vertex[u];
  const double* const* T = pair->vertex[t];
  double s[3];
  for (int k = 0; k < 3; ++k) {
    double d[3];
    sub3(T[k], U[0], d);
    s[k] = dot3(n, d);
  }
  // The first corner picks the side; a later one strictly across means t cuts through u's plane.
  // With s = {2, 1, 3}, m ends at 1 and the distance is 1.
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
    // The side vector n x e points into the triangle when U runs counterclockwise about n. A
    // corner exactly over an edge still counts as inside.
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
  double t, X[3];
  if (!footOnEdge(P, pair->vertex[b][j], pair->vertex[b][(j + 1) % 3], &t, X) || !inRange(t)) return 0;
  if (!onFarSides(pair->vertex[a], i, P, pair->vertex[b], -1, X, 3, kTol)) return 0;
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

// The p edge must come from triangle 0 and the q edge from triangle 1, because the points are
// tested and stored in that order.
int32_t ZancTriangleEdgePairIsClosest(ZancTrianglePair* pair, const double p0[3], const double p1[3],
                                      const double q0[3], const double q1[3]) {
  double sp, tq, X[3], Y[3];
  if (!closestOnLines(p0, p1, q0, q1, &sp, &tq, X, Y)) return 0;  // parallel edges
  if (!inRange(sp) || !inRange(tq)) return 0;
  if (!onFarSides(pair->vertex[0], -1, X, pair->vertex[1], -1, Y, 3, kTol)) return 0;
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
    return 0;
  }
  return 1;
}
