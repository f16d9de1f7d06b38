/*
 * Drives a spawning emitter one step at a time and checks how many children it makes, where they
 * land and what it still owes. A step adds parents x fraction per second x dt to a debt kept in
 * the emitter, and whole spawns are paid from it as far as room, parents, counter and scratch
 * array allow. Children go to the system given to emitInto, which may be the source itself, while
 * the spawn event is heard on the source. The debt carries over, so expected counts depend on the
 * calls made before.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/particles/KyPsPropertyInitializer.h"
#include "Ky/particles/KySpawningEmitter.h"
#include "KyTestSupport.h"
#include "../fixtures/ps_emitter_support.h"

using namespace Ky;
using KyPsTest::System;

namespace {

// Hands event 5 straight to the emitter and returns the growth of its target, not of the source.
// Both can be the same system, so the count is taken before the call.
int32_t spawnStep(KySpawningEmitter* e, KyParticleSystem& source, double dt) {
  KyParticleSystem* target = e->getParticleSystem();
  const int32_t before = target->getParticleCount();
  e->listen(5, &source, dt, 0, nullptr);
  return target->getParticleCount() - before;
}

}  // namespace

TEST(PsSpawning, TheFirstSpawnComesWhenOneIsOwed) {
  System s(300);
  KyPsTest::addParticles(s.ps, 100);
  KySmartPtr<KySpawningEmitter> e(new KySpawningEmitter);
  // A float 0.1 widened to double, slightly above 0.1. Ten steps of 100 x 0.1 x 0.01 therefore end
  // just over 1, and rounding does not put off the first spawn to an eleventh step.
  EXPECT_EQ(e->getFractionToSpawnPerSecond(), 0.10000000149011612);
  e->emitInto(&s.ps);
  s.ps.addEventListener(5, e.get());
  for (int i = 1; i < 10; ++i) EXPECT_EQ(spawnStep(e.get(), s.ps, 0.01), 0) << "step " << i;
  EXPECT_EQ(spawnStep(e.get(), s.ps, 0.01), 1);
  EXPECT_LT(e->getToSpawn(), 0.01);
  // The system's own pre-step event drives it as well.
  for (int i = 0; i < 10; ++i) s.ps.notifyEventListeners(5, 0.01, 0, nullptr);
  // The first child is now a parent too: ten steps of 101 x 0.1 x 0.01 owe about 1.01, so one more
  // joins the 101.
  EXPECT_EQ(s.ps.getParticleCount(), 102);
}

TEST(PsSpawning, EveryParentSpawnsOnceReadFromTheListsEnd) {
  System source(10);
  KyPsTest::addParticles(source.ps, 5, 3.0, 1.5);
  System target(20);
  KyPsTest::Recorder* heard = source.listenAll();
  KySmartPtr<KySpawningEmitter> e(new KySpawningEmitter);
  // With radius 0 a child sits exactly on its parent, which lets the positions be compared without
  // a tolerance.
  e->setRadius(0.0);
  e->setVelocity(0.0f, 0.0f, 0.25f);
  e->setInheritVelocity(2.0f);
  e->setFractionToSpawnPerSecond(1.0);
  e->emitInto(&target.ps);
  ASSERT_EQ(spawnStep(e.get(), source.ps, 1.0), 5);
  EXPECT_EQ(e->getToSpawn(), 0.0);
  for (int32_t j = 0; j < 5; ++j) {
    // Parents are taken from the end of the list: child 0 comes from parent 4, child 4 from parent
    // 0.
    const int32_t parent = 4 - j;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(KyPsTest::position(target.ps, j)[k], KyPsTest::position(source.ps, parent)[k]);
      const float expected = (k == 2 ? 0.25f : 0.0f) + 2.0f * KyPsTest::velocity(source.ps, parent)[k];
      EXPECT_EQ(KyPsTest::velocity(target.ps, j)[k], expected);
    }
  }
  // One event covers the whole batch. Its indices name the parents in the source, and its data
  // pointer tells which system received the children.
  const auto spawned = heard->of(7);
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_TRUE(spawned[0].indexForm);
  EXPECT_EQ(spawned[0].indices, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(spawned[0].count, 5);
  EXPECT_EQ(spawned[0].extra, -1);
  EXPECT_EQ(spawned[0].data, &target.ps);
  // The scratch array went back.
  EXPECT_NE(source.ps.getTmpArray(), nullptr);
  source.ps.releaseTmpArray();
}

TEST(PsSpawning, ChildrenAreBornOnTheRadiusAroundTheirParents) {
  System s(400);
  KyPsTest::addParticles(s.ps, 100);
  KySmartPtr<KySpawningEmitter> e(new KySpawningEmitter);
  e->setRadius(0.3);
  e->setInheritVelocity(0.0f);
  e->setSpeedMeanAndDev(1.0, 0.0);
  e->setFractionToSpawnPerSecond(0.5);
  e->emitInto(&s.ps);
  KyPsTest::Recorder* heard = s.listenAll();
  ASSERT_GT(spawnStep(e.get(), s.ps, 1.0), 0);
  const auto spawned = heard->of(7);
  ASSERT_EQ(spawned.size(), 1u);
  const int32_t k = spawned[0].count;
  EXPECT_EQ(k, 50);
  for (int32_t j = 0; j < k; ++j) {
    // Children are appended behind the 100 parents while the list is read backwards: with k = 50,
    // the child in slot 100 belongs to indices[49].
    const int32_t parent = spawned[0].indices[static_cast<size_t>(k - 1 - j)];
    ASSERT_GE(parent, 0);
    ASSERT_LT(parent, 100);
    const float* c = KyPsTest::position(s.ps, 100 + j);
    const float* p = KyPsTest::position(s.ps, parent);
    const double d[3] = {c[0] - p[0], c[1] - p[1], c[2] - p[2]};
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    EXPECT_NEAR(r, 0.3, 1e-5);
    // Factor 0: the radial velocity alone.
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(KyPsTest::velocity(s.ps, 100 + j)[a], d[a] / 0.3, 1e-4);
  }
}

TEST(PsSpawning, ACounterLetsEachParentSpawnWithinItsRange) {
  KyParticleSystem source(40, KyParticleSystem::kLayoutSeparate);
  // Added before the build, which creates the store. Its 4 bytes match the int32_t read at the end
  // of the test.
  const int32_t counter = source.addVariableProperty(4, true);
  source.build();
  KyPsTest::addParticles(source, 20);
  System target(100);
  KySmartPtr<KySpawningEmitter> e(new KySpawningEmitter);
  e->setSpawningCounter(counter, 0, 0);
  e->setFractionToSpawnPerSecond(1.0);
  e->emitInto(&target.ps);
  int32_t made = 0;
  // Each call owes 20 more, 800 over the loop, and the target has room for 100. What holds the
  // total to 20 is the range [0, 0], which a parent leaves once its counter reaches 1.
  for (int i = 0; i < 40; ++i) made += spawnStep(e.get(), source, 1.0);
  EXPECT_EQ(made, 20);
  for (int32_t i = 0; i < 20; ++i)
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(source.getPropertyValueAt(counter, i)), 1) << i;
  // Refused attempts leave their spawns owed.
  EXPECT_GT(e->getToSpawn(), 100.0);
}

TEST(PsSpawning, AFullTargetOwesAndABorrowedArraySpawnsNothing) {
  System source(10);
  KyPsTest::addParticles(source.ps, 10);
  System target(3);
  KyPsTest::addParticles(target.ps, 3);
  KySmartPtr<KySpawningEmitter> e(new KySpawningEmitter);
  e->setFractionToSpawnPerSecond(1.0);
  e->emitInto(&target.ps);
  // Each half-second step owes 10 x 1 x 0.5 = 5, so two refused steps leave 10.
  EXPECT_EQ(spawnStep(e.get(), source.ps, 0.5), 0);
  EXPECT_EQ(spawnStep(e.get(), source.ps, 0.5), 0);
  EXPECT_EQ(e->getToSpawn(), 10.0);

  System free(30);
  // The debt stays with the emitter when its target changes, so the 10 owed carry over.
  e->emitInto(&free.ps);
  KyTest::LogCapture log;
  // While the test holds the source's scratch array, listen makes nothing, but the step's 5 are
  // still added: 10 becomes 15.
  int32_t* taken = source.ps.getTmpArray();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(spawnStep(e.get(), source.ps, 0.5), 0);
  EXPECT_EQ(e->getToSpawn(), 15.0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KySpawningEmitter::listen: temporary array in use, no spawn this step.\n"));
  source.ps.releaseTmpArray();
  // Owed 20 with room 30 and 10 parents: each spawns once.
  EXPECT_EQ(spawnStep(e.get(), source.ps, 0.5), 10);
  EXPECT_EQ(e->getToSpawn(), 10.0);
}

TEST(PsSpawning, NeitherFollowsAFrameNorInheritsBodyVelocities) {
  System s(50);
  KyPsTest::addParticles(s.ps, 10);
  KySmartPtr<KySpawningEmitter> e(new KySpawningEmitter);
  e->setRadius(0.0);
  e->setInheritVelocity(0.0f);
  e->setFractionToSpawnPerSecond(1.0);
  e->emitInto(&s.ps);
  // A quarter turn with an offset of 5 on each axis: if the emitter applied it, the children would
  // not lie on their parents.
  const double frame[4][4] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {5, 5, 5, 1}};
  const double linear[3] = {1, 2, 3};
  e->followTransform(frame);
  e->inheritVelocities(linear, linear, 1.0f);
  ASSERT_EQ(spawnStep(e.get(), s.ps, 1.0), 10);
  for (int32_t j = 0; j < 10; ++j) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(KyPsTest::position(s.ps, 10 + j)[k], KyPsTest::position(s.ps, 9 - j)[k]);
      EXPECT_EQ(KyPsTest::velocity(s.ps, 10 + j)[k], 0.0f);
    }
  }
  EXPECT_FALSE(e->isOfClassType(328));
}
