/*
 * Uses a height field as the surface of a fluid. Points and boxes are taken into the field's
 * frame, the elevation is looked up there, and the result is turned back into a level along the
 * fluid's up vector. The field is fetched from the collision geometry on each query, so a replaced
 * shape is noticed.
 */
#include "Ky/fluids/KyHeightFieldFluidState.h"

#include <limits>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyHeightField.h"
#include "fluids/KyFluidForces.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {
constexpr double kLargest = std::numeric_limits<double>::max();
}  // namespace

KyHeightFieldFluidState::KyHeightFieldFluidState(KyCollisionGeometry* geometry) : m_collisionGeometry(geometry) {
  KyAssertImplementation("KyFluidInteraction", __LINE__, field() != nullptr,
                         "KyHeightFieldFluidState::KyHeightFieldFluidState: the given collision geometry must contain "
                         "a KyHeightField.\n");
}

KyHeightFieldFluidState::~KyHeightFieldFluidState() = default;

const KyHeightField* KyHeightFieldFluidState::field() const {
  const KyGeometry* shape = m_collisionGeometry ? m_collisionGeometry->getGeometry() : nullptr;
  return shape && shape->isOfClassType(KyHeightField::getStaticClassType()) ? static_cast<const KyHeightField*>(shape)
                                                                             : nullptr;
}

double KyHeightFieldFluidState::getLevel(const Vector3& point) const {
  const KyHeightField* heightField = field();
  if (!heightField) return std::numeric_limits<double>::lowest();  // no field, no fluid
  const KyTransform& m = m_collisionGeometry->getTransformAbsolute();
  // Only the local x and y choose the elevation; the point's own height is dropped. An unmoved
  // field of elevation 3 with up along z gives level 3 for a point at any height.
  const Vector3 l = fluidInverseTransformPoint(m, point);
  const double e = heightField->getElevation(l.x, l.y, nullptr, kLargest);
  return getUpVector().dot(fluidTransformPoint(m, Vector3(l.x, l.y, e)));
}

void KyHeightFieldFluidState::getMinMaxLevel(const Vector3& boxMin, const Vector3& boxMax, double& minLevel,
                                             double& maxLevel) const {
  // Without a field both ends stay at the lowest value, so shapes count as dry.
  minLevel = maxLevel = -kLargest;
  const KyHeightField* heightField = field();
  if (!heightField) return;
  // The box as the field sees it: a turned field would reverse or mix the two corners.
  const KyTransform& m = m_collisionGeometry->getTransformAbsolute();
  double lo[3], hi[3];
  fluidLocalBounds(m, boxMin, boxMax, lo, hi);
  heightField->getMinMaxElevation(lo, hi, &minLevel, &maxLevel);
  // A maximum still at the lowest value means no surface was found, and there is nothing to
  // convert. The 2 names local z as the field's up axis.
  if (maxLevel > -kLargest) fluidSurfaceLevelRange(m, getUpVector(), lo, hi, 2, minLevel, maxLevel, minLevel, maxLevel);
}

}  // namespace Ky
