/*
 * Picks the response objects a particle model puts into a KyResponsePair when it is paired with
 * another response model. classify() matches the other model's response id against the universe's
 * default rigid body, touch sensor and contact sensor models, and each _specifyResponseFunctions
 * turns that answer into pair slots. The plain and SPH models share fillPlain(), while the PB
 * model fills its slots itself because its body case also has start, end and notify objects. A
 * result of false means no rule applied and the pair was left as it came.
 */
#include "Ky/particles/KyPsResponseModel.h"

#include "Ky/responses/KyResponsePair.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/responses/KySensorResponseModel.h"
#include "Ky/universe/KyUniverse.h"

namespace Ky {

namespace {

// kNone covers a missing universe, an invalid id and an id that matches no default model; callers
// treat the three alike.
enum class Other { kRigidBody, kTouchSensor, kContactSensor, kNone };

// The other model by its response id against the universe's default models, in this order.
Other classify(const KyResponseModel& self, const KyResponseModel& other) {
  // Either model may lack a universe, so the other one's serves as fallback.
  const KyUniverse* universe = self.getUniverse() ? self.getUniverse() : other.getUniverse();
  if (!universe) return Other::kNone;
  const int id = other.getResponseID();
  // Tested before the comparisons, so that a model without a valid id cannot match a default model
  // whose own id is invalid.
  if (id == KyResponseModel::kInvalidResponseID) return Other::kNone;
  const KySmartPtr<KyRigidBodyResponseModel> rigid = universe->getRigidBodyResponseModel();
  if (rigid && id == rigid->getResponseID()) return Other::kRigidBody;
  const KySmartPtr<KyTouchSensorResponseModel> touch = universe->getTouchSensorResponseModel();
  if (touch && id == touch->getResponseID()) return Other::kTouchSensor;
  const KySmartPtr<KyContactSensorResponseModel> contact = universe->getContactSensorResponseModel();
  if (contact && id == contact->getResponseID()) return Other::kContactSensor;
  return Other::kNone;
}

// The rule of the plain and SPH models, which differ only in their body functor.
bool fillPlain(Other other, KyResponseActive* body, KyResponseActive* sensor, KyResponseHello* touch,
               KyResponsePair& pair) {
  switch (other) {
    case Other::kRigidBody:
      pair.active = body;
      return true;
    case Other::kTouchSensor:
      pair.hello = touch;
      pair.active = sensor;
      return true;
    case Other::kContactSensor:
      pair.active = sensor;
      return true;
    case Other::kNone:
      break;
  }
  return false;
}

}  // namespace

KyPsStdResponseModel::KyPsStdResponseModel()
    : bodyResponse(new KyPsResponse_KyPS_Body()),
      sensorResponse(new KyPsResponse_KyPS_Sensor()),
      touchSensorStart(new KyPsResponse_KyPS_TouchSensor_Start()) {}

KyPsStdResponseModel::~KyPsStdResponseModel() = default;

bool KyPsStdResponseModel::_specifyResponseFunctions(const KyResponseModel& other, KyResponsePair& pair) const {
  return fillPlain(classify(*this, other), bodyResponse.get(), sensorResponse.get(), touchSensorStart.get(), pair);
}

KyPsSphResponseModel::KyPsSphResponseModel()
    : bodyResponse(new KyPsResponse_KyPS_Body_Sph()),
      sensorResponse(new KyPsResponse_KyPS_Sensor()),
      touchSensorStart(new KyPsResponse_KyPS_TouchSensor_Start()) {}

KyPsSphResponseModel::~KyPsSphResponseModel() = default;

bool KyPsSphResponseModel::_specifyResponseFunctions(const KyResponseModel& other, KyResponsePair& pair) const {
  return fillPlain(classify(*this, other), bodyResponse.get(), sensorResponse.get(), touchSensorStart.get(), pair);
}

KyPsPBResponseModel::KyPsPBResponseModel()
    : bodyResponse(new KyPsResponse_KyPS_Body_PB()),
      bodyNotify(new KyPsResponse_KyPS_Body_PB_Notify()),
      touchSensorStart(new KyPsResponse_KyPS_TouchSensor_Start()),
      sensorResponse(new KyPsResponse_KyPS_Sensor()),
      contactDataPool(16, 100, 0) {
  // These two take this, so they are created in the body, when contactDataPool and the members of
  // the initializer list already exist.
  bodyStart = new KyPsResponse_KyPS_Body_PB_Start(this);
  bodyEnd = new KyPsResponse_KyPS_Body_PB_End(this);
}

KyPsPBResponseModel::~KyPsPBResponseModel() = default;

bool KyPsPBResponseModel::_specifyResponseFunctions(const KyResponseModel& other, KyResponsePair& pair) const {
  switch (classify(*this, other)) {
    case Other::kRigidBody:
      // The rigid body case uses all four slots. The sensor cases below repeat the rule of
      // fillPlain(), so a change to one has to be made in the other.
      pair.hello = bodyStart;
      pair.active = bodyResponse;
      pair.goodbye = bodyEnd;
      pair.notify = bodyNotify;
      return true;
    case Other::kTouchSensor:
      pair.hello = touchSensorStart;
      pair.active = sensorResponse;
      return true;
    case Other::kContactSensor:
      pair.active = sensorResponse;
      return true;
    case Other::kNone:
      break;
  }
  return false;
}

}  // namespace Ky
