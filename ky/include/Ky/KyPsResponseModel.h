#pragma once
// The response models of particle systems against rigid parts and sensors: plain, smoothed
// particle hydrodynamics and position-based particles. They answer as KyResponseModel.
#include "Ky/KyCoreExport.h"
#include "Ky/KyResponseModel.h"

namespace Ky {

class KY_CORE_API KyPsStdResponseModel : public KyResponseModel {
 public:
  KyPsStdResponseModel();

 protected:
  ~KyPsStdResponseModel() override;
};

class KY_CORE_API KyPsSphResponseModel : public KyResponseModel {
 public:
  KyPsSphResponseModel();

 protected:
  ~KyPsSphResponseModel() override;
};

class KY_CORE_API KyPsPBResponseModel : public KyResponseModel {
 public:
  KyPsPBResponseModel();

 protected:
  ~KyPsPBResponseModel() override;
};

}  // namespace Ky
