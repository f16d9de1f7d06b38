// Which pair routine serves which pair of primitive, triangle-list, height-field and mesh types.
// A row is entered by the registrar named here once its routine exists; until then its element
// stays empty and ZancModelPairIntersect answers 0 for it.
#include "ZancPairRegistrars.h"

#include "ZancBoxBox.h"
#include "ZancBoxCylinder.h"
#include "ZancBoxFirstContact.h"
#include "ZancBoxSphere.h"
#include "ZancInteraction.h"
#include "ZancPrimitives.h"
#include "ZancSafeTime.h"

namespace {

// Element (a, b) with the intersect, safe-time and first-contact slots; every other slot empty.
void setRow(uint16_t a, uint16_t b, ZancIntersectFn intersect, ZancSafeTimeFn safeTime = nullptr,
            ZancTimeOfFirstContactFn firstContact = nullptr) {
  ZancInteractionRoutines slots{};
  slots.intersect = intersect;
  slots.safeTime = safeTime;
  slots.timeOfFirstContact = firstContact;
  ZancInteractionTableSetElement(a, b, &slots, nullptr);
}

}  // namespace

int32_t ZancPrimitiveBaseRegisterPairs(void) {
  setRow(gZancBoxTypeId, gZancBoxTypeId, ZancBoxBox, ZancSafeTimeGeneric, ZancBoxBoxFirstContact);
  setRow(gZancBoxTypeId, gZancSphereTypeId, ZancBoxSphere, ZancSafeTimeGeneric, ZancBoxSphereFirstContact);
  // Rows, with ZancSafeTimeGeneric in the safe-time slot, entered with their routines:
  //   Sphere-Sphere ZancSphereSphere / ZancSphereSphereFirstContact
  //   Box-Plane ZancBoxPlane / ZancBoxPlaneFirstContact
  //   Sphere-Plane ZancSpherePlane / ZancSpherePlaneFirstContact
  // Line segments: Box ZancBoxLineSegIntersect, Sphere ZancSphereLineSegIntersect,
  //   Plane ZancPlaneLineSegIntersect.
  return 1;
}

int32_t ZancPrimitiveRegisterPairs(void) {
  ZancPrimitiveBaseRegisterPairs();
  setRow(gZancBoxTypeId, gZancCylinderTypeId, ZancBoxCylinder, ZancSafeTimeGeneric, ZancBoxCylinderFirstContact);
  // Rows entered with their routines (safe time ZancSafeTimeGeneric where a first contact is named):
  //   Cone-Plane ZancConePlane; Cone-Sphere ZancConeSphere; Cone-Box, Cone-Cone, Cone-Cylinder
  //   ZancConeGeneric; Cylinder-Plane ZancCylinderPlane; Cylinder-Sphere ZancCylinderSphere /
  //   ZancCapsuleSphereFirstContact; Cylinder-Cylinder ZancCylinderCylinder /
  //   ZancCapsuleCapsuleFirstContact; Sphere-, Box-, Cylinder-TriangleList
  //   ZancSphereTriangleList, ZancBoxTriangleList, ZancCylinderTriangleList.
  // Line segments: Cone ZancConeLineSegIntersect, Cylinder ZancCylinderLineSegIntersect.
  return 1;
}

int32_t ZancHoleRegisterPairs(void) {
  // Rows entered with their routines (intersect slot only): SphereHole against Capsule, Sphere,
  // Box, Cylinder; BoxHole against Sphere, Box, Cylinder, Capsule; CylinderHole against Sphere,
  // Box, Capsule, Cylinder (ZancSphereHoleCapsule ... ZancCylinderHoleCylinder). Holes get no
  // line-segment routine.
  return 1;
}

int32_t ZancCapsuleRegisterPairs(void) {
  ZancCapsuleRegister();
  setRow(gZancBoxTypeId, gZancCapsuleTypeId, ZancBoxCapsule, ZancSafeTimeGeneric, ZancBoxCapsuleFirstContact);
  // Rows entered with their routines: Capsule-Plane ZancCapsulePlane; Capsule-Sphere
  //   ZancCapsuleSphere / ZancCapsuleSphereFirstContact; Cylinder-Capsule ZancCylinderCapsule and Capsule-Capsule
  //   ZancCapsuleCapsule, both with ZancCapsuleCapsuleFirstContact; Capsule-TriangleList
  //   ZancCapsuleTriangleList.
  // Line segment: Capsule ZancCapsuleLineSegIntersect.
  return 1;
}

int32_t ZancHeightFieldRegisterPairs(void) {
  // Rows entered with their routines: Sphere, Box, Cylinder, Capsule against
  //   HeightFieldQueryInterface (ZancSphereHeightField ... ZancCapsuleHeightField).
  // Line segment: HeightFieldQueryInterface ZancHeightFieldLineSegIntersect.
  return 1;
}

int32_t ZancTriangleMeshRegisterPairs(void) {
  // Rows entered with their routines: TriangleMesh against Plane, Sphere, Box, Cylinder
  //   (ZancTriangleMeshPlane ... ZancTriangleMeshCylinder).
  // Line segments: TriangleMesh ZancTriangleMeshLineSegIntersect, and in the hit-list table
  //   ZancTriangleMeshLineSegIntersectList.
  return 1;
}
