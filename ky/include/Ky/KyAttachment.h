#pragma once
// A join of two attachment points that merges their parts. So far it holds its universe.
#include "Ky/KyCoreExport.h"
#include "Ky/KyUserData.h"

namespace Ky {

class KyUniverse;
class KyAttachmentState;

class KY_CORE_API KyAttachment : public KyBaseUserData {
 public:
  KyAttachment() = default;
  KyAttachment(const KyAttachment&) = delete;
  KyAttachment& operator=(const KyAttachment&) = delete;
  // Leaves its universe.
  ~KyAttachment() override;

  const char* getClassName() const override;
  KyUniverse* getUniverse() const { return m_universe; }
  // A new state of the attachment, owned by the caller; it records nothing of its own yet.
  virtual KyAttachmentState* createState() const;
  virtual bool restoreState(KyAttachmentState* /*state*/) { return true; }

 private:
  friend class KyUniverse;
  KyUniverse* m_universe = nullptr;
};

}  // namespace Ky
