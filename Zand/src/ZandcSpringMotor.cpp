/*
 * Creates the spring and motor records, which have one coordinate each, and writes their rows for
 * a step. Both creators go through createOneCoordinate, which hands back a reset record that is
 * not linked into the world. The spring's builder measures the distance between the attachment
 * points itself and passes it on with its rate, while the motor's leaves its coordinate to
 * Build::addCoordinates. Either way the row count ends in Build::finish.
 */
#include "ZandcSpringMotor.h"

#include <cfloat>
#include <cmath>

#include "ZancVec3.h"
#include "ZandcBuilder.h"
#include "ZandcRowWrite.h"
#include "ZandcTypeTable.h"

static_assert(sizeof(ZandSpringConstraint) <= static_cast<size_t>(kZandConstraintUnionSize), "spring fits the pool");
static_assert(sizeof(ZandMotorConstraint) <= static_cast<size_t>(kZandConstraintUnionSize), "motor fits the pool");

namespace {

using ZancVec3::dot3;
using ZandcBuild::Build;

ZandBaseConstraint* createOneCoordinate(ZanPool* pool, int32_t type, ZandcRowBuilder builder, int32_t maximumRows,
                                        int32_t kind) {
  const ZandcBuild::CoordinateSetup setup = {kind, type == kZandSpring ? -1 : 0, 0};
  ZandBaseConstraint* record = ZandcBuild::createRecord(pool, type, builder, maximumRows, 2, &setup, 1);
  if (!record) return nullptr;
  // A record that comes back linked is taken out of the world before its control and state are
  // set.
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandcCoordinate* c = ZandConstraintGetCoordinates(record);
  if (type == kZandSpring) c->control = kZandcControlLocked;
  ZandConstraintResetState(record);
  return record;
}

}  // namespace

extern "C" ZandBaseConstraint* ZandSpringCreate(ZanPool* pool) {
  return createOneCoordinate(pool, kZandSpring, ZandcBuildSpringRows, 7, kZandcCoordinateDistance);
}

extern "C" ZandBaseConstraint* ZandMotorConstraintCreate(ZanPool* pool) {
  return createOneCoordinate(pool, kZandMotor, ZandcBuildMotorConstraintRows, 2, kZandcCoordinateAngular);
}

extern "C" int32_t ZandcBuildSpringRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  Build b(rows, core);
  ZandcCoordinate* c = ZandcConstraintGetCoordinates(core);
  double d[3];
  b.separation(d);
  const double length = std::sqrt(dot3(d, d));
  double u[3] = {1.0, 0.0, 0.0};
  // Coinciding points have no direction, so u keeps the x axis and nothing is divided by zero; d =
  // (0, 3, 4) gives length 5 and u = (0, 0.6, 0.8).
  if (length > 0.0) {
    for (int i = 0; i < 3; ++i) u[i] = d[i] / length;
  }
  const double velocity = ZandcLinearAxisVelocity(core, u, b.leverArms);
  c->firstRow = 0;
  // An infinite compliance (a stiffness of 0) is a free spring, whichever way it is written.
  const double compliance = c->lockCompliance;
  // Derived anew in each build, so a control set elsewhere on a spring does not last; a compliance
  // below DBL_MAX, 0 included, gives a lock.
  c->control = compliance == DBL_MAX || compliance == HUGE_VAL ? kZandcControlFree : kZandcControlLocked;
  int32_t n = 0;
  if (c->control == kZandcControlFree && c->limitState == kZandcLimitOff) {
    // No row, but the length is still measured for the host.
    c->startPosition = c->internalPosition;
    // startPosition has taken the old length by now; storing the new one first would lose it.
    c->internalPosition = length;
    c->velocity = velocity;
  } else {
    // The standard rows of a coordinate, so that a spring meets its limit as a lock does.
    double j0[6], j1[6];
    ZandcRowWrite::alongDirection(u, b.leverArms[0], b.leverArms[1], j0, j1);
    n = ZandcAddCoordinateRowsMeasured(&b.view, b.jacobians(), 0, c, k, length, velocity, j0, j1);
  }
  return b.finish(rows, core, n, k);
}

extern "C" int32_t ZandcBuildMotorConstraintRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  Build b(rows, core);
  // Free and without limits the coordinate writes nothing (ZandcAddCoordinateRows skips it).
  return b.finish(rows, core, b.addCoordinates(core, 0, 1, k), k);
}
