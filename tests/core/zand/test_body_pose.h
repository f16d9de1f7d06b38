#pragma once
// Poses for hand-placed and moving bodies, shared by the row and joint tests.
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

// Quaternion product a b, (w, x, y, z).
inline void qmul(const double a[4], const double b[4], double out[4]) {
  const double w = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
  const double x = a[0] * b[1] + b[0] * a[1] + a[2] * b[3] - a[3] * b[2];
  const double y = a[0] * b[2] + b[0] * a[2] + a[3] * b[1] - a[1] * b[3];
  const double z = a[0] * b[3] + b[0] * a[3] + a[1] * b[2] - a[2] * b[1];
  out[0] = w;
  out[1] = x;
  out[2] = y;
  out[3] = z;
}

// A body's pose with its linear and angular velocities.
struct Pose {
  double q[4], p[3], v[3], w[3];
};

// The pose after dt at constant velocities (exact rotation).
inline void advance(const Pose& a, double dt, double q[4], double p[3]) {
  const double speed = std::sqrt(a.w[0] * a.w[0] + a.w[1] * a.w[1] + a.w[2] * a.w[2]);
  double turn[4] = {1, 0, 0, 0};
  if (speed > 0.0) {
    const double axis[3] = {a.w[0] / speed, a.w[1] / speed, a.w[2] / speed};
    axisAngle(axis, speed * dt, turn);
  }
  qmul(turn, a.q, q);
  for (int i = 0; i < 3; ++i) p[i] = a.p[i] + a.v[i] * dt;
}

}  // namespace ZandTest
