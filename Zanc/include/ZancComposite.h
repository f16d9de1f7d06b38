#pragma once
// A geometry made of other collision models: solid children, whose union is its shape, and hole
// children (sphere, box and cylinder holes) that cut cavities into it. Its pairs run each child's
// own pair routine against the other model, with sub-pairs kept in pair data from a process-wide
// registry, cull the contacts inside holes and merge the rest into one result.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyArray.h"
#include "ZancFramework.h"

struct ZancModelPair;
struct ZancIntersectResult;
struct ZancInteractionRoutines;
struct ZancDistanceRequest;
struct ZancDistanceResult;
struct ZancLineSegHit;

namespace Ky {
class KyCollisionGeometry;
}

struct ZancComposite {
  ZancGeometry header;
  Ky::KyArray<ZancModel*> solidChildren;  // in insertion order; owned by their geometries
  Ky::KyArray<ZancModel*> holeChildren;
  double boundingRadius;  // in the composite's frame
  double boundingCentre[3];
};
static_assert(offsetof(ZancComposite, solidChildren) == 16, "ZancComposite layout");
static_assert(offsetof(ZancComposite, boundingRadius) == 64, "ZancComposite layout");

// Pair data of a composite pair: sub-pair k serves solid child k, solidCount + k hole child k.
struct ZancCompositeChildPairs {
  Ky::KyArray<ZancModelPair*> pairs;  // records made once and reused
  uint32_t count;                     // in use
};

KY_CORE_C_API uint16_t gZancCompositeTypeId;
KY_CORE_C_API uint16_t ZancCompositeGetTypeId(void);
KY_CORE_C_API void ZancCompositeRegister(void);
// Both lists empty, sphere 0; null when the memory table gives no record.
KY_CORE_C_API ZancComposite* ZancCompositeCreate(void);
// Frees both lists and the record; the children are not touched.
KY_CORE_C_API void ZancCompositeDestroy(ZancGeometry* g);
// True when an enabled solid child has the type or is a composite containing it.
KY_CORE_C_API bool ZancCompositeGeometryContainsGeometryType(const ZancComposite* composite, uint16_t type);
KY_CORE_C_API void ZancCompositeUpdateBoundingSphere(ZancComposite* composite);
// Every child's world transform from the composite's; child composites recurse.
KY_CORE_C_API void ZancCompositeUpdateChildTransforms(ZancComposite* composite, const double* transform);
// out = b after a for the rotation and translation of two column-major transforms; out's fourth
// row is not written.
KY_CORE_C_API void ZancTransformCompose3x4(double* out, const double* a, const double* b);

KY_CORE_C_API void ZancCompositeGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3], double box[6]);
KY_CORE_C_API void ZancCompositeGetXYExtent(ZancGeometry* g, const double* t, double extent[4]);
KY_CORE_C_API void ZancCompositeGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius);
// The enabled solid child support point farthest along d (the first on ties).
KY_CORE_C_API void ZancCompositeGetSupport(ZancGeometry* g, const double* t, const double d[3], double p[3]);
KY_CORE_C_API int32_t ZancCompositeGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9],
                                                     double* volume);
KY_CORE_C_API bool ZancCompositeGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]);

// The combined mass properties of the mass-enabled geometries of [first, last), off-diagonal pairs
// averaged; identity frame, zero inertia and volume 0 when none has its mass enabled.
KY_CORE_API int32_t ZancCompositeComputeMassProperties(Ky::KyCollisionGeometry* const* first,
                                                       Ky::KyCollisionGeometry* const* last, double frame[16],
                                                       double inertia[9], double* volume);

// Pair routines; the composite is always the pair's first model.
KY_CORE_C_API int32_t ZancCompositePairCreate(ZancModelPair* pair, ZancInteractionRoutines* routines);
KY_CORE_C_API void ZancCompositePairDestroy(ZancModelPair* pair);
KY_CORE_C_API int32_t ZancCompositeGenericIntersect(ZancModelPair* pair, ZancIntersectResult* result,
                                                    const double* transform0, const double* transform1);
KY_CORE_C_API void ZancCompositeDistance(ZancModelPair* pair, const ZancDistanceRequest* request,
                                         ZancDistanceResult* result);
// filter: a Ky::KyLineSegIntersectSub or null.
KY_CORE_C_API int32_t ZancCompositeLineSegIntersect(ZancModel* model, const double start[3], const double end[3],
                                                    ZancLineSegHit* hit, void* filter);

// Model callbacks installed by the composite collision geometry.
KY_CORE_C_API void ZancCompositeUpdateTransform(ZancModel* model);
KY_CORE_C_API void ZancCompositeUpdateTransformAndFilterBoxes(ZancModel* model);
KY_CORE_C_API void ZancCompositeSetMotionPointers(ZancModel* model, double* linearVelocity, double* angularVelocity,
                                                  double* linearAcceleration);

// Registrars: the composite against every type id (creating the pair registry), and its distance.
KY_CORE_C_API int32_t ZancCompositeRegisterPairs(void);
KY_CORE_C_API void ZancCompositeRegisterDistance(void);
// Child-pair arrays waiting in the registry (for tests and reports); 0 without a registry.
KY_CORE_C_API size_t ZancCompositeRegistryPooledCount(void);
