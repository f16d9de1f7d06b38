// The spring-damper contacts of the particle collision force are internal forces: a grain thrown
// into a resting clump leaves the clump's total momentum as it was, also where the damping of
// crowded grains is bounded, over masses, steps and thread counts.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/frame/KyFrame.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/particles/KyPsCollisionForce.h"

namespace pscollisionmomentum {

using Ky::KyParticleSystem;
using SimpleForce = Ky::KyPsCollisionForce<Ky::KyPsSimpleCollisionForceModel>;

// Runs 18 cases (two thread counts, three steps, three grain masses). Each compares the summed
// momentum with its starting value after every step, so a drift that later cancels still fails.
TEST(PsCollisionMomentum, AGrainStrikingAClumpKeepsTheTotalMomentum) {
  for (const int threads : {1, 4}) {
    for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
      for (const float grainMass : {0.1f, 1.0f, 10.0f}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, h " << h << ", grain mass " << grainMass);
        // The thread count and step must be set on the new frame before the force is made below,
        // since a force keeps the pool it was built with.
        Ky::KyFrame::release();
        Ky::KyFrame::instance()->setMaxThreadCount(threads);
        Ky::KyFrame::instance()->setTimeStep(h);
        KyParticleSystem ps(40, KyParticleSystem::kLayoutSeparate);
        ps.setParticleRadius(0.05f, 0.0f, false);
        ps.setParticleMass(1.0f, 0.0f, true);
        ps.build();
        const uint32_t counts[3] = {16, 16, 16};
        ps.setGrid(new Ky::KyPs3dGrid(KyMath::Vector3T<double>(-0.4, 0.2, 0.1), counts, 0.1));
        // A 3 x 3 x 3 clump, its neighbours 1 cm into each other, of masses 0.5 to 2.
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) {
              const double p[3] = {-0.4 + 0.09 * i, 0.2 + 0.09 * j, 0.1 + 0.09 * k}, v[3] = {0, 0, 0};
              ps.addParticle(p, v);
            }
        // Level with the middle of the clump's near face at x = -0.4. The gap to contact is 0.2 -
        // 0.1 = 0.1, so at 3 m/s and h = 1/60 the grain arrives after about two steps.
        const double p[3] = {-0.6, 0.29, 0.19}, v[3] = {3, 0.5, 0};
        ps.addParticle(p, v);
        ps.initAddedParticles();
        auto at = [&](int32_t property, int32_t i) {
          return reinterpret_cast<float*>(ps.getPropertyValueAt(property, i));
        };
        // Indices follow the order of adding only until the first updateCells sorts the particles,
        // so masses are assigned here: 0.5 at index 0 up to 1.8 at 26, and the thrown grain at 27.
        for (int32_t i = 0; i < 27; ++i) *at(ps.getMassPropIndex(), i) = 0.5f + 0.05f * static_cast<float>(i % 31);
        *at(ps.getMassPropIndex(), 27) = grainMass;
        // Only the thrown grain moves at first, so its momentum is the total: (30, 5, 0) for mass
        // 10.
        const double before[3] = {3.0 * grainMass, 0.5 * grainMass, 0.0};
        SimpleForce force(0.05f);
        double worst = 0.0;
        for (int step = 0; step < static_cast<int>(1.0 / h); ++step) {
          ps.getGrid()->updateCells(true);
          // Cleared each step so that the integration sees this step's contacts alone.
          for (int32_t i = 0; i < ps.getParticleCount(); ++i) {
            float* f = at(ps.getForceIndex(), i);
            f[0] = f[1] = f[2] = 0.0f;
          }
          force.apply(&ps);
          double momentum[3] = {0.0, 0.0, 0.0};
          for (int32_t i = 0; i < ps.getParticleCount(); ++i) {
            const float m = *at(ps.getMassPropIndex(), i);
            const float* f = at(ps.getForceIndex(), i);
            float* vi = at(ps.getVelocityIndex(), i);
            float* xi = at(ps.getParticlePositionIndex(), i);
            for (int a = 0; a < 3; ++a) {
              // Velocity first, then position from the new velocity. Mass times the velocity
              // change is f * h, so opposite pair forces cancel in the sum whatever the masses.
              vi[a] += f[a] / m * static_cast<float>(h);
              xi[a] += vi[a] * static_cast<float>(h);
              momentum[a] += static_cast<double>(m) * vi[a];
            }
          }
          worst = std::max(worst, std::sqrt(std::pow(momentum[0] - before[0], 2) +
                                            std::pow(momentum[1] - before[1], 2) + momentum[2] * momentum[2]));
        }
        // The tolerance grows with the thrown momentum, as float rounding does: 0.0013 for mass
        // 0.1, 0.031 for mass 10.
        EXPECT_LT(worst, 1e-3 * (1.0 + 3.0 * grainMass));
      }
    }
  }
  Ky::KyFrame::release();
}

}  // namespace pscollisionmomentum
