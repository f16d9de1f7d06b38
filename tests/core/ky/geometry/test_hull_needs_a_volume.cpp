// A convex hull is built only from four or more finite points that span a volume: fewer points, a
// flat set or a point that is not finite leaves the shape without a hull.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "Ky/Ky.h"
#include "KyPlatform/KyLog.h"

namespace {

// Feeds point sets to KyConvexMesh and checks whether a hull comes out. The sets are tabled with
// the expected answer, and the loop builds each one twice, through initFromVertices and through
// the constructor, which must agree. The solids span sizes from 1e-3 to 1e3, so a flatness test
// with a fixed absolute tolerance would show up.
struct Points {
  const char* name;
  std::vector<std::array<double, 3>> at;
  bool hull;
};

// The three low bits of i choose the signs of x, y and z, which gives the eight corners.
std::vector<std::array<double, 3>> cube(double s) {
  std::vector<std::array<double, 3>> v;
  for (int i = 0; i < 8; ++i) v.push_back({i & 1 ? s : -s, i & 2 ? s : -s, i & 4 ? s : -s});
  return v;
}

// Takes the set by value, so the caller's stays unchanged. The spoiled coordinate is k % 3: x for
// corners 0 and 3, z for corner 5.
std::vector<std::array<double, 3>> withPoint(std::vector<std::array<double, 3>> v, int k, double x) {
  v[k][k % 3] = x;
  return v;
}

TEST(HullNeedsAVolume, OnlyFourOrMoreFiniteNonCoplanarPointsGiveAHull) {
  Ky::LogSetLevel(Ky::KY_LOG_ERROR);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::array<double, 3>> disc, line;
  for (int i = 0; i < 16; ++i) {
    const double a = 2.0 * 3.14159265358979323846 * i / 16.0;
    disc.push_back({std::cos(a), std::sin(a), 0.25});
    line.push_back({0.1 * i, 0.2 * i, -0.1 * i});
  }
  const std::vector<Points> cases = {
      {"a tetrahedron", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, true},
      {"a cube", cube(0.5), true},
      {"a small cube", cube(1e-3), true},
      {"a large cube", cube(1e3), true},
      {"three points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, false},
      {"four points in one plane", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, false},
      {"a flat disc of 16 points, turned", disc, false},
      {"16 points on a line", line, false},
      {"eight copies of one point", std::vector<std::array<double, 3>>(8, {0.3, 0.3, 0.3}), false},
      {"a cube with a NaN corner", withPoint(cube(0.5), 3, nan), false},
      {"a cube with an infinite corner", withPoint(cube(0.5), 5, inf), false},
      {"a cube with a corner at minus infinity", withPoint(cube(0.5), 0, -inf), false},
  };
  for (const Points& c : cases) {
    SCOPED_TRACE(c.name);
    Ky::KySmartPtr<Ky::KyConvexMesh> mesh = new Ky::KyConvexMesh();
    // Relies on std::array<double, 3> being three doubles without padding, so that the vector
    // reads as rows of three.
    const auto* v = reinterpret_cast<const double(*)[3]>(c.at.data());
    EXPECT_EQ(mesh->initFromVertices(v, c.at.size(), 0.0), c.hull);
    if (c.hull) {
      // No closed polyhedron has fewer than four faces.
      EXPECT_GE(mesh->getPolygonCount(), 4);
      EXPECT_GT(mesh->getVolume(), 0.0);
    } else {
      EXPECT_EQ(mesh->getPolygonCount(), 0);
      EXPECT_EQ(mesh->getVolume(), 0.0);
    }
    Ky::KySmartPtr<Ky::KyConvexMesh> built = new Ky::KyConvexMesh(v, c.at.size(), 0.0);
    EXPECT_EQ(built->getPolygonCount() > 0, c.hull);
    // Must hold for the refused sets too, including those with NaN or infinite corners.
    EXPECT_TRUE(std::isfinite(built->getBoundingSphereRadius()));
  }
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
}

}  // namespace
