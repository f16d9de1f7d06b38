#pragma once
// A frame on a part where attachments join it to another part. Changing the point's part or
// placement rebuilds the merges of its attachments with the new placement.
#include "Ky/KyCoreExport.h"
#include "Ky/util/KyPointer.h"
#include "Ky/util/KyUserData.h"
#include "KyMath/KyTransform.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyArray.h"

namespace Ky {

class KyAssembly;
class KyAttachment;
class KyPart;

class KY_CORE_API KyAttachmentPoint : public KyBaseUserData {
 public:
  typedef KyMath::Vector3T<double> Vector3;
  typedef KyArray<KyAttachment*> AttachmentArray;

  KyAttachmentPoint() = default;
  explicit KyAttachmentPoint(KyPart* part);
  KyAttachmentPoint(const KyAttachmentPoint&) = delete;
  KyAttachmentPoint& operator=(const KyAttachmentPoint&) = delete;
  // Detaches its attachments for good (they keep existing, pointing at no point) and leaves
  // its assembly.
  ~KyAttachmentPoint() override;

  const char* getClassName() const override;

  KyPart* getPart() const { return m_part.get(); }
  // Keeps the world frame when the point had a part; null detaches every attachment and
  // re-attaches none. Always true.
  bool setPart(KyPart* part);

  // The world frame.
  KyTransform getTransform() const;
  void setTransform(const KyTransform& world);
  // Relative to the part; with no part, the world frame.
  const KyTransform& getRelativeTransform() const { return m_relative; }
  void setRelativeTransform(const KyTransform& relative);
  Vector3 getRelPosition() const { return m_relative.getTranslation(); }
  void setRelPosition(const Vector3& position);
  Vector3 getRelOrientationEulerAngles() const;
  void setRelOrientationEulerAngles(const Vector3& angles);

  // The linear velocity of the point; zero without a part.
  Vector3 getVelocity() const;

  const AttachmentArray& getAttachments() const { return m_attachments; }
  bool isInUse() const { return !m_attachments.empty(); }
  // With other null: any attachment applied here; else one joining this point and other.
  bool isAttached(const KyAttachmentPoint* other) const;
  static bool canBeAttached(const KyAttachmentPoint* a, const KyAttachmentPoint* b);

  KyAssembly* getAssembly() const { return m_assembly; }

 private:
  friend class KyAttachment;
  friend class KyAssembly;

  void detach(KyAttachmentPoint* other);
  void setAssembly(KyAssembly* assembly) { m_assembly = assembly; }
  // Takes every attachment off (unmerging its parts), runs change, then attaches again those
  // that still can when reattach is set.
  template <typename Change>
  void changeAndReattach(bool reattach, Change change);
  // Unmerges and takes off every applied attachment, last first.
  void detachAll();

  KyTransform m_relative;
  KyPointer<KyPart> m_part;
  AttachmentArray m_attachments;
  KyAssembly* m_assembly = nullptr;
};

}  // namespace Ky
