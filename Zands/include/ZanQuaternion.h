#pragma once
// Orientation quaternions of the inner libraries, stored (w, x, y, z), against angular velocities
// and the rotation blocks of rigid transforms in the row-vector convention of ZanMatrix.h.
#include <cstdint>

#include "Ky/KyCoreExport.h"

// The world rotation vector (angle times unit axis, angle in [0, pi], the shortest way) that turns
// q into qNext; the caller divides by the time step.
KY_CORE_C_API void ZanQuaternionDiffToAngularVelocity(double out[3], const double q[4], const double qNext[4]);
// Unit quaternion of the rotation block of a 4x4 transform.
KY_CORE_C_API void ZanQuaternionFromMatrix4TM(double out[4], const double m[16]);
// Turns q by the world angular velocity omega over h; the result is not normalised again.
KY_CORE_C_API void ZanQuaternionIntegrate(double q[4], const double omega[3], double h);

// out = a b; out may be a or b.
inline void ZanQuaternionMultiply(const double a[4], const double b[4], double out[4]) {
  const double w = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
  const double x = a[0] * b[1] + b[0] * a[1] + a[2] * b[3] - a[3] * b[2];
  const double y = a[0] * b[2] + b[0] * a[2] + a[3] * b[1] - a[1] * b[3];
  const double z = a[0] * b[3] + b[0] * a[3] + a[1] * b[2] - a[2] * b[1];
  out[0] = w;
  out[1] = x;
  out[2] = y;
  out[3] = z;
}

inline void ZanQuaternionConjugate(const double q[4], double out[4]) {
  out[0] = q[0];
  out[1] = -q[1];
  out[2] = -q[2];
  out[3] = -q[3];
}
