#pragma once
// The response models of particle systems against rigid parts and sensors: plain, smoothed
// particle hydrodynamics and position-based particles. Each owns its functors and hands them to
// the bridge's response pairs; they answer as KyResponseModel.
#include "Ky/KyCoreExport.h"
#include "Ky/util/KyMemoryPool.h"
#include "Ky/particles/KyPsResponse.h"
#include "Ky/responses/KyResponseModel.h"

namespace Ky {

class KY_CORE_API KyPsStdResponseModel : public KyResponseModel {
 public:
  KyPsStdResponseModel();

  const KySmartPtr<KyPsResponse_KyPS_Body>& getBodyResponse() const { return bodyResponse; }
  const KySmartPtr<KyPsResponse_KyPS_Sensor>& getSensorResponse() const { return sensorResponse; }
  const KySmartPtr<KyPsResponse_KyPS_TouchSensor_Start>& getTouchSensorStart() const { return touchSensorStart; }

  // Rigid body: Active; touch sensor: Hello and Active; contact sensor: Active; else false.
  bool _specifyResponseFunctions(const KyResponseModel& other, KyResponsePair& pair) const override;

 protected:
  ~KyPsStdResponseModel() override;

 private:
  KySmartPtr<KyPsResponse_KyPS_Body> bodyResponse;
  KySmartPtr<KyPsResponse_KyPS_Sensor> sensorResponse;
  KySmartPtr<KyPsResponse_KyPS_TouchSensor_Start> touchSensorStart;
};

// The plain model's rule with the SPH body functor.
class KY_CORE_API KyPsSphResponseModel : public KyResponseModel {
 public:
  KyPsSphResponseModel();

  const KySmartPtr<KyPsResponse_KyPS_Body_Sph>& getBodyResponse() const { return bodyResponse; }
  const KySmartPtr<KyPsResponse_KyPS_Sensor>& getSensorResponse() const { return sensorResponse; }
  const KySmartPtr<KyPsResponse_KyPS_TouchSensor_Start>& getTouchSensorStart() const { return touchSensorStart; }

  bool _specifyResponseFunctions(const KyResponseModel& other, KyResponsePair& pair) const override;

 protected:
  ~KyPsSphResponseModel() override;

 private:
  KySmartPtr<KyPsResponse_KyPS_Body_Sph> bodyResponse;
  KySmartPtr<KyPsResponse_KyPS_Sensor> sensorResponse;
  KySmartPtr<KyPsResponse_KyPS_TouchSensor_Start> touchSensorStart;
};

class KY_CORE_API KyPsPBResponseModel : public KyResponseModel {
 public:
  KyPsPBResponseModel();

  // 16-byte records, one per touching pair of position-based particles and a rigid geometry.
  KyMemoryPool& getContactDataPool() { return contactDataPool; }
  const KySmartPtr<KyPsResponse_KyPS_Body_PB_Start>& getBodyStart() const { return bodyStart; }
  const KySmartPtr<KyPsResponse_KyPS_Body_PB>& getBodyResponse() const { return bodyResponse; }
  const KySmartPtr<KyPsResponse_KyPS_Body_PB_End>& getBodyEnd() const { return bodyEnd; }
  const KySmartPtr<KyPsResponse_KyPS_Body_PB_Notify>& getBodyNotify() const { return bodyNotify; }

  // Rigid body: all four; touch sensor: Hello and Active; contact sensor: Active; else false.
  bool _specifyResponseFunctions(const KyResponseModel& other, KyResponsePair& pair) const override;

 protected:
  ~KyPsPBResponseModel() override;

 private:
  KySmartPtr<KyPsResponse_KyPS_Body_PB_Start> bodyStart;
  KySmartPtr<KyPsResponse_KyPS_Body_PB> bodyResponse;
  KySmartPtr<KyPsResponse_KyPS_Body_PB_End> bodyEnd;
  KySmartPtr<KyPsResponse_KyPS_Body_PB_Notify> bodyNotify;
  KySmartPtr<KyPsResponse_KyPS_TouchSensor_Start> touchSensorStart;
  KySmartPtr<KyPsResponse_KyPS_Sensor> sensorResponse;
  KyMemoryPool contactDataPool;  // destroyed first
};

}  // namespace Ky
