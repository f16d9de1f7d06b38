#pragma once
// The result buffer of one narrow-phase work unit. Pair routines running on a pool thread read
// the unit's index and the two spare mutexes through their result's threadedData link.
#include <cstdint>

#include "ZancContact.h"

namespace KyPlatform {
class Mutex;
}

struct ZancIntersectThreadedData {
  uint32_t threadIndex;  // the work unit; also written into the unit's triangle list
  KyPlatform::Mutex* resultMutex;  // shared by all units: serialises response calls
  KyPlatform::Mutex* mutex2;       // shared by all units, for the pair routines
  KyPlatform::Mutex* mutex3;
  ZancIntersectResult* results;  // buffered results of this unit
  int32_t* events;               // event type of each buffered result
  int32_t count;
  int32_t capacity;
  uint16_t flushFlags;  // bit 0: flushed as contact space ran out; bit 1: as the results ran full
};
