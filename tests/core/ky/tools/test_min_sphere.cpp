// The smallest sphere around a point set: exact spheres, degenerate supports and the random visit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "tools/KyPrimitiveFitDetail.h"
#include "KyTestSupport.h"

namespace {

using Ky::PrimitiveFit::MinSphere;
using V3 = KyMath::Vector3T<double>;

// The tests look for the absence of this text, so it has to match the logged wording exactly: a
// search for words that nobody logs succeeds whatever the fit did.
const char* const kInfinity = "MinSphere::MinSphere: minimal sphere's computed squared radius is infinity.\n";

class MinSphereTest : public KyTest::LogTest {
 protected:
  // Presets the result to a centre of (-7, -7, -7) and a radius of -1, which no real fit in these
  // tests yields, so a fit that writes nothing shows up in the values. The constructor does the
  // whole fit and writes through the pointer.
  MinSphere::Result fit(const std::vector<V3>& points) {
    MinSphere::Result r{V3(-7.0, -7.0, -7.0), -1.0};
    MinSphere(points.data(), points.size(), &r);
    return r;
  }
};

// A tolerance of 0 demands exact equality in each coordinate.
void expectCentre(const MinSphere::Result& r, double x, double y, double z, double tolerance) {
  EXPECT_NEAR(r.centre[0], x, tolerance);
  EXPECT_NEAR(r.centre[1], y, tolerance);
  EXPECT_NEAR(r.centre[2], z, tolerance);
}

TEST_F(MinSphereTest, NoPointsLeaveTheFallbackWithTheirMessage) {
  const MinSphere::Result r = fit({});
  EXPECT_EQ(r.radius, -1.0);
  expectCentre(r, -7.0, -7.0, -7.0, 0.0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "MinSphere::MinSphere: insufficient number of input points.\n"));
}

TEST_F(MinSphereTest, SmallSetsGiveTheirExactSpheres) {
  MinSphere::Result r = fit({V3(1.0, 2.0, 3.0)});
  expectCentre(r, 1.0, 2.0, 3.0, 0.0);
  EXPECT_EQ(r.radius, 0.0);

  // A 3-4-5 triangle: the points are 5 apart, so the radius is 2.5 and the centre is their
  // midpoint.
  r = fit({V3(0.0, 0.0, 0.0), V3(3.0, 4.0, 0.0)});
  expectCentre(r, 1.5, 2.0, 0.0, 1e-15);
  EXPECT_NEAR(r.radius, 2.5, 1e-15);

  // Collinear: the two extreme points decide; their inner points and near-duplicates do not.
  std::srand(3);
  // From 0 to 4 on the diagonal the distance is sqrt(48), half of which is sqrt(12). The
  // near-duplicate moves the end by 1e-9, hence the wider tolerance of 1e-8.
  r = fit({V3(0.0, 0.0, 0.0), V3(1.0, 1.0, 1.0), V3(4.0, 4.0, 4.0), V3(2.0, 2.0, 2.0), V3(4.0, 4.0, 4.0 + 1e-9)});
  expectCentre(r, 2.0, 2.0, 2.0, 1e-8);
  EXPECT_NEAR(r.radius, std::sqrt(12.0), 1e-8);
  EXPECT_FALSE(log.contains(Ky::KY_LOG_DEBUG, kInfinity));
}

TEST_F(MinSphereTest, ARegularTetrahedronGivesItsCircumsphere) {
  // Alternate corners of the cube from -1 to 1, each sqrt(3) from the origin. Reseeding changes
  // the visiting order, and the sphere must not depend on it.
  const std::vector<V3> tetra = {V3(1, 1, 1), V3(1, -1, -1), V3(-1, 1, -1), V3(-1, -1, 1)};
  for (unsigned seed = 1; seed <= 5; ++seed) {
    std::srand(seed);
    const MinSphere::Result r = fit(tetra);
    expectCentre(r, 0.0, 0.0, 0.0, 1e-12);
    EXPECT_NEAR(r.radius, std::sqrt(3.0), 1e-12);
  }
}

// Cocircular and cospherical sets reach supports whose exact spheres are degenerate; those must
// never become the sphere.
TEST_F(MinSphereTest, CocircularAndCubeCornerSetsNeverEndAtInfinity) {
  // All 16 points share the plane z = 0, so no four of them determine a sphere.
  std::vector<V3> circle;
  for (int k = 0; k < 16; ++k)
    circle.emplace_back(std::cos(2.0 * M_PI * k / 16.0), std::sin(2.0 * M_PI * k / 16.0), 0.0);
  std::vector<V3> cube;
  for (int k = 0; k < 8; ++k) cube.emplace_back(k & 1 ? 1.0 : -1.0, k & 2 ? 1.0 : -1.0, k & 4 ? 1.0 : -1.0);
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::srand(seed);
    MinSphere::Result r = fit(circle);
    expectCentre(r, 0.0, 0.0, 0.0, 1e-12);
    EXPECT_NEAR(r.radius, 1.0, 1e-12) << seed;
    r = fit(cube);
    expectCentre(r, 0.0, 0.0, 0.0, 1e-12);
    EXPECT_NEAR(r.radius, std::sqrt(3.0), 1e-12) << seed;
  }
  // One check covers all 40 fits, as the log gathers messages across the loop.
  EXPECT_FALSE(log.contains(Ky::KY_LOG_DEBUG, kInfinity));
}

TEST_F(MinSphereTest, RandomCloudsAreEnclosedBySpheresTouchingThem) {
  std::srand(11);
  std::vector<V3> points;
  for (int k = 0; k < 500; ++k)
    points.emplace_back(std::rand() / double(RAND_MAX) - 0.5, 2.0 * std::rand() / double(RAND_MAX),
                        std::rand() / double(RAND_MAX));
  const MinSphere::Result r = fit(points);
  double farthest = 0.0;
  for (const V3& p : points) farthest = std::max(farthest, std::sqrt((p - r.centre).dot(p - r.centre)));
  // The first bound says that no point lies outside; the second says that the farthest one
  // touches, so an oversized sphere fails too.
  EXPECT_LE(farthest, r.radius + 1e-12);
  EXPECT_NEAR(farthest, r.radius, 1e-12);
}

TEST(MinSphereExact, DegenerateSupportsAreImpossibleSpheres) {
  MinSphere::Result r{V3(0, 0, 0), 0.0};
  // Built on no points, merely to have an object on which to call the exact-sphere methods.
  const MinSphere m(nullptr, 0, &r);
  EXPECT_EQ(m.exactSphere3(V3(0, 0, 0), V3(1, 0, 0), V3(2, 0, 0)).radiusSquared, DBL_MAX);
  // These four lie on one unit circle, yet many spheres pass through a circle, so the answer is
  // the DBL_MAX marker and not radius 1.
  EXPECT_EQ(m.exactSphere4(V3(1, 0, 0), V3(0, 1, 0), V3(-1, 0, 0), V3(0, -1, 0)).radiusSquared, DBL_MAX);
  const MinSphere::Sphere s = m.exactSphere3(V3(1, 0, 0), V3(0, 1, 0), V3(-1, 0, 0));
  EXPECT_NEAR(s.radiusSquared, 1.0, 1e-15);
  EXPECT_NEAR(s.centre[0], 0.0, 1e-15);
  EXPECT_NEAR(s.centre[1], 0.0, 1e-15);
}

// Points all on one sphere (every point a candidate support, the hardest case for the updates),
// at several sizes and places, with and without every point given twice, and points on a circle:
// the sphere found encloses them all and is no larger than the one they lie on.
TEST_F(MinSphereTest, CosphericalAndCocircularSetsGetTheSphereTheyLieOn) {
  std::srand(5);
  auto unit = [] { return std::rand() / double(RAND_MAX); };
  for (int n : {5, 20, 100, 1000})
    for (int rep = 0; rep < 4; ++rep) {
      const V3 centre(10 * unit() - 5, 10 * unit() - 5, 10 * unit() - 5);
      const double radius = rep % 2 ? 0.01 + unit() : 1.0 + 9.0 * unit();
      const bool circle = rep == 3;
      std::vector<V3> points;
      for (int i = 0; i < n; ++i) {
        V3 d(2 * unit() - 1, 2 * unit() - 1, circle ? 0.0 : 2 * unit() - 1);
        // A direction this short would be divided by a length near zero, so a fixed one replaces
        // it.
        if (d.dot(d) < 1e-6) d = V3(1, 0, 0);
        points.push_back(centre + d * (radius / std::sqrt(d.dot(d))));
      }
      if (rep == 2) points.insert(points.end(), points.begin(), points.end());
      const MinSphere::Result r = fit(points);
      for (const V3& p : points)
        EXPECT_LE(std::sqrt((p - r.centre).dot(p - r.centre)), r.radius * (1 + 1e-12)) << n << " " << rep;
      // An upper bound only: a few points may all sit on one side of their sphere, and a smaller
      // one then encloses them.
      EXPECT_LE(r.radius, radius * (1 + 1e-9)) << n << " " << rep;
    }
}

}  // namespace
