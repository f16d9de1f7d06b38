/*
 * Stores a point and two axes that tie a constraint to a part, to a part's COM or to the world,
 * and converts them to and from world frames. The setters refuse bad input before touching a
 * member, and fixAxes then makes the stored axes orthonormal. The third axis is not stored but
 * rebuilt as a cross product. getTransform and setTransform both go through referenceFrame, so a
 * change there must suit both directions.
 */
#include "Ky/constraints/KyConstraintAttachment.h"

#include "Ky/parts/KyPart.h"
#include "KyConstraintArguments.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {

// Leaves row 3 alone, so the transform must already hold a valid bottom row.
void setAxisColumn(KyTransform& t, int c, const KyMath::Vector3T<double>& v) {
  t(0, c) = v.x;
  t(1, c) = v.y;
  t(2, c) = v.z;
}

KyMath::Vector3T<double> getColumn(const KyTransform& t, int c) {
  return KyMath::Vector3T<double>(t(0, c), t(1, c), t(2, c));
}

}  // namespace

KyConstraintAttachment::KyConstraintAttachment() : KyConstraintAttachment(kAttachmentPart) {}

KyConstraintAttachment::KyConstraintAttachment(AttachmentType type) : m_part(nullptr), m_type(type) {}

KyConstraintAttachment::~KyConstraintAttachment() = default;

namespace {

const char* const kOwner = "KyConstraintAttachment";

// The axis arrives by value, so the null case that secondaryAxis allows cannot occur here: a zero
// secondary axis is refused.
bool checkAxisValue(const KyMath::Vector3T<double>& v, bool primary, const char* method) {
  const double a[3] = {v.x, v.y, v.z};
  return primary ? KyConstraintArguments::primaryAxis(kOwner, method, a)
                 : KyConstraintArguments::secondaryAxis(kOwner, method, a);
}

bool checkFrame(const KyTransform& t, const char* method) {
  return KyConstraintArguments::frame(kOwner, method, t.data());
}

}  // namespace

void KyConstraintAttachment::setPosition(const Vector3& position) {
  if (!KyConstraintArguments::position(kOwner, "setPosition", position.x, position.y, position.z)) return;
  m_position = position;
}

void KyConstraintAttachment::setPrimaryAxis(const Vector3& axis) {
  if (!checkAxisValue(axis, true, "setPrimaryAxis")) return;
  m_primaryAxis = axis;
  fixAxes();
}

void KyConstraintAttachment::setSecondaryAxis(const Vector3& axis) {
  if (!checkAxisValue(axis, false, "setSecondaryAxis")) return;
  m_secondaryAxis = axis;
  fixAxes();
}

void KyConstraintAttachment::setAxis(const Vector3& primary, const Vector3& secondary) {
  // Both are checked before either is stored, so a bad secondary axis leaves the primary as it
  // was. One fixAxes then sees both new axes; two single setters would adjust the first against
  // the old second.
  if (!checkAxisValue(primary, true, "setAxis") || !checkAxisValue(secondary, false, "setAxis")) return;
  m_primaryAxis = primary;
  m_secondaryAxis = secondary;
  fixAxes();
}

void KyConstraintAttachment::reset() {
  // Members are written directly, past the checks and fixAxes.
  m_type = kAttachmentPart;
  m_part = nullptr;
  m_position = Vector3();
  m_primaryAxis = Vector3();
  m_secondaryAxis = Vector3();
}

void KyConstraintAttachment::getRelativeTransform(KyTransform& out) const {
  out = KyTransform::kIdentity;
  setAxisColumn(out, 0, m_primaryAxis);
  setAxisColumn(out, 1, m_secondaryAxis);
  setAxisColumn(out, 2, m_primaryAxis.cross(m_secondaryAxis));
  setAxisColumn(out, 3, m_position);
}

// The third column of t is ignored; getRelativeTransform derives it again, so the frame read back
// is right-handed.
void KyConstraintAttachment::setRelativeTransform(const KyTransform& t) {
  if (!checkFrame(t, "setRelativeTransform")) return;
  m_primaryAxis = getColumn(t, 0);
  m_secondaryAxis = getColumn(t, 1);
  m_position = getColumn(t, 3);
  fixAxes();
}

// A missing part gives identity, which makes the relative frame a world frame. line only feeds the
// assertion.
KyTransform KyConstraintAttachment::referenceFrame(int line) const {
  switch (m_type) {
    case kAttachmentPart:
    case kAttachmentPartAbsolute:
      return m_part ? m_part->getTransform() : KyTransform::kIdentity;
    case kAttachmentCOM: {
      if (!m_part) return KyTransform::kIdentity;
      KyTransform reference = m_part->getTransform();
      // Keeps the part's rotation and moves only the origin.
      reference.setTranslation(m_part->getCOMPositionAbsolute());
      return reference;
    }
    case kAttachmentMaxType:
      KyAssertImplementation("ky/src/KyConstraintAttachment", line, false,
                             "kAttachmentMaxType should not be used as a type of attachment.\n");
      return KyTransform::kIdentity;
    default:
      return KyTransform::kIdentity;
  }
}

KyTransform& KyConstraintAttachment::getTransform(KyTransform& out) const {
  if (isEmpty()) {
    out = KyTransform::kIdentity;
    return out;
  }
  getRelativeTransform(out);
  if (m_type == kAttachmentWorld) return out;
  if (m_type == kAttachmentMaxType) {
    // Called for its assertion alone; the result is dropped and out stays relative.
    referenceFrame(144);
    return out;
  }
  if (m_part) out.postCompound(referenceFrame(144));
  return out;
}

// Undoes what getTransform applies: with an unrotated reference at (5, 0, 0), a world position of
// (7, 0, 0) is stored as (2, 0, 0).
void KyConstraintAttachment::setTransform(const KyTransform& world) {
  if (!checkFrame(world, "setTransform")) return;
  const KyTransform reference = referenceFrame(182);
  KyTransform relative;
  relative.compoundFirstThenInverseSecond(world, reference);
  m_primaryAxis = getColumn(relative, 0);
  m_secondaryAxis = getColumn(relative, 1);
  m_position = getColumn(relative, 3);
  fixAxes();
}

void KyConstraintAttachment::fixAxes() {
  // An empty attachment stays empty: there is no direction to keep.
  if (isEmpty()) return;
  KyTransform t;
  setAxisColumn(t, 0, m_primaryAxis);
  setAxisColumn(t, 1, m_secondaryAxis);
  setAxisColumn(t, 2, m_primaryAxis.cross(m_secondaryAxis));
  t.makeOrthonormal(0);
  m_primaryAxis = getColumn(t, 0);
  m_secondaryAxis = getColumn(t, 1);
}

}  // namespace Ky
