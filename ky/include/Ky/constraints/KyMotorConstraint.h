#pragma once
// Holds nothing by itself: one coordinate between two parts, an angle about or a distance along
// the primary attachment axis, for the limits, motor and lock of KyConstraint to act on.
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyMotorConstraint : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyMotorConstraint, 407)

 public:
  static const int kCoordinate;

  // No parts; an angular coordinate.
  KyMotorConstraint();
  // The same world frame on both parts.
  KyMotorConstraint(KyPart* part1, KyPart* part2, const double* position, const double* primaryAxis,
                    const double* secondaryAxis);
  ~KyMotorConstraint() override;

  // The only coordinate becomes angular or linear, whatever the index given.
  void setCoordinateAngular(int coordinate, bool angular);
  bool getCoordinateAngular(int coordinate) const;
  // Angular and linear alike; the friction's reference stays.
  void setCoordinateReferencePartIndex(int coordinate, int partIndex) override;

 protected:
  void _reset() override;

 private:
  void init();
};

}  // namespace Ky
