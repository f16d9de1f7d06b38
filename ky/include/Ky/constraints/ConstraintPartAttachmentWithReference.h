#pragma once
// Edits one slot's attachment of a constraint with the frame given relative to a reference
// (a fixture, another part) instead of the slot's part: the attachment relative to the part
// is worked out and written into the constraint. The host owns it; the constraint must outlive it.
#include "Ky/constraints/ConstraintAccessor.h"
#include "Ky/KyCoreExport.h"
#include "KyFoundation/KyBase.h"
#include "KyMath/KyTransform.h"

namespace Ky {

class KY_CORE_API ConstraintPartAttachmentWithReference : public KyBase,
                                                          public ConstraintAccessor,
                                                          public AttachmentInterface {
 public:
  // Reference = the slot's part, offset = the constraint's present attachment; nothing written.
  ConstraintPartAttachmentWithReference(KyConstraint* constraint, int index);
  // Writes the attachment the reference and offset give.
  ConstraintPartAttachmentWithReference(KyConstraint* constraint, int index, const KyTransform& referenceObject,
                                        const KyTransform& referenceOffset);
  ~ConstraintPartAttachmentWithReference() override;
  const char* getClassName() const override { return "ConstraintPartAttachmentWithReference"; }

  KyConstraint* getConstraint() const override { return m_constraint; }
  int getIndex() const override { return m_index; }
  KyPart* getPart() const override;
  void setPart(KyPart* part) override;

  KyTransform getReferenceObject() const { return m_referenceObject; }
  KyTransform getReferenceOffset() const { return m_referenceOffset; }
  // While referenceIsPart is set the offset is taken as relative to the part itself.
  void setReferenceObject(const KyTransform& referenceObject, bool referenceIsPart);
  void setReferenceOffset(const KyTransform& referenceOffset);
  // Pushes again after the reference object or the part moved.
  void refreshConstraintAttachment();

  // The offset's translation, first and second columns.
  Vector3 getPositionRel() const override;
  Vector3 getPrimaryAxisRel() const override;
  Vector3 getSecondaryAxisRel() const override;
  void setPositionRel(const Vector3& position) override;
  // Keep the other axis when already perpendicular, else turn it to be.
  void setPrimaryAxisRel(const Vector3& axis) override;
  void setSecondaryAxisRel(const Vector3& axis) override;

  // The world attachment frame.
  Vector3 getPosition() const;
  Vector3 getPrimaryAxis() const;
  Vector3 getSecondaryAxis() const;
  Vector3 getTertiaryAxis() const;

 private:
  // The slot part's transform; the identity without a part.
  KyTransform partTransform() const;
  // The offset followed by the reference object.
  KyTransform worldFrame() const;
  // What the constraint gets: the offset itself or the world frame in the part's frame.
  KyTransform attachmentFrame() const;
  void pushPosition(const KyTransform& t);
  void pushAxes(const KyTransform& t);
  void push();
  void setAxes(const Vector3& primary, const Vector3& secondary, const Vector3& tertiary);

  KyTransform m_referenceObject;
  KyTransform m_referenceOffset;
  KyConstraint* m_constraint;
  int m_index;
  bool m_referenceIsPart = true;
};

}  // namespace Ky
