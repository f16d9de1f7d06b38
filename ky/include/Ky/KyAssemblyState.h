#pragma once
// What a universe state keeps of an assembly; it records nothing of its own yet beyond the
// assembly it belongs to. (KyAttachmentState lives with KyAttachment.)
#include "Ky/KyAssembly.h"
#include "Ky/KyAttachment.h"
#include "Ky/KyCoreExport.h"
#include "Ky/KyPointer.h"

namespace Ky {

class KY_CORE_API KyAssemblyState {
 public:
  KyAssemblyState() = default;
  KyAssemblyState(const KyAssemblyState&) = delete;
  KyAssemblyState& operator=(const KyAssemblyState&) = delete;
  virtual ~KyAssemblyState() = default;
  KyAssembly* getAssembly() const { return m_assembly.get(); }

 private:
  friend class KyAssembly;
  KyPointer<KyAssembly> m_assembly;
};

}  // namespace Ky
