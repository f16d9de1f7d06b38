#include "ZandcConeDistanceJoints.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "ZancVec3.h"
#include "ZandcBuilder.h"
#include "ZandcRowWrite.h"
#include "ZandcTypeTable.h"

static_assert(sizeof(ZandConeConstraint) <= static_cast<size_t>(kZandConstraintUnionSize), "cone fits the pool");
static_assert(sizeof(ZandDistanceJointConstraint) <= static_cast<size_t>(kZandConstraintUnionSize),
              "distance joint fits the pool");
static_assert(sizeof(ZandDoubleHingeConstraint) <= static_cast<size_t>(kZandConstraintUnionSize),
              "double hinge fits the pool");

namespace {

using ZancVec3::cross3;
using ZancVec3::dot3;
using ZandcBuild::Build;
using ZandcBuild::column;
using ZandcBuild::CoordinateSetup;

constexpr double kPi = 3.14159265358979323846;

// The Jacobian rows of the link angle phi = atan2(d . a, d . b) with a and b turning with slot s.
void linkAngleJacobian(int32_t s, const double a[3], const double b[3], const double leverArms[][3],
                       const double d[3], double j0[6], double j1[6]) {
  const double ya = dot3(d, a);
  const double xb = dot3(d, b);
  const double den = ya * ya + xb * xb;
  if (!(den > 1e-14)) {
    // The link lies along the hinge axis: the angle has no rate to hold.
    for (int i = 0; i < 6; ++i) j0[i] = j1[i] = 0.0;
    return;
  }
  double g[3], r0[3], r1[3];
  for (int i = 0; i < 3; ++i) {
    g[i] = (xb * a[i] - ya * b[i]) / den;
    r0[i] = leverArms[0][i] - (s == 0 ? d[i] : 0.0);
    r1[i] = leverArms[1][i] + (s == 1 ? d[i] : 0.0);
  }
  ZandcRowWrite::alongDirection(g, r0, r1, j0, j1);
}

}  // namespace

extern "C" ZandBaseConstraint* ZandConeConstraintCreate(ZanPool* pool) {
  ZandBaseConstraint* record =
      ZandcBuild::createRecord(pool, kZandCone, ZandcBuildConeConstraintRows, 7, 2, nullptr, 0);
  if (record) ZandConeConstraintReset(record);
  return record;
}

extern "C" void ZandConeConstraintReset(ZandBaseConstraint* record) {
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandConeConstraint* cone = reinterpret_cast<ZandConeConstraint*>(record);
  cone->halfAngle = kPi;
  cone->cosHalfAngle = -1.0;
  ZandConstraintResetState(record);
}

extern "C" void ZandConeConstraintSetHalfAngle(ZandBaseConstraint* record, double theta) {
  ZandConeConstraint* cone = reinterpret_cast<ZandConeConstraint*>(record);
  cone->halfAngle = theta;
  cone->cosHalfAngle = std::cos(theta);
}

extern "C" ZandBaseConstraint* ZandDistanceJointCreate(ZanPool* pool) {
  ZandBaseConstraint* record =
      ZandcBuild::createRecord(pool, kZandDistanceJoint, ZandcBuildDistanceJointRows, 7, 2, nullptr, 0);
  if (!record) return nullptr;
  ZandDistanceJointConstraint* joint = reinterpret_cast<ZandDistanceJointConstraint*>(record);
  ZandcCoordinateInit(&joint->unused);
  joint->unused.kind = 0;
  joint->unused.axisIndex = 0;
  joint->unused.referenceSlot = 0;
  joint->distance = 0.0;
  ZandConstraintResetState(record);
  return record;
}

extern "C" ZandBaseConstraint* ZandDoubleHingeCreate(ZanPool* pool) {
  static const CoordinateSetup setup[3] = {
      {kZandcCoordinateDistance, 0, 0}, {kZandcCoordinateAngular, 0, 0}, {kZandcCoordinateAngular, 0, 1}};
  ZandBaseConstraint* record =
      ZandcBuild::createRecord(pool, kZandDoubleHinge, ZandcBuildDoubleHingeRows, 8, 2, setup, 3);
  if (record) ZandConstraintResetState(record);
  return record;
}

extern "C" double ZandcLinkAngleVelocity(const ZandcConstraint* core, const double u[3], double L,
                                         const double n[3]) {
  if (L < 1e-7) return 0.0;
  const double* v0 = core->bodyVelocities[0];
  const double* v1 = core->bodyVelocities[1];
  double dv[3];
  for (int i = 0; i < 3; ++i) dv[i] = (v1 ? v1[i] : 0.0) - (v0 ? v0[i] : 0.0);
  double c[3];
  cross3(dv, n, c);
  double rate = dot3(c, u) / L;
  if (v0) rate -= dot3(v0 + 4, u);
  return rate;
}

extern "C" double ZandcLinkAngleRate(const ZandcConstraint* core, int32_t referenceSlot, const double a[3],
                                     const double b[3], const double leverArms[][3], const double d[3]) {
  double j[2][6];
  linkAngleJacobian(referenceSlot, a, b, leverArms, d, j[0], j[1]);
  double rate = 0.0;
  for (int32_t slot = 0; slot < 2; ++slot) {
    const double* v = core->bodyVelocities[slot];
    if (!v) continue;
    rate += dot3(j[slot], v) + dot3(j[slot] + 3, v + 4);
  }
  return rate;
}

extern "C" int32_t ZandcAddLinkAngleRow(ZandcRowView* view, double** jacobians, int32_t row, int32_t referenceSlot,
                                        const double a[3], const double b[3], const double leverArms[][3],
                                        const double d[3]) {
  if (row < 0 || row >= view->rowBudget) return 0;
  double j0[6], j1[6];
  linkAngleJacobian(referenceSlot, a, b, leverArms, d, j0, j1);
  double* out0 = jacobians[0] + 6 * row;
  double* out1 = jacobians[1] + 6 * row;
  for (int i = 0; i < 6; ++i) {
    out0[i] = j0[i];
    out1[i] = j1[i];
  }
  constexpr uint32_t mask = kZandcRowLinear | kZandcRowAngular | kZandcRowPosition | kZandcRowVelocity;
  view->rowMode[row] = (view->rowMode[row] & ~mask) | kZandcRowAngular | kZandcRowPosition;
  return 1;
}

extern "C" int32_t ZandcBuildConeConstraintRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  Build b(rows, core);
  const ZandConeConstraint* cone = reinterpret_cast<const ZandConeConstraint*>(ZandcConstraintGetRecord(core));
  const double* x0 = column(b.frames[0], 0);
  const double* x1 = column(b.frames[1], 0);
  const double a = std::fmod(cone->halfAngle, kPi);
  // A negative half angle measures from the reversed axis.
  const double sg = a < 0.0 ? -1.0 : 1.0;
  const double cs = sg * dot3(x0, x1);
  const double ca = cs < -1.0 ? -1.0 : (cs > 1.0 ? 1.0 : cs);
  // The row holds g = |a| - angle >= 0. Its rate is that of x_0 . x_1 divided by the sine of the
  // angle, so the error and the Jacobian share units whatever the half angle.
  const double g = sg * a - std::acos(ca);
  const double sine = std::sqrt(1.0 - ca * ca);
  const double scale = sg / (sine > 1e-9 ? sine : 1e-9);
  double axis[3];
  cross3(x0, x1, axis);
  double rate = 0.0;
  if (const double* v0 = core->bodyVelocities[0]) rate += scale * dot3(v0 + 4, axis);
  if (const double* v1 = core->bodyVelocities[1]) rate -= scale * dot3(v1 + 4, axis);
  // A row once the cone is exceeded, or would be by the end of this step. Both compare with the
  // stored cosine, so an open cone (half angle pi, cosine -1) never draws one.
  const bool exceeded = cone->cosHalfAngle > cs;
  double ahead = std::acos(ca) - rate * k->timeStep;
  ahead = ahead < 0.0 ? 0.0 : (ahead > kPi ? kPi : ahead);
  int32_t n = 0;
  if ((exceeded || cone->cosHalfAngle > std::cos(ahead)) && ZandcAddDot1Row(&b.view, b.jacobians(), 0, x0, x1)) {
    for (int32_t slot = 0; slot < 2; ++slot)
      for (int i = 3; i < 6; ++i) b.jacobians()[slot][i] *= scale;
    if (exceeded) {
      b.view.phi[0] = g;
      b.view.velocityTerm[0] = 0.0;
    } else {
      // Still inside: the gap may close within the step but not be crossed.
      b.view.phi[0] = 0.0;
      b.view.velocityTerm[0] = -g * k->invTimeStep;
    }
    // A limit only pushes the axes back together.
    b.view.lower[0] = 0.0;
    b.view.upper[0] = DBL_MAX;
    b.warmStart(0, 1);
    n = 1;
  }
  return b.finish(rows, core, n, k);
}

extern "C" int32_t ZandcBuildDistanceJointRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  Build b(rows, core);
  const double distance =
      reinterpret_cast<const ZandDistanceJointConstraint*>(ZandcConstraintGetRecord(core))->distance;
  double d[3];
  b.separation(d);
  const double d2 = dot3(d, d);
  const double L = d2 > 0.0 ? std::sqrt(d2) : 0.0;
  // Slack, the rope still catches within the step the points' speed would take it taut: as across
  // a contact's gap, the points may close all of the slack, and no more. Caught a step late, a
  // load ran past the length by that step's travel and was thrown back.
  const double rate = L > 0.0 ? ZandcLinearAxisVelocity(core, d, b.leverArms) / L : 0.0;
  const bool taut = L - distance > 0.0;
  const bool tautWithinStep = !taut && L > 0.0 && L + rate * k->timeStep > distance;
  int32_t n = 0;
  if ((taut || tautWithinStep) && ZandcAddDistanceRow(&b.view, b.jacobians(), 0, d, b.leverArms, distance, 1)) {
    // A rope: it only pulls the points together.
    b.view.upper[0] = 0.0;
    if (tautWithinStep) b.view.rowMode[0] |= kZandcRowGap;
    b.warmStart(0, 1);
    n = 1;
  }
  return b.finish(rows, core, n, k);
}

extern "C" int32_t ZandcBuildDoubleHingeRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  Build b(rows, core);
  ZandcCoordinate* c = ZandcConstraintGetCoordinates(core);
  double d[3];
  b.separation(d);
  const double d2 = dot3(d, d);
  const double L = d2 > 0.0 ? std::sqrt(d2) : 0.0;
  ZandcCoordinate* length = &c[kZandDoubleHingeDistance];
  const double lengthVelocity = d2 > 1e-14 ? ZandcLinearAxisVelocity(core, d, b.leverArms) / L : 0.0;

  // Rows 0 and on are always the link's, so that the equations keep their rows; what they do
  // follows the distance coordinate's control, through the standard coordinate rows (a motor on
  // a limit may take a row of its own): free, the one row carries nothing (unless a limit acts).
  int32_t rowsWritten = 0;
  if (ZandcAddDistanceRow(&b.view, b.jacobians(), 0, d, b.leverArms, 0.0, 0)) {
    if (length->control != kZandcControlFree || length->limitState != kZandcLimitOff) {
      double j0[6], j1[6];
      std::memcpy(j0, b.jacobian(0, 0), sizeof(j0));
      std::memcpy(j1, b.jacobian(1, 0), sizeof(j1));
      rowsWritten = ZandcAddCoordinateRowsMeasured(&b.view, b.jacobians(), 0, length, k, L, lengthVelocity, j0, j1);
    } else {
      length->startPosition = length->internalPosition;
      length->internalPosition = L;
      length->velocity = lengthVelocity;
    }
    if (rowsWritten == 0) {
      length->firstRow = 0;
      length->ownMotorRow = 0;
      length->limitRowBefore = 0;
      b.view.phi[0] = 0.0;
      b.view.velocityTerm[0] = 0.0;
      b.view.lower[0] = 0.0;
      b.view.upper[0] = 0.0;
      b.view.epsilon[0] = 0.0;
      b.view.gamma[0] = 0.0;
      b.view.rowMode[0] |= kZandcRowControlled;
      rowsWritten = 1;
    }
  }
  const int32_t linkRows = rowsWritten;
  const double* x0 = column(b.frames[0], 0);
  const double* y0 = column(b.frames[0], 1);
  const double* z0 = column(b.frames[0], 2);
  const double* x1 = column(b.frames[1], 0);
  const double* y1 = column(b.frames[1], 1);
  const double* z1 = column(b.frames[1], 2);
  rowsWritten += ZandcAddDot2Row(&b.view, b.jacobians(), linkRows, d, x0, b.leverArms, 0);
  rowsWritten += ZandcAddDot1Row(&b.view, b.jacobians(), linkRows + 1, y0, x1);
  rowsWritten += ZandcAddDot1Row(&b.view, b.jacobians(), linkRows + 2, z0, x1);
  // A motor's own row beside its limit starts cold, as on every joint.
  b.warmStart(0, 1);
  b.warmStart(linkRows, linkRows + 3);
  int32_t r = rowsWritten;

  // The link angle about x_0 in frame 0 (torsion) and about x_1 in frame 1 (wheel).
  double j0[6], j1[6];
  ZandcCoordinate* torsion = &c[kZandDoubleHingeTorsion];
  {
    const double angle = ZandcUnwrapAngle(torsion->internalPosition, d, y0, z0);
    // The rate of the angle itself: the hinge points move with their parts' turns too.
    const double velocity = ZandcLinkAngleRate(core, 0, z0, y0, b.leverArms, d);
    linkAngleJacobian(0, z0, y0, b.leverArms, d, j0, j1);
    r += ZandcAddCoordinateRowsMeasured(&b.view, b.jacobians(), r, torsion, k, angle, velocity, j0, j1);
  }
  ZandcCoordinate* wheel = &c[kZandDoubleHingeWheel];
  {
    const double angle = ZandcUnwrapAngle(wheel->internalPosition, d, y1, z1);
    // The link's turn less part 1's, not part 0's turn less part 1's: the two differ whenever
    // the torsion moves.
    const double velocity = ZandcLinkAngleRate(core, 1, z1, y1, b.leverArms, d);
    linkAngleJacobian(1, z1, y1, b.leverArms, d, j0, j1);
    r += ZandcAddCoordinateRowsMeasured(&b.view, b.jacobians(), r, wheel, k, angle, velocity, j0, j1);
  }
  return b.finish(rows, core, r, k);
}
