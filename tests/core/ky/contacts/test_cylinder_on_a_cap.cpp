// A host's small cylinder stood on the cap of a larger static cylinder, centred or off centre up to
// near the rim, set in touch or dropped from a few millimetres: it comes to rest upright where it
// was put, at the height of the two caps, under each solver, over masses, sizes and steps. Across
// the hair of a gap a resting contact keeps, its whole foot bears on the table, not one point.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

const char* const kCapSolvers[] = {nullptr, "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};

TEST(CylinderOnACap, StandsAtRestUprightWhereItWasPut) {
  struct Case {
    double mass, scale, step;
  };
  const Case cases[] = {{1.0, 1.0, 1.0 / 60.0}, {0.1, 0.5, 1.0 / 120.0}, {10.0, 2.0, 1.0 / 240.0}};
  for (const char* solver : kCapSolvers)
    for (const Case& c : cases)
      for (double offset : {0.0, 0.2, 0.38})
        for (double drop : {0.0, 0.005}) {
          const std::string where = std::string(solver ? solver : "direct") + " mass " + std::to_string(c.mass) +
                                    " scale " + std::to_string(c.scale) + " step " + std::to_string(c.step) +
                                    " offset " + std::to_string(offset) + " drop " + std::to_string(drop);
          Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(c.step);
          universe->setEarthGravity();
          if (solver) universe->getSolverParameters(0)->setConstraintSolverByName(solver);
          Ky::KySmartPtr<Ky::KyMaterial> material(new Ky::KyMaterial());
          material->setName("capOnCap");
          material->setRestitution(0.0);
          material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear,
                                     Ky::KyMaterialBase::kFrictionModelScaledBox);
          material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);

          // The table: radius 0.5 and 0.6 high (scaled), its top at z = 0.3.
          const double s = c.scale;
          auto* table = new Ky::KyPart(1.0);
          table->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyCylinder(0.5 * s, 0.6 * s), material.get()));
          table->setControl(Ky::KyPart::kStatic);
          universe->addPart(table);

          // The post: radius 0.1 and 0.3 high, its foot wholly on the table.
          auto* post = new Ky::KyPart(c.mass);
          post->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyCylinder(0.1 * s, 0.3 * s), material.get()));
          post->resetInertiaAndCOMFromCollisionGeometry();
          const double x0 = offset * s, rest = 0.45 * s;
          post->setPosition(x0, 0.0, rest + drop * s);
          universe->addPart(post);

          const int steps = static_cast<int>(std::lround(3.0 / c.step));
          for (int i = 0; i < steps; ++i) Ky::KyFrame::instance()->step();
          const auto p = post->getPosition();
          EXPECT_NEAR(p.z, rest, 0.001 * s) << where;
          EXPECT_NEAR(p.x, x0, 0.005 * s) << where;
          EXPECT_NEAR(p.y, 0.0, 0.005 * s) << where;
          EXPECT_LT(post->getLinearVelocity().norm(), 0.005) << where;
          EXPECT_LT(post->getAngularVelocity().norm(), 0.02) << where;
          // Upright: its axis (the local z) still along the world's z.
          double q[4];
          post->getOrientationQuaternion(q);
          const double axisZ = 1.0 - 2.0 * (q[1] * q[1] + q[2] * q[2]);
          EXPECT_GT(axisZ, 1.0 - 1e-5) << where;
          Ky::KyFrame::release();
        }
}

}  // namespace
