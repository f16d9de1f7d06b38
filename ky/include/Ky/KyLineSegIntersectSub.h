#pragma once
// The caller's filter of a line-segment query: per collision geometry, 0 tests it, 2 stops the
// whole query and any other value skips it. Compound shapes ask it about each of their parts.
#include "Ky/KyCoreExport.h"

namespace Ky {

class KyCollisionGeometry;

class KY_CORE_API KyLineSegIntersectSub {
 public:
  virtual ~KyLineSegIntersectSub();
  virtual int collisionFilter(KyCollisionGeometry* geometry) = 0;
};

}  // namespace Ky
