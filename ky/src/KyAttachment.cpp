#include "Ky/KyAttachment.h"

#include "Ky/KyUniverse.h"

namespace Ky {

KyAttachment::~KyAttachment() {
  if (m_universe) m_universe->removeAttachment(this);
}

const char* KyAttachment::getClassName() const { return "KyAttachment"; }

}  // namespace Ky
