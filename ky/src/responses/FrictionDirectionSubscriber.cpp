/*
 * Hands each contact of a batch to the single-contact notify in turn; a null batch does nothing.
 */
#include "Ky/responses/FrictionDirectionSubscriber.h"

#include "Ky/contacts/KyDynamicsContactInput.h"

namespace Ky {

void FrictionDirectionSubscriber::notify(KyPart* part, KyDynamicsContactInput* contacts) {
  if (!contacts) return;
  for (auto it = contacts->dynamicsContactBegin(); it != contacts->dynamicsContactEnd(); ++it) notify(part, *it);
}

}  // namespace Ky
