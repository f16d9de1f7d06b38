// Contacts form only within the contact tolerances, not ahead of a falling part: a cube dropped
// onto the ground sinks into it by up to its last step's travel before it is pushed out, the more
// so the longer the step, under every solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"
#include "../fixtures/host_solvers.h"

namespace landing_sinks {

constexpr double kG = 9.81;

struct Landing {
  double deepest = 0.0;  // m below the ground at the worst step
  double rest = 0.0;     // m below the ground after it settled
};

// A cube of side `side` and `mass` kg, its bottom `drop` above the ground, dropped flat.
Landing land(const char* solver, double h, double side, double mass, double drop) {
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
  universe->setGravity(0.0, 0.0, -kG);
  universe->setAutoSleep(false);
  if (*solver) universe->getSolverParameters(0)->setConstraintSolverByName(solver);
  KyTest::addGround(universe);
  auto* cube = new Ky::KyPart(mass);
  cube->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(side, side, side)));
  cube->resetInertiaAndCOMFromCollisionGeometry();
  cube->setPosition(0.0, 0.0, drop + 0.5 * side);
  universe->addPart(cube);
  Landing l;
  const int steps = static_cast<int>(std::lround((std::sqrt(2.0 * drop / kG) + 1.0) / h));
  for (int n = 0; n < steps; ++n) {
    Ky::KyFrame::instance()->step();
    l.deepest = std::max(l.deepest, 0.5 * side - cube->getPosition().z);
  }
  l.rest = 0.5 * side - cube->getPosition().z;
  Ky::KyFrame::release();
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  return l;
}

// The law over solvers, steps, sizes, masses and drops: never deeper than the last step's travel
// (the impact speed times h, and the step's gravity), pushed back out once landed. The figures of
// a 1 m drop: 3.0 cm at 1/60 s, 2.5 mm at 1/240 s.
TEST(LandingSinks, ACubeSinksByUpToItsLastStepsTravelThenIsPushedOut) {
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0})
      for (double side : {0.5, 1.0, 2.0})
        for (double density : {0.1, 10.0})
          for (double drop : {1.0, 2.0}) {
            SCOPED_TRACE(::testing::Message() << (*solver ? solver : "direct") << ", 1/" << std::lround(1.0 / h)
                                              << " s, side " << side << ", " << density << " kg/m^3, drop " << drop);
            const Landing l = land(solver, h, side, density * side * side * side, drop);
            const double travel = std::sqrt(2.0 * kG * drop) * h + kG * h * h;
            EXPECT_GT(l.deepest, 0.0);
            EXPECT_LE(l.deepest, travel);
            EXPECT_LT(std::fabs(l.rest), 1e-5);
            if (drop == 1.0 && h == 1.0 / 60.0) {
              EXPECT_NEAR(l.deepest, 0.03, 0.005);
            }
            if (drop == 1.0 && h == 1.0 / 240.0) {
              EXPECT_NEAR(l.deepest, 0.0025, 0.0005);
            }
          }
}

}  // namespace landing_sinks
