#pragma once
// Checks of the sizes a host gives a shape. A size that is not finite or not above 0 would give
// the shape's record NaN or an inside-out extent, and every part resting on it NaN after a step:
// a setter refuses it with a debug message naming the shape and the method and changes nothing;
// a constructor, which cannot refuse, reports it the same way and takes 1 in place of a size that
// is not finite (zero and negative ones it keeps as its shape defines them, e.g. a point sphere).
#include <cmath>
#include <initializer_list>

#include "KyPlatform/KyLog.h"

namespace Ky {
namespace KyShapeArguments {

inline bool isSize(double v) { return std::isfinite(v) && v > 0.0; }

// "owner::method: sizes must be finite and larger than 0."
inline bool sizes(const char* owner, const char* method, std::initializer_list<double> values) {
  for (double v : values) {
    if (isSize(v)) continue;
    LogDebug("%s::%s: sizes must be finite and larger than 0.\n", owner, method);
    return false;
  }
  return true;
}

// For constructors, after sizes() reported: the size, or 1 in place of one that is not finite.
inline double finiteOrUnit(double v) { return std::isfinite(v) ? v : 1.0; }

// Three sizes given by address: a null one is "owner::method: null sizes.".
inline bool notNull(const char* owner, const char* method, const double* d) {
  if (d) return true;
  LogDebug("%s::%s: null sizes.\n", owner, method);
  return false;
}
// For constructors: the given sizes, or (1, 1, 1) in place of a null address (reported).
inline const double* sizesOrUnit(const char* owner, const double* d) {
  static const double kUnit[3] = {1.0, 1.0, 1.0};
  return notNull(owner, owner, d) ? d : kUnit;
}

}  // namespace KyShapeArguments
}  // namespace Ky
