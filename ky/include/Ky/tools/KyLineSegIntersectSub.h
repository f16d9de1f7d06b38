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

// Skips one geometry and otherwise asks the caller's filter (when there is one).
class KY_CORE_API KyLineSegIntersectArraySub : public KyLineSegIntersectSub {
 public:
  KyLineSegIntersectArraySub(KyLineSegIntersectSub* callerFilter, KyCollisionGeometry* skip)
      : m_callerFilter(callerFilter), m_skip(skip) {}
  int collisionFilter(KyCollisionGeometry* geometry) override;

 private:
  KyLineSegIntersectSub* m_callerFilter;
  KyCollisionGeometry* m_skip;
};

}  // namespace Ky
