#include "ZanQuaternion.h"

#include <cmath>

extern "C" {

void ZanQuaternionDiffToAngularVelocity(double out[3], const double q[4], const double qNext[4]) {
  // d = qNext conj(q), the world turn from q to qNext. Its vector part is sin(angle / 2) along the
  // axis, which alone would read 2 sin(angle / 2) for the angle; and q, -q are one orientation
  // (a matrix read back may give either), so d is taken with w >= 0: the shortest way round.
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  const double nw = qNext[0], nx = qNext[1], ny = qNext[2], nz = qNext[3];
  double dw = nw * w + nx * x + ny * y + nz * z;
  double dx = -x * nw + w * nx - z * ny + y * nz;
  double dy = -y * nw + z * nx + w * ny - x * nz;
  double dz = -z * nw - y * nx + x * ny + w * nz;
  if (dw < 0.0) dw = -dw, dx = -dx, dy = -dy, dz = -dz;
  const double s = std::sqrt(dx * dx + dy * dy + dz * dz);
  // angle / s, with angle = 2 atan2(s, dw) in [0, pi]; no turn at all when s is 0.
  const double f = s > 0.0 ? 2.0 * std::atan2(s, dw) / s : 0.0;
  out[0] = f * dx;
  out[1] = f * dy;
  out[2] = f * dz;
}

void ZanQuaternionFromMatrix4TM(double out[4], const double m[16]) {
  auto M = [m](int i, int j) { return m[4 * i + j]; };
  double sum = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) sum += M(i, j) * M(i, j);
  }
  // Scale that makes a uniformly scaled rotation read as a rotation.
  const double s = std::sqrt(3.0 / sum);
  const double t = M(0, 0) + M(1, 1) + M(2, 2);
  if (t > 0.0) {
    const double r = std::sqrt(t * s + 1.0);
    const double f = s / (2.0 * r);
    out[0] = 0.5 * r;
    out[1] = (M(1, 2) - M(2, 1)) * f;
    out[2] = (M(2, 0) - M(0, 2)) * f;
    out[3] = (M(0, 1) - M(1, 0)) * f;
    return;
  }
  int i = M(1, 1) > M(0, 0) ? 1 : 0;
  if (M(2, 2) > M(i, i)) i = 2;
  const int j = (i + 1) % 3;
  const int k = (j + 1) % 3;
  const double r = std::sqrt((M(i, i) - M(j, j) - M(k, k)) * s + 1.0);
  const double f = r == 0.0 ? 0.0 : s / (2.0 * r);
  double v[3];
  v[i] = 0.5 * r;
  v[j] = (M(i, j) + M(j, i)) * f;
  v[k] = (M(i, k) + M(k, i)) * f;
  out[0] = (M(j, k) - M(k, j)) * f;
  out[1] = v[0];
  out[2] = v[1];
  out[3] = v[2];
}

void ZanQuaternionIntegrate(double q[4], const double omega[3], double h) {
  const double a = std::sqrt(omega[0] * omega[0] + omega[1] * omega[1] + omega[2] * omega[2]);
  const double inv = 1.0 / (a + 1e-14);
  const double phi = 0.5 * a * h;
  const double sn = std::sin(phi);
  const double pw = std::cos(phi);
  const double px = sn * omega[0] * inv, py = sn * omega[1] * inv, pz = sn * omega[2] * inv;
  const double qw = q[0], qx = q[1], qy = q[2], qz = q[3];
  q[0] = pw * qw - (px * qx + py * qy + pz * qz);
  q[1] = pw * qx + qw * px + (py * qz - pz * qy);
  q[2] = pw * qy + qw * py + (pz * qx - px * qz);
  q[3] = pw * qz + qw * pz + (px * qy - py * qx);
}

}  // extern "C"

namespace {

// A step that turns a body by more than about 1e-8 rad takes the sine's general path. Its code and
// tables would otherwise be paged in by the first such step, mid-run: a step of some microseconds
// that takes 0.1 to 0.9 ms on a virtual machine. Taken once, when the library loads.
[[maybe_unused]] const double gRotationPathLoaded = [] {
  volatile double rate = 0.5;
  const double omega[3] = {rate, 0.0, 0.0};
  double q[4] = {1.0, 0.0, 0.0, 0.0};
  ZanQuaternionIntegrate(q, omega, 1.0);
  return q[0];
}();

}  // namespace
