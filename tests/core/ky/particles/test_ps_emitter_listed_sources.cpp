// An emitter that answers another system's deaths (public headers only): it emits about the listed
// particles that live, and about nothing for indices no particle holds.
#include <gtest/gtest.h>

#include "Ky/Ky.h"

namespace ps_emitter_listed_sources {

using Ky::KyParticleSystem;

// A point emitter of `per` particles for each listed particle of `source`, into a target of
// capacity 12 that owes them: the target was full at a step (so the emitter kept what it owed),
// then emptied.
struct DeathBurst {
  KyParticleSystem source{10, KyParticleSystem::kLayoutSeparate};
  KyParticleSystem target{12, KyParticleSystem::kLayoutSeparate};
  Ky::KySmartPtr<Ky::KyPointEmitter> emitter{new Ky::KyPointEmitter};

  explicit DeathBurst(int32_t per) {
    source.build();
    target.build();
    for (int i = 0; i < 3; ++i) {
      const double p[3] = {10.0 * (i + 1), 0.0, 0.0}, v[3] = {0.0, 0.0, 0.0};
      source.addParticle(p, v);
    }
    // Written behind the live ones, not admitted: no particle of the source.
    source.initAddedParticles();
    const double far[3] = {-50.0, 0.0, 0.0}, still[3] = {0.0, 0.0, 0.0};
    source.addParticle(far, still);
    for (int i = 0; i < 12; ++i) target.addParticle(still, still);
    target.initAddedParticles();
    emitter->emitInto(&target);
    emitter->setNumToGenerate(per);
    emitter->listen(KyParticleSystem::kEventPreStep, &target, 0.01, 0, nullptr);  // full: owes `per`
    target.reset(nullptr);
    source.addEventListener(KyParticleSystem::kEventDeath, emitter.get());
  }
};

// Removal requests for indices no particle holds are ignored, but the emitter heard them with the
// rest and made particles about whatever lay there: before the array, past the live particles (one
// written and not admitted, a slot never used).
TEST(PsEmitterListedSources, OnlyLiveListedParticlesGetChildren) {
  struct Case {
    std::vector<int32_t> listed;
    int32_t made;
  };
  const Case cases[] = {{{0, 2}, 4}, {{-1}, 0}, {{3}, 0}, {{9}, 0}, {{1, -7, 3, 2}, 4}};
  for (const Case& c : cases) {
    DeathBurst scene(2);
    std::vector<int32_t> listed = c.listed;
    scene.source.removeParticle(listed.data(), static_cast<int32_t>(listed.size()));
    EXPECT_EQ(scene.target.getParticleCount(), c.made) << listed[0];
    for (int32_t i = 0; i < scene.target.getParticleCount(); ++i) {
      const float* p = reinterpret_cast<const float*>(scene.target.getPropertyValueAt(scene.target.getParticlePositionIndex(), i));
      EXPECT_TRUE(p[0] == 10.0f || p[0] == 20.0f || p[0] == 30.0f) << p[0];
    }
  }
}

}  // namespace ps_emitter_listed_sources
