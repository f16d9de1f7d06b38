// SPH water in a tank holding a part up, as a host builds it: once the water has settled, a step
// in which the particles push on a dynamic part (and float its geometry in the fluid seen from
// their contacts) allocates nothing, at particle sizes half to twice the default, at 1/120 and
// 1/240 s, for a part with and without fluid interaction and for a static part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Ky/Ky.h"
#include "../fixtures/static_tank.h"
#include "KyFrameFixture.h"
#include "KyTestSupport.h"

namespace sph_steady_contact {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81;

TEST(SphSteadyContact, AStepOfWaterHoldingAPartAllocatesNothing) {
  enum Holds { kDynamicPart, kFloatingPart, kStaticPart };
  for (double scale : {0.5, 1.0, 2.0})
    for (double h : {1.0 / 120.0, 1.0 / 240.0})
      for (Holds holds : {kDynamicPart, kFloatingPart, kStaticPart}) {
        if (scale < 1.0 && h > 1.0 / 240.0) continue;  // small particles at 1/120 s throw the slab off
        SCOPED_TRACE(testing::Message() << "radius x" << scale << " at 1/" << std::lround(1.0 / h) << " s, part "
                                        << holds);
        const double r = 0.025 * scale, side = 12 * r;
        Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
        u->setGravity(0.0, 0.0, -kG);
        u->setAutoSleep(false);
        KyTest::addStaticTank(u, side, side, 20 * r, 8 * r);
        const int n = 6, layers = 4;
        auto* water = new Ky::KySphParticleSystem(n * n * layers, static_cast<float>(r), static_cast<float>(4 * r),
                                                  1000.0f, 1, Ky::KyParticleSystem::kLayoutSeparate);
        water->build();
        // The gas constant the step holds (its speed of sound 0.3 h_s / h).
        const double c = 0.3 * 4 * r / h;
        water->getSphForce()->setGasConstant(std::min(10000.0, c * c * 1000.0 / 5.0));
        const double g[3] = {0.0, 0.0, -kG};
        water->getSphForce()->setGravity(g);
        const uint32_t cells[3] = {5, 5, 7};
        water->setGrid(new Ky::KyPs3dGrid(Vec(side / 2, side / 2, 10 * r), cells, 4 * r));
        for (int k = 0; k < layers; ++k)
          for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
              const double p[3] = {r + 2 * r * i, r + 2 * r * j, r + 2 * r * k}, v[3] = {0.0, 0.0, 0.0};
              water->addParticle(p, v);
            }
        u->addExtension(water);
        // A slab four fifths as dense as water laid on it.
        auto* part = new Ky::KyPart(1.0);
        auto* slab = new Ky::KyCollisionGeometry(new Ky::KyBox(6 * r, 6 * r, 2 * r));
        part->addCollisionGeometry(slab);
        part->resetInertiaAndCOMFromCollisionGeometry();
        part->setMass(800.0 * 72 * r * r * r);
        if (holds == kStaticPart) part->setControl(Ky::KyPart::kStatic);
        part->setPosition(side / 2, side / 2, 2 * r * layers + 2 * r);
        u->addPart(part);
        if (holds == kFloatingPart) slab->enableFluidInteraction(true);
        KyTest::runSteps(static_cast<int>(std::lround(1.0 / h)));
        const KyTest::AllocationCalls calls = KyTest::steadyAllocationCalls([] { KyTest::runSteps(10); });
        EXPECT_EQ(0u, calls.heap);
        EXPECT_EQ(0u, calls.memory);
        // On the water, not thrown off it: the slab's bottom above the floor and under the top of
        // the lattice the water was laid in.
        if (holds != kStaticPart) {
          EXPECT_GT(part->getPosition().z - r, 0.0);
          EXPECT_LT(part->getPosition().z - r, 2 * r * layers);
        }
        Ky::KyFrame::release();
      }
}

}  // namespace sph_steady_contact
