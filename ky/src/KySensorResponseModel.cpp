/*
 * Gives the touch and contact sensor response models their class names and out-of-line
 * destructors; the touch model supplies no response functions for a pair.
 */
#include "Ky/KySensorResponseModel.h"

namespace Ky {

KyTouchSensorResponseModel::KyTouchSensorResponseModel() : m_touchRequest(0, false) {}

KyTouchSensorResponseModel::~KyTouchSensorResponseModel() = default;

const char* KyTouchSensorResponseModel::getClassName() const { return "KyTouchSensorResponseModel"; }

// The touch functor comes with the sensor responses.
bool KyTouchSensorResponseModel::_specifyResponseFunctions(const KyResponseModel& /*other*/,
                                                           KyResponsePair& /*pair*/) const {
  // The pair is left as it came in; the rigid body model answers false the same way for a foreign
  // response ID.
  return false;
}

KyContactSensorResponseModel::KyContactSensorResponseModel() = default;

KyContactSensorResponseModel::~KyContactSensorResponseModel() = default;

const char* KyContactSensorResponseModel::getClassName() const { return "KyContactSensorResponseModel"; }

}  // namespace Ky
