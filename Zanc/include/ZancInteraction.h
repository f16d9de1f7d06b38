#pragma once
// The 36 x 36 pair interaction table and the model pair that is intersected through it.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancFramework.h"

struct ZancModelPair;
struct ZancIntersectResult;
struct ZancInteractionRoutines;
struct ZancDistanceRequest;
struct ZancDistanceResult;

struct ZancTimeOfFirstContact {
  ZancModelPair* pair;
  double time;
};

typedef int32_t (*ZancCreatePairDataFn)(ZancModelPair* pair, ZancInteractionRoutines* routines);
typedef void (*ZancDestroyPairDataFn)(ZancModelPair* pair);
typedef int32_t (*ZancIntersectFn)(ZancModelPair* pair, ZancIntersectResult* result, const double* transform0,
                                   const double* transform1);
typedef int32_t (*ZancSafeTimeFn)(ZancModelPair* pair, ZancIntersectResult* result, double dt);
typedef int32_t (*ZancTimeOfFirstContactFn)(ZancModelPair* pair, double dt, ZancTimeOfFirstContact* out);
typedef void (*ZancDistanceFn)(ZancModelPair* pair, ZancDistanceResult* result);
typedef void (*ZancDistanceWithRequestFn)(ZancModelPair* pair, const ZancDistanceRequest* request,
                                          ZancDistanceResult* result);
typedef int32_t (*ZancHandleSeriallyFn)(ZancModelPair* pair);
typedef ZancInteractionRoutines* (*ZancInteractionResolverFn)(ZancModelPair* pair);

// The eight routine slots, numbered 0 to 7 in this order. Null means "not available".
struct ZancInteractionRoutines {
  ZancCreatePairDataFn createPairData;
  ZancDestroyPairDataFn destroyPairData;
  ZancIntersectFn intersect;
  ZancSafeTimeFn safeTime;
  ZancTimeOfFirstContactFn timeOfFirstContact;
  ZancDistanceFn distance;
  ZancDistanceWithRequestFn distanceWithRequest;
  ZancHandleSeriallyFn handleSerially;
};

struct ZancInteractionElement {
  uint32_t swapped;  // 1: registered for (b, a); the pair's models must be exchanged
  ZancInteractionRoutines routines;
  ZancInteractionResolverFn resolver;  // when set, chooses the routines at lookup time
};
static_assert(sizeof(ZancInteractionElement) == 80, "ZancInteractionElement layout");
static_assert(offsetof(ZancInteractionElement, routines) == 8, "ZancInteractionElement layout");
static_assert(offsetof(ZancInteractionElement, resolver) == 72, "ZancInteractionElement layout");

// Element (a, b) at 36 b + a.
struct ZancInteractionTable {
  int32_t dimension;
  ZancInteractionElement* elements;
};
KY_CORE_C_API ZancInteractionTable gZancInteractionTable;

struct ZancModelPair {
  ZancModel* model[2];
  ZancRequest* request;
  void* userData;      // host user word (KyCollisionGeometryPair::getUserData)
  void* responseData;  // the contact chain of the rigid-body response
  ZancIntersectFn intersect;
  ZancSafeTimeFn safeTime;
  ZancTimeOfFirstContactFn timeOfFirstContact;
  ZancDestroyPairDataFn destroyPairData;
  ZancHandleSeriallyFn handleSerially;
  void* pairData;
  uint32_t flags;  // bit 0 touching, bit 2 goodbye done, bit 3 greeted, bit 4 reaches travel
  uint8_t ownerByte;
};
static_assert(sizeof(ZancModelPair) == 96, "ZancModelPair layout");
static_assert(offsetof(ZancModelPair, intersect) == 40, "ZancModelPair layout");
static_assert(offsetof(ZancModelPair, pairData) == 80, "ZancModelPair layout");
static_assert(offsetof(ZancModelPair, flags) == 88, "ZancModelPair layout");
static_assert(offsetof(ZancModelPair, ownerByte) == 92, "ZancModelPair layout");

enum : uint32_t {
  kZancModelPairTouching = 1u << 0,
  kZancModelPairGoodbyeDone = 1u << 2,
  kZancModelPairGreeted = 1u << 3,  // set up and said hello to by the bridge
  // Its routines reach across its models' travel (ZancModel::travel) beyond their tolerances:
  // set by the bridge, within the step's narrow phase, on the rigid bodies' primitive pairs.
  kZancModelPairReachesTravel = 1u << 4,
};

KY_CORE_C_API ZancInteractionElement* ZancInteractionTableGetElementPtr(int32_t a, int32_t b);
// Registers for (a, b) and, mirrored with swapped 1, for (b, a).
KY_CORE_C_API void ZancInteractionTableSetElement(int32_t a, int32_t b, const ZancInteractionRoutines* routines,
                                                  ZancInteractionResolverFn resolver);
KY_CORE_C_API ZancInteractionRoutines* ZancModelPairGetInteraction(ZancModelPair* pair, uint32_t* swapped);
KY_CORE_C_API int32_t ZancModelPairSetup(ZancModelPair* pair);
KY_CORE_C_API int32_t ZancModelPairSetupWithRequest(ZancModelPair* pair, ZancRequest* request);
KY_CORE_C_API int32_t ZancModelPairAABBOverlap(ZancModelPair* pair);
KY_CORE_C_API int32_t ZancModelPairIntersect(ZancModelPair* pair, ZancIntersectResult* result,
                                             const double* transform0, const double* transform1);
