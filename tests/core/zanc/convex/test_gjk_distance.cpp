// GJK distance with margins, the core separation, and the penetration depth of overlapping cores.
#include <cmath>
#include <random>

#include "KyContactOracle.h"
#include "convex/ZancGjk.h"
#include "../support/distance_test_util.h"

using namespace ZancTest;
namespace KyOracle = KyTest::Oracle;

namespace {

// Holds two cube hulls of half width 1 and runs the GJK routines on them under poses and margins
// chosen by each test. The helpers put the hulls into shapes, seed a new simplex and call one
// routine, so no state passes from one helper call to the next. Tests that need the simplex
// afterwards, for a second call or to inspect it, build the pair data themselves. Expected values
// come from plain arithmetic on the cubes or from the separate contact oracle.
class Gjk : public DistanceFixture {
 protected:
  void SetUp() override {
    DistanceFixture::SetUp();
    hullA = cubeHull(1.0);
    hullB = cubeHull(1.0);
  }
  // The fixture owns both hulls, so it destroys them itself before the base is torn down.
  void TearDown() override {
    cnvDestroyHull(hullA);
    cnvDestroyHull(hullB);
    DistanceFixture::TearDown();
  }
  // Both shapes seeded fresh; the distance of the rounded cubes.
  double distance(const Transform& ta, const Transform& tb, double fatness, double pA[3], double pB[3],
                  uint8_t* budget) {
    // The fatness is a margin on each shape, so the gap between the cores shrinks by twice its
    // value.
    const ZancGjkShape a{hullA, ta, fatness}, b{hullB, tb, fatness};
    ZancConvexPairData block{};
    ZancGjkInitSimplex(&block.simplex, nullptr, block.direction, &a, &b);
    return ZancGjkDistance(&a, &b, &block.simplex, nullptr, pA, pB, budget);
  }
  // Returns the status instead of the distance. The core flag selects the core separation routine
  // or the closest points routine; both receive the same seed and the sum of the two margins.
  int32_t closestStatus(const Transform& ta, const Transform& tb, double fatness, bool core) {
    const ZancGjkShape a{hullA, ta, fatness}, b{hullB, tb, fatness};
    ZancConvexPairData block{};
    ZancGjkInitSimplex(&block.simplex, nullptr, block.direction, &a, &b);
    // The point record has to agree with the one-vertex simplex: full weight on entry 0, and that
    // entry's world points taken from the seeded vertices through each shape's transform.
    ZancGjkPoints p{};
    p.lambda[0] = 1.0;
    ZanMatrix4TMTransformPointOrCopy(ta, static_cast<const double*>(block.simplex.vertexA[0]), p.pointsA[0]);
    ZanMatrix4TMTransformPointOrCopy(tb, static_cast<const double*>(block.simplex.vertexB[0]), p.pointsB[0]);
    double pA[3], pB[3], d2 = 0.0;
    return core ? ZancGjkCoreSeparation(hullA, hullB, ta, tb, pA, pB, &block.simplex, &p, nullptr, 2 * fatness, &d2)
                : ZancGjkClosestPoints(hullA, hullB, ta, tb, pA, pB, &block.simplex, &p, nullptr, 2 * fatness, &d2);
  }
  // Writes the separating direction through the argument and returns the signed value; the retry
  // flag starts at zero and is dropped.
  double signedDistance(const Transform& ta, const Transform& tb, double fatness, double direction[3]) {
    const ZancGjkShape a{hullA, ta, fatness}, b{hullB, tb, fatness};
    ZancConvexPairData block{};
    ZancGjkInitSimplex(&block.simplex, nullptr, block.direction, &a, &b);
    uint8_t retry = 0;
    return ZancGjkSignedDistance(&a, &b, &block.simplex, nullptr, direction, &retry);
  }
  cnvHull* hullA = nullptr;
  cnvHull* hullB = nullptr;
};

TEST_F(Gjk, RoundedCubesApartOverlappingAndWithinTheirMargins) {
  double pA[3], pB[3];
  // Starts non-zero so that the zero checked below must come from the call.
  uint8_t budget = 7;
  // The cores are 3 - 2 = 1 apart, and two margins of 0.1 leave 0.8. The witness points lie on the
  // rounded surfaces, at 1 + 0.1 and 2 - 0.1.
  EXPECT_NEAR(distance(Transform(), Transform::translation(3, 0, 0), 0.1, pA, pB, &budget), 0.8, 1e-9);
  EXPECT_NEAR(pA[0], 1.1, 1e-9);
  EXPECT_NEAR(pB[0], 1.9, 1e-9);
  EXPECT_EQ(budget, 0);

  // Overlapping by 0.5: the cores overlap, the distance is minus both margins.
  const Transform overlap = Transform::translation(1.5, 0.2, -0.1);
  EXPECT_NEAR(distance(Transform(), overlap, 0.1, pA, pB, &budget), -0.2, 1e-9);
  EXPECT_EQ(closestStatus(Transform(), overlap, 0.1, true), kZancGjkOverlap);

  // Cores 0.15 apart: within the margins.
  const Transform near = Transform::translation(2.15, 0.3, 0.0);
  // The core gap of 0.15 is less than the margin sum of 0.2, so the distance is -0.05. At an
  // offset of 2.5 the gap is 0.5 and the status becomes apart.
  EXPECT_EQ(closestStatus(Transform(), near, 0.1, false), kZancGjkWithinMargin);
  EXPECT_NEAR(distance(Transform(), near, 0.1, pA, pB, &budget), -0.05, 1e-9);
  EXPECT_EQ(closestStatus(Transform(), Transform::translation(2.5, 0, 0), 0.1, false), kZancGjkApart);
}

TEST_F(Gjk, RotatedCubesAgreeWithTheOracle) {
  // A fixed seed repeats the same poses on every run.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int i = 0; i < 300; ++i) {
    double ax[3] = {u(rng), u(rng), u(rng)};
    const double l = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
    const Transform tb = Transform::rotation(ax[0] / l, ax[1] / l, ax[2] / l, 3 * u(rng), 3 + u(rng), 2 * u(rng),
                                             2 * u(rng));
    double pA[3], pB[3];
    uint8_t budget = 0;
    const double d = distance(Transform(), tb, 0.0, pA, pB, &budget);
    KyOracle::Shape a{KyOracle::Kind::Box, {1, 1, 1}, {}}, b{KyOracle::Kind::Box, {1, 1, 1}, {}};
    std::memcpy(a.t, Transform().m, sizeof(a.t));
    std::memcpy(b.t, tb.m, sizeof(b.t));
    // Overlapping or touching poses have no usable gap direction, and the division by d below
    // needs a value clear of zero.
    if (d <= 1e-9) continue;
    // Each witness must lie on the surface of its own box and the two must be d apart. That only
    // shows that the true distance is at most d; the separation along the gap direction then shows
    // that it is no less.
    EXPECT_NEAR(KyOracle::signedDistance(a, KyOracle::v3(pA)), 0.0, 1e-7);
    EXPECT_NEAR(KyOracle::signedDistance(b, KyOracle::v3(pB)), 0.0, 1e-7);
    EXPECT_NEAR(KyOracle::norm(KyOracle::v3(pB) - KyOracle::v3(pA)), d, 1e-9);
    // No point of B nearer to A than d: the witness gap is the least along its own direction.
    const KyOracle::V3 n = (1.0 / d) * (KyOracle::v3(pA) - KyOracle::v3(pB));
    EXPECT_NEAR(KyOracle::separationAlong(a, b, n), d, 1e-6);
  }
}

TEST_F(Gjk, FreshSimplexAndGenericOverlap) {
  const Transform t = Transform::translation(2, 3, 4);
  // Both shapes share one pose, so no direction between them stands out; the seed must still give
  // a unit direction, here the x axis, and one vertex.
  const ZancGjkShape a{hullA, t.m, 0.0}, b{hullB, t.m, 0.0};
  ZancConvexPairData block{};
  ZancGjkInitSimplex(&block.simplex, nullptr, block.direction, &a, &b);
  EXPECT_EQ(block.direction[0], 1.0);
  EXPECT_EQ(block.direction[1], 0.0);
  EXPECT_EQ(block.direction[2], 0.0);
  EXPECT_EQ(block.simplex.count, 1);
  EXPECT_EQ(block.simplex.lastSupportA, block.simplex.vertexA[0]);

  ZancModel* m1 = model(box(2, 2, 2), 0, 0, 0);
  ZancModel* m2 = model(box(2, 2, 2), 2.0 - 1e-5, 0, 0);
  // The boxes are 2 wide, so centres 2 - 1e-5 apart overlap by 1e-5.
  EXPECT_TRUE(ZancGjkOverlap(m1, m2, m1->transform, m2->transform));
  ZancModel* m3 = model(box(2, 2, 2), 2.5, 0, 0);
  EXPECT_FALSE(ZancGjkOverlap(m1, m3, m1->transform, m3->transform));
  // Within 1e-4 counts as overlap; beyond it does not.
  ZancModel* m4 = model(box(2, 2, 2), 2.0 + 1e-5, 0, 0);
  EXPECT_TRUE(ZancGjkOverlap(m1, m4, m1->transform, m4->transform));
  // Turned boxes: the answer follows the hull distance.
  ZancGeometry* g = box(2, 2, 2);
  // The distance routine gets the hull held by the box itself, so both routes judge the same
  // shape.
  const cnvHull* hull = reinterpret_cast<ZancBox*>(g)->hull;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int i = 0; i < 500; ++i) {
    // The shift keeps z at 0.5 or more, so the axis never comes near zero length before it is
    // normalised.
    const double ax[3] = {u(rng), u(rng), u(rng) + 1.5};
    const double l = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
    const Transform t = Transform::rotation(ax[0] / l, ax[1] / l, ax[2] / l, 3 * u(rng), 1.6 + u(rng), u(rng), u(rng));
    ZancModel* mt = model(g, t);
    const ZancGjkShape sa{hull, m1->transform, 0.0}, sb{hull, t.m, 0.0};
    ZancConvexPairData pd{};
    ZancGjkInitSimplex(&pd.simplex, nullptr, pd.direction, &sa, &sb);
    double pa[3], pb[3];
    const double d = ZancGjkDistance(&sa, &sb, &pd.simplex, nullptr, pa, pb, nullptr);
    const bool overlap = ZancGjkOverlap(m1, mt, m1->transform, mt->transform);
    // Gaps between zero and 1e-3 are left out, because the overlap test's tolerance may report
    // contact where the distance is still positive.
    if (d > 1e-3 || d <= 0.0) {
      EXPECT_EQ(overlap, d <= 0.0) << "pose " << i << " distance " << d;
    }
  }
  // The small y offset adds only about 2.5e-7 to the centre distance, so the gap stays near 1e-5
  // and counts as overlap. The last sphere leaves a gap of 1e-3, which does not.
  ZancModel* m7 = model(sphere(1), 2.0 + 1e-5, 1e-3, 0);
  ZancModel* m8 = model(sphere(1), 0, 0, 0);
  EXPECT_TRUE(ZancGjkOverlap(m8, m7, m8->transform, m7->transform));
  ZancModel* m9 = model(sphere(1), 2.001, 0, 0);
  EXPECT_FALSE(ZancGjkOverlap(m8, m9, m8->transform, m9->transform));
}

TEST_F(Gjk, PenetrationOfOverlappingAndNearCubes) {
  // Filled with 9 so that the checks below cannot pass on a direction that was not written.
  double n[3] = {9, 9, 9};
  // Cubes of width 2 with centres 1.5 apart overlap by 0.5. The direction is negative x, from B
  // towards A.
  EXPECT_NEAR(signedDistance(Transform(), Transform::translation(1.5, 0, 0), 0.0, n), -0.5, 1e-9);
  EXPECT_NEAR(n[0], -1.0, 1e-9);
  EXPECT_NEAR(n[1], 0.0, 1e-9);
  EXPECT_NEAR(n[2], 0.0, 1e-9);
  // Cores apart by more than both margins: the not-in-contact mark.
  EXPECT_NEAR(signedDistance(Transform(), Transform::translation(2.3, 0, 0), 0.1, n), 1.0198039, 1e-7);
  EXPECT_NEAR(n[0], -1.0, 1e-9);
  // Within the margins: the core distance.
  EXPECT_NEAR(signedDistance(Transform(), Transform::translation(2.1, 0, 0), 0.1, n), 0.1, 1e-9);

  // A one-point simplex at the origin of coincident cubes: the cubes overlap by their width, along
  // an axis.
  const ZancGjkShape a{hullA, nullptr, 0.0}, b{hullB, nullptr, 0.0};
  ZancConvexPairData block{};
  ZancGjkInitSimplex(&block.simplex, nullptr, block.direction, &a, &b);
  ZancGjkPoints p{};
  // The starting components add up to 1.5, so an untouched direction would fail the checks below.
  double dir[3] = {0.25, 0.5, 0.75};
  uint8_t retry = 0;
  EXPECT_NEAR(ZancPolytopeExpand(&a, &b, &block.simplex, nullptr, &p, dir, &retry), -2.0, 1e-9);
  // Absolute values that add up to 1 together with squares that add up to 1 leave only a
  // coordinate axis, of either sign. By symmetry all six are equally good answers.
  EXPECT_NEAR(std::fabs(dir[0]) + std::fabs(dir[1]) + std::fabs(dir[2]), 1.0, 1e-9);
  EXPECT_NEAR(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2], 1.0, 1e-9);
}

// The depth of two overlapping boxes is the least overlap over the 15 separating axes.
double minimumTranslation(const KyOracle::Shape& a, const KyOracle::Shape& b) {
  using namespace KyOracle;
  // Three face normals from each box and nine cross products of their edges.
  V3 axes[15];
  int n = 0;
  for (int i = 0; i < 3; ++i) axes[n++] = a.axis(i);
  for (int i = 0; i < 3; ++i) axes[n++] = b.axis(i);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) axes[n++] = cross(a.axis(i), b.axis(j));
  double best = DBL_MAX;
  for (const V3& axis : axes) {
    const double l = norm(axis);
    // Parallel edges give a cross product near zero, which cannot be normalised.
    if (l < 1e-9) continue;
    const V3 u = (1.0 / l) * axis;
    // Both signs are tried because the push needed differs with the side. For unit half widths and
    // centres 1.5 apart along x, one way needs 0.5 and the other 3.5. Boxes that are apart have a
    // positive separation on some axis, which makes the result negative.
    best = std::min(best, std::min(-separationAlong(a, b, u), -separationAlong(a, b, -u)));
  }
  return best;
}

TEST_F(Gjk, PenetrationDepthMatchesTheSeparatingAxesOverManyPoses) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int checked = 0;
  for (int i = 0; i < 2000; ++i) {
    double ax[3] = {u(rng), u(rng), u(rng)};
    const double l = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
    const Transform tb = Transform::rotation(ax[0] / l, ax[1] / l, ax[2] / l, 3 * u(rng), 1.2 * u(rng),
                                             1.2 * u(rng), 1.2 * u(rng));
    KyOracle::Shape a{KyOracle::Kind::Box, {1, 1, 1}, {}}, b{KyOracle::Kind::Box, {1, 1, 1}, {}};
    std::memcpy(a.t, Transform().m, sizeof(a.t));
    std::memcpy(b.t, tb.m, sizeof(b.t));
    // Found by the oracle without GJK, so it is an independent reference for the depth.
    const double depth = minimumTranslation(a, b);
    if (depth < 1e-3) continue;  // apart or grazing
    const Transform ta;
    const ZancGjkShape sa{hullA, ta.m, 0.0}, sb{hullB, tb.m, 0.0};
    ZancConvexPairData block{};
    ZancGjkInitSimplex(&block.simplex, nullptr, block.direction, &sa, &sb);
    double n[3];
    uint8_t retry = 0;
    const double first = ZancGjkSignedDistance(&sa, &sb, &block.simplex, nullptr, n, &retry);
    // The routine reports overlap as a negative value, the reference as a positive depth.
    EXPECT_NEAR(-first, depth, 1e-6) << "pose " << i;
    // The direction points from B towards A: moving A along it by the depth separates them.
    EXPECT_NEAR(KyOracle::separationAlong(a, b, KyOracle::v3(n)), first, 1e-6) << "pose " << i;
    // The simplex is not seeded again, so this call starts from what the first one left and must
    // still reach the same depth.
    const double again = ZancGjkSignedDistance(&sa, &sb, &block.simplex, nullptr, n, &retry);
    EXPECT_NEAR(again, first, 1e-9) << "pose " << i;
    ++checked;
  }
  // More than half of the 2000 poses must overlap by at least 1e-3, so that the skip above cannot
  // empty the test.
  EXPECT_GT(checked, 1000);
}

}  // namespace
