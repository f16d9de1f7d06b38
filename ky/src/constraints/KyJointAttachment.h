#pragma once
// Bodies the point-and-axis joints share: world frames written to the record, the record taken
// out of the world on reset, and parts attached slot by slot.
#include "Ky/constraints/KyConstraint.h"
#include "ZandBaseConstraint.h"

namespace Ky {
namespace KyJointAttachment {

// The same world point on both slots; nothing without a record or a point.
inline void setWorldPosition(ZandBaseConstraint* record, const double* position) {
  if (record && position) ZandConstraintSetPosition(record, position[0], position[1], position[2]);
}

// The same world axis on both slots, with perpendicular axes derived for each.
inline void setWorldAxis(ZandBaseConstraint* record, const double* axis) {
  if (record && axis) record->setAxis(record, axis[0], axis[1], axis[2]);
}

// Out of the world before the state is cleared: the common reset must not meet a linked record.
inline void removeAndResetState(ZandBaseConstraint* record) {
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandConstraintResetState(record);
}

// Slot by slot, so each attachment is taken in the frame of the part just set; a null position
// or axis leaves that attachment as it is.
inline void attachSlotBySlot(KyConstraint& joint, KyPart* part1, KyPart* part2, const double* position,
                             const double* primaryAxis, const double* secondaryAxis) {
  KyPart* parts[2] = {part1, part2};
  for (int slot = 0; slot < 2; ++slot) {
    joint.setPart(slot, parts[slot]);
    if (position) joint.setPartAttachmentPosition(slot, position);
    if (primaryAxis) joint.setPartAttachmentAxes(slot, primaryAxis, secondaryAxis);
  }
}

}  // namespace KyJointAttachment
}  // namespace Ky
