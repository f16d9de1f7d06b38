/*
 * Declares the records of the primitive shapes and the free functions that act as their methods.
 * Each record begins with the common header, so code that knows just a ZancGeometry pointer can
 * hand it to the method of its type. The record holds size only: placement comes in as the
 * transform t, and methods without t answer in the shape's own frame. A type must be registered
 * before its id means anything, and the pair registrars rely on that order. The cavity records
 * copy the field order of the solids so that the solids' methods can read them.
 */
#pragma once
// The nine primitive geometry types: plane, sphere, box, cylinder, cone, capsule and the three
// cavity shapes. Records start with the ZancGeometry header; axial shapes lie along local z.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancFramework.h"

// The box holds just a pointer to the hull, so the full definition is needed only by code that
// makes, reads or frees one.
struct cnvHull;

// No size fields: the plane is given wholly by its transform, passing through the translation with
// the third column as normal. With t at (0, 0, 2) and no rotation, a point at z = 5 has signed
// distance 3 and one at z = 0 has -2.
struct ZancPlane {
  ZancGeometry header;
};
struct ZancSphere {
  ZancGeometry header;
  double radius;
};
// ZancBoxHole matches this record up to boundingRadius only. Where the box keeps hull, the box
// hole keeps its face mask, so a method that follows hull must not be given a box hole.
struct ZancBox {
  ZancGeometry header;
  // Half the edge along each local axis: a 2 x 4 x 6 box holds 1, 2, 3.
  double halfExtents[3];
  // Depends on halfExtents, so code that changes those must renew this too. Half extents 1, 2, 2
  // need a radius of at least 3 about the centre.
  double boundingRadius;
  cnvHull* hull;  // owned; made with the box
};
struct ZancCylinder {
  ZancGeometry header;
  double radius;
  double halfHeight;
  double boundingRadius;
  // The cylinder hole has its end mask at this place, so methods shared with it must not read this
  // field or the next.
  double maxEdgeCosForEdgeContact;
  uint32_t cullContactAtFlatEdge;
};
struct ZancCone {
  ZancGeometry header;
  // The origin lies between apex and base, not always midway: a = 3 and b = 1 span z from 3 down
  // to -1, a height of 4.
  double apexHeight;  // apex at (0, 0, a)
  double baseDepth;   // base disc in z = -b
  double baseRadius;
  double unused;
  // Equals R / sqrt(R^2 + (a + b)^2) and is compared with the z of a unit direction. With R = 3
  // and a + b = 4 it is 0.6: a direction with z = 0.8 supports at the apex, one with z = 0.5 on
  // the base rim.
  double sinHalfAngle;  // directions with local z above it support at the apex
};
struct ZancCapsule {
  ZancGeometry header;
  double radius;
  double halfLength;
};
struct ZancSphereHole {
  ZancGeometry header;  // skinThickness in the user word
  double radius;
};
struct ZancBoxHole {
  ZancGeometry header;  // skinThickness in the user word
  double halfExtents[3];
  double boundingRadius;
  // Axes count from 0, so opening +x and -z sets bits 0 and 5, a mask of 33.
  uint32_t removedFaceMask;  // bit a: wall on +a open; bit a + 3: wall on -a open
};
struct ZancCylinderHole {
  ZancGeometry header;  // skinThickness in the user word
  double radius;
  double halfHeight;
  double boundingRadius;
  uint32_t removedEndMask;
};
// The box methods serve the box hole: the fields they read stand in the same places.
static_assert(offsetof(ZancBoxHole, halfExtents) == offsetof(ZancBox, halfExtents), "box hole layout");
static_assert(offsetof(ZancBoxHole, boundingRadius) == offsetof(ZancBox, boundingRadius), "box hole layout");
// A field inserted into only one record of a pair stops the build here, instead of letting a
// shared method read the wrong double.
static_assert(offsetof(ZancSphereHole, radius) == offsetof(ZancSphere, radius), "sphere hole layout");
static_assert(offsetof(ZancCylinderHole, radius) == offsetof(ZancCylinder, radius), "cylinder hole layout");
static_assert(offsetof(ZancCylinderHole, halfHeight) == offsetof(ZancCylinder, halfHeight), "cylinder hole layout");
static_assert(offsetof(ZancCylinderHole, boundingRadius) == offsetof(ZancCylinder, boundingRadius),
              "cylinder hole layout");

// Type ids: 0xFFFF until registered.
KY_CORE_C_API uint16_t gZancPlaneTypeId;
KY_CORE_C_API uint16_t gZancSphereTypeId;
KY_CORE_C_API uint16_t gZancBoxTypeId;
KY_CORE_C_API uint16_t gZancCylinderTypeId;
KY_CORE_C_API uint16_t gZancConeTypeId;
KY_CORE_C_API uint16_t gZancCapsuleTypeId;
KY_CORE_C_API uint16_t gZancSphereHoleTypeId;
KY_CORE_C_API uint16_t gZancBoxHoleTypeId;
KY_CORE_C_API uint16_t gZancCylinderHoleTypeId;

// The cone and the cavity types have no getter here; their ids are read from the variables above.
KY_CORE_C_API uint16_t ZancPlaneGetTypeId(void);
KY_CORE_C_API uint16_t ZancSphereGetTypeId(void);
KY_CORE_C_API uint16_t ZancBoxGetTypeId(void);
KY_CORE_C_API uint16_t ZancCylinderGetTypeId(void);
KY_CORE_C_API uint16_t ZancCapsuleGetTypeId(void);

KY_CORE_C_API void ZancPlaneRegister(void);
KY_CORE_C_API void ZancSphereRegister(void);
KY_CORE_C_API void ZancBoxRegister(void);
KY_CORE_C_API void ZancCylinderRegister(void);
KY_CORE_C_API void ZancConeRegister(void);
// ZancCapsuleRegisterPairs also registers this type, ahead of its pairs.
KY_CORE_C_API void ZancCapsuleRegister(void);
KY_CORE_C_API void ZancSphereHoleRegister(void);
KY_CORE_C_API void ZancBoxHoleRegister(void);
KY_CORE_C_API void ZancCylinderHoleRegister(void);

// Create operations: the new record, or null when the memory API gives none.
KY_CORE_C_API ZancBox* ZancBoxCreate(double sizeX, double sizeY, double sizeZ);
// Takes sizes only, so open walls have to be set in removedFaceMask on the returned record, after
// the null check.
KY_CORE_C_API ZancBoxHole* ZancBoxHoleCreate(double sizeX, double sizeY, double sizeZ);
KY_CORE_C_API ZancCapsule* ZancCapsuleCreate(double radius, double length);
KY_CORE_C_API ZancCylinder* ZancCylinderCreate(double radius, double height);
KY_CORE_C_API ZancCylinderHole* ZancCylinderHoleCreate(double radius, double height);
KY_CORE_C_API ZancSphereHole* ZancSphereHoleCreate(double radius);

// Destroy methods.
KY_CORE_C_API void ZancGeometryDestroyRecord(ZancGeometry* geometry);
// The box owns a hull besides its record, hence a destroy of its own; the other records add no
// pointer to the header.
KY_CORE_C_API void ZancBoxDestroy(ZancGeometry* geometry);

// Accessors.
KY_CORE_C_API double* ZancBoxGetRadii(ZancGeometry* geometry);
// The value is read at the offset of the named type, so the caller must already know the
// geometry's type.
KY_CORE_C_API double ZancSphereGetRadius(const ZancGeometry* geometry);
KY_CORE_C_API double ZancCapsuleGetRadius(const ZancGeometry* geometry);
KY_CORE_C_API double ZancCylinderGetRadius(const ZancGeometry* geometry);
KY_CORE_C_API double ZancCapsuleGetHalfLength(const ZancGeometry* geometry);
KY_CORE_C_API double ZancCylinderGetHalfHeight(const ZancGeometry* geometry);

// Methods, one per type (the hole types reuse their solid's except for the volume test).
KY_CORE_C_API void ZancPlaneGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3], double box[6]);
KY_CORE_C_API void ZancSphereGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3], double box[6]);
KY_CORE_C_API void ZancBoxGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3], double box[6]);
KY_CORE_C_API void ZancCylinderGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3],
                                       double box[6]);
KY_CORE_C_API void ZancConeGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3], double box[6]);
KY_CORE_C_API void ZancCapsuleGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3], double box[6]);

KY_CORE_C_API void ZancPlaneGetXYExtent(ZancGeometry* g, const double* t, double extent[4]);
KY_CORE_C_API void ZancSphereGetXYExtent(ZancGeometry* g, const double* t, double extent[4]);
KY_CORE_C_API void ZancBoxGetXYExtent(ZancGeometry* g, const double* t, double extent[4]);
KY_CORE_C_API void ZancCylinderGetXYExtent(ZancGeometry* g, const double* t, double extent[4]);
KY_CORE_C_API void ZancConeGetXYExtent(ZancGeometry* g, const double* t, double extent[4]);
KY_CORE_C_API void ZancCapsuleGetXYExtent(ZancGeometry* g, const double* t, double extent[4]);

KY_CORE_C_API void ZancPlaneGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius);
// No transform is passed, so the centre is in the shape's frame and must be taken through the
// model's transform for world use.
KY_CORE_C_API void ZancSphereGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius);
KY_CORE_C_API void ZancBoxGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius);
KY_CORE_C_API void ZancCylinderGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius);
KY_CORE_C_API void ZancConeGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius);
KY_CORE_C_API void ZancCapsuleGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius);

KY_CORE_C_API void ZancPlaneGetSupport(ZancGeometry* g, const double* t, const double d[3], double p[3]);
KY_CORE_C_API void ZancSphereGetSupport(ZancGeometry* g, const double* t, const double d[3], double p[3]);
KY_CORE_C_API void ZancBoxGetSupportPoint(ZancGeometry* g, const double* t, const double d[3], double p[3]);
KY_CORE_C_API void ZancCylinderGetSupport(ZancGeometry* g, const double* t, const double d[3], double p[3]);
KY_CORE_C_API void ZancConeGetSupportPoint(ZancGeometry* g, const double* t, const double d[3], double p[3]);
KY_CORE_C_API void ZancCapsuleGetSupport(ZancGeometry* g, const double* t, const double d[3], double p[3]);
// Works without a transform, so d must already be in the cylinder's frame. With radius 1 and half
// height 2, d = (1, 0, 1) leads to the rim point (1, 0, 2).
KY_CORE_C_API void ZancCylinderLocalSupportPoint(const ZancGeometry* g, const double d[3], double p[3]);

KY_CORE_C_API int32_t ZancPlaneGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9], double* v);
// Neither density nor placement is passed: the results depend on the shape alone, and the caller
// brings in both.
KY_CORE_C_API int32_t ZancSphereGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9], double* v);
KY_CORE_C_API int32_t ZancBoxGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9], double* v);
KY_CORE_C_API int32_t ZancCylinderGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9],
                                                    double* v);
// A uniform cone has its centre of mass at z = (a - 3b) / 4, which is the origin only when a = 3b,
// as with a = 3 and b = 1.
KY_CORE_C_API int32_t ZancConeGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9], double* v);
KY_CORE_C_API int32_t ZancCapsuleGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9],
                                                   double* v);

// A plane counts as the half space below it, where the signed distance is negative.
KY_CORE_C_API bool ZancPlaneGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]);
KY_CORE_C_API bool ZancSphereGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]);
KY_CORE_C_API bool ZancBoxGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]);
KY_CORE_C_API bool ZancCylinderGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]);
KY_CORE_C_API bool ZancConeGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]);
KY_CORE_C_API bool ZancCapsuleGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]);
// The solid's test cannot serve a cavity, as the space within the radius is the hollow and not the
// material.
KY_CORE_C_API bool ZancSphereHoleGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]);
KY_CORE_C_API bool ZancBoxHoleGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]);
KY_CORE_C_API bool ZancCylinderHoleGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]);

// Bounds without the corner copies, for the height-field routines and the plane shape.
KY_CORE_C_API void ZancBoxComputeAABB(const ZancGeometry* g, const double* t, double box[6]);
KY_CORE_C_API void ZancCapsuleComputeAABB(const ZancGeometry* g, const double* t, double box[6]);
KY_CORE_C_API void ZancCylinderComputeAABB(const ZancGeometry* g, const double* t, double box[6]);
KY_CORE_C_API void ZancPlaneComputeAABB(const ZancGeometry* g, const double* t, double box[6]);
KY_CORE_C_API void ZancConeComputeAABB(const ZancGeometry* g, const double* t, double box[6]);
// (p - t) . c2; with a null transform the point's z.
KY_CORE_C_API double ZancPlaneSignedDistance(const ZancGeometry* g, const double* t, const double p[3]);
