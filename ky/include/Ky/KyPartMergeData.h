#pragma once
// The merge-group record of a part, made on its first merge. Parts are not merged yet: the
// record exists as the type the part names, and no part holds one.
#include "Ky/KyCoreExport.h"
#include "KyMath/KyTransform.h"

namespace Ky {

class KyPart;

class KY_CORE_API KyPartMergeData {
 public:
  KyPartMergeData() : m_relativeTransform(KyTransform::createIdentity()) {}
  KyPartMergeData(const KyPartMergeData&) = delete;
  KyPartMergeData& operator=(const KyPartMergeData&) = delete;

  // The part whose body the group shares; null until the part is merged.
  KyPart* getRoot() const { return m_root; }
  // The part's transform relative to its root.
  const KyTransform& getRelativeTransform() const { return m_relativeTransform; }

 private:
  KyPart* m_root = nullptr;
  KyTransform m_relativeTransform;
};

}  // namespace Ky
