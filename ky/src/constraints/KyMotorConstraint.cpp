#include "Ky/constraints/KyMotorConstraint.h"

#include "KyPlatform/KyLog.h"
#include "ZandBaseConstraint.h"
#include "ZandcCoordinate.h"
#include "ZandcRowBlocks.h"
#include "ZandcSpringMotor.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyMotorConstraint, KyConstraint)

const int KyMotorConstraint::kCoordinate = 0;

KyMotorConstraint::KyMotorConstraint() : KyConstraint(ZandMotorConstraintCreate(getConstraintPool()), 2) { init(); }

KyMotorConstraint::KyMotorConstraint(KyPart* part1, KyPart* part2, const double* position, const double* primaryAxis,
                                     const double* secondaryAxis)
    : KyConstraint(ZandMotorConstraintCreate(getConstraintPool()), 2) {
  init();
  KyPart* parts[2] = {part1, part2};
  for (int slot = 0; slot < 2; ++slot) {
    setPart(slot, parts[slot]);
    setPartAttachmentPosition(slot, position);
    setPartAttachmentAxes(slot, primaryAxis, secondaryAxis);
  }
}

KyMotorConstraint::~KyMotorConstraint() { enable(false); }

void KyMotorConstraint::init() {
  if (!getZanConstraint()) return;
  addCoordinate(kCoordinate, "Coordinate");
}

void KyMotorConstraint::setCoordinateAngular(int, bool angular) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandcCoordinate& c = reinterpret_cast<ZandMotorConstraint*>(record)->coordinates[0];
  const int32_t kind = angular ? kZandcCoordinateAngular : kZandcCoordinateLinear;
  if (c.kind == kind) return;
  c.kind = kind;
  // What the coordinate last measured is in the other kind's units: an angle unwrapped against a
  // distance lands whole turns away, and a lock or limit would turn the part back by them.
  c.internalPosition = 0.0;
  c.startPosition = 0.0;
  const double raw = ZandConstraintGetCoordinatePosition(record, 0) - c.positionOffset;
  c.internalPosition = raw;
  c.startPosition = raw;
  ZandcCoordinateGetVelocity(&record->core, &c);
}

bool KyMotorConstraint::getCoordinateAngular(int) const {
  const ZandBaseConstraint* record = getZanConstraint();
  return record && reinterpret_cast<const ZandMotorConstraint*>(record)->coordinates[0].kind == kZandcCoordinateAngular;
}

void KyMotorConstraint::setCoordinateReferencePartIndex(int coordinate, int partIndex) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  if (coordinate != kCoordinate) {
    LogDebug("KyMotorConstraint::setCoordinateReferencePartIndex: invalid coordinate index %d.\n", coordinate);
    return;
  }
  // The rows read the frame of this slot: it must be one the record has.
  if (partIndex != 0 && partIndex != 1) {
    LogDebug("KyMotorConstraint::setCoordinateReferencePartIndex: invalid part index %d.\n", partIndex);
    return;
  }
  reinterpret_cast<ZandMotorConstraint*>(record)->coordinates[0].referenceSlot = partIndex;
}

void KyMotorConstraint::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandcCoordinateReset(&reinterpret_cast<ZandMotorConstraint*>(record)->coordinates[0]);
  ZandConstraintResetState(record);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
