/*
 * Ties a shape to its place in the simulation: a collision model built on the shape's record, a
 * transform, and links to a part, a composite parent and a universe. Changes to the shape, part or
 * parent pass through updateReferenceFrame(), which chooses the matrix the model reads, and then
 * updateAbsoluteTransform(), which fills it if needed. updateSpaceProperties() brings the model's
 * entry in the space in line with the flags kept here and finishes by refreshing the response ids.
 * A child of a composite has no part or universe of its own, so several methods climb to the
 * outermost composite to find them.
 */
#include "Ky/geometry/KyCollisionGeometry.h"

#include <algorithm>
#include <cfloat>
#include <utility>

#include "Ky/contacts/KyBridge.h"
#include "Ky/contacts/KyCollisionDetection.h"
#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/fluids/KyFluidInteractionUniverseUpdate.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/parts/KyPart.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "KyExtremePoint.h"
#include "KyUniverseMaterials.h"
#include "ZancComposite.h"
#include "ZancFramework.h"
#include "ZancModel.h"
#include "ZancSpace.h"
#include "ZandBody.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyCollisionGeometry, KyBase)

namespace {

// Motion for models without a body. It is shared between them, so it must stay zero.
double sZeroMotion[8] = {};

bool inSpace(const ZancModel* model) { return model && model->space; }

// Shapes that change after they are placed (resized, deformed, rebuilt) end the change by telling
// their owners, so the geometries on them always enter the owner list: else a ground grown or
// moved keeps its old box in the space, and what comes onto the new ground falls through it; a
// rebuilt hull would be freed under its geometries. Only the plane never changes.
bool tellsItsOwners(const KyGeometry* shape) { return !shape->isOfClassType(KyPlane::getStaticClassType()); }

KyCollisionGeometry* geometryOf(const ZancModel* model) {
  return model ? static_cast<KyCollisionGeometry*>(model->collisionGeometry) : nullptr;
}

}  // namespace

// Construction and shape.

KyCollisionGeometry::KyCollisionGeometry() {
  // Balanced by the decrement at the end of the destructor.
  KyCollisionDetection_INCREF();
  // Without a universe there is no range check, so id 0 is accepted here and validated again once
  // a universe is set.
  assignResponseID(0);
}

// The shape is checked before the library count is taken: a throwing assertion handler then
// leaves nothing behind.
KyCollisionGeometry::KyCollisionGeometry(KyGeometry* geometry) {
  const bool accepted = checkShape(geometry);
  KyCollisionDetection_INCREF();
  if (accepted) _updateGeometry(geometry);
  assignResponseID(0);
}

KyCollisionGeometry::KyCollisionGeometry(KyGeometry* geometry, KyMaterial* material) {
  const bool accepted = checkShape(geometry);
  KyCollisionDetection_INCREF();
  assignResponseID(0);
  if (accepted) _updateGeometry(geometry);
  setMaterial(material);
}

KyCollisionGeometry::KyCollisionGeometry(KyGeometry* geometry, KyMaterial* material, const KyTransform& relative)
    : KyCollisionGeometry(geometry, material) {
  // A new geometry has no part, parent or universe yet, so the space, mass and waking steps of
  // setTransformRelative() have nothing to act on.
  m_relative = relative;
  updateReferenceFrame();
  updateAbsoluteTransform();
}

bool KyCollisionGeometry::checkShape(KyGeometry* geometry) const {
  if (!geometry) {
    // If the assertion handler returns, the false result still keeps the shape from being used.
    KY_ASSERT(false, "KyCollisionGeometry::setGeometry: geometry can not be NULL.\n");
    return false;
  }
  if (!geometry->getZancGeometry()) {
    KY_ASSERT(false, "KyCollisionGeometry::setGeometry: geometry has no collision record.\n");
    return false;
  }
  return true;
}

KyCollisionGeometry::~KyCollisionGeometry() {
  // Callbacks first, each once, while the geometry is still whole.
  KyArray<CallbackEntry> callbacks;
  // Swapped out so that a callback which registers or unregisters callbacks does not alter the
  // array being walked.
  std::swap(callbacks, m_callbacks);
  for (CallbackEntry& entry : callbacks) entry.callback();
  callbacks.clear();

  // Done while m_universe is still set, so that the usage is taken back from that universe's
  // material table.
  setMaterial(nullptr);
  enableCollision(false);
  if (KyCompositeCollisionGeometry* parent = getParent()) parent->removeCollisionGeometry(this);
  if (KyPart* part = m_part) {
    if (part->m_collisionGeometries.erase(this)) {
      // The geometry is already off the part's list and now loses its part, so the mass update
      // that follows no longer counts it.
      setPart(nullptr);
      part->_updateMass();
      if (part->getUniverse() == m_universe && m_universe) {
        m_universe->forgetCollisionRules(this);
        m_universe->removeCollisionGeometry(this);
      }
    }
  }
  if (m_universe) {
    // Rules hold plain pointers: a later geometry at this address must not inherit them.
    m_universe->forgetCollisionRules(this);
    m_universe->removeCollisionGeometry(this);
  }
  if (m_geometry) {
    if (m_model && m_ownsModel) {
      // These pointers lead into this object or to its body or parent, so they are cut before the
      // model is destroyed.
      m_model->transform = nullptr;
      m_model->relativeTransform = nullptr;
      m_model->parentTransform = nullptr;
      m_model->collisionGeometry = nullptr;
      ZancModelDestroy(m_model);
    }
    m_model = nullptr;
    // The model was built on the shape's record, so the shape is let go after the model.
    m_geometry->removeOwner(this);
    m_geometry = nullptr;
  }
  delete m_fluidData;
  m_fluidData = nullptr;
  KyCollisionDetection_DECREF();
}

void KyCollisionGeometry::setGeometry(KyGeometry* geometry) {
  if (checkShape(geometry)) _updateGeometry(geometry);
}

void KyCollisionGeometry::_updateGeometry(KyGeometry* geometry) {
  // Setting the same shape again keeps the model together with its request id, filter and pairs.
  if (geometry == m_geometry.get()) return;
  ZancModel* parent = nullptr;
  if (m_universe)
    if (KyFluidInteractionUniverseUpdate* fluid = m_universe->getFluidInteractionStepper())
      fluid->removeCollisionGeometry(this);
  // The old model is no longer this geometry's before it leaves the space: ending its pairs wakes
  // the part asleep on them, and the part's geometries would put it back in.
  ZancModel* old = m_model;
  m_model = nullptr;
  if (m_universe && inSpace(old)) m_universe->removeZancModel(old);
  if (old) {
    // Carried over to the new model, so that a composite's child stays a child when its shape is
    // swapped.
    parent = old->owner;
    if (m_ownsModel) {
      old->transform = nullptr;
      old->relativeTransform = nullptr;
      old->parentTransform = nullptr;
      old->collisionGeometry = nullptr;
      ZancModelDestroy(old);
    }
    m_ownsModel = false;
  }
  if (m_geometry) {
    m_geometry->removeOwner(this);
    m_geometry = nullptr;
  }
  // With a null shape the geometry is left without model and shape. setGeometry() does not get
  // here with null, because checkShape() refuses it.
  if (!geometry) return;
  m_model = ZancModelCreate(geometry->getZancGeometry());
  m_ownsModel = m_model != nullptr;
  if (m_model) {
    m_model->collisionGeometry = this;
    m_model->owner = parent;
  }
  m_geometry = geometry;
  m_geometry->build();
  if (sAutomaticGeometryOwnerListMaintenance || tellsItsOwners(geometry)) m_geometry->addOwner(this);
  // The order matters: the reference frame chooses the matrix and the callback, the transform
  // update fills that matrix, and after that the model may enter the space, where its position is
  // needed.
  updateBodyProperties();
  updateReferenceFrame();
  updateAbsoluteTransform();
  updateSpaceProperties();
  if (m_part) m_part->_updateMass();
  updateFluidInteractionProperties();
  setDirtyFlag();
  // The new model takes the default request id of its shape, not the id of the old model. If it
  // differs, the space properties run again so that the bridge has room for the id before its
  // pairs are updated.
  const int request = KyGeometry::getDefaultRequestID(geometry);
  if (m_model && static_cast<int>(m_model->requestId) != request) {
    m_model->requestId = static_cast<uint32_t>(request);
    updateSpaceProperties();
    if (m_universe && m_collisionEnabled) m_universe->getBridge()->updatePairsForNewCollisionGeometryRequest(this);
  }
}

KyCollisionGeometry* KyCollisionGeometry::clone(bool cloneGeometry) const {
  // Unless a clone of the shape is asked for, both geometries share one shape, and a later resize
  // shows in both.
  KyGeometry* shape = cloneGeometry && m_geometry ? m_geometry->clone() : m_geometry.get();
  auto* copy = new KyCollisionGeometry(shape);
  KyCollisionGeometryState* state = createState();
  // The state was made for this geometry; it is pointed at the copy before being restored, so that
  // the settings land there.
  state->m_collisionGeometry.changeTo(copy);
  copy->restoreState(state);
  delete state;
  // Comes last, so that the copy stands at the same world place whatever relative transform the
  // restored state gave it.
  copy->setTransformAbsolute(getTransformAbsolute());
  return copy;
}

// Placement.

void KyCollisionGeometry::setTransformRelative(const KyTransform& relative) {
  m_relative = relative;
  // Needed even though just the matrix changed: a relative transform that becomes, or stops being,
  // the identity changes which matrix the model reads.
  updateReferenceFrame();
  updateAbsoluteTransform();
  // A static model's box in the space moves only when told (a moving one is swept every step).
  updateSpaceProperties();
  updateMassPropertiesPart();
  // Bodies asleep on it keep their contacts where it was.
  _wakeSleepersOnIt();
}

void KyCollisionGeometry::setTransformAbsolute(const KyTransform& world) {
  // A composite parent takes precedence over the part; with neither, world and relative are the
  // same. With an unrotated part at x = 5, a world x of 7 gives a relative x of 2.
  KyTransform relative = world;
  if (KyCompositeCollisionGeometry* parent = getParent())
    relative.compoundFirstThenInverseSecond(world, parent->getTransformAbsolute());
  else if (m_part)
    relative.compoundFirstThenInverseSecond(world, m_part->getTransform());
  setTransformRelative(relative);
}

const KyTransform& KyCollisionGeometry::getTransformAbsolute() const {
  // The result refers to the live matrix: the body's, m_relative or m_absolute, as
  // updateReferenceFrame() chose. It changes as the geometry moves, so copy it to keep a value.
  if (m_model && m_model->transform) return *reinterpret_cast<const KyTransform*>(m_model->transform);
  return m_relative;
}

void KyCollisionGeometry::updateAbsoluteTransform() {
  // No callback means that the model already reads a matrix which needs no computing.
  if (m_model && m_model->updateCallback) m_model->updateCallback(m_model);
}

KyPart* KyCollisionGeometry::getPartRecursive() const {
  const KyCollisionGeometry* g = this;
  while (KyCompositeCollisionGeometry* parent = g->getParent()) g = parent;
  // Children of a composite carry no part, so the answer is the part of the outermost composite.
  return g->m_part;
}

KyCompositeCollisionGeometry* KyCollisionGeometry::getParent() const {
  if (!m_model || !m_model->owner) return nullptr;
  KyCollisionGeometry* owner = geometryOf(m_model->owner);
  // An owner that is not of the composite class does not count as a parent.
  return owner && owner->isOfClassType(KyCompositeCollisionGeometry::getStaticClassType())
             ? static_cast<KyCompositeCollisionGeometry*>(owner)
             : nullptr;
}

void KyCollisionGeometry::updateReferenceFrame() {
  // There are three cases. With nothing above it, the model reads m_relative as its world
  // transform. On a body with an identity offset it reads the body's matrix directly. Otherwise it
  // reads m_absolute, which the callback computes from the parent's matrix and m_relative.
  if (!m_model) return;
  ZancModel* parent = m_model->owner;
  ZandBody* body = m_part ? m_part->getZandBody() : nullptr;
  const bool composite = m_model->geometry && m_model->geometry->typeId == kZancCompositeTypeId;
  const bool boxes = !m_filterBoxes.empty();
  // A parent model wins over the body.
  double* parentTransform = parent ? parent->transform : (body ? body->partTransform : nullptr);
  const bool simpleA = !parentTransform;
  // An offset within 1e-14 of the identity is treated as none, which saves a matrix product per
  // update. A composite is left out because its own update callback has to run.
  const bool simpleB = body && !composite && m_relative.isIdentity(1e-14);
  if (simpleA || simpleB) {
    m_model->transform = simpleB ? body->partTransform : m_relative.data();
    m_model->relativeTransform = nullptr;
    m_model->parentTransform = nullptr;
    // The matrix needs no computing in these cases, so a callback is set just to refresh the
    // filter boxes.
    m_model->updateCallback = boxes ? &KyCollisionGeometry::updateFilterBoxFunction : nullptr;
    return;
  }
  m_model->transform = m_absolute.data();
  m_model->relativeTransform = m_relative.data();
  m_model->parentTransform = parentTransform;
  if (composite)
    m_model->updateCallback = boxes ? ZancCompositeUpdateTransformAndFilterBoxes : ZancCompositeUpdateTransform;
  else
    m_model->updateCallback =
        boxes ? &KyCollisionGeometry::updateTransformAndFilterBoxFunction : ZancModelUpdateTransformFromParent;
}

void KyCollisionGeometry::updateBodyProperties() {
  if (!m_model) return;
  ZandBody* body = m_part ? m_part->getZandBody() : nullptr;
  m_model->body = body;
  // A model without this hook takes no motion. The pointers go to the body's own arrays, so this
  // method has to run again when the part changes.
  if (!m_model->setMotionPointers) return;
  if (body)
    m_model->setMotionPointers(m_model, body->solver.velocity, body->solver.velocity + 4, body->solver.acceleration);
  else
    m_model->setMotionPointers(m_model, sZeroMotion, sZeroMotion, sZeroMotion);
}

void KyCollisionGeometry::setPart(KyPart* part) {
  if (part == m_part) return;
  KyPart* old = m_part;
  // Replaced before the updates below, which read m_part to find the body and the fluid
  // registration.
  m_part = part;
  if (old && m_universe) {
    if (m_collisionEnabled && inSpace(m_model)) {
      // Back in afresh: its pairs go.
      m_universe->removeZancModel(m_model);
      m_universe->insertZancModel(m_model);
    }
    // Pairs within one part are switched off. On leaving, those with the old part's geometries
    // come back on; on joining, those with the new part's go off.
    setSamePartPairsEnabled(old, true);
  }
  if (part && m_universe) setSamePartPairsEnabled(part, false);
  updateBodyProperties();
  updateReferenceFrame();
  updateAbsoluteTransform();
  updateFluidInteractionProperties();
  updateMassPropertiesCollisionGeometry();
  setDirtyFlag();
}

void KyCollisionGeometry::setParent(KyCompositeCollisionGeometry* composite) {
  if (!m_model) return;
  ZancModel* owner = composite ? composite->getZancModel() : nullptr;
  // Changes the owner alone. As invariant() demands, a child must not also have a part or a
  // universe, and this method does not clear them.
  if (owner == m_model->owner) return;
  m_model->owner = owner;
  updateReferenceFrame();
  updateAbsoluteTransform();
  setDirtyFlag();
}

void KyCollisionGeometry::setSamePartPairsEnabled(KyPart* part, bool enable) {
  if (!part || !m_universe || !m_collisionEnabled || !inSpace(m_model)) return;
  for (KyCollisionGeometry* other : part->getCollisionGeometries()) {
    // Pairs are switched by space id, so a geometry that is not in a space is passed over.
    if (other == this || !other->m_universe || !other->m_collisionEnabled || !inSpace(other->m_model)) continue;
    m_model->space->setPairEnabled(m_model->spaceId, other->m_model->spaceId, enable);
  }
}

KyCollisionGeometry* KyCollisionGeometry::_leaveSpace(KyArray<KyCollisionGeometry*>& apart) {
  // The outermost composite is the one that stands in the space, so it is the one taken out. It is
  // returned so that _reenterSpace() can be called on it with the same list; null means there was
  // nothing to take out.
  KyCollisionGeometry* holder = this;
  while (KyCompositeCollisionGeometry* parent = holder->getParent()) holder = parent;
  ZancModel* model = holder->m_model;
  if (!holder->m_universe || !inSpace(model)) return nullptr;
  // A fresh entry pairs with everything: the pairs switched off (its own part's, the host's)
  // are noted to be switched off again.
  for (KyCollisionGeometry* other : holder->m_universe->getCollisionGeometries()) {
    const ZancModel* m = other->m_model;
    if (other != holder && m && m->space == model->space && !model->space->isPairEnabled(model->spaceId, m->spaceId))
      apart.push_back(other);
  }
  // Removed after the loop, which still needs the model's space and id.
  holder->m_universe->removeZancModel(model);
  return holder;
}

void KyCollisionGeometry::_reenterSpace(const KyArray<KyCollisionGeometry*>& apart) {
  // Puts the model back if collision is enabled; otherwise it stays out and no pairs are switched.
  // The pointers in the list must still be valid at this point.
  updateSpaceProperties();
  if (inSpace(m_model))
    for (KyCollisionGeometry* other : apart) {
      const ZancModel* m = other->m_model;
      if (m && m->space == m_model->space) m_model->space->setPairEnabled(m_model->spaceId, m->spaceId, false);
    }
  setDirtyFlag();
}

// A sleeping body keeps its contacts without a narrow phase, so it would stay sunk in a ground
// raised under it.
void KyCollisionGeometry::_wakeSleepersOnIt() const { wakeSleepingContactsOfGeometry(this); }

void KyCollisionGeometry::setUniverse(KyUniverse* universe) {
  if (universe == m_universe) return;
  KyUniverse* old = m_universe;
  // The usage is returned to the old universe's table before m_universe changes, and the material
  // is then entered in the new one.
  _unregisterAllMaterials(old);
  m_universe = universe;
  _registerAllMaterials(universe);
  if (old) {
    if (KyFluidInteractionUniverseUpdate* fluid = old->getFluidInteractionStepper())
      fluid->removeCollisionGeometry(this);
    if (inSpace(m_model)) old->removeZancModel(m_model);
  }
  // Enters the new universe's space if collision is enabled. With a null universe nothing is
  // inserted, and the response ids are cleared from the model.
  updateSpaceProperties();
  updateFluidInteractionProperties();
  setDirtyFlag();
  // A model newly in the space pairs with everything, so the pairs with its own part's geometries
  // are switched off again.
  if (universe) setSamePartPairsEnabled(m_part, false);
}

// Settings.

void KyCollisionGeometry::setContactTolerance(double tolerance) {
  if (m_model) m_model->contactTolerance = tolerance;
}

double KyCollisionGeometry::getContactTolerance() const { return m_model ? m_model->contactTolerance : 0.0; }

bool KyCollisionGeometry::setRequestID(int id, bool updatePairs) {
  // The result is true in every case, even without a model.
  if (!m_model || static_cast<int>(m_model->requestId) == id) return true;
  m_model->requestId = static_cast<uint32_t>(id);
  updateSpaceProperties();
  // When updatePairs is false, pairs that already exist are not updated for the new id.
  if (updatePairs && m_universe && m_collisionEnabled)
    m_universe->getBridge()->updatePairsForNewCollisionGeometryRequest(this);
  return true;
}

int KyCollisionGeometry::getRequestID() const { return m_model ? static_cast<int>(m_model->requestId) : 0; }

void KyCollisionGeometry::enableCollision(bool enable) {
  if (enable == m_collisionEnabled) return;
  if (m_part) {
    KyPart* root = m_part;  // merged parts wake through their root with the merge code
    // The wake comes before the model enters or leaves the space. A dynamic body is woken itself
    // unless it already has an active link; for an animated part the connected bodies are woken.
    if (ZandBody* body = root->getZandBody(); body && body->world) {
      if (root->getEffectiveControl() == KyPart::kDynamic && !body->previousActiveLink)
        ZandBodyWake(body, 1);  // its geometries leave the static state with it
      else if (root->getEffectiveControl() == KyPart::kAnimated)
        ZandBodyWakeConnected(body);
    }
  }
  m_collisionEnabled = enable;
  updateSpaceProperties();
  setDirtyFlag();
}

void KyCollisionGeometry::enableMass(bool enable) {
  if (enable == m_massEnabled) return;
  m_massEnabled = enable;
  // A composite's child counts in the part of the outermost composite.
  updateMassPropertiesPart();
}

bool KyCollisionGeometry::isStatic() const { return m_static; }

void KyCollisionGeometry::setStatic(bool isStatic) {
  if (isStatic == m_static) return;
  m_static = isStatic;
  // A static model stays in the space but is disabled there, so it is not swept each step.
  updateSpaceProperties();
}

bool KyCollisionGeometry::isFastMovingEnabled() const { return m_fastMoving; }

void KyCollisionGeometry::enableFastMoving(bool enable) {
  if (enable == m_fastMoving) return;
  m_fastMoving = enable;
  updateSpaceProperties();
}

void KyCollisionGeometry::setTemporaryDisabledStatus(TemporaryDisabledStatus status) {
  if (status == m_temporaryStatus) return;
  m_temporaryStatus = status;
  updateSpaceProperties();
  setDirtyFlag();
}

void KyCollisionGeometry::setIntersectFilter(KyIntersectFilter* filter) {
  if (!m_model || m_model->filter == filter) return;
  m_model->filter = filter;
  // A pair of two sleeping bodies keeps its contacts whatever the filters answer: the part, or
  // what rests on a static or animated one, must wake to hear the new filter.
  if (m_part) {
    if (ZandBody* body = m_part->getZandBody(); body && body->world) ZandBodyWakeConnected(body);
  }
}

KyIntersectFilter* KyCollisionGeometry::getIntersectFilter() const { return m_model ? m_model->filter : nullptr; }

void KyCollisionGeometry::setDirtyFlag() {
  m_dirty = true;
  if (m_universe) m_universe->collisionGeometryDirty(this);
}

void KyCollisionGeometry::updateSpaceProperties() {
  // Compares what the flags ask for with the present state of the space, so it can be called after
  // any change and does little when the two agree.
  if (!m_model) return;
  if (m_universe) {
    if (m_collisionEnabled && !inSpace(m_model)) {
      KyBridge* bridge = m_universe->getBridge();
      // The bridge needs room for this request id before the model can form pairs. With id 5 and a
      // count of 5 the test holds, and the count becomes 10.
      if (bridge && bridge->getCollisionPairRequestCount() <= m_model->requestId)
        bridge->setCollisionPairRequestCount(2 * static_cast<size_t>(m_model->requestId));
      m_universe->insertZancModel(m_model);
    } else if (!m_collisionEnabled && inSpace(m_model)) {
      m_universe->removeZancModel(m_model);
    }
  }
  if (ZancSpace* space = m_model->space) {
    const int32_t id = m_model->spaceId;
    const bool changing = space->isChanging();
    const bool enabled = space->isModelEnabled(id);
    // Static wins: a static model does not get fast motion even when it is enabled.
    m_model->fastMotion = m_fastMoving && !m_static ? 1 : 0;
    // While the space is changing, the model's path is updated at once, and it is enabled for that
    // call even if static. A static one gets a zero time step and is disabled again afterwards.
    if (changing) {
      if (!enabled) space->setModelEnabled(id, true);
      if (m_static) {
        space->pathUpdateModel(id, 0.0, false);
        space->setModelEnabled(id, false);
      } else {
        space->pathUpdateModel(id, KyFrame::instance()->getTimeStep(), true);
      }
    } else if (!m_static && !enabled) {
      space->setModelEnabled(id, true);
    } else if (m_static && enabled) {
      space->setModelEnabled(id, false);
    }
  }
  // The parent brings its own entry up to date in turn, so the call climbs to the outermost
  // composite.
  if (m_model->owner && m_collisionEnabled)
    if (KyCollisionGeometry* composite = geometryOf(m_model->owner)) composite->updateSpaceProperties();
  if (m_model->state != m_temporaryStatus) {
    const int32_t old = m_model->state;
    // The space is told just when the long-term disabled state is entered or left; a change
    // between other states is merely stored in the model.
    if (m_model->space && (old == kTemporaryDisabledLongTerm || m_temporaryStatus == kTemporaryDisabledLongTerm))
      m_model->space->setModelInactive(m_model->spaceId, m_temporaryStatus == kTemporaryDisabledLongTerm);
    m_model->state = m_temporaryStatus;
  }
  _validateAndUpdateResponseIDs();
}

void KyCollisionGeometry::updateFluidInteractionProperties() {
  if (!m_universe) return;
  // Registration needs the flag, a force function and a part together. If one is missing, the
  // geometry is taken off the stepper, provided there is one.
  if (m_fluidInteractionEnabled && m_fluidForceFn && m_part)
    m_universe->fluidInteractionStepper()->addCollisionGeometry(this);
  else if (KyFluidInteractionUniverseUpdate* fluid = m_universe->getFluidInteractionStepper())
    fluid->removeCollisionGeometry(this);
}

void KyCollisionGeometry::updateMassPropertiesPart() {
  // A child of a composite moved or resized: the composites above it take their new bounding
  // spheres, and the part that carries the outermost one its new mass.
  for (KyCompositeCollisionGeometry* parent = getParent(); parent; parent = parent->getParent())
    if (ZancModel* model = parent->getZancModel())
      ZancCompositeUpdateBoundingSphere(reinterpret_cast<ZancComposite*>(model->geometry));
  if (KyPart* part = getPartRecursive()) part->_updateMass();
}

void KyCollisionGeometry::updateMassPropertiesCollisionGeometry() {
  if (!m_part || !m_model || !m_part->hasMassProperties()) return;
  const KyMath::Vector3T<double> com = m_part->getCenterOfMassRelative();
  const double p[3] = {com.x, com.y, com.z};
  // Gives the model the part's centre of mass, so this has to run again when that centre or the
  // part changes.
  ZancModelSetCenterOfMass(m_model, p);
}

// Response ids.

bool KyCollisionGeometry::assignResponseID(int id) {
  if (isResponseIDAssigned(id)) return true;
  // Valid ids run from 0 to the number of response models minus one. Without a universe the range
  // is unknown, so the id is taken now and checked when a universe is set.
  if (m_universe && (id < 0 || static_cast<size_t>(id) >= m_universe->getResponseModelCount())) {
    LogDebug(
        "KyCollisionGeometry::assignResponseID: the response ID %d is invalid. No response model that handle this "
        "response ID is registered in the KyUniverse.\n",
        id);
    return false;
  }
  // The list is kept sorted and free of duplicates, which the binary searches depend on: 2 goes
  // between 0 and 4.
  auto at = std::lower_bound(m_responseIDs.begin(), m_responseIDs.end(), id,
                             [](const ResponseEntry& e, int v) { return e.id < v; });
  m_responseIDs.insert(at, ResponseEntry{id, 0});
  _validateAndUpdateResponseIDs();
  return true;
}

void KyCollisionGeometry::removeResponseID(int id) {
  auto at = std::lower_bound(m_responseIDs.begin(), m_responseIDs.end(), id,
                             [](const ResponseEntry& e, int v) { return e.id < v; });
  // An id that is not assigned is ignored.
  if (at != m_responseIDs.end() && at->id == id) m_responseIDs.erase(at);
  _validateAndUpdateResponseIDs();
}

void KyCollisionGeometry::clearResponseID() {
  m_responseIDs.clear();
  _validateAndUpdateResponseIDs();
}

bool KyCollisionGeometry::replaceResponseID(int oldId, int newId) {
  if (!isResponseIDAssigned(oldId)) {
    LogDebug("KyCollisionGeometry::replaceResponseID: old response ID %d does not exist.\n", oldId);
    return false;
  }
  if (oldId == newId) return true;
  // Checked before the old id is removed, so that an invalid new id leaves the assignment as it
  // was.
  if (m_universe && (newId < 0 || static_cast<size_t>(newId) >= m_universe->getResponseModelCount())) {
    LogDebug("KyCollisionGeometry::replaceResponseID: new response ID %d is invalid.\n", newId);
    return false;
  }
  removeResponseID(oldId);
  // If the new id was already assigned, this succeeds without adding it, and the list ends up one
  // shorter.
  const bool assigned = assignResponseID(newId);
  _validateAndUpdateResponseIDs();
  if (!assigned) {
    LogDebug("KyCollisionGeometry::replaceResponseID: an error occurred while adding new response ID %d.\n", newId);
    return false;
  }
  return true;
}

bool KyCollisionGeometry::replaceAllResponseIDs(int id) {
  // Checked before the list is cleared; otherwise an invalid id would leave the geometry with no
  // response at all.
  if (m_universe && (id < 0 || static_cast<size_t>(id) >= m_universe->getResponseModelCount())) {
    LogDebug("KyCollisionGeometry::replaceAllResponseIDs: new response ID %d is invalid.\n", id);
    return false;
  }
  m_responseIDs.clear();
  return assignResponseID(id);
}

bool KyCollisionGeometry::isResponseIDAssigned(int id) const {
  return std::binary_search(m_responseIDs.begin(), m_responseIDs.end(), ResponseEntry{id, 0},
                            [](const ResponseEntry& a, const ResponseEntry& b) { return a.id < b.id; });
}

int KyCollisionGeometry::getAssignedResponseID(size_t index) const {
  const bool inRange = index < m_responseIDs.size();
  KY_ASSERT(inRange, "KyCollisionGeometry::getResponseID: internal error: index out of bounds.\n");
  return inRange ? m_responseIDs[index].id : -1;
}

std::vector<int> KyCollisionGeometry::getResponseIDs() const {
  std::vector<int> ids;
  ids.reserve(m_responseIDs.size());
  for (const ResponseEntry& e : m_responseIDs) ids.push_back(e.id);
  return ids;
}

void KyCollisionGeometry::_validateAndUpdateResponseIDs() {
  if (!m_universe) {
    // The geometry keeps its own list, so that the ids can be validated against the next universe;
    // just the model's copy is emptied.
    if (m_model) m_model->responseIds.clear();
    return;
  }
  const size_t count = m_universe->getResponseModelCount();
  for (size_t i = 0; i < m_responseIDs.size();) {
    const int id = m_responseIDs[i].id;
    if (id < 0 || static_cast<size_t>(id) >= count) {
      LogDebug("KyCollisionGeometry::_validateAndUpdateResponseIDs: response ID %d is invalid and will be removed.\n",
               id);
      m_responseIDs.erase(m_responseIDs.begin() + static_cast<std::ptrdiff_t>(i));
      // The index stays, because the next entry has moved into this place.
      continue;
    }
    m_responseIDs[i].ignored = 0;
    ++i;
  }
  // Of equivalent ids the smallest is kept, since the list is sorted. With 1, 3 and 4 assigned and
  // 3 equivalent to 1, entry 3 is marked ignored and the model gets 1 and 4. Marks are reset above
  // on each run, so an ignored id can come back.
  for (size_t i = 0; i < m_responseIDs.size(); ++i)
    for (size_t j = i + 1; j < m_responseIDs.size(); ++j) {
      if (m_responseIDs[j].ignored) continue;
      if (!m_universe->areResponseIDsEquivalent(m_responseIDs[j].id, m_responseIDs[i].id)) continue;
      m_responseIDs[j].ignored = 1;
      LogDebug(
          "KyCollisionGeometry::_validateAndUpdateResponseIDs: response IDs %d and %d, both assigned to cg with name "
          "'%s', are equivalent (e.g., one clones the other). Response ID %d will be ignored.\n",
          m_responseIDs[i].id, m_responseIDs[j].id, getName() ? getName() : "", m_responseIDs[j].id);
    }
  if (!m_model) return;
  size_t kept = 0;
  // Tells whether the model already holds exactly the ids to keep. A shorter new list, such as 1
  // against 1 and 4, passes the comparison by element, so the sizes are compared as well.
  bool same = true;
  for (const ResponseEntry& e : m_responseIDs) {
    if (e.ignored) continue;
    same = same && kept < m_model->responseIds.size() && m_model->responseIds[kept] == static_cast<uint32_t>(e.id);
    ++kept;
  }
  if (same && kept == m_model->responseIds.size()) return;
  // The pairs the model is in were answered under the old ids: what those responses built (a
  // contact chain holding a part up, a touch request) would otherwise outlive them.
  KyBridge* bridge = m_universe->getBridge();
  if (bridge) bridge->endPairResponsesOf(m_model);
  // Replaced between the end and the beginning of the pair responses, so that the old ones are
  // ended under the old ids and the new ones start under the new.
  m_model->responseIds.clear();
  for (const ResponseEntry& e : m_responseIDs)
    if (!e.ignored) m_model->responseIds.push_back(static_cast<uint32_t>(e.id));
  if (bridge) bridge->beginPairResponsesOf(m_model);
}

// Materials.

void KyCollisionGeometry::setMaterial(KyMaterial* material) {
  KyMaterialTable* table = materialTableOf(m_universe);
  // Without a table the material is just held; _registerAllMaterials() enters it when a universe
  // is set.
  if (!table) {
    m_material = material;
    m_givenMaterial = nullptr;
    return;
  }
  // The table stores a copy; the given material may be shared with other holders, so this one
  // keeps its own reference until it lets the material go.
  const KySmartPtr<KyMaterial> held(material);
  m_givenMaterial = material;
  if (m_material) {
    // The usage ends before the table is asked to drop its entry; m_material still holds the
    // object during both calls.
    m_material->unregisterUsage(this);
    table->removeMaterial(m_material.get());
  }
  KyMaterial* registered = material ? table->registerMaterial(material) : nullptr;
  if (registered) registered->registerUsage(this);
  // Setting a material that resolves to the same table entry wakes nothing, and neither does
  // setting null.
  const bool changed = registered && m_material.get() != registered;
  m_material = registered;
  if (changed) wakeSleepingContactsOfGeometry(this);
}

KyMaterial* KyCollisionGeometry::getMaterial(int index) const {
  // An index within the shape's material map picks from there; a negative or larger one falls back
  // to the geometry's own material.
  if (m_geometry && index >= 0 && static_cast<size_t>(index) < m_geometry->getMaterialMap().size())
    return m_geometry->getMaterialMap()[static_cast<size_t>(index)].get();
  return m_material.get();
}

void KyCollisionGeometry::_registerAllMaterials(KyUniverse* universe) {
  if (!universe) return;
  if (KyMaterialTable* table = materialTableOf(universe); table && m_material) {
    KyMaterial* registered = table->registerMaterial(m_material.get());
    if (registered) {
      registered->registerUsage(this);
      // The host's material may have no other holder: keep it while this geometry lives.
      if (registered != m_material.get() && !m_givenMaterial) m_givenMaterial = m_material;
      // The table may answer with a different object from the one passed in; from here on the
      // geometry uses the table's.
      m_material = registered;
    }
  }
  if (m_geometry) m_geometry->_registerMaterials(universe);
}

void KyCollisionGeometry::_unregisterAllMaterials(KyUniverse* universe) {
  if (!universe) return;
  if (KyMaterialTable* table = materialTableOf(universe); table && m_material) {
    // m_material itself is kept, so that a later _registerAllMaterials() can enter it in another
    // universe.
    m_material->unregisterUsage(this);
    table->removeMaterial(m_material.get());
  }
  if (m_geometry) m_geometry->_unregisterMaterials(universe);
}

// Mass and geometry queries.

bool KyCollisionGeometry::computeMassPropertiesFromMass(double mass, double* com, double (*inertia)[3],
                                                        double* volume) const {
  if (!m_model) return false;
  double frame[16];
  double unit[9];
  double v = 0.0;
  // On failure the caller's outputs have not been touched.
  if (!ZancModelGetMassProperties(m_model, frame, unit, &v)) return false;
  for (int i = 0; i < 3; ++i) {
    // The model's tensor is for unit mass, so it scales linearly: an entry of 0.4 with a mass of 5
    // gives 2.
    for (int j = 0; j < 3; ++j) inertia[i][j] = unit[3 * i + j] * mass;
    com[i] = frame[12 + i];
  }
  if (volume) *volume = v;
  return true;
}

void KyCollisionGeometry::getCOM(double* com) {
  if (!m_model || !m_model->transform) return;
  const double* t = m_model->transform;
  const double* o = m_model->centerOfMassOffset;
  // Elements 12 to 14 hold the position, and the offset is rotated into the world before it is
  // subtracted. Unrotated, a position x of 5 with an offset of 2 gives 3.
  for (int i = 0; i < 3; ++i) com[i] = t[12 + i] - (t[i] * o[0] + t[4 + i] * o[1] + t[8 + i] * o[2]);
}

KyMath::Vector3T<double> KyCollisionGeometry::getExtremePoint(const KyMath::Vector3T<double>& direction) {
  double p[3] = {0.0, 0.0, 0.0};
  if (m_model && m_model->geometry) {
    const double d[3] = {direction.x, direction.y, direction.z};
    // Without a model or record the origin is returned, which cannot be told from a real result.
    KyExtremePointOf(m_model->geometry, m_model->transform, d, p);
  }
  return KyMath::Vector3T<double>(p[0], p[1], p[2]);
}

KyMath::BoundingBoxT<double> KyCollisionGeometry::getBoundingBox() const {
  // Starts empty (largest double as minimum, lowest as maximum); the model writes in place.
  KyMath::BoundingBoxT<double> box;
  if (m_model) ZancModelGetAABB(m_model, &box.min.x, &box.max.x);
  return box;
}

KyMath::BoundingSphere KyCollisionGeometry::getBoundingSphere() const {
  double centre[3] = {0.0, 0.0, 0.0};
  // Stays negative when there is no model, which marks the sphere as having no extent.
  double radius = -1.0;
  if (m_model) ZancModelGetBoundingSphere(m_model, centre, &radius);
  return KyMath::BoundingSphere(KyMath::Vector3T<double>(centre[0], centre[1], centre[2]), radius);
}

void KyCollisionGeometry::getAABBRef(const KyTransform& frame, KyMath::Vector3T<double>* min,
                                     KyMath::Vector3T<double>* max, double margin) const {
  if (m_model) ZancModelGetSweptAABB(m_model, &min->x, &max->x, margin, frame.data());
}

void KyCollisionGeometry::computeSmallestEnclosing(const KyMath::Vector3T<double>* points, size_t count,
                                                   KyGeometry::eSmallestEnclosingLockedAxes lockedAxes, bool flag) {
  if (!m_geometry) return;
  // Passed by address so that the fit can change it; whatever it holds afterwards is converted
  // back to a relative transform by setTransformAbsolute().
  KyTransform world = getTransformAbsolute();
  m_geometry->computeSmallestEnclosing(points, count, &world, lockedAxes, flag);
  setTransformAbsolute(world);
}

void KyCollisionGeometry::computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>& points,
                                                   KyGeometry::eSmallestEnclosingLockedAxes lockedAxes, bool flag) {
  computeSmallestEnclosing(points.data(), points.size(), lockedAxes, flag);
}

// Fluid interaction.

void KyCollisionGeometry::setFluidInteractionForceFn(FluidInteractionForceFn fn) {
  // A null function turns the interaction off and any other turns it on. Swapping one function for
  // another leaves the registration alone, since the stepper reaches the function through this
  // geometry.
  m_fluidForceFn = fn;
  const bool enabled = fn != nullptr;
  if (enabled == m_fluidInteractionEnabled) return;
  m_fluidInteractionEnabled = enabled;
  updateFluidInteractionProperties();
}

void KyCollisionGeometry::enableFluidInteraction(bool enable) {
  if (enable == m_fluidInteractionEnabled) return;
  m_fluidInteractionEnabled = enable;
  // If the shape has no default function, this call clears the flag again, and the update below
  // then leaves the geometry unregistered.
  if (enable && !m_fluidForceFn) setDefaultFluidInteractionForceFn();
  updateFluidInteractionProperties();
}

bool KyCollisionGeometry::setDefaultFluidInteractionForceFn() {
  FluidInteractionForceFn fn = nullptr;
  const KyGeometry* g = m_geometry.get();
  if (g) {
    if (g->isOfClassType(305))
      fn = KyAddSphereFluidInteractionForce;
    else if (g->isOfClassType(302))
      fn = KyAddCylinderFluidInteractionForce;
    else if (g->isOfClassType(300))
      fn = KyAddCapsuleFluidInteractionForce;
    else if (g->isOfClassType(299))
      fn = KyAddBoxFluidInteractionForceNoAddedMass;
    else if (g->isOfClassType(306) || g->isOfClassType(307))
      fn = KyAddTriangleMeshDataFluidInteractionForce;
    else if (g->isOfClassType(301))
      fn = KyAddConvexMeshFluidInteractionForce;
  }
  // Without a match, an earlier function is replaced by null as well, and the interaction is
  // switched off.
  if (!fn)
    LogDebug("KyCollisionGeometry::setDefaultFluidInteractionForceFn: geom %s not supported\n",
             g ? g->getClassName() : "");
  m_fluidForceFn = fn;
  const bool enabled = fn != nullptr;
  if (enabled != m_fluidInteractionEnabled) {
    m_fluidInteractionEnabled = enabled;
    updateFluidInteractionProperties();
  }
  return enabled;
}

void KyCollisionGeometry::setFluidInteractionData(const FluidInteractionData& data) {
  if (!m_fluidData) m_fluidData = new FluidInteractionData();
  *m_fluidData = data;
  // Giving data also switches the interaction on, with the default function if none was chosen.
  if (!m_fluidInteractionEnabled) {
    m_fluidInteractionEnabled = true;
    if (!m_fluidForceFn) setDefaultFluidInteractionForceFn();
    updateFluidInteractionProperties();
  }
}

void KyCollisionGeometry::setFluidInteractionData(const double* first, const double* second, double third,
                                                  double fourth) {
  // Starts from the stored data, so that fields not passed here keep their values.
  FluidInteractionData data = m_fluidData ? *m_fluidData : FluidInteractionData();
  for (int i = 0; i < 3; ++i) {
    data.first[i] = first[i];
    data.second[i] = second[i];
  }
  data.fourth = fourth;
  data.fifth = third;
  setFluidInteractionData(data);
}

bool KyCollisionGeometry::addFluidInteractionForce(const KyFluidState* state) {
  if (!m_fluidForceFn || !m_part) return false;
  // Parts under other control get no fluid force, and false tells the caller that none was added.
  if (m_part->getEffectiveControl() != KyPart::kDynamic) return false;
  return m_fluidForceFn(this, state);
}

// Destruction callbacks.

int KyCollisionGeometry::registerDestructionCallback(const DestructionCallback& callback) {
  // An empty callable would throw from the destructor.
  if (!callback) return 0;
  // Counted up before use, so the id can be handed to unregisterDestructionCallback(); 0 is the
  // answer for an empty callback.
  const int id = ++sCallbackCounter;
  m_callbacks.push_back(CallbackEntry{id, callback});
  return id;
}

void KyCollisionGeometry::unregisterDestructionCallback(int id) {
  // An id that is not registered removes nothing.
  m_callbacks.erase(
      std::remove_if(m_callbacks.begin(), m_callbacks.end(), [id](const CallbackEntry& e) { return e.id == id; }),
      m_callbacks.end());
}

// Consistency.

void KyCollisionGeometry::invariant() const {
  KY_ASSERT(m_model != nullptr, "KyCollisionGeometry::invariant: a collision geometry must have a model\n");
  // A child is represented in the space by its outermost composite and moves with it, so a
  // universe or part of its own would place it twice.
  const bool parent = m_model && m_model->owner;
  KY_ASSERT(!(parent && m_universe),
            "KyCollisionGeometry::invariant: a collision geometry cannot both have a parent and be in a universe\n");
  KY_ASSERT(!(parent && m_part),
            "KyCollisionGeometry::invariant: a collision geometry cannot both have a parent and be in a part\n");
  KY_ASSERT(!m_part || !m_part->getUniverse() || m_part->getUniverse() == m_universe,
            "KyCollisionGeometry::invariant: a collision geometry cannot be in a different universe than it's part\n");
  if (m_universe)
    KY_ASSERT(inSpace(m_model) == m_collisionEnabled,
              "KyCollisionGeometry::invariant: a model is in a space if, and only if, it's collision geometry is an "
              "universe and is enabled\n");
  if (m_part)
    KY_ASSERT(m_model && m_model->body == m_part->getZandBody(),
              "KyCollisionGeometry::invariant: a model's body must match it's part's body\n");
}

}  // namespace Ky
