// The named material: values through copies, re-merging its contact materials, the usage
// registry and the exact text of the material, contact-material and nested dumps.
#include <gtest/gtest.h>

#include <string>

#include "Ky/util/DumpFileHelper.h"
#include "Ky/responses/KyContactMaterial.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/responses/KyMaterialTable.h"
#include "KyFoundation/KyBase.h"
#include "../fixtures/KyMaterialTestSupport.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyBase;
using Ky::KyContactMaterial;
using Ky::KyMaterial;
using Ky::KyMaterialBase;
using Ky::KySmartPtr;
using KyTest::ModeMaterial;

// Covers a named material from its default state through assignment, merging into contact
// materials, usage tracking and text dumps. A material keeps a list of dependent contact materials
// and re-merges the unlocked ones when its name or friction values change. Separately it counts
// registered users, whose entries end when they are deleted. The dump tests compare whole texts
// and check that nested dumps share one file through a reference count that returns to zero.
constexpr auto kLinear = KyMaterialBase::kFrictionAxisLinear;
constexpr auto kPrimary = KyMaterialBase::kFrictionAxisLinearPrimary;
constexpr auto kSecondary = KyMaterialBase::kFrictionAxisLinearSecondary;

// Enters itself in both materials' dependency lists, without which a later change of either would
// not reach it. The entries are raw pointers to this object, so the test that uses it removes them
// before its locals are destroyed.
class ContactOf : public KyContactMaterial {
 public:
  ContactOf(KyMaterial* a, KyMaterial* b) : KyContactMaterial(a, b) {
    a->_addDependency(this);
    b->_addDependency(this);
  }
};

TEST(Material, StartsUnregisteredNeutralAndUnused) {
  KySmartPtr<KyMaterial> m(new KyMaterial());
  EXPECT_STREQ(m->getClassName(), "KyMaterial");
  EXPECT_STREQ(m->getName(), "");
  // SIZE_MAX stands for "no ID" until a material is registered.
  EXPECT_EQ(m->getID(), SIZE_MAX);
  EXPECT_EQ(m->getIntegratedDisplacementMode(), KyMaterial::kIntegratedDisplacementNeutral);
  EXPECT_TRUE(m->getDependencies().empty());
  EXPECT_FALSE(m->isRegisteredAsUsed());
  EXPECT_EQ(m->getMaterialOrigin(), nullptr);
  EXPECT_EQ(m->getMaterialOriginFilename(), "");
}

// The linear axis is a shorthand for primary and secondary together. A write goes to both, but a
// read can return one value only and takes the primary's, so a later write to the secondary alone
// stays invisible through it.
TEST(Material, LinearAxisWritesBothAndReadsThePrimary) {
  KySmartPtr<KyMaterial> m(new KyMaterial());
  m->setSlip(kLinear, 0.2);
  EXPECT_EQ(m->getSlip(kPrimary), 0.2);
  EXPECT_EQ(m->getSlip(kSecondary), 0.2);
  m->setSlide(kSecondary, 0.7);
  EXPECT_EQ(m->getSlide(kLinear), 0.0);  // the primary's value
}

TEST(Material, AssignmentCopiesValuesModeAndOriginButNotNameOrID) {
  KySmartPtr<ModeMaterial> a(new ModeMaterial("a"));
  KySmartPtr<ModeMaterial> b(new ModeMaterial("b"));
  a->setMode(KyMaterial::kIntegratedDisplacementNever);
  a->setCompliance(0.25);
  a->setFrictionModel(kLinear, KyMaterialBase::kFrictionModelScaledBox);
  // Any distinct non-null pointer will do here: the test only compares it after the copy and never
  // reads through it.
  auto* origin = reinterpret_cast<Ky::KyPersistence::KyFile*>(a.get());
  a->_setMaterialOrigin(origin);
  a->_setMaterialOriginFilename("surfaces.kyx");
  // The cast selects KyMaterial's own assignment, the one under test, rather than that of the
  // derived ModeMaterial.
  static_cast<KyMaterial&>(*b) = *a;
  EXPECT_STREQ(b->getName(), "b");
  EXPECT_EQ(b->getCompliance(), 0.25);
  // The model was written through the linear axis, so finding it on the secondary shows that every
  // axis is copied, not just the primary.
  EXPECT_EQ(b->getFrictionModel(kSecondary), KyMaterialBase::kFrictionModelScaledBox);
  EXPECT_EQ(b->getIntegratedDisplacementMode(), KyMaterial::kIntegratedDisplacementNever);
  EXPECT_EQ(b->getMaterialOrigin(), origin);
  EXPECT_EQ(b->getMaterialOriginFilename(), "surfaces.kyx");
  // Equal values under different names are not equal materials.
  EXPECT_TRUE(*a != *b);
  b->setName("a");
  EXPECT_TRUE(*a == *b);
}

// Two contact materials hang on the same pair, one free and one locked. Both get their name
// "steel+ice" at construction; from then on only the free one follows changes of its parents.
TEST(Material, EveryChangeReMergesUnlockedContactMaterialsOnly) {
  KySmartPtr<KyMaterial> a(new KyMaterial()), b(new KyMaterial());
  a->setName("steel");
  b->setName("ice");
  ContactOf followed(a.get(), b.get());
  ContactOf locked(a.get(), b.get());
  // The lock has to come before the first change, so that the locked one keeps its initial
  // coefficient 0.
  locked.setLocked(true);
  a->setFrictionModel(kPrimary, KyMaterialBase::kFrictionModelScaledBox);
  a->setFrictionCoefficient(kPrimary, 0.6);
  EXPECT_EQ(followed.getFrictionModel(kPrimary), KyMaterialBase::kFrictionModelNone);  // None beats every model
  // Now both parents use the scaled box, so the merged model changes from none to that, and of the
  // coefficients 0.6 and 0.8 the contact takes 0.6.
  b->setFrictionModel(kPrimary, KyMaterialBase::kFrictionModelScaledBox);
  b->setFrictionCoefficient(kPrimary, 0.8);
  EXPECT_EQ(followed.getFrictionModel(kPrimary), KyMaterialBase::kFrictionModelScaledBox);
  EXPECT_EQ(followed.getFrictionCoefficient(kPrimary), 0.6);
  EXPECT_FALSE(followed.isLocked());  // the merge's own writes never lock
  EXPECT_EQ(locked.getFrictionCoefficient(kPrimary), 0.0);
  a->setName("rusty");
  EXPECT_STREQ(followed.getName(), "rusty+ice");
  EXPECT_STREQ(locked.getName(), "steel+ice");
  // reset and user data tell nobody.
  a->reset();
  // After the reset the material no longer holds 0.6, but the contact still does, because no merge
  // was triggered.
  a->setUserData(a.get());
  EXPECT_EQ(followed.getFrictionCoefficient(kPrimary), 0.6);
  // The contact materials were declared after a and b and so are destroyed first; taking them off
  // the lists by then leaves no pointers to dead objects.
  a->_removeDependency(&followed);
  a->_removeDependency(&locked);
  b->_removeDependency(&followed);
  b->_removeDependency(&locked);
  EXPECT_TRUE(a->getDependencies().empty());
}

// Adding twice keeps one entry, so a single removal is enough, and removing something that is not
// listed does nothing.
TEST(Material, DependenciesAreListedOnce) {
  KySmartPtr<KyMaterial> a(new KyMaterial());
  KyContactMaterial c;
  a->_addDependency(&c);
  a->_addDependency(&c);
  EXPECT_EQ(a->getDependencies().size(), 1u);
  a->_removeDependency(&c);
  a->_removeDependency(&c);
  EXPECT_TRUE(a->getDependencies().empty());
}

// Users are keyed by their address: a dead user's entry can no longer hide a live one.
TEST(MaterialUsage, ADeadUserNeverHidesOrDoublesLiveOnes) {
  KySmartPtr<KyMaterial> m(new KyMaterial());
  KyBase* u1 = new KyBase();
  KyBase* u2 = new KyBase();
  KyBase* u3 = new KyBase();
  m->registerUsage(u1);
  m->registerUsage(u2);
  m->registerUsage(u3);
  // Deleting a user ends its registration without a call to unregisterUsage(). The entries of u1
  // and u3 must survive this, and the material stays in use until the last of them is gone.
  delete u2;
  EXPECT_TRUE(m->isRegisteredAsUsed());
  m->unregisterUsage(u1);
  EXPECT_TRUE(m->isRegisteredAsUsed());
  m->unregisterUsage(u3);
  EXPECT_FALSE(m->isRegisteredAsUsed());
  delete u1;
  delete u3;
}

// One user may register several times, and each unregistration takes back one: two minus one
// leaves the material in use. Deleting the user drops whatever count remains.
TEST(MaterialUsage, CountsPerUserAndEndsWithTheUser) {
  KySmartPtr<KyMaterial> m(new KyMaterial());
  KyBase* user = new KyBase();
  m->registerUsage(user);
  m->registerUsage(user);
  m->unregisterUsage(user);
  EXPECT_TRUE(m->isRegisteredAsUsed());
  delete user;
  EXPECT_FALSE(m->isRegisteredAsUsed());
  // A new object at a dead user's address starts from nothing.
  KyBase* next = new KyBase();
  m->registerUsage(next);
  m->unregisterUsage(next);
  EXPECT_FALSE(m->isRegisteredAsUsed());
  m->unregisterUsage(next);  // not registered: nothing
  delete next;
}

TEST(MaterialUsage, ANullUserNeverCounts) {
  KySmartPtr<KyMaterial> m(new KyMaterial());
  m->registerUsage(nullptr);
  m->registerUsage(nullptr);
  EXPECT_FALSE(m->isRegisteredAsUsed());
  KyBase user;
  m->registerUsage(&user);
  // If null shared the count of a real user, these two calls would take it below its single
  // registration.
  m->unregisterUsage(nullptr);
  m->unregisterUsage(nullptr);
  EXPECT_TRUE(m->isRegisteredAsUsed());
  m->unregisterUsage(&user);
  EXPECT_FALSE(m->isRegisteredAsUsed());
}

// The five scalar lines of a material with the default values.
const std::string kDefaultScalars =
    "restitution                              0\n"
    "velThreshold                         0.001\n"
    "compliance                               0\n"
    "damping                                  0\n"
    "max_adhesive_force                       0\n";

// A friction axis whose model is none is left out of the dump, so only the scalars and the
// displacement mode remain.
TEST(MaterialDump, AFreshMaterialWritesNoAxisLine) {
  KySmartPtr<KyMaterial> m(new KyMaterial());
  EXPECT_EQ(KyTest::dumpText(*m, "fresh"), kDefaultScalars + "integrated displacement: \t Neutral \n\n");
}

// The model decides how an axis is written: box gives a maximum force, the scaled box a
// coefficient and the proportional box a maximum acceleration, followed by slip, slide and static
// friction scale.
TEST(MaterialDump, EachFrictionModelWritesItsParameters) {
  KySmartPtr<ModeMaterial> m(new ModeMaterial("m"));
  m->setFrictionModel(kPrimary, KyMaterialBase::kFrictionModelBox);
  m->setBoxFrictionForce(kPrimary, 2.5);
  m->setSlip(kPrimary, 0.1);
  m->setSlide(kPrimary, 0.2);
  m->setStaticFrictionScale(kPrimary, 0.9);
  m->setFrictionModel(KyMaterialBase::kFrictionAxisAngularNormal, KyMaterialBase::kFrictionModelScaledBoxFast);
  m->setFrictionCoefficient(KyMaterialBase::kFrictionAxisAngularNormal, 0.35);
  m->setFrictionModel(KyMaterialBase::kFrictionAxisAngularSecondary, KyMaterialBase::kFrictionModelBoxProportionalHigh);
  // The proportional model takes its limit from the same setter as the box force, yet the dump
  // labels it "max accel" and prints it as 1e+07.
  m->setBoxFrictionForce(KyMaterialBase::kFrictionAxisAngularSecondary, 1e7);
  // Neutral counts as no model of its own: the expected text has no section for this axis.
  m->setFrictionModel(kSecondary, KyMaterialBase::kFrictionModelNeutral);
  m->setRestitution(0.5);
  m->setMode(KyMaterial::kIntegratedDisplacementActivated);
  const std::string expected =
      "Axis kFrictionAxisLinearPrimary: Friction Model Box\n"
      "   max force                         2.5\n"
      "   slip                                0.1\n"
      "   slide                               0.2\n"
      "   static friction scale               0.9\n"
      "Axis kFrictionAxisAngularNormal: Friction Model Scaled Box Fast\n"
      "   coefficient                       0.35\n"
      "   slip                                  0\n"
      "   slide                                 0\n"
      "   static friction scale                 1\n"
      "Axis kFrictionAxisAngularSecondary: Friction Model Box proportional High\n"
      "   max accel                       1e+07\n"
      "   slip                                  0\n"
      "   slide                                 0\n"
      "   static friction scale                 1\n"
      "restitution                            0.5\n"
      "velThreshold                         0.001\n"
      "compliance                               0\n"
      "damping                                  0\n"
      "max_adhesive_force                       0\n"
      "integrated displacement: \t Activated \n"
      "\n";
  EXPECT_EQ(KyTest::dumpText(*m, "axes"), expected);
}

TEST(MaterialDump, AFreshContactMaterialEndsWithItsFourFlags) {
  KyContactMaterial c;
  EXPECT_EQ(KyTest::dumpText(c, "contact"), kDefaultScalars +
                                                "This material is : Not Locked\n"
                                                "This material is : Automat Locking\n"
                                                "Integrated Slip Displacement : Not Activated\n"
                                                "Clamp Friction Bounds To Ellipse : Activated\n"
                                                "\n");
  // Flips all four flags away from their defaults, so a flag printed from the wrong field would
  // show. Only the tail of the text is searched, as the scalars were compared above.
  c.setLocked(true);
  c.setAutomaticLocking(false);
  c.setIntegratedSlipDisplacement(true);
  c.setClampFrictionBoundsToEllipse(false);
  const std::string text = KyTest::dumpText(c, "contact_flags");
  EXPECT_NE(text.find("This material is : Locked\nThis material is : Not Automat Locking\n"
                      "Integrated Slip Displacement : Activated\nClamp Friction Bounds To Ellipse : Not Activated\n\n"),
            std::string::npos);
}

TEST(DumpFile, AnInnerDumpWritesIntoTheOuterFileAndCreatesNone) {
  const std::string outer = KyTest::dumpPath("outer");
  const std::string inner = KyTest::dumpPath("inner");
  KySmartPtr<KyMaterial> m(new KyMaterial());
  {
    // While this helper lives its file is the current one, so the dump inside ignores its own path
    // and appends after "head". The count is back to 1 once that dump returns, and the end of the
    // block closes the file, which makes its content complete for reading.
    Ky::DumpFileHelper helper(outer.c_str());
    ASSERT_NE(helper.getFilePtr(), nullptr);
    std::fputs("head\n", helper.getFilePtr());
    m->dump(inner.c_str());
    EXPECT_EQ(Ky::DumpFileHelper::getHandler().getReferenceCount(), 1);
  }
  EXPECT_EQ(Ky::DumpFileHelper::getHandler().getReferenceCount(), 0);
  EXPECT_EQ(Ky::DumpFileHelper::getHandler().getFile(), nullptr);
  EXPECT_FALSE(KyTest::fileExists(inner));
  EXPECT_EQ(KyTest::readFile(outer), "head\n" + kDefaultScalars + "integrated displacement: \t Neutral \n\n");
  // A second dump to the same name starts the file again.
  m->dump(outer.c_str());
  EXPECT_EQ(KyTest::readFile(outer), kDefaultScalars + "integrated displacement: \t Neutral \n\n");
}

TEST(DumpFile, ANullPathWritesToStandardErrorAndNeverClosesIt) {
  KySmartPtr<KyMaterial> m(new KyMaterial());
  testing::internal::CaptureStderr();
  m->dump(nullptr);
  m->dump(nullptr);
  const std::string text = testing::internal::GetCapturedStderr();
  const std::string once = kDefaultScalars + "integrated displacement: \t Neutral \n\n";
  EXPECT_EQ(text, once + once);
  // Writing an empty string prints nothing but still needs an open stream, so this shows that the
  // two dumps left standard error usable.
  EXPECT_NE(std::fputs("", stderr), EOF);
}

TEST(DumpFile, AFileThatCannotBeOpenedWritesNothingAndStillBalances) {
  KyTest::LogCapture log;
  KySmartPtr<KyMaterial> m(new KyMaterial());
  // Opening a file for writing does not create missing folders, so this path fails. The reference
  // count must still return to zero, or the next dump would take itself for a nested one.
  const std::string path = ::testing::TempDir() + "no_such_folder/x/m.txt";
  m->dump(path.c_str());
  EXPECT_EQ(Ky::DumpFileHelper::getHandler().getReferenceCount(), 0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyMaterial::dump: unable to open file " + path + " for writing.\n"));
  EXPECT_FALSE(KyTest::fileExists(path));
}

}  // namespace
