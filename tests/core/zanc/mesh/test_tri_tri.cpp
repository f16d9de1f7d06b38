// Overlap depth of two triangles along a direction.
#include <cfloat>
#include <cmath>

#include "../support/zanc_test_util.h"

namespace {

struct Pair {
  double v[6][3];
  double n[2][3];
  ZancTriTriTest test{};

  Pair(const double (&t0)[3][3], const double (&t1)[3][3], const double d[3]) {
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) {
        v[k][i] = t0[k][i];
        v[3 + k][i] = t1[k][i];
      }
    for (int t = 0; t < 2; ++t) {
      const double* a = v[3 * t];
      const double e1[3] = {v[3 * t + 1][0] - a[0], v[3 * t + 1][1] - a[1], v[3 * t + 1][2] - a[2]};
      const double e2[3] = {v[3 * t + 2][0] - a[0], v[3 * t + 2][1] - a[1], v[3 * t + 2][2] - a[2]};
      double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      const double l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
      for (int i = 0; i < 3; ++i) n[t][i] = c[i] / l;
    }
    for (int k = 0; k < 6; ++k) test.vertex[k] = v[k];
    test.normal[0] = n[0];
    test.normal[1] = n[1];
    for (int i = 0; i < 3; ++i) test.direction[i] = d[i];
    test.depth = DBL_MAX;
  }
};

const double kUp[3] = {0, 0, 1};
const double kBase[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

TEST(ZancTriTri, IdenticalTrianglesApartAlongD) {
  const double moved[3][3] = {{0, 0, 0.1}, {1, 0, 0.1}, {0, 1, 0.1}};
  Pair p(kBase, moved, kUp);
  EXPECT_TRUE(TriTriIntersect(&p.test));
  EXPECT_NEAR(p.test.depth, -0.1, 1e-15);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.test.point[1][i] - p.test.point[0][i], 0.1 * kUp[i], 1e-15);

  // Triangle 0 lies wholly in triangle 1's prism: its corners alone decide, no second pass.
  Pair q(kBase, moved, kUp);
  ASSERT_EQ(TriTriPrepare(&q.test), 1);
  EXPECT_EQ(TriTriEdgesAgainstPlane(&q.test, 0, 1), 1);
  EXPECT_NEAR(q.test.depth, -0.1, 1e-15);
}

TEST(ZancTriTri, InterpenetratingMeasuresTheDeepestFeature) {
  // A tilted triangle pierces the base from below: its corner at z = -0.2 lies under the base.
  const double tilted[3][3] = {{0.2, 0.2, -0.2}, {0.6, 0.2, 0.3}, {0.2, 0.6, 0.3}};
  Pair p(tilted, kBase, kUp);
  EXPECT_TRUE(TriTriIntersect(&p.test));
  // (p0 - p1) . d for the corner below the base: -0.2.
  EXPECT_NEAR(p.test.depth, -0.2, 1e-14);
  EXPECT_NEAR(p.test.point[0][2], -0.2, 1e-14);
  EXPECT_NEAR(p.test.point[1][2], 0.0, 1e-14);
  // The same pair with the roles exchanged measures the other way round.
  Pair q(kBase, tilted, kUp);
  EXPECT_TRUE(TriTriIntersect(&q.test));
  EXPECT_NEAR(q.test.depth, -0.3, 1e-14);
}

TEST(ZancTriTri, CoplanarTrianglesTakeThePlanarPass) {
  const double d[3] = {1, 0, 0};
  const double shifted[3][3] = {{0.5, 0, 0}, {1.5, 0, 0}, {0.5, 1, 0}};
  const double reversed[3][3] = {{0.5, 0, 0}, {0.5, 1, 0}, {1.5, 0, 0}};
  for (const auto* other : {&shifted, &reversed}) {
    Pair p(kBase, *other, d);
    EXPECT_EQ(TriTriPrepare(&p.test), 0);
    p.test.depth = DBL_MAX;
    EXPECT_TRUE(TriTriIntersect(&p.test));
    EXPECT_TRUE(std::isfinite(p.test.depth));
    EXPECT_LT(p.test.depth, 0.0);
    for (int t = 0; t < 2; ++t) EXPECT_NEAR(p.test.point[t][2], 0.0, 1e-15);
  }
  // Equal planes, and one plane seen from both sides, match; an opposite normal at the same offset
  // does not.
  const double a[4] = {0, 0, 1, 0.5}, b[4] = {0, 0, -1, -0.5}, c[4] = {0, 0, -1, 0.5};
  EXPECT_TRUE(TriTriSamePlane(a, a));
  EXPECT_TRUE(TriTriSamePlane(a, b));
  EXPECT_FALSE(TriTriSamePlane(a, c));
}

TEST(ZancTriTri, SeparatePrismsFindNothing) {
  const double far[3][3] = {{5, 5, 0.1}, {6, 5, 0.1}, {5, 6, 0.1}};
  Pair p(kBase, far, kUp);
  EXPECT_FALSE(TriTriIntersect(&p.test));
  EXPECT_EQ(p.test.depth, DBL_MAX);
  // A triangle standing parallel to d receives no projected point.
  const double standing[3][3] = {{0.2, 0.2, -1}, {0.4, 0.2, -1}, {0.2, 0.2, 1}};
  Pair q(kBase, standing, kUp);
  TriTriPrepare(&q.test);
  TriTriEdgesAgainstPlane(&q.test, 0, 1);
  EXPECT_EQ(q.test.depth, DBL_MAX);
}

TEST(ZancTriTri, SegmentPlane) {
  const double plane[4] = {0, 0, 1, 0.5};
  const double s[3] = {0, 0, 0}, e[3] = {0, 0, 1}, flat[3] = {1, 0, 0};
  double out[3];
  EXPECT_TRUE(TriTriSegmentPlane(s, e, plane, out));
  EXPECT_DOUBLE_EQ(out[2], 0.5);
  EXPECT_FALSE(TriTriSegmentPlane(s, flat, plane, out));
  const double almost[3] = {1, 0, 1e-15};
  EXPECT_FALSE(TriTriSegmentPlane(s, almost, plane, out));
  const double low[3] = {0, 0, 0.4};
  EXPECT_FALSE(TriTriSegmentPlane(s, low, plane, out));
}

}  // namespace
