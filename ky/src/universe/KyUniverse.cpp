/*
 * Owns one simulated scene and runs its time step over the collision space, the constraint world
 * and the bridge that turns pairs into contact records. Content enters and leaves through add,
 * remove and destroy functions that keep sorted sets, back pointers, assemblies and observers in
 * agreement. A step goes through the Impl phases: pre-update, collision detection, kinematics,
 * solve, integration and post-update. The phases share m_stepping, the sub-phase clock behind
 * m_universeTimings and the scratch arrays that let hooks change a set while it is walked.
 * Response models live in a table indexed by response ID that has to stay the same size as the
 * bridge's. The iterators walk the world's intrusive lists directly, so their rules on removal
 * during a visit matter to callers.
 */
#include "Ky/universe/KyUniverse.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "broadphase/CxSmallSort.h"
#include "Ky/parts/KyAssembly.h"
#include "Ky/parts/KyAttachment.h"
#include "Ky/contacts/KyBridge.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/contacts/KyCollisionPairRequest.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/universe/KyDynamicsExtension.h"
#include "Ky/fluids/KyFluidInteractionUniverseUpdate.h"
#include "Ky/frame/KyFrame.h"
#include "frame/KyFrameServices.h"
#include "Ky/util/KyHybridArray.h"
#include "Ky/contacts/KyIntersectSubscriberLogging.h"
#include "Ky/parts/KyPart.h"
#include "Ky/particles/KyPsResponseModel.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/responses/KySensorResponseModel.h"
#include "Ky/universe/KySolverParameters.h"
#include "Ky/particles/KyStructuredArrays.h"
#include "Ky/universe/KyUniverseObserver.h"
#include "parts/KyAutoMergeTolerance.h"
#include "universe/KyStaticEditWake.h"
#include "universe/KyUniverseTestHooks.h"
#include "KyPlatform/CPU.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/ThreadPool.h"
#include "Zanc.h"
#include "ZancContactSimplify.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandPartitionOutput.h"
#include "ZandWorld.h"
#include "ZandsKernels.h"
#include "ZanServices.h"
#include "ZandWorldStep.h"
#include "ZandsConstraintFrames.h"
#include "ZandcTypeTable.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyUniverse, KyStepperBase)

namespace {

// Used by the constructor as the z component of gravity, so the negative sign makes -z the
// downward direction of a new universe.
constexpr double kEarthGravity = -9.80665;
constexpr unsigned kContactBufferSize = 1025;

// The engine's default contact tolerance, the one stored value: the collision library's default
// and its derived tolerances follow it (ZancSetDefaultContactTolerance) while collision detection
// is up.
double sDefaultContactTolerance = 0.001;

// The broad phase's box of a model for a step: the reach rule is ZancModelGetReachAABB's; a part
// is held in place when its body is static or animated, free when no constraint is on its body.
void stepAABB(ZancModel* model, double min[3], double max[3], double dt) {
  // The order of the tests decides: a body with control flags set is held even when constraints
  // hang on it, and a model without a body counts as free, not as held.
  const ZandBody* body = model->body;
  const int32_t reach = body && body->controlFlags != 0 ? kZancReachHeld
                        : !body || !body->constraintNodes ? kZancReachFree
                                                          : kZancReachMoving;
  // The tolerance is read at each call, so a new default reaches the boxes at the next update
  // without the space being told.
  ZancModelGetReachAABB(model, min, max, dt, reach, sDefaultContactTolerance);
}

// Contacts share the world's one constraint list with the other records, so each walk over that
// list needs this test to tell them apart.
bool isContact(const ZandBaseConstraint* record) { return record->core.innerType == kZandContact; }

// The starting record itself may be the answer, so a caller that wants the following contact
// passes record->next. Null in, or no contact up to the end of the list, gives null.
ZandBaseConstraint* firstContactFrom(ZandBaseConstraint* record) {
  while (record && !isContact(record)) record = record->next;
  return record;
}

// A null object and an object with an empty name are treated alike, so a log line does not show an
// empty name.
const char* nameOr(const KyBase* object, const char* fallback) {
  const char* name = object ? object->getName() : "";
  return *name ? name : fallback;
}

// Deletes every member of a copy of the set. A member that an earlier member's destructor
// already deleted has left the live set: it is skipped, and its memory is not read (the set is
// searched by address only). Each deleted member takes itself out of the live set.
template <typename T>
void deleteMembers(const KySet<T*, CompareKyBaseByCreationIndex>& live) {
  // The copy keeps the walk steady: a destructor takes its object out of the live set, and
  // possibly others with it, which would invalidate iterators into that set.
  const std::vector<T*> copy(live.begin(), live.end());
  for (T* member : copy) {
    bool alive = false;
    // Usually the first live member: those before it are gone.
    for (size_t k = 0; k < live.size() && !alive; ++k) alive = live[k] == member;
    // Not being found means an earlier destructor took this member along, and deleting it here
    // would free it twice.
    if (alive) delete member;
  }
}

// Deletes the first member until the set is empty (each destructor takes its object out).
template <typename T>
void deleteFirstMembers(KySet<T*, CompareKyBaseByCreationIndex>& live) {
  // Works on the live set without a copy: after a destructor has taken several members out, the
  // next round simply starts from whatever is first now. After the delete, the old pointer is
  // compared by address and not read.
  while (!live.empty()) {
    T* first = live[0];
    delete first;
    // A member that did not leave would be deleted again.
    if (!live.empty() && live[0] == first) live.erase(live.begin());
  }
}

}  // namespace

// IntersectSubscriber.

namespace {
// One counter serves the subscribers together, so a handle belongs to one registration across
// them. It is incremented before use: the first handle is 1, which leaves 0 free to mean none.
int sDestructionCallbackCounter = 0;
}  // namespace

// The list is moved into a local before the first call. A callback that unregisters itself or
// another one then edits the emptied member and cannot disturb the loop running over the local.
KyUniverse::IntersectSubscriber::~IntersectSubscriber() {
  const auto callbacks = std::move(m_destructionCallbacks);
  // Makes the member empty whatever state the move left it in, since callbacks may still reach it
  // through unregisterDestructionCallback.
  m_destructionCallbacks.clear();
  for (const auto& entry : callbacks) {
    // An empty function would throw from a destructor and end the process.
    if (entry.second) entry.second();
  }
}

// The callback is copied and runs once, when the subscriber is destroyed, unless the returned
// handle is unregistered first.
int KyUniverse::IntersectSubscriber::registerDestructionCallback(const std::function<void()>& callback) {
  const int handle = ++sDestructionCallbackCounter;
  m_destructionCallbacks.emplace_back(handle, callback);
  return handle;
}

void KyUniverse::IntersectSubscriber::unregisterDestructionCallback(int handle) {
  // The iterator moves on in one of two ways: erase returns the element after the removed one, and
  // otherwise it steps by one. Stepping after an erase as well would skip an entry. An unknown
  // handle changes nothing.
  for (auto it = m_destructionCallbacks.begin(); it != m_destructionCallbacks.end();) {
    it = it->first == handle ? m_destructionCallbacks.erase(it) : it + 1;
  }
}

// Construction and destruction.

KyUniverse::KyUniverse()
    : KyUniverse(kCollisionGeometryDefaultMaxCount, kCollisionGeometryDefaultPairMaxCount, nullptr) {}

KyUniverse::KyUniverse(int geometryMax, int pairMax, KyMaterialTable* materialTable) : KyStepperBase(5) {
  // Has to come before init, which creates the collision space, and is balanced by the decrement
  // in the destructor after the space is gone.
  KyCollisionDetection_INCREF();
  init(geometryMax, pairMax, materialTable);
  // Room for the rules of a large scene, so that rule changes do not allocate.
  m_collisionRules.reserve(kCollisionRuleReserve);
  m_changedCollisionRules.reserve(kCollisionRuleReserve);
  m_ruleScratch.reserve(kCollisionRuleReserve);
  // Set after init, because the world it writes to is created there.
  ZandWorldSetGravity(m_world, 0.0, 0.0, kEarthGravity);
}

void KyUniverse::init(int geometryMax, int pairMax, KyMaterialTable* materialTable) {
  // Comes first because the world and the space both keep what get() returns. For the same reason
  // the destructor deletes it after both of them.
  m_services = new KyFrameServices(KyFrame::instance());
  KyStructuredArrays::selectKernels();
  m_world = ZandWorldCreate();
  if (!m_world) throw std::bad_alloc();
  m_world->owner = this;
  // The world and the broad phase run on the frame's pool and steps, handed down here.
  ZandWorldSetServices(m_world, m_services->get());
  m_world->crossGroupingOn = 1;
  // Group 0 must exist before the next statement writes its parameters. The loop does nothing if
  // the world was created with a group already.
  while (m_world->solverGroupCount < 1) {
    if (!ZandWorldAddSolverGroup(m_world)) throw std::bad_alloc();
  }
  // Group 0 takes the world's defaults here, and getSolverParameters copies group 0 into the
  // groups added later, so these values are the starting point of those too.
  m_world->solverGroups[0]->_getSolverBlock() = m_world->defaultSolverParameters;
  const int32_t cores = KyPlatform::CPU::getCoreCount();
  // A core count of zero or less is taken as unknown and leaves the world's own limit in place.
  if (cores > 0) m_world->maxSimultaneousSolverCount = cores;
  ZandWorldSetPartitionCouplingMethod(m_world, 1);
  // Both are starting sizes that grow with the scene: the space needs room for one model and
  // one pair, and a batch of pairs holds ended and new pairs in one half and current ones in
  // the other, so it needs room for two (with one, no pair is ever collected and the contact
  // walk never ends).
  geometryMax = std::max(geometryMax, 1);
  pairMax = std::max(pairMax, 2);
  // Rounds up to an even number by adding the lowest bit: 5 becomes 6 and 6 stays 6.
  m_collisionGeometryMaxCount = geometryMax + (geometryMax & 1);

  m_space = ZancAxisSortCreate(7, m_collisionGeometryMaxCount, pairMax);
  if (!m_space) throw std::bad_alloc();
  m_space->services = m_services->get();
  m_space->setAABBFunction(stepAABB);
  m_space->setBoundingSphereFunction(ZancModelGetBoundingSphere);
  m_space->beginChanges();

  m_world->autoSleep = 1;
  m_world->partitionCallback = ZandPartitionTrySleep;
  m_stepping = false;

  // Built on the space and the world, so it is created after both and deleted before both.
  m_bridge = new KyBridge(m_space, m_world, kContactBufferSize);
  m_bridge->setCollisionPairsMaxCount(static_cast<unsigned>(pairMax));

  // Without the variable, or with an empty value, no logger is made and isLoggingCollisionValid
  // stays false, which makes setLoggingCollision refuse.
  const char* logging = std::getenv(KyIntersectSubscriberLogging::kEnvironmentVariable);
  if (logging && *logging) {
    m_contactLogger = new KyIntersectSubscriberLogging();
    m_contactLogger->setDetailLevel(1);
    m_contactLogger->setEnabled(true);
    // Subscribed only once its configuration has been read, and to begin and continue events
    // between rigid bodies alone. If reading fails the object is kept without being subscribed,
    // and the destructor still deletes it.
    if (m_contactLogger->readConfigFile(logging)) {
      addIntersectSubscriber(kResponseRigidBody, kResponseRigidBody, kIntersectEventBegin, m_contactLogger, 0);
      addIntersectSubscriber(kResponseRigidBody, kResponseRigidBody, kIntersectEventContinue, m_contactLogger, 0);
    }
  }

  // The bridge's response table and m_responseModels are sized together, here and in
  // registerResponseModel, which asserts that they agree.
  m_bridge->setResponseCount(kDefaultResponseCount);
  m_responseModels.resize(kDefaultResponseCount);

  m_rigidBodyResponseModel = new KyRigidBodyResponseModel(materialTable);
  m_rigidBodyResponseModel->setName("DefaultRigidBodyResponseModel");
  m_touchSensorResponseModel = new KyTouchSensorResponseModel();
  m_touchSensorResponseModel->setName("DefaultTouchSensorResponseModel");
  m_contactSensorResponseModel = new KyContactSensorResponseModel();
  m_contactSensorResponseModel->setName("DefaultContactSensorResponseModel");
  m_psStdResponseModel = new KyPsStdResponseModel();
  m_psStdResponseModel->setName("DefaultPsStdResponseModel");
  m_psSphResponseModel = new KyPsSphResponseModel();
  m_psSphResponseModel->setName("DefaultPsSphResponseModel");
  m_psPBResponseModel = new KyPsPBResponseModel();
  m_psPBResponseModel->setName("DefaultPsPBResponseModel");

  // The default models go to fixed IDs through the inner function, since registerResponseModel
  // would pick an ID itself and refuses nothing about its value. The assertion checks that the
  // model really landed in the slot its constant names, as other code addresses it by that
  // constant.
  const auto registerDefault = [this](KyResponseModel* model, int id, const char* message) {
    _registerResponseModel(KySmartPtr<KyResponseModel>(model), id);
    KyAssertImplementation(__FILE__, __LINE__, model->getUniverse() == this && model->getResponseID() == id, message);
  };
  registerDefault(m_rigidBodyResponseModel.get(), kResponseRigidBody,
                  "KyUniverse::init: internal error: invalid rigid body response ID.\n");
  registerDefault(m_touchSensorResponseModel.get(), kResponseSensorTouch,
                  "KyUniverse::init: internal error: invalid touch sensor response ID.\n");
  const char* const otherMessage = "KyUniverse::init: internal error: invalid contact sensor response ID.\n";
  registerDefault(m_contactSensorResponseModel.get(), kResponseSensorContact, otherMessage);
  registerDefault(m_psStdResponseModel.get(), kResponseParticle, otherMessage);
  registerDefault(m_psSphResponseModel.get(), kResponseSphParticle, otherMessage);
  registerDefault(m_psPBResponseModel.get(), kResponsePBParticle, otherMessage);

  ZandsSelectBvbKernel();
  // Called for its side effect: asking for the last default index grows the world to
  // kDefaultSolverGroupCount groups, each a copy of group 0. The returned pointer is not needed.
  getSolverParameters(kDefaultSolverGroupCount - 1);
}

// The order of the teardown matters. Outside callbacks and observers are cut off first, then the
// pairs and response models go, then the content, and last the bridge, the world, the space and
// the services they run on.
KyUniverse::~KyUniverse() {
  // A universe the host deletes while registered must not stay in the frame's lists.
  KyFrame* frame = KyFrame::currentInstance();
  if (frame && !frame->releasing() && frame->hasStepper(this)) frame->removeUniverse(this);
  // The removals below pass through the inner insert and remove hooks, which log a message while
  // this flag is set.
  m_stepping = false;
  // The geometries named by rules outlive this universe or die below: none may call back.
  for (const auto& watch : m_ruleGeometryWatches) watch.first->unregisterDestructionCallback(watch.second);
  m_ruleGeometryWatches.clear();
  for (const auto& watch : m_rulePartWatches) watch.first->unregisterDestructionCallback(watch.second);
  m_rulePartWatches.clear();
  for (const auto& watch : m_ruleAssemblyWatches) watch.first->unregisterDestructionCallback(watch.second);
  m_ruleAssemblyWatches.clear();

  while (!m_observers.empty()) {
    // The first observer is taken afresh in each round instead of walking the set, because a hook
    // may unregister this observer or others.
    KyUniverseObserver* observer = m_observers[0];
    // Told while the content is still complete. The unregistration that follows replays the
    // removal of the objects to it, and since the observers are gone after this loop, the
    // deletions further down notify nobody.
    observer->onUniverseAboutToBeDestroyed();
    // It may have left (or been deleted) in its own hook.
    if (!m_observers.empty() && m_observers[0] == observer) unregisterObserver(observer, true);
  }

  if (m_bridge) {
    // Must happen while the world and the response models exist, since contact records and
    // response functions are still in use here.
    m_bridge->deleteAllUserDynamicsContacts();
    m_bridge->goodbyeAllPairs();  // the pairs' contact chains go back while the functors are registered
    m_bridge->removeAllIntersectSubscriber();
  }
  for (size_t id = 0; id < m_responseModels.size(); ++id) {
    // The inner function is called because the public one refuses default IDs. It also takes the
    // ID off the geometries and resets its response pairs in the bridge.
    if (m_responseModels[id]) _unregisterResponseModel(m_responseModels[id]);
  }

  // Objects that hold others go before what they hold: an assembly deletes its own members, which
  // leave the live sets as they die, so the later walks meet just the ones that belonged to no
  // assembly.
  deleteFirstMembers(m_extensions);
  deleteMembers(m_attachments);
  deleteFirstMembers(m_assemblies);
  deleteMembers(m_constraints);
  destroyParts();
  deleteMembers(m_collisionGeometries);

  // Kept until the content is gone because removeZancModel calls updateTransitions on it as models
  // leave.
  delete m_bridge;
  m_bridge = nullptr;
  if (m_world) {
    // Cleared first so that nothing run by the world's destruction can reach back into a universe
    // that is half taken down.
    m_world->owner = nullptr;
    ZandWorldDestroy(m_world);
    m_world = nullptr;
  }
  if (m_space) {
    ZancSpaceDestroy(m_space);
    m_space = nullptr;
  }
  // Safe to drop only now that neither the world nor the space is left to use the pointer they
  // were given in init.
  delete m_services;
  m_services = nullptr;
  // The fluid stepper is made by the universe, not by the host, so it is deleted here even if it
  // was taken out of the extensions and the walk above did not meet it. The member is cleared
  // before the delete, and removeExtension does nothing for an extension that has already left.
  if (KyFluidInteractionUniverseUpdate* fluid = m_fluidInteractionStepper.get()) {
    m_fluidInteractionStepper = nullptr;
    removeExtension(fluid);
    delete fluid;
  }
  // Deleted after the bridge, which held it as a subscriber.
  delete m_contactLogger;
  m_contactLogger = nullptr;

  KyCollisionDetection_DECREF();

  m_psPBResponseModel.release();
  m_psSphResponseModel.release();
  m_psStdResponseModel.release();
  m_contactSensorResponseModel.release();
  m_touchSensorResponseModel.release();
  m_rigidBodyResponseModel.release();
}

// A getter that grows the table on demand, so a new index needs no set-up call.
KyCollisionPairRequest* KyUniverse::getPartPartCollisionPairRequest(int i, int j) {
  if (i < 0 || j < 0) return nullptr;
  // The table is addressed by two indices, so the larger one sets its size: a request for 2 and 5
  // needs a count of 6. The table is not shrunk here when smaller indices follow.
  const size_t needed = static_cast<size_t>(i > j ? i : j) + 1;
  if (m_bridge->getCollisionPairRequestCount() < needed) m_bridge->setCollisionPairRequestCount(needed);
  return m_bridge->getCollisionPairRequest(static_cast<unsigned>(i), static_cast<unsigned>(j));
}

int KyUniverse::getCollisionGeometryPairMaxCount() const {
  return static_cast<int>(m_bridge->getCollisionPairsMaxCount());
}

bool KyUniverse::isLoggingCollisionValid() const { return m_contactLogger && m_contactLogger->isValid(); }

bool KyUniverse::setLoggingCollision(bool on) {
  // Without a valid logger nothing is switched, and false tells the caller that the request had no
  // effect.
  if (!isLoggingCollisionValid()) return false;
  m_contactLogger->setEnabled(on);
  return true;
}

double KyUniverse::getDefaultContactTolerance() { return sDefaultContactTolerance; }

// The value is shared by the universes of the process. It is stored even while the collision
// library is down, and handed on at once only when the library is up.
void KyUniverse::setDefaultContactTolerance(double tolerance) {
  sDefaultContactTolerance = tolerance;
  if (KyCollisionDetection_getRefCount() > 0) ZancSetDefaultContactTolerance(tolerance);
}

KyCollisionPairRequest* KyUniverse::getDefaultCollisionPairRequest() { return KyCollisionPairRequest::getDefault(); }

// Solver groups.

int KyUniverse::getSolverGroupCount() const { return m_world->solverGroupCount; }

// Wakes what the change of group affects by comparing, group by group, the coupling before and
// after it.
void KyUniverse::setGlobalCouplingSolverGroup(int group) {
  const int previous = m_globalCouplingSolverGroup;
  if (group == previous) return;
  // Starts at -1, which is a group value of its own here and not an index into solverGroups. With
  // two groups the loop visits -1, 0 and 1.
  for (int32_t g = -1; g < m_world->solverGroupCount; ++g) {
    // The member is switched back and forth because the two ZandWorldCouplingGroup calls have the
    // same arguments and differ just in this setting. Leaving the new value in place after the
    // first round would make the later comparisons see no change.
    m_globalCouplingSolverGroup = previous;
    const int32_t before = ZandWorldCouplingGroup(m_world, g);
    m_globalCouplingSolverGroup = group;
    ZandWorldWakeCouplingChange(m_world, g, before, ZandWorldCouplingGroup(m_world, g));
  }
  m_globalCouplingSolverGroup = group;
}

// Creates the groups up to the one asked for, so a call may add several: with two groups present,
// asking for group 4 adds 2, 3 and 4. A negative index gives null.
KySolverParameters* KyUniverse::getSolverParameters(int group) {
  // The group count is an int: the largest int would need one group more than it can count.
  if (group < 0 || group == INT32_MAX) return nullptr;
  const int32_t before = m_world->solverGroupCount;
  while (m_world->solverGroupCount < group + 1) {
    if (!ZandWorldAddSolverGroup(m_world)) throw std::bad_alloc();
  }
  // New groups start as copies of group 0.
  for (int32_t g = before; g < m_world->solverGroupCount; ++g) {
    // Group 0 is the source of the copies, so it is not copied onto itself when it is the new one.
    if (g > 0) m_world->solverGroups[g]->set(*m_world->solverGroups[0]);
  }
  // A second loop, so that the first observer is told when all the new groups already hold their
  // parameters and not while some are still unset.
  for (int32_t g = before; g < m_world->solverGroupCount; ++g) {
    KySolverParameters* parameters = m_world->solverGroups[g];
    notifyObservers([parameters](KyUniverseObserver* o) { o->onSolverGroupAdded(parameters); });
  }
  return m_world->solverGroups[group];
}

double KyUniverse::getCollisionSafeTime() const { return m_bridge ? m_bridge->getCollisionSafeTime() : 0.0; }

// Observers.

template <typename F>
void KyUniverse::notifyObservers(F f) {
  // Walks a copy because a hook may register or unregister observers. One that is registered
  // during the walk is not told of the current event.
  if (m_observers.empty()) return;
  KyHybridArray<KyUniverseObserver*, 8> copy;
  copy.reserve(m_observers.size());
  for (KyUniverseObserver* o : m_observers) copy.push_back(o);
  for (KyUniverseObserver* o : copy) {
    // One that left on the way (perhaps deleted) is not told.
    if (m_observers.contains(o)) f(o);
  }
}

void KyUniverse::registerObserver(KyUniverseObserver* observer, bool replay) {
  // An observer already present is refused here, so registering twice does not replay the content
  // twice.
  if (!observer || !m_observers.insert(observer).second) return;
  // Set before the replay, so that the hooks can already ask the observer for its universe.
  observer->m_universe = this;
  if (!replay) return;
  // Each set is copied before its walk because a hook may add or remove objects. Assemblies come
  // before parts and the other content, so an observer knows the containers when their members
  // arrive.
  for (KyAssembly* a : std::vector<KyAssembly*>(m_assemblies.begin(), m_assemblies.end())) observer->onAssemblyAdded(a);
  for (KyPart* p : std::vector<KyPart*>(m_parts.begin(), m_parts.end())) observer->onPartAdded(p);
  for (KyCollisionGeometry* g :
       std::vector<KyCollisionGeometry*>(m_collisionGeometries.begin(), m_collisionGeometries.end()))
    observer->onCollisionGeometryAdded(g);
  for (KyAttachment* a : std::vector<KyAttachment*>(m_attachments.begin(), m_attachments.end()))
    observer->onAttachmentAdded(a);
  for (KyConstraint* c : std::vector<KyConstraint*>(m_constraints.begin(), m_constraints.end()))
    observer->onConstraintAdded(c);
  for (KyDynamicsExtension* e : std::vector<KyDynamicsExtension*>(m_extensions.begin(), m_extensions.end()))
    observer->onExtensionAdded(e);
  for (size_t id = 0; id < m_responseModels.size(); ++id) observer->onResponseModelAdded(m_responseModels[id].get());
  const int groups = getSolverGroupCount();
  for (int g = 0; g < groups; ++g) observer->onSolverGroupAdded(getSolverParameters(g));
}

void KyUniverse::unregisterObserver(KyUniverseObserver* observer, bool replay) {
  // The observer is out of the set before the replay starts, so changes made by its own hooks no
  // longer notify it.
  if (!observer || !m_observers.erase(observer)) return;
  observer->m_universe = nullptr;
  if (!replay) return;
  // Reports the objects as removed although they stay in the universe: from the observer's side
  // they are gone. The kinds come in the same order as in registerObserver. Solver groups have no
  // matching removal call.
  for (KyAssembly* a : std::vector<KyAssembly*>(m_assemblies.begin(), m_assemblies.end()))
    observer->onAssemblyRemoved(a);
  for (KyPart* p : std::vector<KyPart*>(m_parts.begin(), m_parts.end())) observer->onPartRemoved(p);
  for (KyCollisionGeometry* g :
       std::vector<KyCollisionGeometry*>(m_collisionGeometries.begin(), m_collisionGeometries.end()))
    observer->onCollisionGeometryRemoved(g);
  for (KyAttachment* a : std::vector<KyAttachment*>(m_attachments.begin(), m_attachments.end()))
    observer->onAttachmentRemoved(a);
  for (KyConstraint* c : std::vector<KyConstraint*>(m_constraints.begin(), m_constraints.end()))
    observer->onConstraintRemoved(c);
  for (KyDynamicsExtension* e : std::vector<KyDynamicsExtension*>(m_extensions.begin(), m_extensions.end()))
    observer->onExtensionRemoved(e);
  for (size_t id = 0; id < m_responseModels.size(); ++id) observer->onResponseModelRemoved(m_responseModels[id].get());
}

// Content.

bool KyUniverse::addCollisionGeometry(KyCollisionGeometry* geometry) {
  // The add functions share one order: insert, detach from the previous universe, set the back
  // pointer, notify. A null or an object already here is refused before anything else changes, and
  // observers are told last, when the object already knows its new universe.
  if (!geometry) return false;
  // An emptied universe hands out model ids from the lowest again.
  if (m_collisionGeometries.empty() && m_space) m_space->sortFreeModelIds();
  if (!m_collisionGeometries.insert(geometry).second) return false;
  // The other universe clears its back pointer and tells its own observers before this one claims
  // the geometry, so the object is not claimed by two universes at once.
  if (KyUniverse* other = geometry->getUniverse(); other && other != this) other->removeCollisionGeometry(geometry);
  geometry->setUniverse(this);
  notifyObservers([geometry](KyUniverseObserver* o) { o->onCollisionGeometryAdded(geometry); });
  return true;
}

KyFluidInteractionUniverseUpdate* KyUniverse::fluidInteractionStepper() {
  if (!m_fluidInteractionStepper) {
    auto* update = new KyFluidInteractionUniverseUpdate();
    // Stored before addExtension, whose observers may ask for the stepper again: they get this one
    // instead of causing a second to be made.
    m_fluidInteractionStepper = update;
    addExtension(update);  // the universe steps it with its other extensions
  }
  return m_fluidInteractionStepper.get();
}

// The part's setUniverse runs while the part is already in m_parts, and a second call with the
// same part returns false without notifying.
bool KyUniverse::addPart(KyPart* part) {
  if (!part || !m_parts.insert(part).second) return false;
  if (KyUniverse* other = part->getUniverse(); other && other != this) other->removePart(part);
  part->setUniverse(this);
  notifyObservers([part](KyUniverseObserver* o) { o->onPartAdded(part); });
  return true;
}

bool KyUniverse::addConstraint(KyConstraint* constraint) {
  if (!constraint || !m_constraints.insert(constraint).second) return false;
  if (KyUniverse* other = constraint->getUniverse(); other && other != this) other->removeConstraint(constraint);
  constraint->setUniverse(this);
  notifyObservers([constraint](KyUniverseObserver* o) { o->onConstraintAdded(constraint); });
  return true;
}

bool KyUniverse::addAssembly(KyAssembly* assembly) {
  if (!assembly || !m_assemblies.insert(assembly).second) return false;
  if (KyUniverse* other = assembly->getUniverse(); other && other != this) other->removeAssembly(assembly);
  assembly->_setUniverse(this);
  notifyObservers([assembly](KyUniverseObserver* o) { o->onAssemblyAdded(assembly); });
  return true;
}

bool KyUniverse::addAttachment(KyAttachment* attachment) {
  if (!attachment || !m_attachments.insert(attachment).second) return false;
  if (KyUniverse* other = attachment->getUniverse(); other && other != this) other->removeAttachment(attachment);
  attachment->m_universe = this;
  notifyObservers([attachment](KyUniverseObserver* o) { o->onAttachmentAdded(attachment); });
  return true;
}

bool KyUniverse::addExtension(KyDynamicsExtension* extension) {
  if (!extension || !m_extensions.insert(extension).second) return false;
  if (KyUniverse* other = extension->getUniverse(); other && other != this) other->removeExtension(extension);
  extension->setUniverse(this);
  notifyObservers([extension](KyUniverseObserver* o) { o->onExtensionAdded(extension); });
  return true;
}

KyCollisionGeometry* KyUniverse::removeCollisionGeometry(KyCollisionGeometry* geometry) {
  // Erasing comes first in the remove functions, so a nested call for the same object, from
  // setUniverse or a hook, finds nothing to erase and returns null instead of running the removal
  // twice.
  if (!geometry || !m_collisionGeometries.erase(geometry)) return nullptr;
  geometry->setUniverse(nullptr);
  notifyObservers([geometry](KyUniverseObserver* o) { o->onCollisionGeometryRemoved(geometry); });
  // The object is handed back and not deleted: from here the caller is responsible for it. Null
  // means it was not in this universe.
  return geometry;
}

KyPart* KyUniverse::removePart(KyPart* part) {
  // The erase must precede the assembly's removal below: should the assembly come back here for
  // the same part, that call ends at once.
  if (!part || !m_parts.erase(part)) return nullptr;
  // Taken out alone, it leaves its assembly here too: the assembly would go on moving it and
  // delete it with itself, though it now belongs to the caller or to another universe.
  if (KyAssembly* assembly = part->getAssembly(); assembly && assembly->getUniverse() == this)
    assembly->removePart(part);
  // The back pointer is cleared after the assembly has let go, because the assembly step still
  // works with a part that belongs to this universe.
  part->setUniverse(nullptr);
  notifyObservers([part](KyUniverseObserver* o) { o->onPartRemoved(part); });
  return part;
}

KyConstraint* KyUniverse::removeConstraint(KyConstraint* constraint) {
  if (!constraint || !m_constraints.erase(constraint)) return nullptr;
  // Like a part: out of the universe, out of its assembly here.
  if (KyAssembly* assembly = constraint->getAssembly(); assembly && assembly->getUniverse() == this)
    assembly->removeConstraint(constraint);
  constraint->setUniverse(nullptr);
  notifyObservers([constraint](KyUniverseObserver* o) { o->onConstraintRemoved(constraint); });
  return constraint;
}

KyAssembly* KyUniverse::removeAssembly(KyAssembly* assembly) {
  // Leaves the set first, for a parent that calls back, and clears the assembly's universe
  // afterwards through _setUniverse.
  if (!assembly || !m_assemblies.erase(assembly)) return nullptr;
  // Like a part: a sub-assembly taken out alone leaves its parent here (not when the parent
  // itself leaves and takes it along: the parent is out of the universe by then).
  if (KyAssembly* parent = assembly->getParentAssembly(); parent && parent->getUniverse() == this)
    parent->removeSubAssembly(assembly);
  assembly->_setUniverse(nullptr);
  notifyObservers([assembly](KyUniverseObserver* o) { o->onAssemblyRemoved(assembly); });
  return assembly;
}

KyAttachment* KyUniverse::removeAttachment(KyAttachment* attachment) {
  if (!attachment || !m_attachments.erase(attachment)) return nullptr;
  attachment->m_universe = nullptr;
  notifyObservers([attachment](KyUniverseObserver* o) { o->onAttachmentRemoved(attachment); });
  return attachment;
}

KyDynamicsExtension* KyUniverse::removeExtension(KyDynamicsExtension* extension) {
  // The container of an extension need not be an assembly, so it is cast dynamically: another kind
  // of container, or none, leaves the cast null and the step is skipped.
  if (!extension || !m_extensions.erase(extension)) return nullptr;
  // And an extension its assembly here.
  if (auto* assembly = dynamic_cast<KyAssembly*>(extension->getContainer()); assembly && assembly->getUniverse() == this)
    assembly->removeExtension(extension);
  extension->setUniverse(nullptr);
  notifyObservers([extension](KyUniverseObserver* o) { o->onExtensionRemoved(extension); });
  return extension;
}

namespace {
// Deletes an object only after its universe has let it go. Null counts as done and gives true. If
// the remove function returns something other than the object, it belongs elsewhere, is left alone
// and the result is false.
template <typename T, typename Remove>
bool destroyOne(T* object, Remove remove) {
  if (!object) return true;
  if (remove(object) != object) return false;
  delete object;
  return true;
}
}  // namespace

bool KyUniverse::destroyCollisionGeometry(KyCollisionGeometry* geometry) {
  return destroyOne(geometry, [this](KyCollisionGeometry* g) { return removeCollisionGeometry(g); });
}
bool KyUniverse::destroyPart(KyPart* part) {
  return destroyOne(part, [this](KyPart* p) { return removePart(p); });
}
bool KyUniverse::destroyConstraint(KyConstraint* constraint) {
  return destroyOne(constraint, [this](KyConstraint* c) { return removeConstraint(c); });
}
bool KyUniverse::destroyAssembly(KyAssembly* assembly) {
  return destroyOne(assembly, [this](KyAssembly* a) { return removeAssembly(a); });
}
bool KyUniverse::destroyAttachment(KyAttachment* attachment) {
  return destroyOne(attachment, [this](KyAttachment* a) { return removeAttachment(a); });
}
bool KyUniverse::destroyExtension(KyDynamicsExtension* extension) {
  return destroyOne(extension, [this](KyDynamicsExtension* e) { return removeExtension(e); });
}

// These delete the objects, unlike the remove functions, so pointers the host still holds to them
// become invalid.
void KyUniverse::destroyCollisionGeometries() { deleteMembers(m_collisionGeometries); }
void KyUniverse::destroyParts() { deleteMembers(m_parts); }
void KyUniverse::destroyConstraints() { deleteMembers(m_constraints); }
void KyUniverse::destroyAssemblies() { deleteFirstMembers(m_assemblies); }
void KyUniverse::destroyAttachments() { deleteMembers(m_attachments); }
void KyUniverse::destroyExtensions() { deleteFirstMembers(m_extensions); }

// Inner hooks.

void KyUniverseSetSteppingForTest(KyUniverse* universe, bool stepping) { universe->m_stepping = stepping; }

// During a step this only logs: the insertion still goes ahead, so the message is a warning and
// not a refusal.
void KyUniverse::insertZandBody(ZandBody* body) {
  if (m_stepping) LogDebug("KyUniverse insert part: cannot be called while stepping (check intersect subscribers).\n");
  ZandWorldInsertBody(m_world, body);
}

void KyUniverse::removeZandBody(ZandBody* body) {
  if (m_stepping) LogDebug("KyUniverse remove part: cannot be called while stepping (check intersect subscribers).\n");
  if (!body) return;
  // Takes the contacts out with the body, since their records refer to it. Other constraints on
  // the body are left to their owners.
  for (ZandConstraintNode* node = body->constraintNodes; node;) {
    // Read before the removal, which may unlink the node that the loop is standing on.
    ZandConstraintNode* next = node->next;
    ZandBaseConstraint* record = node->record;
    // A non-null previousLink marks a record that is in the world's list. One that is not linked
    // is skipped, as there is nothing to take it out of.
    if (record && isContact(record) && record->previousLink) ZandWorldRemoveConstraint(record);
    node = next;
  }
  ZandWorldRemoveBody(body);
}

bool KyUniverse::insertZancModel(ZancModel* model) {
  if (m_stepping) {
    LogDebug("KyUniverse insert collision geometry: cannot be called while stepping (check intersect subscribers).\n");
  }
  // A result other than 1 from the space means that the model was not inserted.
  return ZancSpaceInsertModel(m_space, model) == 1;
}

bool KyUniverse::removeZancModel(ZancModel* model) {
  if (m_stepping) {
    LogDebug("KyUniverse remove collision geometry: cannot be called while stepping (check intersect subscribers).\n");
  }
  // A model that is in no space has nothing to leave, and false tells the caller that nothing was
  // removed.
  if (!model || !model->space) return false;
  if (!ZancSpaceRemoveModel(model)) return false;
  // Done at once rather than at the next step, because on return the caller is free to delete the
  // model.
  m_bridge->updateTransitions();
  return true;
}

// Response models.

bool KyUniverse::registerResponseModel(KySmartPtr<KyResponseModel> model) {
  if (!model) return false;
  // Either sign, no universe or no valid ID, means the model is unregistered and needs an ID. One
  // that has both falls through to the checks at the end.
  if (!model->getUniverse() || model->getResponseID() == KyResponseModel::kInvalidResponseID) {
    int id;
    const bool grown = m_freeResponseIDs.empty();
    if (grown) {
      // With no freed ID to reuse, the new ID is the current table size: a table of n entries
      // gives ID n, and both tables grow to n + 1.
      id = static_cast<int>(m_bridge->getResponseCount());
      m_bridge->setResponseCount(static_cast<size_t>(id) + 1);
      m_responseModels.resize(static_cast<size_t>(id) + 1);
    } else {
      // The ID freed last is reused first, and the tables keep their size.
      id = static_cast<int>(m_freeResponseIDs.back());
      m_freeResponseIDs.pop_back();
    }
    KyAssertImplementation(__FILE__, __LINE__, m_responseModels.size() == m_bridge->getResponseCount(),
                           "KyUniverse::registerResponseModel: internal error: response table is out of sync.\n");
    if (_registerResponseModel(model, id)) return true;
    // A refusal leaves the tables as they were.
    if (grown) {
      // Both tables shrink back together, so that the size check holds for the next registration.
      m_responseModels.pop_back();
      m_bridge->setResponseCount(m_responseModels.size());
    } else {
      m_freeResponseIDs.push_back(static_cast<unsigned int>(id));
    }
    return false;
  }
  // Registering again in the same universe is a success that changes nothing. A model held by
  // another universe must be unregistered there first.
  if (model->getUniverse() == this) return true;
  LogDebug("KyUniverse::registerResponseModel: response model with name %s already registered in another universe.\n",
           model->getName());
  return false;
}

// The refusals come before the first change, so a false result leaves the model and its slot
// untouched. After them the geometries are cleared of the ID, the model is entered in the table
// and its response pairs are filled in, and the observers are told last.
bool KyUniverse::_registerResponseModel(KySmartPtr<KyResponseModel> model, int id) {
  KyAssertImplementation(__FILE__, __LINE__, id >= 0 && static_cast<size_t>(id) < m_responseModels.size(),
                         "KyUniverse::_registerResponseModel: internal error: response ID %d out of range.\n", id);
  if (!model) return false;
  // Repeats the asserted condition as a plain test, so the table is not indexed out of range even
  // where the assertion does not stop the program.
  if (id < 0 || static_cast<size_t>(id) >= m_responseModels.size()) return false;
  if (model->getUniverse() && model->getResponseID() != KyResponseModel::kInvalidResponseID) {
    if (model->getUniverse() == this) return true;
    LogDebug(
        "KyUniverse::_registerResponseModel: response model with name '%s' already registered in another "
        "universe.\n",
        model->getName());
    return false;
  }
  // An occupied slot is not replaced: its model has to be unregistered first.
  if (m_responseModels[static_cast<size_t>(id)]) {
    LogDebug("KyUniverse::_registerResponseModel: response ID %d is already used.\n", id);
    return false;
  }
  // The model that others are asked to respond to. For a clone it becomes the source, so a partner
  // treats the clone exactly as it treats the model that was cloned.
  const KyResponseModel* partner = model.get();
  if (const KyResponseModelClone* clone = KyResponseModelClone::cast(model.get())) {
    KyAssertImplementation(__FILE__, __LINE__, clone->getClonedResponseModel().isValid(),
                           "KyUniverse::_registerResponseModel: response model with name '%s' is a clone but has no "
                           "cloned model.\n",
                           model->getName());
    const KyResponseModel* source = clone->getClonedResponseModel().get();
    // The source has to be registered in this universe first, so that a clone does not stand for a
    // model that has no responses here.
    if (!source || source->getUniverse() != this) {
      LogDebug(
          "KyUniverse::_registerResponseModel: response model with name '%s' is a clone but its underlying cloned "
          "model is not registered in this universe.\n",
          model->getName());
      return false;
    }
    partner = source;
  }
  for (size_t i = 0; i < m_collisionGeometries.size(); ++i) {
    KyCollisionGeometry* geometry = m_collisionGeometries[i];
    if (!geometry->isResponseIDAssigned(id)) continue;
    LogDebug(
        "KyUniverse::_registerResponseModel: A cg was found which has the response ID [%d] assigned that will be "
        "used for the response model \"%s\" that is about to be registered.\nThis case can only occur if "
        "previously an invalid response ID had been assigned to this cg. This response ID will be removed from "
        "the cg.\n",
        id, nameOr(model.get(), "*"));
    geometry->removeResponseID(id);
  }
  // The ID is set before the hook and the universe after it: inside _onUniverseChanged the model
  // already reports its new ID, while getUniverse still gives the earlier value.
  model->m_responseID = id;
  model->_onUniverseChanged(this);
  model->m_universe = this;
  // Entered before the loop below, so that the loop also meets the model itself and fills the pair
  // of the ID with itself.
  m_responseModels[static_cast<size_t>(id)] = model;
  for (size_t k = 0; k < m_responseModels.size(); ++k) {
    const KyResponseModel* other = m_responseModels[k].get();
    // The slot of an unregistered ID is empty.
    if (!other) continue;
    KyResponsePair* pair = m_bridge->getResponse(id, other->getResponseID());
    // The model already present is asked first, and the new one only if it declines. For a new
    // clone C of S and a present model X, X is asked about S, and if it returns false, C is asked
    // about X.
    if (other->_specifyResponseFunctions(*partner, *pair)) continue;
    const KyResponseModelClone* otherClone = KyResponseModelClone::cast(other);
    // The partner's side is resolved as above: a present clone is represented by its source.
    const KyResponseModel* otherSource = otherClone ? otherClone->getClonedResponseModel().get() : other;
    if (otherSource) model->_specifyResponseFunctions(*otherSource, *pair);
  }
  KyResponseModel* added = model.get();
  notifyObservers([added](KyUniverseObserver* o) { o->onResponseModelAdded(added); });
  return true;
}

bool KyUniverse::unregisterResponseModel(KySmartPtr<KyResponseModel> model) {
  if (!model) {
    LogDebug("KyUniverse::unregisterResponseModel: response model can't be null.\n");
    return false;
  }
  // A model that is registered nowhere is already in the wanted state, so this counts as success.
  if (!model->getUniverse()) return true;
  if (model->getUniverse() != this) {
    LogDebug("KyUniverse::unregisterResponseModel: response model with name '%s' is not registered in this universe.\n",
             model->getName());
    return false;
  }
  const int id = model->getResponseID();
  KyAssertImplementation(__FILE__, __LINE__, id >= 0 && static_cast<size_t>(id) < m_responseModels.size(),
                         "KyUniverse::unregisterResponseModel: internal error: response ID %d is out of bounds.\n", id);
  // The default IDs are fixed constants used throughout, so their models stay until the destructor
  // removes them through the inner function.
  if (id < static_cast<int>(kDefaultResponseCount)) {
    LogDebug(
        "KyUniverse::unregisterResponseModel: response model with name '%s' is a default response and can't be "
        "unregistered.\n",
        model->getName());
    return false;
  }
  // Logs the geometries that still use the ID. The ID is taken off them in
  // _unregisterResponseModel.
  for (size_t i = 0; i < m_collisionGeometries.size(); ++i) {
    if (!m_collisionGeometries[i]->isResponseIDAssigned(id)) continue;
    LogDebug(
        "KyUniverse::unregisterResponseModel: The response model \"%s\" with response ID %d is still in use by "
        "collision geometries. Response ID will be removed from such cgs automatically.\n",
        nameOr(model.get(), "*"), id);
  }
  return _unregisterResponseModel(model);
}

// The model is taken by value, and that reference is what keeps it usable below after the table's
// slot has been emptied.
bool KyUniverse::_unregisterResponseModel(KySmartPtr<KyResponseModel> model) {
  if (!model) {
    LogDebug("KyUniverse::_unregisterResponseModel: response model can't be null.\n");
    return false;
  }
  const int id = model->getResponseID();
  const bool inRange = id >= 0 && static_cast<size_t>(id) < m_responseModels.size();
  KyAssertImplementation(__FILE__, __LINE__, inRange,
                         "KyUniverse::_unregisterResponseModel: internal error: response ID %d is out of bounds.\n",
                         id);
  if (!inRange) return false;
  // Guards against a model whose stored ID names a slot that holds another model, which would
  // otherwise be emptied in its place.
  const bool held = m_responseModels[static_cast<size_t>(id)] == model;
  KyAssertImplementation(__FILE__, __LINE__, held,
                         "KyUniverse::_unregisterResponseModel: internal error: unable to retrieve response model.\n");
  if (!held) return false;
  // Done before the ID goes on the free list: a geometry that kept it would silently start to
  // answer with whatever model gets the ID next.
  for (size_t i = 0; i < m_collisionGeometries.size(); ++i) m_collisionGeometries[i]->removeResponseID(id);
  KyResponseModel* removed = model.get();
  // Told while the model still reports its ID and universe, which are cleared further down.
  notifyObservers([removed](KyUniverseObserver* o) { o->onResponseModelRemoved(removed); });
  m_responseModels[static_cast<size_t>(id)].release();
  m_freeResponseIDs.push_back(static_cast<unsigned int>(id));
  // As in registration, the hook runs before the members change, so the model can still tell which
  // universe and ID it is leaving.
  model->_onUniverseChanged(nullptr);
  model->m_universe = nullptr;
  model->m_responseID = KyResponseModel::kInvalidResponseID;
  const int count = static_cast<int>(m_bridge->getResponseCount());
  // Clears the pairs of this ID with the others and with itself, so the next model given the ID
  // starts from empty response functions.
  for (int j = 0; j < count; ++j) m_bridge->getResponse(id, j)->reset();
  return true;
}

KySmartPtr<KyResponseModel> KyUniverse::getResponseModel(int id) const {
  // An ID out of range gives an empty pointer, as does an ID whose model was unregistered, since
  // its slot stays in the table.
  if (id < 0 || static_cast<size_t>(id) >= m_responseModels.size()) return KySmartPtr<KyResponseModel>();
  return m_responseModels[static_cast<size_t>(id)];
}

// Tests the range alone: an ID that was freed and not yet reused still counts as valid, so a
// caller that needs the model has to check getResponseModel too.
bool KyUniverse::isResponseIDValid(int id) const {
  return id >= 0 && static_cast<size_t>(id) < m_responseModels.size();
}

bool KyUniverse::isResponseIDCloneOf(int id, int sourceID) const {
  if (!isResponseIDValid(id) || !isResponseIDValid(sourceID)) return false;
  const KyResponseModelClone* clone = KyResponseModelClone::cast(m_responseModels[static_cast<size_t>(id)].get());
  // Looks one level deep: the ID is compared with that of the direct source, not with a source of
  // the source.
  return clone && clone->getClonedResponseModel() && clone->getClonedResponseModel()->getResponseID() == sourceID;
}

bool KyUniverse::areResponseIDsEquivalent(int a, int b) const {
  // Comes before the range checks, so equal IDs are equivalent even when neither is valid.
  if (a == b) return true;
  if (!isResponseIDValid(a) || !isResponseIDValid(b)) return false;
  // Maps a clone to its source's ID and another model to its own. If 7 and 8 are clones of 0, both
  // map to 0, so 7 is equivalent to 8 and to 0.
  const auto sourceID = [this](int id) {
    const KyResponseModelClone* clone = KyResponseModelClone::cast(m_responseModels[static_cast<size_t>(id)].get());
    return clone && clone->getClonedResponseModel() ? clone->getClonedResponseModel()->getResponseID() : id;
  };
  return sourceID(a) == sourceID(b);
}

KySmartPtr<KyRigidBodyResponseModel> KyUniverse::getRigidBodyResponseModel() const { return m_rigidBodyResponseModel; }
KySmartPtr<KyTouchSensorResponseModel> KyUniverse::getTouchSensorResponseModel() const {
  return m_touchSensorResponseModel;
}
KySmartPtr<KyContactSensorResponseModel> KyUniverse::getContactSensorResponseModel() const {
  return m_contactSensorResponseModel;
}
KySmartPtr<KyPsStdResponseModel> KyUniverse::getPsStdResponseModel() const { return m_psStdResponseModel; }
KySmartPtr<KyPsSphResponseModel> KyUniverse::getPsSphResponseModel() const { return m_psSphResponseModel; }
KySmartPtr<KyPsPBResponseModel> KyUniverse::getPsPBResponseModel() const { return m_psPBResponseModel; }

// Intersect subscribers.

void KyUniverse::addIntersectSubscriber(int responseID1, int responseID2, eIntersectEventType type,
                                        IntersectSubscriber* subscriber, int priority) {
  m_bridge->addIntersectSubscriber(responseID1, responseID2, type, subscriber, priority);
}

int KyUniverse::getIntersectSubscriberPriority(int responseID1, int responseID2, eIntersectEventType type,
                                               const IntersectSubscriber* subscriber) const {
  return m_bridge->getIntersectSubscriberPriority(responseID1, responseID2, type, subscriber);
}

bool KyUniverse::removeIntersectSubscriber(int responseID1, int responseID2, eIntersectEventType type,
                                           const IntersectSubscriber* subscriber) {
  return m_bridge->removeIntersectSubscriber(responseID1, responseID2, type, subscriber);
}

// Phases.

void KyUniverse::endPhaseAtLastReading() {
  // A subclass may add work to the phase after this class's part: its phase ends at a reading of
  // its own.
  if (typeid(*this) == typeid(KyUniverse)) endPhaseAt(m_subPhaseStart);
}

namespace {

// Hooks may remove or destroy members of the set while a copy of it is walked: a member of the
// copy is visited only while it is still in the live set. The look-up goes by creation index so
// that a destroyed member is never dereferenced.
template <typename T, typename Set>
bool stillMember(const Set& live, T* member, uint32_t creationIndex) {
  // The live set is sorted by creation index, so a binary search finds the first candidate. The
  // index comes from the caller's saved list, since reading it from a member that may be destroyed
  // is not allowed.
  auto at = std::lower_bound(live.begin(), live.end(), creationIndex,
                             [](const T* m, uint32_t index) { return m->getCreationIndex() < index; });
  // Both index and address must match. The address alone could belong to a new object placed where
  // a destroyed one stood, which would then be visited in its stead.
  for (; at != live.end() && (*at)->getCreationIndex() == creationIndex; ++at)
    if (*at == member) return true;
  return false;
}

// False, having done nothing, for an empty set: such a walk is not timed, its sub-phase stays 0
// and the next one starts from the last reading of the clock.
template <typename T, typename Set, typename F>
bool walkCopy(const Set& live, std::vector<T*>& scratch, std::vector<uint32_t>& indexes, F f) {
  if (live.begin() == live.end()) return false;
  // The scratch vectors belong to the caller and keep their capacity between steps. The function
  // called on the members must not start another walk with the same vectors, as that would
  // overwrite the copy being walked.
  scratch.assign(live.begin(), live.end());
  indexes.resize(scratch.size());
  // The indices are collected before the first call, while the members are certainly alive.
  for (size_t i = 0; i < scratch.size(); ++i) indexes[i] = scratch[i]->getCreationIndex();
  // Members added by a call are not in the copy and wait for the next walk. Those removed by a
  // call are skipped.
  for (size_t i = 0; i < scratch.size(); ++i)
    if (stillMember<T>(live, scratch[i], indexes[i])) f(scratch[i]);
  return true;
}

// Parts a pool task of the post-step walk takes at least. A part's post step is a few cache
// misses on its body and geometries, last written by the thread that integrated it; a wake of
// the pool costs about what two hundred of them cost on the stepping thread.
constexpr size_t kPostStepPartsPerTask = 256;

// Borrows the parts' storage instead of copying it, so it is valid only as long as the set of
// parts does not change.
struct PostStepWalk {
  KyPart* const* parts;
  size_t count;
  size_t slots;
};

// Slot k of the walk's slots steps the k-th slice of the parts, where the static split of every
// other pass over the world's islands puts most of their bodies.
void postStepSlice(const PostStepWalk& walk, size_t slot) {
  // The end of one slice uses the same formula as the start of the next, so the slices cover the
  // parts without gap or overlap. With 1000 parts and 3 slots they are 0 to 333, 333 to 666 and
  // 666 to 1000, the end being excluded.
  const size_t end = walk.count * (slot + 1) / walk.slots;
  for (size_t i = walk.count * slot / walk.slots; i < end; ++i) walk.parts[i]->postStep();
}

}  // namespace

void KyUniverse::preUpdateImpl() {
  m_stepping = false;
  // Makes the first solve of the new step take a fresh copy of the external forces.
  m_externalForcesSaved = false;
  // Zeroed once per step, so a sub-phase that is skipped later reads 0 and not the time of an
  // earlier step.
  m_universeTimings = UniverseTimings();
  startSubPhase();
  // Walks the live set without a copy, unlike the two walks below: a part's preStep must not add
  // or remove parts.
  for (KyPart* part : m_parts) part->preStep();
  stopSubPhase(22);
  if (walkCopy<KyAssembly>(m_assemblies, m_assemblyScratch, m_assemblyIndexScratch,
                           [](KyAssembly* a) { a->preStep(); }))
    stopSubPhase(23);
  if (walkCopy<KyDynamicsExtension>(m_extensions, m_extensionScratch, m_extensionIndexScratch,
                                    [](KyDynamicsExtension* e) { e->preStep(); }))
    stopSubPhase(25);
  endPhaseAtLastReading();
}

// Brings the scene's pairs and contacts up to date for the step. Collision rules and the
// preCollision hooks come first, so that what they change is seen by the broad phase of the same
// step.
void KyUniverse::detectCollisionsImpl(double dt) {
  m_stepping = false;
  startSubPhase();
  // Like an empty walk, a rule step with nothing to apply is not timed.
  if (stepCollisionRules()) stopSubPhase(19);
  const bool walked = walkCopy<KyDynamicsExtension>(m_extensions, m_extensionScratch, m_extensionIndexScratch,
                                              [](KyDynamicsExtension* e) { e->preCollision(); });
  // Raised once the preCollision hooks have run: from here on the pairs and contacts are being
  // worked on, and an insertion or removal is logged.
  m_stepping = true;
  if (walked) stopSubPhase(26);
  m_space->update(dt);
  wakeSleepersMetByStaticGeometry(m_space);
  stopSubPhase(0);
  // Reset right before the update, so the two times read below cover this update alone.
  m_bridge->resetResponseTimes();
  m_bridge->updateContacts(dt);
  stopSubPhase(1);
  // Seconds to milliseconds, the unit of the timings: 0.002 becomes 2.
  m_universeTimings[20] = m_bridge->getResponseTime(0) * 1000.0;
  m_universeTimings[21] = m_bridge->getResponseTime(1) * 1000.0;
  // The step hooks run after the contacts were updated, so they can read the contacts of the
  // current step.
  if (walkCopy<KyAssembly>(m_assemblies, m_assemblyScratch, m_assemblyIndexScratch,
                           [](KyAssembly* a) { a->step(); }))
    stopSubPhase(27);
  if (walkCopy<KyDynamicsExtension>(m_extensions, m_extensionScratch, m_extensionIndexScratch,
                                    [](KyDynamicsExtension* e) { e->step(); }))
    stopSubPhase(28);
  endPhaseAtLastReading();
}

void KyUniverse::advanceKinematicsImpl(double dt) {
  m_stepping = true;
  startSubPhase();
  const ZandConstraintList* list = m_world->kinematicUpdateList;
  // The list may be missing altogether as well as empty.
  if (list && list->count > 0) {
    for (int32_t i = 0; i < list->count; ++i) {
      ZandBaseConstraint* record = list->items[i];
      // A record may bring its own update function, and one without it gets the common one.
      ZandConstraintKinematicUpdate update = record->kinematicUpdate ? record->kinematicUpdate : ZandConstraintUpdateKinematics;
      update(record, dt);
    }
    stopSubPhase(2);
  }
  // With nothing to advance, like an empty walk, the phase is not timed: it ends where it began.
  endPhaseAtLastReading();
}

// Merges resting parts, hands the parts' forces to the bodies, saves those forces and then solves.
// The order counts: merging decides which bodies are solved as one, and the copy must hold the
// forces as the solve sees them.
void KyUniverse::solveDynamicsImpl(double dt) {
  m_stepping = false;
  startSubPhase();
  // Kept apart because stopSubPhase moves m_subPhaseStart on, while the total of the phase is
  // measured from here.
  const int64_t phaseStart = m_subPhaseStart;
  // Runs with m_stepping down, and the flag is raised again before the forces are handed on.
  computeAutoMerging();
  for (KyPart* part : m_parts) part->_computeAutoMerge();
  stopSubPhase(4);
  m_stepping = true;
  for (KyPart* part : m_parts) part->_forwardForces();
  // The forces of the step, the host's included, as its first solve takes them: the step's later
  // solves (sub-steps, a recovery after the step was taken back) get them back, not only what the
  // bodies held before the host's forces were handed on.
  if (!m_externalForcesSaved) {
    for (auto it = dynamicPartBegin(); it != dynamicPartEnd(); ++it) {
      ZandBody* body = (*it)->getZandBody();
      // Three components are copied from a layout that gives each 3-vector four doubles, which is
      // why the torque starts at offset 4 of the same array. restoreExternalForcesForSubstepping
      // copies back by the same offsets.
      std::memcpy(body->externalForceCopy, body->solver.externalForce, 3 * sizeof(double));
      std::memcpy(body->externalTorqueCopy, body->solver.externalForce + 4, 3 * sizeof(double));
    }
    // Stays set until the next preUpdateImpl, so a repeated solve within the step does not
    // overwrite the copy with forces that an earlier solve has changed.
    m_externalForcesSaved = true;
  }
  stopSubPhase(5);
  // The world's own time-step limit is not used by the universe's step.
  m_world->bodyTimeStepLimits = 0;
  // Goes in as the start of the world's step and comes back as the clock reading at its end, which
  // saves reading the clock again here.
  int64_t mark = m_subPhaseStart;
  ZandsStepTimed(m_world, dt, mark);
  m_universeTimings[6] = m_world->preparationTime;
  m_universeTimings[7] = m_world->partitioningTime;
  m_universeTimings[8] = m_world->orderingTime;
  m_universeTimings[9] = m_world->preProcessTime;
  m_universeTimings[10] = m_world->solveTime;
  // The six coupling times fill slots 11 to 16. Without a coupling these slots are not written.
  if (m_world->coupling)
    for (int i = 0; i < 6; ++i) m_universeTimings[11 + i] = m_world->coupling->phaseTimes[i];
  m_universeTimings[17] = m_world->postProcessTime;
  // The whole phase in milliseconds, merging and force hand-over included, and not a sub-phase
  // next to the others.
  m_universeTimings[3] = KyTimer::toSeconds(mark - phaseStart) * 1000.0;
  // Lets the phase end at the reading the world's step finished with.
  m_subPhaseStart = mark;
  endPhaseAtLastReading();
}

// Clears what a solve left behind so that it can be done again. The constraint iterator passes
// over contacts, so their records are not reset here.
void KyUniverse::revertDynamicsImpl() {
  for (auto it = dynamicPartBegin(); it != dynamicPartEnd(); ++it) ZandBodyFlushForceAccumulators((*it)->getZandBody());
  for (auto it = enabledConstraintsBegin(); it != enabledConstraintsEnd(); ++it)
    ZandConstraintResetDynamics((*it)->getZanConstraint());
}

void KyUniverse::advanceDynamicsImpl(double /*dt*/) {
  m_stepping = true;
  startSubPhase();
  // The flag is up just for the integration and lowered right after it, as the post-step hooks may
  // change the content.
  ZandWorldIntegrate(m_world);
  stopSubPhase(18);
  m_stepping = false;
  endPhaseAtLastReading();
}

void KyUniverse::postUpdateImpl() {
  m_stepping = false;
  startSubPhase();
  // Each part's post step writes only the part, its own body and its geometries, and reads its
  // merge root's pose and velocity, which no post step writes: the parts go in any order, on the
  // pool of a threaded step when there are enough of them, unless the calling thread solved and
  // integrated most of the step's bodies itself.
  const size_t count = m_parts.size();
  const bool onPool = getDynamicsMultithreaded() && !m_world->rowsSolvedOnCaller;
  KyPlatform::ThreadPool* const pool = onPool ? ZanServicesThreadPool(m_world->services) : nullptr;
  // Integer division limits the slots by the work as well as by the threads. With 8 threads, 1000
  // parts give 3 slots and 512 give 2, while 500 give 1 and 100 give 0, both of which take the
  // plain loop.
  const size_t slots = pool ? std::min<size_t>(pool->getThreadCount(), count / kPostStepPartsPerTask) : 1;
  if (slots < 2) {
    for (KyPart* part : m_parts) part->postStep();
  } else {
    // One pointer captured: the pool's function keeps it without a heap block.
    const PostStepWalk walk{&*m_parts.begin(), count, slots};
    // The walk lies on this stack and points into the set's contiguous storage, so pool->run has
    // to finish the slices before it returns, and no post step may add or remove a part.
    const PostStepWalk* const w = &walk;
    pool->run([w] {
      // A range of slots with grain 1 and the static partitioner gives an even, repeatable split,
      // so a slice tends to meet the thread that last wrote its bodies.
      tbb::parallel_for(
          tbb::blocked_range<size_t>(0, w->slots, 1),
          [w](const tbb::blocked_range<size_t>& r) {
            for (size_t slot = r.begin(); slot < r.end(); ++slot) postStepSlice(*w, slot);
          },
          tbb::static_partitioner());
    });
  }
  stopSubPhase(29);
  if (walkCopy<KyAssembly>(m_assemblies, m_assemblyScratch, m_assemblyIndexScratch,
                           [](KyAssembly* a) { a->postStep(); }))
    stopSubPhase(30);
  if (walkCopy<KyDynamicsExtension>(m_extensions, m_extensionScratch, m_extensionIndexScratch,
                                    [](KyDynamicsExtension* e) { e->postStep(); }))
    stopSubPhase(31);
  // Asked before postUpdate, which may change the list, because the answer is needed afterwards to
  // decide where the phase ends.
  const bool userContacts = !m_bridge->getUserDynamicsContacts().empty();
  m_bridge->postUpdate();
  m_firstStep = false;
  // Without user contacts the bridge's part walked nothing: the phase ends at the last reading.
  if (!userContacts) endPhaseAtLastReading();
}

// Valid after the first solve of the step, which is where the copies are made. Called earlier, it
// would hand back the forces of a previous step.
void KyUniverse::restoreExternalForcesForSubstepping() {
  for (auto it = dynamicPartBegin(); it != dynamicPartEnd(); ++it) {
    ZandBody* body = (*it)->getZandBody();
    std::memcpy(body->solver.externalForce, body->externalForceCopy, 3 * sizeof(double));
    std::memcpy(body->solver.externalForce + 4, body->externalTorqueCopy, 3 * sizeof(double));
  }
}

// Dynamic parts.

namespace {

// Relies on the link being set for the first body of the list too: without it the head would look
// like a body that had been taken out.
bool inActiveList(const ZandBody* body) { return body->previousActiveLink != nullptr; }

// A body that is its own root, or has none, is unmerged or leads its group and is visited. One
// merged under another root is visited only while its part's effective control is dynamic.
bool qualifies(const ZandBody* body) {
  if (body->rootBody == body || !body->rootBody) return true;
  const KyPart* part = body->ownerPart;
  return part && part->getEffectiveControl() == KyPart::kDynamic;
}

}  // namespace

KyUniverse::DynamicPartIterator KyUniverse::dynamicPartBegin() const {
  // No active body gives the end iterator, whose current body is null.
  if (!m_world->activeBodies) return DynamicPartIterator();
  return DynamicPartIterator(m_world->activeBodies->ownerPart);
}

KyUniverse::DynamicPartIterator::DynamicPartIterator(KyPart* part) {
  // A part that is null, has no universe or has no body also gives the end iterator.
  if (!part || !part->getUniverse() || !part->getZandBody()) return;
  m_current = part->getZandBody();
  // The follower is remembered before the visit, which lets the visitor take the current body out
  // of the active list. The loop after it moves on to the first body that qualifies.
  m_next = m_current->nextActive;
  while (m_current && !qualifies(m_current)) next();
}

// Steps to the following body, allowing for changes made by the visit. In a list A, B, C at A with
// B remembered: if A is still listed, its present follower is taken; if A has left, the walk goes
// on at B; if both have left, it ends with a message. Bodies are read to find this out, so a visit
// may disable a part but must not delete its body.
void KyUniverse::DynamicPartIterator::next() {
  if (!m_next) {
    m_current = nullptr;
    return;
  }
  if (inActiveList(m_current)) {
    // The live link is followed, not the remembered one, so a body inserted right behind the
    // current one is visited as well.
    m_current = m_current->nextActive;
    m_next = m_current ? m_current->nextActive : nullptr;
  } else if (inActiveList(m_next)) {
    m_current = m_next;
    m_next = m_current->nextActive;
  } else {
    LogDebug(
        "KyUniverse::DynamicPartIterator: part should not be disabled or removed from the universe while iterating "
        "them. Visit is aborted\n");
    m_current = m_next = nullptr;
  }
}

KyUniverse::DynamicPartIterator& KyUniverse::DynamicPartIterator::operator++() {
  // Bodies that do not qualify are passed over here, so the caller does not meet them.
  next();
  while (m_current && !qualifies(m_current)) next();
  return *this;
}

KyUniverse::DynamicPartIterator KyUniverse::DynamicPartIterator::operator++(int) {
  DynamicPartIterator old(*this);
  ++*this;
  return old;
}

KyPart* KyUniverse::DynamicPartIterator::operator*() const { return m_current ? m_current->ownerPart : nullptr; }

// Enabled constraints.

KyUniverse::EnabledConstraintsIterator KyUniverse::enabledConstraintsBegin() const {
  // Contacts may stand at the front of the shared list, so the first record of another kind is
  // searched for.
  ZandBaseConstraint* record = m_world->constraints;
  while (record && isContact(record)) record = record->next;
  if (!record) return EnabledConstraintsIterator();
  return EnabledConstraintsIterator(record->owner);
}

KyUniverse::EnabledConstraintsIterator::EnabledConstraintsIterator(KyConstraint* constraint) {
  // A constraint that is disabled, outside a universe or without a record gives the end iterator,
  // because its record would not be in the list to go on from.
  if (!constraint || !constraint->getUniverse() || !constraint->isEnabled() || !constraint->getZanConstraint()) return;
  m_current = constraint->getZanConstraint();
  m_next = m_current->next;
}

// Uses a remembered follower like the part iterator but prefers it to the current record's link. A
// record inserted directly behind the current one during a visit is therefore not visited.
KyUniverse::EnabledConstraintsIterator& KyUniverse::EnabledConstraintsIterator::operator++() {
  const auto linked = [](const ZandBaseConstraint* record) { return record->previousLink != nullptr; };
  while (true) {
    if (!m_next) {
      m_current = nullptr;
      return *this;
    }
    ZandBaseConstraint* candidate;
    if (linked(m_next)) {
      candidate = m_next;
    } else if (linked(m_current)) {
      // The remembered follower was removed during the visit, but the current record is still
      // linked, so its present link leads on.
      candidate = m_current->next;
    } else {
      LogDebug(
          "KyUniverse::EnabledConstraintsIterator: constraint should not be disabled or removed from the universe "
          "while iterating them. Visit is aborted\n");
      m_current = m_next = nullptr;
      return *this;
    }
    m_current = candidate;
    // Renewed even when the candidate is a contact, since the loop then goes round again from it.
    m_next = candidate ? candidate->next : nullptr;
    if (!candidate || !isContact(candidate)) return *this;
  }
}

KyUniverse::EnabledConstraintsIterator KyUniverse::EnabledConstraintsIterator::operator++(int) {
  EnabledConstraintsIterator old(*this);
  ++*this;
  return old;
}

KyConstraint* KyUniverse::EnabledConstraintsIterator::operator*() const {
  return m_current ? m_current->owner : nullptr;
}

// Dynamics contacts.

KyUniverse::DynamicsContactIterator KyUniverse::dynamicsContactBegin() const {
  return DynamicsContactIterator(firstContactFrom(m_world->constraints));
}

KyUniverse::DynamicsContactIterator& KyUniverse::DynamicsContactIterator::operator++() {
  // Keeps no remembered follower, unlike the other two iterators: the step reads the current
  // record's link, so a contact must not be removed before the iterator has moved past it. At the
  // end it stays at the end.
  if (m_current) m_current = firstContactFrom(m_current->next);
  return *this;
}

KyUniverse::DynamicsContactIterator KyUniverse::DynamicsContactIterator::operator++(int) {
  DynamicsContactIterator old(*this);
  ++*this;
  return old;
}

KyDynamicsContact* KyUniverse::DynamicsContactIterator::operator*() const {
  return KyDynamicsContact::fromRecord(m_current);
}


// ---- Automatic merging

void KyUniverse::computeAutoMerging() {
  // The walk is skipped while its last run left nothing waiting and the world's links have not
  // changed since. In a resting scene this makes the call cost two comparisons.
  if (m_autoMergeSettled && m_autoMergeLinkVersion == m_world->linkVersion) return;
  // Settled unless some pair waits on time, motion or a refused merge.
  bool settled = true;
  // The parts of the last contact looked at. The flag is needed because two nulls are a possible
  // pair and would otherwise match before the first contact.
  KyPart* previous[2] = {nullptr, nullptr};
  bool hasPrevious = false;
  for (auto it = dynamicsContactBegin(); it != dynamicsContactEnd(); ++it) {
    KyDynamicsContact* contact = *it;
    KyCollisionGeometry* g[2] = {nullptr, nullptr};
    contact->getCollisionGeometryPair(g[0], g[1]);
    // Contacts that lack a geometry on either side name no parts to merge.
    if (!g[0] || !g[1]) continue;
    KyPart* a = autoMergePartOf(g[0]);
    KyPart* b = autoMergePartOf(g[1]);
    // Contacts of one pair come in a row: one test per pair.
    if (hasPrevious && a == previous[0] && b == previous[1]) continue;
    // Recorded before the null test below, so the further contacts of a pair that cannot merge are
    // passed over as well.
    previous[0] = a, previous[1] = b;
    hasPrevious = true;
    if (!a || !b) continue;

    const int ca = a->getEffectiveControl();
    const int cb = b->getEffectiveControl();
    const bool both = a->isAutoMergeEnabled() && b->isAutoMergeEnabled();
    // One willing part is enough when the other is animated. Between two parts that are not
    // animated, both have to allow it.
    const bool one = (a->isAutoMergeEnabled() && cb == KyPart::kAnimated) ||
                     (b->isAutoMergeEnabled() && ca == KyPart::kAnimated);
    if (!both && !one) continue;
    const ZandBody* ba = a->getZandBody();
    const ZandBody* bb = b->getZandBody();
    // A part that was unmerged recently, or is marked to unmerge, is not merged again yet, which
    // keeps a pair from flipping between the two states. Such a pair only waits for time to pass,
    // so the walk must run again although no link changes.
    if (a->getStepsSinceUnmerge() < ba->minimumAwakeSteps || b->getStepsSinceUnmerge() < bb->minimumAwakeSteps ||
        a->shouldAutoUnmerge() || b->shouldAutoUnmerge()) {
      settled = false;
      continue;
    }
    // A pair with a static part does not merge and waits for nothing, so it leaves the settled
    // state as it is. The same holds for a pair already linked.
    if (ca == KyPart::kStatic || cb == KyPart::kStatic) continue;
    if (a->getMergeLinks().count(b)) continue;
    // From here on each outcome needs another look at the next step: motion above the thresholds,
    // a contact that does not hold, a refused link, and also a merge just made.
    settled = false;

    // Motion is compared at the contact point and not at the centres, so two bodies that turn
    // together as one agree there although their centres move differently.
    double p[3];
    contact->getPosition(p[0], p[1], p[2]);
    double va[3], vb[3], aa[3], ab[3];
    ZandBodyGetVelocityAtPoint(ba, p, va);
    ZandBodyGetVelocityAtPoint(bb, p, vb);
    // Velocities come from the bodies themselves, but accelerations from the root bodies, which
    // stand for the groups the parts may already be merged into.
    const ZandBody* ra = a->getRootZandBody();
    const ZandBody* rb = b->getRootZandBody();
    ZandBodyGetAccelerationAtPoint(ra, p, aa);
    ZandBodyGetAccelerationAtPoint(rb, p, ab);

    // Sleep thresholds: linear speed, angular speed, linear and angular acceleration.
    double t[4];
    bool compareAccelerations = false;
    if (ca != KyPart::kAnimated && cb != KyPart::kAnimated) {
      // The stricter value of each pair of thresholds counts: with 0.01 and 0.02 the difference
      // must stay within 0.01.
      for (int k = 0; k < 4; ++k) t[k] = std::min(ba->sleepThresholds[k], bb->sleepThresholds[k]);
      compareAccelerations = true;
    } else {
      // With one animated part, the thresholds of the other one decide, and accelerations are not
      // compared.
      const ZandBody* from = (ca == KyPart::kAnimated && cb != KyPart::kAnimated) ? bb : ba;
      for (int k = 0; k < 4; ++k) t[k] = from->sleepThresholds[k];
    }
    // The angular half starts at offset 4 of the eight doubles, so t[2] limits the linear
    // difference at the contact point and t[3] the angular one.
    if (compareAccelerations &&
        (!autoMergeAlmostEqual(aa, ab, t[2]) ||
         !autoMergeAlmostEqual(ra->solver.acceleration + 4, rb->solver.acceleration + 4, t[3])))
      continue;
    // The angular speeds are tested against t[1] before the speeds at the point against t[0]. Both
    // tests apply with an animated part too.
    if (!autoMergeAlmostEqual(ba->solver.velocity + 4, bb->solver.velocity + 4, t[1]) ||
        !autoMergeAlmostEqual(va, vb, t[0]))
      continue;

    // A part an animated group would carry merges only where its contact holds it there:
    // merged, nothing else would let it slide.
    KyPart* carried = nullptr;
    KyPart* carrier = nullptr;
    KyMath::Vector3T<double> n;
    double friction = 0.0;
    // True when exactly one side is animated. The other side is the part that would be carried.
    if ((ca == KyPart::kAnimated) != (cb == KyPart::kAnimated)) {
      carried = ca == KyPart::kAnimated ? b : a;
      carrier = carried == a ? b : a;
      contact->getNormal(n.x, n.y, n.z);
      // Flipped when b is the carried part, so the normal has the same sense relative to the
      // carried part whichever side of the contact it is on.
      if (carried == b) n = n * -1.0;
      friction = KyPart::_contactHoldingFriction(contact->getZandConstraint());
      // The pair stays unsettled, so it is tried again at the next step, when the carrier's motion
      // may have changed.
      if (!carried->_carriedWithinFriction(carrier->getRootZandBody(), n, friction)) continue;
    }

    const KyPartMerging::Link link = KyPartMerging::addLink(a, b);
    // A refused link leaves both parts as they were.
    if (link == KyPartMerging::kInvalidLink) continue;
    // Entered on both sides, so that the getMergeLinks test above finds the link whichever part
    // comes first in a later contact.
    a->_addAutoMergeLink(b, link);
    b->_addAutoMergeLink(a, link);
    // Hands on the normal and friction the merge was judged by, tied to the carrier they were
    // measured against.
    if (carried) carried->_setCarrier(carrier, n, friction);
    a->_clearShouldAutoUnmerge();
    b->_clearShouldAutoUnmerge();
  }
  // The version is read after the walk, so link changes caused by the merges above do not count as
  // news. Those merges bring the walk back through the settled flag instead.
  m_autoMergeSettled = settled;
  m_autoMergeLinkVersion = m_world->linkVersion;
}

}  // namespace Ky
