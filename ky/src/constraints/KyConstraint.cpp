/*
 * Wraps one solver record, m_inner, in an object that holds the parts in its slots and turns calls
 * on coordinates, equations, friction and attachment frames into checked reads and writes of that
 * record. Indexes pass through checkSlot, coordinate or equationToRow, and a change that matters
 * to the solve calls enableBodies so that sleeping bodies react. Two flags steer the solve:
 * m_enabled is what the caller asked for, m_enabledInternal whether universe and parts allow it,
 * and updateEnableInternal makes the world's list agree. Without a record the object is inert:
 * indexed calls are refused and getters give neutral values. Records go back to a process-wide
 * pool, which is released with the last live constraint.
 */
#include "Ky/constraints/KyConstraint.h"

#include <cmath>
#include <limits>

#include "Ky/constraints/ConstraintEquation.h"
#include "Ky/constraints/ConstraintPartAttachment.h"
#include "Ky/joints/KyBallAndSocket.h"
#include "Ky/parts/KyAssembly.h"
#include "Ky/constraints/KyConstraintFriction.h"
#include "Ky/constraints/KyConstraintState.h"
#include "Ky/parts/KyPart.h"
#include "Ky/parts/KyPartMergeData.h"
#include "Ky/universe/KyUniverse.h"
#include "KyConstraintArguments.h"
#include "KyPlatform/KyLog.h"
#include "ZanPool.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandConstraintGeometricStiffness.h"
#include "ZandWorld.h"
#include "ZandcRowBlocks.h"
#include "ZandcTypeTable.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyConstraint, KyBase)

const double KyConstraint::sDefaultStiffness = std::numeric_limits<double>::max();
// These point to string literals, so the pointers stay valid for the whole run and can be kept
// without copying.
const char* const KyConstraint::sEquationNameA0 = "Primary axis orientation";
const char* const KyConstraint::sEquationNameA1 = "Secondary axis orientation";
const char* const KyConstraint::sEquationNameA2 = "Third axis orientation";
const char* const KyConstraint::sEquationNameD = "Distance";
const char* const KyConstraint::sEquationNameP0 = "Primary axis position";
const char* const KyConstraint::sEquationNameP1 = "Secondary axis position";
const char* const KyConstraint::sEquationNameP2 = "Third axis position";
const char* const KyConstraint::sEquationNameW0 = "Primary axis angular velocity";

namespace {

// Same value as sDefaultStiffness, so a default stiffness reads as rigid. It plays a second part
// as the compliance of zero stiffness, which is why the two conversions below must test it by
// exact equality.
const double kLargest = std::numeric_limits<double>::max();
// Speed above which a lock or limit target counts as moving. At 1e-7 or below the target is
// treated as standing still and asks for no kinematic updates.
const double kMovingTarget = 1e-7;

// The process-wide constraint pool and the number of live constraints; host thread only.
ZanPool gPool;
// Goes back to false when the last constraint dies, so a later constraint sets the pool up afresh.
bool gPoolMade = false;
int gLiveConstraints = 0;
// Shared by all constraints, so an id identifies one registration in the whole process. The first
// id handed out is 1, which leaves 0 free to mean that nothing was registered.
int gLastCallbackId = 0;

// Stiffness to compliance: rigid is 0, zero stiffness the largest double.
double complianceOf(double stiffness) {
  // A stiffness of 4 gives 0.25. The two end values are picked out before dividing: the largest
  // double has to give exactly 0, since stiffnessOf reads 0 as rigid, and zero stiffness must not
  // turn into infinity.
  if (stiffness == kLargest) return 0.0;
  if (stiffness == 0.0) return kLargest;
  return 1.0 / stiffness;
}

// Compliance 0 reads rigid.
double stiffnessOf(double compliance) { return compliance == 0.0 ? kLargest : 1.0 / compliance; }

// The back link doubles as the membership test: non-null means the record is in its world's
// constraint list and takes part in the solve.
bool linked(const ZandBaseConstraint* record) { return record->previousLink != nullptr; }

// A record out of its world's solve is off the kinematic-update list, as its removal left it: its
// targets wait, and its parts may sleep. It keeps its flag, and joins the list again when linked.
void unlistWhileOut(ZandBaseConstraint* record) {
  // An index of -1 means the record is not on the kinematic list, so the call is skipped for
  // records that are already off it or have no world.
  if (record->world && !linked(record) && record->kinematicIndex != -1)
    ZandWorldRemoveKinematicUpdateConstraint(record);
}

// v := R v (+ t for a point) with the column-major transform t.
void applyTransform(const KyTransform& t, double* v, bool point) {
  // The rotation columns start at m[0], m[4] and m[8] and the translation at m[12]. With no
  // rotation and a translation of (1, 2, 3), the point (1, 0, 0) becomes (2, 2, 3), while as a
  // vector it stays (1, 0, 0). The result is built in out first because each component reads all
  // of the old v.
  const double* m = t.data();
  double out[3];
  for (int k = 0; k < 3; ++k) out[k] = m[k] * v[0] + m[4 + k] * v[1] + m[8 + k] * v[2] + (point ? m[12 + k] : 0.0);
  for (int k = 0; k < 3; ++k) v[k] = out[k];
}

// v := R^T (v - t) for a point, R^T v for a vector.
void applyInverseTransform(const KyTransform& t, double* v, bool point) {
  // The transpose stands in for the inverse, which holds only while the rotation part is
  // orthonormal. The translation comes off before rotating, the reverse of applyTransform, and d
  // keeps the old values while v is overwritten.
  const double* m = t.data();
  const double d[3] = {v[0] - (point ? m[12] : 0.0), v[1] - (point ? m[13] : 0.0), v[2] - (point ? m[14] : 0.0)};
  for (int k = 0; k < 3; ++k) v[k] = m[4 * k] * d[0] + m[4 * k + 1] * d[1] + m[4 * k + 2] * d[2];
}

}  // namespace

// ---- Construction and destruction

ZanPool* KyConstraint::getConstraintPool() {
  // Made on first use and made again after the destructor of the last constraint released it, so
  // callers should fetch the pool here rather than keep its address as proof that it is set up.
  if (!gPoolMade) {
    ZanPoolInit(&gPool, 1000, gZandConstraintUnionSize, 0, 2.0f, 0);
    gPool.name = "KyConstraint pool";
    gPool.reserved_word = 0;
    gPoolMade = true;
  }
  return &gPool;
}

// Takes over the record: the destructor returns it to the constraint pool, so it has to come from
// there. A part count of zero or less gives no slots.
KyConstraint::KyConstraint(ZandBaseConstraint* inner, int partCount) : m_inner(inner) {
  m_parts.resize(partCount > 0 ? static_cast<size_t>(partCount) : 0, nullptr);
  getConstraintPool();
  // Counted before the record is checked, so the pool outlives this object. The destructor takes
  // the count down again.
  ++gLiveConstraints;
  if (!inner) {
    // The default handler throws out of here and no destructor runs: count out first.
    --gLiveConstraints;
    LogError("KyConstraint::KyConstraint: Cannot create internal memory for the constraint.\n");
    // A handler that returns leaves an inert constraint: no slots, no record.
    m_parts.clear();
    // Counted in again because this object now exists and its destructor will count it out.
    ++gLiveConstraints;
    return;
  }
  // The record must name this object before parts are set, since the solver side finds its way
  // back through the owner field.
  _reclaimRecord();
  for (int i = 0; i < getMaxPartCount(); ++i) m_partAttachments.push_back(new ConstraintPartAttachment(this, i));
  m_attachments.resize(m_parts.size());
}

// Points the record and its friction entries back at this wrapper. The destructor clears the same
// pointers before the record is freed, so both places must change together if another back pointer
// is added.
void KyConstraint::_reclaimRecord() {
  if (!m_inner) return;
  m_inner->owner = this;
  for (KyConstraintFriction& friction : m_inner->core.friction) friction._setConstraint(this);
}

// Tears down from the outside in: callbacks, assembly, universe, parts, helper objects, then the
// record and perhaps the pool. The record stays usable until the parts are gone, because letting a
// part go still calls bodyChanged on it.
KyConstraint::~KyConstraint() {
  // The callbacks still see the universe and the parts.
  std::vector<std::pair<int, std::function<void()>>> callbacks;
  // The list is moved out before the loop, so a callback that registers or unregisters cannot
  // upset the iteration. It also means that unregistering from inside a callback no longer stops
  // the ones still to run.
  callbacks.swap(m_destructionCallbacks);
  for (auto& entry : callbacks) entry.second();

  if (m_assembly) m_assembly->removeConstraint(this);
  if (m_universe) m_universe->removeConstraint(this);
  if (m_universe) setUniverse(nullptr);  // a universe that did not know it

  for (int i = 0; i < getMaxPartCount(); ++i) {
    KyPart* part = m_parts[static_cast<size_t>(i)];
    if (!part) continue;
    // The part is told while the slot still holds it, the same order as in setPart.
    part->_removeConstraint(this);
    m_parts[static_cast<size_t>(i)] = nullptr;
    // Tells the record that the slot has no body now. The function pointer may be null, in which
    // case there is nothing to notify.
    if (m_inner && m_inner->bodyChanged) m_inner->bodyChanged(m_inner, nullptr, i);
  }
  for (ConstraintPartAttachment* a : m_partAttachments) delete a;
  for (ConstraintEquation* e : m_equations) delete e;
  for (ConstraintCoordinate* c : m_coordinates) delete c;

  ZanPool* pool = getConstraintPool();
  // An inner type of -1 marks a record that has been given up, so it is neither unlinked nor freed
  // a second time.
  if (m_inner && m_inner->core.innerType != -1) {
    ZandWorldRemoveConstraint(m_inner);
    // Body nodes may be linked without the record being in the world's list: none may outlive it.
    ZandConstraintReleaseBodyNodes(m_inner);
    m_inner->owner = nullptr;
    for (KyConstraintFriction& friction : m_inner->core.friction) friction._setConstraint(nullptr);
    // Marked before it is freed, so that the type tests here and in setUniverse recognise the
    // record as dead.
    m_inner->core.innerType = -1;
    ZanPoolFree(pool, m_inner);
  }
  // The record has gone back to the pool above, so at zero there is no constraint left whose
  // record lives in it.
  if (--gLiveConstraints == 0) {
    ZanPoolRelease(pool);
    gPoolMade = false;
  }
}

// Returns an id for unregisterDestructionCallback, or 0 when the callback is empty and nothing was
// stored. Callbacks run in the order of registration, at the start of the destructor.
int KyConstraint::registerDestructionCallback(const std::function<void()>& callback) {
  if (!callback) {
    LogDebug("KyConstraint::registerDestructionCallback: empty callback.\n");
    return 0;
  }
  const int id = ++gLastCallbackId;
  m_destructionCallbacks.emplace_back(id, callback);
  return id;
}

void KyConstraint::unregisterDestructionCallback(int id) {
  // Walks from the back so that erasing an entry does not shift those still to be looked at. An
  // unknown id, 0 included, matches nothing and changes nothing.
  for (size_t k = m_destructionCallbacks.size(); k-- > 0;)
    if (m_destructionCallbacks[k].first == id) m_destructionCallbacks.erase(m_destructionCallbacks.begin() + k);
}

// ---- Index checks

bool KyConstraint::checkSlot(int i, const char* method) const {
  // The cast folds two tests into one: a negative index such as -1 turns into a huge unsigned
  // number and fails the same comparison as one that is too large. The record is tested too, so a
  // caller that gets true may use m_inner directly.
  if (static_cast<unsigned>(i) < static_cast<unsigned>(getMaxPartCount()) && m_inner) return true;
  LogDebug("KyConstraint::%s: invalid part index %d.\n", method, i);
  return false;
}

// Goes to the shared argument checks under this class's name, so that messages from the setters
// read alike.
bool KyConstraint::checkAxis(const double* axis, const char* method) const {
  return KyConstraintArguments::primaryAxis("KyConstraint", method, axis);
}

namespace {

// The checks of every attachment setter, before anything changes.
bool checkSecondary(const double* axis, const char* method) {
  return KyConstraintArguments::secondaryAxis("KyConstraint", method, axis);
}
bool checkPosition(const double* p, const char* method) {
  return KyConstraintArguments::position("KyConstraint", method, p);
}
bool checkPosition(double x, double y, double z, const char* method) {
  return KyConstraintArguments::position("KyConstraint", method, x, y, z);
}
bool checkOutput(const double* out, const char* method) {
  return KyConstraintArguments::output("KyConstraint", method, out);
}

}  // namespace

// Here e is both input and output: an equation index on entry, the solver row on success.
// _equationRow supplies the mapping. After a true result callers use e directly as an index into
// the row arrays; on failure it is left as it was and logged.
bool KyConstraint::equationToRow(int& e, const char* method) const {
  const int row = _equationRow(e);
  if (static_cast<unsigned>(row) < static_cast<unsigned>(kZandConstraintMaxRows) && m_inner) {
    e = row;
    return true;
  }
  LogDebug("KyConstraint::%s: invalid equation index %d.\n", method, e);
  return false;
}

// Gives a pointer into the record's own coordinate array, so writes through it take effect at once
// and wake nobody. A null record needs no test of its own: getCoordinateCount is then 0 and every
// index fails. Callers answer a null result with a neutral value.
ZandcCoordinate* KyConstraint::coordinate(int i, const char* method) const {
  if (static_cast<unsigned>(i) < static_cast<unsigned>(getCoordinateCount()))
    return ZandConstraintGetCoordinates(m_inner) + i;
  LogDebug("KyConstraint::%s: invalid coordinate index %d.\n", method, i);
  return nullptr;
}

// ---- Parts

KyPart* KyConstraint::getPart(int i) const {
  if (static_cast<unsigned>(i) >= static_cast<unsigned>(getMaxPartCount())) {
    LogDebug("KyConstraint::getPart: invalid part index %d.\n", i);
    return nullptr;
  }
  return m_parts[static_cast<size_t>(i)];
}

// Counts filled slots, not distinct parts: a part sitting in two slots counts twice.
int KyConstraint::getPartCount() const {
  int n = 0;
  for (KyPart* p : m_parts) n += p != nullptr;
  return n;
}

// Hands over the root body, so a part inside a merged group is represented by the body of its
// group. That is why the relative attachment methods convert through mergeOffset. Needs a record;
// callers check it first.
void KyConstraint::setBodyOfSlot(int i, KyPart* part) {
  if (m_inner->bodyChanged) m_inner->bodyChanged(m_inner, part ? part->getRootZandBody() : nullptr, i);
}

// Puts a part, or null, into a slot. The record leaves the solve before its body changes and comes
// back through enable(true) if the caller had it enabled, so the solver does not see a
// half-changed constraint.
void KyConstraint::setPart(int i, KyPart* part) {
  if (!checkSlot(i, "setPart")) return;
  KyPart*& held = m_parts[static_cast<size_t>(i)];
  // Only empty to empty stops here. Setting the part already held goes on, which hands its current
  // root body to the record again.
  if (!part && !held) return;
  if (part != held) {
    KyPart* previous = held;
    // Must come before the old part is let go, because the stored description is read through that
    // part.
    _releaseStoredAttachmentPart(i, previous);
    // The old part counts its slots while this one still holds it, so it lets go once none does.
    if (previous) previous->_removeConstraint(this);
    held = part;
    if (part) part->_addConstraint(this);
    // When the response was chosen by slot index, the dominant body follows whichever part moves
    // into that slot.
    if (i == m_forcePartKinematicResponseIndex) m_inner->core.dominantBody = part ? part->getZandBody() : nullptr;
  }
  // Clears the internal flag but leaves m_enabled alone, which is what lets the lines below
  // restore the caller's choice.
  _disableInternalEnabled();
  setBodyOfSlot(i, part);
  if (m_enabled) enable(true);
  // Comes after the body change, since the flag is worked out from the bodies the record holds
  // now.
  _recomputeMergedFlag();
  if (getMaxPartCount() > 1 && m_parts[0] && m_parts[0] == m_parts[1])
    LogWarn(
        "KyConstraint::setPart: constraint %s has its two first parts set to the same value, the constraint might "
        "not work correctly.\n",
        getName());
}

// A description bound to a part that leaves the slot would later be read through that part,
// which may be deleted by then: it keeps the world frame it gives now, without the part.
void KyConstraint::_releaseStoredAttachmentPart(int i, const KyPart* leaving) {
  KyConstraintAttachment& stored = m_attachments[static_cast<size_t>(i)];
  if (!leaving || stored.getPart() != leaving) return;
  KyTransform world = KyTransform::createIdentity();
  // Validity and world frame are both taken while the part is still attached. Once
  // setPart(nullptr) has run, the description can no longer be placed through it. An invalid
  // description still turns into a world one, but gets no frame.
  const bool valid = stored.isValid();
  stored.getTransform(world);
  stored.setPart(nullptr);
  stored.setType(KyConstraintAttachment::kAttachmentWorld);
  if (valid) stored.setTransform(world);
}

// The slots change one after the other. Turning (A, B) into (B, A) therefore passes through (B,
// B), which is enough to log the warning in setPart. On a constraint with one slot the second call
// is refused by checkSlot.
void KyConstraint::setParts(KyPart* p0, KyPart* p1) {
  setPart(0, p0);
  setPart(1, p1);
}

// Takes position and axes in world coordinates. Everything is checked before the first change, so
// a refused call leaves both part and frame as they were.
void KyConstraint::setPartAndAttachment(int i, KyPart* part, const double* position, const double* primaryAxis,
                                        const double* secondaryAxis) {
  // A ball and socket takes no axis: its axes then stay as they were.
  const bool axisFree = isOfClassType(KyBallAndSocket::getStaticClassType());
  const char* method = "setPartAndAttachment";
  if (!checkSlot(i, method) || !checkPosition(position, method)) return;
  // A null primary axis passes only for the axis-free type; for the others it goes to checkAxis
  // like a given one.
  if ((primaryAxis || !axisFree) && !checkAxis(primaryAxis, method)) return;
  if (!checkSecondary(secondaryAxis, method)) return;
  // The part goes in first, because the frame is stored relative to the slot's body. Setting the
  // position earlier would tie it to the body that is about to leave.
  setPart(i, part);
  setPartAttachmentPosition(i, position);
  if (primaryAxis) setPartAttachmentAxes(i, primaryAxis, secondaryAxis);
}

// Same checks and order as setPartAndAttachment, but position and axes are given in the part's own
// frame, so the frame moves with the part wherever it stands.
void KyConstraint::setPartAndAttachmentRel(int i, KyPart* part, const double* position, const double* primaryAxis,
                                           const double* secondaryAxis) {
  const bool axisFree = isOfClassType(KyBallAndSocket::getStaticClassType());
  const char* method = "setPartAndAttachmentRel";
  if (!checkSlot(i, method) || !checkPosition(position, method)) return;
  if ((primaryAxis || !axisFree) && !checkAxis(primaryAxis, method)) return;
  if (!checkSecondary(secondaryAxis, method)) return;
  setPart(i, part);
  setPartAttachmentPositionRel(i, position);
  if (primaryAxis) setPartAttachmentAxesRel(i, primaryAxis, secondaryAxis);
}

// Hands the part's current root body to the record again without changing which part the slot
// holds. Unlike setPart it leaves the enable flags, the part's list of constraints and the stored
// description alone. An empty slot is ignored.
void KyConstraint::_resetPart(int i) {
  if (!checkSlot(i, "_resetPart")) return;
  KyPart* part = m_parts[static_cast<size_t>(i)];
  if (!part) return;
  // The link state is remembered so that a constraint outside the solve is not put into it by this
  // refresh.
  const bool wasLinked = linked(m_inner);
  if (m_universe && wasLinked) ZandWorldRemoveConstraint(m_inner);
  setBodyOfSlot(i, part);
  if (m_universe && wasLinked) ZandWorldInsertConstraint(m_inner);
  _recomputeMergedFlag();
}

// The constraint is merged when its used slots share one body: bodies (A, A) give true, (A, B)
// give false. With one slot or none it counts as merged as well. Call this after a body changes,
// as setPart and _resetPart do.
void KyConstraint::_recomputeMergedFlag() {
  if (!m_inner) return;
  bool merged = true;
  const int slots = ZandConstraintUsedSlots(m_inner);
  for (int s = 1; s < slots && getMaxPartCount() > 1; ++s) merged = merged && m_inner->bodies[s] == m_inner->bodies[0];
  if (getMaxPartCount() <= 1) merged = true;
  m_inner->merged = merged;
  // Rows inside a merged group are not solved: they report no force rather than their last one.
  if (merged) ZandConstraintClearRowResults(m_inner);
  // Merging drops the need for kinematic updates, and coming apart brings it back if a moving
  // target still wants it.
  resetNeedKinematicUpdate(!merged && _kinematicUpdateWanted());
}

// ---- Universe and enabling

void KyConstraint::setUniverse(KyUniverse* universe) {
  if (universe == m_universe) return;
  // An inert constraint only remembers the universe; there is no record to move.
  if (!m_inner) {
    m_universe = universe;
    return;
  }
  // Cleared first so that nothing below treats the constraint as part of a solve until
  // enable(true) has judged it against the new universe.
  m_enabledInternal = false;
  if (m_universe && linked(m_inner)) {
    // Its parts lose what held them, as when it is disabled: sleeping ones must feel it.
    ZandWorldRemoveConstraint(m_inner);
    // The results are cleared and the bodies woken while the record still has its old world, which
    // is reset to null further down.
    ZandConstraintClearRowResults(m_inner);
    ZandConstraintWakeBodies(m_inner);
  }
  if (m_universe) {
    // The world's count covers records that are not linked too, so it goes down even for a
    // disabled constraint. It went up when the record was given that world.
    if (m_inner->core.innerType != -1 && m_inner->world) {
      --m_inner->world->constraintRecordCount;
      if (linked(m_inner)) ZandWorldRemoveConstraint(m_inner);
      // Takes the record off the list but leaves its flag set, so that entering the next world can
      // list it there.
      if (m_inner->needsKinematicUpdate) ZandWorldRemoveKinematicUpdateConstraint(m_inner);
    }
    m_inner->world = nullptr;
  }
  m_universe = universe;
  if (universe) {
    ZandWorld* world = universe->getZandWorld();
    ++world->constraintRecordCount;
    m_inner->world = world;
    // A moving target listed before the constraint had a world.
    if (m_inner->needsKinematicUpdate) {
      m_inner->needsKinematicUpdate = 0;
      ZandConstraintSetNeedKinematicUpdate(m_inner, 1);
    }
  }
  // The caller's wish survives a change of universe: m_enabled was not touched, and enable works
  // out again whether the record can be linked.
  if (m_universe && m_enabled) enable(true);
  // Entering the world may have listed a constraint that is disabled or lacks its parts. It comes
  // off the list again, with its flag kept for when it is linked.
  unlistWhileOut(m_inner);
  // Reached by a constraint that is now without a universe or disabled. It may have been a reason
  // for its parts to be merged, so they are asked to look at that again.
  if (m_universe && m_enabled) return;
  for (KyPart* part : m_parts)
    if (part) part->_setShouldAutoUnmerge();
}

// Records the caller's wish, then works out whether the record can join the solve: it needs a
// universe, at least one part, and parts that are in that same universe. If something is missing,
// m_enabled stays true, so a later setPart or setUniverse can link it without another call from
// the caller.
void KyConstraint::enable(bool on) {
  m_enabled = on;
  m_enabledInternal = on;
  if (on) {
    if (!m_universe || getPartCount() == 0 || !m_inner) {
      m_enabledInternal = false;
    } else {
      // A body of another universe's world is not the solver's to move.
      for (KyPart* part : m_parts)
        m_enabledInternal = m_enabledInternal && (!part || part->getUniverse() == m_universe);
    }
  }
  if (!m_inner) return;
  // The link state is compared before and after because the wish alone says little: enabling a
  // constraint without parts changes nothing in the solve.
  const bool wasLinked = m_universe && linked(m_inner);
  updateEnableInternal();
  const bool nowLinked = m_universe && linked(m_inner);
  // No change in the solve means no waking and no unmerging, so calling enable again with the same
  // value does not disturb sleeping bodies.
  if (wasLinked == nowLinked) return;
  // Out of the solve it carries nothing: its last forces are no longer what it applies.
  if (!nowLinked) ZandConstraintClearRowResults(m_inner);
  // Both directions wake the bodies: a new constraint has to act on them, and a removed one may
  // have been holding them in place.
  ZandConstraintWakeBodies(m_inner);
  for (KyPart* part : m_parts) {
    // Parts that do not merge automatically have no merge decision to reconsider.
    if (!part || !part->isAutoMergeEnabled()) continue;
    part->_setShouldAutoUnmerge();
    part->_updateAutoUnmergeConstraintFlag();
  }
}

// Acts only where flag and link state disagree, so the record is not inserted or removed twice.
void KyConstraint::updateEnableInternal() {
  if (!m_universe || !m_inner || m_enabledInternal == linked(m_inner)) return;
  if (m_enabledInternal)
    ZandWorldInsertConstraint(m_inner);
  else
    ZandWorldRemoveConstraint(m_inner);
}

// Takes the record out of the solve for a change of parts. Unlike enable(false) it keeps
// m_enabled, wakes nobody and leaves the last row results alone.
void KyConstraint::_disableInternalEnabled() {
  m_enabledInternal = false;
  if (m_universe && m_inner && linked(m_inner)) ZandWorldRemoveConstraint(m_inner);
}

// Called by the setters after a change, because a sleeping body would otherwise not respond to the
// new value. It does nothing while the constraint is out of the solve; enable wakes the bodies
// itself once it is linked.
void KyConstraint::enableBodies() {
  if (!m_universe || !m_enabledInternal || !m_inner) return;
  ZandConstraintWakeBodies(m_inner);
  for (KyPart* part : m_parts)
    if (part) part->_setShouldAutoUnmerge();
}

// Keeps the need for kinematic updates, used by locks and limits whose target moves, in step with
// the world's list. The flag may be set while the record is off the list, either because it has no
// world yet or because it is out of the solve.
void KyConstraint::resetNeedKinematicUpdate(bool need) {
  if (!m_inner) return;
  ZandBaseConstraint* r = m_inner;
  // A merged or fully locked constraint does not advance its targets, so the need is dropped
  // whatever the caller asks. _recomputeMergedFlag and lockAll bring it back later.
  if (r->merged || r->rowBuilder == ZandcBuildLockedRows) {
    if (r->needsKinematicUpdate) {
      r->needsKinematicUpdate = 0;
      if (r->world) ZandWorldRemoveKinematicUpdateConstraint(r);
    }
    return;
  }
  if (need) {
    if (r->needsKinematicUpdate) return;
    if (r->world) {
      ZandConstraintSetNeedKinematicUpdate(r, 1);
      unlistWhileOut(r);
    } else {
      r->needsKinematicUpdate = 1;  // listed when the record gets a world
    }
    return;
  }
  // A false here is a request to evaluate again rather than a plain clear: lockAll relies on the
  // same call to regain the need after unlocking.
  if (r->needsKinematicUpdate) ZandConstraintResetNeedKinematicUpdate(r);
  unlistWhileOut(r);
}

// ---- Other operations

void KyConstraint::resetDynamics() const {
  if (m_inner) ZandConstraintResetDynamics(m_inner);
}

void KyConstraint::getPartForce(int i, double* out) const {
  if (!checkSlot(i, "getPartForce") || !checkOutput(out, "getPartForce")) return;
  for (int k = 0; k < 3; ++k) out[k] = m_inner->bodyForces[i][k];
}

void KyConstraint::getPartTorque(int i, double* out) const {
  if (!checkSlot(i, "getPartTorque") || !checkOutput(out, "getPartTorque")) return;
  for (int k = 0; k < 3; ++k) out[k] = m_inner->bodyTorques[i][k];
}

int KyConstraint::getPartitionIndex() const { return m_inner ? m_inner->core.lastPartition : -1; }

// One field holds the three states normal, weak and weak for one frame. Passing false therefore
// also cancels a pending one-frame setting, and setWeakOneFrame replaces a lasting weak state. The
// two getters are never true together.
void KyConstraint::setWeak(bool weak) {
  if (m_inner) m_inner->weak = weak ? kZandConstraintWeak : kZandConstraintNormal;
}
void KyConstraint::setWeakOneFrame() {
  if (m_inner) m_inner->weak = kZandConstraintWeakOneFrame;
}
bool KyConstraint::getWeak() const { return m_inner && m_inner->weak == kZandConstraintWeak; }
bool KyConstraint::getWeakOneFrame() const { return m_inner && m_inner->weak == kZandConstraintWeakOneFrame; }

// Locks or frees the whole constraint by exchanging the function that builds its rows; isLockedAll
// recognises the state by that function. The controls of the single coordinates are not written
// here.
void KyConstraint::lockAll(bool lock) {
  if (!m_inner) return;
  // Read before the switch, since unlocking is the case that has to win back the need for
  // kinematic updates which locking dropped.
  const bool wasLockedAll = isLockedAll();
  if (lock)
    ZandConstraintLockConstraint(m_inner);
  else
    ZandConstraintUnlockConstraint(m_inner);
  enableBodies();
  // Locking dropped the need: on unlocking, a lock or limit that moves takes up its travel again.
  if (m_inner->merged || isLockedAll())
    resetNeedKinematicUpdate(false);
  else if (wasLockedAll || m_inner->needsKinematicUpdate)
    ZandConstraintResetNeedKinematicUpdate(m_inner);
  unlistWhileOut(m_inner);
}

bool KyConstraint::isLockedAll() const { return m_inner && m_inner->rowBuilder == ZandcBuildLockedRows; }

// Uses the part's own body, not the root body that setBodyOfSlot hands over. A part set this way
// does not follow a slot; setForcePartKinematicResponseIndex does.
void KyConstraint::setForcePartKinematicResponse(KyPart* part) {
  if (m_inner) m_inner->core.dominantBody = part ? part->getZandBody() : nullptr;
}

KyPart* KyConstraint::getForcePartKinematicResponse() const {
  return m_inner && m_inner->core.dominantBody ? m_inner->core.dominantBody->ownerPart : nullptr;
}

// Remembers the slot, so that setPart can move the response to whichever part comes in. A negative
// index such as -1 is stored as well and clears the body; an index past the last slot is ignored
// without a message.
void KyConstraint::setForcePartKinematicResponseIndex(int i) {
  if (i >= getMaxPartCount()) return;
  m_forcePartKinematicResponseIndex = i;
  setForcePartKinematicResponse(i >= 0 ? m_parts[static_cast<size_t>(i)] : nullptr);
}

// ---- Geometric stiffness

bool KyConstraint::isGeometricStiffnessSupported() const {
  if (!m_inner) return false;
  // The mask has one bit for each supported inner type. For type 8 the shift gives 0x4021, whose
  // lowest bit is 1, so it is supported; for type 3 it gives 0x80420, whose lowest bit is 0, so it
  // is not. The range test comes first because shifting a 32-bit value by a negative amount or by
  // 32 and more is undefined.
  const int32_t type = m_inner->core.innerType;
  return type >= 0 && type < 32 && ((0x402107u >> type) & 1u);
}

// Asking for it on an unsupported type switches it off and gives no message;
// isGeometricStiffnessEnabled shows what took effect.
void KyConstraint::enableGeometricStiffness(bool on) {
  if (m_inner) m_inner->core.hasGeometricStiffness = on && isGeometricStiffnessSupported();
}

bool KyConstraint::isGeometricStiffnessEnabled() const { return m_inner && m_inner->core.hasGeometricStiffness; }

// With constant scaling a plays no part: b fills the first scale table and k the second, the same
// for each row. With logarithmic scaling the solver function gets all three. Another scaling type
// leaves the tables as they are.
void KyConstraint::setGeometricStiffnessParams(double a, double b, double k, GeometricStiffness::ScalingType type) {
  if (!isGeometricStiffnessSupported()) return;
  if (type == GeometricStiffness::kScalingConstant) {
    for (int r = 0; r < kZandConstraintMaxRows; ++r) {
      m_inner->core.geometricStiffnessScales[0][r] = b;
      m_inner->core.geometricStiffnessScales[1][r] = k;
    }
  } else if (type == GeometricStiffness::kScalingLogarithmic) {
    ZandConstraintSetGeometricStiffnessLogScaled(m_inner, a, b, k);
  }
}

// ---- Coordinates: counts and control

int KyConstraint::getCoordinateCount() const { return m_inner ? m_inner->coordinateCount : 0; }

// Every existing coordinate can be controlled, so this is a plain range test. Unlike coordinate()
// it logs nothing, which makes it fit for probing an index.
bool KyConstraint::isCoordinateControllable(int i) const {
  return static_cast<unsigned>(i) < static_cast<unsigned>(getCoordinateCount());
}

// A bad index also answers linear, so check the index first where the difference matters.
KyConstraint::CoordinateTypeEnum KyConstraint::getCoordinateType(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getCoordinateType");
  if (!c) return kCoordinateLinear;
  if (c->kind == kZandcCoordinateAngular) return kCoordinateAngular;
  if (c->kind == kZandcCoordinateDistance) return kCoordinateDistance;
  return kCoordinateLinear;
}

bool KyConstraint::isAngular(int i) const {
  const ZandcCoordinate* c = coordinate(i, "isAngular");
  return c && c->kind == kZandcCoordinateAngular;
}

// Returns true only when the control mode really changed. False covers a bad index, a mode already
// in force, and a request that fell back to free on a coordinate that was free.
bool KyConstraint::setControl(int i, CoordinateControlEnum control) {
  ZandcCoordinate* c = coordinate(i, "setControl");
  if (!c) return false;
  // Free is the starting point, and a request is granted only if its force range is in order. A
  // range of -5 to 5 passes, and so does one with equal ends; a maximum below the minimum leaves
  // the mode free.
  int32_t mode = kZandcControlFree;
  // NaN ranges fail the comparison and free the coordinate.
  if (control == kControlMotorized && c->motorMaximumForce >= c->motorMinimumForce) mode = kZandcControlMotorized;
  if (control == kControlLocked && c->lockMaximumForce >= c->lockMinimumForce) mode = kZandcControlLocked;
  if (mode == c->control) return false;
  // Free and without limits the coordinate is not measured while it moves: the next step would
  // take all its travel since it was last measured for the step's own, and a motor stopping at
  // its lock would see a crossing that never happened.
  if (c->control == kZandcControlFree && c->limitState == kZandcLimitOff && !c->forcePositionUpdate) {
    // The measured position includes the offset while the stored internal one does not: measured
    // 3.0 with an offset of 1.0 is stored as 2.0. Both fields get the same value so that no travel
    // lies between them.
    const double raw = ZandConstraintGetCoordinatePosition(m_inner, i) - c->positionOffset;
    c->internalPosition = raw;
    c->startPosition = raw;
  }
  enableBodies();
  c->control = mode;
  // Only a locked coordinate with a moving target needs the updates; a motor is driven by its
  // velocity instead.
  resetNeedKinematicUpdate(mode == kZandcControlLocked && std::fabs(c->lockVelocity) > kMovingTarget);
  return true;
}

KyConstraint::CoordinateControlEnum KyConstraint::getControl(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getControl");
  if (!c) return kControlFree;
  if (c->control == kZandcControlLocked) return kControlLocked;
  if (c->control == kZandcControlMotorized) return kControlMotorized;
  return kControlFree;
}

bool KyConstraint::isLocked(int i) const {
  const ZandcCoordinate* c = coordinate(i, "isLocked");
  return c && c->control == kZandcControlLocked;
}

bool KyConstraint::isMotorized(int i) const {
  const ZandcCoordinate* c = coordinate(i, "isMotorized");
  return c && c->control == kZandcControlMotorized;
}

// ---- Position, offset and velocity

double KyConstraint::getCoordinateCurrentPosition(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getCoordinateCurrentPosition");
  if (!c) return 0.0;
  // With limits off and no forced update the stored position is not kept current, so the position
  // is measured from the bodies. Otherwise the stored value is used and nothing is computed.
  if (c->limitState == kZandcLimitOff && !c->forcePositionUpdate) return ZandConstraintGetCoordinatePosition(m_inner, i);
  return ZandcCoordinatePosition(c);
}

// Measures from the bodies whatever the limit state. Use it when parts were moved since the last
// step and the stored value may lag behind.
double KyConstraint::recalculateCoordinateCurrentPosition(int i) const {
  if (!coordinate(i, "recalculateCoordinateCurrentPosition")) return 0.0;
  return ZandConstraintGetCoordinatePosition(m_inner, i);
}

// Declares that the present placement of the parts reads as p. No part moves; only the offset
// changes. With a raw value of 2.0 and p of 5.0 the offset becomes 3.0, and later readings start
// from 5.0.
void KyConstraint::setCoordinateCurrentPosition(int i, double p) {
  ZandcCoordinate* c = coordinate(i, "setCoordinateCurrentPosition");
  if (!c) return;
  // The measuring call adds the offset, so it is set to zero first to obtain the raw value.
  c->positionOffset = 0.0;
  const double raw = ZandConstraintGetCoordinatePosition(m_inner, i);
  c->internalPosition = raw;
  c->startPosition = raw;
  c->positionOffset = p - raw;
}

// Sets the value without the offset. The start position goes along with it, so the next step does
// not take the jump for travel.
void KyConstraint::setCoordinateInternalPosition(int i, double p) {
  ZandcCoordinate* c = coordinate(i, "setCoordinateInternalPosition");
  if (!c) return;
  c->internalPosition = p;
  c->startPosition = p;
}

double KyConstraint::getCoordinateInternalPosition(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getCoordinateInternalPosition");
  return c ? c->internalPosition : 0.0;
}

void KyConstraint::setCoordinateOffset(int i, double offset) {
  ZandcCoordinate* c = coordinate(i, "setCoordinateOffset");
  // An equal offset returns early, so setting it again does not wake the bodies.
  if (!c || c->positionOffset == offset) return;
  c->positionOffset = offset;
  enableBodies();
}

double KyConstraint::getCoordinateOffset(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getCoordinateOffset");
  return c ? c->positionOffset : 0.0;
}

double KyConstraint::getCoordinateVelocity(int i) const {
  ZandcCoordinate* c = coordinate(i, "getCoordinateVelocity");
  if (!c) return 0.0;
  // Same choice as for the position: the stored velocity counts only while the limits are on or
  // the update is forced, otherwise it is computed from the bodies.
  if (c->limitState != kZandcLimitOff || c->forcePositionUpdate) return c->velocity;
  return ZandcCoordinateGetVelocity(&m_inner->core, c);
}

double KyConstraint::recalculateCoordinateVelocity(int i) const {
  ZandcCoordinate* c = coordinate(i, "recalculateCoordinateVelocity");
  return c ? ZandcCoordinateGetVelocity(&m_inner->core, c) : 0.0;
}

void KyConstraint::setForceCalculateCoordinatePosition(int i, bool on) {
  if (ZandcCoordinate* c = coordinate(i, "setForceCalculateCoordinatePosition")) c->forcePositionUpdate = on;
}

int KyConstraint::getCoordinateReferencePartIndex(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getCoordinateReferencePartIndex");
  return c ? c->referenceSlot : 0;
}

// Applies to linear coordinates; for the other kinds the call has no effect and no message. The
// friction of the coordinate is given the same slot, so both work in one frame.
void KyConstraint::setCoordinateReferencePartIndex(int i, int slot) {
  ZandcCoordinate* c = coordinate(i, "setCoordinateReferencePartIndex");
  if (!c || c->kind != kZandcCoordinateLinear) return;
  // The rows read the frame of this slot: it must be one the constraint has.
  if (static_cast<unsigned>(slot) >= static_cast<unsigned>(getMaxPartCount())) {
    LogDebug("KyConstraint::setCoordinateReferencePartIndex: invalid part index %d.\n", slot);
    return;
  }
  c->referenceSlot = slot;
  if (KyConstraintFriction* f = getCoordinateFriction(i)) f->setPartReferenceIndex(slot);
}

// ---- Limits

ZandcLimit* KyConstraint::_getLimit(int i) {
  // The caller gets a direct pointer into the record. Changes made through it wake no body and do
  // not touch the need for kinematic updates, unlike those made through the limit setters.
  if (!isCoordinateControllable(i)) return nullptr;
  return &ZandConstraintGetCoordinates(m_inner)[i].limit;
}

ZandcSingleLimit* KyConstraint::_getSingleLimit(int i, LimitEnum side) {
  ZandcLimit* limit = _getLimit(i);
  if (!limit) return nullptr;
  return side == kLimitLower ? &limit->lower : &limit->upper;
}

namespace {
// Takes a coordinate that has already been checked, since c is not tested for null. Every side
// other than lower counts as upper.
ZandcSingleLimit& sideOf(ZandcCoordinate* c, KyConstraint::LimitEnum side) {
  return side == KyConstraint::kLimitLower ? c->limit.lower : c->limit.upper;
}
}  // namespace

void KyConstraint::setLowerLimit(int i, double position, double velocity, double restitution, double stiffness,
                                 double damping) {
  ZandcCoordinate* c = coordinate(i, "setLowerLimit");
  if (!c) return;
  // The brace list follows the field order of ZandcSingleLimit, which differs from the order of
  // the parameters: restitution and velocity trade places. The maximum force is carried over from
  // the old limit, because this call has no parameter for it.
  c->limit.lower = {position, complianceOf(std::fabs(stiffness)), std::fabs(damping), restitution, velocity,
                    c->limit.lower.maximumForce};
  // With the limits off the values are just stored. setLimitsActive looks at the velocities when
  // it switches them on.
  if (c->limitState == kZandcLimitOff) return;
  resetNeedKinematicUpdate(std::fabs(velocity) > kMovingTarget);
  enableBodies();
}

// Mirrors setLowerLimit for the other side, including the carried-over maximum force. A change to
// one of the two belongs in the other as well.
void KyConstraint::setUpperLimit(int i, double position, double velocity, double restitution, double stiffness,
                                 double damping) {
  ZandcCoordinate* c = coordinate(i, "setUpperLimit");
  if (!c) return;
  c->limit.upper = {position, complianceOf(std::fabs(stiffness)), std::fabs(damping), restitution, velocity,
                    c->limit.upper.maximumForce};
  if (c->limitState == kZandcLimitOff) return;
  resetNeedKinematicUpdate(std::fabs(velocity) > kMovingTarget);
  enableBodies();
}

void KyConstraint::setLimitPositions(int i, double lower, double upper) {
  ZandcCoordinate* c = coordinate(i, "setLimitPositions");
  if (!c) return;
  c->limit.lower.position = lower;
  c->limit.upper.position = upper;
  if (c->limitState != kZandcLimitOff) enableBodies();
}

void KyConstraint::setLimitPosition(int i, LimitEnum side, double p) {
  ZandcCoordinate* c = coordinate(i, "setLimitPosition");
  if (!c) return;
  sideOf(c, side).position = p;
  if (c->limitState != kZandcLimitOff) enableBodies();
}

double KyConstraint::getLimitPosition(int i, LimitEnum side) const {
  ZandcCoordinate* c = coordinate(i, "getLimitPosition");
  return c ? sideOf(c, side).position : 0.0;
}

void KyConstraint::setLimitVelocity(int i, LimitEnum side, double v) {
  ZandcCoordinate* c = coordinate(i, "setLimitVelocity");
  if (!c) return;
  sideOf(c, side).velocity = v;
  if (c->limitState == kZandcLimitOff) return;
  enableBodies();
  resetNeedKinematicUpdate(std::fabs(v) > kMovingTarget);
}

double KyConstraint::getLimitVelocity(int i, LimitEnum side) const {
  ZandcCoordinate* c = coordinate(i, "getLimitVelocity");
  return c ? sideOf(c, side).velocity : 0.0;
}

void KyConstraint::setLimitRestitution(int i, LimitEnum side, double r) {
  ZandcCoordinate* c = coordinate(i, "setLimitRestitution");
  if (!c) return;
  // Kept between 0 and 1: a request for 1.5 is stored as 1, one for -0.2 as 0.
  sideOf(c, side).restitution = r > 1.0 ? 1.0 : (r < 0.0 ? 0.0 : r);
}

double KyConstraint::getLimitRestitution(int i, LimitEnum side) const {
  ZandcCoordinate* c = coordinate(i, "getLimitRestitution");
  return c ? sideOf(c, side).restitution : 0.0;
}

void KyConstraint::setLimitMaximumForce(int i, LimitEnum side, double f) {
  ZandcCoordinate* c = coordinate(i, "setLimitMaximumForce");
  if (!c) return;
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(f > 0.0)) {
    LogDebug("KyConstraint::setLimitMaximumForce: max force must be > 0 for constraint [%s].\n", getName());
    return;
  }
  sideOf(c, side).maximumForce = f;
  if (c->limitState != kZandcLimitOff) enableBodies();
}

double KyConstraint::getLimitMaximumForce(int i, LimitEnum side) const {
  ZandcCoordinate* c = coordinate(i, "getLimitMaximumForce");
  return c ? sideOf(c, side).maximumForce : 0.0;
}

void KyConstraint::setLimitStiffness(int i, LimitEnum side, double s) {
  ZandcCoordinate* c = coordinate(i, "setLimitStiffness");
  if (!c) return;
  // The sign of the stiffness is dropped, so -100 and 100 both store a compliance of 0.01. The
  // largest double stores 0, a rigid limit.
  sideOf(c, side).compliance = complianceOf(std::fabs(s));
  if (c->limitState != kZandcLimitOff) enableBodies();
}

double KyConstraint::getLimitStiffness(int i, LimitEnum side) const {
  ZandcCoordinate* c = coordinate(i, "getLimitStiffness");
  return c ? stiffnessOf(sideOf(c, side).compliance) : 0.0;
}

void KyConstraint::setLimitDamping(int i, LimitEnum side, double d) {
  if (ZandcCoordinate* c = coordinate(i, "setLimitDamping")) sideOf(c, side).damping = std::fabs(d);
}

double KyConstraint::getLimitDamping(int i, LimitEnum side) const {
  ZandcCoordinate* c = coordinate(i, "getLimitDamping");
  return c ? sideOf(c, side).damping : 0.0;
}

void KyConstraint::setLimitsActive(int i, bool on) {
  ZandcCoordinate* c = coordinate(i, "setLimitsActive");
  if (!c) return;
  // Switching on sets the state On, not Enforced. isLimitExceeded looks for Enforced, so right
  // after this call it answers false.
  c->limitState = on ? kZandcLimitOn : kZandcLimitOff;
  enableBodies();
  // Limit velocities set while the limits were off start moving them now.
  const bool moving =
      std::fabs(c->limit.lower.velocity) > kMovingTarget || std::fabs(c->limit.upper.velocity) > kMovingTarget;
  if (on && moving) resetNeedKinematicUpdate(true);
}

bool KyConstraint::getLimitsActive(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getLimitsActive");
  return c && c->limitState != kZandcLimitOff;
}

bool KyConstraint::isLimitExceeded(int i) const {
  const ZandcCoordinate* c = coordinate(i, "isLimitExceeded");
  return c && c->limitState == kZandcLimitEnforced;
}

bool KyConstraint::isLimitReached(int i, LimitEnum side, double tolerance) const {
  ZandcCoordinate* c = coordinate(i, "isLimitReached");
  if (!c || c->limitState == kZandcLimitOff) return false;
  // The comparison is strict, so a tolerance of 0 is never met. With a limit at 1.0 and a position
  // of 0.95, a tolerance of 0.1 gives true and one of 0.01 gives false. The stored position can be
  // used because the limits are known to be on here.
  return tolerance > std::fabs(ZandcCoordinatePosition(c) - sideOf(c, side).position);
}

// ---- Motor

void KyConstraint::setMotorParameters(int i, double desiredVelocity, double maximumForce, double loss) {
  ZandcCoordinate* c = coordinate(i, "setMotorParameters");
  if (!c) return;
  c->motorDesiredVelocity = desiredVelocity;
  c->motorMaximumForce = std::fabs(maximumForce);
  c->motorMinimumForce = -std::fabs(maximumForce);
  c->motorLoss = loss;
  if (c->control == kZandcControlMotorized) enableBodies();
  else
    LogDebug("KyConstraint::setMotorParameters: coordinate %d is not motorized; the motor acts once "
             "setControl(%d, kControlMotorized) is called.\n",
             i, i);
}

void KyConstraint::setMotorDesiredVelocity(int i, double v) {
  ZandcCoordinate* c = coordinate(i, "setMotorDesiredVelocity");
  if (!c) return;
  c->motorDesiredVelocity = v;
  // Keeps the maximum at or above the minimum, the order setControl asks for before it grants the
  // motor. Equal values are exchanged too, which changes nothing.
  if (!(c->motorMaximumForce > c->motorMinimumForce)) std::swap(c->motorMaximumForce, c->motorMinimumForce);
  if (c->control == kZandcControlMotorized) enableBodies();
}

void KyConstraint::setMotorMaximumForce(int i, double f) {
  ZandcCoordinate* c = coordinate(i, "setMotorMaximumForce");
  if (!c) return;
  c->motorMaximumForce = std::fabs(f);
  c->motorMinimumForce = -std::fabs(f);
  if (c->control == kZandcControlMotorized) enableBodies();
}

// The arguments may come in either order: (5, -2) and (-2, 5) both give a range of -2 to 5. Use
// this for a motor whose strength differs by direction, as the other force setters make the range
// symmetric.
void KyConstraint::setMotorMinimumAndMaximumForce(int i, double a, double b) {
  ZandcCoordinate* c = coordinate(i, "setMotorMinimumAndMaximumForce");
  if (!c) return;
  c->motorMaximumForce = a > b ? a : b;
  c->motorMinimumForce = a > b ? b : a;
  if (c->control == kZandcControlMotorized) enableBodies();
}

void KyConstraint::setMotorLoss(int i, double loss) {
  ZandcCoordinate* c = coordinate(i, "setMotorLoss");
  if (!c) return;
  c->motorLoss = loss;
  if (c->control == kZandcControlMotorized) enableBodies();
}

double KyConstraint::getMotorDesiredVelocity(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getMotorDesiredVelocity");
  return c ? c->motorDesiredVelocity : 0.0;
}
double KyConstraint::getMotorLoss(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getMotorLoss");
  return c ? c->motorLoss : 0.0;
}
double KyConstraint::getMotorMaximumForce(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getMotorMaximumForce");
  return c ? c->motorMaximumForce : 0.0;
}
double KyConstraint::getMotorMinimumForce(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getMotorMinimumForce");
  return c ? c->motorMinimumForce : 0.0;
}

// Switching this on also clears the lock velocity, so the lock position the motor stops at stands
// still. Switching it off does not bring the earlier velocity back.
void KyConstraint::setMotorStopAtLock(int i, bool on) {
  ZandcCoordinate* c = coordinate(i, "setMotorStopAtLock");
  if (!c) return;
  c->motorStopAtLock = on;
  if (!on) return;
  c->lockVelocity = 0.0;
  // The cleared velocity matters at once only if the lock is the active control; its updates are
  // then no longer wanted.
  if (c->control == kZandcControlLocked) resetNeedKinematicUpdate(false);
}

bool KyConstraint::getMotorStopAtLock(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getMotorStopAtLock");
  return c && c->motorStopAtLock;
}

// ---- Lock

void KyConstraint::setLockParameters(int i, double position, double maximumForce, double stiffness, double damping,
                                     double velocity) {
  ZandcCoordinate* c = coordinate(i, "setLockParameters");
  if (!c) return;
  c->lockPosition = position;
  c->lockMaximumForce = std::fabs(maximumForce);
  c->lockMinimumForce = -std::fabs(maximumForce);
  c->lockCompliance = complianceOf(stiffness);
  c->lockDamping = damping;
  c->lockVelocity = velocity;
  // For a coordinate that is not locked the values wait in the record. setControl reads the force
  // range and the velocity when the lock is requested.
  if (c->control != kZandcControlLocked) return;
  resetNeedKinematicUpdate(std::fabs(velocity) > kMovingTarget);
  enableBodies();
}

void KyConstraint::setLockPosition(int i, double p) {
  ZandcCoordinate* c = coordinate(i, "setLockPosition");
  if (!c) return;
  c->lockPosition = p;
  if (c->control == kZandcControlLocked) enableBodies();
}

void KyConstraint::setLockVelocity(int i, double v) {
  ZandcCoordinate* c = coordinate(i, "setLockVelocity");
  if (!c) return;
  const double previous = c->lockVelocity;
  c->lockVelocity = v;
  // An unchanged velocity is left out so that setting it again each frame does not keep the bodies
  // awake.
  if (c->control != kZandcControlLocked || v == previous) return;
  resetNeedKinematicUpdate(std::fabs(v) > kMovingTarget);
  enableBodies();
}

void KyConstraint::setLockMinimumForce(int i, double f) {
  ZandcCoordinate* c = coordinate(i, "setLockMinimumForce");
  if (!c) return;
  // Keeps the range in order by exchanging the roles. With a maximum of 10, a requested minimum of
  // 12 makes the old maximum the minimum and gives 10 to 12 rather than a reversed range that
  // setControl would turn down.
  if (c->lockMaximumForce > f) {
    c->lockMinimumForce = f;
  } else {
    c->lockMinimumForce = c->lockMaximumForce;
    c->lockMaximumForce = f;
  }
  if (c->control == kZandcControlLocked) enableBodies();
}

void KyConstraint::setLockMaximumForce(int i, double f) {
  ZandcCoordinate* c = coordinate(i, "setLockMaximumForce");
  if (!c) return;
  // The mirror case of setLockMinimumForce: with a minimum of -5, a requested maximum of -8 gives
  // a range of -8 to -5.
  if (f > c->lockMinimumForce) {
    c->lockMaximumForce = f;
  } else {
    c->lockMaximumForce = c->lockMinimumForce;
    c->lockMinimumForce = f;
  }
  if (c->control == kZandcControlLocked) enableBodies();
}

// Sorts its two arguments, so the result does not depend on their order or on the range stored
// before.
void KyConstraint::setLockMinimumAndMaximumForce(int i, double a, double b) {
  ZandcCoordinate* c = coordinate(i, "setLockMinimumAndMaximumForce");
  if (!c) return;
  c->lockMaximumForce = a > b ? a : b;
  c->lockMinimumForce = a > b ? b : a;
  if (c->control == kZandcControlLocked) enableBodies();
}

// Either pointer may be null when that value is not wanted. A bad index writes 0 to the ones
// given.
void KyConstraint::getLockMinimumAndMaximumForce(int i, double* minimum, double* maximum) const {
  const ZandcCoordinate* c = coordinate(i, "getLockMinimumAndMaximumForce");
  if (minimum) *minimum = c ? c->lockMinimumForce : 0.0;
  if (maximum) *maximum = c ? c->lockMaximumForce : 0.0;
}

void KyConstraint::setLockStiffnessAndDamping(int i, double s, double d) {
  ZandcCoordinate* c = coordinate(i, "setLockStiffnessAndDamping");
  if (!c) return;
  c->lockCompliance = complianceOf(s);
  c->lockDamping = d;
  if (c->control == kZandcControlLocked) enableBodies();
}

void KyConstraint::setLockStiffness(int i, double s) {
  ZandcCoordinate* c = coordinate(i, "setLockStiffness");
  if (!c) return;
  c->lockCompliance = complianceOf(s);
  if (c->control == kZandcControlLocked) enableBodies();
}

void KyConstraint::setLockDamping(int i, double d) {
  ZandcCoordinate* c = coordinate(i, "setLockDamping");
  if (!c) return;
  c->lockDamping = d;
  if (c->control == kZandcControlLocked) enableBodies();
}

double KyConstraint::getLockStiffness(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getLockStiffness");
  if (!c) return 0.0;
  // Undoes the special case of complianceOf. Dividing 1 by the largest double would give a tiny
  // value above zero instead of the 0 that was set.
  if (c->lockCompliance == kLargest) return 0.0;
  return stiffnessOf(c->lockCompliance);
}

void KyConstraint::setLockPlastic(int i, bool on) {
  if (ZandcCoordinate* c = coordinate(i, "setLockPlastic")) c->lockPlastic = on;
}
bool KyConstraint::isLockPlastic(int i) const {
  const ZandcCoordinate* c = coordinate(i, "isLockPlastic");
  return c && c->lockPlastic;
}
double KyConstraint::getLockPosition(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getLockPosition");
  return c ? c->lockPosition : 0.0;
}
double KyConstraint::getLockVelocity(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getLockVelocity");
  return c ? c->lockVelocity : 0.0;
}
double KyConstraint::getLockDamping(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getLockDamping");
  return c ? c->lockDamping : 0.0;
}
double KyConstraint::getLockMinimumForce(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getLockMinimumForce");
  return c ? c->lockMinimumForce : 0.0;
}
double KyConstraint::getLockMaximumForce(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getLockMaximumForce");
  return c ? c->lockMaximumForce : 0.0;
}

// ---- Forces and pivots of the last step

double KyConstraint::getCoordinateForce(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getCoordinateForce");
  if (!c) return 0.0;
  // A free coordinate with no enforced limit had no row in the solve, so the row index may be left
  // over from an earlier step and is not read.
  if (c->limitState != kZandcLimitEnforced && c->control == kZandcControlFree) return 0.0;
  const int r = c->firstRow;
  // The cast turns a negative row into a large number, so one comparison rejects both a missing
  // row and one past the arrays.
  if (static_cast<unsigned>(r) >= static_cast<unsigned>(kZandConstraintMaxRows)) return 0.0;
  double force = m_inner->core.rowForces[r];
  // A limit enforced next to a motor or lock can have its own row just before the coordinate's
  // row. With a first row of 4 the result is then the sum of rows 4 and 3. The test on r keeps the
  // index from going below 0.
  if (c->limitRowBefore && c->limitState == kZandcLimitEnforced && r >= 1)
    force += m_inner->core.rowForces[r - 1];
  return force;
}

double KyConstraint::getCoordinateLimitForce(int i) const {
  return coordinate(i, "getCoordinateLimitForce") ? ZandConstraintGetCoordinateLimitForce(m_inner, i) : 0.0;
}

double KyConstraint::getCoordinateControlForce(int i) const {
  return coordinate(i, "getCoordinateControlForce") ? ZandConstraintGetCoordinateControlForce(m_inner, i) : 0.0;
}

// Follows getCoordinateForce step by step but adds up pivot counts, so the two report on the same
// rows.
int KyConstraint::getCoordinatePivotCount(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getCoordinatePivotCount");
  if (!c) return 0;
  if (c->limitState != kZandcLimitEnforced && c->control == kZandcControlFree) return 0;
  const int r = c->firstRow;
  if (static_cast<unsigned>(r) >= static_cast<unsigned>(kZandConstraintMaxRows)) return 0;
  int count = m_inner->core.rowPivotCounts[r];
  if (c->limitRowBefore && c->limitState == kZandcLimitEnforced && r >= 1)
    count += m_inner->core.rowPivotCounts[r - 1];
  return count;
}

int KyConstraint::getCoordinateLimitPivotCount(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getCoordinateLimitPivotCount");
  if (!c || c->limitState != kZandcLimitEnforced) return 0;
  const int r = c->firstRow;
  if (static_cast<unsigned>(r) >= static_cast<unsigned>(kZandConstraintMaxRows)) return 0;
  // The enforced limit sits in the row before when it has one of its own; otherwise it took the
  // coordinate's first row.
  return m_inner->core.rowPivotCounts[c->limitRowBefore && r >= 1 ? r - 1 : r];
}

int KyConstraint::getCoordinateControlPivotCount(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getCoordinateControlPivotCount");
  if (!c || c->control == kZandcControlFree) return 0;
  // The next two tests cover the cases where the row belongs to the limit and not to the control:
  // a motorized coordinate at an enforced limit, and a locked one whose limit has no separate row.
  // Reading the row would credit the limit's pivots to the control.
  if (c->control == kZandcControlMotorized && c->limitState == kZandcLimitEnforced) return 0;
  if (c->control == kZandcControlLocked && c->limitState == kZandcLimitEnforced && !c->limitRowBefore) return 0;
  const int r = c->firstRow;
  if (static_cast<unsigned>(r) >= static_cast<unsigned>(kZandConstraintMaxRows)) return 0;
  return m_inner->core.rowPivotCounts[r];
}

double KyConstraint::getConstraintEquationForce(int e) const {
  // The call turns e into a row before the array is indexed, which the conditional operator
  // guarantees by evaluating its condition first. The getters below written in this form depend on
  // that as well.
  return equationToRow(e, "getConstraintEquationForce") ? m_inner->core.rowForces[e] : 0.0;
}

int KyConstraint::getConstraintEquationPivotCount(int e) const {
  return equationToRow(e, "getConstraintEquationPivotCount") ? m_inner->core.rowPivotCounts[e] : 0;
}

int KyConstraint::forceLimitReached(int e) const {
  if (!equationToRow(e, "forceLimitReached")) return 0;
  // The answer comes from the bound state stored for the row: bit 0x2 gives 1, bit 0x4 gives -1,
  // neither gives 0. If both were set, the first test would win.
  const int32_t flags = m_inner->core.rowBoundStates[e];
  if (flags & 0x2) return 1;
  if (flags & 0x4) return -1;
  return 0;
}

int KyConstraint::complianceOverride(int e) const {
  if (!equationToRow(e, "complianceOverride")) return 0;
  const int32_t flags = m_inner->core.rowBoundStates[e];
  // Either of the two bits in 0x18 is enough for 1. Bit 0x20 gives -1 only when neither of them is
  // set.
  if (flags & 0x18) return 1;
  if (flags & 0x20) return -1;
  return 0;
}

// ---- Relaxation

void KyConstraint::setRelaxationParameters(int e, double stiffness, double damping, double loss, bool enable) {
  if (!equationToRow(e, "setRelaxationParameters")) return;
  ZandcConstraint& core = m_inner->core;
  // With zero stiffness none of the three values is stored and those from before stay. The
  // requested on or off state is still applied below.
  if (stiffness == 0.0) {
    LogDebug("ZandConstraintRelaxConstraint: A constraint can't be relaxed with zero stiffness.\n");
  } else {
    core.relaxationDamping[e] = damping;
    core.relaxationCompliance[e] = complianceOf(stiffness);
    core.relaxationLoss[e] = loss;
    core.relaxationEnabled[e] = 1;
  }
  // Storing the values has switched the row on, so this brings the flag to what the caller asked
  // for, which may be off.
  if ((core.relaxationEnabled[e] != 0) != enable) {
    core.relaxationEnabled[e] = enable;
    enableBodies();
  }
  enableBodies();
}

void KyConstraint::setRelaxationStiffnessAndDamping(int e, double stiffness, double damping) {
  if (!equationToRow(e, "setRelaxationStiffnessAndDamping")) return;
  ZandcConstraint& core = m_inner->core;
  // Only the stiffness is refused when it is zero; the damping is still stored.
  if (stiffness == 0.0)
    LogDebug("ZandConstraintSetRelaxConstraintStiffness: A constraint can't be relaxed with zero stiffness.\n");
  else
    core.relaxationCompliance[e] = complianceOf(stiffness);
  core.relaxationDamping[e] = damping;
  // A row whose relaxation is off does not use the value yet, so there is no reason to wake the
  // bodies.
  if (core.relaxationEnabled[e]) enableBodies();
}

void KyConstraint::setRelaxationStiffness(int e, double stiffness) {
  if (!equationToRow(e, "setRelaxationStiffness")) return;
  ZandcConstraint& core = m_inner->core;
  if (stiffness == 0.0)
    LogDebug("ZandConstraintSetRelaxConstraintStiffness: A constraint can't be relaxed with zero stiffness.\n");
  else
    core.relaxationCompliance[e] = complianceOf(stiffness);
  if (core.relaxationEnabled[e]) enableBodies();
}

void KyConstraint::setRelaxationDamping(int e, double d) {
  if (!equationToRow(e, "setRelaxationDamping")) return;
  m_inner->core.relaxationDamping[e] = d;
  if (m_inner->core.relaxationEnabled[e]) enableBodies();
}

void KyConstraint::setRelaxationLoss(int e, double loss) {
  if (!equationToRow(e, "setRelaxationLoss")) return;
  m_inner->core.relaxationLoss[e] = loss;
  if (m_inner->core.relaxationEnabled[e]) enableBodies();
}

// Stored just as given, without the sorting that the lock and motor ranges get, so the minimum has
// to be passed first.
void KyConstraint::setRelaxationMinMaxForce(int e, double minimum, double maximum) {
  if (!equationToRow(e, "setRelaxationMinMaxForce")) return;
  m_inner->core.relaxationMinimumForce[e] = minimum;
  m_inner->core.relaxationMaximumForce[e] = maximum;
  if (m_inner->core.relaxationEnabled[e]) enableBodies();
}

void KyConstraint::enableRelaxation(int e, bool on) {
  if (!equationToRow(e, "enableRelaxation")) return;
  if ((m_inner->core.relaxationEnabled[e] != 0) == on) return;
  m_inner->core.relaxationEnabled[e] = on;
  enableBodies();
}

bool KyConstraint::getRelaxationEnabled(int e) const {
  return equationToRow(e, "getRelaxationEnabled") && m_inner->core.relaxationEnabled[e];
}

void KyConstraint::getRelaxationParameters(int e, double* stiffness, double* damping, double* loss,
                                           bool* enabled) const {
  // Checked once for all outputs, and e is the row from here on. Each pointer may be null; a bad
  // index gives zeros and false.
  const bool ok = equationToRow(e, "getRelaxationParameters");
  if (stiffness) *stiffness = ok ? stiffnessOf(m_inner->core.relaxationCompliance[e]) : 0.0;
  if (damping) *damping = ok ? m_inner->core.relaxationDamping[e] : 0.0;
  if (loss) *loss = ok ? m_inner->core.relaxationLoss[e] : 0.0;
  if (enabled) *enabled = ok && m_inner->core.relaxationEnabled[e];
}

double KyConstraint::getRelaxationStiffness(int e) const {
  return equationToRow(e, "getRelaxationStiffness") ? stiffnessOf(m_inner->core.relaxationCompliance[e]) : 0.0;
}
double KyConstraint::getRelaxationDamping(int e) const {
  return equationToRow(e, "getRelaxationDamping") ? m_inner->core.relaxationDamping[e] : 0.0;
}
double KyConstraint::getRelaxationLoss(int e) const {
  return equationToRow(e, "getRelaxationLoss") ? m_inner->core.relaxationLoss[e] : 0.0;
}

void KyConstraint::getRelaxationMinMaxForce(int e, double* minimum, double* maximum) const {
  const bool ok = equationToRow(e, "getRelaxationMinMaxForce");
  if (minimum) *minimum = ok ? m_inner->core.relaxationMinimumForce[e] : 0.0;
  if (maximum) *maximum = ok ? m_inner->core.relaxationMaximumForce[e] : 0.0;
}

// ---- Friction

double KyConstraint::frictionForce(int k) const {
  const KyConstraintFriction& f = m_inner->core.friction[k];
  // Without a maximum force the entry applies no friction, so the row from its last use is not
  // looked up.
  if (f.getMaxForce() == 0.0) return 0.0;
  const int r = f.getLastStepRow();
  // Row 0 counts as no row, just like a negative one, so the force stored in row 0 is never
  // reported as friction.
  if (r <= 0 || r >= kZandConstraintMaxRows) return 0.0;
  return m_inner->core.rowForces[r];
}

int KyConstraint::frictionPivotCount(int k) const {
  const int r = m_inner->core.friction[k].getLastStepRow();
  if (r <= 0 || r >= kZandConstraintMaxRows) return 0;
  return m_inner->core.rowPivotCounts[r];
}

// The six entries hold three linear axes followed by three angular ones, so angular axis 1 is
// entry 4. The pointer leads into the record and is valid only as long as this constraint lives.
KyConstraintFriction* KyConstraint::getFriction(int axis, bool linear) const {
  const bool ok = static_cast<unsigned>(axis) < 3u;
  KyAssertImplementation("KyConstraint", 1587, ok, "KyConstraint::getFriction: invalid axis %d.\n", axis);
  // The condition is tested again because the assertion may return instead of stopping the
  // program.
  if (!ok || !m_inner) return nullptr;
  return &m_inner->core.friction[linear ? axis : axis + 3];
}

double KyConstraint::getFrictionForceLastFrame(int axis, bool linear) const {
  const bool ok = static_cast<unsigned>(axis) < 3u;
  KyAssertImplementation("KyConstraint", 1599, ok, "KyConstraint::getFrictionForceLastFrame: invalid axis %d.\n",
                         axis);
  if (!ok || !m_inner) return 0.0;
  return frictionForce(linear ? axis : axis + 3);
}

// Gives the friction entry for a coordinate in k and leaves k alone on failure. Distance
// coordinates have no entry. The axis is held to 0 to 2 and angular ones are moved up by 3, so an
// angular axis 2 gives entry 5.
bool KyConstraint::getCoordinateFrictionIndex(int i, int& k) const {
  const ZandcCoordinate* c = coordinate(i, "getCoordinateFrictionIndex");
  if (!c || c->kind == kZandcCoordinateDistance) return false;
  const int axis = c->axisIndex < 0 ? 0 : (c->axisIndex > 2 ? 2 : c->axisIndex);
  k = c->kind == kZandcCoordinateAngular ? axis + 3 : axis;
  return true;
}

KyConstraintFriction* KyConstraint::getCoordinateFriction(int i) const {
  int k = 0;
  return getCoordinateFrictionIndex(i, k) ? &m_inner->core.friction[k] : nullptr;
}

bool KyConstraint::getCoordinateFrictionAvailable(int i) const {
  const ZandcCoordinate* c = coordinate(i, "getCoordinateFrictionAvailable");
  return c && (c->kind == kZandcCoordinateLinear || c->kind == kZandcCoordinateAngular);
}

double KyConstraint::getCoordinateFrictionForceLastFrame(int i) const {
  // Tested on its own first so that a bad index gets one debug message and no warning. The warning
  // below is for coordinates that exist but have no friction.
  if (!coordinate(i, "getCoordinateFrictionForceLastFrame")) return 0.0;
  int k = 0;
  if (!getCoordinateFrictionIndex(i, k)) {
    LogWarn("KyConstraint::getCoordinateFrictionForceLastFrame: invalid coordinate for constraint [%s].\n",
            getName());
    return 0.0;
  }
  return frictionForce(k);
}

int KyConstraint::getCoordinateFrictionPivotCountLastFrame(int i) const {
  if (!coordinate(i, "getCoordinateFrictionPivotCountLastFrame")) return 0;
  int k = 0;
  if (!getCoordinateFrictionIndex(i, k)) {
    LogWarn("KyConstraint::getCoordinateFrictionPivotCountLastFrame: invalid coordinate for constraint [%s].\n",
            getName());
    return 0;
  }
  return frictionPivotCount(k);
}

// The answer given here is that no equation has friction, so with it the methods below return
// false, null or 0.
bool KyConstraint::getConstraintEquationFrictionIndex(int, int&) const { return false; }

bool KyConstraint::getConstraintEquationFrictionAvailable(int e) const {
  int k = 0;
  return m_inner && getConstraintEquationFrictionIndex(e, k);
}

KyConstraintFriction* KyConstraint::getConstraintEquationFriction(int e) const {
  int k = 0;
  // The index is held to the six entries here because whoever supplies k decides its value, and it
  // goes straight into the array.
  if (!m_inner || !getConstraintEquationFrictionIndex(e, k) || static_cast<unsigned>(k) >= 6u) return nullptr;
  return &m_inner->core.friction[k];
}

double KyConstraint::getConstraintEquationFrictionForceLastFrame(int e) const {
  int k = 0;
  if (!m_inner || !getConstraintEquationFrictionIndex(e, k) || static_cast<unsigned>(k) >= 6u) {
    LogDebug("KyConstraint::getConstraintEquationFrictionForceLastFrame: invalid coordinate for constraint [%s].\n",
             getName());
    return 0.0;
  }
  return frictionForce(k);
}

int KyConstraint::getConstraintEquationFrictionPivotCount(int e) const {
  int k = 0;
  if (!m_inner || !getConstraintEquationFrictionIndex(e, k) || static_cast<unsigned>(k) >= 6u) {
    LogDebug("KyConstraint::getConstraintEquationFrictionPivotCount: invalid coordinate for constraint [%s].\n",
             getName());
    return 0;
  }
  return frictionPivotCount(k);
}

// ---- Equations and coordinates of a joint

void KyConstraint::addEquation(int row, const char* name) { m_equations.push_back(new ConstraintEquation(this, row, name)); }

// The constraint owns the new object and deletes it in its destructor, as it does with the
// equations. Coordinates should be added in the order of their index, since the list keeps the
// order of the calls.
void KyConstraint::addCoordinate(int index, const char* name) {
  ConstraintCoordinate* c = new ConstraintCoordinate(this, index);
  c->setName(name);
  m_coordinates.push_back(c);
}

// Empties the slots through setPart, so parts, stored descriptions, merged flag and link state are
// brought up to date for each. Slots that are empty already are skipped.
void KyConstraint::_reset() {
  for (int i = 0; i < getMaxPartCount(); ++i)
    if (m_parts[static_cast<size_t>(i)]) setPart(i, nullptr);
}

// ---- Attachments

const KyTransform* KyConstraint::mergeOffset(const KyPart* part) {
  // Gives the transform from the part's own frame into the frame of its merge root, or null when
  // no conversion is needed: no part, not merged, or the part is the root itself. The pointer
  // leads into the part's merge data, so use it at once and do not keep it.
  if (!part) return nullptr;
  const KyPartMergeData* data = part->getMergeData();
  if (!data || data->isRoot()) return nullptr;
  return &data->getMergeRootRelativeTransform();
}

void KyConstraint::setPartAttachmentPosition(int i, double x, double y, double z) {
  if (!checkSlot(i, "setPartAttachmentPosition") || !checkPosition(x, y, z, "setPartAttachmentPosition")) return;
  // The position is given in world coordinates and is stored relative to the slot's body. Moving
  // the body later carries the attachment along.
  ZandConstraintSetAttachmentPosition(m_inner, i, x, y, z);
  enableBodies();
}

void KyConstraint::setPartAttachmentPosition(int i, const double* p) {
  // Has to come before the elements are read, since p may be null.
  if (!checkPosition(p, "setPartAttachmentPosition")) return;
  setPartAttachmentPosition(i, p[0], p[1], p[2]);
}

void KyConstraint::getPartAttachmentPosition(int i, double* out) const {
  if (!checkSlot(i, "getPartAttachmentPosition") || !checkOutput(out, "getPartAttachmentPosition")) return;
  // Elements 12 to 14 of the frame are the stored position; the body's present placement takes
  // them back to the world.
  ZandBodyTransformPointToWorld(m_inner->bodies[i], m_inner->core.attachmentFrames[i] + 12, nullptr, out);
}

// Picks a secondary axis for callers that care only about the primary one. How the frame is turned
// about that axis is then chosen by planeSpace, so use setPartAttachmentAxes when the zero angle
// matters.
void KyConstraint::setPartAttachmentAxis(int i, const double* axis) {
  if (!checkSlot(i, "setPartAttachmentAxis") || !checkAxis(axis, "setPartAttachmentAxis")) return;
  KyMath::Vector3T<double> a(axis[0], axis[1], axis[2]), u, v;
  const double len = std::sqrt(a.dot(a));
  // planeSpace gets a unit vector. The test on the length avoids dividing by zero.
  if (len > 0.0) a = a * (1.0 / len);
  a.planeSpace(u, v);
  const double secondary[3] = {u[0], u[1], u[2]};
  setPartAttachmentAxes(i, axis, secondary);
}

void KyConstraint::setPartAttachmentAxes(int i, const double* primary, const double* secondary) {
  if (!checkSlot(i, "setPartAttachmentAxes") || !checkAxis(primary, "setPartAttachmentAxes") ||
      !checkSecondary(secondary, "setPartAttachmentAxes"))
    return;
  // Without a secondary axis the one-axis call leaves the choice of the remaining directions to
  // the solver.
  if (secondary)
    ZandConstraintSetAttachmentAxes(m_inner, i, primary, secondary);
  else
    ZandConstraintSetAttachmentAxis(m_inner, i, primary);
  enableBodies();
}

void KyConstraint::getPartAttachmentAxes(int i, double* primary, double* secondary) const {
  if (!checkSlot(i, "getPartAttachmentAxes")) return;
  // The frame is stored column by column, with the primary axis in elements 0 to 2 and the
  // secondary in 4 to 6. Either output may be null.
  const double* frame = m_inner->core.attachmentFrames[i];
  if (primary) ZandBodyTransformAxisToWorld(m_inner->bodies[i], frame, nullptr, primary);
  if (secondary) ZandBodyTransformAxisToWorld(m_inner->bodies[i], frame + 4, nullptr, secondary);
}

void KyConstraint::setPartAttachmentAxesRel(int i, const double* primary, const double* secondary) {
  if (!checkSlot(i, "setPartAttachmentAxesRel") || !checkAxis(primary, "setPartAttachmentAxesRel") ||
      !checkSecondary(secondary, "setPartAttachmentAxesRel"))
    return;
  if (!secondary) {
    setPartAttachmentAxisRel(i, primary);
    return;
  }
  // Copied because the inputs are constant and the merge transform works in place.
  double p[3] = {primary[0], primary[1], primary[2]};
  double s[3] = {secondary[0], secondary[1], secondary[2]};
  // The record holds the body of the merge root, so axes given in the frame of a merged part are
  // first turned into the root's frame. They are directions, so the translation is left out.
  if (const KyTransform* t = mergeOffset(m_parts[static_cast<size_t>(i)])) {
    applyTransform(*t, p, false);
    applyTransform(*t, s, false);
  }
  ZandConstraintSetAttachmentAxesRel(m_inner, i, p, s);
  enableBodies();
}

void KyConstraint::setPartAttachmentAxisRel(int i, const double* axis) {
  if (!checkSlot(i, "setPartAttachmentAxisRel") || !checkAxis(axis, "setPartAttachmentAxisRel")) return;
  double a[3] = {axis[0], axis[1], axis[2]};
  if (const KyTransform* t = mergeOffset(m_parts[static_cast<size_t>(i)])) applyTransform(*t, a, false);
  ZandConstraintSetAttachmentAxisRel(m_inner, i, a);
  enableBodies();
}

void KyConstraint::getPartAttachmentPositionRel(int i, double* out) const {
  if (!checkSlot(i, "getPartAttachmentPositionRel") || !checkOutput(out, "getPartAttachmentPositionRel")) return;
  // The record answers in the frame of the body it holds. For a merged part that is the merge
  // root, so the result is taken back into the part's own frame, the reverse of
  // setPartAttachmentPositionRel.
  ZandConstraintGetAttachmentPositionRel(m_inner, i, out);
  if (const KyTransform* t = mergeOffset(m_parts[static_cast<size_t>(i)])) applyInverseTransform(*t, out, true);
}

void KyConstraint::setPartAttachmentPositionRel(int i, const double* p) {
  if (!checkPosition(p, "setPartAttachmentPositionRel")) return;
  setPartAttachmentPositionRel(i, p[0], p[1], p[2]);
}

void KyConstraint::setPartAttachmentPositionRel(int i, double x, double y, double z) {
  if (!checkSlot(i, "setPartAttachmentPositionRel") || !checkPosition(x, y, z, "setPartAttachmentPositionRel"))
    return;
  double p[3] = {x, y, z};
  // Here the translation counts. For a part that sits at (0, 0, 2) in its merge root without
  // rotation, the position (1, 0, 0) is stored as (1, 0, 2).
  if (const KyTransform* t = mergeOffset(m_parts[static_cast<size_t>(i)])) applyTransform(*t, p, true);
  ZandConstraintSetAttachmentPositionRel(m_inner, i, p[0], p[1], p[2]);
  enableBodies();
}

// Undoes two steps in the reverse order of storing: first from the centre-of-mass frame to the
// body frame, then from the merge root to the part. Stopping after the first would give axes of
// the root for a merged part.
void KyConstraint::getPartAttachmentAxesRel(int i, double* primary, double* secondary) const {
  if (!checkSlot(i, "getPartAttachmentAxesRel")) return;
  const double* frame = m_inner->core.attachmentFrames[i];
  const ZandBody* body = m_inner->bodies[i];
  double* outs[2] = {primary, secondary};
  for (int a = 0; a < 2; ++a) {
    double* out = outs[a];
    if (!out) continue;
    // Column 0 of the frame for the primary axis, column 1 for the secondary.
    const double* v = frame + 4 * a;
    if (!body || !body->hasOffset) {
      for (int k = 0; k < 3; ++k) out[k] = v[k];
    } else {
      // Back from the centre-of-mass frame into the part frame.
      const double* m = body->comOffset;
      // Multiplies by the transpose, which is the inverse as long as the offset's rotation part is
      // orthonormal.
      for (int k = 0; k < 3; ++k) out[k] = m[4 * k] * v[0] + m[4 * k + 1] * v[1] + m[4 * k + 2] * v[2];
    }
    if (const KyTransform* t = mergeOffset(m_parts[static_cast<size_t>(i)])) applyInverseTransform(*t, out, false);
  }
}

void KyConstraint::getPartAttachmentPositionCOMRel(int i, double* out) const {
  if (!checkSlot(i, "getPartAttachmentPositionCOMRel") || !checkOutput(out, "getPartAttachmentPositionCOMRel"))
    return;
  // Returns the stored numbers as they are, in the centre-of-mass frame of the body in the record.
  // No body offset or merge transform is applied, so for a merged part they refer to the merge
  // root.
  for (int k = 0; k < 3; ++k) out[k] = m_inner->core.attachmentFrames[i][12 + k];
}

void KyConstraint::setPartAttachmentPositionCOMRel(int i, const double* p) {
  if (!checkPosition(p, "setPartAttachmentPositionCOMRel")) return;
  setPartAttachmentPositionCOMRel(i, p[0], p[1], p[2]);
}

void KyConstraint::setPartAttachmentPositionCOMRel(int i, double x, double y, double z) {
  if (!checkSlot(i, "setPartAttachmentPositionCOMRel") ||
      !checkPosition(x, y, z, "setPartAttachmentPositionCOMRel"))
    return;
  double* out = m_inner->core.attachmentFrames[i] + 12;
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// Makes the other slot's frame coincide in the world with that of slot i. It serves the first two
// slots only: for i = 2 the other index would be -1, which checkSlot refuses.
void KyConstraint::updateAttachmentFromPart(int i) {
  if (!checkSlot(i, "updateAttachmentFromPart") || !checkSlot(1 - i, "updateAttachmentFromPart")) return;
  double p[3], s[3], x[3];
  getPartAttachmentAxes(i, p, s);
  getPartAttachmentPosition(i, x);
  setPartAttachmentAxes(1 - i, p, s);
  setPartAttachmentPosition(1 - i, x);
}

void KyConstraint::setAttachment(int i, const KyConstraintAttachment& a) {
  const char* method = "setAttachment";
  if (!checkSlot(i, method)) return;
  // A description bound to a part is applied in that part's frame and keeps its place on the part.
  // The other types are first turned into a world frame and applied as such.
  if (a.getType() != KyConstraintAttachment::kAttachmentPart) {
    KyTransform w = KyTransform::createIdentity();
    a.getTransform(w);
    const double* m = w.data();
    // Checks the whole frame before setPart, so a refused description does not leave the new part
    // with the old frame.
    if (!checkPosition(m + 12, method) || !checkAxis(m, method) || !checkSecondary(m + 4, method)) return;
    setPart(i, a.getPart());
    setPartAttachmentPosition(i, m + 12);
    setPartAttachmentAxes(i, m, m + 4);
  } else {
    const KyConstraintAttachment::Vector3& pos = a.getPosition();
    const KyConstraintAttachment::Vector3& p = a.getPrimaryAxis();
    const KyConstraintAttachment::Vector3& s = a.getSecondaryAxis();
    const double position[3] = {pos[0], pos[1], pos[2]};
    const double primary[3] = {p[0], p[1], p[2]};
    const double secondary[3] = {s[0], s[1], s[2]};
    if (!checkPosition(position, method) || !checkAxis(primary, method) || !checkSecondary(secondary, method))
      return;
    setPart(i, a.getPart());
    setPartAttachmentPositionRel(i, position);
    setPartAttachmentAxesRel(i, primary, secondary);
  }
  // Stored last because setPart may rewrite the description in this slot when the old part leaves.
  m_attachments[static_cast<size_t>(i)] = a;
}

// Rebuilds the stored description from the frame the record holds now. It is const because it
// refreshes only that description and leaves the record untouched.
void KyConstraint::resetAttachment(int i) const {
  if (!checkSlot(i, "resetAttachment")) return;
  KyConstraintAttachment& stored = m_attachments[static_cast<size_t>(i)];
  KyPart* part = m_parts[static_cast<size_t>(i)];
  stored.setPart(part);
  if (!part) stored.setType(KyConstraintAttachment::kAttachmentWorld);
  double p[3], s[3], x[3];
  getPartAttachmentAxes(i, p, s);
  getPartAttachmentPosition(i, x);
  KyTransform world = KyTransform::createIdentity();
  double* m = world.data();
  for (int k = 0; k < 3; ++k) {
    m[k] = p[k];
    m[4 + k] = s[k];
    m[12 + k] = x[k];
  }
  // The third column is the cross product of the primary and secondary axes: (1, 0, 0) and (0, 1,
  // 0) give (0, 0, 1), a right-handed frame.
  m[8] = p[1] * s[2] - p[2] * s[1];
  m[9] = p[2] * s[0] - p[0] * s[2];
  m[10] = p[0] * s[1] - p[1] * s[0];
  // Removes the small errors left by turning the axes into the world, so that the transform is a
  // proper rotation before it is stored.
  world.makeOrthonormal(0);
  stored.setTransform(world);
}

// Fills the description on first demand; one that is already there is kept. The index is not
// checked here, so the caller must have done it.
void KyConstraint::initAttachment(int i) const {
  if (m_attachments[static_cast<size_t>(i)].isEmpty()) resetAttachment(i);
}

// Needs a valid out pointer, which is not tested. With a bad slot index it is left unwritten.
void KyConstraint::getAttachment(int i, KyConstraintAttachment* out) const {
  if (!checkSlot(i, "getAttachment")) return;
  initAttachment(i);
  *out = m_attachments[static_cast<size_t>(i)];
}

// ---- Saved state

KyConstraintState* KyConstraint::createStateImpl() const { return new KyConstraintState(); }

// Nothing to restore at this level; restoreState calls it last, when the common values are already
// back in place.
void KyConstraint::restoreStateImpl(KyConstraintState*) {}

// Copies the coordinates, the enabled wish and the attachment frames into a new state object that
// is handed to the caller. The parts themselves are not saved, only the frames relative to them.
KyConstraintState* KyConstraint::createState() const {
  KyConstraintState* state = createStateImpl();
  if (!state) return nullptr;
  // Names the constraint the state came from, which restoreState compares with itself.
  state->m_constraint = const_cast<KyConstraint*>(this);
  for (int i = 0; i < getCoordinateCount(); ++i) {
    const ZandcCoordinate* c = ZandConstraintGetCoordinates(m_inner) + i;
    KyConstraintState::Coordinate rec;
    rec.limitsActive = c->limitState != kZandcLimitOff;
    // The limit values are saved only while the limits are on; otherwise the entry keeps its
    // defaults, and restoreState does not read them.
    if (rec.limitsActive) {
      rec.upperLimitPosition = c->limit.upper.position;
      rec.lowerLimitPosition = c->limit.lower.position;
      rec.upperLimitVelocity = c->limit.upper.velocity;
      rec.lowerLimitVelocity = c->limit.lower.velocity;
    }
    rec.control = getControl(i);
    rec.lockPosition = c->lockPosition;
    rec.offset = c->positionOffset;
    rec.lockVelocity = c->lockVelocity;
    rec.motorDesiredVelocity = c->motorDesiredVelocity;
    rec.internalPosition = c->internalPosition;
    state->coordinates.push_back(rec);
  }
  state->enabled = isEnabled();
  for (int i = 0; i < getMaxPartCount(); ++i) {
    KyConstraintState::Attachment rec;
    double p[3] = {0, 0, 0}, a[3] = {0, 0, 0}, s[3] = {0, 0, 0};
    // Saved in the part's frame rather than the world's, so the frame still fits after the part
    // has moved.
    getPartAttachmentPositionRel(i, p);
    getPartAttachmentAxesRel(i, a, s);
    for (int k = 0; k < 3; ++k) {
      rec.position[k] = p[k];
      rec.primaryAxis[k] = a[k];
      rec.secondaryAxis[k] = s[k];
    }
    state->attachments.push_back(rec);
  }
  return state;
}

// Returns false before anything has been changed if the state is null, belongs to another
// constraint or is too short. On success the values are put back through the ordinary setters, so
// bodies are woken and kinematic updates considered as for single calls.
bool KyConstraint::restoreState(KyConstraintState* state) {
  // Another constraint's state never lands here, even one that would fit.
  if (!state || !m_inner || state->getConstraint() != this) return false;
  // A state with more entries than needed is accepted; the surplus is ignored.
  if (state->coordinates.size() < static_cast<size_t>(getCoordinateCount()) ||
      state->attachments.size() < static_cast<size_t>(getMaxPartCount())) {
    LogDebug("KyConstraint::restoreState: the state does not fit this constraint.\n");
    return false;
  }
  ZandConstraintResetDynamics(m_inner);
  for (int i = 0; i < getCoordinateCount(); ++i) {
    const KyConstraintState::Coordinate& rec = state->coordinates[static_cast<size_t>(i)];
    ZandcCoordinate* c = ZandConstraintGetCoordinates(m_inner) + i;
    // Written directly and ahead of the limit setters, which wake bodies and weigh a moving limit
    // only when the limits are already on.
    c->limitState = rec.limitsActive ? kZandcLimitOn : kZandcLimitOff;
    enableBodies();
    if (rec.limitsActive) {
      setLimitPosition(i, kLimitLower, rec.lowerLimitPosition);
      setLimitPosition(i, kLimitUpper, rec.upperLimitPosition);
      setLimitVelocity(i, kLimitLower, rec.lowerLimitVelocity);
      setLimitVelocity(i, kLimitUpper, rec.upperLimitVelocity);
    }
    // The control comes before the lock and motor values, because those setters act on the solve
    // only if their control is the active one.
    setControl(i, rec.control);
    setLockPosition(i, rec.lockPosition);
    setLockVelocity(i, rec.lockVelocity);
    setMotorDesiredVelocity(i, rec.motorDesiredVelocity);
    setCoordinateOffset(i, rec.offset);
    // Stays the last step for the coordinate: setControl may measure a coordinate that was free
    // and write its internal position, which would replace the saved one.
    setCoordinateInternalPosition(i, rec.internalPosition);
  }
  enable(state->enabled);
  for (int i = 0; i < getMaxPartCount(); ++i) {
    const KyConstraintState::Attachment& rec = state->attachments[static_cast<size_t>(i)];
    // The frames go onto whatever parts sit in the slots now. If a part was exchanged since the
    // state was made, the saved frame is applied relative to the new one.
    setPartAttachmentAxesRel(i, rec.primaryAxis, rec.secondaryAxis);
    setPartAttachmentPositionRel(i, rec.position);
  }
  restoreStateImpl(state);
  return true;
}

}  // namespace Ky
