#pragma once
// A line between two parts (slots 1 and 2) wound on a drum (slot 0), optionally carried by a
// fourth part (slot 3) that the drum turns against. The line's length follows the drum's
// position, or integrates its speed, plus a winding rate (the differential), and stays between
// limits; by default the line only pulls.
//
// The line's force is its one equation's, getConstraintEquationForce(0) ("Distance"), in N:
// negative while the line pulls (a load m hanging still on it reads -m g), 0 while slack. The winch has
// no coordinate, so the coordinate operations (getCoordinateForce and the rest) do not apply.
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/constraints/KyConstraintState.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyWinch : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyWinch, 297)

 public:
  // No parts; ratio 1, positional, the line only pulls.
  KyWinch();
  // Attachments at the parts' origins; the drum axis (world) on slots 0 and 3. The line's
  // length is taken from the parts as they are.
  KyWinch(KyPart* drum, KyPart* part1, KyPart* part2, double winchJointRatio, double axisX, double axisY,
          double axisZ, KyPart* reference);
  // The drum axis in the drum's frame; the line's ends in their parts' frames (null: the
  // origin); the reference axis in the reference's frame (null, or no reference part: the
  // drum's axis). The line's length is taken from the parts as they are.
  KyWinch(KyPart* drum, KyPart* part1, KyPart* part2, double winchJointRatio, const double* drumAxisRel,
          const double* position1Rel, const double* position2Rel, KyPart* reference, const double* referenceAxisRel);
  ~KyWinch() override;

  // World axis of the drum and its reference (slots 0 and 3).
  void setAxis(double x, double y, double z);
  // One slot (0 to 3); slot 0 sets slot 3 as well.
  void setAxis(int slot, double x, double y, double z);
  // The slot's primary axis in world coordinates; (0, 0, 0) for a slot outside 0 to 3.
  void getAxis(int slot, double* x, double* y, double* z) const;

  // Line length per unit of drum position (the drum radius for a turning drum). Changed while
  // the line runs, the line keeps its length and only its rate changes.
  void setWinchJointRatio(double ratio);
  double getWinchJointRatio() const;
  // Force bounds of the line in N, despite the name, the maximum on the side that shortens it.
  // Only positive values are taken.
  void setMaxTorque(double torque);
  double getMaxTorque() const;
  void setMinTorque(double torque);
  double getMinTorque() const;
  // Winding rate, in drum position per second: positive pays the line out (the length grows by
  // differential x ratio per second). Like a lock's velocity, taken at once: ramp it; and like
  // it, it wakes what a taut line carries.
  void setDifferential(double differential);
  double getDifferential() const;
  // True: the length follows the drum's position; false: it integrates the drum's speed.
  void setPositional(bool positional);
  bool getPositional() const;

  // The line's length. A positional line reads it from the drum at every step: a length set here
  // holds once resetDifferentialPosition takes the drum's reference for it.
  void setDistance(double distance);
  double getDistance() const;
  void setMinDistance(double distance);
  double getMinDistance() const;
  void setMaxDistance(double distance);
  double getMaxDistance() const;

  // The drum turns (true) or slides (false) along its axis.
  void setMotionAngular(bool angular);
  bool getMotionAngular() const;
  // The reference part measures along its own attachment axis rather than the drum's.
  void useIndependentReferenceAxes(bool on);

  // Only positive values are taken.
  void setPositionOffsetMeanLifeTime(double time);
  double getPositionOffsetMeanLifeTime() const;
  void setFirstPartReferencePosition(double position);
  double getFirstPartReferencePosition() const;
  void setDifferentialReferencePosition(double position);
  double getDifferentialReferencePosition() const;

  // The length becomes the current distance between the line's ends, then the drum's
  // reference is taken again.
  void resetPositions();
  // Measures the drum and sets the differential reference so that the length stays.
  void resetDifferentialPosition();

 protected:
  void _reset() override;
  KyConstraintState* createStateImpl() const override;
  void restoreStateImpl(KyConstraintState* state) override;
  bool _kinematicUpdateWanted() const override;

 private:
  void init();
  void updateKinematicNeed();
};

class KY_CORE_API KyWinchState : public KyConstraintState {
 public:
  double distance = 0.0;
  double firstPartReferencePosition = 0.0;
  double differentialReferencePosition = 0.0;
  double differential = 0.0;
  double positionOffsetMeanLifeTime = 0.0;
  // How the host winds it: a ratio or mode changed after the save goes back with the restore.
  double winchJointRatio = 1.0;
  bool positional = true;
  // The length the line was set to when the last step built it: the host's lengthening since
  // lets a loaded line go slack.
  double builtSetLength = 0.0;
};

}  // namespace Ky
