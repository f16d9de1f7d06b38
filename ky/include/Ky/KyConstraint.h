#pragma once
// The public base of every constraint: it owns one inner constraint record of the dynamics
// world and keeps one attachment description per part slot. So far the part the inner record
// relies on: the owner pointer of the record and of its friction objects, the name, the
// attachment list, and the waking of the record's bodies.
#include "Ky/KyClassIdentity.h"
#include "Ky/KyConstraintAttachment.h"
#include "Ky/KyCoreExport.h"
#include "Ky/KyUserData.h"
#include "KyPlatform/KyArray.h"

struct ZandBaseConstraint;
struct ZanPool;

namespace Ky {

class KyConstraintFriction;
class KyPart;
class KyUniverse;
class KyConstraintState;

class KY_CORE_API KyConstraint : public KyBaseUserData {
 public:
  static const KyArray<int>& getIDVector();
  static int getStaticClassType() { return 267; }
  bool isOfClassType(int type) const override { return KyClassIdentity::contains(getIDVector(), type); }
  bool isOfExactClassType(int type) const override { return type == 267; }
  int getExactClassType() const override { return 267; }
  ~KyConstraint() override;
  const char* getClassName() const override = 0;

  KyConstraint(const KyConstraint&) = delete;
  KyConstraint& operator=(const KyConstraint&) = delete;

  ZandBaseConstraint* getZanConstraint() const { return m_inner; }
  // One per slot; an empty one leaves the slot's frame to the record.
  const KyArray<KyConstraintAttachment>& getAttachmentList() const { return m_attachments; }

  KyUniverse* getUniverse() const { return m_universe; }
  // Called by the universe that takes or gives up the constraint.
  void setUniverse(KyUniverse* universe) { m_universe = universe; }
  // The user's request.
  bool isEnabled() const { return m_enabled; }
  // A new state of the constraint, owned by the caller.
  virtual KyConstraintState* createState() const;
  // False, and nothing changed, for null or another constraint's state.
  virtual bool restoreState(KyConstraintState* state);
  // Whether it takes part in the solve: requested, in a universe, with a part slot and every
  // part it holds in a universe.
  bool isEnabledInternal() const { return m_enabledInternal; }
  // Stores the request and links the inner record into its world, or out of it, to match.
  void enable(bool on);
  // Clears the effective flag only (its part leaves the universe).
  void _clearEnabledInternal() { m_enabledInternal = false; }
  // The number of part slots.
  int getMaxPartCount() const { return static_cast<int>(m_parts.size()); }
  // The slot's part, or null for an empty slot; i below getMaxPartCount.
  KyPart* getPart(int i) const { return m_parts[static_cast<size_t>(i)]; }
  // Sets or clears a slot; the parts keep their constraint lists by it. A slot out of range is
  // ignored.
  virtual void setPart(int slot, KyPart* part);
  // The slot whose part's body answers as kinematic in the solve, or -1 for none. An index not
  // below the slot count is ignored.
  void setForcePartKinematicResponseIndex(int i);
  int getForcePartKinematicResponseIndex() const { return m_forcePartKinematicResponseIndex; }

 protected:
  // Points the record and its six friction objects at this constraint and makes one default
  // attachment per slot.
  KyConstraint(ZandBaseConstraint* inner, int partCount);

  // The process-wide pool the joints take their inner records from, created on first use.
  static ZanPool* getConstraintPool();

  // Wakes the record's bodies while it takes part in the solve (linked into a world).
  void enableBodies();

  KyArray<KyConstraintAttachment> m_attachments;
  KyArray<KyPart*> m_parts;

 private:
  friend class KyConstraintFriction;

  ZandBaseConstraint* m_inner;
  KyUniverse* m_universe = nullptr;
  bool m_enabled = true;
  bool m_enabledInternal = false;
  int m_forcePartKinematicResponseIndex = -1;
};

}  // namespace Ky
