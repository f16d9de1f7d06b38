#pragma once
// Cables hanging under gravity: points evenly spaced in arc length along the catenary of a given
// length between two points, or along the half of it from an end down to its lowest point.
#include <cstddef>

#include "Ky/KyCoreExport.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyArray.h"

namespace Ky {

// Appends n points from p0 to p1 (both included) along a cable of length L hanging along
// gravity g. *a gives Newton's start value for the catenary parameter (1 when null) and receives
// the solution; *vertex receives the lowest point. False, with nothing written, when n < 2, g is
// zero, the ends lie on one line along g, or no parameter is found within maxIterations to
// tolerance (as for a length that cannot span the ends).
KY_CORE_API bool CreateCatenary(const KyMath::Vector3T<double>& p0, const KyMath::Vector3T<double>& p1,
                                const KyMath::Vector3T<double>& g, double L, size_t n,
                                KyArray<KyMath::Vector3T<double>>& out, double* a, KyMath::Vector3T<double>* vertex,
                                size_t maxIterations, double tolerance);

// The half of a cable of length 2 L that hangs symmetrically about its lowest point p1: appends n
// points from p0 spaced L / n along the cable, the last a step short of p1.
KY_CORE_API bool CreateHalfCatenary(const KyMath::Vector3T<double>& p0, const KyMath::Vector3T<double>& p1,
                                    const KyMath::Vector3T<double>& g, double L, size_t n,
                                    KyArray<KyMath::Vector3T<double>>& out, double* a,
                                    KyMath::Vector3T<double>* vertex, size_t maxIterations, double tolerance);

}  // namespace Ky
