// A host's pin (a small capsule) built sunk into a plate (a thin, wide static cylinder) beside the
// plate's axis: it is pushed out through the top and comes to rest there, without being driven
// along the plate, under every solver, over masses, sizes and steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

const char* const kPinSolvers[] = {nullptr, "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};

TEST(PinInPlateHost, PushedOutThroughTheTopWithoutSliding) {
  struct Case {
    double mass, scale, step, radial;
  };
  const Case cases[] = {{0.01, 1.0, 1.0 / 60.0, 0.2}, {0.1, 0.5, 1.0 / 120.0, 0.6}, {1.0, 4.0, 1.0 / 240.0, 0.4}};
  for (const char* solver : kPinSolvers) {
    for (const Case& c : cases) {
      const std::string where = std::string(solver ? solver : "direct") + " mass " + std::to_string(c.mass) +
                                " scale " + std::to_string(c.scale) + " step " + std::to_string(c.step);
      Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(c.step);
      Ky::KyFrame* frame = Ky::KyFrame::instance();
      universe->setEarthGravity();
      if (solver) universe->getSolverParameters(0)->setConstraintSolverByName(solver);
      Ky::KySmartPtr<Ky::KyMaterial> material(new Ky::KyMaterial());
      material->setName("pinInPlate");
      material->setRestitution(0.0);
      material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
      material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);

      // The plate: radius 1 and 5.6 cm thick (scaled), its axis up, its top at z = half its height.
      const double plateRadius = 1.0 * c.scale, plateHalf = 0.028 * c.scale;
      auto* plate = new Ky::KyPart(1.0);
      plate->addCollisionGeometry(
          new Ky::KyCollisionGeometry(new Ky::KyCylinder(plateRadius, 2.0 * plateHalf), material.get()));
      plate->setControl(Ky::KyPart::kStatic);
      universe->addPart(plate);

      // The pin: radius 1.25 cm, 1.9 cm between its end centres, tilted 30 degrees about x, its centre
      // sunk 3.3 mm below the plate's top.
      const double pinRadius = 0.0125 * c.scale, pinLength = 0.019 * c.scale;
      auto* pin = new Ky::KyPart(c.mass);
      pin->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyCapsule(pinRadius, pinLength), material.get()));
      pin->resetInertiaAndCOMFromCollisionGeometry();
      pin->setLinearVelocityDamping(0.0);
      pin->setAngularVelocityDamping(0.0);
      pin->setOrientationQuaternion(std::cos(M_PI / 12), std::sin(M_PI / 12), 0.0, 0.0);
      const double x0 = c.radial * plateRadius;
      pin->setPosition(x0, 0.0, plateHalf - 0.0033 * c.scale);
      universe->addPart(pin);

      // Out through the top within a few steps, the way it came in: no push along the plate.
      double sideways = 0.0;
      for (int i = 0; i < 4; ++i) {
        frame->step();
        const auto v = pin->getLinearVelocity();
        sideways = std::max(sideways, std::hypot(v.x, v.y));
      }
      EXPECT_LT(sideways, 0.1 * c.scale) << where;
      const int steps = static_cast<int>(std::lround(2.0 / c.step));
      for (int i = 0; i < steps; ++i) frame->step();
      // Then lying on the top, where it was built (rolling a little, as a capsule does).
      const auto p = pin->getPosition();
      EXPECT_NEAR(p.z, plateHalf + pinRadius, 0.002 * c.scale) << where;
      EXPECT_LT(std::hypot(p.x - x0, p.y), 0.1 * c.scale) << where;
      EXPECT_LT(std::fabs(pin->getLinearVelocity().z), 0.01) << where;
      Ky::KyFrame::release();
    }
  }
}

}  // namespace
