// Node-against-node box tests of the mesh-mesh descents, in world space.
#include <cmath>

#include "ZancGeometryMath.h"
#include "ZancObbNode.h"
#include "ZancVec3.h"

namespace {

using ZancVec3::dot3;

// World centre and axes (rows) of a node box under a 12-double pose.
void place(const ZancObbBox* box, const double pose[12], double centre[3], double axes[9]) {
  const double* c = box->centre;
  // The pose keeps its rotation by rows in the first nine doubles and its translation in the last
  // three, so a point multiplies from the left as a row vector.
  for (int i = 0; i < 3; ++i) centre[i] = c[0] * pose[i] + c[1] * pose[3 + i] + c[2] * pose[6 + i] + pose[9 + i];
  ZancMatrix3Multiply(axes, &box->axes[0][0], pose);
}

// Separating axis test. 0 means that no tested axis parts the boxes; otherwise the code names the
// test that did: 1 to 3 a face of A, 4 to 6 a face of B, 7 to 15 a pair of edges, 16 the bounding
// spheres.
template <bool kFlatA, bool kFlatB>
int32_t overlap(const ZancObbBox* A, const double poseA[12], const ZancObbBox* B, const double poseB[12]) {
  double ca[3], cb[3], ra[9], rb[9];
  place(A, poseA, ca, ra);
  place(B, poseB, cb, rb);
  const double d[3] = {cb[0] - ca[0], cb[1] - ca[1], cb[2] - ca[2]};
  const double* ha = A->halfExtents;
  const double* hb = B->halfExtents;
  // The square of a sum is at most twice the sum of the squares, so this needs no root and cannot
  // part spheres that touch: half diagonals 3 and 1 give 16 against a limit of 20.
  if (dot3(d, d) > 2.0 * (dot3(ha, ha) + dot3(hb, hb))) return 16;
  // Radii leave out the third extent of a flat box.
  const double a[3] = {ha[0], ha[1], kFlatA ? 0.0 : ha[2]};
  const double b[3] = {hb[0], hb[1], kFlatB ? 0.0 : hb[2]};
  double R[3][3], Q[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      R[i][j] = dot3(ra + 3 * i, rb + 3 * j);
      Q[i][j] = std::fabs(R[i][j]);
    }
  const double da[3] = {dot3(d, ra), dot3(d, ra + 3), dot3(d, ra + 6)};
  // Nearly parallel edges have a cross product near zero, which leaves both sides of the edge test
  // to rounding; the slack keeps that noise from counting as a separation.
  constexpr double kSlack = 1e-6;
  auto faceA = [&](int i) {
    return std::fabs(da[i]) > a[i] + b[0] * Q[i][0] + b[1] * Q[i][1] + b[2] * Q[i][2] + kSlack;
  };
  auto faceB = [&](int j) {
    return std::fabs(dot3(d, rb + 3 * j)) > a[0] * Q[0][j] + a[1] * Q[1][j] + a[2] * Q[2][j] + b[j] + kSlack;
  };
  // The flat boxes' normals first: they separate most often.
  if (faceA(2)) return 3;
  if (faceB(2)) return 6;
  if (faceA(1)) return 2;
  if (faceA(0)) return 1;
  if (faceB(1)) return 5;
  if (faceB(0)) return 4;
  for (int i = 0; i < 3; ++i) {
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      // The cross axis is not normalised: distance and radius both carry its length, so the
      // comparison still holds.
      const double r = a[i1] * Q[i2][j] + a[i2] * Q[i1][j] + b[j1] * Q[i][j2] + b[j2] * Q[i][j1] + kSlack;
      if (std::fabs(da[i2] * R[i1][j] - da[i1] * R[i2][j]) > r) return 7 + 3 * i + j;
    }
  }
  return 0;
}

}  // namespace

int32_t ZancObbOverlap(const ZancObbBox* a, const double poseA[12], const ZancObbBox* b, const double poseB[12]) {
  return overlap<false, false>(a, poseA, b, poseB);
}

int32_t ZancObbOverlapFlat(const ZancObbBox* a, const double poseA[12], const ZancObbBox* b, const double poseB[12]) {
  return overlap<true, true>(a, poseA, b, poseB);
}

int32_t ZancObbOverlapFlatFull(const ZancObbBox* a, const double poseA[12], const ZancObbBox* b,
                               const double poseB[12]) {
  return overlap<true, false>(a, poseA, b, poseB);
}
