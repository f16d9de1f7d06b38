#include "ZandcWinches.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Ky/drives/KyDoubleWinch.h"
#include "KyPlatform/KyLog.h"
#include "ZancVec3.h"
#include "ZandBody.h"
#include "ZandcBuilder.h"
#include "ZandcGears.h"
#include "ZandcTypeTable.h"

static_assert(sizeof(ZandWinchConstraint) <= static_cast<size_t>(kZandConstraintUnionSize), "winch fits the pool");
static_assert(sizeof(ZandDoubleWinchConstraint) <= static_cast<size_t>(kZandConstraintUnionSize),
              "double winch fits the pool");

namespace {

// How far short of its ends' distance a line may be measured and still count as taut: a line
// carrying a load is held stretched by the solver's tolerance, not exactly at its length.
constexpr double kTautTolerance = 1e-6;

// Whether a line's row pulled in the last step: beyond the rounding an iterative solver leaves
// on a row that let go (N).
bool pulled(const ZandcConstraint* core) { return core->rowForces[0] < -1e-9; }

using ZancVec3::cross3;
using ZancVec3::dot3;
using ZandcBuild::Build;
using ZandcBuild::column;

// The drum angle (or displacement) relative to its reference, negated: paying out is positive.
// `turn` is the angle the drum's rate turned it since the last measure: beyond a quarter turn the
// angle is the one it predicts, whole turns included, rather than the nearest.
double drumPosition(const ZandWinchConstraint* w, const double frames[][16], double turn = 0.0) {
  const double* a0 = column(frames[0], 0);
  if (w->motionKind == kZandMotionLinear) {
    const double d[3] = {frames[0][12] - frames[3][12], frames[0][13] - frames[3][13], frames[0][14] - frames[3][14]};
    return -dot3(a0, d);
  }
  const double previous = -w->drumPosition;
  double angle = ZandcUnwrapAngle(previous, column(frames[3], 2), column(frames[0], 2), column(frames[0], 1));
  // A drum standing where it was last measured (measured again, or by the host before the
  // step) has not turned, whatever its rate.
  if (std::fabs(turn) > 0.5 * M_PI && std::fabs(angle - previous) > 1e-9) {
    const double predicted = previous + turn;
    angle = predicted + std::remainder(angle - predicted, 2.0 * M_PI);
  }
  return -angle;
}

// How far the drum turned about its axis relative to its reference over the last step, from the
// rates the step starts with.
double drumTurn(const ZandcConstraint* core, const double* a0, double h) {
  const double* v0 = core->solverBodies[0] ? core->bodyVelocities[0] : nullptr;
  const double* v3 = core->solverBodies[3] ? core->bodyVelocities[3] : nullptr;
  return ((v0 ? dot3(a0, v0 + 4) : 0.0) - (v3 ? dot3(a0, v3 + 4) : 0.0)) * h;
}

// A drum the build measures: one the solver turns, or one held still or moved by the host (or
// none, the world). The winding rate pays the line out whatever holds the drum; only a
// sleeping drum is left to the kinematic update.
bool drumMeasured(const ZandcConstraint* core) {
  const ZandBody* drum = ZandcConstraintGetRecord(const_cast<ZandcConstraint*>(core))->bodies[0];
  return core->solverBodies[0] || !drum || drum->controlFlags != 0;
}

// A positional line held at a limit: the reference is brought back to the limit, so the length
// answers a reversed drum or differential at once instead of first winding back what the
// differential ran on past the end.
void rebaseAtLimit(ZandWinchConstraint* w) {
  if (w->positional && w->ratio != 0.0)
    w->differentialReferencePosition = w->distance / w->ratio - w->drumPosition;
}

// The pulley's centre and axis in the world.
void pulley(const ZandBaseConstraint* record, int32_t s, double centre[3], double axis[3]) {
  const double* f = record->core.attachmentFrames[s];
  ZandBodyTransformPointToWorld(record->bodies[s], f + 12, nullptr, centre);
  ZandBodyTransformAxisToWorld(record->bodies[s], f, nullptr, axis);
}

}  // namespace

extern "C" ZandBaseConstraint* ZandWinchCreate(ZanPool* pool) {
  ZandBaseConstraint* record = ZandcBuild::createRecord(pool, kZandWinch, ZandcBuildWinchRows, 2, 4, nullptr, 0);
  if (!record) return nullptr;
  record->kinematicUpdate = ZandWinchUpdateKinematics;
  ZandWinchReset(record);
  return record;
}

extern "C" ZandBaseConstraint* ZandDoubleWinchCreate(ZanPool* pool) {
  ZandBaseConstraint* record =
      ZandcBuild::createRecord(pool, kZandDoubleWinch, ZandcBuildDoubleWinchRows, 1, 2, nullptr, 0);
  if (!record) return nullptr;
  record->kinematicUpdate = ZandDoubleWinchUpdateKinematics;
  ZandDoubleWinchReset(record);
  return record;
}

extern "C" void ZandWinchReset(ZandBaseConstraint* record) {
  ZandWinchConstraint* w = reinterpret_cast<ZandWinchConstraint*>(record);
  w->ratio = 1.0;
  w->maximumTorque = DBL_MAX;
  w->minimumTorque = 0.0;
  w->differential = 0.0;
  w->positional = 1;
  w->drumPosition = 0.0;
  w->differentialReferencePosition = 0.0;
  w->positionOffsetMeanLifeTime = 1.0 / 6.0;
  w->distance = 0.0;
  w->minimumDistance = 0.0;
  w->maximumDistance = DBL_MAX;
  w->integrationScale = 1.0;
  w->motionKind = kZandMotionAngular;
  w->referenceFrameSlot = 0;
  w->builtSetLength = 0.0;
  ZandConstraintResetState(record);
}

extern "C" void ZandDoubleWinchReset(ZandBaseConstraint* record) {
  ZandDoubleWinchConstraint* w = reinterpret_cast<ZandDoubleWinchConstraint*>(record);
  w->radii[0] = w->radii[1] = 1.0;
  w->lineCount = 1.0;
  w->maximumForce = DBL_MAX;
  w->minimumForce = 0.0;
  w->lineVelocity = 0.0;
  w->lineLength = 0.0;
  w->minimumLineLength = 0.0;
  w->maximumLineLength = DBL_MAX;
  w->considerPulleyLinearVelocity = 1;
  for (auto& a : w->lineAttachments)
    for (double& c : a) c = 0.0;
  w->builtLineLength = 0.0;
  ZandConstraintResetState(record);
}

namespace {

void updateWinchKinematics(ZandBaseConstraint* record, double h) {
  ZandWinchConstraint* w = reinterpret_cast<ZandWinchConstraint*>(record);
  if (w->positional) w->differentialReferencePosition += h * w->differential;
  const ZandBody* drum = record->bodies[0];
  if (w->ratio == 0.0) return;
  const double before = w->distance;
  // In rate mode the differential's share of the length moves here, every step; the row build
  // adds the drum's own rate while the drum is awake.
  if (!w->positional) w->distance += w->differential * w->ratio * h * w->integrationScale;
  // A sleeping drum builds no rows, so the length would stop following the differential: a slack
  // line at rest would pay out only until it fell asleep. The drum stands still, so its last
  // measured position holds.
  // An awake drum's rows set the length. A held drum's rows may not be built (what hangs on it
  // sleeps): it is measured here, as its rows would.
  const bool held = !drum || drum->controlFlags != 0;
  if (!held && drum->stillCounter != -1) return;
  double frames[kZandConstraintMaxBodies][16];
  ZandcComputeWorldFrames(&record->core, frames);
  if (held && w->positional) w->drumPosition = drumPosition(w, frames);
  if (w->positional) w->distance = (w->drumPosition + w->differentialReferencePosition) * w->ratio;
  if (w->distance < w->minimumDistance || w->distance > w->maximumDistance) {
    w->distance = w->distance < w->minimumDistance ? w->minimumDistance : w->maximumDistance;
    rebaseAtLimit(w);
  }
  if (w->distance == before) return;
  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = frames[1][12 + i] - frames[2][12 + i];
  const double apart = std::sqrt(dot3(d, d));
  if (w->distance < before) {
    // Reeling in: once the line is shorter than its ends are apart, it must pull them awake.
    if (apart <= w->distance) return;
  } else if (apart < before - kTautTolerance) {
    // Paying out a slack line: nothing hangs on it.
    return;
  }
  // Paying out a taut line lets down what hangs on it, as a moving lock carries its bodies.
  for (int32_t s = 0; s < 4; ++s) {
    ZandBody* body = record->bodies[s];
    if (body && body->controlFlags == 0 && body->stillCounter == -1) ZandBodyWake(body, 1);
  }
}

}  // namespace

extern "C" void ZandWinchUpdateKinematics(ZandBaseConstraint* record, double h) {
  ZandWinchConstraint* w = reinterpret_cast<ZandWinchConstraint*>(record);
  // What the update moves the length by is no host's doing.
  const double before = ZandWinchSetLength(w);
  updateWinchKinematics(record, h);
  w->builtSetLength += ZandWinchSetLength(w) - before;
}

extern "C" void ZandcWinchResetDifferentialPosition(ZandcConstraint* core) {
  if (drumMeasured(core)) ZandcWinchMeasureDrum(core);
}

extern "C" void ZandcWinchMeasureDrum(ZandcConstraint* core) {
  double frames[kZandConstraintMaxBodies][16];
  ZandcComputeWorldFrames(core, frames);
  ZandWinchConstraint* w = reinterpret_cast<ZandWinchConstraint*>(ZandcConstraintGetRecord(core));
  w->drumPosition = drumPosition(w, frames);
}

extern "C" void ZandDoubleWinchUpdateLineAttachment(ZandBaseConstraint* record) {
  ZandDoubleWinchConstraint* w = reinterpret_cast<ZandDoubleWinchConstraint*>(record);
  double c[2][3], a[2][3];
  for (int32_t s = 0; s < 2; ++s) {
    pulley(record, s, c[s], a[s]);
    for (int i = 0; i < 3; ++i) w->lineAttachments[s][i] = c[s][i];
  }
  const int32_t passes = Ky::KyDoubleWinch::getLineAttachmentPositionAccuracy();
  for (int32_t pass = 0; pass < passes; ++pass) {
    double u[3];
    for (int i = 0; i < 3; ++i) u[i] = w->lineAttachments[0][i] - w->lineAttachments[1][i];
    ZancVec3Normalize(u);
    for (int32_t s = 0; s < 2; ++s) {
      double t[3];
      cross3(a[s], u, t);
      const double length = std::sqrt(dot3(t, t));
      if (length <= 1e-14) {
        Ky::LogDebug(
            "ZandDoubleWinchUpdateLineAttachment: cannot update line attachment which are parallel to a pulley's "
            "rotation axis.\n");
        return;
      }
      for (int i = 0; i < 3; ++i) w->lineAttachments[s][i] = c[s][i] + w->radii[s] * t[i] / length;
    }
  }
}

extern "C" void ZandDoubleWinchUpdateKinematics(ZandBaseConstraint* record, double h) {
  ZandDoubleWinchConstraint* w = reinterpret_cast<ZandDoubleWinchConstraint*>(record);
  ZandDoubleWinchUpdateLineAttachment(record);
  double u[3];
  for (int i = 0; i < 3; ++i) u[i] = w->lineAttachments[0][i] - w->lineAttachments[1][i];
  const double l = std::sqrt(dot3(u, u));
  ZancVec3Normalize(u);
  // The pulleys' angular velocities, local to this update.
  double omega[2][3] = {}, axis[2][3], centre[3];
  const ZandsBody* solver[2] = {};
  for (int32_t s = 0; s < 2; ++s) {
    pulley(record, s, centre, axis[s]);
    if (record->bodies[s]) {
      solver[s] = &record->bodies[s]->solver;
      for (int i = 0; i < 3; ++i) omega[s][i] = solver[s]->velocity[4 + i];
    }
  }
  if (w->considerPulleyLinearVelocity && l > 1e-7) {
    double dv[3], da[3];
    for (int i = 0; i < 3; ++i) {
      dv[i] = (solver[0] ? solver[0]->velocity[i] : 0.0) - (solver[1] ? solver[1]->velocity[i] : 0.0);
      da[i] = (solver[0] ? solver[0]->acceleration[i] : 0.0) - (solver[1] ? solver[1]->acceleration[i] : 0.0);
    }
    if (std::sqrt(dot3(dv, dv)) > 1e-7 || std::sqrt(dot3(da, da)) > 1e-7) {
      double vm[3];
      for (int i = 0; i < 3; ++i) vm[i] = dv[i] + 0.5 * h * da[i];
      if (std::sqrt(dot3(vm, vm)) > 1e-7) {
        // The line turns as the pulleys move apart sideways; the pulleys roll along with it.
        double q[3];
        cross3(vm, u, q);
        for (double& x : q) x /= l;
        for (int32_t s = 0; s < 2; ++s) {
          double dir[3] = {omega[s][0], omega[s][1], omega[s][2]};
          if (std::sqrt(dot3(dir, dir)) <= 1e-7) {
            for (int i = 0; i < 3; ++i) dir[i] = axis[s][i];
          }
          ZancVec3Normalize(dir);
          const double along = dot3(q, dir);
          for (int i = 0; i < 3; ++i) omega[s][i] += along * dir[i];
        }
      }
    }
  }
  const double rim0 = dot3(omega[0], axis[0]) * w->radii[0];
  const double rim1 = dot3(omega[1], axis[1]) * w->radii[1];
  // The line length counts every strand: what the pulleys and the reel pay out adds to it whole,
  // and the pulleys part by that over the strand count.
  const double feed = (rim0 + w->lineVelocity - rim1) * h;
  const double before = w->lineLength;
  w->lineLength += feed;
  if (w->lineLength > w->maximumLineLength) w->lineLength = w->maximumLineLength;
  else if (w->lineLength < w->minimumLineLength) w->lineLength = w->minimumLineLength;
  // What the pulleys and the set speed pay out is no host's doing.
  w->builtLineLength += w->lineLength - before;
  // Sleeping pulleys build no rows: a line paid out or reeled in by its set speed wakes them
  // while it is taut (the shorter of its lengths no longer than the strands between the pulleys),
  // as a moving lock does, or what hangs on it would stay put and jump when woken.
  if (w->lineVelocity == 0.0 || w->lineLength == before) return;
  const double strands = l * w->lineCount;
  if (strands < std::min(before, w->lineLength) - kTautTolerance) return;
  for (int32_t s = 0; s < 2; ++s) {
    ZandBody* body = record->bodies[s];
    if (body && body->controlFlags == 0 && body->stillCounter == -1) ZandBodyWake(body, 1);
  }
}

extern "C" int32_t ZandcBuildWinchRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  ZandWinchConstraint* w = reinterpret_cast<ZandWinchConstraint*>(ZandcConstraintGetRecord(core));
  Build b(rows, core);
  if (!b.allowed(0)) return 0;
  const double* a0 = column(b.frames[0], 0);
  const double* a3 = column(b.frames[3], 0);
  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = b.frames[1][12 + i] - b.frames[2][12 + i];
  const double upper = w->minimumTorque;
  int32_t atLimit = 0;  // -1 at the minimum length, 1 at the maximum
  // The length's own rate, beyond the drum's that the drum terms carry: the differential, which
  // the kinematic update has already added for this step (to the reference, or to the length).
  double travel = 0.0;
  // How far the host lengthened the line since the last step.
  const double lengthened = ZandWinchSetLength(w) - w->builtSetLength;
  // The length moves once a step, at the placement that registers the row.
  if (w->ratio != 0.0 && drumMeasured(core) && core->placements == 0) {
    if (w->positional) {
      w->drumPosition = drumPosition(w, b.frames, drumTurn(core, a0, k->timeStep));
      w->distance = (w->drumPosition + w->differentialReferencePosition) * w->ratio;
      travel = w->differential * w->ratio;
    } else {
      const int32_t offset = w->motionKind == kZandMotionLinear ? 0 : 4;
      const double* v0 = core->bodyVelocities[0];
      double rate = v0 ? dot3(a0, v0 + offset) : 0.0;
      const double* v3 = core->bodyVelocities[3];
      if (core->solverBodies[3] && v3) {
        const int32_t s = w->referenceFrameSlot >= 0 && w->referenceFrameSlot < 4 ? w->referenceFrameSlot : 0;
        rate -= dot3(column(b.frames[s], 0), v3 + offset);
      }
      // The differential's share was added by the kinematic update.
      w->distance -= rate * w->ratio * k->timeStep * w->integrationScale;
      travel = w->differential * w->ratio * w->integrationScale;
    }
    if (w->distance < w->minimumDistance) {
      w->distance = w->minimumDistance;
      atLimit = -1;
    } else if (w->distance > w->maximumDistance) {
      // At its longest the line still only pulls: the drum's stop (row 1) holds the drum, and the
      // line must not hold down a load that something else lifts.
      w->distance = w->maximumDistance;
      atLimit = 1;
    }
    if (atLimit != 0) rebaseAtLimit(w);
  }
  if (core->placements == 0) w->builtSetLength = ZandWinchSetLength(w);
  // The line between slots 1 and 2.
  double* line[2] = {b.jacobian(1, 0), b.jacobian(2, 0)};
  const double levers[2][3] = {{b.leverArms[1][0], b.leverArms[1][1], b.leverArms[1][2]},
                               {b.leverArms[2][0], b.leverArms[2][1], b.leverArms[2][2]}};
  ZandcAddDistanceRow(&b.view, line, 0, d, levers, w->distance, 1);
  if (atLimit == 0 && !(travel == 0.0)) {
    // As the lock rows do: the error from the length at the step's start, the differential as
    // the rate. Against the moved length alone, the line would trail its target by a few steps
    // of travel wherever the row's damping relaxes the error over a few steps.
    b.view.phi[0] += travel * k->timeStep;
    b.view.velocityTerm[0] = travel;
  }
  b.view.lower[0] = -w->maximumTorque;
  b.view.upper[0] = upper;
  // Slack, a line that only pulls is a gap, as a rope's: its ends may close all of the slack
  // within the step and no more. Relaxed as an error instead, the line pulled a load falling
  // behind a fast pay-out while still slack by centimetres. A line that pulled in the last step
  // is taut: its error then is the solver's give, which an iterative solver leaves either way;
  // unless the host lengthened it since by more than that give, which it then falls through.
  if (b.view.phi[0] < 0.0 && upper <= 0.0 && (!pulled(core) || lengthened > kTautTolerance))
    b.view.rowMode[0] |= kZandcRowGap;
  const int32_t offset = w->motionKind == kZandMotionLinear ? 0 : 3;
  for (int i = 0; i < 3; ++i) {
    b.jacobian(0, 0)[offset + i] += w->ratio * a0[i];
    b.jacobian(3, 0)[offset + i] -= w->ratio * a3[i];
  }
  b.warmStart(0, 1);
  int32_t n = 1;
  if (atLimit != 0 && b.allowed(1)) {
    // The drum stops at the line's end.
    for (int i = 0; i < 3; ++i) {
      b.jacobian(0, 1)[offset + i] = a0[i];
      b.jacobian(3, 1)[offset + i] = -a3[i];
    }
    b.view.phi[1] = 0.0;
    b.view.velocityTerm[1] = 0.0;
    if (atLimit < 0) {
      b.view.lower[1] = -w->maximumTorque;
      b.view.upper[1] = 0.0;
    } else {
      b.view.lower[1] = 0.0;
      b.view.upper[1] = w->maximumTorque > w->minimumTorque ? w->maximumTorque : w->minimumTorque;
    }
    b.view.rowMode[1] = 0;
    n = 2;
  }
  return ZandcCommitRows(rows, core, &b.view, n, k);
}

extern "C" int32_t ZandcBuildDoubleWinchRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  ZandDoubleWinchConstraint* w = reinterpret_cast<ZandDoubleWinchConstraint*>(ZandcConstraintGetRecord(core));
  Build b(rows, core);
  if (!b.allowed(0)) return 0;
  // How far the host lengthened each strand since the last step.
  const double lengthened = (w->lineLength - w->builtLineLength) / w->lineCount;
  if (core->placements == 0) w->builtLineLength = w->lineLength;
  double d[3], levers[2][3];
  // A pulley's rim feeds its turn into all the strands: turning, it parts the pulleys by its
  // share over the strand count, and the row's pull, all the strands', turns it by one strand's
  // tension. So the rim's part of each lever counts over the strand count.
  double shared = 1.0 - 1.0 / w->lineCount;
  // At a limit the line has no more to give or take: pulleys turning on past it feed the strands
  // nothing, and the line holds its limit between its tangent points. Coupled to the rims, the
  // line let a pulley driven on past the limit carry the load past it until the row's error
  // correction matched the rims' speed, some six steps of their travel.
  double feed = 0.0;  // what the rims pay out, from their turning as the step starts
  for (int32_t s = 0; s < 2; ++s) {
    const double* v = core->bodyVelocities[s];
    if (v) feed += (s == 0 ? 1.0 : -1.0) * dot3(v + 4, column(b.frames[s], 0)) * w->radii[s];
  }
  const bool rimsHeld =
      (feed > 0.0 && w->lineLength >= w->maximumLineLength) || (feed < 0.0 && w->lineLength <= w->minimumLineLength);
  if (rimsHeld) shared = 1.0;
  for (int32_t s = 0; s < 2; ++s) {
    const double* t = core->bodyTransforms[s];
    for (int i = 0; i < 3; ++i) {
      const double rim = w->lineAttachments[s][i] - b.frames[s][12 + i];
      levers[s][i] = w->lineAttachments[s][i] - (t ? t[12 + i] : 0.0) - shared * rim;
    }
  }
  for (int i = 0; i < 3; ++i) d[i] = w->lineAttachments[0][i] - w->lineAttachments[1][i];
  ZandcAddDistanceRow(&b.view, b.jacobians(), 0, d, levers, 0.0, 0);
  b.view.lower[0] = -w->maximumForce;
  b.view.upper[0] = -w->minimumForce;
  // The kinematic update has already paid the step's line out; as the lock rows do, the row
  // takes its error from the length the set rate started the step at, or the rate would count
  // twice and the pulleys would end each step a step's travel ahead of the line. Held at a limit,
  // the set rate moves the line no further: driven on, the pulleys settled past the limit by a
  // few steps of travel.
  const bool held = (w->lineVelocity > 0.0 && w->lineLength >= w->maximumLineLength) ||
                    (w->lineVelocity < 0.0 && w->lineLength <= w->minimumLineLength);
  const double speed = held ? 0.0 : w->lineVelocity;
  b.view.velocityTerm[0] = speed / w->lineCount;
  b.view.phi[0] = std::sqrt(dot3(d, d)) - (w->lineLength - speed * k->timeStep) / w->lineCount;
  // Slack, as the winch's line: a gap its ends may close whole within the step, unless the line
  // pulled in the last step and its error is the solver's give (the host not having lengthened
  // it since by more).
  if (b.view.phi[0] < 0.0 && b.view.upper[0] <= 0.0 && (!pulled(core) || lengthened > kTautTolerance))
    b.view.rowMode[0] |= kZandcRowGap;
  return ZandcCommitRows(rows, core, &b.view, 1, k);
}
