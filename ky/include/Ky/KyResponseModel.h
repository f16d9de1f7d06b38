#pragma once
// What happens when collision geometries touch. The bridge runs four functors for each pair of
// response ids: hello when a pair starts, active for each narrow-phase result, goodbye when the
// pair ends, notify to report to intersect subscribers. They are shared through reference
// counts and called through their const call operator.
#include "Ky/KyCoreExport.h"
#include "Ky/KyIntersectEventType.h"
#include "KyPlatform/KyRefCount.h"

namespace Ky {

class KyBridge;
class KyCollisionGeometryPair;
class KyIntersectResult;
class KyIntersectSubscriberList;
class KyResponsePair;

class KY_CORE_API KyResponseHello : public KyRefCount {
 public:
  ~KyResponseHello() override;
  virtual void operator()(KyBridge* bridge, KyCollisionGeometryPair* pair, const KyResponsePair* responses) const = 0;
};

class KY_CORE_API KyResponseActive : public KyRefCount {
 public:
  ~KyResponseActive() override;
  virtual void operator()(KyBridge* bridge, KyCollisionGeometryPair* pair, KyIntersectEventType type,
                          KyIntersectResult* result, const KyResponsePair* responses) const = 0;
};

class KY_CORE_API KyResponseGoodbye : public KyRefCount {
 public:
  ~KyResponseGoodbye() override;
  virtual void operator()(KyBridge* bridge, KyCollisionGeometryPair* pair, const KyResponsePair* responses) const = 0;
};

class KY_CORE_API KyResponseNotify : public KyRefCount {
 public:
  ~KyResponseNotify() override;
  virtual void operator()(KyIntersectSubscriberList* list, KyCollisionGeometryPair* pair, KyIntersectEventType type,
                          KyIntersectResult* result) const = 0;
};

}  // namespace Ky
