// A ball rolling across the join of two level-set ground tiles that overlap with their tops level:
// it rolls on at its speed. The hidden bevel of the second tile under the first one's top reached
// the ball at its top corner with the bevel's normal, and launched or stopped it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../fixtures/host_solvers.h"
#include "shape_grounds.h"

namespace ball_across_tile_joins {

using namespace shape_grounds;

constexpr double kHalfWidth = 1.0;

// A tile 1 m long and 2 kHalfWidth wide, 0.3 m thick, its top at z = 0, centred on x = cx: a level
// set of cells `cell`.
Ky::KyLevelSetSDF* levelSetTile(double cx, double cell) {
  Ky::KySmartPtr<Ky::KyBox> slab(new Ky::KyBox(1.0, 2 * kHalfWidth, 0.3));
  Ky::KyTransform t = Ky::KyTransform::createIdentity();
  t.setTranslation(Vec(cx, 0, -0.15));
  const uint32_t cells[3] = {8, 8, 8};
  return Ky::KyLevelSetSDF::createFromGeometry(slab.get(), t, static_cast<float>(3 * cell), cells, cell, 8,
                                               Vec(cx, 0, -0.15));
}

// The two tiles overlap by two cells about x = 0, so that neither's rounded corner shows.
void addTiles(Ky::KyUniverse* u, double cell, Ky::KyMaterial* m) {
  const double cx = 0.5 - cell;
  KyTest::addStaticShape(u, levelSetTile(-cx, cell), m);
  KyTest::addStaticShape(u, levelSetTile(cx, cell), m);
}

struct Crossing {
  double topVerticalSpeed;  // the largest |v_z| from 0.2 m before the join on
  double speedAfter;        // its speed 0.3 m past the join
};

// A ball of radius a rolling at `speed` towards +x, turned by `angle` about z, from 0.3 m before
// the join (along x) until 0.3 m past it; it crosses x = 0 at y = 0.
Crossing rollAcross(Ky::KyUniverse* u, double a, double speed, double angle, double h) {
  Ky::KyPart* p = addShape(u, Shape::kSphere, a, 1.0, material("ball", 0.5), nullptr);
  const double c = std::cos(angle), s = std::sin(angle);
  p->setPosition(-0.3, -0.3 * std::tan(angle), a);
  p->setLinearVelocity(Vec(speed * c, speed * s, 0));
  p->setAngularVelocity(Vec(-speed * s / a, speed * c / a, 0));
  Crossing out{0.0, 0.0};
  const int steps = static_cast<int>((0.6 / c / speed + 0.5) / h);
  for (int i = 0; i < steps && p->getPosition().x < 0.3; ++i) {
    Ky::KyFrame::instance()->step();
    const Vec v = p->getLinearVelocity();
    if (p->getPosition().x > -0.2) out.topVerticalSpeed = std::max(out.topVerticalSpeed, std::fabs(v.z));
    out.speedAfter = std::hypot(v.x, v.y);
  }
  return out;
}

// The second tile's top edge stays, rightly, a ridge at the height the ball rolls on: its contact,
// within the pair's threshold and pointing from the edge to the centre, still lifts the ball by
// at most about v^2 h / (2 a) in the step the ball passes over it (twice that under the iterative
// solver's chain settings). The bevel's normal gave up to 2 m/s and stopped slow balls.
TEST(BallAcrossTileJoins, ABallRollsOnAtItsSpeedOverTheJoinOfTwoLevelSetTiles) {
  for (KyTest::HostSolver v : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double cell : {0.05, 0.1})
        for (double a : {0.05, 0.1, 0.3})
          for (double speed : {0.5, 2.0, 4.0})
            for (double angle : {0.0, 30.0, 60.0}) {
              SCOPED_TRACE(testing::Message() << KyTest::name(v) << " h " << h << " cell " << cell << " a " << a
                                              << " speed " << speed << " angle " << angle);
              Ky::KyUniverse* u = KyTest::startHostUniverse(v, h, 1.0, kG);
              addTiles(u, cell, material("ground", 0.5));
              const Crossing r = rollAcross(u, a, speed, angle * kPi / 180.0, h);
              const double graze = speed * speed * h / (2 * a);
              const double allowed = v == KyTest::HostSolver::kIterative ? 2 * graze + 0.1 : graze + 0.05;
              EXPECT_LT(r.topVerticalSpeed, allowed);
              EXPECT_GT(r.speedAfter, 0.75 * speed);
              EXPECT_LT(r.speedAfter, 1.01 * speed);
              Ky::KyFrame::release();
            }
}

}  // namespace ball_across_tile_joins
