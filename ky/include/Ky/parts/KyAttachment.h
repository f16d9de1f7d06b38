#pragma once
// A join of two attachment points: attached, it merges the two parts as they stand into one
// rigid body through a merge link; detached, the link is removed again. The universe holds
// attachments, assemblies hold the points.
#include "Ky/parts/KyAttachmentPoint.h"
#include "Ky/KyCoreExport.h"
#include "Ky/parts/KyPartMergeData.h"
#include "Ky/util/KyPointer.h"
#include "Ky/util/KyUserData.h"

namespace Ky {

class KyAssembly;
class KyAttachmentState;
class KyUniverse;

class KY_CORE_API KyAttachment : public KyBaseUserData {
 public:
  KyAttachment() = default;
  // Named "<parent name>+<child name>" when both points are given.
  KyAttachment(KyAttachmentPoint* parent, KyAttachmentPoint* child, bool attach);
  KyAttachment(const KyAttachment&) = delete;
  KyAttachment& operator=(const KyAttachment&) = delete;
  // Unmerges its parts and leaves its universe.
  ~KyAttachment() override;

  const char* getClassName() const override;

  KyAttachmentPoint* getParentPoint() const { return m_parent.get(); }
  KyAttachmentPoint* getChildPoint() const { return m_child.get(); }
  // Refused (false) while attached; never attaches.
  bool setAttachmentPoints(KyAttachmentPoint* parent, KyAttachmentPoint* child);

  // A refused attach acts as a detach. Returns isAttached.
  bool attach(bool attach);
  // True afterwards only when another attachment still joins the same points.
  bool detach();
  // Its own request, or another attachment joining the same two points.
  bool isAttached() const;
  bool _isAttached() const { return isAttached(); }

  KyUniverse* getUniverse() const { return m_universe; }
  KyAssembly* getAssembly() const { return m_assembly; }

  // A new state, owned by the caller.
  virtual KyAttachmentState* createState() const;
  virtual bool restoreState(KyAttachmentState* state);

 private:
  friend class KyUniverse;
  friend class KyAttachmentPoint;

  void _applyAttachment(bool attach);
  void _detach();
  void setUniverse(KyUniverse* universe) { m_universe = universe; }
  void setAssembly(KyAssembly* assembly) { m_assembly = assembly; }
  const char* assemblyName() const;

  KyPointer<KyAttachmentPoint> m_parent;
  KyPointer<KyAttachmentPoint> m_child;
  KyUniverse* m_universe = nullptr;
  KyAssembly* m_assembly = nullptr;
  bool m_attached = false;
  KyPartMerging::Link m_link;
};

// A saved state of one attachment. The points are watched, so a state outlives them: a point
// deleted since restores the attachment detached.
class KY_CORE_API KyAttachmentState {
 public:
  KyAttachmentState() = default;
  KyAttachmentState(const KyAttachmentState&) = default;
  KyAttachmentState& operator=(const KyAttachmentState&) = default;
  virtual ~KyAttachmentState() = default;

  KyAttachment* getAttachment() const { return m_attachment.get(); }
  KyAttachmentPoint* getParentPoint() const { return m_parent.get(); }
  KyAttachmentPoint* getChildPoint() const { return m_child.get(); }
  bool isAttached() const { return m_attached; }
  // Gives the state back to its attachment while that one exists.
  void restore();

 private:
  friend class KyAttachment;
  KyPointer<KyAttachment> m_attachment;
  KyPointer<KyAttachmentPoint> m_parent;
  KyPointer<KyAttachmentPoint> m_child;
  bool m_attached = false;
};

}  // namespace Ky
