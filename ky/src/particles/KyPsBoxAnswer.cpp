#include "particles/KyPsBoxAnswer.h"

#include <cmath>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"

namespace Ky {

KyPsBoxAnswer KyPsClassifyBoxAnswer(const ZancContact& c, const KyCollisionGeometry* geometry) {
  const KyGeometry* shape = geometry ? geometry->getGeometry() : nullptr;
  if (!shape || !shape->isOfExactClassType(KyBox::getStaticClassType())) return KyPsBoxAnswer::kNotABox;
  const bool marked = c.dimension0 == 3 || c.dimension1 == 3;
  const uint8_t feature = c.dimension1 == 3 ? c.dimension0 : c.dimension1;
  if (marked && feature < 2) return KyPsBoxAnswer::kEdgeOrCorner;
  double dims[3];
  static_cast<const KyBox*>(shape)->getDimensions(dims);
  const double* t = geometry->getTransformAbsolute().data();
  const double d[3] = {c.position[0] - t[12], c.position[1] - t[13], c.position[2] - t[14]};
  for (int j = 0; j < 3; ++j) {
    const double u = d[0] * t[4 * j] + d[1] * t[4 * j + 1] + d[2] * t[4 * j + 2];
    const double half = 0.5 * dims[j];
    if (std::fabs(u) > half + 1e-6 * (1.0 + half)) return KyPsBoxAnswer::kOffTheBox;
  }
  return KyPsBoxAnswer::kOnTheBox;
}

}  // namespace Ky
