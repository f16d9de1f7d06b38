/*
 * Gives access to one contact constraint record of the dynamics engine, which holds the state; the
 * methods here read and write that record directly. Base fields such as bodies, forces and list
 * links come from the constraint record, while geometry, materials and friction state come from
 * the contact record reached through contactOf. Enabling a contact or changing its parts also
 * moves the record in or out of the world's constraint list. The sliding queries combine body
 * velocities, the contact frame and the material's slide speeds, and the one value shared by all
 * contacts is the atomic threshold scale.
 */
#include "Ky/contacts/KyDynamicsContact.h"

#include <atomic>
#include <cmath>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/responses/KyContactMaterial.h"
#include "Ky/parts/KyPart.h"
#include "KyFoundation/KyBase.h"
#include "ZandBody.h"
#include "ZandContact.h"

namespace Ky {

namespace {

// Set on the host's thread between steps, read by the response on pool threads.
std::atomic<double> gSlidingVelocityThresholdScale{1.0};

// The cast lets const getters and setters share one lookup. Callers dereference the result without
// a test, so the record must really be a contact.
ZandContactConstraint* contactOf(const KyDynamicsContact* contact) {
  return ZandContactFromRecord(const_cast<ZandBaseConstraint*>(contact->getZandConstraint()));
}

// A side without a body yields a null part, so callers of the pair getters must expect null on
// either side.
KyPart* partOf(const ZandBody* body) { return body ? body->ownerPart : nullptr; }

void read3(const double* v, double& x, double& y, double& z) {
  x = v[0];
  y = v[1];
  z = v[2];
}

void write3(double* v, double x, double y, double z) {
  v[0] = x;
  v[1] = y;
  v[2] = z;
}

using V3 = KyMath::Vector3T<double>;
V3 vec(const double* v) { return V3(v[0], v[1], v[2]); }

}  // namespace

const KyArray<int>& KyDynamicsContact::getIDVector() {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid.
  static const KyArray<int> ids = KyClassIdentity::chain(getStaticClassType(), KyBase::getIDVector());
  return ids;
}

bool KyDynamicsContact::isOfClassType(int type) const { return KyClassIdentity::contains(getIDVector(), type); }

// Sides.

void KyDynamicsContact::getCollisionGeometryPair(KyCollisionGeometry*& first, KyCollisionGeometry*& second) const {
  const ZandContactConstraint* c = contactOf(this);
  first = c->geometries[0];
  second = c->geometries[1];
}

void KyDynamicsContact::getMaterialPair(KyMaterial*& first, KyMaterial*& second) const {
  const ZandContactConstraint* c = contactOf(this);
  first = c->materials[0];
  second = c->materials[1];
}

KyContactMaterial* KyDynamicsContact::getContactMaterial() { return ZandContactGetMaterial(getZandConstraint()); }

const char* KyDynamicsContact::getContactMaterialName() const { return contactOf(this)->materialName; }

void KyDynamicsContact::getPartPair(KyPart*& first, KyPart*& second) const {
  const ZandBaseConstraint* record = getZandConstraint();
  first = partOf(record->bodies[0]);
  second = partOf(record->bodies[1]);
}

void KyDynamicsContact::getOriginalPartPair(KyPart*& first, KyPart*& second) const {
  // Reads the contact's separate originalBodies slots, not the bodies the constraint currently
  // acts between, which getPartPair reports.
  const ZandContactConstraint* c = contactOf(this);
  first = partOf(c->originalBodies[0]);
  second = partOf(c->originalBodies[1]);
}

void KyDynamicsContact::setPartPair(KyPart* first, KyPart* second) {
  ZandBaseConstraint* record = getZandConstraint();
  // A linked record has to leave the world before its bodies change. The insertion below is
  // unconditional, so a contact that was disabled ends up in the world after this call.
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  // Uses the body of each part's root, and a null part becomes a null body.
  record->setBodies(record, first ? first->getRootZandBody() : nullptr, second ? second->getRootZandBody() : nullptr);
  ZandWorldInsertConstraint(record);
}

// Geometry of the contact.

void KyDynamicsContact::getPosition(double& x, double& y, double& z) const { read3(contactOf(this)->position, x, y, z); }
void KyDynamicsContact::setPosition(double x, double y, double z) { write3(contactOf(this)->position, x, y, z); }
void KyDynamicsContact::getNormal(double& x, double& y, double& z) const { read3(contactOf(this)->normal, x, y, z); }
void KyDynamicsContact::setNormal(double x, double y, double z) { write3(contactOf(this)->normal, x, y, z); }
double KyDynamicsContact::getPenetration() const { return contactOf(this)->penetration; }
void KyDynamicsContact::setPenetration(double penetration) { contactOf(this)->penetration = penetration; }
double KyDynamicsContact::getSurface() const { return contactOf(this)->surface; }
void KyDynamicsContact::setSurface(double surface) { contactOf(this)->surface = surface; }

void KyDynamicsContact::getPrimaryDirection(double& x, double& y, double& z) const {
  read3(contactOf(this)->primaryDirection, x, y, z);
}

void KyDynamicsContact::setPrimaryDirection(double x, double y, double z) {
  ZandContactConstraint* c = contactOf(this);
  write3(c->primaryDirection, x, y, z);
  // Marks the direction as explicitly supplied. The vector is stored as passed, without
  // normalising it.
  c->primaryDirectionGiven = 1;
}

void KyDynamicsContact::getSecondaryDirection(double& x, double& y, double& z) const {
  const ZandContactConstraint* c = contactOf(this);
  // Derived on each call, never stored. Primary (1,0,0) with normal (0,0,1) gives (0,-1,0). If the
  // two are parallel the cross product has zero length, the division is skipped and the result is
  // the zero vector.
  V3 s = vec(c->primaryDirection).cross(vec(c->normal));
  const double l = s.norm();
  if (l > 0.0) s = s / l;
  x = s.x;
  y = s.y;
  z = s.z;
}

// World membership and state.

bool KyDynamicsContact::enableContact(bool enable) {
  ZandBaseConstraint* record = getZandConstraint();
  // Returns the resulting state, not success: disabling gives false. The link tests make repeated
  // calls harmless, since a record is not removed or inserted twice.
  if (!enable) {
    if (record->previousLink) ZandWorldRemoveConstraint(record);
    return false;
  }
  if (!record->previousLink) ZandWorldInsertConstraint(record);
  return isEnabled();
}

bool KyDynamicsContact::isEnabled() const {
  const ZandBaseConstraint* record = getZandConstraint();
  return record->previousLink != nullptr || record->next != nullptr;
}

bool KyDynamicsContact::isBetweenMergedParts() const { return getZandConstraint()->merged == 1; }

void KyDynamicsContact::getForce(int slot, double& x, double& y, double& z) const {
  // Only slots 0 and 1 exist, one per body; another index yields zeros instead of reading past the
  // array.
  if (slot < 0 || slot > 1) {
    x = y = z = 0.0;
    return;
  }
  read3(getZandConstraint()->bodyForces[slot], x, y, z);
}

void KyDynamicsContact::getTorque(int slot, double& x, double& y, double& z) const {
  if (slot < 0 || slot > 1) {
    x = y = z = 0.0;
    return;
  }
  read3(getZandConstraint()->bodyTorques[slot], x, y, z);
}

void KyDynamicsContact::setWeakContact(bool weak) { getZandConstraint()->weak = weak ? 1 : 0; }
bool KyDynamicsContact::getWeakContact() const { return getZandConstraint()->weak > 0; }
void KyDynamicsContact::setGroupIndex(int index) { contactOf(this)->groupIndex = index; }
int KyDynamicsContact::getGroupIndex() const { return contactOf(this)->groupIndex; }
bool KyDynamicsContact::getIsSliding() const { return contactOf(this)->sliding != 0; }
bool KyDynamicsContact::getMatched() const { return (contactOf(this)->contactFlags & kZandContactMatched) != 0; }
int KyDynamicsContact::getPartitionIndex() const { return getZandConstraint()->core.lastPartition; }

double KyDynamicsContact::getContactNormalForce() const { return contactOf(this)->normalForceEstimate; }
void KyDynamicsContact::setContactNormalForce(double force) { contactOf(this)->normalForceEstimate = force; }
// Row 0 is the normal row; the friction rows follow it, as getContactFrictionPivotCount relies on.
int KyDynamicsContact::getContactNormalPivotCount() const { return getZandConstraint()->core.rowPivotCounts[0]; }

int KyDynamicsContact::getContactFrictionPivotCount(int axis) const {
  // Accepts axes 0 to 4. An axis out of range, a missing material or an axis without friction
  // reports 0.
  if (axis < 0 || axis > 4) return 0;
  const KyContactMaterial* m = ZandContactGetMaterial(const_cast<ZandBaseConstraint*>(getZandConstraint()));
  if (!m) return 0;
  auto model = [m](int a) { return m->getFrictionModel(static_cast<KyMaterialBase::FrictionAxis>(a)); };
  if (model(axis) == KyMaterialBase::kFrictionModelNone) return 0;
  // The normal row comes first, then one row per axis with friction.
  int position = 1;
  // Axes without friction take up no row, so the index depends on the axes before this one. For
  // axis 2, with friction on axis 0 but none on axis 1, position goes from 1 to 2 and
  // rowPivotCounts[2] is read.
  for (int a = 0; a < axis; ++a)
    if (model(a) != KyMaterialBase::kFrictionModelNone) ++position;
  return getZandConstraint()->core.rowPivotCounts[position];
}

// Sliding.

void KyDynamicsContact::setSlidingVelocityThreshold(double threshold) {
  contactOf(this)->slidingVelocityThreshold = threshold;
}

double KyDynamicsContact::getSlidingVelocityThreshold() const { return contactOf(this)->slidingVelocityThreshold; }

void KyDynamicsContact::resetSlidingVelocityThreshold() {
  const ZandBaseConstraint* record = getZandConstraint();
  // Takes the larger first sleep threshold of the two bodies, skipping null ones, and scales it:
  // 0.01 and 0.03 with scale 2 give 0.06. The product is stored, so a later change of scale
  // reaches this contact only when this method runs again.
  double largest = 0.0;
  for (int s = 0; s < 2; ++s) {
    const ZandBody* body = record->bodies[s];
    if (body && body->sleepThresholds[0] > largest) largest = body->sleepThresholds[0];
  }
  contactOf(this)->slidingVelocityThreshold = getSlidingVelocityThresholdScale() * largest;
}

void KyDynamicsContact::setSlidingVelocityThresholdScale(double scale) {
  // Zero, negative and NaN scales are ignored. Relaxed order is enough because the value stands
  // alone and no other data is published through it.
  if (scale > 0.0) gSlidingVelocityThresholdScale.store(scale, std::memory_order_relaxed);
}

double KyDynamicsContact::getSlidingVelocityThresholdScale() {
  return gSlidingVelocityThresholdScale.load(std::memory_order_relaxed);
}

namespace {

// Tangential part of the relative velocity at the contact point, with the two directions and the
// material's slide speeds along them.
V3 tangentialVelocity(const KyDynamicsContact* contact, V3& primary, V3& secondary, double slide[2]) {
  const ZandContactConstraint* c = contactOf(contact);
  const ZandBaseConstraint* record = contact->getZandConstraint();
  double v0[3], v1[3];
  ZandBodyGetVelocityAtPoint(record->bodies[0], c->position, v0);
  ZandBodyGetVelocityAtPoint(record->bodies[1], c->position, v1);
  const V3 n = vec(c->normal);
  // Velocity of body 0 relative to body 1, so swapping the bodies flips the sign of the result.
  const V3 v = vec(v0) - vec(v1);
  primary = vec(c->primaryDirection);
  secondary = primary.cross(n);
  const double l = secondary.norm();
  if (l > 0.0) secondary = secondary / l;
  const KyContactMaterial* m = ZandContactGetMaterial(const_cast<ZandBaseConstraint*>(record));
  // Without a material both slide speeds are zero, and the sliding velocity is then the plain
  // tangential velocity.
  slide[0] = m ? m->getSlide(KyMaterialBase::kFrictionAxisLinearPrimary) : 0.0;
  slide[1] = m ? m->getSlide(KyMaterialBase::kFrictionAxisLinearSecondary) : 0.0;
  // Removes the normal component, which is exact only for a unit normal. With v = (3,0,2) and n =
  // (0,0,1) the dot product is 2 and (3,0,0) remains.
  return v - n * v.dot(n);
}

}  // namespace

KyMath::Vector3T<double> KyDynamicsContact::getSlidingVelocity() const {
  V3 p, s;
  double slide[2];
  const V3 vt = tangentialVelocity(this, p, s, slide);
  // Subtracts the surface motion the material prescribes, so the result is zero when the bodies
  // slide exactly at that speed. A tangential velocity of (3,0,0), primary (1,0,0) and slide 0.5
  // leave (2.5,0,0).
  return vt - p * slide[0] - s * slide[1];
}

void KyDynamicsContact::getSlidingVelocity(double& primary, double& secondary) const {
  V3 p, s;
  double slide[2];
  const V3 vt = tangentialVelocity(this, p, s, slide);
  // The same quantity as components along the two directions; it matches the vector form when the
  // primary direction is a unit vector perpendicular to the normal.
  primary = vt.dot(p) - slide[0];
  secondary = vt.dot(s) - slide[1];
}

void KyDynamicsContact::setForcePartKinematicResponse(KyPart* part) {
  // Null clears the choice. This takes the part's own body, unlike setPartPair, which goes through
  // the root.
  getZandConstraint()->core.dominantBody = part ? part->getZandBody() : nullptr;
}

KyPart* KyDynamicsContact::getForcePartKinematicResponse() const {
  return partOf(getZandConstraint()->core.dominantBody);
}

bool KyDynamicsContact::getIntegratedDisplacement(KyMath::Vector3T<double>* out) const {
  const ZandContactConstraint* c = contactOf(this);
  const bool on = (c->contactFlags & kZandContactIntegrating) != 0;
  // The output pointer is optional. It receives zeros while integration is off, so the return
  // value is what tells that case from a true zero displacement.
  if (out) *out = on ? vec(c->integratedDisplacement) : V3(0.0, 0.0, 0.0);
  return on;
}

}  // namespace Ky
