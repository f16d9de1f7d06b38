// Oriented volumes of the primitive fits: principal-axes starts, extents, axis re-centring,
// rotation axes and the iterative refinement.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tools/KyPrimitiveFitDetail.h"
#include "Ky/util/KyRandomNumberGenerator.h"
#include "KyHeapCount.h"
#include "KyMath/QuaternionT.h"
#include "KyTestSupport.h"

namespace {

using namespace Ky::PrimitiveFit;
typedef KyMath::Vector3T<double> V3;
typedef Ky::KyGeometry G;

void expectNear(const V3& a, const V3& b, double tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Parallel or antiparallel unit vectors.
double alignment(const V3& a, const V3& b) { return std::fabs(a.dot(b)); }

// The 8 corners of a box of the given edges, turned by q about the origin and moved by c.
std::vector<V3> boxCorners(const double e[3], const KyMath::QuaternionT<double>& q, const V3& c) {
  // Bits 0, 1 and 2 of i choose the sign along x, y and z. Each corner is turned before it is
  // moved, so c ends up as the centre of the box.
  std::vector<V3> out;
  for (int i = 0; i < 8; ++i) {
    const V3 p((i & 1 ? 0.5 : -0.5) * e[0], (i & 2 ? 0.5 : -0.5) * e[1], (i & 4 ? 0.5 : -0.5) * e[2]);
    out.push_back(q.rotate(p) + c);
  }
  return out;
}

// Exact comparison, meant for slots that were preset with V3(): a slot that still passes has
// received no extremal point.
bool zeroed(const V3& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }

class OrientedVolumes : public KyTest::LogTest {};

TEST_F(OrientedVolumes, BoxPrincipalAxesRecoverATurnedBox) {
  const double e[3] = {2, 4, 6};
  // The axis (1, 2, 3) has length sqrt(14), so the scaling makes it a unit vector before it goes
  // into the quaternion.
  const KyMath::QuaternionT<double> q(V3(1, 2, 3) * (1.0 / std::sqrt(14.0)), 0.7);
  const V3 c(1, -2, 0.5);
  const std::vector<V3> pts = boxCorners(e, q, c);
  OrientedBox box(Ky::KyTransform::kIdentity, 1, 1, 1);
  box.computeSmallestEnclosingPCA(pts.data(), pts.size(), false);
  EXPECT_TRUE(box.transform.isValid());
  expectNear(box.transform.getTranslation(), c, 1e-9);
  // Each axis is +- one column of the rotation, with the edge along it.
  for (int k = 0; k < 3; ++k) {
    // Principal axes may come out in any order and with either sign, so each box axis is compared
    // with all three turned unit vectors, and its extent with the edge that belongs to the one it
    // matches.
    int matched = 0;
    for (int j = 0; j < 3; ++j) {
      const V3 col = q.rotate(V3(j == 0, j == 1, j == 2));
      // The decomposition stops at an absolute off-diagonal of 1e-3, so the start is close only.
      if (alignment(box.axis(k), col) > 1 - 1e-6) {
        ++matched;
        EXPECT_NEAR(box.extents[k], e[j], 1e-3);
      }
    }
    // Exactly one match is required. Zero would mean an axis that is off, and the count also
    // guards the extent check above, which is skipped when nothing matches.
    EXPECT_EQ(matched, 1) << k;
  }
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 0u);
}

TEST_F(OrientedVolumes, SegmentAlongYKeepsTheIdentity) {
  // The points differ in y alone, so the covariance has a single non-zero entry, on its diagonal,
  // and there is nothing to rotate. That is why the checks use a tolerance of 0. The y range from
  // -1 to 3 gives an extent of 4 and a centre of 1.
  const V3 pts[3] = {V3(1, -1, 2), V3(1, 0, 2), V3(1, 3, 2)};
  OrientedBox box(Ky::KyTransform::kIdentity, 1, 1, 1);
  box.computeSmallestEnclosingPCA(pts, 3, false);
  for (int k = 0; k < 3; ++k) expectNear(box.axis(k), V3(k == 0, k == 1, k == 2), 0.0);
  EXPECT_EQ(box.extents[0], 0.0);
  EXPECT_EQ(box.extents[1], 4.0);
  EXPECT_EQ(box.extents[2], 0.0);
  expectNear(box.transform.getTranslation(), V3(1, 1, 2), 0.0);
}

TEST_F(OrientedVolumes, FailedDecompositionLogsAndStillFits) {
  const double nan = std::nan("");
  // The NaN spoils the covariance, but both points have a finite y of 0, so the extent along y can
  // still be checked after the failure.
  const V3 pts[2] = {V3(nan, 0, 0), V3(1, 0, 0)};
  Ky::KyTransform start = Ky::KyTransform::kIdentity;
  start.setTranslation(V3(5, 5, 5));
  OrientedBox box(start, 1, 1, 1);
  // The last argument keeps the centre fixed: the translation must still be (5, 5, 5) afterwards,
  // even though the decomposition failed.
  box.computeSmallestEnclosingPCA(pts, 2, true);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "OrientedBox::computeSmallestEnclosingPCA: could not perform eigenvector "
                                             "decomposition of covariance matrix.\n"));
  expectNear(box.transform.getTranslation(), V3(5, 5, 5), 0.0);
  EXPECT_EQ(box.extents[1], 10.0);  // fixed centre: twice the reach from 5 to 0 along y
}

TEST_F(OrientedVolumes, CylinderOfAFlatDiscTakesItsNormal) {
  const V3 n = V3(0, 1, 1) * (1.0 / std::sqrt(2.0));
  // n and u are perpendicular unit vectors, so their cross product is a unit vector as well and
  // the disc is a true circle of radius 3.
  const V3 u(1, 0, 0), v = n.cross(u);
  std::vector<V3> pts;
  for (int i = 0; i < 24; ++i) {
    const double a = 2 * M_PI * i / 24;
    for (double t : {-0.05, 0.05}) pts.push_back(u * (3 * std::cos(a)) + v * (3 * std::sin(a)) + n * t);
  }
  // The disc is 0.1 thick and 6 wide, so its axis is the direction of least spread. A fit that
  // simply took the longest principal axis would lay the cylinder in the plane of the disc.
  OrientedCylinder cyl(Ky::KyTransform::kIdentity, 1, 1);
  cyl.computeSmallestEnclosingPCA(pts.data(), pts.size(), false);
  EXPECT_GT(alignment(cyl.axis(2), n), 1 - 1e-9);
  EXPECT_NEAR(cyl.height, 0.1, 1e-9);
  EXPECT_NEAR(cyl.radius, 3.0, 1e-9);
  expectNear(cyl.transform.getTranslation(), V3(0, 0, 0), 1e-9);
}

TEST_F(OrientedVolumes, CapsuleOnTwoPointsSpansThem) {
  // The offset is (3, 4, 0), of length 5, which gives the direction (0.6, 0.8, 0). With no spread
  // across that line the radius is 0 and the height is the full distance.
  const V3 pts[2] = {V3(1, 1, 1), V3(4, 5, 1)};
  OrientedCapsule cap(Ky::KyTransform::kIdentity, 1, 1);
  cap.computeSmallestEnclosingPCA(pts, 2, false);
  EXPECT_GT(alignment(cap.axis(2), V3(0.6, 0.8, 0)), 1 - 1e-12);
  EXPECT_NEAR(cap.radius, 0.0, 1e-12);
  EXPECT_NEAR(cap.height, 5.0, 1e-12);
  expectNear(cap.transform.getTranslation(), V3(2.5, 3, 1), 1e-12);
}

TEST_F(OrientedVolumes, ExtentsRecordTheirExtremalPoints) {
  const V3 pts[4] = {V3(1, 0, 0), V3(-1, 2, 0), V3(0, 0, 3), V3(0, -1, -1)};
  V3 maxP[3], minP[3];
  OrientedBox box(Ky::KyTransform::kIdentity, 1, 1, 1);
  for (bool fixed : {false, true}) {
    // Cleared before each pass, so that the fixed-centre run cannot succeed on points left over
    // from the free one.
    for (int k = 0; k < 3; ++k) maxP[k] = minP[k] = V3();
    box.computeExtents(pts, 4, fixed, maxP, minP);
    // Only slots with a single extremal point are compared. Along x, for example, the values are
    // 1, -1, 0 and 0, so the first point is the maximum and the second the minimum.
    expectNear(maxP[0], pts[0], 0.0);
    expectNear(minP[0], pts[1], 0.0);
    expectNear(maxP[1], pts[1], 0.0);
    expectNear(minP[2], pts[3], 0.0);
  }
  for (int k = 0; k < 3; ++k) maxP[k] = minP[k] = V3();
  OrientedCapsule cap(Ky::KyTransform::kIdentity, 1, 1);
  cap.computeExtents(pts, 4, false, maxP, minP);
  // The capsule leaves all six slots untouched, so its callers cannot read extremal points from
  // them after this call.
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(zeroed(maxP[k]) && zeroed(minP[k]));
  OrientedCylinder cyl(Ky::KyTransform::kIdentity, 1, 1);
  cyl.computeExtents(pts, 4, true, maxP, minP);
  // Of the slots checked here, those across the cylinder stay untouched, while slot 2, along its
  // axis, is filled.
  EXPECT_TRUE(zeroed(maxP[0]) && zeroed(minP[1]));
  expectNear(maxP[2], pts[2], 0.0);
  // The centre stays at the origin, so the height is twice the larger reach along z, 2 * 3 = 6,
  // although the points span only 4. The radius comes from (-1, 2), at a distance of sqrt(5).
  EXPECT_EQ(cyl.height, 6.0);
  EXPECT_NEAR(cyl.radius, std::sqrt(5.0), 1e-15);
}

TEST_F(OrientedVolumes, CylinderAxisMovesToTheCircleCentre) {
  // A circle of radius 1 about (0.3, 0, 0): its box hull is centred, so centerAxis has nothing to
  // do; off centre by a non-symmetric set it walks to a smaller radius.
  std::vector<V3> ring;
  // Seven points are not symmetric in x: the cosine runs from 1 down to about -0.901, so the
  // middle of the x range is near 0.35. The axis has to move back by about 0.05 to reach the
  // circle's centre at 0.3.
  for (int i = 0; i < 7; ++i) {
    const double a = 2 * M_PI * i / 7;
    for (double z : {-1.0, 1.0}) ring.push_back(V3(0.3 + std::cos(a), std::sin(a), z));
  }
  Ky::KyTransform t = Ky::KyTransform::kIdentity;
  OrientedCylinder cyl(t, 1, 1);
  V3 maxP[3], minP[3];
  cyl.computeExtents(ring.data(), ring.size(), false, maxP, minP);
  EXPECT_EQ(cyl.height, 2.0);
  EXPECT_LT(cyl.radius, 1.0 + 1e-3);
  expectNear(cyl.transform.getTranslation(), V3(0.3, 0, 0), 1e-3);

  // Everything within r0 of the start axis: no move at all.
  t.setTranslation(V3(0.3, 0, 0));
  // The constructor takes the height before the radius, so r0 is 5 here, while the points lie 1
  // from the axis.
  OrientedCylinder wide(t, 2, 5);
  wide.centerAxis(ring.data(), ring.size());
  expectNear(wide.transform.getTranslation(), V3(0.3, 0, 0), 0.0);
}

TEST_F(OrientedVolumes, RotationAxisOfAnAlignedBoxCancels) {
  const double e[3] = {2, 4, 6};
  const std::vector<V3> pts = boxCorners(e, KyMath::QuaternionT<double>(), V3());
  OrientedBox box(Ky::KyTransform::kIdentity, 2, 4, 6);
  V3 maxP[3], minP[3];
  box.computeExtents(pts.data(), pts.size(), false, maxP, minP);
  // The start value of -1 would satisfy the upper bound below, but not the comparison with a norm,
  // which cannot be negative. Together the two checks show that the length was written.
  double length = -1;
  // The minimum points come first here, whereas computeExtents takes the maximum points first.
  // Both are V3 arrays, so the compiler accepts them swapped.
  const V3 w = box.computeRotationAxis(minP, maxP, &length);
  EXPECT_LT(length, 1e-14);
  EXPECT_EQ(std::sqrt(w.dot(w)), length);  // not normalised
}

TEST_F(OrientedVolumes, LockedAxesAreRefusedByTheSearches) {
  const V3 pts[2] = {V3(0, 0, 0), V3(1, 1, 1)};
  Ky::KyTransform t = Ky::KyTransform::kIdentity;
  // The sizes given to the constructors do not fit the points, so finding them unchanged shows
  // that the refusal comes before any extent is recomputed.
  OrientedCylinder cyl(t, 2, 3);
  cyl.computeSmallestEnclosingIterative(pts, 2, G::kLockedAxisZ, false);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "OrientedAxialVolume::computeSmallestEnclosingIterative: locking axes is not supported.\n"));
  EXPECT_EQ(cyl.height, 2.0);
  EXPECT_EQ(cyl.radius, 3.0);
  OrientedBox box(t, 1, 2, 3);
  // The box is refused only with all axes locked in this test; a lock on Z alone is accepted, as
  // BoxLockedAboutZTurnsOnlyAboutIt shows. The cylinder refuses even that single lock.
  box.computeSmallestEnclosingIterative(pts, 2, G::kLockedAxesAll, false);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "OrientedBox::computeSmallestEnclosingIterative: locking all axes is not supported.\n"));
  EXPECT_EQ(box.extents[2], 3.0);
  // A flat box has no volume and returns at once.
  OrientedBox flat(t, 1, 0, 3);
  flat.computeSmallestEnclosingIterative(pts, 2, G::kLockedAxesNone, false);
  EXPECT_EQ(flat.extents[0], 1.0);
}

TEST_F(OrientedVolumes, AnAlignedBoxSearchEndsWhereItStarted) {
  const double e[3] = {2, 4, 6};
  const std::vector<V3> pts = boxCorners(e, KyMath::QuaternionT<double>(), V3(1, 1, 1));
  Ky::KyTransform t = Ky::KyTransform::kIdentity;
  t.setTranslation(V3(1, 1, 1));
  // The start is already the tight box, with its edges in the order of e. The search may try other
  // orientations, but must not keep one that is worse or that permutes the axes.
  OrientedBox box(t, 2, 4, 6);
  box.computeSmallestEnclosingIterative(pts.data(), pts.size(), G::kLockedAxesNone, false);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(box.extents[k], e[k], 1e-12);
  for (int k = 0; k < 3; ++k) EXPECT_GT(alignment(box.axis(k), V3(k == 0, k == 1, k == 2)), 1 - 1e-12);
}

TEST_F(OrientedVolumes, BoxLockedAboutZTurnsOnlyAboutIt) {
  const double e[3] = {2, 4, 6};
  const KyMath::QuaternionT<double> q(V3(0, 0, 1), 0.4);
  const std::vector<V3> pts = boxCorners(e, q, V3());
  Ky::KyTransform t = Ky::KyTransform::kIdentity;
  OrientedBox box(t, 1, 1, 1);
  V3 maxP[3], minP[3];
  // The unit edges from the constructor say nothing about the points, so the box is sized first;
  // otherwise startS would be no measure of the starting orientation.
  box.computeExtents(pts.data(), pts.size(), false, maxP, minP);
  const double startS = box.getHalfSurface();
  box.computeSmallestEnclosingIterative(pts.data(), pts.size(), G::kLockedAxisZ, false);
  // Tolerance 0: a turn about z must leave the locked axis exactly as it was, without rounding
  // drift.
  expectNear(box.axis(2), V3(0, 0, 1), 0.0);
  // Unturned, the box needs about 3.40 by 4.46 by 6, a half surface near 62.4. The tight box has 2
  // * 4 + 4 * 6 + 6 * 2 = 44.
  EXPECT_LT(box.getHalfSurface(), startS);
  // The section search stops at a bracket of 0.05 rad.
  EXPECT_LT(box.getHalfSurface(), 44.0 * 1.01);
  EXPECT_TRUE(box.transform.isValid());
}

TEST_F(OrientedVolumes, AxialSearchShrinksATiltedCylinder) {
  // Two rings about z; start the cylinder tilted and let the search straighten it.
  std::vector<V3> pts;
  for (int i = 0; i < 16; ++i) {
    const double a = 2 * M_PI * i / 16;
    for (double z : {-2.0, 2.0}) pts.push_back(V3(std::cos(a), std::sin(a), z));
  }
  Ky::KyTransform t = Ky::KyTransform::kIdentity;
  OrientedCylinder cyl(t, 1, 1);
  // Tilted by 0.2 rad, the cylinder needs a radius of about 1.38 and a height of about 4.32, a
  // volume near 25.7. Upright, it needs pi * 4, about 12.6, so the factor of 0.8 below leaves the
  // search ample room.
  cyl.rotate(V3(1, 0, 0), 0.2);
  V3 maxP[3], minP[3];
  cyl.computeExtents(pts.data(), pts.size(), false, maxP, minP);
  const double startV = cyl.getVolume();
  cyl.computeSmallestEnclosingIterative(pts.data(), pts.size(), G::kLockedAxesNone, false);
  EXPECT_LT(cyl.getVolume(), 0.8 * startV);
  // At least half of the tilt must be gone. The absolute value allows for an axis that points
  // down.
  EXPECT_GT(std::fabs(cyl.axis(2).z), std::cos(0.1));
  EXPECT_TRUE(cyl.transform.isValid());
}

TEST(OrientedVolumeRandom, UnitDirectionsRepeatFromTheSameSeed) {
  Ky::gKyRandomNumberGenerator.seed(666);
  const V3 a = randomUnitDirection();
  Ky::gKyRandomNumberGenerator.seed(666);
  // Separate declarators draw x, y and z in that order. As arguments of a single call their order
  // would be unspecified, and the comparison could fail although the direction is right.
  const double x = Ky::KyRandomSym(1.0), y = Ky::KyRandomSym(1.0), z = Ky::KyRandomSym(1.0);
  const double n = std::sqrt(x * x + y * y + z * z);
  expectNear(a, V3(x / n, y / n, z / n), 1e-15);
  EXPECT_NEAR(a.dot(a), 1.0, 1e-15);
}

}  // namespace

namespace {

TEST(OrientedVolumeSearch, PrincipalStartAndSearchRecoverATurnedBox) {
  const double e[3] = {2, 4, 6};
  const KyMath::QuaternionT<double> q(V3(1, 2, 3) * (1.0 / std::sqrt(14.0)), 0.7);
  const std::vector<V3> pts = boxCorners(e, q, V3(1, -2, 0.5));
  OrientedBox box(Ky::KyTransform::kIdentity, 1, 1, 1);
  box.computeSmallestEnclosingPCA(pts.data(), pts.size(), false);
  // The principal-axes fit has already sized the box, so its half surface can serve as the bound
  // that the search must not exceed.
  const double startS = box.getHalfSurface();
  box.computeSmallestEnclosingIterative(pts.data(), pts.size(), G::kLockedAxesNone, false);
  EXPECT_LE(box.getHalfSurface(), startS);
  EXPECT_TRUE(box.transform.isValid());
  double total = 0;
  for (int k = 0; k < 3; ++k) total += box.extents[k];
  // The sum 2 + 4 + 6 = 12 holds whichever axis carries which edge.
  EXPECT_NEAR(total, 12.0, 1e-3);
}

TEST(OrientedVolumeSearch, FitsAllocateNothing) {
  const double e[3] = {1, 2, 3};
  // Built outside the measured lambda, because the vector allocates and would spoil the count of
  // zero.
  const std::vector<V3> pts = boxCorners(e, KyMath::QuaternionT<double>(V3(0, 1, 0), 0.3), V3(0, 0, 1));
  const size_t calls = KyTest::steadyHeapCalls([&] {
    OrientedBox box(Ky::KyTransform::kIdentity, 1, 1, 1);
    box.computeSmallestEnclosingPCA(pts.data(), pts.size(), false);
    box.computeSmallestEnclosingIterative(pts.data(), pts.size(), G::kLockedAxesNone, false);
    OrientedCylinder cyl(Ky::KyTransform::kIdentity, 1, 1);
    cyl.computeSmallestEnclosingPCA(pts.data(), pts.size(), false);
    cyl.computeSmallestEnclosingIterative(pts.data(), pts.size(), G::kLockedAxesNone, true);
    OrientedCapsule cap(Ky::KyTransform::kIdentity, 1, 1);
    cap.computeSmallestEnclosingPCA(pts.data(), pts.size(), false);
    cap.computeSmallestEnclosingIterative(pts.data(), pts.size(), G::kLockedAxesNone, false);
  });
  EXPECT_EQ(calls, 0u);
}

}  // namespace

namespace {

TEST(OrientedVolumeSearch, CylinderOfTwoRingsAboutATiltedAxis) {
  const V3 axisDir = V3(1, 1, 2) * (1.0 / std::sqrt(6.0));
  // getOrthogonal is not relied on to return a unit vector, so the result is divided by its
  // length; v is then of unit length too.
  const V3 u = axisDir.getOrthogonal() * (1.0 / std::sqrt(axisDir.getOrthogonal().dot(axisDir.getOrthogonal())));
  const V3 v = axisDir.cross(u);
  std::vector<V3> pts;
  for (int i = 0; i < 16; ++i) {
    const double a = 2 * M_PI * i / 16;
    // Each ring has radius 2 and lies 2 from the centre, hence the height of 4. The spread across
    // the axis is the same in every direction and smaller than along it, so here the axis is the
    // direction of greatest spread, unlike in the flat disc.
    for (double t : {-2.0, 2.0}) pts.push_back(u * (2 * std::cos(a)) + v * (2 * std::sin(a)) + axisDir * t);
  }
  OrientedCylinder cyl(Ky::KyTransform::kIdentity, 1, 1);
  cyl.computeSmallestEnclosingPCA(pts.data(), pts.size(), false);
  cyl.computeSmallestEnclosingIterative(pts.data(), pts.size(), G::kLockedAxesNone, false);
  EXPECT_NEAR(cyl.radius, 2.0, 1e-6);
  EXPECT_NEAR(cyl.height, 4.0, 1e-6);
  EXPECT_GT(alignment(cyl.axis(2), axisDir), 1 - 1e-9);
  expectNear(cyl.transform.getTranslation(), V3(0, 0, 0), 1e-6);
}

}  // namespace

namespace {

TEST(OrientedVolumeSearch, CapsuleSearchStraightensATiltedStart) {
  std::vector<V3> pts;
  for (int i = 0; i < 12; ++i) {
    const double a = 2 * M_PI * i / 12;
    for (double z : {-3.0, 0.0, 3.0}) pts.push_back(V3(std::cos(a), std::sin(a), z));
  }
  for (bool fixed : {false, true}) {
    // A new capsule for each mode, so that the fixed run starts from the same tilt and not from
    // the result of the free one.
    OrientedCapsule cap(Ky::KyTransform::kIdentity, 1, 1);
    cap.rotate(V3(1, 0, 0), 0.2);
    V3 maxP[3], minP[3];
    cap.computeExtents(pts.data(), pts.size(), fixed, maxP, minP);
    const double startV = cap.getVolume();
    cap.computeSmallestEnclosingIterative(pts.data(), pts.size(), G::kLockedAxesNone, fixed);
    // The free-centre capsule keeps the extremal points of its start throughout, so only the
    // fixed-centre search is sure to turn; neither may end worse than it began.
    EXPECT_LE(cap.getVolume(), startV);
    if (fixed) {
      EXPECT_LT(cap.getVolume(), 0.6 * startV);
      // A z component of 0.99 means a tilt of about 0.14 rad; the start at 0.2 rad has 0.98 and
      // would fail.
      EXPECT_GT(std::fabs(cap.axis(2).z), 0.99);
    }
  }
}

}  // namespace
