#pragma once
// The common base of what contact subscribers are handed about one pair.
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyDynamicsResponseInput {
 public:
  static int getStaticClassType() { return 318; }
  virtual ~KyDynamicsResponseInput() = default;
  virtual const char* getClassName() const { return "KyDynamicsResponseInput"; }
};

}  // namespace Ky
