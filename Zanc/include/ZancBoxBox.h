#pragma once
// Box against box: the separating-axis test over the 15 axes, candidate points from the edges of
// each box clipped against the other, all measured along the one winning normal.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancContact.h"
#include "ZancInteraction.h"

// Candidate points of one box routine, in the first box's frame, with a label per point.
enum { kZancCandidateCapacity = 48 };
struct ZancCandidatePoints {
  int32_t count;
  double p[kZancCandidateCapacity][3];
};
struct ZancCandidateLabels {
  int32_t count;
  uint16_t value[kZancCandidateCapacity];
};

// Relative transforms are 16 doubles: row k (values 4k..4k+2) the other box's axis k, values 12..14
// its origin, both in the first box's frame.

// False when an axis separates the boxes by more than the threshold (an edge axis by more than
// sqrt(10) times it). Otherwise the least separation, the normal from B to A in A's frame, the
// offset d of the reference plane (depth = p . normal - d, negated for A's faces) and the axis code:
// 12 + i A's face i, 4k + 3 B's face k, 4k + i the edge axis A_i x B_k.
KY_CORE_C_API bool ZancBoxBoxSeparatingAxis(double* separation, double normal[3], double* d, double threshold,
                                            const double hA[3], const double hB[3], const double relative[16],
                                            uint8_t* axisCode);
// Appends the crossings of box E's edges with box S's faces (surface 0xFFFF, features 0x0102) and
// E's vertices inside S (surface 1, features 0x0002), in S's frame. relative: E in S's frame.
KY_CORE_C_API void ZancBoxClipEdges(ZancCandidatePoints* points, const double relative[16], const double hS[3],
                                    const double hE[3], ZancCandidateLabels* surfaces,
                                    ZancCandidateLabels* features);
// Both passes, everything in A's frame and labelled from A's side. relative: B in A's frame.
KY_CORE_C_API void ZancBoxBoxContacts(ZancCandidatePoints* points, const double relative[16], const double hA[3],
                                      const double hB[3], ZancCandidateLabels* surfaces,
                                      ZancCandidateLabels* features);
// The contact routine of Box x Box; penetration only.
KY_CORE_C_API int32_t ZancBoxBox(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                 const double* transformB);
