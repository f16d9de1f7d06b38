// Fitting the primitive shapes to point sets: the fits themselves come with the geometry tools;
// until then each shape answers as the base does.
#include "Ky/KyBox.h"
#include "Ky/KyCapsule.h"
#include "Ky/KyCylinder.h"
#include "Ky/KySphere.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {
void notImplemented() { LogDebug("KyGeometry::computeSmallestEnclosing: not implemented.\n"); }
}  // namespace

void KyBox::computeSmallestEnclosing(const KyMath::Vector3T<double>*, size_t, KyTransform*,
                                     eSmallestEnclosingLockedAxes, bool) const {
  notImplemented();
}

void KySphere::computeSmallestEnclosing(const KyMath::Vector3T<double>*, size_t, KyTransform*,
                                        eSmallestEnclosingLockedAxes, bool) const {
  notImplemented();
}

void KyCapsule::computeSmallestEnclosing(const KyMath::Vector3T<double>*, size_t, KyTransform*,
                                         eSmallestEnclosingLockedAxes, bool) const {
  notImplemented();
}

void KyCylinder::computeSmallestEnclosing(const KyMath::Vector3T<double>*, size_t, KyTransform*,
                                          eSmallestEnclosingLockedAxes, bool) const {
  notImplemented();
}

}  // namespace Ky
