/*
 * Sets the friction direction of a part's contacts from one of a constraint's attachment axes,
 * either along it or across it. Both notify forms get the world axis from worldAxis and pass it to
 * the static updateContactDirection of the parallel or perpendicular subscriber. The axis is read
 * from the constraint on each call, so no copy of it is kept here.
 */
#include "Ky/responses/KyConstraintFrictionDirectionSub.h"

#include "Ky/constraints/KyConstraint.h"
#include "Ky/responses/KyFrictionDirectionAxisSub.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

using Vec3 = KyMath::Vector3T<double>;

KyConstraintFrictionDirectionSub::KyConstraintFrictionDirectionSub(KyConstraint* constraint, int partIndex,
                                                                   bool useSecondaryAxis, bool parallel)
    : m_constraint(constraint), m_partIndex(partIndex), m_useSecondaryAxis(useSecondaryAxis), m_parallel(parallel) {}

bool KyConstraintFrictionDirectionSub::worldAxis(const KyPart* part, Vec3& axis) const {
  // The part has to be the one the constraint holds at m_partIndex; otherwise the caller stops and
  // the contacts keep their directions.
  if (!m_constraint || m_constraint->getPart(m_partIndex) != part) {
    LogDebug("KyConstraintFrictionDirectionSub::notify: invalid argument\n");
    return false;
  }
  double primary[3] = {0.0, 0.0, 0.0};
  double secondary[3] = {0.0, 0.0, 0.0};
  m_constraint->getPartAttachmentAxes(m_partIndex, primary, secondary);
  axis = Vec3(m_useSecondaryAxis ? secondary : primary);
  return true;
}

void KyConstraintFrictionDirectionSub::notify(KyPart* part, KyDynamicsContact* contact) {
  Vec3 axis;
  if (!worldAxis(part, axis)) return;
  if (m_parallel) {
    KyFrictionDirectionParallelToAxisSub::updateContactDirection(axis, contact);
  } else {
    KyFrictionDirectionPerpendicularToAxisSub::updateContactDirection(axis, contact);
  }
}

void KyConstraintFrictionDirectionSub::notify(KyPart* part, KyDynamicsContactInput* contacts) {
  Vec3 axis;
  if (!worldAxis(part, axis)) return;
  if (m_parallel) {
    KyFrictionDirectionParallelToAxisSub::updateContactDirection(axis, contacts);
  } else {
    KyFrictionDirectionPerpendicularToAxisSub::updateContactDirection(axis, contacts);
  }
}

// Reads the Rel axes, not the ones worldAxis uses, and gives a default vector without a
// constraint.
Vec3 KyConstraintFrictionDirectionSub::getReferenceDirection() const {
  if (!m_constraint) return Vec3();
  double primary[3] = {0.0, 0.0, 0.0};
  double secondary[3] = {0.0, 0.0, 0.0};
  m_constraint->getPartAttachmentAxesRel(m_partIndex, primary, secondary);
  return Vec3(m_useSecondaryAxis ? secondary : primary);
}

}  // namespace Ky
