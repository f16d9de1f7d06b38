#pragma once
// What a universe state keeps of a constraint: so far whether it was asked to be enabled.
#include "Ky/KyConstraint.h"
#include "Ky/KyCoreExport.h"
#include "Ky/KyPointer.h"

namespace Ky {

class KY_CORE_API KyConstraintState {
 public:
  KyConstraintState() = default;
  KyConstraintState(const KyConstraintState&) = default;
  KyConstraintState& operator=(const KyConstraintState&) = default;
  virtual ~KyConstraintState() = default;

  KyConstraint* getConstraint() const { return m_constraint.get(); }
  bool isEnabled() const { return m_enabled; }

 private:
  friend class KyConstraint;
  KyPointer<KyConstraint> m_constraint;
  bool m_enabled = true;
};

}  // namespace Ky
