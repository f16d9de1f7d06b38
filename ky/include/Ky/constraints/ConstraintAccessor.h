#pragma once
// Interfaces of the small objects that stand for one slot, coordinate or equation of a
// constraint, so generic code can edit it without knowing the joint.
#include "Ky/KyCoreExport.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KyConstraint;
class KyPart;

class KY_CORE_API ConstraintAccessor {
 public:
  virtual ~ConstraintAccessor();
  virtual KyConstraint* getConstraint() const = 0;
  virtual int getIndex() const = 0;
};

// One slot's attachment, edited in the frame of the slot's part.
class KY_CORE_API AttachmentInterface {
 public:
  typedef KyMath::Vector3T<double> Vector3;

  virtual void setPart(KyPart* part) = 0;
  virtual void setPositionRel(const Vector3& position) = 0;
  virtual void setPrimaryAxisRel(const Vector3& axis) = 0;
  virtual void setSecondaryAxisRel(const Vector3& axis) = 0;
  virtual KyPart* getPart() const = 0;
  virtual Vector3 getPositionRel() const = 0;
  virtual Vector3 getPrimaryAxisRel() const = 0;
  virtual Vector3 getSecondaryAxisRel() const = 0;
  // Called when the host is done editing; nothing to do for the attachments so far.
  virtual void update() {}
  virtual KyConstraint* getConstraint() const = 0;
  virtual int getIndex() const = 0;

 protected:
  ~AttachmentInterface() = default;
};

}  // namespace Ky
