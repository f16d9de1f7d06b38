/*
 * Keeps the components as plain public floats, neither clamped nor checked; the default colour has
 * the same components as `WHITE`.
 */
#pragma once
// A colour of four single-precision components.
#include "KyFoundation/KyFoundationExport.h"

namespace Ky {

class KY_FOUNDATION_API KyColor {
 public:
  constexpr KyColor() : r(1.0f), g(1.0f), b(1.0f), a(1.0f) {}
  constexpr KyColor(float red, float green, float blue, float alpha = 1.0f) : r(red), g(green), b(blue), a(alpha) {}
  constexpr KyColor(const KyColor&) = default;
  KyColor& operator=(const KyColor&) = default;

  // Exact comparison without tolerance: a NaN component makes a colour unequal even to itself.
  bool operator==(const KyColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const KyColor& o) const { return !(*this == o); }

  static const KyColor WHITE;

  float r;
  float g;
  float b;
  float a;
};

}  // namespace Ky
