#pragma once
// The material table a universe's response model keeps, where geometries register their
// materials; null without a universe or a model.
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/universe/KyUniverse.h"

namespace Ky {

class KyCollisionGeometry;

// Wakes the sleeping bodies of the contacts the geometry takes part in: a material it was given
// reaches a body asleep on it only once that body is awake (KyMaterial.cpp).
void wakeSleepingContactsOfGeometry(const KyCollisionGeometry* geometry);

inline KyMaterialTable* materialTableOf(KyUniverse* universe) {
  if (!universe) return nullptr;
  KySmartPtr<KyRigidBodyResponseModel> model = universe->getRigidBodyResponseModel();
  return model ? model->getMaterialTable() : nullptr;
}

}  // namespace Ky
