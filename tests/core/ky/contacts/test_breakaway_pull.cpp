// A box on a floor pulled sideways just past its friction limit, mu m g (1 + e): it must start
// and move as Newton says, (F - mu m g) / m, however light it is; just below the limit it must
// stay. A 10 g box is pulled 0.5 mN past its limit at e = 1 %, below the pivoting's tolerance.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Ky/Ky.h"
#include "../fixtures/coulomb_scene.h"

namespace {

struct Pull {
  const char* solver;
  double mass;
  double excess;  // e: the pull is mu m g (1 + e)
  int rate;
};

std::string describe(const Pull& p) {
  char text[160];
  std::snprintf(text, sizeof(text), "%s, %g kg, pull %+.1f %% past the limit, 1/%d s", *p.solver ? p.solver : "direct",
                p.mass, 100.0 * p.excess, p.rate);
  return text;
}

// How far the box goes in the second of pulling, after half a second of settling.
double pulledDistance(const Pull& p, double mu) {
  KyTest::CoulombScene scene(p.solver, mu, 1.0 / p.rate);
  scene.add(new Ky::KyPlane(), 1.0, Ky::KyPart::Vector3(0, 0, 0), Ky::KyPart::kStatic);
  Ky::KyPart* box = scene.add(new Ky::KyBox(0.5, 0.5, 0.5), p.mass, Ky::KyPart::Vector3(0, 0, 0.25),
                              Ky::KyPart::kDynamic);
  box->resetInertiaAndCOMFromCollisionGeometry();
  scene.step(p.rate / 2);
  const double force = (1.0 + p.excess) * mu * p.mass * KyTest::CoulombScene::kGravity;
  const double x0 = box->getPosition().x;
  for (int i = 0; i < p.rate; ++i) {
    box->addForce(Ky::KyPart::Vector3(force, 0, 0));
    scene.step();
  }
  return box->getPosition().x - x0;
}

TEST(BreakawayPull, StartsJustPastTheFrictionLimitAndNotBefore) {
  const double mu = 0.5;
  for (const char* solver : {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"}) {
    // The sweeps of the iterative solver and of the hybrid's contacts end within about 3e-4 g of
    // the friction limit: over the second, up to 1.5 mm.
    const double slack = *solver ? 0.5 * 3e-3 : 0.0;
    for (double mass : {0.01, 0.1, 1.0, 10.0})
      for (int rate : {60, 240}) {
        for (double excess : {0.002, 0.01}) {
          const Pull p{solver, mass, excess, rate};
          // Half the excess acceleration's square of one second.
          const double expected = 0.5 * excess * mu * KyTest::CoulombScene::kGravity;
          EXPECT_NEAR(pulledDistance(p, mu), expected, 0.05 * expected + slack) << describe(p);
        }
        const Pull held{solver, mass, -0.01, rate};
        EXPECT_LT(std::fabs(pulledDistance(held, mu)), 1e-4 + slack) << describe(held);
      }
  }
}

}  // namespace
