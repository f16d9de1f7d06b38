/*
 * Groups parts, constraints, attachment points, extensions and sub-assemblies so that they can be
 * moved, put in a universe and destroyed together. An add takes the member from its former owner,
 * brings its universe into line and sets its back pointer; the matching remove undoes this and
 * hands the member back undeleted. The pose is that of a reference part, and setting it becomes
 * one delta passed down the tree. Changes that affect self-collision only raise a flag, and
 * preStep rebuilds the rules. The container that lists assemblies is implemented here too.
 */
#include "Ky/parts/KyAssembly.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "Ky/parts/KyAssemblyContainer.h"
#include "Ky/parts/KyAssemblyObserver.h"
#include "Ky/parts/KyAssemblyState.h"
#include "Ky/parts/KyAttachment.h"
#include "Ky/parts/KyAttachmentPoint.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/constraints/KyConstraintState.h"
#include "Ky/parts/KyMassProperties.h"
#include "Ky/geometry/KyOBB.h"
#include "Ky/parts/KyPart.h"
#include "Ky/parts/KyPartState.h"
#include "Ky/universe/KyUniverse.h"
#include "KyMath/KyEulerAngles.h"
#include "KyPlatform/KyLog.h"
#include "ZandBody.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyAssembly, KyBase)

namespace {

// A move with a non-number would be refused by every part after their bodies were stopped and
// their merge links dropped: it is refused here, before anything changes.
bool finiteMove(const KyTransform& m, const char* method) {
  for (int i = 0; i < 16; ++i) {
    if (!std::isfinite(m.data()[i])) {
      LogDebug("KyAssembly::%s: transform not finite.\n", method);
      return false;
    }
  }
  return true;
}

// Copies the sixteen doubles in memory order, so each row of m becomes four consecutive values of
// the transform.
KyTransform fromMatrix(const double m[4][4]) {
  KyTransform t;
  std::memcpy(t.data(), m, sizeof(double) * 16);
  return t;
}

// Members a destructor deleted while an earlier one went are no longer in the set: skipped.
template <typename Set, typename Destroy>
void destroyEach(const Set& live, std::vector<typename Set::value_type> copy, bool reverse, Destroy destroy) {
  // The copy gives a fixed order to walk while the live set shrinks. With reverse, members A, B, C
  // go as C, B, A.
  if (reverse) std::reverse(copy.begin(), copy.end());
  for (auto* member : copy)
    if (live.contains(member)) destroy(member);
}

}  // namespace

// The state owns the entries of its lists, including attachment states a caller has put in.
KyAssemblyState::~KyAssemblyState() {
  for (KyPartState* s : partStates) delete s;
  for (KyConstraintState* s : constraintStates) delete s;
  for (KyAttachmentState* s : attachmentStates) delete s;
  for (KyDynamicsExtensionState* s : extensionStates) delete s;
}

// Leaves no dangling pointer in the assembly's list. An assembly that goes first clears
// m_assembly, so either side may be destroyed before the other.
KyAssemblyObserver::~KyAssemblyObserver() {
  if (m_assembly) m_assembly->unregisterObserver(this);
}

// Cuts the ties to the outside first, from callbacks and observers to container, parent and
// universe, and deletes the members last. Among the members, constraints go before parts.
KyAssembly::~KyAssembly() {
  // Moved out first: a callback may register or unregister others.
  std::vector<std::pair<int, std::function<void()>>> callbacks;
  callbacks.swap(m_destructionCallbacks);
  // A callback registered while these run lands in the emptied list and is not called;
  // unregistering one now doesn't stop it either.
  for (auto& callback : callbacks) callback.second();
  for (KyAssemblyObserver* o : m_observers) o->m_assembly = nullptr;
  // With the list empty, the removals further down send no notifications.
  m_observers.clear();
  if (m_container) m_container->removeAssembly(this);
  // An override of removeAssembly may have left it listed there.
  if (m_container) m_container->forget(this);
  m_container = nullptr;
  // This also clears m_parent and marks the self-collision rules of the ancestors as stale.
  if (m_parent) m_parent->removeSubAssembly(this);
  if (m_universe) m_universe->removeAssembly(this);
  // Not in any universe now, so a late universe cannot keep rule ids of ours.
  if (m_universe) _setUniverse(nullptr);
  destroyExtensions();
  destroySubAssemblies();
  destroyAttachmentPoints();
  destroyConstraints();
  destroyParts();
}

// Walks a copy, so a callback may register or unregister observers without upsetting the loop; one
// registered meanwhile hears only later events.
template <typename Notify>
void KyAssembly::notifyObservers(Notify notify) {
  if (m_observers.empty()) return;
  const std::vector<KyAssemblyObserver*> observers(m_observers);
  for (KyAssemblyObserver* o : observers) notify(o);
}

int KyAssembly::registerDestructionCallback(const std::function<void()>& f) {
  // One counter serves all assemblies, so an id is not reused by another one. Ids start at 1,
  // which leaves 0 to mean that an empty function was refused.
  static int nextId = 1;
  if (!f) return 0;
  const int id = nextId++;
  m_destructionCallbacks.emplace_back(id, f);
  return id;
}

void KyAssembly::unregisterDestructionCallback(int id) {
  // An id that isn't listed here leaves the list as it was.
  m_destructionCallbacks.erase(std::remove_if(m_destructionCallbacks.begin(), m_destructionCallbacks.end(),
                                              [id](const auto& c) { return c.first == id; }),
                               m_destructionCallbacks.end());
}

int KyAssembly::getCollisionRulePriority() const { return KyCollisionRule::PriorityAssembly; }

// Members.

bool KyAssembly::addPart(KyPart* part) {
  // The insert doubles as the duplicate test: a part already held makes second false and nothing
  // else happens.
  if (!part || !m_parts.insert(part).second) return false;
  // The former owner lets go first. Its removePart also clears the part's assembly pointer and
  // takes the part out of that owner's universe, so the test below sees what is left after that.
  if (KyAssembly* previous = part->getAssembly(); previous && previous != this) previous->removePart(part);
  if (part->getUniverse() != m_universe) {
    // If this assembly is in no universe, the part ends up in none as well.
    if (KyUniverse* other = part->getUniverse()) other->removePart(part);
    if (m_universe) m_universe->addPart(part);
  }
  // Must come after the former owner's removePart, which would reset the pointer to null.
  part->setAssembly(this);
  // The first part added becomes the reference unless one has been chosen.
  if (!m_referenceFrame) m_referenceFrame = part;
  notifyObservers([part](KyAssemblyObserver* o) { o->onPartAdded(part); });
  return true;
}

KyPart* KyAssembly::removePart(KyPart* part) {
  // Null tells the caller that the part wasn't held here and nothing changed.
  if (!part || !m_parts.erase(part)) return nullptr;
  part->setAssembly(nullptr);
  // Another part takes over as reference, or none if this was the last. The assembly's pose then
  // jumps to that part's transform although nothing has moved.
  if (m_referenceFrame == part) m_referenceFrame = m_parts.empty() ? nullptr : m_parts[0];
  // Skipped when the part has already left or sits in another universe.
  if (m_universe && part->getUniverse() == m_universe) m_universe->removePart(part);
  notifyObservers([part](KyAssemblyObserver* o) { o->onPartRemoved(part); });
  return part;
}

bool KyAssembly::destroyPart(KyPart* part) {
  // Null counts as done, while a part that isn't held here is left alive and gives false. The
  // other destroy methods follow the same rule.
  if (!part) return true;
  if (removePart(part) != part) return false;
  delete part;
  return true;
}

void KyAssembly::destroyParts() {
  // Parts go last to first, as constraints do.
  destroyEach(m_parts, std::vector<KyPart*>(m_parts.begin(), m_parts.end()), true,
              [](KyPart* p) { delete p; });
}

bool KyAssembly::addConstraint(KyConstraint* constraint) {
  if (!constraint || !m_constraints.insert(constraint).second) return false;
  // As with parts, the old owner's remove clears the back pointer, so setAssembly has to follow
  // it.
  if (KyAssembly* previous = constraint->getAssembly(); previous && previous != this)
    previous->removeConstraint(constraint);
  if (constraint->getUniverse() != m_universe) {
    if (KyUniverse* other = constraint->getUniverse()) other->removeConstraint(constraint);
    if (m_universe) m_universe->addConstraint(constraint);
  }
  constraint->setAssembly(this);
  notifyObservers([constraint](KyAssemblyObserver* o) { o->onConstraintAdded(constraint); });
  return true;
}

KyConstraint* KyAssembly::removeConstraint(KyConstraint* constraint) {
  if (!constraint || !m_constraints.erase(constraint)) return nullptr;
  constraint->setAssembly(nullptr);
  if (m_universe && constraint->getUniverse() == m_universe) m_universe->removeConstraint(constraint);
  notifyObservers([constraint](KyAssemblyObserver* o) { o->onConstraintRemoved(constraint); });
  return constraint;
}

bool KyAssembly::destroyConstraint(KyConstraint* constraint) {
  if (!constraint) return true;
  if (removeConstraint(constraint) != constraint) return false;
  delete constraint;
  return true;
}

void KyAssembly::destroyConstraints() {
  destroyEach(m_constraints, std::vector<KyConstraint*>(m_constraints.begin(), m_constraints.end()), true,
              [](KyConstraint* c) { delete c; });
}

bool KyAssembly::addAttachmentPoint(KyAttachmentPoint* point) {
  if (!point || !m_attachmentPoints.insert(point).second) return false;
  if (KyAssembly* previous = point->getAssembly(); previous && previous != this) previous->removeAttachmentPoint(point);
  // Attachment points have no universe to bring into line, and observers aren't told about them.
  point->setAssembly(this);
  return true;
}

KyAttachmentPoint* KyAssembly::removeAttachmentPoint(KyAttachmentPoint* point) {
  if (!point || !m_attachmentPoints.erase(point)) return nullptr;
  point->setAssembly(nullptr);
  return point;
}

bool KyAssembly::destroyAttachmentPoint(KyAttachmentPoint* point) {
  if (!point) return true;
  if (removeAttachmentPoint(point) != point) return false;
  delete point;
  return true;
}

void KyAssembly::destroyAttachmentPoints() {
  // Goes first to last, as for extensions, whereas parts and constraints are deleted backwards.
  destroyEach(m_attachmentPoints,
              std::vector<KyAttachmentPoint*>(m_attachmentPoints.begin(), m_attachmentPoints.end()), false,
              [](KyAttachmentPoint* p) { delete p; });
}

bool KyAssembly::addExtension(KyDynamicsExtension* extension) {
  if (!extension || !m_extensions.insert(extension).second) return false;
  KyDynamicsExtensionContainer* previous = extension->getContainer();
  // The former holder may be something other than an assembly, so it is reached through the
  // container interface.
  if (previous && previous != this) previous->removeExtension(extension);
  if (extension->getUniverse() != m_universe) {
    if (KyUniverse* other = extension->getUniverse()) other->removeExtension(extension);
    if (m_universe) m_universe->addExtension(extension);
  }
  // The container is read again because the calls above may have changed it. The extension is told
  // of a change only if there is one, and gets the container it has at this point, not the one it
  // started with.
  if (extension->getContainer() != this) {
    KyDynamicsExtensionContainer* old = extension->getContainer();
    setContainerOf(extension, this);
    extension->onContainerChanged(old, this);
  }
  return true;
}

KyDynamicsExtension* KyAssembly::removeExtension(KyDynamicsExtension* extension) {
  if (!extension || !m_extensions.erase(extension)) return nullptr;
  // Detached before the universe lets go, so the extension already has no container when the
  // universe's removeExtension runs.
  if (KyDynamicsExtensionContainer* old = extension->getContainer()) {
    setContainerOf(extension, nullptr);
    extension->onContainerChanged(old, nullptr);
  }
  if (m_universe && extension->getUniverse() == m_universe) m_universe->removeExtension(extension);
  return extension;
}

bool KyAssembly::destroyExtension(KyDynamicsExtension* extension) {
  if (!extension) return true;
  if (removeExtension(extension) != extension) return false;
  delete extension;
  return true;
}

void KyAssembly::destroyExtensions() {
  destroyEach(m_extensions, std::vector<KyDynamicsExtension*>(m_extensions.begin(), m_extensions.end()), false,
              [](KyDynamicsExtension* e) { delete e; });
}

bool KyAssembly::isSelfOrAncestor(const KyAssembly* assembly) const {
  // Starts at this assembly and follows the parents up to the root, so adding an assembly to
  // itself is caught as well.
  for (const KyAssembly* a = this; a; a = a->m_parent)
    if (a == assembly) return true;
  return false;
}

// Every ancestor's groups hold all its descendants, so a sub-assembly coming or going at any
// depth changes the rules of each one that keeps its members apart.
void KyAssembly::markGroupsChanged() {
  // Assemblies that let their members collide are passed over, because refreshSelfCollisionRules
  // makes no rules for them.
  for (KyAssembly* a = this; a; a = a->m_parent)
    if (!a->m_selfCollide) a->markSelfCollisionDirty();
}

bool KyAssembly::addSubAssembly(KyAssembly* assembly) {
  // Already a direct child: nothing to do, and false as for any other duplicate.
  if (!assembly || assembly->m_parent == this) return false;
  // A cycle would make every walk over sub-assemblies endless.
  if (isSelfOrAncestor(assembly)) {
    LogDebug("KyAssembly::addSubAssembly: an assembly can't hold itself or one of its ancestors.\n");
    return false;
  }
  // Each assembly has at most one parent, so it leaves the old one first; that also takes it out
  // of the old parent's universe.
  if (assembly->m_parent) assembly->m_parent->removeSubAssembly(assembly);
  m_subAssemblies.push_back(assembly);
  if (assembly->m_universe != m_universe) {
    if (KyUniverse* other = assembly->m_universe) other->removeAssembly(assembly);
    if (m_universe) m_universe->addAssembly(assembly);
  }
  assembly->m_parent = this;
  markGroupsChanged();
  return true;
}

KyAssembly* KyAssembly::removeSubAssembly(KyAssembly* assembly) {
  auto at = std::find(m_subAssemblies.begin(), m_subAssemblies.end(), assembly);
  if (!assembly || at == m_subAssemblies.end()) return nullptr;
  m_subAssemblies.erase(at);
  assembly->m_parent = nullptr;
  // Marks from this assembly upwards. The one removed isn't marked, since the groups below it are
  // unchanged.
  markGroupsChanged();
  if (m_universe && assembly->m_universe == m_universe) m_universe->removeAssembly(assembly);
  return assembly;
}

bool KyAssembly::destroySubAssembly(KyAssembly* assembly) {
  if (!assembly) return true;
  if (removeSubAssembly(assembly) != assembly) return false;
  delete assembly;
  return true;
}

void KyAssembly::destroySubAssemblies() {
  // A child's destructor takes it out of m_subAssemblies through its parent pointer, so the loop
  // needs a copy. A child that has gone meanwhile is recognised by its address alone and isn't
  // touched.
  const std::vector<KyAssembly*> copy(m_subAssemblies);
  for (KyAssembly* s : copy)
    if (std::find(m_subAssemblies.begin(), m_subAssemblies.end(), s) != m_subAssemblies.end()) delete s;
}

// Reference frame and pose.

KyPart* KyAssembly::getReferenceFrame() const {
  // The chosen part comes first, then the first of its own, then the first one found depth-first
  // in the sub-assemblies. Null means the whole tree has no part.
  if (m_referenceFrame) return m_referenceFrame;
  if (!m_parts.empty()) return m_parts[0];
  for (KyAssembly* s : m_subAssemblies)
    if (KyPart* p = s->getReferenceFrame()) return p;
  return nullptr;
}

void KyAssembly::setReferenceFrame(KyPart* part) {
  // A part of another assembly, even of a sub-assembly, is refused and the old choice stays. Null
  // is accepted: the pose then falls back to the first part, and the next part added becomes the
  // chosen one.
  if (part && part->getAssembly() != this) {
    if (KyAssembly* other = part->getAssembly())
      LogDebug("KyAssembly::setReferenceFrame cannot use part '%s' since it belongs to '%s'.\n", part->getName(),
               other->getName());
    else
      LogDebug("KyAssembly::setReferenceFrame the entity '%s' must be added to an assembly prior to be set as a "
               "reference.\n",
               part->getName());
    return;
  }
  m_referenceFrame = part;
}

const KyTransform& KyAssembly::getTransform() const {
  if (const KyPart* reference = getReferenceFrame()) return reference->getTransform();
  // Without any part the pose is the identity.
  return KyTransform::kIdentity;
}

void KyAssembly::setTransform(const KyTransform& t) {
  KyTransform delta;
  // The delta undoes the current pose and then applies the new one. With the reference at x = 2
  // and a target of x = 5, unrotated, it is a shift by 3, and another part at x = 10 goes to 13.
  delta.compoundInverseFirstThenSecond(getTransform(), t);
  if (!finiteMove(delta, "setTransform")) return;
  // Squares up the axes before the delta is multiplied into each part, where an error in it would
  // spread through the whole tree.
  delta.makeOrthonormal(0);
  // Setting the pose the assembly already has must not count as a move, because _transform would
  // stop the bodies and drop their merge links.
  if (delta.isIdentity(1e-7)) return;
  _transform(delta);
}

void KyAssembly::setPosition(const Vector3& position) {
  // Starts from the current pose, so only the translation changes.
  KyTransform t = getTransform();
  t.setTranslation(position);
  setTransform(t);
}

KyAssembly::Vector3 KyAssembly::getOrientationEulerAngles() const {
  KyEulerAngles e;
  e.fromMatrix44(reinterpret_cast<const double(*)[4]>(getTransform().data()), KyEulerAngles::defaultEulerOrder);
  return e.getAngles();
}

void KyAssembly::setOrientationEulerAngles(const Vector3& angles) {
  KyTransform t = getTransform();
  KyEulerAngles(angles, KyEulerAngles::defaultEulerOrder).toMatrix44(reinterpret_cast<double(*)[4]>(t.data()));
  setTransform(t);
}

void KyAssembly::transform(const double m[4][4]) {
  const KyTransform t = fromMatrix(m);
  // Applied as given, with neither the clean-up nor the identity test of setTransform: even an
  // identity matrix resets the bodies.
  if (finiteMove(t, "transform")) _transform(t);
}

void KyAssembly::preTransform(const double m[4][4]) {
  const KyTransform t = fromMatrix(m);
  // Here m acts within each part's own frame. A shift along x moves a part along its own x axis,
  // so parts that are turned differently don't keep their spacing.
  if (finiteMove(t, "preTransform")) _preTransform(t);
}

// The order of the product is the difference between the two motions: with worldMotion, m follows
// the part's transform, otherwise it comes before it.
void KyAssembly::moveParts(const KyTransform& m, bool worldMotion) {
  for (KyPart* part : m_parts) {
    KyTransform moved;
    if (worldMotion)
      moved.compound(part->getTransform(), m);
    else
      moved.compound(m, part->getTransform());
    // The last column of a rigid transform is exactly 0, 0, 0, 1; writing it back removes rounding
    // or whatever m had there.
    moved.data()[3] = moved.data()[7] = moved.data()[11] = 0.0;
    moved.data()[15] = 1.0;
    part->setTransform(moved);
    // The part is placed, not driven there, so its body carries no dynamics over from the old
    // pose.
    ZandBodyResetDynamics(part->getZandBody());
    // A merged part moves with its group's body, which must start from rest as well.
    if (ZandBody* root = part->getRootZandBody(); root != part->getZandBody()) ZandBodyResetDynamics(root);
    // A teleported part keeps none of its resting links.
    part->_removeAllAutoMergeLinks();
    part->m_shouldAutoUnmerge = false;
    part->m_autoUnmergeRequestSticky = false;
  }
}

void KyAssembly::_transformThisOnly(const KyTransform& m) {
  moveParts(m, true);
  // Constraints and attachment points are not visited here.
  for (KyDynamicsExtension* e : m_extensions) e->transform(m);
}

void KyAssembly::_transform(const KyTransform& m) {
  _transformThisOnly(m);
  // Sub-assemblies get the same world motion, so the parts of the tree keep their poses relative
  // to each other.
  for (KyAssembly* s : m_subAssemblies) s->_transform(m);
}

void KyAssembly::_preTransform(const KyTransform& m) {
  moveParts(m, false);
  if (!m_extensions.empty()) {
    KyTransform inverse;
    // Extensions are handed the inverse of m: for a shift of 1 along x they get a shift of -1. It
    // is worked out only if there are extensions.
    inverse.compoundInverseFirstThenSecond(m, KyTransform::kIdentity);
    inverse.data()[3] = inverse.data()[7] = inverse.data()[11] = 0.0;
    inverse.data()[15] = 1.0;
    for (KyDynamicsExtension* e : m_extensions) e->transform(inverse);
  }
  for (KyAssembly* s : m_subAssemblies) s->_preTransform(m);
}

// Bounds and mass.

void KyAssembly::collectParts(std::vector<KyPart*>& out) const {
  // Appends without clearing, so callers can start with their own parts and add those of the
  // sub-assemblies.
  out.insert(out.end(), m_parts.begin(), m_parts.end());
  for (KyAssembly* s : m_subAssemblies) s->collectParts(out);
}

KyMath::BoundingBoxT<double> KyAssembly::computeBoundingBox(bool recursive) const {
  KyMath::BoundingBoxT<double> box;
  // Gathers the parts in one list first; without recursive only the direct ones count.
  std::vector<KyPart*> parts(m_parts.begin(), m_parts.end());
  if (recursive)
    for (KyAssembly* s : m_subAssemblies) s->collectParts(parts);
  for (KyPart* p : parts) {
    const KyMath::BoundingBoxT<double> b = p->getBoundingBox();
    box.min = Vector3(std::min(box.min.x, b.min.x), std::min(box.min.y, b.min.y), std::min(box.min.z, b.min.z));
    box.max = Vector3(std::max(box.max.x, b.max.x), std::max(box.max.y, b.max.y), std::max(box.max.z, b.max.z));
  }
  // With no parts this is still the box as it was constructed.
  return box;
}

KyMath::BoundingSphere KyAssembly::computeBoundingSphere(bool recursive) const {
  KyMath::BoundingSphere sphere;
  std::vector<KyPart*> parts(m_parts.begin(), m_parts.end());
  if (recursive)
    for (KyAssembly* s : m_subAssemblies) s->collectParts(parts);
  for (KyPart* p : parts) sphere.expandBy(p->getBoundingSphere());
  return sphere;
}

// min and max are both input and output: each part widens what it is given, so the caller must
// start them from an empty box.
void KyAssembly::_getBoundingBoxOriented(const KyTransform& frame, Vector3* min, Vector3* max, double dt) const {
  for (KyPart* p : m_parts) p->_getBoundingBoxOriented(frame, min, max, dt);
  for (KyAssembly* s : m_subAssemblies) s->_getBoundingBoxOriented(frame, min, max, dt);
}

void KyAssembly::getBoundingBoxOriented(const KyTransform& frame, KyOBB* box, double dt) const {
  const KyTransform& reference = getTransform();
  const KyMath::BoundingBoxT<double> empty;
  Vector3 min = empty.min, max = empty.max;
  // Measured along the axes of the reference part rather than those of frame, so the box turns
  // with the assembly.
  _getBoundingBoxOriented(reference, &min, &max, dt);
  box->setDimensions(max.x - min.x, max.y - min.y, max.z - min.z);
  KyTransform t;
  // Extents from -1 to 3 give a size of 4 and a centre at 1, still in the reference part's frame.
  // The next two steps carry the centre to the world and then into frame.
  t.setTranslation((min + max) * 0.5);
  t.postCompound(reference);
  t.postCompoundWithInverse(frame);
  box->setTransform(t);
}

void KyAssembly::computeAbsoluteMassProperties(KyMassProperties& out, bool recursive) const {
  std::vector<KyPart*> parts(m_parts.begin(), m_parts.end());
  if (recursive)
    for (KyAssembly* s : m_subAssemblies) s->collectParts(parts);
  // Adds to whatever out already holds, so a caller who wants only this assembly passes a fresh
  // object.
  for (KyPart* p : parts) out += p->getMassProperties();
}

// Collision rules.

void KyAssembly::setSelfCollide(bool selfCollide) {
  if (selfCollide == m_selfCollide) return;
  m_selfCollide = selfCollide;
  // The universe's rules stay as they are until the next preStep.
  markSelfCollisionDirty();
}

void KyAssembly::collectDescendants(std::vector<KyAssembly*>& out) const {
  // Lists each child ahead of its own descendants and leaves this assembly out.
  for (KyAssembly* s : m_subAssemblies) {
    out.push_back(s);
    s->collectDescendants(out);
  }
}

void KyAssembly::preStep() {
  if (m_universe) preStepCollisionRuleContainer(m_universe);
  // Without a universe the flag stays up, so the rules are built in the first preStep after
  // joining one.
  if (!m_selfCollisionRulesDirty || !m_universe) return;
  refreshSelfCollisionRules();
}

void KyAssembly::refreshSelfCollisionRules() {
  // Needs m_universe, which preStep has checked. The old rules go first, or pairs that no longer
  // apply would stay switched off. If self-collision is on, the new list stays empty and this
  // removal is the whole effect.
  m_universe->removeCollisionRules(m_selfCollisionRuleIDs);
  m_selfCollisionRuleIDs.clear();
  std::vector<KyCollisionRule> rules;
  if (!m_selfCollide) {
    // One group per direct sub-assembly: it and all its descendants. Members of one group are
    // left to their own self-collide settings.
    std::vector<std::vector<KyAssembly*>> groups;
    groups.reserve(m_subAssemblies.size());
    for (KyAssembly* s : m_subAssemblies) {
      std::vector<KyAssembly*> group{s};
      s->collectDescendants(group);
      groups.push_back(std::move(group));
    }
    const int priority = KyCollisionRule::PriorityDefault;
    // Say this assembly holds B and D, and B holds C. The groups are {B, C} and {D}, and the rules
    // switch off this with itself, with B, C and D, then B with D and C with D. B and C get no
    // rule against each other here.
    rules.emplace_back(this, this, false, priority);
    for (const auto& group : groups)
      for (KyAssembly* member : group) rules.emplace_back(this, member, false, priority);
    for (size_t i = 0; i < groups.size(); ++i)
      for (size_t j = i + 1; j < groups.size(); ++j)
        for (KyAssembly* a : groups[i])
          for (KyAssembly* b : groups[j]) rules.emplace_back(a, b, false, priority);
  }
  m_selfCollisionRuleIDs = m_universe->addCollisionRules(rules);
  m_selfCollisionRulesDirty = false;
}

// States.

KyAssemblyState* KyAssembly::createState() const {
  // The caller owns the result. Sub-assemblies aren't recorded, so each needs a state of its own.
  KyAssemblyState* state = new KyAssemblyState();
  state->m_assembly = const_cast<KyAssembly*>(this);
  state->selfCollide = m_selfCollide;
  for (KyPart* p : m_parts)
    if (p) state->partStates.push_back(p->createState());
  for (KyConstraint* c : m_constraints)
    if (c) state->constraintStates.push_back(c->createState());
  for (KyDynamicsExtension* e : m_extensions)
    if (e) state->extensionStates.push_back(e->createState());
  return state;
}

bool KyAssembly::restoreState(KyAssemblyState* state) {
  if (!state) return false;
  // Marks the rules stale only on a real change, which spares a rebuild when nothing differs.
  if (state->selfCollide != m_selfCollide) {
    m_selfCollide = state->selfCollide;
    markSelfCollisionDirty();
  }
  for (KyPartState* s : state->partStates) {
    KyPart* p = s ? s->getPart() : nullptr;
    // A part that has since moved to another assembly is left alone. Skipped entries don't alter
    // the result, which is false only for a null state.
    if (p && p->getAssembly() == this) p->restoreState(s);
  }
  // By the constraint each state was taken from, never by position: a constraint removed since
  // would shift every later state onto the wrong one.
  for (KyConstraintState* s : state->constraintStates) {
    KyConstraint* c = s ? s->getConstraint() : nullptr;
    if (c && c->getAssembly() == this) c->restoreState(s);
  }
  // Nothing here records attachment states, but a caller may fill the list.
  for (KyAttachmentState* s : state->attachmentStates) {
    KyAttachment* a = s ? s->getAttachment() : nullptr;
    if (a && a->getAssembly() == this) a->restoreState(s);
  }
  for (KyDynamicsExtensionState* s : state->extensionStates) {
    KyDynamicsExtension* e = s ? s->getExtension() : nullptr;
    if (e && e->getContainer() == this) e->restoreStateImpl(s);
  }
  return true;
}

// Observers.

void KyAssembly::registerObserver(KyAssemblyObserver* observer) {
  if (!observer) return;
  // The list is kept sorted by address so that a binary search finds duplicates here and the entry
  // in unregisterObserver. std::less is used because it orders unrelated pointers, which the
  // built-in operator doesn't promise.
  auto at = std::lower_bound(m_observers.begin(), m_observers.end(), observer, std::less<KyAssemblyObserver*>());
  if (at != m_observers.end() && *at == observer) return;
  // An observer follows one assembly at a time. This changes only the other assembly's list, so
  // the position found above stays valid.
  if (observer->m_assembly && observer->m_assembly != this) observer->m_assembly->unregisterObserver(observer);
  m_observers.insert(at, observer);
  observer->m_assembly = this;
}

void KyAssembly::unregisterObserver(KyAssemblyObserver* observer) {
  if (!observer) return;
  auto at = std::lower_bound(m_observers.begin(), m_observers.end(), observer, std::less<KyAssemblyObserver*>());
  if (at == m_observers.end() || *at != observer) return;
  m_observers.erase(at);
  observer->m_assembly = nullptr;
}

// Universe.

void KyAssembly::_setUniverse(KyUniverse* universe) {
  if (universe == m_universe) return;
  KyUniverse* previous = m_universe;
  // Switched before any member is told, so a nested call with the same universe ends at the first
  // test.
  m_universe = universe;
  onCollisionRuleContainerUniverseChanged(previous, universe);
  // The new universe has none of the self-collision rules yet; the next preStep there builds them.
  markSelfCollisionDirty();
  if (previous) {
    // The ids were given out by the previous universe, so they are withdrawn there and forgotten.
    previous->removeCollisionRules(m_selfCollisionRuleIDs);
    m_selfCollisionRuleIDs.clear();
    // Runs backwards by index, so a call that takes the current member out of the list doesn't
    // shift those still to come. With three parts i is 2, 1, 0, and an empty list never enters the
    // loop.
    for (size_t i = m_parts.size(); i-- > 0;) previous->removePart(m_parts[i]);
    for (size_t i = m_constraints.size(); i-- > 0;) previous->removeConstraint(m_constraints[i]);
    for (size_t i = m_subAssemblies.size(); i-- > 0;) previous->removeAssembly(m_subAssemblies[i]);
    for (size_t i = m_extensions.size(); i-- > 0;) previous->removeExtension(m_extensions[i]);
  }
  if (universe) {
    // Parts join before constraints, so a constraint finds the parts of this assembly already in
    // the universe.
    for (size_t i = 0; i < m_parts.size(); ++i) universe->addPart(m_parts[i]);
    for (size_t i = 0; i < m_constraints.size(); ++i) universe->addConstraint(m_constraints[i]);
    for (size_t i = 0; i < m_subAssemblies.size(); ++i) universe->addAssembly(m_subAssemblies[i]);
    for (size_t i = 0; i < m_extensions.size(); ++i) universe->addExtension(m_extensions[i]);
  }
}

// Container.

void KyAssemblyContainer::dirtyGeometriesOf(KyAssembly* assembly, bool keepMarked) {
  // Covers the assembly's direct parts only, not those of its sub-assemblies.
  for (KyPart* p : assembly->getParts())
    for (KyCollisionGeometry* g : p->getCollisionGeometries()) {
      // Used by the pass after a change of container: only geometries whose flag was cleared since
      // the first pass are reported again.
      if (keepMarked && g->hasDirtyFlag()) continue;
      g->setDirtyFlag();
      if (g->getUniverse()) g->getUniverse()->collisionGeometryDirty(g);
    }
}

KyAssemblyContainer::~KyAssemblyContainer() {
  // Copied because removeAssembly edits m_assemblies during the loop.
  const std::vector<KyAssembly*> held(m_assemblies);
  for (KyAssembly* assembly : held) {
    if (assembly->m_container != this) continue;
    // Named with its class because the derived part of the object is already gone when this
    // destructor runs.
    KyAssemblyContainer::removeAssembly(assembly);
  }
}

void KyAssemblyContainer::forget(KyAssembly* assembly) {
  // Only drops the list entry; the assembly's container pointer is left to the caller.
  m_assemblies.erase(std::remove(m_assemblies.begin(), m_assemblies.end(), assembly), m_assemblies.end());
}

void KyAssemblyContainer::addAssembly(KyAssembly* assembly) {
  if (!assembly) return;
  if (assembly->m_container && assembly->m_container != this) {
    KyAssemblyContainer* previous = assembly->m_container;
    previous->removeAssembly(assembly);
    // Makes sure the old list has no entry left, whatever removeAssembly did there.
    previous->forget(assembly);
  }
  // Marked once before the container changes and, where the flag has been cleared, once more after
  // it.
  dirtyGeometriesOf(assembly, false);
  assembly->m_container = this;
  // Adding an assembly again marks its geometries but doesn't list it twice.
  if (std::find(m_assemblies.begin(), m_assemblies.end(), assembly) == m_assemblies.end())
    m_assemblies.push_back(assembly);
  dirtyGeometriesOf(assembly, true);
}

void KyAssemblyContainer::removeAssembly(KyAssembly* assembly) {
  if (!assembly) return;
  dirtyGeometriesOf(assembly, false);
  // An assembly that now belongs to another container keeps that link.
  if (assembly->m_container == this) assembly->m_container = nullptr;
  forget(assembly);
  dirtyGeometriesOf(assembly, true);
}

}  // namespace Ky
