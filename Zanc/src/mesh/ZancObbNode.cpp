// Box fits of the triangle-mesh tree and the oriented-box overlap test.
#include "ZancObbNode.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "KyPlatform/KyMemory.h"
#include "ZancGeometryMath.h"
#include "ZancObbPointSet.h"
#include "ZancTriangleMesh.h"
#include "ZancVec3.h"
#include "lsVec3.h"

using ZancVec3::cross3;
using ZancVec3::dot3;

namespace {

// The result points into the mesh's vertex, not at a copy, and callers read y and z as the two
// doubles after x. Widening to size_t before the multiplication keeps large triangle numbers from
// wrapping at 32 bits.
inline const double* corner(const ZancTriangleMesh* mesh, uint32_t triangle, int k) {
  return &mesh->corners[3 * static_cast<size_t>(triangle) + k].vertex->x;
}

// A half extent and its axis must move together. The centre needs no change, since it is not
// expressed in the box's axes.
inline void swapRows(ZancObbBox* box, int p, int q) {
  const double h = box->halfExtents[p];
  box->halfExtents[p] = box->halfExtents[q];
  box->halfExtents[q] = h;
  for (int i = 0; i < 3; ++i) {
    const double a = box->axes[p][i];
    box->axes[p][i] = box->axes[q][i];
    box->axes[q][i] = a;
  }
}

// Extents and centre from the least and greatest projection on each axis.
void extentsFrom(ZancObbBox* box, const double lo[3], const double hi[3]) {
  for (int i = 0; i < 3; ++i) box->centre[i] = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double h = std::fabs(0.5 * (hi[k] - lo[k]));
    box->halfExtents[k] = h;
    // Needs the final, orthonormal axes in the box. A range of 2 to 6 gives h = 2 and a middle of
    // 4 along that axis; the sum over the three axes turns those middles back into mesh
    // coordinates.
    for (int i = 0; i < 3; ++i) box->centre[i] += box->axes[k][i] * (lo[k] + h);
  }
}

void projectAll(const ZancTriangleMesh* mesh, const ZancObbBox* box, const uint32_t* triangles, int32_t count,
                double lo[3], double hi[3]) {
  for (int k = 0; k < 3; ++k) {
    lo[k] = DBL_MAX;
    hi[k] = -DBL_MAX;
  }
  for (int32_t t = 0; t < count; ++t)
    for (int c = 0; c < 3; ++c) {
      const double* p = corner(mesh, triangles[t], c);
      for (int k = 0; k < 3; ++k) {
        const double s = dot3(box->axes[k], p);
        if (s < lo[k]) lo[k] = s;
        if (s > hi[k]) hi[k] = s;
      }
    }
}

void setIdentityAxes(ZancObbBox* box) {
  std::memset(box->axes, 0, sizeof(box->axes));
  box->axes[0][0] = box->axes[1][1] = box->axes[2][2] = 1.0;
}

}  // namespace

// Puts the half extents in descending order with three compare-and-swap steps: (1, 2, 3) becomes
// (1, 3, 2), then (3, 1, 2), then (3, 2, 1). The last step repeats the first because the middle
// one can bring a small value into slot 1.
void ZancObbNodeSortAxes(ZancObbBox* box) {
  if (box->halfExtents[2] > box->halfExtents[1]) swapRows(box, 1, 2);
  if (box->halfExtents[1] > box->halfExtents[0]) swapRows(box, 0, 1);
  if (box->halfExtents[2] > box->halfExtents[1]) swapRows(box, 1, 2);
}

// Adds to K instead of overwriting it, so the caller has to zero it first. An empty list leaves K
// untouched.
void ZancObbNodeTriangleCovariance(ZancObbFitContext* context, double K[9]) {
  const ZancTriangleMesh* mesh = context->mesh;
  const int32_t n = context->count;
  if (n <= 0) return;
  // Areas are computed again in the second sweep rather than kept: no memory per node.
  auto area = [mesh](uint32_t t) {
    const double* p0 = corner(mesh, t, 0);
    const double* p1 = corner(mesh, t, 1);
    const double* p2 = corner(mesh, t, 2);
    double e0[3], e1[3], c[3];
    for (int i = 0; i < 3; ++i) {
      e0[i] = p1[i] - p0[i];
      e1[i] = p2[i] - p1[i];
    }
    cross3(e0, e1, c);
    // Half the length of the cross product of two edges: perpendicular edges of 3 and 4 give 6.
    return 0.5 * std::sqrt(dot3(c, c));
  };
  double sum[3] = {0.0, 0.0, 0.0};
  for (int32_t t = 0; t < n; ++t) {
    const double a = area(context->triangles[t]);
    // Keeps the reciprocal below finite for slivers. The second sweep has to skip the same
    // triangles, and skipped ones still count in n.
    if (std::fabs(a) <= 1e-14) continue;
    const double w = 1.0 / a;
    const double* p0 = corner(mesh, context->triangles[t], 0);
    const double* p1 = corner(mesh, context->triangles[t], 1);
    const double* p2 = corner(mesh, context->triangles[t], 2);
    for (int i = 0; i < 3; ++i) sum[i] += w * (p0[i] + p1[i] + p2[i]);
  }
  double m[3];
  for (int i = 0; i < 3; ++i) m[i] = sum[i] / (6.0 * n);
  double acc[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int32_t t = 0; t < n; ++t) {
    const double a = area(context->triangles[t]);
    if (std::fabs(a) <= 1e-14) continue;
    const double w = 1.0 / a;
    for (int c = 0; c < 3; ++c) {
      const double* p = corner(mesh, context->triangles[t], c);
      const double d[3] = {p[0] - m[0], p[1] - m[1], p[2] - m[2]};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) acc[3 * i + j] += w * d[i] * d[j];
    }
  }
  for (int k = 0; k < 9; ++k) K[k] += acc[k] / (12.0 * n);
}

// Leaves the eigenvectors in the columns of E, ordered by descending eigenvalue, and overwrites K.
// A return above 35 means failure: the columns are then unsorted and the caller must not use them.
int32_t ZancObbNodeEigenAxes(double E[9], double K[9]) {
  std::memset(E, 0, 9 * sizeof(double));
  E[0] = E[4] = E[8] = 1.0;
  const int32_t sweeps = ZancJacobiEigen3x3(K, E, 101);
  if (sweeps > 35) return sweeps;
  // The eigenvalues are read from K's diagonal, entries 0, 4 and 8, so each column swap takes its
  // diagonal entry along. The other entries of K are not reordered.
  auto swapColumns = [&](int p, int q) {
    for (int i = 0; i < 3; ++i) {
      const double v = E[3 * i + p];
      E[3 * i + p] = E[3 * i + q];
      E[3 * i + q] = v;
    }
    const double v = K[4 * p];
    K[4 * p] = K[4 * q];
    K[4 * q] = v;
  };
  if (K[8] > K[4]) swapColumns(1, 2);
  if (K[4] > K[0]) swapColumns(0, 1);
  if (K[8] > K[4]) swapColumns(1, 2);
  return sweeps;
}

// Builds the frame from the longest edge, the in-plane direction across it and the normal. Only
// the first triangle of the list is read. The half extents come out in descending order without a
// sort, because the height over the longest edge is shorter than that edge: sides 3, 4 and 5 give
// 2.5, 1.2 and about 0.
int32_t ZancObbNodeFitTriangle(ZancObbFitContext* context) {
  const ZancTriangleMesh* mesh = context->mesh;
  ZancObbBox* box = context->box;
  const uint32_t t = context->triangles[0];
  const double* p[3] = {corner(mesh, t, 0), corner(mesh, t, 1), corner(mesh, t, 2)};
  lsVec3 e[3];
  for (int k = 0; k < 3; ++k) {
    const double* a = p[k];
    const double* b = p[(k + 1) % 3];
    e[k] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  }
  int longest = 0;
  // Starting below zero lets edge 0 win even when all lengths are zero; on a tie the earlier edge
  // stays.
  double best = -1.0;
  for (int k = 0; k < 3; ++k) {
    const double l2 = e[k].x * e[k].x + e[k].y * e[k].y + e[k].z * e[k].z;
    if (l2 > best) {
      best = l2;
      longest = k;
    }
  }
  lsVec3 a0 = e[longest];
  lsVec3 a2;
  cross3(&e[0].x, &e[1].x, &a2.x);
  if (!(a0.normalize() > 0.0)) {
    a0 = {1.0, 0.0, 0.0};  // three corners in one point
    a2 = {0.0, 0.0, 1.0};
  }
  // A triangle of no area has no normal: any direction across its edge completes the frame, so
  // that the box still stands where the triangle is.
  if (!(a2.normalize() > 0.0) || std::fabs(dot3(&a2.x, &a0.x)) > 1e-6) {
    // Takes the coordinate axis along which a0 is smallest, so that the cross product stays well
    // away from zero. For a0 = (1, 0, 0) this is y, and a2 becomes (0, 0, 1).
    const int k = std::fabs(a0.x) <= std::fabs(a0.y) && std::fabs(a0.x) <= std::fabs(a0.z) ? 0
                  : std::fabs(a0.y) <= std::fabs(a0.z)                                     ? 1
                                                                                           : 2;
    double w[3] = {0.0, 0.0, 0.0};
    w[k] = 1.0;
    cross3(&a0.x, w, &a2.x);
    a2.normalize();
  }
  lsVec3 a1;
  cross3(&a2.x, &a0.x, &a1.x);
  const lsVec3 axes[3] = {a0, a1, a2};
  for (int k = 0; k < 3; ++k) {
    box->axes[k][0] = axes[k].x;
    box->axes[k][1] = axes[k].y;
    box->axes[k][2] = axes[k].z;
  }
  double lo[3], hi[3];
  projectAll(mesh, box, context->triangles, 1, lo, hi);
  for (int i = 0; i < 3; ++i) box->centre[i] = 0.0;
  for (int k = 0; k < 3; ++k) {
    box->halfExtents[k] = 0.5 * (hi[k] - lo[k]);
    const double mid = 0.5 * (hi[k] + lo[k]);
    for (int i = 0; i < 3; ++i) box->centre[i] += box->axes[k][i] * mid;
  }
  return 1;
}

// The context only borrows these pointers, so they must outlive its use. Covariance supplies the
// starting axes, projection the extents, and the minimum-surface step gets that sorted box to work
// on.
void ZancObbNodeFitCovariance(ZancObbFitContext* context, const ZancTriangleMesh* mesh, ZancObbBox* box,
                              const uint32_t* triangles, int32_t count) {
  context->mesh = mesh;
  context->box = box;
  context->triangles = triangles;
  context->count = count;
  if (count == 1) {
    ZancObbNodeFitTriangle(context);
    return;
  }
  double K[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}, E[9];
  ZancObbNodeTriangleCovariance(context, K);
  const int32_t sweeps = ZancObbNodeEigenAxes(E, K);
  // Same limit as in ZancObbNodeEigenAxes. Columns of E become rows of the box; without
  // convergence the coordinate axes stand in.
  if (sweeps < 36) {
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) box->axes[k][i] = E[3 * i + k];
  } else {
    setIdentityAxes(box);
  }
  double lo[3], hi[3];
  projectAll(mesh, box, triangles, count, lo, hi);
  extentsFrom(box, lo, hi);
  ZancObbNodeSortAxes(box);
  if (context->points) {
    // The point set has to be refilled from this node's triangles before the fit reads it.
    ZancObbPointSetGather(context->points, mesh, triangles, count);
    ZancObbNodeFitMinSurfaceOnPoints(mesh, triangles, count, context->points, box);
  } else {
    ZancObbNodeFitMinSurface(mesh, triangles, count, box);
  }
}

// Sorting may permute the axes: half sizes of 1, 5 and 2 in x, y and z give the rows y, z, x.
void ZancObbNodeFitAxisAligned(const ZancTriangleMesh* mesh, ZancObbBox* box, const uint32_t* triangles,
                               int32_t count) {
  setIdentityAxes(box);
  double lo[3], hi[3];
  projectAll(mesh, box, triangles, count, lo, hi);
  extentsFrom(box, lo, hi);
  ZancObbNodeSortAxes(box);
}

// Keeps the axes already in the box and renews only extents, centre and order, so the box must
// have been fitted before. A single triangle is fitted from scratch instead.
void ZancObbNodeRefit(ZancObbFitContext* context, const ZancTriangleMesh* mesh, ZancObbBox* box,
                      const uint32_t* triangles, int32_t count, const uint32_t* vertexIds, uint32_t* vertexStamps,
                      uint32_t* stampCounter) {
  context->mesh = mesh;
  context->box = box;
  context->triangles = triangles;
  context->count = count;
  if (count == 1) {
    ZancObbNodeFitTriangle(context);
    return;
  }
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    // Each axis gets a stamp of its own, so marks left by the previous axis do not count as
    // visits. With the counter at 7 the call gets 8, and the counter then holds 8 too.
    const uint32_t stamp = (*stampCounter)++;
    const double* maxVertex;
    const double* minVertex;
    ZancTriangleMeshExtremeVertices(mesh, triangles, count, box->axes[k], &maxVertex, &minVertex, &hi[k], &lo[k],
                                    vertexIds, vertexStamps, stamp + 1);
  }
  extentsFrom(box, lo, hi);
  ZancObbNodeSortAxes(box);
}

// The result is aligned to the coordinate axes and, unlike the fits, not sorted by extent. Both
// inputs are read completely before the first write, so box may be the same object as a or b.
void ZancObbNodeEnclosePair(ZancObbBox* box, const ZancObbBox* a, const ZancObbBox* b) {
  double centre[3], half[3];
  for (int i = 0; i < 3; ++i) {
    const double ea = a->halfExtents[0] * std::fabs(a->axes[0][i]) + a->halfExtents[1] * std::fabs(a->axes[1][i]) +
                      a->halfExtents[2] * std::fabs(a->axes[2][i]);
    const double eb = b->halfExtents[0] * std::fabs(b->axes[0][i]) + b->halfExtents[1] * std::fabs(b->axes[1][i]) +
                      b->halfExtents[2] * std::fabs(b->axes[2][i]);
    const double lo = std::fmin(a->centre[i] - ea, b->centre[i] - eb);
    const double hi = std::fmax(a->centre[i] + ea, b->centre[i] + eb);
    half[i] = 0.5 * (hi - lo);
    // Spans of -1 to 1 and 2 to 6 give lo = -1, hi = 6, half 3.5 and centre 2.5.
    centre[i] = lo + half[i];
  }
  setIdentityAxes(box);
  for (int i = 0; i < 3; ++i) {
    box->halfExtents[i] = half[i];
    box->centre[i] = centre[i];
  }
}

// Separating-axis test. T places the second box in the frame of the first, which is centred at the
// origin with half extents a; only the half extents of box are read, so T must already account for
// its centre and axes. Returns 0 on overlap, otherwise a code for the test that separated them:
// 1-3 axes of the first box, 4-6 of the second, 7-15 edge pairs, 16 the distance check.
int32_t OverlapOBBOBB(const double T[16], const double a[3], const ZancObbBox* box) {
  const double* b = box->halfExtents;
  const double t[3] = {T[12], T[13], T[14]};
  // Cheap rejection by bounding spheres without a square root, as (p + q)^2 is at most 2(p^2 +
  // q^2). For radii 3 and 4 the limit is 50, just above 49, so no touching pair is rejected.
  if (dot3(t, t) > 2.0 * (dot3(a, a) + dot3(b, b))) return 16;
  double R[3][3], A[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      R[i][j] = T[4 * j + i];
      // The margin exceeds the rounding of the float cast, so the padded values err towards
      // overlap. It matters for nearly parallel edges, whose cross product is close to zero and
      // would otherwise separate boxes on rounding noise.
      A[i][j] = static_cast<double>(static_cast<float>(std::fabs(R[i][j]))) + 1e-6;
    }
  for (int i = 0; i < 3; ++i)
    if (std::fabs(t[i]) > a[i] + b[0] * A[i][0] + b[1] * A[i][1] + b[2] * A[i][2]) return 1 + i;
  for (int j = 0; j < 3; ++j) {
    const double p = t[0] * R[0][j] + t[1] * R[1][j] + t[2] * R[2][j];
    if (std::fabs(p) > a[0] * A[0][j] + a[1] * A[1][j] + a[2] * A[2][j] + b[j]) return 4 + j;
  }
  for (int i = 0; i < 3; ++i) {
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      const double ra = a[i1] * A[i2][j] + a[i2] * A[i1][j];
      const double rb = b[j1] * A[i][j2] + b[j2] * A[i][j1];
      // The cross axis is not normalised, but its length scales both sides alike. For i = 1 and j
      // = 2 the code returned is 12.
      if (std::fabs(t[i2] * R[i1][j] - t[i1] * R[i2][j]) > ra + rb) return 7 + 3 * i + j;
    }
  }
  return 0;
}
