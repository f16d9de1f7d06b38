#include "Ky/contacts/KyIntersect.h"

#include <utility>

#include "Ky/contacts/KyBridge.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/contacts/KyCollisionPairRequest.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "ZancContact.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancPairCreateHook.h"
#include "ZancSpace.h"
#include "universe/KyStaticEditWake.h"

namespace Ky {

KyIntersect::IntersectSubscriber::~IntersectSubscriber() = default;

namespace {

// A composite's child belongs to no part or universe of its own: it is in its outermost
// composite's.
KyUniverse* universeOf(const KyCollisionGeometry* geometry) {
  const KyCollisionGeometry* top = geometry;
  while (const KyCollisionGeometry* parent = top->getParent()) top = parent;
  if (KyUniverse* universe = top->getUniverse()) return universe;
  const KyPart* part = top->getPart();
  return part ? part->getUniverse() : nullptr;
}

// The pair's routines, its data made and its models ordered as the interaction wants; the
// intersection into the result's record; the data released. The record forgets the pair, which
// dies with the call.
void intersectThroughPair(ZancModelPair* pair, ZancIntersectResult* record) {
  uint32_t swapped = 0;
  ZancInteractionRoutines* routines = ZancModelPairGetInteraction(pair, &swapped);
  if (!routines) return;
  pair->intersect = routines->intersect;
  pair->safeTime = routines->safeTime;
  pair->timeOfFirstContact = routines->timeOfFirstContact;
  pair->destroyPairData = routines->destroyPairData;
  pair->handleSerially = routines->handleSerially;
  if (swapped) std::swap(pair->model[0], pair->model[1]);
  if (routines->createPairData) routines->createPairData(pair, routines);
  ZancIntersectResultReset(record);
  ZancModelPairIntersect(pair, record, pair->model[0]->transform, pair->model[1]->transform);
  if (pair->destroyPairData) pair->destroyPairData(pair);
  record->pair = nullptr;
}

void intersectPairWith(KyCollisionGeometry* first, KyCollisionGeometry* second, ZancRequest* request,
                       bool callHook, KyIntersectResult* result) {
  ZancModel* a = first ? first->getZancModel() : nullptr;
  ZancModel* b = second ? second->getZancModel() : nullptr;
  if (!a || !b) return;
  ZancModelPair pair{};
  pair.model[0] = a;
  pair.model[1] = b;
  pair.request = request;
  if (!ZancModelPairAABBOverlap(&pair) || !result) return;
  ZancIntersectResult* record = result->getZancIntersectResult();
  // A view over nothing has nowhere to put contacts.
  if (!record) return;
  if (callHook) {
    void* userValue = nullptr;
    if (ZancPairCreateHookFn hook = ZancGetPairCreateHook(&userValue)) hook(&pair, userValue);
  }
  intersectThroughPair(&pair, record);
}

// The space learns where the host put its models only at the next collision phase: boxes first
// (at the step's reach, as that phase would), so that the bridge's pairs are those of the parts'
// current places, not of the last step's. Within a step the phase has just done so.
void catchUp(KyUniverse* universe, double dt) {
  ZancSpace* space = universe->getZancSpace();
  if (space && !universe->getStepping()) {
    space->update(dt);
    // The pairs it made are taken now, not at the step: what a static edit reached wakes now.
    wakeSleepersMetByStaticGeometry(space);
  }
  universe->getBridge()->updateTransitions();
}

}  // namespace

bool KyIntersect::intersect(KyPart* part, IntersectSubscriber* subscriber, bool updateTransitions) {
  KY_ASSERT(part != nullptr, "KyIntersect::intersect: part is NULL\n");
  if (!part) return false;
  KyUniverse* universe = part->getUniverse();
  if (!universe) {
    LogDebug("KyIntersect::intersect: This method requires the part to be added to the universe.\n");
    return false;
  }
  KyBridge* bridge = universe->getBridge();
  const double dt = KyFrame::instance()->getTimeStep();
  if (updateTransitions) catchUp(universe, dt);
  bool found = false;
  for (KyCollisionGeometry* geometry : part->getCollisionGeometries()) {
    if (subscriber) subscriber->geometry = geometry;
    const KyBridge::CGTestEnum answer = bridge->detectCollisions(geometry, dt, subscriber);
    if (answer == KyBridge::kCollisionStopped) return true;
    if (answer != KyBridge::kNoCollision) found = true;
  }
  return found;
}

bool KyIntersect::intersect(KyCollisionGeometry* geometry, IntersectSubscriber* subscriber, bool updateTransitions) {
  KY_ASSERT(geometry != nullptr, "KyIntersect::intersect: collision geometry is NULL\n");
  if (!geometry) return false;
  if (subscriber) subscriber->geometry = geometry;
  KyUniverse* universe = universeOf(geometry);
  if (!universe) {
    LogDebug("KyIntersect::intersect: This method requires the collision geometry to be added to the universe.\n");
    return false;
  }
  const double dt = KyFrame::instance()->getTimeStep();
  if (updateTransitions) catchUp(universe, dt);
  return universe->getBridge()->detectCollisions(geometry, dt, subscriber) != KyBridge::kNoCollision;
}

void KyIntersect::intersectPair(KyCollisionGeometry* first, KyCollisionGeometry* second, KyIntersectResult* result) {
  intersectPairWith(first, second, gZancDefaultRequest, true, result);
}

void KyIntersect::intersectPair(KyCollisionGeometry* first, KyCollisionGeometry* second,
                                KyCollisionPairRequest* request, KyIntersectResult* result) {
  intersectPairWith(first, second, request ? request->getZancRequest() : gZancDefaultRequest, false, result);
}

}  // namespace Ky
