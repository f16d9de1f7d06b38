#pragma once
// Sampled searches on a circle Q(t) = o + rho0 (sin t u + cos t v), t = 0 giving o + rho0 v. The
// cavity routines use them where a closed form would need a quartic: each walks the angle with a
// step that reverses and shrinks when the value worsens, in two passes from opposite sides.
// Coordinates x, y, z are those of the caller's frame. No state, no allocation.
#include <cmath>
#include <cstdint>

#include "Ky/KyCoreExport.h"

// Up to two points nearest the z axis with |z| < hLimit and x^2 + y^2 < rLimit^2; returns their count.
KY_CORE_C_API int32_t ZancCircleNearestToAxis(const double o[3], const double u[3], const double v[3], double rho0,
                                              double hLimit, double rLimit, double out[2][3]);
// Up to two points where the circle crosses the cylinder x^2 + y^2 = R^2 (|R^2 - x^2 - y^2| below
// rLimit^2) with |z| < hLimit; returns their count.
KY_CORE_C_API int32_t ZancCircleRadiusCrossings(const double o[3], const double u[3], const double v[3], double rho0,
                                                double R, double rLimit, double hLimit, double out[2][3]);
// The point farthest from the z axis; true when it has |z| < hLimit. The point and the walk's end
// angle are those of the last pass run, accepted or not.
KY_CORE_C_API bool ZancCircleFarthestFromAxis(const double o[3], const double u[3], const double v[3], double rho0,
                                              double hLimit, double out[3], double* angle);
// The crossing of x^2 + y^2 = R^2 nearest along the walk from theta0 (then from theta0 + pi) with
// |z| < hLimit; true when one pass found one.
KY_CORE_C_API bool ZancCircleRadiusCrossingFrom(const double o[3], const double u[3], const double v[3], double rho0,
                                                double R, double hLimit, double out[3], double theta0);
// Angles (0 to 2) where coordinate `axis` of the circle crosses `plane` within tol.
KY_CORE_C_API int32_t ZancCirclePlaneCrossings(const double o[3], const double u[3], const double v[3], double rho0,
                                               int32_t axis, double plane, double tol, double angles[2]);

namespace ZancCircle {
inline void point(const double o[3], const double u[3], const double v[3], double rho0, double t, double out[3]) {
  const double s = rho0 * std::sin(t), c = rho0 * std::cos(t);
  for (int k = 0; k < 3; ++k) out[k] = o[k] + s * u[k] + c * v[k];
}
}  // namespace ZancCircle
