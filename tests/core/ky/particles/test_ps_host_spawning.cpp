// A population that spawns from itself, as a host sets it up (public headers only): a spawning
// emitter registered on its own system's pre-step event.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace ps_host_spawning {

// 100 particles moving at 1 m/s, each spawning at the fraction f a second: after T seconds the
// population is 100 e^(f T) (less the fractions still owed), and every child moves with its
// parent's velocity, since the sphere's speed is 0.
TEST(PsHostSpawning, APopulationGrowsExponentiallyAndChildrenKeepTheirParentsVelocity) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double f : {0.25, 0.5}) {
      SCOPED_TRACE("1/" + std::to_string(std::lround(1 / h)) + ", fraction " + std::to_string(f));
      Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
      u->setGravity(0.0, 0.0, 0.0);
      auto* ps = new Ky::KyParticleSystem(5000, Ky::KyParticleSystem::kLayoutSeparate);
      ps->build();
      u->addExtension(ps);
      for (int k = 0; k < 100; ++k) {
        const double p[3] = {0.1 * k, 0, 0}, v[3] = {1, 0, 0};
        ps->addParticle(p, v);
      }
      auto* spawner = new Ky::KySpawningEmitter();
      spawner->setFractionToSpawnPerSecond(f);
      spawner->setRadius(0.01);
      spawner->emitInto(ps);
      // Its source is whichever system announces the step: the host names it.
      ps->addEventListener(Ky::KyParticleSystem::kEventPreStep, spawner);
      const int steps = static_cast<int>(std::lround(2.0 / h));
      for (int s = 0; s < steps; ++s) Ky::KyFrame::instance()->step();
      ps->initAddedParticles();
      const double expected = 100.0 * std::exp(f * steps * h);
      EXPECT_GT(ps->getParticleCount(), 0.97 * expected);
      EXPECT_LE(ps->getParticleCount(), expected);
      for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
        const float* v = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), i));
        ASSERT_EQ(v[0], 1.0f);
        ASSERT_EQ(v[1], 0.0f);
        ASSERT_EQ(v[2], 0.0f);
      }
      Ky::KyFrame::release();
    }
}

}  // namespace ps_host_spawning
