#pragma once
// The description of one slot's attachment: a part, the frame its position and axes refer to,
// a position and two axes. The constraint keeps one per slot; when a slot's body changes, the
// dynamics world rebuilds the slot's frame from it.
#include "Ky/KyCoreExport.h"
#include "KyMath/KyTransform.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KyPart;

class KY_CORE_API KyConstraintAttachment {
 public:
  typedef KyMath::Vector3T<double> Vector3;

  enum AttachmentType : int32_t {
    kAttachmentPart = 0,           // the part's frame
    kAttachmentCOM = 1,            // the part's orientation at its world centre of mass
    kAttachmentWorld = 2,          // the world
    kAttachmentPartAbsolute = 3,   // the part's frame, applied through world coordinates
    kAttachmentMaxType = 4,        // end marker, never valid
  };

  KyConstraintAttachment();
  explicit KyConstraintAttachment(AttachmentType type);
  KyConstraintAttachment(const KyConstraintAttachment& other) = default;
  KyConstraintAttachment& operator=(const KyConstraintAttachment& other) = default;
  virtual ~KyConstraintAttachment();

  // Setters refuse positions that are not finite and axes that are not finite or of zero length.
  void setPosition(const Vector3& position);
  const Vector3& getPosition() const { return m_position; }
  void setPart(KyPart* part) { m_part = part; }
  KyPart* getPart() const { return m_part; }
  void setType(AttachmentType type) { m_type = type; }
  AttachmentType getType() const { return m_type; }
  const Vector3& getPrimaryAxis() const { return m_primaryAxis; }
  const Vector3& getSecondaryAxis() const { return m_secondaryAxis; }
  // Each stores, then makes the axes orthonormal keeping the primary direction.
  void setPrimaryAxis(const Vector3& axis);
  void setSecondaryAxis(const Vector3& axis);
  void setAxis(const Vector3& primary, const Vector3& secondary);

  // Empty while the primary axis is zero; an empty attachment describes nothing.
  bool isEmpty() const { return m_primaryAxis.dot(m_primaryAxis) == 0.0; }
  bool isValid() const { return !isEmpty(); }
  void reset();
  void copy(const KyConstraintAttachment& other) { *this = other; }

  // Relative to the reference frame of the type.
  void getRelativeTransform(KyTransform& out) const;
  void setRelativeTransform(const KyTransform& t);
  // The world transform; the identity for an empty attachment.
  KyTransform& getTransform(KyTransform& out) const;
  // Stores a world transform relative to the reference frame of the type.
  void setTransform(const KyTransform& world);

 private:
  // The reference frame of the type in the world.
  KyTransform referenceFrame(int line) const;
  void fixAxes();

  Vector3 m_primaryAxis;
  Vector3 m_secondaryAxis;
  Vector3 m_position;
  KyPart* m_part;
  AttachmentType m_type;
};

}  // namespace Ky
