#pragma once
// What a universe state keeps of an assembly and of an attachment; they record nothing of their
// own yet beyond the object they belong to.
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

class KY_CORE_API KyAttachmentState {
 public:
  KyAttachmentState() = default;
  KyAttachmentState(const KyAttachmentState&) = delete;
  KyAttachmentState& operator=(const KyAttachmentState&) = delete;
  virtual ~KyAttachmentState() = default;
  KyAttachment* getAttachment() const { return m_attachment.get(); }

 private:
  friend class KyAttachment;
  KyPointer<KyAttachment> m_attachment;
};

}  // namespace Ky
