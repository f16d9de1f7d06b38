#pragma once
// The distinct corners of a run of mesh triangles in flat coordinate arrays, for the many
// projections of a box fit. Corners with equal coordinates project alike, so with ids each is kept
// once, in order of first appearance; the extremes found are then those of every corner.
#include <cstdint>

#include "Ky/KyCoreExport.h"

struct ZancTriangleMesh;

struct ZancObbPointSet {
  double* x;
  double* y;
  double* z;
  int32_t count;
  int32_t capacity;
  uint32_t* cornerIds;  // per mesh corner, equal for equal coordinates; null keeps every corner
  uint32_t* stamps;     // per id: the gather that last took it
  uint32_t idCount;
  uint32_t stamp;
  uint32_t sharedIds;   // the ids belong to another set, which outlives this one
};

// Room for `capacity` points (with `distinct`, at most the mesh's distinct corners, numbered once
// over all its corners). False when memory ran out (the set is then empty and releasable).
KY_CORE_C_API bool ZancObbPointSetInit(ZancObbPointSet* set, const ZancTriangleMesh* mesh, int32_t capacity,
                                       bool distinct);
// A set of its own points and stamps over the ids of `source` (a distinct set), for another thread
// of the same build; `source` is only read, and must outlive it.
KY_CORE_C_API bool ZancObbPointSetInitSharing(ZancObbPointSet* set, const ZancObbPointSet* source, int32_t capacity);
KY_CORE_C_API void ZancObbPointSetRelease(ZancObbPointSet* set);
// The listed triangles' corners (at most `capacity` of them once repeats are dropped).
KY_CORE_C_API void ZancObbPointSetGather(ZancObbPointSet* set, const ZancTriangleMesh* mesh,
                                         const uint32_t* triangles, int32_t count);
// Least and greatest projection on each axis and the first point that reaches it, as one scan over
// the points in order keeping the first on ties would find them.
KY_CORE_C_API void ZancObbPointSetExtremes(const ZancObbPointSet* set, const double axes[3][3], double lo[3], double hi[3],
                                           int32_t minAt[3], int32_t maxAt[3]);
