// A box set down on a running belt catches up by friction alone: its speed grows as mu g t
// until it reaches the belt's, then stays there, and the boxes already riding keep the belt's
// speed. Both kinds of belt (an animated part given a velocity, a static floor whose material
// slides), under every solver, over masses and steps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace conveyor_catch_up {

using Vec = Ky::KyPart::Vector3;
constexpr double kGravity = 9.81;
constexpr double kBelt = 1.5;

TEST(ConveyorCatchUp, ABoxSpeedsUpAtMuGUntilItRidesAtTheBeltsSpeed) {
  for (const char* solver : {"std_constraint_solver", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"}) {
    for (const bool animated : {true, false}) {
      for (const double h : {1.0 / 60, 1.0 / 240}) {
        for (const double m : {0.1, 10.0}) {
          // Light and slippery, heavy and grippy.
          for (const double mu : {m < 1.0 ? 0.3 : 0.8}) {
            SCOPED_TRACE(std::string(solver) + (animated ? ", animated belt" : ", sliding floor") + ", step 1/" +
                         std::to_string(std::lround(1.0 / h)) + ", m " + std::to_string(m) + ", mu " +
                         std::to_string(mu));
            Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
            u->setGravity(0.0, 0.0, -kGravity);
            u->getSolverParameters(0)->setConstraintSolverByName(solver);
            Ky::KySmartPtr<Ky::KyMaterial> material = new Ky::KyMaterial();
            Ky::KySmartPtr<Ky::KyMaterial> beltMaterial = new Ky::KyMaterial();
            for (Ky::KyMaterial* mat : {material.get(), beltMaterial.get()}) {
              mat->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
              mat->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, mu);
            }
            auto* belt = new Ky::KyPart();
            if (animated) {
              belt->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(40.0, 2.0, 0.2), beltMaterial.get()));
              belt->setPosition(0.0, 0.0, -0.1);
              belt->setLinearVelocity(Vec(kBelt, 0.0, 0.0));
            } else {
              beltMaterial->setSlide(Ky::KyMaterialBase::kFrictionAxisLinearPrimary, kBelt);
              belt->setControl(Ky::KyPart::kStatic);
              belt->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane(), beltMaterial.get()));
              auto* direction = new Ky::KyFrictionDirectionParallelToAxisSub();
              direction->setReferenceDirection(Vec(1.0, 0.0, 0.0));
              belt->setFrictionDirectionSubscriber(direction);
            }
            u->addPart(belt);
            auto* box = new Ky::KyPart(m);
            box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.4, 0.4, 0.4), material.get()));
            box->setPosition(-5.0, 0.0, 0.2);
            box->setLinearVelocityDamping(0.0);
            u->addPart(box);
            // A second box already rides at the belt's speed.
            auto* rider = new Ky::KyPart(m);
            rider->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.4, 0.4, 0.4), material.get()));
            rider->setPosition(-8.0, 0.0, 0.2);
            rider->setLinearVelocity(Vec(kBelt, 0.0, 0.0));
            rider->setLinearVelocityDamping(0.0);
            u->addPart(rider);

            Ky::KyFrame* frame = Ky::KyFrame::instance();
            const double catchUp = kBelt / (mu * kGravity);
            const int steps = static_cast<int>(std::ceil(1.5 * catchUp / h));
            double worstSlip = 0.0, worstRider = 0.0;
            for (int n = 1; n <= steps; ++n) {
              frame->step();
              const double t = n * h;
              const double expected = std::min(mu * kGravity * t, kBelt);
              // The friction bound follows the normal force one step late.
              worstSlip = std::max(worstSlip, std::fabs(box->getLinearVelocity().x - expected));
              worstRider = std::max(worstRider, std::fabs(rider->getLinearVelocity().x - kBelt));
            }
            EXPECT_LT(worstSlip, 0.03 * kBelt + mu * kGravity * h) << "catch-up time " << catchUp;
            EXPECT_LT(worstRider, 0.02 * kBelt);
            EXPECT_NEAR(box->getLinearVelocity().x, kBelt, 0.01 * kBelt);
            EXPECT_NEAR(box->getLinearVelocity().y, 0.0, 1e-4 * kBelt);  // the iterative solver leaves microns a second
            EXPECT_NEAR(box->getPosition().z, 0.2, 5e-3);
            Ky::KyFrame::release();
          }
        }
      }
    }
  }
}

}  // namespace conveyor_catch_up
