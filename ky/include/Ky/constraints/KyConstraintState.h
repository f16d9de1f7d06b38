#pragma once
// A snapshot of what the host or a controller changes on a constraint while it runs: the
// enabled request, each slot's attachment frame in its part's frame and, per coordinate, the
// limits' positions and velocities, the control mode, lock and motor targets, the offset and the
// internal position. Joints with more run-time data derive their own state from it.
#include <limits>

#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"
#include "Ky/util/KyPointer.h"
#include "KyPlatform/KyArray.h"

namespace Ky {

class KY_CORE_API KyConstraintState {
 public:
  struct Attachment {
    double position[3] = {0.0, 0.0, 0.0};
    double primaryAxis[3] = {1.0, 0.0, 0.0};
    double secondaryAxis[3] = {0.0, 1.0, 0.0};
  };

  struct Coordinate {
    bool limitsActive = false;
    double upperLimitPosition = std::numeric_limits<double>::max();
    double lowerLimitPosition = -std::numeric_limits<double>::max();
    double upperLimitVelocity = 0.0;
    double lowerLimitVelocity = 0.0;
    KyConstraint::CoordinateControlEnum control = KyConstraint::kControlFree;  // public numbering
    double lockPosition = 0.0;
    double offset = 0.0;
    double lockVelocity = 0.0;
    double motorDesiredVelocity = 0.0;
    double internalPosition = 0.0;
  };

  KyConstraintState() = default;
  KyConstraintState(const KyConstraintState&) = default;
  KyConstraintState& operator=(const KyConstraintState&) = default;
  virtual ~KyConstraintState();

  // The constraint it was taken from (null once that is gone): a state goes back only there.
  KyConstraint* getConstraint() const { return m_constraint.get(); }

  bool enabled = false;
  KyArray<Attachment> attachments;  // one per slot, empty slots included
  KyArray<Coordinate> coordinates;  // one per coordinate

 private:
  friend class KyConstraint;
  KyPointer<KyConstraint> m_constraint;
};

}  // namespace Ky
