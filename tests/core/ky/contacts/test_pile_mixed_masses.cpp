// The iterative solver's pile settings for a pile whose bodies differ in mass, built as a host
// builds it: the compliance follows the lightest body's mass. A tower of ten 1 m cubes of 1 and
// 10 kg stands over 20 s in either order, its heavy cubes' contacts compressed the more; set by
// the heaviest's mass, or under cubes 100 times heavier, light cubes under heavy ones topple.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace pile_mixed_masses {

struct Standing {
  double sway = 0.0;  // the largest horizontal offset of a cube's centre
  double sink = 0.0;  // the largest drop of a cube's centre below where it was built
};

// Cubes of the given masses, bottom first, each built in touch with the one below.
Standing tower(const std::vector<double>& masses, double settingsMass = 0.0) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
  universe->setEarthGravity();
  const double lightest = settingsMass > 0.0 ? settingsMass : *std::min_element(masses.begin(), masses.end());
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  p->setConstraintSolverByName("itr_constraint_solver");
  p->enableWarmStarting(true);
  p->setConstraintIterativeSolverMaxIteration(50);
  Ky::KySmartPtr<Ky::KyMaterial> material = new Ky::KyMaterial();
  material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);
  material->setCompliance(3e-5 / lightest);
  material->setDamping(0.03 / (3e-5 / lightest));
  auto* ground = new Ky::KyPart(1.0);
  ground->setControl(Ky::KyPart::kStatic);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane(), material.get()));
  universe->addPart(ground);
  std::vector<Ky::KyPart*> cubes;
  for (size_t i = 0; i < masses.size(); ++i) {
    auto* cube = new Ky::KyPart(masses[i]);
    cube->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 1.0), material.get()));
    cube->resetInertiaAndCOMFromCollisionGeometry();
    cube->setPosition(0.0, 0.0, 0.5 + static_cast<double>(i));
    universe->addPart(cube);
    cubes.push_back(cube);
  }
  Standing s;
  for (int n = 0; n < 1200; ++n) {
    Ky::KyFrame::instance()->step();
    for (size_t i = 0; i < cubes.size(); ++i) {
      double q[3];
      cubes[i]->getPosition(q);
      s.sway = std::max(s.sway, std::hypot(q[0], q[1]));
      s.sink = std::max(s.sink, 0.5 + static_cast<double>(i) - q[2]);
    }
  }
  Ky::KyFrame::release();
  return s;
}

TEST(PileMixedMasses, TheLightestMassHoldsATowerInEitherOrder) {
  std::vector<double> alternating, lightBelow, heavyBelow;
  for (int i = 0; i < 10; ++i) {
    alternating.push_back(i % 2 ? 1.0 : 10.0);
    lightBelow.push_back(i < 5 ? 1.0 : 10.0);
    heavyBelow.push_back(i < 5 ? 10.0 : 1.0);
  }
  for (const auto* masses : {&alternating, &lightBelow, &heavyBelow}) {
    const Standing s = tower(*masses);
    EXPECT_LT(s.sway, 5e-3);
    EXPECT_LT(s.sink, 0.045);  // each contact yields by its load times the compliance
  }
}

// Set by the heaviest cube's mass the contacts are too stiff for the light cubes' sweeps: five
// 1 kg cubes under five of 10 kg topple (they sway 12 m). Under cubes 100 times heavier the light
// ones topple whatever mass sets the contacts, the lightest's or the heaviest's, the heavy ones
// above them or between them (they sway 9 to 48 m).
TEST(PileMixedMasses, LightCubesUnderHeavyOnesToppleOutsideTheSettingsReach) {
  auto lightBelow = [](double heavy) {
    std::vector<double> masses;
    for (int i = 0; i < 10; ++i) masses.push_back(i < 5 ? 1.0 : heavy);
    return masses;
  };
  EXPECT_GT(tower(lightBelow(10.0), 10.0).sway, 1.0);
  std::vector<double> alternating;
  for (int i = 0; i < 10; ++i) alternating.push_back(i % 2 ? 1.0 : 100.0);
  for (const double m : {1.0, 100.0}) {
    SCOPED_TRACE(m);
    EXPECT_GT(tower(lightBelow(100.0), m).sway, 1.0);
    EXPECT_GT(tower(alternating, m).sway, 1.0);
  }
}

}  // namespace pile_mixed_masses
