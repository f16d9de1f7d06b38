#pragma once
// A collision geometry made of child geometries. So far it is the class a child asks to let it
// go when the child is destroyed.
#include "Ky/KyCollisionGeometry.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyCompositeCollisionGeometry : public KyCollisionGeometry {
  KY_DECLARE_CLASS_TYPE(KyCompositeCollisionGeometry, 404)

 public:
  KyCompositeCollisionGeometry() = default;
  // Takes the child out of the composite; nothing yet.
  virtual bool removeCollisionGeometry(KyCollisionGeometry* child);
};

}  // namespace Ky
