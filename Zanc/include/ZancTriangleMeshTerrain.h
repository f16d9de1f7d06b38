#pragma once
// A triangle mesh against a height field and against a triangle list: the other geometry's
// triangles near the mesh's box, each brought into mesh coordinates and sent down the mesh's tree,
// intersected with the leaf triangles and merged into a few contacts.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancTriangle.h"
#include "ZancTriangleMesh.h"

struct ZancModelPair;
struct ZancIntersectResult;
struct ZancMeshMergeContext;

// Model A the mesh, model B the HeightFieldQueryInterface; nonzero when they touch.
KY_CORE_C_API int32_t ZancTriangleMeshHeightField(ZancModelPair* pair, ZancIntersectResult* result, const double* TA,
                                                  const double* TB);
// Model A the mesh, model B the TriangleList; nonzero when they touch.
KY_CORE_C_API int32_t ZancTriangleMeshTriangleList(ZancModelPair* pair, ZancIntersectResult* result, const double* TA,
                                                   const double* TB);
// The outside triangle (mesh coordinates) down the mesh's tree from `node`.
KY_CORE_C_API void ZancTriangleMeshTriangleDescend(ZancIntersectResult* result, const ZancTriangle* triangle,
                                                   const ZancTriangleMesh* mesh, const ZancObbNode* node,
                                                   double margin, const ZancMeshMergeContext* merge);
// True when the triangle (corners and normal in the box frame) lies more than the margin away from
// the box [-h, h].
KY_CORE_C_API bool ZancObbTriangleSeparated(double margin, const double halfExtents[3], const ZancTriangle* triangle);
// Corners (into out's storage) and normal carried into the frame of the box (axes rows, centre).
KY_CORE_C_API void ZancTriangleToBoxFrame(const ZancTriangle* triangle, ZancTriangle* out, double storage[3][3],
                                          const double axes[3][3], const double centre[3]);
// Mesh triangle A against outside triangle B: 1 when contacts were considered, 0 when rejected or
// apart. `unused` is passed as 0.
KY_CORE_C_API int32_t ZancTriangleTriangleContact(ZancIntersectResult* result, const ZancTriangle* a,
                                                  const ZancTriangle* b, int32_t unused,
                                                  const ZancMeshMergeContext* merge);
// False when the candidate normal turns too far about one of the triangle's edges that has a
// neighbour.
KY_CORE_C_API bool ZancTriangleRecordEdgeFilter(const ZancTriangle* triangle, const double candidate[3]);
// Half of normal . (edge0 x edge1).
KY_CORE_C_API double ZancTriangleSignedArea(const ZancTriangle* triangle);
