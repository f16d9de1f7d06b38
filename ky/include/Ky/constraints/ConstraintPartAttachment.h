#pragma once
// One slot of a constraint seen as an attachment edited in the frame of the slot's part; the
// constraint makes one per slot and owns it.
#include "Ky/constraints/ConstraintAccessor.h"
#include "Ky/KyCoreExport.h"
#include "KyFoundation/KyBase.h"

namespace Ky {

class KY_CORE_API ConstraintPartAttachment : public KyBase, public ConstraintAccessor, public AttachmentInterface {
 public:
  ConstraintPartAttachment(KyConstraint* constraint, int index) : m_constraint(constraint), m_index(index) {}
  ~ConstraintPartAttachment() override;
  const char* getClassName() const override { return "ConstraintPartAttachment"; }

  void setPart(KyPart* part) override;
  void setPositionRel(const Vector3& position) override;
  // Keeps the secondary axis when it is already perpendicular, else turns it to be.
  void setPrimaryAxisRel(const Vector3& axis) override;
  void setSecondaryAxisRel(const Vector3& axis) override;
  KyPart* getPart() const override;
  Vector3 getPositionRel() const override;
  Vector3 getPrimaryAxisRel() const override;
  Vector3 getSecondaryAxisRel() const override;
  KyConstraint* getConstraint() const override { return m_constraint; }
  int getIndex() const override { return m_index; }

 private:
  KyConstraint* m_constraint;
  int m_index;
};

}  // namespace Ky
