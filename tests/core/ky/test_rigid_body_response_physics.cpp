// Rigid parts on collision contacts through the whole pipeline: the universe's bridge, the
// rigid-body response and the dynamics world, at h = 1/60 over the static box ground.
#include <cmath>

#include "Ky/KyContactMaterial.h"
#include "Ky/KyMaterialTable.h"
#include "Ky/KyRigidBodyResponseModel.h"
#include "contact_scene.h"

namespace {

using KyTest::ContactScene;
using Ky::KyMaterialBase;

class RigidBodyPhysics : public ContactScene {};

TEST_F(RigidBodyPhysics, ARestingBoxKeepsItsMatchedContactsAndCarriesItsWeight) {
  Ky::KyCollisionGeometry* g = nullptr;
  Ky::KyPart* box = body(new Ky::KyBox(1.0, 1.0, 1.0), 2.0, 0.0, 0.0, 0.4995, &g);
  step(2);
  const std::vector<Ky::KyDynamicsContact*> first = chain(g, groundGeometry);
  ASSERT_GE(first.size(), 4u);
  for (int i = 2; i < 60; ++i) {
    EXPECT_EQ(chain(g, groundGeometry), first) << "step " << i;
    for (Ky::KyDynamicsContact* c : first) EXPECT_TRUE(c->getMatched()) << "step " << i;
    step();
  }
  double sum = 0.0;
  for (Ky::KyDynamicsContact* c : chain(g, groundGeometry)) sum += c->getContactNormalForce();
  EXPECT_NEAR(sum, 2.0 * kG, 1e-3 * 2.0 * kG);
  EXPECT_NEAR(box->getPosition().z, 0.5, 0.01);
}

}  // namespace
