// The rigid-body response called by hand on one pair: friction models the world solves, the
// chain's records reused and matched, returned to the pool by goodbye and by empty results.
#include <utility>

#include "Ky/responses/KyContactMaterial.h"
#include "KyHeapCount.h"
#include "../fixtures/contact_scene.h"

namespace {

using Ky::KyMaterialBase;
using KyTest::ResponseScene;

class RigidBodyResponse : public ResponseScene {};

struct ModelCase {
  KyMaterialBase::FrictionModel given;
  KyMaterialBase::FrictionModel solved;
  double boxForce;  // solved box force for a given max acceleration of 2
};

// Masses 1 and 3: proportional models scale the max acceleration by the lower or higher mass.
TEST_F(RigidBodyResponse, FrictionModelsBecomeTheModelsTheWorldSolves) {
  const ModelCase cases[] = {
      {KyMaterialBase::kFrictionModelBoxProportionalHigh, KyMaterialBase::kFrictionModelBox, 6.0},
      {KyMaterialBase::kFrictionModelBoxProportionalLow, KyMaterialBase::kFrictionModelBox, 2.0},
      {KyMaterialBase::kFrictionModelNeutral, KyMaterialBase::kFrictionModelNone, 2.0},
      {KyMaterialBase::kFrictionModelBox, KyMaterialBase::kFrictionModelBox, 2.0},
  };
  int k = 0;
  for (const ModelCase& c : cases) {
    const std::string name = "case" + std::to_string(k++);
    linearFriction(name.c_str(), c.given, 2.0);
    setContacts(4);
    active();
    for (Ky::KyDynamicsContact* contact : contactChain()) {
      const Ky::KyContactMaterial* m = contact->getContactMaterial();
      for (auto axis : {KyMaterialBase::kFrictionAxisLinearPrimary, KyMaterialBase::kFrictionAxisLinearSecondary}) {
        EXPECT_EQ(m->getFrictionModel(axis), c.solved) << name;
        EXPECT_DOUBLE_EQ(m->getBoxFrictionForce(axis), c.boxForce) << name;
      }
    }
    goodbye();
  }
}

TEST_F(RigidBodyResponse, ScaledBoxFastIsScaledBoxUntilMatchedWithANormalForce) {
  linearFriction("fast", KyMaterialBase::kFrictionModelScaledBoxFast, 0.0);
  const auto model = [](Ky::KyDynamicsContact* c) {
    return c->getContactMaterial()->getFrictionModel(KyMaterialBase::kFrictionAxisLinearPrimary);
  };
  setContacts(4);
  active();
  for (Ky::KyDynamicsContact* c : contactChain()) EXPECT_EQ(model(c), KyMaterialBase::kFrictionModelScaledBox);
  active();  // matched, but no solve gave a normal force
  for (Ky::KyDynamicsContact* c : contactChain()) {
    EXPECT_TRUE(c->getMatched());
    EXPECT_EQ(model(c), KyMaterialBase::kFrictionModelScaledBox);
    c->getZandConstraint()->core.rowForces[0] = -5.0;  // as a solve leaves it
  }
  active();
  for (Ky::KyDynamicsContact* c : contactChain()) {
    EXPECT_EQ(model(c), KyMaterialBase::kFrictionModelScaledBoxFast);
    EXPECT_EQ(c->getContactNormalForce(), 5.0);
  }
}

// At most 99 old contacts are carried over and 100 new ones matched: of 120 contacts the first
// 99 continue their records, none from the 100th on.
TEST_F(RigidBodyResponse, ManyContactsAreAllFilledButOnlyTheFirst99Match) {
  setContacts(120);
  active();
  const std::vector<Ky::KyDynamicsContact*> first = contactChain();
  ASSERT_EQ(first.size(), 120u);
  for (Ky::KyDynamicsContact* c : first) {
    EXPECT_FALSE(c->getMatched());
    EXPECT_TRUE(ZandContactFromRecord(c->getZandConstraint())->contactFlags & kZandContactNew);
  }
  active();
  const std::vector<Ky::KyDynamicsContact*> second = contactChain();
  EXPECT_EQ(second, first);  // the records are reused in order
  for (size_t i = 0; i < second.size(); ++i) {
    EXPECT_EQ(second[i]->getMatched(), i < 99) << i;
    EXPECT_FALSE(ZandContactFromRecord(second[i]->getZandConstraint())->contactFlags & kZandContactNew);
  }
}

// A contact new in the last step was solved in it all the same: when it continues in another
// record (the result lists the points in another order), its forces go with it, as they stay
// with a contact that keeps its record.
TEST_F(RigidBodyResponse, AContactNewLastStepTakesItsForcesToAnotherRecord) {
  setContacts(2);
  active();
  const std::vector<Ky::KyDynamicsContact*> first = contactChain();
  ASSERT_EQ(first.size(), 2u);
  const double forces[2][3] = {{-5.0, 1.0, -0.5}, {-7.0, -2.0, 0.25}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(first[static_cast<size_t>(i)]->getMatched());
    for (int r = 0; r < 3; ++r) first[static_cast<size_t>(i)]->getZandConstraint()->core.rowForces[r] = forces[i][r];
  }
  std::swap(contacts[0], contacts[1]);
  active();
  const std::vector<Ky::KyDynamicsContact*> second = contactChain();
  ASSERT_EQ(second, first);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(second[static_cast<size_t>(i)]->getMatched());
    for (int r = 0; r < 3; ++r)
      EXPECT_EQ(second[static_cast<size_t>(i)]->getZandConstraint()->core.rowForces[r], forces[1 - i][r]) << i << r;
  }
}

TEST_F(RigidBodyResponse, GoodbyeAndEmptyResultsGiveTheChainBack) {
  const int32_t before = world()->constraintRecordCount;
  const int32_t linkedBefore = world()->linkedConstraintCount;
  setContacts(4);
  active();
  EXPECT_EQ(world()->constraintRecordCount, before + 4);
  EXPECT_EQ(world()->linkedConstraintCount, linkedBefore + 4);
  setContacts(2);  // a shorter result cuts the chain
  active();
  EXPECT_EQ(contactChain().size(), 2u);
  EXPECT_EQ(world()->constraintRecordCount, before + 2);
  setContacts(0);
  active();
  EXPECT_EQ(pair.responseData, nullptr);
  EXPECT_EQ(world()->constraintRecordCount, before);
  EXPECT_EQ(world()->linkedConstraintCount, linkedBefore);
  setContacts(4);
  active();
  goodbye();
  EXPECT_EQ(pair.responseData, nullptr);
  EXPECT_EQ(world()->constraintRecordCount, before);
}

TEST_F(RigidBodyResponse, ContactsFarFromTheirRecordsMatchOnlyThroughTheNearestFallback) {
  setContacts(4);
  active();
  setContacts(4, 0.003);  // beyond the matching epsilon, still nearest to their own records
  active();
  for (Ky::KyDynamicsContact* c : contactChain()) EXPECT_TRUE(c->getMatched());
  setContacts(5, 0.006);  // more new contacts than old: no fallback
  active();
  for (Ky::KyDynamicsContact* c : contactChain()) EXPECT_FALSE(c->getMatched());
  setContacts(5, 0.006);
  active();
  for (Ky::KyDynamicsContact* c : contactChain()) EXPECT_TRUE(c->getMatched());
}

TEST_F(RigidBodyResponse, ContactsCarryGroupsMaterialsBodiesAndTheSlidingThreshold) {
  linearFriction("grouped", KyMaterialBase::kFrictionModelBox, 1.0);
  setContacts(3, 0.0, true);
  active();
  const std::vector<Ky::KyDynamicsContact*> chain = contactChain();
  ASSERT_EQ(chain.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    Ky::KyDynamicsContact* c = chain[static_cast<size_t>(i)];
    EXPECT_EQ(c->getGroupIndex(), i);
    EXPECT_EQ(c->getSurface(), 0.5);
    EXPECT_DOUBLE_EQ(c->getPenetration(), 0.001);
    EXPECT_STREQ(c->getContactMaterialName(), "grouped+grouped");
    Ky::KyCollisionGeometry *g0, *g1;
    c->getCollisionGeometryPair(g0, g1);
    EXPECT_EQ(g0, a);
    EXPECT_EQ(g1, b);
    Ky::KyPart *p0, *p1;
    c->getPartPair(p0, p1);
    EXPECT_EQ(p0, partA);
    EXPECT_EQ(p1, partB);
    EXPECT_TRUE(c->isEnabled());
    EXPECT_DOUBLE_EQ(c->getSlidingVelocityThreshold(),
                     std::max(partA->getAutoSleepLinearSpeedThreshold(), partB->getAutoSleepLinearSpeedThreshold()));
  }
}

TEST_F(RigidBodyResponse, PairsWithoutADynamicBodyKeepTheirChain) {
  setContacts(2);
  active();
  const std::vector<Ky::KyDynamicsContact*> kept = contactChain();
  partA->setControl(Ky::KyPart::kStatic);
  partB->setControl(Ky::KyPart::kStatic);
  setContacts(3, 0.5);
  active();
  EXPECT_EQ(contactChain(), kept);
  for (Ky::KyDynamicsContact* c : kept) EXPECT_FALSE(c->getMatched());
  double x, y, z;
  kept[0]->getPosition(x, y, z);
  EXPECT_EQ(x, 100.0);
  setContacts(0);
  active();  // no contacts: the chain goes whatever the bodies
  EXPECT_TRUE(contactChain().empty());
}

// With the world's pool exhausted the pair keeps the contacts made so far.
TEST_F(RigidBodyResponse, AnExhaustedPoolStopsTheFillingAtTheLastContactMade) {
  setContacts(2);
  active();
  {
    KyTest::ExhaustedPool exhausted(&world()->constraintPool);
    exhausted.release(1);
    setContacts(5);
    active();
    EXPECT_EQ(contactChain().size(), 3u);
  }
  active();
  EXPECT_EQ(contactChain().size(), 5u);
}

// A reused record between other bodies leaves the world and comes back with the new bodies.
TEST_F(RigidBodyResponse, ReusedRecordsTakeTheNewBodiesOfTheirPair) {
  setContacts(2);
  active();
  const std::vector<Ky::KyDynamicsContact*> first = contactChain();
  const int32_t linked = world()->linkedConstraintCount;
  pair.model[1] = groundGeometry->getZancModel();
  setContacts(2);
  active();
  EXPECT_EQ(contactChain(), first);
  EXPECT_EQ(world()->linkedConstraintCount, linked);
  for (Ky::KyDynamicsContact* c : first) {
    Ky::KyPart *p0, *p1;
    c->getPartPair(p0, p1);
    EXPECT_EQ(p0, partA);
    EXPECT_EQ(p1, ground);
    c->getOriginalPartPair(p0, p1);
    EXPECT_EQ(p1, ground);
    EXPECT_TRUE(c->isEnabled());
  }
}

// A steady call reuses its records and matches in call-local arrays: nothing is allocated, also
// for a contact material name too long for a string's inline buffer.
TEST_F(RigidBodyResponse, ASteadyCallAllocatesNothing) {
  linearFriction("a material name longer than the inline buffer", KyMaterialBase::kFrictionModelBox, 1.0);
  setContacts(4);
  active();
  active();
  const size_t before = KyTest::threadHeapAllocationCount();
  for (int i = 0; i < 10; ++i) active();
  EXPECT_EQ(KyTest::threadHeapAllocationCount(), before);
  for (Ky::KyDynamicsContact* c : contactChain()) EXPECT_TRUE(c->getMatched());
}

}  // namespace
