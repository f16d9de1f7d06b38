// A host's stack of four cylinders of different radii, each set a little off the one below, on
// the ground: every cap bears on the cap beneath over its foot and the stack stands at rest, cap
// on cap, as a stack of boxes does, over masses and steps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

TEST(CylinderStack, FourCapsOnCapsStandAtRest) {
  struct Case {
    double mass, step;
  };
  const Case cases[] = {{1.0, 1.0 / 60.0}, {0.1, 1.0 / 120.0}, {10.0, 1.0 / 240.0}, {0.1, 1.0 / 60.0}};
  const double radii[4] = {0.4, 0.3, 0.35, 0.2};
  const double height = 0.3;
  for (const char* solver : {static_cast<const char*>(nullptr), "HybridDirectIterativeConstraintSolver"})
    for (const Case& c : cases) {
      const std::string where = std::string(solver ? solver : "direct") + " mass " + std::to_string(c.mass) +
                                " step " + std::to_string(c.step);
      Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(c.step);
      universe->setEarthGravity();
      if (solver) universe->getSolverParameters(0)->setConstraintSolverByName(solver);
      Ky::KySmartPtr<Ky::KyMaterial> material(new Ky::KyMaterial());
      material->setName("cylinderStack");
      material->setRestitution(0.0);
      material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear,
                                 Ky::KyMaterialBase::kFrictionModelScaledBox);
      material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);
      KyTest::addGround(universe, material.get());

      Ky::KyPart* parts[4];
      for (int i = 0; i < 4; ++i) {
        parts[i] = new Ky::KyPart(c.mass);
        parts[i]->addCollisionGeometry(
            new Ky::KyCollisionGeometry(new Ky::KyCylinder(radii[i], height), material.get()));
        parts[i]->resetInertiaAndCOMFromCollisionGeometry();
        parts[i]->setPosition(0.02 * i, 0.01 * i, (i + 0.5) * height + 0.002 * (i + 1));
        universe->addPart(parts[i]);
      }
      const int steps = static_cast<int>(std::lround(3.0 / c.step));
      for (int s = 0; s < steps; ++s) Ky::KyFrame::instance()->step();
      for (int i = 0; i < 4; ++i) {
        const auto p = parts[i]->getPosition();
        EXPECT_NEAR(p.z, (i + 0.5) * height, 0.001) << where << " level " << i;
        EXPECT_NEAR(p.x, 0.02 * i, 0.005) << where << " level " << i;
        EXPECT_NEAR(p.y, 0.01 * i, 0.005) << where << " level " << i;
        EXPECT_LT(parts[i]->getLinearVelocity().norm(), 0.002) << where << " level " << i;
        EXPECT_LT(parts[i]->getAngularVelocity().norm(), 0.01) << where << " level " << i;
      }
      Ky::KyFrame::release();
    }
}

}  // namespace
