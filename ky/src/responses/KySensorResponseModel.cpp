/*
 * Sets up touch sensing: a hello functor clears a new pair's responseData and gives it a request
 * that asks for overlap without contacts. The model installs only this hello, for the responses it
 * reacts to. The functor reads the request through its model, so the model has to be alive
 * whenever a hello runs.
 */
#include "Ky/responses/KySensorResponseModel.h"

#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/responses/KyResponsePair.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "ZancInteraction.h"

namespace Ky {

void KyTouchSensorResponseModel::TouchSensorHello::operator()(KyBridge* /*bridge*/, KyCollisionGeometryPair* pair,
                                                             const KyResponsePair* /*responses*/) const {
  ZancModelPair* modelPair = pair ? pair->getZancModelPair() : nullptr;
  if (!modelPair) return;
  modelPair->responseData = nullptr;
  // Contact max count 0: the pair routines answer only whether the shapes overlap.
  modelPair->request = m_model->getTouchRequest().getZancRequest();
}

KyTouchSensorResponseModel::KyTouchSensorResponseModel()
    : m_hello(new TouchSensorHello(this)), m_touchRequest(0, false) {}

KyTouchSensorResponseModel::~KyTouchSensorResponseModel() = default;

const char* KyTouchSensorResponseModel::getClassName() const { return "KyTouchSensorResponseModel"; }

// Compares ids, not types: it answers the universe's default rigid-body and contact-sensor models
// and its own id. Another model with a different id gets false, and its pair is left as it was.
bool KyTouchSensorResponseModel::_specifyResponseFunctions(const KyResponseModel& other, KyResponsePair& pair) const {
  KyUniverse* universe = getUniverse();
  KyAssertImplementation(__FILE__, __LINE__, universe != nullptr,
                         "KyTouchSensorResponseModel::_specifyResponseFunctions: internal error: universe must be "
                         "present.\n");
  // Reached when the assertion handler returns; without a universe the default models cannot be
  // looked up.
  if (!universe) return false;
  const int id = other.getResponseID();
  // A default model the universe no longer holds answers nothing.
  const KySmartPtr<KyRigidBodyResponseModel> rigidBody = universe->getRigidBodyResponseModel();
  const KySmartPtr<KyContactSensorResponseModel> contactSensor = universe->getContactSensorResponseModel();
  // Each default is tested for null before its id is read, so a missing one simply does not match.
  const bool responds = (rigidBody && id == rigidBody->getResponseID()) ||
                        (contactSensor && id == contactSensor->getResponseID()) || id == getResponseID();
  if (!responds) return false;
  pair.hello = m_hello;
  return true;
}

KyContactSensorResponseModel::KyContactSensorResponseModel() = default;

KyContactSensorResponseModel::~KyContactSensorResponseModel() = default;

const char* KyContactSensorResponseModel::getClassName() const { return "KyContactSensorResponseModel"; }

}  // namespace Ky
