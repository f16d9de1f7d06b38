#include "Ky/KyConstraintState.h"

#include "Ky/KyAssemblyState.h"

namespace Ky {

KyConstraintState* KyConstraint::createState() const {
  KyConstraintState* state = new KyConstraintState();
  state->m_constraint = const_cast<KyConstraint*>(this);
  state->m_enabled = m_enabled;
  return state;
}

bool KyConstraint::restoreState(KyConstraintState* state) {
  if (!state || state->m_constraint.get() != this) return false;
  if (m_enabled != state->m_enabled) enable(state->m_enabled);
  return true;
}

KyAssemblyState* KyAssembly::createState() const {
  KyAssemblyState* state = new KyAssemblyState();
  state->m_assembly = const_cast<KyAssembly*>(this);
  return state;
}

KyAttachmentState* KyAttachment::createState() const {
  KyAttachmentState* state = new KyAttachmentState();
  state->m_attachment = const_cast<KyAttachment*>(this);
  return state;
}

}  // namespace Ky
