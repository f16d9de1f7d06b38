// A host's own contacts made without a material take the universe's default pair of materials,
// as the contacts of colliding default-material geometries do: a box carried by four such contacts
// slides to a stop at Coulomb's rate of the default pair's friction.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace user_contact_default_material {

using Vec = KyMath::Vector3T<double>;
constexpr double kGravity = 9.81;
const char* const kSolvers[] = {"std_constraint_solver", "itr_constraint_solver", "HybridDirectIterativeConstraintSolver"};

Ky::KyContactMaterial* defaultPair(Ky::KyUniverse* u) {
  const Ky::KySmartPtr<Ky::KyRigidBodyResponseModel> model = u->getRigidBodyResponseModel();
  Ky::KyMaterialTable* table = model.get() ? model->getMaterialTable() : nullptr;
  return table && table->getMaterialCount() > 0 ? table->getContactMaterial(size_t(0), size_t(0)) : nullptr;
}

// A box of side 0.5 in mid-air, sliding along x at v0 on four contacts under its corners, made
// again where the box is at every step.
TEST(UserContactDefaultMaterial, ABoxOnContactsWithoutAMaterialSlidesAtTheDefaultPairsFriction) {
  for (const char* solver : kSolvers) {
    for (const double h : {1.0 / 60, 1.0 / 240}) {
      for (const double m : {0.1, 10.0}) {
        for (const double mu : {0.3, 0.6}) {
          SCOPED_TRACE(std::string(solver) + ", h " + std::to_string(h) + ", m " + std::to_string(m) + ", mu " +
                       std::to_string(mu));
          Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
          u->setGravity(0.0, 0.0, -kGravity);
          u->setAutoSleep(false);
          u->getSolverParameters(0)->setConstraintSolverByName(solver);
          Ky::KyContactMaterial* pair = defaultPair(u);
          ASSERT_NE(pair, nullptr);
          pair->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
          pair->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, mu);
          auto* box = new Ky::KyPart(m);
          const double i = m * 0.5 * 0.5 / 6.0;
          const double inertia[3][3] = {{i, 0, 0}, {0, i, 0}, {0, 0, i}};
          box->setMassAndInertia(m, inertia);
          box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.5, 0.5, 0.5)));
          box->setPosition(0.0, 0.0, 3.0);
          u->addPart(box);
          const double v0 = 2.0;
          box->setLinearVelocity(Vec(v0, 0.0, 0.0));
          std::vector<Ky::KyDynamicsContact*> held;
          for (const double x : {-0.25, 0.25})
            for (const double y : {-0.25, 0.25}) {
              held.push_back(u->createUserDynamicsContact(box, nullptr, nullptr, Vec(x, y, 2.75), Vec(0, 0, 1), 0.0));
              ASSERT_NE(held.back(), nullptr);
            }
          // A quarter of the time the box needs to stop.
          const double t = 0.25 * v0 / (mu * kGravity);
          const int steps = static_cast<int>(std::lround(t / h));
          Ky::KyFrame* frame = Ky::KyFrame::instance();
          for (int n = 0; n < steps; ++n) {
            int k = 0;
            for (const double x : {-0.25, 0.25})
              for (const double y : {-0.25, 0.25}) {
                held[k]->setPosition(box->getPosition().x + x, y, 2.75);
                held[k++]->enableContact(true);
              }
            frame->step();
          }
          EXPECT_NEAR(box->getLinearVelocity().x, v0 - mu * kGravity * steps * h, 0.02 * v0);
          EXPECT_NEAR(box->getPosition().z, 3.0, 1e-3);
          u->deleteAllUserDynamicsContacts();
          Ky::KyFrame::release();
        }
      }
    }
  }
}

}  // namespace user_contact_default_material
