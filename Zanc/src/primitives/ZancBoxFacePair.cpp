/*
 * Finds the closest points of two flat four-cornered faces by trying pairs of features, corner
 * against corner first and corner against plane last. ZancBoxFacePairDistance turns each face's
 * origin and two edge vectors into corners, and the tests read those, so they must not run before
 * the corners are filled. A test that succeeds writes distance and points into the pair and
 * returns 1, which ends the search; one that fails writes nothing.
 */
#include "ZancBoxFacePair.h"

#include <cmath>
#include <cstring>

#include "contacts/ZancClosestFeatures.h"

using namespace ZancClosestFeatures;

namespace {

// The index a names the face that owns onA; the other point goes to 1 - a, so point[0] stays on
// face 0 whichever face supplied the vertex.
void write(ZancBoxFacePair* pair, double distance, const double* onA, const double* onB, int32_t a) {
  pair->distance = distance;
  std::memcpy(pair->point[a], onA, 3 * sizeof(double));
  std::memcpy(pair->point[1 - a], onB, 3 * sizeof(double));
}

}  // namespace

int32_t ZancBoxFaceVertexPairIsClosest(const ZancBoxFacePair* pair, int32_t i, int32_t j) {
  return onFarSides(pair->corner[0], i, pair->corner[0][i], pair->corner[1], j, pair->corner[1][j], 4, 0.0);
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
  // Parallel or zero edge vectors span no plane, so there is no normal to divide by.
  if (l == 0.0) return 0;
  for (double& x : n) x /= l;
  const double d0 = dot3(n, f->origin);
  double s[4];
  for (int32_t k = 0; k < 4; ++k) s[k] = dot3(n, pair->corner[a][k]) - d0;
  // Corner 0 sets the side that the other three must share. A corner exactly on the plane counts
  // as positive, so it passes beside positive ones and fails the test beside negative ones.
  const bool positive = s[0] >= 0.0;
  int32_t best = 0;
  for (int32_t k = 0; k < 4; ++k) {
    if (positive ? s[k] < 0.0 : s[k] >= 0.0) return 0;
    if (std::fabs(s[k]) < std::fabs(s[best])) best = k;
  }
  const double* q = pair->corner[a][best];
  double r[3];
  sub3(q, f->origin, r);
  // The projections are left unscaled, so the upper bound is the squared edge length: for u = (2,
  // 0, 0) and r = (1, 0, 0), pu is 2, within 0 to 4.
  const double pu = dot3(r, f->u), pv = dot3(r, f->v);
  if (pu < 0.0 || pu > dot3(f->u, f->u) || pv < 0.0 || pv > dot3(f->v, f->v)) return 0;
  const double h = dot3(n, q) - dot3(n, pair->corner[b][0]);
  const double foot[3] = {q[0] - n[0] * h, q[1] - n[1] * h, q[2] - n[2] * h};
  write(pair, std::fabs(s[best]), q, foot, a);
  pair->featureFace = static_cast<uint32_t>(a);
  return 1;
}

int32_t ZancBoxFaceVertexEdgeIsClosest(ZancBoxFacePair* pair, int32_t a, int32_t i, int32_t b, int32_t j) {
  const double* P = pair->corner[a][i];
  double t, X[3];
  if (!footOnEdge(P, pair->corner[b][j], pair->corner[b][(j + 1) % 4], &t, X)) return 0;
  if (t < -kTol || t > 1.0 + kTol) return 0;
  // The -1 stands where a corner index would go, because X is a foot point on an edge rather than
  // a numbered corner.
  if (!onFarSides(pair->corner[a], i, P, pair->corner[b], -1, X, 4, kTol)) return 0;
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
  double sp, tq, X[3], Y[3];
  if (!closestOnLines(p0, p1, q0, q1, &sp, &tq, X, Y)) return 0;
  if (sp < -kTol || sp > 1.0 + kTol || tq < -kTol || tq > 1.0 + kTol) return 0;
  if (!onFarSides(pair->corner[0], -1, X, pair->corner[1], -1, Y, 4, kTol)) return 0;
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
      // The corners go round the face, so j and (j + 1) % 4 are the two ends of one edge.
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
    // The distance of 0 is only a filler here; the return value tells it from faces that touch.
    pair->kind = kZancBoxFaceNone;
    pair->distance = 0.0;
    return 0;
  }
  return 1;
}
