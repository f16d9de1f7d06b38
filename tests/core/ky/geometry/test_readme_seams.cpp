// What the README says of floors with seams, as a host meets it: a 0.5 m box (or a hull) slides
// down a 30 degree floor of 0.5 m static boxes laid end to end as down one long box, flat; a
// sphere rolls over the seams as down one box; a convex hull sliding on triangles (a mesh, a
// height field) can catch on their edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shape_grounds.h"

namespace readme_seams {

using namespace shape_grounds;

#define FIG(...)                                             \
  do {                                                       \
    if (std::getenv("KY_FIGURES")) std::printf(__VA_ARGS__); \
  } while (0)

struct Slid {
  double speed = 0.0;          // down the slope at the end
  double before = 0.0;         // down the slope before the largest loss of speed in a step
  double after = 1e300;        // least speed down the slope after it
  double tilt = 0.0;           // rad, largest turn off the slope
  double fastestNormal = 0.0;  // off the slope, after the first 0.25 s
  int stepsWithoutContact = 0;
};

// The shape of half size 0.25 m set at rest on a 30 degree slope, on its ground of 0.5 m cells,
// boxes or triangles (`oneBox`: a single static box), friction mu, for 2 s.
Slid slide(Shape shape, Ground g, bool oneBox, Solver v, double h, double mass, double mu) {
  Ky::KyUniverse* u = start(h, v);
  const double theta = 30.0 * kPi / 180.0;
  const Slope slope{theta, -2.0, 12.0, 3.0};
  Ky::KyMaterial* gm = material("ground", mu);
  Ky::KyMaterial* sm = material("shape", mu);
  addGround(u, g, slope, oneBox ? 0.0 : 0.5, gm);
  double rest = 0.0;
  Ky::KyPart* p = addShape(u, shape, 0.25, mass, sm, &rest);
  double q[4];
  slope.quaternion(q);
  p->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
  const Vec at = slope.n() * rest + slope.s() * 0.13;
  p->setPosition(at.x, at.y, at.z);
  Slid out;
  const Vec along = slope.s(), n = slope.n();
  const int steps = static_cast<int>(std::lround(2.0 / h)), settled = static_cast<int>(std::lround(0.25 / h));
  double previous = 0.0, drop = 0.0;
  for (int i = 1; i <= steps; ++i) {
    Ky::KyFrame::instance()->step();
    if (i > 1 && p->getContactCount() == 0) ++out.stepsWithoutContact;
    const double* m = p->getTransform().data();
    const double cz = std::min(1.0, std::fabs(m[8] * n.x + m[9] * n.y + m[10] * n.z));
    if (shape != Shape::kSphere) out.tilt = std::max(out.tilt, std::acos(cz));
    const double speed = p->getLinearVelocity().dot(along);
    if (previous - speed > drop) {
      drop = previous - speed;
      out.before = previous;
      out.after = speed;
    }
    out.after = std::min(out.after, speed);
    previous = speed;
    if (i > settled) out.fastestNormal = std::max(out.fastestNormal, std::fabs(p->getLinearVelocity().dot(n)));
  }
  out.speed = previous;
  Ky::KyFrame::release();
  return out;
}

const Solver kSolvers[] = {Solver::kDirect, Solver::kHybrid, Solver::kIterative};
const double kMasses[] = {0.1, 1.0, 10.0};

std::string where(Solver v, double h, double mass) {
  return std::string(name(v)) + ", " + hName(h) + ", " + std::to_string(mass) + " kg";
}

// Friction 0.4: down one long box and down boxes 0.5 m long the 0.5 m box, and a hull of that
// cube, slide at (sin - mu cos) g, flat, never braked by a seam.
TEST(ReadmeSeams, ABoxSlidesDownAFloorOfBoxesAsDownOneBox) {
  const double mu = 0.4, theta = 30.0 * kPi / 180.0;
  const double expected = 2.0 * kG * (std::sin(theta) - mu * std::cos(theta));
  for (Shape shape : {Shape::kBox, Shape::kHull})
    for (Solver v : kSolvers)
      for (double h : {1.0 / 60, 1.0 / 240})
        for (double mass : kMasses) {
          SCOPED_TRACE(where(v, h, mass) + (shape == Shape::kBox ? ", box" : ", hull"));
          const Slid one = slide(shape, Ground::kBox, true, v, h, mass, mu);
          const Slid seams = slide(shape, Ground::kBox, false, v, h, mass, mu);
          FIG("%-30s one box: end %.3f / %.3f tilt %.3f; boxes: end %.3f, %.3f -> %.3f, tilt %.3f\n",
              where(v, h, mass).c_str(), one.speed, expected, one.tilt, seams.speed, seams.before, seams.after,
              seams.tilt);
          EXPECT_NEAR(one.speed, expected, 0.01 * expected) << "down one box";
          EXPECT_LT(one.tilt, 0.01) << "down one box";
          EXPECT_NEAR(seams.speed, expected, 0.01 * expected) << "caught";
          EXPECT_LT(seams.before - seams.after, 0.01) << "braked at a seam";
          EXPECT_LT(seams.tilt, 0.01) << "tipped";
        }
}

// A sphere rolling down the same floors (friction 0.8) keeps its contact over the seams of the
// boxes as on one box, and ends as fast.
TEST(ReadmeSeams, ASphereRollingDownAFloorOfBoxesRollsOverItsSeams) {
  for (Solver v : kSolvers)
    for (double h : {1.0 / 60, 1.0 / 240})
      for (double mass : kMasses) {
        SCOPED_TRACE(where(v, h, mass));
        const Slid one = slide(Shape::kSphere, Ground::kBox, true, v, h, mass, 0.8);
        const Slid seams = slide(Shape::kSphere, Ground::kBox, false, v, h, mass, 0.8);
        FIG("%-30s one box: lost %d normal %.3f; boxes: lost %d normal %.3f\n", where(v, h, mass).c_str(),
            one.stepsWithoutContact, one.fastestNormal, seams.stepsWithoutContact, seams.fastestNormal);
        EXPECT_EQ(one.stepsWithoutContact, 0);
        EXPECT_LT(one.fastestNormal, 0.01);
        EXPECT_EQ(seams.stepsWithoutContact, 0) << "hops";
        EXPECT_LT(seams.fastestNormal, 0.01) << "hops";
        EXPECT_NEAR(seams.speed, one.speed, 0.01 * one.speed) << "braked";
      }
}

// A hull (a cube of 0.5 m) sliding down 0.5 m triangles can catch on their edges: under the
// iterative solver at 1/240 s, 0.1 and 1 kg, it tips up past 60 degrees on a mesh and on a height
// field, where it slides flat down a plane. (The other solvers, and 10 kg, slide it through.)
TEST(ReadmeSeams, AHullSlidingOnTrianglesCanCatchOnTheirEdges) {
  const double h = 1.0 / 240;
  for (double mass : {0.1, 1.0}) {
    SCOPED_TRACE(where(Solver::kIterative, h, mass));
    const Slid plane = slide(Shape::kHull, Ground::kPlane, false, Solver::kIterative, h, mass, 0.4);
    EXPECT_LT(plane.tilt, 0.01) << "on a plane";
    for (Ground g : {Ground::kMesh, Ground::kField}) {
      SCOPED_TRACE(name(g));
      const Slid r = slide(Shape::kHull, g, false, Solver::kIterative, h, mass, 0.4);
      FIG("%-30s %-12s tilt %.3f, %.3f -> %.3f\n", where(Solver::kIterative, h, mass).c_str(), name(g), r.tilt,
          r.before, r.after);
      EXPECT_GT(r.tilt, kPi / 3) << "not caught";
    }
  }
}

}  // namespace readme_seams
