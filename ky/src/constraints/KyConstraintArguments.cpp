/*
 * Decides whether the points, axes, frames and rotations handed to a constraint are usable, and
 * logs the caller's owner and method when one is not. frame is assembled from the position and
 * axis checks, which rest on finiteness and squared length. The checks keep no state and change no
 * input, so a caller can run them all before it stores anything.
 */
#include "KyConstraintArguments.h"

#include <cmath>

#include "KyPlatform/KyLog.h"

namespace Ky {
namespace KyConstraintArguments {

bool isFinite3(const double* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

namespace {

// Only a direction is needed, not unit length: (0, 0, 2) gives 4 and passes. The squares can
// underflow, so an axis of length 1e-200 counts as zero.
bool usableAxis(const double* a) { return isFinite3(a) && a[0] * a[0] + a[1] * a[1] + a[2] * a[2] > 0.0; }

}  // namespace

bool primaryAxis(const char* owner, const char* method, const double* axis) {
  if (!axis) {
    LogDebug("%s::%s: null primary axis.\n", owner, method);
    return false;
  }
  if (usableAxis(axis)) return true;
  LogDebug("%s::%s: primary axis not finite or of zero length.\n", owner, method);
  return false;
}

bool secondaryAxis(const char* owner, const char* method, const double* axis) {
  // Null passes without a message, but an axis given as zero is still refused.
  if (!axis || usableAxis(axis)) return true;
  LogDebug("%s::%s: secondary axis not finite or of zero length.\n", owner, method);
  return false;
}

bool position(const char* owner, const char* method, const double* p) {
  if (!p) {
    LogDebug("%s::%s: null position.\n", owner, method);
    return false;
  }
  return position(owner, method, p[0], p[1], p[2]);
}

bool position(const char* owner, const char* method, double x, double y, double z) {
  if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) return true;
  LogDebug("%s::%s: position not finite.\n", owner, method);
  return false;
}

bool frame(const char* owner, const char* method, const double* m) {
  // Stops at the first failure, so one bad frame logs one message. The third column is not looked
  // at, and m must point at sixteen values.
  return position(owner, method, m + 12) && primaryAxis(owner, method, m) && secondaryAxis(owner, method, m + 4);
}

bool quaternion(const char* owner, const char* method, double w, double x, double y, double z) {
  if (std::isfinite(w) && std::isfinite(x) && std::isfinite(y) && std::isfinite(z) &&
      w * w + x * x + y * y + z * z > 0.0)
    return true;
  LogDebug("%s::%s: quaternion not finite or of zero length.\n", owner, method);
  return false;
}

bool rotation(const char* owner, const char* method, const double* m) {
  if (!m) {
    LogDebug("%s::%s: null rotation.\n", owner, method);
    return false;
  }
  const double* r0 = m;
  const double* r1 = m + 4;
  const double* r2 = m + 8;
  // Scale and handedness are not tested: a diagonal of 2, 2, 2 has determinant 8 and passes.
  const double det = r0[0] * (r1[1] * r2[2] - r1[2] * r2[1]) - r0[1] * (r1[0] * r2[2] - r1[2] * r2[0]) +
                     r0[2] * (r1[0] * r2[1] - r1[1] * r2[0]);
  if (isFinite3(r0) && isFinite3(r1) && isFinite3(r2) && std::isfinite(det) && det != 0.0) return true;
  LogDebug("%s::%s: rotation not finite or singular.\n", owner, method);
  return false;
}

bool output(const char* owner, const char* method, const double* out) {
  if (out) return true;
  LogDebug("%s::%s: null output.\n", owner, method);
  return false;
}

}  // namespace KyConstraintArguments
}  // namespace Ky
