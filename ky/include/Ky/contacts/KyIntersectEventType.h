#pragma once
// The event kind the bridge hands to response functors and intersect subscribers. The universe
// names it KyUniverse::eIntersectEventType.
#include <cstdint>

namespace Ky {

enum KyIntersectEventType : int32_t {
  kIntersectEventContinue = 0,       // the contact continues
  kIntersectEventDisabledTouch = 1,  // two disabled models touch; subscribers only
  kIntersectEventBegin = 2,          // the contact begins
  kIntersectEventEnd = 3,            // the contact ends
};

}  // namespace Ky
