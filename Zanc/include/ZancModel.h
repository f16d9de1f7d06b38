#pragma once
// A collision model places one geometry in the world: its transform, the motion used to predict
// it over a step, its contact tolerance, response ids and broad-phase bookkeeping.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyHybridArray.h"
#include "ZanPool.h"
#include "ZancFramework.h"

struct ZancSpace;
namespace Ky {
class KyIntersectFilter;
}
struct ZandBody;
namespace KyPlatform {
class Mutex;
}

typedef void (*ZancModelUpdateFn)(ZancModel* model);
typedef void (*ZancModelSetMotionPointersFn)(ZancModel* model, double* linearVelocity, double* angularVelocity,
                                             double* linearAcceleration);

struct ZancModel {
  ZancGeometry* geometry;
  double* transform;  // world, column-major, translation in values 12 to 14; not owned
  double* linearVelocity;
  double* angularVelocity;
  double* linearAcceleration;
  void* referenceFrame;  // geometry-layer object whose second word is the reference transform
  double contactTolerance;
  void* collisionGeometry;  // the owning engine object
  void* particleSystem;
  Ky::KyIntersectFilter* filter;
  ZancSpace* space;
  int32_t spaceId;  // -1 when in no space
  ZancModelUpdateFn updateCallback;
  ZancModelSetMotionPointersFn setMotionPointers;
  double* relativeTransform;
  double* parentTransform;
  ZancModel* owner;  // parent model of a composite child
  ZandBody* body;
  uint32_t requestId;
  double centerOfMassOffset[3];  // minus the centre of mass, in the model's frame
  uint8_t fastMotion;
  int32_t state;  // 0 normal, 1 pairs always collected, 2 out of the sorted axes
  double travel;  // a held part's farthest move over the step: its pairs look that far past the tolerances
  KyPlatform::Mutex* mutex;
  Ky::KyHybridArray<uint32_t, 8> responseIds;
};

enum { kZancModelSize = 256 };
static_assert(sizeof(ZancModel) == kZancModelSize, "ZancModel records are 256 bytes");
static_assert(offsetof(ZancModel, contactTolerance) == 48, "ZancModel layout");
static_assert(offsetof(ZancModel, filter) == 72, "ZancModel layout");
static_assert(offsetof(ZancModel, spaceId) == 88, "ZancModel layout");
static_assert(offsetof(ZancModel, owner) == 128, "ZancModel layout");
static_assert(offsetof(ZancModel, body) == 136, "ZancModel layout");
static_assert(offsetof(ZancModel, requestId) == 144, "ZancModel layout");
static_assert(offsetof(ZancModel, centerOfMassOffset) == 152, "ZancModel layout");
static_assert(offsetof(ZancModel, fastMotion) == 176, "ZancModel layout");
static_assert(offsetof(ZancModel, state) == 180, "ZancModel layout");
static_assert(offsetof(ZancModel, mutex) == 192, "ZancModel layout");
static_assert(offsetof(ZancModel, responseIds) == 200, "ZancModel layout");

KY_CORE_C_API ZancModel* ZancModelCreate(ZancGeometry* geometry);
KY_CORE_C_API ZancModel* ZancModelCreateFromPool(ZancGeometry* geometry, ZanPool* pool);
KY_CORE_C_API void ZancModelDestroy(ZancModel* model);
KY_CORE_C_API void ZancModelSetContactTolerance(ZancModel* model, double tolerance);
KY_CORE_C_API double ZancModelGetContactTolerance(const ZancModel* model);
KY_CORE_C_API void ZancModelSetTransformPtr(ZancModel* model, double* transform);
KY_CORE_C_API double* ZancModelGetTransformPtr(const ZancModel* model);
KY_CORE_C_API ZancGeometry* ZancModelGetGeometry(const ZancModel* model);
KY_CORE_C_API uint32_t ZancModelGetResponseID(const ZancModel* model, int32_t index);
// The library's own motion-pointer setter, installed by ZancModelCreate.
KY_CORE_C_API void ZancModelSetMotionPointersDefault(ZancModel* model, double* linearVelocity,
                                                     double* angularVelocity, double* linearAcceleration);

KY_CORE_C_API void ZancModelGetBoundingSphere(ZancModel* model, double centre[3], double* radius);
KY_CORE_C_API void ZancModelGetAABB(ZancModel* model, double min[3], double max[3]);
KY_CORE_C_API void ZancModelGetStepAABB(ZancModel* model, double min[3], double max[3], double dt);
// How a model reaches in the broad phase (ZancModelGetReachAABB's `reach`).
enum : int32_t {
  kZancReachMoving = 0,  // a moving part held by contacts or joints
  kZancReachHeld = 1,    // a part held in place: static or animated
  kZancReachFree = 2,    // a moving part that nothing holds
};
// How far apart two shapes pair in the broad phase, the whole rule in one place:
// - two moving parts pair when their step boxes overlap, each grown by a hair (0.1 mm, or the
//   model's contact tolerance when smaller: ZancModelGetStepAABB);
// - a moving part that nothing holds also reaches over its predicted motion in the step, that box
//   grown by the same hair;
// - a part held in place reaches across its own contact tolerance plus the default one
//   (defaultTolerance, a moving part's), and a kinematic one also across its travel over the
//   step, which it keeps in `travel` for the pair routines.
// Particles have a rule of their own (ZancPsDetail::reach): their grid's contact tolerance and
// the way each particle goes within the step.
KY_CORE_C_API void ZancModelGetReachAABB(ZancModel* model, double min[3], double max[3], double dt, int32_t reach,
                                         double defaultTolerance);
KY_CORE_C_API void ZancModelGetSweptAABB(ZancModel* model, double min[3], double max[3], double dt,
                                         const double* reference);
KY_CORE_C_API void ZancModelUpdateTransformFromParent(ZancModel* model);
KY_CORE_C_API void ZancModelSetCenterOfMass(ZancModel* model, const double point[3]);
KY_CORE_C_API int32_t ZancModelGetMassProperties(ZancModel* model, double comTransform[16], double inertia[9],
                                                 double* volume);
// Signed distance from a world point to the model's surface; 1 when computed, 0 for types
// without a routine.
KY_CORE_C_API int32_t ZancPointSurfaceDistance(ZancModel* model, const double point[3], double* distance,
                                               double* closest);
