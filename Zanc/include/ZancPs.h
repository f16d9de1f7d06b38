#pragma once
// The particle geometry type "Ps": one record stands for every particle of one particle grid, and
// its pair routines test each particle as a sphere against the other shape.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancFramework.h"

namespace Ky {
class KyPsGrid;
}
struct ZancModelPair;
struct ZancIntersectResult;

struct ZancPs {
  ZancGeometry header;
  double aabbMin[3];  // the box the grid keeps around its particles (world)
  double aabbMax[3];
  double contactTolerance;
  Ky::KyPsGrid* grid;
};
static_assert(offsetof(ZancPs, aabbMin) == 16, "ZancPs layout");
static_assert(offsetof(ZancPs, contactTolerance) == 64, "ZancPs layout");
static_assert(sizeof(ZancPs) == 80, "ZancPs layout");

// 0xFFFF until registered, then 12.
KY_CORE_C_API uint16_t gZancPsTypeId;

KY_CORE_C_API void ZancPsRegisterType(void);
// Null when the memory API has no room; the first call registers the type.
KY_CORE_API ZancPs* ZancPsCreate(Ky::KyPsGrid* grid);
KY_CORE_C_API void ZancPsDestroy(ZancGeometry* geometry);
KY_CORE_C_API void ZancPsComputeAABB(ZancGeometry* geometry, const double* transform, double min[3], double max[3],
                                     double box[6]);
KY_CORE_C_API void ZancPsGetXYExtent(ZancGeometry* geometry, const double* transform, double extent[4]);
KY_CORE_C_API void ZancPsGetBoundingSphere(ZancGeometry* geometry, double centre[3], double* radius);
KY_CORE_C_API void ZancPsGetSupportPoint(ZancGeometry* geometry, const double* transform, const double direction[3],
                                         double point[3]);
KY_CORE_C_API int32_t ZancPsGetMassProperties(ZancGeometry* geometry, double frame[16], double inertia[9],
                                              double* volume);
// Slot 7 of (Ps, Composite): true when the composite holds terrain that the threaded Ps modules
// would meet.
KY_CORE_C_API int32_t ZancPsCompositeThreadedPredicate(ZancModelPair* pair);
// The Ps pair routines into the interaction table, and the modules' thread set-up, in order.
KY_CORE_C_API void ZancPsRegisterPairs(int32_t threadCount);

// Particles against the primitives (the first model is the Ps).
KY_CORE_C_API int32_t ZancPsBox(ZancModelPair* pair, ZancIntersectResult* result, const double* t0, const double* t1);
KY_CORE_C_API int32_t ZancPsCapsule(ZancModelPair* pair, ZancIntersectResult* result, const double* t0,
                                    const double* t1);
KY_CORE_C_API int32_t ZancPsConvex(ZancModelPair* pair, ZancIntersectResult* result, const double* t0,
                                   const double* t1);
KY_CORE_C_API int32_t ZancPsCylinder(ZancModelPair* pair, ZancIntersectResult* result, const double* t0,
                                     const double* t1);
KY_CORE_C_API int32_t ZancPsPlane(ZancModelPair* pair, ZancIntersectResult* result, const double* t0,
                                  const double* t1);
KY_CORE_C_API int32_t ZancPsSphere(ZancModelPair* pair, ZancIntersectResult* result, const double* t0,
                                   const double* t1);

// Particles against height fields and triangle lists, split over the frame's pool. The module
// state is process-wide: these pairs run in the bridge's serial pass (slot 7).
KY_CORE_C_API int32_t ZancPsHeightFieldIntersect(ZancModelPair* pair, ZancIntersectResult* result, const double* t0,
                                                 const double* t1);
KY_CORE_C_API int32_t PsTriangleListIntersect(ZancModelPair* pair, ZancIntersectResult* result, const double* t0,
                                              const double* t1);
// Particles against a triangle mesh's tree, as against a triangle list, on the caller's thread.
KY_CORE_C_API int32_t PsTriangleMeshIntersect(ZancModelPair* pair, ZancIntersectResult* result, const double* t0,
                                              const double* t1);
KY_CORE_C_API uint64_t ZancPsHeightFieldQueryInterfaceGetThreadCount(void);
KY_CORE_C_API uint64_t ZancPsTriangleListGetThreadCount(void);
KY_CORE_C_API void KyPsHeightFieldSetMTSizes(int32_t contacts);
KY_CORE_C_API void KyPsTriangleListSetMTSizes(int32_t triangles, int32_t contacts);
// Present sizes (for inspection).
KY_CORE_C_API int32_t ZancPsHeightFieldContactBufferSize(void);
KY_CORE_C_API int32_t ZancPsTriangleListContactBufferSize(void);
// The split of `cellCount` occupied cells over `threads` units: equal runs, the last takes the
// rest. Returns the unit count.
KY_CORE_C_API int32_t ZancPsWorkSplit(int32_t cellCount, uint64_t threads, int32_t* firsts, int32_t* counts);
