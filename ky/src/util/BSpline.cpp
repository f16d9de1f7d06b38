/*
 * Computes points on smooth curves and the length error of a weighted quadratic segment.
 * CreateBSpline checks its counts and leaves the sampling to the math library, while
 * RationalBezier sums weighted Bernstein terms directly. F_k is a function of one weight: it puts
 * the argument in place of that weight, halves the segment level by level through P_k and w_k, and
 * compares the length of the refined control polygon with a target. Points and weights have to
 * advance through the levels together.
 */
#include "Ky/util/BSpline.h"

#include <cmath>
#include <limits>

#include "KyMath/Curves.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

using Vec3 = KyMath::Vector3T<double>;

// Compares component by component: a plain difference when either value is within tol of zero,
// otherwise a difference relative to both values. With tol 0.01, 100 and 100.5 match, since 0.5 /
// 100 is 0.005.
bool areAlmostEqual(const Vec3& a, const Vec3& b, double tol) {
  const double av[3] = {a.x, a.y, a.z};
  const double bv[3] = {b.x, b.y, b.z};
  for (int i = 0; i < 3; ++i) {
    const double d = std::fabs(av[i] - bv[i]);
    const double ma = std::fabs(av[i]);
    const double mb = std::fabs(bv[i]);
    if (ma <= tol || mb <= tol) {
      // The negated test makes a NaN difference count as unequal.
      if (!(d <= tol)) return false;
    } else if (!(d / ma <= tol && d / mb <= tol)) {
      return false;
    }
  }
  return true;
}

void CreateBSpline(const KyArray<Vec3>& controlPoints, uint32_t count, KyArray<Vec3>& out) {
  const size_t m = controlPoints.size();
  if (m < 2) {
    LogDebug("Ky::CreateBSpline: The number of control points [%d] must be greater or equal to 2.\n",
             static_cast<int>(m));
    // On either refusal out keeps its former contents, so a caller can't tell failure from an
    // empty result.
    return;
  }
  if (m > count) {
    LogDebug("Ky::CreateBSpline: The number of requested points in the spline [%d] must be greater or equal to the "
             "number of control points [%d].\n",
             static_cast<int>(count), static_cast<int>(m));
    return;
  }
  // The math library's B-spline spreads the samples over the segments the same way.
  const KyMath::CurvePoints controls(controlPoints.begin(), controlPoints.end());
  KyMath::CurvePoints samples;
  KyMath::CreateBSpline(controls, count, samples);
  // Cleared after the samples exist, so out may be the same array as controlPoints.
  out.clear();
  out.insert(out.end(), samples.begin(), samples.end());
}

namespace Bezier {

namespace {

// n! / ((n - k)! k!) as a product in doubles.
double binomialCoefficient(size_t n, size_t k) {
  if (k == 0) return 1.0;
  if (k == 1) return static_cast<double>(n);
  double c = 1.0;
  // Multiplying before dividing keeps each partial product a whole binomial: for n = 4, k = 2 it
  // goes 1, 3, then 3 * 4 / 2 = 6.
  for (size_t i = 1; i <= k; ++i) c = c * static_cast<double>(n - k + i) / static_cast<double>(i);
  return c;
}

double power(double x, size_t e) { return e == 2 ? x * x : std::pow(x, static_cast<double>(e)); }

double bernsteinPolynomial(size_t n, size_t i, double t) {
  return binomialCoefficient(n, i) * power(t, i) * power(1.0 - t, n - i);
}

}  // namespace

Vec3 RationalBezier(double t, const Points& points, const Weights& weights, double eps) {
  // No curve without points or with a weight missing: the non-finite point of a failed curve.
  if (points.empty() || weights.size() < points.size()) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return Vec3(nan, nan, nan);
  }
  // With eps not negative, parameters beyond either end also land on the end points, with no
  // extrapolation.
  if (t < eps) return points.front();
  if (t > 1.0 - eps) return points.back();
  const size_t degree = points.size() - 1;
  Vec3 sum;
  double weightSum = 0.0;
  for (size_t i = 0; i <= degree; ++i) {
    const double b = weights[i] * bernsteinPolynomial(degree, i, t);
    sum += points[i] * b;
    weightSum += b;
  }
  // The Bernstein terms alone sum to 1, but the weights change that, so the sum is normalised
  // here.
  return sum / weightSum;
}

F_k::F_k(uint32_t levels, double targetLength, const Points& points, const Weights& weights, uint64_t weightIndex)
    : mPoints(points), mWeights(weights), mTargetLength(targetLength), mWeightIndex(weightIndex), mLevels(levels) {}

// The target shrinks by a quarter to the power k: length 10 at k = 2 gives 10 - 0.0625 = 9.9375.
double F_k::l_k(uint32_t k, double length) const { return length - std::pow(0.25, static_cast<double>(k)); }

double F_k::L_k(const Points& points) const {
  double length = 0.0;
  for (size_t i = 1; i < points.size(); ++i) length += (points[i] - points[i - 1]).norm();
  return length;
}

// Expects 2 * 2^level + 1 weights and returns 4 * 2^level + 1, neighbouring segments sharing their
// end weight. Weights 1, 2, 1 become 1, 1.5, 1.5, 1.5, 1.
Weights F_k::w_k(uint32_t level, const Weights& w) const {
  const size_t segments = size_t{1} << level;
  Weights out;
  out.reserve(4 * segments + 1);
  out.push_back(w[0]);
  for (size_t s = 0; s < segments; ++s) {
    const double w0 = w[2 * s], w1 = w[2 * s + 1], w2 = w[2 * s + 2];
    out.push_back((w0 + w1) / 2.0);
    out.push_back((w0 + 2.0 * w1 + w2) / 4.0);
    out.push_back((w1 + w2) / 2.0);
    out.push_back(w2);
  }
  return out;
}

Points F_k::P_k(uint32_t level, const Weights& w, const Points& P) const {
  const size_t segments = size_t{1} << level;
  Points out;
  out.reserve(4 * segments + 1);
  out.push_back(P[0]);
  for (size_t s = 0; s < segments; ++s) {
    const Vec3 &p0 = P[2 * s], &p1 = P[2 * s + 1], &p2 = P[2 * s + 2];
    const double w0 = w[2 * s], w1 = w[2 * s + 1], w2 = w[2 * s + 2];
    // The rational subdivision at t = 1/2.
    out.push_back((p0 * w0 + p1 * w1) / (w0 + w1));
    out.push_back((p0 * w0 + p1 * (2.0 * w1) + p2 * w2) / (w0 + 2.0 * w1 + w2));
    out.push_back((p1 * w1 + p2 * w2) / (w1 + w2));
    out.push_back(p2);
  }
  return out;
}

// Returns zero where the polygon length equals the reduced target. Three points grow to 5 after
// one level and 9 after two.
double F_k::operator()(double x) const {
  // One quadratic segment only: other sizes, or a weight index past it, would be read or written
  // out of bounds.
  if (mPoints.size() != 3 || mWeights.size() != 3 || mWeightIndex >= 3) return std::numeric_limits<double>::quiet_NaN();
  Weights weights(mWeights);
  weights[static_cast<size_t>(mWeightIndex)] = x;
  Points points(mPoints);
  for (uint32_t level = 0; level < mLevels; ++level) {
    // P_k needs the weights of the same level as its points, so the weights are refined after it.
    Points refined = P_k(level, weights, points);
    weights = w_k(level, weights);
    points.swap(refined);
  }
  return L_k(points) - l_k(mLevels, mTargetLength);
}

}  // namespace Bezier

}  // namespace Ky
