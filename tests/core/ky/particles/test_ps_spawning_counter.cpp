// The spawning counter read in the width of its property: an 8-, 16-, 32- or 64-bit integer per
// particle. A counter read wider than its entries took in the next particles' counters (and, for
// the last particle, bytes past the array); one read narrower lost what lies beyond 32 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Ky/Ky.h"

namespace psspawningcounter {

int64_t counterOf(const Ky::KyParticleSystem& ps, int32_t property, int32_t size, int32_t i) {
  const char* p = ps.getPropertyValueAt(property, i);
  switch (size) {
    case 1: { int8_t v; std::memcpy(&v, p, 1); return v; }
    case 2: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { int32_t v; std::memcpy(&v, p, 4); return v; }
    default: { int64_t v; std::memcpy(&v, p, 8); return v; }
  }
}

void setCounter(Ky::KyParticleSystem& ps, int32_t property, int32_t size, int32_t i, int64_t value) {
  std::memcpy(ps.getPropertyValueAt(property, i), &value, static_cast<size_t>(size));  // little-endian
}

// Four particles along x, each with a counter entry of `size` bytes; returns the counter property.
int32_t fourParticlesWithACounter(Ky::KyParticleSystem& source, int32_t size) {
  const int32_t counter = source.addVariableProperty(size, true);
  source.build();
  for (int k = 0; k < 4; ++k) {
    const double p[3] = {1.0 * k, 0.0, 0.0}, v[3] = {0.0, 0.0, 0.0};
    source.addParticle(p, v);
  }
  source.initAddedParticles();
  return counter;
}

// Particles 1 and 3 have spawned already (counter 1; particle 3 beyond 32 bits where the counter
// holds them), 0 and 2 not: with the range [0, 0] exactly 0 and 2 spawn, once each.
TEST(PsSpawningCounter, TheCounterIsReadAndRaisedInItsPropertysWidth) {
  for (const int32_t size : {1, 2, 4, 8})
    for (const auto layout : {Ky::KyParticleSystem::kLayoutSeparate, Ky::KyParticleSystem::kLayoutInterleaved}) {
      // Interleaved records are packed without padding: a counter of 1 or 2 bytes there would put
      // the positions beside it off their float alignment.
      if (layout == Ky::KyParticleSystem::kLayoutInterleaved && size < 4) continue;
      SCOPED_TRACE(testing::Message() << size << " bytes, layout " << layout);
      Ky::KyParticleSystem source(4, layout);
      const int32_t counter = fourParticlesWithACounter(source, size);
      const int64_t beyond = size == 8 ? int64_t{1} << 32 : 1;
      const std::vector<int64_t> start = {0, 1, 0, beyond};
      for (int32_t i = 0; i < 4; ++i) setCounter(source, counter, size, i, start[static_cast<size_t>(i)]);

      Ky::KyParticleSystem target(40, Ky::KyParticleSystem::kLayoutSeparate);
      target.build();
      Ky::KySmartPtr<Ky::KySpawningEmitter> e(new Ky::KySpawningEmitter);
      e->setRadius(0.0);
      e->setSpawningCounter(counter, 0, 0);
      e->setFractionToSpawnPerSecond(1.0);
      e->emitInto(&target);
      for (int n = 0; n < 30; ++n) e->listen(5, &source, 1.0, 0, nullptr);

      EXPECT_EQ(target.getParticleCount(), 2);
      std::vector<float> parents;
      for (int32_t j = 0; j < target.getParticleCount(); ++j) {
        const char* p = target.getPropertyValueAt(target.getParticlePositionIndex(), j);
        parents.push_back(reinterpret_cast<const float*>(p)[0]);
      }
      EXPECT_TRUE((parents == std::vector<float>{0.0f, 2.0f}) || (parents == std::vector<float>{2.0f, 0.0f}));
      const std::vector<int64_t> end = {1, 1, 1, beyond};
      for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(counterOf(source, counter, size, i), end[static_cast<size_t>(i)]) << i;
      e->emitInto(nullptr);
    }
}

// Entries of 3 or 12 bytes hold no integer: no particle spawns and nothing is written to them.
TEST(PsSpawningCounter, ACounterOfNoIntegersWidthSpawnsNothing) {
  for (const int32_t size : {3, 12}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    Ky::KyParticleSystem source(4, Ky::KyParticleSystem::kLayoutSeparate);
    const int32_t counter = fourParticlesWithACounter(source, size);
    for (int32_t i = 0; i < 4; ++i) std::memset(source.getPropertyValueAt(counter, i), 0, static_cast<size_t>(size));
    Ky::KyParticleSystem target(40, Ky::KyParticleSystem::kLayoutSeparate);
    target.build();
    Ky::KySmartPtr<Ky::KySpawningEmitter> e(new Ky::KySpawningEmitter);
    e->setSpawningCounter(counter, 0, 5);
    e->setFractionToSpawnPerSecond(1.0);
    e->emitInto(&target);
    for (int n = 0; n < 5; ++n) e->listen(5, &source, 1.0, 0, nullptr);
    EXPECT_EQ(target.getParticleCount(), 0);
    for (int32_t i = 0; i < 4; ++i)
      for (int32_t b = 0; b < size; ++b) EXPECT_EQ(source.getPropertyValueAt(counter, i)[b], 0) << i;
    e->emitInto(nullptr);
  }
}

}  // namespace psspawningcounter
