#pragma once
// Line segments (world start and end) against triangle meshes, triangle lists and single
// triangle-list entries.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancFramework.h"
#include "ZancLineSeg.h"
#include "ZancTriangleMesh.h"

struct ZancUserTriangle;

// The nearest hit: point, world normal, distance and triangle index. The filter is not read.
KY_CORE_C_API int32_t ZancTriangleMeshLineSegIntersect(ZancModel* model, const double start[3], const double end[3],
                                                       ZancLineSegHit* hit, void* filter);
// Every hit appended to the list, which is then sorted; 1 when the list holds any hit.
KY_CORE_C_API int32_t ZancTriangleMeshLineSegIntersectList(ZancModel* model, const double start[3],
                                                           const double end[3], ZancLineSegHitList* list,
                                                           void* filter);
// The first hit on a triangle list, walked piece by piece through the list's segment query in the
// hit's scratch view (no view: no hit). A hit record that already names this model and a triangle
// has that triangle tried first.
KY_CORE_C_API int32_t ZancTriangleListLineSegIntersect(ZancModel* model, const double start[3], const double end[3],
                                                       ZancLineSegHit* hit, void* filter);
// One entry of the model's list; the hit's triangle index becomes the entry's.
KY_CORE_C_API int32_t ZancLineSegIntersectTriangle(ZancModel* model, const double start[3], const double end[3],
                                                   const ZancUserTriangle* triangle, ZancLineSegHit* hit);
// The segment start-end (in the box frame) against the box of half extents h centred at the origin.
KY_CORE_C_API bool IxLineSegBoxOverlap(const double h[3], const double start[3], const double end[3]);
