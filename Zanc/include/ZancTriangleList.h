#pragma once
// The on-demand triangle geometry: its owner's generators fill the record's triangle buffer for a
// query region, and the pair routines work on the buffer.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancFramework.h"

struct ZancTriangleList;

// A triangle of the buffer: pointers into the owner's storage.
struct ZancUserTriangle {
  const double* vertex[3];
  const double* normal;          // unit face normal
  const float* edgeValue[3];     // per edge: the mesh's first half-edge value (cosine)
  const float* edgeValue2[3];    // and its second (sine)
  uint32_t triangleIndex;        // in the owner's mesh
};
static_assert(offsetof(ZancUserTriangle, triangleIndex) == 80, "ZancUserTriangle layout");
static_assert(sizeof(ZancUserTriangle) == 88, "ZancUserTriangle layout");

// Generators take the caller's pair or query record as context and return the triangles written.
typedef int32_t (*ZancTriangleListSphereFn)(void* context, const double centre[3], double radius,
                                            ZancTriangleList* list);
typedef int32_t (*ZancTriangleListAABBFn)(void* context, const double minimum[3], const double maximum[3],
                                          ZancTriangleList* list);
typedef int32_t (*ZancTriangleListLineSegFn)(void* context, const double start[3], const double end[3],
                                             ZancTriangleList* list);
typedef int32_t (*ZancTriangleListByIndexFn)(void* context, int32_t count, const uint32_t* indices,
                                             ZancTriangleList* list);
typedef void (*ZancTriangleListMassPropertiesFn)(double centreOfMass[3], double inertia[9], double* volume,
                                                 ZancTriangleList* list);

struct ZancTriangleList {
  ZancGeometry header;
  double halfExtents[3];
  double localMin[3];
  double localMax[3];
  double boundingRadius;
  double cellSize;  // copied with the view, not read by the collision library
  ZancUserTriangle* triangles;  // the owner's buffer
  int32_t triangleCount;
  int32_t triangleCapacity;
  int32_t threadIndex;  // -1 unset
  void* userData;       // the owner the generators work for
  int32_t currentCell;  // -1, reset by the generators
  ZancTriangleListSphereFn sphereGenerator;
  ZancTriangleListAABBFn aabbGenerator;
  ZancTriangleListLineSegFn lineSegGenerator;
  ZancTriangleListByIndexFn byIndexGenerator;
  ZancTriangleListMassPropertiesFn massProperties;
};
static_assert(offsetof(ZancTriangleList, boundingRadius) == 88, "ZancTriangleList layout");
static_assert(offsetof(ZancTriangleList, triangles) == 104, "ZancTriangleList layout");
static_assert(offsetof(ZancTriangleList, threadIndex) == 120, "ZancTriangleList layout");
static_assert(offsetof(ZancTriangleList, userData) == 128, "ZancTriangleList layout");
static_assert(offsetof(ZancTriangleList, sphereGenerator) == 144, "ZancTriangleList layout");
static_assert(sizeof(ZancTriangleList) == 184, "ZancTriangleList layout");

KY_CORE_C_API uint16_t gZancTriangleListTypeId;
KY_CORE_C_API uint16_t ZancTriangleListGetTypeId(void);
KY_CORE_C_API void ZancTriangleListRegister(void);
// A list with the box of the sizes around its origin and the sphere generator; every other
// callback, the buffer and the owner are left for the owner to set. Null when the memory table
// gives no record.
KY_CORE_C_API ZancTriangleList* ZancTriangleListCreate(double sizeX, double sizeY, double sizeZ,
                                                       ZancTriangleListSphereFn sphereGenerator);
// Makes destination a view of source's geometry (box, owner, callbacks) over destination's own
// buffer, emptied.
KY_CORE_C_API void ZancTriangleListCopyView(ZancTriangleList* destination, const ZancTriangleList* source);

KY_CORE_C_API void ZancTriangleListGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3],
                                           double box[6]);
KY_CORE_C_API void ZancTriangleListGetXYExtent(ZancGeometry* g, const double* t, double extent[4]);
KY_CORE_C_API void ZancTriangleListGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius);
KY_CORE_C_API void ZancTriangleListGetSupport(ZancGeometry* g, const double* t, const double d[3], double p[3]);
KY_CORE_C_API int32_t ZancTriangleListGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9],
                                                        double* volume);
KY_CORE_C_API bool ZancTriangleListGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]);
