/*
 * Creates and destroys the solver world behind a universe, hands out its solver groups and walks
 * its lists of parts, constraints and contacts. init has to run before anything else uses m_world.
 * Ordinary constraints and contacts sit in one linked list and are told apart by inner type, so
 * one iterator skips contacts and another skips everything else. The part and constraint iterators
 * remember the next element, which lets the current one be disabled or removed during a walk.
 */
#include "Ky/KyUniverse.h"

#include <new>

#include "Ky/KyConstraint.h"
#include "Ky/KyDynamicsContact.h"
#include "Ky/KyFrame.h"
#include "Ky/KyPart.h"
#include "Ky/KySolverParameters.h"
#include "KyPlatform/CPU.h"
#include "KyPlatform/KyLog.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandPartitionOutput.h"
#include "ZandWorld.h"
#include "ZandsKernels.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyUniverse, KyStepperBase)

namespace {

constexpr int32_t kContactType = 5;
constexpr double kEarthGravity = -9.80665;

bool isContact(const ZandBaseConstraint* record) { return record->core.innerType == kContactType; }

ZandBaseConstraint* firstContactFrom(ZandBaseConstraint* record) {
  while (record && !isContact(record)) record = record->next;
  return record;
}

}  // namespace

KyUniverse::KyUniverse()
    : KyUniverse(kCollisionGeometryDefaultMaxCount, kCollisionGeometryDefaultPairMaxCount, nullptr) {}

KyUniverse::KyUniverse(int geometryMax, int pairMax, KyMaterialTable* materialTable) : KyStepperBase(5) {
  init(geometryMax, pairMax, materialTable);
  ZandWorldSetGravity(m_world, 0.0, 0.0, kEarthGravity);
}

void KyUniverse::init(int geometryMax, int /*pairMax*/, KyMaterialTable* /*materialTable*/) {
  KyFrame::instance();
  m_world = ZandWorldCreate();
  if (!m_world) throw std::bad_alloc();
  m_world->owner = this;
  m_world->crossGroupingOn = 1;
  // Group 0 must exist before its parameter block is filled after this loop, and later groups are
  // copied from it.
  while (m_world->solverGroupCount < 1) {
    if (!ZandWorldAddSolverGroup(m_world)) throw std::bad_alloc();
  }
  m_world->solverGroups[0]->_getSolverBlock() = m_world->defaultSolverParameters;
  const int32_t cores = KyPlatform::CPU::getCoreCount();
  if (cores > 0) m_world->maxSimultaneousSolverCount = cores;
  ZandWorldSetPartitionCouplingMethod(m_world, 1);
  // Rounds an odd maximum up to the next even number: 7 becomes 8, 8 stays 8.
  m_collisionGeometryMaxCount = geometryMax + (geometryMax & 1);
  m_world->autoSleep = 1;
  m_world->partitionCallback = ZandPartitionTrySleep;
  m_stepping = false;
  ZandsSelectBvbKernel();
  // Called for its side effect: the groups up to the default count are created now, as copies of
  // the defaults in group 0.
  getSolverParameters(kDefaultSolverGroupCount - 1);
}

KyUniverse::~KyUniverse() {
  // A universe the host deletes while registered must not stay in the frame's lists.
  KyFrame* frame = KyFrame::currentInstance();
  if (frame && !frame->releasing() && frame->hasStepper(this)) frame->removeUniverse(this);
  m_stepping = false;
  if (m_world) {
    // The world must not point back at a universe that is being destroyed.
    m_world->owner = nullptr;
    ZandWorldDestroy(m_world);
    m_world = nullptr;
  }
}

int KyUniverse::getSolverGroupCount() const { return m_world->solverGroupCount; }

// Grows the world on demand, so asking for group 3 when only group 0 exists creates groups 1 to 3.
// Throws std::bad_alloc when a group cannot be added, and returns null for a negative index.
KySolverParameters* KyUniverse::getSolverParameters(int group) {
  if (group < 0) return nullptr;
  const int32_t before = m_world->solverGroupCount;
  while (m_world->solverGroupCount < group + 1) {
    if (!ZandWorldAddSolverGroup(m_world)) throw std::bad_alloc();
  }
  // New groups start as copies of group 0. Observers come with the universe's content.
  for (int32_t g = before; g < m_world->solverGroupCount; ++g) {
    if (g > 0) m_world->solverGroups[g]->set(*m_world->solverGroups[0]);
  }
  return m_world->solverGroups[group];
}

double KyUniverse::getCollisionSafeTime() const { return 0.0; }

// Phases: the universe's step comes with its phases.

void KyUniverse::preUpdateImpl() {}
void KyUniverse::detectCollisionsImpl(double /*dt*/) {}
void KyUniverse::advanceKinematicsImpl(double /*dt*/) {}
void KyUniverse::solveDynamicsImpl(double /*dt*/) {}
void KyUniverse::revertDynamicsImpl() {}
void KyUniverse::advanceDynamicsImpl(double /*dt*/) {}
void KyUniverse::postUpdateImpl() {}

// Dynamic parts.

namespace {

bool inActiveList(const ZandBody* body) { return body->previousActiveLink != nullptr; }

// A body that is its own root, or has none, counts at once; one under another root counts only if
// its part's effective control is dynamic.
bool qualifies(const ZandBody* body) {
  if (body->rootBody == body || !body->rootBody) return true;
  const KyPart* part = body->ownerPart;
  return part && part->getEffectiveControl() == KyPart::kDynamic;
}

}  // namespace

KyUniverse::DynamicPartIterator KyUniverse::dynamicPartBegin() const {
  if (!m_world->activeBodies) return DynamicPartIterator();
  return DynamicPartIterator(m_world->activeBodies->ownerPart);
}

KyUniverse::DynamicPartIterator::DynamicPartIterator(KyPart* part) {
  if (!part || !part->getUniverse() || !part->getZandBody()) return;
  m_current = part->getZandBody();
  m_next = m_current->nextActive;
  while (m_current && !qualifies(m_current)) next();
}

// Moves one step without testing qualifies; the callers repeat it until a qualifying body or the
// end. If the current body has left the list but the saved next one is still in it, the walk goes
// on from there: with A, B, C and A disabled during its visit, B comes next. If both have left, no
// valid position remains and the walk ends.
void KyUniverse::DynamicPartIterator::next() {
  if (!m_next) {
    m_current = nullptr;
    return;
  }
  // While the current body is still listed, its own link is followed and not the saved one,
  // because the list may have changed since.
  if (inActiveList(m_current)) {
    m_current = m_current->nextActive;
    m_next = m_current ? m_current->nextActive : nullptr;
  } else if (inActiveList(m_next)) {
    m_current = m_next;
    m_next = m_current->nextActive;
  } else {
    LogDebug(
        "KyUniverse::DynamicPartIterator: part should not be disabled or removed from the universe while iterating "
        "them. Visit is aborted\n");
    m_current = m_next = nullptr;
  }
}

KyUniverse::DynamicPartIterator& KyUniverse::DynamicPartIterator::operator++() {
  next();
  while (m_current && !qualifies(m_current)) next();
  return *this;
}

KyUniverse::DynamicPartIterator KyUniverse::DynamicPartIterator::operator++(int) {
  DynamicPartIterator old(*this);
  ++*this;
  return old;
}

KyPart* KyUniverse::DynamicPartIterator::operator*() const { return m_current ? m_current->ownerPart : nullptr; }

// Enabled constraints.

KyUniverse::EnabledConstraintsIterator KyUniverse::enabledConstraintsBegin() const {
  ZandBaseConstraint* record = m_world->constraints;
  while (record && isContact(record)) record = record->next;
  if (!record) return EnabledConstraintsIterator();
  return EnabledConstraintsIterator(record->owner);
}

KyUniverse::EnabledConstraintsIterator::EnabledConstraintsIterator(KyConstraint* constraint) {
  if (!constraint || !constraint->getUniverse() || !constraint->isEnabled() || !constraint->getZanConstraint()) return;
  m_current = constraint->getZanConstraint();
  // This may be a contact; operator++ skips it.
  m_next = m_current->next;
}

// Tries the saved next record first and falls back on the current record's link if the saved one
// has been unlinked. A contact found either way sends the loop round again. With A, contact, B,
// one increment goes from A through the contact to B.
KyUniverse::EnabledConstraintsIterator& KyUniverse::EnabledConstraintsIterator::operator++() {
  const auto linked = [](const ZandBaseConstraint* record) { return record->previousLink != nullptr; };
  while (true) {
    if (!m_next) {
      m_current = nullptr;
      return *this;
    }
    ZandBaseConstraint* candidate;
    if (linked(m_next)) {
      candidate = m_next;
    } else if (linked(m_current)) {
      candidate = m_current->next;
    } else {
      LogDebug(
          "KyUniverse::EnabledConstraintsIterator: constraint should not be disabled or removed from the universe "
          "while iterating them. Visit is aborted\n");
      m_current = m_next = nullptr;
      return *this;
    }
    m_current = candidate;
    m_next = candidate ? candidate->next : nullptr;
    if (!candidate || !isContact(candidate)) return *this;
  }
}

KyUniverse::EnabledConstraintsIterator KyUniverse::EnabledConstraintsIterator::operator++(int) {
  EnabledConstraintsIterator old(*this);
  ++*this;
  return old;
}

KyConstraint* KyUniverse::EnabledConstraintsIterator::operator*() const {
  return m_current ? m_current->owner : nullptr;
}

// Dynamics contacts.

KyUniverse::DynamicsContactIterator KyUniverse::dynamicsContactBegin() const {
  return DynamicsContactIterator(firstContactFrom(m_world->constraints));
}

KyUniverse::DynamicsContactIterator& KyUniverse::DynamicsContactIterator::operator++() {
  // The link is read from the current record, with no saved next, so that contact has to stay in
  // the list until the increment.
  if (m_current) m_current = firstContactFrom(m_current->next);
  return *this;
}

KyUniverse::DynamicsContactIterator KyUniverse::DynamicsContactIterator::operator++(int) {
  DynamicsContactIterator old(*this);
  ++*this;
  return old;
}

KyDynamicsContact* KyUniverse::DynamicsContactIterator::operator*() const {
  return KyDynamicsContact::fromRecord(m_current);
}

}  // namespace Ky
