/*
 * Shrinks the set of contacts between two bodies with the collision library's simplifier, and
 * clones single contacts. The contacts are constraint records chained through nextContact, and
 * both methods depend on that chain. Recomputing copies the chain into the result's contact
 * buffer, simplifies it there, writes the survivors back into the same constraints and removes the
 * rest from the world. Duplicating hangs a new constraint on the chain's tail, where a later walk
 * finds it.
 */
#include "Ky/contacts/KyDynamicsContactInput.h"

#include "Ky/contacts/KyCollisionPairRequest.h"
#include "Ky/responses/KyContactMaterial.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "ZancContact.h"
#include "ZancContactSimplify.h"
#include "ZancInteraction.h"
#include "ZandContact.h"

namespace Ky {

KY_DEFINE_ROOT_CLASS_TYPE(KyDynamicsResponseInput)
KY_DEFINE_CLASS_TYPE(KyDynamicsContactInput, KyDynamicsResponseInput)

namespace {

inline ZandContactConstraint* contactOf(KyDynamicsContact* contact) {
  return ZandContactFromRecord(contact->getZandConstraint());
}

// A record without a previous link counts as out of the world: it is neither simplified nor
// removed again.
inline bool linked(const ZandBaseConstraint* record) { return record->previousLink != nullptr; }

// A transient mark of the contacts a simplified result still links to; no other code sets it.
constexpr int32_t kKeptMark = 1 << 30;

}  // namespace

KyDynamicsContactInput::DynamicsContactIterator& KyDynamicsContactInput::DynamicsContactIterator::operator++() {
  // Must not be called on the end iterator, whose contact is null and is dereferenced here.
  ZandBaseConstraint* next = ZandContactFromRecord(m_contact->getZandConstraint())->nextContact;
  m_contact = next ? KyDynamicsContact::fromRecord(next) : nullptr;
  return *this;
}

void KyDynamicsContactInput::recomputeContactGroups(KyIntersectResult* result, KyCollisionPairRequest* request) {
  ZancIntersectResult* r = result ? result->getZancIntersectResult() : nullptr;
  // The simplification needs the pair of the result.
  if (!r || !r->contacts || !r->pair) return;
  ZancModelPair* pair = r->pair;
  ZancRequest* own = pair->request;
  // The given request replaces the pair's own only during simplification, so the exits below put
  // the old one back.
  if (request) pair->request = request->getZancRequest();

  int32_t count = 0;
  double mean[3] = {0.0, 0.0, 0.0};
  for (DynamicsContactIterator it = dynamicsContactBegin(); it != dynamicsContactEnd() && count < r->contactMaxCount;
       ++it) {
    ZandContactConstraint* c = contactOf(*it);
    // Skipped contacts, and those beyond contactMaxCount, get no kept mark; the last loop removes
    // the ones still linked.
    if (!linked(&c->base)) continue;
    ZancContact& z = r->contacts[count++];
    z = ZancContact{};
    for (int i = 0; i < 3; ++i) {
      z.normal[i] = c->normal[i];
      z.position[i] = c->position[i];
      mean[i] += c->normal[i];
    }
    // The two sides use opposite signs: a penetration of 0.02 becomes a separation of -0.02, and
    // the write-back negates it again.
    z.separation = -c->penetration;
    z.pair = reinterpret_cast<ZancModelPair*>(c);  // the link back, kept through simplification
  }
  // Leaves early with the result untouched, which also keeps the mean below from dividing by zero.
  if (count == 0) {
    pair->request = own;
    return;
  }
  r->contactCount = count;
  r->groupCount = 0;
  // The mean is not normalised: normals (0,0,1) and (0,1,0) give (0,0.5,0.5).
  for (int i = 0; i < 3; ++i) r->contactsNormal[i] = mean[i] / count;
  ZancContactSimplifyResult(r, pair->request);

  // Write the kept contacts back, group by group.
  int32_t group = 0, inGroup = 0;
  for (int32_t i = 0; i < r->contactCount; ++i) {
    // Groups are consecutive runs of contacts, and the loop also passes empty ones. With group
    // sizes 2, 0 and 3, contacts 0 and 1 get group 0, and contact 2 goes straight to group 2.
    while (group < r->groupCount && inGroup >= r->groups[group].contactCount) {
      ++group;
      inGroup = 0;
    }
    const ZancContact& z = r->contacts[i];
    ZandContactConstraint* c = reinterpret_cast<ZandContactConstraint*>(z.pair);
    if (!c) continue;
    for (int k = 0; k < 3; ++k) {
      c->normal[k] = z.normal[k];
      c->position[k] = z.position[k];
    }
    c->penetration = -z.separation;
    // Contacts left over after the last group get surface 1.0 and index -1.
    const bool grouped = group < r->groupCount;
    c->surface = grouped ? r->groups[group].surface : 1.0;
    c->groupIndex = grouped ? group : -1;
    c->contactFlags |= kKeptMark;
    ++inGroup;
  }
  for (DynamicsContactIterator it = dynamicsContactBegin(); it != dynamicsContactEnd(); ++it) {
    ZandContactConstraint* c = contactOf(*it);
    if (!(c->contactFlags & kKeptMark) && linked(&c->base)) ZandWorldRemoveConstraint(&c->base);
    // The mark must go from each contact, or the next recompute would take a stale mark for a kept
    // contact.
    c->contactFlags &= ~kKeptMark;
  }
  pair->request = own;
}

// Returns an iterator on the new contact, or the end iterator when given the end or when no record
// could be made.
KyDynamicsContactInput::DynamicsContactIterator KyDynamicsContactInput::addDuplicateContact(
    DynamicsContactIterator contact) {
  KyDynamicsContact* source = *contact;
  if (!source) return dynamicsContactEnd();
  ZandContactConstraint* c = contactOf(source);
  ZandBaseConstraint* record = ZandContactCreate(c->base.world);
  if (!record) return dynamicsContactEnd();  // the pool is exhausted: nothing changes
  record->setBodies(record, c->base.bodies[0], c->base.bodies[1]);
  ZandContactConstraint* d = ZandContactFromRecord(record);
  for (int i = 0; i < 3; ++i) {
    d->position[i] = c->position[i];
    d->normal[i] = c->normal[i];
    d->primaryDirection[i] = c->primaryDirection[i];
  }
  d->penetration = c->penetration;
  // Set whatever the source has, as the direction was copied just above.
  d->primaryDirectionGiven = 1;
  record->weak = 0;
  d->anchorBodyA = c->anchorBodyA;
  d->anchorBodyB = c->anchorBodyB;
  d->originalBodies[0] = c->originalBodies[0];
  d->originalBodies[1] = c->originalBodies[1];
  d->slidingVelocityThreshold = c->slidingVelocityThreshold;
  if (const KyContactMaterial* m = ZandContactGetMaterial(&c->base))
    ZandContactSetMaterial(record, m, c->materials[0], c->materials[1], c->geometries[0], c->geometries[1]);

  // The search starts at the source, not at the head, since the tail is the same from either.
  ZandContactConstraint* last = c;
  while (last->nextContact) last = ZandContactFromRecord(last->nextContact);
  last->nextContact = record;
  // Opens a group of its own after the tail's: a tail in group 2 gives 3, an ungrouped tail at -1
  // gives 0.
  d->groupIndex = last->groupIndex + 1;
  d->surface = 1.0;
  // Inserted last, once bodies, geometry, material and group are filled in.
  ZandWorldInsertConstraint(record);
  return DynamicsContactIterator(KyDynamicsContact::fromRecord(record));
}

}  // namespace Ky
