/*
 * Estimates when a box first meets another shape within a time step dt. Sphere, capsule and
 * cylinder are replaced by enclosing boxes, so they share one sweep with box against box: the step
 * is cut into sub-steps, orientation is held fixed during each, and a separating-axis test on the
 * moving boxes gives the entry time. Box against plane is solved directly from distance and
 * closing speed, without rotation. model[0] must be the box, since geometry pointers are cast
 * without a check.
 */
#include "ZancBoxFirstContact.h"

#include <cmath>
#include <cstring>

#include "ZanMatrix.h"
#include "ZanQuaternion.h"
#include "ZancModel.h"
#include "ZancPrimitives.h"
#include "ZancSafeTime.h"

namespace {

const double kZero[3] = {0.0, 0.0, 0.0};
inline const double* orZero(const double* v) { return v ? v : kZero; }

inline double magnitude(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

inline void halfExtentsOfBox(const ZancModel* m, double h[3]) {
  const ZancBox* box = reinterpret_cast<const ZancBox*>(m->geometry);
  for (int k = 0; k < 3; ++k) h[k] = box->halfExtents[k];
}

// One sub-step per 0.2 rad of combined turning, formed in double and clamped to [1, cap] before the
// conversion: an infinite speed gives the cap, a NaN one sub-step.
int64_t subStepCount(double turning, int64_t cap) {
  // The negative divisor makes the quotient negative, so subtracting it counts up: a turning of
  // 0.5 gives -2.5, truncated to -2, hence 3 sub-steps.
  const double n = 1.0 - std::trunc(turning / -0.2);
  if (!(n >= 1.0)) return 1;
  if (n >= static_cast<double>(cap)) return cap;
  return static_cast<int64_t>(n);
}

}  // namespace

int32_t ZancBoxBoxSweptOverlap(const double hA[3], const double TA[16], const double vA[3], const double hB[3],
                               const double TB[16], const double vB[3], double h, double* entry) {
  double R[3][3], D[3], w[3];
  const double o[3] = {TB[12] - TA[12], TB[13] - TA[13], TB[14] - TA[14]};
  const double dv[3] = {(vB[0] - vA[0]) * h, (vB[1] - vA[1]) * h, (vB[2] - vA[2]) * h};
  // D is the offset of B's centre and w its relative motion over h, both in A's frame; R[k]
  // becomes B's axis k in that frame.
  for (int j = 0; j < 3; ++j) {
    const double* a = TA + 4 * j;
    D[j] = o[0] * a[0] + o[1] * a[1] + o[2] * a[2];
    w[j] = dv[0] * a[0] + dv[1] * a[1] + dv[2] * a[2];
    for (int k = 0; k < 3; ++k) R[k][j] = TB[4 * k] * a[0] + TB[4 * k + 1] * a[1] + TB[4 * k + 2] * a[2];
  }
  double te = 0.0;
  // Projects both boxes and the moving centre offset on L. If the offset starts and ends beyond
  // the summed radius r on the same side, L separates the boxes for the whole sub-step. Otherwise
  // an offset that starts outside enters in proportion: r = 2, p0 = 5, p1 = -1 and h = 1 give 0.5.
  // The latest entry is kept, because the boxes cannot overlap while one axis still separates
  // them.
  auto axis = [&](const double L[3]) {
    double r = 0.0;
    for (int i = 0; i < 3; ++i) r += hA[i] * std::fabs(L[i]);
    for (int k = 0; k < 3; ++k) r += hB[k] * std::fabs(R[k][0] * L[0] + R[k][1] * L[1] + R[k][2] * L[2]);
    const double p0 = D[0] * L[0] + D[1] * L[1] + D[2] * L[2];
    const double p1 = p0 + w[0] * L[0] + w[1] * L[1] + w[2] * L[2];
    if (p0 > r) {
      if (p1 > r) return false;
      const double t = (r - p0) * h / (p1 - p0);
      if (t > te) te = t;
    } else if (p0 < -r) {
      if (p1 < -r) return false;
      const double t = -(p0 + r) * h / (p1 - p0);
      if (t > te) te = t;
    }
    return true;
  };
  for (int i = 0; i < 3; ++i) {
    double L[3] = {0.0, 0.0, 0.0};
    L[i] = 1.0;
    if (!axis(L)) return 0;
  }
  for (int k = 0; k < 3; ++k)
    if (!axis(R[k])) return 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // e_i x R_j, not normalised.
      const double* b = R[j];
      // The length of L does not matter because r, p0 and p1 scale alike. For parallel axes L is
      // zero, nothing is outside, and the axis passes.
      double L[3] = {0.0, 0.0, 0.0};
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
      L[i1] = -b[i2];
      L[i2] = b[i1];
      if (!axis(L)) return 0;
    }
  *entry = te;
  return 1;
}

int32_t ZancBoxSweepFirstContact(ZancModelPair* pair, double dt, const double hA[3], const double hB[3],
                                 ZancTimeOfFirstContact* out) {
  out->pair = pair;
  out->time = dt;
  const ZancModel* mA = pair->model[0];
  const ZancModel* mB = pair->model[1];
  const double* vA = orZero(mA->linearVelocity);
  const double* vB = orZero(mB->linearVelocity);
  const double* wA = orZero(mA->angularVelocity);
  const double* wB = orZero(mB->angularVelocity);
  const int64_t n = subStepCount((magnitude(wA) + magnitude(wB)) * dt, ZancFastMovingMaxSubSteps());
  const double h = dt / static_cast<double>(n);

  double TA[16], TB[16], qA[4], qB[4];
  std::memcpy(TA, mA->transform, sizeof(TA));
  std::memcpy(TB, mB->transform, sizeof(TB));
  ZanQuaternionFromMatrix4TM(qA, mA->transform);
  ZanQuaternionFromMatrix4TM(qB, mB->transform);
  for (int64_t i = 0; i < n; ++i) {
    double entry = 0.0;
    if (ZancBoxBoxSweptOverlap(hA, TA, vA, hB, TB, vB, h, &entry)) {
      // Sub-step i starts at i * h and entry counts from there: with h = 0.005, i = 2 and entry =
      // 0.001 the time is 0.011.
      out->time = static_cast<double>(i) * h + entry;
      return 1;
    }
    if (i + 1 < n) {
      // From the start poses each time, so no error builds up over the sub-steps.
      const double t = static_cast<double>(i + 1) * h;
      ZanMatrix4TMUpdateFromVelocitiesAroundCOM(TA, t, vA, wA, mA->transform, qA, mA->centerOfMassOffset);
      ZanMatrix4TMUpdateFromVelocitiesAroundCOM(TB, t, vB, wB, mB->transform, qB, mB->centerOfMassOffset);
    }
  }
  out->time = dt;
  return 0;
}

int32_t ZancBoxBoxFirstContact(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out) {
  double hA[3], hB[3];
  halfExtentsOfBox(pair->model[0], hA);
  halfExtentsOfBox(pair->model[1], hB);
  return ZancBoxSweepFirstContact(pair, dt, hA, hB, out);
}

int32_t ZancBoxSphereFirstContact(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out) {
  double hA[3];
  halfExtentsOfBox(pair->model[0], hA);
  const double r = reinterpret_cast<const ZancSphere*>(pair->model[1]->geometry)->radius;
  // A cube of half side r holds the sphere, so a hit near its corners can be reported before the
  // sphere itself touches.
  const double hB[3] = {r, r, r};
  return ZancBoxSweepFirstContact(pair, dt, hA, hB, out);
}

int32_t ZancBoxCapsuleFirstContact(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out) {
  double hA[3];
  halfExtentsOfBox(pair->model[0], hA);
  const ZancCapsule* c = reinterpret_cast<const ZancCapsule*>(pair->model[1]->geometry);
  // The capsule's axis is its local z, and halfLength leaves out the round ends, so the radius is
  // added there.
  const double hB[3] = {c->radius, c->radius, c->radius + c->halfLength};
  return ZancBoxSweepFirstContact(pair, dt, hA, hB, out);
}

int32_t ZancBoxCylinderFirstContact(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out) {
  double hA[3];
  halfExtentsOfBox(pair->model[0], hA);
  const ZancCylinder* c = reinterpret_cast<const ZancCylinder*>(pair->model[1]->geometry);
  const double hB[3] = {c->radius, c->radius, c->halfHeight};
  return ZancBoxSweepFirstContact(pair, dt, hA, hB, out);
}

int32_t ZancBoxPlaneFirstContact(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out) {
  out->pair = pair;
  const ZancModel* box = pair->model[0];
  const ZancModel* plane = pair->model[1];
  const double* TP = plane->transform;
  const double n[3] = {TP ? TP[8] : 0.0, TP ? TP[9] : 0.0, TP ? TP[10] : 1.0};
  const double* vA = orZero(box->linearVelocity);
  const double* vB = orZero(plane->linearVelocity);
  const double v[3] = {vA[0] - vB[0], vA[1] - vB[1], vA[2] - vB[2]};
  const double down[3] = {-n[0], -n[1], -n[2]};
  double p[3];
  // The support point against the normal is the box point lowest over the plane, so its distance
  // decides for the whole box.
  ZancBoxGetSupportPoint(box->geometry, box->transform, down, p);
  const double d = ZancPlaneSignedDistance(plane->geometry, TP, p);
  if (d > 0.0) {
    const double closing = -(n[0] * v[0] + n[1] * v[1] + n[2] * v[2]);
    // Moving along the plane: never closer, whatever the sign of the zero.
    if (closing == 0.0) {
      out->time = dt;
      return 0;
    }
    const double t = d / closing;
    // Stored before the range check, so a miss leaves a time past dt: d = 0.3 and closing = 2 give
    // 0.15 with dt = 0.1.
    out->time = t;
    if (t > dt) return 0;
    if (t >= 0.0) return 1;
  }
  // Touching or through the plane already, or moving away from it.
  out->time = 0.0;
  return 1;
}
