#pragma once
// The merge-group record of a part, made on its first merge. Parts are not merged yet: the
// record exists as the type the part names, and no part holds one.
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyPartMergeData {
 public:
  KyPartMergeData() = default;
  KyPartMergeData(const KyPartMergeData&) = delete;
  KyPartMergeData& operator=(const KyPartMergeData&) = delete;
};

}  // namespace Ky
