#pragma once
// Orientation quaternions of the inner libraries, stored (w, x, y, z), against angular velocities
// and the rotation blocks of rigid transforms in the row-vector convention of ZanMatrix.h.
#include <cstdint>

#include "Ky/KyCoreExport.h"

// out = 2 E(q) (q' - q); the caller divides by the time step.
KY_CORE_C_API void ZanQuaternionDiffToAngularVelocity(double out[3], const double q[4], const double qNext[4]);
// Unit quaternion of the rotation block of a 4x4 transform.
KY_CORE_C_API void ZanQuaternionFromMatrix4TM(double out[4], const double m[16]);
// Turns q by the world angular velocity omega over h; the result is not normalised again.
KY_CORE_C_API void ZanQuaternionIntegrate(double q[4], const double omega[3], double h);
