#pragma once
// Poses for hand-placed bodies, shared by the row and joint test fixtures.
#include <cmath>
#include <cstring>

#include "ZanMatrix.h"
#include "ZandBody.h"

namespace ZandTest {

inline void quaternionToTransform(const double q[4], const double p[3], double m[16]) {
  for (int i = 0; i < 16; ++i) m[i] = 0.0;
  m[15] = 1.0;
  ZanMatrix4TMSetRotationFromQuaternion(m, q);
  m[12] = p[0];
  m[13] = p[1];
  m[14] = p[2];
}

// Rotation by angle about a unit axis, (w, x, y, z).
inline void axisAngle(const double axis[3], double angle, double q[4]) {
  q[0] = std::cos(angle / 2);
  for (int i = 0; i < 3; ++i) q[1 + i] = std::sin(angle / 2) * axis[i];
}

// Places a body: part and centre-of-mass transforms and orientation (no centre-of-mass offset).
inline void placeBody(ZandBody* body, const double q[4], const double p[3]) {
  double m[16];
  quaternionToTransform(q, p, m);
  std::memcpy(body->partTransform, m, sizeof(m));
  std::memcpy(body->solver.transform, m, sizeof(m));
  std::memcpy(body->solver.orientation, q, sizeof(double) * 4);
}

}  // namespace ZandTest
