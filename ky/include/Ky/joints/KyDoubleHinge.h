#pragma once
// Two hinge points, one on each part, turning about a common axis: a link between them whose
// length ("Distance"), turn about part 0's axis ("Torsion") and turn about part 1's axis ("Wheel")
// are the coordinates. Axes and points are changed through the attachment operations. The link's
// length does what its coordinate's control says: free (the default) it slides, motorised it is
// driven, locked it is held (the force is then the load the link carries).
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyDoubleHinge : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyDoubleHinge, 286)

 public:
  // The link's length. Free by default, whichever constructor: the length is not held until the
  // host locks it (setControl(kDistanceCoordinate, kControlLocked)), and a link left free lets
  // its parts slide apart along it under load.
  static const int kDistanceCoordinate;
  static const int kTorsionCoordinate;
  static const int kWheelCoordinate;

  // No parts; identity attachment frames.
  KyDoubleHinge();
  // Each part's own hinge point and the common axis, in world coordinates; a null secondaryAxis
  // derives the perpendicular axes from axis alone. The length between the two points becomes the
  // distance coordinate's lock position, but the coordinate stays free: lock it for a link of
  // fixed length.
  KyDoubleHinge(KyPart* part1, KyPart* part2, const double* position1, const double* position2, const double* axis,
                const double* secondaryAxis);
  ~KyDoubleHinge() override;

 protected:
  void _reset() override;

 private:
  void init();
};

}  // namespace Ky
