// Friction objects of a constraint: setters store changed values and wake the constraint's
// bodies; the proportional flag of the record tells the row builders of a proportional change.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "Ky/constraints/KyConstraint.h"
#include "Ky/constraints/KyConstraintFriction.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/universe/KyUniverse.h"
#include "Ky/parts/KyPart.h"
#include "ZanPool.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandWorld.h"

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace {

using Ky::KyConstraintFriction;

// A hinge between two sleeping parts, enabled in a universe so that its record is linked.
class FrictionOnRecord : public ::testing::Test {
 protected:
  // The parts join the universe before the constraint does, and the constraint has both parts
  // before it is added, so its record and bodies can be fetched at the end.
  void SetUp() override {
    for (Ky::KyPart*& p : part) {
      p = new Ky::KyPart(1.0);
      universe->addPart(p);
    }
    constraint = new Ky::KyHinge();
    constraint->setParts(part[0], part[1]);
    universe->addConstraint(constraint);
    record = constraint->getZanConstraint();
    for (int k = 0; k < 2; ++k) body[k] = part[k]->getZandBody();
  }
  // The constraint goes first, while its parts and universe still exist. A test that deletes it
  // itself must set the pointer to null, which makes this delete do nothing.
  void TearDown() override {
    delete constraint;
    for (Ky::KyPart* p : part) delete p;
    delete universe;
  }
  // A stillCounter of -1 marks a sleeping body. Both bodies must be up for a true result, so a
  // setter passes only if it wakes the two of them.
  bool awake() const { return body[0]->stillCounter != -1 && body[1]->stillCounter != -1; }
  void sleep() {
    for (ZandBody* b : body) ZandBodySleep(b, 0);
  }
  // Returns the friction stored inside the record, not a copy, so setters called on it act on the
  // constraint itself.
  KyConstraintFriction& friction(int k) { return record->core.friction[k]; }

  Ky::KyUniverse* universe = new Ky::KyUniverse();
  Ky::KyPart* part[2] = {};
  ZandBody* body[2] = {};
  // Borrowed from the constraint and not deleted here. It is kept separately so that a test can
  // still look at the record once the constraint is gone.
  ZandBaseConstraint* record = nullptr;
  Ky::KyConstraint* constraint = nullptr;
};

TEST_F(FrictionOnRecord, TheConstraintOwnsItsRecordsFrictions) {
  EXPECT_EQ(record->owner, constraint);
  EXPECT_EQ(constraint->getZanConstraint(), record);
  EXPECT_EQ(constraint->getAttachmentList().size(), 2u);
  EXPECT_TRUE(constraint->isOfClassType(267));
  for (int k = 0; k < 6; ++k) EXPECT_EQ(friction(k).getConstraint(), constraint);
}

TEST_F(FrictionOnRecord, ChangedValuesWakeEqualValuesDoNot) {
  struct Setter {
    const char* name;
    // Step 0 has to produce the default value and step 1 a different one, since the loop below
    // relies on that. For the static scale these are 1.0 and 2.0, for the flags false and true.
    void (*set)(KyConstraintFriction&, int step);
  };
  const Setter setters[] = {
      {"enabled", [](KyConstraintFriction& f, int s) { f.setEnabled(s % 2 == 1); }},
      {"maximum force", [](KyConstraintFriction& f, int s) { f.setMaxForce(s); }},
      {"loss", [](KyConstraintFriction& f, int s) { f.setLoss(0.5 * s); }},
      {"coefficient", [](KyConstraintFriction& f, int s) { f.setCoefficient(0.25 * s); }},
      {"static scale", [](KyConstraintFriction& f, int s) { f.setStaticFrictionScale(1.0 + s); }},
      {"proportional", [](KyConstraintFriction& f, int s) { f.setProportional(s % 2 == 1); }},
      {"part reference", [](KyConstraintFriction& f, int s) { f.setPartReferenceIndex(s % 2); }},
      {"last row", [](KyConstraintFriction& f, int s) { f.setLastStepRow(s); }},
  };
  for (const Setter& setter : setters) {
    SCOPED_TRACE(setter.name);
    // Each check starts from sleeping bodies, as the previous setter left them awake.
    sleep();
    setter.set(friction(2), 0);  // the default again
    EXPECT_FALSE(awake());
    setter.set(friction(2), 1);
    EXPECT_TRUE(awake());
    sleep();
    setter.set(friction(2), 1);
    EXPECT_FALSE(awake());
    // Puts the default back, so that every setter starts from the same friction and the checks
    // after the loop find default values.
    setter.set(friction(2), 0);
  }
  EXPECT_EQ(friction(2).getMaxForce(), 0.0);
  EXPECT_EQ(friction(2).getStaticFrictionScale(), 1.0);
}

TEST_F(FrictionOnRecord, WithoutWakeUpOnChangeSettersOnlyStore) {
  sleep();
  // The switch belongs to one friction: friction 1 of the same constraint still wakes the bodies
  // further down.
  friction(0).enableWakeUpOnChange(false);
  EXPECT_FALSE(friction(0).isWakeUpOnChangeEnabled());
  friction(0).setMaxForce(12.0);
  friction(0).setEnabled(true);
  EXPECT_EQ(friction(0).getMaxForce(), 12.0);
  EXPECT_TRUE(friction(0).getEnabled());
  EXPECT_FALSE(awake());
  // Nor does a friction wake a record outside the solve.
  friction(1).setMaxForce(3.0);
  EXPECT_TRUE(awake());
  sleep();
  constraint->enable(false);
  // Sleeping again after the disable leaves setMaxForce as the only call that could wake the
  // bodies before the check. Its 4.0 differs from the stored 3.0, so the value does count as
  // changed.
  sleep();
  friction(1).setMaxForce(4.0);
  EXPECT_FALSE(awake());
}

// Watches the record's proportional flag after each setter and lowers it again, counting raises.
class WatchedFriction : public KyConstraintFriction {
 public:
  // The base runs first, so watch() sees the flag as this setter left it. Being virtual, the
  // override also catches the calls that reset() makes, which is how the test counts the raises
  // inside it.
  void setEnabled(bool on) override {
    KyConstraintFriction::setEnabled(on);
    watch();
  }
  void setProportional(bool on) override {
    KyConstraintFriction::setProportional(on);
    watch();
  }
  void watch() {
    // The flag belongs to the record and is reached through a pointer, which may be null. Lowering
    // it after each raise lets the next one be seen, since a flag left up would hide it.
    bool* flag = getConstraintProportionalFlag();
    if (flag && *flag) {
      ++raises;
      *flag = false;
    }
  }
  int raises = 0;
};

TEST_F(FrictionOnRecord, ResettingAProportionalEnabledFrictionRaisesTheFlagOnce) {
  WatchedFriction watched;
  // This friction lies outside the record, so the flag and the constraint must be tied to it by
  // hand. Without the first no raise could be counted, and without the second it would have no
  // bodies to wake.
  watched.setConstraintProportionalFlag(&record->core.proportionalFriction);
  watched._setConstraint(constraint);
  watched.setProportional(true);
  // Turning proportional on raises the flag even while the friction is disabled. Enabling it
  // afterwards raises it again, because it is proportional by then.
  EXPECT_EQ(watched.raises, 1);
  watched.setEnabled(true);
  EXPECT_EQ(watched.raises, 2);
  watched.setStaticFrictionScale(2.0);
  watched.setMaxForce(5.0);
  watched.setLastStepRow(3);
  // Clears the count of the set-up calls, so that only raises from reset() remain.
  watched.raises = 0;
  sleep();
  watched.reset();
  EXPECT_EQ(watched.raises, 1);  // while disabling; turning proportional off raises nothing
  EXPECT_TRUE(awake());
  EXPECT_FALSE(watched.getEnabled());
  EXPECT_FALSE(watched.isProportional());
  EXPECT_EQ(watched.getStaticFrictionScale(), 1.0);
  EXPECT_EQ(watched.getMaxForce(), 0.0);
  EXPECT_EQ(watched.getLastStepRow(), 0);
  // Unties the local friction before it goes out of scope, as the constraint lives on until
  // TearDown.
  watched._setConstraint(nullptr);
}

TEST_F(FrictionOnRecord, EnablingANonProportionalFrictionLeavesTheFlag) {
  friction(4).setEnabled(true);
  // Enabling alone does not concern the proportional rows. The flag goes up only once the friction
  // is proportional as well.
  EXPECT_FALSE(record->core.proportionalFriction);
  friction(4).setProportional(true);
  EXPECT_TRUE(record->core.proportionalFriction);
}

TEST_F(FrictionOnRecord, CopyingValuesStaysWithinOneConstraint) {
  friction(0).setMaxForce(7.0);
  friction(0).setCoefficient(0.3);
  friction(1).copyValuesFrom(friction(0));
  EXPECT_EQ(friction(1).getMaxForce(), 7.0);
  EXPECT_EQ(friction(1).getCoefficient(), 0.3);
  // This friction has no constraint, so it does not share one with friction 2 and the copy is
  // refused: the target keeps 0.0 and not 99.0.
  KyConstraintFriction stranger;
  stranger.setMaxForce(99.0);
  friction(2).copyValuesFrom(stranger);
  EXPECT_EQ(friction(2).getMaxForce(), 0.0);
  // Source and target are the same object here, a case the copy has to tolerate.
  friction(2).copyValuesFrom(friction(2));
}

TEST_F(FrictionOnRecord, ADynamicsResetDropsLastRowsAndProportionalBounds) {
  // Friction 0 is proportional and friction 1 is not, with the same bound of 8.0, so the reset
  // shows which of the two bounds it drops.
  friction(0).setProportional(true);
  friction(0).setMaxForce(8.0);
  friction(0).setLastStepRow(4);
  friction(1).setMaxForce(8.0);
  friction(1).setLastStepRow(5);
  sleep();
  ZandConstraintResetDynamics(record);
  // The reset changes stored values without waking the bodies, although the same changes made
  // through the setters would.
  EXPECT_FALSE(awake());
  EXPECT_EQ(friction(0).getMaxForce(), 0.0);
  EXPECT_EQ(friction(1).getMaxForce(), 8.0);
  EXPECT_EQ(friction(0).getLastStepRow(), 0);
  EXPECT_EQ(friction(1).getLastStepRow(), 0);
}

TEST_F(FrictionOnRecord, TheConstraintLetsGoOfItsRecordWhenItGoes) {
  // A second hinge stays alive through the test so that the pool is not released with the first
  // one. The record is read after its constraint is deleted, which needs that memory to remain.
  Ky::KyHinge keepsThePool;
  delete constraint;
  // Keeps TearDown from deleting the constraint a second time.
  constraint = nullptr;
  // Back in the pool, pointing at nothing.
  EXPECT_EQ(record->core.innerType, -1);
  EXPECT_EQ(record->owner, nullptr);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(friction(k).getConstraint(), nullptr);
  friction(0).setMaxForce(2.0);  // no constraint left to wake
}

// Fields read by the row builders directly, in order after the virtual table pointer.
class FrictionLayout : public KyConstraintFriction {
 public:
  // A member of the derived class, because the fields are not accessible from the test itself.
  static std::vector<size_t> offsets() {
    // The list follows the declaration order of the fields, and the test compares neighbours in
    // it, so a field that is moved in the class has to be moved here too.
    return {offsetof(FrictionLayout, m_proportional), offsetof(FrictionLayout, m_enabled),
            offsetof(FrictionLayout, m_partReferenceIndex), offsetof(FrictionLayout, m_maxForce),
            offsetof(FrictionLayout, m_loss), offsetof(FrictionLayout, m_coefficient),
            offsetof(FrictionLayout, m_staticFrictionScale), offsetof(FrictionLayout, m_lastStepRow),
            offsetof(FrictionLayout, m_constraintProportionalFlag), offsetof(FrictionLayout, m_constraint),
            offsetof(FrictionLayout, m_wakeUpOnChange)};
  }
};

TEST(FrictionLayout, FieldsFollowTheVirtualTablePointerInOrder) {
  const std::vector<size_t> offsets = FrictionLayout::offsets();
  // The first field starts right after one pointer, which holds only while the class has a single
  // virtual table pointer and no field ahead of m_proportional.
  EXPECT_EQ(offsets.front(), sizeof(void*));
  // Only the order is checked. Padding between fields may vary, so exact offsets after the first
  // are left open.
  for (size_t i = 1; i < offsets.size(); ++i) EXPECT_GT(offsets[i], offsets[i - 1]) << i;
}

}  // namespace
