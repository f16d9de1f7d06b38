// The dynamics contact view over contact records the rigid-body response made, and the chain
// input: pivot counts, world membership, duplicates, sliding thresholds and velocities,
// regrouping.
#include "Ky/contacts/KyCollisionPairRequest.h"
#include "Ky/responses/KyContactMaterial.h"
#include "Ky/contacts/KyDynamicsContactInput.h"
#include "../fixtures/contact_scene.h"

namespace {

using Ky::KyDynamicsContact;
using Ky::KyDynamicsContactInput;
using Ky::KyMaterialBase;
using KyTest::ResponseScene;

// Fixture for tests that look at contact records through the KyDynamicsContact view. A test sets
// its contacts, runs the response with active(), and then reaches the records either as the list
// contactChain() returns or through input(), which wraps the head of the chain held in
// pair.responseData.
class DynamicsContact : public ResponseScene {
 protected:
  // The threshold scale is set through a static function and outlives the scene, so it goes back
  // to 1.0 here. Otherwise the 2.0 left by the threshold test would change the thresholds in
  // whichever test ran next.
  void TearDown() override {
    KyDynamicsContact::setSlidingVelocityThresholdScale(1.0);
    ResponseScene::TearDown();
  }
  // With no response data on the pair, the input is built from a null head instead of casting a
  // record that isn't there.
  KyDynamicsContactInput input() const {
    return KyDynamicsContactInput(
        pair.responseData ? KyDynamicsContact::fromRecord(static_cast<ZandBaseConstraint*>(pair.responseData))
                          : nullptr);
  }
};

TEST_F(DynamicsContact, FrictionPivotCountsFollowTheAxesWithFriction) {
  setContacts(1);
  active();
  KyDynamicsContact* c = contactChain()[0];
  Ky::KyContactMaterial* m = c->getContactMaterial();
  // Friction rows are packed: row 0 is the normal, and each axis with a friction model takes the
  // next row. With box friction on axes 1, 3 and 4, these use rows 1, 2 and 3.
  const KyMaterialBase::FrictionModel models[5] = {
      KyMaterialBase::kFrictionModelNone, KyMaterialBase::kFrictionModelBox, KyMaterialBase::kFrictionModelNone,
      KyMaterialBase::kFrictionModelBox, KyMaterialBase::kFrictionModelBox};
  for (int a = 0; a < 5; ++a) m->setFrictionModel(static_cast<KyMaterialBase::FrictionAxis>(a), models[a]);
  int32_t* pivots = c->getZandConstraint()->core.rowPivotCounts;
  // A different count in each row shows which row was read: axis 3 must give 12 from row 2, not 13
  // from the row of its own number. Axes without friction, and those out of range, give 0.
  for (int r = 0; r < 6; ++r) pivots[r] = 10 + r;
  EXPECT_EQ(c->getContactNormalPivotCount(), 10);
  const int expected[7] = {0, 11, 0, 12, 13, 0, 0};  // axes 0 to 5, then -1
  for (int axis = 0; axis < 6; ++axis) EXPECT_EQ(c->getContactFrictionPivotCount(axis), expected[axis]) << axis;
  EXPECT_EQ(c->getContactFrictionPivotCount(-1), 0);
}

TEST_F(DynamicsContact, EnablingAnswersWhetherTheContactIsInTheWorld) {
  setContacts(1);
  active();
  KyDynamicsContact* c = contactChain()[0];
  const int32_t linked = world()->linkedConstraintCount;
  EXPECT_TRUE(c->isEnabled());
  // The return value is the state after the call, not whether it succeeded, so disabling gives
  // false. The repeated call must change nothing: the linked count falls by one in total, not two.
  EXPECT_FALSE(c->enableContact(false));
  EXPECT_FALSE(c->enableContact(false));
  EXPECT_FALSE(c->isEnabled());
  EXPECT_EQ(world()->linkedConstraintCount, linked - 1);
  EXPECT_TRUE(c->enableContact(true));
  EXPECT_TRUE(c->enableContact(true));
  EXPECT_EQ(world()->linkedConstraintCount, linked);
}

TEST_F(DynamicsContact, ADuplicateJoinsTheEndOfItsChainAsTheNextGroup) {
  setContacts(3, 0.0, true);  // groups 0, 1, 2
  active();
  KyDynamicsContactInput chain = input();
  KyDynamicsContactInput::DynamicsContactIterator last = chain.dynamicsContactBegin();
  ++last;
  last++;
  ASSERT_EQ((*last)->getGroupIndex(), 2);
  (*last)->setPrimaryDirection(0.0, 1.0, 0.0);
  const int32_t records = world()->constraintRecordCount;
  // The copy takes the group after the last one, 2 + 1 = 3, and costs one record from the world.
  KyDynamicsContactInput::DynamicsContactIterator copy = chain.addDuplicateContact(last);
  ASSERT_NE(copy, chain.dynamicsContactEnd());
  EXPECT_EQ(world()->constraintRecordCount, records + 1);
  KyDynamicsContact* d = *copy;
  EXPECT_EQ(d->getGroupIndex(), 3);
  EXPECT_EQ(d->getSurface(), 1.0);
  EXPECT_TRUE(d->isEnabled());
  EXPECT_FALSE(d->getWeakContact());
  EXPECT_DOUBLE_EQ(d->getPenetration(), (*last)->getPenetration());
  double x, y, z;
  d->getPrimaryDirection(x, y, z);
  EXPECT_EQ(y, 1.0);
  // The direction set by hand on the source must arrive with its flag as well as its values.
  EXPECT_TRUE(ZandContactFromRecord(d->getZandConstraint())->primaryDirectionGiven);
  EXPECT_STREQ(d->getContactMaterialName(), (*last)->getContactMaterialName());
  Ky::KyPart *p0, *p1;
  d->getPartPair(p0, p1);
  EXPECT_EQ(p0, partA);
  EXPECT_EQ(p1, partB);
  EXPECT_EQ(contactChain().size(), 4u);
  EXPECT_EQ(contactChain().back(), d);
  // The duplicate goes with the chain.
  goodbye();
  // The count was taken with three contacts and before the copy, so removing all four gives
  // records + 1 - 4 = records - 3.
  EXPECT_EQ(world()->constraintRecordCount, records - 3);
}

// The world's pool exhausted: the end iterator, and the chain as it was.
TEST_F(DynamicsContact, ADuplicateWithTheWorldsPoolExhaustedChangesNothing) {
  setContacts(2);
  active();
  KyDynamicsContactInput chain = input();
  const int32_t records = world()->constraintRecordCount;
  // This is a named local so that it lasts through the checks below, up to the end of the test.
  KyTest::ExhaustedPool exhausted(&world()->constraintPool);
  EXPECT_EQ(chain.addDuplicateContact(chain.dynamicsContactBegin()), chain.dynamicsContactEnd());
  EXPECT_EQ(contactChain().size(), 2u);
  EXPECT_EQ(world()->constraintRecordCount, records);
  EXPECT_EQ(chain.addDuplicateContact(chain.dynamicsContactEnd()), chain.dynamicsContactEnd());
}

TEST_F(DynamicsContact, TheThresholdScaleAppliesToContactsMadeAfterwards) {
  const double base = std::max(partA->getAutoSleepLinearSpeedThreshold(), partB->getAutoSleepLinearSpeedThreshold());
  // With a base of zero, the base and twice the base would be equal and the checks below would
  // prove nothing.
  ASSERT_GT(base, 0.0);
  setContacts(1);
  active();
  KyDynamicsContact* old = contactChain()[0];
  EXPECT_DOUBLE_EQ(old->getSlidingVelocityThreshold(), base);
  KyDynamicsContact::setSlidingVelocityThresholdScale(2.0);
  KyDynamicsContact::setSlidingVelocityThresholdScale(0.0);  // ignored
  KyDynamicsContact::setSlidingVelocityThresholdScale(-1.0);  // ignored
  EXPECT_EQ(KyDynamicsContact::getSlidingVelocityThresholdScale(), 2.0);
  // Changing the scale leaves existing contacts alone; a contact picks it up only when its
  // threshold is reset or its record is refilled.
  EXPECT_DOUBLE_EQ(old->getSlidingVelocityThreshold(), base);
  old->resetSlidingVelocityThreshold();
  EXPECT_DOUBLE_EQ(old->getSlidingVelocityThreshold(), 2.0 * base);
  old->setSlidingVelocityThreshold(0.25);
  EXPECT_EQ(old->getSlidingVelocityThreshold(), 0.25);
  setContacts(2);
  active();  // the first record is refilled, the second made now
  // The first contact had 0.25 set by hand; refilling its record replaces that with the scaled
  // default.
  for (KyDynamicsContact* c : contactChain()) EXPECT_DOUBLE_EQ(c->getSlidingVelocityThreshold(), 2.0 * base);
}

TEST_F(DynamicsContact, SlidingVelocityIsTheTangentialRelativeVelocityLessTheSlide) {
  // Both geometries get a slide of 0.5, yet the contact takes off 0.5 once, not 1.0.
  Ky::KyCollisionGeometry* g[2] = {a, b};
  for (Ky::KyCollisionGeometry* geometry : g) {
    auto* m = new Ky::KyMaterial();
    m->setName("conveyor");
    m->setSlide(KyMaterialBase::kFrictionAxisLinearPrimary, 0.5);
    geometry->setMaterial(m);
  }
  setContacts(1);
  active();
  KyDynamicsContact* c = contactChain()[0];
  c->setPrimaryDirection(1.0, 0.0, 0.0);  // the normal is +z: the secondary direction is -y
  // A's velocity less B's is (1.5, 3, -8). The z part lies along the normal and is dropped, and
  // the slide comes off the primary direction, leaving (1, 3, 0).
  partA->setLinearVelocity(Ky::KyPart::Vector3(2.0, 3.0, -7.0));
  partB->setLinearVelocity(Ky::KyPart::Vector3(0.5, 0.0, 1.0));
  double sx, sy, sz;
  c->getSecondaryDirection(sx, sy, sz);
  EXPECT_DOUBLE_EQ(sy, -1.0);
  const KyMath::Vector3T<double> v = c->getSlidingVelocity();
  EXPECT_DOUBLE_EQ(v.x, 1.5 - 0.5);
  EXPECT_DOUBLE_EQ(v.y, 3.0);
  EXPECT_DOUBLE_EQ(v.z, 0.0);
  double primary, secondary;
  // This overload gives the same velocity along the contact's own directions; the secondary one is
  // -y, so 3 along y reads as -3.
  c->getSlidingVelocity(primary, secondary);
  EXPECT_DOUBLE_EQ(primary, 1.5 - 0.5);
  EXPECT_DOUBLE_EQ(secondary, -3.0);
}

TEST_F(DynamicsContact, SmallAccessorsReadAndWriteTheRecord) {
  setContacts(1);
  active();
  KyDynamicsContact* c = contactChain()[0];
  EXPECT_FALSE(c->getIntegratedDisplacement());
  KyMath::Vector3T<double> d(1, 1, 1);
  EXPECT_FALSE(c->getIntegratedDisplacement(&d));
  // The vector started as ones, so a false answer must still clear the output.
  EXPECT_EQ(d, KyMath::Vector3T<double>(0, 0, 0));
  ZandContactConstraint* record = ZandContactFromRecord(c->getZandConstraint());
  // The answer depends on this flag, so the test sets it in the record directly.
  record->contactFlags |= kZandContactIntegrating;
  record->integratedDisplacement[1] = 0.25;
  EXPECT_TRUE(c->getIntegratedDisplacement(&d));
  EXPECT_EQ(d.y, 0.25);
  c->setWeakContact(true);
  EXPECT_TRUE(c->getWeakContact());
  c->setForcePartKinematicResponse(partB);
  EXPECT_EQ(c->getForcePartKinematicResponse(), partB);
  c->setForcePartKinematicResponse(nullptr);
  EXPECT_EQ(c->getForcePartKinematicResponse(), nullptr);
  Ky::KyPart *p0, *p1;
  c->getOriginalPartPair(p0, p1);
  EXPECT_EQ(p0, partA);
  EXPECT_EQ(p1, partB);
  c->setPartPair(partB, nullptr);
  c->getPartPair(p0, p1);
  EXPECT_EQ(p0, partB);
  EXPECT_EQ(p1, nullptr);
  // Replacing the parts, even with a null second one, doesn't take the contact out of the world.
  EXPECT_TRUE(c->isEnabled());
  double x, y, z;
  // Index 7 names neither part. The outputs start uninitialised, so getForce itself must write the
  // zero.
  c->getForce(7, x, y, z);
  EXPECT_EQ(x, 0.0);
}

// The class has no virtual table: identity queries through a record pointer read nothing.
TEST_F(DynamicsContact, IdentityQueriesOnARecordPointer) {
  static_assert(!std::is_polymorphic<KyDynamicsContact>::value, "the view has no virtual table");
  static_assert(!std::is_copy_constructible<KyDynamicsContact>::value, "a copy is no record");
  static_assert(!std::is_copy_assignable<KyDynamicsContact>::value, "a copy is no record");
  setContacts(1);
  active();
  KyDynamicsContact* c = KyDynamicsContact::fromRecord(static_cast<ZandBaseConstraint*>(pair.responseData));
  EXPECT_TRUE(c->isOfExactClassType(349));
  EXPECT_EQ(c->getExactClassType(), 349);
  EXPECT_TRUE(c->isOfClassType(349));
  // The query accepts a base class's identifier as well as the exact one.
  EXPECT_TRUE(c->isOfClassType(Ky::KyBase::getIDVector()[0]));
  EXPECT_FALSE(c->isOfClassType(276));
  EXPECT_EQ(KyDynamicsContact::getIDVector()[0], 349);
}

TEST_F(DynamicsContact, RegroupingKeepsTheSimplifiedContactsAndTakesTheOthersOut) {
  setContacts(5);
  active();
  std::vector<KyDynamicsContact*> chain = contactChain();
  // Taken out beforehand, this contact must not be brought back by the regrouping.
  chain[4]->enableContact(false);
  Ky::KyIntersectResult owned(16);
  owned.getZancIntersectResult()->pair = &pair;
  Ky::KyCollisionPairRequest two;
  two.setContactMaxCount(2);
  KyDynamicsContactInput view = input();
  view.recomputeContactGroups(&owned, &two);
  // The request passed in serves for that call only; afterwards the pair holds its own again.
  EXPECT_EQ(pair.request, &request);
  int enabled = 0;
  for (KyDynamicsContact* c : chain) {
    if (!c->isEnabled()) continue;
    ++enabled;
    EXPECT_EQ(c->getGroupIndex(), 0);
  }
  // Four contacts went in and the limit was two, so two stay in group 0 and the other two are
  // disabled.
  EXPECT_EQ(enabled, 2);
  EXPECT_FALSE(chain[4]->isEnabled());

  // Nothing enabled: nothing changes, the pair's request stays.
  for (KyDynamicsContact* c : chain) c->enableContact(false);
  // A group number that regrouping would overwrite, so finding 7 afterwards shows that the contact
  // was left alone.
  chain[0]->setGroupIndex(7);
  view.recomputeContactGroups(&owned, &two);
  EXPECT_EQ(pair.request, &request);
  EXPECT_EQ(chain[0]->getGroupIndex(), 7);
  // A null result must simply return.
  view.recomputeContactGroups(nullptr);
}

}  // namespace
