// Rigid parts on collision contacts through the whole pipeline: the universe's bridge, the
// rigid-body response and the dynamics world, at h = 1/60 over the static box ground and over a
// static plane.
#include <cmath>

#include "Ky/responses/KyContactMaterial.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "../fixtures/contact_scene.h"

namespace {

using KyTest::ContactScene;
using Ky::KyMaterialBase;

// On the box ground (false) and on the plane (true).
class RigidBodyPhysics : public ContactScene, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    planeGround = GetParam();
    ContactScene::SetUp();
  }
};

std::string groundName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Plane" : "Box"; }

TEST_P(RigidBodyPhysics, ARestingBoxKeepsItsMatchedContactsAndCarriesItsWeight) {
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

namespace {

// A material of the given name, restitution and linear scaled-box friction.
Ky::KyMaterial* material(const char* name, double restitution, double friction = -1.0) {
  auto* m = new Ky::KyMaterial();
  m->setName(name);
  m->setRestitution(restitution);
  if (friction >= 0.0) {
    m->setFrictionModel(KyMaterialBase::kFrictionAxisLinear, KyMaterialBase::kFrictionModelScaledBox);
    m->setFrictionCoefficient(KyMaterialBase::kFrictionAxisLinear, friction);
  }
  return m;
}

class Bounce : public ContactScene, public ::testing::WithParamInterface<std::tuple<bool, double>> {
 protected:
  void SetUp() override {
    planeGround = std::get<0>(GetParam());
    ContactScene::SetUp();
  }
};

// The contact step starts with a gap of 1 mm, below the summed tolerance 0.002. The ball moves
// fast, so the broad phase sweeps its box and the pair exists before the shapes touch.
TEST_P(Bounce, ASphereLeavesItsContactStepAtRestitutionTimesItsSpeed) {
  const double e = std::get<1>(GetParam());
  Ky::KyCollisionGeometry* g = nullptr;
  Ky::KyPart* ball = body(new Ky::KySphere(0.1), 1.0, 0.0, 0.0, 0.101, &g);
  g->enableFastMoving(true);
  g->setMaterial(material("ball", e));
  groundGeometry->setMaterial(material("floor", e));
  ball->setLinearVelocity(Ky::KyPart::Vector3(0.0, 0.0, -4.0));
  const double before = ball->getLinearVelocity().z;
  step();
  ASSERT_FALSE(chain(g, groundGeometry).empty());
  const double after = ball->getLinearVelocity().z;
  if (e > 0.0) {
    EXPECT_NEAR(after / -before, e, 0.05 * e);
  } else {
    // It stays where the contact step left it.
    const double landed = ball->getPosition().z;
    double highest = landed;
    for (int i = 0; i < 30; ++i) {
      step();
      highest = std::max(highest, ball->getPosition().z);
    }
    EXPECT_LT(highest - landed, 1e-3);
    EXPECT_LT(std::fabs(after), 0.1);
  }
}

INSTANTIATE_TEST_SUITE_P(Restitution, Bounce, ::testing::Combine(::testing::Bool(), ::testing::Values(0.5, 0.8, 0.0)));

class Incline : public RigidBodyPhysics {
 protected:
  // A unit box of 2 kg resting on the ground, gravity turned by theta about x: the same as the
  // ground turned by theta. Returns the box; its speed along the slope is along +y.
  Ky::KyPart* boxOnSlope(double degrees) {
    // A sliding box leans on its front contacts. A sliding friction row is soft: it pulls with
    // mu times the contact's normal force of the last step. One rescaling pass caps it at mu
    // times the load of the frictionless first solve, a quarter of the weight each: the front
    // rows stop at that cap and the rear ones pull with their smaller last load, so the box
    // feels mu / (1 + mu / 2) = 0.4 (2.40 m/s^2). A few passes bring the caps to mu N per
    // contact. The fast model, capped by the last load from the start, needs no extra pass.
    universe->getSolverParameters(0)->setScaleBoxMaxIteration(5);
    const double t = degrees * M_PI / 180.0;
    universe->setGravity(0.0, kG * std::sin(t), -kG * std::cos(t));
    Ky::KyCollisionGeometry* g = nullptr;
    Ky::KyPart* box = body(new Ky::KyBox(1.0, 1.0, 1.0), 2.0, 0.0, 0.0, 0.4995, &g);
    g->setMaterial(material("block", 0.0, 0.5));
    groundGeometry->setMaterial(material("slope", 0.0, 0.5));
    return box;
  }
};

TEST_P(Incline, ABoxHoldsAt20Degrees) {
  Ky::KyPart* box = boxOnSlope(20.0);
  step(120);
  EXPECT_LT(box->getLinearVelocity().norm(), 1e-3);
}

TEST_P(Incline, ABoxSlidesAt35DegreesWithTheCoulombAcceleration) {
  Ky::KyPart* box = boxOnSlope(35.0);
  const double t = 35.0 * M_PI / 180.0;
  const double expected = kG * (std::sin(t) - 0.5 * std::cos(t));
  EXPECT_NEAR(expected, 1.6083, 1e-4);
  step(60);
  const double v1 = box->getLinearVelocity().y;
  step(60);
  const double v2 = box->getLinearVelocity().y;
  EXPECT_NEAR(v2 - v1, expected, 0.05 * expected);
}

}  // namespace

namespace {

// A universe deleted with touching pairs gives their contacts back: the copies of the contact
// material let go of the surface materials.
TEST_P(RigidBodyPhysics, ADeletedUniverseGivesItsContactChainsBack) {
  Ky::KyCollisionGeometry* g = nullptr;
  body(new Ky::KyBox(1.0, 1.0, 1.0), 2.0, 0.0, 0.0, 0.4995, &g);
  g->setMaterial(material("held", 0.0));
  Ky::KySmartPtr<Ky::KyMaterial> held(g->getMaterial());
  step(3);
  ASSERT_EQ(chain(g, groundGeometry).size(), 4u);
  Ky::KyFrame::release();
  universe = nullptr;
  EXPECT_EQ(held->getRefCount(), 1);
}

}  // namespace

namespace {

INSTANTIATE_TEST_SUITE_P(Ground, RigidBodyPhysics, ::testing::Bool(), groundName);
INSTANTIATE_TEST_SUITE_P(Ground, Incline, ::testing::Bool(), groundName);

}  // namespace
