#include "ZandcGears.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "ZancVec3.h"
#include "ZandBody.h"
#include "ZandWorld.h"
#include "ZandcBuilder.h"
#include "ZandcTypeTable.h"

static_assert(sizeof(ZandGearRatioConstraint) <= static_cast<size_t>(kZandConstraintUnionSize),
              "gear ratio fits the pool");
static_assert(sizeof(ZandScrewJointConstraint) <= static_cast<size_t>(kZandConstraintUnionSize),
              "screw joint fits the pool");
static_assert(sizeof(ZandDifferentialConstraint) <= static_cast<size_t>(kZandConstraintUnionSize),
              "differential fits the pool");
static_assert(sizeof(ZandSumDistanceConstraint) <= static_cast<size_t>(kZandConstraintUnionSize),
              "sum of distances fits the pool");

namespace {

using ZancVec3::cross3;
using ZancVec3::dot3;
using ZandcBuild::Build;
using ZandcBuild::column;


template <typename T>
T* typed(ZandcConstraint* core) {
  return reinterpret_cast<T*>(ZandcConstraintGetRecord(core));
}

ZandBaseConstraint* createCoupling(ZanPool* pool, int32_t type, ZandcRowBuilder builder, int32_t bodies,
                                   ZandConstraintKinematicUpdate update) {
  ZandBaseConstraint* record = ZandcBuild::createRecord(pool, type, builder, 1, bodies, nullptr, 0);
  if (record && update) record->kinematicUpdate = update;
  return record;
}

// Adds w a at the motion kind's offset of slot s's row; a linear side also turns the lever arm.
void addSideTerm(Build& b, int32_t s, int32_t kind, const double a[3], double w, int32_t row = 0) {
  double* j = b.jacobian(s, row);
  const int32_t offset = kind == kZandMotionLinear ? 0 : 3;
  for (int i = 0; i < 3; ++i) j[offset + i] += w * a[i];
  if (kind == kZandMotionLinear) {
    double c[3];
    cross3(b.leverArms[s], a, c);
    for (int i = 0; i < 3; ++i) j[3 + i] += w * c[i];
  }
}

// Minus-side term of a side measured relative to reference slot `ref`. A travel is measured along
// an axis that the reference carries, so the reference's term acts at the gear's attachment point
// `gear`: the row is then the rate of the travel on a reference that turns, and the two parts feel
// one line of action, with no moment from the gap between the attachments.
void addReferenceTerm(Build& b, int32_t ref, int32_t gear, int32_t kind, const double a[3], double w) {
  if (kind != kZandMotionLinear) {
    addSideTerm(b, ref, kind, a, w);
    return;
  }
  double* j = b.jacobian(ref, 0);
  double r[3], c[3];
  for (int i = 0; i < 3; ++i) r[i] = b.leverArms[ref][i] + b.frames[gear][12 + i] - b.frames[ref][12 + i];
  cross3(r, a, c);
  for (int i = 0; i < 3; ++i) {
    j[i] += w * a[i];
    j[3 + i] += w * c[i];
  }
}

inline int32_t validSlot(int32_t s, int32_t fallback) { return s >= 0 && s < kZandConstraintMaxBodies ? s : fallback; }

void linearVelocity(const ZandcConstraint* core, int32_t s, double v[3]) {
  const ZandsBody* body = core->solverBodies[s];
  const double* velocity = core->bodyVelocities[s];
  for (int i = 0; i < 3; ++i) v[i] = body && velocity ? velocity[i] : 0.0;
}

// Whether the gear's row ended the last solve on a finite bound: it slipped, and what it slipped
// is no drift to win back.
bool slippedAtBound(const ZandGearRatioConstraint* g, const ZandcConstraint* core) {
  const double f = core->rowForces[0];
  const double tolerance = 1e-9 * std::fabs(f);
  return (g->maximumTorque < DBL_MAX && f >= g->maximumTorque - tolerance) ||
         (g->minimumTorque > -DBL_MAX && f <= g->minimumTorque + tolerance);
}

// Velocity mode holds first + ratio x second on the path that its velocity relation integrates:
// what the steps drift off it (a travel on a turning reference moves at second order, and the
// integration adds its own) becomes the row's position error, in step with the joints that the
// gear couples, which correct the same drift in their own errors. A gear that only held the
// velocity would fight those corrections, with all its force where both joints are locked.
double heldDrift(ZandGearRatioConstraint* g, ZandcConstraint* core, const double frames[][16], double h) {
  // Only the step's last placement registers its row: the hold advances once a step.
  if (core->placements != 0) return g->heldError;
  double p[2] = {g->heldPositions[0], g->heldPositions[1]};
  ZandcGearSidePosition(frames, &p[0], 0, 2, g->motionKinds[0], core, h);
  ZandcGearSidePosition(frames, &p[1], 1, 3, g->motionKinds[1], core, h);
  if (g->held && !slippedAtBound(g, core))
    g->heldError += (p[0] - g->heldPositions[0]) + g->ratio * (p[1] - g->heldPositions[1]) - h * g->heldDifferential;
  else
    g->heldError = 0.0;
  g->heldPositions[0] = p[0];
  g->heldPositions[1] = p[1];
  g->heldDifferential = g->differential;
  g->held = 1;
  return g->heldError;
}

}  // namespace

// Creation and reset.

extern "C" ZandBaseConstraint* ZandGearRatioCreate(ZanPool* pool) {
  ZandBaseConstraint* record =
      createCoupling(pool, kZandGearRatio, ZandcBuildGearRatioRows, 4, ZandGearRatioUpdateKinematics);
  if (!record) return nullptr;
  record->bodyChanged = ZandGearRatioOnBodyChanged;
  ZandGearRatioReset(record);
  return record;
}

extern "C" ZandBaseConstraint* ZandScrewJointCreate(ZanPool* pool) {
  ZandBaseConstraint* record = createCoupling(pool, kZandScrewJoint, ZandcBuildScrewJointRows, 4, nullptr);
  if (record) ZandScrewJointReset(record);
  return record;
}

extern "C" ZandBaseConstraint* ZandDifferentialCreate(ZanPool* pool) {
  ZandBaseConstraint* record =
      createCoupling(pool, kZandDifferential, ZandcBuildDifferentialRows, 6, ZandDifferentialUpdateKinematics);
  if (record) ZandDifferentialReset(record);
  return record;
}

extern "C" ZandBaseConstraint* ZandSumDistanceCreate(ZanPool* pool) {
  ZandBaseConstraint* record =
      createCoupling(pool, kZandSumDistance, ZandcBuildSumDistanceRows, 6, ZandSumDistanceUpdateKinematics);
  if (record) ZandSumDistanceReset(record);
  return record;
}

extern "C" void ZandGearRatioReset(ZandBaseConstraint* record) {
  ZandGearRatioConstraint* g = reinterpret_cast<ZandGearRatioConstraint*>(record);
  g->ratio = 1.0;
  g->maximumTorque = DBL_MAX;
  g->minimumTorque = -DBL_MAX;
  g->differentialReferencePosition = 0.0;
  g->positionOffsetMeanLifeTime = 1.0 / 6.0;
  g->backlash = 0.0;
  g->differential = 0.0;
  g->motionKinds[0] = g->motionKinds[1] = kZandMotionAngular;
  g->referenceFrameSlots[0] = 0;
  g->referenceFrameSlots[1] = 1;
  g->updateMode = kZandGearVelocity;
  g->sidePositions[0] = g->sidePositions[1] = 0.0;
  g->engageMode = 0;
  ZandGearRatioForgetDrift(record);
  ZandConstraintResetState(record);
}

extern "C" void ZandScrewJointReset(ZandBaseConstraint* record) {
  ZandScrewJointConstraint* s = reinterpret_cast<ZandScrewJointConstraint*>(record);
  s->ratio = 1.0;
  s->maximumTorque = DBL_MAX;
  s->minimumTorque = -DBL_MAX;
  s->differential = 0.0;
  s->rotatingReferenceSlot = 0;
  s->translatingReferenceSlot = 1;
  ZandConstraintResetState(record);
}

extern "C" void ZandDifferentialReset(ZandBaseConstraint* record) {
  ZandDifferentialConstraint* d = reinterpret_cast<ZandDifferentialConstraint*>(record);
  for (int k = 0; k < 3; ++k) {
    d->gearRatios[k] = 1.0;
    d->referenceFrameSlots[k] = k;
    d->motionKinds[k] = kZandMotionAngular;
    d->sidePositions[k] = 0.0;
  }
  d->minimumTorque = -DBL_MAX;
  d->maximumTorque = DBL_MAX;
  d->positional = 0;
  d->differentialReferencePosition = 0.0;
  d->positionOffsetMeanLifeTime = 1.0 / 6.0;
  ZandConstraintResetState(record);
}

extern "C" void ZandSumDistanceReset(ZandBaseConstraint* record) {
  ZandSumDistanceConstraint* s = reinterpret_cast<ZandSumDistanceConstraint*>(record);
  for (int k = 0; k < 5; ++k) {
    s->lineCounts[k] = 1.0;
    s->hasMidPoint[k] = 0;
    for (double& c : s->midPoints[k]) c = 0.0;
  }
  s->maximumForce = DBL_MAX;
  s->minimumForce = 0.0;
  s->distanceVelocity = 0.0;
  s->distance = 0.0;
  s->minimumDistance = 0.0;
  s->maximumDistance = DBL_MAX;
  s->responseTime = 1.0 / 6.0;
  ZandConstraintResetState(record);
}

extern "C" void ZandGearRatioOnBodyChanged(ZandBaseConstraint* record, ZandBody* body, int32_t slot) {
  ZandConstraintOnBodyChanged(record, body, slot);
  // Out of the world (disabled, or its universe left) the gears turned unheld: linked again (the
  // record in the world's list, the slot not yet in its body's), the hold starts where they are
  // rather than winning that motion back.
  if (record->previousLink && slot >= 0 && slot < kZandConstraintMaxBodies && !record->bodyNodes[slot])
    ZandGearRatioForgetDrift(record);
}

extern "C" void ZandGearRatioForgetDrift(ZandBaseConstraint* record) {
  ZandGearRatioConstraint* g = reinterpret_cast<ZandGearRatioConstraint*>(record);
  g->heldPositions[0] = g->heldPositions[1] = 0.0;
  g->heldDifferential = 0.0;
  g->heldError = 0.0;
  g->held = 0;
}

namespace {

// How far short of its run a line may be measured and still count as taut.
constexpr double kSumDistanceTautTolerance = 1e-6;

// The run of the line through the attachment origins, each segment counted by its strands.
double weightedLength(const ZandSumDistanceConstraint* s, const double frames[][16]) {
  double run = 0.0;
  for (int32_t seg = 0; seg < 5; ++seg) {
    const double* p = frames[seg] + 12;
    const double* q = frames[seg + 1] + 12;
    double a[3], b[3];
    const double* m = s->hasMidPoint[seg] ? s->midPoints[seg] : q;
    for (int i = 0; i < 3; ++i) {
      a[i] = p[i] - m[i];
      b[i] = m[i] - q[i];
    }
    run += s->lineCounts[seg] * (std::sqrt(dot3(a, a)) + std::sqrt(dot3(b, b)));
  }
  return run;
}

}  // namespace

// Kinematic updates.

extern "C" void ZandGearRatioUpdateKinematics(ZandBaseConstraint* record, double h) {
  ZandGearRatioConstraint* g = reinterpret_cast<ZandGearRatioConstraint*>(record);
  if (g->updateMode == kZandGearPositionDecay) g->differentialReferencePosition -= h * g->differential;
}

extern "C" void ZandSumDistanceUpdateKinematics(ZandBaseConstraint* record, double h) {
  ZandSumDistanceConstraint* s = reinterpret_cast<ZandSumDistanceConstraint*>(record);
  const double before = s->distance;
  s->distance += h * s->distanceVelocity;
  if (s->distance > s->maximumDistance) s->distance = s->maximumDistance;
  else if (s->distance < s->minimumDistance) s->distance = s->minimumDistance;
  if (s->distance == before) return;
  // A sleeping body builds no rows: the line would leave what hangs on it where it fell asleep.
  // It wakes them when it moves them: reeling in once it is shorter than its run, paying out
  // while it is taut.
  bool asleep = false;
  for (int32_t k = 0; k < 6; ++k) {
    const ZandBody* body = record->bodies[k];
    asleep = asleep || (body && body->controlFlags == 0 && body->stillCounter == -1);
  }
  if (!asleep) return;
  double frames[kZandConstraintMaxBodies][16];
  ZandcComputeWorldFrames(&record->core, frames);
  const double run = weightedLength(s, frames);
  if (s->distance < before ? run <= s->distance : run < before - kSumDistanceTautTolerance) return;
  for (int32_t k = 0; k < 6; ++k) {
    ZandBody* body = record->bodies[k];
    if (body && body->controlFlags == 0 && body->stillCounter == -1) ZandBodyWake(body, 1);
  }
}

extern "C" void ZandDifferentialUpdateKinematics(ZandBaseConstraint*, double) {}

// Measurement.

extern "C" void ZandcGearSidePosition(const double frames[][16], double* position, int32_t a, int32_t b,
                                      int32_t kind, const ZandcConstraint* core, double h) {
  const double* fa = frames[a];
  const double* fb = frames[b];
  const double* axis = column(fa, 0);
  if (kind == kZandMotionLinear) {
    const double d[3] = {fa[12] - fb[12], fa[13] - fb[13], fa[14] - fb[14]};
    *position = dot3(d, axis);
    return;
  }
  const double previous = *position;
  double angle = ZandcUnwrapAngle(previous, column(fb, 2), column(fa, 2), column(fa, 1));
  if (h > 0.0) {
    // A side that turns more than a quarter turn per step: the turn is the one its rate predicts,
    // whole turns included (the nearest angle loses a turn at every step beyond half a turn).
    const double* va = core->bodyVelocities[a];
    const double* vb = core->solverBodies[b] ? core->bodyVelocities[b] : nullptr;
    const double s = ((va ? dot3(va + 4, axis) : 0.0) - (vb ? dot3(vb + 4, axis) : 0.0)) * h;
    // A side standing where it was last measured (measured again, or by the host before the
    // step) has not turned, whatever its rate.
    if (std::fabs(s) > 0.5 * M_PI && std::fabs(angle - previous) > 1e-9) {
      const double predicted = previous + s;
      angle = predicted + std::remainder(angle - predicted, 2.0 * M_PI);
    }
  }
  *position = angle;
}

extern "C" void ZandcGearRatioEngageFrames(double frames[][16], double u[3], double* length) {
  for (int i = 0; i < 3; ++i) u[i] = frames[0][12 + i] - frames[1][12 + i];
  const double l = std::sqrt(dot3(u, u));
  ZancVec3Normalize(u);
  *length = l;
  if (l < 1e-7) std::memcpy(u, column(frames[2], 1), 3 * sizeof(double));
  for (int k = 0; k < 2; ++k) {
    double* f = frames[k + 2];
    std::memcpy(f, frames[k], 16 * sizeof(double));
    std::memcpy(f + 4, u, 3 * sizeof(double));
    cross3(f, f + 4, f + 8);
    ZancVec3Normalize(f + 8);
    cross3(f + 8, f, f + 4);
    ZancVec3Normalize(f + 4);
  }
}

extern "C" void ZandcGearRatioMeasurePositions(ZandcConstraint* core, const double frames[][16],
                                               const ZandStepConstants* constants) {
  ZandGearRatioConstraint* g = typed<ZandGearRatioConstraint>(core);
  const double h = constants ? constants->timeStep : 0.0;
  ZandcGearSidePosition(frames, &g->sidePositions[0], 0, 2, g->motionKinds[0], core, h);
  ZandcGearSidePosition(frames, &g->sidePositions[1], 1, 3, g->motionKinds[1], core, h);
}

extern "C" void ZandcGearRatioUpdatePositions(ZandcConstraint* core) {
  double frames[kZandConstraintMaxBodies][16];
  ZandcComputeWorldFrames(core, frames);
  if (typed<ZandGearRatioConstraint>(core)->engageMode == kZandGearEngaged) {
    double u[3], length;
    ZandcGearRatioEngageFrames(frames, u, &length);
  }
  // Between steps the sides stand where the last step left them, at most a step from the last
  // measure: a fast side's turn is counted from its rate as a step's build counts it.
  const ZandWorld* world = ZandcConstraintGetRecord(core)->world;
  ZandGearRatioConstraint* g = typed<ZandGearRatioConstraint>(core);
  const double h = world ? world->timeStep : 0.0;
  ZandcGearSidePosition(frames, &g->sidePositions[0], 0, 2, g->motionKinds[0], core, h);
  ZandcGearSidePosition(frames, &g->sidePositions[1], 1, 3, g->motionKinds[1], core, h);
}

namespace {

// h > 0 counts the turns of a fast shaft from its rate, as a step's build does.
void measureDifferential(ZandcConstraint* core, const double frames[][16], double h) {
  ZandDifferentialConstraint* d = typed<ZandDifferentialConstraint>(core);
  for (int32_t k = 0; k < 3; ++k)
    ZandcGearSidePosition(frames, &d->sidePositions[k], k, k + 3, d->motionKinds[k], core, h);
}

}  // namespace

extern "C" void ZandcDifferentialMeasurePositions(ZandcConstraint* core, const double frames[][16]) {
  measureDifferential(core, frames, 0.0);
}

extern "C" void ZandDifferentialResetPositions(ZandBaseConstraint* record) {
  double frames[kZandConstraintMaxBodies][16];
  ZandcComputeWorldFrames(&record->core, frames);
  ZandcDifferentialMeasurePositions(&record->core, frames);
  ZandDifferentialConstraint* d = reinterpret_cast<ZandDifferentialConstraint*>(record);
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) sum += d->gearRatios[k] * d->sidePositions[k];
  d->differentialReferencePosition = -sum;
}

// Builders.

extern "C" int32_t ZandcBuildGearRatioRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  ZandGearRatioConstraint* g = typed<ZandGearRatioConstraint>(core);
  Build b(rows, core);
  if (!b.allowed(0)) return 0;
  const bool engaged = g->engageMode == kZandGearEngaged;
  double u[3] = {0.0, 0.0, 0.0};
  double length = 0.0;
  if (engaged) ZandcGearRatioEngageFrames(b.frames, u, &length);
  const double r = g->ratio;
  double lower = g->minimumTorque;
  double upper = g->maximumTorque;
  double e = 0.0;
  if (g->updateMode == kZandGearPositionDecay || g->updateMode == kZandGearPositionHeld) {
    // Measured once a step, at the placement that registers the row: a fast side's turn is
    // predicted from its rate, which a second measure would count again.
    if (core->placements == 0) ZandcGearRatioMeasurePositions(core, b.frames, k);
    e = r * g->sidePositions[1] + g->sidePositions[0] + g->differentialReferencePosition;
    const double backlash = g->backlash;
    if (backlash > 1e-7) {
      if (e < -backlash) {
        e += backlash;
        lower = 0.0;
      } else if (e > backlash) {
        e -= backlash;
        upper = 0.0;
      } else {
        return 0;  // inside the dead band
      }
    }
    if (g->updateMode == kZandGearPositionDecay) e /= g->positionOffsetMeanLifeTime;
  }
  // The drift is held on the gears' own axes; meshing frames and independent reference axes
  // measure something else than the row drives.
  const bool holdsDrift = g->updateMode == kZandGearVelocity && !engaged && g->referenceFrameSlots[0] == 0 &&
                          g->referenceFrameSlots[1] == 1;
  ZandcRowView& v = b.view;
  v.lower[0] = lower;
  v.upper[0] = upper;
  if (holdsDrift) {
    v.phi[0] = heldDrift(g, core, b.frames, k->timeStep);
    v.velocityTerm[0] = g->differential;
  } else if (g->updateMode == kZandGearPositionHeld) {
    v.phi[0] = e;
    v.velocityTerm[0] = g->differential;
  } else {
    v.phi[0] = 0.0;
    v.velocityTerm[0] = g->differential - e;
  }
  const double* a0 = column(b.frames[0], 0);
  const double* a1 = column(b.frames[1], 0);
  addSideTerm(b, 0, g->motionKinds[0], a0, 1.0);
  addSideTerm(b, 1, g->motionKinds[1], a1, r);
  if (!engaged) {
    const int32_t s0 = validSlot(g->referenceFrameSlots[0], 0);
    const int32_t s1 = validSlot(g->referenceFrameSlots[1], 1);
    addReferenceTerm(b, 2, 0, g->motionKinds[0], column(b.frames[s0], 0), -1.0);
    addReferenceTerm(b, 3, 1, g->motionKinds[1], column(b.frames[s1], 0), -r);
  } else {
    // Gears in contact: the motion of the centres turns the contact line.
    double v0[3], v1[3], dv[3];
    linearVelocity(core, 0, v0);
    linearVelocity(core, 1, v1);
    for (int i = 0; i < 3; ++i) dv[i] = v0[i] - v1[i];
    const double kk = (r + 1.0) / length;
    if (length > 1e-7 && std::sqrt(dot3(dv, dv)) > 1e-7) {
      double c[3];
      cross3(dv, u, c);
      v.velocityTerm[0] -= kk * dot3(c, a0);
      const double along = dot3(a0, dv);
      const double w[3] = {along * a0[0], along * a0[1], along * a0[2]};
      if (std::sqrt(dot3(w, w)) > 1e-7) {
        cross3(w, u, c);
        v.velocityTerm[0] -= kk * dot3(c, a1);
      }
    }
  }
  const uint32_t kind = (g->motionKinds[0] == kZandMotionAngular ? kZandcRowAngular : kZandcRowLinear) |
                        (g->updateMode == kZandGearPositionHeld || holdsDrift ? kZandcRowPosition : kZandcRowVelocity);
  b.setKind(0, kind);
  b.warmStart(0, 1);
  return ZandcCommitRows(rows, core, &v, 1, k);
}

extern "C" int32_t ZandcBuildScrewJointRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  const ZandScrewJointConstraint* s = typed<ZandScrewJointConstraint>(core);
  Build b(rows, core);
  if (!b.allowed(0)) return 0;
  const double ratio = s->ratio;
  addSideTerm(b, 0, kZandMotionAngular, column(b.frames[0], 0), 1.0);
  addSideTerm(b, 2, kZandMotionAngular, column(b.frames[validSlot(s->rotatingReferenceSlot, 0)], 0), -1.0);
  addSideTerm(b, 1, kZandMotionLinear, column(b.frames[1], 0), -ratio);
  addReferenceTerm(b, 3, 1, kZandMotionLinear, column(b.frames[validSlot(s->translatingReferenceSlot, 1)], 0), ratio);
  b.view.phi[0] = 0.0;
  b.view.velocityTerm[0] = s->differential;
  b.view.lower[0] = s->minimumTorque;
  b.view.upper[0] = s->maximumTorque;
  b.setKind(0, kZandcRowAngular | kZandcRowVelocity);
  b.warmStart(0, 1);
  return ZandcCommitRows(rows, core, &b.view, 1, k);
}

extern "C" int32_t ZandcBuildDifferentialRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  ZandDifferentialConstraint* d = typed<ZandDifferentialConstraint>(core);
  Build b(rows, core);
  if (!b.allowed(0)) return 0;
  double target = 0.0;
  if (d->positional) {
    // Once a step, at the placement that registers the row, as the gear ratio measures.
    if (core->placements == 0) measureDifferential(core, b.frames, k->timeStep);
    double sum = d->differentialReferencePosition;
    for (int i = 0; i < 3; ++i) sum += d->gearRatios[i] * d->sidePositions[i];
    target = -sum / d->positionOffsetMeanLifeTime;
  }
  for (int32_t i = 0; i < 3; ++i) {
    const double gi = d->gearRatios[i];
    addSideTerm(b, i, d->motionKinds[i], column(b.frames[i], 0), gi);
    addReferenceTerm(b, i + 3, i, d->motionKinds[i], column(b.frames[validSlot(d->referenceFrameSlots[i], i)], 0),
                     -gi);
  }
  b.view.phi[0] = 0.0;
  b.view.velocityTerm[0] = target;
  b.view.lower[0] = d->minimumTorque;
  b.view.upper[0] = d->maximumTorque;
  b.setKind(0, kZandcRowAngular | kZandcRowVelocity);
  b.warmStart(0, 1);
  return ZandcCommitRows(rows, core, &b.view, 1, k);
}

extern "C" int32_t ZandcBuildSumDistanceRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  const ZandSumDistanceConstraint* s = typed<ZandSumDistanceConstraint>(core);
  Build b(rows, core);
  if (!b.allowed(0)) return 0;
  double L = 0.0;
  for (int32_t seg = 0; seg < 5; ++seg) {
    const double* p = b.frames[seg] + 12;
    const double* q = b.frames[seg + 1] + 12;
    const double c = s->lineCounts[seg];
    double A[3], B[3], length;
    if (s->hasMidPoint[seg]) {
      const double* m = s->midPoints[seg];
      for (int i = 0; i < 3; ++i) {
        A[i] = p[i] - m[i];
        B[i] = m[i] - q[i];
      }
      length = std::sqrt(dot3(A, A)) + std::sqrt(dot3(B, B));
      ZancVec3Normalize(A);
      ZancVec3Normalize(B);
    } else {
      for (int i = 0; i < 3; ++i) A[i] = p[i] - q[i];
      length = std::sqrt(dot3(A, A));
      ZancVec3Normalize(A);
      std::memcpy(B, A, sizeof(A));
    }
    L += c * length;
    double* j0 = b.jacobian(seg, 0);
    double* j1 = b.jacobian(seg + 1, 0);
    for (int i = 0; i < 3; ++i) {
      j0[i] -= c * A[i];
      j1[i] += c * B[i];
    }
  }
  // The row measures -L: a target of -(rate of the distance) lets L follow the distance. Held at
  // a limit, the distance moves no further: driven on, the cable settled past the limit by the
  // speed times the response time.
  const bool held = (s->distanceVelocity > 0.0 && s->distance >= s->maximumDistance) ||
                    (s->distanceVelocity < 0.0 && s->distance <= s->minimumDistance);
  const double speed = held ? 0.0 : s->distanceVelocity;
  b.view.phi[0] = 0.0;
  b.view.velocityTerm[0] = -speed - (s->distance - L) / s->responseTime;
  b.view.lower[0] = s->minimumForce;
  b.view.upper[0] = s->maximumForce;
  b.setKind(0, kZandcRowLinear | kZandcRowVelocity);
  b.warmStart(0, 1);
  return ZandcCommitRows(rows, core, &b.view, 1, k);
}
