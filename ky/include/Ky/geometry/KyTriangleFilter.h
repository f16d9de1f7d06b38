#pragma once
// Lets a mesh reader veto triangles: derive and return false for a triangle to leave out.
#include "Ky/KyCoreExport.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KY_CORE_API KyTriangleFilter {
 public:
  virtual ~KyTriangleFilter() = default;
  // index: the triangle's place in the fan of its face record, from 1.
  virtual bool operator()(unsigned int index, const KyMath::Vector3T<double>& a, const KyMath::Vector3T<double>& b,
                          const KyMath::Vector3T<double>& c);
};

}  // namespace Ky
