#include "Ky/constraints/KyConstraintController.h"

#include <cfloat>
#include <cmath>

#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {

// Below this magnitude a motor force counts as none.
constexpr double kZeroForce = 1e-7;

// Where the coordinate stands now, for a lock that must hold it there. With limits on, the
// coordinate's reported position is the one measured as the last step began, a step's travel
// behind: a lock set there pulled a moving load back by that travel.
double standingPosition(const KyConstraint* c, int i) { return c->recalculateCoordinateCurrentPosition(i); }

// The coordinate's speed now. With limits on, its reported velocity is the one measured as the last
// step began: on a load gaining speed, a step taken from it lost the last step's gain.
double presentVelocity(const KyConstraint* c, int i) { return c->recalculateCoordinateVelocity(i); }

}  // namespace

KY_DEFINE_ROOT_CLASS_TYPE(KyConstraintController)
KY_DEFINE_CLASS_TYPE(KyMotorForceController, KyConstraintController)
KY_DEFINE_CLASS_TYPE(KyMotorController, KyConstraintController)
KY_DEFINE_CLASS_TYPE(KyLockController, KyConstraintController)
KY_DEFINE_CLASS_TYPE(KyLockVelocityController, KyConstraintController)
KY_DEFINE_CLASS_TYPE(KyLimitMotorController, KyConstraintController)

// ---- Base

KyConstraintController::KyConstraintController() : m_minimum(-DBL_MAX), m_maximum(DBL_MAX) {}

KyConstraintController::~KyConstraintController() = default;

bool KyConstraintController::canBind(const KyConstraint* constraint, int coordinate) {
  // Every later event writes this coordinate: bind only one that exists.
  if (constraint && static_cast<unsigned>(coordinate) < static_cast<unsigned>(constraint->getCoordinateCount()))
    return true;
  LogDebug("KyConstraintController::init: invalid constraint or coordinate index %d.\n", coordinate);
  return false;
}

bool KyConstraintController::isBound() const {
  if (m_constraint) return true;
  LogDebug("KyConstraintController::notifyEvent: no coordinate bound.\n");
  return false;
}

void KyConstraintController::init(KyConstraint* constraint, double step, double min, double max, int coordinate) {
  if (!canBind(constraint, coordinate)) return;
  m_constraint = constraint;
  m_step = step;
  m_minimum = min;
  m_maximum = max;
  m_coordinate = coordinate;
  m_value = 0.0;
}

void KyConstraintController::applyEvent(int event, double value) {
  switch (event) {
    case kEventIncrease:
      m_value += m_step;
      break;
    case kEventDecrease:
      m_value -= m_step;
      break;
    case kEventSet:
      m_value = value;
      break;
    case kEventZero:
      m_value = 0.0;
      break;
    default:
      break;
  }
  if (m_value > m_maximum)
    m_value = m_maximum;
  else if (m_minimum > m_value)
    m_value = m_minimum;
}

void KyConstraintController::notifyEvent(int event, double value) { applyEvent(event, value); }

void KyConstraintController::reset(double value) { m_value = value; }

// ---- Motor force

KyMotorForceController::KyMotorForceController(double velocity, bool lockAtZero)
    : m_negativeVelocity(-velocity), m_positiveVelocity(velocity), m_lockAtZero(lockAtZero) {}

KyMotorForceController::~KyMotorForceController() = default;

void KyMotorForceController::init(KyConstraint* constraint, double step, double min, double max, int coordinate) {
  if (!canBind(constraint, coordinate)) return;
  m_constraint = constraint;
  m_step = step;
  m_coordinate = coordinate;
  m_negativeVelocity = min;
  m_positiveVelocity = max;
  m_minimum = -DBL_MAX;
  m_maximum = DBL_MAX;
  m_value = 0.0;
}

void KyMotorForceController::notifyEvent(int event, double value) {
  if (!isBound()) return;
  applyEvent(event, value);
  KyConstraint* c = m_constraint;
  const int i = m_coordinate;
  if (std::fabs(m_value) < kZeroForce) {
    if (!m_lockAtZero) {
      c->setControl(i, KyConstraint::kControlFree);
    } else {
      c->setControl(i, KyConstraint::kControlLocked);
      c->setLockPosition(i, standingPosition(c, i));
    }
    return;
  }
  if (!c->isMotorized(i)) c->setControl(i, KyConstraint::kControlMotorized);
  if (m_value > 0.0) {
    c->setMotorDesiredVelocity(i, m_positiveVelocity);
    c->setMotorMinimumAndMaximumForce(i, 0.0, m_value);
  } else {
    c->setMotorDesiredVelocity(i, m_negativeVelocity);
    c->setMotorMinimumAndMaximumForce(i, m_value, 0.0);
  }
}

// ---- Motor

KyMotorController::KyMotorController(double maxForce, bool lockAtZero)
    : m_maxForce(maxForce), m_lockAtZero(lockAtZero) {}

KyMotorController::~KyMotorController() = default;

void KyMotorController::notifyEvent(int event, double value) {
  if (!isBound()) return;
  KyConstraint* c = m_constraint;
  const int i = m_coordinate;
  // Start from what the coordinate does now.
  if (c->isMotorized(i)) {
    const double desired = c->getMotorDesiredVelocity(i);
    m_value = desired != 0.0 ? desired : presentVelocity(c, i);
  } else if (c->isLocked(i)) {
    m_value = presentVelocity(c, i);
  } else {
    m_value = 0.0;
  }
  applyEvent(event, value);
  if (m_lockAtZero && m_step > std::fabs(m_value)) {
    c->setLockPosition(i, standingPosition(c, i));
    c->setControl(i, KyConstraint::kControlLocked);
    return;
  }
  // The motor's values before its control, through the setters that do not ask for the control.
  c->setMotorDesiredVelocity(i, m_value);
  c->setMotorMaximumForce(i, m_maxForce);
  c->setControl(i, KyConstraint::kControlMotorized);
}

// ---- Lock

KyLockController::KyLockController(double maxForce) : m_maxForce(maxForce) {}

KyLockController::~KyLockController() = default;

void KyLockController::init(KyConstraint* constraint, double step, double min, double max, int coordinate) {
  if (!canBind(constraint, coordinate)) return;
  KyConstraintController::init(constraint, step, min, max, coordinate);
  m_value = constraint->getLockPosition(coordinate);
}

void KyLockController::notifyEvent(int event, double value) {
  if (!isBound()) return;
  KyConstraint* c = m_constraint;
  const int i = m_coordinate;
  // Steps start from the present lock position.
  if (event == kEventIncrease || event == kEventDecrease) m_value = c->getLockPosition(i);
  applyEvent(event, value);
  c->setLockPosition(i, m_value);
  c->setControl(i, KyConstraint::kControlLocked);
}

// ---- Lock velocity

KyLockVelocityController::KyLockVelocityController(double maxForce) : m_maxForce(maxForce) {}

KyLockVelocityController::~KyLockVelocityController() = default;

void KyLockVelocityController::init(KyConstraint* constraint, double step, double min, double max, int coordinate) {
  if (!canBind(constraint, coordinate)) return;
  KyConstraintController::init(constraint, step, min, max, coordinate);
  m_value = constraint->getLockVelocity(coordinate);
}

void KyLockVelocityController::notifyEvent(int event, double value) {
  if (!isBound()) return;
  KyConstraint* c = m_constraint;
  const int i = m_coordinate;
  m_value = c->isLocked(i) || c->isMotorized(i) ? presentVelocity(c, i) : 0.0;
  applyEvent(event, value);
  c->setLockVelocity(i, m_value);
  // The travelling lock pushes and holds back alike with the controller's force.
  const double force = std::fabs(m_maxForce);
  c->setLockMinimumAndMaximumForce(i, -force, force);
  // A lock that engages now travels from where the coordinate stands.
  if (c->setControl(i, KyConstraint::kControlLocked)) c->setLockPosition(i, standingPosition(c, i));
}

// ---- Limit motor

KyLimitMotorController::KyLimitMotorController() = default;

KyLimitMotorController::~KyLimitMotorController() = default;

void KyLimitMotorController::init(KyConstraint* constraint, double step, double min, double max,
                                  KyConstraint::LimitEnum limit, int coordinate) {
  if (!canBind(constraint, coordinate)) return;
  KyConstraintController::init(constraint, step, min, max, coordinate);
  m_limit = limit;
  m_value = constraint->getLimitVelocity(coordinate, limit);
}

void KyLimitMotorController::notifyEvent(int event, double value) {
  if (!isBound()) return;
  applyEvent(event, value);
  m_constraint->setLimitVelocity(m_coordinate, m_limit, m_value);
}

}  // namespace Ky
