#pragma once
// On-demand intersection queries. So far only the subscriber through which a query reports each
// geometry it finds; the queries themselves come with their own work.
#include <cstdint>

#include "Ky/KyCoreExport.h"

namespace Ky {

class KyCollisionGeometry;
class KyIntersectResult;

class KY_CORE_API KyIntersect {
 public:
  class KY_CORE_API IntersectSubscriber {
   public:
    // What a query does with the next candidate geometry.
    enum IntersectAction : int32_t {
      kUseStandardFilter = 0,
      kTestWithoutFilter = 1,
      kSkip = 2,
      kStop = 3,
    };

    IntersectSubscriber() = default;
    IntersectSubscriber(const IntersectSubscriber&) = default;
    IntersectSubscriber& operator=(const IntersectSubscriber&) = default;
    virtual ~IntersectSubscriber();

    virtual IntersectAction collisionFilter(KyCollisionGeometry* /*other*/) { return kUseStandardFilter; }
    // True to go on searching.
    virtual bool collisionFound(KyCollisionGeometry* other) = 0;

    // The current result while a query runs; the geometry being tested.
    KyIntersectResult* result = nullptr;
    KyCollisionGeometry* geometry = nullptr;
  };
};

}  // namespace Ky
