/*
 * Finds the main axes of a point set: the mean first, then the covariance about it, then that
 * matrix's eigenvectors ordered by eigenvalue. The results can be used to fit a box along the
 * directions of greatest spread.
 */
#include "Ky/KyGeometryTools.h"

#include <utility>

#include "ZancGeometryMath.h"

namespace Ky {
namespace KyGeometryTools {

// Needs at least one point; a count of 0 yields NaN.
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

// The sums are added to what matrix holds on entry, so it must start at zero. Division is by
// count, not count - 1: x values 0 and 2 have mean 1 and variance (1 + 1) / 2 = 1.
void generateCovarianceMatrix(const KyMath::Vector3T<double>* points, size_t count, double matrix[3][3],
                              KyMath::Vector3T<double>* mean) {
  const KyMath::Vector3T<double> m = computeMean(points, count);
  for (size_t k = 0; k < count; ++k) {
    const double d[3] = {points[k].x - m.x, points[k].y - m.y, points[k].z - m.z};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) matrix[i][j] += d[i] * d[j];
  }
  const double inv = 1.0 / static_cast<double>(count);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) matrix[i][j] *= inv;
  *mean = m;
}

bool computeSortedEigenvectors(const double matrix[3][3], double eigenvectors[3][3], double eigenvalues[3]) {
  enum { kSweepLimit = 35 };
  double a[9], v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[3 * i + j] = matrix[i][j];
  const int32_t sweeps = ZancJacobiEigen3x3(a, v, kSweepLimit);
  for (int i = 0; i < 3; ++i) {
    // The diagonal of the row-major 3x3 array sits at indices 0, 4 and 8.
    eigenvalues[i] = a[4 * i];
    for (int j = 0; j < 3; ++j) eigenvectors[i][j] = v[3 * i + j];
  }
  // Reaching the sweep limit counts as no convergence; the outputs are then filled but unsorted.
  if (sweeps >= kSweepLimit) return false;
  auto exchange = [&](int p, int q) {
    if (!(eigenvalues[q] > eigenvalues[p])) return;
    std::swap(eigenvalues[p], eigenvalues[q]);
    // Eigenvectors are columns, so the swap runs over rows. Each swap also flips the handedness of
    // the matrix.
    for (int r = 0; r < 3; ++r) std::swap(eigenvectors[r][p], eigenvectors[r][q]);
  };
  // Three exchanges sort in descending order: 1, 2, 3 becomes 1, 3, 2, then 3, 1, 2, then 3, 2, 1.
  exchange(1, 2);
  exchange(0, 1);
  exchange(1, 2);
  return true;
}

}  // namespace KyGeometryTools
}  // namespace Ky
