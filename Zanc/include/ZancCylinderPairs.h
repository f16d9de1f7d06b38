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
