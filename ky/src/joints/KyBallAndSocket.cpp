/*
 * Joins two parts at a point through three positional equations on a pooled solver record, and
 * presents the frictions of three axes as one AngularFriction object. The constructor allocates
 * that object and init fills its m_axes from getFriction; from then on a setting made on the group
 * reaches the axes. The joint owns the group and deletes it in its destructor. The position, axis
 * and linear reference slot are kept in the record, so without one their setters change nothing.
 */
#include "Ky/joints/KyBallAndSocket.h"

#include <algorithm>
#include <limits>

#include "constraints/KyConstraintArguments.h"
#include "KyPlatform/KyLog.h"
#include "ZandBaseConstraint.h"
#include "ZandcPointJoints.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyBallAndSocket, KyConstraint)

// ---- AngularFriction

KyBallAndSocket::AngularFriction::~AngularFriction() = default;

// Generates a setter that stores the value in the group's own field and then passes it to the axes
// that exist. The stored copy is what the matching getter falls back on while axis 0 is missing.
#define KY_ANGULAR_FRICTION_SETTER(method, type, field)  \
  void KyBallAndSocket::AngularFriction::method(type v) { \
    field = v;                                            \
    for (KyConstraintFriction* f : m_axes)                \
      if (f) f->method(v);                                \
  }
KY_ANGULAR_FRICTION_SETTER(setEnabled, bool, m_enabled)
KY_ANGULAR_FRICTION_SETTER(setMaxForce, double, m_maxForce)
KY_ANGULAR_FRICTION_SETTER(setLoss, double, m_loss)
KY_ANGULAR_FRICTION_SETTER(setCoefficient, double, m_coefficient)
KY_ANGULAR_FRICTION_SETTER(setStaticFrictionScale, double, m_staticFrictionScale)
KY_ANGULAR_FRICTION_SETTER(setProportional, bool, m_proportional)
KY_ANGULAR_FRICTION_SETTER(setPartReferenceIndex, int, m_partReferenceIndex)
#undef KY_ANGULAR_FRICTION_SETTER

double KyBallAndSocket::AngularFriction::getMaxForce() const {
  // Starts from the lowest double so that the first axis found replaces it, whatever its value.
  // With axes at 2, 5 and 3 the result is 5.
  double largest = -std::numeric_limits<double>::max();
  for (const KyConstraintFriction* f : m_axes)
    if (f) largest = std::max(largest, f->KyConstraintFriction::getMaxForce());
  // Axis 0 stands for the whole group: without it the loop's result is dropped, which also keeps
  // the starting value from being returned when there are no axes.
  return m_axes[0] ? largest : m_maxForce;
}

// The setters give the axes equal values, so these getters read axis 0 alone. If an axis is
// changed on its own through its friction object, a change to axis 1 or 2 does not show here.
bool KyBallAndSocket::AngularFriction::getEnabled() const { return m_axes[0] ? m_axes[0]->getEnabled() : m_enabled; }
double KyBallAndSocket::AngularFriction::getLoss() const { return m_axes[0] ? m_axes[0]->getLoss() : m_loss; }
double KyBallAndSocket::AngularFriction::getCoefficient() const {
  return m_axes[0] ? m_axes[0]->getCoefficient() : m_coefficient;
}
double KyBallAndSocket::AngularFriction::getStaticFrictionScale() const {
  return m_axes[0] ? m_axes[0]->getStaticFrictionScale() : m_staticFrictionScale;
}
bool KyBallAndSocket::AngularFriction::isProportional() const {
  return m_axes[0] ? m_axes[0]->isProportional() : m_proportional;
}
int KyBallAndSocket::AngularFriction::getPartReferenceIndex() const {
  return m_axes[0] ? m_axes[0]->getPartReferenceIndex() : m_partReferenceIndex;
}

// ---- KyBallAndSocket

KyBallAndSocket::KyBallAndSocket()
    : KyConstraint(ZandBallAndSocketCreate(getConstraintPool()), 2), m_angularFriction(new AngularFriction) {
  init();
}

KyBallAndSocket::KyBallAndSocket(KyPart* part1, KyPart* part2, const double* position, const double* axis)
    : KyBallAndSocket() {
  setPart(0, part1);
  setPart(1, part2);
  // A null axis is skipped here and leaves the record's axis as it was created; position gets no
  // such test and goes straight to the argument check.
  if (axis) setAxis(axis);
  setAttachmentPosition(position);
}

KyBallAndSocket::~KyBallAndSocket() {
  // The joint is disabled while its friction group still exists, and the group is freed
  // afterwards.
  enable(false);
  delete m_angularFriction;
}

void KyBallAndSocket::init() {
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameP0);
  addEquation(1, sEquationNameP1);
  addEquation(2, sEquationNameP2);
  // This needs m_angularFriction to be allocated already, which holds because init runs in the
  // constructor's body, after the member initialisers.
  for (int axis = 0; axis < 3; ++axis) m_angularFriction->m_axes[axis] = getFriction(axis, false);
}

void KyBallAndSocket::setAxis(const double* axis) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!KyConstraintArguments::primaryAxis("KyBallAndSocket", "setAxis", axis)) return;
  if (record) record->setAxis(record, axis[0], axis[1], axis[2]);
}

void KyBallAndSocket::setAttachmentPosition(const double* position) {
  ZandBaseConstraint* record = getZanConstraint();
  if (record && KyConstraintArguments::position("KyBallAndSocket", "setAttachmentPosition", position))
    ZandConstraintSetPosition(record, position[0], position[1], position[2]);
}

void KyBallAndSocket::setLinearAxisReferencePartIndex(LinearAxisReferencePartIndex index) {
  // The rows read the attachment axes of this slot: it must be one the record has.
  if (index < kLinearAxisReferenceWorld || index > kLinearAxisReferencePart1) {
    LogDebug("KyBallAndSocket::setLinearAxisReferencePartIndex: invalid index %d.\n", static_cast<int>(index));
    return;
  }
  // A refused index has returned by now, so the record keeps its former reference in that case.
  if (ZandBaseConstraint* record = getZanConstraint())
    reinterpret_cast<ZandBallAndSocketConstraint*>(record)->linearAxisReference = index;
}

KyBallAndSocket::LinearAxisReferencePartIndex KyBallAndSocket::getLinearAxisReferencePartIndex() const {
  const ZandBaseConstraint* record = getZanConstraint();
  if (!record) return kLinearAxisReferenceWorld;
  return static_cast<LinearAxisReferencePartIndex>(
      reinterpret_cast<const ZandBallAndSocketConstraint*>(record)->linearAxisReference);
}

bool KyBallAndSocket::getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const {
  if (static_cast<unsigned>(equation) >= 3u) return false;
  frictionIndex = equation;
  return true;
}

void KyBallAndSocket::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  // A record that is still linked is taken out of its world before its state is reset.
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandConstraintResetState(record);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
