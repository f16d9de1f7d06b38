// Point-set tools: means, covariances, sorted principal axes, largest distances and extremal points.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/tools/KyGeometryTools.h"
#include "KyTestRandom.h"
#include "KyTestSupport.h"

namespace {

// Feeds small hand-worked point sets and matrices to the tools and compares the results with exact
// or near-exact values. Eigenvectors come back as matrix columns, so entry [r][k] is component r
// of axis k, and the values share that column order. The principal component call builds on the
// covariance and eigenvector calls, so its tests also check that it clears the matrix it is given
// and passes their failures on. Outputs are often filled with marker values first, which shows
// whether a call wrote to them.
typedef KyMath::Vector3T<double> V3;
namespace T = Ky::KyGeometryTools;

// A tolerance of 0.0 asks for exact equality, which is how callers check that an output was left
// alone or copied straight from an input point. A NaN in either vector fails.
void expectNear(const V3& a, const V3& b, double tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Gives the tests that check messages the log member; those written with plain TEST have no access
// to it.
class GeometryToolsLog : public KyTest::LogTest {};

TEST(GeometryTools, DiagonalSortsWithItsColumnsAndEqualValuesKeepTheirOrder) {
  struct Case {
    double diag[3];
    double values[3];
    int columnOf[3];  // which unit axis ends up in each column
  } cases[] = {
      {{1, 3, 2}, {3, 2, 1}, {1, 2, 0}},
      {{2, 2, 1}, {2, 2, 1}, {0, 1, 2}},
      {{1, 2, 2}, {2, 2, 1}, {1, 2, 0}},
      {{5, 5, 5}, {5, 5, 5}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    const double m[3][3] = {{c.diag[0], 0, 0}, {0, c.diag[1], 0}, {0, 0, c.diag[2]}};
    double vectors[3][3], values[3];
    ASSERT_TRUE(T::computeSortedEigenvectors(m, vectors, values));
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(values[k], c.values[k]);
      // Exact comparison works because a diagonal matrix needs no rotation: the columns are unit
      // axes that were only reordered.
      for (int r = 0; r < 3; ++r) EXPECT_EQ(vectors[r][k], r == c.columnOf[k] ? 1.0 : 0.0) << r << " " << k;
    }
  }
}

TEST(GeometryTools, ExhaustedSweepsReturnFalseWithTheUnsortedState) {
  // A NaN entry keeps the off-diagonal measure from ever passing the threshold, so every one of
  // the 35 sweeps runs; the outputs still carry the last sweep, unsorted.
  const double nan = std::nan("");
  const double m[3][3] = {{1, nan, 0}, {nan, 3, 0}, {0, 0, 2}};
  // The -1 markers prove that the values are written even when the call returns false, so a caller
  // can't take changed outputs as a sign of success.
  double vectors[3][3], values[3] = {-1, -1, -1};
  EXPECT_FALSE(T::computeSortedEigenvectors(m, vectors, values));
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isnan(values[k]));
  double cov[3][3];
  V3 mean;
  // One NaN coordinate makes the mean's x NaN and with it the covariance's first row and column,
  // so the failure has to travel from the eigenvector step to the caller.
  const V3 bad[2] = {V3(nan, 0, 0), V3(1, 0, 0)};
  EXPECT_FALSE(T::performPrincipalComponentAnalysis(bad, 2, vectors, values, cov, &mean));
}

TEST(GeometryTools, PrincipalAxesOfAStretchedSet) {
  // Points along a tilted line with a little spread: the main axis is the line.
  const V3 axis(0.6, 0.8, 0.0);
  std::vector<V3> points;
  // Each strand has 11 points. Because i % 2 is -1 for negative odd i, the small z offsets cancel
  // and the strand means are (0, 0, 0) and (1, 2, 3). Variance along the line is at least 110 / 11
  // = 10, while the gap between strands adds 0.25 + 1 + 2.25 = 3.5 in total.
  for (int i = -5; i <= 5; ++i) {
    points.push_back(V3(axis.x * i, axis.y * i, 0.1 * (i % 2)));
    points.push_back(V3(axis.x * i + 1, axis.y * i + 2, 3 - 0.1 * (i % 2)));
  }
  // The covariance call adds to what its matrix holds, so the sevens would show up in the result
  // unless the analysis cleared them first.
  double vectors[3][3], values[3], cov[3][3] = {{7, 7, 7}, {7, 7, 7}, {7, 7, 7}};
  V3 mean;
  ASSERT_TRUE(T::performPrincipalComponentAnalysis(points.data(), points.size(), vectors, values, cov, &mean));
  EXPECT_GE(values[0], values[1]);
  EXPECT_GE(values[1], values[2]);
  // The main axis is the first column, not the first row. Its sign is arbitrary, so the check on
  // it takes the absolute value.
  const V3 main(vectors[0][0], vectors[1][0], vectors[2][0]);
  // The offset (1,2,3) between the two strands adds spread, so only check it is the dominant axis.
  EXPECT_GT(std::fabs(main.x * axis.x + main.y * axis.y), 0.9);
  expectNear(mean, T::computeMean(points.data(), points.size()), 1e-15);
  double fresh[3][3] = {};
  V3 unused;
  T::generateCovarianceMatrix(points.data(), points.size(), fresh, &unused);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(cov[i][j], fresh[i][j]);  // started from zero
}

TEST(GeometryTools, CovarianceAddsToWhatTheMatrixHolds) {
  const V3 points[2] = {V3(-1, 0, 0), V3(1, 0, 0)};
  // The old content is divided along with the new sum: entry [1][1] gains nothing from these
  // points, yet falls from 2 to 2 / 2 = 1. Callers wanting a plain covariance must pass zeros.
  double m[3][3] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 0}};
  V3 mean(9, 9, 9);
  T::generateCovarianceMatrix(points, 2, m, &mean);
  EXPECT_EQ(m[0][0], 2.0);  // (2 + 2) / 2
  EXPECT_EQ(m[1][1], 1.0);
  expectNear(mean, V3(0, 0, 0), 0.0);

  // The divisor is the sum of weights, 4, not the point count. The mean is (-3 + 1) / 4 = -0.5,
  // the squared deviations are 0.25 and 2.25, and the result is (0.75 + 2.25) / 4 = 0.75.
  const double weights[2] = {3, 1};
  double w[3][3] = {};
  T::generateCovarianceMatrix(points, 2, weights, 2, w, &mean);
  expectNear(mean, V3(-0.5, 0, 0), 1e-15);
  EXPECT_NEAR(w[0][0], (3 * 0.25 + 1 * 2.25) / 4, 1e-15);
}

TEST(GeometryTools, EmptySetGivesNaNAndLeavesOutputsUntouched) {
  // The array has one real element so that the pointer is valid; the count of 0 alone makes the
  // set empty.
  const V3 none[1] = {V3(1, 1, 1)};
  const V3 mean = T::computeMean(none, 0);
  EXPECT_TRUE(std::isnan(mean.x) && std::isnan(mean.y) && std::isnan(mean.z));
  const V3 keep(4, 5, 6);
  // With no farthest point to report, the distance calls return NaN and skip the outputs, so
  // callers must test the result before using far or foot.
  V3 far = keep, foot = keep;
  EXPECT_TRUE(std::isnan(T::computeMaxDistanceToOrigin(none, 0, V3(), &far)));
  EXPECT_TRUE(std::isnan(T::computeMaxDistanceToLine(none, 0, V3(), V3(1, 0, 0), &far, &foot)));
  EXPECT_TRUE(std::isnan(T::computeMaxDistanceToLineSegment(none, 0, V3(), V3(1, 0, 0), &far, &foot)));
  expectNear(far, keep, 0.0);
  expectNear(foot, keep, 0.0);
}

TEST_F(GeometryToolsLog, MismatchedWeightsAreRefusedWithoutWriting) {
  const V3 points[3] = {V3(1, 0, 0), V3(0, 1, 0), V3(0, 0, 1)};
  const double weights[2] = {1, 1};
  // A mismatch returns the zero vector, unlike the NaN of an empty set, so the result alone can't
  // be told from a true mean at the origin.
  const V3 mean = T::computeWeightedMean(points, 3, weights, 2);
  expectNear(mean, V3(0, 0, 0), 0.0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyGeometryTools::computeWeightedMean: number of points and weights do not match.\n"));

  // The entries 1 to 9 follow 3 * i + j + 1, which lets the loop below spot a change to a single
  // entry.
  double m[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  V3 out(7, 7, 7);
  T::generateCovarianceMatrix(points, 3, weights, 2, m, &out);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyGeometryTools::generateCovarianceMatrix: number of points and weights do not match.\n"));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(m[i][j], 3.0 * i + j + 1);
  expectNear(out, V3(7, 7, 7), 0.0);

  double vectors[3][3], values[3], cov[3][3];
  EXPECT_FALSE(T::performPrincipalComponentAnalysis(points, 3, weights, 2, vectors, values, cov, &out));

  // The weights sum to 4, so the mean is (1/4, 1/4, 2/4).
  const double three[3] = {1, 1, 2};
  expectNear(T::computeWeightedMean(points, 3, three, 3), V3(0.25, 0.25, 0.5), 1e-15);
}

TEST(GeometryTools, DistancesReportTheFirstFarthestPoint) {
  const V3 points[4] = {V3(0, 3, 0), V3(0, -3, 0), V3(5, 1, 0), V3(-2, 0, 0)};
  V3 far, foot;
  // Centre: (5,1,0) is farthest.
  EXPECT_NEAR(T::computeMaxDistanceToOrigin(points, 4, V3(), &far), std::sqrt(26.0), 1e-15);
  expectNear(far, points[2], 0.0);
  // Line along x: (0,3,0) and (0,-3,0) tie, the first wins with its foot.
  EXPECT_EQ(T::computeMaxDistanceToLine(points, 4, V3(0, 0, 0), V3(1, 0, 0), &far, &foot), 3.0);
  expectNear(far, points[0], 0.0);
  expectNear(foot, V3(0, 0, 0), 0.0);
  // The foot is the nearest point on the line, here (0, 0, 4), which leaves a distance of 2 along
  // x.
  EXPECT_EQ(T::computeDistanceToLine(V3(2, 0, 4), V3(0, 0, 0), V3(0, 0, 1), &foot), 2.0);
  expectNear(foot, V3(0, 0, 4), 0.0);
  // Segment from (1,0,0) to (3,0,0): before, inside and past its ends.
  struct Seg {
    V3 p, closest;
    double d;
  } segs[] = {{V3(-1, 0, 0), V3(1, 0, 0), 2}, {V3(2, 4, 0), V3(2, 0, 0), 4}, {V3(6, 0, 4), V3(3, 0, 0), 5}};
  // The nearest point is clamped to the segment. For (6, 0, 4) the unclamped foot would be (6, 0,
  // 0) at distance 4, but the end (3, 0, 0) gives sqrt(9 + 16) = 5.
  for (const Seg& s : segs) {
    EXPECT_NEAR(T::computeDistanceToLineSegment(s.p, V3(1, 0, 0), V3(3, 0, 0), &foot), s.d, 1e-15);
    expectNear(foot, s.closest, 1e-15);
  }
  // The first two points tie at sqrt(1 + 9) from the end (1, 0, 0), and the first wins. The point
  // (5, 1, 0), farthest from the origin, is only sqrt(5) from the other end.
  EXPECT_NEAR(T::computeMaxDistanceToLineSegment(points, 4, V3(1, 0, 0), V3(3, 0, 0), &far, &foot),
              std::sqrt(10.0), 1e-15);
  expectNear(far, points[0], 0.0);
  expectNear(foot, V3(1, 0, 0), 0.0);
  // A zero-length segment answers its end point a for every point.
  T::computeDistanceToLineSegment(V3(5, 5, 5), V3(1, 1, 1), V3(1, 1, 1), &foot);
  expectNear(foot, V3(1, 1, 1), 0.0);
}

TEST(GeometryTools, ExtremalVerticesAlongAnUnnormalisedDirection) {
  const V3 points[4] = {V3(1, 0, 0), V3(-2, 0, 0), V3(3, 1, 0), V3(3, -1, 0)};
  V3 hi, lo;
  double maxP, minP;
  // The projections are plain dot products, here 2, -4, 6 and 6, so they grow with the direction's
  // length. Divide by that length, 2, to get real distances.
  T::computeExtremalVertices(points, 4, V3(2, 0, 0), &hi, &lo, &maxP, &minP);
  expectNear(hi, points[2], 0.0);  // ties keep the first
  expectNear(lo, points[1], 0.0);
  EXPECT_EQ(maxP, 6.0);
  EXPECT_EQ(minP, -4.0);
  // A single point must fill both outputs, replacing what the call before left in them.
  T::computeExtremalVertices(points, 1, V3(0, 1, 0), &hi, &lo, &maxP, &minP);
  expectNear(hi, points[0], 0.0);
  expectNear(lo, points[0], 0.0);
}

// Random symmetric matrices from 1e-12 to 1e12 in size, and a long thin cloud's kind (a rank-one
// term over the identity): A v = lambda v for every column to roundoff, the columns orthonormal,
// the values in decreasing order.
TEST(GeometryTools, EigenvectorsHoldToRoundoffAtEverySize) {
  KyTest::Lcg g{77};
  double worst = 0.0;
  for (int k = 0; k < 200; ++k) {
    const double size = std::pow(10.0, g.in(-12, 12));
    double m[3][3];
    if (k % 2 == 0) {
      for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j) m[i][j] = m[j][i] = g.in(-1, 1) * size;
    } else {
      // For a unit d the eigenvalues are 5.01, 0.01 and 0.01 times size. The two equal ones allow
      // any orthonormal pair across d, so the test checks the defining equations and not
      // particular vectors.
      const V3 d = g.direction();
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = (5.0 * d[i] * d[j] + (i == j ? 0.01 : 0.0)) * size;
    }
    double vectors[3][3], values[3];
    ASSERT_TRUE(T::computeSortedEigenvectors(m, vectors, values)) << k;
    EXPECT_GE(values[0], values[1]) << k;
    EXPECT_GE(values[1], values[2]) << k;
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 3; ++i) {
        // The index i does two jobs: it is the row of A v for column c, and the second column in
        // the dot product, which should be 1 when c equals i and 0 otherwise.
        double av = 0.0, dot = 0.0;
        for (int j = 0; j < 3; ++j) {
          av += m[i][j] * vectors[j][c];
          dot += vectors[j][c] * vectors[j][i];
        }
        // The residual scales with the matrix, so it is divided by size; the dot products of unit
        // columns need no scaling. One bound then serves all sizes.
        worst = std::fmax(worst, std::fabs(av - values[c] * vectors[i][c]) / size);
        worst = std::fmax(worst, std::fabs(dot - (c == i ? 1.0 : 0.0)));
      }
  }
  EXPECT_LT(worst, 1e-10);
}

}  // namespace
