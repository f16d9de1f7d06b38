// A cylinder standing on its cap on triangles (a mesh with its box tree, a binned mesh, a height
// field and a tiled one), as a host builds it: with sleeping off it stays still as on a plane,
// under the direct and the hybrid solver, whose plane rest is exact. The cap's rim gave contacts
// only where it sank and at its lowest point across the gap: tilted by a nanoradian the cylinder
// stood on half its cap, its contacts fell from four to two and it rocked at up to 0.06 m/s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "shape_grounds.h"

namespace standing_cylinder_rest {

using namespace shape_grounds;

struct Still {
  double speed = 0.0;  // the centre's and the rim's, over the second second
  double sink = 0.0;   // below the rest height at the end
};

Still stand(Ground g, Solver v, double h, double a, double mass) {
  Ky::KyUniverse* u = start(h, v);
  u->setAutoSleep(false);
  Ky::KyMaterial* m = material("ground", 0.5);
  const double half = std::max(5.0, 4.0 * a);
  addGround(u, g, Slope{0.0, -half, half, half}, 0.5, m);
  double rest = 0.0;
  Ky::KyPart* p = addShape(u, Shape::kCylinderStanding, a, mass, m, &rest);
  p->setPosition(0.37, -0.222, rest);
  Still out;
  const int steps = static_cast<int>(std::lround(2.0 / h));
  for (int i = 1; i <= steps; ++i) {
    Ky::KyFrame::instance()->step();
    if (2 * i > steps)
      out.speed = std::max({out.speed, p->getLinearVelocity().norm(), p->getAngularVelocity().norm() * a});
  }
  out.sink = rest - p->getPosition().z;
  Ky::KyFrame::release();
  return out;
}

TEST(StandingCylinderRest, StaysStillOnTrianglesAsOnAPlane) {
  const struct {
    double size, mass;
  } sizes[] = {{0.05, 10.0}, {0.25, 1.0}, {2.5, 0.1}};
  for (Ground g : {Ground::kMesh, Ground::kBinnedMesh, Ground::kField, Ground::kTiles})
    for (Solver v : {Solver::kDirect, Solver::kHybrid})
      for (double h : {1.0 / 60, 1.0 / 240})
        for (const auto& s : sizes) {
          SCOPED_TRACE(std::string(name(g)) + ", " + name(v) + ", " + hName(h) + ", a " + std::to_string(s.size));
          const Still r = stand(g, v, h, s.size, s.mass);
          EXPECT_LT(r.speed, 1e-4);
          EXPECT_LT(std::fabs(r.sink), 1e-4);
        }
}

}  // namespace standing_cylinder_rest
