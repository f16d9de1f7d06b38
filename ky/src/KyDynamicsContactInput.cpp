/*
 * Steps an iterator along the linked contact records. It must stand on a contact when advanced,
 * and it becomes null after the last one.
 */
#include "Ky/KyDynamicsContactInput.h"

#include "ZandContact.h"

namespace Ky {

KyDynamicsContactInput::DynamicsContactIterator& KyDynamicsContactInput::DynamicsContactIterator::operator++() {
  ZandBaseConstraint* next = ZandContactFromRecord(m_contact->getZandConstraint())->nextContact;
  m_contact = next ? KyDynamicsContact::fromRecord(next) : nullptr;
  return *this;
}

}  // namespace Ky
