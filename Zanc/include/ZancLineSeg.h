#pragma once
// All hits of a line segment on a model, nearest first, through the per-type line-segment tables.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyArray.h"
#include "ZancFramework.h"

struct ZancTriangleList;

struct ZancLineSegHit {
  ZancModel* model;
  double point[3];   // world position of the hit
  double normal[3];  // surface normal there
  double distance;   // along the segment from its start
  ZancModel* subModel;  // the child hit inside a Composite, else null
  int32_t featureIndex;  // triangle index, -1 when none
  int32_t anyHit;        // 0 unless a routine sets it
  ZancTriangleList* scratch;  // work memory of the routines, from the list
};
static_assert(offsetof(ZancLineSegHit, distance) == 56, "ZancLineSegHit layout");
static_assert(offsetof(ZancLineSegHit, featureIndex) == 72, "ZancLineSegHit layout");
static_assert(offsetof(ZancLineSegHit, scratch) == 80, "ZancLineSegHit layout");
static_assert(sizeof(ZancLineSegHit) == 88, "ZancLineSegHit layout");

// Owned by the caller, who also frees the array.
struct ZancLineSegHitList {
  ZancTriangleList* scratch;
  Ky::KyArray<ZancLineSegHit>* hits;
  uint8_t sorted;
};
static_assert(sizeof(ZancLineSegHitList) == 24, "ZancLineSegHitList layout");

enum { kZancLineSegMaxHits = 100 };

// Appends the segment's hits on the model and sorts the list. With a hit-list routine for the type
// it returns the hits that routine appended; otherwise the list's total (earlier hits included),
// and 0 with the list unchanged for a type without routines.
KY_CORE_C_API int32_t ZancLineSegIntersectList(ZancModel* model, const double start[3], const double end[3],
                                               ZancLineSegHitList* list, void* filter);
// Sorts by distance, once until the next append.
KY_CORE_C_API void ZancLineSegHitListSort(ZancLineSegHitList* list);
