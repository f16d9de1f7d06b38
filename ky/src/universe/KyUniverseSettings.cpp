// The universe's forwarded settings, resets and saved state.
#include <cfloat>
#include <cmath>
#include <vector>

#include "Ky/parts/KyAssemblyState.h"
#include "Ky/contacts/KyBridge.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/constraints/KyConstraintState.h"
#include "Ky/universe/KyDynamicsExtension.h"
#include "Ky/fluids/KyFluidInteractionUniverseUpdate.h"
#include "Ky/fluids/KyFluidState.h"
#include "Ky/frame/KyFrame.h"
#include "KyPlatform/KyLog.h"
#include "Ky/parts/KyPart.h"
#include "Ky/parts/KyPartState.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/universe/KySolverParameters.h"
#include "Ky/universe/KyUniverse.h"
#include "Ky/universe/KyUniverseObserver.h"
#include "Ky/universe/KyUniverseState.h"
#include "universe/KyMergeHistory.h"
#include "universe/KyStepHistory.h"
#include "broadphase/CxSmallSort.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandPartitionOutput.h"
#include "ZandStepSolverData.h"
#include "ZandWorld.h"
#include "ZandsConstraintFrames.h"

namespace Ky {

// Gravity and sleep.

void KyUniverse::setGravity(double x, double y, double z) {
  // This comes before the fluid loop because getGravity() reads the value back from the world.
  ZandWorldSetGravity(m_world, x, y, z);
  // The broad phase's axis of resting parts: gravity's largest component (kept without gravity).
  const KyMath::Vector3T<double> g(x, y, z);
  if (m_space && (std::fabs(x) > 0.0 || std::fabs(y) > 0.0 || std::fabs(z) > 0.0))
    m_space->gravityAxis = g.maxComponentIndex();
  // Fluid states are given gravity separately from the world. Existing ones get the new value
  // here, and later ones get the current value in addFluidState.
  if (KyFluidInteractionUniverseUpdate* update = m_fluidInteractionStepper.get())
    for (int i = 0; i < update->getFluidStateCount(); ++i) update->getFluidState(i)->setGravity(getGravity());
}

// Fluid states.

void KyUniverse::addFluidState(KyFluidState* state) {
  // Moves the state into this universe, taking it out of another one first so that two steppers do
  // not hold it. A state already in this universe skips the removal and goes to the stepper's
  // addFluidState again.
  if (!state) return;
  KyUniverse* other = state->getUniverse();
  if (other && other != this) {
    LogDebug(
        "KyUniverse::AddFluidState: A fluid state can only be in one universe at a time. fs was removed from other "
        "universe.\n");
    state->_setUniverse(nullptr);
    other->fluidInteractionStepper()->removeFluidState(state);
  }
  state->_setUniverse(this);
  state->setGravity(getGravity());
  fluidInteractionStepper()->addFluidState(state);
}

// Refuses null and states that belong elsewhere, so a wrong call cannot clear another universe's
// link. Otherwise the result is the stepper's own answer.
bool KyUniverse::removeFluidState(KyFluidState* state) {
  if (!state || state->getUniverse() != this) return false;
  state->_setUniverse(nullptr);
  return fluidInteractionStepper()->removeFluidState(state);
}

int KyUniverse::getFluidStateCount() { return fluidInteractionStepper()->getFluidStateCount(); }

KyFluidState* KyUniverse::getFluidState(int index) { return fluidInteractionStepper()->getFluidState(index); }

void KyUniverse::getGravity(double out[3]) const {
  for (int i = 0; i < 3; ++i) out[i] = m_world->gravity[i];
}

KyMath::Vector3T<double> KyUniverse::getGravity() const {
  return KyMath::Vector3T<double>(m_world->gravity[0], m_world->gravity[1], m_world->gravity[2]);
}

// The flag and the callback are set together: the callback is what tries to put a partition to
// sleep, and the flag is what getAutoSleep reports. Switching it off does not itself wake sleeping
// bodies.
void KyUniverse::setAutoSleep(bool on) {
  m_world->autoSleep = on ? 1 : 0;
  m_world->partitionCallback = on ? ZandPartitionTrySleep : nullptr;
}

bool KyUniverse::getAutoSleep() const { return m_world->autoSleep != 0; }

// Partitioner.

void KyUniverse::setPartitionerCrossGroupingDepth(int depth) {
  // The value -1 means off; other depths, 0 included, switch grouping on.
  const int32_t on = depth != -1 ? 1 : 0;
  // Bodies are woken when grouping goes on or off. Changing the depth from 2 to 3 wakes nothing.
  if (on != m_world->crossGroupingOn) {
    // Grouping on or off, the parts of every group of its own compliance change the block that
    // solves them: asleep, they would keep the rest of the other.
    for (int32_t g = 1; g < m_world->solverGroupCount; ++g) {
      // Empty group slots are skipped, as are groups whose compliance equals the world's default.
      // The loop starts at 1, so group 0 is not visited.
      const KySolverParameters* group = m_world->solverGroups[g];
      if (group && !ZandStepConstantsSameCompliance(group->_getStepConstants(), m_world->defaultStepConstants))
        ZandWorldWakeSolverGroup(m_world, g);
    }
  }
  m_world->crossGroupingOn = on;
  // Switching off keeps the stored depth: after 4 and then -1 the world still holds 4, though the
  // getter answers -1.
  if (depth != -1) m_world->crossGroupingDepth = depth;
}

int KyUniverse::getPartitionerCrossGroupingDepth() const {
  return m_world->crossGroupingOn ? m_world->crossGroupingDepth : -1;
}

void KyUniverse::setPartitionerMaxSecondarySize(int size) { m_world->partitionerMaxSecondarySize = size; }
int KyUniverse::getPartitionerMaxSecondarySize() const { return m_world->partitionerMaxSecondarySize; }

// Zero and negative counts are ignored, and the previous value stays.
void KyUniverse::setMaxSimultaneousSolverCount(int count) {
  if (count > 0) m_world->maxSimultaneousSolverCount = count;
}

int KyUniverse::getMaxSimultaneousSolverCount() const { return m_world->maxSimultaneousSolverCount; }

void KyUniverse::setSolverPartitionSplitting(SolverPartitionSplittingEnum mode) { m_world->partitionSplitting = mode; }

KyUniverse::SolverPartitionSplittingEnum KyUniverse::getSolverPartitionSplitting() const {
  return static_cast<SolverPartitionSplittingEnum>(m_world->partitionSplitting);
}

// Kept in the world's default solver parameters, not in a field of its own.
void KyUniverse::setSolverMaxCouplingIteration(int count) {
  m_world->defaultSolverParameters.maxCouplingIterations = count;
}

int KyUniverse::getSolverMaxCouplingIteration() const { return m_world->defaultSolverParameters.maxCouplingIterations; }

void KyUniverse::setPartitionCouplingMethod(ePartitionCouplingMethod method) {
  ZandWorldSetPartitionCouplingMethod(m_world, method);
}

KyUniverse::ePartitionCouplingMethod KyUniverse::getPartitionCouplingMethod() const {
  return static_cast<ePartitionCouplingMethod>(m_world->couplingMethod);
}

int KyUniverse::getLastPartitionCount() const { return m_world->partitionOutput.partitionCount; }

// The coupling data may be absent. This getter and the three after it then answer 0 or false,
// which does not mean that a solve took place.
unsigned KyUniverse::getPartitionCouplingIterationCount() const {
  return m_world->coupling ? m_world->coupling->couplingIterationCount : 0u;
}

bool KyUniverse::hasPartitionCouplingConverged() const { return m_world->coupling && m_world->coupling->converged; }
bool KyUniverse::hasPartitionCouplingCycled() const { return m_world->coupling && m_world->coupling->cycled; }
unsigned KyUniverse::getSizePrimary() const { return m_world->coupling ? m_world->coupling->primaryCount : 0u; }

void KyUniverse::printDynamicsSolverMemoryUsage() const {
  if (m_world->coupling) ZandsConstraintFramesPrintMemoryUsage(m_world->coupling);
}

void KyUniverse::enableLCPPivotCounting(bool on) { m_world->lcpPivotCounting = on ? 1 : 0; }
bool KyUniverse::isLCPPivotCountingEnabled() const { return m_world->lcpPivotCounting != 0; }

// The flag lives in the coupling data, unlike the pivot counting flag in the world. A call made
// while there is no coupling has no effect and is not remembered.
void KyUniverse::enableLCPMatrixProfiling(bool on) {
  if (m_world->coupling) m_world->coupling->matrixProfiling = on ? 1 : 0;
}

// Returns a fraction of the full square, not a percentage: 200 rows and an envelope sum of 10000
// give 10000 / 40000 = 0.25. The row sum is converted before it is squared, so the product cannot
// overflow an integer type.
double KyUniverse::getLCPMatrixPctEnvelopeSize() const {
  const ZandsConstraintFrames* c = m_world->coupling;
  if (!c || c->rowSum == 0) return 0.0;
  return c->envelopeSum / (static_cast<double>(c->rowSum) * static_cast<double>(c->rowSum));
}

// The zeros are also measured against the full square, not against the envelope: 200 rows and 4000
// zeros give 0.1.
double KyUniverse::getLCPMatrixPctOfZeroInEnvelope() const {
  const ZandsConstraintFrames* c = m_world->coupling;
  if (!c || c->rowSum == 0) return 0.0;
  return c->zeroInEnvelopeSum / (static_cast<double>(c->rowSum) * static_cast<double>(c->rowSum));
}

// Sorts the space's free model ids and clears the coupling statistics. Bodies and constraints are
// reset separately, by resetDynamics.
void KyUniverse::reinitializeSimulation() {
  m_space->sortFreeModelIds();
  if (m_world->coupling) m_world->coupling->resetStatistics();
}

// Critical constraint parameters.

namespace {

// A frame time step of exactly 0 is replaced by 1/60 second, because the loss formulas below
// divide by it.
double frameTimeStep() {
  const double h = KyFrame::instance()->getTimeStep();
  return h == 0.0 ? 1.0 / 60.0 : h;
}

// DBL_MAX stands for a rigid constraint and gives a compliance of exactly 0, which the damping
// formula tests for.
double compliance(double stiffness) { return stiffness == DBL_MAX ? 0.0 : 1.0 / stiffness; }

}  // namespace

// Works out to time step * factor * stiffness: 6000 with factor 2 and a step of 1/60 gives 200. A
// rigid constraint gets 0 instead of a division by zero.
double KyUniverse::getCriticalDamping(double stiffness, double factor) const {
  const double q = compliance(stiffness);
  return q == 0.0 ? 0.0 : frameTimeStep() * factor / q;
}

// Depends on the stiffness and the time step alone: 6000 with a step of 1/60 gives 0.01.
double KyUniverse::getCriticalLoss(double stiffness, double /*factor*/) const {
  return compliance(stiffness) / frameTimeStep();
}

// Applies the two formulas above to the compliances the group already has, which stay unchanged.
// The time step is baked into the results, so a later change of step needs another call. An
// unknown group is ignored.
void KyUniverse::setCriticalConstraintParameters(int group, double factor) {
  KySolverParameters* p = getSolverParameters(group);
  if (!p) return;
  const double h = frameTimeStep();
  const double linear = p->getConstraintLinearCompliance();
  const double angular = p->getConstraintAngularCompliance();
  p->setConstraintLinearDamping(linear == 0.0 ? 0.0 : h * factor / linear);
  p->setConstraintAngularDamping(angular == 0.0 ? 0.0 : h * factor / angular);
  // Zero compliance needs no special case here, since it gives zero loss.
  p->setConstraintLinearKineticLoss(linear / h);
  p->setConstraintAngularKineticLoss(angular / h);
}

// An empty vector is passed on as a count of 0, with a data pointer that may be null.
void KyUniverse::stepSolverData(const std::vector<KySolverData*>& problems) {
  ZandsStepSolverData(m_world, problems.data(), static_cast<int32_t>(problems.size()));
}

// Resets.

void KyUniverse::resetDynamics() {
  // The next link is read after the body has been reset, so the reset must leave the body in the
  // list. The same holds for the constraints.
  for (ZandBody* body = m_world->bodies; body; body = body->next) ZandBodyResetDynamics(body);
  for (ZandBaseConstraint* record = m_world->constraints; record; record = record->next)
    ZandConstraintResetDynamics(record);
}

// Without a saved state the boxes are recomputed from the current positions.
void KyUniverse::resetContacts(bool respond) { rebuildContacts(respond, nullptr); }

// Used by resetContacts and restoreState. When respond is false the bridge's responses are off
// while contacts and transitions are brought up to date, and are switched on before returning.
void KyUniverse::rebuildContacts(bool respond, const KyUniverseState* state) {
  // Dynamic parts whose root body is not active are woken so the space sees them move, and put
  // back to sleep afterwards.
  std::vector<KyPart*> woken;
  for (auto it = dynamicPartBegin(); it != dynamicPartEnd(); ++it) {
    KyPart* part = *it;
    const ZandBody* root = part->getRootZandBody();
    // A part is passed over if it is effectively dynamic and its root body is linked as active.
    // One whose effective control is something else is collected too, even with an active root.
    if (part->getEffectiveControl() == KyPart::kDynamic && root->previousActiveLink) continue;
    woken.push_back(part);
    part->wakeDynamics(true);
  }
  // The saved boxes are tried first, and the space is updated when there is no history or it does
  // not restore them. The zero step here and in the contact update means that no time passes.
  if (!state || !state->m_history || !state->m_history->restoreBoxes(m_space)) m_space->update(0.0);
  if (!respond) m_bridge->setResponsesEnabled(false);
  m_bridge->updateContacts(0.0);
  m_bridge->updateTransitions();
  if (!respond) m_bridge->setResponsesEnabled(true);
  for (KyPart* part : woken) part->wakeDynamics(false);
}

// User contacts.

KyDynamicsContact* KyUniverse::createUserDynamicsContact(KyPart* part1, KyPart* part2, KyContactMaterial* material,
                                                         const KyMath::Vector3T<double>& position,
                                                         const KyMath::Vector3T<double>& normal, double penetration) {
  KY_ASSERT(part1 || part2, "KyUniverse::createUserDynamicsContact: at least one input parts must be added\n");
  // Null parts and parts of another universe do not count. A dynamic part against a static one
  // gives 1 and is accepted; two static parts give 0, and the result is null.
  int dynamic = 0;
  for (KyPart* p : {part1, part2})
    if (p && p->getUniverse() == this && p->getEffectiveControl() == KyPart::kDynamic) ++dynamic;
  if (dynamic == 0) {
    LogDebug(
        "KyUniverse::createUserDynamicsContact: need at least one dynamic, non-frozen part for the contact to be "
        "valid.\n");
    return nullptr;
  }
  // Without a material of its own, the contact is one between default materials.
  if (!material) {
    // The fallback is the table's contact material for entry 0 against itself. Without a model, a
    // table or a first material, the bridge receives a null material.
    const KySmartPtr<KyRigidBodyResponseModel> model = getRigidBodyResponseModel();
    KyMaterialTable* table = model.get() ? model->getMaterialTable() : nullptr;
    if (table && table->getMaterialCount() > 0) material = table->getContactMaterial(size_t(0), size_t(0));
  }
  const double p[3] = {position.x, position.y, position.z};
  const double n[3] = {normal.x, normal.y, normal.z};
  return m_bridge->createUserDynamicsContact(part1, part2, material, p, n, penetration);
}

void KyUniverse::deleteUserDynamicsContact(KyDynamicsContact* contact) {
  KY_ASSERT(contact != nullptr, "KyUniverse::deleteUserDynamicsContact: need a valid contact.\n");
  // Still returns on null if the assertion lets execution go on.
  if (!contact) return;
  m_bridge->deleteUserDynamicsContact(contact);
}

void KyUniverse::deleteAllUserDynamicsContacts() { m_bridge->deleteAllUserDynamicsContacts(); }

const KyArray<KyDynamicsContact*>& KyUniverse::getUserDynamicsContacts() const {
  return m_bridge->getUserDynamicsContacts();
}

// Saved state.

KyUniverseState::~KyUniverseState() {
  // The saved state owns the objects that createState made for it and frees them here. The live
  // parts, constraints and other members are not touched.
  for (KyCollisionGeometryState* s : m_collisionGeometryStates) delete s;
  for (KyPartState* s : m_partStates) delete s;
  for (KyConstraintState* s : m_constraintStates) delete s;
  for (KyAssemblyState* s : m_assemblyStates) delete s;
  for (KyAttachmentState* s : m_attachmentStates) delete s;
  for (KyDynamicsExtensionState* s : m_extensionStates) delete s;
  delete m_history;
  delete m_merges;
}

// Does nothing if the state no longer refers to a universe.
void KyUniverseState::restore() {
  if (KyUniverse* universe = m_universe.get()) universe->restoreState(this);
}

// Returns a new state that the caller owns. The members save themselves, and the universe adds
// gravity, the contact limit, the step history and the merge groups.
KyUniverseState* KyUniverse::createState() const {
  KyUniverseState* state = new KyUniverseState();
  state->m_universe = const_cast<KyUniverse*>(this);
  // Null entries are left out, so positions in the saved list need not match those in the
  // universe.
  for (KyCollisionGeometry* g : m_collisionGeometries)
    if (g) state->m_collisionGeometryStates.push_back(g->createState());
  for (KyPart* p : m_parts) state->m_partStates.push_back(p->createState());
  for (KyConstraint* c : m_constraints) state->m_constraintStates.push_back(c->createState());
  for (KyAssembly* a : m_assemblies) state->m_assemblyStates.push_back(a->createState());
  for (KyAttachment* a : m_attachments) state->m_attachmentStates.push_back(a->createState());
  for (KyDynamicsExtension* e : m_extensions) state->m_extensionStates.push_back(e->createState());
  getGravity(state->m_gravity);
  // Makes sure that request (0, 0) exists before it is read on the next line.
  if (m_bridge->getCollisionPairRequestCount() == 0) m_bridge->setCollisionPairRequestCount(1);
  state->m_requestContactMaxCount = m_bridge->getCollisionPairRequest(0, 0)->getContactMaxCount();
  state->m_history = new KyStepHistory();
  state->m_history->save(m_world, m_space);
  state->m_merges = new KyMergeHistory();
  state->m_merges->save(std::vector<KyPart*>(m_parts.begin(), m_parts.end()));
  return state;
}

// A null state or one saved from another universe is refused before anything changes. After that
// the order of the steps matters, because later ones correct what earlier ones disturb.
bool KyUniverse::restoreState(KyUniverseState* state) {
  if (!state || state->m_universe.get() != this) return false;
  // Gravity first: setting it wakes every sleeping body, and the parts' states then put back
  // the sleep they recorded.
  setGravity(state->m_gravity[0], state->m_gravity[1], state->m_gravity[2]);
  // Geometries that now belong to a part, or that have left this universe, are skipped.
  for (KyCollisionGeometryState* s : state->m_collisionGeometryStates) {
    KyCollisionGeometry* g = s ? s->getCollisionGeometry() : nullptr;
    if (g && g->getUniverse() == this && !g->getPart()) g->restoreState(s);
  }
  // Parts in an assembly are skipped here; the assembly states are restored in the next loop.
  for (KyPartState* s : state->m_partStates) {
    KyPart* p = s ? s->getPart() : nullptr;
    if (p && p->getUniverse() == this && !p->getAssembly()) p->restoreState(s);
  }
  // Constraints and assemblies are matched by the object each state belongs to, never by
  // position: a member removed or reordered since would otherwise receive another's state.
  for (KyAssemblyState* s : state->m_assemblyStates) {
    KyAssembly* a = s ? s->getAssembly() : nullptr;
    if (a && a->getUniverse() == this) a->restoreState(s);
  }
  // Attachments before the groups: attaching or detaching merges or splits their parts, and the
  // groups and the parts alone then get back the bits they were saved with.
  for (KyAttachmentState* s : state->m_attachmentStates) {
    KyAttachment* a = s ? s->getAttachment() : nullptr;
    if (a && a->getUniverse() == this) a->restoreState(s);
  }
  // The parts' restores let go of their automatic merge links: the groups come back as saved.
  if (state->m_merges) state->m_merges->restoreGroups(this);
  // The constraints on the bodies they step with: joining a group rebinds the constraints of the
  // parts that join, which starts a gear's hold anew.
  for (KyConstraintState* s : state->m_constraintStates) {
    KyConstraint* c = s ? s->getConstraint() : nullptr;
    if (c && c->getUniverse() == this) c->restoreState(s);
  }
  // Extensions inside a container are skipped, as are those that have left the universe.
  for (KyDynamicsExtensionState* s : state->m_extensionStates) {
    KyDynamicsExtension* e = s ? s->getExtension() : nullptr;
    if (e && e->getUniverse() == this && !e->getContainer()) e->restoreState(s);
  }
  if (state->m_merges) state->m_merges->restoreRequests(this);
  // The same guard as in createState, since the requests may have been removed after the state was
  // saved.
  if (m_bridge->getCollisionPairRequestCount() == 0) m_bridge->setCollisionPairRequestCount(1);
  m_bridge->getCollisionPairRequest(0, 0)->setContactMaxCount(static_cast<int32_t>(state->m_requestContactMaxCount));
  // Passing the state lets the rebuild use the saved boxes. Its own flag decides whether contact
  // responses run.
  rebuildContacts(state->m_respondOnRestore, state);
  // The rebuilt contacts are those of the restored positions; what the next step starts from
  // comes from the saved history.
  if (state->m_history) state->m_history->restore(m_world, m_space);
  // Iterates over a copy, so an observer may register or unregister during the callback without
  // upsetting the loop. It must not destroy another observer that is still waiting in the copy.
  const std::vector<KyUniverseObserver*> observers(m_observers.begin(), m_observers.end());
  for (KyUniverseObserver* o : observers) o->onStateRestored();
  return true;
}

}  // namespace Ky
