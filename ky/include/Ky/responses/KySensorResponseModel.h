#pragma once
// Response models that make geometries act as sensors: touching is detected and reported to
// intersect subscribers, and no dynamics contact is made.
#include "Ky/contacts/KyCollisionPairRequest.h"
#include "Ky/KyCoreExport.h"
#include "Ky/responses/KyResponseModel.h"

namespace Ky {

class KY_CORE_API KyTouchSensorResponseModel : public KyResponseModel {
 public:
  // Starts a pair without dynamics contacts and with the model's touch request.
  class KY_CORE_API TouchSensorHello : public KyResponseHello {
   public:
    explicit TouchSensorHello(KyTouchSensorResponseModel* model) : m_model(model) {}
    void operator()(KyBridge* bridge, KyCollisionGeometryPair* pair, const KyResponsePair* responses) const override;

   private:
    KyTouchSensorResponseModel* m_model;  // owns this functor
  };

  KyTouchSensorResponseModel();

  const char* getClassName() const override;
  // Asks for no contacts: the pair routines answer only whether the shapes overlap.
  const KyCollisionPairRequest& getTouchRequest() const { return m_touchRequest; }

  KyCollisionPairRequest& getTouchRequest() { return m_touchRequest; }
  const KySmartPtr<TouchSensorHello>& getHelloFunctor() const { return m_hello; }

  // Responds to the universe's rigid-body and contact-sensor models and to itself, with the
  // hello functor alone. Must be registered in a universe.
  bool _specifyResponseFunctions(const KyResponseModel& other, KyResponsePair& pair) const override;

 protected:
  ~KyTouchSensorResponseModel() override;

 private:
  KySmartPtr<TouchSensorHello> m_hello;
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
