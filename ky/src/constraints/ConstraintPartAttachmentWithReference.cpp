/*
 * Keeps an attachment frame defined against a reference object and writes its part-relative form
 * into the constraint. m_referenceOffset is the frame relative to the object, and
 * m_referenceObject places that object in the world. Relative getters read the offset, while world
 * getters compound both transforms. Nothing here follows the part by itself, so with a separate
 * reference object refreshConstraintAttachment has to be called after the part has moved.
 */
#include "Ky/constraints/ConstraintPartAttachmentWithReference.h"

#include <cmath>

#include "Ky/constraints/KyConstraint.h"
#include "Ky/parts/KyPart.h"

namespace Ky {

namespace {
const double kReferencePerpendicular = 1e-7;

KyTransform::Vector3 column(const KyTransform& t, int c) {
  // Each column takes four doubles, so column 1 starts at element 4 and the translation at element
  // 12.
  const double* d = t.data() + 4 * c;
  return KyTransform::Vector3(d[0], d[1], d[2]);
}

void setColumn(KyTransform& t, int c, const KyTransform::Vector3& v) {
  double* d = t.data() + 4 * c;
  d[0] = v.x, d[1] = v.y, d[2] = v.z;
}

KyTransform::Vector3 normalised(const KyTransform::Vector3& v) {
  const double length = std::sqrt(v.dot(v));
  // A zero vector is returned unchanged, which avoids dividing by zero.
  return length > 0.0 ? v * (1.0 / length) : v;
}
}  // namespace

ConstraintPartAttachmentWithReference::ConstraintPartAttachmentWithReference(KyConstraint* constraint, int index)
    : m_constraint(constraint), m_index(index) {
  // Starts from the constraint's present state: the part's transform becomes the reference object
  // and the part-relative attachment becomes the offset, so nothing needs pushing.
  m_referenceObject = partTransform();
  double position[3] = {0.0, 0.0, 0.0}, primary[3] = {0.0, 0.0, 0.0}, secondary[3] = {0.0, 0.0, 0.0};
  m_constraint->getPartAttachmentPositionRel(m_index, position);
  m_constraint->getPartAttachmentAxesRel(m_index, primary, secondary);
  const Vector3 p(primary[0], primary[1], primary[2]), s(secondary[0], secondary[1], secondary[2]);
  setColumn(m_referenceOffset, 0, p);
  setColumn(m_referenceOffset, 1, s);
  setColumn(m_referenceOffset, 2, p.cross(s));
  m_referenceOffset.setTranslation(Vector3(position[0], position[1], position[2]));
}

ConstraintPartAttachmentWithReference::ConstraintPartAttachmentWithReference(KyConstraint* constraint, int index,
                                                                             const KyTransform& referenceObject,
                                                                             const KyTransform& referenceOffset)
    : m_referenceObject(referenceObject), m_referenceOffset(referenceOffset), m_constraint(constraint), m_index(index) {
  KyTransform relative;
  relative.compoundFirstThenInverseSecond(worldFrame(), partTransform());
  pushPosition(relative);
  pushAxes(relative);
}

ConstraintPartAttachmentWithReference::~ConstraintPartAttachmentWithReference() = default;

KyPart* ConstraintPartAttachmentWithReference::getPart() const { return m_constraint->getPart(m_index); }

void ConstraintPartAttachmentWithReference::setPart(KyPart* part) {
  m_constraint->setPart(m_index, part);
  // Unless the reference is the part, the world frame stays put and its part-relative form changes
  // with the new part, so it is written again.
  push();
}

void ConstraintPartAttachmentWithReference::setReferenceObject(const KyTransform& referenceObject,
                                                               bool referenceIsPart) {
  // The flag has to be set before push, which reads it through attachmentFrame. The object is
  // stored in either case, because the world getters use it.
  m_referenceIsPart = referenceIsPart;
  m_referenceObject = referenceObject;
  push();
}

void ConstraintPartAttachmentWithReference::setReferenceOffset(const KyTransform& referenceOffset) {
  m_referenceOffset = referenceOffset;
  push();
}

void ConstraintPartAttachmentWithReference::refreshConstraintAttachment() { push(); }

KyTransform ConstraintPartAttachmentWithReference::partTransform() const {
  const KyPart* part = m_constraint->getPart(m_index);
  // With no part the identity is used, so a separate reference then gives an attachment in world
  // coordinates.
  return part ? part->getTransform() : KyTransform::kIdentity;
}

KyTransform ConstraintPartAttachmentWithReference::worldFrame() const {
  KyTransform w;
  w.compound(m_referenceOffset, m_referenceObject);
  return w;
}

// With the part as reference the offset is already part-relative and is used directly. Otherwise
// the world frame is taken through the inverse of the part transform: without rotation, an offset
// of 1 on an object at 5 is 6 in the world, and 4 relative to a part at 2.
KyTransform ConstraintPartAttachmentWithReference::attachmentFrame() const {
  if (m_referenceIsPart) return m_referenceOffset;
  KyTransform relative;
  relative.compoundFirstThenInverseSecond(worldFrame(), partTransform());
  return relative;
}

void ConstraintPartAttachmentWithReference::pushPosition(const KyTransform& t) {
  const double p[3] = {t.data()[12], t.data()[13], t.data()[14]};
  m_constraint->setPartAttachmentPositionRel(m_index, p);
}

void ConstraintPartAttachmentWithReference::pushAxes(const KyTransform& t) {
  m_constraint->setPartAttachmentAxesRel(m_index, t.data(), t.data() + 4);
}

void ConstraintPartAttachmentWithReference::push() {
  const KyTransform t = attachmentFrame();
  pushPosition(t);
  pushAxes(t);
}

AttachmentInterface::Vector3 ConstraintPartAttachmentWithReference::getPositionRel() const {
  return m_referenceOffset.getTranslation();
}
AttachmentInterface::Vector3 ConstraintPartAttachmentWithReference::getPrimaryAxisRel() const {
  return column(m_referenceOffset, 0);
}
AttachmentInterface::Vector3 ConstraintPartAttachmentWithReference::getSecondaryAxisRel() const {
  return column(m_referenceOffset, 1);
}

void ConstraintPartAttachmentWithReference::setPositionRel(const Vector3& position) {
  m_referenceOffset.setTranslation(position);
  // With a separate reference object only the changed half of the frame is written.
  if (m_referenceIsPart)
    push();
  else
    pushPosition(attachmentFrame());
}

void ConstraintPartAttachmentWithReference::setAxes(const Vector3& primary, const Vector3& secondary,
                                                    const Vector3& tertiary) {
  setColumn(m_referenceOffset, 0, normalised(primary));
  setColumn(m_referenceOffset, 1, normalised(secondary));
  setColumn(m_referenceOffset, 2, normalised(tertiary));
  if (m_referenceIsPart)
    push();
  else
    pushAxes(attachmentFrame());
}

void ConstraintPartAttachmentWithReference::setPrimaryAxisRel(const Vector3& axis) {
  const Vector3 primary = getPrimaryAxisRel();
  Vector3 secondary = getSecondaryAxisRel();
  Vector3 tertiary(0.0, 0.0, 0.0);
  // The secondary is rebuilt only if the new axis is not already perpendicular to it. With primary
  // X, secondary Y and axis Y, the tertiary is Z and the secondary becomes Z x Y = -X.
  if (std::fabs(axis.dot(secondary)) > kReferencePerpendicular) {
    tertiary = primary.cross(secondary);
    secondary = tertiary.cross(axis);
  }
  setAxes(axis, secondary, tertiary);
}

void ConstraintPartAttachmentWithReference::setSecondaryAxisRel(const Vector3& axis) {
  Vector3 primary = getPrimaryAxisRel();
  const Vector3 secondary = getSecondaryAxisRel();
  Vector3 tertiary(0.0, 0.0, 0.0);
  if (std::fabs(axis.dot(primary)) > kReferencePerpendicular) {
    tertiary = primary.cross(secondary);
    // The order axis x tertiary keeps the frame right-handed: axis X with tertiary Z gives primary
    // -Y, and -Y x X is Z again.
    primary = axis.cross(tertiary);
  }
  setAxes(primary, axis, tertiary);
}

AttachmentInterface::Vector3 ConstraintPartAttachmentWithReference::getPosition() const {
  return worldFrame().getTranslation();
}
AttachmentInterface::Vector3 ConstraintPartAttachmentWithReference::getPrimaryAxis() const {
  return column(worldFrame(), 0);
}
AttachmentInterface::Vector3 ConstraintPartAttachmentWithReference::getSecondaryAxis() const {
  return column(worldFrame(), 1);
}
AttachmentInterface::Vector3 ConstraintPartAttachmentWithReference::getTertiaryAxis() const {
  const KyTransform w = worldFrame();
  // Derived from the first two columns instead of read from the third.
  return normalised(column(w, 0).cross(column(w, 1)));
}

}  // namespace Ky
