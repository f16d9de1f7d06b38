#pragma once
// Curve helpers for cables, hoses and paths, and the 3-vector comparison they share.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Ky/KyCoreExport.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyArray.h"

namespace Ky {

// Each component equal within tol: absolutely when either value is within tol of zero,
// otherwise relatively to both values.
KY_CORE_API bool areAlmostEqual(const KyMath::Vector3T<double>& a, const KyMath::Vector3T<double>& b, double tol);

// Samples the uniform cubic B-spline of the control points into exactly count points, the first
// and last being the end control points; count equal to the number of control points copies
// them. Fewer than 2 control points, or fewer requested points than control points, leave out
// unchanged with a debug message.
KY_CORE_API void CreateBSpline(const KyArray<KyMath::Vector3T<double>>& controlPoints, uint32_t count,
                               KyArray<KyMath::Vector3T<double>>& out);

namespace Bezier {

using Points = std::vector<KyMath::Vector3T<double>>;
using Weights = std::vector<double>;

// The rational Bezier curve of degree points.size() - 1 at t; within eps of an end, that end
// point. Weights whose weighted basis sums to zero give a non-finite point, and so do no points
// or fewer weights than points.
KY_CORE_API KyMath::Vector3T<double> RationalBezier(double t, const Points& points, const Weights& weights, double eps);

// On one rational quadratic segment (three points, three weights): the length of its control
// polygon refined `levels` times, with weight `weightIndex` set to x, minus the target corrected
// for the refinement. Its root is the weight that gives the segment the target length. NaN for
// other than three points and weights, or a weight index past them.
class KY_CORE_API F_k {
 public:
  F_k(uint32_t levels, double targetLength, const Points& points, const Weights& weights, uint64_t weightIndex);
  F_k(const F_k& other) = default;
  F_k(F_k&& other) = default;
  F_k& operator=(const F_k& other) = default;
  F_k& operator=(F_k&& other) = default;
  ~F_k() = default;

  double operator()(double x) const;

 private:
  double l_k(uint32_t k, double length) const;
  double L_k(const Points& points) const;
  Weights w_k(uint32_t level, const Weights& weights) const;
  Points P_k(uint32_t level, const Weights& weights, const Points& points) const;

  Points mPoints;
  Weights mWeights;
  double mTargetLength;
  uint64_t mWeightIndex;
  uint32_t mLevels;
};

}  // namespace Bezier

}  // namespace Ky
