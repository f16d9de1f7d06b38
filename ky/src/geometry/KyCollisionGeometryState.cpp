// Saved states of collision geometries, pair views, and the geometry's filter boxes.
#include "Ky/geometry/KyCollisionGeometryState.h"

#include <algorithm>
#include <cstring>

#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/parts/KyPart.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZandBody.h"

namespace Ky {

void KyCollisionGeometryState::restore() {
  if (KyCollisionGeometry* g = m_collisionGeometry.get()) g->restoreState(this);
}

KyCompositeCollisionGeometryState::~KyCompositeCollisionGeometryState() {
  for (KyCollisionGeometryState* child : m_children) delete child;
  m_children.clear();
}

KyCollisionGeometryState* KyCollisionGeometry::createStateImpl() const { return new KyCollisionGeometryState(); }

KyCollisionGeometryState* KyCollisionGeometry::createState() const {
  KyCollisionGeometryState* state = createStateImpl();
  state->m_collisionGeometry.changeTo(const_cast<KyCollisionGeometry*>(this));
  if (!m_part && !getParent()) state->m_transform = getTransformAbsolute();
  state->m_massEnabled = m_massEnabled;
  state->m_collisionEnabled = m_collisionEnabled;
  // A geometry without response ids is legal: its state says so.
  state->m_responseID = m_responseIDs.empty() ? -1 : m_responseIDs[0].id;
  state->m_fluidInteractionEnabled = m_fluidInteractionEnabled;
  state->m_temporaryStatus = m_temporaryStatus;
  state->m_static = isStatic();
  state->m_fastMoving = isFastMovingEnabled();
  if (m_fluidInteractionEnabled && m_fluidData) {
    state->m_hasFluidData = true;
    state->m_fluidData = *m_fluidData;
  }
  return state;
}

bool KyCollisionGeometry::restoreState(KyCollisionGeometryState* state) {
  if (!state || state->m_collisionGeometry.get() != this) return false;
  if (!m_part && !getParent()) setTransformAbsolute(state->m_transform);
  if (state->m_massEnabled != m_massEnabled) {
    m_massEnabled = state->m_massEnabled;
    if (m_part) m_part->_updateMass();
  }
  enableCollision(state->m_collisionEnabled);
  if (state->m_responseID < 0)
    clearResponseID();
  else if (m_responseIDs.empty())
    assignResponseID(state->m_responseID);
  else
    replaceResponseID(m_responseIDs[0].id, state->m_responseID);
  if (state->m_fluidInteractionEnabled != m_fluidInteractionEnabled) {
    m_fluidInteractionEnabled = state->m_fluidInteractionEnabled;
    if (m_fluidInteractionEnabled && !m_fluidForceFn) setDefaultFluidInteractionForceFn();
    updateFluidInteractionProperties();
  }
  if (state->m_temporaryStatus != m_temporaryStatus) {
    m_temporaryStatus = state->m_temporaryStatus;
    updateSpaceProperties();
    setDirtyFlag();
  }
  // On a part the flag is the part's: static while the part is, or while its body sleeps, which
  // the body's sleep and wake keep up to date. A flag saved under another sleep state would hold
  // an awake body's geometry static, out of every pair with the static ground it falls through.
  bool isStaticNow = state->m_static;
  if (const KyPart* part = getPartRecursive()) {
    const KyPart::EntityControlTypeEnum control = part->getEffectiveControl();
    const bool asleep = part->getRootZandBody()->stillCounter == -1;
    isStaticNow = control == KyPart::kStatic || (control == KyPart::kDynamic && asleep && part->getUniverse());
  }
  setStatic(isStaticNow);
  enableFastMoving(state->m_fastMoving);
  if (m_fluidInteractionEnabled) {
    if (state->m_hasFluidData) {
      setFluidInteractionData(state->m_fluidData);
    } else {
      // Saved without a record: it floats by the fluid's defaults again (a composite, which keeps
      // none, leaves its children's to their own states).
      delete m_fluidData;
      m_fluidData = nullptr;
    }
  }
  restoreStateImpl(state);
  return true;
}

// Filter boxes.

void KyCollisionGeometry::addFilterBox(const KyOBB& box) {
  m_filterBoxes.push_back(box);
  m_filterBoxesAbsolute = m_filterBoxes;
  updateReferenceFrame();
  updateFilterBoxes();
}

void KyCollisionGeometry::removeFilterBox(const KyOBB& box) {
  auto at = std::find(m_filterBoxes.begin(), m_filterBoxes.end(), box);
  if (at != m_filterBoxes.end()) m_filterBoxes.erase(at);
  m_filterBoxesAbsolute = m_filterBoxes;
  updateReferenceFrame();
  updateFilterBoxes();
}

namespace {

// The box transforms, then the world transform: R = Rw Rb, t = Rw tb + tw. Internal, so the
// model update reaches it without an interposable call.
void composeFilterBoxes(const KyOBB* in, KyOBB* out, size_t n, const double* world) {
  double w[16];
  std::memcpy(w, world, sizeof(w));
  for (size_t i = 0; i < n; ++i) {
    const double* __restrict b = in[i].getTransform().data();
    double* __restrict o = out[i].getTransform().data();
    for (int column = 0; column < 4; ++column) {
      const double x = b[4 * column], y = b[4 * column + 1], z = b[4 * column + 2];
      o[4 * column] = w[0] * x + w[4] * y + w[8] * z;
      o[4 * column + 1] = w[1] * x + w[5] * y + w[9] * z;
      o[4 * column + 2] = w[2] * x + w[6] * y + w[10] * z;
    }
    o[12] += w[12];
    o[13] += w[13];
    o[14] += w[14];
  }
}

}  // namespace

void KyCollisionGeometry::updateFilterBoxes() {
  // Runs with every model update: the copies (sizes taken when boxes come and go) only get their
  // transforms rewritten.
  if (m_filterBoxesAbsolute.size() != m_filterBoxes.size()) m_filterBoxesAbsolute = m_filterBoxes;
  composeFilterBoxes(m_filterBoxes.data(), m_filterBoxesAbsolute.data(), m_filterBoxes.size(),
                     getTransformAbsolute().data());
}

void KyCollisionGeometry::updateFilterBoxFunction(ZancModel* model) {
  auto* g = static_cast<KyCollisionGeometry*>(model->collisionGeometry);
  if (!g || !model->transform) return;
  if (g->m_filterBoxesAbsolute.size() != g->m_filterBoxes.size()) g->m_filterBoxesAbsolute = g->m_filterBoxes;
  composeFilterBoxes(g->m_filterBoxes.data(), g->m_filterBoxesAbsolute.data(), g->m_filterBoxes.size(),
                     model->transform);
}

void KyCollisionGeometry::updateTransformAndFilterBoxFunction(ZancModel* model) {
  ZancModelUpdateTransformFromParent(model);
  updateFilterBoxFunction(model);
}

// Pairs.

void KyCollisionGeometryPair::getCollisionGeometryPair(KyCollisionGeometry** first,
                                                       KyCollisionGeometry** second) const {
  if (!m_pair) return;
  if (first) *first = static_cast<KyCollisionGeometry*>(m_pair->model[0]->collisionGeometry);
  if (second) *second = static_cast<KyCollisionGeometry*>(m_pair->model[1]->collisionGeometry);
}

bool KyCollisionGeometryPair::getWasIntersecting() const { return m_pair && (m_pair->flags & 1u); }

KyDynamicsContactInput KyCollisionGeometryPair::getDynamicsContactInput() const {
  return KyDynamicsContactInput(m_pair ? static_cast<KyDynamicsContact*>(m_pair->responseData) : nullptr);
}

void* KyCollisionGeometryPair::getUserData() const { return m_pair ? m_pair->userData : nullptr; }

void KyCollisionGeometryPair::setUserData(void* data) {
  if (m_pair) m_pair->userData = data;
}

}  // namespace Ky
