// What the README says shapes do not do, held as it says: a level set meets a static box and a
// mesh with its tree but falls through planes and terrain, and a falling part can sink into what
// it lands on by up to its last step's travel, no further, before it is pushed out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "shape_grounds.h"

namespace {

using namespace shape_grounds;

struct Fall {
  double lowest;  // least height of the centre over the run, less its resting height
  double end;     // at the end, less its resting height
};

// Dropped from half its size above rest onto a flat ground, for `seconds`.
Fall dropOn(Shape shape, Ground g, double h, double size, double mass, double from, double seconds) {
  Ky::KyUniverse* u = start(h, Solver::kDirect);
  const double half = std::max(10.0, 4.0 * size);
  Ky::KyMaterial* m = material("ground", 0.5);
  addGround(u, g, KyTest::Slope{0.0, -half, half, half}, g == Ground::kBox ? 0.0 : 0.5, m);
  double rest = 0.0;
  Ky::KyPart* p = addShape(u, shape, size, mass, material("shape", 0.5), &rest);
  p->setPosition(0.37, -0.222, rest + from);
  Fall f{1e9, 0.0};
  const int steps = static_cast<int>(std::lround(seconds / h));
  for (int i = 0; i < steps; ++i) {
    Ky::KyFrame::instance()->step();
    f.lowest = std::min(f.lowest, p->getPosition().z - rest);
  }
  f.end = p->getPosition().z - rest;
  Ky::KyFrame::release();
  return f;
}

// Two level sets have no routine between them: one dropped on a static other falls through it.
TEST(ShapeLimits, ALevelSetFallsThroughAnotherLevelSet) {
  const double h = 1.0 / 60.0, size = 0.25;
  Ky::KyUniverse* u = start(h, Solver::kDirect);
  double rest = 0.0;
  KyTest::addStaticShape(u, makeShape(Shape::kLevelSet, 4 * size).geometry, material("ground", 0.5));
  Ky::KyPart* p = addShape(u, Shape::kLevelSet, size, 1.0, material("shape", 0.5), &rest);
  p->setPosition(0.37, -0.222, 4 * size + rest + 0.5 * size);
  for (int i = 0; i < std::lround(1.0 / h); ++i) Ky::KyFrame::instance()->step();
  EXPECT_LT(p->getPosition().z, -1.0);
  Ky::KyFrame::release();
}

TEST(ShapeLimits, ALevelSetRestsOnABoxOrATreeMeshAndFallsThroughPlanesAndTerrain) {
  const double h = 1.0 / 60.0, size = 0.25;
  for (Ground g : {Ground::kBox, Ground::kMesh}) {
    const Fall f = dropOn(Shape::kLevelSet, g, h, size, 1.0, 0.5 * size, 1.0);
    EXPECT_NEAR(f.end, 0.0, 0.05 * size) << name(g);
  }
  for (Ground g : {Ground::kPlane, Ground::kField, Ground::kTiles, Ground::kBinnedMesh}) {
    const Fall f = dropOn(Shape::kLevelSet, g, h, size, 1.0, 0.5 * size, 1.0);
    EXPECT_LT(f.end, -1.0) << name(g) << ": a level set does not meet it";
  }
}

// From 1 m, the last step before touching travels v h: the landing sinks a part by up to that,
// and it comes back out to rest. A 1 m cube sinks about 3 cm at 1/60 s, 2.5 mm at 1/240 s.
TEST(ShapeLimits, AFallingPartSinksByUpToItsLastStepsTravelThenComesOut) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double mass : {0.1, 1.0, 10.0})
      for (Ground g : {Ground::kPlane, Ground::kBox, Ground::kMesh}) {
        const double from = 1.0, size = 0.5;
        const double travel = std::sqrt(2.0 * kG * from) * h + kG * h * h;
        const Fall f = dropOn(Shape::kBox, g, h, size, mass, from, 2.0);
        const std::string at = std::string(name(g)) + " " + hName(h) + " " + std::to_string(mass) + " kg";
        EXPECT_GT(f.lowest, -travel) << at;
        EXPECT_NEAR(f.end, 0.0, 1e-3) << at;
        if (h > 1.0 / 100.0) EXPECT_NEAR(f.lowest, -0.03, 0.01) << at << ": about 3 cm at 1/60 s";
        else EXPECT_NEAR(f.lowest, -0.0025, 0.001) << at << ": about 2.5 mm at 1/240 s";
      }
}

}  // namespace
