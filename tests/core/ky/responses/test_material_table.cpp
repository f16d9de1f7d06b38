// The material table: registration, removal and renumbering, revival, the default merge rule,
// live merging of contact materials, copies and merges of tables, and the table dump.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Ky/util/DumpFileHelper.h"
#include "Ky/responses/KyContactMaterial.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/responses/KyMaterialTable.h"
#include "KyFoundation/KyBase.h"
#include "KyHeapCount.h"
#include "../fixtures/KyMaterialTestSupport.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyBase;
using Ky::KyContactMaterial;
using Ky::KyMaterial;
using Ky::KyMaterialBase;
using Ky::KyMaterialTable;
using Ky::KySmartPtr;
using KyTest::ModeMaterial;
using Model = KyMaterialBase::FrictionModel;

constexpr auto kAxisPrimary = KyMaterialBase::kFrictionAxisLinearPrimary;
constexpr auto kAxisSecondary = KyMaterialBase::kFrictionAxisLinearSecondary;
// Setting a value on this axis reaches both axes above: a model and coefficient set through it are
// read back below on the secondary and the primary axis.
constexpr auto kAxisLinear = KyMaterialBase::kFrictionAxisLinear;

// Returns a std::string so that checks compare text rather than addresses. A null contact material
// becomes "(null)", which makes a failed lookup a readable mismatch instead of a string built from
// a null pointer.
std::string nameOf(const KyContactMaterial* c) { return c ? c->getName() : "(null)"; }

// GoogleTest builds a new fixture object for each test, so every TEST_F begins with a freshly
// constructed table and ids handed out in one test do not carry over to the next.
class MaterialTableLife : public ::testing::Test {
 protected:
  KyMaterialTable table;
};

TEST_F(MaterialTableLife, ANewTableHoldsDefaultAndItsContactMaterial) {
  ASSERT_EQ(table.getMaterialCount(), 1u);
  // The index is written as size_t{0} because a bare 0 also converts to a null pointer and could
  // not choose between the overloads taking an index and a name.
  KyMaterial* d = table.getMaterial(size_t{0});
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->getName(), "default");
  EXPECT_EQ(d->getID(), 0u);
  KySmartPtr<KyMaterial> fresh(new KyMaterial());
  // The fresh material gets the same name, so a failed comparison can only come from a property
  // whose value in the table differs from a new material's.
  fresh->setName("default");
  EXPECT_TRUE(*d == *fresh);
  EXPECT_EQ(table.getContactMaterials().getDimension(), 1u);
  EXPECT_EQ(nameOf(table.getContactMaterial(d, d)), "default+default");
  EXPECT_EQ(table.getMaterial("default"), d);
  EXPECT_EQ(table.getMaterial("nothing"), nullptr);
  EXPECT_EQ(table.getMaterial(static_cast<const char*>(nullptr)), nullptr);
}

// Follows ids through the life of a table. An id is the material's position, so it is dense:
// removal moves later materials down, and a material outside the table has id SIZE_MAX.
TEST_F(MaterialTableLife, RegisterRemoveRenumberAndRevive) {
  KyMaterial* def = table.getMaterial("default");
  // The default is changed before anything else is registered, because a material registered by
  // name starts from the default's current values. A must therefore come out with coefficient 0.7
  // and restitution 0.3, not with a new material's values.
  def->setFrictionModel(kAxisLinear, KyMaterialBase::kFrictionModelScaledBox);
  def->setFrictionCoefficient(kAxisLinear, 0.7);
  def->setRestitution(0.3);

  KyMaterial* a = table.registerMaterial("A");
  KyMaterial* b = table.registerMaterial("B");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->getID(), 1u);
  EXPECT_EQ(b->getID(), 2u);
  EXPECT_STREQ(a->getName(), "A");
  EXPECT_EQ(a->getFrictionModel(kAxisSecondary), KyMaterialBase::kFrictionModelScaledBox);
  EXPECT_EQ(a->getFrictionCoefficient(kAxisPrimary), 0.7);
  EXPECT_EQ(a->getRestitution(), 0.3);
  // Registering a name or an object the table already holds adds nothing and returns the held
  // object, so callers may register repeatedly.
  EXPECT_EQ(table.registerMaterial("A"), a);
  EXPECT_EQ(table.registerMaterial(a), a);

  // The expected names are symmetric: (2,1) and (1,2) are the same pair and both read "A+B". The
  // order in a name comes from the ids, not from the order of the arguments.
  const char* expected[3][3] = {{"default+default", "default+A", "default+B"},
                                {"default+A", "A+A", "A+B"},
                                {"default+B", "A+B", "B+B"}};
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) {
      const KyContactMaterial* c = table.getContactMaterial(i, j);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(nameOf(c), expected[i][j]);
      EXPECT_EQ(c->getFirstMaterial(), table.getMaterial(std::min(i, j)));  // the lower id first
      // Compares addresses, not values: lookup by ids and lookup by materials must reach the same
      // entry, otherwise a value set through one would be missed through the other.
      EXPECT_EQ(c, table.getContactMaterial(table.getMaterial(i), table.getMaterial(j)));
    }
  }
  EXPECT_EQ(table.getContactMaterial(3, 0), nullptr);
  EXPECT_EQ(a->getDependencies().size(), 3u);  // (0,1), (1,1), (1,2)
  // An id out of range gives the default material here, while the same kind of id gives null for a
  // contact material just above. Callers can't treat the two lookups alike.
  EXPECT_EQ(table.getMaterial(size_t{99}), def);

  KyMaterial* c = table.registerMaterial("C");
  EXPECT_EQ(c->getID(), 3u);
  // Holds a reference to B across the removal. The checks after it still read B's id and
  // dependencies, which must not depend on the table keeping the object alive.
  KySmartPtr<KyMaterial> holdB(b);
  ASSERT_TRUE(table.removeMaterial(b));
  EXPECT_EQ(b->getID(), SIZE_MAX);
  EXPECT_TRUE(b->getDependencies().empty());
  // C was registered with id 3 and moves down to 2 when B leaves, so an id remembered from before
  // a removal may name another material afterwards.
  EXPECT_EQ(c->getID(), 2u);
  EXPECT_EQ(table.getMaterial(size_t{2}), c);
  EXPECT_EQ(table.getMaterialCount(), 3u);
  EXPECT_EQ(table.getContactMaterials().getDimension(), 3u);
  EXPECT_EQ(nameOf(table.getContactMaterial(a, c)), "A+C");
  EXPECT_EQ(nameOf(table.getContactMaterial(c, c)), "C+C");
  EXPECT_FALSE(table.removeMaterial(b));  // no longer held
  EXPECT_EQ(table.getContactMaterial(b, c), table.getContactMaterial(def, c));  // stands for the default

  // Any KyBase can stand as the user of a material. While this one is registered, A is in use and
  // its removal is refused.
  KyBase geometry;
  a->registerUsage(&geometry);
  // Three refusals that must leave the table as it was: the default, a material in use, and null.
  // The count checked after them is still 3.
  EXPECT_FALSE(table.removeMaterial(def));
  EXPECT_FALSE(table.removeMaterial(a));
  EXPECT_FALSE(table.removeMaterial(nullptr));
  EXPECT_EQ(table.getMaterialCount(), 3u);

  // Cleared while used, A waits aside and comes back as the very object.
  KySmartPtr<KyMaterial> holdA(a);
  // With true the table keeps one material, whereas clear(false) in a later test leaves none. A
  // loses its id and its dependencies like a removed material, although its usage is still
  // registered.
  table.clear(true);
  EXPECT_EQ(table.getMaterialCount(), 1u);
  EXPECT_EQ(a->getID(), SIZE_MAX);
  EXPECT_TRUE(a->getDependencies().empty());
  KySmartPtr<KyMaterial> named(new KyMaterial());
  named->setName("A");
  named->setDamping(4.0);
  // The argument serves as a name and a set of values. The returned object is the old A, so
  // whoever still points to it stays valid, but it takes the damping of 4.0 from the material
  // passed in. Its id is 1, the next free position.
  EXPECT_EQ(table.registerMaterial(named.get()), a);
  EXPECT_EQ(a->getID(), 1u);
  EXPECT_EQ(a->getDamping(), 4.0);
  EXPECT_EQ(table.getMaterialCount(), 2u);
  EXPECT_EQ(nameOf(table.getContactMaterial(a, a)), "A+A");
  // Ends the usage while the geometry still exists. The geometry is a local of this test, and the
  // fixture's table with A in it outlives it.
  a->unregisterUsage(&geometry);
}

// The foreign material has id 1, and so has "mine" in this table. A lookup that trusted the id
// alone would return "mine+mine"; getting "default+default" shows that membership is checked as
// well.
TEST_F(MaterialTableLife, AMaterialOfAnotherTableIsLookedUpAsDefault) {
  KyMaterialTable other;
  other.registerMaterial("foreign");
  KyMaterial* f = other.getMaterial("foreign");
  ASSERT_EQ(f->getID(), 1u);
  table.registerMaterial("mine");
  EXPECT_EQ(nameOf(table.getContactMaterial(f, f)), "default+default");
  KyContactMaterial values;
  // Reading falls back to the default pair, but writing does not: a foreign material is refused,
  // so its values can't land on the default's contact material by accident.
  EXPECT_FALSE(table.setContactMaterial(f, f, values));
  EXPECT_FALSE(table.removeMaterial(f));
  // Registering it makes the table's own copy under its name.
  KyMaterial* copy = table.registerMaterial(f);
  EXPECT_NE(copy, f);
  EXPECT_STREQ(copy->getName(), "foreign");
  EXPECT_EQ(copy->getID(), 2u);
  EXPECT_EQ(f->getID(), 1u);
}

TEST_F(MaterialTableLife, AnEmptyTableAnswersNull) {
  KySmartPtr<KyMaterial> held(table.registerMaterial("A"));
  table.clear(false);
  EXPECT_EQ(held->getID(), SIZE_MAX);  // no table holds it any more
  EXPECT_TRUE(held->getDependencies().empty());
  // The first round checks a table emptied by clear, the second one emptied by assignment at the
  // end of the first. Both must answer alike.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(table.getMaterialCount(), 0u);
    EXPECT_EQ(table.getMaterial(size_t{0}), nullptr);
    EXPECT_EQ(table.getMaterial("default"), nullptr);
    EXPECT_EQ(table.getContactMaterial(size_t{0}, size_t{0}), nullptr);
    {
      // While the log is captured, the failed call logs its error and returns null, which lets the
      // text be checked. The same call after the loop, with no capture in place, throws instead.
      // The braces end the capture before the rest of the round.
      KyTest::LogCapture log;
      EXPECT_EQ(table.getContactMaterial(nullptr, nullptr), nullptr);
      ASSERT_EQ(log.count(Ky::KY_LOG_ERROR), 1u);
      const std::string line = log.texts(Ky::KY_LOG_ERROR)[0];
      // A match of rfind limited to position 0 means that the line starts with this text.
      EXPECT_EQ(line.rfind("KyMaterialTable.cpp: ", 0), 0u) << line;
      EXPECT_NE(line.find(": Invalid materials.\n"), std::string::npos) << line;
    }
    KySmartPtr<KyMaterial> m(new KyMaterial());
    EXPECT_FALSE(table.removeMaterial(m.get()));
    KyMaterialTable copy;
    copy = table;  // assigned from an empty table: empty too
    table = copy;
  }
  // The default handler raises the failed assertion in the caller.
  EXPECT_THROW(table.getContactMaterial(nullptr, nullptr), std::runtime_error);
  // Registering by name on an empty table starts from reset values.
  KyMaterial* first = table.registerMaterial("first");
  // With no default in the table the first registered material takes id 0, so id 0 does not by
  // itself mean the material named "default".
  EXPECT_EQ(first->getID(), 0u);
  EXPECT_EQ(nameOf(table.getContactMaterial(first, first)), "first+first");
}

TEST_F(MaterialTableLife, ExtendingNamesTheNewMaterials) {
  // The argument is the number of materials wanted, not the number to add: from 1 it goes to 3,
  // and the two new ones are named after their ids, 1 and 2.
  table.extendContactPropertyTable(3);
  ASSERT_EQ(table.getMaterialCount(), 3u);
  EXPECT_STREQ(table.getMaterial(size_t{2})->getName(), "Material (2)");
  EXPECT_EQ(table.getMaterial(size_t{2})->getID(), 2u);
  EXPECT_EQ(nameOf(table.getContactMaterial(1, 2)), "Material (1)+Material (2)");
  // A target below the current count is ignored, so extending never shrinks the table here.
  table.extendContactPropertyTable(0);
  EXPECT_EQ(table.getMaterialCount(), 3u);
}

// One axis of the default merge: two materials' values on axis 0 and what the contact gets.
struct AxisValues {
  Model model;
  // The initializers below follow this order. The box row 0.9, 2, 0.02, 0.8, 0.1 reads as
  // coefficient 0.9, force 2, slip 0.02, static scale 0.8 and slide 0.1.
  double coefficient, force, slip, scale, slide;
};

struct AxisCase {
  const char* what;
  AxisValues first, second, merged;
};

// Writes the primary axis alone. The secondary one stays as constructed, which lets the merge test
// check that one axis does not leak into the other.
void setAxis(KyMaterial& m, const AxisValues& v) {
  m.setFrictionModel(kAxisPrimary, v.model);
  m.setFrictionCoefficient(kAxisPrimary, v.coefficient);
  m.setBoxFrictionForce(kAxisPrimary, v.force);
  m.setSlip(kAxisPrimary, v.slip);
  m.setStaticFrictionScale(kAxisPrimary, v.scale);
  m.setSlide(kAxisPrimary, v.slide);
}

// Calls the merge rule directly, with no table. For two different models, one outranks the other
// whichever side it is on, and its values are taken whole rather than mixed: neutral with box
// gives box's coefficient 0.9, not the smaller 0.1.
TEST(DefaultMerge, FrictionAxesFollowTheModelRanks) {
  // These seven rows differ from one another in every column, so a value taken from the wrong
  // material can't pass unnoticed.
  const AxisValues neutral{KyMaterialBase::kFrictionModelNeutral, 0.1, 1, 0.01, 0.5, 0.4};
  const AxisValues box{KyMaterialBase::kFrictionModelBox, 0.9, 2, 0.02, 0.8, 0.1};
  const AxisValues none{KyMaterialBase::kFrictionModelNone, 0.3, 3, 0.03, 0.7, 0.2};
  const AxisValues scaled{KyMaterialBase::kFrictionModelScaledBox, 0.6, 4, 0.04, 0.6, 0.3};
  const AxisValues low{KyMaterialBase::kFrictionModelBoxProportionalLow, 0.5, 5, 0.05, 0.9, 0.0};
  const AxisValues high{KyMaterialBase::kFrictionModelBoxProportionalHigh, 0.4, 6, 0.06, 1.0, 0.5};
  const AxisValues fast{KyMaterialBase::kFrictionModelScaledBoxFast, 0.2, 7, 0.07, 0.3, 0.6};
  // The winner's values on the axis, with the slide of the two that is larger in size: a belt
  // run backwards keeps its negative speed.
  const AxisValues backwards{KyMaterialBase::kFrictionModelNeutral, 0.1, 1, 0.01, 0.5, -0.4};
  // Slide is passed separately because it does not follow the winning model. For neutral and box
  // it is 0.4, since 0.4 exceeds 0.1; for backwards and box it is -0.4; for backwards and high it
  // is 0.5, the larger in size.
  auto wins = [](AxisValues w, double slide) { return AxisValues{w.model, w.coefficient, w.force, w.slip, w.scale, slide}; };
  const std::vector<AxisCase> cases = {
      {"neutral, box", neutral, box, wins(box, 0.4)},
      {"box, neutral", box, neutral, wins(box, 0.4)},
      {"none, box", none, box, wins(none, 0.2)},
      {"scaled, none", scaled, none, wins(none, 0.3)},
      {"none, neutral", none, neutral, wins(none, 0.4)},
      {"none, low", none, low, wins(none, 0.2)},
      {"box, scaled", box, scaled, wins(scaled, 0.3)},
      {"scaled, box", scaled, box, wins(scaled, 0.3)},
      {"high, low", high, low, wins(low, 0.5)},
      {"low, high", low, high, wins(low, 0.5)},
      {"fast, box", fast, box, wins(fast, 0.6)},
      {"fast, scaled", fast, scaled, wins(scaled, 0.6)},
      {"backwards, box", backwards, box, wins(box, -0.4)},
      {"box, backwards", box, backwards, wins(box, -0.4)},
      {"backwards, high", backwards, high, wins(high, 0.5)},
      // Equal models: min coefficient, min force, max slip, min static scale, max slide.
      {"box, box", box, AxisValues{KyMaterialBase::kFrictionModelBox, 0.5, 9, 0.01, 0.95, 0.7},
       AxisValues{KyMaterialBase::kFrictionModelBox, 0.5, 2, 0.02, 0.8, 0.7}},
  };
  for (const AxisCase& c : cases) {
    KySmartPtr<KyMaterial> a(new KyMaterial()), b(new KyMaterial());
    setAxis(*a, c.first);
    setAxis(*b, c.second);
    // A new output for each case, so nothing written by an earlier merge can satisfy the checks or
    // disturb the untouched axis.
    KyContactMaterial out;
    KyMaterialTable::defaultMergeMaterialFn(a.get(), b.get(), &out);
    // Exact comparison of doubles is right here: the rule picks one of the two inputs and computes
    // nothing, so no rounding can arise.
    EXPECT_EQ(out.getFrictionModel(kAxisPrimary), c.merged.model) << c.what;
    EXPECT_EQ(out.getFrictionCoefficient(kAxisPrimary), c.merged.coefficient) << c.what;
    EXPECT_EQ(out.getBoxFrictionForce(kAxisPrimary), c.merged.force) << c.what;
    EXPECT_EQ(out.getSlip(kAxisPrimary), c.merged.slip) << c.what;
    EXPECT_EQ(out.getStaticFrictionScale(kAxisPrimary), c.merged.scale) << c.what;
    EXPECT_EQ(out.getSlide(kAxisPrimary), c.merged.slide) << c.what;
    // Untouched axes stay at None with default values.
    EXPECT_EQ(out.getFrictionModel(kAxisSecondary), KyMaterialBase::kFrictionModelNone) << c.what;
  }
}

// Restitution, its threshold, compliance and damping come together from the more compliant
// material, and on a tie from the second: 0.001 against 0.001 takes b, 0.002 against 0.001 takes
// a. Adhesion is chosen apart, as the larger of the two.
TEST(DefaultMerge, ScalarsAdhesionAndIntegratedDisplacement) {
  struct ScalarCase {
    double firstCompliance, secondCompliance;
    bool fromFirst;
  };
  for (const ScalarCase& s : {ScalarCase{0.001, 0.001, false}, ScalarCase{0.002, 0.001, true},
                              ScalarCase{0.0, 0.001, false}}) {
    KySmartPtr<KyMaterial> a(new KyMaterial()), b(new KyMaterial());
    a->setCompliance(s.firstCompliance);
    a->setRestitution(0.1);
    a->setRestitutionThreshold(0.01);
    a->setDamping(1.0);
    a->setAdhesiveForce(5.0);
    b->setCompliance(s.secondCompliance);
    b->setRestitution(0.2);
    b->setRestitutionThreshold(0.02);
    b->setDamping(2.0);
    b->setAdhesiveForce(3.0);
    KyContactMaterial out;
    // The output's own address serves as a recognizable value. The merge must leave user data
    // alone, since it belongs to whoever set it on the contact material.
    out.setUserData(&out);
    KyMaterialTable::defaultMergeMaterialFn(a.get(), b.get(), &out);
    const KyMaterial& w = s.fromFirst ? *a : *b;
    EXPECT_EQ(out.getRestitution(), w.getRestitution());
    EXPECT_EQ(out.getRestitutionThreshold(), w.getRestitutionThreshold());
    EXPECT_EQ(out.getCompliance(), w.getCompliance());
    EXPECT_EQ(out.getDamping(), w.getDamping());
    // Stays 5.0 in all three cases, also where b supplies the other scalars and has an adhesion of
    // 3.0.
    EXPECT_EQ(out.getAdhesiveForce(), 5.0);
    EXPECT_EQ(out.getUserData(), &out);
    EXPECT_STREQ(out.getName(), "");
  }
  using Mode = KyMaterial::IntegratedDisplacementMode;
  struct ModeCase {
    Mode first, second;
    bool before, after;
  };
  // In each row the flag starts as the opposite of the expected result, so a merge that left it
  // unwritten would fail. Activated wins over neutral and deactivated, but gives way to never.
  const ModeCase modes[] = {
      {KyMaterial::kIntegratedDisplacementNeutral, KyMaterial::kIntegratedDisplacementActivated, false, true},
      {KyMaterial::kIntegratedDisplacementActivated, KyMaterial::kIntegratedDisplacementDeactivated, false, true},
      {KyMaterial::kIntegratedDisplacementActivated, KyMaterial::kIntegratedDisplacementNever, true, false},
      {KyMaterial::kIntegratedDisplacementDeactivated, KyMaterial::kIntegratedDisplacementNeutral, true, false},
  };
  for (const ModeCase& m : modes) {
    KySmartPtr<ModeMaterial> a(new ModeMaterial()), b(new ModeMaterial());
    a->setMode(m.first);
    b->setMode(m.second);
    KyContactMaterial out;
    out.setIntegratedSlipDisplacement(m.before);
    KyMaterialTable::defaultMergeMaterialFn(a.get(), b.get(), &out);
    EXPECT_EQ(out.getIntegratedSlipDisplacement(), m.after) << m.first << " " << m.second;
  }
}

// An unlocked contact material is merged again whenever one of its materials changes. A value set
// on it directly locks it, and from then on it keeps both its values and its name.
TEST(LiveMerging, ContactMaterialsFollowTheirMaterialsUntilLocked) {
  KyMaterialTable table;
  KyMaterial* a = table.registerMaterial("A");
  KyMaterial* b = table.registerMaterial("B");
  a->setFrictionModel(kAxisPrimary, KyMaterialBase::kFrictionModelBox);
  a->setBoxFrictionForce(kAxisPrimary, 2.0);
  b->setFrictionModel(kAxisPrimary, KyMaterialBase::kFrictionModelNeutral);
  KyContactMaterial* ab = table.getContactMaterial(a, b);
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab->getFrictionModel(kAxisPrimary), KyMaterialBase::kFrictionModelBox);
  EXPECT_EQ(ab->getBoxFrictionForce(kAxisPrimary), 2.0);
  a->setBoxFrictionForce(kAxisPrimary, 5.0);
  EXPECT_EQ(ab->getBoxFrictionForce(kAxisPrimary), 5.0);
  EXPECT_FALSE(ab->isLocked());  // the merge's own writes never lock

  ab->setFrictionCoefficient(kAxisPrimary, 0.25);
  EXPECT_TRUE(ab->isLocked());
  a->setBoxFrictionForce(kAxisPrimary, 7.0);
  // A rename is a change like any other: the locked pair keeps "A+B", the unlocked one becomes
  // "A2+A2", and lookup by name finds the material under its new name at once.
  a->setName("A2");
  EXPECT_EQ(ab->getBoxFrictionForce(kAxisPrimary), 5.0);
  EXPECT_STREQ(ab->getName(), "A+B");
  EXPECT_EQ(table.getContactMaterial(a, a)->getBoxFrictionForce(kAxisPrimary), 7.0);  // unlocked ones follow
  EXPECT_STREQ(table.getContactMaterial(a, a)->getName(), "A2+A2");
  EXPECT_EQ(table.getMaterial("A2"), a);
  // Unlocking merges immediately, without waiting for the next change. The force catches up from 5
  // to 7, and the hand-set coefficient of 0.25 is lost, returning to the materials' 0.
  ab->setLocked(false);
  EXPECT_EQ(ab->getBoxFrictionForce(kAxisPrimary), 7.0);
  EXPECT_EQ(ab->getFrictionCoefficient(kAxisPrimary), 0.0);
  EXPECT_STREQ(ab->getName(), "A2+B");
  EXPECT_FALSE(ab->isLocked());

  // Values set through the table last until the materials next change, unless locked.
  KyContactMaterial values;
  values.setRestitution(0.9);
  // Clears the lock explicitly, since a setter on a contact material locks it. The lock state
  // travels with the values into the table, so it decides how long they last.
  values.setLocked(false);
  // Given as (b, a), yet it reaches the same entry as (a, b). That entry is overwritten in place,
  // so the pointer ab remains valid.
  EXPECT_TRUE(table.setContactMaterial(b, a, values));
  EXPECT_EQ(ab->getRestitution(), 0.9);
  b->setSlide(kAxisPrimary, 0.1);
  EXPECT_EQ(ab->getRestitution(), 0.0);
  values.setLocked(true);
  EXPECT_TRUE(table.setContactMaterial(a, b, values));
  b->setSlide(kAxisPrimary, 0.2);
  EXPECT_EQ(ab->getRestitution(), 0.9);
  EXPECT_FALSE(table.setContactMaterial(nullptr, b, values));
}

// A merge rule of the host's, for swapping in.
void harshMerge(const KyMaterial*, const KyMaterial*, KyContactMaterial* out) { out->setRestitution(1.0); }

// The merge rule is static and so shared by all tables in the process, not a setting of this one.
TEST(LiveMerging, TheMergeRuleCanBeSwapped) {
  KyMaterialTable table;
  KyMaterial* a = table.registerMaterial("A");
  KyMaterialTable::setMergeMaterialFn(&harshMerge);
  KyMaterialTable::setMergeMaterialFn(nullptr);  // keeps the current one
  EXPECT_EQ(KyMaterialTable::getMergeMaterialFn(), &harshMerge);
  // This change makes the table merge again, now with the swapped rule. That rule writes
  // restitution alone, so A's damping of 0.5 does not reach the contact material, which reads 0.
  a->setDamping(0.5);
  EXPECT_EQ(table.getContactMaterial(a, a)->getRestitution(), 1.0);
  EXPECT_EQ(table.getContactMaterial(a, a)->getDamping(), 0.0);
  // Puts the default rule back, without which later tests in this process would merge with the
  // harsh one. The checks above are EXPECT, which continue after a failure, so this line is still
  // reached.
  KyMaterialTable::setMergeMaterialFn(&KyMaterialTable::defaultMergeMaterialFn);
  a->setDamping(0.6);
  EXPECT_EQ(table.getContactMaterial(a, a)->getDamping(), 0.6);
}

TEST(TableCopies, AssignmentCopiesMaterialsAndContactValues) {
  KyMaterialTable source;
  KyMaterial* a = source.registerMaterial("A");
  source.registerMaterial("B");
  a->setCompliance(0.01);
  KyContactMaterial* locked = source.getContactMaterial(size_t{1}, size_t{2});
  // Setting the adhesion also locks the pair. Automatic locking is switched off only afterwards,
  // so the lock is already in place to be copied.
  locked->setAdhesiveForce(8.0);
  locked->setClampFrictionBoundsToEllipse(false);
  locked->setAutomaticLocking(false);

  KyMaterialTable copy(source);
  ASSERT_EQ(copy.getMaterialCount(), 3u);
  // The copy must own separate objects with equal values and the same ids; shared materials would
  // let a change in one table reach the other.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(copy.getMaterial(i), source.getMaterial(i));
    EXPECT_TRUE(*copy.getMaterial(i) == *source.getMaterial(i));
    EXPECT_EQ(copy.getMaterial(i)->getID(), i);
  }
  const KyContactMaterial* c = copy.getContactMaterial(size_t{1}, size_t{2});
  EXPECT_EQ(c->getAdhesiveForce(), 8.0);
  EXPECT_TRUE(c->isLocked());
  EXPECT_FALSE(c->getClampFrictionBoundsToEllipse());
  EXPECT_TRUE(c->isAutomaticLocking());  // stays the copy's own
  EXPECT_EQ(c->getFirstMaterial(), copy.getMaterial(size_t{1}));
  // The copy's materials drive the copy's contact materials only.
  copy.getMaterial("A")->setDamping(3.0);
  EXPECT_EQ(copy.getContactMaterial(size_t{1}, size_t{1})->getDamping(), 3.0);
  EXPECT_EQ(source.getContactMaterial(size_t{1}, size_t{1})->getDamping(), 0.0);
  // Assigning a table to itself must not empty it, as clearing the target before reading the
  // source would.
  copy = copy;
  EXPECT_EQ(copy.getMaterialCount(), 3u);
}

// Materials are matched by name. An existing one keeps its object and takes the other's values,
// and an unknown one is added at the end with the next id.
TEST(TableCopies, MergeTakesMaterialsByNameAndLockedContactMaterials) {
  KyMaterialTable mine;
  KyMaterial* ice = mine.registerMaterial("ice");
  KyMaterialTable other;
  KyMaterial* otherIce = other.registerMaterial("ice");
  other.registerMaterial("tar");
  otherIce->setRestitution(0.4);
  KyContactMaterial* otherPair = other.getContactMaterial(size_t{1}, size_t{2});
  otherPair->setAdhesiveForce(9.0);  // locks it
  KyContactMaterial* otherIceIce = other.getContactMaterial(size_t{1}, size_t{1});

  mine.merge(other);
  ASSERT_EQ(mine.getMaterialCount(), 3u);
  EXPECT_EQ(mine.getMaterial("ice"), ice);
  EXPECT_EQ(ice->getRestitution(), 0.4);
  KyMaterial* tar = mine.getMaterial("tar");
  ASSERT_NE(tar, nullptr);
  EXPECT_EQ(tar->getID(), 2u);
  const KyContactMaterial* pair = mine.getContactMaterial(ice, tar);
  EXPECT_EQ(pair->getAdhesiveForce(), 9.0);
  EXPECT_TRUE(pair->isLocked());
  EXPECT_STREQ(pair->getName(), "ice+tar");
  // Unlocked pairs keep what the merge rule makes of the updated materials.
  EXPECT_FALSE(otherIceIce->isLocked());
  // The 0.4 was not copied from the other table's pair, which is unlocked. It results from merging
  // the updated ice with itself.
  EXPECT_EQ(mine.getContactMaterial(ice, ice)->getRestitution(), 0.4);
  EXPECT_FALSE(mine.getContactMaterial(ice, ice)->isLocked());
}

TEST(TableDump, OneFileHoldsEveryMaterialAndContactMaterial) {
  KyMaterialTable table;
  KyMaterial* a = table.registerMaterial("A");
  a->setFrictionModel(kAxisPrimary, KyMaterialBase::kFrictionModelBox);
  const std::string path = KyTest::dumpPath("table");
  const std::string inner = KyTest::dumpPath("table_inner");
  {
    // While this helper has its file open, a dump given another path writes into the open file, so
    // the inner path is never created. The block ends before the file is read, closing it first.
    Ky::DumpFileHelper outer(path.c_str());
    table.dump(inner.c_str());
  }
  EXPECT_FALSE(KyTest::fileExists(inner));
  // Two materials give three entries, not four, because a pair is written once with the lower id
  // first. The objects' own parts come from dumping them separately, so this test fixes the
  // headings and the order around them.
  const std::string expected =
      "====== Beginning the material table ========= \n\n"
      "Number of registered material 2\n\n"
      "Name:                        default\t\t ID =     0\n\n" +
      KyTest::dumpText(*table.getMaterial(size_t{0}), "m0") +
      "Name:                              A\t\t ID =     1\n\n" + KyTest::dumpText(*a, "m1") +
      "\n\n====== Material table Entries ========= \n\n\n\n"
      "\nentry (  0,   0)             default      default     :\n" +
      KyTest::dumpText(*table.getContactMaterial(size_t{0}, size_t{0}), "c00") +
      "\nentry (  0,   1)             default      A           :\n" +
      KyTest::dumpText(*table.getContactMaterial(size_t{0}, size_t{1}), "c01") +
      "\nentry (  1,   1)             A            A           :\n" +
      KyTest::dumpText(*table.getContactMaterial(size_t{1}, size_t{1}), "c11");
  EXPECT_EQ(KyTest::readFile(path), expected);
  // On its own the table dump opens the file once: its inner dumps append to it.
  const std::string alone = KyTest::dumpPath("table_alone");
  table.dump(alone.c_str());
  EXPECT_EQ(KyTest::readFile(alone), expected);
}

// The 16 registered materials and the default make 17, hence 289 ordered pairs. Two lookups for
// each pair must find 578 entries without touching the heap.
TEST(TableLookups, AllocateNothing) {
  KyMaterialTable table;
  for (int i = 0; i < 16; ++i) table.registerMaterial(("m" + std::to_string(i)).c_str());
  std::vector<KyMaterial*> materials;
  for (size_t i = 0; i < table.getMaterialCount(); ++i) materials.push_back(table.getMaterial(i));
  const auto& contacts = table.getContactMaterials();
  contacts.getEntry(0, 0);  // the first call may set up what it keeps
  // Both counters start after the table and the list of materials are built, since filling those
  // allocates. The heap count covers this thread alone, so work elsewhere can't disturb it.
  KyTest::MemoryApiCounter memory;
  KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
  size_t found = 0;
  for (KyMaterial* x : materials) {
    for (KyMaterial* y : materials) {
      // Each successful lookup adds 1. The final count proves that the loop really found its
      // entries, so that allocating nothing can't be the result of failed lookups.
      found += table.getContactMaterial(x, y) != nullptr;
      found += contacts.getEntry(x->getID(), y->getID()) != nullptr;
    }
  }
  EXPECT_EQ(heap.stop(), 0u);
  EXPECT_EQ(memory.allocations(), 0u);
  EXPECT_EQ(found, 2 * materials.size() * materials.size());
}

}  // namespace
