#pragma once
// Cylinder pairs and the segment-against-capsule contact the capsule and cylinder triangle cores
// share.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancContact.h"

// The segment p0..p1 against the z-axis segment of half length h swept by radius r (a capsule in
// its own frame): at most one contact, written at *cursor when *count is below capacity; the
// cursor and count then advance. side: the edge's in-plane direction into its triangle (a contact
// needs the axis on the other side); filter, when given, a direction the normal may not oppose.
// Position on the segment (surface 1), normal and position through transform. Returns 1 on a
// contact.
KY_CORE_C_API int32_t ZancSegmentCapsuleContact(const double p0[3], const double p1[3], const double side[3], double h,
                                                double r, const double* transform, ZancContact** cursor,
                                                int32_t capacity, int32_t* count, const double* filter);
// The same, also across a gap of up to `tolerance` (the contact's depth then positive).
KY_CORE_C_API int32_t ZancSegmentCapsuleContactWithin(const double p0[3], const double p1[3], const double side[3],
                                                      double h, double r, const double* transform,
                                                      ZancContact** cursor, int32_t capacity, int32_t* count,
                                                      const double* filter, double tolerance);

#include "ZancInteraction.h"

// Cylinder x Cylinder (A and B both cylinders along their local z).
KY_CORE_C_API int32_t ZancCylinderCylinder(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                           const double* transformB);

// The separating-axis analysis of two cylinders in A's frame (pose: B's axes and origin in A,
// rows as a transform): the least separation sep, its normal n (B towards A), the offset off
// (a point p has depth n.p - off), the feature word, and up to 16 candidate points with marks
// (-1 unspecified, 0 on A, 1 on B, -2 dropped). In capsule mode B's axis never wins and the
// crossings through B's flat ends are dropped. False when separated by more than tau or when no
// point arose; *count receives the number of points.
KY_CORE_C_API bool ZancCylinderCylinderCore(double* sep, double n[3], double* off, double (*points)[3],
                                            int32_t* marks, int32_t* count, uint16_t* features, double tau,
                                            double rA, double hA, double rB, double hB, const double pose[16],
                                            bool capsuleMode);

// A unit pair (first, second) across axis, first in the plane of axis and v (w, then any
// direction, when v is parallel to the axis).
KY_CORE_C_API void ZancPerpendicularFrame(double first[3], double second[3], const double axis[3], const double v[3],
                                          const double w[3]);

// Half the squared distance between the rim points at angles theta of two rims, less the parts
// that do not depend on the angles; k holds the ten parameters.
KY_CORE_C_API double ZancRimRimObjective(const double k[10], const double theta[2]);
KY_CORE_C_API void ZancRimRimGradient(const double k[10], double out[2], const double theta[2]);

// Cylinder x Capsule (A the cylinder).
KY_CORE_C_API int32_t ZancCylinderCapsule(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                          const double* transformB);
// A sphere (radius rho, centre q in the cylinder's frame) against a cylinder (r, h): separation,
// unit normal from the sphere towards the cylinder, the sphere's point along it, the feature word
// and radiusOut (r for a side contact, else 0). True when not apart by more than tau.
KY_CORE_C_API bool OverlapCylinderSphere(double* separation, double normal[3], double point[3], uint16_t* features,
                                         double* radiusOut, double tau, double r, double h, double rho,
                                         const double q[3]);
// The capsule's candidate contacts in the cylinder's frame; returns their number (at most 18).
KY_CORE_C_API int32_t ZancCylinderCapsuleContacts(double* separations, double (*normals)[3], double (*points)[3],
                                                  int32_t* marks, uint16_t* features, double tau, double rA,
                                                  double hA, double rB, double hB, const double pose[16],
                                                  int32_t* endIndices);

// Cylinder x Plane (the plane's z = 0 with its solid below; a plane without a transform is the
// world's) and Cylinder x Sphere.
KY_CORE_C_API int32_t ZancCylinderPlane(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                        const double* transformB);
KY_CORE_C_API int32_t ZancCylinderSphere(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                         const double* transformB);
// Separation and candidate points (at most 16, appended at points[*count]) of a cylinder (pose in
// the plane's frame) against z = 0; false when apart by more than tau. Overlapping, the points at
// or below the plane; above it, those within tau of it.
KY_CORE_C_API bool ZancCylinderPlaneContacts(double* sep, double (*points)[3], int32_t* count, double tau, double r,
                                             double h, const double pose[16]);
