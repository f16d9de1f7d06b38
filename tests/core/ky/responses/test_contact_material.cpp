// Material values and the contact material of a pair: defaults, axes, equality, locking.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "Ky/responses/KyContactMaterial.h"
#include "Ky/responses/KyMaterial.h"
#include "KyTestSupport.h"

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace {

using Ky::KyContactMaterial;
using Ky::KyMaterial;
using Ky::KyMaterialBase;

// Exposes the pair constructor and the field offsets.
class PairMaterial : public KyContactMaterial {
 public:
  PairMaterial(KyMaterial* first, KyMaterial* second) : KyContactMaterial(first, second) {}
  // The test below addresses these entries by number, 6 being the friction models and 12 the
  // locked flag, so a new entry in the middle shifts its indices. The list sits inside the derived
  // class so that offsetof can reach inherited members that are not public.
  static std::vector<size_t> offsets() {
    return {offsetof(PairMaterial, m_userData),
            offsetof(PairMaterial, m_restitution),
            offsetof(PairMaterial, m_restitutionThreshold),
            offsetof(PairMaterial, m_compliance),
            offsetof(PairMaterial, m_damping),
            offsetof(PairMaterial, m_adhesiveForce),
            offsetof(PairMaterial, m_frictionModel),
            offsetof(PairMaterial, m_boxFrictionForce),
            offsetof(PairMaterial, m_slip),
            offsetof(PairMaterial, m_slide),
            offsetof(PairMaterial, m_frictionCoefficient),
            offsetof(PairMaterial, m_staticFrictionScale),
            offsetof(PairMaterial, m_locked),
            offsetof(PairMaterial, m_automaticLocking),
            offsetof(PairMaterial, m_integratedSlipDisplacement),
            offsetof(PairMaterial, m_clampFrictionBoundsToEllipse),
            offsetof(PairMaterial, m_firstMaterial),
            offsetof(PairMaterial, m_secondMaterial)};
  }
};

TEST(ContactMaterialLayout, FieldsKeepTheirOrderAndPerAxisArraysOfFive) {
  const std::vector<size_t> o = PairMaterial::offsets();
  for (size_t i = 1; i < o.size(); ++i) EXPECT_GT(o[i], o[i - 1]) << i;
  // Five 4-byte models take 20 bytes, and 4 bytes of padding bring the first double to a multiple
  // of 8, so the distance is 24.
  EXPECT_EQ(o[7] - o[6], 5 * sizeof(int32_t) + 4);  // five models, then the doubles aligned
  // Each difference measures the array before it: index 8 gives the size of the box friction
  // forces, index 11 that of the friction coefficients. The last array, the static friction
  // scales, is measured by the next check.
  for (size_t i = 8; i <= 11; ++i) EXPECT_EQ(o[i] - o[i - 1], 5 * sizeof(double)) << i;
  EXPECT_EQ(o[12], o[11] + 5 * sizeof(double));
  // The four flags are single bytes packed in a row, so swapping two of them breaks these checks
  // although the total size stays the same.
  EXPECT_EQ(o[13], o[12] + 1);
  EXPECT_EQ(o[14], o[12] + 2);
  EXPECT_EQ(o[15], o[12] + 3);
  EXPECT_EQ(o[17] - o[16], sizeof(void*));
}

TEST(ContactMaterial, StartsWithTheMaterialDefaults) {
  KyContactMaterial m;
  EXPECT_STREQ(m.getClassName(), "KyContactMaterial");
  EXPECT_EQ(m.getRestitution(), 0.0);
  EXPECT_EQ(m.getRestitutionThreshold(), 0.001);
  EXPECT_FALSE(m.isCompliant());
  for (int a = 0; a < 5; ++a) {
    const auto axis = static_cast<KyMaterialBase::FrictionAxis>(a);
    EXPECT_EQ(m.getFrictionModel(axis), KyMaterialBase::kFrictionModelNone);
    EXPECT_EQ(m.getStaticFrictionScale(axis), 1.0);
  }
  EXPECT_FALSE(m.isLocked());
  EXPECT_TRUE(m.isAutomaticLocking());
  EXPECT_FALSE(m.getIntegratedSlipDisplacement());
  EXPECT_TRUE(m.getClampFrictionBoundsToEllipse());
  EXPECT_EQ(m.getFirstMaterial(), nullptr);
  // Damping alone makes the material compliant; the compliance value was not touched.
  m.setDamping(2.0);
  EXPECT_TRUE(m.isCompliant());
}

TEST(ContactMaterial, AHostChangeLocksItThroughAutomaticLocking) {
  KyContactMaterial m;
  m.setUserData(&m);  // not a value change
  // The ellipse flag, like the user data, can change without locking the material. The friction
  // coefficient set next is what triggers the lock.
  m.setClampFrictionBoundsToEllipse(false);
  EXPECT_FALSE(m.isLocked());
  m.setFrictionCoefficient(KyMaterialBase::kFrictionAxisLinear, 0.4);
  EXPECT_TRUE(m.isLocked());
  // Writing the combined linear axis reaches both the primary and the secondary one, while the
  // angular axes keep their value.
  EXPECT_EQ(m.getFrictionCoefficient(KyMaterialBase::kFrictionAxisLinearPrimary), 0.4);
  EXPECT_EQ(m.getFrictionCoefficient(KyMaterialBase::kFrictionAxisLinearSecondary), 0.4);
  EXPECT_EQ(m.getFrictionCoefficient(KyMaterialBase::kFrictionAxisAngularNormal), 0.0);
  // reset restores the values and tells nobody.
  KyContactMaterial fresh;
  fresh.setUserData(&fresh);
  fresh.setSlip(KyMaterialBase::kFrictionAxisAngularPrimary, 0.2);
  // The slip setter has just locked the material, so the lock is taken off first; otherwise the
  // check after reset could not tell whether reset itself locks. User data survives the reset.
  fresh.setLocked(false);
  fresh.reset();
  EXPECT_FALSE(fresh.isLocked());
  EXPECT_EQ(fresh.getSlip(KyMaterialBase::kFrictionAxisAngularPrimary), 0.0);
  EXPECT_EQ(fresh.getUserData(), &fresh);
}

TEST(ContactMaterial, ACopyIsLockedAndDoesNotLockItself) {
  Ky::KySmartPtr<KyMaterial> a(new KyMaterial());
  Ky::KySmartPtr<KyMaterial> b(new KyMaterial());
  a->setName("ice");
  b->setName("rubber");
  {
    PairMaterial pair(a.get(), b.get());
    EXPECT_STREQ(pair.getName(), "ice+rubber");
    EXPECT_FALSE(pair.isLocked());
    // One reference is held by the smart pointer and one by the pair. The copy below takes its
    // own, which makes three.
    EXPECT_EQ(a->getRefCount(), 2);
    pair.setIntegratedSlipDisplacement(true);
    // The copy starts locked with automatic locking off, although its source is unlocked. It takes
    // over the materials, the name and the slip displacement flag.
    KyContactMaterial copy(pair);
    EXPECT_TRUE(copy.isLocked());
    EXPECT_FALSE(copy.isAutomaticLocking());
    EXPECT_EQ(copy.getFirstMaterial(), a.get());
    EXPECT_EQ(copy.getSecondMaterial(), b.get());
    EXPECT_EQ(a->getRefCount(), 3);
    EXPECT_STREQ(copy.getName(), "ice+rubber");
    EXPECT_TRUE(copy.getIntegratedSlipDisplacement());
    copy.setLocked(false);
    // With automatic locking off, a value change after the explicit unlock leaves the copy
    // unlocked.
    copy.setRestitution(0.5);
    EXPECT_FALSE(copy.isLocked());
    // Equal values and names compare equal whatever the locking.
    KyContactMaterial same(copy);
    // The new copy is locked and its source is not, so this also shows that equality ignores the
    // lock state.
    EXPECT_TRUE(same == copy);
    // Unlocking re-merges from the materials: the name follows a renamed material.
    a->setName("snow");
    same.setLocked(false);
    EXPECT_STREQ(same.getName(), "snow+rubber");
    // Only the material that was unlocked after the rename picks up the new name; the other still
    // reads "ice+rubber", which is enough to make them differ.
    EXPECT_TRUE(same != copy);
  }
  EXPECT_EQ(a->getRefCount(), 1);  // the contact materials released theirs
}

TEST(ContactMaterial, AssignmentKeepsNameMaterialsAndAutomaticLocking) {
  KyMaterial* a = new KyMaterial();
  // Keeps the material alive to the end of the test. The copyAllInternal call below drops both
  // references held by the pair, and the last line still reads the count.
  Ky::KySmartPtr<KyMaterial> holdA(a);
  PairMaterial pair(a, a);
  KyContactMaterial other;
  other.setName("other");
  other.setAdhesiveForce(3.0);
  other.setClampFrictionBoundsToEllipse(false);
  other.setAutomaticLocking(false);
  // The cast selects the base class assignment, since the one generated for PairMaterial hides it
  // and accepts only another PairMaterial. Values and the ellipse flag come across and the target
  // ends up locked, while its name, materials and automatic locking stay its own.
  static_cast<KyContactMaterial&>(pair) = other;
  EXPECT_EQ(pair.getAdhesiveForce(), 3.0);
  EXPECT_TRUE(pair.isLocked());
  EXPECT_FALSE(pair.getClampFrictionBoundsToEllipse());
  EXPECT_TRUE(pair.isAutomaticLocking());
  // Neither material was given a name, so only the joining sign is left.
  EXPECT_STREQ(pair.getName(), "+");
  EXPECT_EQ(pair.getFirstMaterial(), a);
  // Unlike assignment, this also takes over automatic locking and the material pointers. The
  // source has no materials, so the pair releases its two references and only holdA's remains.
  pair.copyAllInternal(other);
  EXPECT_FALSE(pair.isAutomaticLocking());
  EXPECT_EQ(pair.getFirstMaterial(), nullptr);
  EXPECT_EQ(a->getRefCount(), 1);
}

TEST(ContactMaterial, EqualityComparesNamesAndEveryValue) {
  KyContactMaterial a, b;
  EXPECT_TRUE(a == b);
  b.setStaticFrictionScale(KyMaterialBase::kFrictionAxisAngularSecondary, 0.9);
  EXPECT_TRUE(a != b);
  a.setStaticFrictionScale(KyMaterialBase::kFrictionAxisAngularSecondary, 0.9);
  EXPECT_TRUE(a == b);
  // NaN is unequal to itself, so two materials set up alike still differ. This pins a comparison
  // of values rather than of bytes.
  a.setCompliance(std::nan(""));
  b.setCompliance(std::nan(""));
  EXPECT_FALSE(a == b);
  // A fresh pair is needed because the NaN values keep a and b from ever comparing equal again.
  KyContactMaterial c, d;
  d.setName("named");
  EXPECT_FALSE(c == d);
  c.setName("named");
  c.setClampFrictionBoundsToEllipse(false);
  EXPECT_FALSE(c == d);
}

TEST(ContactMaterial, AnInvalidAxisIsRefusedWithoutWriting) {
  KyTest::LogCapture log;
  KyContactMaterial m;
  // Valid single axes run from 0 to 4, so 5 is the first value past the end and -1 the last one
  // before the start.
  const auto bad = static_cast<KyMaterialBase::FrictionAxis>(5);
  const auto negative = static_cast<KyMaterialBase::FrictionAxis>(-1);
  // Copies are locked from the start, but equality ignores that, so the copy can serve as the
  // reference for unchanged values.
  const KyContactMaterial before(m);
  m.setSlip(bad, 1.0);
  m.setFrictionModel(negative, KyMaterialBase::kFrictionModelBox);
  m.setStaticFrictionScale(static_cast<KyMaterialBase::FrictionAxis>(7), 2.0);
  // A refused write must not count as a change, or automatic locking would have locked the
  // material here.
  EXPECT_FALSE(m.isLocked());
  EXPECT_TRUE(m == before);
  EXPECT_EQ(m.getSlide(bad), 0.0);
  // A refused read gives 0.0 even for the static friction scale, whose default on a valid axis is
  // 1.0.
  EXPECT_EQ(m.getStaticFrictionScale(negative), 0.0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyMaterialBase::setSlip: invalid friction axis 5.\n"));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyMaterialBase::setFrictionModel: invalid friction axis -1.\n"));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyMaterialBase::getSlide: invalid friction axis 5.\n"));
  // The linear pair reads as its primary axis.
  m.setSlide(KyMaterialBase::kFrictionAxisLinearPrimary, 0.3);
  EXPECT_EQ(m.getSlide(KyMaterialBase::kFrictionAxisLinear), 0.3);
}

}  // namespace
