// The friction-direction side of the dynamics contact view.
#include "Ky/contacts/KyDynamicsContact.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"

namespace Ky {

void KyDynamicsContact::applyFrictionDirectionSubscriber() {
  ZandBaseConstraint* record = getZandConstraint();
  for (ZandBody* body : {record->bodies[0], record->bodies[1]}) {
    if (body && body->contactHook) {
      body->contactHook(body, record);
      return;
    }
  }
}

}  // namespace Ky
