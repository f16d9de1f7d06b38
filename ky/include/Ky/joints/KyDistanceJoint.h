#pragma once
// A rope of fixed length between the attachment origins of two parts: it pulls only while the
// origins are farther apart than its distance, and never pushes.
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/constraints/KyConstraintState.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyDistanceJoint : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyDistanceJoint, 285)

 public:
  // No parts; distance 0.
  KyDistanceJoint();
  // Attachments at the parts' origins.
  KyDistanceJoint(KyPart* part0, KyPart* part1, double distance);
  ~KyDistanceJoint() override;

  void setDistance(double distance);
  double getDistance() const;

 protected:
  void _reset() override;
  KyConstraintState* createStateImpl() const override;
  void restoreStateImpl(KyConstraintState* state) override;

 private:
  void init();
};

class KY_CORE_API KyDistanceJointState : public KyConstraintState {
 public:
  double distance = 0.0;
};

}  // namespace Ky
