#include "ZandcRPRO.h"

#include <cstring>

#include "ZanMatrix.h"
#include "ZanQuaternion.h"
#include "ZancVec3.h"
#include "ZandBody.h"
#include "ZandcBuilder.h"
#include "ZandcTypeTable.h"

static_assert(sizeof(ZandRPROConstraint) <= static_cast<size_t>(kZandConstraintUnionSize), "RPRO fits the pool");

namespace {

using ZancVec3::dot3;
using ZandcBuild::Build;
using ZandcBuild::column;


// p_0 - p_1 along the three axes of slot 1's frame, the axes turning with slot 1.
int32_t addPositionRows(Build& b) {
  double d[3];
  b.separation(d);
  int32_t n = 0;
  for (int32_t axis = 0; axis < 3; ++axis)
    n += ZandcAddDot2Row(&b.view, b.jacobians(), axis, d, column(b.frames[1], axis), b.leverArms, 1);
  return n;
}

}  // namespace

extern "C" ZandBaseConstraint* ZandRPROCreate(ZanPool* pool) {
  ZandBaseConstraint* record = ZandcBuild::createRecord(pool, kZandRPRO, ZandcBuildRPRORows, 12, 2, nullptr, 0);
  if (!record) return nullptr;
  record->kinematicUpdate = ZandRPROUpdateKinematics;
  record->bodyChanged = ZandRPROOnBodyChanged;
  ZandRPROReset(record);
  return record;
}

extern "C" void ZandRPROReset(ZandBaseConstraint* record) {
  ZandRPROConstraint* r = reinterpret_cast<ZandRPROConstraint*>(record);
  for (int s = 0; s < 2; ++s) {
    const double identity[4] = {1.0, 0.0, 0.0, 0.0};
    std::memcpy(r->attachmentQuaternions[s], identity, sizeof(identity));
    r->attachmentQuaternionGiven[s] = 0;
  }
  for (int i = 0; i < 3; ++i) {
    r->relativeLinearVelocity[i] = 0.0;
    r->relativeAngularVelocity[i] = 0.0;
  }
  r->relativeQuaternion[0] = 1.0;
  r->relativeQuaternion[1] = r->relativeQuaternion[2] = r->relativeQuaternion[3] = 0.0;
  r->linearPlasticDeformation = 0;
  r->angularPlasticDeformation = 0;
  ZandConstraintResetState(record);
}

extern "C" void ZandRPROOnBodyChanged(ZandBaseConstraint* record, ZandBody* body, int32_t slot) {
  ZandConstraintOnBodyChanged(record, body, slot);
  ZandRPROConstraint* r = reinterpret_cast<ZandRPROConstraint*>(record);
  if (slot >= 0 && slot < 2 && r->attachmentQuaternionGiven[slot])
    ZanQuaternionFromMatrix4TM(r->attachmentQuaternions[slot], record->core.attachmentFrames[slot]);
}

extern "C" void ZandRPROUpdateKinematics(ZandBaseConstraint* record, double h) {
  ZandRPROConstraint* r = reinterpret_cast<ZandRPROConstraint*>(record);
  const double* v = r->relativeLinearVelocity;
  if (dot3(v, v) > 1e-7) {
    // Components along slot 1's world attachment axes, into body 0's frame.
    const double* f1 = record->core.attachmentFrames[1];
    double local[3], world[3], body0[3];
    for (int i = 0; i < 3; ++i) local[i] = f1[i] * v[0] + f1[4 + i] * v[1] + f1[8 + i] * v[2];
    ZandBodyTransformAxisToWorld(record->bodies[1], local, nullptr, world);
    ZandBodyTransformAxisToWorld(nullptr, world, record->bodies[0], body0);
    double* p0 = record->core.attachmentFrames[0] + 12;
    for (int i = 0; i < 3; ++i) p0[i] += h * body0[i];
  }
  const double* w = r->relativeAngularVelocity;
  if (dot3(w, w) > 1e-7) {
    double q[4] = {1.0, 0.0, 0.0, 0.0};
    ZanQuaternionIntegrate(q, w, -h);
    double t[4];
    ZanQuaternionMultiply(q, r->relativeQuaternion, t);
    std::memcpy(r->relativeQuaternion, t, sizeof(t));
  }
}

extern "C" int32_t ZandcBuildRPRORows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  ZandBaseConstraint* record = ZandcConstraintGetRecord(core);
  ZandRPROConstraint* r = reinterpret_cast<ZandRPROConstraint*>(record);
  Build b(rows, core);
  if (r->linearPlasticDeformation) {
    // The current point of slot 1 becomes slot 0's attachment; this build's rows still hold the
    // displacement since the last build.
    ZandBodyTransformPointToWorld(nullptr, b.frames[1] + 12, record->bodies[0], core->attachmentFrames[0] + 12);
  }
  const int32_t linear = addPositionRows(b);
  int32_t n = linear;
  // The targets move as the kinematic update moves the attachment: along slot 1's axes.
  for (int32_t row = 0; row < n; ++row) b.view.velocityTerm[row] = -r->relativeLinearVelocity[row];
  static const double identity[4] = {1.0, 0.0, 0.0, 0.0};
  if (r->angularPlasticDeformation) {
    double qa[4], qb[4], qbc[4];
    ZanQuaternionMultiply(core->bodyOrientations[0] ? core->bodyOrientations[0] : identity, r->attachmentQuaternions[0], qa);
    ZanQuaternionMultiply(core->bodyOrientations[1] ? core->bodyOrientations[1] : identity, r->attachmentQuaternions[1], qb);
    ZanQuaternionConjugate(qb, qbc);
    ZanQuaternionMultiply(qbc, qa, r->relativeQuaternion);
  }
  r->attachmentQuaternionGiven[0] = 1;
  r->attachmentQuaternionGiven[1] = 1;
  const int32_t relative[2] = {1, 1};
  double attachment[2][4], tc[4];
  ZanQuaternionConjugate(r->relativeQuaternion, tc);
  ZanQuaternionMultiply(r->attachmentQuaternions[0], tc, attachment[0]);
  std::memcpy(attachment[1], r->attachmentQuaternions[1], sizeof(attachment[1]));
  const double s[3] = {-r->relativeAngularVelocity[0], -r->relativeAngularVelocity[1], -r->relativeAngularVelocity[2]};
  n += ZandcAddSphericalLockRows(&b.view, b.jacobians(), n, core->bodyVelocities[0], core->bodyVelocities[1],
                                 relative, attachment, core->bodyOrientations[0], core->bodyOrientations[1], identity,
                                 s);
  // The kinematic update has already moved the targets to where this step must end. As a lock
  // does, each row takes its error from where its target stood when the step began and its rate
  // from the velocity term: against the moved target the rate would count twice and the parts
  // would end each step a step's travel ahead. A plastic side measures from the parts
  // themselves, where the step begins.
  for (int32_t row = 0; row < n; ++row) {
    const bool plastic = row < linear ? r->linearPlasticDeformation : r->angularPlasticDeformation;
    if (!plastic && b.view.velocityTerm[row] != 0.0) b.view.phi[row] += k->timeStep * b.view.velocityTerm[row];
  }
  b.warmStart(0, n);
  return b.finish(rows, core, n, k);
}

extern "C" int32_t ZandcBuildType6Rows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  const double* data = reinterpret_cast<const double*>(ZandcConstraintGetRecord(core) + 1);
  Build b(rows, core);
  const int32_t n = addPositionRows(b);
  // -(v - w): v turned by frame 0, w by frame 1 when slot 1 is solved.
  const double* f0 = b.frames[0];
  const double* f1 = b.frames[1];
  double target[3];
  for (int i = 0; i < 3; ++i) {
    const double v = f0[i] * data[0] + f0[4 + i] * data[1] + f0[8 + i] * data[2];
    const double w = core->solverBodies[1] ? f1[i] * data[3] + f1[4 + i] * data[4] + f1[8 + i] * data[5] : data[3 + i];
    target[i] = -(v - w);
  }
  for (int32_t row = 0; row < n; ++row) b.view.velocityTerm[row] = target[row];
  b.warmStart(0, n);
  return ZandcCommitRows(rows, core, &b.view, n, k);
}
