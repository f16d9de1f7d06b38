// Saved states of collision geometries, pair views, and the geometry's filter boxes.
#include "Ky/KyCollisionGeometryState.h"

#include <algorithm>

#include "Ky/KyCompositeCollisionGeometry.h"
#include "Ky/KyPart.h"
#include "ZancInteraction.h"
#include "ZancModel.h"

namespace Ky {

// Does nothing when the state no longer refers to a geometry.
void KyCollisionGeometryState::restore() {
  if (KyCollisionGeometry* g = m_collisionGeometry.get()) g->restoreState(this);
}

// The composite state owns its child states, so deleting it deletes the whole tree below it.
KyCompositeCollisionGeometryState::~KyCompositeCollisionGeometryState() {
  for (KyCollisionGeometryState* child : m_children) delete child;
  m_children.clear();
}

KyCollisionGeometryState* KyCollisionGeometry::createStateImpl() const { return new KyCollisionGeometryState(); }

// Returns a newly allocated state that the caller owns. The state also records which geometry it
// came from, and restoreState checks this.
KyCollisionGeometryState* KyCollisionGeometry::createState() const {
  KyCollisionGeometryState* state = createStateImpl();
  state->m_collisionGeometry.changeTo(const_cast<KyCollisionGeometry*>(this));
  // Only a free geometry, with neither part nor parent, saves its pose. restoreState makes the
  // same test before it reads m_transform.
  if (!m_part && !getParent()) state->m_transform = getTransformAbsolute();
  state->m_massEnabled = m_massEnabled;
  state->m_collisionEnabled = m_collisionEnabled;
  // A geometry without response ids is legal: its state says so.
  state->m_responseID = m_responseIDs.empty() ? -1 : m_responseIDs[0].id;
  state->m_fluidInteractionEnabled = m_fluidInteractionEnabled;
  state->m_temporaryStatus = m_temporaryStatus;
  state->m_static = isStatic();
  state->m_fastMoving = isFastMovingEnabled();
  // Fluid data is copied only while fluid interaction is on. restoreState reads it back under the
  // same flag.
  if (m_fluidInteractionEnabled && m_fluidData) state->m_fluidData = *m_fluidData;
  return state;
}

// A null state, or one taken from another geometry, is refused with false before anything is
// changed.
bool KyCollisionGeometry::restoreState(KyCollisionGeometryState* state) {
  if (!state || state->m_collisionGeometry.get() != this) return false;
  if (!m_part && !getParent()) setTransformAbsolute(state->m_transform);
  // The part's mass is recomputed only when the flag really flips.
  if (state->m_massEnabled != m_massEnabled) {
    m_massEnabled = state->m_massEnabled;
    if (m_part) m_part->_updateMass();
  }
  enableCollision(state->m_collisionEnabled);
  // A negative id is what createState stores for a geometry without ids, so the list is emptied.
  // Otherwise only the first id is set back.
  if (state->m_responseID < 0)
    clearResponseID();
  else if (m_responseIDs.empty())
    assignResponseID(state->m_responseID);
  else
    replaceResponseID(m_responseIDs[0].id, state->m_responseID);
  if (state->m_fluidInteractionEnabled != m_fluidInteractionEnabled) {
    m_fluidInteractionEnabled = state->m_fluidInteractionEnabled;
    // A force function that is already set is kept; the default fills in only when there is none.
    if (m_fluidInteractionEnabled && !m_fluidForceFn) setDefaultFluidInteractionForceFn();
    updateFluidInteractionProperties();
  }
  if (state->m_temporaryStatus != m_temporaryStatus) {
    m_temporaryStatus = state->m_temporaryStatus;
    updateSpaceProperties();
    setDirtyFlag();
  }
  setStatic(state->m_static);
  enableFastMoving(state->m_fastMoving);
  // Tests the flag after it has been restored above, so it matches the condition under which the
  // data was saved.
  if (m_fluidInteractionEnabled) setFluidInteractionData(state->m_fluidData);
  restoreStateImpl(state);
  return true;
}

// Filter boxes.

void KyCollisionGeometry::addFilterBox(const KyOBB& box) {
  m_filterBoxes.push_back(box);
  // The reference frame is refreshed before the absolute boxes are rebuilt from the local ones.
  updateReferenceFrame();
  updateFilterBoxes();
}

void KyCollisionGeometry::removeFilterBox(const KyOBB& box) {
  auto at = std::find(m_filterBoxes.begin(), m_filterBoxes.end(), box);
  // Erases just the first equal box, so a box added twice needs two calls. If no box matches, the
  // refresh below still runs.
  if (at != m_filterBoxes.end()) m_filterBoxes.erase(at);
  updateReferenceFrame();
  updateFilterBoxes();
}

void KyCollisionGeometry::updateFilterBoxes() {
  // The absolute boxes are derived data, rebuilt in full from m_filterBoxes and the current world
  // transform. Direct edits to them are lost at the next update.
  m_filterBoxesAbsolute.clear();
  const KyTransform& world = getTransformAbsolute();
  for (const KyOBB& box : m_filterBoxes) {
    KyTransform t = box.getTransform();
    // Box poses are stored relative to the geometry; compounding with the world transform places
    // them in the world. The dimensions carry over unchanged.
    t.postCompound(world);
    const double* d = box.getDimensions();
    m_filterBoxesAbsolute.push_back(KyOBB(d[0], d[1], d[2], t));
  }
}

void KyCollisionGeometry::updateFilterBoxFunction(ZancModel* model) {
  if (auto* g = static_cast<KyCollisionGeometry*>(model->collisionGeometry)) g->updateFilterBoxes();
}

// The transform has to be updated first, because the boxes are placed with the absolute transform.
void KyCollisionGeometry::updateTransformAndFilterBoxFunction(ZancModel* model) {
  ZancModelUpdateTransformFromParent(model);
  updateFilterBoxFunction(model);
}

// Pairs.

void KyCollisionGeometryPair::getCollisionGeometryPair(KyCollisionGeometry** first,
                                                       KyCollisionGeometry** second) const {
  // Without a pair both outputs keep their old values, so callers should initialise them. Either
  // pointer may be null if that geometry is not wanted.
  if (!m_pair) return;
  if (first) *first = static_cast<KyCollisionGeometry*>(m_pair->model[0]->collisionGeometry);
  if (second) *second = static_cast<KyCollisionGeometry*>(m_pair->model[1]->collisionGeometry);
}

// Bit 0 of the pair's flags holds the answer; an empty pair gives false.
bool KyCollisionGeometryPair::getWasIntersecting() const { return m_pair && (m_pair->flags & 1u); }

void* KyCollisionGeometryPair::getUserData() const { return m_pair ? m_pair->userData : nullptr; }

void KyCollisionGeometryPair::setUserData(void* data) {
  if (m_pair) m_pair->userData = data;
}

}  // namespace Ky
