/*
 * Connects a constraint object to its inner solver record, its parts and its universe. The record
 * points back to the object through owner and through its friction entries, and the destructor
 * clears those links. What the user asks for (m_enabled) is kept apart from what is in force
 * (m_enabledInternal), and only the latter decides whether the record is linked into the world. If
 * the inner record is null, the constructor leaves the object without part slots.
 */
#include "Ky/KyConstraint.h"

#include "Ky/KyPart.h"
#include "Ky/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "ZanPool.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyConstraint, KyBase)

KyConstraint::KyConstraint(ZandBaseConstraint* inner, int partCount) : m_inner(inner) {
  if (!inner) {
    LogError("KyConstraint::KyConstraint: Cannot create internal memory for the constraint.\n");
    return;
  }
  inner->owner = this;
  for (KyConstraintFriction& friction : inner->core.friction) friction._setConstraint(this);
  m_attachments.resize(partCount > 0 ? static_cast<size_t>(partCount) : 0);
  m_parts.resize(m_attachments.size(), nullptr);
}

KyConstraint::~KyConstraint() {
  if (m_universe) m_universe->removeConstraint(this);
  // The record may outlive this object: leave it pointing at nothing.
  if (!m_inner) return;
  // Links are cleared only where they still name this object, so a record that has since been
  // given another owner is left alone.
  if (m_inner->owner == this) m_inner->owner = nullptr;
  for (KyConstraintFriction& friction : m_inner->core.friction)
    if (friction.getConstraint() == this) friction._setConstraint(nullptr);
}

// An index past the last slot is ignored. A negative index, or an empty slot, clears the dominant
// body.
void KyConstraint::setForcePartKinematicResponseIndex(int i) {
  if (i >= getMaxPartCount()) return;
  m_forcePartKinematicResponseIndex = i;
  KyPart* part = i >= 0 ? getPart(i) : nullptr;
  if (m_inner) m_inner->core.dominantBody = part ? part->getZandBody() : nullptr;
}

ZanPool* KyConstraint::getConstraintPool() {
  static ZanPool pool;
  static bool made = false;
  if (!made) {
    ZanPoolInit(&pool, 1000, gZandConstraintUnionSize, 0, 2.0f, 0);
    pool.name = "KyConstraint pool";
    made = true;
  }
  return &pool;
}

void KyConstraint::enableBodies() {
  if (m_inner && m_inner->world && m_inner->previousLink) ZandConstraintWakeBodies(m_inner);
}

void KyConstraint::enable(bool on) {
  m_enabled = on;
  // Needs the request, a universe and at least one slot. An empty slot does not count against it,
  // but a part outside a universe does: one empty slot and one part in a universe still gives
  // true.
  bool effective = on && m_universe && !m_parts.empty();
  for (KyPart* part : m_parts) effective = effective && (!part || part->getUniverse());
  m_enabledInternal = effective;
  if (!m_inner || !m_inner->world) return;
  // A non-null previousLink marks a record already in the world's list, which prevents a double
  // insert or remove.
  const bool linked = m_inner->previousLink != nullptr;
  if (effective == linked) return;
  if (effective)
    ZandWorldInsertConstraint(m_inner);
  else
    ZandWorldRemoveConstraint(m_inner);
  // Bodies at rest would not notice the change, so everything connected to them is woken.
  for (int slot = 0; slot < ZandConstraintUsedSlots(m_inner); ++slot)
    if (ZandBody* body = m_inner->bodies[slot]) ZandBodyWakeConnected(body);
}

// Slots out of range and a part already in the slot are ignored.
void KyConstraint::setPart(int slot, KyPart* part) {
  if (slot < 0 || slot >= getMaxPartCount()) return;
  KyPart*& held = m_parts[static_cast<size_t>(slot)];
  if (held == part) return;
  KyPart* previous = held;
  // The slot is cleared before the old part counts its slots, so it lets go once none holds it.
  held = part;
  if (previous) {
    held = previous;
    previous->_removeConstraint(this);
    held = part;
  }
  if (part) part->_addConstraint(this);
}

}  // namespace Ky
