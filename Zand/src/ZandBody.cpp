/*
 * Keeps a rigid body's state between steps: its two transforms, its accumulated forces and
 * impulses, and whether it is awake. The part transform is the input; the solver's centre-of-mass
 * transform and orientation are derived from it, and velocities, energy and frame changes are read
 * against that derived frame. stillCounter carries the sleep state: -1 means not awake, and any
 * other value counts steps since the last wake. Waking and sleeping keep that counter, the world's
 * active list, the geometries' static state and the attached constraint records in agreement, so
 * their order of updates matters.
 */
#include "ZandBody.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "Ky/parts/KyPart.h"
#include "KyPlatform/KyLog.h"
#include "ZanMatrix.h"
#include "ZanPool.h"
#include "ZanQuaternion.h"
#include "ZancVec3.h"
#include "ZandBaseConstraint.h"
#include "ZandWorld.h"

namespace {

void setIdentity(double m[16]) {
  std::memset(m, 0, 16 * sizeof(double));
  m[0] = m[5] = m[10] = m[15] = 1.0;
}

using ZancVec3::cross3;
using ZancVec3::dot3;

// Rigid inverse of a column-major transform: transposed rotation, translation -R^T t.
void rigidInverse(const double m[16], double out[16]) {
  // The transpose reads m while out is being written, so the two arrays must not overlap.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) out[4 * c + r] = m[4 * r + c];
  out[3] = out[7] = out[11] = 0.0;
  for (int r = 0; r < 3; ++r) out[12 + r] = -(m[4 * r] * m[12] + m[4 * r + 1] * m[13] + m[4 * r + 2] * m[14]);
  out[15] = 1.0;
}

// R in (column i is the i-th body axis in world coordinates): world = R v.
void rotateToWorld(const double m[16], const double v[3], double out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2];
}

// The transpose of R undoes the rotation: out = R^T v. out must not be v itself, because each
// component reads all of v.
void rotateToBody(const double m[16], const double v[3], double out[3]) {
  for (int c = 0; c < 3; ++c) out[c] = m[4 * c] * v[0] + m[4 * c + 1] * v[1] + m[4 * c + 2] * v[2];
}

bool isActive(const ZandBody* body) { return body->stillCounter != -1; }

// The back link addresses whichever pointer leads here, the world's head or the previous body's
// nextActive, so the head needs no special case. The body must be linked: the first line writes
// through previousActiveLink.
void unlinkActive(ZandBody* body) {
  *body->previousActiveLink = body->nextActive;
  if (body->nextActive) body->nextActive->previousActiveLink = body->previousActiveLink;
  body->nextActive = nullptr;
  body->previousActiveLink = nullptr;
}

// A record whose step dominant body has this body as root keeps its state: the body only
// dominates it.
bool dominatedBy(const ZandBaseConstraint* record, const ZandBody* body) {
  const ZandBody* dominant = record->core.stepDominantBody;
  return dominant && dominant->rootBody == body;
}

// Copied into each body at creation, so a later change reaches only bodies created after it.
ZandBodySleepDefaults sleepDefaults = {0.02, 0.001, 0.002, 0.002, 10, 0, 10000.0, 2};

}  // namespace

// Hands out the live table, not a copy; writing through the pointer changes what ZandBodyCreate
// uses next.
extern "C" ZandBodySleepDefaults* ZandBodyGetSleepDefaults(void) { return &sleepDefaults; }

// Returns null when the pool gives no memory. The new body belongs to no world, is in no active
// list and counts as asleep until it is woken.
extern "C" ZandBody* ZandBodyCreate(void) {
  ZandBody* body = static_cast<ZandBody*>(ZanPoolAlloc(Ky::KyPart::_getBodyPool()));
  if (!body) return nullptr;
  // Clears the links, the world pointer and the pending impulses; the solver state and the fields
  // that must not start at zero are set below.
  std::memset(static_cast<void*>(body), 0, sizeof(ZandBody));
  ZandsBodyInit(&body->solver);
  setIdentity(body->partTransform);
  setIdentity(body->comOffset);
  body->partition = -1;
  const ZandBodySleepDefaults& d = sleepDefaults;
  body->sleepThresholds[0] = d.linearSpeed;
  body->sleepThresholds[1] = d.angularSpeed;
  body->sleepThresholds[2] = d.linearAcceleration;
  body->sleepThresholds[3] = d.angularAcceleration;
  body->minimumAwakeSteps = d.stepLive;
  body->individualSleep = d.selectiveWakeUp;
  body->wakeThresholdScale = d.selectiveWakeUpScale;
  body->wakeDepth = d.selectiveWakeUpDepth;
  // The zero left by the memset would read as awake although the body is not in any active list.
  // ZandBodyResetDynamics below leaves -1 alone.
  body->stillCounter = -1;
  body->controlFlags = 0;
  body->maximumTimeStep = DBL_MAX;
  // A body is its own root by default, which is what dominatedBy compares against.
  body->rootBody = body;
  ZandBodySetInertiaScalar(body, 0.4);
  ZandBodyResetDynamics(body);
  return body;
}

// Gives the body the tensor s times identity. Such a tensor is the same in every orientation, so
// the body and world copies can be filled alike without rotating. s must not be zero, or there is
// no inverse; s = 0.4 gives 2.5 on the inverse's diagonal.
extern "C" void ZandBodySetInertiaScalar(ZandBody* body, double s) {
  double tensor[9] = {s, 0.0, 0.0, 0.0, s, 0.0, 0.0, 0.0, s};
  double inverse[3][3];
  ZanMatrix3x3SymmetricInvertToRows(tensor, inverse[0], inverse[1], inverse[2]);
  ZandsBody& b = body->solver;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      b.bodyInertia[r][c] = tensor[3 * r + c];
      b.worldInertia[r][c] = tensor[3 * r + c];
      b.bodyInverseInertia[r][c] = inverse[r][c];
      b.worldInverseInertia[r][c] = inverse[r][c];
    }
  }
}

extern "C" void ZandBodyResetDynamics(ZandBody* body) {
  ZandsBodyClearAccumulators(&body->solver);
  std::memset(body->previousAcceleration, 0, sizeof(body->previousAcceleration));
  for (int i = 0; i < 3; ++i) {
    body->pendingLinearImpulse[i] = 0.0;
    body->pendingAngularImpulse[i] = 0.0;
    body->lastAppliedForce[i] = 0.0;
    body->lastAppliedTorque[i] = 0.0;
  }
  body->pendingImpulse = 0;
  // A frozen or kinematic body is marked not awake; an awake one starts its count again, and a
  // sleeping one stays asleep.
  if (body->controlFlags != 0) {
    body->stillCounter = -1;
  } else if (isActive(body)) {
    body->stillCounter = 0;
  }
}

// Saves the total of external and constraint loads for later reading, then empties both
// accumulators. Entries 0 to 2 are force and 4 to 6 torque; the clearing covers all eight.
extern "C" void ZandBodyFlushForceAccumulators(ZandBody* body) {
  if (!body) return;
  ZandsBody& b = body->solver;
  for (int i = 0; i < 3; ++i) {
    body->lastAppliedForce[i] = b.externalForce[i] + b.constraintForce[i];
    body->lastAppliedTorque[i] = b.externalForce[4 + i] + b.constraintForce[4 + i];
  }
  for (int i = 0; i < 8; ++i) {
    b.externalForce[i] = 0.0;
    b.constraintForce[i] = 0.0;
  }
}

// Loads the body for one step of length h, which must be above zero when an impulse is pending.
// Call it only for awake bodies: the increment below would turn a sleeping body's -1 into 0, awake
// but not linked.
extern "C" void ZandBodyPrepareStep(ZandBody* body, double h, const double gravity[3]) {
  ZandsBody& b = body->solver;
  // The step sets the bit before its parallel phase; other partitions may read the word then.
  const uint32_t has = body->constraintNodes ? static_cast<uint32_t>(kZandsBodyHasConstraints) : 0u;
  // Compares first, so a word that is already right is not written.
  if ((b.flags & kZandsBodyHasConstraints) != has)
    b.flags = (b.flags & ~static_cast<uint32_t>(kZandsBodyHasConstraints)) | has;
  // Gravity is an acceleration, hence the mass; adding keeps forces applied since the last flush.
  for (int i = 0; i < 3; ++i) b.externalForce[i] += gravity[i] * b.mass;
  // Keeps the last step's acceleration for the two-step mean in ZandBodyIsMoving.
  std::memcpy(body->previousAcceleration, b.acceleration, sizeof(body->previousAcceleration));
  ++body->stillCounter;
  if (body->pendingImpulse) {
    for (int i = 0; i < 3; ++i) {
      // An impulse becomes the constant force that delivers it over this step: 2 at h = 0.01 acts
      // as 200. Clearing it afterwards makes it act once.
      b.externalForce[i] += body->pendingLinearImpulse[i] / h;
      b.externalForce[4 + i] += body->pendingAngularImpulse[i] / h;
      body->pendingLinearImpulse[i] = 0.0;
      body->pendingAngularImpulse[i] = 0.0;
    }
    body->pendingImpulse = 0;
  }
}

extern "C" void ZandBodySetTransform(ZandBody* body, const double transform[16]) {
  std::memcpy(body->partTransform, transform, sizeof(body->partTransform));
  ZandBodyUpdateTransform(body);
}

// Derives the solver's frame from the part's. comOffset places the part in the centre-of-mass
// frame, so the centre of mass is part x inverse(comOffset): unrotated, a part at x = 5 with an
// offset of -1 has its centre of mass at x = 6. Call it after changing partTransform or the
// offset.
extern "C" void ZandBodyUpdateTransform(ZandBody* body) {
  double* com = body->solver.transform;
  if (body->hasOffset) {
    double inverse[16];
    rigidInverse(body->comOffset, inverse);
    ZanMatrix4Multiply(com, inverse, body->partTransform);
  } else {
    std::memcpy(com, body->partTransform, 16 * sizeof(double));
  }
  double q[4];
  ZanQuaternionFromMatrix4TM(q, com);
  const double n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  // A zero quaternion is stored as it is, since dividing by its length would give NaN.
  if (n2 > 0.0) {
    const double n = std::sqrt(n2);
    for (double& v : q) v /= n;
  }
  std::memcpy(body->solver.orientation, q, sizeof(q));
}

// Places the body and sets the velocity that would have carried it there in h. A centre of mass
// moved by 0.1 in h = 0.02 gets a speed of 5. With h at or below zero the body is still placed,
// but its velocity becomes zero and nothing is woken.
extern "C" void ZandBodyMoveTo(ZandBody* body, const double transform[16], double h) {
  if (body->controlFlags & kZandBodyFrozen) {
    Ky::LogTrace("ZandBodyMoveTo: Can't move a frozen body. Unfreeze the body first.\n");
    return;
  }
  double invH = 0.0;
  if (h <= 0.0) {
    Ky::LogTrace("ZandBodyMoveTo: time step must be larger than 0.\n");
  } else {
    invH = 1.0 / h;
  }
  ZandsBody& b = body->solver;
  // The old pose must be copied first, because ZandBodySetTransform overwrites it.
  const double oldPosition[3] = {b.transform[12], b.transform[13], b.transform[14]};
  double oldOrientation[4];
  std::memcpy(oldOrientation, b.orientation, sizeof(oldOrientation));
  ZandBodySetTransform(body, transform);
  for (int i = 0; i < 3; ++i) b.velocity[i] = (b.transform[12 + i] - oldPosition[i]) * invH;
  double omega[3];
  ZanQuaternionDiffToAngularVelocity(omega, oldOrientation, b.orientation);
  for (int i = 0; i < 3; ++i) b.velocity[4 + i] = omega[i] * invH;
  bool moving = false;
  for (int i = 0; i < 3; ++i) moving = moving || b.velocity[i] != 0.0 || b.velocity[4 + i] != 0.0;
  // A body set to the pose it already has wakes nobody, so its neighbours can stay asleep.
  if (moving) ZandBodyWakeConnected(body);
}

// Takes the axis in world coordinates and stores it in the body frame, where it turns with the
// body. The transform must therefore be current when this is called.
extern "C" void ZandBodySetSpinAxis(ZandBody* body, const double axis[3]) {
  ZandsBody& b = body->solver;
  b.flags |= kZandsBodyFastSpinAxis;
  double local[3];
  rotateToBody(b.transform, axis, local);
  ZancVec3Normalize(local);
  b.spinAxis[0] = local[0];
  b.spinAxis[1] = local[1];
  b.spinAxis[2] = local[2];
  b.spinAxis[3] = 0.0;
}

// Rigid motion, v + w x r, with r from the centre of mass to the world point. With w = (0, 0, 2)
// and r = (3, 0, 0) the turn adds (0, 6, 0). A null body stands still.
extern "C" void ZandBodyGetVelocityAtPoint(const ZandBody* body, const double point[3], double out[3]) {
  if (!body) {
    out[0] = out[1] = out[2] = 0.0;
    return;
  }
  const ZandsBody& b = body->solver;
  const double r[3] = {point[0] - b.transform[12], point[1] - b.transform[13], point[2] - b.transform[14]};
  double wr[3];
  cross3(&b.velocity[4], r, wr);
  for (int i = 0; i < 3; ++i) out[i] = b.velocity[i] + wr[i];
}

// Adds to the centre's acceleration the angular part and the centripetal part w x (w x r): w = (0,
// 0, 2) and r = (3, 0, 0) give (-12, 0, 0), towards the axis.
extern "C" void ZandBodyGetAccelerationAtPoint(const ZandBody* body, const double point[3], double out[3]) {
  if (!body) {
    out[0] = out[1] = out[2] = 0.0;
    return;
  }
  const ZandsBody& b = body->solver;
  const double r[3] = {point[0] - b.transform[12], point[1] - b.transform[13], point[2] - b.transform[14]};
  double ar[3], wr[3], wwr[3];
  cross3(&b.acceleration[4], r, ar);
  cross3(&b.velocity[4], r, wr);
  cross3(&b.velocity[4], wr, wwr);
  for (int i = 0; i < 3; ++i) out[i] = b.acceleration[i] + ar[i] + wwr[i];
}

// The angular velocity is in world coordinates, so the world tensor is used; it must match the
// current orientation.
extern "C" double ZandBodyGetKineticEnergy(const ZandBody* body) {
  const ZandsBody& b = body->solver;
  const double* w = &b.velocity[4];
  double iw[3];
  for (int r = 0; r < 3; ++r)
    iw[r] = b.worldInertia[r][0] * w[0] + b.worldInertia[r][1] * w[1] + b.worldInertia[r][2] * w[2];
  return 0.5 * (b.mass * dot3(b.velocity, b.velocity) + dot3(w, iw));
}

// The result applies a first and then b, the reverse of the argument order. out must be neither a
// nor b, since both are read until the last entry.
extern "C" void ZanMatrix4Multiply(double out[16], const double a[16], const double b[16]) {
  // Column-major: out(r, c) = sum_k b(r, k) a(k, c).
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      out[4 * c + r] = b[r] * a[4 * c] + b[4 + r] * a[4 * c + 1] + b[8 + r] * a[4 * c + 2] + b[12 + r] * a[4 * c + 3];
}

// Turns a direction from one body's centre-of-mass frame into another's; null on either side
// stands for world coordinates. The local copy lets in and out be the same array.
extern "C" void ZandBodyTransformAxisToWorld(const ZandBody* from, const double in[3], const ZandBody* to,
                                             double out[3]) {
  double world[3] = {in[0], in[1], in[2]};
  if (from) rotateToWorld(from->solver.transform, in, world);
  if (to) {
    rotateToBody(to->solver.transform, world, out);
  } else {
    out[0] = world[0];
    out[1] = world[1];
    out[2] = world[2];
  }
}

// As for axes, but with the translations: unrotated, x = 2 on a body at x = 1 is world 3, which a
// body at x = 4 sees as -1.
extern "C" void ZandBodyTransformPointToWorld(const ZandBody* from, const double in[3], const ZandBody* to,
                                              double out[3]) {
  double world[3] = {in[0], in[1], in[2]};
  if (from) {
    const double* m = from->solver.transform;
    rotateToWorld(m, in, world);
    for (int i = 0; i < 3; ++i) world[i] += m[12 + i];
  }
  if (to) {
    const double* m = to->solver.transform;
    const double d[3] = {world[0] - m[12], world[1] - m[13], world[2] - m[14]};
    rotateToBody(m, d, out);
  } else {
    out[0] = world[0];
    out[1] = world[1];
    out[2] = world[2];
  }
}

// Links a sleeping body at the head of its world's active list and restarts its still count.
// Frozen and kinematic bodies are left alone. An awake body is not linked again, but its count
// restarts and its constraints are notified.
extern "C" void ZandBodyWake(ZandBody* body, int32_t notify) {
  if (body->controlFlags != 0) return;
  if (!isActive(body) && body->world) {
    ZandWorld* world = body->world;
    body->nextActive = world->activeBodies;
    if (world->activeBodies) world->activeBodies->previousActiveLink = &body->nextActive;
    world->activeBodies = body;
    body->previousActiveLink = &world->activeBodies;
    ++world->activeBodyCount;
    ++world->activeVersion;
    // Awake before the geometries hear of it: what they end may wake the body again, and a body
    // still marked asleep would be linked twice.
    __atomic_store_n(&body->stillCounter, 0, __ATOMIC_RELAXED);
    if (notify && body->ownerPart) ZandBodyNotifyGeometries(body, 0);
  }
  // The narrow phase may read it on another pool thread while a flush wakes the body.
  __atomic_store_n(&body->stillCounter, 0, __ATOMIC_RELAXED);
  ZandBodyNotifyConstraints(body);
}

// Takes the body off the active list and clears its step state and that of its records. A body
// that is not awake or has no world only gets its marks reset.
extern "C" void ZandBodySleep(ZandBody* body, int32_t notify) {
  if (!isActive(body) || !body->world) {
    body->stillCounter = -1;
    body->partition = -1;
    return;
  }
  if (body->previousActiveLink) {
    unlinkActive(body);
    --body->world->activeBodyCount;
    ++body->world->activeVersion;
  }
  // The counter still reads awake here, so a wake raised by the geometries does not link the body
  // again, and the -1 stored below has the last word.
  if (notify && body->ownerPart) ZandBodyNotifyGeometries(body, 1);
  body->visitState = 0;
  body->secondaryMark = 0;
  for (ZandConstraintNode* node = body->constraintNodes; node; node = node->next) {
    ZandBaseConstraint* record = node->record;
    if (dominatedBy(record, body)) continue;
    ZandConstraintResetPartitionState(record);
    record->adaptationMark = 0;
  }
  body->stillCounter = -1;
  body->partition = -1;
  ZandBodyNotifyConstraints(body);
}

// Wakes a dynamic body itself. A frozen or kinematic one cannot wake, so the dynamic bodies
// sharing a constraint with it are woken instead, one link away and no further.
extern "C" void ZandBodyWakeConnected(ZandBody* body) {
  if (body->controlFlags == 0) {
    ZandBodyWake(body, 1);
    return;
  }
  for (ZandConstraintNode* node = body->constraintNodes; node; node = node->next) {
    ZandBaseConstraint* record = node->record;
    for (int32_t slot = 0; slot < record->core.bodyCount && slot < kZandConstraintMaxBodies; ++slot) {
      ZandBody* other = record->bodies[slot];
      if (other && other != body && other->controlFlags == 0) ZandBodyWake(other, 1);
    }
  }
}

extern "C" void ZandBodySetKinematic(ZandBody* body) {
  // Must come before the flag is set, as ZandBodyWake ignores controlled bodies. Waking a sleeping
  // body in a world makes its geometries non-static; the sleep below passes no notice, so they
  // stay that way while the body leaves the active list.
  if (body->controlFlags == 0) ZandBodyWake(body, 1);
  if (body->controlFlags & kZandBodyKinematic) return;
  ZandBodySleep(body, 0);
  body->controlFlags |= kZandBodyKinematic;
  body->solver.flags |= kZandsBodyKinematic;
  // Notifies again so that the callbacks see the body with its kinematic flags set.
  ZandBodyNotifyConstraints(body);
}

extern "C" void ZandBodyNotifyConstraints(ZandBody* body) {
  for (ZandConstraintNode* node = body->constraintNodes; node; node = node->next) {
    ZandBaseConstraint* record = node->record;
    if (dominatedBy(record, body) || !record->bodyChanged) continue;
    // Does not stop at the first match: the callback receives the slot, and runs for each slot
    // that holds this body.
    for (int32_t slot = 0; slot < record->core.bodyCount && slot < kZandConstraintMaxBodies; ++slot) {
      if (record->bodies[slot] == body) record->bodyChanged(record, body, slot);
    }
  }
}

extern "C" void ZandBodyNotifyGeometries(ZandBody* body, int32_t flag) {
  Ky::KyPart* part = body->ownerPart;
  if (!part) return;
  for (Ky::KyCollisionGeometry* geometry : part->getCollisionGeometries()) geometry->setStatic(flag != 0);
  // The parts merged under it share the body.
  const Ky::KyPartMergeData* data = part->getMergeData();
  // Only a merge root passes the state on; any other part stops at its own geometries.
  if (!data || !data->isRoot()) return;
  for (const Ky::KyPartMergeData* c = data->getFirstChild(); c; c = c->getNextSibling())
    for (Ky::KyCollisionGeometry* geometry : c->getPart()->getCollisionGeometries()) geometry->setStatic(flag != 0);
}

// Tells whether the body must stay awake. Squares are compared to avoid roots, and a value equal
// to its threshold counts as still.
extern "C" int32_t ZandBodyIsMoving(const ZandBody* body) {
  const ZandsBody& b = body->solver;
  const double* t = body->sleepThresholds;
  if (dot3(b.velocity, b.velocity) > t[0] * t[0] || dot3(&b.velocity[4], &b.velocity[4]) > t[1] * t[1]) return 1;
  // A part accelerates when its velocity changes over the step and over the last two, (v_n -
  // v_n-2) / 2h: a resting box that its contacts rock by micrometres a second, one way a step and
  // back the next, reads over the threshold in each step and nothing over two.
  const double* a = b.acceleration;
  const double* p = body->previousAcceleration;
  const double mean[8] = {0.5 * (a[0] + p[0]), 0.5 * (a[1] + p[1]), 0.5 * (a[2] + p[2]), 0.0,
                          0.5 * (a[4] + p[4]), 0.5 * (a[5] + p[5]), 0.5 * (a[6] + p[6]), 0.0};
  // Both the step's value and the two-step mean must exceed the threshold. At 0.002, accelerations
  // of 0.003 after -0.003 average to 0 and count as rest, while 0.003 after 0.002 averages to
  // 0.0025 and counts as motion.
  if (dot3(a, a) > t[2] * t[2] && dot3(mean, mean) > t[2] * t[2]) return 1;
  if (dot3(&a[4], &a[4]) > t[3] * t[3] && dot3(&mean[4], &mean[4]) > t[3] * t[3]) return 1;
  // With a minimum of 10, a woken body counts as moving while its counter is 0 to 9, however still
  // it is.
  if (isActive(body) && body->stillCounter < body->minimumAwakeSteps) return 1;
  return 0;
}

// Tests speed alone, without the accelerations or the minimum awake time that ZandBodyIsMoving
// adds.
extern "C" int32_t ZandBodyExceedsVelocityThresholds(const ZandBody* body) {
  const ZandsBody& b = body->solver;
  const double* t = body->sleepThresholds;
  return dot3(b.velocity, b.velocity) > t[0] * t[0] || dot3(&b.velocity[4], &b.velocity[4]) > t[1] * t[1];
}

extern "C" void ZandBodyRemoveConstraints(ZandBody* body) {
  // Releasing a record's nodes unlinks them from this list: take the head each time.
  ZandConstraintNode* node = body->constraintNodes;
  while (node) {
    ZandBaseConstraint* record = node->record;
    // Read before the removal, which ends the link this tests.
    const bool linked = record->previousLink != nullptr;
    // An unlinked record only leaves the kinematic list and keeps its nodes.
    ZandWorldRemoveConstraint(record);
    // A linked record's node has gone back to the pool, so its next field can't be followed. An
    // unlinked record's node is still in the list, and restarting from the head there would loop
    // forever.
    node = linked ? body->constraintNodes : node->next;
  }
}
