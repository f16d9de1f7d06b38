/*
 * Forwards each attachment setter and getter to the constraint slot given by m_index, converting
 * between Vector3 and arrays of three doubles; no frame is stored here. Setting one axis rereads
 * both from the constraint and, if needed, turns the other so that the pair stays perpendicular.
 */
#include "Ky/constraints/ConstraintPartAttachment.h"

#include <cmath>

#include "Ky/constraints/KyConstraint.h"

namespace Ky {

namespace {
// Limit on the absolute dot product; axes within it count as perpendicular already.
const double kPerpendicular = 1e-7;
}

ConstraintPartAttachment::~ConstraintPartAttachment() = default;

void ConstraintPartAttachment::setPart(KyPart* part) { m_constraint->setPart(m_index, part); }

void ConstraintPartAttachment::setPositionRel(const Vector3& position) {
  const double p[3] = {position[0], position[1], position[2]};
  m_constraint->setPartAttachmentPositionRel(m_index, p);
}

void ConstraintPartAttachment::setPrimaryAxisRel(const Vector3& axis) {
  Vector3 p = getPrimaryAxisRel(), s = getSecondaryAxisRel();
  // p x s is the old third axis, and crossing it with the new primary gives a matching secondary.
  // With p = X, s = Y and axis = Y, the third axis is Z and s becomes Z x Y = -X.
  if (std::fabs(s.dot(axis)) > kPerpendicular) s = p.cross(s).cross(axis);
  const double a[3] = {axis[0], axis[1], axis[2]};
  const double b[3] = {s[0], s[1], s[2]};
  m_constraint->setPartAttachmentAxesRel(m_index, a, b);
}

void ConstraintPartAttachment::setSecondaryAxisRel(const Vector3& axis) {
  Vector3 p = getPrimaryAxisRel(), s = getSecondaryAxisRel();
  // The new axis comes first in the product to keep the handedness: for p = X, s = Y and axis = X,
  // p becomes X x Z = -Y.
  if (std::fabs(p.dot(axis)) > kPerpendicular) p = axis.cross(p.cross(s));
  const double a[3] = {p[0], p[1], p[2]};
  const double b[3] = {axis[0], axis[1], axis[2]};
  m_constraint->setPartAttachmentAxesRel(m_index, a, b);
}

KyPart* ConstraintPartAttachment::getPart() const { return m_constraint->getPart(m_index); }

AttachmentInterface::Vector3 ConstraintPartAttachment::getPositionRel() const {
  double p[3] = {0.0, 0.0, 0.0};
  m_constraint->getPartAttachmentPositionRel(m_index, p);
  return Vector3(p[0], p[1], p[2]);
}

AttachmentInterface::Vector3 ConstraintPartAttachment::getPrimaryAxisRel() const {
  double p[3] = {0.0, 0.0, 0.0};
  m_constraint->getPartAttachmentAxesRel(m_index, p, nullptr);
  return Vector3(p[0], p[1], p[2]);
}

AttachmentInterface::Vector3 ConstraintPartAttachment::getSecondaryAxisRel() const {
  double s[3] = {0.0, 0.0, 0.0};
  m_constraint->getPartAttachmentAxesRel(m_index, nullptr, s);
  return Vector3(s[0], s[1], s[2]);
}

}  // namespace Ky
