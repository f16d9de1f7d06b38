#pragma once
// The material table a universe's response model keeps, where geometries register their
// materials; null without a universe or a model.
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/universe/KyUniverse.h"

namespace Ky {

inline KyMaterialTable* materialTableOf(KyUniverse* universe) {
  if (!universe) return nullptr;
  KySmartPtr<KyRigidBodyResponseModel> model = universe->getRigidBodyResponseModel();
  return model ? model->getMaterialTable() : nullptr;
}

}  // namespace Ky
