// The sampled SPH kernels against their closed forms: the smoothing kernels integrate to one over
// their sphere, and the derivative tables are the derivatives of their kernels, pointing inward.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/Ky.h"

namespace sph_kernels_audit {

constexpr double kPi = 3.141592653589793;

// The integral of a radial kernel over the ball of radius h, from the table read as the force
// reads it (by truncation): squared distance for the poly6 family, distance for the others.
double volumeIntegral(const Ky::KyPsInteractionTable& table, double h, bool squared) {
  const int n = 20000;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double r = (i + 0.5) * h / n;
    sum += 4.0 * kPi * r * r * table.getValue(squared ? r * r : r) * (h / n);
  }
  return sum;
}

TEST(SphKernelsAudit, SmoothingKernelsIntegrateToOne) {
  for (double h : {0.02, 0.1, 1.0}) {
    SCOPED_TRACE(h);
    const Ky::KyPsKernelPoly6 poly6(100, 0.0, h, 315.0 / (64.0 * kPi));
    const Ky::KyPsKernelSpiky spiky(100, 0.0, h, 15.0 / kPi);
    // Truncated reads take the sample below each point: the integral errs by about a sample.
    EXPECT_NEAR(volumeIntegral(poly6, h, true), 1.0, 0.05);
    EXPECT_NEAR(volumeIntegral(spiky, h, false), 1.0, 0.06);
    EXPECT_NEAR(poly6.getSample(0), 315.0 / (64.0 * kPi) / (h * h * h), 1e-9 / (h * h * h));
    EXPECT_NEAR(poly6.getSample(99), 0.0, 1e-12 / std::pow(h, 3));
  }
}

// The derivative tables hold dW/dr of the kernels they go with (spiky at 15/pi against its
// derivative at 45/pi, poly6 against its gradient over r), never positive: the pressure of a pair
// pushes it apart along its separation.
TEST(SphKernelsAudit, DerivativeTablesAreTheKernelsSlopes) {
  for (double h : {0.05, 0.5}) {
    SCOPED_TRACE(h);
    const Ky::KyPsKernelSpiky spiky(100, 0.0, h, 15.0 / kPi);
    const Ky::KyPsKernelDSpiky dspiky(100, 0.0, h, 45.0 / kPi);
    const Ky::KyPsKernelPoly6 poly6(100, 0.0, h, 315.0 / (64.0 * kPi));
    const Ky::KyPsKernelPoly6Gradient gradient(100, 0.0, h, 315.0 / (64.0 * kPi));
    for (double f : {0.1, 0.3, 0.5, 0.7, 0.9}) {
      const double r = f * h, dr = 1e-6 * h;
      const double slope = (spiky.computeValue(r + dr) - spiky.computeValue(r - dr)) / (2.0 * dr);
      EXPECT_NEAR(dspiky.computeValue(r), slope, 1e-6 * std::fabs(slope));
      EXPECT_LT(dspiky.computeValue(r), 0.0);
      // d/dr W(r^2) = 2 r W'(r^2), and the gradient table holds W'(r) / r = 2 W'(r^2).
      const double x = r * r, dx = 1e-6 * h * h;
      const double poly6Slope = 2.0 * r * (poly6.computeValue(x + dx) - poly6.computeValue(x - dx)) / (2.0 * dx);
      EXPECT_NEAR(gradient.computeValue(x) * r, poly6Slope, 1e-6 * std::fabs(poly6Slope));
      EXPECT_LT(gradient.computeValue(x), 0.0);
    }
    for (int k = 0; k < 100; ++k) EXPECT_LE(dspiky.getSample(k), 0.0) << k;
  }
}

}  // namespace sph_kernels_audit
