/*
 * Empties a body pair's responseData when contact begins and later reports the first contact of
 * its chain to intersection subscribers. Both functors use that one pointer, so the hello must run
 * before anything reads it as a contact.
 */
#include "Ky/responses/KyRigidBodyResponseFunctors.h"

#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/contacts/KyDynamicsContactInput.h"
#include "Ky/contacts/KySubscriberListResponseHandler.h"
#include "ZancInteraction.h"

namespace Ky {

namespace {

// Null when the pair, its model pair or the chain is absent, so notify may wrap a null contact.
KyDynamicsContact* firstContact(const KyCollisionGeometryPair* pair) {
  const ZancModelPair* modelPair = pair ? pair->getZancModelPair() : nullptr;
  return modelPair ? static_cast<KyDynamicsContact*>(modelPair->responseData) : nullptr;
}

}  // namespace

void KyResponseStartBody_Body::operator()(KyBridge* /*bridge*/, KyCollisionGeometryPair* pair,
                                          const KyResponsePair* /*responses*/) const {
  if (ZancModelPair* modelPair = pair ? pair->getZancModelPair() : nullptr) modelPair->responseData = nullptr;
}

// Active and goodbye: KyRigidBodyResponseActive.cpp.

void KyResponseNotifyBody_Body::operator()(KyIntersectSubscriberList* list, KyCollisionGeometryPair* pair,
                                           KyIntersectEventType type, KyIntersectResult* result) const {
  if (!list) return;
  KyDynamicsContactInput input(firstContact(pair));
  list->notifyIntersect(type, result, &input);
}

}  // namespace Ky
