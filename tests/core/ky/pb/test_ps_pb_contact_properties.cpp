// The contact law of position-based particle contacts: limits, and the round trip through a material.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Ky/responses/KyMaterial.h"
#include "Ky/pb/KyPsPBContactProperties.h"

namespace {

using Ky::KyPsPBContactProperties;

// Counts the change notifications its setters send.
class CountingMaterial : public Ky::KyMaterial {
 public:
  // Incremented in updateValue, so it holds the number of notifications since construction;
  // nothing resets it, and a test that reads it needs a new material.
  int updates = 0;

 protected:
  void updateValue() override {
    // Counted first and then forwarded to the base, so the material behaves like a plain
    // KyMaterial apart from the count.
    ++updates;
    Ky::KyMaterial::updateValue();
  }
};

TEST(PsPBContactProperties, DefaultsAreTheContactLaw) {
  const KyPsPBContactProperties p;
  EXPECT_EQ(p.getFrictionCoefficient(), 1.0);
  EXPECT_EQ(p.getStaticFrictionScale(), 1.3);
  EXPECT_EQ(p.getStiffnessCoefficient(), 1e10);
  EXPECT_EQ(p.getDampingCoefficient(), 2e8);
  EXPECT_EQ(p.getAdhesion(), 0.0);
}

// Each row names a setter, its getter, an input and the stored result. NaN has to land on the
// lower limit, 1e-30 for stiffness and 0 for friction. It compares false with everything, so a
// clamp made of two plain less-than and greater-than tests would let it through.
TEST(PsPBContactProperties, SettersHoldEveryValueInsideItsLimits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    void (KyPsPBContactProperties::*set)(double);
    double (KyPsPBContactProperties::*get)() const;
    double in;
    double out;
  };
  // Rows exactly at 1e30 and 1e-30 show that both stiffness limits are themselves allowed.
  // Stiffness stops above zero, while friction, static scale and damping may reach 0.
  const Case cases[] = {
      {"stiffness 0", &KyPsPBContactProperties::setStiffnessCoefficient,
       &KyPsPBContactProperties::getStiffnessCoefficient, 0.0, 1e-30},
      {"stiffness NaN", &KyPsPBContactProperties::setStiffnessCoefficient,
       &KyPsPBContactProperties::getStiffnessCoefficient, nan, 1e-30},
      {"stiffness 1e40", &KyPsPBContactProperties::setStiffnessCoefficient,
       &KyPsPBContactProperties::getStiffnessCoefficient, 1e40, 1e30},
      {"stiffness at max", &KyPsPBContactProperties::setStiffnessCoefficient,
       &KyPsPBContactProperties::getStiffnessCoefficient, 1e30, 1e30},
      {"stiffness at min", &KyPsPBContactProperties::setStiffnessCoefficient,
       &KyPsPBContactProperties::getStiffnessCoefficient, 1e-30, 1e-30},
      {"friction -1", &KyPsPBContactProperties::setFrictionCoefficient,
       &KyPsPBContactProperties::getFrictionCoefficient, -1.0, 0.0},
      {"friction NaN", &KyPsPBContactProperties::setFrictionCoefficient,
       &KyPsPBContactProperties::getFrictionCoefficient, nan, 0.0},
      {"friction 0.4", &KyPsPBContactProperties::setFrictionCoefficient,
       &KyPsPBContactProperties::getFrictionCoefficient, 0.4, 0.4},
      {"static scale -2", &KyPsPBContactProperties::setStaticFrictionScale,
       &KyPsPBContactProperties::getStaticFrictionScale, -2.0, 0.0},
      {"damping 1e31", &KyPsPBContactProperties::setDampingCoefficient,
       &KyPsPBContactProperties::getDampingCoefficient, 1e31, 1e30},
      {"damping 0", &KyPsPBContactProperties::setDampingCoefficient, &KyPsPBContactProperties::getDampingCoefficient,
       0.0, 0.0},
      {"adhesion 1e40", &KyPsPBContactProperties::setAdhesion, &KyPsPBContactProperties::getAdhesion, 1e40, 1e30},
      {"adhesion inf", &KyPsPBContactProperties::setAdhesion, &KyPsPBContactProperties::getAdhesion,
       std::numeric_limits<double>::infinity(), 1e30},
  };
  for (const Case& c : cases) {
    // A new object for each row starts from the defaults, so no result can be left over from the
    // row before.
    KyPsPBContactProperties p;
    (p.*c.set)(c.in);
    // Exact comparison is right here: a clamp returns either its input or a limit and does no
    // arithmetic.
    EXPECT_EQ((p.*c.get)(), c.out) << c.what;
  }
}

TEST(PsPBContactProperties, LimitsClampWithoutChangingThemselves) {
  const KyPsPBContactProperties::Limits& l = KyPsPBContactProperties::kStiffnessLimits;
  EXPECT_EQ(l.min, 1e-30);
  EXPECT_EQ(l.max, 1e30);
  EXPECT_EQ(l.clamp(5.0), 5.0);
  EXPECT_EQ(l.clamp(-std::numeric_limits<double>::infinity()), 1e-30);
  EXPECT_EQ(KyPsPBContactProperties::kFrictionCoefficientLimits.max, 1e30);
  EXPECT_EQ(KyPsPBContactProperties::kAdhesionLimits.min, 0.0);
}

// Takes the stiffness through 1 / compliance and then the limits: 0 must give 1e30 and not
// infinity, 1e-8 gives 1e8 inside the range, and 1e40 gives 1e-40, which is raised to 1e-30. The
// same object is reused, so each call must also replace the previous stiffness.
TEST(PsPBContactProperties, StiffnessFromComplianceIsItsLimitedReciprocal) {
  CountingMaterial material;
  KyPsPBContactProperties p;
  material.setCompliance(0.0);
  p.fromMaterial(&material);
  EXPECT_EQ(p.getStiffnessCoefficient(), 1e30);
  material.setCompliance(1e-8);
  p.fromMaterial(&material);
  EXPECT_DOUBLE_EQ(p.getStiffnessCoefficient(), 1e8);
  material.setCompliance(1e40);
  p.fromMaterial(&material);
  EXPECT_DOUBLE_EQ(p.getStiffnessCoefficient(), 1e-30);
}

TEST(PsPBContactProperties, FromMaterialTakesTheFirstFrictionAxis) {
  CountingMaterial material;
  material.setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinearPrimary, 0.7);
  // Differs from the primary 0.7, so reading the wrong axis, or averaging the two, would fail the
  // check below.
  material.setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinearSecondary, 0.2);
  material.setStaticFrictionScale(Ky::KyMaterialBase::kFrictionAxisLinearPrimary, 1.5);
  material.setDamping(-3.0);
  material.setAdhesiveForce(12.0);
  KyPsPBContactProperties p;
  p.fromMaterial(&material);
  EXPECT_EQ(p.getFrictionCoefficient(), 0.7);
  EXPECT_EQ(p.getStaticFrictionScale(), 1.5);
  EXPECT_EQ(p.getDampingCoefficient(), 0.0);  // limited like a setter
  EXPECT_EQ(p.getAdhesion(), 12.0);
}

// Two values are moved off their defaults and friction is left at 1.0, so a null material that
// reset the object would show in adhesion and stiffness.
TEST(PsPBContactProperties, FromNullMaterialKeepsTheValues) {
  KyPsPBContactProperties p;
  p.setAdhesion(3.0);
  p.setStiffnessCoefficient(5e5);
  p.fromMaterial(nullptr);
  EXPECT_EQ(p.getAdhesion(), 3.0);
  EXPECT_EQ(p.getStiffnessCoefficient(), 5e5);
  EXPECT_EQ(p.getFrictionCoefficient(), 1.0);
}

TEST(PsPBContactProperties, ToMaterialThenFromMaterialRoundTrips) {
  KyPsPBContactProperties p;
  // All five values differ from the defaults, so a field that either direction skips comes back as
  // its default and fails.
  p.setFrictionCoefficient(0.45);
  p.setStaticFrictionScale(1.1);
  p.setStiffnessCoefficient(3e7);
  p.setDampingCoefficient(4e3);
  p.setAdhesion(25.0);
  CountingMaterial material;
  p.toMaterial(&material);
  // Pins the notifications that one toMaterial call causes in total; a change to the setter calls
  // made there can change this number.
  EXPECT_EQ(material.updates, 6);
  EXPECT_EQ(material.getFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinearPrimary),
            Ky::KyMaterialBase::kFrictionModelScaledBox);
  // The secondary axis is checked on the material itself, because fromMaterial reads friction from
  // the primary axis and the way back would not notice a missing write.
  EXPECT_EQ(material.getFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinearSecondary),
            Ky::KyMaterialBase::kFrictionModelScaledBox);
  EXPECT_EQ(material.getFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinearSecondary), 0.45);

  KyPsPBContactProperties back;
  back.fromMaterial(&material);
  EXPECT_EQ(back.getFrictionCoefficient(), 0.45);
  EXPECT_EQ(back.getStaticFrictionScale(), 1.1);
  // Stiffness is inverted on the way out and again on the way back, so it may be off by a few
  // rounding steps: the tolerance is 3e-8 on 3e7. The other values are passed on without
  // arithmetic and must match exactly.
  EXPECT_NEAR(back.getStiffnessCoefficient(), 3e7, 3e7 * 1e-15);
  EXPECT_EQ(back.getDampingCoefficient(), 4e3);
  EXPECT_EQ(back.getAdhesion(), 25.0);
}

}  // namespace
