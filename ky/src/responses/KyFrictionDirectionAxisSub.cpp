/*
 * Writes the primary friction direction of contacts, either perpendicular to a given axis or along
 * the axis's projection onto the contact plane. The notify methods turn the stored part-frame
 * reference into world space, then call the static updateContactDirection, which can also be
 * called directly with a world axis. Batches go through forEachContact to the single-contact form,
 * so one contact and many are treated alike.
 */
#include "Ky/responses/KyFrictionDirectionAxisSub.h"

#include "Ky/contacts/KyDynamicsContactInput.h"
#include "Ky/parts/KyPart.h"
#include "ZandContact.h"

namespace Ky {

namespace {

using Vec3 = KyMath::Vector3T<double>;

// Shorter candidates than this (squared) leave the contact as it was: the axis is too close to
// the normal to give a direction.
constexpr double kMinDirectionSquared = 0.01;

Vec3 contactNormal(KyDynamicsContact* contact) {
  const ZandContactConstraint* c = ZandContactFromRecord(contact->getZandConstraint());
  return Vec3(c->normal[0], c->normal[1], c->normal[2]);
}

// Divides by the length, so d must not be zero. Both callers check that its square exceeds 0.01,
// which means a length above 0.1.
void setPrimary(KyDynamicsContact* contact, const Vec3& d) {
  const double length = d.norm();
  ZandContactConstraint* c = ZandContactFromRecord(contact->getZandConstraint());
  c->primaryDirection[0] = d.x / length;
  c->primaryDirection[1] = d.y / length;
  c->primaryDirection[2] = d.z / length;
  c->primaryDirectionGiven = 1;
}

// The part-frame direction turned with the part's body.
Vec3 toWorld(const KyPart* part, const Vec3& r) {
  if (!part) return r;
  const double* m = part->getTransformPtr();  // column by column
  // Only the rotation is applied, since a direction has no position to shift. For a quarter turn
  // about z, m[1] is 1 and m[0] is 0, so (1, 0, 0) becomes (0, 1, 0).
  return Vec3(m[0] * r.x + m[4] * r.y + m[8] * r.z, m[1] * r.x + m[5] * r.y + m[9] * r.z,
              m[2] * r.x + m[6] * r.y + m[10] * r.z);
}

Vec3 normalised(const Vec3& v) {
  Vec3 n = v;
  n.normalize();
  return n;
}

template <typename Update>
void forEachContact(KyDynamicsContactInput* contacts, Update update) {
  if (!contacts) return;
  for (auto it = contacts->dynamicsContactBegin(); it != contacts->dynamicsContactEnd(); ++it) update(*it);
}

}  // namespace

// Perpendicular.

void KyFrictionDirectionPerpendicularToAxisSub::updateContactDirection(const Vec3& worldAxis,
                                                                        KyDynamicsContact* contact) {
  if (!contact) return;
  // The cross product lies in the contact plane and at right angles to the axis: axis (0, 0, 1)
  // with normal (1, 0, 0) gives (0, 1, 0). For unit vectors its length is the sine of the angle
  // between them, so the limit is about 5.7 degrees.
  const Vec3 d = worldAxis.cross(contactNormal(contact));
  if (d.normSquared() > kMinDirectionSquared) setPrimary(contact, d);
}

void KyFrictionDirectionPerpendicularToAxisSub::updateContactDirection(const Vec3& worldAxis,
                                                                        KyDynamicsContactInput* contacts) {
  forEachContact(contacts, [&](KyDynamicsContact* c) { updateContactDirection(worldAxis, c); });
}

void KyFrictionDirectionPerpendicularToAxisSub::notify(KyPart* part, KyDynamicsContact* contact) {
  updateContactDirection(toWorld(part, m_reference), contact);
}

void KyFrictionDirectionPerpendicularToAxisSub::notify(KyPart* part, KyDynamicsContactInput* contacts) {
  updateContactDirection(toWorld(part, m_reference), contacts);
}

// Unit length makes the minimum-length test depend on the angle to the normal alone; a longer
// reference would pass closer to it.
void KyFrictionDirectionPerpendicularToAxisSub::setReferenceDirection(const Vec3& direction) {
  m_reference = normalised(direction);
}

// Parallel.

void KyFrictionDirectionParallelToAxisSub::updateContactDirection(const Vec3& worldAxis, KyDynamicsContact* contact) {
  if (!contact) return;
  const Vec3 n = contactNormal(contact);
  // Takes away the axis's share along the normal. Axis (0.6, 0, 0.8) with normal (0, 0, 1) leaves
  // (0.6, 0, 0), whose square 0.36 passes, and setPrimary stores (1, 0, 0).
  const Vec3 d = worldAxis - n * worldAxis.dot(n);
  if (d.normSquared() > kMinDirectionSquared) setPrimary(contact, d);
}

void KyFrictionDirectionParallelToAxisSub::updateContactDirection(const Vec3& worldAxis,
                                                                   KyDynamicsContactInput* contacts) {
  forEachContact(contacts, [&](KyDynamicsContact* c) { updateContactDirection(worldAxis, c); });
}

void KyFrictionDirectionParallelToAxisSub::notify(KyPart* part, KyDynamicsContact* contact) {
  updateContactDirection(toWorld(part, m_reference), contact);
}

void KyFrictionDirectionParallelToAxisSub::notify(KyPart* part, KyDynamicsContactInput* contacts) {
  updateContactDirection(toWorld(part, m_reference), contacts);
}

void KyFrictionDirectionParallelToAxisSub::setReferenceDirection(const Vec3& direction) {
  m_reference = normalised(direction);
}

}  // namespace Ky
