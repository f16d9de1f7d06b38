#pragma once
// Automatic merge links between parts that touch and move together.
#include "Ky/KyCoreExport.h"

namespace Ky {

class KyPart;

struct KY_CORE_API KyPartMerging {
  // One link from a part to another; the part keeps its links keyed by the other part.
  struct Link {
    KyPart* other = nullptr;
  };
};

}  // namespace Ky
