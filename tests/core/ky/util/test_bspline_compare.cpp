// The 3-vector comparison shared by the curve helpers.
#include <gtest/gtest.h>

#include "Ky/util/BSpline.h"

namespace {

using V = KyMath::Vector3T<double>;

TEST(KyAreAlmostEqual, AbsoluteNearZeroRelativeElsewhere) {
  struct Row {
    V a, b;
    double tol;
    bool equal;
  };
  const Row rows[] = {
      {V(1e-9, 5, 0), V(0, 5.0000001, 0), 1e-6, true},
      {V(0, 0, 0), V(1e-6, -1e-6, 0), 1e-6, true},
      {V(0, 0, 0), V(2e-6, 0, 0), 1e-6, false},
      // Relative to both values: 1e6 and 1e6 + 0.5 differ by 5e-7 of each.
      {V(1e6, 0, 0), V(1e6 + 0.5, 0, 0), 1e-6, true},
      {V(1e6, 0, 0), V(1e6 + 2.0, 0, 0), 1e-6, false},
      // One side near zero: absolute, so a tiny value against a large one fails.
      {V(0, 0, 1e-7), V(0, 0, 1.0), 1e-6, false},
      // Opposite signs far from zero.
      {V(-3, 0, 0), V(3, 0, 0), 0.5, false},
      // Every component counts.
      {V(1, 2, 3), V(1, 2, 3.1), 1e-3, false},
      {V(1, 2, 3), V(1, 2, 3), 0.0, true},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Ky::areAlmostEqual(rows[i].a, rows[i].b, rows[i].tol), rows[i].equal);
    EXPECT_EQ(Ky::areAlmostEqual(rows[i].b, rows[i].a, rows[i].tol), rows[i].equal);
  }
}

}  // namespace
