#include "Ky/parts/KyPartState.h"

#include <cstring>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCollisionGeometryState.h"
#include "ZandBody.h"

namespace Ky {

KyPartState::~KyPartState() {
  for (KyCollisionGeometryState* s : m_geometryStates) delete s;
}

void KyPartState::restore() {
  if (KyPart* part = m_part.get()) part->restoreState(this);
}

KyPartState* KyPart::createState() const {
  KyPartState* state = new KyPartState();
  state->m_part = const_cast<KyPart*>(this);
  for (KyCollisionGeometry* g : m_collisionGeometries) state->m_geometryStates.push_back(g->createState());
  state->m_transform = getTransform();
  std::memcpy(state->m_bodyOrientation, m_body->solver.orientation, sizeof(state->m_bodyOrientation));
  std::memcpy(state->m_bodyTransform, m_body->solver.transform, sizeof(state->m_bodyTransform));
  state->m_bodyHasOffset = m_body->hasOffset != 0;
  if (state->m_bodyHasOffset) std::memcpy(state->m_bodyOffset, m_body->comOffset, sizeof(state->m_bodyOffset));
  state->m_merged = isMerged();
  state->m_linearVelocity = getLinearVelocity();
  state->m_angularVelocity = getAngularVelocity();
  state->m_control = m_control;
  state->m_frozen = m_frozen;
  state->m_dynamicsAwake = getEffectiveControl() == kDynamic && getRootZandBody()->stillCounter != -1;
  state->m_kinematicMoveSteps = m_kinematicMoveSteps;
  return state;
}

bool KyPart::restoreState(KyPartState* state) {
  if (!state || state->m_part.get() != this) return false;
  setTransform(state->m_transform);
  // setTransform leaves a pose within rounding of the current one alone; a rollback must be
  // exact, so the saved transform is stored whatever it did (without waking).
  std::memcpy(m_body->partTransform, state->m_transform.data(), 16 * sizeof(double));
  ZandBodyUpdateTransform(m_body);
  // The saved body records only fit a body that stood and stands for the part alone, about the
  // same centre of mass: a merged part's are those of its place in its group (a root's carry the
  // whole group's frame), and a centre moved since would put the part off its saved pose.
  const bool sameCentre =
      state->m_bodyHasOffset == (m_body->hasOffset != 0) &&
      (!state->m_bodyHasOffset || std::memcmp(state->m_bodyOffset, m_body->comOffset, sizeof(state->m_bodyOffset)) == 0);
  const bool sameRecords = !state->m_merged && !isMerged() && sameCentre;
  if (sameRecords) {
    std::memcpy(m_body->solver.orientation, state->m_bodyOrientation, sizeof(state->m_bodyOrientation));
    std::memcpy(m_body->solver.transform, state->m_bodyTransform, sizeof(state->m_bodyTransform));
  }
  updateGeometryTransforms();
  if (m_control != state->m_control) _setControl(state->m_control);
  if (m_frozen != state->m_frozen) {
    m_frozen = state->m_frozen;
    m_appliedControl = kStatic;
    m_controlDirty = true;
    _updateControl();
  }
  ZandBodyResetDynamics(m_body);
  _removeAllAutoMergeLinks();
  m_shouldAutoUnmerge = false;
  m_autoUnmergeRequestSticky = false;
  // The saved velocities without waking: the saved sleep state follows.
  const Vector3& v = state->m_linearVelocity;
  const Vector3& w = state->m_angularVelocity;
  double* velocity = m_body->solver.velocity;
  velocity[0] = v.x, velocity[1] = v.y, velocity[2] = v.z;
  velocity[4] = w.x, velocity[5] = w.y, velocity[6] = w.z;
  if (!sameRecords) {
    // The saved motion is taken as a rigid one: its linear velocity is that of the point the
    // part's body stood for then (its centre of mass, the group's for a root). A merged part's
    // group moves by its root's body.
    const Vector3 saved(state->m_bodyTransform[12], state->m_bodyTransform[13], state->m_bodyTransform[14]);
    ZandBody* bodies[2] = {m_body, getRootZandBody()};
    for (ZandBody* b : bodies) {
      const Vector3 at(b->solver.transform[12], b->solver.transform[13], b->solver.transform[14]);
      const Vector3 u = v + w.cross(at - saved);
      b->solver.velocity[0] = u.x, b->solver.velocity[1] = u.y, b->solver.velocity[2] = u.z;
      b->solver.velocity[4] = w.x, b->solver.velocity[5] = w.y, b->solver.velocity[6] = w.z;
    }
  }
  m_kinematicMoveSteps = state->m_kinematicMoveSteps;
  wakeDynamics(state->m_dynamicsAwake);
  for (KyCollisionGeometryState* s : state->m_geometryStates) {
    KyCollisionGeometry* g = s->getCollisionGeometry();
    if (g && g->getPart() == this) g->restoreState(s);
  }
  return true;
}

}  // namespace Ky
