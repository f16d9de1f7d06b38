// Which pair routine serves which pair of primitive, triangle-list, height-field and mesh types.
// A row is entered by the registrar named here once its routine exists; until then its element
// stays empty and ZancModelPairIntersect answers 0 for it.
#include "ZancPairRegistrars.h"

#include "ZancBoxBox.h"
#include "ZancBoxCylinder.h"
#include "ZancBoxFirstContact.h"
#include "ZancBoxHeightField.h"
#include "ZancBoxHole.h"
#include "ZancBoxPlane.h"
#include "ZancBoxSphere.h"
#include "ZancCapsulePairs.h"
#include "ZancConePairs.h"
#include "ZancCylinderPairs.h"
#include "ZancCylinderTriangle.h"
#include "ZancCylinderHole.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancInteraction.h"
#include "ZancPrimitiveLineSeg.h"
#include "ZancPrimitives.h"
#include "ZancSafeTime.h"
#include "ZancSphereCapsuleHeightField.h"
#include "ZancSphereHole.h"
#include "ZancSpherePairs.h"
#include "ZancTriangleList.h"
#include "ZancTriangleMesh.h"
#include "ZancTriangleMeshLineSeg.h"
#include "ZancTriangleMeshPrimitives.h"
#include "ZancTriangleMeshTerrain.h"

namespace {

// Element (a, b) with the intersect, safe-time and first-contact slots; every other slot empty.
void setRow(uint16_t a, uint16_t b, ZancIntersectFn intersect, ZancSafeTimeFn safeTime = nullptr,
            ZancTimeOfFirstContactFn firstContact = nullptr) {
  // The braces null the slots not set below, so a pair set up from this row has no createPairData
  // or destroyPairData to call.
  ZancInteractionRoutines slots{};
  slots.intersect = intersect;
  slots.safeTime = safeTime;
  slots.timeOfFirstContact = firstContact;
  // Overwrites whatever the element held, in both orders, so the last row entered for a pair wins.
  // An id that is still 0xFFFF is refused there with an error.
  ZancInteractionTableSetElement(a, b, &slots, nullptr);
}

// The type id indexes the table directly, hence the test for 0xFFFF. Unlike setRow, an
// unregistered type is passed over without an error.
void setFirstHit(uint16_t type, ZancLineSegFirstHitFn fn) {
  if (gZancLineSegFirstHitTable && type != 0xFFFF) gZancLineSegFirstHitTable[type] = fn;
}

}  // namespace

// Type ids are read at the moment of the call, so the interaction table and these types must exist
// beforehand: a row refused now is not entered later by itself.
int32_t ZancPrimitiveBaseRegisterPairs(void) {
  setRow(gZancBoxTypeId, gZancBoxTypeId, ZancBoxBox, ZancSafeTimeGeneric, ZancBoxBoxFirstContact);
  // The order of the ids is the order of the routine's models. A sphere-box pair finds the
  // mirrored element with swapped 1, and ZancModelPairSetup exchanges its models so that
  // ZancBoxSphere still gets the box first.
  setRow(gZancBoxTypeId, gZancSphereTypeId, ZancBoxSphere, ZancSafeTimeGeneric, ZancBoxSphereFirstContact);
  setRow(gZancSphereTypeId, gZancSphereTypeId, ZancSphereSphere, ZancSafeTimeGeneric, ZancSphereSphereFirstContact);
  setRow(gZancBoxTypeId, gZancPlaneTypeId, ZancBoxPlane, ZancSafeTimeGeneric, ZancBoxPlaneFirstContact);
  setRow(gZancSphereTypeId, gZancPlaneTypeId, ZancSpherePlane, ZancSafeTimeGeneric, ZancSpherePlaneFirstContact);
  setFirstHit(gZancBoxTypeId, ZancBoxLineSegIntersect);
  setFirstHit(gZancSphereTypeId, ZancSphereLineSegIntersect);
  setFirstHit(gZancPlaneTypeId, ZancPlaneLineSegIntersect);
  return 1;
}

int32_t ZancPrimitiveRegisterPairs(void) {
  // The base rows go in first; running that registrar again only writes the same rows once more.
  ZancPrimitiveBaseRegisterPairs();
  setRow(gZancBoxTypeId, gZancCylinderTypeId, ZancBoxCylinder, ZancSafeTimeGeneric, ZancBoxCylinderFirstContact);
  // Without the last two arguments the safe-time and first-contact slots are null, and
  // ZancModelPairSetup copies them to the pair as null.
  setRow(gZancConeTypeId, gZancPlaneTypeId, ZancConePlane);
  setRow(gZancConeTypeId, gZancSphereTypeId, ZancConeSphere);
  // One routine serves box, cone and cylinder partners. The cone is model 0 in each; of two cones,
  // the one with the smaller bounding sphere comes first.
  setRow(gZancConeTypeId, gZancBoxTypeId, ZancConeGeneric);
  setRow(gZancConeTypeId, gZancConeTypeId, ZancConeGeneric);
  setRow(gZancConeTypeId, gZancCylinderTypeId, ZancConeGeneric);
  setRow(gZancSphereTypeId, gZancTriangleListTypeId, ZancSphereTriangleList);
  setRow(gZancBoxTypeId, gZancTriangleListTypeId, ZancBoxTriangleList);
  // Intersection has a routine of its own, but first contact is shared with the capsule: the same
  // function also serves the cylinder-capsule and capsule-capsule rows.
  setRow(gZancCylinderTypeId, gZancCylinderTypeId, ZancCylinderCylinder, ZancSafeTimeGeneric,
         ZancCapsuleCapsuleFirstContact);
  setRow(gZancCylinderTypeId, gZancPlaneTypeId, ZancCylinderPlane);
  setRow(gZancCylinderTypeId, gZancSphereTypeId, ZancCylinderSphere, ZancSafeTimeGeneric,
         ZancCapsuleSphereFirstContact);
  setRow(gZancCylinderTypeId, gZancTriangleListTypeId, ZancCylinderTriangleList);
  setFirstHit(gZancConeTypeId, ZancConeLineSegIntersect);
  setFirstHit(gZancCylinderTypeId, ZancCylinderLineSegIntersect);
  return 1;
}

int32_t ZancHoleRegisterPairs(void) {
  // The capsule's own registrar runs after this one: its type must exist for the hole's row.
  ZancCapsuleRegister();
  // The hole is the first id in every row here, so its routines get it as model 0. The sphere
  // hole's type isn't registered in this function, unlike the other two holes, and must exist
  // before the call.
  setRow(gZancSphereHoleTypeId, gZancCapsuleTypeId, ZancSphereHoleCapsule);
  setRow(gZancSphereHoleTypeId, gZancSphereTypeId, ZancSphereHoleSphere);
  setRow(gZancSphereHoleTypeId, gZancBoxTypeId, ZancSphereHoleBox);
  setRow(gZancSphereHoleTypeId, gZancCylinderTypeId, ZancSphereHoleCylinder);
  // Registers only when the id is still unset, so an existing type keeps its id. It has to come
  // before the rows, because setRow takes the id by value.
  if (gZancCylinderHoleTypeId == 0xFFFF) ZancCylinderHoleRegister();
  setRow(gZancCylinderHoleTypeId, gZancSphereTypeId, ZancCylinderHoleSphere);
  setRow(gZancCylinderHoleTypeId, gZancBoxTypeId, ZancCylinderHoleBox);
  setRow(gZancCylinderHoleTypeId, gZancCapsuleTypeId, ZancCylinderHoleCapsule);
  setRow(gZancCylinderHoleTypeId, gZancCylinderTypeId, ZancCylinderHoleCylinder);
  if (gZancBoxHoleTypeId == 0xFFFF) ZancBoxHoleRegister();
  setRow(gZancBoxHoleTypeId, gZancSphereTypeId, ZancBoxHoleSphere);
  setRow(gZancBoxHoleTypeId, gZancBoxTypeId, ZancBoxHoleBox);
  setRow(gZancBoxHoleTypeId, gZancCylinderTypeId, ZancBoxHoleCylinder);
  setRow(gZancBoxHoleTypeId, gZancCapsuleTypeId, ZancBoxHoleCapsule);
  // Holes get no line-segment routine.
  return 1;
}

int32_t ZancCapsuleRegisterPairs(void) {
  // Comes before the rows because they read gZancCapsuleTypeId. ZancHoleRegisterPairs makes the
  // same call, so it can run more than once.
  ZancCapsuleRegister();
  setRow(gZancBoxTypeId, gZancCapsuleTypeId, ZancBoxCapsule, ZancSafeTimeGeneric, ZancBoxCapsuleFirstContact);
  setRow(gZancCapsuleTypeId, gZancPlaneTypeId, ZancCapsulePlane);
  setRow(gZancCapsuleTypeId, gZancSphereTypeId, ZancCapsuleSphere, ZancSafeTimeGeneric,
         ZancCapsuleSphereFirstContact);
  setRow(gZancCapsuleTypeId, gZancCapsuleTypeId, ZancCapsuleCapsule, ZancSafeTimeGeneric,
         ZancCapsuleCapsuleFirstContact);
  setRow(gZancCapsuleTypeId, gZancTriangleListTypeId, ZancCapsuleTriangleList);
  // Here the cylinder is model 0 and the capsule model 1, the reverse of what the registrar's name
  // suggests.
  setRow(gZancCylinderTypeId, gZancCapsuleTypeId, ZancCylinderCapsule, ZancSafeTimeGeneric,
         ZancCapsuleCapsuleFirstContact);
  setFirstHit(gZancCapsuleTypeId, ZancCapsuleLineSegIntersect);
  return 1;
}

int32_t ZancHeightFieldRegisterPairs(void) {
  // The height field is second in all four rows, so the routines find the moving shape's model at
  // 0 and the field at 1. The capsule's type must already be registered, since nothing here does
  // it.
  setRow(gZancSphereTypeId, gZancHeightFieldQueryInterfaceTypeId, ZancSphereHeightField);
  setRow(gZancCapsuleTypeId, gZancHeightFieldQueryInterfaceTypeId, ZancCapsuleHeightField);
  setRow(gZancBoxTypeId, gZancHeightFieldQueryInterfaceTypeId, ZancBoxHeightField);
  setRow(gZancCylinderTypeId, gZancHeightFieldQueryInterfaceTypeId, ZancCylinderHeightField);
  setFirstHit(gZancHeightFieldQueryInterfaceTypeId, ZancHeightFieldLineSegIntersect);
  return 1;
}

int32_t ZancTriangleMeshRegisterPairs(void) {
  // Only the intersect slot: the distance registrars fill their own slots of these elements.
  const uint16_t mesh = gZancTriangleMeshTypeId;
  // The mesh comes first in each call, so its routines get it as model 0. While the mesh type is
  // still 0xFFFF, every step of this function is skipped without an error and it still returns 1.
  ZancInteractionSetIntersectSlot(mesh, gZancPlaneTypeId, ZancTriangleMeshPlane);
  ZancInteractionSetIntersectSlot(mesh, gZancSphereTypeId, ZancTriangleMeshSphere);
  ZancInteractionSetIntersectSlot(mesh, gZancBoxTypeId, ZancTriangleMeshBox);
  ZancInteractionSetIntersectSlot(mesh, gZancCylinderTypeId, ZancTriangleMeshCylinder);
  setFirstHit(mesh, ZancTriangleMeshLineSegIntersect);
  // The hit-list table is separate from the first-hit table and may be absent on its own, so it
  // needs its own test.
  if (gZancLineSegHitListTable && mesh != 0xFFFF) gZancLineSegHitListTable[mesh] = ZancTriangleMeshLineSegIntersectList;

  // Mesh against terrain: height fields and triangle lists.
  ZancInteractionSetIntersectSlot(mesh, gZancHeightFieldQueryInterfaceTypeId, ZancTriangleMeshHeightField);
  ZancInteractionSetIntersectSlot(mesh, gZancTriangleListTypeId, ZancTriangleMeshTriangleList);
  return 1;
}

// Changes one slot by reading the element, altering a copy and writing it back through
// ZancInteractionTableSetElement, which keeps the mirrored element in step. Unregistered types are
// left out silently.
void ZancInteractionSetIntersectSlot(uint16_t a, uint16_t b, ZancIntersectFn intersect) {
  if (a == 0xFFFF || b == 0xFFFF) return;
  // Null here only means that there is no table. An id outside it yields the shared empty element,
  // which stays unchanged because the write below is refused as well.
  ZancInteractionElement* e = gZancInteractionTable.elements ? ZancInteractionTableGetElementPtr(a, b) : nullptr;
  if (!e) return;
  // Slots registered the other way round expect the models exchanged: they cannot stay beside a
  // routine of this orientation.
  if (e->swapped) {
    ZancInteractionRoutines slots{};
    slots.intersect = intersect;
    ZancInteractionTableSetElement(a, b, &slots, nullptr);
    return;
  }
  ZancInteractionRoutines slots = e->routines;
  slots.intersect = intersect;
  // The resolver is kept, and where there is one ZancModelPairGetInteraction returns its routines
  // instead of the slot set here.
  ZancInteractionTableSetElement(a, b, &slots, e->resolver);
}
