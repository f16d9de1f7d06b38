/*
 * Keeps the friction settings of a constraint and wakes its bodies when one of them changes. The
 * setters compare, store and wake; reset runs through them, while _initInternal and
 * _resetDynamicsInternal write the fields silently. The proportional flag lives elsewhere: this
 * class points to it and raises it, but never lowers it.
 */
#include "Ky/constraints/KyConstraintFriction.h"

#include "Ky/constraints/KyConstraint.h"

namespace Ky {

KyConstraintFriction::KyConstraintFriction()
    : m_proportional(false),
      m_enabled(false),
      m_partReferenceIndex(0),
      m_maxForce(0.0),
      m_loss(0.0),
      m_coefficient(0.0),
      m_staticFrictionScale(1.0),
      m_lastStepRow(0),
      m_constraintProportionalFlag(nullptr),
      m_constraint(nullptr),
      m_wakeUpOnChange(true) {}

KyConstraintFriction::~KyConstraintFriction() = default;

void KyConstraintFriction::wake() {
  // Without a constraint the setters only store, since there is nothing to wake.
  if (m_constraint && m_wakeUpOnChange) m_constraint->enableBodies();
}

void KyConstraintFriction::setEnabled(bool enabled) {
  // An unchanged value returns before the flag and the wake, so repeating a call does not keep
  // resting bodies awake.
  if (enabled == m_enabled) return;
  m_enabled = enabled;
  // The row builders rebuild proportional bounds when the flag is up.
  if (m_proportional && m_constraintProportionalFlag) *m_constraintProportionalFlag = true;
  wake();
}
bool KyConstraintFriction::getEnabled() const { return m_enabled; }

void KyConstraintFriction::setMaxForce(double force) {
  // Compared exactly and without a range check; a NaN differs from itself, so it is stored and
  // asks for a wake on each call.
  if (force == m_maxForce) return;
  m_maxForce = force;
  wake();
}
double KyConstraintFriction::getMaxForce() const { return m_maxForce; }

void KyConstraintFriction::setLoss(double loss) {
  if (loss == m_loss) return;
  m_loss = loss;
  wake();
}
double KyConstraintFriction::getLoss() const { return m_loss; }

void KyConstraintFriction::setCoefficient(double coefficient) {
  if (coefficient == m_coefficient) return;
  m_coefficient = coefficient;
  wake();
}
double KyConstraintFriction::getCoefficient() const { return m_coefficient; }

void KyConstraintFriction::setStaticFrictionScale(double scale) {
  if (scale == m_staticFrictionScale) return;
  m_staticFrictionScale = scale;
  wake();
}
double KyConstraintFriction::getStaticFrictionScale() const { return m_staticFrictionScale; }

void KyConstraintFriction::setProportional(bool proportional) {
  if (proportional == m_proportional) return;
  m_proportional = proportional;
  // Switching off leaves the flag as it stands and m_maxForce at its last value.
  if (proportional && m_constraintProportionalFlag) *m_constraintProportionalFlag = true;
  wake();
}
bool KyConstraintFriction::isProportional() const { return m_proportional; }

void KyConstraintFriction::setPartReferenceIndex(int index) {
  if (index == m_partReferenceIndex) return;
  m_partReferenceIndex = index;
  wake();
}
int KyConstraintFriction::getPartReferenceIndex() const { return m_partReferenceIndex; }

void KyConstraintFriction::setLastStepRow(int row) {
  if (row == m_lastStepRow) return;
  m_lastStepRow = row;
  wake();
}

// The pointer is not owned: it must stay valid while set, or be cleared with null, which the
// setters test for.
void KyConstraintFriction::setConstraintProportionalFlag(bool* flag) {
  if (flag == m_constraintProportionalFlag) return;
  m_constraintProportionalFlag = flag;
  wake();
}

void KyConstraintFriction::copyValuesFrom(const KyConstraintFriction& other) {
  // Copies only within one constraint, so m_constraint keeps its value below.
  if (&other == this || other.m_constraint != m_constraint) return;
  m_proportional = other.m_proportional;
  m_enabled = other.m_enabled;
  m_partReferenceIndex = other.m_partReferenceIndex;
  m_maxForce = other.m_maxForce;
  m_loss = other.m_loss;
  m_coefficient = other.m_coefficient;
  m_staticFrictionScale = other.m_staticFrictionScale;
  m_lastStepRow = other.m_lastStepRow;
  m_constraintProportionalFlag = other.m_constraintProportionalFlag;
  m_wakeUpOnChange = other.m_wakeUpOnChange;
  m_constraint = other.m_constraint;
  // One wake for the whole copy, governed by the m_wakeUpOnChange just taken over.
  wake();
}

void KyConstraintFriction::reset() {
  // Runs while m_proportional still has its old value, so an enabled proportional friction raises
  // the flag here. The constraint, the flag pointer and the wake setting survive a reset.
  setEnabled(false);
  setPartReferenceIndex(0);
  setCoefficient(0.0);
  setLoss(0.0);
  setMaxForce(0.0);
  setProportional(false);
  setStaticFrictionScale(1.0);
  m_lastStepRow = 0;
}

void KyConstraintFriction::_initInternal(bool* proportionalFlag) {
  m_proportional = false;
  m_enabled = false;
  m_partReferenceIndex = 0;
  m_maxForce = 0.0;
  m_loss = 0.0;
  m_coefficient = 0.0;
  m_staticFrictionScale = 1.0;
  m_lastStepRow = 0;
  m_constraintProportionalFlag = proportionalFlag;
  // From here on wake does nothing until a constraint is set again.
  m_constraint = nullptr;
  m_wakeUpOnChange = true;
}

void KyConstraintFriction::_resetDynamicsInternal() {
  m_lastStepRow = 0;
  // A proportional bound is rebuilt from the normal force of the next steps.
  if (m_proportional) m_maxForce = 0.0;
}

}  // namespace Ky
