// All hits of a segment: the type's hit-list routine, or its first-hit routine restarted just past
// each hit.
#include "ZancLineSeg.h"

#include <algorithm>
#include <cmath>

#include "KyPlatform/KyLog.h"
#include "ZancModel.h"

namespace {

// Run before each first-hit call, so nothing from the previous hit leaks into the next one; a
// featureIndex of -1 stands until a routine sets its own.
void prepareHit(ZancLineSegHit* hit, ZancModel* model, ZancTriangleList* scratch) {
  *hit = ZancLineSegHit{};
  hit->model = model;
  hit->featureIndex = -1;
  hit->scratch = scratch;
}

}  // namespace

void ZancLineSegHitListSort(ZancLineSegHitList* list) {
  // The flag makes repeated sorts free, so whoever appends a hit has to clear it.
  if (list->sorted) return;
  std::sort(list->hits->begin(), list->hits->end(),
            [](const ZancLineSegHit& a, const ZancLineSegHit& b) { return a.distance < b.distance; });
  list->sorted = 1;
}

int32_t ZancLineSegIntersectList(ZancModel* model, const double start[3], const double end[3],
                                 ZancLineSegHitList* list, void* filter) {
  // A model without a geometry has no type, so no routine: no hits.
  if (!model->geometry) return 0;
  const int32_t type = model->geometry->typeId;
  if (type < 0 || type >= kZancGeometryTypeCapacity || !gZancLineSegFirstHitTable) return 0;
  if (ZancLineSegHitListFn hitList = gZancLineSegHitListTable[type]) {
    const int32_t n = hitList(model, start, end, list, filter);
    if (n != 0) ZancLineSegHitListSort(list);
    return n;
  }
  ZancLineSegFirstHitFn firstHit = gZancLineSegFirstHitTable[type];
  if (!firstHit) return 0;

  double d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (length > 0.0) {
    for (double& c : d) c /= length;
  } else {
    // A segment without length has no direction; x is taken so that the step still moves the
    // restart point.
    d[0] = 1.0;
    d[1] = d[2] = 0.0;
  }
  const double step = 1e-7;

  ZancLineSegHit hit;
  prepareHit(&hit, model, list->scratch);
  double s[3] = {start[0], start[1], start[2]};
  int32_t count = 0;
  double offset = 0.0;
  while (firstHit(model, s, end, &hit, filter)) {
    // The routine measures from the restart point, 1e-7 past the previous hit.
    hit.distance += offset;
    // Distances stay measured from the original start: a hit at 2 gives an offset of 2.0000001,
    // and a next hit 3 past the restart point is stored as 5.0000001.
    offset = hit.distance + step;
    list->hits->push_back(hit);
    list->sorted = 0;
    // Restarting exactly on the surface could report the same hit again, hence the small step
    // along the segment.
    for (int i = 0; i < 3; ++i) s[i] = hit.point[i] + step * d[i];
    ++count;
    prepareHit(&hit, model, list->scratch);
    // The cap ends the loop when tiny steps keep finding the same coplanar side.
    if (count == kZancLineSegMaxHits) {
      Ky::LogDebug(
          "ZancLineSegIntersectList: maximum number of hits reached (%d). Ray is probably coplanar with a side of "
          "the geometry.\n",
          kZancLineSegMaxHits);
      break;
    }
  }
  if (!list->hits->empty()) ZancLineSegHitListSort(list);
  return static_cast<int32_t>(list->hits->size());
}
