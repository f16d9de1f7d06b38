#include "Ky/fluids/KyTerrainFluidState.h"

#include <limits>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyTriangleBin.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "fluids/KyFluidForces.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {
constexpr double kLargestLevel = std::numeric_limits<double>::max();

double& axis(KyMath::Vector3T<double>& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }
}  // namespace

KyTerrainFluidState::KyTerrainFluidState(KyCollisionGeometry* geometry) : m_collisionGeometry(geometry) {
  KyAssertImplementation("KyFluidInteraction", __LINE__, grid() != nullptr,
                         "KyTerrainFluidState::KyTerrainFluidState: the given collision geometry must contain a "
                         "KyTriangleMeshUVGrid.\n");
}

KyTerrainFluidState::~KyTerrainFluidState() = default;

const KyTriangleMeshUVGrid* KyTerrainFluidState::grid() const {
  const KyGeometry* shape = m_collisionGeometry ? m_collisionGeometry->getGeometry() : nullptr;
  return shape && shape->isOfClassType(KyTriangleMeshUVGrid::getStaticClassType())
             ? static_cast<const KyTriangleMeshUVGrid*>(shape)
             : nullptr;
}

double KyTerrainFluidState::getLevel(const Vector3& point) const {
  const KyTriangleMeshUVGrid* uvGrid = grid();
  if (!uvGrid) return std::numeric_limits<double>::lowest();  // no grid, no fluid
  // A grid always carries a bin; the terrain exists once the bin is filled.
  const KyTriangleBin* bin = uvGrid->getKyTriangleBin();
  if (!bin || !bin->isInitted()) {
    // No terrain, no fluid: nothing lies below the lowest level.
    LogDebug("KyTriangleMeshUVGrid::getElevation: terrain not created.");
    return std::numeric_limits<double>::lowest();
  }
  const KyTransform& m = m_collisionGeometry->getTransformAbsolute();
  Vector3 l = fluidInverseTransformPoint(m, point);
  const int a = uvGrid->getUpAxis();
  const double u = a == 0 ? l.y : l.x;
  const double v = a == 2 ? l.y : l.z;
  int triangle = -1;
  axis(l, a) = uvGrid->getElevation(u, v, nullptr, &triangle, kLargestLevel);
  return getUpVector().dot(fluidTransformPoint(m, l));
}

void KyTerrainFluidState::getMinMaxLevel(const Vector3& boxMin, const Vector3& boxMax, double& minLevel,
                                         double& maxLevel) const {
  const KyTriangleMeshUVGrid* uvGrid = grid();
  if (!uvGrid) {
    minLevel = kLargestLevel;  // the range of a grid that holds no terrain
    maxLevel = -kLargestLevel;
    return;
  }
  // The box as the grid sees it: a turned terrain would reverse or mix the two corners.
  const KyTransform& m = m_collisionGeometry->getTransformAbsolute();
  double lo[3], hi[3];
  fluidLocalBounds(m, boxMin, boxMax, lo, hi);
  uvGrid->getMinMaxElevation(lo, hi, &minLevel, &maxLevel);
  if (maxLevel > -kLargestLevel)
    fluidSurfaceLevelRange(m, getUpVector(), lo, hi, uvGrid->getUpAxis(), minLevel, maxLevel, minLevel, maxLevel);
}

}  // namespace Ky
