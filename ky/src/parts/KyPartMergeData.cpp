/*
 * Joins parts into rigid groups that move as one body, and splits them again. A group is a flat
 * tree: one root record heads a sibling list of members, and each member keeps its pose relative
 * to that root. The root record sums the group's mass and its part's body carries the motion,
 * while a member's body points to it through rootBody. When a part leaves, its mass is subtracted
 * while its relative transform still holds; then the record is relinked, its contacts and
 * constraints are rebound, and masses are applied again. Velocities are worked out around these
 * steps so that the motion carries through the change.
 */
#include "Ky/parts/KyPartMergeData.h"

#include <algorithm>
#include <cmath>

#include "Ky/constraints/KyConstraint.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "ZanPool.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandContact.h"
#include "ZandWorld.h"
#include "ZandcTypeTable.h"

namespace Ky {

namespace {

using Vec3 = KyMath::Vector3T<double>;


// The solver keeps linear velocity in entries 0 to 2 and angular velocity in 4 to 6. Entries 3 and
// 7 are not part of either vector, and setVelocities leaves them as they are.
Vec3 linearVelocity(const ZandBody* b) { return Vec3(b->solver.velocity[0], b->solver.velocity[1], b->solver.velocity[2]); }
Vec3 angularVelocity(const ZandBody* b) {
  return Vec3(b->solver.velocity[4], b->solver.velocity[5], b->solver.velocity[6]);
}
void setVelocities(ZandBody* b, const Vec3& v, const Vec3& w) {
  double* s = b->solver.velocity;
  s[0] = v.x, s[1] = v.y, s[2] = v.z;
  s[4] = w.x, s[5] = w.y, s[6] = w.z;
}

// The matrix is row-major here, unlike the part transforms below, which are read column by column.
Vec3 times(const double m[3][3], const Vec3& v) {
  return Vec3(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
              m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z);
}

// Solves m x = b; false when m is singular.
bool solve3(const double m[3][3], const Vec3& b, Vec3& x) {
  // Cofactors of the first row. They give the determinant and are reused as the first column of
  // the inverse.
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  // Written as a negated comparison so that a NaN determinant is rejected as well. On failure x is
  // left untouched.
  if (!(std::fabs(det) > 1e-300) || !std::isfinite(det)) return false;
  const double inv[3][3] = {{c00 / det, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det,
                             (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det},
                            {c01 / det, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det,
                             (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det},
                            {c02 / det, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det,
                             (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det}};
  x = times(inv, b);
  return true;
}

}  // namespace

// ---- KyPartAttachmentPosition

KyMath::Vector3T<double> KyPartAttachmentPosition::getAttachmentPosition() const {
  // Without a part the stored position is already the result; with one it is a local point taken
  // into the part's frame.
  if (!m_part) return m_position;
  // The transform is column-major with the translation in entries 12 to 14. With no rotation and a
  // translation of (5, 0, 0), the local point (1, 2, 3) becomes (6, 2, 3).
  const double* t = m_part->getTransformPtr();
  const Vec3& p = m_position;
  return Vec3(t[0] * p.x + t[4] * p.y + t[8] * p.z + t[12], t[1] * p.x + t[5] * p.y + t[9] * p.z + t[13],
              t[2] * p.x + t[6] * p.y + t[10] * p.z + t[14]);
}

// ---- KyPartMergeData

int KyPartMergeData::controlPriority(int control) {
  // A higher number wins when parts with different controls share a group. Whatever is neither
  // animated nor dynamic ranks 3, so one such part decides for the group, and a dynamic part gives
  // way to both other ranks.
  switch (control) {
    case KyPart::kAnimated:
      return 2;
    case KyPart::kDynamic:
      return 1;
    default:
      return 3;
  }
}

// A new record is a group of one: its own root, with an identity relative transform and its part's
// own mass as the merged mass.
KyPartMergeData::KyPartMergeData(KyPart* part)
    : m_part(part),
      m_root(this),
      m_rootRelativeTransform(KyTransform::createIdentity()),
      m_mergedMassProperties(*part) {
  m_mergedMassProperties = part->getMassProperties();
}

// Links go first, then the forced split takes the part out of its group even if a link would have
// held it. Otherwise the other members would keep pointers to this record.
KyPartMergeData::~KyPartMergeData() {
  removeLinks();
  unMerge(true);
}

// The member's pose in the root's frame is applied first, then the root's own transform, which
// gives the member's world pose.
void KyPartMergeData::compoundPartTransform(KyTransform& out) const {
  out.compound(m_rootRelativeTransform, m_root->m_part->getTransform());
}

// Inserts at the front of the list and changes links alone: mass, relative transform and body
// binding are left to the caller. The child must already be out of its former list, since its
// sibling pointers are overwritten.
void KyPartMergeData::addChild(KyPartMergeData* child) {
  child->m_previousSibling = nullptr;
  child->m_nextSibling = m_firstChild;
  if (m_firstChild) m_firstChild->m_previousSibling = child;
  m_firstChild = child;
  child->m_root = this;
}

// Unlinks the child and makes it its own root. The group's merged mass still contains the child
// afterwards, so callers subtract it beforehand.
void KyPartMergeData::removeChild(KyPartMergeData* child) {
  if (child->m_previousSibling)
    child->m_previousSibling->m_nextSibling = child->m_nextSibling;
  else if (m_firstChild == child)
    m_firstChild = child->m_nextSibling;
  if (child->m_nextSibling) child->m_nextSibling->m_previousSibling = child->m_previousSibling;
  child->m_nextSibling = child->m_previousSibling = nullptr;
  child->m_root = child;
}

// Resets the relative transform and merged mass, so anything that needs the old values must run
// earlier. The body's rootBody, contacts and constraints still refer to the old group until
// updateToNewRootParent runs, and the mass is not yet applied to the part.
void KyPartMergeData::isolate() {
  if (m_root != this) m_root->removeChild(this);
  m_root = this;
  m_nextSibling = m_previousSibling = nullptr;
  m_rootRelativeTransform = KyTransform::kIdentity;
  m_mergedMassProperties = m_part->getMassProperties();
}

void KyPartMergeData::applyMergedMass() { m_part->_applyMassProperties(m_mergedMassProperties); }

void KyPartMergeData::applyOwnMass() { m_part->_applyMassProperties(m_part->getMassProperties()); }

// Moves a single record between groups, or out of its group when newRoot is null. Just this part's
// own mass is transferred, so the callers here empty a former root's child list before passing it
// through.
void KyPartMergeData::setRoot(KyPartMergeData* newRoot) {
  if (m_root == newRoot) return;
  if (m_root != this) {
    KyPartMergeData* old = m_root;
    // Must come before isolate, which resets m_rootRelativeTransform to identity; the mass would
    // then be subtracted at the wrong place in the root's frame.
    old->m_mergedMassProperties.subtractMassProperties(m_part->getMassProperties(), m_rootRelativeTransform);
    old->applyMergedMass();
    isolate();
  }
  if (!newRoot) {
    updateToNewRootParent();
    applyOwnMass();
    return;
  }
  newRoot->addChild(this);
  // The pose relative to the new root comes from both parts' current transforms, so those must be
  // up to date. The rotation is then made orthonormal again to keep rounding errors out of later
  // compounding.
  m_rootRelativeTransform.compoundFirstThenInverseSecond(m_part->getTransform(), newRoot->m_part->getTransform());
  m_rootRelativeTransform.makeOrthonormal(0);
  updateToNewRootParent();
  newRoot->m_mergedMassProperties.addMassProperties(m_part->getMassProperties(), m_rootRelativeTransform);
  newRoot->applyMergedMass();
}

// Brings the body, contacts, constraints and relative transform into line with m_root, which the
// caller has already set. It recurses into children because merge calls it on a former root that
// still holds its own list.
void KyPartMergeData::updateToNewRootParent() {
  KyPart* p = m_part;
  ZandBody* own = p->getZandBody();
  ZandBody* effective = m_root->m_part->getZandBody();
  // The body that has carried this part so far; a null rootBody means the part carried itself. Its
  // list may hold contacts of the whole group, hence the originalBodies test below.
  ZandBody* previous = own->rootBody ? own->rootBody : own;
  own->rootBody = effective;

  if (previous != effective) {
    // Contacts made for this part's body follow it to the new effective body. Each node rebinds
    // only its own slot, so the saved successor stays in the list.
    for (ZandConstraintNode* node = previous->constraintNodes; node;) {
      // Saved before the node can be unlinked and returned to the pool.
      ZandConstraintNode* next = node->next;
      ZandBaseConstraint* record = node->record;
      if (record->core.innerType == kZandContact) {
        ZandContactConstraint* contact = ZandContactFromRecord(record);
        for (int s = 0; s < 2; ++s) {
          if (record->bodyNodes[s] != node || contact->originalBodies[s] != own) continue;
          *node->previousLink = node->next;
          // previousLink is the address of the pointer that leads to this node, so the successor
          // must take it over or it would later write through a freed node.
          if (node->next) node->next->previousLink = node->previousLink;
          if (record->world) ZanPoolFree(&record->world->nodePool, node);
          record->bodyNodes[s] = nullptr;
          record->bodies[s] = effective;
          ZandConstraintLinkBody(record, s);
          if (record->previousLink) ZandConstraintPropagateWake(record);
          // Both sides now on one body means the contact lies inside the group. Moving a side back
          // out clears the flag again.
          record->merged = record->bodies[0] == record->bodies[1] ? 1 : 0;
          // The pair is no longer solved, nor touched by the narrow phase: no force is left.
          if (record->merged) {
            ZandConstraintClearRowResults(record);
            contact->normalForceEstimate = 0.0;
          }
        }
      }
      node = next;
    }
  }

  if (m_root == this) {
    m_rootRelativeTransform = KyTransform::kIdentity;
  } else {
    m_rootRelativeTransform.compoundFirstThenInverseSecond(p->getTransform(), m_root->m_part->getTransform());
    m_rootRelativeTransform.makeOrthonormal(0);
  }

  // Constraints through their own rebinding: frames stay where they are in the world.
  for (size_t c = 0; c < p->getConstraintCount(); ++c) {
    // A constraint may hold the same part in more than one slot, so each slot is checked.
    KyConstraint* constraint = p->getConstraint(c);
    for (int slot = 0; slot < constraint->getMaxPartCount(); ++slot)
      if (constraint->getPart(slot) == p) constraint->_resetPart(slot);
  }

  for (KyPartMergeData* child = m_firstChild; child; child = child->m_nextSibling) {
    // The child hangs under this record but takes this record's root, not this record, which keeps
    // membership one level deep.
    child->m_root = m_root;
    child->updateToNewRootParent();
  }
}

// True means that both end up in one group, and also covers a null or identical argument. False is
// returned before anything has changed.
bool KyPartMergeData::merge(KyPartMergeData* other) {
  if (!other || other == this || other->m_root == m_root) return true;
  KyUniverse* ua = m_part->getUniverse();
  KyUniverse* ub = other->m_part->getUniverse();
  // A part outside any universe passes both this test and the next.
  if ((ua && ua->getStepping()) || (ub && ub->getStepping())) {
    LogDebug("KyPartMergeData::merge: cannot be called while stepping universe (check intersect subscribers).\n");
    return false;
  }
  // One world's body cannot carry another world's body.
  if (ua && ub && ua != ub) {
    LogDebug("KyPartMergeData::merge: parts are not in the same universe.\n");
    return false;
  }

  KyPartMergeData* ra = m_root;
  KyPartMergeData* rb = other->m_root;
  KyPart* pa = ra->m_part;
  KyPart* pb = rb->m_part;
  ZandBody* ba = pa->getZandBody();
  ZandBody* bb = pb->getZandBody();

  const bool awakeA = pa->isDynamicsAwake();
  const bool awakeB = pb->isDynamicsAwake();
  // When just one of two dynamic groups is awake, the sleeping one is woken before joining.
  if (pa->m_appliedControl == KyPart::kDynamic && pb->m_appliedControl == KyPart::kDynamic && awakeA != awakeB)
    (awakeA ? pb : pa)->wakeDynamics(true);

  // The lower solver group wins: 2 joined with 5 gives 2.
  const int group = std::min(ba->solver.solverGroup, bb->solver.solverGroup);

  const int ca = pa->m_appliedControl;
  const int cb = pb->m_appliedControl;

  // What the two groups move with now, before anything changes.
  const Vec3 va = linearVelocity(ba), wa = angularVelocity(ba);
  const Vec3 vb = linearVelocity(bb), wb = angularVelocity(bb);
  const double ma = ra->m_mergedMassProperties.getMass();
  const double mb = rb->m_mergedMassProperties.getMass();
  const Vec3 ga = ra->m_mergedMassProperties.getCOMPositionAbsolute();
  const Vec3 gb = rb->m_mergedMassProperties.getCOMPositionAbsolute();
  double ia[3][3], ib[3][3];
  ra->m_mergedMassProperties.getInertiaTensorAbsolute(ia);
  rb->m_mergedMassProperties.getInertiaTensorAbsolute(ib);

  int k = ca;
  if (ca != cb) {
    // Both groups must share one control before they join. On equal priority the group of this
    // record wins, and k holds the control that results.
    if (controlPriority(ca) >= controlPriority(cb)) {
      rb->setMergeControlState(ca);
    } else {
      ra->setMergeControlState(cb);
      k = cb;
    }
  }

  // rb and its children join ra: rb's children first, then ra's former ones, rb at the front.
  rb->m_root = ra;
  // Runs while rb's children still hang under rb, so the recursion reaches them and gives each one
  // ra as its root before the lists are spliced.
  rb->updateToNewRootParent();
  KyPartMergeData* formerFirst = ra->m_firstChild;
  KyPartMergeData* moved = rb->m_firstChild;
  rb->m_firstChild = nullptr;
  if (moved) {
    // The whole list is spliced in at once: its tail is tied to ra's former first child, so no
    // member is lost.
    KyPartMergeData* last = moved;
    while (last->m_nextSibling) last = last->m_nextSibling;
    last->m_nextSibling = formerFirst;
    if (formerFirst) formerFirst->m_previousSibling = last;
    ra->m_firstChild = moved;
  }
  ra->addChild(rb);

  // rb's total still covers all its former members in rb's frame, so one transform brings the
  // whole group over. After that rb is a plain member and its merged mass falls back to its own.
  ra->m_mergedMassProperties.addMassProperties(rb->m_mergedMassProperties, rb->m_rootRelativeTransform);
  ra->applyMergedMass();
  rb->m_mergedMassProperties = pb->getMassProperties();

  ba->solver.solverGroup = group;

  if (k != KyPart::kDynamic) {
    const Vec3 v = ca == KyPart::kAnimated ? va : (cb == KyPart::kAnimated ? vb : Vec3());
    const Vec3 w = ca == KyPart::kAnimated ? wa : (cb == KyPart::kAnimated ? wb : Vec3());
    setVelocities(ba, v, w);
    for (int i = 0; i < 8; ++i) ba->solver.acceleration[i] = ba->previousAcceleration[i] = 0.0;
  } else {
    // Momentum of both groups is kept.
    const double m = ma + mb;
    // Mass-weighted mean of the velocities: mass 1 at speed 3 joined to mass 2 at rest moves at
    // speed 1. Without any mass there is nothing to weight, and ra's velocity is kept.
    const Vec3 v = m > 0.0 ? (va * ma + vb * mb) * (1.0 / m) : va;
    const KyMassProperties& joined = ra->m_mergedMassProperties;
    const Vec3 g = joined.getCOMPositionAbsolute();
    double inertia[3][3];
    joined.getInertiaTensorAbsolute(inertia);
    // Angular momentum about the joined centre of mass g: each group's own spin plus the moment of
    // its linear momentum at its offset from g. Dividing by the joined inertia gives the new spin;
    // if that tensor cannot be inverted, ra's spin stays.
    const Vec3 l = times(ia, wa) + (ga - g).cross(va) * ma + times(ib, wb) + (gb - g).cross(vb) * mb;
    Vec3 w = wa;
    if (!solve3(inertia, l, w)) w = wa;
    setVelocities(ba, v, w);
  }

  // The joined body is woken if either group was awake before the merge.
  if (pa->m_appliedControl == KyPart::kDynamic && (awakeA || awakeB)) ZandBodyWake(ba, 0);
  // Every member's geometries follow the joined body's sleep: a member that slept keeps static
  // geometries otherwise (the rebinding of its contacts may wake the root before it joins), and
  // the awake group would fall through the ground on them.
  if (pa->m_appliedControl == KyPart::kDynamic) ZandBodyNotifyGeometries(ba, ba->stillCounter == -1 ? 1 : 0);
  return true;
}

// Hands the root role to this member while the group stays whole. The old root ends up as an
// ordinary child.
void KyPartMergeData::becomeRoot() {
  if (isRoot()) return;
  KyPartMergeData* r = m_root;
  const ZandBody* carrier = r->m_part->getZandBody();
  // Read before the regrouping, while the old root's body still carries the group.
  const Vec3 v = linearVelocity(carrier), w = angularVelocity(carrier);
  // Members stand where the group holds them: their poses are what the new relative transforms
  // are taken from.
  for (KyPartMergeData* c = r->m_firstChild; c; c = c->m_nextSibling) c->m_part->_updateFromMergeParent();
  r->m_mergedMassProperties.subtractMassProperties(m_part->getMassProperties(), m_rootRelativeTransform);
  isolate();
  // isolate has left this record with its own mass alone; each setRoot below then adds one more
  // member to it. The loop ends because setRoot takes the first child out of r's list each time.
  updateToNewRootParent();
  while (r->m_firstChild) r->m_firstChild->setRoot(this);
  r->m_mergedMassProperties = r->m_part->getMassProperties();
  r->applyOwnMass();
  // r has no children left by now and is its own root, so setRoot skips the leaving branch and
  // simply attaches it.
  r->setRoot(this);
  // The group's centre of mass is where it was: its velocities carry over as they are.
  ZandBody* body = m_part->getZandBody();
  setVelocities(body, v, w);
  for (int i = 0; i < 8; ++i) {
    body->solver.acceleration[i] = carrier->solver.acceleration[i];
    body->previousAcceleration[i] = carrier->previousAcceleration[i];
  }
  recomputeMergeSolverGroup();
}

// Gives a part, or the group it belongs to, the velocity that a rigid body has at its centre of
// mass y, where g is the old centre. A spin of 2 about z and an offset of (1, 0, 0) add (0, 2, 0).
// It has to run after the split, so that y reflects the new masses.
void KyPartMergeData::applyRigidMotionVelocity(KyPart* p, const Vec3& g, const Vec3& v, const Vec3& w) {
  const KyPartMergeData* data = p->getMergeData();
  const KyMassProperties& mp =
      data && data->isMerged() ? data->m_root->m_mergedMassProperties : p->getMassProperties();
  const Vec3 y = mp.getCOMPositionAbsolute();
  // The angular velocity too: a part let go keeps turning with the group it left.
  setVelocities(p->getZandBody(), v + w.cross(y - g), w);
}

namespace {

// Wakes a part that left a group, or the group it left.
void wakeGroupAfterSplit(KyPart* part, bool wasAsleep) {
  KyPart* root = part->getMergeRoot();
  // Sleep matters for dynamic groups alone, so a group under another control is left as it is.
  if (root->getEffectiveControl() != KyPart::kDynamic) return;
  ZandBody* body = part->getRootZandBody();
  if (body->controlFlags != 0) return;
  ZandBodyWake(body, 0);
  // The geometries were last told that the body sleeps, so they must be told that it is awake.
  if (wasAsleep) ZandBodyNotifyGeometries(body, 0);
}

// A frozen part counts as static whatever its own control says.
int ownControlOf(const KyPart* p) { return p->isFrozen() ? KyPart::kStatic : p->getControl(); }

// Whether a link holds the record in its group: a link kept from a group it was unmerged from
// with force leads into another group and holds nothing here.
bool heldByALink(const KyPartMergeData* d) {
  for (const KyPartMerging::Link& link : d->getEdges())
    if (link.part1->getMergeData()->getRoot() == link.part2->getMergeData()->getRoot()) return true;
  return false;
}

}  // namespace

// Returns the root of the group left behind, the unchanged root if a link still holds the part, or
// this record if it was alone.
KyPartMergeData* KyPartMergeData::unMerge(bool force) {
  if (isRoot() && !m_firstChild) return this;
  KyPart* p = m_part;
  KyPartMergeData* r = m_root;
  const int pc = ownControlOf(p);
  const int groupControl = r->m_part->m_appliedControl;
  // The group's control can change just when the leaving part may have been the one that set it.
  // An animated part leaving an animated group triggers this; one leaving a static group does not,
  // because another member holds that control.
  const bool recompute = pc != KyPart::kDynamic && controlPriority(pc) >= controlPriority(groupControl);
  ZandBody* effective = r->m_part->getZandBody();
  const bool wasAsleep = groupControl == KyPart::kDynamic && effective->stillCounter == -1;
  if (!force && heldByALink(this)) return r;

  // Taken from the undivided group, since both halves derive their velocities from this common
  // motion.
  const Vec3 g = r->m_mergedMassProperties.getCOMPositionAbsolute();
  const Vec3 v = linearVelocity(effective);
  const Vec3 w = angularVelocity(effective);

  KyPartMergeData* remaining;
  if (this == r) {
    // When the root itself leaves, its first child takes over and the other children are moved to
    // it one by one. This record stays its own root, so its body needs no rebinding.
    KyPartMergeData* n = m_firstChild;
    m_mergedMassProperties.subtractMassProperties(n->m_part->getMassProperties(), n->m_rootRelativeTransform);
    applyMergedMass();
    n->isolate();
    n->updateToNewRootParent();
    n->applyOwnMass();
    while (m_firstChild) m_firstChild->setRoot(n);
    // Set afresh from the part instead of keeping what the repeated subtractions leave, which may
    // carry rounding errors.
    m_mergedMassProperties = p->getMassProperties();
    applyOwnMass();
    remaining = n;
  } else {
    r->m_mergedMassProperties.subtractMassProperties(p->getMassProperties(), m_rootRelativeTransform);
    r->applyMergedMass();
    isolate();
    updateToNewRootParent();
    applyOwnMass();
    remaining = r;
  }
  applyRigidMotionVelocity(p, g, v, w);
  applyRigidMotionVelocity(remaining->m_part, g, v, w);

  p->_applyControl(static_cast<KyPart::EntityControlTypeEnum>(pc));
  if (recompute) remaining->recomputeMergeControlState();

  // The part returns to its own solver group. If that was as low as the group's, it may have set
  // the minimum: a part of 2 leaving a group at 2 forces a new search, while a part of 5 does not.
  p->getZandBody()->solver.solverGroup = p->getSolverGroup();
  // A new root's body holds the group it had as a member, not its group's: recomputed.
  if (remaining != r || p->getSolverGroup() <= remaining->m_part->getZandBody()->solver.solverGroup)
    remaining->recomputeMergeSolverGroup();

  KyAssertImplementation("KyPartMergeData", __LINE__, m_root != remaining,
                         "KyPartMergeData::unMerge: internal error: unmerge failed.\n");

  wakeGroupAfterSplit(p, wasAsleep);
  wakeGroupAfterSplit(remaining->m_part, wasAsleep);
  return remaining;
}

// Must be called before the part's own mass changes, with postMassPropertiesChange after it. In
// between, a group's total lacks this part, and the relative transform must stay the same so that
// both calls use one frame.
void KyPartMergeData::preMassPropertiesChange() {
  const KyMassProperties& own = m_part->getMassProperties();
  // A negligible mass is not subtracted; the negated test also stops a NaN.
  if (!(own.getMass() > 1e-7)) return;
  if (m_firstChild) {
    KyAssertImplementation("KyPartMergeData", __LINE__, isRoot(),
                           "KyPartMergeData::preMassPropertiesChange: can not have children and not be the root.\n");
    // A root's own mass is already in the frame of the total, hence the identity; a member's goes
    // through its relative transform.
    m_mergedMassProperties.subtractMassProperties(own, KyTransform::kIdentity);
  } else if (!isRoot()) {
    m_root->m_mergedMassProperties.subtractMassProperties(own, m_rootRelativeTransform);
  }
}

void KyPartMergeData::postMassPropertiesChange() {
  const KyMassProperties& own = m_part->getMassProperties();
  if (m_firstChild) {
    KyAssertImplementation("KyPartMergeData", __LINE__, isRoot(),
                           "KyPartMergeData::preMassPropertiesChange: can not have children and not be the root.\n");
    m_mergedMassProperties.addMassProperties(own, KyTransform::kIdentity);
  } else {
    // Without children this record's merged mass is just its own, so it is replaced. For a lone
    // part that is the whole update; a member also adds its share to the root below.
    m_mergedMassProperties = own;
  }
  if (!isRoot()) m_root->m_mergedMassProperties.addMassProperties(own, m_rootRelativeTransform);
  m_root->applyMergedMass();
}

int KyPartMergeData::computeEffectiveControlType() const {
  const KyPartMergeData* r = m_root;
  int best = ownControlOf(r->m_part);
  // Static already has the top priority, so the search can stop there. Between equal priorities
  // the first one found stays, starting with the root.
  for (const KyPartMergeData* c = r->m_firstChild; c && best != KyPart::kStatic; c = c->m_nextSibling) {
    const int t = ownControlOf(c->m_part);
    if (controlPriority(t) > controlPriority(best)) best = t;
  }
  return best;
}

int KyPartMergeData::computeEffectiveSolverGroup() const {
  const KyPartMergeData* r = m_root;
  int group = r->m_part->getSolverGroup();
  // The lowest group number of all members wins, and the search ends once it is no longer above
  // zero.
  for (const KyPartMergeData* c = r->m_firstChild; c && group > 0; c = c->m_nextSibling)
    group = std::min(group, c->m_part->getSolverGroup());
  return group;
}

void KyPartMergeData::setMergeControlState(int type) {
  const auto t = static_cast<KyPart::EntityControlTypeEnum>(type);
  KyPartMergeData* r = m_root;
  r->m_part->_applyControl(t);
  // Members get the control too, so that each part's applied control agrees with the root's.
  for (KyPartMergeData* c = r->m_firstChild; c; c = c->m_nextSibling) c->m_part->_applyControl(t);
}

void KyPartMergeData::recomputeMergeControlState() { setMergeControlState(computeEffectiveControlType()); }

void KyPartMergeData::recomputeMergeSolverGroup() {
  m_root->m_part->getZandBody()->solver.solverGroup = computeEffectiveSolverGroup();
}

void KyPartMergeData::removeLinks() {
  // Works on a copy, so the loop stays valid even if removeLink edits m_edges.
  const std::vector<KyPartMerging::Link> links = m_edges;
  for (const KyPartMerging::Link& link : links) KyPartMerging::removeLink(link);
  m_edges.clear();
}

}  // namespace Ky
