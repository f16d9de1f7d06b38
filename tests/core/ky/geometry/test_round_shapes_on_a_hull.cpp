// A sphere, a capsule and a cylinder, lying or standing, on a ground that is a hull (a static slab
// built from its eight corners), through the public header, under each solver at 1/60 and 1/240 s,
// sizes and masses 0.1 to 10 times: dropped they rest at their height without bouncing; set on a
// sloped hull they roll or slide by the closed form and stay on the face. They used to hop down
// the slope, off the face for most of the steps, at up to 0.7 m/s across it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "shape_grounds.h"

namespace round_shapes_on_a_hull {

using namespace shape_grounds;

const Solver kSolvers[] = {Solver::kDirect, Solver::kHybrid, Solver::kIterative, Solver::kIterativePile};
const double kSteps[] = {1.0 / 60.0, 1.0 / 240.0};
struct SizeMass {
  double size, mass;
};
const SizeMass kSizes[] = {{0.025, 10.0}, {0.25, 1.0}, {2.5, 0.1}};

std::string where(const char* what, Solver v, double h, const SizeMass& s) {
  char b[200];
  std::snprintf(b, sizeof b, "%s, %s, %s, a %.3g m, %.3g kg", what, name(v), hName(h).c_str(), s.size, s.mass);
  return b;
}

// The slab under the slope: its top face is the slope, 1 m deep, as wide as the slope.
void addHullGround(Ky::KyUniverse* u, const Slope& slope, Ky::KyMaterial* m) {
  const double c = std::cos(slope.theta);
  KyTest::addOnSlope(u, slope, hullOfBox(Vec(slope.x0 / c, -slope.halfWidth, -1.0), Vec(slope.x1 / c, slope.halfWidth, 0.0)), m,
                     Vec(0.0, 0.0, 0.0));
}

Dropped drop(Shape shape, Solver v, double h, const SizeMass& s) {
  Ky::KyUniverse* u = start(h, v);
  const double half = std::max(10.0, 4.0 * s.size);
  Ky::KyMaterial* gm = material("ground", 0.5);
  Ky::KyMaterial* sm = material("shape", 0.5);
  pileCompliance(gm, v, s.mass);
  pileCompliance(sm, v, s.mass);
  addHullGround(u, Slope{0.0, -half, half, half}, gm);
  double rest = 0.0;
  Ky::KyPart* p = addShape(u, shape, s.size, s.mass, sm, &rest);
  const double x = 0.37, y = -0.222, z0 = rest + 0.5 * s.size;
  p->setPosition(x, y, z0);
  const Dropped d = measureDrop(p, rest, h);
  Ky::KyFrame::release();
  return d;
}

class DroppedShapeOnAHull : public ::testing::TestWithParam<Shape> {};
class RoundShapeOnAHull : public ::testing::TestWithParam<Shape> {};

TEST_P(DroppedShapeOnAHull, RestsAtItsHeightWithoutBouncing) {
  const Shape shape = GetParam();
  for (Solver v : kSolvers)
    for (double h : kSteps)
      for (const SizeMass& s : kSizes) {
        SCOPED_TRACE(where(name(shape), v, h, s));
        const Dropped d = drop(shape, v, h, s);
        EXPECT_TRUE(d.touched);
        EXPECT_LT(std::fabs(d.restError), 1e-3);
        EXPECT_LT(d.rebound, 0.0);
        EXPECT_LT(d.above, 1e-3);
        EXPECT_LT(d.drift, 1e-2);
      }
}

Sloped slide(Shape shape, Solver v, double h, const SizeMass& s, double deg, double mu) {
  Ky::KyUniverse* u = start(h, v);
  const double theta = deg * kPi / 180.0;
  const Slope slope{theta, -2.0 - 4 * s.size, 10.0 + 4 * s.size, std::max(3.0, 4 * s.size)};
  Ky::KyMaterial* gm = material("ground", mu);
  Ky::KyMaterial* sm = material("shape", mu);
  pileCompliance(gm, v, s.mass);
  pileCompliance(sm, v, s.mass);
  addHullGround(u, slope, gm);
  double rest = 0.0;
  Ky::KyPart* p = addShape(u, shape, s.size, s.mass, sm, &rest);
  double q[4], t[4];
  p->getOrientationQuaternion(q);
  slope.quaternion(t);
  p->setOrientationQuaternion(t[0] * q[0] - t[2] * q[2], t[0] * q[1] + t[2] * q[3], t[0] * q[2] + t[2] * q[0],
                              t[0] * q[3] - t[2] * q[1]);
  const Vec at = slope.n() * rest + Vec(0.0, 0.13, 0.0);
  p->setPosition(at.x, at.y, at.z);
  return measureSlide(p, slope, h);
}

// A sphere, a capsule and a lying cylinder roll; a standing cylinder, on its cap, slides at
// (sin - mu cos) g.
TEST_P(RoundShapeOnAHull, RollsOrSlidesByTheClosedFormDownASlopedHull) {
  const Shape shape = GetParam();
  for (Solver v : kSolvers)
    for (double h : kSteps)
      for (const SizeMass& s : kSizes)
        for (double deg : {10.0, 30.0}) {
          const double a = deg * kPi / 180.0;
          const double mu = shape == Shape::kCylinderStanding ? (deg < 20.0 ? 0.3 : 0.4) : 0.8;
          // Rolling without slipping: a lying cylinder at 2/3 g sin; the capsule of addShape, whose
          // caps add to its inertia, at g sin / 1.475.
          const double expected = shape == Shape::kSphere          ? 5.0 / 7.0 * kG * std::sin(a)
                                  : shape == Shape::kCylinderLying ? 2.0 / 3.0 * kG * std::sin(a)
                                  : shape == Shape::kCapsule       ? kG * std::sin(a) / 1.475
                                                                   : std::max(0.0, kG * (std::sin(a) - mu * std::cos(a)));
          SCOPED_TRACE(where(name(shape), v, h, s) + ", " + std::to_string(deg) + " degrees");
          const Sloped r = slide(shape, v, h, s, deg, mu);
          EXPECT_NEAR(r.acceleration, expected, 0.01 + 0.01 * expected);
          // The sphere meets the face at one point from the first step; the others may lose an end
          // to rounding in their first steps.
          const bool sphere = shape == Shape::kSphere;
          EXPECT_LT(r.drift, shape == Shape::kCapsule ? 5e-2 : 1e-3);
          EXPECT_LE(r.stepsWithoutContact, sphere ? 0 : 2);
          EXPECT_LT(r.fastestNormal, sphere ? 0.05 : 0.1);
        }
}

std::string shapeName(const ::testing::TestParamInfo<Shape>& info) {
  std::string n = name(info.param);
  n.erase(std::remove(n.begin(), n.end(), ' '), n.end());
  return n;
}

INSTANTIATE_TEST_SUITE_P(RoundShapes, DroppedShapeOnAHull,
                         ::testing::Values(Shape::kSphere, Shape::kCylinderLying, Shape::kCapsule), shapeName);
INSTANTIATE_TEST_SUITE_P(RoundShapes, RoundShapeOnAHull,
                         ::testing::Values(Shape::kSphere, Shape::kCylinderLying, Shape::kCylinderStanding,
                                           Shape::kCapsule),
                         shapeName);

}  // namespace round_shapes_on_a_hull
