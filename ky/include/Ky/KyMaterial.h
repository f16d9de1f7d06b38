#pragma once
// A named surface material, shared through reference counts. So far only the class the contact
// material's references name: the material table and the re-merge of dependents come later.
#include "Ky/KyCoreExport.h"
#include "Ky/KyMaterialBase.h"
#include "KyPlatform/KyRefCount.h"

namespace Ky {

class KY_CORE_API KyMaterial : public KyMaterialBase, public KyRefCount {
 public:
  KyMaterial();
  const char* getClassName() const override { return "KyMaterial"; }

 protected:
  // Goes with its last reference.
  ~KyMaterial() override;
  void updateValue() override;
};

}  // namespace Ky
