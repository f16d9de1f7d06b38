#pragma once
// A wheel on a vehicle with four coordinates (vertical and lateral travel, steering, and the
// wheel's spin as pitch) and two equations (longitudinal position and roll). Vertical, lateral
// and steering start rigidly locked and can be made compliant; the two equations can be relaxed.
// An optional wheel table gives, as a function of the vertical travel, five offsets of the
// wheel's frame: lateral and longitudinal position and three angles.
//
// Slot 0 the vehicle, slot 1 the wheel; axis 0 vertical (steering), axis 1 lateral (spin),
// axis 2 their cross product (longitudinal).
//
// As a car wheel does, it gives every contact of the wheel the wheel's rolling direction as its
// primary friction direction, from the wheel's pose at every step's collision; a friction-
// direction subscriber of the wheel part's own takes its place.
//
// Equations 1 (longitudinal) and 2 (roll) are read, relaxed and bounded by those numbers.
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyWheelConstraint : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyWheelConstraint, 296)

 public:
  static const int kVerticalCoordinate;
  static const int kLateralCoordinate;
  static const int kSteeringCoordinate;
  static const int kPitchCoordinate;

  KyWheelConstraint();
  // rows x 6 doubles, row after row: the key (vertical travel, strictly ascending) and the five
  // offsets. A table setWheelTable refuses is not kept.
  KyWheelConstraint(int rows, const double* table);
  // World position; axisA vertical, axisB lateral.
  KyWheelConstraint(KyPart* vehicle, KyPart* wheel, const double* position, const double* axisA,
                    const double* axisB);
  ~KyWheelConstraint() override;
  KyWheelConstraint(const KyWheelConstraint&) = delete;
  KyWheelConstraint& operator=(const KyWheelConstraint&) = delete;

  // Both slots, from a world position.
  void setAttachmentPosition(const double* position);
  void setAttachmentPosition(double x, double y, double z);
  using KyConstraint::setPartAttachmentPosition;
  // As setAttachmentPosition: the slot is not used.
  void setPartAttachmentPosition(int i, double x, double y, double z) override;
  // Axis 1 (lateral, spin) from first, then axis 0 (vertical) from second, on both slots.
  void setAttachmentAxes(const double* first, const double* second);
  // As setAttachmentAxes: the slot is not used.
  void setPartAttachmentAxes(int i, const double* first, const double* second) override;

  // Stiffness 0 frees the coordinate; the largest double makes it rigid.
  void setLateralParams(double stiffness, double damping);
  void getLateralParams(double& stiffness, double& damping) const;
  void setYawParams(double stiffness, double damping);
  void getYawParams(double& stiffness, double& damping) const;
  // Relaxes the longitudinal equation. The getter gives damping first, then stiffness.
  void setLongitudinalParams(double stiffness, double damping);
  void getLongitudinalParams(double& damping, double& stiffness) const;
  // Relaxes the roll equation. The getter gives damping first, then stiffness.
  void setRollParams(double stiffness, double damping);
  void getRollParams(double& damping, double& stiffness) const;

  // 0 rows removes the table; otherwise at least 2 rows with strictly ascending keys, else
  // refused (logged) and the present table kept.
  void setWheelTable(int rows, const double* table);
  int getNumberOfWheelTableRows() const { return m_rowCount; }
  // 0 (logged) outside rows 0 to count - 1 and columns 0 to 5.
  double getWheelTableData(int row, int column) const;

  bool getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const override;

 protected:
  void _reset() override;
  // Equations 1 and 2 live in rows 0 and 1; no other index names an equation.
  int _equationRow(int e) const override;

 private:
  void init();
  void freeColumns();
  void handTableToRecord();
  void getRelaxation(int equation, double& damping, double& stiffness) const;

  int m_rowCount = 0;
  double* m_columns[6] = {};
};

}  // namespace Ky
