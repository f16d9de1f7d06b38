#pragma once
// A wheel on a vehicle with three free motions: suspension travel along the steering axis,
// steering about it and spin about the wheel axis. The suspension is a soft lock; power steering
// drives the steering towards a desired angle at a set speed and then holds it. The wheel part
// spins fast about its axis and orients the friction of its contacts by that axis.
//
// Slot 0 the vehicle, slot 1 the wheel; attachment primary axis the steering axis, secondary
// axis the wheel axis. Coordinates are the vehicle relative to the wheel: with the steering axis
// up and the wheel axis to the left, a positive spin drives backwards, a positive angle steers right.
//
// The wheel for a car (KyWheelConstraint shapes a suspension by a wheel table). Steering is free, a
// caster, until setPowerSteeringDesiredAngle; two wheels at one speed: motorise each kWheelCoordinate alike.
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyCarWheel : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyCarWheel, 282)

 public:
  static const int kSuspensionCoordinate;  // along the steering axis
  static const int kWheelCoordinate;       // spin about the wheel axis
  static const int kSteeringCoordinate;    // about the steering axis

  KyCarWheel();
  // World position and axes on both slots; the wheel part is set up for fast spin.
  KyCarWheel(KyPart* vehicle, KyPart* wheel, const double* position, const double* steeringAxis,
             const double* wheelAxis);
  ~KyCarWheel() override;

  void setAttachmentPosition(const double* position);
  void setSteeringAndWheelAxes(const double* steeringAxis, const double* wheelAxis);
  // On slot 1 these also re-orient the wheel part's fast spin and friction directions.
  void setPartAttachmentAxes(int i, const double* primary, const double* secondary) override;
  void setPartAttachmentAxesRel(int i, const double* primary, const double* secondary) override;

  // Stiffness 0 frees the suspension; the largest double makes it rigid.
  void setSuspensionParams(double stiffness, double damping, double position);
  void getSuspensionParams(double& stiffness, double& damping, double& position) const;

  // Stored for the host only.
  void setLongitudinalOffset(double offset);
  double getLongitudinalOffset() const;
  void setTransversalOffset(double offset);
  double getTransversalOffset() const;

  double getPowerSteeringCurrentAngle() const;
  double getPowerSteeringDesiredAngle() const;
  // Turns towards the angle at the power-steering speed and locks there: the step that reaches
  // the angle ends on it, so a host may set the angle every step (from a driver's wheel) and the
  // wheel follows it without swinging past.
  void setPowerSteeringDesiredAngle(const double& angle);
  double getPowerSteeringVelocity() const;
  // The magnitude, signed towards the desired angle.
  void setPowerSteeringVelocity(const double& speed);
  double getPowerSteeringLoss() const;
  void setPowerSteeringLoss(const double& loss);
  double getPowerSteeringStiffness() const;
  void setPowerSteeringStiffness(const double& stiffness);
  double getPowerSteeringDamping() const;
  void setPowerSteeringDamping(const double& damping);
  double getPowerSteeringMaxForce() const;
  // Motor range [-|f|, |f|]; the lock's maximum force f.
  void setPowerSteeringMaxForce(const double& force);
  void setPowerSteeringParameters(const double& speed, const double& loss, const double& stiffness,
                                  const double& damping, const double& maxForce);

  bool getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const override;

 protected:
  void _reset() override;
  // Gives the wheel part a new friction-direction subscriber and fast-spin axis along the wheel
  // axis of slot 1.
  void _resetWheelAxis();

 private:
  void _init();
};

}  // namespace Ky
