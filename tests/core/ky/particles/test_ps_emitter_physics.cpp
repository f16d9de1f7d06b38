/*
 * Runs emitters inside a stepping particle system and checks the flight of the particles, the
 * number poured and the heap use. Two tests call preCollision and then step for each time step, so
 * a particle is born before the integration of the same step. The allocation test sends just the
 * pre-step event, which isolates the cost of emission.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/particles/KyPsEmitterShapes.h"
#include "Ky/particles/KyPsForce.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "../fixtures/ps_emitter_support.h"

using namespace Ky;

namespace {

// The system steps itself as its universe would: preCollision (forces, then "ParticlePreStep",
// which drives the emitters registered for it), then step (the Euler stepper) at the frame's step.
class EmitterPhysics : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops the shared frame first, so settings left by another test are gone. The time step has
    // to be set afterwards, on the new instance.
    KyFrame::release();
    KyFrameStepperOption::instance()->resetStepperMode();
    KyFrame::instance()->setTimeStep(0.001);
  }
  void TearDown() override { KyFrame::release(); }
};

TEST_F(EmitterPhysics, ParticlesShotUpRiseToTheBallisticApex) {
  KyParticleSystem ps(200, KyParticleSystem::kLayoutSeparate);
  ps.build();
  KySmartPtr<KyPsGravityForce> gravity(new KyPsGravityForce);
  gravity->setGravity(KyMath::Vector3T<double>(0.0, 0.0, -9.81));
  ps.addForce(gravity.get());
  KySmartPtr<KyDiscEmitter> disc(new KyDiscEmitter);
  disc->setNormal(0.0, 0.0, 1.0);
  disc->setRadius(0.2);
  disc->setSpeedMeanAndDev(5.0, 0.0);
  // Number, budget and capacity are all 200: the first step makes the whole batch, and the spent
  // budget stops later steps from adding more.
  disc->setNumToGenerate(200);
  disc->setMaxToGenerate(200);
  disc->emitInto(&ps);
  ps.addEventListener(5, disc.get());
  std::vector<float> apex(200, -1.0f);
  // At 0.001 s a step this covers 1.2 s. The apex comes after 5 / 9.81 = 0.51 s and the return to
  // the starting height after 1.02 s, so the particles end below their apex.
  for (int i = 0; i < 1200; ++i) {
    ps.preCollision();
    ps.step();
    for (int32_t k = 0; k < ps.getParticleCount(); ++k)
      apex[static_cast<size_t>(k)] = std::max(apex[static_cast<size_t>(k)], KyPsTest::position(ps, k)[2]);
  }
  ASSERT_EQ(ps.getParticleCount(), 200);
  const double expected = 5.0 * 5.0 / (2.0 * 9.81);  // 1.274 m
  for (float a : apex) EXPECT_NEAR(a, expected, 0.01 * expected);
  // Falling again after the apex.
  EXPECT_LT(KyPsTest::position(ps, 0)[2], apex[0]);
}

// Attached with emitInto alone, an emitter pours its whole budget as its system steps; a host
// that also subscribes it by hand gets the same grains, not twice as many; detached, it stops.
TEST_F(EmitterPhysics, AnAttachedEmitterPoursItsBudgetOnce) {
  KyFrame::instance()->setTimeStep(1.0 / 60.0);
  auto pour = [](bool alsoByHand, int steps, bool detachHalfWay) {
    KyParticleSystem ps(1000, KyParticleSystem::kLayoutSeparate);
    ps.build();
    KySmartPtr<KyDiscEmitter> disc(new KyDiscEmitter);
    disc->setRadius(0.2);
    disc->setRate(120.0f, 0.0f);  // two grains a step
    disc->setMaxToGenerate(500);
    disc->emitInto(&ps);
    if (alsoByHand) ps.addEventListener(KyParticleSystem::kEventPreStep, disc.get());
    for (int i = 0; i < steps; ++i) {
      // Detaches before the step's event is sent, so of 240 steps the first 120 emit, two grains
      // each: 240.
      if (detachHalfWay && i == steps / 2) disc->emitInto(nullptr);
      ps.preCollision();
      ps.step();
    }
    ps.initAddedParticles();
    return ps.getParticleCount();
  };
  // 360 steps would give 720 grains, so the budget of 500 is what ends the pour.
  EXPECT_EQ(pour(false, 6 * 60, false), 500);
  EXPECT_EQ(pour(false, 2 * 60, false), 240);
  EXPECT_EQ(pour(true, 2 * 60, false), 240);
  EXPECT_EQ(pour(false, 4 * 60, true), 240);
}

TEST_F(EmitterPhysics, ASteadyEmissionStepAllocatesNothing) {
  KyParticleSystem ps(200000, KyParticleSystem::kLayoutSeparate);
  ps.build();
  KySmartPtr<KyDiscEmitter> disc(new KyDiscEmitter);
  disc->setSpeedMeanAndDev(2.0, 0.5);
  disc->setVelocityAngularSpread(0.3);
  disc->setRate(100000.0f, 5000.0f);
  disc->setHistorySize(8, 4);
  const double frame[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  const double linear[3] = {0, 0, 1};
  const double angular[3] = {0, 1, 0};
  disc->followTransform(reinterpret_cast<const double(*)[4]>(frame));
  disc->inheritVelocities(linear, angular, 0.5f);
  disc->emitInto(&ps);
  ps.addEventListener(5, disc.get());
  // Warm-up steps, so that first-use allocations fall before the counting starts.
  for (int i = 0; i < 3; ++i) ps.notifyEventListeners(5, 0.001, 0, nullptr);
  KyTest::MemoryApiCounter table;
  const size_t calls = KyTest::steadyHeapCalls([&ps] {
    for (int i = 0; i < 20; ++i) ps.notifyEventListeners(5, 0.001, 0, nullptr);
  });
  EXPECT_EQ(calls, 0u);
  EXPECT_EQ(table.allocations(), 0u);
  // Shows that particles were really made; a silent emitter would allocate nothing either.
  EXPECT_GT(ps.getParticleCount(), 1000);
}

}  // namespace
