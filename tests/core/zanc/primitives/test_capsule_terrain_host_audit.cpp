// A host's capsule dropped onto a binned terrain mesh (a triangle list) in a universe whose contact
// buffers hold four contacts: it comes to rest lying on the terrain under every solver, over masses,
// sizes and steps, instead of falling through it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

using Vec = KyMath::Vector3T<double>;

const char* const kCapsuleSolvers[] = {nullptr, "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};

TEST(CapsuleOnTerrainHost, RestsOnTheTerrainWithSmallContactBuffers) {
  struct Case {
    double mass, radius, length, step;
  };
  const Case cases[] = {{1.0, 0.2, 0.6, 1.0 / 60.0}, {0.1, 0.1, 0.4, 1.0 / 120.0}, {10.0, 0.3, 1.0, 1.0 / 240.0}};
  for (const char* solver : kCapsuleSolvers) {
    for (const Case& c : cases) {
      const std::string where = std::string(solver ? solver : "direct") + " mass " + std::to_string(c.mass) +
                                " radius " + std::to_string(c.radius) + " step " + std::to_string(c.step);
      Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(c.step);
      Ky::KyFrame* frame = Ky::KyFrame::instance();
      universe->setEarthGravity();
      universe->setContactBufferSize(4, 2);
      if (solver) universe->getSolverParameters(0)->setConstraintSolverByName(solver);
      Ky::KySmartPtr<Ky::KyMaterial> material(new Ky::KyMaterial());
      material->setName("capsuleTerrain");
      material->setRestitution(0.0);
      material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
      material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);

      auto* terrain = new Ky::KyTriangleMeshUVGrid();
      for (int j = -4; j < 4; ++j)
        for (int i = -4; i < 4; ++i) {
          terrain->getMeshData()->addTriangle(Vec(i, j, 0), Vec(i + 1, j, 0), Vec(i + 1, j + 1, 0), 0.0);
          terrain->getMeshData()->addTriangle(Vec(i, j, 0), Vec(i + 1, j + 1, 0), Vec(i, j + 1, 0), 0.0);
        }
      terrain->createTerrain();
      auto* ground = new Ky::KyPart(1.0);
      ground->addCollisionGeometry(new Ky::KyCollisionGeometry(terrain, material.get()));
      ground->setControl(Ky::KyPart::kStatic);
      universe->addPart(ground);

      // Lying along y (its axis turned from z by a quarter turn about x), dropped from 0.2 above.
      auto* capsule = new Ky::KyPart(c.mass);
      capsule->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyCapsule(c.radius, c.length), material.get()));
      capsule->resetInertiaAndCOMFromCollisionGeometry();
      capsule->setLinearVelocityDamping(0.0);
      capsule->setAngularVelocityDamping(0.0);
      capsule->setOrientationQuaternion(std::cos(M_PI / 4), std::sin(M_PI / 4), 0.0, 0.0);
      capsule->setPosition(0.3, 0.2, c.radius + 0.2);
      universe->addPart(capsule);

      const int steps = static_cast<int>(std::lround(2.0 / c.step));
      for (int i = 0; i < steps; ++i) frame->step();
      const double z = capsule->getPosition().z;
      EXPECT_NEAR(z, c.radius, 0.005) << where;
      EXPECT_LT(capsule->getLinearVelocity().norm(), 0.01) << where;
      Ky::KyFrame::release();
    }
  }
}

}  // namespace
