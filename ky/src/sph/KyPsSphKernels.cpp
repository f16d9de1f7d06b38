/*
 * Evaluates smoothing and pair-force kernels behind interaction tables. Each constructor hands the
 * base table a range and a coefficient, then calls setTableContent; computeValue gives the kernel
 * at x from those stored values. Where the range ends at max * max, x is a squared distance, which
 * spares a square root; elsewhere it is a plain distance.
 */
#include "Ky/sph/KyPsSphKernels.h"

#include <cmath>

namespace Ky {

namespace {
// Poly6 and spiky: the same cubic over their own ranges.
double cubic(double s, double a, double x) { return s * std::pow(a - x, 3.0); }
}  // namespace

KyPsKernelPoly6::KyPsKernelPoly6(int32_t count, double min, double max, double k)
    : KyPsInteractionTable(count, min, max * max, k * std::pow(max, -9.0)) {
  // Runs in this body because a virtual call from the base constructor could not yet reach this
  // class's computeValue.
  setTableContent();
}

// With max 2 and k 1 the coefficient is 1/512 and maxDist is 4, so x = 0 gives 64/512 = 0.125.
double KyPsKernelPoly6::computeValue(double x) const { return cubic(coefficient, maxDist, x); }

KyPsKernelSpiky::KyPsKernelSpiky(int32_t count, double min, double max, double k)
    : KyPsInteractionTable(count, min, max, k * std::pow(max, -6.0)) {
  setTableContent();
}

double KyPsKernelSpiky::computeValue(double x) const { return cubic(coefficient, maxDist, x); }

KyPsKernelPoly6Gradient::KyPsKernelPoly6Gradient(int32_t count, double min, double max, double k)
    : KyPsInteractionTable(count, min, max * max, k * std::pow(max, -9.0)) {
  setTableContent();
}

double KyPsKernelPoly6Gradient::computeValue(double x) const {
  // Derivative of (maxDist - r^2)^3 by r, divided by r: the caller multiplies by the offset
  // vector, not by a unit direction.
  return (-6.0 * coefficient) * (maxDist - x) * (maxDist - x);
}

KyPsKernelPoly6Laplacian::KyPsKernelPoly6Laplacian(int32_t count, double min, double max, double k)
    : KyPsInteractionTable(count, min, max * max, k * std::pow(max, -9.0)) {
  setTableContent();
}

double KyPsKernelPoly6Laplacian::computeValue(double x) const {
  // The three-dimensional Laplacian of the poly6 cubic; it is negative below x = 3/7 of maxDist
  // and positive from there to the cutoff.
  return (maxDist - x) * (6.0 * coefficient) * (7.0 * x - 3.0 * maxDist);
}

KyPsKernelDSpiky::KyPsKernelDSpiky(int32_t count, double min, double max, double k)
    : KyPsInteractionTable(count, min, max, k * std::pow(max, -6.0)) {
  setTableContent();
}

// The factor 3 from differentiating the cubic is not applied here, so it can only come in through
// k.
double KyPsKernelDSpiky::computeValue(double x) const { return -(coefficient * std::pow(maxDist - x, 2.0)); }

KyPsKernelViscosity::KyPsKernelViscosity(int32_t count, double min, double max, double k)
    : KyPsInteractionTable(count, min, max, k * std::pow(max, -6.0)) {
  setTableContent();
}

double KyPsKernelViscosity::computeValue(double x) const { return (maxDist - x) * coefficient; }

KyPsKernelLJnm::KyPsKernelLJnm(int32_t count, double min, double max, double k, int32_t n, int32_t m)
    : KyPsInteractionTable(count, min * min, max * max, k), n(n), m(m) {
  // n and m are already set by the initializer list, so computeValue can use them here.
  setTableContent();
}

double KyPsKernelLJnm::computeValue(double x) const {
  // Ratio of squared distances, so n = 2 means the fourth power of the distance ratio. x must not
  // be 0. At x = maxDist both powers are 1 and the result is 0.
  const double b = maxDist / x;
  const double bn = n == 2 ? b * b : std::pow(b, static_cast<double>(n));
  const double bm = m == 2 ? b * b : std::pow(b, static_cast<double>(m));
  return (bn - bm) * coefficient / x;
}

}  // namespace Ky
