// Particle events, listeners and the emitter registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPsEvent.h"
#include "Ky/particles/KyPsEventListener.h"
#include "KyTestSupport.h"

using namespace Ky;

namespace {

// Records (event, count) of every call and counts its own destruction.
struct EventRecorder : KyPsEventListener {
  // A null counter switches the counting off, for recorders whose end a test does not watch.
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
  // Filled by the list form alone, while calls gets an entry from both forms.
  std::vector<std::vector<int32_t>> lists;
  int* destroyed;
};

// The registry without a real emitter class: the key is only an address.
struct Registry : KyParticleSystem {
  Registry() : KyParticleSystem(4, kLayoutSeparate) {}
  // One pointer serves as both key and listener. No emitter object lives at that address, so the
  // key may be compared but must not be called through.
  bool add(KyPsEventListener* l) { return addEmitter(reinterpret_cast<KyPsEmitter*>(l), l, nullptr); }
  bool remove(KyPsEventListener* l) { return removeEmitterEntry(reinterpret_cast<KyPsEmitter*>(l)); }
  // Casting the key back to the type it came from gives the original listener pointer.
  KyPsEventListener* at(size_t i) const { return reinterpret_cast<KyPsEventListener*>(getEmitter(i)); }
  using KyParticleSystem::findEvent;
};

TEST(ParticleEvents, BuiltInEventsAreReachedByNumberOnly) {
  Registry ps;
  const char* names[] = {"ParticlePartCollision", "ParticleSensorCollision", "ParticleParticleCollision",
                         "ParticleBirth",         "ParticleDeath",           "ParticlePreStep",
                         "ParticlePostStep",      "ParticleSpawned",         "PreGridUpdate",
                         "PostGridUpdate",        ""};
  // Ten named events and one with an empty name take the indexes 0 to 10, which makes 11 the first
  // index out of range.
  ASSERT_EQ(ps.getEventCount(), 11);
  for (int32_t i = 0; i < 11; ++i) EXPECT_EQ(ps.getEvent(i)->getName(), names[i]);
  EXPECT_EQ(ps.getEvent(11), nullptr);

  int destroyed = 0;
  auto* held = new EventRecorder(&destroyed);
  KySmartPtr<KyPsEventListener> keep(held);  // the creator's reference; events take their own
  KyPsEventListener& l = *held;
  // The lookup by name does not reach built-in events, so this adds nothing; index 4 is the way
  // in.
  ps.addEventListener("ParticleDeath", &l);
  EXPECT_FALSE(ps.getEvent(4)->hasListener(&l));
  ps.addEventListener(4, &l);
  // A repeated add changes nothing: one entry, and two references, one from keep and one from the
  // event.
  ps.addEventListener(4, &l);
  EXPECT_EQ(ps.getEvent(4)->getListeners().size(), 1u);
  EXPECT_EQ(l.getRefCount(), 2);
  ps.removeEventListener(4, &l);
  EXPECT_TRUE(ps.getEvent(4)->getListeners().empty());
  EXPECT_EQ(l.getRefCount(), 1);
  // Out of the table: ignored.
  ps.addEventListener(-1, &l);
  // One past the last built-in event, and no user event has been created yet to take that index.
  ps.addEventListener(11, &l);
  ps.removeEventListener(25, &l);
  ps.notifyEventListeners(-3, nullptr, 1, 0, nullptr);
  ps.notifyEventListeners(40, 0.5, 0, nullptr);
  EXPECT_EQ(l.getRefCount(), 1);
  EXPECT_STREQ(l.getClassName(), "KyPsEventListener");
  EXPECT_TRUE(l.isOfClassType(325));
  // Gives up the last reference. The destruction that follows proves that none of the ignored
  // calls kept one.
  keep.release();
  EXPECT_EQ(destroyed, 1);
}

TEST(ParticleEvents, UserEventsByNameAndTheirLimit) {
  Registry ps;
  const int32_t unnamed = ps.createNewEvent(nullptr);
  EXPECT_EQ(unnamed, 11);
  // Null and "" find the same event, the first user event at 11, and not the built-in one at 10
  // whose name is empty too.
  EXPECT_EQ(ps.findEvent(nullptr), ps.getEvent(11));
  EXPECT_EQ(ps.findEvent(""), ps.getEvent(11));
  EXPECT_EQ(ps.findEvent("PreGridUpdate"), nullptr);
  int destroyed = 0;
  auto* l = new EventRecorder(&destroyed);
  ps.addEventListener(static_cast<const char*>(nullptr), l);
  EXPECT_TRUE(ps.getEvent(11)->hasListener(l));
  ps.notifyEventListeners(11, 0.25, 3, nullptr);
  EXPECT_EQ(l->calls, (std::vector<std::pair<int32_t, int32_t>>{{11, 3}}));
  // Names need not be unique: eight events called alike take 12 to 19. With the unnamed one at 11
  // that makes nine user events, and the table is full at 20.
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
  // Four particles are live, so -1 and 4 name none of them. The listener still receives the whole
  // list, and just 3 and 1 are queued, in the order given.
  int32_t list[] = {3, -1, 4, 1};
  ps.removeParticle(list, 4);
  EXPECT_EQ(l->lists.back(), (std::vector<int32_t>{3, -1, 4, 1}));
  EXPECT_EQ(ps.getPendingRemovals().size(), 2u);
  EXPECT_EQ(ps.getPendingRemovals()[0], 3);
  EXPECT_EQ(ps.getPendingRemovals()[1], 1);
  // The list pointer is valid but the count is 0, so sending the event directly must queue nothing
  // more.
  ps.notifyEventListeners(KyParticleSystem::kEventDeath, list, 0, 0, nullptr);
  EXPECT_EQ(ps.getPendingRemovals().size(), 2u);
}

TEST(ParticleEvents, EmitterRegistryHoldsOneReferenceEach) {
  int destroyed = 0;
  {
    // The inner block ends the registry's life before the final count of destroyed recorders.
    Registry ps;
    auto* a = new EventRecorder(&destroyed);
    auto* b = new EventRecorder(&destroyed);
    auto* c = new EventRecorder(&destroyed);
    EXPECT_TRUE(ps.add(a));
    EXPECT_FALSE(ps.add(a));
    EXPECT_TRUE(ps.add(b));
    EXPECT_TRUE(ps.add(c));
    // The registry takes over the creator's reference, and the refused second add leaves no extra
    // one behind.
    EXPECT_EQ(a->getRefCount(), 1);
    // Without this handle remove(b) would destroy b, and the reference count below would be read
    // from a freed object.
    KySmartPtr<KyPsEventListener> keepB(b);
    EXPECT_TRUE(ps.remove(b));
    EXPECT_FALSE(ps.remove(b));
    ASSERT_EQ(ps.getEmitterCount(), 2u);
    EXPECT_EQ(ps.at(0), a);
    EXPECT_EQ(ps.at(1), c) << "the last moved into the freed place";
    EXPECT_EQ(b->getRefCount(), 1);
    EXPECT_TRUE(ps.remove(c));
    EXPECT_EQ(destroyed, 1);
    // A fourth recorder under the same variable; the first c was destroyed by its removal.
    EXPECT_TRUE(ps.add(c = new EventRecorder(&destroyed)));
  }
  EXPECT_EQ(destroyed, 4) << "the destructor gave back a and the new c; b went with its handle";
}

// Runs `edit` in its first call: listeners that change the event they are called from.
struct Editor : EventRecorder {
  using EventRecorder::EventRecorder;
  void listen(int32_t event, KyParticleSystem* s, double value, int32_t count, void* data) override {
    // Recorded before the edit runs, so the call is counted even when the edit removes this
    // listener.
    EventRecorder::listen(event, s, value, count, data);
    once(s);
  }
  void listen(int32_t event, KyParticleSystem* s, int32_t* particles, int32_t count, int32_t extra,
              void* data) override {
    EventRecorder::listen(event, s, particles, count, extra, data);
    once(s);
  }
  void once(KyParticleSystem* s) {
    if (!edit) return;
    // The function is moved into a local so that the running closure does not sit inside the
    // Editor, which its own edit may remove.
    const std::function<void(KyParticleSystem*)> e = std::move(edit);
    // A moved-from std::function is left in an unspecified state. Clearing it makes sure that the
    // edit does not run again in the second walk.
    edit = nullptr;
    e(s);
  }
  std::function<void(KyParticleSystem*)> edit;
};

// Every listener the event has when it starts is called once; additions and removals made by
// the listeners count from the next event on, and a listener dropped by its last holder lives
// until the walk ends.
TEST(ParticleEvents, ListenersEditingTheirEventDuringTheWalk) {
  enum Edit { RemoveSelf, RemoveNext, RemovePrevious, RemoveAll, AddNew };
  // Two forms, five edits and three positions give 30 cases, with the editing listener first, in
  // the middle and last in the walk.
  for (const bool listForm : {true, false}) {
    for (const Edit edit : {RemoveSelf, RemoveNext, RemovePrevious, RemoveAll, AddNew}) {
      for (int editor = 0; editor < 3; ++editor) {
        SCOPED_TRACE(testing::Message() << (listForm ? "list form" : "value form") << ", edit " << edit
                                        << " by listener " << editor);
        Registry ps;
        const int32_t event = listForm ? KyParticleSystem::kEventBirth : KyParticleSystem::kEventPreStep;
        int destroyed = 0;
        Editor* l[3] = {new Editor(&destroyed), new Editor(&destroyed), new Editor(&destroyed)};
        // Sorting by address gives the array the order in which the event calls its listeners, so
        // that next and previous can be worked out from the index.
        std::sort(l, l + 3);  // the walk's order
        for (Editor* e : l) ps.addEventListener(event, e);
        // Starts at -1 so that the later check for 0 also proves that the edit ran.
        int destroyedInCall = -1;
        Editor* added = nullptr;
        Editor* self = l[editor];
        // Two steps forward modulo 3 is one step back. The ends wrap: the next of listener 2 is
        // listener 0, which has already been called, and the previous of listener 0 is listener 2,
        // which is still to come.
        Editor* other = l[(editor + (edit == RemoveNext ? 1 : 2)) % 3];
        // The lambda captures locals of this loop pass by reference, so it has to run before the
        // pass ends.
        self->edit = [&](KyParticleSystem* s) {
          switch (edit) {
            case RemoveSelf: s->removeEventListener(event, self); break;
            case RemoveNext:
            case RemovePrevious: s->removeEventListener(event, other); break;
            case RemoveAll:
              for (Editor* e : l) s->removeEventListener(event, e);
              break;
            // No handle is kept for the new listener, so the event's reference is what keeps it
            // alive for the checks below.
            case AddNew: s->addEventListener(event, added = new Editor(&destroyed)); break;
          }
          destroyedInCall = destroyed;
        };
        auto notify = [&] {
          int32_t born[] = {0};
          if (listForm)
            ps.notifyEventListeners(event, born, 1, 0, nullptr);
          else
            ps.notifyEventListeners(event, 0.5, 0, nullptr);
        };
        // These handles keep removed listeners readable after they have left the event.
        KySmartPtr<KyPsEventListener> keep[3] = {l[0], l[1], l[2]};  // to count their calls afterwards
        notify();
        EXPECT_EQ(destroyedInCall, 0) << "nothing is freed during the walk";
        for (Editor* e : l) EXPECT_EQ(e->calls.size(), 1u);
        if (added) {
          EXPECT_TRUE(added->calls.empty()) << "added during the walk: from the next event on";
        }

        notify();
        // Rows follow the order of Edit and columns the order of l. A listener removed in the
        // first walk stays at one call and the others reach two: RemoveNext by listener 2 removes
        // l[0], which gives 1, 2, 2.
        const size_t expected[5][3] = {
            {editor == 0 ? 1u : 2u, editor == 1 ? 1u : 2u, editor == 2 ? 1u : 2u},
            {l[0] == other ? 1u : 2u, l[1] == other ? 1u : 2u, l[2] == other ? 1u : 2u},
            {l[0] == other ? 1u : 2u, l[1] == other ? 1u : 2u, l[2] == other ? 1u : 2u},
            {1u, 1u, 1u},
            {2u, 2u, 2u}};
        for (int i = 0; i < 3; ++i) EXPECT_EQ(l[i]->calls.size(), expected[edit][i]) << "listener " << i;
        if (added) {
          // It joined during the first walk, so its one call comes from the second.
          EXPECT_EQ(added->calls.size(), 1u);
        }
        // With the handles gone, the references held by the event alone decide which listeners
        // still live.
        for (KySmartPtr<KyPsEventListener>& k : keep) k = nullptr;
        // AddNew expects 0 because the event still holds the three old listeners and the new one.
        const int removed = edit == RemoveAll ? 3 : edit == AddNew ? 0 : 1;
        EXPECT_EQ(destroyed, removed) << "the removed ones went with their last handle";
      }
    }
  }
}

// The event held the only reference of a listener removing itself: it is freed after the walk.
TEST(ParticleEvents, ASelfRemovingListenerHeldOnlyByTheEventOutlivesItsCall) {
  Registry ps;
  int destroyed = 0;
  // No handle is taken here, so the removal inside the edit drops the last reference outside the
  // walk itself.
  auto* l = new Editor(&destroyed);
  int destroyedInCall = -1;
  l->edit = [&](KyParticleSystem* s) {
    s->removeEventListener(KyParticleSystem::kEventPostStep, l);
    // Reading the counter inside the call tells a listener freed during the walk from one freed
    // once it is over.
    destroyedInCall = destroyed;
  };
  ps.addEventListener(KyParticleSystem::kEventPostStep, l);
  ps.notifyEventListeners(KyParticleSystem::kEventPostStep, 0.5, 0, nullptr);
  EXPECT_EQ(destroyedInCall, 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(ps.getEvent(KyParticleSystem::kEventPostStep)->getListeners().empty());
}

}  // namespace
