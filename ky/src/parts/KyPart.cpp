/*
 * Joins a pooled ZandBody to a mass model, collision geometries, constraints and a merge group,
 * and keeps them consistent as the host changes the part or a universe steps it. Host forces
 * gather in accumulators until _forwardForces hands them to the body that is solved, which in a
 * merged group is the root's; postStep then gives members their pose and velocity from that root.
 * Control changes wait behind a dirty flag until the part is in a universe. Edits of the mass
 * model sit between preMassPropertiesChange and postMassPropertiesChange, which carry the result
 * into the body. Automatic merge links are dropped when forces, constraints, moves or
 * accelerations disturb the rest they stand for.
 */
#include "Ky/parts/KyPart.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "Ky/responses/FrictionDirectionSubscriber.h"
#include "Ky/parts/KyAssembly.h"
#include "Ky/contacts/KyBridge.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/contacts/KyDynamicsContactInput.h"
#include "Ky/contacts/KyIntersect.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/contacts/KyCollisionPairRequest.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/geometry/KyOBB.h"
#include "Ky/parts/KyPartMergeData.h"
#include "Ky/universe/KySolverParameters.h"
#include "Ky/universe/KyUniverse.h"
#include "parts/KyAutoMergeTolerance.h"
#include "constraints/KyConstraintArguments.h"
#include "KyFoundation/KyEnumTable.h"
#include "KyPlatform/KyLog.h"
#include "ZanPool.h"
#include "ZancComposite.h"
#include "ZancModel.h"
#include "ZandBaseConstraint.h"
#include "ZancContact.h"
#include "ZandBody.h"
#include "ZandContact.h"
#include "ZandWorld.h"
#include "ZandsBodyDynamics.h"
#include "ZandcTypeTable.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyPart, KyBase)

namespace {

KySim::KyEnumTable::EnumType controlTypeTable() {
  KySim::KyEnumTable::EnumType t;
  t.setType(typeid(KyPart::EntityControlTypeEnum));
  t.setName("Ky::KyPart::EntityControlTypeEnum");
  t.addValueImpl(KyPart::kAnimated, "Animated");
  t.addValueImpl(KyPart::kDynamic, "Dynamic");
  t.addValueImpl(KyPart::kStatic, "Static");
  return t;
}

const KySim::KyEnum::Register controlTypeRegister(controlTypeTable());

// Every dynamic body sharing a record (a contact, a joint) with the body starts its still count
// afresh, asleep or not: after the host moves or removes the body, what it held must be stepped
// again, not put to sleep on the support it just lost.
void wakeNeighbours(ZandBody* body) {
  for (ZandConstraintNode* node = body->constraintNodes; node; node = node->next) {
    const ZandBaseConstraint* record = node->record;
    for (int32_t slot = 0; slot < ZandConstraintUsedSlots(record); ++slot) {
      // Empty slots and the body itself are passed over, as is a body with a control flag set,
      // since a dynamic body has none.
      ZandBody* other = record->bodies[slot];
      if (other && other != body && other->controlFlags == 0) ZandBodyWake(other, 1);
    }
  }
}

// The pool, its flag, the part count and the callback ids are shared by all parts of the process.
// The pool is made for the first part and goes with the last, once no record is in use.
ZanPool bodyPool;
bool bodyPoolMade = false;
uint32_t partCount = 0;
// Counting starts at 1 so that 0 can mean that nothing was registered.
int32_t nextCallbackId = 1;

// The pool goes once no record of it is in use: bodies may also be taken outside parts.
void releaseBodyPoolIfUnused() {
  if (bodyPoolMade && bodyPool.in_use == 0) {
    ZanPoolRelease(&bodyPool);
    bodyPoolMade = false;
  }
}

KyMath::Vector3T<double> vec3(const double* v) { return KyMath::Vector3T<double>(v[0], v[1], v[2]); }

void addTo(double* v, const KyMath::Vector3T<double>& a) {
  v[0] += a.x;
  v[1] += a.y;
  v[2] += a.z;
}

// p placed by the transform t (column by column).
KyMath::Vector3T<double> place(const double* t, const KyMath::Vector3T<double>& p) {
  return KyMath::Vector3T<double>(t[0] * p.x + t[4] * p.y + t[8] * p.z + t[12],
                                  t[1] * p.x + t[5] * p.y + t[9] * p.z + t[13],
                                  t[2] * p.x + t[6] * p.y + t[10] * p.z + t[14]);
}

// Turns a direction from part to world axes. The translation is left out, as a direction has no
// position.
KyMath::Vector3T<double> rotate(const double* t, const KyMath::Vector3T<double>& v) {
  return KyMath::Vector3T<double>(t[0] * v.x + t[4] * v.y + t[8] * v.z, t[1] * v.x + t[5] * v.y + t[9] * v.z,
                                  t[2] * v.x + t[6] * v.y + t[10] * v.z);
}

// The transposed rotation, which undoes rotate as long as the axes are orthonormal.
KyMath::Vector3T<double> rotateBack(const double* t, const KyMath::Vector3T<double>& v) {
  return KyMath::Vector3T<double>(t[0] * v.x + t[1] * v.y + t[2] * v.z, t[4] * v.x + t[5] * v.y + t[6] * v.z,
                                  t[8] * v.x + t[9] * v.y + t[10] * v.z);
}

// Transposes the rotation and turns the negated translation by it: a pure shift by (1, 2, 3)
// becomes one by (-1, -2, -3). The input is still read after out has been partly written, so the
// two must be different arrays.
void rigidInverse(const double m[16], double out[16]) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) out[4 * c + r] = m[4 * r + c];
  out[3] = out[7] = out[11] = 0.0;
  for (int r = 0; r < 3; ++r) out[12 + r] = -(m[4 * r] * m[12] + m[4 * r + 1] * m[13] + m[4 * r + 2] * m[14]);
  out[15] = 1.0;
}

// Relative comparison at 1e-14, or absolute when either value is about zero. At 1e6 a difference
// of 1e-9 is 1e-15 of the value and still counts as the same.
bool sameValue(double a, double b) {
  const double tol = 1e-14;
  const double d = std::fabs(a - b);
  if (std::fabs(a) <= tol || std::fabs(b) <= tol) return d <= tol;
  return d / std::fabs(a) <= tol && d / std::fabs(b) <= tol;
}

bool isFinitePositive(double m) { return std::isfinite(m) && m > 0.0; }

// A body integrates with the inverse mass and inertia: both must exist and be finite.
// The body solves with its mass and inertia plus the added mass (upper triangle taken, as the model
// stores it): the sum must be positive definite, or the part would accelerate against its push.
bool addedMassKeepsTheBodyPositive(const KyMassProperties& mp, const double tensor[6][6]) {
  // The lower triangle is not looked at, because the model does not store it.
  for (int i = 0; i < 6; ++i)
    for (int j = i; j < 6; ++j)
      if (!std::isfinite(tensor[i][j])) return false;
  return KyMassProperties::addedMassTensorValid(mp.getMass(), mp.getInertiaTensorLocal(), tensor);
}

bool usableByABody(const KyMassProperties& mp) {
  if (!isFinitePositive(mp.getMass())) return false;
  const KyMassProperties::Matrix3& inertia = mp.getInertiaTensorLocal();
  for (int i = 0; i < 3; ++i) {
    // The negated test refuses NaN as well as zero and negative moments.
    if (!(inertia[i][i] > 0.0)) return false;
    for (int j = 0; j < 3; ++j)
      if (!std::isfinite(inertia[i][j])) return false;
  }
  return true;
}

}  // namespace

// Makes the pool on first use; construct calls this ahead of ZandBodyCreate.
ZanPool* KyPart::_getBodyPool() {
  if (!bodyPoolMade) {
    ZanPoolInit(&bodyPool, 1000, static_cast<int32_t>(sizeof(ZandBody)), 0, 2.0f, 16);
    bodyPoolMade = true;
  }
  return &bodyPool;
}

bool KyPart::_hasBodyPool() { return bodyPoolMade; }

KyPart::KyPart() { construct(false, 0.0); }

// Zero mass gives an animated part, any other value a dynamic one. A negative or non-finite mass
// is then refused by setMass, and the part keeps the mass it had just before that call.
KyPart::KyPart(double mass) { construct(mass != 0.0, mass); }

void KyPart::construct(bool dynamic, double mass) {
  m_mergeLinks.max_load_factor(1.0f);
  m_mergeLinks.rehash(8);
  m_fluidData = new KyPartFluidData();
  // Remembered so that a failed construction releases the pool only if it was this one that made
  // it.
  const bool poolMadeHere = !bodyPoolMade;
  _getBodyPool();
  ++partCount;
  m_body = ZandBodyCreate();
  if (!m_body) {
    // Nothing of the part may stay behind: the construction cannot go on without a body.
    --partCount;
    if (partCount == 0 && poolMadeHere) releaseBodyPoolIfUnused();
    delete m_fluidData;
    m_fluidData = nullptr;
    LogError("KyPart::KyPart: Cannot create internal memory for the part [%s].\n", getName());
    throw std::runtime_error("KyPart::KyPart: Cannot create internal memory for the part.");
  }
  // Needs m_body in place, because the mass model keeps the address of the transform inside it.
  m_massProperties = new KyMassProperties(*this);
  const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  setMassAndInertia(1.0, identity);
  // The contact hook gets a body and finds its part through this pointer.
  m_body->ownerPart = this;
  setSolverGroup(0);
  // Control has to be set before the mass, since setMass ignores a part that is not dynamic.
  // _setControl is called directly because setControl would skip a type equal to the present one.
  if (dynamic) {
    _setControl(kDynamic);
    setMass(mass);
  } else {
    _setControl(kAnimated);
  }
}

namespace {
// Counts the parts that merge automatically or have a friction direction subscriber. A part with
// both reasons counts once.
std::atomic<int32_t> gPartsAnsweringBeyond{0};

// Keeps the count of parts answering beyond their contacts as one of its two reasons changes.
void countBeyond(bool before, bool after) {
  // Callers pass the combined state before and after: a merging part that gains a subscriber goes
  // from true to true and the count stays.
  if (before != after) gPartsAnsweringBeyond.fetch_add(after ? 1 : -1, std::memory_order_relaxed);
}
}  // namespace

int32_t KyPart::_partsAnsweringBeyondContacts() { return gPartsAnsweringBeyond.load(std::memory_order_relaxed); }

// Takes the part apart from the outside in: links, callbacks, geometries, assembly and universe,
// merge group, constraints, and the body last, since the steps before it still reach through it.
KyPart::~KyPart() {
  _removeAllAutoMergeLinks();
  m_shouldAutoUnmerge = false;
  m_autoUnmergeRequestSticky = false;
  // Moved out first: a callback may register or unregister others.
  std::vector<std::pair<int, std::function<void()>>> callbacks;
  callbacks.swap(m_destructionCallbacks);
  for (auto& callback : callbacks) callback.second();
  destroyCollisionGeometries();
  if (m_assembly) m_assembly->removePart(this);
  if (m_universe) m_universe->removePart(this);
  // With both locks set, _updateMass returns at once, so nothing below recomputes the mass of a
  // part being taken apart.
  m_lockCOM = m_lockInertia = true;
  // Deletes the subscriber and withdraws it as a reason for the count; the next line withdraws
  // automatic merging. For a part with both, this call leaves the count alone and the next lowers
  // it by one.
  setFrictionDirectionSubscriber(nullptr);
  countBeyond(m_autoMergeEnabled, false);
  m_autoMergeEnabled = false;
  if (m_mergeData) {
    KyPartMergeData* data = m_mergeData;
    delete data;  // removes its links and unmerges the part
    m_mergeData = nullptr;
  }
  // Emptying the slots is expected to take the constraint off the list through _removeConstraint.
  // One that names the part in no slot gets no such call, so it is popped here and the loop still
  // ends.
  while (!m_constraints.empty()) {
    KyConstraint* constraint = m_constraints.back();
    bool held = false;
    for (int slot = 0; slot < constraint->getMaxPartCount(); ++slot) {
      if (constraint->getPart(slot) == this) {
        constraint->setPart(slot, nullptr);
        held = true;
      }
    }
    if (!held) m_constraints.pop_back();
  }
  delete m_fluidData;
  delete m_massProperties;
  // From here on the body has no part. It is put to sleep, loses its constraints and leaves its
  // world before its memory goes back to the pool.
  m_body->ownerPart = nullptr;
  ZandBodySleep(m_body, 1);
  ZandBodyRemoveConstraints(m_body);
  ZandWorldRemoveBody(m_body);
  // The added mass is a record of its own, which returning the body to the pool would leave
  // behind.
  if (m_body->solver.addedMass) {
    ZandsAddedMassRecordFree(m_body->solver.addedMass);
    m_body->solver.addedMass = nullptr;
  }
  ZanPoolFree(&bodyPool, m_body);
  m_body = nullptr;
  if (--partCount == 0) releaseBodyPoolIfUnused();
}

// The body the solver moves: the group's root body for a merged part, the part's own otherwise.
ZandBody* KyPart::getRootZandBody() const { return m_body->rootBody ? m_body->rootBody : m_body; }

// A merged part behaves as its root does, whatever control was set on the part itself.
KyPart::EntityControlTypeEnum KyPart::getEffectiveControl() const {
  return m_mergeData ? m_mergeData->getRoot()->getPart()->m_appliedControl : m_appliedControl;
}

bool KyPart::isMergedNonRoot() const { return m_mergeData && !m_mergeData->isRoot(); }

// Control.

void KyPart::setControl(EntityControlTypeEnum type) {
  if (type != m_control) _setControl(type);
}

void KyPart::_setControl(EntityControlTypeEnum type) {
  // The call is reported but still goes through.
  if (m_universe && m_universe->getStepping())
    LogDebug("KyPart::setControl: cannot be called while stepping universe (check intersect subscribers).\n");
  // The root's motion and automatic links belong to the group, so they are reset there, even when
  // a member changes its control.
  KyPart* root = getMergeRoot();
  ZandBodyResetDynamics(root->m_body);
  root->_removeAllAutoMergeLinks();
  root->m_shouldAutoUnmerge = false;
  root->m_autoUnmergeRequestSticky = false;
  // Getters see the new type at once, while the body follows in _updateControl. Outside a universe
  // that call does nothing and the flag stays set until setUniverse or preStep applies it.
  m_appliedControl = m_control = type;
  m_controlDirty = true;
  _updateControl();
}

// m_control keeps the type the host asked for, so that _updateControl can return to it once the
// part is no longer frozen.
void KyPart::freeze(bool frozen) {
  if (m_frozen == frozen) return;
  m_frozen = frozen;
  m_appliedControl = kStatic;
  m_controlDirty = true;
  _updateControl();
}

void KyPart::_updateControl() {
  if (!m_controlDirty || !m_universe) return;
  _applyControl(m_frozen ? kStatic : m_control);
  // The group decides its control from its members' applied types, so this has to follow
  // _applyControl.
  if (isMerged()) m_mergeData->recomputeMergeControlState();
  m_controlDirty = false;
}

void KyPart::_applyControl(EntityControlTypeEnum type) {
  m_appliedControl = type;
  if (m_universe) m_universe->_autoMergeInputsChanged();
  switch (type) {
    case kAnimated:
      _freeze(false);
      ZandBodySetKinematic(m_body);
      ZandBodySleep(m_body, 1);
      break;
    case kDynamic:
      _freeze(false);
      // Non-zero flags mean the body was kinematic until now. The flags are cleared in both the
      // body and its solver record, and its constraints are told, since they now act on a body
      // that can move.
      if (m_body->controlFlags != 0) {
        m_body->controlFlags = 0;
        ZandBodyWake(m_body, 1);
        m_body->solver.flags &= ~static_cast<uint32_t>(kZandsBodyKinematic);
        ZandBodyNotifyConstraints(m_body);
      }
      // Geometries added while the part was not dynamic did not change its mass; _updateMass
      // catches up on them here.
      if (!m_collisionGeometries.empty()) _updateMass();
      // A member's own body is not the one being solved, so the group's root is woken in its
      // place.
      if (isMergedNonRoot())
        getMergeRoot()->wakeDynamics(true);
      else if (m_body->stillCounter == -1)
        ZandBodyWake(m_body, 1);
      break;
    case kStatic:
      // Static is kinematic and asleep first, then frozen; _freeze adds its flags and marks the
      // geometries.
      ZandBodySetKinematic(m_body);
      ZandBodySleep(m_body, 1);
      _freeze(true);
      break;
  }
}

// Marks the geometries in any case, but changes the body's flags only inside a universe. Both
// directions first look at the present flag, so a repeated call does not notify the constraints
// again.
void KyPart::_freeze(bool frozen) {
  if (m_universe && m_universe->getStepping())
    LogDebug("KyPart::_freeze: cannot be called while stepping universe (check intersect subscribers).\n");
  for (KyCollisionGeometry* g : m_collisionGeometries) g->setStatic(frozen);
  if (!m_universe) return;
  if (frozen) {
    if (!(m_body->controlFlags & kZandBodyFrozen)) {
      ZandBodySleep(m_body, 0);
      m_body->solver.flags |= kZandsBodyFrozen;
      m_body->controlFlags |= kZandBodyFrozen;
      ZandBodyNotifyConstraints(m_body);
    }
    return;
  }
  if (m_body->controlFlags & kZandBodyFrozen) {
    m_body->controlFlags &= ~kZandBodyFrozen;
    // The body is woken only when frozen was its last flag; one that is still kinematic stays
    // asleep.
    if (m_body->controlFlags == 0) {
      ZandBodyWake(m_body, 0);
      ZandBodyResetDynamics(m_body);
    }
    m_body->solver.flags &= ~static_cast<uint32_t>(kZandsBodyFrozen);
    ZandBodyNotifyConstraints(m_body);
  }
  if (rootIsDynamic()) wake();
}

// What waking means depends on the control: a dynamic part wakes its body, an animated one wakes
// what is connected to it, a static one does nothing. A merged member passes the call to its root.
void KyPart::wake() {
  if (isMergedNonRoot()) {
    getMergeRoot()->wakeDynamics(true);
    return;
  }
  switch (m_appliedControl) {
    case kDynamic:
      // A count of -1 marks a body out of the active list; waking one that is already listed is
      // avoided.
      if (m_body->stillCounter == -1) ZandBodyWake(m_body, 1);
      break;
    case kAnimated:
      ZandBodyWakeConnected(m_body);
      break;
    case kStatic:
      break;
  }
}

// Starts the still count over for an awake body. A sleeping one keeps its -1, as a 0 would make it
// look awake while it is not in the active list.
void KyPart::resetStillCounterWhenActive() {
  ZandBody* root = getRootZandBody();
  if (rootIsDynamic() && root->stillCounter != -1) root->stillCounter = 0;
}

// Per-step hooks.

void KyPart::preStep() {
  // Applies a control change that was still waiting, before the step reads the part's type.
  _updateControl();
  if (m_kinematicMoveSteps > 0) {
    // A kinematic part the host moved last step and not since stands still: kept, the move's
    // velocities would go on pushing what it carries or holds.
    if (m_appliedControl != kAnimated) {
      m_kinematicMoveSteps = 0;
    } else if (--m_kinematicMoveSteps == 0) {
      // A timed kinematic move sets the counter to 2. The first preStep lowers it to 1 and the
      // step uses the move's velocities; the second, without a new move, reaches 0 and clears
      // them.
      double* velocity = m_body->solver.velocity;
      velocity[0] = velocity[1] = velocity[2] = 0.0;
      velocity[4] = velocity[5] = velocity[6] = 0.0;
    }
  }
  if (m_appliedControl != kDynamic) return;
  // Keeps what was applied in this step, because postStep clears the originals. Force sits at
  // entries 0 to 2, torque at 4 to 6.
  std::memcpy(m_body->externalForceCopy, m_body->solver.externalForce, 3 * sizeof(double));
  std::memcpy(m_body->externalTorqueCopy, m_body->solver.externalForce + 4, 3 * sizeof(double));
}

void KyPart::_forwardForces() {
  // Nothing to hand on: the body, which a pool thread may have written last, is not touched.
  const Vector3 zero;
  if (m_forceAccumulator == zero && m_torqueAccumulator == zero && m_impulseAccumulator == zero &&
      m_angularImpulseAccumulator == zero)
    return;
  if (rootIsDynamic() && isMerged()) {
    // The group turns about its own centre of mass.
    const KyPart* root = getMergeRoot();
    // Moving a force from the member's centre to the group's adds the torque d x F: a force of (0,
    // 10, 0) at d = (2, 0, 0) adds (0, 0, 20). Impulses are treated alike.
    const Vector3 d = worldCenterOfMass() - root->getMergedMassProperties().getCOMPositionAbsolute();
    ZandBody* body = root->m_body;
    double* f = body->solver.externalForce;
    addTo(f, m_forceAccumulator);
    addTo(f + 4, d.cross(m_forceAccumulator) + m_torqueAccumulator);
    addTo(body->pendingLinearImpulse, m_impulseAccumulator);
    addTo(body->pendingAngularImpulse, d.cross(m_impulseAccumulator) + m_angularImpulseAccumulator);
    body->pendingImpulse = 1;
  } else if (rootIsDynamic()) {
    double* f = m_body->solver.externalForce;
    addTo(f, m_forceAccumulator);
    addTo(f + 4, m_torqueAccumulator);
    addTo(m_body->pendingLinearImpulse, m_impulseAccumulator);
    addTo(m_body->pendingAngularImpulse, m_angularImpulseAccumulator);
    m_body->pendingImpulse = 1;
  }
  // Cleared even when the root is not dynamic, so a push on an animated or static part is dropped
  // and does not wait for a later change of control.
  m_forceAccumulator = m_torqueAccumulator = m_impulseAccumulator = m_angularImpulseAccumulator = Vector3();
}

void KyPart::postStep() {
  // Comes first, because the geometries and the accelerations below depend on the pose a member
  // takes from its root.
  _updateFromMergeParent();
  // Geometries placed off the part's origin keep a world transform of their own, else refreshed
  // only by the next collision pass: between steps they would report where the part was.
  if (m_appliedControl != kStatic) updateGeometryTransforms();
  if (m_appliedControl != kDynamic) return;
  m_fluidData->update(getLinearAcceleration(), getAngularAcceleration());
  // Forces last for one step: a steady push has to be added again before each one. The velocity
  // and the entries between the two vectors are left alone.
  double* f = m_body->solver.externalForce;
  std::memset(f, 0, 3 * sizeof(double));
  std::memset(f + 4, 0, 3 * sizeof(double));
}

// Solver group.

void KyPart::setSolverGroup(int group) {
  // Compared with the group in force after the change, which in a merged group may differ from the
  // one asked for.
  const int before = getEffectiveSolverGroup();
  getRootZandBody()->solver.solverGroup = group;
  m_solverGroup = group;
  if (m_universe) m_universe->getSolverParameters(group);
  // The group chooses its solver group from its members and may overwrite what was written to the
  // root above.
  if (m_mergeData) m_mergeData->recomputeMergeSolverGroup();
  // Asleep, the part rests where its old group's compliance held it, and would keep that rest
  // under the new group's until something else woke it.
  const int after = getEffectiveSolverGroup();
  if (m_universe && after != before && rootIsDynamic()) {
    const ZandWorld* world = m_universe->getZandWorld();
    // A sleeping part is woken only if the two groups yield differently under load; with the same
    // compliance its rest position still holds.
    const ZandStepConstants& from = ZandWorldGroupConstants(world, before);
    if (!ZandStepConstantsSameCompliance(from, ZandWorldGroupConstants(world, after))) wake();
  }
}

int KyPart::getEffectiveSolverGroup() const { return getRootZandBody()->solver.solverGroup; }

void KyPart::setMergedSolverGroup(int group) const { getRootZandBody()->solver.solverGroup = group; }

// Writes the part's own body, where setMergedSolverGroup writes the root's.
void KyPart::_applySolverGroup(int group) { m_body->solver.solverGroup = group; }

int KyPart::getLastPartitionIndex() const { return getRootZandBody()->partition; }

// Constraints and callbacks.

void KyPart::_addConstraint(KyConstraint* constraint) {
  // A constraint may hold the part in two slots and so be added twice; it is listed once.
  if (std::find(m_constraints.begin(), m_constraints.end(), constraint) == m_constraints.end())
    m_constraints.push_back(constraint);
  if (rootIsDynamic()) {
    wake();
    // A new constraint can pull the part off what it rests on, so its automatic links are to end
    // at the next _computeAutoMerge.
    m_shouldAutoUnmerge = true;
  }
}

void KyPart::_removeConstraint(KyConstraint* constraint) {
  auto it = std::find(m_constraints.begin(), m_constraints.end(), constraint);
  if (it != m_constraints.end()) {
    // Counts the slots that still name this part, the one being emptied among them. At 1 this is
    // the last hold and the constraint leaves the list; at 2 it stays for the other slot.
    int holding = 0;
    for (int slot = 0; slot < constraint->getMaxPartCount(); ++slot) holding += constraint->getPart(slot) == this;
    if (holding == 1) m_constraints.erase(it);
  }
  wake();
  m_shouldAutoUnmerge = true;
}

// Returns the id needed to unregister, or 0 for an empty function, which is not stored.
int KyPart::registerDestructionCallback(const std::function<void()>& f) {
  if (!f) return 0;
  const int id = nextCallbackId++;
  m_destructionCallbacks.emplace_back(id, f);
  return id;
}

// An id that is not registered, 0 included, changes nothing.
void KyPart::unregisterDestructionCallback(int id) {
  m_destructionCallbacks.erase(std::remove_if(m_destructionCallbacks.begin(), m_destructionCallbacks.end(),
                                              [id](const auto& c) { return c.first == id; }),
                               m_destructionCallbacks.end());
}

// Transforms.

const KyTransform& KyPart::getTransform() const { return *reinterpret_cast<const KyTransform*>(m_body->partTransform); }

// Points into the body, so the values change under the caller as the part moves.
const double* KyPart::getTransformPtr() const { return m_body->partTransform; }

void KyPart::getTransform(double out[4][4]) const { std::memcpy(out, m_body->partTransform, 16 * sizeof(double)); }

const KyPart::Vector3& KyPart::getPosition() const {
  return *reinterpret_cast<const Vector3*>(m_body->partTransform + 12);
}

void KyPart::getPosition(double out[3]) const { std::memcpy(out, m_body->partTransform + 12, 3 * sizeof(double)); }

void KyPart::getOrientationQuaternion(double q[4]) const {
  std::memcpy(q, m_body->solver.orientation, 4 * sizeof(double));
}

void KyPart::getOrientationEulerAngles(double angles[3], KyEulerAngles::eEulerOrder order) const {
  KyEulerAngles e;
  e.fromMatrix44(reinterpret_cast<const double(*)[4]>(m_body->partTransform), order);
  angles[0] = e.a0, angles[1] = e.a1, angles[2] = e.a2;
}

void KyPart::setOrientationEulerAngles(double a1, double a2, double a3, KyEulerAngles::eEulerOrder order) {
  // Starts from the present transform so that the part keeps its position while the angles replace
  // the rotation.
  KyTransform t = getTransform();
  KyEulerAngles(a1, a2, a3, order).toMatrix44(reinterpret_cast<double(*)[4]>(t.data()));
  setTransform(t);
}

void KyPart::setOrientationEulerAngles(const double angles[3], KyEulerAngles::eEulerOrder order) {
  setOrientationEulerAngles(angles[0], angles[1], angles[2], order);
}

void KyPart::updateGeometryTransforms() {
  for (KyCollisionGeometry* g : m_collisionGeometries) g->updateAbsoluteTransform();
}

void KyPart::setTransform(const KyTransform& t) {
  // The loops below leave out entries 3, 7, 11 and 15, the fixed last row of a rigid transform.
  const double* now = m_body->partTransform;
  const double* to = t.data();
  // A pose with a non-number would spread through every contact and joint of the part.
  for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14}) {
    if (!std::isfinite(to[i])) {
      LogDebug("KyPart::setTransform: transform not finite.\n");
      return;
    }
  }
  // Setting the pose the part already has, up to rounding, does nothing: no link is broken and
  // nothing wakes.
  bool same = true;
  for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14}) same = same && sameValue(now[i], to[i]);
  if (same) return;
  // What the part rested on does not hold it where it goes: its automatic links end, else it
  // would rejoin, at its new place, parts it no longer touches.
  if (!m_mergeLinks.empty()) _removeAllAutoMergeLinks();
  // A merged part leaves its group, moves, and joins it again at its new place.
  KyPart* rejoin = m_mergeData ? m_mergeData->unMerge(true)->getPart() : this;
  // Called while the contact records of the old place still exist, as these are how the neighbours
  // are found.
  wakeNeighbours(m_body);
  // A frozen part is released for the move and frozen again at its new place, so its body and
  // geometries are updated as movable ones and then marked static once more.
  if (m_frozen || m_control == kStatic) {
    _freeze(false);
    std::memcpy(m_body->partTransform, to, 16 * sizeof(double));
    ZandBodyUpdateTransform(m_body);
    updateGeometryTransforms();
    _freeze(true);
  } else {
    std::memcpy(m_body->partTransform, to, 16 * sizeof(double));
    ZandBodyUpdateTransform(m_body);
    updateGeometryTransforms();
    wake();
    resetStillCounterWhenActive();
  }
  // Joining last lets the group record the part at its new place. A part that was in no group has
  // rejoin equal to this, and merge returns at once.
  merge(rejoin, this);
}

void KyPart::setPosition(const double p[3]) { setPosition(p[0], p[1], p[2]); }

void KyPart::setPosition(double x, double y, double z) {
  KyTransform t = getTransform();
  t.setTranslation(Vector3(x, y, z));
  setTransform(t);
}

void KyPart::setOrientationQuaternion(double w, double x, double y, double z) {
  double q[4] = {w, x, y, z};
  setOrientationQuaternion(q);
}

// Scales the caller's own array to unit length when it is off by more than 1e-7: (2, 0, 0, 0) has
// a squared length of 4 and becomes (1, 0, 0, 0). A quaternion the argument check refuses changes
// nothing.
void KyPart::setOrientationQuaternion(double q[4]) {
  if (!KyConstraintArguments::quaternion("KyPart", "setOrientationQuaternion", q[0], q[1], q[2], q[3])) return;
  const double qq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  if (std::fabs(qq - 1.0) > 1e-7 && qq > 0.0) {
    const double n = std::sqrt(qq);
    for (int i = 0; i < 4; ++i) q[i] /= n;
  }
  KyTransform t = getTransform();
  t.setRotation(KyTransform::Quaternion(q[0], q[1], q[2], q[3]));
  setTransform(t);
}

// Moves an animated or static part, and its whole group, to a pose either at once or over dt. The
// static case is unfrozen around the move and frozen again afterwards.
void KyPart::setTransformKinematic(const KyTransform& t, double dt) {
  KyPart* root = getMergeRoot();
  const EntityControlTypeEnum s = root->m_appliedControl;
  if (root != this) {
    // The whole group makes the same motion.
    if (s == kStatic) _freeze(false);
    KyTransform d;
    // The motion from the present pose to t is applied to the root as well. Without rotation, a
    // member going from x = 3 to x = 5 takes a root at x = 1 to x = 3.
    d.compoundInverseFirstThenSecond(getTransform(), t);
    KyTransform target = root->getTransform();
    target.postCompound(d);
    // Removes the drift that compounding leaves in the rotation, which would otherwise grow from
    // one move to the next.
    target.makeOrthonormal(0);
    // The root is its own merge root, so the call goes one level deep and takes the other branch.
    root->setTransformKinematic(target, dt);
    if (s == kStatic) _freeze(true);
    return;
  }
  if (s == kStatic) _freeze(false);
  if (dt == 0.0) {
    // Placed as by setTransform: what rested on the part is stepped again, a static part's too.
    wakeNeighbours(m_body);
    std::memcpy(m_body->partTransform, t.data(), 16 * sizeof(double));
    ZandBodyUpdateTransform(m_body);
    updateGeometryTransforms();
    wake();
    resetStillCounterWhenActive();
  } else {
    ZandBodyMoveTo(m_body, t.data(), dt);
    updateGeometryTransforms();
    // Two preSteps: the first lets the move's velocities act, the second clears them unless the
    // host moves the part again.
    m_kinematicMoveSteps = dt > 0.0 ? 2 : 0;
  }
  if (s == kStatic) _freeze(true);
  if (m_mergeData) {
    // The root has moved but the members have not; they take their new pose and velocity from it
    // here instead of waiting for postStep.
    for (KyPartMergeData* c = m_mergeData->getFirstChild(); c; c = c->getNextSibling()) {
      KyPart* child = c->getPart();
      if (s == kStatic) child->_freeze(false);
      child->_updateFromMergeParent();
      if (s == kStatic) child->_freeze(true);
    }
  }
}

void KyPart::setPositionKinematic(const double p[3], double dt) {
  KyTransform t = getTransform();
  t.setTranslation(Vector3(p[0], p[1], p[2]));
  setTransformKinematic(t, dt);
}

// Velocities and accelerations.

// A velocity given to a sleeping part wakes it, as a force does: asleep, it would keep the value
// without moving.
void KyPart::setLinearVelocity(const Vector3& v) {
  wake();
  m_kinematicMoveSteps = 0;  // the host's own velocity holds
  m_body->solver.velocity[0] = v.x, m_body->solver.velocity[1] = v.y, m_body->solver.velocity[2] = v.z;
}

void KyPart::setAngularVelocity(const Vector3& w) {
  wake();
  m_kinematicMoveSteps = 0;
  m_body->solver.velocity[4] = w.x, m_body->solver.velocity[5] = w.y, m_body->solver.velocity[6] = w.z;
}

// One array holds both velocities: the linear one from entry 0, the angular one from entry 4.
KyPart::Vector3 KyPart::getLinearVelocity() const { return vec3(m_body->solver.velocity); }
KyPart::Vector3 KyPart::getAngularVelocity() const { return vec3(m_body->solver.velocity + 4); }
const double* KyPart::getLinearVelocityPtr() const { return m_body->solver.velocity; }
const double* KyPart::getAngularVelocityPtr() const { return m_body->solver.velocity + 4; }

KyPart::Vector3 KyPart::getAngularMomentum() const {
  // A member has no momentum of its own to report and returns that of its whole group.
  if (isMergedNonRoot()) return getMergeRoot()->getAngularMomentum();
  if (m_appliedControl != kDynamic) return Vector3();
  return vec3(m_body->solver.momentum + 4);
}

// Any member of a group returns the energy of the whole group, so a total over several parts has
// to count each group once.
double KyPart::getKineticEnergy() const { return rootIsDynamic() ? ZandBodyGetKineticEnergy(getRootZandBody()) : 0.0; }

KyPart::Vector3 KyPart::getLinearVelocityAtAbsolutePosition(const Vector3& p) const {
  const double point[3] = {p.x, p.y, p.z};
  double out[3];
  // Reads the part's own body, whose velocity _updateFromMergeParent keeps current for a member;
  // accelerations are read from the root instead.
  ZandBodyGetVelocityAtPoint(m_body, point, out);
  return vec3(out);
}

KyPart::Vector3 KyPart::getLinearVelocityAtRelativePosition(const Vector3& r) const {
  return getLinearVelocityAtAbsolutePosition(place(m_body->partTransform, r));
}

KyPart::Vector3 KyPart::getLinearAcceleration() const {
  if (!isMergedNonRoot()) return vec3(m_body->solver.acceleration);
  // The solver writes accelerations to the root's body, so a member's is worked out from the
  // root's motion at the member's centre of mass.
  return getLinearAccelerationAtAbsolutePosition(worldCenterOfMass());
}

KyPart::Vector3 KyPart::getLinearAccelerationAtAbsolutePosition(const Vector3& p) const {
  const double point[3] = {p.x, p.y, p.z};
  double out[3];
  ZandBodyGetAccelerationAtPoint(getRootZandBody(), point, out);
  return vec3(out);
}

KyPart::Vector3 KyPart::getLinearAccelerationAtRelativePosition(const Vector3& r) const {
  return getLinearAccelerationAtAbsolutePosition(place(m_body->partTransform, r));
}

KyPart::Vector3 KyPart::getAngularAcceleration() const { return vec3(getRootZandBody()->solver.acceleration + 4); }

void KyPart::setLinearVelocityDamping(double d) { m_body->solver.linearDamping = d; }
double KyPart::getLinearVelocityDamping() const { return m_body->solver.linearDamping; }
void KyPart::setAngularVelocityDamping(double d) { m_body->solver.angularDamping = d; }
double KyPart::getAngularVelocityDamping() const { return m_body->solver.angularDamping; }

// Forces.

void KyPart::addForce(const Vector3& f) {
  // Acts at the part's centre of mass and waits in the accumulator until _forwardForces. Waking
  // matters because a sleeping body would not be stepped, and the request ends automatic links
  // that would hold the part against the push.
  m_forceAccumulator += f;
  wake();
  m_shouldAutoUnmerge = true;
}

void KyPart::addTorque(const Vector3& t) {
  m_torqueAccumulator += t;
  wake();
  m_shouldAutoUnmerge = true;
}

void KyPart::addImpulse(const Vector3& j) {
  m_impulseAccumulator += j;
  wake();
  m_shouldAutoUnmerge = true;
}

void KyPart::accumulateForce(const Vector3& f, const Vector3& p, bool impulse) {
  // The arm runs from the centre of mass to the point of attack. A force of (0, 0, 5) two units
  // along x adds a torque of (0, -10, 0).
  const Vector3 arm = p + worldCenterOfMass() * -1.0;
  if (impulse) {
    m_impulseAccumulator += f;
    m_angularImpulseAccumulator += arm.cross(f);
  } else {
    m_forceAccumulator += f;
    m_torqueAccumulator += arm.cross(f);
  }
  wake();
  m_shouldAutoUnmerge = true;
}

void KyPart::addForceAtAbsolutePosition(const Vector3& f, const Vector3& p) { accumulateForce(f, p, false); }
void KyPart::addImpulseAtAbsolutePosition(const Vector3& j, const Vector3& p) { accumulateForce(j, p, true); }
// The point is given in part coordinates and placed in the world at the time of the call; the
// force is in world axes.
void KyPart::addForceAtRelativePosition(const Vector3& f, const Vector3& r) {
  accumulateForce(f, place(m_body->partTransform, r), false);
}
void KyPart::addImpulseAtRelativePosition(const Vector3& j, const Vector3& r) {
  accumulateForce(j, place(m_body->partTransform, r), true);
}
// Here the force too is in part axes. It is turned once, now, and does not follow the part if it
// rotates later.
void KyPart::addRelativeForceAtRelativePosition(const Vector3& f, const Vector3& r) {
  addForceAtRelativePosition(rotate(m_body->partTransform, f), r);
}
void KyPart::addRelativeImpulseAtRelativePosition(const Vector3& j, const Vector3& r) {
  addImpulseAtRelativePosition(rotate(m_body->partTransform, j), r);
}

KyPart::Vector3 KyPart::getLastForce() const { return m_body ? vec3(m_body->lastAppliedForce) : Vector3(); }
KyPart::Vector3 KyPart::getLastTorque() const { return m_body ? vec3(m_body->lastAppliedTorque) : Vector3(); }

// Fast spin axis and inertia switches.

namespace {
void applyFastSpinAxis(ZandBody* body, bool enabled, const KyMath::Vector3T<double>& axis) {
  if (!enabled) {
    body->solver.flags &= ~static_cast<uint32_t>(kZandsBodyFastSpinAxis);
    return;
  }
  body->solver.flags |= kZandsBodyFastSpinAxis;
  // The solver gets a unit axis: (0, 3, 4) becomes (0, 0.6, 0.8). An axis without length falls
  // back to x, which avoids a division by zero.
  const double n = std::sqrt(axis.dot(axis));
  double* a = body->solver.spinAxis;
  if (n > 0.0) {
    a[0] = axis.x / n, a[1] = axis.y / n, a[2] = axis.z / n;
  } else {
    a[0] = 1.0, a[1] = 0.0, a[2] = 0.0;
  }
  a[3] = 0.0;
}

void setBit(uint32_t& flags, uint32_t bit, bool on) { flags = on ? flags | bit : flags & ~bit; }
}  // namespace

void KyPart::setFastSpinAxisEnabled(bool enabled) {
  m_fastSpinAxisEnabled = enabled;
  applyFastSpinAxis(m_body, enabled, m_fastSpinAxisRelative);
}

void KyPart::setFastSpinAxisRelative(const Vector3& axis) {
  // Kept as given, not scaled, so the getter returns what the host set and enabling later can
  // start from it.
  m_fastSpinAxisRelative = axis;
  applyFastSpinAxis(m_body, m_fastSpinAxisEnabled, axis);
}

void KyPart::setFastSpinAxisAbsolute(const Vector3& axis) {
  // Converted with the orientation of this moment; from then on the axis is fixed in the part and
  // turns with it.
  setFastSpinAxisRelative(rotateBack(m_body->partTransform, axis));
}

KyPart::Vector3 KyPart::getFastSpinAxisAbsolute() const {
  return rotate(m_body->partTransform, m_fastSpinAxisRelative);
}

void KyPart::setGyroscopicStabilizationDisabled(bool disabled) {
  setBit(m_body->solver.flags, kZandsBodyNoGyroscopicStabilization, disabled);
}
bool KyPart::getGyroscopicStabilizationDisabled() const {
  return (m_body->solver.flags & kZandsBodyNoGyroscopicStabilization) != 0;
}
void KyPart::setSphericalInertiaEnabled(bool enabled) {
  setBit(m_body->solver.flags, kZandsBodySphericalInertia, enabled);
}
bool KyPart::getSphericalInertiaEnabled() const { return (m_body->solver.flags & kZandsBodySphericalInertia) != 0; }

// Sleep and wake.

void KyPart::wakeDynamics(bool wakeUp) {
  ZandBody* root = getRootZandBody();
  switch (m_appliedControl) {
    case kDynamic:
      if (!wakeUp)
        ZandBodySleep(root, 1);
      else if (root->stillCounter == -1)
        ZandBodyWake(root, 1);
      break;
    case kAnimated:
      ZandBodyWakeConnected(root);
      break;
    case kStatic:
      break;
  }
}

bool KyPart::isDynamicsAwake() const { return rootIsDynamic() && getRootZandBody()->stillCounter != -1; }

// An awake body counts up from 0; -1 marks one out of the active list. A count below 0 would
// reach -1 while the body is still listed: it would hang in the air, and a wake would list it
// twice. Such a count starts the body over instead.
void KyPart::setEnabledSteps(int n) {
  if (isDynamicsAwake()) getRootZandBody()->stillCounter = n < 0 ? 0 : n;
}

// Returns -1 while the body sleeps, otherwise the steps it has counted as still.
int KyPart::getEnabledSteps() const { return getRootZandBody()->stillCounter; }

bool KyPart::isMoving() const { return ZandBodyIsMoving(m_body) != 0; }

void KyPart::setAutoSleepThreshold(double linearSpeed, double linearAcceleration, double angularSpeed,
                                   double angularAcceleration, int stepLive) {
  // The order in the array is not that of the parameters: both speeds come first, then both
  // accelerations.
  double* t = m_body->sleepThresholds;
  t[0] = linearSpeed, t[1] = angularSpeed, t[2] = linearAcceleration, t[3] = angularAcceleration;
  m_body->minimumAwakeSteps = stepLive;
}

void KyPart::setAutoSleepLinearSpeedThreshold(double v) { m_body->sleepThresholds[0] = v; }
double KyPart::getAutoSleepLinearSpeedThreshold() const { return m_body->sleepThresholds[0]; }
void KyPart::setAutoSleepAngularSpeedThreshold(double v) { m_body->sleepThresholds[1] = v; }
double KyPart::getAutoSleepAngularSpeedThreshold() const { return m_body->sleepThresholds[1]; }
void KyPart::setAutoSleepLinearAccelerationThreshold(double v) { m_body->sleepThresholds[2] = v; }
double KyPart::getAutoSleepLinearAccelerationThreshold() const { return m_body->sleepThresholds[2]; }
void KyPart::setAutoSleepAngularAccelerationThreshold(double v) { m_body->sleepThresholds[3] = v; }
double KyPart::getAutoSleepAngularAccelerationThreshold() const { return m_body->sleepThresholds[3]; }
void KyPart::setAutoSleepStepLiveThreshold(int n) { m_body->minimumAwakeSteps = n; }
int KyPart::getAutoSleepStepLiveThreshold() const { return m_body->minimumAwakeSteps; }
void KyPart::enableSelectiveWakeUp(bool enabled) { m_body->individualSleep = enabled ? 1 : 0; }
bool KyPart::isSelectiveWakeUpEnabled() const { return m_body->individualSleep != 0; }
void KyPart::setSelectiveWakeUpThresholdScale(double scale) { m_body->wakeThresholdScale = scale; }
double KyPart::getSelectiveWakeUpThresholdScale() const { return m_body->wakeThresholdScale; }
void KyPart::setSelectiveWakeUpDepth(int depth) { m_body->wakeDepth = depth; }
int KyPart::getSelectiveWakeUpDepth() const { return m_body->wakeDepth; }

void KyPart::getDefaultAutoSleepParameters(double& linearSpeed, double& linearAcceleration, double& angularSpeed,
                                           double& angularAcceleration, int& stepLive) {
  const ZandBodySleepDefaults* d = ZandBodyGetSleepDefaults();
  linearSpeed = d->linearSpeed;
  linearAcceleration = d->linearAcceleration;
  angularSpeed = d->angularSpeed;
  angularAcceleration = d->angularAcceleration;
  stepLive = d->stepLive;
}

void KyPart::setDefaultAutoSleepParameters(double linearSpeed, double linearAcceleration, double angularSpeed,
                                           double angularAcceleration, int stepLive) {
  // Writes the shared defaults. Thresholds already stored in the bodies of existing parts are not
  // touched.
  ZandBodySleepDefaults* d = ZandBodyGetSleepDefaults();
  d->linearSpeed = linearSpeed;
  d->linearAcceleration = linearAcceleration;
  d->angularSpeed = angularSpeed;
  d->angularAcceleration = angularAcceleration;
  d->stepLive = stepLive;
}

void KyPart::getDefaultSelectiveWakeUpParameters(bool& enabled, double& scale, int& depth) {
  const ZandBodySleepDefaults* d = ZandBodyGetSleepDefaults();
  enabled = d->selectiveWakeUp != 0;
  scale = d->selectiveWakeUpScale;
  depth = d->selectiveWakeUpDepth;
}

void KyPart::setDefaultSelectiveWakeUpParameters(bool enabled, double scale, int depth) {
  ZandBodySleepDefaults* d = ZandBodyGetSleepDefaults();
  d->selectiveWakeUp = enabled ? 1 : 0;
  d->selectiveWakeUpScale = scale;
  d->selectiveWakeUpDepth = depth;
}

void KyPart::resetDynamics() {
  ZandBodyResetDynamics(m_body);
  // A reset part starts over: it keeps none of its resting links.
  _removeAllAutoMergeLinks();
  // The requests to unmerge go as well, since no link is left for them to act on.
  m_shouldAutoUnmerge = false;
  m_autoUnmergeRequestSticky = false;
}

void KyPart::resetVelocities() {
  ZandBody* root = getRootZandBody();
  std::memset(root->solver.velocity, 0, sizeof(root->solver.velocity));
  const KyPartMergeData* data = m_mergeData ? m_mergeData->getRoot() : nullptr;
  // The members carry copies of the group's motion, which would keep reporting the old velocities
  // until the next step.
  for (const KyPartMergeData* c = data ? data->getFirstChild() : nullptr; c; c = c->getNextSibling()) {
    ZandBody* b = c->getPart()->m_body;
    std::memset(b->solver.velocity, 0, sizeof(b->solver.velocity));
  }
}

// Mass.

void KyPart::setMass(double m) {
  // The mass setters silently leave a part alone that is not dynamic.
  if (m_control != kDynamic) return;
  if (!isFinitePositive(m)) {
    LogDebug("KyPart::setMass: Part %s must be set a mass larger than 0.\n", getName());
    return;
  }
  const double old = m_massProperties->getMass();
  // The same mass is no change, which spares the group a rebuild.
  if (m == old) return;
  preMassPropertiesChange();
  // The inertia grows with the mass: going from 2 to 6 multiplies the tensor by 3 and keeps its
  // shape. It must use the old mass, so it comes before setMass.
  m_massProperties->scaleInertiaTensor(m / old);
  m_massProperties->setMass(m);
  postMassPropertiesChange();
}

void KyPart::setMassAndInertia(double m, const double inertia[3][3]) {
  if (m_control != kDynamic) return;
  if (!isFinitePositive(m)) {
    LogDebug("KyPart::setMassAndInertia: Can't set mass to <= 0 for part %s.\n", getName());
    return;
  }
  for (int i = 0; i < 3; ++i) {
    if (!(inertia[i][i] > 0.0)) return;
    for (int j = 0; j < 3; ++j)
      if (!std::isfinite(inertia[i][j])) return;
  }
  preMassPropertiesChange();
  // Locked so that geometries added later do not replace the host's tensor. The lock on the centre
  // of mass stays as it is.
  m_lockInertia = true;
  m_massProperties->setMass(m);
  m_massProperties->setInertiaTensorLocal(inertia);
  postMassPropertiesChange();
}

// Takes over a complete model, for any control type, and locks it against the geometries. The
// model's numbers are read in this part's own frame.
void KyPart::setMassProperties(const KyMassProperties& mp) {
  preMassPropertiesChange();
  m_massProperties->copy(mp);
  m_lockCOM = m_lockInertia = true;
  postMassPropertiesChange();
}

void KyPart::setMassFromPart(const KyPart* other) {
  if (!other || other == this || m_control != kDynamic || other->m_control != kDynamic) return;
  preMassPropertiesChange();
  *m_massProperties = *other->m_massProperties;
  // The locks come along, so the part follows its geometries, or not, just as the other one does.
  m_lockCOM = other->m_lockCOM;
  m_lockInertia = other->m_lockInertia;
  postMassPropertiesChange();
}

// t places the given model in this part's coordinates. The result is no longer what the geometries
// give, hence the locks.
void KyPart::addMassProperties(const KyMassProperties& mp, const KyTransform& t) {
  m_lockCOM = m_lockInertia = true;
  if (&mp == m_massProperties) {
    LogDebug("KyMassProperties::addMassProperties: can't add self.\n");
    return;
  }
  preMassPropertiesChange();
  m_massProperties->_combineInertiaTensors(mp, &t, false);
  m_massProperties->_combineAddedMassTensors(mp, &t, false);
  postMassPropertiesChange();
}

void KyPart::subtractMassProperties(const KyMassProperties& mp, const KyTransform& t) {
  m_lockCOM = m_lockInertia = true;
  if (&mp == m_massProperties) {
    LogDebug("KyMassProperties::subtractMassProperties: can't subtract self.\n");
    return;
  }
  preMassPropertiesChange();
  m_massProperties->_combineInertiaTensors(mp, &t, true);
  m_massProperties->_combineAddedMassTensors(mp, &t, true);
  postMassPropertiesChange();
}

void KyPart::setCOMOffset(const double p[3]) { setCOMOffset(p[0], p[1], p[2]); }

void KyPart::setCOMOffset(double x, double y, double z) {
  if (m_control != kDynamic) return;
  // A centre the body cannot be placed at would spread NaN through the whole solve.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
    LogDebug("KyPart::setCOMOffset: Part %s must be given a finite centre of mass.\n", getName());
    return;
  }
  // Set before the change, so that a later geometry update leaves this centre in place.
  m_lockCOM = true;
  preMassPropertiesChange();
  m_massProperties->setCOMPositionLocal(Vector3(x, y, z));
  postMassPropertiesChange();
}

void KyPart::setCOMPosition(const double p[3]) {
  if (m_control != kDynamic) return;
  const double* t = m_body->partTransform;
  // The point is given in world coordinates: the part's origin is subtracted and the rest turned
  // back into part axes.
  const Vector3 local = rotateBack(t, Vector3(p[0] - t[12], p[1] - t[13], p[2] - t[14]));
  setCOMOffset(local.x, local.y, local.z);
}

void KyPart::setInertiaAndCOMFromGeometry(KyCollisionGeometry* geometry) {
  if (m_control != kDynamic || !geometry) return;
  m_lockCOM = m_lockInertia = true;
  double com[3];
  double inertia[3][3];
  // Uses the mass the part already has; the geometry contributes the centre and the distribution.
  // Both are locked so that they outlast changes to the other geometries.
  geometry->computeMassPropertiesFromMass(getMass(), com, inertia, nullptr);
  preMassPropertiesChange();
  m_massProperties->setInertiaTensorLocal(inertia);
  m_massProperties->setCOMPositionLocal(com);
  postMassPropertiesChange();
}

void KyPart::setAddedMassTensor(const double tensor[6][6]) {
  if (m_control != kDynamic) return;
  // Checked before anything is stored, so a refused tensor leaves the former one in force.
  if (!addedMassKeepsTheBodyPositive(*m_massProperties, tensor)) {
    LogDebug("KyPart::setAddedMassTensor: the added mass of part %s must be finite and leave a positive mass.\n",
             getName());
    return;
  }
  preMassPropertiesChange();
  m_massProperties->setAddedMassTensor(tensor);
  postMassPropertiesChange();
}

void KyPart::resetInertiaAndCOMFromCollisionGeometry() {
  if (m_control != kDynamic || m_collisionGeometries.empty()) return;
  // Gives up values set by the host and derives centre and inertia from the geometries again; the
  // mass stays.
  m_lockCOM = m_lockInertia = false;
  _updateMass();
}

void KyPart::lockMassProperties() { m_lockCOM = m_lockInertia = true; }

void KyPart::setLockCOM(bool lock) {
  if (lock == m_lockCOM) return;
  m_lockCOM = lock;
  // Releasing the lock recomputes at once, while setting it just keeps the present values.
  if (!lock) _updateMass();
}

void KyPart::setLockInertia(bool lock) {
  if (lock == m_lockInertia) return;
  m_lockInertia = lock;
  if (!lock) _updateMass();
}

const double* KyPart::getAddedMassTensor() const {
  return m_control == kDynamic ? m_massProperties->getAddedMassTensor() : nullptr;
}

// Sums the models of the dynamic parts reachable from this one over constraints and merge links,
// in this part's coordinates. An excluded part adds no mass, but the walk still goes on through
// it.
KyMassProperties KyPart::getConnectedMassProperties(const std::unordered_set<const KyPart*>& excluded) const {
  KyMassProperties sum(*this);
  std::unordered_set<const KyPart*> visited;
  std::vector<const KyPart*> stack{this};
  while (!stack.empty()) {
    const KyPart* part = stack.back();
    stack.pop_back();
    // A part that is not dynamic ends the walk, so two machines bolted to the same static floor
    // are not joined. The visited set ends loops and also drops the part itself, which its own
    // constraints push again.
    if (part->m_control != kDynamic || !visited.insert(part).second) continue;
    if (!excluded.count(part)) sum += *part->m_massProperties;
    // Pushed in reverse so the walk goes in constraint and slot order, then along the merge links
    // (parts held only by a link move as one with this part too).
    if (const KyPartMergeData* data = part->m_mergeData) {
      const std::vector<KyPartMerging::Link>& edges = data->getEdges();
      for (size_t e = edges.size(); e-- > 0;)
        stack.push_back(edges[e].part1 == part ? edges[e].part2 : edges[e].part1);
    }
    for (size_t c = part->m_constraints.size(); c-- > 0;) {
      const KyConstraint* constraint = part->m_constraints[c];
      for (int slot = constraint->getMaxPartCount(); slot-- > 0;)
        if (const KyPart* other = constraint->getPart(slot)) stack.push_back(other);
    }
  }
  return sum;
}

void KyPart::_updateMass() {
  if (!m_massProperties || m_control != kDynamic || m_collisionGeometries.empty()) return;
  // With both values locked, nothing computed below would be used.
  if (m_lockCOM && m_lockInertia) return;
  double frame[16];
  double inertia[9];
  double weight = 0.0;
  KyCollisionGeometry* const* first = &*m_collisionGeometries.begin();
  ZancCompositeComputeMassProperties(first, first + m_collisionGeometries.size(), frame, inertia, &weight);
  // Geometries without weight say nothing about the distribution; the present model stays.
  if (weight == 0.0) return;
  preMassPropertiesChange();
  if (!m_lockInertia) {
    const double m = m_massProperties->getMass();
    double scaled[3][3];
    // The composite's tensor is per unit mass, so it is multiplied by the part's own mass. For a
    // mass of 1 the product is skipped.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) scaled[i][j] = m == 1.0 ? inertia[3 * i + j] : inertia[3 * i + j] * m;
    m_massProperties->setInertiaTensorLocal(scaled);
    // A flat or thin shape can yield moments too uneven to solve with; they are brought into range
    // before the body sees them.
    m_massProperties->makeValidInertiaTensor();
  }
  if (!m_lockCOM) {
    KyTransform com;
    com.set(frame);
    m_massProperties->setCOMTransformLocal(com);
  }
  postMassPropertiesChange();
}

// Copies a mass model, the part's own or that of its group, into the solver's body. The centre of
// mass is applied even when mass or inertia are not usable.
void KyPart::_applyMassProperties(const KyMassProperties& mp) {
  ZandsBody& b = m_body->solver;
  // With its added mass the model must still leave the body a positive mass: a new mass or
  // inertia may undo what the added mass was checked against when it was set.
  const bool added = mp.getAddedMassTensorEnabled();
  const bool usable =
      usableByABody(mp) &&
      (!added || addedMassKeepsTheBodyPositive(mp, reinterpret_cast<const double(*)[6]>(mp.getAddedMassTensor())));
  if (usable) {
    const double m = mp.getMass();
    b.mass = m;
    b.inverseMass = 1.0 / m;
    // Mass and inverse mass are also kept in the spare fourth column of the world tensors, so the
    // four values have to change together.
    b.worldInertia[0][3] = m;
    b.worldInverseInertia[0][3] = 1.0 / m;
    ZandsBodySetInertiaTensor(&b, &mp.getInertiaTensorLocal()[0][0]);
  } else {
    // The model may be empty or massless on purpose (mass read by fluids, a model emptied by a
    // subtraction); the body keeps its last mass until a usable one comes.
    LogDebug("KyPart::_applyMassProperties: the mass model of part %s has no positive mass or inertia; "
             "the body keeps its last one.\n",
             getName());
  }
  if (!added) {
    // A model without added mass drops the body's record; an unusable model that has one leaves
    // the record as it is.
    if (b.addedMass) {
      ZandsAddedMassRecordFree(b.addedMass);
      b.addedMass = nullptr;
    }
  } else if (usable) {
    ZandsBodySetAddedMassTensor(&b, mp.getAddedMassTensor());
  }
  _applyCOMRelativeTM(mp);
}

void KyPart::_applyCOMRelativeTM(const KyMassProperties& mp) {
  // A member's body is not solved, so its offset stays and just the geometries are told.
  if (isMergedNonRoot()) {
    _updateCollisionGeometryCOMOffset();
    return;
  }
  const double* next = mp.getCOMTransformLocal().data();
  // D: the new centre-of-mass frame, then the inverse of the old one (the stored offset).
  double d[16];
  // Must run before comOffset is overwritten below, because it still holds the inverse of the old
  // centre-of-mass frame.
  ZanMatrix4Multiply(d, next, m_body->comOffset);
  bool identity = true;
  for (int i = 0; i < 16; ++i) identity = identity && std::fabs(d[i] - ((i % 5 == 0) ? 1.0 : 0.0)) <= 1e-14;
  if (!identity) {
    // Attachment positions are kept in the centre-of-mass frame: carry them into the new one so
    // the constraints keep their world points.
    double e[16];
    // e leads from the old centre-of-mass frame into the new one. When the centre moves from x = 0
    // to x = 1, an attachment at x = 3 becomes x = 2 and the same point in the part.
    rigidInverse(d, e);
    // The constraints of the members merged under this part are bound to this body too.
    const KyPartMergeData* firstChild =
        m_mergeData && m_mergeData->isRoot() ? m_mergeData->getFirstChild() : nullptr;
    // Whether the record came up before (c) in this part's list or in an earlier member's list:
    // a record listed twice, or by two members, moves once.
    auto seenBefore = [&](const KyPart* owner, size_t c, const ZandBaseConstraint* inner) {
      // Visits the owners in the same order as the loop below and stops at constraint c of the
      // given owner. Moving a record a second time would shift its attachment twice.
      const KyPart* p = this;
      const KyPartMergeData* next = firstChild;
      for (;;) {
        const size_t end = p == owner ? c : p->m_constraints.size();
        for (size_t k = 0; k < end; ++k)
          if (p->m_constraints[k]->getZanConstraint() == inner) return true;
        if (p == owner || !next) return false;
        p = next->getPart();
        next = next->getNextSibling();
      }
    };
    const KyPart* owner = this;
    const KyPartMergeData* member = firstChild;
    for (;;) {
      for (size_t c = 0; c < owner->m_constraints.size(); ++c) {
        ZandBaseConstraint* inner = owner->m_constraints[c]->getZanConstraint();
        if (!inner || seenBefore(owner, c, inner)) continue;
        for (int slot = 0; slot < ZandConstraintUsedSlots(inner); ++slot) {
          // The other slots belong to other bodies, whose centre of mass has not changed.
          if (inner->bodies[slot] != m_body) continue;
          double* frame = inner->core.attachmentFrames[slot];
          const double p[3] = {frame[12], frame[13], frame[14]};
          for (int r = 0; r < 3; ++r) frame[12 + r] = e[r] * p[0] + e[4 + r] * p[1] + e[8 + r] * p[2] + e[12 + r];
        }
      }
      if (!member) break;
      owner = member->getPart();
      member = member->getNextSibling();
    }
  }
  // The inverse is what gets stored, and the next change builds its difference from it. The update
  // that follows places the body's centre from the unchanged part transform.
  rigidInverse(next, m_body->comOffset);
  m_body->hasOffset = 1;
  ZandBodyUpdateTransform(m_body);
  _updateCollisionGeometryCOMOffset();
}

void KyPart::_updateCollisionGeometryCOMOffset() {
  for (KyCollisionGeometry* g : m_collisionGeometries) g->updateMassPropertiesCollisionGeometry();
}

// Collision geometries.

bool KyPart::addCollisionGeometry(KyCollisionGeometry* geometry) {
  if (!geometry) return false;
  if (geometry->isHole()) {
    LogDebug(
        "KyPart::addCollisionGeometry: hole collision geometries can only be added to a "
        "KyCompositeCollisionGeometry.\n");
    return false;
  }
  // A geometry the part already has is turned away here, before its owner or universe is touched.
  if (!m_collisionGeometries.insert(geometry).second) return false;
  // A geometry has one owner: it leaves the composite it was a piece of, or the other part.
  if (KyCompositeCollisionGeometry* composite = geometry->getParent()) composite->removeCollisionGeometry(geometry);
  if (geometry->m_part && geometry->m_part != this) geometry->m_part->removeCollisionGeometry(geometry);
  // The geometry may still be in a universe this part is not in; it leaves that one before it gets
  // its new owner.
  if (geometry->getUniverse() != m_universe) {
    if (geometry->getUniverse()) geometry->getUniverse()->removeCollisionGeometry(geometry);
  }
  geometry->setPart(this);
  if (m_universe && geometry->getUniverse() != m_universe) m_universe->addCollisionGeometry(geometry);
  // The group's body decides: a member's own body may sleep while its group moves.
  const EntityControlTypeEnum control = getEffectiveControl();
  const bool asleep = getRootZandBody()->stillCounter == -1;
  // Static for a static group, and also for a dynamic one that sleeps inside a universe, until its
  // root wakes.
  geometry->setStatic(control == kStatic || (control == kDynamic && asleep && m_universe));
  _updateMass();
  // A sleeping part gets no narrow phase against what it rests on: it wakes to take up its new
  // shape, as it does at a new pose.
  if (m_universe && rootIsDynamic()) wake();
  return true;
}

// Hands the geometry back to the caller, who then owns it. Null means that it was not one of this
// part's.
KyCollisionGeometry* KyPart::removeCollisionGeometry(KyCollisionGeometry* geometry) {
  if (!geometry || !m_collisionGeometries.erase(geometry)) return nullptr;
  geometry->setPart(nullptr);
  // When the last geometry goes, _updateMass finds nothing to compute from and the part keeps its
  // mass model.
  _updateMass();
  if (m_universe && geometry->getUniverse() == m_universe) m_universe->removeCollisionGeometry(geometry);
  return geometry;
}

// Null counts as done. A geometry of another part is neither removed nor deleted and gives false.
bool KyPart::destroyCollisionGeometry(KyCollisionGeometry* geometry) {
  if (!geometry) return true;
  if (removeCollisionGeometry(geometry) != geometry) return false;
  delete geometry;
  return true;
}

void KyPart::destroyCollisionGeometries() {
  const bool lockCOM = m_lockCOM, lockInertia = m_lockInertia;
  // With both locks on, deleting ten geometries does not recompute the mass ten times.
  m_lockCOM = m_lockInertia = true;
  // Each deletion takes the geometry out of the set.
  while (!m_collisionGeometries.empty()) delete m_collisionGeometries[m_collisionGeometries.size() - 1];
  // Restored through the setters; with the set empty by now, the update they trigger returns
  // without changing the model.
  if (!lockCOM) setLockCOM(false);
  if (!lockInertia) setLockInertia(false);
}

void KyPart::dirtyCollisionGeometries(bool keepMarked) {
  for (KyCollisionGeometry* g : m_collisionGeometries) {
    if (keepMarked && g->hasDirtyFlag()) continue;
    g->setDirtyFlag();
    if (g->getUniverse()) g->getUniverse()->collisionGeometryDirty(g);
  }
}

void KyPart::setAssembly(KyAssembly* assembly) {
  // Marked once while the part still has its old assembly and, after the change, again where the
  // mark is gone by then.
  dirtyCollisionGeometries();
  m_assembly = assembly;
  dirtyCollisionGeometries(true);
}

KyMath::BoundingBoxT<double> KyPart::getBoundingBox() const {
  KyMath::BoundingBoxT<double> box;
  for (KyCollisionGeometry* g : m_collisionGeometries) {
    // Disabled geometries and those without a model do not count. If none is left, the box keeps
    // its initial empty state.
    if (g->getTemporaryDisabledStatus() != KyCollisionGeometry::kTemporaryDisabledNone || !g->getZancModel()) continue;
    double lo[3], hi[3];
    ZancModelGetAABB(g->getZancModel(), lo, hi);
    box.min = Vector3(std::min(box.min.x, lo[0]), std::min(box.min.y, lo[1]), std::min(box.min.z, lo[2]));
    box.max = Vector3(std::max(box.max.x, hi[0]), std::max(box.max.y, hi[1]), std::max(box.max.z, hi[2]));
  }
  return box;
}

KyMath::BoundingSphere KyPart::getBoundingSphere() const {
  KyMath::BoundingSphere sphere;
  for (KyCollisionGeometry* g : m_collisionGeometries) {
    if (g->getTemporaryDisabledStatus() != KyCollisionGeometry::kTemporaryDisabledNone || !g->getZancModel()) continue;
    double centre[3], radius;
    ZancModelGetBoundingSphere(g->getZancModel(), centre, &radius);
    sphere.expandBy(KyMath::BoundingSphere(Vector3(centre[0], centre[1], centre[2]), radius));
  }
  return sphere;
}

// Widens the caller's box and does not reset it, so min and max must start as an empty box or one
// to be extended.
void KyPart::_getBoundingBoxOriented(const KyTransform& reference, Vector3* min, Vector3* max, double dt) const {
  for (KyCollisionGeometry* g : m_collisionGeometries) {
    if (!g->getZancModel()) continue;
    double lo[3], hi[3];
    ZancModelGetSweptAABB(g->getZancModel(), lo, hi, dt, reference.data());
    *min = Vector3(std::min(min->x, lo[0]), std::min(min->y, lo[1]), std::min(min->z, lo[2]));
    *max = Vector3(std::max(max->x, hi[0]), std::max(max->y, hi[1]), std::max(max->z, hi[2]));
  }
}

void KyPart::getBoundingBoxOriented(const KyTransform& frame, KyOBB* box, double dt) const {
  const KyMath::BoundingBoxT<double> empty;
  Vector3 min = empty.min, max = empty.max;
  // Taken along the part's own axes, which fits tighter than a world box around a turned part.
  // With x from -1 to 3 the size is 4 and the centre 1.
  _getBoundingBoxOriented(getTransform(), &min, &max, dt);
  box->setDimensions(max.x - min.x, max.y - min.y, max.z - min.z);
  KyTransform t;
  t.setTranslation((min + max) * 0.5);
  // The centre in part coordinates, placed by the part, then seen from the frame.
  t.postCompound(getTransform());
  t.postCompoundWithInverse(frame);
  box->setTransform(t);
}

// Takes the geometry off the list and does nothing more: it is not deleted and the mass is not
// updated.
void KyPart::_forgetCollisionGeometry(KyCollisionGeometry* geometry) { m_collisionGeometries.erase(geometry); }

// Dynamics contacts.

namespace {
bool isContactNode(const ZandConstraintNode* node) { return node->record->core.innerType == kZandContact; }
}  // namespace

KyDynamicsContact* KyPart::Contact::getContact() const {
  // Looks the index up anew on each call, so the object stands for a place in the list and may
  // give another contact after a step. Past the end it gives null.
  unsigned seen = 0;
  for (ZandConstraintNode* node = m_part->m_body->constraintNodes; node; node = node->next) {
    if (!isContactNode(node)) continue;
    if (seen++ == m_index) return KyDynamicsContact::fromRecord(node->record);
  }
  return nullptr;
}

KyPart::DynamicsContactIterator& KyPart::DynamicsContactIterator::operator++() {
  // The list mixes contacts with joints, so the step goes on to the next contact that is not
  // marked merged.
  do {
    m_node = m_node->next;
  } while (m_node && (!isContactNode(m_node) || m_node->record->merged));
  return *this;
}

KyDynamicsContact* KyPart::DynamicsContactIterator::operator*() const {
  return KyDynamicsContact::fromRecord(m_node->record);
}

KyPart::DynamicsContactIterator KyPart::dynamicsContactBegin() const {
  ZandConstraintNode* node = m_body->constraintNodes;
  while (node && !isContactNode(node)) node = node->next;
  return DynamicsContactIterator(node);
}

unsigned KyPart::getContactCount() const {
  unsigned n = 0;
  for (ZandConstraintNode* node = m_body->constraintNodes; node; node = node->next)
    n += isContactNode(node) && !node->record->merged;
  return n;
}

KyPart::Contact* KyPart::getContact(unsigned i) { return &m_contactCache.emplace(i, Contact(this, i)).first->second; }


void KyPart::setFrictionDirectionSubscriber(FrictionDirectionSubscriber* subscriber) {
  // The part owns its subscriber: a replaced one is deleted, and setting the same one again leaves
  // it alive.
  if (subscriber != m_frictionDirectionSubscriber) delete m_frictionDirectionSubscriber;
  // Needs the old pointer, so it comes before the assignment.
  countBeyond(m_autoMergeEnabled || m_frictionDirectionSubscriber, m_autoMergeEnabled || subscriber);
  m_frictionDirectionSubscriber = subscriber;
  // Without a subscriber the body has no hook at all, and the solver makes no call for it.
  m_body->contactHook = subscriber ? &KyPart::_frictionDirectionCallback : nullptr;
  m_body->contactHookData = subscriber;
}

void KyPart::_frictionDirectionCallback(ZandBody* body, ZandBaseConstraint* firstContact) {
  KyPart* part = body->ownerPart;
  if (!part || !part->m_frictionDirectionSubscriber) return;
  // The input starts at the first contact, or is empty when the body has none.
  KyDynamicsContactInput input(firstContact ? KyDynamicsContact::fromRecord(firstContact) : nullptr);
  part->m_frictionDirectionSubscriber->notify(part, &input);
}

// Contact simplification.

void KyPart::setEnableContactSimplification(bool enabled) {
  m_enableContactSimplification = enabled;
  _updateBridgeContactSimplification(enabled);
}

void KyPart::_updateBridgeContactSimplification(bool enabled) {
  // The bridge has one switch for the whole universe: the first part that wants simplification
  // turns it on, and it goes off when no other part wants it.
  if (!m_universe || !m_universe->getBridge()) return;
  KyBridge* bridge = m_universe->getBridge();
  if (enabled) {
    if (!bridge->getEnablePartContactSimplification()) {
      // The contacts made so far were not simplified: rebuild them first.
      m_universe->resetContacts(false);
      bridge->setEnablePartContactSimplification(true);
    }
    return;
  }
  if (!bridge->getEnablePartContactSimplification()) return;
  for (KyPart* other : m_universe->getParts())
    if (other != this && other->m_enableContactSimplification) return;
  bridge->setEnablePartContactSimplification(false);
}

// Membership.

void KyPart::setUniverse(KyUniverse* universe) {
  if (universe == m_universe) return;
  KyUniverse* previous = m_universe;
  if (previous && m_enableContactSimplification) {
    // The wish is withdrawn for the old universe only and restored at once, so that the last line
    // can hand it to the new one.
    m_enableContactSimplification = false;
    _updateBridgeContactSimplification(false);
    m_enableContactSimplification = true;
  }
  m_universe = universe;
  if (previous) {
    // Awake before its contacts go, with what rests on it or hangs from it: a sleeping part's
    // contacts were left out of the world unreturned (their materials never let go), and the wake
    // of a dynamic body alone spreads only at the next step, by the records that are gone by then.
    // A merged part's records are its root body's.
    ZandBodyWakeConnected(m_body);
    for (ZandConstraintNode* node = getRootZandBody()->constraintNodes; node; node = node->next)
      ZandConstraintWakeBodies(node->record);
    // Last first, so the old universe's set shrinks from its end.
    for (size_t i = m_collisionGeometries.size(); i-- > 0;) previous->removeCollisionGeometry(m_collisionGeometries[i]);
    _removeAllAutoMergeLinks();
    m_shouldAutoUnmerge = false;
    m_autoUnmergeRequestSticky = false;
    if (m_mergeData) {
      // Links the host made go too, and the part leaves its group, since its body is about to
      // leave the world the group is stepped in.
      m_mergeData->removeLinks();
      m_mergeData->unMerge(true);
    }
    for (size_t c = m_constraints.size(); c-- > 0;) {
      KyConstraint* constraint = m_constraints[c];
      if (!constraint->isEnabled()) continue;
      constraint->_clearEnabledInternal();
      ZandBaseConstraint* inner = constraint->getZanConstraint();
      if (!inner) continue;
      // A record without a previous link is in no world list and must not be taken out of one.
      if (constraint->getUniverse() && inner->previousLink) ZandWorldRemoveConstraint(inner);
      // Out of the solve it carries nothing: its last forces are no longer what it applies.
      ZandConstraintClearRowResults(inner);
    }
    ZandBodySleep(m_body, 1);
    previous->removeZandBody(m_body);
  }
  // Leaving without a new universe ends here, with the body asleep and its control kept for the
  // next universe.
  if (!universe) return;
  for (size_t i = 0; i < m_collisionGeometries.size(); ++i) universe->addCollisionGeometry(m_collisionGeometries[i]);
  universe->insertZandBody(m_body);
  // A group whose root is in no world would hold this part where it stands: it carries the
  // group from here on.
  if (isMergedNonRoot() && !getMergeRoot()->m_universe) m_mergeData->becomeRoot();
  // The part arrives awake so that contacts at its new place are found and solved.
  wake();
  resetStillCounterWhenActive();
  universe->getSolverParameters(m_solverGroup);
  // Constraints can be stepped only now that the part's body is in the world.
  for (KyConstraint* constraint : m_constraints)
    if (constraint->isEnabled()) constraint->enable(true);
  // Applies a control type that was set while the part was in no universe.
  _updateControl();
  _updateBridgeContactSimplification(m_enableContactSimplification);
}


// ---- Merge groups and automatic merging

bool KyPart::merge(KyPart* a, KyPart* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  // Merge data are made when a part first joins another; a part that has not merged does without.
  if (!a->m_mergeData) a->m_mergeData = new KyPartMergeData(a);
  if (!b->m_mergeData) b->m_mergeData = new KyPartMergeData(b);
  for (KyPart* p : {a, b})
    if (p->m_universe) p->m_universe->_autoMergeInputsChanged();
  const int pa = KyPartMergeData::controlPriority(a->getEffectiveControl());
  const int pb = KyPartMergeData::controlPriority(b->getEffectiveControl());
  // On a tie the group a universe steps carries the other: a root out of every universe would
  // hold the members that are in one where they stand.
  const bool aOut = !a->getMergeRoot()->m_universe && b->getMergeRoot()->m_universe;
  // The group with the higher control priority takes in the other. With equal priorities a does
  // so, unless a's group is in no universe and b's is in one.
  if (pa > pb || (pa == pb && !aOut)) return a->m_mergeData->merge(b->m_mergeData);
  return b->m_mergeData->merge(a->m_mergeData);
}

// Returns the part that unMerge of the merge data names, which setTransform uses to join the group
// again. A part without merge data returns itself.
KyPart* KyPart::unMerge(bool force) {
  if (m_universe) m_universe->_autoMergeInputsChanged();
  return m_mergeData ? m_mergeData->unMerge(force)->getPart() : this;
}

bool KyPart::isMerged() const { return m_mergeData && m_mergeData->isMerged(); }

KyPart* KyPart::getMergeRoot() const {
  return m_mergeData ? m_mergeData->getRoot()->getPart() : const_cast<KyPart*>(this);
}

bool KyPart::isMergeRoot() const { return !m_mergeData || m_mergeData->isRoot(); }

const KyTransform& KyPart::getMergeRootRelativeTransform() const {
  return m_mergeData ? m_mergeData->getMergeRootRelativeTransform() : KyTransform::kIdentity;
}

// A part alone has its own model; a member gets the sum the root keeps for the group.
const KyMassProperties& KyPart::getMergedMassProperties() const {
  if (!isMerged()) return *m_massProperties;
  return m_mergeData->getRoot()->getMergedMassProperties();
}

// Has to run before the model is edited and be followed by postMassPropertiesChange, so the merge
// data meet the model both before and after the change.
void KyPart::preMassPropertiesChange() {
  if (m_mergeData) m_mergeData->preMassPropertiesChange();
}

void KyPart::postMassPropertiesChange() {
  // A sleeping part wakes when the mass model its body moves by changes: a balance whose load
  // grew would stay level. Set to what it was, nothing wakes.
  const ZandBody* root = getRootZandBody();
  // What the root's body moves by is remembered, so the effect of the change can be told apart
  // from a call that sets the same values.
  const double mass = root->solver.mass;
  double inertia[3][4], offset[16];
  std::memcpy(inertia, root->solver.bodyInertia, sizeof(inertia));
  std::memcpy(offset, root->comOffset, sizeof(offset));
  if (m_mergeData)
    m_mergeData->postMassPropertiesChange();
  else
    _applyMassProperties(*m_massProperties);
  // Read again, as the merge data may have rebuilt the group in between.
  root = getRootZandBody();
  const bool changed = !sameValue(mass, root->solver.mass) ||
                       std::memcmp(inertia, root->solver.bodyInertia, sizeof(inertia)) != 0 ||
                       std::memcmp(offset, root->comOffset, sizeof(offset)) != 0;
  if (changed && m_universe && rootIsDynamic()) wake();
}

void KyPart::_updateFromMergeParent() {
  if (!isMergedNonRoot()) return;
  KyTransform t;
  // The pose follows from the root's present one and the place the member had when it joined.
  m_mergeData->compoundPartTransform(t);
  std::memcpy(m_body->partTransform, t.data(), 16 * sizeof(double));
  ZandBodyUpdateTransform(m_body);
  updateGeometryTransforms();
  const ZandBody* root = getRootZandBody();
  const Vector3 com = worldCenterOfMass();
  const double point[3] = {com.x, com.y, com.z};
  // The linear velocity is the root's at this member's centre of mass, so it includes the group's
  // turning; the angular one is the same for all members.
  ZandBodyGetVelocityAtPoint(root, point, m_body->solver.velocity);
  for (int i = 4; i < 7; ++i) m_body->solver.velocity[i] = root->solver.velocity[i];
}

void KyPart::enableAutoMerge(bool on) {
  countBeyond(m_autoMergeEnabled || m_frictionDirectionSubscriber, on || m_frictionDirectionSubscriber);
  m_autoMergeEnabled = on;
  if (m_universe) m_universe->_autoMergeInputsChanged();
  // The links do not end here but at the next _computeAutoMerge, which honours the request.
  if (!on) m_shouldAutoUnmerge = true;
}

void KyPart::_computeAutoMerge() {
  if (!m_mergeLinks.empty()) {
    if (m_shouldAutoUnmerge) {
      _removeAllAutoMergeLinks();
    } else if (getEffectiveControl() == kAnimated) {
      // Carried by an animated group: held while its contact's friction can move it with the
      // group (no tilt or turn past the friction angle), else it lets go and slides.
      if (m_carrier && m_mergeLinks.count(m_carrier) &&
          !_carriedWithinFriction(getRootZandBody(), rotate(m_body->partTransform, m_carrierNormal),
                                  m_carrierFriction))
        _removeAllAutoMergeLinks();
    } else if (getEffectiveControl() == kDynamic) {
      const ZandBody* body = getRootZandBody();
      double a[3];
      // Squares are compared, which saves the roots: with a linear threshold of 3, an acceleration
      // of (2, 2, 2) gives 12 > 9 and the links end.
      ZandBodyGetAccelerationAtPoint(body, m_body->partTransform + 12, a);
      const double* alpha = body->solver.acceleration + 4;
      const double linear = m_autoUnmergeLinearAccelerationThreshold;
      const double angular = m_autoUnmergeAngularAccelerationThreshold;
      if (a[0] * a[0] + a[1] * a[1] + a[2] * a[2] > linear * linear ||
          alpha[0] * alpha[0] + alpha[1] * alpha[1] + alpha[2] * alpha[2] > angular * angular)
        _removeAllAutoMergeLinks();
    }
  }
  // A removal sets the count to 0, so it stands at 1 after the step in which the links ended.
  ++m_stepsSinceUnmerge;
  // A request lasts for one pass unless it is sticky, as it is for a part jointed to one that does
  // not merge automatically.
  if (!m_autoUnmergeRequestSticky) m_shouldAutoUnmerge = false;
}

void KyPart::_updateAutoUnmergeConstraintFlag() {
  m_autoUnmergeRequestSticky = false;
  for (const KyConstraint* constraint : m_constraints) {
    if (!constraint->isEnabled()) continue;
    for (int slot = 0; slot < constraint->getMaxPartCount(); ++slot) {
      const KyPart* other = constraint->getPart(slot);
      // A dynamic neighbour outside automatic merging moves on its own and would pull at a part
      // held fast in a group.
      if (other && other != this && other->getEffectiveControl() == kDynamic && !other->m_autoMergeEnabled) {
        m_autoUnmergeRequestSticky = true;
        return;
      }
    }
  }
}

void KyPart::_removeAllAutoMergeLinks() {
  while (!m_mergeLinks.empty()) {
    // In the order the links were made: the map's own order follows the parts' addresses, and
    // each removal may split the group the next one sees.
    auto first = std::min_element(m_mergeLinks.begin(), m_mergeLinks.end(),
                                  [](const auto& a, const auto& b) { return a.second.id < b.second.id; });
    // Copied, because erasing the entry destroys the one in the map.
    const KyPartMerging::Link link = first->second;
    m_mergeLinks.erase(first);
    KyPartMerging::removeLink(link);
    KyPart* other = link.part1 == this ? link.part2 : link.part1;
    if (!other) continue;
    // Both parts list the link, so it is erased on both sides; else the other part would later
    // remove a link that is gone.
    other->m_mergeLinks.erase(this);
    if (other->m_carrier == this) other->m_carrier = nullptr;
    other->m_stepsSinceUnmerge = 0;
    // Runs after the link is removed, when the other part's root is the one of the group it is now
    // in.
    _convertContactsAfterAutoUnmerge(other->getMergeRoot());
  }
  m_carrier = nullptr;
  m_stepsSinceUnmerge = 0;
}

// The friction coefficient the contact holds with in its weaker direction, infinite when nothing
// limits it. With 0.5 at a static scale of 1.2 on one axis and 0.4 on the other, 0.6 and 0.4 give
// 0.4.
double KyPart::_contactHoldingFriction(ZandBaseConstraint* contact) {
  const KyContactMaterial* m = ZandContactGetMaterial(contact);
  if (!m) return std::numeric_limits<double>::infinity();
  double friction = std::numeric_limits<double>::infinity();
  for (KyMaterialBase::FrictionAxis axis : {KyMaterialBase::kFrictionAxisLinearPrimary,
                                            KyMaterialBase::kFrictionAxisLinearSecondary}) {
    const KyMaterialBase::FrictionBound bound =
        KyMaterialBase::getFrictionModelTraits(m->getFrictionModel(axis)).bound;
    if (bound == KyMaterialBase::kFrictionBoundNormalForce)
      friction = std::min(friction, m->getFrictionCoefficient(axis) * std::max(m->getStaticFrictionScale(axis), 1.0));
    else if (bound == KyMaterialBase::kFrictionBoundNone || bound == KyMaterialBase::kFrictionBoundDeferred)
      friction = 0.0;
  }
  return friction;
}

bool KyPart::_carriedWithinFriction(const ZandBody* carrier, const Vector3& n, double friction) const {
  // The force per unit mass the contact must give: the carried acceleration less gravity. The
  // carrier's turn is taken about its part's origin, which keeps its own acceleration: the centre
  // of mass of what merged onto it is no fixed point of the host's motion.
  const Vector3 com = worldCenterOfMass();
  const double at[3] = {com.x, com.y, com.z};
  double a[3], origin[3];
  ZandBodyGetAccelerationAtPoint(carrier, at, a);
  ZandBodyGetAccelerationAtPoint(carrier, carrier->partTransform + 12, origin);
  const Vector3 carried = vec3(a) - vec3(origin) + vec3(carrier->solver.acceleration);
  // On a carrier that speeds up with 3 along x under gravity of 10, s is (3, 0, 10). A friction of
  // 0.4 can give 4 and holds; 0.2 gives 2 and lets go.
  const Vector3 s = carried - (m_universe ? m_universe->getGravity() : Vector3());
  const double normal = s.dot(n);
  const double tangential = (s - n * normal).norm();
  const double slack = 1e-9 * s.norm();
  // A negative normal part means the carrier drops away faster than gravity pulls, and a contact
  // cannot hold by pulling. The slack, relative to s, absorbs rounding.
  if (normal < -slack) return false;
  // Infinite friction is asked for first, since infinity times a normal force of zero would be
  // NaN.
  return std::isinf(friction) || tangential <= friction * std::max(normal, 0.0) + slack;
}

void KyPart::_setCarrier(KyPart* carrier, const Vector3& n, double friction) {
  m_carrier = carrier;
  // Kept in part axes so that it turns with the part; _computeAutoMerge turns it back into the
  // world for the test.
  m_carrierNormal = rotateBack(m_body->partTransform, n);
  m_carrierFriction = friction;
}

namespace {

int firstResponseId(const KyCollisionGeometry* g) {
  return g->getAssignedResponseIDCount() > 0 ? g->getAssignedResponseID(0) : -1;
}

}  // namespace

// While merged, contacts within the group kept the positions of an earlier step. The pairs are
// intersected again and each old contact is moved to the new point that lies near it, so the
// solver starts from the present geometry.
void KyPart::_convertContactsAfterAutoUnmerge(KyPart* otherRoot) {
  // The contacts between this part and the group it left, at their positions of the last step.
  std::vector<ZandContactConstraint*> taken;
  for (ZandConstraintNode* node = m_body->constraintNodes; node; node = node->next) {
    ZandBaseConstraint* record = node->record;
    if (!isContactNode(node) || record->merged) continue;
    ZandContactConstraint* c = ZandContactFromRecord(record);
    KyCollisionGeometry* g0 = c->geometries[0];
    KyCollisionGeometry* other = autoMergePartOf(g0) == this ? c->geometries[1] : g0;
    KyPart* otherPart = autoMergePartOf(other);
    // Contacts with parts outside the group that was left are current and stay as they are.
    if (!otherPart || otherPart->getMergeRoot() != otherRoot) continue;
    if (std::find(taken.begin(), taken.end(), c) == taken.end()) taken.push_back(c);
  }
  if (taken.empty()) return;
  double minimum = 1.7976931348623157e308;
  for (size_t i = 0; i < taken.size(); ++i)
    for (size_t j = i + 1; j < taken.size(); ++j) {
      const double* a = taken[i]->position;
      const double* b = taken[j]->position;
      const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
      minimum = std::min(minimum, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    }
  // A quarter of the squared distance is half the distance: contacts 0.2 apart give 0.04, then
  // 0.01, a radius of 0.1. Two old contacts thus cannot claim the same new point. A single contact
  // has practically no limit.
  const double r2 = 0.25 * minimum;

  // Pairs in creation order, gA the older (not by address: which side goes first moves the
  // contacts found by bits, and addresses differ from run to run); indices ascending.
  using Key = std::pair<KyCollisionGeometry*, KyCollisionGeometry*>;
  const CompareKyBaseByCreationIndex older;
  const auto keyLess = [&older](const Key& x, const Key& y) {
    return older(x.first, y.first) || (!older(y.first, x.first) && older(x.second, y.second));
  };
  std::map<Key, std::vector<size_t>, decltype(keyLess)> pairs(keyLess);
  for (size_t i = 0; i < taken.size(); ++i) {
    KyCollisionGeometry* a = taken[i]->geometries[0];
    KyCollisionGeometry* b = taken[i]->geometries[1];
    pairs[older(b, a) ? Key(b, a) : Key(a, b)].push_back(i);
  }

  for (const auto& entry : pairs) {
    KyCollisionGeometry* ga = entry.first.first;
    KyCollisionGeometry* gb = entry.first.second;
    int limit = 4;
    const int ia = firstResponseId(ga), ib = firstResponseId(gb);
    if (m_universe && m_universe->getBridge() && ia >= 0 && ib >= 0) {
      KyBridge* bridge = m_universe->getBridge();
      const size_t needed = static_cast<size_t>(std::max(ia, ib)) + 1;
      // The table is enlarged first, so that the lookup with both response ids stays inside it.
      if (bridge->getCollisionPairRequestCount() < needed) bridge->setCollisionPairRequestCount(needed);
      if (const KyCollisionPairRequest* request =
              bridge->getCollisionPairRequest(static_cast<unsigned>(ia), static_cast<unsigned>(ib)))
        limit = request->getContactMaxCount();
    }
    KyIntersectResult result(limit);
    KyIntersect::intersectPair(ga, gb, &result);
    const ZancIntersectResult* r = result.getZancIntersectResult();
    const int found = r ? r->contactCount : 0;
    for (size_t k : entry.second) {
      ZandContactConstraint* c = taken[k];
      // The point on this part's side, carried by the body it was stored for (the group's root
      // while merged), so it stands where the group moved it.
      const bool first = autoMergePartOf(c->geometries[0]) == this;
      const ZandBody* anchorBody = first ? c->anchorBodyA : c->anchorBodyB;
      const Vector3 anchor = vec3(first ? c->anchorA : c->anchorB);
      const Vector3 q = anchorBody ? place(anchorBody->partTransform, anchor) : anchor;
      bool converted = false;
      for (int j = 0; j < found && !converted; ++j) {
        const ZancContact& z = r->contacts[j];
        Vector3 s = vec3(z.position);
        if (z.surfaceIndex != 0 && static_cast<uint16_t>(z.surfaceIndex) != 0xFFFF) s += vec3(z.normal) * z.separation;
        const Vector3 d = s - q;
        // The first point inside the radius is taken, and the loop ends with it.
        if (d.dot(d) >= r2) continue;
        // The pair was intersected in creation order; a contact that stores its geometries the
        // other way round needs the normal reversed.
        const double sign = ga == c->geometries[0] ? 1.0 : -1.0;
        for (int i = 0; i < 3; ++i) {
          c->position[i] = (&s.x)[i];
          c->normal[i] = sign * z.normal[i];
        }
        converted = true;
      }
      // A contact without a near point keeps its old position and normal, and the miss is logged.
      if (!converted)
        LogDebug("Could not convert contact [%f, %f, %f] to new part position after the auto Unmerge", q.x, q.y, q.z);
    }
  }
}

}  // namespace Ky
