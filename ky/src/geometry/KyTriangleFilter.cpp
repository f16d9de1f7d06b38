/*
 * Supplies the body of the filter's call operator, which returns true whatever it receives.
 */
#include "Ky/geometry/KyTriangleFilter.h"

namespace Ky {

bool KyTriangleFilter::operator()(unsigned int, const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&,
                                  const KyMath::Vector3T<double>&) {
  return true;
}

}  // namespace Ky
