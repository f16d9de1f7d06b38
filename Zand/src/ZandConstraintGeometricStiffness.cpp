#include "ZandConstraintGeometricStiffness.h"

#include <cmath>

#include "ZandBaseConstraint.h"

extern "C" void ZandConstraintSetGeometricStiffnessLogScaled(ZandBaseConstraint* record, double a, double b,
                                                             double k) {
  ZandcConstraint& core = record->core;
  const double divisor = std::log10(1.0 / a);
  for (int i = 0; i < kZandConstraintMaxRows; ++i) {
    core.geometricStiffnessScales[0][i] = b;
    const double v = std::log(std::fabs(core.rowForces[i]) + 1e-7) / divisor - 4.0;
    // NaN fails the comparison and infinity is not finite: both take the floor.
    core.geometricStiffnessScales[1][i] = k * (std::isfinite(v) && v > 0.1 ? v : 0.1);
  }
}
