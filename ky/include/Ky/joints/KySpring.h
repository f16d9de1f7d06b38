#pragma once
// A linear spring and damper between the attachment origins of two parts. It has no row of its
// own: its one coordinate, the distance, stays locked at the natural length with the spring's
// compliance and damping, so that lock is the spring force.
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/constraints/KyConstraintState.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KySpring : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KySpring, 294)

 public:
  static const int kDistanceCoordinate;

  // No parts; natural length 0, rigid, no damping.
  KySpring();
  // Attachments at the parts' origins. A stiffness of the largest double is rigid, 0 is free.
  KySpring(KyPart* part0, KyPart* part1, double naturalLength, double stiffness, double damping);
  ~KySpring() override;

  void setNaturalLength(double length);
  double getNaturalLength() const;
  // The natural length becomes the current distance between the attachment origins.
  void resetNaturalLength();
  void setStiffness(double stiffness);
  double getStiffness() const;
  void setDamping(double damping);
  double getDamping() const;
  // As measured at the last step.
  double getLength() const;

 protected:
  void _reset() override;
  KyConstraintState* createStateImpl() const override;
  void restoreStateImpl(KyConstraintState* state) override;

 private:
  void init();
  ZandcCoordinate* distance() const;
};

class KY_CORE_API KySpringState : public KyConstraintState {
 public:
  double naturalLength = 0.0;
};

}  // namespace Ky
