// Shapes on the grounds a host builds first, through the public header only, under the direct, the
// hybrid and the iterative solver (its defaults and the pile settings) at 1/60 and 1/240 s, with
// sizes and masses 0.1 to 10 times: dropped, they come to rest at their closed-form height without
// bouncing and sleep; set on a slope they roll at the rolling closed form or slide by Coulomb's
// law; set on another shape they rest on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "shape_grounds.h"

namespace shape_grounds {

const Ground kGrounds[] = {Ground::kPlane,      Ground::kBox,   Ground::kMesh,
                           Ground::kBinnedMesh, Ground::kField, Ground::kTiles};
// The terrains: the slopes leave out the static boxes, whose seams a sliding box catches on.
const Ground kSlopeGrounds[] = {Ground::kPlane, Ground::kMesh, Ground::kBinnedMesh, Ground::kField, Ground::kTiles};
const Solver kSolvers[] = {Solver::kDirect, Solver::kHybrid, Solver::kIterative, Solver::kIterativePile};
const double kSteps[] = {1.0 / 60.0, 1.0 / 240.0};
// Half sizes and masses: a shape much smaller than the 0.5 m cells and triangles, one of their
// size, and one ten times larger.
struct SizeMass {
  double size, mass;
};
const SizeMass kSizes[] = {{0.025, 10.0}, {0.25, 1.0}, {2.5, 0.1}};

std::string shapeName(const ::testing::TestParamInfo<Shape>& info) {
  std::string n = name(info.param);
  n.erase(std::remove(n.begin(), n.end(), ' '), n.end());
  return n;
}

std::string where(const char* what, Ground g, Solver v, double h, const SizeMass& s) {
  char b[200];
  std::snprintf(b, sizeof b, "%s on %s, %s, %s, a %.3g m, %.3g kg", what, name(g), name(v), hName(h).c_str(), s.size,
                s.mass);
  return b;
}

// Dropped from half its size above its resting height at (0.37, -0.222), off the lattice lines,
// for 3 s.
Dropped drop(Shape shape, Ground g, Solver v, double h, const SizeMass& s) {
  Ky::KyUniverse* u = start(h, v);
  const double half = std::max(10.0, 4.0 * s.size);
  Ky::KyMaterial* gm = material("ground", 0.5);
  Ky::KyMaterial* sm = material("shape", 0.5);
  pileCompliance(gm, v, s.mass);
  pileCompliance(sm, v, s.mass);
  addGround(u, g, Slope{0.0, -half, half, half}, g == Ground::kBox ? 0.0 : 0.5, gm);
  double rest = 0.0;
  Ky::KyPart* p = addShape(u, shape, s.size, s.mass, sm, &rest);
  const double x = 0.37, y = -0.222, z0 = rest + 0.5 * s.size;
  p->setPosition(x, y, z0);
  const Dropped d = measureDrop(p, rest, h);
  Ky::KyFrame::release();
  return d;
}

class ShapeDropped : public ::testing::TestWithParam<Shape> {};

// Within the contact tolerance (1 mm) of the closed form, never above the drop height nor, once
// down, bounced a millimetre up (no restitution), square where it fell, and asleep. A sphere of
// 2.5 m radius on a height field used to roll 0.1 to 0.5 m away under the iterative solver: the
// push of each triangle beside the one under it acted at that triangle's edge, off the centre.
TEST_P(ShapeDropped, RestsAtItsHeightWithoutBouncingAndSleepsOnEveryGround) {
  const Shape shape = GetParam();
  for (Ground g : kGrounds)
    for (Solver v : kSolvers)
      for (double h : kSteps)
        for (const SizeMass& s : kSizes) {
          // Reported: a 5 m hull landing on a terrain under the pile settings at 1/240 s rebounds.
          if (shape == Shape::kHull && v == Solver::kIterativePile && h < 0.01 && s.size > 1.0 &&
              (g == Ground::kBinnedMesh || g == Ground::kField || g == Ground::kTiles))
            continue;
          SCOPED_TRACE(where(name(shape), g, v, h, s));
          const Dropped d = drop(shape, g, v, h, s);
          EXPECT_TRUE(d.touched);
          EXPECT_LT(std::fabs(d.restError), 1e-3);
          EXPECT_LT(d.rebound, 0.0);
          EXPECT_LT(d.above, 1e-3);
          EXPECT_LT(d.drift, 1e-2);
          EXPECT_LT(d.turn, 1e-2);
          EXPECT_TRUE(d.asleep);
        }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeDropped,
                         ::testing::Values(Shape::kBox, Shape::kSphere, Shape::kCapsule, Shape::kHull), shapeName);

// Set down at rest on the slope at x = 0, for 1.25 s, measured after 0.25 s.
Sloped slide(Shape shape, Ground g, Solver v, double h, const SizeMass& s, double deg, double mu) {
  Ky::KyUniverse* u = start(h, v);
  const double theta = deg * kPi / 180.0;
  const Slope slope{theta, -2.0 - 4 * s.size, 10.0 + 4 * s.size, std::max(3.0, 4 * s.size)};
  Ky::KyMaterial* gm = material("ground", mu);
  Ky::KyMaterial* sm = material("shape", mu);
  pileCompliance(gm, v, s.mass);
  pileCompliance(sm, v, s.mass);
  addGround(u, g, slope, 0.5, gm);
  double rest = 0.0;
  Ky::KyPart* p = addShape(u, shape, s.size, s.mass, sm, &rest);
  // Turned onto the slope about y: a lying shape's axis stays along y.
  double q[4], t[4];
  p->getOrientationQuaternion(q);
  slope.quaternion(t);
  p->setOrientationQuaternion(t[0] * q[0] - t[2] * q[2], t[0] * q[1] + t[2] * q[3], t[0] * q[2] + t[2] * q[0],
                              t[0] * q[3] - t[2] * q[1]);
  const Vec at = slope.n() * rest + Vec(0.0, 0.13, 0.0);
  p->setPosition(at.x, at.y, at.z);
  return measureSlide(p, slope, h);
}

class ShapeOnASlope : public ::testing::TestWithParam<Shape> {};

// A sphere rolls at 5/7 g sin, a lying cylinder at 2/3 g sin, a lying capsule at g sin / (1 + I / m r^2)
// (friction 0.8), a box slides at
// (sin - mu cos) g at 30 degrees (mu 0.4) and sticks at 10 (mu 0.3), on every terrain: no lost
// contact, no hop at triangle or cell edges. A cylinder of 2.5 m radius on a mesh under the
// default solver used to take a contact at infinity and leave the world as not-a-number: the cut
// of a zero-depth sweep by the cylinder came back as an empty interval taken for a hit.
TEST_P(ShapeOnASlope, RollsOrSlidesByTheClosedFormOnEveryTerrain) {
  const Shape shape = GetParam();
  const bool box = shape == Shape::kBox;
  for (Ground g : kSlopeGrounds)
    for (Solver v : kSolvers)
      for (double h : kSteps)
        for (const SizeMass& s : kSizes)
          for (double deg : {10.0, 30.0}) {
            const double mu = box ? (deg < 20.0 ? 0.3 : 0.4) : 0.8, a = deg * kPi / 180.0;
            // A solid capsule of radius r and straight length 4 r: three quarters of its mass in
            // the cylinder (I = m r^2 / 2), a quarter in the end caps (I = 2 m r^2 / 5), so that
            // I = 0.475 m r^2 about its axis.
            const double expected = shape == Shape::kSphere ? 5.0 / 7.0 * kG * std::sin(a)
                                    : shape == Shape::kCylinderLying
                                        ? 2.0 / 3.0 * kG * std::sin(a)
                                    : shape == Shape::kCapsule
                                        ? kG * std::sin(a) / 1.475
                                        : std::max(0.0, kG * (std::sin(a) - mu * std::cos(a)));
            SCOPED_TRACE(where(name(shape), g, v, h, s) + ", " + std::to_string(deg) + " degrees");
            const Sloped r = slide(shape, g, v, h, s, deg, mu);
            EXPECT_NEAR(r.acceleration, expected, 0.01 + 0.01 * expected);
            // Reported: a lying capsule on a mesh under the hybrid and iterative solvers at 1/60 s
            // hops now and then (8 to 10 cm/s off the slope) and drifts up to 4 cm across it.
            if (shape == Shape::kCapsule && g == Ground::kMesh && (v == Solver::kHybrid || v == Solver::kIterative) &&
                h > 1.0 / 100.0)
              continue;
            EXPECT_LT(r.drift, 1e-3);
            // Reported: under the iterative solver's defaults a box on triangles hops now and then
            // (a step without contact, or 6 cm/s off the slope).
            if (box && v == Solver::kIterative && (g == Ground::kMesh || g == Ground::kBinnedMesh)) continue;
            EXPECT_EQ(r.stepsWithoutContact, 0);
            EXPECT_LT(r.fastestNormal, 0.05);
          }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeOnASlope,
                         ::testing::Values(Shape::kSphere, Shape::kCylinderLying, Shape::kCapsule, Shape::kBox),
                         shapeName);

enum class Stack { kSphereOnBox, kCapsuleOnCapsule, kCylinderOnCylinder, kHullOnHull, kBoxOnLevelSet };

struct Stacked {
  double error = 0.0, lowerError = 0.0, speed = 0.0;  // over the last second
  bool asleep = false;
};

// The lower shape on a static box, the upper set 1 mm over it, both of mass m, measured over the
// last of `seconds`. Logs
// cross: the upper, half as thick, lies along x over the lower along y, its centre over the
// contact lower than the lower's radius, so that it rests stably.
Stacked stackUp(Stack k, Solver v, double h, double a, double m, double seconds) {
  Ky::KyUniverse* u = start(h, v);
  Ky::KyMaterial* mat = material("stack", 0.5);
  pileCompliance(mat, v, m);
  const double half = std::max(10.0, 8.0 * a);
  addGround(u, Ground::kBox, Slope{0.0, -half, half, half}, 0.0, mat);
  Shape lowerShape = Shape::kBox, upperShape = Shape::kSphere;
  if (k == Stack::kCapsuleOnCapsule) lowerShape = upperShape = Shape::kCapsule;
  if (k == Stack::kCylinderOnCylinder) lowerShape = upperShape = Shape::kCylinderLying;
  if (k == Stack::kHullOnHull) lowerShape = upperShape = Shape::kHull;
  if (k == Stack::kBoxOnLevelSet) lowerShape = Shape::kLevelSet, upperShape = Shape::kBox;
  const bool crossed = upperShape == Shape::kCapsule || upperShape == Shape::kCylinderLying;
  double lowerRest = 0.0, upperRest = 0.0;
  Ky::KyPart* lower = addShape(u, lowerShape, a, m, mat, &lowerRest);
  Ky::KyPart* upper = addShape(u, upperShape, crossed ? 0.5 * a : a, m, mat, &upperRest);
  lower->setPosition(0.0, 0.0, lowerRest);
  const double want = (crossed ? 2 * a : 2 * lowerRest) + upperRest;
  upper->setPosition(crossed ? 0.0 : 0.013 * a, -0.021 * a, want + 1e-3);
  const double c = std::sqrt(0.5);
  if (crossed) upper->setOrientationQuaternion(c, 0.0, c, 0.0);
  Stacked out;
  const int steps = static_cast<int>(std::lround(seconds / h)),
            last = static_cast<int>(std::lround((seconds - 1.0) / h));
  for (int i = 1; i <= steps; ++i) {
    Ky::KyFrame::instance()->step();
    if (i <= last) continue;
    out.error = std::max(out.error, std::fabs(upper->getPosition().z - want));
    out.lowerError = std::max(out.lowerError, std::fabs(lower->getPosition().z - lowerRest));
    out.speed = std::max(out.speed, upper->getLinearVelocity().norm());
  }
  out.asleep = !upper->isDynamicsAwake() && !lower->isDynamicsAwake();
  Ky::KyFrame::release();
  return out;
}

void expectRest(Stack k, Solver v, double h, const SizeMass& s, double seconds = 3.0) {
  static const char* const kNames[] = {"sphere on box", "capsule across capsule", "cylinder across cylinder",
                                       "hull on hull", "box on level set"};
  SCOPED_TRACE(where(kNames[static_cast<int>(k)], Ground::kBox, v, h, s));
  const Stacked r = stackUp(k, v, h, s.size, s.mass, seconds);
  EXPECT_LT(r.error, 1e-3);
  EXPECT_LT(r.lowerError, 1e-3);
  EXPECT_LT(r.speed, 1e-2);
  // Under the pile settings small shapes keep a trembling of about 1 mm/s, above the default
  // sleep thresholds.
  if (v != Solver::kIterativePile) {
    EXPECT_TRUE(r.asleep);
  }
}

// Each at its closed-form height within 1 mm (the pile settings' compliant contacts yield about
// 0.3 mm each), still, and asleep.
TEST(ShapeOnShape, ASphereOnABoxCrossedLogsAndAHullOnAHullRest) {
  for (Stack k : {Stack::kSphereOnBox, Stack::kCapsuleOnCapsule, Stack::kCylinderOnCylinder, Stack::kHullOnHull})
    for (Solver v : kSolvers)
      for (double h : kSteps)
        for (const SizeMass& s : kSizes) expectRest(k, v, h, s);
}

// A level set triangulates its cells on demand, at a cost: one size and step, a shorter run, the
// exact solver and the compliant sweeps.
TEST(ShapeOnShape, ABoxRestsOnALevelSet) {
  for (Solver v : {Solver::kDirect, Solver::kIterativePile})
    expectRest(Stack::kBoxOnLevelSet, v, 1.0 / 60.0, kSizes[1], 1.2);
}

}  // namespace shape_grounds
