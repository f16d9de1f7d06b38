/*
 * Fits and measures sets of 3D points in double precision: means, covariance, principal axes,
 * distances to a point, line or segment, and extents along a direction. The principal component
 * analysis runs as a chain: it zeroes the caller's matrix, has the covariance summed into it, then
 * has that matrix diagonalised and its axes sorted. The distance queries share a few small vector
 * helpers and one clamped projection onto a segment. No state is kept between calls; results go
 * out through return values and caller-owned pointers, which are written without a null test.
 */
#include "Ky/tools/KyGeometryTools.h"

#include <cfloat>
#include <cmath>
#include <utility>

#include "KyPlatform/KyLog.h"

#include "ZancGeometryMath.h"

namespace Ky {
namespace KyGeometryTools {

// Expects at least one point, since the sum is multiplied by 1/count.
KyMath::Vector3T<double> computeMean(const KyMath::Vector3T<double>* points, size_t count) {
  double s[3] = {0.0, 0.0, 0.0};
  for (size_t i = 0; i < count; ++i) {
    s[0] += points[i].x;
    s[1] += points[i].y;
    s[2] += points[i].z;
  }
  const double inv = 1.0 / static_cast<double>(count);
  return KyMath::Vector3T<double>(s[0] * inv, s[1] * inv, s[2] * inv);
}

// Adds into matrix instead of overwriting it, so the caller must zero it first; anything left
// there would also be scaled by 1/count.
void generateCovarianceMatrix(const KyMath::Vector3T<double>* points, size_t count, double matrix[3][3],
                              KyMath::Vector3T<double>* mean) {
  const KyMath::Vector3T<double> m = computeMean(points, count);
  for (size_t k = 0; k < count; ++k) {
    const double d[3] = {points[k].x - m.x, points[k].y - m.y, points[k].z - m.z};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) matrix[i][j] += d[i] * d[j];
  }
  // Divides by count, not count - 1: x values 0 and 2 deviate by -1 and 1, sum to 2 and give a
  // variance of 1.
  const double inv = 1.0 / static_cast<double>(count);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) matrix[i][j] *= inv;
  *mean = m;
}

// Eigenvector k is column k of eigenvectors and belongs to eigenvalues[k], largest first. On false
// both outputs are already filled, but unsorted and not converged.
bool computeSortedEigenvectors(const double matrix[3][3], double eigenvectors[3][3], double eigenvalues[3]) {
  enum { kSweepLimit = 35 };
  double a[9], v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The Jacobi routine stops once the off-diagonal norm is below 0.001, an absolute size: at unit
  // size that leaves eigenvectors a milliradian off, and a small matrix (the covariance of a set a
  // few centimetres across) would stop unrotated. The matrix is brought to about 2^30 first, so
  // that the stop means a relative 1e-12.
  double largest = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) largest = std::fmax(largest, std::fabs(matrix[i][j]));
  // A power of two, so that the scaling itself rounds nothing.
  int exponent = 0;
  // A zero or infinite largest entry has no usable exponent, so the matrix then goes in with scale
  // 1.
  if (largest > 0.0 && std::isfinite(largest)) {
    // frexp puts the largest entry in [0.5, 1) times 2^exponent, so the scaled entry lands in
    // [2^29, 2^30). For 0.0004 = 0.8192 * 2^-11 the exponent becomes -41, and 0.0004 / 2^-41 is
    // about 8.8e8.
    std::frexp(largest, &exponent);
    exponent -= 30;
  }
  const double scale = std::ldexp(1.0, exponent);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[3 * i + j] = matrix[i][j] / scale;
  const int32_t sweeps = ZancJacobiEigen3x3(a, v, kSweepLimit);
  for (int i = 0; i < 3; ++i) {
    // The routine works in place and leaves the eigenvalues on the diagonal, entries 0, 4 and 8.
    // Scaling a matrix scales its eigenvalues but not its eigenvectors, so only these are scaled
    // back.
    eigenvalues[i] = a[4 * i] * scale;
    for (int j = 0; j < 3; ++j) eigenvectors[i][j] = v[3 * i + j];
  }
  if (sweeps >= kSweepLimit) return false;
  // Swaps whole columns along with the values to keep each pair together. Equal values stay in
  // place.
  auto exchange = [&](int p, int q) {
    if (!(eigenvalues[q] > eigenvalues[p])) return;
    std::swap(eigenvalues[p], eigenvalues[q]);
    for (int r = 0; r < 3; ++r) std::swap(eigenvectors[r][p], eigenvectors[r][q]);
  };
  // Three compare-and-swap steps sort any three values: 1, 2, 3 becomes 1, 3, 2, then 3, 1, 2,
  // then 3, 2, 1.
  exchange(1, 2);
  exchange(0, 1);
  exchange(1, 2);
  return true;
}

namespace {
typedef KyMath::Vector3T<double> V3;

double dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double lengthSquared(const V3& a) { return dot(a, a); }
V3 sub(const V3& a, const V3& b) { return V3(a.x - b.x, a.y - b.y, a.z - b.z); }
V3 madd(const V3& a, double t, const V3& d) { return V3(a.x + t * d.x, a.y + t * d.y, a.z + t * d.z); }

// e is the edge vector from a, not the end point. The projection t stays unnormalised and is
// compared with the squared length, so the inverse is used only strictly inside the segment. A
// segment of zero length gives t = 0 and returns a before its infinite inverse is touched. With e
// = (2,0,0) and p - a = (1,5,0), t is 2 of 4, and the result is a + 0.5 e.
V3 closestOnSegment(const V3& p, const V3& a, const V3& e, double lengthSquaredE, double inverseLengthSquaredE) {
  const double t = dot(sub(p, a), e);
  if (t <= 0.0) return a;
  if (t >= lengthSquaredE) return madd(a, 1.0, e);
  return madd(a, t * inverseLengthSquaredE, e);
}
}  // namespace

// Weights need not sum to 1, but their sum must not be zero: weights 1 and 3 at x = 0 and 4 give
// 12 / 4 = 3.
KyMath::Vector3T<double> computeWeightedMean(const KyMath::Vector3T<double>* points, size_t count,
                                             const double* weights, size_t weightCount) {
  if (count != weightCount) {
    LogDebug("KyGeometryTools::computeWeightedMean: number of points and weights do not match.\n");
    return V3(0.0, 0.0, 0.0);
  }
  double s[3] = {0.0, 0.0, 0.0}, w = 0.0;
  for (size_t i = 0; i < count; ++i) {
    s[0] += weights[i] * points[i].x;
    s[1] += weights[i] * points[i].y;
    s[2] += weights[i] * points[i].z;
    w += weights[i];
  }
  const double inv = 1.0 / w;
  return V3(s[0] * inv, s[1] * inv, s[2] * inv);
}

// Sums into a matrix the caller has zeroed, like the unweighted form. On a count mismatch it
// returns with matrix and mean untouched, and the caller gets no other signal.
void generateCovarianceMatrix(const KyMath::Vector3T<double>* points, size_t count, const double* weights,
                              size_t weightCount, double matrix[3][3], KyMath::Vector3T<double>* mean) {
  // One weight is read per point, so a shorter weight set must not be walked past its end.
  if (count != weightCount) {
    LogDebug("KyGeometryTools::generateCovarianceMatrix: number of points and weights do not match.\n");
    return;
  }
  double s[3] = {0.0, 0.0, 0.0}, total = 0.0;
  for (size_t i = 0; i < count; ++i) {
    s[0] += weights[i] * points[i].x;
    s[1] += weights[i] * points[i].y;
    s[2] += weights[i] * points[i].z;
    total += weights[i];
  }
  const double inv = 1.0 / total;
  const V3 m(s[0] * inv, s[1] * inv, s[2] * inv);
  for (size_t k = 0; k < count; ++k) {
    const double d[3] = {points[k].x - m.x, points[k].y - m.y, points[k].z - m.z};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) matrix[i][j] += weights[k] * d[i] * d[j];
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) matrix[i][j] *= inv;
  *mean = m;
}

bool performPrincipalComponentAnalysis(const KyMath::Vector3T<double>* points, size_t count,
                                       double eigenvectors[3][3], double eigenvalues[3], double covariance[3][3],
                                       KyMath::Vector3T<double>* mean) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) covariance[i][j] = 0.0;
  generateCovarianceMatrix(points, count, covariance, mean);
  return computeSortedEigenvectors(covariance, eigenvectors, eigenvalues);
}

bool performPrincipalComponentAnalysis(const KyMath::Vector3T<double>* points, size_t count, const double* weights,
                                       size_t weightCount, double eigenvectors[3][3], double eigenvalues[3],
                                       double covariance[3][3], KyMath::Vector3T<double>* mean) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) covariance[i][j] = 0.0;
  generateCovarianceMatrix(points, count, weights, weightCount, covariance, mean);
  // Tested again here because the covariance call returns nothing. On this path covariance is all
  // zeros, while mean, eigenvectors and eigenvalues are left unwritten.
  if (count != weightCount) return false;  // the covariance logged the mismatch
  return computeSortedEigenvectors(covariance, eigenvectors, eigenvalues);
}

double computeMaxDistanceToOrigin(const KyMath::Vector3T<double>* points, size_t count,
                                  const KyMath::Vector3T<double>& center, KyMath::Vector3T<double>* farthest) {
  double best = -DBL_MAX;
  size_t bestIndex = 0;
  for (size_t i = 0; i < count; ++i) {
    const double d2 = lengthSquared(sub(points[i], center));
    // Squared distances order the same as distances, so one root at the end is enough. The strict
    // comparison keeps the first of equally far points.
    if (d2 > best) {
      best = d2;
      bestIndex = i;
    }
  }
  if (count > 0) *farthest = points[bestIndex];
  return std::sqrt(best);
}

// direction must have unit length, because the projection is not divided by its squared length:
// with direction (2,0,0), a point 1 along the line would get its foot at 4.
double computeDistanceToLine(const KyMath::Vector3T<double>& point, const KyMath::Vector3T<double>& a,
                             const KyMath::Vector3T<double>& direction, KyMath::Vector3T<double>* foot) {
  *foot = madd(a, dot(sub(point, a), direction), direction);
  return std::sqrt(lengthSquared(sub(point, *foot)));
}

double computeMaxDistanceToLine(const KyMath::Vector3T<double>* points, size_t count,
                                const KyMath::Vector3T<double>& a, const KyMath::Vector3T<double>& direction,
                                KyMath::Vector3T<double>* farthest, KyMath::Vector3T<double>* foot) {
  // Starts below zero so that a point lying exactly on the line, at distance 0, still counts and
  // sets foot.
  double best = -DBL_MAX;
  size_t bestIndex = 0;
  for (size_t i = 0; i < count; ++i) {
    const V3 f = madd(a, dot(sub(points[i], a), direction), direction);
    const double d2 = lengthSquared(sub(points[i], f));
    if (d2 > best) {
      best = d2;
      bestIndex = i;
      *foot = f;
    }
  }
  if (count > 0) *farthest = points[bestIndex];
  return std::sqrt(best);
}

double computeDistanceToLineSegment(const KyMath::Vector3T<double>& point, const KyMath::Vector3T<double>& a,
                                    const KyMath::Vector3T<double>& b, KyMath::Vector3T<double>* closest) {
  const V3 e = sub(b, a);
  const double l2 = lengthSquared(e);
  *closest = closestOnSegment(point, a, e, l2, 1.0 / l2);
  return std::sqrt(lengthSquared(sub(point, *closest)));
}

double computeMaxDistanceToLineSegment(const KyMath::Vector3T<double>* points, size_t count,
                                       const KyMath::Vector3T<double>& a, const KyMath::Vector3T<double>& b,
                                       KyMath::Vector3T<double>* farthest, KyMath::Vector3T<double>* closest) {
  const V3 e = sub(b, a);
  const double l2 = lengthSquared(e);
  // Computed once for all points; for a == b it is infinite, but closestOnSegment then returns
  // before using it.
  const double inv = 1.0 / l2;
  double best = -DBL_MAX;
  size_t bestIndex = 0;
  for (size_t i = 0; i < count; ++i) {
    const V3 c = closestOnSegment(points[i], a, e, l2, inv);
    const double d2 = lengthSquared(sub(points[i], c));
    if (d2 > best) {
      best = d2;
      bestIndex = i;
      *closest = c;
    }
  }
  if (count > 0) *farthest = points[bestIndex];
  return std::sqrt(best);
}

// Projections are plain dot products measured from the coordinate origin, so they scale with the
// length of direction. With no points the projections keep their starting values and neither point
// is written.
void computeExtremalVertices(const KyMath::Vector3T<double>* points, size_t count,
                             const KyMath::Vector3T<double>& direction, KyMath::Vector3T<double>* maxPoint,
                             KyMath::Vector3T<double>* minPoint, double* maxProjection, double* minProjection) {
  *maxProjection = -DBL_MAX;
  *minProjection = DBL_MAX;
  for (size_t i = 0; i < count; ++i) {
    const double s = dot(points[i], direction);
    if (*minProjection > s) {
      *minProjection = s;
      *minPoint = points[i];
    }
    // Not an else branch: the first point has to set both ends, or projections that only fall,
    // such as 3, 2, 1, would never record a maximum.
    if (s > *maxProjection) {
      *maxProjection = s;
      *maxPoint = points[i];
    }
  }
}

}  // namespace KyGeometryTools
}  // namespace Ky
