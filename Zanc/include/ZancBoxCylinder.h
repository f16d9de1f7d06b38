#pragma once
// Box against cylinder and capsule: a separating-axis test with the curved shape's own axes, its
// side lines and cap diameters clipped against the box and the box edges clipped against it.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancBoxBox.h"
#include "ZancContact.h"
#include "ZancInteraction.h"

// Everything in the box frame; relative: the curved shape in the box frame (its axis is row 2).
// False when an axis separates the shapes by more than the threshold or no candidate was found.
// Otherwise the least separation, the normal from the curved shape to the box, the offset d of the
// curved shape's supporting plane (p . normal - d: the signed distance from it, positive towards
// the box), the candidates with their labels (0xFFFF a crossing, 1 a rim point, 0 a box point, 2 a
// point of the curved shape measured at its own separation along the normal) and the winning
// axis code (12 + i box face, 11 the curved axis, 8 + i the cross e_i x axis, 3 the edge
// refinement). In capsule mode the shape reaches r beyond halfHeight along its axis. Where a box
// face (or a cross axis within about a degree of one) or the cylinder's cap separates them, the
// cylinder's nearest side line (or, across a gap, its rim and cap) counts within the threshold,
// its points labelled 2; there the box's edges are not clipped, as they cross a side the face
// touches off the line of touch.
KY_CORE_C_API bool ZancBoxCylinderSeparatingAxis(double* separation, double normal[3], double* d,
                                                 ZancCandidatePoints* candidates, double threshold,
                                                 const double halfExtents[3], double radius, double halfHeight,
                                                 const double relative[16], ZancCandidateLabels* labels,
                                                 uint8_t* axisCode, int32_t capsule);
// Appends the crossings of the box edges with the finite cylinder (label 0xFFFF) and the box
// vertices inside it (label 0), in the box frame.
KY_CORE_C_API void ZancBoxClipEdgesAgainstCylinder(ZancCandidatePoints* candidates, const double relative[16],
                                                   const double halfExtents[3], double radius, double halfHeight,
                                                   ZancCandidateLabels* labels);
// Up to two contacts of the capsule's end spheres with the box (box frame), surface index B -1 for
// the end at -halfLength and +1 for the other; returns their number.
KY_CORE_C_API int32_t ZancBoxCapsuleEndSpheres(ZancContact contacts[2], double threshold,
                                               const double halfExtents[3], double radius, double halfLength,
                                               const double relative[16]);

// Contact routines (box A, curved shape B).
KY_CORE_C_API int32_t ZancBoxCylinder(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                      const double* transformB);
KY_CORE_C_API int32_t ZancBoxCapsule(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                     const double* transformB);
