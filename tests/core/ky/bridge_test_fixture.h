/*
 * Puts scripted routines in the box-box slot of the interaction table, so a test decides what a
 * pair reports and then checks what the bridge made of it. A test adds boxes, scripts pairs,
 * installs functors and calls step(); updateContacts runs the routines, and functors and
 * subscribers append Call records to one Recorder. The script map is shared by the whole process
 * and has no lock, so it may change only between steps. SetUp saves the table entry it replaces
 * and TearDown puts it back.
 */
#pragma once
// A bridge over a bare space and world whose box-box pairs run a scripted routine, and recorders
// for the response functors and intersect subscribers it answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Ky/KyBridge.h"
#include "Ky/KyCollisionDetection.h"
#include "Ky/KyCollisionGeometryState.h"
#include "Ky/KyFrame.h"
#include "Ky/KyIntersectResult.h"
#include "Ky/KyResponseModel.h"
#include "Ky/KyResponsePair.h"
#include "KyTestSupport.h"
#include "ZancContact.h"
#include "ZancInteraction.h"
#include "ZancIntersectThreadedData.h"
#include "ZancTriangleList.h"
#include "ZancModel.h"
#include "ZancPrimitives.h"
#include "ZancSpace.h"
#include "ZandWorld.h"

namespace BridgeTest {

// What the scripted routine does for one pair of models.
struct Script {
  bool touching = true;
  int contacts = 4;
  double firstContact = 0.0;  // the safe time the routine reports
  bool serial = false;        // must not run on a pool thread
  bool upward = false;        // normals from the lower model to the upper, as boxes stacked would give
};

using ModelKey = std::pair<const ZancModel*, const ZancModel*>;
// Sorts the two pointers, so (a, b) and (b, a) reach the same script whichever way round the space
// stores the pair.
inline ModelKey keyOf(const ZancModel* a, const ZancModel* b) { return a < b ? ModelKey(a, b) : ModelKey(b, a); }

// Written between steps only; routines on pool threads just read it.
inline std::map<ModelKey, Script>& scripts() {
  static std::map<ModelKey, Script> s;
  return s;
}
// Uses find, not operator[], which would insert a missing key while other threads read the map. An
// unscripted pair gets the defaults: touching, four contacts, first contact at 0.
inline Script scriptOf(const ZancModelPair* pair) {
  auto it = scripts().find(keyOf(pair->model[0], pair->model[1]));
  return it == scripts().end() ? Script{} : it->second;
}

// Calls whose triangle list or thread index did not belong to their work unit.
inline std::atomic<int>& badThreadLinks() {
  static std::atomic<int> n{0};
  return n;
}

// Looks at no geometry: the script decides the answer, and the contacts are laid out from the
// translation in t0[12] to t0[14]. A pair scripted as apart returns 0 before the contact fields
// are written.
inline int32_t scriptedIntersect(ZancModelPair* pair, ZancIntersectResult* r, const double* t0, const double* t1) {
  if (r->threadedData &&
      (!r->scratchTriangleList || r->scratchTriangleList->threadIndex != static_cast<int32_t>(r->threadedData->threadIndex)))
    ++badThreadLinks();
  const Script s = scriptOf(pair);
  if (s.serial && r->threadedData) ++badThreadLinks();  // must have been deferred to the host
  if (!s.touching) return 0;
  // Never writes past the caller's buffer: 4 scripted contacts with room for 2 give 2. With no
  // buffer the count is 0, yet the pair still returns 1 for touching.
  const int n = std::min(s.contacts, r->contacts ? r->contactMaxCount : 0);
  for (int k = 0; k < n; ++k) {
    ZancContact& c = r->contacts[k];
    c = ZancContact{};
    // The small shift keeps the contacts distinct: a box at x = 2 gives 2.000, 2.001, 2.002 and
    // 2.003.
    c.position[0] = t0[12] + 0.001 * k;
    c.position[1] = t0[13];
    c.position[2] = t0[14];
    // With upward set, model 0 at z = 1 over model 1 at z = 0 gives -1, and the swapped order
    // gives +1, so the normal points from model 0 towards model 1 either way.
    c.normal[2] = s.upward && t0[14] > t1[14] ? -1.0 : 1.0;
    c.separation = -0.01;
    c.model0 = pair->model[0];
    c.model1 = pair->model[1];
  }
  r->contactCount = n;
  r->contactsNormal[0] = r->contactsNormal[1] = 0.0;
  r->contactsNormal[2] = r->contactCount > 0 ? r->contacts[0].normal[2] : 1.0;
  return 1;
}
// Runs the same script on the models' current transforms and ignores the time argument. The safe
// time is written for pairs that do not touch as well.
inline int32_t scriptedSafeTime(ZancModelPair* pair, ZancIntersectResult* r, double) {
  const int32_t touching = scriptedIntersect(pair, r, pair->model[0]->transform, pair->model[1]->transform);
  r->safeTime = scriptOf(pair).firstContact;
  return touching;
}
inline int32_t scriptedSerial(ZancModelPair* pair) { return scriptOf(pair).serial ? 1 : 0; }

// One call the bridge made.
struct Call {
  std::string kind;  // hello, active, goodbye, notify, intersect, disjoint
  const ZancModelPair* pair;
  // For functors these are the ids given at install, which show the table entry the bridge chose;
  // for a subscriber they are the ids the result reports.
  int a, b;
  // Stays -1 for hello and goodbye, which receive no event type.
  int event;
  int contacts;
  bool touching;
};

// Only add takes the lock. Read calls, of and events after step has returned, not while functors
// may still be recording.
struct Recorder {
  std::mutex mutex;
  std::vector<Call> calls;
  void add(const Call& c) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(c);
  }
  // A null pair matches the calls of that kind for all pairs.
  std::vector<Call> of(const std::string& kind, const ZancModelPair* pair = nullptr) {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.kind == kind && (!pair || c.pair == pair)) out.push_back(c);
    return out;
  }
  std::vector<int> events(const std::string& kind, const ZancModelPair* pair) {
    std::vector<int> out;
    for (const Call& c : of(kind, pair)) out.push_back(c.event);
    return out;
  }
};

inline const ZancModelPair* pairOf(Ky::KyCollisionGeometryPair* pair) { return pair->getZancModelPair(); }

class Hello : public Ky::KyResponseHello {
 public:
  Hello(Recorder* r, int a, int b) : r_(r), a_(a), b_(b) {}
  void operator()(Ky::KyBridge*, Ky::KyCollisionGeometryPair* pair, const Ky::KyResponsePair*) const override {
    r_->add({"hello", pairOf(pair), a_, b_, -1, 0, false});
  }
  Recorder* r_;
  int a_, b_;
};
class Active : public Ky::KyResponseActive {
 public:
  Active(Recorder* r, int a, int b) : r_(r), a_(a), b_(b) {}
  void operator()(Ky::KyBridge*, Ky::KyCollisionGeometryPair* pair, Ky::KyIntersectEventType type,
                  Ky::KyIntersectResult* result, const Ky::KyResponsePair*) const override {
    // Count and touching flag are copied during the call, so later changes to the result cannot
    // alter the record.
    r_->add({"active", pairOf(pair), a_, b_, type, result->getContactCount(), result->isPairTouching()});
  }
  Recorder* r_;
  int a_, b_;
};
class Goodbye : public Ky::KyResponseGoodbye {
 public:
  Goodbye(Recorder* r, int a, int b) : r_(r), a_(a), b_(b) {}
  void operator()(Ky::KyBridge*, Ky::KyCollisionGeometryPair* pair, const Ky::KyResponsePair*) const override {
    r_->add({"goodbye", pairOf(pair), a_, b_, -1, 0, false});
  }
  Recorder* r_;
  int a_, b_;
};

// Records what it hears, with the result's response ids.
class Subscriber : public Ky::KyUniverse::IntersectSubscriber {
 public:
  explicit Subscriber(Recorder* r) : r_(r) {}
  void notifyDisjoint(Ky::KyUniverse::eIntersectEventType type, Ky::KyIntersectResult* result) override {
    record("disjoint", type, result);
  }
  void notifyIntersect(Ky::KyUniverse::eIntersectEventType type, Ky::KyIntersectResult* result,
                       Ky::KyDynamicsResponseInput*) override {
    record("intersect", type, result);
  }

 private:
  void record(const char* kind, int type, Ky::KyIntersectResult* result) {
    // Start at -1, so ids that are not filled in cannot pass for the valid id 0.
    int a = -1, b = -1;
    result->getResponseIDPair(a, b);
    const ZancIntersectResult* inner = result->getZancIntersectResult();
    r_->add({kind, inner ? inner->pair : nullptr, a, b, type, result->getContactCount(), result->isPairTouching()});
  }
  Recorder* r_;
};

class BareBridge : public KyTest::LogTest {
 protected:
  static constexpr unsigned kPairMax = 1000;

  void SetUp() override {
    // Taken first and released last in TearDown, so the reference is held across the table,
    // geometry and world calls in between.
    KyCollisionDetection_INCREF();
    Ky::LogSetLevel(Ky::KY_LOG_TRACE);
    badThreadLinks() = 0;
    // A test may change the frame's thread count; TearDown restores this value for the tests that
    // follow.
    threads_ = Ky::KyFrame::instance()->getMaxThreadCount();
    scripts().clear();
    boxType_ = static_cast<int32_t>(ZancBoxGetTypeId());
    // A copy by value, made before the entry is overwritten below; a saved pointer would show the
    // scripted routines.
    saved_ = *ZancInteractionTableGetElementPtr(boxType_, boxType_);
    ZancInteractionRoutines routines{};
    routines.intersect = &scriptedIntersect;
    routines.safeTime = &scriptedSafeTime;
    routines.handleSerially = &scriptedSerial;
    ZancInteractionTableSetElement(boxType_, boxType_, &routines, nullptr);
    box_ = reinterpret_cast<ZancGeometry*>(ZancBoxCreate(1, 1, 1));
    world = ZandWorldCreate();
    makeScene();
  }
  void TearDown() override {
    clearScene();
    ZandWorldDestroy(world);
    // The models share this one geometry, so it goes only after clearScene has destroyed them.
    gZancGeometryTypeTable->destroy[box_->typeId](box_);
    *ZancInteractionTableGetElementPtr(boxType_, boxType_) = saved_;
    scripts().clear();
    Ky::KyFrame::instance()->setMaxThreadCount(threads_);
    KyCollisionDetection_DECREF();
  }

  void makeScene() {
    space = ZancAxisSortCreate(7, 4096, 1 << 16);
    space->setAABBFunction(ZancModelGetStepAABB);
    space->setBoundingSphereFunction(ZancModelGetBoundingSphere);
    space->beginChanges();
    makeBridge();
  }
  // The order matters: the bridge goes before the space it was built on, and a model leaves the
  // space before it is destroyed. Scripts are dropped too, because they are keyed by model address
  // and a new model may get an old address.
  void clearScene() {
    delete bridge;
    bridge = nullptr;
    for (ZancModel* m : models) {
      ZancSpaceRemoveModel(m);
      ZancModelDestroy(m);
    }
    models.clear();
    ZancSpaceDestroy(space);
    space = nullptr;
    scripts().clear();
    rec.calls.clear();
  }

  void makeBridge() {
    delete bridge;
    bridge = new Ky::KyBridge(space, world, 1025);
    bridge->setCollisionPairsMaxCount(kPairMax);
    bridge->setResponseCount(6);
  }

  // A unit box at (x, y, z) with those response ids.
  ZancModel* add(double x, double y, double z, std::vector<uint32_t> ids = {0}) {
    // The model keeps a pointer into this element. A deque leaves earlier elements in place when
    // it grows at the end; a vector would move them and leave the models with dangling transforms.
    transforms_.emplace_back();
    std::array<double, 16>& t = transforms_.back();
    t.fill(0.0);
    t[0] = t[5] = t[10] = t[15] = 1.0;
    t[12] = x;
    t[13] = y;
    t[14] = z;
    ZancModel* m = ZancModelCreate(box_);
    m->transform = t.data();
    // Every model points at the same zero array, so writing a velocity through one model would
    // change it for all of them.
    m->linearVelocity = m->angularVelocity = m->linearAcceleration = zero_;
    for (uint32_t id : ids) m->responseIds.push_back(id);
    ZancSpaceInsertModel(space, m);
    models.push_back(m);
    return m;
  }
  void moveTo(ZancModel* m, double x, double y, double z) {
    m->transform[12] = x;
    m->transform[13] = y;
    m->transform[14] = z;
  }
  // Creates the entry with default values if the pair has none. The reference stays valid while
  // other pairs are added, until the scripts are cleared.
  Script& script(const ZancModel* a, const ZancModel* b) { return scripts()[keyOf(a, b)]; }

  void step(double dt = 0.01) {
    // moveTo writes only the transform, so the space is told about each model before the bridge
    // updates its contacts.
    for (ZancModel* m : models) ZancSpacePathUpdateModel(m, 0.0, 1);
    bridge->updateContacts(dt);
  }

  // The space's pair record of two models (null when they have none).
  ZancModelPair* pairOf(const ZancModel* a, const ZancModel* b) { return space->getPairData(a->spaceId, b->spaceId); }

  // Hello, active and goodbye recorded for the entry (a, b).
  void install(int a, int b) {
    Ky::KyResponsePair* entry = bridge->getResponse(a, b);
    entry->hello = new Hello(&rec, a, b);
    entry->active = new Active(&rec, a, b);
    entry->goodbye = new Goodbye(&rec, a, b);
  }

  Ky::KyBridge* bridge = nullptr;
  ZancSpace* space = nullptr;
  ZandWorld* world = nullptr;
  std::vector<ZancModel*> models;
  Recorder rec;

 private:
  int threads_ = 1;
  int32_t boxType_ = 0;
  ZancInteractionElement saved_{};
  ZancGeometry* box_ = nullptr;
  std::deque<std::array<double, 16>> transforms_;
  double zero_[3] = {0.0, 0.0, 0.0};
};

}  // namespace BridgeTest
