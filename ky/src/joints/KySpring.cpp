/*
 * Models a spring between two attachment points as a locked distance coordinate, without adding an
 * equation. The lock position is the natural length, the lock compliance is the inverse of the
 * stiffness, and the lock damping is the damping. Accessors reach the coordinate through one
 * guarded lookup and do nothing, or return 0, when it fails. Changes wake the bodies.
 */
#include "Ky/joints/KySpring.h"

#include <cfloat>
#include <cmath>

#include "ZandBaseConstraint.h"
#include "ZandcCoordinate.h"
#include "ZandcSpringMotor.h"
#include "ZandcTypeTable.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KySpring, KyConstraint)

const int KySpring::kDistanceCoordinate = 0;

namespace {

// Stiffness as compliance: the largest double is rigid (0), 0 is free (the largest double).
double complianceOf(double stiffness) {
  // The two extremes are matched exactly and swapped, which avoids a division by zero and lets
  // getStiffness return them unchanged. Other values are inverted: 200 is stored as 0.005 and read
  // back as 1 / 0.005 = 200.
  if (stiffness == DBL_MAX) return 0.0;
  if (stiffness == 0.0) return DBL_MAX;
  return 1.0 / stiffness;
}

}  // namespace

KySpring::KySpring() : KyConstraint(ZandSpringCreate(getConstraintPool()), 2) { init(); }

KySpring::KySpring(KyPart* part0, KyPart* part1, double naturalLength, double stiffness, double damping)
    : KyConstraint(ZandSpringCreate(getConstraintPool()), 2) {
  init();
  setPart(0, part0);
  setPart(1, part1);
  setNaturalLength(naturalLength);
  setStiffness(stiffness);
  setDamping(damping);
  setPartAttachmentPositionRel(0, 0.0, 0.0, 0.0);
  setPartAttachmentPositionRel(1, 0.0, 0.0, 0.0);
}

KySpring::~KySpring() { enable(false); }

void KySpring::init() {
  if (!getZanConstraint()) return;
  addCoordinate(kDistanceCoordinate, "Distance");
}

ZandcCoordinate* KySpring::distance() const {
  const ZandBaseConstraint* record = getZanConstraint();
  // The type is checked as well as the pointer, so the coordinate of a record that is not a spring
  // is never touched.
  if (!record || record->core.innerType != kZandSpring) return nullptr;
  return ZandConstraintGetCoordinates(const_cast<ZandBaseConstraint*>(record));
}

void KySpring::setNaturalLength(double length) {
  ZandcCoordinate* c = distance();
  if (!c) return;
  c->lockPosition = length;
  enableBodies();
}

double KySpring::getNaturalLength() const {
  const ZandcCoordinate* c = distance();
  return c ? c->lockPosition : 0.0;
}

void KySpring::resetNaturalLength() {
  if (!distance()) return;
  double p0[3], p1[3];
  getPartAttachmentPosition(0, p0);
  getPartAttachmentPosition(1, p1);
  // The distance between the two attachment points becomes the new rest length: points (3, 4, 0)
  // and (0, 0, 0) give 5.
  const double d[3] = {p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]};
  setNaturalLength(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
}

// A new stiffness or damping moves what the spring carries: a load resting on it must feel it.
void KySpring::setStiffness(double stiffness) {
  ZandcCoordinate* c = distance();
  // An unchanged value returns early and so does not wake resting bodies.
  if (!c || c->lockCompliance == complianceOf(stiffness)) return;
  c->lockCompliance = complianceOf(stiffness);
  enableBodies();
}

double KySpring::getStiffness() const {
  const ZandcCoordinate* c = distance();
  if (!c) return 0.0;
  if (c->lockCompliance == 0.0) return DBL_MAX;
  if (c->lockCompliance == DBL_MAX) return 0.0;
  return 1.0 / c->lockCompliance;
}

void KySpring::setDamping(double damping) {
  ZandcCoordinate* c = distance();
  if (!c || c->lockDamping == damping) return;
  c->lockDamping = damping;
  enableBodies();
}

double KySpring::getDamping() const {
  const ZandcCoordinate* c = distance();
  return c ? c->lockDamping : 0.0;
}

double KySpring::getLength() const {
  const ZandcCoordinate* c = distance();
  // This is the length held in the coordinate, not one measured from the parts on the call.
  return c ? c->internalPosition : 0.0;
}

void KySpring::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record || record->core.innerType != kZandSpring) return;
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandcCoordinate* c = ZandConstraintGetCoordinates(record);
  ZandcCoordinateReset(c);
  // Kind and control are set after the coordinate's reset, so that it cannot undo them; together
  // they make the coordinate a spring.
  c->kind = kZandcCoordinateDistance;
  c->control = kZandcControlLocked;
  ZandConstraintResetState(record);
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

KyConstraintState* KySpring::createStateImpl() const {
  KySpringState* state = new KySpringState();
  // Only the natural length is saved; stiffness and damping are not part of the state.
  state->naturalLength = getNaturalLength();
  return state;
}

void KySpring::restoreStateImpl(KyConstraintState* state) {
  const KySpringState* own = dynamic_cast<const KySpringState*>(state);
  if (own) setNaturalLength(own->naturalLength);
}

}  // namespace Ky
