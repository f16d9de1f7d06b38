#pragma once
// Stateless point-set tools. Matrices are m[row][column]; eigenvectors are columns.
#include <cstddef>

#include "Ky/KyCoreExport.h"
#include "KyMath/Vector3T.h"

namespace Ky {
namespace KyGeometryTools {

// The sum of the points over their count (NaN for none).
KY_CORE_API KyMath::Vector3T<double> computeMean(const KyMath::Vector3T<double>* points, size_t count);
// Adds the spread about the mean to matrix, then divides it all by the count (population
// covariance); writes the mean.
KY_CORE_API void generateCovarianceMatrix(const KyMath::Vector3T<double>* points, size_t count, double matrix[3][3],
                                          KyMath::Vector3T<double>* mean);
// Jacobi, at most 35 sweeps; eigenvalues in decreasing order with their columns. False when the
// limit was reached (outputs then hold the unsorted last sweep).
KY_CORE_API bool computeSortedEigenvectors(const double matrix[3][3], double eigenvectors[3][3], double eigenvalues[3]);

}  // namespace KyGeometryTools
}  // namespace Ky
