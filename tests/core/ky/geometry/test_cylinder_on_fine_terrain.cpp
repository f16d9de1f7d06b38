// Cylinders on terrain finely triangulated against their size, as a host builds it through the
// public header: a triangle mesh with its box tree, a binned one and a height field, flat, under
// the direct, the hybrid and the iterative solver at 1/60 and 1/240 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "shape_grounds.h"

namespace cylinder_on_fine_terrain {

using namespace shape_grounds;

struct Case {
  double size, mass, cell;  // the shape's radius (its length 4 times that), its mass, the cells' side
};

std::string where(Shape s, Ground g, Solver v, double h, const Case& c) {
  char b[200];
  std::snprintf(b, sizeof b, "%s on %s of %.3g m cells, %s, %s, r %.3g m, %.3g kg", name(s), name(g), c.cell, name(v),
                hName(h).c_str(), c.size, c.mass);
  return b;
}

// Dropped from half its radius above its resting height at (0.37, -0.222), for 3 s; a lying one
// with one end lower by the turn `tilt` about x.
Dropped drop(Shape s, Ground g, Solver v, double h, const Case& c, double tilt = 0.0) {
  Ky::KyUniverse* u = start(h, v);
  Ky::KyMaterial* m = material("ground", 0.5);
  const double half = 2.0 * c.size + 1.0;
  addGround(u, g, Slope{0.0, -half, half, half}, c.cell, m);
  double rest = 0.0;
  Ky::KyPart* p = addShape(u, s, c.size, c.mass, m, &rest);
  if (tilt != 0.0) {
    const double a = 0.5 * (0.5 * kPi + tilt);
    p->setOrientationQuaternion(std::cos(a), std::sin(a), 0.0, 0.0);
  }
  p->setPosition(0.37, -0.222, rest + 0.5 * c.size + 2.0 * c.size * std::sin(std::fabs(tilt)));
  const Dropped d = measureDrop(p, rest, h);
  Ky::KyFrame::release();
  return d;
}

// At rest at its height and asleep, where and as it comes to rest on a plane: square where it fell
// when dropped level, turned only by the tilt it landed with, unrolled.
void expectStandsWhereItLands(Shape s, Ground g, Solver v, double h, const Case& c, double tilt = 0.0) {
  SCOPED_TRACE(where(s, g, v, h, c) + ", tilted " + std::to_string(tilt));
  const Dropped d = drop(s, g, v, h, c, tilt);
  const Dropped plane = tilt != 0.0 ? drop(s, Ground::kPlane, v, h, c, tilt) : Dropped{};
  EXPECT_LT(std::fabs(d.restError), 1e-3);
  EXPECT_LT(d.above, 1e-3);
  // Landing one end first it slides a little further on triangles than on a plane: a 10 m log
  // tilted 5 mrad, 5 cm at 1/60 s.
  EXPECT_LT(std::fabs(d.drift - plane.drift), 1e-2 + (tilt != 0.0 ? 0.01 * 4.0 * c.size : 0.0));
  EXPECT_LT(std::fabs(d.turn - plane.turn), 1e-2);
  EXPECT_TRUE(d.asleep);
}

// A cap over hundreds of triangles of a triangle list gave more points than the routine's buffer
// holds, and the buffer kept the first triangles' side of the foot: a standing cylinder of 2.5 m
// radius dropped on 10 cm cells bounced 0.6 m, toppled and rolled 8 m away, on 25 cm cells it
// bounced 0.13 m and came to rest 3 cm high.
TEST(CylinderOnFineTerrain, AStandingCylinderLandsOnItsWholeCapAndStands) {
  const Case cases[] = {{2.5, 0.1, 0.1}, {2.5, 1.0, 0.25}, {0.5, 10.0, 0.05}};
  for (Ground g : {Ground::kBinnedMesh, Ground::kMesh, Ground::kField})
    for (Solver v : {Solver::kDirect, Solver::kHybrid, Solver::kIterative})
      for (double h : {1.0 / 60, 1.0 / 240})
        for (const Case& c : cases) expectStandsWhereItLands(Shape::kCylinderStanding, g, v, h, c);
}

// Triangles small against a lying cylinder gave a point at each vertex sunk in it, pushed along
// the face's normal: the vertices on one side of the deepest line spun the landing log up, and it
// rolled away on flat ground (25 to 40 cm for a 1 m log on 10 cm cells, under every solver), and
// so did one landing a hair off level, one end first.
TEST(CylinderOnFineTerrain, ALyingCylinderLandsWithoutSpinningUpAndLiesWhereItFell) {
  const Case cases[] = {{0.25, 1.0, 0.1}, {2.5, 0.1, 0.25}, {0.1, 10.0, 0.05}};
  for (Ground g : {Ground::kMesh, Ground::kBinnedMesh, Ground::kField})
    for (Solver v : {Solver::kDirect, Solver::kHybrid, Solver::kIterative})
      for (double h : {1.0 / 60, 1.0 / 240})
        for (const Case& c : cases)
          for (double tilt : {0.0, 0.005, -0.02}) expectStandsWhereItLands(Shape::kCylinderLying, g, v, h, c, tilt);
}

// Set down on its cap with sleeping off under the iterative solver, for 2 s: its fastest point's
// speed over the second second, and how far it sank. A cap tilted by microradians kept only its
// lowest rim point and the opposite one on terrain: it rocked on that diameter at 1 to 4 mm/s at
// 1/60 s, a hundred times as fast as on a plane.
TEST(CylinderOnFineTerrain, AStandingCylinderStaysStillUnderTheIterativeSolver) {
  const Case cases[] = {{0.05, 10.0, 0.5}, {0.25, 1.0, 0.1}, {0.25, 1.0, 0.5}, {1.0, 0.1, 2.0}};
  for (Ground g : {Ground::kField, Ground::kTiles, Ground::kMesh, Ground::kBinnedMesh})
    for (double h : {1.0 / 60, 1.0 / 240})
      for (const Case& c : cases) {
        SCOPED_TRACE(where(Shape::kCylinderStanding, g, Solver::kIterative, h, c));
        Ky::KyUniverse* u = start(h, Solver::kIterative);
        u->setAutoSleep(false);
        Ky::KyMaterial* m = material("ground", 0.5);
        const double half = 4.0 * c.size + 2.0 * c.cell;
        addGround(u, g, Slope{0.0, -half, half, half}, c.cell, m);
        double rest = 0.0;
        Ky::KyPart* p = addShape(u, Shape::kCylinderStanding, c.size, c.mass, m, &rest);
        p->setPosition(0.37, -0.222, rest);
        double speed = 0.0;
        const int steps = static_cast<int>(std::lround(2.0 / h));
        for (int i = 1; i <= steps; ++i) {
          Ky::KyFrame::instance()->step();
          if (2 * i > steps)
            speed = std::max({speed, p->getLinearVelocity().norm(), p->getAngularVelocity().norm() * 3.0 * c.size});
        }
        EXPECT_LT(speed, 1e-4);
        EXPECT_LT(std::fabs(rest - p->getPosition().z), 1e-4);
        Ky::KyFrame::release();
      }
}

}  // namespace cylinder_on_fine_terrain
