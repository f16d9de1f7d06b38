#pragma once
// The float-array kernels of particle properties, chosen once per process from the processor's
// features. So far the choice is only made once; the kernels come with the particle systems.
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyStructuredArrays {
 public:
  // Only the first call chooses; later calls do nothing.
  static void selectKernels();
  static bool kernelsSelected();
};

}  // namespace Ky
