/*
 * Saves a particle system, changes it, restores it and checks that particles, emitter settings and
 * ages return to the saved moment. Listeners hear the difference: particles born since the save go
 * as deaths (event 4), and those that died since come back as births (event 3). The tests clear
 * the recorder just before restoring, so that it holds only what the restore announces. Restored
 * particles are compared slot by slot with a reference system filled by the same call.
 */
#include <gtest/gtest.h>

#include "Ky/particles/KyPsEmitterShapes.h"
#include "Ky/particles/KyPsState.h"
#include "../fixtures/ps_emitter_support.h"

using namespace Ky;
using KyPsTest::System;

namespace {

// A system of 10 particles at distinct places fed by a point emitter of one particle a step.
struct Scene {
  // The emitter is aimed at the system but not registered as its listener, so particles are born
  // only through step().
  Scene() : s(40) {
    KyPsTest::addParticles(s.ps, 10, 1.0, 0.5);
    emitter = new KyPointEmitter;
    emitter->setPosition(7.0f, 8.0f, 9.0f);
    emitter->setNumToGenerate(1);
    emitter->emitInto(&s.ps);
    heard = s.listenAll();
  }
  void step() { emitter->listen(5, &s.ps, 0.01, 0, nullptr); }
  // Declared before the emitter, so it is destroyed after it: the system still exists when the
  // scene drops its emitter reference.
  System s;
  KySmartPtr<KyPointEmitter> emitter;
  KyPsTest::Recorder* heard = nullptr;
};

// Compares slot by slot and without a tolerance, so a restore that brought back the right
// particles in another order would fail.
void expectSameParticles(const KyParticleSystem& a, const KyParticleSystem& b, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(KyPsTest::position(a, i)[k], KyPsTest::position(b, i)[k]) << i;
      EXPECT_EQ(KyPsTest::velocity(a, i)[k], KyPsTest::velocity(b, i)[k]) << i;
    }
}

}  // namespace

TEST(PsState, RestoringRemovesTheBornAsDeaths) {
  Scene scene;
  System reference(40);
  KyPsTest::addParticles(reference.ps, 10, 1.0, 0.5);
  KyPsState state;
  EXPECT_TRUE(state.isEmpty());
  state.loadState(&scene.s.ps);
  EXPECT_FALSE(state.isEmpty());
  for (int i = 0; i < 5; ++i) scene.step();
  // Slot 3 outlives the restore, so this shows that survivors get their saved data back as well as
  // the newcomers being removed.
  KyPsTest::position(scene.s.ps, 3)[0] = 100.0f;  // moved since the save
  ASSERT_EQ(scene.s.ps.getParticleCount(), 15);
  scene.heard->heard.clear();
  state.restoreState();
  EXPECT_EQ(scene.s.ps.getParticleCount(), 10);
  const auto deaths = scene.heard->of(4);
  ASSERT_EQ(deaths.size(), 1u);
  // The five steps appended slots 10 to 14, and the deaths must name exactly these.
  EXPECT_EQ(deaths[0].indices, (std::vector<int32_t>{10, 11, 12, 13, 14}));
  expectSameParticles(scene.s.ps, reference.ps, 10);
  // A state restores any number of times, and copies restore alike.
  for (int i = 0; i < 3; ++i) scene.step();
  KyPsState copy(state);
  copy.restoreState();
  EXPECT_EQ(scene.s.ps.getParticleCount(), 10);
  expectSameParticles(scene.s.ps, reference.ps, 10);
  state.loadState(nullptr);
  EXPECT_TRUE(state.isEmpty());
  // An emptied state leaves the system as it is: the count stays 10 instead of dropping to 0.
  state.restoreState();
  EXPECT_EQ(scene.s.ps.getParticleCount(), 10);
}

TEST(PsState, RestoringAddsBackTheDeadAsBirths) {
  Scene scene;
  System reference(40);
  KyPsTest::addParticles(reference.ps, 10, 1.0, 0.5);
  KyPsState state;
  state.loadState(&scene.s.ps);
  int32_t dead[] = {0, 2, 4, 6, 8, 9};
  // The death event marks the six and deleteParticles takes them out, leaving 4. The survivors
  // need not keep their slots, so the comparison at the end also checks that the saved order is
  // back.
  scene.s.ps.notifyEventListeners(4, dead, 6, 0, nullptr);
  scene.s.ps.deleteParticles();
  ASSERT_EQ(scene.s.ps.getParticleCount(), 4);
  scene.heard->heard.clear();
  state.restoreState();
  EXPECT_EQ(scene.s.ps.getParticleCount(), 10);
  const auto births = scene.heard->of(3);
  ASSERT_EQ(births.size(), 1u);
  EXPECT_EQ(births[0].count, 6);
  EXPECT_TRUE(scene.heard->of(4).empty());
  expectSameParticles(scene.s.ps, reference.ps, 10);
}

TEST(PsState, EmitterSettingsComeBackOthersStay) {
  Scene scene;
  KyPointEmitter* e = scene.emitter.get();
  // The first emitter is saved working by rate and the second by a fixed number per step. The
  // restore has to bring back both halves of each: rate 0.1 with number 0, and number 3 with rate
  // 0.
  e->setRate(0.1f, 0.05f);
  e->setMaxToGenerate(7);
  KySmartPtr<KyPointEmitter> second(new KyPointEmitter);
  second->setNumToGenerate(3);
  second->setVelocity(1.0f, 2.0f, 3.0f);
  second->emitInto(&scene.s.ps);
  KyPsState state;
  state.loadState(&scene.s.ps);
  ASSERT_EQ(state.getEmitterStates().size(), 2u);

  e->setRate(50.0f, 1.0f);
  e->setMaxToGenerate(-1);
  e->setPosition(0.0f, 0.0f, 0.0f);
  for (int i = 0; i < 3; ++i) scene.step();
  e->setEnabled(false);
  second->setRate(9.0f, 0.0f);
  second->setVelocity(0.0f, 0.0f, 0.0f);
  // Taken after the last change and just before the restore, so any touch of the owed count would
  // show.
  const double pending = e->getPendingValue();
  // A copy by value: drawing from it later gives the number the emitter's own generator should
  // produce next if the restore left its sequence alone.
  KyRandomNumberGenerator random = e->getRandomNumberGenerator();

  state.restoreState();
  // The float 0.1f widened to double, compared exactly.
  EXPECT_EQ(e->getRate(), 0.10000000149011612);
  EXPECT_EQ(e->getRateDev(), static_cast<double>(0.05f));
  EXPECT_EQ(e->getNumToGenerate(), 0);
  EXPECT_EQ(e->getMaxToGenerate(), 7);
  float p[3];
  e->getPosition(p);
  EXPECT_EQ(p[0], 7.0f);
  EXPECT_EQ(second->getNumToGenerate(), 3);
  EXPECT_EQ(second->getRate(), 0.0);
  EXPECT_EQ(second->getRateDev(), 0.0);
  float v[3];
  second->getVelocity(v);
  EXPECT_EQ(v[2], 3.0f);
  // Not part of the state: owed count, enabled flag, random sequence.
  EXPECT_EQ(e->getPendingValue(), pending);
  EXPECT_FALSE(e->getEnabled());
  EXPECT_EQ(e->getRandomNumberGenerator().next(), random.next());
}

TEST(PsState, ADeletedEmitterIsSkipped) {
  Scene scene;
  KyPsState state;
  state.loadState(&scene.s.ps);
  ASSERT_EQ(state.getEmitterStates().size(), 1u);
  // Detached and released: the last reference goes and the emitter is deleted.
  scene.emitter->emitInto(nullptr);
  scene.emitter.release();
  // The state does not keep its emitters alive. The entry stays in the list but yields null, and
  // restoring has to pass over it.
  EXPECT_EQ(state.getEmitterStates()[0].getEmitter(), nullptr);
  state.restoreState();
  EXPECT_EQ(scene.s.ps.getParticleCount(), 10);
}

TEST(PsState, AgesComeBackOnlyWhenSaved) {
  KyParticleSystem ps(20, KyParticleSystem::kLayoutSeparate);
  const int32_t age = ps.addParticleAgeProperty();
  ps.build();
  KyPsTest::addParticles(ps, 5);
  // Looks the address up on each call instead of keeping a pointer across the restore.
  auto ageOf = [&ps, age](int32_t i) { return reinterpret_cast<float*>(ps.getPropertyValueAt(age, i)); };
  for (int32_t i = 0; i < 5; ++i) *ageOf(i) = 0.5f * i;
  KyPsState state;
  state.loadState(&ps);
  for (int32_t i = 0; i < 5; ++i) *ageOf(i) = 9.0f;
  state.restoreState();
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(*ageOf(i), 0.5f * i);

  // Saved before the system kept ages: the restore must not read ages it has not got.
  KyParticleSystem later(20, KyParticleSystem::kLayoutSeparate);
  KyPsState early;
  // The system is unbuilt and empty here, so the saved count is 0 and the restore has to remove
  // all three particles added later.
  early.loadState(&later);
  later.addParticleAgeProperty();
  later.build();
  KyPsTest::addParticles(later, 3);
  early.restoreState();
  EXPECT_EQ(later.getParticleCount(), 0);
}
