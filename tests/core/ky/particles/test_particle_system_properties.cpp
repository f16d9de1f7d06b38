// Particle-system properties: layouts, table limits, mass, radius, life time and the registry.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPsBound.h"
#include "Ky/particles/KyPsPropertyInitializer.h"
#include "Ky/particles/KyPsPropertyStepper.h"
#include "Ky/util/KyRandomNumberGenerator.h"
#include "KyTestSupport.h"

using namespace Ky;

namespace {

// Opens the protected parts to the tests.
struct Probe : KyParticleSystem {
  // The layout comes in as a plain int so that a test can also pass a value that is neither of the
  // two layouts, such as 2.
  Probe(int32_t maxCount, int layout) : KyParticleSystem(maxCount, static_cast<MemoryLayoutEnum>(layout)) {}
  using KyParticleSystem::findStructIndex;
};

// Writes n particles at rest at the origin, then admits them together. addParticle alone leaves
// them waiting, and they enter getParticleCount only with initAddedParticles. Callers keep n
// within the system's maximum.
void admit(KyParticleSystem& ps, int32_t n) {
  const double zero[3] = {0, 0, 0};
  for (int32_t i = 0; i < n; ++i) ps.addParticle(zero, zero);
  ps.initAddedParticles();
}

using ParticleSystemProperties = KyTest::LogTest;

TEST_F(ParticleSystemProperties, LayoutsPlaceTheStandardProperties) {
  struct Case {
    int layout;
    int32_t velocity, force, id;
  };
  // Layout 0 gives each standard property a struct of its own: position 0, velocity 1, force 2, id
  // 3. Layout 1 keeps the position alone in struct 0 and lets the other three share struct 1.
  for (const Case c : {Case{0, 1, 2, 3}, Case{1, 1, 1, 1}}) {
    Probe ps(8, c.layout);
    EXPECT_EQ(ps.getPropertyData(ps.getParticlePositionIndex())->structIndex, 0);
    EXPECT_EQ(ps.getPropertyData(ps.getVelocityIndex())->structIndex, c.velocity);
    EXPECT_EQ(ps.getPropertyData(ps.getForceIndex())->structIndex, c.force);
    EXPECT_EQ(ps.getPropertyData(ps.getParticleIDIndex())->structIndex, c.id);
    EXPECT_FALSE(ps.getPropertyData(ps.getForceIndex())->persistent);
    // The speed cap test casts the stepper of slot 0 to KyPsEulerStepper without a check, so a
    // change of the default stepper has to reach both places.
    EXPECT_TRUE(ps.getPropertyStepper(0)->isOfExactClassType(344));
    EXPECT_NE(ps.getPropertyInitializer(ps.getParticleIDIndex()), nullptr);
  }
  log.clear();
  // An invalid layout does not stop the construction. findStructIndex answers -1, and the id
  // property gets no index either.
  Probe bad(8, 2);
  EXPECT_EQ(bad.findStructIndex(8), -1);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyParticleSystem::findStructIndex: selected memory layout 2 is invalid.\n"));
  EXPECT_EQ(bad.getParticleIDIndex(), -1);
}

TEST_F(ParticleSystemProperties, IdentityRegistryAndConstants) {
  // The registry is shared by the whole process, so the test compares with the size found at the
  // start and not with zero.
  const size_t before = KyParticleSystem::instances().size();
  {
    // The inner block ends the system's life before the last size check, which shows that the
    // destructor takes it out of the registry.
    KyParticleSystem ps(4, KyParticleSystem::kLayoutSeparate);
    EXPECT_TRUE(KyParticleSystem::instances().contains(&ps));
    EXPECT_EQ(KyParticleSystem::instances().size(), before + 1);
    EXPECT_STREQ(ps.getClassName(), "KyParticleSystem");
    EXPECT_EQ(ps.getExactClassType(), 324);
    EXPECT_TRUE(ps.isOfClassType(324));
    EXPECT_TRUE(ps.isOfClassType(KyBase::getStaticClassType()));
    EXPECT_EQ(KyParticleSystem::getIDVector()[0], 324);
  }
  EXPECT_EQ(KyParticleSystem::instances().size(), before);
  EXPECT_EQ(KyPs::getSmallEpsilon(), 1e-6f);
  EXPECT_EQ(KyPs::getMediumEpsilon(), 1e-4f);
}

TEST_F(ParticleSystemProperties, TablesAreBounded) {
  KyParticleSystem ps(4, KyParticleSystem::kLayoutInterleaved);
  int32_t last = -1;
  while (ps.getPropertyCount() < 20) last = ps.addVariableProperty(4, true);
  // Indices count from 0, so the 20th property gets 19.
  EXPECT_EQ(last, 19);
  EXPECT_EQ(ps.addVariableProperty(4, true), -1) << "a 21st property";
  // Variable and fixed properties share one table, so a full table refuses both kinds.
  EXPECT_EQ(ps.addFixedProperty(4, &last), -1);

  KyParticleSystem explicitStruct(4, KyParticleSystem::kLayoutSeparate);
  const float one = 1.0f;
  // In this overload the second argument chooses the struct. The three refused calls leave no
  // entry behind, which is why the next accepted property gets index 4, right after the four
  // standard ones.
  EXPECT_EQ(explicitStruct.addVariableProperty(4, 20, true), -1);
  EXPECT_EQ(explicitStruct.addVariableProperty(4, -1, true), -1);
  EXPECT_EQ(explicitStruct.addFixedProperty(4, 25, &one), -1);
  const int32_t fixed = explicitStruct.addFixedProperty(4, 7, &one);
  EXPECT_EQ(fixed, 4);
  explicitStruct.build();
  // The build closes the property table: struct 8 would be as good as 7 was before, but the call
  // comes too late.
  EXPECT_EQ(explicitStruct.addFixedProperty(4, 8, &one), -1) << "after the build";
  EXPECT_EQ(*reinterpret_cast<const float*>(explicitStruct.getPropertyValueAt(fixed, 3)), 1.0f);
  // The addresses are compared, not the values: a fixed property stores one value that all indices
  // share.
  EXPECT_EQ(explicitStruct.getPropertyValueAt(fixed, 0), explicitStruct.getPropertyValueAt(fixed, 3));

  // Initialiser and stepper slots outside the properties.
  auto* stepper = new KyPsTimeStepper;
  // The build added the mass itself because none was set. Valid slots are therefore 0 to 5, and 6
  // is the first one outside.
  ASSERT_EQ(explicitStruct.getPropertyCount(), 6) << "the four standard ones, the fixed one, the mass";
  explicitStruct.setPropertyStepper(stepper, 6);
  explicitStruct.setPropertyStepper(stepper, -1);
  // A refused call must not take a reference, or the count would be off when the valid slot takes
  // its own below.
  EXPECT_EQ(stepper->getRefCount(), 0);
  EXPECT_EQ(explicitStruct.getPropertyStepper(6), nullptr);
  EXPECT_EQ(explicitStruct.getPropertyInitializer(-1), nullptr);
  explicitStruct.setPropertyStepper(stepper, 4);
  EXPECT_EQ(stepper->getRefCount(), 1);
  explicitStruct.setPropertyStepper(nullptr, 4);  // releases and deletes it (ASan checks)
}

TEST_F(ParticleSystemProperties, AbsentPropertiesGiveEmptyViews) {
  KyParticleSystem ps(4, KyParticleSystem::kLayoutSeparate);
  FloatAccessor view;
  ps.getParticleMass(&view, 0);  // before the build there is no mass yet
  EXPECT_EQ(view.data, nullptr);
  EXPECT_EQ(view.entryCount, 0);
  ps.getParticleRadius(&view, 0);
  EXPECT_EQ(view.data, nullptr);
  // One message for each of the two getters that found no property.
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 2u);
  ps.build();
  // A common value without deviation needs no new property, so both setters still work after the
  // build, and zero is taken like other values.
  ps.setParticleMass(0.0f, 0.0f, false);
  EXPECT_EQ(ps.getParticleMassValue(2), 0.0f) << "the fixed mass property holds 0";
  ps.setParticleRadius(0.0f, 0.0f, false);
  EXPECT_EQ(ps.getParticleRadiusValue(2), 0.0f) << "neither a value nor a property";
}

TEST_F(ParticleSystemProperties, DefaultMassIsAFixedOne) {
  KyParticleSystem ps(16, KyParticleSystem::kLayoutSeparate);
  ps.build();
  ASSERT_NE(ps.getMassPropIndex(), -1);
  EXPECT_TRUE(ps.isDataFixed(ps.getMassPropIndex()));
  admit(ps, 5);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(ps.getParticleMassValue(i), 1.0f);
  ps.build();  // a second build changes nothing
  EXPECT_EQ(ps.getParticleCount(), 5);
}

TEST_F(ParticleSystemProperties, GaussianMassesRepeatFromTheSeed) {
  auto run = [](std::vector<float>& masses) {
    // Each run seeds before the system exists, so that both start from the same point of the
    // random sequence.
    KyRandomStaticSeed(666);
    KyParticleSystem ps(10000, KyParticleSystem::kLayoutSeparate);
    // With a deviation each particle needs its own mass, even though the last argument does not
    // ask for a mass per particle.
    ps.setParticleMass(2.0f, 0.5f, false);
    ps.build();
    EXPECT_FALSE(ps.isParticleMassFixed());
    admit(ps, 10000);
    masses.clear();
    for (int32_t i = 0; i < 10000; ++i) masses.push_back(ps.getParticleMassValue(i));
  };
  std::vector<float> first, second;
  run(first);
  run(second);
  double sum = 0.0;
  for (float m : first) sum += m;
  // The standard error of the mean is 0.5 / sqrt(10000) = 0.005, so the tolerance allows four of
  // them.
  EXPECT_NEAR(sum / 10000.0, 2.0, 0.02);
  EXPECT_EQ(first, second);

  // Without a deviation every mass is the value and nothing is drawn.
  KyRandomStaticSeed(5);
  // Notes the first number after seed 5, then seeds again. If the system drew even one number, the
  // draw after the admission would give the second number of the sequence and differ.
  const double expected = KyRandom(1.0);
  KyRandomStaticSeed(5);
  KyParticleSystem same(8, KyParticleSystem::kLayoutSeparate);
  same.setParticleMass(2.0f, 0.0f, true);
  same.build();
  admit(same, 8);
  EXPECT_EQ(KyRandom(1.0), expected);
  for (int32_t i = 0; i < 8; ++i)
    EXPECT_EQ(*reinterpret_cast<const float*>(same.getPropertyValueAt(same.getMassPropIndex(), i)), 2.0f);
  EXPECT_EQ(same.getParticleMassValue(3), 2.0f);
}

TEST_F(ParticleSystemProperties, ChangesNeedingAPropertyAfterTheBuildChangeNothing) {
  KyParticleSystem ps(8, KyParticleSystem::kLayoutSeparate);
  ps.build();
  log.clear();
  // A radius with a deviation needs a value per particle and so a new property, which the build
  // rules out.
  ps.setParticleRadius(0.5f, 0.1f, false);
  EXPECT_EQ(ps.getRadiusPropIndex(), -1);
  EXPECT_EQ(ps.getParticleRadiusValue(0), 1.0f) << "the value stays";
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyParticleSystem::setParticleRadius: can't add a property after particle system has "
                           "been built.\n"));
  // A common value needs no property and still applies.
  ps.setParticleRadius(0.5f, 0.0f, false);
  EXPECT_EQ(ps.getParticleRadiusValue(0), 0.5f);

  // The mass property exists (fixed): it takes the new value.
  ps.setParticleMass(3.0f, 0.0f, false);
  EXPECT_EQ(ps.getParticleMassValue(7), 3.0f);

  KyParticleSystem bare(8, KyParticleSystem::kLayoutSeparate);
  bare.setParticleMass(2.0f, 0.0f, false);  // fixed mass property before the build
  bare.build();
  // A life time brings an age property and a bound with it. After the build the call is refused as
  // a whole, so that no age is left without a bound.
  bare.setParticleLifeTime(2.0f, 0.0f);
  EXPECT_EQ(bare.getParticleLifeTimeIndex(), -1);
  EXPECT_EQ(bare.getParticleAgeIndex(), -1);
  EXPECT_EQ(bare.getParticleBoundCount(), 0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyParticleSystem::setParticleLifeTime: can't set lifetime after particle system has been "
                           "built.\n"));
}

TEST_F(ParticleSystemProperties, LifeTimeFixedOrDrawn) {
  KyParticleSystem fixed(8, KyParticleSystem::kLayoutSeparate);
  fixed.setParticleLifeTime(2.0f, 0.0f);
  ASSERT_NE(fixed.getParticleAgeIndex(), -1);
  EXPECT_TRUE(fixed.isParticleLifeTimeFixed());
  EXPECT_TRUE(fixed.getPropertyStepper(fixed.getParticleAgeIndex())->isOfExactClassType(343));
  // The life time works through an ordinary upper bound on the age, which takes the first place in
  // the bound table.
  ASSERT_EQ(fixed.getLifeTimeBoundIndex(), 0);
  EXPECT_STREQ(fixed.getParticleBound(0)->getClassName(), "KyPsUpperBound");
  fixed.build();
  fixed.setParticleLifeTime(3.0f, 0.0f);  // a fixed life time may change after the build
  // The new life time must reach the bound that was made before the build. The class name checked
  // above makes the cast valid.
  EXPECT_EQ(static_cast<KyPsUpperBound<float>*>(fixed.getParticleBound(0))->getValue(), 3.0f);
  admit(fixed, 1);
  *reinterpret_cast<float*>(fixed.getPropertyValueAt(fixed.getParticleAgeIndex(), 0)) = 1.5f;
  // 1.5 / 3.0 = 0.5. The earlier life time of 2 would give 0.75.
  EXPECT_DOUBLE_EQ(fixed.getParticleRelativeAge(0), 0.5);
  fixed.setParticleLifeTime(3.0f, 1.0f);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyParticleSystem::setParticleLifeTime: can't set lifetime with deviation after particle "
                           "system has been built.\n"));

  KyParticleSystem drawn(8, KyParticleSystem::kLayoutSeparate);
  drawn.setParticleLifeTime(2.0f, 0.5f);
  EXPECT_FALSE(drawn.isParticleLifeTimeFixed());
  // Drawn life times differ between particles, so they are kept in a variable property and not in
  // a fixed one.
  EXPECT_FALSE(drawn.isDataFixed(drawn.getParticleLifeTimeIndex()));
  ASSERT_NE(drawn.getParticleBound(drawn.getLifeTimeBoundIndex()), nullptr);
  drawn.setParticleLifeTime(4.0f, 0.0f);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyParticleSystem::setParticleLifeTime: can't modify lifetime with a deviation after "
                           "particle system has been built.\n"));
}

}  // namespace
