// A box of 1 to 5 m laid face down on terrain of 0.5 m cells (a height field, a mesh and a binned
// mesh of triangle lists), turned about the vertical, through the public headers under each
// solver: from its first step its contacts include its four bottom corners, however many points
// the cells under its face give, and it comes to rest. A 5 m box on a height field filled the
// pair's contact buffer on its first step and missed its far corners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "../fixtures/host_solvers.h"
#include "../geometry/shape_grounds.h"

namespace large_box_fine_terrain {

using namespace shape_grounds;

struct Seen {
  int cornersAtFirstStep = 0;  // bottom corners with a contact after the first step
  double speed = 0.0;          // fastest point of the box at the end
};

// chain: the iterative solver on the host's chain settings in place of v.
Seen lay(Ground g, Solver v, bool chain, double h, double a, double mass, double turn, int buffer) {
  // A buffer that filled grows for later pairs: each case starts from the size it names.
  Ky::KyHeightField::setDefaultPrimitiveBufferSize(buffer);
  Ky::KyUniverse* u = chain ? KyTest::startHostUniverse(KyTest::HostSolver::kIterative, h, mass, kG) : start(h, v);
  Ky::KyMaterial* m = material("large", 0.5);
  pileCompliance(m, v, mass);
  const double half = 2.0 * a + 1.0;
  addGround(u, g, Slope{0.0, -half, half, half}, 0.5, m);
  Ky::KyPart* box = addTurnedCube(u, a, mass, turn, m);
  Seen s;
  const int steps = static_cast<int>(std::lround(1.0 / h));
  for (int i = 0; i < steps; ++i) {
    Ky::KyFrame::instance()->step();
    if (i > 0) continue;
    bool corner[4] = {false, false, false, false};
    for (auto c = u->dynamicsContactBegin(); c != u->dynamicsContactEnd(); ++c) {
      Vec p;
      (*c)->getPosition(p.x, p.y, p.z);
      const Vec l = inPart(box, p);
      const double tol = 1e-3 * a;
      if (std::fabs(std::fabs(l.x) - a) < tol && std::fabs(std::fabs(l.y) - a) < tol && std::fabs(l.z + a) < tol)
        corner[(l.x > 0 ? 1 : 0) + (l.y > 0 ? 2 : 0)] = true;
    }
    s.cornersAtFirstStep = static_cast<int>(std::count(corner, corner + 4, true));
  }
  s.speed = box->getLinearVelocity().norm() + box->getAngularVelocity().norm() * a * std::sqrt(3.0);
  Ky::KyFrame::release();
  return s;
}

TEST(LargeBoxOnFineTerrain, HasItsFourCornersFromTheFirstStepAndRests) {
  for (Ground g : {Ground::kField, Ground::kMesh, Ground::kBinnedMesh})
    for (int solver = 0; solver < 5; ++solver)
      for (double h : {1.0 / 60.0, 1.0 / 240.0})
        for (double a : {0.5, 2.5})
          for (double mass : {0.1, 10.0})
            for (double turn : {0.0, 0.4, 0.785})
              for (int buffer : {128, 512}) {
                char where[200];
                const bool chain = solver == 4;
                const Solver v = chain ? Solver::kIterative : static_cast<Solver>(solver);
                std::snprintf(where, sizeof where, "%s, %s, %s, half %.3g m, %.3g kg, turned %.3g rad, buffer %d",
                              name(g), chain ? "iterative chain" : name(v), hName(h).c_str(), a, mass, turn, buffer);
                SCOPED_TRACE(where);
                const Seen s = lay(g, v, chain, h, a, mass, turn, buffer);
                EXPECT_EQ(s.cornersAtFirstStep, 4);
                EXPECT_LT(s.speed, 1e-3);
              }
  Ky::KyHeightField::setDefaultPrimitiveBufferSize(512);
}

}  // namespace large_box_fine_terrain
