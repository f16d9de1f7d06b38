/*
 * Gives access to a contact through its solver record. Penetration, position and original bodies
 * are read from the contact constraint that contactOf finds for the record, while the current
 * bodies come from the base record itself. Bodies are turned into parts on the way out, and a
 * missing body becomes a null part.
 */
#include "Ky/KyDynamicsContact.h"

#include "Ky/KyClassIdentity.h"
#include "KyFoundation/KyBase.h"
#include "ZandBody.h"
#include "ZandContact.h"

namespace Ky {

namespace {

// The cast drops const so that getters and setters can share this one lookup.
ZandContactConstraint* contactOf(const KyDynamicsContact* contact) {
  return ZandContactFromRecord(const_cast<ZandBaseConstraint*>(contact->getZandConstraint()));
}

KyPart* partOf(const ZandBody* body) { return body ? body->ownerPart : nullptr; }

}  // namespace

const KyArray<int>& KyDynamicsContact::getIDVector() {
  // Built on the first call, from this class's type and the base class's chain, then reused.
  static const KyArray<int> ids = KyClassIdentity::chain(getStaticClassType(), KyBase::getIDVector());
  return ids;
}

bool KyDynamicsContact::isOfClassType(int type) const { return KyClassIdentity::contains(getIDVector(), type); }

double KyDynamicsContact::getPenetration() const { return contactOf(this)->penetration; }

void KyDynamicsContact::setPenetration(double penetration) { contactOf(this)->penetration = penetration; }

void KyDynamicsContact::getPosition(double& x, double& y, double& z) const {
  const double* p = contactOf(this)->position;
  x = p[0];
  y = p[1];
  z = p[2];
}

void KyDynamicsContact::getPartPair(KyPart*& first, KyPart*& second) const {
  const ZandBaseConstraint* record = getZandConstraint();
  first = partOf(record->bodies[0]);
  second = partOf(record->bodies[1]);
}

// Reads originalBodies, whereas getPartPair reads the bodies now in the record; the two pairs can
// differ.
void KyDynamicsContact::getOriginalPartPair(KyPart*& first, KyPart*& second) const {
  const ZandContactConstraint* c = contactOf(this);
  first = partOf(c->originalBodies[0]);
  second = partOf(c->originalBodies[1]);
}

KyContactMaterial* KyDynamicsContact::getContactMaterial() { return ZandContactGetMaterial(getZandConstraint()); }

}  // namespace Ky
