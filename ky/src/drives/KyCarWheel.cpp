/*
 * Joins a vehicle part in slot 0 and a wheel part in slot 1 through a solver record with
 * suspension, wheel and steering coordinates. Suspension is the lock of its coordinate, while
 * power steering uses both motor and lock: the motor turns toward the lock position and the lock
 * then holds it. Changing the wheel's axes also updates the friction direction and fast spin axis
 * of the wheel part. The record can be null, and code that uses it directly checks for that first.
 */
#include "Ky/drives/KyCarWheel.h"

#include <cmath>

#include "Ky/responses/KyFrictionDirectionAxisSub.h"
#include "Ky/parts/KyPart.h"
#include "KyMath/KyMathScalar.h"
#include "ZandBaseConstraint.h"
#include "ZandcWheels.h"

namespace Ky {

namespace {

// Valid only because both constructors create the record with ZandCarWheelCreate.
ZandCarWheelConstraint* carWheel(ZandBaseConstraint* record) { return reinterpret_cast<ZandCarWheelConstraint*>(record); }
const ZandCarWheelConstraint* carWheel(const ZandBaseConstraint* record) {
  return reinterpret_cast<const ZandCarWheelConstraint*>(record);
}

// Relative to both magnitudes when each exceeds epsilon, otherwise absolute, which avoids dividing
// by something near zero. If epsilon were 1e-6, 1000 and 1000.0005 would be equal, as 0.0005 /
// 1000 is 5e-7.
bool nearlyEqual(double a, double b) {
  const double e = KY_SMALL_REAL<double>::epsilon;
  const double fa = std::fabs(a), fb = std::fabs(b);
  if (fa > e && fb > e) {
    const double d = std::fabs(a - b);
    return d / fa <= e && d / fb <= e;
  }
  return std::fabs(a - b) <= e;
}

}  // namespace

KY_DEFINE_CLASS_TYPE(KyCarWheel, KyConstraint)

const int KyCarWheel::kSuspensionCoordinate = 0;
const int KyCarWheel::kWheelCoordinate = 1;
// The highest index, so it exists only with three coordinates; hence the count checks in the
// steering methods.
const int KyCarWheel::kSteeringCoordinate = 2;

KyCarWheel::KyCarWheel() : KyConstraint(ZandCarWheelCreate(getConstraintPool()), 2) { _init(); }

KyCarWheel::KyCarWheel(KyPart* vehicle, KyPart* wheel, const double* position, const double* steeringAxis,
                       const double* wheelAxis)
    : KyConstraint(ZandCarWheelCreate(getConstraintPool()), 2) {
  _init();
  KyPart* parts[2] = {vehicle, wheel};
  for (int slot = 0; slot < 2; ++slot) {
    // The part goes in before its axes: for slot 1, setPartAttachmentAxes() ends in
    // _resetWheelAxis(), which does nothing without a wheel part.
    setPart(slot, parts[slot]);
    setPartAttachmentPosition(slot, position);
    setPartAttachmentAxes(slot, steeringAxis, wheelAxis);
  }
}

KyCarWheel::~KyCarWheel() { enable(false); }

void KyCarWheel::_init() {
  // Without a record no equations or coordinates are added.
  if (!getZanConstraint()) return;
  addEquation(0, sEquationNameP1);
  addEquation(1, sEquationNameP2);
  addEquation(2, sEquationNameA2);
  // Each name goes with its constant, not with the call order: steering (2) is added before wheel
  // (1).
  addCoordinate(kSuspensionCoordinate, "Suspension");
  addCoordinate(kSteeringCoordinate, "Steering");
  addCoordinate(kWheelCoordinate, "Wheel");
}

// ---- Attachment

void KyCarWheel::setAttachmentPosition(const double* position) {
  setPartAttachmentPosition(0, position);
  setPartAttachmentPosition(1, position);
}

void KyCarWheel::setSteeringAndWheelAxes(const double* steeringAxis, const double* wheelAxis) {
  // Both slots get the same axes; the second call also refreshes the wheel's friction and spin
  // axis.
  setPartAttachmentAxes(0, steeringAxis, wheelAxis);
  setPartAttachmentAxes(1, steeringAxis, wheelAxis);
}

void KyCarWheel::setPartAttachmentAxes(int i, const double* primary, const double* secondary) {
  KyConstraint::setPartAttachmentAxes(i, primary, secondary);
  // Runs after the base call because it reads the stored axes back. Slot 0 or a null primary
  // leaves the wheel part as it was.
  if (i == 1 && primary) _resetWheelAxis();
}

void KyCarWheel::setPartAttachmentAxesRel(int i, const double* primary, const double* secondary) {
  KyConstraint::setPartAttachmentAxesRel(i, primary, secondary);
  if (i == 1 && primary) _resetWheelAxis();
}

void KyCarWheel::_resetWheelAxis() {
  if (!getZanConstraint()) return;
  KyPart* wheel = getPart(1);
  if (!wheel) return;
  double steering[3], axis[3];
  // The axes are read relative to the wheel part, the form the spin axis setter takes. Only the
  // second, the wheel axis, is used.
  getPartAttachmentAxesRel(1, steering, axis);
  const KyMath::Vector3T<double> a(axis[0], axis[1], axis[2]);
  // The part deletes the subscriber it held.
  wheel->setFrictionDirectionSubscriber(nullptr);
  auto* sub = new KyFrictionDirectionPerpendicularToAxisSub();
  // The direction is set before the subscriber is handed to the part, which owns it from then on.
  sub->setReferenceDirection(a);
  wheel->setFrictionDirectionSubscriber(sub);
  wheel->setFastSpinAxisRelative(a);
  wheel->setFastSpinAxisEnabled(true);
}

// ---- Suspension and offsets

void KyCarWheel::setSuspensionParams(double stiffness, double damping, double position) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandCarWheelSetSuspensionParams(record, stiffness, damping, position);
  // Bodies at rest have to be enabled to respond to the new spring.
  enableBodies();
}

void KyCarWheel::getSuspensionParams(double& stiffness, double& damping, double& position) const {
  // Suspension has no fields of its own here: its values are read from the lock of coordinate 0.
  stiffness = getLockStiffness(kSuspensionCoordinate);
  damping = getLockDamping(kSuspensionCoordinate);
  position = getLockPosition(kSuspensionCoordinate);
}

void KyCarWheel::setLongitudinalOffset(double offset) {
  // Written straight into the record; without one the value is dropped and the getter returns 0.
  if (ZandBaseConstraint* record = getZanConstraint()) carWheel(record)->longitudinalOffset = offset;
}
double KyCarWheel::getLongitudinalOffset() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record ? carWheel(record)->longitudinalOffset : 0.0;
}
void KyCarWheel::setTransversalOffset(double offset) {
  if (ZandBaseConstraint* record = getZanConstraint()) carWheel(record)->transversalOffset = offset;
}
double KyCarWheel::getTransversalOffset() const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record ? carWheel(record)->transversalOffset : 0.0;
}

// ---- Power steering

double KyCarWheel::getPowerSteeringCurrentAngle() const {
  if (getCoordinateCount() < 3) return 0.0;
  return getCoordinateCurrentPosition(kSteeringCoordinate);
}

// The target angle is the lock position itself, so there is no second copy to keep in step.
double KyCarWheel::getPowerSteeringDesiredAngle() const { return getLockPosition(kSteeringCoordinate); }

// Starts the motor toward a new angle. From 0.1 to 0.3 with a stored velocity of -0.5, the lock
// moves to 0.3 and the velocity becomes +0.5. A zero velocity stays zero, so a speed must be set
// for the motor to turn.
void KyCarWheel::setPowerSteeringDesiredAngle(const double& angle) {
  if (getCoordinateCount() < 3) return;
  // The world locks the coordinate once the motor reaches the lock position.
  setMotorStopAtLock(kSteeringCoordinate, true);
  // The target is unchanged: a motor already running carries on, and only a free coordinate is
  // locked.
  if (nearlyEqual(angle, getLockPosition(kSteeringCoordinate))) {
    if (getControl(kSteeringCoordinate) == kControlFree) setControl(kSteeringCoordinate, kControlLocked);
    return;
  }
  const double current = getPowerSteeringCurrentAngle();
  setControl(kSteeringCoordinate, kControlMotorized);
  setLockPosition(kSteeringCoordinate, angle);
  // The stored sign is the direction of the last move, so only the magnitude is kept.
  const double speed = std::fabs(getMotorDesiredVelocity(kSteeringCoordinate));
  setMotorDesiredVelocity(kSteeringCoordinate, angle > current ? speed : -speed);
}

double KyCarWheel::getPowerSteeringVelocity() const {
  return std::fabs(getMotorDesiredVelocity(kSteeringCoordinate));
}

// The sign of the argument is ignored; direction comes from the target. With the lock at 0.3 and
// the wheel at 0.1, -0.5 is stored as +0.5. Angle and speed can therefore be set in either order.
void KyCarWheel::setPowerSteeringVelocity(const double& speed) {
  if (getCoordinateCount() < 3) return;
  const double magnitude = std::fabs(speed);
  const bool ahead = getLockPosition(kSteeringCoordinate) > getPowerSteeringCurrentAngle();
  setMotorDesiredVelocity(kSteeringCoordinate, ahead ? magnitude : -magnitude);
}

double KyCarWheel::getPowerSteeringLoss() const { return getMotorLoss(kSteeringCoordinate); }
void KyCarWheel::setPowerSteeringLoss(const double& loss) { setMotorLoss(kSteeringCoordinate, loss); }
// Stiffness and damping belong to the lock, which holds the reached angle, while the loss belongs
// to the motor that drives there.
double KyCarWheel::getPowerSteeringStiffness() const { return getLockStiffness(kSteeringCoordinate); }
void KyCarWheel::setPowerSteeringStiffness(const double& stiffness) {
  setLockStiffness(kSteeringCoordinate, stiffness);
}
double KyCarWheel::getPowerSteeringDamping() const { return getLockDamping(kSteeringCoordinate); }
void KyCarWheel::setPowerSteeringDamping(const double& damping) { setLockDamping(kSteeringCoordinate, damping); }
double KyCarWheel::getPowerSteeringMaxForce() const { return getMotorMaximumForce(kSteeringCoordinate); }

void KyCarWheel::setPowerSteeringMaxForce(const double& force) {
  setMotorMaximumForce(kSteeringCoordinate, force);
  // The lock holds the angle with the motor's strength, either way: a maximum alone would leave
  // the lock unbounded towards the other side, holding any load there.
  const double magnitude = std::fabs(force);
  // A force of 500 or -500 gives the lock the range -500 to 500.
  setLockMinimumAndMaximumForce(kSteeringCoordinate, -magnitude, magnitude);
}

void KyCarWheel::setPowerSteeringParameters(const double& speed, const double& loss, const double& stiffness,
                                            const double& damping, const double& maxForce) {
  // Takes its direction from the present target angle, which none of these calls changes.
  setPowerSteeringVelocity(speed);
  setPowerSteeringLoss(loss);
  setPowerSteeringStiffness(stiffness);
  setPowerSteeringDamping(damping);
  setPowerSteeringMaxForce(maxForce);
}

// ---- Equations and reset

bool KyCarWheel::getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const {
  // Indexed by equation; the results are not consecutive, as equation 2 gives 5.
  static const int kFriction[3] = {1, 2, 5};
  // The cast turns a negative equation into a huge number, so one comparison rejects both ends.
  // frictionIndex is then left untouched.
  if (static_cast<unsigned>(equation) >= 3u) return false;
  frictionIndex = kFriction[equation];
  return true;
}

void KyCarWheel::_reset() {
  // Has to come before _reclaimRecord(), which restores the owner that this reset clears.
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandCarWheelReset(record);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
