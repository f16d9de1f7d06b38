#pragma once
// Curve helpers for cables, hoses and paths, and the 3-vector comparison they share.
#include "Ky/KyCoreExport.h"
#include "KyMath/Vector3T.h"

namespace Ky {

// Each component equal within tol: absolutely when either value is within tol of zero,
// otherwise relatively to both values.
KY_CORE_API bool areAlmostEqual(const KyMath::Vector3T<double>& a, const KyMath::Vector3T<double>& b, double tol);

}  // namespace Ky
