// A sphere on a ground that is a hull (a static slab built from its eight corners), through the
// public header, under each solver at 1/60 and 1/240 s, sizes and masses 0.1 to 10 times: dropped
// it rests at its height without bouncing or wandering; set on a sloped hull it rolls at
// 5/7 g sin, never leaving the face. It used to hop down the slope, out of contact for up to a
// third of the steps, at a fraction of the rolling acceleration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "shape_grounds.h"

namespace sphere_on_a_hull {

using namespace shape_grounds;

const Solver kSolvers[] = {Solver::kDirect, Solver::kHybrid, Solver::kIterative, Solver::kIterativePile};
const double kSteps[] = {1.0 / 60.0, 1.0 / 240.0};
struct SizeMass {
  double size, mass;
};
const SizeMass kSizes[] = {{0.025, 10.0}, {0.25, 1.0}, {2.5, 0.1}};

std::string where(Solver v, double h, const SizeMass& s) {
  char b[200];
  std::snprintf(b, sizeof b, "%s, %s, radius %.3g m, %.3g kg", name(v), hName(h).c_str(), s.size, s.mass);
  return b;
}

// The slab under the slope: its top face is the slope, 1 m deep, as wide as the slope.
void addHullGround(Ky::KyUniverse* u, const Slope& slope, Ky::KyMaterial* m) {
  const double c = std::cos(slope.theta);
  KyTest::addOnSlope(u, slope,
                     hullOfBox(Vec(slope.x0 / c, -slope.halfWidth, -1.0), Vec(slope.x1 / c, slope.halfWidth, 0.0)), m,
                     Vec(0.0, 0.0, 0.0));
}

struct Dropped {
  bool touched = false;
  double restError = 0.0, rebound = 0.0, above = 0.0, drift = 0.0;
};

// Dropped from half its radius above its resting height, for 3 s.
Dropped drop(Solver v, double h, const SizeMass& s) {
  Ky::KyUniverse* u = start(h, v);
  const double half = std::max(10.0, 4.0 * s.size);
  Ky::KyMaterial* gm = material("ground", 0.5);
  Ky::KyMaterial* sm = material("shape", 0.5);
  pileCompliance(gm, v, s.mass);
  pileCompliance(sm, v, s.mass);
  addHullGround(u, Slope{0.0, -half, half, half}, gm);
  double rest = 0.0;
  Ky::KyPart* p = addShape(u, Shape::kSphere, s.size, s.mass, sm, &rest);
  const double x = 0.37, y = -0.222, z0 = rest + 0.5 * s.size;
  p->setPosition(x, y, z0);
  Dropped d;
  double highest = -1e9;
  bool down = false;
  d.above = -1e9;
  const int steps = static_cast<int>(std::lround(3.0 / h));
  for (int i = 0; i < steps; ++i) {
    Ky::KyFrame::instance()->step();
    const double z = p->getPosition().z;
    if (p->getContactCount() > 0) d.touched = true;
    if (d.touched) highest = std::max(highest, z);
    if (z < rest + 1e-3) down = true;
    if (down) d.above = std::max(d.above, z - rest);
  }
  d.rebound = highest - z0;
  d.restError = p->getPosition().z - rest;
  d.drift = std::hypot(p->getPosition().x - x, p->getPosition().y - y);
  Ky::KyFrame::release();
  return d;
}

TEST(SphereOnAHull, RestsAtItsHeightWithoutBouncing) {
  for (Solver v : kSolvers)
    for (double h : kSteps)
      for (const SizeMass& s : kSizes) {
        SCOPED_TRACE(where(v, h, s));
        const Dropped d = drop(v, h, s);
        EXPECT_TRUE(d.touched);
        EXPECT_LT(std::fabs(d.restError), 1e-3);
        EXPECT_LT(d.rebound, 0.0);
        EXPECT_LT(d.above, 1e-3);
        EXPECT_LT(d.drift, 1e-2);
      }
}

// Set down at rest on the sloped hull, for 1.25 s, measured after 0.25 s.
Sloped roll(Solver v, double h, const SizeMass& s, double deg) {
  Ky::KyUniverse* u = start(h, v);
  const Slope slope{deg * kPi / 180.0, -2.0 - 4 * s.size, 10.0 + 4 * s.size, std::max(3.0, 4 * s.size)};
  Ky::KyMaterial* gm = material("ground", 0.8);
  Ky::KyMaterial* sm = material("shape", 0.8);
  pileCompliance(gm, v, s.mass);
  pileCompliance(sm, v, s.mass);
  addHullGround(u, slope, gm);
  double rest = 0.0;
  Ky::KyPart* p = addShape(u, Shape::kSphere, s.size, s.mass, sm, &rest);
  const Vec at = slope.n() * rest + Vec(0.0, 0.13, 0.0);
  p->setPosition(at.x, at.y, at.z);
  return measureSlide(p, slope, h);
}

TEST(SphereOnAHull, RollsAtFiveSeventhsGSinDownASlopedHullWithoutLeavingIt) {
  for (Solver v : kSolvers)
    for (double h : kSteps)
      for (const SizeMass& s : kSizes)
        for (double deg : {10.0, 30.0}) {
          const double expected = 5.0 / 7.0 * kG * std::sin(deg * kPi / 180.0);
          SCOPED_TRACE(where(v, h, s) + ", " + std::to_string(deg) + " degrees");
          const Sloped r = roll(v, h, s, deg);
          EXPECT_NEAR(r.acceleration, expected, 0.01 + 0.01 * expected);
          EXPECT_LT(r.drift, 1e-3);
          EXPECT_EQ(r.stepsWithoutContact, 0);
          EXPECT_LT(r.fastestNormal, 0.05);
        }
}

}  // namespace sphere_on_a_hull
