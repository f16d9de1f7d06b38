// A host's shapes dropped onto a binned terrain mesh (a triangle list) in a universe whose contact
// buffers hold four contacts: each comes to rest on the terrain at its own height under every
// solver, over masses, sizes and steps. (A capsule used to fall through.)
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

using Vec = KyMath::Vector3T<double>;

const char* const kTerrainSolvers[] = {nullptr, "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};

enum class Body { kCapsuleLying, kCylinderStanding, kSphere, kBox };

TEST(ShapesOnTerrainHost, RestWithSmallContactBuffers) {
  struct Case {
    double mass, size, step;
  };
  const Case cases[] = {{1.0, 0.2, 1.0 / 60.0}, {0.1, 0.1, 1.0 / 120.0}, {10.0, 0.3, 1.0 / 240.0}};
  const char* const names[] = {"capsule", "cylinder", "sphere", "box"};
  for (Body body : {Body::kCapsuleLying, Body::kCylinderStanding, Body::kSphere, Body::kBox}) {
    for (const char* solver : kTerrainSolvers) {
      for (const Case& c : cases) {
        const std::string where = std::string(names[static_cast<int>(body)]) + " " + (solver ? solver : "direct") +
                                  " mass " + std::to_string(c.mass) + " size " + std::to_string(c.size) + " step " +
                                  std::to_string(c.step);
        Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(c.step);
        Ky::KyFrame* frame = Ky::KyFrame::instance();
        universe->setEarthGravity();
        universe->setContactBufferSize(4, 2);
        if (solver) universe->getSolverParameters(0)->setConstraintSolverByName(solver);
        Ky::KySmartPtr<Ky::KyMaterial> material(new Ky::KyMaterial());
        material->setName("terrainRest");
        material->setRestitution(0.0);
        material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear,
                                   Ky::KyMaterialBase::kFrictionModelScaledBox);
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

        // The rest height of the centre: the radius, the half height or the half size.
        Ky::KyGeometry* shape = nullptr;
        double rest = c.size;
        switch (body) {
          case Body::kCapsuleLying: shape = new Ky::KyCapsule(c.size, 3.0 * c.size); break;
          case Body::kCylinderStanding: shape = new Ky::KyCylinder(1.5 * c.size, 2.0 * c.size); break;
          case Body::kSphere: shape = new Ky::KySphere(c.size); break;
          case Body::kBox: shape = new Ky::KyBox(4.0 * c.size, 3.0 * c.size, 2.0 * c.size); break;
        }
        auto* part = new Ky::KyPart(c.mass);
        part->addCollisionGeometry(new Ky::KyCollisionGeometry(shape, material.get()));
        part->resetInertiaAndCOMFromCollisionGeometry();
        part->setLinearVelocityDamping(0.0);
        part->setAngularVelocityDamping(0.0);
        // The capsule lies along y: its axis turned from z by a quarter turn about x.
        if (body == Body::kCapsuleLying)
          part->setOrientationQuaternion(std::cos(M_PI / 4), std::sin(M_PI / 4), 0.0, 0.0);
        part->setPosition(0.3, 0.2, rest + 0.2);
        universe->addPart(part);

        const int steps = static_cast<int>(std::lround(2.0 / c.step));
        for (int i = 0; i < steps; ++i) frame->step();
        EXPECT_NEAR(part->getPosition().z, rest, 0.005) << where;
        EXPECT_LT(part->getLinearVelocity().norm(), 0.01) << where;
        Ky::KyFrame::release();
      }
    }
  }
}

}  // namespace
