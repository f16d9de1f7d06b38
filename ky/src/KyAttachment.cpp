/*
 * Takes a destroyed attachment out of its universe, if it has one, and creates state objects that
 * point back at their attachment.
 */
#include "Ky/KyAttachment.h"

#include "Ky/KyAssemblyState.h"
#include "Ky/KyUniverse.h"

namespace Ky {

KyAttachment::~KyAttachment() {
  if (m_universe) m_universe->removeAttachment(this);
}

const char* KyAttachment::getClassName() const { return "KyAttachment"; }

KyAttachmentState* KyAttachment::createState() const {
  KyAttachmentState* state = new KyAttachmentState();
  state->m_attachment = const_cast<KyAttachment*>(this);
  return state;
}

}  // namespace Ky
