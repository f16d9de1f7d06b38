#pragma once
// The pool of per-pair blocks of the convex pairs: GJK warm start, cylinder support buffer and
// the last separating direction. Interaction slots 0 and 1 of every convex element.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancGjkDistance.h"

struct ZancModelPair;
struct ZancInteractionRoutines;

// Makes the pool (no-op when it exists). False when it cannot be made.
KY_CORE_C_API bool ZancConvexPairDataPoolInit(void);
KY_CORE_C_API bool ZancConvexPairDataPoolExists(void);
// Records made so far; 0 without a pool.
KY_CORE_C_API uint32_t ZancConvexPairDataPoolTotal(void);
// Slot 0: 1 with a cold block in the pair's data word; 0, the word left null, when the pool cannot
// give one.
KY_CORE_C_API int32_t ZancConvexPairDataCreate(ZancModelPair* pair, ZancInteractionRoutines* routines);
// Slot 1: gives the block back and clears the word; nothing for an empty word.
KY_CORE_C_API void ZancConvexPairDataDestroy(ZancModelPair* pair);
// A cold record, or null when the pool cannot grow (or does not exist).
KY_CORE_C_API ZancConvexPairData* ZancConvexPairDataAlloc(void);
// Clean-up of the collision library; nothing without a pool.
KY_CORE_C_API void ZancConvexPairDataPoolRelease(void);
