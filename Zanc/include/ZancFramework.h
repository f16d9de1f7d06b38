#pragma once
// Process-wide state of the collision library: the framework record, the geometry type registry,
// the default collision request and the header every geometry record starts with.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZanPool.h"

struct ZanServices;
struct ZancZancFramework;
struct ZancModel;
struct cnvHull;

// Header of every geometry record. The hole types keep their skin thickness in the user word.
struct ZancGeometry {
  int16_t typeId;
  union {
    uint64_t userWord;
    double skinThickness;
  };
};
static_assert(sizeof(ZancGeometry) == 16, "ZancGeometry is a 16-bit id and one 8-byte word");
static_assert(offsetof(ZancGeometry, userWord) == 8, "user word is the second 8-byte word");

// Per-type methods. Transforms are 16 doubles, column by column, translation in values 12 to 14.
typedef void (*ZancGeometryDestroyFn)(ZancGeometry* geometry);
typedef void (*ZancGeometryGetAABBFn)(ZancGeometry* geometry, const double* transform, double min[3], double max[3],
                                      double box[6]);
typedef void (*ZancGeometryGetXYExtentFn)(ZancGeometry* geometry, const double* transform, double extent[4]);
typedef void (*ZancGeometryGetBoundingSphereFn)(ZancGeometry* geometry, double centre[3], double* radius);
typedef void (*ZancGeometryGetSupportFn)(ZancGeometry* geometry, const double* transform, const double direction[3],
                                         double point[3]);
typedef int32_t (*ZancGeometryGetMassPropertiesFn)(ZancGeometry* geometry, double frame[16], double inertia[9],
                                                   double* volume);
typedef bool (*ZancGeometryGetPointInVolumeFn)(ZancGeometry* geometry, const double* transform,
                                               const double point[3]);

// The registry: eight parallel arrays indexed by type id.
struct ZancGeometryTypeTable {
  int32_t capacity;
  int32_t count;  // one more than the highest id registered
  ZancGeometryDestroyFn* destroy;
  ZancGeometryGetAABBFn* getAABB;
  ZancGeometryGetXYExtentFn* getXYExtent;
  ZancGeometryGetBoundingSphereFn* getBoundingSphere;
  ZancGeometryGetSupportFn* getSupport;
  ZancGeometryGetMassPropertiesFn* getMassProperties;
  ZancGeometryGetPointInVolumeFn* getPointInVolume;
  const char** name;
};

// Contact-generation settings of a pair; read in place by the pair routines.
struct ZancRequest {
  int32_t contactMaxCount;
  uint8_t faceNormalsFirst;  // 0 or 1, in a 32-bit slot
  uint8_t padding0[3];
  double collinearThreshold;
  double maxPenetrationFactor;
  int32_t groupMaxCount;
  double groupAngleCosineTolerance;
  int32_t computeGroupSurface;
  int32_t groupNormalMethod;
  double contactMatchingEpsilon;
  int32_t reductionMode;
  uint8_t removeSmallestAreaOnly;
  uint8_t normalizeVolume;
};
static_assert(sizeof(ZancRequest) == 64, "ZancRequest layout");
static_assert(offsetof(ZancRequest, collinearThreshold) == 8, "ZancRequest layout");
static_assert(offsetof(ZancRequest, groupMaxCount) == 24, "ZancRequest layout");
static_assert(offsetof(ZancRequest, contactMatchingEpsilon) == 48, "ZancRequest layout");
static_assert(offsetof(ZancRequest, normalizeVolume) == 61, "ZancRequest layout");

typedef void (*ZancCleanupFn)(ZancZancFramework* framework);
struct ZancCleanupNode {
  ZancCleanupFn function;
  ZancCleanupNode* next;
};

// The library's default contact tolerance when used on its own, a single-precision value widened
// to double. The engine sets its own default (KyUniverse::setDefaultContactTolerance) through
// ZancSetDefaultContactTolerance.
constexpr double kZancDefaultContactTolerance = 0.005000000237487257;

struct ZancZancFramework {
  uint32_t initialised;
  ZancCleanupNode* cleanupList;  // newest first
  ZanPool modelPool;             // 256-byte ZancModel records
  double defaultContactTolerance;
};

// Null while the library is not initialised.
KY_CORE_C_API ZancZancFramework* gZancFramework;
KY_CORE_C_API ZancGeometryTypeTable* gZancGeometryTypeTable;
KY_CORE_C_API ZancRequest* gZancDefaultRequest;

// Capacity of the registry and dimension of the interaction and line-segment tables.
enum { kZancGeometryTypeCapacity = 36 };

// Fixed type ids.
enum {
  kZancPlaneTypeId = 0,
  kZancSphereTypeId = 1,
  kZancBoxTypeId = 2,
  kZancCylinderTypeId = 3,
  kZancConeTypeId = 4,
  kZancTriangleListTypeId = 5,
  kZancCapsuleTypeId = 6,
  kZancHeightFieldQueryInterfaceTypeId = 8,
  kZancConvexTypeId = 9,
  kZancTriangleMeshTypeId = 10,
  kZancCompositeTypeId = 11,
  kZancPsTypeId = 12,
  kZancSphereHoleTypeId = 13,
  kZancBoxHoleTypeId = 14,
  kZancCylinderHoleTypeId = 15,
};

struct ZancLineSegHit;
struct ZancLineSegHitList;
typedef int32_t (*ZancLineSegFirstHitFn)(ZancModel* model, const double start[3], const double end[3],
                                         ZancLineSegHit* hit, void* filter);
typedef int32_t (*ZancLineSegHitListFn)(ZancModel* model, const double start[3], const double end[3],
                                        ZancLineSegHitList* list, void* filter);
// Per-type line-segment routines: 36 entries each, null until a registrar fills them.
KY_CORE_C_API ZancLineSegFirstHitFn* gZancLineSegFirstHitTable;
KY_CORE_C_API ZancLineSegHitListFn* gZancLineSegHitListTable;

KY_CORE_C_API void ZancInit(void);
// The default contact tolerance of the models made from now on (when the library is up), and the
// contact simplification's merge distance and collinearity tolerance that follow it (its
// square): the one place they are set together.
KY_CORE_C_API void ZancSetDefaultContactTolerance(double tolerance);
// The engine's services (ZanServices.h) for the library's own threaded work outside a space (the
// convex-triangle hulls, the particle-terrain modules), set by the engine before it registers its
// pairs; null: the library's default.
KY_CORE_C_API void ZancSetServices(const ZanServices* services);
KY_CORE_C_API const ZanServices* ZancGetServices(void);
KY_CORE_C_API void ZancTerm(void);
KY_CORE_C_API int16_t ZancGeometryRegisterType(int32_t id, const char* name, ZancGeometryDestroyFn destroy,
                                               ZancGeometryGetAABBFn getAABB, ZancGeometryGetXYExtentFn getXYExtent,
                                               ZancGeometryGetBoundingSphereFn getBoundingSphere,
                                               ZancGeometryGetSupportFn getSupport,
                                               ZancGeometryGetMassPropertiesFn getMassProperties,
                                               ZancGeometryGetPointInVolumeFn getPointInVolume);
KY_CORE_C_API void ZancGeometryInitObject(ZancGeometry* geometry, int16_t typeId);
// Pushes a cleanup run by ZancTerm, newest first. Needs an initialised framework.
KY_CORE_C_API void ZancFrameworkAddCleanup(ZancCleanupFn function);

// Per-thread hulls of the distance routines: kept in one process-wide set and freed at exit.
KY_CORE_C_API void ZancHullSetInsert(cnvHull* hull);
KY_CORE_C_API size_t ZancHullSetSize(void);
