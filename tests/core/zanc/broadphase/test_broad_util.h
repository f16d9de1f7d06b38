#pragma once
// Box models for the broad-phase tests: each model's box is stored beside it and handed to the
// space by the box function.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "broadphase/CxSmallSort.h"
#include "ZancSpace.h"

namespace BroadTest {

struct BoxModel {
  ZancModel model{};
  double min[3] = {0, 0, 0};
  double max[3] = {0, 0, 0};
  int index = 0;

  BoxModel() {
    model.spaceId = -1;
    model.collisionGeometry = this;
  }
  void set(double x0, double y0, double z0, double x1, double y1, double z1) {
    min[0] = x0, min[1] = y0, min[2] = z0;
    max[0] = x1, max[1] = y1, max[2] = z1;
  }
  // A cube of side 2h centred at (x, y, z).
  void cube(double x, double y, double z, double h = 1.0) { set(x - h, y - h, z - h, x + h, y + h, z + h); }
  int32_t id() const { return model.spaceId; }
};

inline void boxFunction(ZancModel* m, double min[3], double max[3], double) {
  const BoxModel* b = static_cast<const BoxModel*>(m->collisionGeometry);
  for (int k = 0; k < 3; ++k) {
    min[k] = b->min[k];
    max[k] = b->max[k];
  }
}

// The threaded update's boxes a unit, lowered while it lives so that small spaces take the pool.
class BoxesPerUnit {
 public:
  explicit BoxesPerUnit(uint32_t boxes) { CxSmallSort::threadedBoxesPerUnit = boxes; }
  ~BoxesPerUnit() { CxSmallSort::threadedBoxesPerUnit = saved_; }
  BoxesPerUnit(const BoxesPerUnit&) = delete;
  BoxesPerUnit& operator=(const BoxesPerUnit&) = delete;

 private:
  const uint32_t saved_ = CxSmallSort::threadedBoxesPerUnit;
};

inline CxSmallSort* makeSpace(uint8_t mask, int32_t models, int32_t pairs) {
  ZancSpace* s = ZancAxisSortCreate(mask, models, pairs);
  if (!s) return nullptr;
  s->setAABBFunction(&boxFunction);
  return static_cast<CxSmallSort*>(s);
}

struct SpaceDeleter {
  void operator()(CxSmallSort* s) const { ZancSpaceDestroy(s); }
};
using SpacePtr = std::unique_ptr<CxSmallSort, SpaceDeleter>;

using IdPair = std::pair<int32_t, int32_t>;

// The (lower, higher) ids of a list, in order.
inline std::vector<IdPair> ids(ZancSpaceListNode* head) {
  std::vector<IdPair> out;
  for (ZancSpaceListNode* n = head->next; n != head; n = n->next) {
    const ZancSpacePairRecord* r = ZancSpacePairRecordFromNode(n);
    out.emplace_back(r->lowerId, r->higherId);
  }
  return out;
}

inline IdPair pairOf(const BoxModel& a, const BoxModel& b) {
  return IdPair(std::min(a.id(), b.id()), std::max(a.id(), b.id()));
}

inline size_t freeNodes(const CxSmallSort* s) { return s->pairHash.freeTop; }

// One phase boundary as the bridge runs it: close, (read), reopen.
inline void cycle(CxSmallSort* s, double dt = 0.0) {
  s->update(dt);
  s->endChanges();
  s->beginChanges();
}

}  // namespace BroadTest
