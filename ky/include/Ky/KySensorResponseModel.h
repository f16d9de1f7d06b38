#pragma once
// Response models that make geometries act as sensors: touching is detected and reported to
// intersect subscribers, and no dynamics contact is made.
#include "Ky/KyCollisionPairRequest.h"
#include "Ky/KyCoreExport.h"
#include "Ky/KyResponseModel.h"

namespace Ky {

class KY_CORE_API KyTouchSensorResponseModel : public KyResponseModel {
 public:
  KyTouchSensorResponseModel();

  const char* getClassName() const override;
  // Asks for no contacts: the pair routines answer only whether the shapes overlap.
  const KyCollisionPairRequest& getTouchRequest() const { return m_touchRequest; }

  bool _specifyResponseFunctions(const KyResponseModel& other, KyResponsePair& pair) const override;

 protected:
  ~KyTouchSensorResponseModel() override;

 private:
  KyCollisionPairRequest m_touchRequest;
};

class KY_CORE_API KyContactSensorResponseModel : public KyResponseModel {
 public:
  KyContactSensorResponseModel();

  const char* getClassName() const override;

 protected:
  ~KyContactSensorResponseModel() override;
};

}  // namespace Ky
