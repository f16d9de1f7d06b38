// A cylinder standing on its cap on a plane, a box face and a wider cylinder's cap, sunk a hair and
// tipped a hair, so that one side of its foot is sunk and the other a little above the surface:
// the foot bears on every side, each contact at the cap's own height there, and the contacts stay
// in place whichever way the tilt leans.
#include <cmath>
#include <vector>

#include "ZancBoxCylinder.h"
#include "ZancCylinderPairs.h"
#include "../support/primitive_pair_util.h"

namespace {

using ZancTest::PrimitivePair;
using ZancTest::Transform;

class CylinderCapFoot : public ZancTest::Fixture {};

enum class Ground { Plane, BoxFace, WiderCap };

struct Foot {
  double x, y, depth;
};

// The standing cylinder (radius r, half height H) with its cap's centre sunk by `sunk` below z = 0
// and its axis tipped by `tilt` towards the direction `lean` (radians about z).
std::vector<Foot> footOn(Ground ground, double r, double H, double sunk, double tilt, double lean, double* capNormal,
                         double* capCentre) {
  PrimitivePair p;
  const double ax = -std::sin(lean), ay = std::cos(lean);  // the turn's axis, across the lean
  Transform standing = Transform::rotation(ax, ay, 0.0, tilt);
  // The cap's centre at (0, 0, -sunk): the cylinder's centre H along its axis above it.
  const double* a = standing.m + 8;
  for (int k = 0; k < 3; ++k) standing.m[12 + k] = H * a[k];
  standing.m[14] -= sunk;
  for (int k = 0; k < 3; ++k) capNormal[k] = a[k];
  capCentre[0] = capCentre[1] = 0.0;
  capCentre[2] = -sunk;
  int32_t hit = 0;
  switch (ground) {
    case Ground::Plane:
      p.useCylinder(0, r, H);
      p.usePlane(1);
      p.t[0] = standing;
      hit = p.run(ZancCylinderPlane);
      break;
    case Ground::BoxFace:
      p.useBox(0, 1.0, 1.0, 0.25);
      p.useCylinder(1, r, H);
      p.t[0] = Transform::translation(0.0, 0.0, -0.25);
      p.t[1] = standing;
      hit = p.run(ZancBoxCylinder);
      break;
    case Ground::WiderCap:
      p.useCylinder(0, 1.4 * r, 0.3);
      p.useCylinder(1, r, H);
      p.t[0] = Transform::translation(0.0, 0.0, -0.3);
      p.t[1] = standing;
      hit = p.run(ZancCylinderCylinder);
      break;
  }
  std::vector<Foot> out;
  if (hit != 1) return out;
  for (int i = 0; i < p.result.contactCount; ++i) {
    const ZancContact& c = p.result.contacts[i];
    out.push_back({c.position[0], c.position[1], c.separation});
  }
  return out;
}

TEST_F(CylinderCapFoot, BearsOnEverySideAtItsOwnHeightAndStaysPut) {
  const double r = 0.3, H = 0.2, sunk = 5e-5, tilt = 1e-3;  // the rim rises 3e-4 on the raised side
  const char* names[] = {"plane", "box face", "wider cap"};
  for (Ground ground : {Ground::Plane, Ground::BoxFace, Ground::WiderCap}) {
    std::vector<Foot> first;
    for (double lean : {0.0, 0.4, 1.3, 2.2, 3.5, 5.0}) {
      SCOPED_TRACE(testing::Message() << names[static_cast<int>(ground)] << " lean " << lean);
      double n[3], c[3];
      const std::vector<Foot> foot = footOn(ground, r, H, sunk, tilt, lean, n, c);
      ASSERT_GE(foot.size(), 3u);
      // Each contact at the height of the tipped cap's plane over where it lies: sunk below, apart
      // above.
      double reach[4] = {0.0, 0.0, 0.0, 0.0};
      for (const Foot& f : foot) {
        const double height = c[2] - (n[0] * (f.x - c[0]) + n[1] * (f.y - c[1])) / n[2];
        EXPECT_NEAR(f.depth, height, 1e-6) << "at " << f.x << ", " << f.y;
        reach[0] = std::fmax(reach[0], f.x + f.y);
        reach[1] = std::fmax(reach[1], -f.x + f.y);
        reach[2] = std::fmax(reach[2], -f.x - f.y);
        reach[3] = std::fmax(reach[3], f.x - f.y);
      }
      // The foot reaches out on every side, the raised one too.
      for (double q : reach) EXPECT_GT(q, 0.6 * r);
      // Where the tilt leans makes no difference to where the contacts are.
      if (first.empty()) {
        first = foot;
        continue;
      }
      for (const Foot& f : foot) {
        double nearest = 1e9;
        for (const Foot& g : first) nearest = std::fmin(nearest, std::hypot(f.x - g.x, f.y - g.y));
        EXPECT_LT(nearest, 1e-3) << "at " << f.x << ", " << f.y;
      }
    }
  }
}

}  // namespace
