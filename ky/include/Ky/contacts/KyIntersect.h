#pragma once
// On-demand intersection queries: whether a part or a collision geometry touches anything in its
// universe (through the bridge's current pairs), and the intersection of two given geometries.
#include <cstdint>

#include "Ky/KyCoreExport.h"

namespace Ky {

class KyCollisionGeometry;
class KyCollisionPairRequest;
class KyIntersectResult;
class KyPart;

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

  // Each of the part's geometries in turn; true when any touches something. A subscriber that
  // stops the search ends the walk. With updateTransitions the space first takes every model's
  // current place (parts the host moved since the step included) and the bridge catches up with
  // its new and removed pairs; without, the query sees the pairs of the last collision phase.
  // False with a debug message for a part outside a universe.
  static bool intersect(KyPart* part, IntersectSubscriber* subscriber, bool updateTransitions);
  // The same for one geometry, in a universe itself or through its part.
  static bool intersect(KyCollisionGeometry* geometry, IntersectSubscriber* subscriber, bool updateTransitions);

  // The contacts of the two geometries into result, through a pair of their own that is inserted
  // nowhere and calls no functor or subscriber: with the default request, or with the request's.
  // Boxes that do not overlap, a null result or a result without an inner record leave it as it
  // was. The result names no pair afterwards: the pair lived only for the call.
  static void intersectPair(KyCollisionGeometry* first, KyCollisionGeometry* second, KyIntersectResult* result);
  static void intersectPair(KyCollisionGeometry* first, KyCollisionGeometry* second,
                            KyCollisionPairRequest* request, KyIntersectResult* result);
};

}  // namespace Ky
