// A tall stack on the iterative solver's defaults (rigid contacts, sweeps started cold) and the
// default material, which has no friction: the sweeps' sideways residue is left unchecked and
// slides a tower of ten 1 m cubes apart within 10 s, of light cubes as of heavy ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace frictionless_tower {

// The largest sideways offset between a cube and the one on it over `seconds` at 1/60 s (which way
// the residue pushes turns on the last bits of the positions, so the tower is also built aside).
double slide(double mass, double aside, double seconds) {
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  const double h = 1.0 / 60.0;
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
  universe->setEarthGravity();
  universe->setAutoSleep(false);
  universe->getSolverParameters(0)->setConstraintSolverByName("itr_constraint_solver");
  KyTest::addGround(universe);
  std::vector<Ky::KyPart*> cubes;
  for (int i = 0; i < 10; ++i) {
    auto* cube = new Ky::KyPart(mass);
    cube->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 1.0)));
    cube->resetInertiaAndCOMFromCollisionGeometry();
    cube->setPosition(aside, 0.7 * aside, 0.5 + i);
    universe->addPart(cube);
    cubes.push_back(cube);
  }
  double most = 0.0;
  for (int n = 0; n < static_cast<int>(std::lround(seconds / h)); ++n) {
    Ky::KyFrame::instance()->step();
    for (size_t k = 1; k < cubes.size(); ++k) {
      const Ky::KyPart::Vector3 a = cubes[k - 1]->getPosition(), b = cubes[k]->getPosition();
      if (!std::isfinite(b.x) || !std::isfinite(b.y)) return HUGE_VAL;
      most = std::max(most, std::hypot(b.x - a.x, b.y - a.y));
    }
  }
  Ky::KyFrame::release();
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  return most;
}

TEST(FrictionlessTower, TheIterativeDefaultsSlideATowerOfTenApartWithinTenSeconds) {
  for (double mass : {1.0, 10.0, 1000.0})
    for (double aside : {0.0, 3.7e-4}) {
      SCOPED_TRACE(::testing::Message() << mass << " kg, built " << aside << " m aside");
      // A cube slid off the one below it by more than its side (tens of metres here).
      EXPECT_GT(slide(mass, aside, 10.0), 1.0);
    }
}

}  // namespace frictionless_tower
