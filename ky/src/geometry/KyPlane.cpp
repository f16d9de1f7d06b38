/*
 * Wraps a Zanc plane record in a geometry object and fits planes to point sets. The normal,
 * distance and box queries take the placement as a transform, whose third column is the plane's
 * normal. The fit runs from covariance to eigenvectors to a transform of the same convention, with
 * the mean of the points as its origin.
 */
#include "Ky/geometry/KyPlane.h"

#include <cfloat>

#include "Ky/tools/KyGeometryTools.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZancPrimitives.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyPlane, KyGeometry)

KyPlane::KyPlane() {
  if (gZancPlaneTypeId == 0xFFFF) ZancPlaneRegister();
  auto* p = static_cast<ZancPlane*>(ZanMemoryAPI.createZeroed(sizeof(ZancPlane)));
  if (!p) return;
  ZancGeometryInitObject(&p->header, static_cast<int16_t>(gZancPlaneTypeId));
  setZancGeometry(&p->header);
}

// Shares instead of copying: the caller gets this same object, so a change through the clone shows
// here too.
KyGeometry* KyPlane::clone() const { return const_cast<KyPlane*>(this); }

void KyPlane::getNormal(const double* t, double* normal) const {
  if (!t) {
    normal[0] = normal[1] = 0.0;
    normal[2] = 1.0;
    return;
  }
  for (int i = 0; i < 3; ++i) normal[i] = t[8 + i];
}

void KyPlane::getDistanceToPoint(const double* t, const double* point, double* distance) const {
  *distance = ZancPlaneSignedDistance(getZancGeometry(), t, point);
}

void KyPlane::getBoundingBox(const double* t, double* min, double* max) const {
  double box[6];
  ZancPlaneComputeAABB(getZancGeometry(), t, box);
  // The box arrives interleaved as min and max per axis, so y reads slots 2 and 3.
  for (int i = 0; i < 3; ++i) {
    min[i] = box[2 * i];
    max[i] = box[2 * i + 1];
  }
}

void KyPlane::getBoundingSphere(double* centre, double* radius) const {
  centre[0] = centre[1] = centre[2] = 0.0;
  *radius = DBL_MAX;
}

void KyPlane::computeLeastSquaresPlane(const KyArray<KyMath::Vector3T<double>>& points, KyTransform* result) {
  computeLeastSquaresPlane(points.data(), points.size(), result);
}

void KyPlane::computeLeastSquaresPlane(const KyMath::Vector3T<double>* points, size_t count, KyTransform* result) {
  // With no points, or when the eigenvector step below fails, result keeps what the caller had in
  // it.
  if (count == 0) {
    LogDebug("KyPlane::computeSmallestEnclosing: insufficient number of points (%d) specified.\n",
             static_cast<int>(count));
    return;
  }
  double covariance[3][3] = {};
  KyMath::Vector3T<double> mean;
  KyGeometryTools::generateCovarianceMatrix(points, count, covariance, &mean);
  double vectors[3][3];
  double values[3];
  if (!KyGeometryTools::computeSortedEigenvectors(covariance, vectors, values)) {
    LogDebug("KyPlane::computeLeastSquaresPlane: error performing principal component analysis.\n");
    LogDebug("KyPlane::computeSmallestEnclosing: internal error computing least squares plane.\n");
    return;
  }
  *result = KyTransform::createIdentity();
  double* m = result->data();
  for (int i = 0; i < 3; ++i) m[8 + i] = vectors[i][2];
  // Only the z axis has been replaced so far and x and y are still the identity's, so the matrix
  // is not yet a rotation in general.
  result->makeOrthonormal(2);
  result->setTranslation(mean);
}

}  // namespace Ky
