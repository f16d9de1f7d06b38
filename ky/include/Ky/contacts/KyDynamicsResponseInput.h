#pragma once
// The common base of what contact subscribers are handed about one pair.
#include "Ky/util/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyDynamicsResponseInput {
  KY_DECLARE_ROOT_CLASS_TYPE(KyDynamicsResponseInput, 318)

 public:
  virtual ~KyDynamicsResponseInput() = default;
};

}  // namespace Ky
