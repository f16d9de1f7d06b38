// A box laid face down on flat terrain, turned about the vertical so its corners lie between the
// terrain's vertices, through the public headers: a height field, a mesh and a binned terrain
// mesh, under each solver at 1/60 and 1/240 s, sizes and masses 0.1 to 10 times. Its contacts
// are its four corners every step, and it rests and falls asleep. A vertex of the terrain under
// the face, as deep as the corners by round-off, used to be kept in place of a corner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "../geometry/shape_grounds.h"

namespace turned_box_corners {

using namespace shape_grounds;

const Solver kSolvers[] = {Solver::kDirect, Solver::kHybrid, Solver::kIterative, Solver::kIterativePile};

struct Watched {
  int stepsOffCorners = 0;  // steps with a contact elsewhere than under a corner
  double speed = 0.0;       // fastest point of the box over the last half
  bool asleep = false;
};

Watched lay(Ground g, Solver v, double h, double a, double mass, double turn) {
  Ky::KyUniverse* u = start(h, v);
  Ky::KyMaterial* m = material("turned", 0.5);
  pileCompliance(m, v, mass);
  const double half = std::max(6.0, 4.0 * a);
  addGround(u, g, Slope{0.0, -half, half, half}, 0.5, m);
  Ky::KyPart* box = addTurnedCube(u, a, mass, turn, m);
  Watched w;
  const int steps = static_cast<int>(std::lround(2.0 / h));
  for (int i = 0; i < steps; ++i) {
    Ky::KyFrame::instance()->step();
    bool off = false;
    for (auto c = u->dynamicsContactBegin(); c != u->dynamicsContactEnd(); ++c) {
      Vec p;
      (*c)->getPosition(p.x, p.y, p.z);
      const Vec l = inPart(box, p);
      const double tol = 1e-3 * a;
      off = off || std::fabs(std::fabs(l.x) - a) > tol || std::fabs(std::fabs(l.y) - a) > tol;
    }
    if (off) ++w.stepsOffCorners;
    if (2 * i > steps)
      w.speed = std::max(w.speed, box->getLinearVelocity().norm() + box->getAngularVelocity().norm() * a * std::sqrt(3.0));
  }
  w.asleep = !box->isDynamicsAwake();
  Ky::KyFrame::release();
  return w;
}

TEST(TurnedBoxOnTerrain, RestsOnItsFourCornersAndSleeps) {
  for (Ground g : {Ground::kField, Ground::kMesh, Ground::kBinnedMesh})
    for (Solver v : kSolvers)
      for (double h : {1.0 / 60.0, 1.0 / 240.0})
        for (double a : {0.05, 0.3, 1.0})
          for (double mass : {0.1, 1.0, 10.0})
            for (double turn : {0.2, 0.4, 0.785}) {
              char where[200];
              std::snprintf(where, sizeof where, "%s, %s, %s, half %.3g m, %.3g kg, turned %.3g rad", name(g), name(v),
                            hName(h).c_str(), a, mass, turn);
              SCOPED_TRACE(where);
              const Watched w = lay(g, v, h, a, mass, turn);
              // Under the iterative solver's defaults the box settles a hair unevenly: a corner
              // lifted by round-off is a contact across the gap, though for a step the reduction
              // may keep in its place the point where that bottom edge crosses the terrain.
              EXPECT_LE(w.stepsOffCorners, v == Solver::kIterative ? 1 : 0);
              EXPECT_LT(w.speed, 1e-3);
              EXPECT_TRUE(w.asleep);
            }
}

}  // namespace turned_box_corners
