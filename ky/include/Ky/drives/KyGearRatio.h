#pragma once
// Couples the motions of two parts, each along or about its own axis, by a ratio: two gears, or
// a rack and pinion. Each gear may turn inside a reference part of its own (slots 2 and 3; empty
// is the static world) and the coupling acts on the motion relative to it:
//   (first gear's velocity) + ratio * (second gear's velocity) = differential.
// One equation with bounded torque and no coordinates. Update modes 1 and 2 track the gears'
// running positions to keep them in phase, with optional free play (backlash).
//
// A side turns by default (setMotionAngular). The constructors with parts make a side a travel
// when a prismatic joint already holds its gear to its reference (the world when none), and log
// it at info level; a gear made before its sliders' joints must be told, or a turning side on a
// slider couples nothing. A travel's velocity is the gear's along its axis, relative to its
// reference part, which may turn (two fingers on a turning hand). With both axes alike, ratio 1
// moves the two in opposite directions (fingers that close together), -1 alike.
//
// Velocity mode (0) also holds first + ratio * second position on the path its velocity relation
// integrates: what the steps drift off it becomes the row's position error, as the joints that the
// gear couples correct theirs, so that a gear between two locked joints does not fight them. A
// slip at a torque bound, resetPositions and setUpdateMode start that hold anew; a part moved by
// hand between steps in this mode is pulled back into step unless one of them is called.
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/constraints/KyConstraintState.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyGearRatio : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyGearRatio, 287)

 public:
  enum UpdateMode : int32_t {
    kVelocityOnly = 0,         // positions untracked, backlash ignored
    kPositionRelaxation = 1,   // position error removed over the mean life time
    kPositionSolver = 2,       // position error handed to the solver with the row
  };

  // No parts; ratio 1, open torque bounds, velocity mode.
  KyGearRatio();
  // The world axis on all four slots; the gears' attachments at their own origins.
  KyGearRatio(KyPart* part0, KyPart* part1, double ratio, const double* axis);
  // Each gear with its own world axis and optional reference part.
  KyGearRatio(KyPart* part0, KyPart* part1, KyPart* reference0, KyPart* reference1, const double* axis0,
              const double* axis1, double ratio);
  ~KyGearRatio() override;

  // The world axis on slots 0, 2, 1 and 3.
  void setAxis(const double* axis);
  // Index 0 or 1: the gear's slot and its reference slot; 2 or 3: that slot only; others ignored.
  void setAxis(int index, const double* axis);
  // As setAxis(index, axis) with the axis in the slot's part frame.
  void setAxisRel(int index, const double* axis);
  // The slot's axis in world or part coordinates; (0, 0, 0) for an index outside 0 to 3.
  void getAxis(int index, double* axis) const;
  void getAxisRel(int index, double* axis) const;

  // In modes 1 and 2 the running positions stay: the new ratio's relation of the whole positions
  // becomes the error, and the gear pulls the shafts into its phase (a shift after a long run
  // jerks). Call resetPositions after a shift that should start from where the shafts are.
  void setGearRatio(double ratio);
  double getGearRatio() const;
  // The bounds swap rather than cross: the minimum never exceeds the maximum.
  void setMinMaxTorque(double a, double b);
  void setMaxTorque(double torque);
  void setMinTorque(double torque);
  double getMaxTorque() const;
  double getMinTorque() const;

  // Target of the relative velocity; in mode 1 the reference position follows it each step.
  void setDifferential(double differential);
  double getDifferential() const;
  void setDifferentialReferencePosition(double position);
  double getDifferentialReferencePosition() const;
  // Re-measures both running positions and re-bases the reference so the error is 0.
  void resetPositions();
  // Both running positions and the reference position become 0.
  void resetReferencePositions();
  // Index 0 or 1; the stored running position, not re-measured.
  double getPartReferencePosition(int index) const;
  void setPartReferencePosition(int index, double position);
  // First position + ratio * second position + reference position; 0 in velocity mode.
  double getPositionError() const;
  // Modes 1 and 2 re-base the reference so the error starts at 0; an unknown mode stores 0.
  void setUpdateMode(const UpdateMode& mode);
  UpdateMode getUpdateMode() const;

  // Half-width of the free play, in position-error units; negative refused.
  void setBacklash(double backlash);
  double getBacklash() const;
  // Time constant of the mode-1 correction; must be > 0.
  void setPositionOffsetMeanLifeTime(double time);
  double getPositionOffsetMeanLifeTime() const;

  // True: the gear turns (rotation); false: it travels (translation), which ends engage mode.
  void setMotionAngular(int index, bool angular);
  void setMotionAngularFirst(bool angular);
  void setMotionAngularSecond(bool angular);
  bool getMotionAngular(int index) const;
  bool getMotionAngularFirst() const;
  bool getMotionAngularSecond() const;
  // Meshing gears whose centres move; only for two rotations.
  void setEngageMode(bool on);
  bool getEngageMode() const;
  // On: each reference part is measured along its own slot's axis (2, 3), else its gear's (0, 1).
  void useIndependentReferenceAxes(bool on);

 protected:
  KyConstraintState* createStateImpl() const override;
  void restoreStateImpl(KyConstraintState* state) override;
  void _reset() override;

 private:
  void init();
  // Lists the constraint for the kinematic advance exactly when mode 1 has a differential.
  void updateKinematicNeed();
  void measurePositions() const;
  // A side whose gear slides on a prismatic joint to its reference becomes a travel.
  void takeTravelOfSliders();
};

// The ratio, differential and running positions of a gear ratio: a gear shifted after the save
// goes back to the ratio it had.
class KY_CORE_API KyGearRatioState : public KyConstraintState {
 public:
  double partReferencePosition0 = 0.0;
  double partReferencePosition1 = 0.0;
  double differentialReferencePosition = 0.0;
  // Velocity mode's hold on the drift: the positions and differential of the last step, the
  // drift since, and whether it has started.
  double heldPositions[2] = {0.0, 0.0};
  double heldDifferential = 0.0;
  double heldError = 0.0;
  int32_t held = 0;
  double gearRatio = 1.0;
  double differential = 0.0;
};

}  // namespace Ky
