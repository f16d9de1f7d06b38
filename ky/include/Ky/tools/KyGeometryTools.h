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

// Sum of w_i p_i over the sum of the weights; the zero vector (with a debug message) when the
// counts differ.
KY_CORE_API KyMath::Vector3T<double> computeWeightedMean(const KyMath::Vector3T<double>* points, size_t count,
                                                         const double* weights, size_t weightCount);
// Weighted form: adds sum w_i d d^T to matrix and divides by the total weight. Different counts
// leave matrix and mean untouched (debug message).
KY_CORE_API void generateCovarianceMatrix(const KyMath::Vector3T<double>* points, size_t count,
                                          const double* weights, size_t weightCount, double matrix[3][3],
                                          KyMath::Vector3T<double>* mean);
// Covariance from zero, then its sorted eigenvectors; false as computeSortedEigenvectors (or,
// weighted, when the counts differ).
KY_CORE_API bool performPrincipalComponentAnalysis(const KyMath::Vector3T<double>* points, size_t count,
                                                   double eigenvectors[3][3], double eigenvalues[3],
                                                   double covariance[3][3], KyMath::Vector3T<double>* mean);
KY_CORE_API bool performPrincipalComponentAnalysis(const KyMath::Vector3T<double>* points, size_t count,
                                                   const double* weights, size_t weightCount,
                                                   double eigenvectors[3][3], double eigenvalues[3],
                                                   double covariance[3][3], KyMath::Vector3T<double>* mean);

// Largest distances over a set: the first point reaching the maximum wins. An empty set gives
// NaN and leaves the outputs untouched. Line directions must be unit length.
KY_CORE_API double computeMaxDistanceToOrigin(const KyMath::Vector3T<double>* points, size_t count,
                                              const KyMath::Vector3T<double>& center,
                                              KyMath::Vector3T<double>* farthest);
KY_CORE_API double computeDistanceToLine(const KyMath::Vector3T<double>& point, const KyMath::Vector3T<double>& a,
                                         const KyMath::Vector3T<double>& direction, KyMath::Vector3T<double>* foot);
KY_CORE_API double computeMaxDistanceToLine(const KyMath::Vector3T<double>* points, size_t count,
                                            const KyMath::Vector3T<double>& a,
                                            const KyMath::Vector3T<double>& direction,
                                            KyMath::Vector3T<double>* farthest, KyMath::Vector3T<double>* foot);
KY_CORE_API double computeDistanceToLineSegment(const KyMath::Vector3T<double>& point,
                                                const KyMath::Vector3T<double>& a, const KyMath::Vector3T<double>& b,
                                                KyMath::Vector3T<double>* closest);
KY_CORE_API double computeMaxDistanceToLineSegment(const KyMath::Vector3T<double>* points, size_t count,
                                                   const KyMath::Vector3T<double>& a,
                                                   const KyMath::Vector3T<double>& b,
                                                   KyMath::Vector3T<double>* farthest,
                                                   KyMath::Vector3T<double>* closest);
// The points of largest and smallest projection on direction (not normalised); the first one
// met wins ties.
KY_CORE_API void computeExtremalVertices(const KyMath::Vector3T<double>* points, size_t count,
                                         const KyMath::Vector3T<double>& direction,
                                         KyMath::Vector3T<double>* maxPoint, KyMath::Vector3T<double>* minPoint,
                                         double* maxProjection, double* minProjection);

}  // namespace KyGeometryTools
}  // namespace Ky
