#pragma once
// The contact constraint: one record of type 5 per contact point between two bodies (a null
// slot is the fixed world), made by the contact bridge or the user. Its builder writes one
// normal row and up to five friction rows, with adhesion, compliance scaled by the contact
// surface, restitution, per-axis friction models, static friction, the ellipse clamp of the two
// linear bounds and the integrated tangential displacement of a resting contact.
//
// The record embeds its contact material, constructed in place (and destroyed with the record)
// without entering the live-object list.
#include <cstdint>

#include "Ky/responses/KyContactMaterial.h"
#include "Ky/KyCoreExport.h"
#include "ZandBaseConstraint.h"

struct ZandWorld;
struct ZandBody;

namespace Ky {
class KyMaterial;
class KyCollisionGeometry;
}  // namespace Ky

// Contact flags (values); ZandBits.h names their bit indices.
enum : int32_t {
  kZandContactBothLinearFriction = 1,  // both linear friction rows were built
  kZandContactIntegrating = 2,         // the integrated displacement is active
  kZandContactMatched = 4,             // the owner found this contact in the last step as well
  kZandContactNew = 8,                 // the owner created this record in the current step
  kZandContactAcrossTravel = 16,       // its pair reached across a kinematic part's travel this step
};

struct ZandContactConstraint {
  ZandBaseConstraint base;
  double position[3];  // world
  double anchorA[3];   // the point in the frame of anchor body A
  double anchorB[3];
  double normal[3];  // unit; pushes slot 0 along it, slot 1 against it
  ZandBody* anchorBodyA;
  ZandBody* anchorBodyB;
  double penetration;  // positive when overlapping
  double surface;      // scales the material's compliance and damping
  double normalForceEstimate;
  double slidingVelocityThreshold;
  uint8_t sliding;
  double primaryDirection[3];
  uint8_t primaryDirectionGiven;
  uint8_t materialConstructed;
  alignas(Ky::KyContactMaterial) unsigned char material[sizeof(Ky::KyContactMaterial)];
  const char* materialName;  // the embedded material's own copy of the source's name
  Ky::KyMaterial* materials[2];
  Ky::KyCollisionGeometry* geometries[2];
  double integratedDisplacement[3];
  int32_t contactFlags;
  int32_t groupIndex;
  ZandBody* originalBodies[2];
  ZandBaseConstraint* nextContact;
};

inline ZandContactConstraint* ZandContactFromRecord(ZandBaseConstraint* record) {
  return reinterpret_cast<ZandContactConstraint*>(record);
}
// The embedded material; null before the record's first reset.
inline Ky::KyContactMaterial* ZandContactGetMaterial(ZandBaseConstraint* record) {
  ZandContactConstraint* c = ZandContactFromRecord(record);
  return c->materialConstructed ? reinterpret_cast<Ky::KyContactMaterial*>(c->material) : nullptr;
}

// A reset contact from the world's pool, counted into the world; null when the pool gives none.
KY_CORE_C_API ZandBaseConstraint* ZandContactCreate(ZandWorld* world);
// Out of the world when linked; every field to its default and a fresh embedded material.
KY_CORE_C_API void ZandContactReset(ZandBaseConstraint* record);
// Destroys the embedded material, once; the record's destruction calls it.
KY_CORE_C_API void ZandContactDestroyMaterial(ZandBaseConstraint* record);
// The set-body callback: both slots, and the merged flag with them. A contact whose two sides
// are one body lies inside a merge group, however it was made: it is not solved and has no force.
KY_CORE_C_API void ZandContactSetBodies(ZandBaseConstraint* record, ZandBody* body0, ZandBody* body1);
// The set-axis callback: the normal as given.
KY_CORE_C_API void ZandContactSetNormal(ZandBaseConstraint* record, double x, double y, double z);
KY_CORE_C_API void ZandContactSetPosition(ZandBaseConstraint* record, double x, double y, double z);
// Copies every value of the contact material and its name; nothing for a null material.
KY_CORE_C_API void ZandContactSetMaterial(ZandBaseConstraint* record, const Ky::KyContactMaterial* material,
                                          Ky::KyMaterial* material0, Ky::KyMaterial* material1,
                                          Ky::KyCollisionGeometry* geometry0, Ky::KyCollisionGeometry* geometry1);

// Builder pieces, over the contact's two Jacobian blocks (rows of 6 doubles).
KY_CORE_C_API void ZandcContactBuildJacobians(ZandcConstraint* core, double* jacobian0, double* jacobian1);
KY_CORE_C_API double ZandcContactNormalVelocity(const ZandcConstraint* core, const double* jacobian0,
                                                const double* jacobian1);
KY_CORE_C_API void ZandcContactRowVelocities(const ZandcConstraint* core, const double* jacobian0,
                                             const double* jacobian1, double out[3]);
KY_CORE_C_API void ZandcContactSlidingVelocity(const ZandcConstraint* core, const double* jacobian0,
                                               const double* jacobian1, const double* targetVelocities,
                                               double out[2]);
KY_CORE_C_API void ZandcContactUpdateAnchors(ZandcConstraint* core);
