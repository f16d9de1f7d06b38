/*
 * Places a point on a part through a relative transform and keeps the list of attachments that use
 * the point. The world transform is not stored but computed from m_relative and the part. Changes
 * of part or placement run through changeAndReattach, which breaks the attachments, makes the
 * change and joins again the pairs that canBeAttached still accepts. KyAttachment asks the same
 * test before it joins two points.
 */
#include "Ky/parts/KyAttachmentPoint.h"

#include <algorithm>

#include "Ky/parts/KyAssembly.h"
#include "Ky/parts/KyAttachment.h"
#include "Ky/parts/KyPart.h"
#include "constraints/KyConstraintArguments.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {
const char* nameOf(const KyBase* object) { return object ? object->getName() : "null"; }
}  // namespace

// With no earlier part, setPart leaves the relative transform at identity, so the point starts at
// the part's origin.
KyAttachmentPoint::KyAttachmentPoint(KyPart* part) { setPart(part); }

KyAttachmentPoint::~KyAttachmentPoint() {
  detachAll();
  if (m_assembly) m_assembly->removeAttachmentPoint(this);
}

const char* KyAttachmentPoint::getClassName() const { return "KyAttachmentPoint"; }

void KyAttachmentPoint::detachAll() {
  // The last entry is read afresh each turn because _applyAttachment erases from this same array.
  while (!m_attachments.empty()) {
    KyAttachment* a = m_attachments.back();
    a->m_attached = false;
    a->_applyAttachment(false);
    // An attachment whose other point is gone cannot take itself out of this array.
    if (!m_attachments.empty() && m_attachments.back() == a) m_attachments.pop_back();
  }
}

template <typename Change>
void KyAttachmentPoint::changeAndReattach(bool reattach, Change change) {
  // A copy is needed because detachAll empties m_attachments.
  const AttachmentArray previous(m_attachments);
  detachAll();
  change();
  if (!reattach) return;
  for (KyAttachment* a : previous) {
    // An attachment can stay detached here, for instance when the point has moved onto the part
    // that holds the other point.
    a->m_attached = canBeAttached(a->getParentPoint(), a->getChildPoint());
    a->_applyAttachment(a->m_attached);
  }
}

bool KyAttachmentPoint::setPart(KyPart* part) {
  // Read before the part changes, since it depends on the old part.
  const KyTransform world = getTransform();
  changeAndReattach(part != nullptr, [&] {
    const bool hadPart = m_part.get() != nullptr;
    if (part != m_part.get()) m_part.changeTo(part);
    // Moving between parts keeps the world place: without rotation, a point at x = 5 moved to a
    // part at x = 1 gets relative x = 4. With a null part, m_relative holds the world transform
    // itself. A point that had no part drops its old placement.
    if (hadPart) {
      m_relative = world;
      if (KyPart* p = m_part.get()) m_relative.compoundFirstThenInverseSecond(world, p->getTransform());
    } else {
      m_relative = KyTransform::kIdentity;
    }
  });
  return true;
}

KyTransform KyAttachmentPoint::getTransform() const {
  KyTransform t = m_relative;
  if (const KyPart* p = m_part.get()) t.postCompound(p->getTransform());
  return t;
}

void KyAttachmentPoint::setTransform(const KyTransform& world) {
  if (!KyConstraintArguments::frame("KyAttachmentPoint", "setTransform", world.data())) return;
  KyTransform relative = world;
  // Undoes the compounding in getTransform, so reading the transform back gives the same world
  // placement up to rounding.
  if (const KyPart* p = m_part.get()) relative.compoundFirstThenInverseSecond(world, p->getTransform());
  setRelativeTransform(relative);
}

void KyAttachmentPoint::setRelativeTransform(const KyTransform& relative) {
  if (!KyConstraintArguments::frame("KyAttachmentPoint", "setRelativeTransform", relative.data())) return;
  changeAndReattach(true, [&] { m_relative = relative; });
}

void KyAttachmentPoint::setRelPosition(const Vector3& position) {
  if (!KyConstraintArguments::position("KyAttachmentPoint", "setRelPosition", position.x, position.y, position.z))
    return;
  KyTransform t = m_relative;
  t.setTranslation(position);
  setRelativeTransform(t);
}

KyAttachmentPoint::Vector3 KyAttachmentPoint::getRelOrientationEulerAngles() const {
  KyEulerAngles e;
  e.fromMatrix44(reinterpret_cast<const double(*)[4]>(m_relative.data()), KyEulerAngles::defaultEulerOrder);
  return e.getAngles();
}

void KyAttachmentPoint::setRelOrientationEulerAngles(const Vector3& angles) {
  // Works on a copy, so a rejected frame leaves the point and its attachments untouched.
  KyTransform t = m_relative;
  KyEulerAngles(angles, KyEulerAngles::defaultEulerOrder).toMatrix44(reinterpret_cast<double(*)[4]>(t.data()));
  if (!KyConstraintArguments::frame("KyAttachmentPoint", "setRelOrientationEulerAngles", t.data())) return;
  setRelativeTransform(t);
}

KyAttachmentPoint::Vector3 KyAttachmentPoint::getVelocity() const {
  const KyPart* p = m_part.get();
  return p ? p->getLinearVelocityAtRelativePosition(m_relative.getTranslation()) : Vector3(0.0, 0.0, 0.0);
}

bool KyAttachmentPoint::isAttached(const KyAttachmentPoint* other) const {
  // A null argument asks whether the point has any attachment at all.
  if (!other) return !m_attachments.empty();
  return std::any_of(m_attachments.begin(), m_attachments.end(), [&](const KyAttachment* a) {
    return (a->getParentPoint() == this && a->getChildPoint() == other) ||
           (a->getParentPoint() == other && a->getChildPoint() == this);
  });
}

void KyAttachmentPoint::detach(KyAttachmentPoint* other) {
  if (!other) {
    detachAll();
    return;
  }
  for (KyAttachment* a : m_attachments) {
    if ((a->getParentPoint() == this && a->getChildPoint() == other) ||
        (a->getParentPoint() == other && a->getChildPoint() == this)) {
      a->detach();
      // Must return at once: detach has erased an entry from the array being looped over, which
      // invalidates the loop's iterators.
      return;
    }
  }
}

bool KyAttachmentPoint::canBeAttached(const KyAttachmentPoint* a, const KyAttachmentPoint* b) {
  if (!a || !b) {
    LogDebug("KyAttachment cannot attach NULL KyAttachmentPoint\n");
    return false;
  }
  // A pair already joined passes before the part and universe checks, so attaching it again
  // succeeds.
  if (a->isAttached(b) || b->isAttached(a)) return true;
  if (!a->getPart()) {
    LogDebug("KyAttachment cannot use KyAttachmentPoint [%s] from assembly [%s] because it has not part\n",
             a->getName(), nameOf(a->getAssembly()));
    return false;
  }
  if (!b->getPart()) {
    LogDebug("KyAttachment cannot use KyAttachmentPoint point [%s] from assembly [%s] because it has not part\n",
             b->getName(), nameOf(b->getAssembly()));
    return false;
  }
  if (a->getPart() == b->getPart()) {
    LogDebug("KyAttachment cannot attach two KyAttachmentPoint on the same KyPart. Can't attach a part to itself.\n");
    return false;
  }
  const KyUniverse* ua = a->getPart()->getUniverse();
  const KyUniverse* ub = b->getPart()->getUniverse();
  // A part outside any universe is accepted; only two different universes are refused.
  if (ua && ub && ua != ub) {
    LogDebug("KyAttachment cannot attach because parts are not within the same universe\n");
    return false;
  }
  // Stricter than the test on parts: an assembly in a universe and one in none are refused too.
  if (a->getAssembly() && b->getAssembly() && a->getAssembly()->getUniverse() != b->getAssembly()->getUniverse()) {
    LogDebug("KyAttachment cannot attach because points are not within the same universe\n");
    return false;
  }
  return true;
}

}  // namespace Ky
