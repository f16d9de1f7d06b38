#include "Ky/contacts/KyCollisionDetection.h"

#include "Ky/contacts/KyCollisionPairRequest.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/ThreadPool.h"
#include "Zanc.h"
#include "ZancContactSimplify.h"
#include "ZancConvexContacts.h"
#include "ZancConvexPairData.h"
#include "ZancInteraction.h"
#include "ZancPairRegistrars.h"
#include "ZancTriangleMeshLineSeg.h"
#include "ZancTriangleMeshPrimitives.h"
#include "ZancTriangleMeshTriangleMesh.h"
#include "ZancRegistrars.h"
#include "frame/KyFrameServices.h"

namespace {

int collisionDetectionRefCount = 0;

// The convex elements the registrars leave to the library's initialisation.
void registerConvexElements() {
  const int32_t convex = gZancConvexTypeId;
  if (convex == 0xFFFF) return;
  const ZancInteractionRoutines capsule{ZancConvexPairDataCreate, ZancConvexPairDataDestroy, ZancCapsuleConvex,
                                        nullptr, nullptr, nullptr, nullptr, nullptr};
  if (gZancCapsuleTypeId != 0xFFFF) ZancInteractionTableSetElement(gZancCapsuleTypeId, convex, &capsule, nullptr);
  const ZancInteractionRoutines field{ZancConvexPairDataCreate, ZancConvexPairDataDestroy, ZancConvexHeightField,
                                      nullptr, nullptr, nullptr, nullptr, nullptr};
  if (gZancHeightFieldQueryInterfaceTypeId != 0xFFFF)
    ZancInteractionTableSetElement(convex, gZancHeightFieldQueryInterfaceTypeId, &field, nullptr);
}

// ---- Triangle-mesh rows left to the library's initialisation: mesh against capsule and against
// mesh (intersect slot only), and the triangle list's first-hit segment routine. ----
void registerTriangleMeshElements() {
  const uint16_t mesh = gZancTriangleMeshTypeId;
  ZancInteractionSetIntersectSlot(mesh, gZancCapsuleTypeId, ZancTriangleMeshCapsule);
  ZancInteractionSetIntersectSlot(mesh, mesh, ZancTriangleMeshTriangleMesh);
  if (gZancLineSegFirstHitTable && gZancTriangleListTypeId != 0xFFFF)
    gZancLineSegFirstHitTable[gZancTriangleListTypeId] = ZancTriangleListLineSegIntersect;
}
// ---- end of the triangle-mesh rows ----

// The float 0.99 widened: the library has always compared against the single-precision value.
constexpr double kContactMergeCosine = static_cast<double>(0.99f);

void registerEverything() {
  // The library's own threaded work runs on the frame's pool.
  ZancSetServices(Ky::getFrameServices());
  if (!gZancFramework) ZancInit();
  ZancSphereRegister();
  ZancBoxRegister();
  ZancPlaneRegister();
  ZancCylinderRegister();
  ZancConeRegister();
  ZancCapsuleRegister();
  ZancSphereHoleRegister();
  ZancBoxHoleRegister();
  ZancCylinderHoleRegister();
  ZancTriangleListRegister();
  ZancTriangleMeshRegister();
  ZancConvexRegisterType();
  ZancHeightFieldQueryInterfaceRegister();
  ZancTriangleMeshConvexRegister();
  ZancCompositeRegister();
  ZancCompositeRegisterPairs();
  ZancPrimitiveRegisterPairs();
  ZancHoleRegisterPairs();
  ZancCapsuleRegisterPairs();
  ZancHeightFieldRegisterPairs();
  ZancConvexTriangleListRegister();
  ZancConvexPairsRegister();
  registerConvexElements();
  ZancTriangleMeshRegisterPairs();
  registerTriangleMeshElements();
  ZancTriangleMeshDistanceRegister();
  ZancHeightFieldDistanceRegister();
  ZancPrimitiveDistanceRegister();
  ZancConvexDistanceRegister();
  ZancCompositeRegisterDistance();

  ZancSetDefaultContactTolerance(Ky::KyUniverse::getDefaultContactTolerance());
  gZancContactMergeCosine = kContactMergeCosine;

  // The default request: the record defaults with face normals first, also the library's own.
  Ky::KyCollisionPairRequest::installDefault();

  ZancPsRegisterType();
  int32_t threads = 1;
  if (Ky::KyFrame* frame = Ky::KyFrame::currentInstance()) {
    if (const auto& pool = frame->getThreadPool()) threads = static_cast<int32_t>(pool->getThreadCount());
  }
  if (threads < 1) threads = 1;
  // The particle pairs, each terrain module set up for the pool right after its pair.
  ZancPsRegisterPairs(threads);
}

}  // namespace

void KyCollisionDetection_INCREF(void) {
  if (collisionDetectionRefCount != 0) {
    ++collisionDetectionRefCount;
    return;
  }
  registerEverything();
  collisionDetectionRefCount = 1;
}

void KyCollisionDetection_DECREF(void) {
  if (collisionDetectionRefCount <= 0) return;
  if (--collisionDetectionRefCount != 0) return;
  ZancPsHeightFieldQueryInterfaceTerm();
  ZancPsTriangleListTerm();
  ZancConvexTriangleListTerm();
  Ky::KyCollisionPairRequest::releaseDefault();
  ZancTerm();
}

int KyCollisionDetection_getRefCount(void) { return collisionDetectionRefCount; }
