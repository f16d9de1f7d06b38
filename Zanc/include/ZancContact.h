#pragma once
// Contacts of one pair intersection, in up to six groups, and the result record that holds them.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZanPool.h"

struct ZancModel;
struct ZancModelPair;
struct ZancTriangleList;
struct ZancIntersectThreadedData;  // ZancIntersectThreadedData.h

struct ZancContact {
  double position[3];
  double normal[3];   // unit, from model 1's surface toward model 0
  double separation;  // negative when overlapping
  double volume;      // share of the overlap volume; 0 from the pair routines
  uint8_t dimension0;  // feature code on model 0 (low byte of the 16-bit word)
  uint8_t dimension1;
  int16_t surfaceIndex;  // 0: position on model 0's surface, 1: on model 1's, -1: neither
  int32_t index1;        // sub-element of model 0
  int32_t index2;        // sub-element of model 1
  ZancModel* model0;
  ZancModel* model1;
  ZancModelPair* pair;  // merge mark of the bridge; not touched by ZancContactSwap
};
static_assert(sizeof(ZancContact) == 104, "ZancContact layout");
static_assert(offsetof(ZancContact, separation) == 48, "ZancContact layout");
static_assert(offsetof(ZancContact, dimension0) == 64, "ZancContact layout");
static_assert(offsetof(ZancContact, surfaceIndex) == 66, "ZancContact layout");
static_assert(offsetof(ZancContact, index1) == 68, "ZancContact layout");
static_assert(offsetof(ZancContact, model0) == 80, "ZancContact layout");
static_assert(offsetof(ZancContact, pair) == 96, "ZancContact layout");

struct ZancContactGroup {
  int32_t contactCount;
  double surface;  // estimated area; 1.0 when not estimated
  double normal[3];
  double volume;
  double depth;  // deepest separation (never above 0), or the pair depth of the patch reduction
  double volumeCenter[3];
};
static_assert(sizeof(ZancContactGroup) == 80, "ZancContactGroup layout");

enum { kZancContactGroupCount = 6 };

struct ZancIntersectResult {
  ZancModelPair* pair;
  ZancContact* contacts;  // a buffer from contactPool
  int32_t contactMaxCount;
  int32_t contactCount;
  int32_t groupCount;
  ZancContactGroup groups[kZancContactGroupCount];
  int32_t touching;
  double contactsNormal[3];
  double safeTime;
  ZanPool* contactPool;  // buffers of contactMaxCount contacts
  ZancTriangleList* scratchTriangleList;
  ZancIntersectThreadedData* threadedData;
  void* bridge;
};
static_assert(offsetof(ZancIntersectResult, groups) == 32, "ZancIntersectResult layout");
static_assert(offsetof(ZancIntersectResult, touching) == 512, "ZancIntersectResult layout");
static_assert(offsetof(ZancIntersectResult, safeTime) == 544, "ZancIntersectResult layout");
static_assert(offsetof(ZancIntersectResult, threadedData) == 568, "ZancIntersectResult layout");
static_assert(sizeof(ZancIntersectResult) == 584, "ZancIntersectResult layout");

// The contact's point on the surface of model `surface` (0 or 1), written to out; returns out.
KY_CORE_C_API double* ZancContactGetPosition(const ZancContact* contact, int32_t surface, double out[3]);
// Rewrites the contact as the contact of the pair with its models exchanged.
KY_CORE_C_API void ZancContactSwap(ZancContact* contact);
// Clears a result before reuse. The contact buffer, its pool and the owner's two words stay.
KY_CORE_C_API void ZancIntersectResultReset(ZancIntersectResult* result);

// A contact buffer borrowed from a result's pool for one scope; it goes back when the scope ends,
// also when an exception leaves it. A result without a pool lends no buffer.
class ZancScopedContactBuffer {
 public:
  explicit ZancScopedContactBuffer(ZanPool* pool)
      : pool_(pool), buffer_(pool ? static_cast<ZancContact*>(ZanPoolAlloc(pool)) : nullptr) {}
  ~ZancScopedContactBuffer() {
    if (buffer_) ZanPoolFree(pool_, buffer_);
  }
  ZancScopedContactBuffer(const ZancScopedContactBuffer&) = delete;
  ZancScopedContactBuffer& operator=(const ZancScopedContactBuffer&) = delete;
  ZancContact* get() const { return buffer_; }

 private:
  ZanPool* pool_;
  ZancContact* buffer_;
};
