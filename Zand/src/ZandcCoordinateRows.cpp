#include "ZandcCoordinateRows.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "ZancVec3.h"
#include "ZandcBuilder.h"
#include "ZandcRowWrite.h"

namespace {

constexpr double kLimitTolerance = 1e-14;

using ZandcBuild::column;
using ZancVec3::dot3;
using ZandcRowWrite::rowAllowed;
using ZandcRowWrite::separation;
using ZandcRowWrite::setKind;
using ZandcRowWrite::writeJacobian;
using ZandcRowWrite::zeroRowValues;

// Softness of a row with its own compliance cp and damping b, at 1/h = k. False when the row can
// carry no force: no stiffness (cp the largest double) and no damping.
inline bool softness(double cp, double b, double k, double* epsilon, double* gamma) {
  if (b == DBL_MAX) {
    *epsilon = 0.0;
    *gamma = 0.0;
    return true;
  }
  const double x = cp * b * k;
  if (x == HUGE_VAL) {
    // No stiffness with a damper: a pure damper, the limit of the terms below (which would give
    // infinity times 0).
    *gamma = 0.0;
    *epsilon = k / b;
    return true;
  }
  const double g = 1.0 / (x + 1.0);
  *gamma = g;
  *epsilon = k * k * cp * g;
  return std::isfinite(*epsilon);
}

// The standard Jacobian rows of a coordinate: angular along `turn` (the direction in which the
// angle changes, the axis u where the joint holds the parts' axes together), or linear along u
// (the point on a plane with u turning with the reference slot), or along the separation for a
// distance.
void coordinateJacobian(const ZandcCoordinate* c, const double frames[][16], const double leverArms[][3],
                        const double turn[3], double j0[6], double j1[6]) {
  double d[3];
  separation(frames, d);
  const double* u = column(frames[c->referenceSlot], c->axisIndex);
  if (c->kind == kZandcCoordinateAngular) {
    for (int i = 0; i < 3; ++i) {
      j0[i] = 0.0;
      j1[i] = 0.0;
      j0[3 + i] = turn[i];
      j1[3 + i] = -turn[i];
    }
    return;
  }
  double n[3];
  double r0[3], r1[3];
  std::memcpy(r0, leverArms[0], sizeof(r0));
  std::memcpy(r1, leverArms[1], sizeof(r1));
  if (c->kind == kZandcCoordinateLinear) {
    std::memcpy(n, u, sizeof(n));
    if (c->referenceSlot != 0) {
      for (int i = 0; i < 3; ++i) r1[i] += d[i];
    } else {
      for (int i = 0; i < 3; ++i) r0[i] -= d[i];
    }
  } else {
    const double d2 = dot3(d, d);
    if (d2 > 0.0) {
      const double length = std::sqrt(d2);
      for (int i = 0; i < 3; ++i) n[i] = d[i] / length;
    } else {
      n[0] = 1.0;
      n[1] = 0.0;
      n[2] = 0.0;
    }
  }
  ZandcRowWrite::alongDirection(n, r0, r1, j0, j1);
}

// Whether a motor pressing the coordinate toward the limit on the excess's side is weaker than
// that limit: then the limit row holds it at its cap, each on a row of its own. Against a limit no
// stronger than itself the motor shares the limit's row, as two rows would ask the impossible.
inline bool motorYieldsToLimit(const ZandcCoordinate* c, double excess) {
  if (excess > 0.0) return c->motorMaximumForce < c->limit.upper.maximumForce;
  if (excess < 0.0) return -c->motorMinimumForce < c->limit.lower.maximumForce;
  return false;
}

// A driven coordinate short of its limit meets it in this step's prediction, as a free one does,
// once its own speed, or a motor's, would carry it across: a motor or a lock spring too weak to
// stop its load within the step ran it past the limit before the limit's row came in.
void predictDrivenLimit(ZandcCoordinate* c, const ZandStepConstants* k) {
  if (c->limitState == kZandcLimitOff || c->control == kZandcControlFree || c->limitExcess != 0.0) return;
  const bool motor = c->control == kZandcControlMotorized;
  const double p = ZandcCoordinatePosition(c);
  // A lock's own target is kept inside the limits; only the load's speed can cross them.
  const double speeds[2] = {c->velocity, motor ? c->motorDesiredVelocity : c->velocity};
  for (double v : speeds) {
    const double q = p + v * k->timeStep;
    double excess = 0.0;
    if (c->limit.lower.position - kLimitTolerance > q) excess = q - c->limit.lower.position;
    else if (q > c->limit.upper.position + kLimitTolerance) excess = q - c->limit.upper.position;
    if (excess == 0.0) continue;  // inside, or NaN
    // Driven away from the limit a motor always gets its own row; into it, only when weaker.
    if (!motor || c->motorDesiredVelocity * excess < 0.0 || motorYieldsToLimit(c, excess)) {
      c->limitExcess = excess;
      return;
    }
  }
}

// Steps 3 to 7 of the coordinate procedure, after the measurement.
int32_t addMeasuredCoordinateRows(ZandcRowView* view, double** jacobians, int32_t row, ZandcCoordinate* c,
                                  const ZandStepConstants* k, const double j0[6], const double j1[6],
                                  const char* function) {
  c->ownMotorRow = 0;
  c->limitRowBefore = 0;
  ZandcCoordinateUpdateLimitExcess(c, k);
  predictDrivenLimit(c, k);
  if (!ZandcCoordinateUpdateControlState(c)) return 0;
  if (!rowAllowed(view, row, function)) return 0;
  const uint32_t kind = (c->kind == kZandcCoordinateAngular ? kZandcRowAngular : kZandcRowLinear) | kZandcRowPosition;
  writeJacobian(jacobians, 0, row, j0, j0 + 3);
  writeJacobian(jacobians, 1, row, j1, j1 + 3);
  setKind(view, row, kind);
  view->rowMode[row] |= kZandcRowControlled | kZandcRowWarmStart;
  c->firstRow = row;
  // A motor driving the coordinate back off a limit it stands past gets a row of its own, at its
  // own force, beside the limit's, which only pushes: one row for both lent the motor the limit's
  // force, so a motor too weak for its load lifted it off the limit. So does a motor weaker than
  // the limit it drives into: the limit stops the load, and the motor presses at its cap.
  const bool motorOnLimit = c->limitState == kZandcLimitEnforced && c->control == kZandcControlMotorized;
  const bool leaving = motorOnLimit && c->motorDesiredVelocity * c->limitExcess < 0.0;
  const bool ownMotorRow = leaving || (motorOnLimit && motorYieldsToLimit(c, c->limitExcess));
  c->ownMotorRow = ownMotorRow ? 1 : 0;
  if (ownMotorRow) {
    c->control = kZandcControlFree;
    ZandcAddCoordinateLimitRow(view, k, row, c);
    c->control = kZandcControlMotorized;
  } else if (c->limitState == kZandcLimitEnforced) {
    ZandcAddCoordinateLimitRow(view, k, row, c);
  } else if (c->control == kZandcControlLocked) {
    ZandcAddCoordinateLockRow(view, k, row, c);
  } else {
    ZandcAddCoordinateMotorRow(view, k, row, c);
  }
  if (!(c->limitState == kZandcLimitEnforced && (c->control == kZandcControlLocked || ownMotorRow))) return 1;

  // The lock of a locked coordinate that also sits on a limit, or the motor on it: the limit row
  // first, then this.
  const int32_t next = row + 1;
  if (!rowAllowed(view, next, function)) return 1;
  writeJacobian(jacobians, 0, next, j0, j0 + 3);
  writeJacobian(jacobians, 1, next, j1, j1 + 3);
  setKind(view, next, kind);
  view->rowMode[next] = (view->rowMode[next] & ~static_cast<uint32_t>(kZandcRowWarmStart)) | kZandcRowControlled;
  c->firstRow = next;
  c->limitRowBefore = 1;
  if (ownMotorRow) {
    // At its desired speed: the limit row holds the coordinate inside on its own.
    c->limitState = kZandcLimitOff;
    ZandcAddCoordinateMotorRow(view, k, next, c);
  } else {
    c->limitState = kZandcLimitOn;
    ZandcAddCoordinateLockRow(view, k, next, c);
  }
  c->limitState = kZandcLimitEnforced;
  return 2;
}

inline bool coordinateSkipped(const ZandcCoordinate* c) {
  return c->limitState == kZandcLimitOff && c->control == kZandcControlFree && c->forcePositionUpdate == 0;
}

}  // namespace

extern "C" int32_t ZandcCoordinateUpdateLimitExcess(ZandcCoordinate* c, const ZandStepConstants* k) {
  double excess = 0.0;
  if (c->limitState != kZandcLimitOff) {
    double p = ZandcCoordinatePosition(c);
    if (c->control == kZandcControlFree) p += c->velocity * k->timeStep;
    c->limitState = kZandcLimitOn;
    if (c->limit.lower.position - kLimitTolerance > p) excess = p - c->limit.lower.position;
    else if (p > c->limit.upper.position + kLimitTolerance) excess = p - c->limit.upper.position;
  }
  c->limitExcess = excess;
  if (c->motorDesiredVelocity == 0.0) return excess != 0.0;  // a NaN counts as not 0
  return c->motorDesiredVelocity * excess > 0.0;
}

extern "C" void ZandcCoordinateUpdatePlasticLock(const ZandStepConstants* k, ZandcCoordinate* c) {
  if (!c->lockPlastic || c->kind < 0 || c->kind > 2) return;
  const double p = ZandcCoordinatePosition(c);
  const double group = c->kind == kZandcCoordinateAngular ? k->angularCompliance : k->linearCompliance;
  const double cp = c->lockCompliance > group ? c->lockCompliance : group;
  // The spring stretches from where the target stood at the step's start (see the lock row).
  const double travel = c->lockVelocity * k->timeStep;
  const double start = c->lockPosition - travel;
  if (start - cp * c->lockMaximumForce > p) c->lockPosition = p + cp * c->lockMaximumForce + travel;
  else if (p > start - cp * c->lockMinimumForce) c->lockPosition = p + cp * c->lockMinimumForce + travel;
}

extern "C" int32_t ZandcCoordinateUpdateControlState(ZandcCoordinate* c) {
  if (c->control == kZandcControlMotorized && c->motorStopAtLock) {
    // The lock position was reached or crossed during the last step.
    const double before = c->lockPosition - c->startPosition - c->positionOffset;
    const double after = c->lockPosition - c->internalPosition - c->positionOffset;
    if (before * after <= 0.0) c->control = kZandcControlLocked;
  }
  if (c->limitState != kZandcLimitOff) c->limitState = c->limitExcess == 0.0 ? kZandcLimitOn : kZandcLimitEnforced;
  return c->limitState == kZandcLimitEnforced || c->control != kZandcControlFree;
}

extern "C" int32_t ZandcAddCoordinateLimitRow(ZandcRowView* view, const ZandStepConstants* k, int32_t row,
                                              ZandcCoordinate* c) {
  if (!rowAllowed(view, row, "ZandcAddCoordinateLimitRow")) return 0;
  const double e = c->limitExcess;
  const bool lowerSide = e < 0.0;
  const ZandcSingleLimit& side = lowerSide ? c->limit.lower : c->limit.upper;
  view->rowMode[row] |= kZandcRowControlled;
  if (e == 0.0 || side.compliance < 0.0) {
    // No force from this row.
    zeroRowValues(view, row);
    return 1;
  }
  const double p = ZandcCoordinatePosition(c);
  // The kinematic update has already moved the limit to where this step must end; its velocity
  // is the row's rate, so the error is taken from where it stood when the step began (against the
  // moved limit the rate would count twice: a coordinate on a moving limit rode a step past it).
  view->phi[row] = p - (side.position - side.velocity * k->timeStep);
  if (!softness(side.compliance, side.damping, k->invTimeStep, &view->epsilon[row], &view->gamma[row])) {
    zeroRowValues(view, row);
    return 1;
  }
  double target = side.velocity;
  const double bounce = (c->velocity - side.velocity) * side.restitution;
  if (bounce * e >= 0.0) target = side.velocity - bounce;
  if (lowerSide ? view->phi[row] > 0.0 : view->phi[row] < 0.0) {
    // Still short of the limit, the step's travel would cross it. With a rebound, the rebound
    // speed is all the row asks for, as at a contact: closing the gap on top of it would give
    // the rebound energy. Without, the coordinate may close all of the gap within the step, as
    // across a contact's gap, rather than stop short of the limit and fall back.
    if (bounce * e > 0.0) view->phi[row] = 0.0;
    else view->rowMode[row] |= kZandcRowGap;
  }
  double lower, upper;
  const double desired = c->motorDesiredVelocity;
  if (c->control != kZandcControlMotorized) {
    lower = lowerSide ? 0.0 : -c->limit.upper.maximumForce;
    upper = lowerSide ? c->limit.lower.maximumForce : 0.0;
  } else if (lowerSide ? desired <= 0.0 : desired >= 0.0) {
    // The motor pushes into the limit.
    lower = lowerSide ? c->motorMinimumForce : -c->limit.upper.maximumForce;
    upper = lowerSide ? c->limit.lower.maximumForce : c->motorMaximumForce;
  } else {
    // The motor drives away from the limit.
    target = desired;
    const double q = p + k->timeStep * desired;
    if (q < c->limit.lower.position + kLimitTolerance) {
      const double v = (c->limit.lower.position - p) / k->timeStep;
      target = v < 0.0 ? v : 0.0;
    } else if (q > c->limit.upper.position - kLimitTolerance) {
      const double v = (c->limit.upper.position - p) / k->timeStep;
      target = v > 0.0 ? v : 0.0;
    }
    lower = c->motorMinimumForce < -side.maximumForce ? c->motorMinimumForce : -side.maximumForce;
    upper = c->motorMaximumForce > side.maximumForce ? c->motorMaximumForce : side.maximumForce;
  }
  view->velocityTerm[row] = target;
  view->lower[row] = lower;
  view->upper[row] = upper;
  return 1;
}

extern "C" int32_t ZandcAddCoordinateLockRow(ZandcRowView* view, const ZandStepConstants* k, int32_t row,
                                             ZandcCoordinate* c) {
  if (!rowAllowed(view, row, "ZandcAddCoordinateLockRow")) return 0;
  ZandcCoordinateUpdatePlasticLock(k, c);
  const double p = ZandcCoordinatePosition(c);
  if (c->limitState != kZandcLimitOff) {
    // Keep the lock inside the limits.
    const double lowerPosition = c->limit.lower.position;
    const double upperPosition = c->limit.upper.position;
    if (lowerPosition >= c->lockPosition) {
      c->lockPosition = lowerPosition + kLimitTolerance;
      double v = (lowerPosition - p) / k->timeStep;
      if (v > 0.0) v = 0.0;
      if (v > c->lockVelocity) c->lockVelocity = v;
    } else if (c->lockPosition >= upperPosition) {
      c->lockPosition = upperPosition - kLimitTolerance;
      double v = (upperPosition - p) / k->timeStep;
      if (v < 0.0) v = 0.0;
      if (v < c->lockVelocity) c->lockVelocity = v;
    }
  }
  view->lower[row] = c->lockMinimumForce;
  view->upper[row] = c->lockMaximumForce;
  // The kinematic update has already moved the lock to where this step must end. The row takes
  // its error from where the target stood when the step began and its rate from the velocity:
  // measured against the moved target, the rate would count twice and the coordinate would end
  // each step a step's travel ahead of its lock.
  view->phi[row] = p - (c->lockPosition - c->lockVelocity * k->timeStep);
  view->velocityTerm[row] = c->lockVelocity;
  if (!softness(c->lockCompliance, c->lockDamping, k->invTimeStep, &view->epsilon[row], &view->gamma[row])) {
    zeroRowValues(view, row);
  }
  view->rowMode[row] |= kZandcRowControlled;
  return 1;
}

extern "C" int32_t ZandcAddCoordinateMotorRow(ZandcRowView* view, const ZandStepConstants* k, int32_t row,
                                              ZandcCoordinate* c) {
  if (!rowAllowed(view, row, "ZandcAddCoordinateMotorRow")) return 0;
  const double desired = c->motorDesiredVelocity;
  double target = desired;
  if (c->limitState != kZandcLimitOff) {
    // Slow down so that the step ends at the limit rather than beyond it.
    const double p = ZandcCoordinatePosition(c);
    const double q = p + k->timeStep * desired;
    if (c->limit.lower.position + kLimitTolerance > q) target = 0.9 * (c->limit.lower.position - p) / k->timeStep;
    else if (q > c->limit.upper.position - kLimitTolerance)
      target = 0.9 * (c->limit.upper.position - p) / k->timeStep;
    if (target * desired <= 0.0) target = 0.0;
  }
  if (c->motorStopAtLock && c->control == kZandcControlMotorized) {
    // A motor that would reach its lock within this step is slowed to end the step on it, and is
    // locked from then on. Otherwise it runs a full step past the lock before the lock pulls it
    // back: a host that sets a new lock each step would swing the joint by a step's travel.
    const double reach = (c->lockPosition - ZandcCoordinatePosition(c)) * k->invTimeStep;
    if (target * reach > 0.0 && std::fabs(reach) <= std::fabs(target)) {
      target = reach;
      c->control = kZandcControlLocked;
    }
  }
  view->lower[row] = c->motorMinimumForce;
  view->upper[row] = c->motorMaximumForce;
  view->phi[row] = 0.0;
  view->velocityTerm[row] = target;
  view->epsilon[row] = c->motorLoss * k->invTimeStep;
  view->gamma[row] = 0.0;
  view->rowMode[row] = (view->rowMode[row] & ~static_cast<uint32_t>(kZandcRowPosition)) | kZandcRowVelocity |
                       kZandcRowControlled;
  return 1;
}

extern "C" int32_t ZandcAddCoordinateRows(const ZandcConstraint* core, ZandcRowView* view, double** jacobians,
                                          int32_t row, ZandcCoordinate* c, const ZandStepConstants* k,
                                          const double frames[][16], const double leverArms[][3]) {
  if (coordinateSkipped(c)) return 0;
  const double* u = column(frames[c->referenceSlot], c->axisIndex);
  double d[3];
  separation(frames, d);
  double turn[3] = {u[0], u[1], u[2]};
  switch (c->kind) {
    case kZandcCoordinateAngular:
      ZandcCoordinateMeasureAngle(c, frames);
      ZandcCoordinateAngleRateAxis(core, c, frames, turn);
      c->velocity = ZandcAngularAxisVelocity(core, turn);
      break;
    case kZandcCoordinateLinear:
      c->startPosition = c->internalPosition;
      c->internalPosition = dot3(d, u);
      c->velocity = ZandcLinearAxisVelocity(core, u, leverArms);
      break;
    default: {
      c->startPosition = c->internalPosition;
      const double d2 = dot3(d, d);
      const double length = std::sqrt(d2);
      c->internalPosition = length;
      c->velocity = d2 > 1e-14 ? ZandcLinearAxisVelocity(core, d, leverArms) / length : 0.0;
      break;
    }
  }
  double j0[6], j1[6];
  coordinateJacobian(c, frames, leverArms, turn, j0, j1);
  return addMeasuredCoordinateRows(view, jacobians, row, c, k, j0, j1, "ZandcAddCoordinateRows");
}

extern "C" int32_t ZandcAddCoordinateRowsMeasured(ZandcRowView* view, double** jacobians, int32_t row,
                                                  ZandcCoordinate* c, const ZandStepConstants* k, double value,
                                                  double velocity, const double jacobian0[6],
                                                  const double jacobian1[6]) {
  if (coordinateSkipped(c)) return 0;
  c->startPosition = c->internalPosition;
  c->internalPosition = value;
  c->velocity = velocity;
  return addMeasuredCoordinateRows(view, jacobians, row, c, k, jacobian0, jacobian1, "ZandcAddCoordinateRowsMeasured");
}
