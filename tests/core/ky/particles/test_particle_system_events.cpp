// Particle events, listeners and the emitter registry.
#include <gtest/gtest.h>

#include <vector>

#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPsEvent.h"
#include "Ky/particles/KyPsEventListener.h"
#include "KyTestSupport.h"

using namespace Ky;

namespace {

// Records (event, count) of every call and counts its own destruction.
struct EventRecorder : KyPsEventListener {
  explicit EventRecorder(int* destroyed = nullptr) : destroyed(destroyed) {}
  ~EventRecorder() override {
    if (destroyed) ++*destroyed;
  }
  void listen(int32_t event, KyParticleSystem*, double, int32_t count, void*) override {
    calls.push_back({event, count});
  }
  void listen(int32_t event, KyParticleSystem*, int32_t* particles, int32_t count, int32_t, void*) override {
    calls.push_back({event, count});
    lists.emplace_back(particles, particles ? particles + count : particles);
  }
  std::vector<std::pair<int32_t, int32_t>> calls;
  std::vector<std::vector<int32_t>> lists;
  int* destroyed;
};

// The registry without a real emitter class: the key is only an address.
struct Registry : KyParticleSystem {
  Registry() : KyParticleSystem(4, kLayoutSeparate) {}
  bool add(KyPsEventListener* l) { return addEmitter(reinterpret_cast<KyPsEmitter*>(l), l, nullptr); }
  bool remove(KyPsEventListener* l) { return removeEmitterEntry(reinterpret_cast<KyPsEmitter*>(l)); }
  KyPsEventListener* at(size_t i) const { return reinterpret_cast<KyPsEventListener*>(getEmitter(i)); }
  using KyParticleSystem::findEvent;
};

TEST(ParticleEvents, BuiltInEventsAreReachedByNumberOnly) {
  Registry ps;
  const char* names[] = {"ParticlePartCollision", "ParticleSensorCollision", "ParticleParticleCollision",
                         "ParticleBirth",         "ParticleDeath",           "ParticlePreStep",
                         "ParticlePostStep",      "ParticleSpawned",         "PreGridUpdate",
                         "PostGridUpdate",        ""};
  ASSERT_EQ(ps.getEventCount(), 11);
  for (int32_t i = 0; i < 11; ++i) EXPECT_EQ(ps.getEvent(i)->getName(), names[i]);
  EXPECT_EQ(ps.getEvent(11), nullptr);

  int destroyed = 0;
  auto* held = new EventRecorder(&destroyed);
  KySmartPtr<KyPsEventListener> keep(held);  // the creator's reference; events take their own
  KyPsEventListener& l = *held;
  ps.addEventListener("ParticleDeath", &l);
  EXPECT_FALSE(ps.getEvent(4)->hasListener(&l));
  ps.addEventListener(4, &l);
  ps.addEventListener(4, &l);
  EXPECT_EQ(ps.getEvent(4)->getListeners().size(), 1u);
  EXPECT_EQ(l.getRefCount(), 2);
  ps.removeEventListener(4, &l);
  EXPECT_TRUE(ps.getEvent(4)->getListeners().empty());
  EXPECT_EQ(l.getRefCount(), 1);
  // Out of the table: ignored.
  ps.addEventListener(-1, &l);
  ps.addEventListener(11, &l);
  ps.removeEventListener(25, &l);
  ps.notifyEventListeners(-3, nullptr, 1, 0, nullptr);
  ps.notifyEventListeners(40, 0.5, 0, nullptr);
  EXPECT_EQ(l.getRefCount(), 1);
  EXPECT_STREQ(l.getClassName(), "KyPsEventListener");
  EXPECT_TRUE(l.isOfClassType(325));
  keep.release();
  EXPECT_EQ(destroyed, 1);
}

TEST(ParticleEvents, UserEventsByNameAndTheirLimit) {
  Registry ps;
  const int32_t unnamed = ps.createNewEvent(nullptr);
  EXPECT_EQ(unnamed, 11);
  EXPECT_EQ(ps.findEvent(nullptr), ps.getEvent(11));
  EXPECT_EQ(ps.findEvent(""), ps.getEvent(11));
  EXPECT_EQ(ps.findEvent("PreGridUpdate"), nullptr);
  int destroyed = 0;
  auto* l = new EventRecorder(&destroyed);
  ps.addEventListener(static_cast<const char*>(nullptr), l);
  EXPECT_TRUE(ps.getEvent(11)->hasListener(l));
  ps.notifyEventListeners(11, 0.25, 3, nullptr);
  EXPECT_EQ(l->calls, (std::vector<std::pair<int32_t, int32_t>>{{11, 3}}));
  for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(ps.createNewEvent("more"), 12 + k);
  EXPECT_EQ(ps.createNewEvent("tenth"), -1) << "a tenth user event does not fit";
  EXPECT_EQ(ps.getEventCount(), 20);
  ps.removeEventListener(static_cast<const char*>(nullptr), l);
  EXPECT_EQ(destroyed, 1) << "the event held the only reference";
}

TEST(ParticleEvents, TheDeathEventQueuesLiveParticlesAfterTheListeners) {
  KyParticleSystem ps(8, KyParticleSystem::kLayoutSeparate);
  ps.removeParticle(0);  // before the build: ignored
  ps.build();
  const double zero[3] = {0, 0, 0};
  for (int i = 0; i < 4; ++i) ps.addParticle(zero, zero);
  ps.initAddedParticles();
  auto* l = new EventRecorder;
  ps.addEventListener(KyParticleSystem::kEventDeath, l);
  int32_t list[] = {3, -1, 4, 1};
  ps.removeParticle(list, 4);
  EXPECT_EQ(l->lists.back(), (std::vector<int32_t>{3, -1, 4, 1}));
  EXPECT_EQ(ps.getPendingRemovals().size(), 2u);
  EXPECT_EQ(ps.getPendingRemovals()[0], 3);
  EXPECT_EQ(ps.getPendingRemovals()[1], 1);
  ps.notifyEventListeners(KyParticleSystem::kEventDeath, list, 0, 0, nullptr);
  EXPECT_EQ(ps.getPendingRemovals().size(), 2u);
}

TEST(ParticleEvents, EmitterRegistryHoldsOneReferenceEach) {
  int destroyed = 0;
  {
    Registry ps;
    auto* a = new EventRecorder(&destroyed);
    auto* b = new EventRecorder(&destroyed);
    auto* c = new EventRecorder(&destroyed);
    EXPECT_TRUE(ps.add(a));
    EXPECT_FALSE(ps.add(a));
    EXPECT_TRUE(ps.add(b));
    EXPECT_TRUE(ps.add(c));
    EXPECT_EQ(a->getRefCount(), 1);
    KySmartPtr<KyPsEventListener> keepB(b);
    EXPECT_TRUE(ps.remove(b));
    EXPECT_FALSE(ps.remove(b));
    ASSERT_EQ(ps.getEmitterCount(), 2u);
    EXPECT_EQ(ps.at(0), a);
    EXPECT_EQ(ps.at(1), c) << "the last moved into the freed place";
    EXPECT_EQ(b->getRefCount(), 1);
    EXPECT_TRUE(ps.remove(c));
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(ps.add(c = new EventRecorder(&destroyed)));
  }
  EXPECT_EQ(destroyed, 4) << "the destructor gave back a and the new c; b went with its handle";
}

}  // namespace
