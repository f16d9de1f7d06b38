// Particle-system storage at its argument limits: columns that do not fit a struct, property
// indices that name nothing, and masses or radii that no particle can have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPsForce.h"
#include "Ky/particles/KyPsPropertyInitializer.h"
#include "Ky/particles/KyPsPropertyStepper.h"
#include "KyTestSupport.h"

using namespace Ky;

namespace {

void admitMoving(KyParticleSystem& ps, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const double p[3] = {double(i), 0, 0};
    const double v[3] = {0, double(i), -double(i)};
    ps.addParticle(p, v);
  }
  ps.initAddedParticles();
}

using ParticlePartAudit = KyTest::LogTest;

// A one-entry column in a per-particle struct (or the reverse) would size the whole struct by
// the newcomer and leave its neighbours writing past the end.
TEST_F(ParticlePartAudit, AColumnOfAnotherLengthIsRefusedItsStructKeepsEveryParticle) {
  for (const auto layout : {KyParticleSystem::kLayoutSeparate, KyParticleSystem::kLayoutInterleaved}) {
    KyParticleSystem ps(16, layout);
    const int32_t velocityStruct = ps.getPropertyData(ps.getVelocityIndex())->structIndex;
    const float three = 3.0f;
    const int32_t before = ps.getPropertyCount();
    EXPECT_EQ(ps.addFixedProperty(4, velocityStruct, &three), -1);
    ps.setParticleMass(1.0f, 0.0f, false);
    const int32_t fixedStruct = ps.getPropertyData(ps.getMassPropIndex())->structIndex;
    EXPECT_EQ(ps.addVariableProperty(4, fixedStruct, true), -1);
    EXPECT_EQ(ps.addVariableProperty(0, true), -1);
    EXPECT_EQ(ps.addVariableProperty(-4, true), -1);
    EXPECT_EQ(ps.addFixedProperty(0, &three), -1);
    EXPECT_EQ(ps.getPropertyCount(), before + 1);  // the mass only

    // A fitting column still goes in beside the others.
    const int32_t extra = ps.addVariableProperty(4, velocityStruct, true);
    ASSERT_GE(extra, 0);
    ps.build();
    admitMoving(ps, 16);
    ASSERT_EQ(ps.getParticleCount(), 16);
    for (int32_t i = 0; i < 16; ++i) {
      const float* v = reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getVelocityIndex(), i));
      EXPECT_EQ(v[1], float(i));
      EXPECT_EQ(v[2], -float(i));
      EXPECT_FALSE(ps.isDataFixed(extra));
    }
    EXPECT_EQ(ps.getParticleMassValue(7), 1.0f);
  }
}

TEST_F(ParticlePartAudit, IndicesNamingNoPropertyAnswerNothing) {
  KyParticleSystem ps(4, KyParticleSystem::kLayoutSeparate);
  ps.build();
  admitMoving(ps, 4);
  const float value = 5.0f;
  for (const int32_t index : {-1, ps.getPropertyCount(), 19, 20, 1000}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(ps.getPropertyData(index), nullptr);
    EXPECT_EQ(ps.getPropertyValueAt(index, 0), nullptr);
    EXPECT_FALSE(ps.isDataFixed(index));
    ps.setFixedProperty(index, &value);

    // Forces reading such a column add nothing and leave the others' sums alone.
    ps.resetForces();
    const float g[3] = {0, 0, -9.81f};
    KyKpsVextForce scaled(index);
    scaled.setVext(g[0], g[1], g[2]);
    scaled.apply(&ps);
    KyKextVpsForce damped(index);
    damped.setKext(-2.0f);
    damped.apply(&ps);
    for (int32_t i = 0; i < ps.getParticleCount(); ++i) {
      const float* f = reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getForceIndex(), i));
      EXPECT_EQ(f[0], 0.0f);
      EXPECT_EQ(f[1], 0.0f);
      EXPECT_EQ(f[2], 0.0f);
    }
  }
  // Before the build no array exists: a variable column has no entry to set.
  KyParticleSystem unbuilt(4, KyParticleSystem::kLayoutSeparate);
  unbuilt.setFixedProperty(unbuilt.getVelocityIndex(), &value);
}

// A NaN mass spreads NaN into every contact it meets; a negative one turns forces around.
TEST_F(ParticlePartAudit, UnusableMassesAndRadiiChangeNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value, deviation;
    bool variable;
  };
  for (const bool built : {false, true}) {
    for (const Case c : {Case{nan, 0, false}, Case{-1, 0, false}, Case{inf, 0, false}, Case{-2, 0.5f, false},
                         Case{2, nan, false}, Case{nan, 0, true}, Case{-1, 0, true}}) {
      SCOPED_TRACE(testing::Message() << c.value << " " << c.deviation << " " << c.variable << " " << built);
      KyParticleSystem ps(4, KyParticleSystem::kLayoutSeparate);
      if (built) {
        ps.setParticleMass(0.5f, 0.0f, true);
        ps.setParticleRadius(0.25f, 0.0f, true);
        ps.build();
        admitMoving(ps, 4);
      }
      const int32_t count = ps.getPropertyCount();
      log.clear();
      ps.setParticleMass(c.value, c.deviation, c.variable);
      ps.setParticleRadius(c.value, c.deviation, c.variable);
      EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyParticleSystem::setParticleMass: a non-finite or negative "
                                                 "value is not usable, call ignored.\n"));
      EXPECT_EQ(ps.getPropertyCount(), count);
      if (!built) {
        ps.build();
        admitMoving(ps, 4);
      }
      for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ps.getParticleMassValue(i), built ? 0.5f : 1.0f);
        EXPECT_EQ(ps.getParticleRadiusValue(i), built ? 0.25f : 1.0f);
      }
    }
  }
}

// A vector bound reads three floats for each particle: on a one-float column the last
// particles' reads run past the array.
TEST_F(ParticlePartAudit, VectorBoundsWatchOnlyVectorColumns) {
  KyParticleSystem ps(8, KyParticleSystem::kLayoutSeparate);
  const int32_t age = ps.addParticleAgeProperty();
  ps.build();
  for (const auto condition : {KyParticleSystem::kLowerBound, KyParticleSystem::kUpperBound}) {
    EXPECT_EQ(ps.addParticleVectorMagnitudeBound(age, condition, 1.0f, KyParticleSystem::kEventDeath), -1);
    EXPECT_EQ(ps.addParticleVectorComponentBound(age, condition, 1.0f, 0, KyParticleSystem::kEventDeath), -1);
    EXPECT_EQ(ps.addParticleVectorComponentBound(ps.getParticleIDIndex(), condition, 1.0f, 2,
                                                 KyParticleSystem::kEventDeath),
              -1);
  }
  EXPECT_EQ(ps.getParticleBoundCount(), 0);

  // On the velocity it still works: fast particles die, slow ones stay.
  ASSERT_EQ(ps.addParticleVectorMagnitudeBound(ps.getVelocityIndex(), KyParticleSystem::kUpperBound, 4.5f,
                                               KyParticleSystem::kEventDeath),
            0);
  admitMoving(ps, 8);  // speeds i * sqrt(2)
  ps.getParticleBound(0)->apply(&ps);
  ps.deleteParticles();
  EXPECT_EQ(ps.getParticleCount(), 4);
  for (int32_t i = 0; i < ps.getParticleCount(); ++i) {
    const float* v = reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getVelocityIndex(), i));
    EXPECT_LT(std::sqrt(v[1] * v[1] + v[2] * v[2]), 4.5f);
  }
}

// A scalar bound reads four bytes a particle: on a narrower column it read its neighbours' bytes
// (and past the column's end at the last particle), so a flag of 0 looked like 16777472 and was
// reported past an upper bound of 5.
TEST_F(ParticlePartAudit, ScalarBoundsWatchOnlyColumnsOfFourBytesOrMore) {
  for (const auto layout : {KyParticleSystem::kLayoutSeparate, KyParticleSystem::kLayoutInterleaved})
    for (const int32_t narrow : {1, 2}) {
      KyParticleSystem ps(8, layout);
      const int32_t flag = ps.addVariableProperty(narrow, true);
      // Columns are packed: a pad keeps the interleaved floats after the narrow one aligned.
      ps.addVariableProperty(4 - narrow, true);
      const int32_t count = ps.addVariableProperty(4, true);
      ps.build();
      for (const auto condition : {KyParticleSystem::kLowerBound, KyParticleSystem::kUpperBound}) {
        EXPECT_EQ(ps.addParticleIntBound(flag, condition, 5, KyParticleSystem::kEventDeath), -1);
        EXPECT_EQ(ps.addParticleRealBound(flag, condition, 5.0f, 0.0f, KyParticleSystem::kEventDeath), -1);
      }
      EXPECT_EQ(ps.getParticleBoundCount(), 0);

      // On a four-byte column it still works: the counts of 3 and more die.
      ASSERT_EQ(ps.addParticleIntBound(count, KyParticleSystem::kUpperBound, 3, KyParticleSystem::kEventDeath), 0);
      admitMoving(ps, 8);
      for (int32_t i = 0; i < 8; ++i) {
        const int32_t c = i % 4;
        const uint8_t f[2] = {static_cast<uint8_t>(i % 2), 1};
        std::memcpy(ps.getPropertyValueAt(count, i), &c, 4);
        std::memcpy(ps.getPropertyValueAt(flag, i), f, static_cast<size_t>(narrow));
      }
      ps.getParticleBound(0)->apply(&ps);
      ps.deleteParticles();
      EXPECT_EQ(ps.getParticleCount(), 6);
    }
}

// An age never reaches a NaN life time: the particles would never die.
TEST_F(ParticlePartAudit, ANonFiniteLifeTimeIsRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const float deviation : {0.0f, 0.5f}) {
    KyParticleSystem ps(4, KyParticleSystem::kLayoutSeparate);
    ps.setParticleLifeTime(nan, deviation);
    ps.setParticleLifeTime(2.0f, nan);
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyParticleSystem::setParticleLifeTime: a non-finite life time is "
                                               "not usable, call ignored.\n"));
    EXPECT_EQ(ps.getParticleLifeTimeIndex(), -1);
    EXPECT_EQ(ps.getParticleBoundCount(), 0);
    // A usable one afterwards still sets it up.
    ps.setParticleLifeTime(2.0f, deviation);
    EXPECT_GE(ps.getParticleLifeTimeIndex(), 0);
    EXPECT_EQ(ps.getParticleBoundCount(), 1);
    ps.build();
    admitMoving(ps, 2);
    ps.setParticleLifeTime(nan, 0.0f);
    if (deviation == 0.0f) {
      EXPECT_EQ(*reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getParticleLifeTimeIndex(), 0)), 2.0f);
    }
  }
}

// A copying initializer reads only what its source holds: one value for a fixed source, the
// front of each entry for a narrower one, zero when the source names nothing.
TEST_F(ParticlePartAudit, CopiedPropertiesReadOnlyTheirSource) {
  KyParticleSystem ps(32, KyParticleSystem::kLayoutSeparate);
  ps.setParticleMass(2.5f, 0.0f, false);  // a fixed source
  const int32_t fromFixed = ps.addVariableProperty(4, true);
  const int32_t wide = ps.addVariableProperty(12, true);
  const int32_t fromNothing = ps.addVariableProperty(4, true);
  ps.setPropertyInitializer(new KyPsPropertyInitializerCopyOtherProp(ps.getMassPropIndex()), fromFixed);
  ps.setPropertyInitializer(new KyPsPropertyInitializerCopyOtherProp(ps.getParticleIDIndex()), wide);
  ps.setPropertyInitializer(new KyPsPropertyInitializerCopyOtherProp(-1), fromNothing);
  ps.build();
  for (const int32_t batch : {3, 29}) {  // the second batch fills the system
    // Stale values where the new particles will be written.
    for (int32_t i = ps.getParticleCount(); i < ps.getParticleCount() + batch; ++i) {
      *reinterpret_cast<float*>(ps.getPropertyValueAt(fromNothing, i)) = 7.0f;
      reinterpret_cast<float*>(ps.getPropertyValueAt(wide, i))[2] = 7.0f;
    }
    admitMoving(ps, batch);
  }
  ASSERT_EQ(ps.getParticleCount(), 32);
  for (int32_t i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(*reinterpret_cast<const float*>(ps.getPropertyValueAt(fromFixed, i)), 2.5f);
    EXPECT_EQ(*reinterpret_cast<const float*>(ps.getPropertyValueAt(fromNothing, i)), 0.0f);
    const auto* w = reinterpret_cast<const uint32_t*>(ps.getPropertyValueAt(wide, i));
    EXPECT_EQ(w[0], static_cast<uint32_t>(i));
    EXPECT_EQ(w[1], 0u);
    EXPECT_EQ(w[2], 0u);
  }
}

// The half-step steppers walk a three-float column per particle; any other column is refused
// and the particles stay put, a proper one moves them.
TEST_F(ParticlePartAudit, HalfStepSteppersNeedAThreeFloatParticleColumn) {
  for (const bool leapFrog : {false, true}) {
    KyParticleSystem ps(4, KyParticleSystem::kLayoutSeparate);
    const int32_t narrow = ps.addVariableProperty(4, true);
    const float zero[3] = {0, 0, 0};
    const int32_t fixed = ps.addFixedProperty(12, zero);
    const int32_t half = ps.addVariableProperty(12, true);
    ps.build();
    admitMoving(ps, 4);
    const double h = 0.5;
    for (const int32_t column : {-1, 99, narrow, fixed, half}) {
      SCOPED_TRACE(testing::Message() << leapFrog << " " << column);
      KyPsPropertyStepper* stepper = leapFrog ? static_cast<KyPsPropertyStepper*>(new KyPsLeapFrogStepper(column))
                                              : new KyPsVerletStepper(column);
      ps.setPropertyStepper(stepper, 0);
      float before[4][3];
      for (int32_t i = 0; i < 4; ++i)
        std::copy_n(reinterpret_cast<const float*>(ps.getPropertyValueAt(0, i)), 3, before[i]);
      ps.resetForces();
      stepper->stepProperty(&ps, 0, h);
      for (int32_t i = 0; i < 4; ++i) {
        const float* x = reinterpret_cast<const float*>(ps.getPropertyValueAt(0, i));
        const float* v = reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getVelocityIndex(), i));
        if (column == half && !leapFrog) {  // free flight: x advances by v h
          EXPECT_FLOAT_EQ(x[1], before[i][1] + float(h) * v[1]);
        } else if (column != half) {
          EXPECT_EQ(x[1], before[i][1]);
        }
      }
    }
  }
}

}  // namespace
