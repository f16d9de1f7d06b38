#pragma once
// Couples three shafts, each along or about its own axis and relative to its own reference part,
// so that the weighted sum of their velocities is zero:
//   r0 * v0 + r1 * v1 + r2 * v2 = 0.
// A vehicle differential (input and two axles), a planetary set or any three-way linkage. One
// equation with bounded torque and no coordinates; the positional mode also keeps the three
// running positions in phase.
//
// Slots 0, 1, 2 are the shafts, 3, 4, 5 their reference parts (empty: the static world).
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/constraints/KyConstraintState.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyDifferential : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyDifferential, 284)

 public:
  // No parts; ratios 1, 1, 1, open torque bounds.
  KyDifferential();
  // Six parts in slot order, every attachment at its part's origin, axis k on shaft k and its
  // reference slot (world coordinates).
  KyDifferential(KyPart* part0, KyPart* part1, KyPart* part2, KyPart* part3, KyPart* part4, KyPart* part5,
                 const double* axis0, const double* axis1, const double* axis2);
  ~KyDifferential() override;

  // Warns, without refusing, when the third shaft is a part already serving as shaft 0 or 1.
  void setPart(int slot, KyPart* part) override;

  // Index 0 to 2: the shaft's slot and its reference slot; 3 to 5: that slot only; others ignored.
  void setAxis(int index, const double* axis);
  // As setAxis with the axis in the slot's part frame.
  void setAxisRel(int index, const double* axis);
  // The slot's axis in world or part coordinates; (0, 0, 0) for an index outside 0 to 5.
  void getAxis(int index, double* axis) const;
  void getAxisRel(int index, double* axis) const;

  void setGearRatios(double r0, double r1, double r2);
  // Index 0 to 2; 0 otherwise.
  double getGearRatio(int index) const;
  // The bounds swap rather than cross: the minimum never exceeds the maximum.
  void setMaxTorque(double torque);
  void setMinTorque(double torque);
  double getMaxTorque() const;
  double getMinTorque() const;

  // True: shaft index turns; false: it travels.
  void setMotionAngular(int index, bool angular);
  bool getMotionAngular(int index) const;
  void setPositional(bool on);
  bool getPositional() const;
  // On: each reference part is measured along its own slot's axis (3 to 5), else its shaft's.
  void useIndependentReferenceAxes(bool on);
  // Time constant of the positional correction; must be > 0.
  void setPositionOffsetMeanLifeTime(double time);
  double getPositionOffsetMeanLifeTime() const;
  // Re-measures the three running positions and re-bases the reference so the error is 0.
  void resetPositions();
  // The running positions and the reference position become 0.
  void resetReferencePositions();
  // Index 0 to 2; the stored running position.
  double getPartReferencePosition(int index) const;
  void setPartReferencePosition(int index, double position);
  void setDifferentialReferencePosition(double position);
  double getDifferentialReferencePosition() const;

 protected:
  KyConstraintState* createStateImpl() const override;
  void restoreStateImpl(KyConstraintState* state) override;
  void _reset() override;

 private:
  void init();
};

// The ratios and running positions of a differential: without its positions a restored
// positional differential unwraps the shafts' angles against the turns they made after the save.
class KY_CORE_API KyDifferentialState : public KyConstraintState {
 public:
  double gearRatios[3] = {1.0, 1.0, 1.0};
  double partReferencePositions[3] = {0.0, 0.0, 0.0};
  double differentialReferencePosition = 0.0;
};

}  // namespace Ky
