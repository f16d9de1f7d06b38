#pragma once
// Safe time of a model pair: with a fast model, the pair is intersected at predicted poses
// through the step, coarse sub-steps first, and the first touching sub-step's start is reported.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancContact.h"
#include "ZancInteraction.h"
#include "ZancModel.h"

// 1 when a routine ran, 0 when the pair has no intersect routine.
KY_CORE_C_API int32_t ZancSafeTime(ZancModelPair* pair, ZancIntersectResult* result, double dt);
// Starts the sub-step search at the pair's time of first contact; 0 when there is none.
KY_CORE_C_API int32_t ZancSafeTimeGeneric(ZancModelPair* pair, ZancIntersectResult* result, double dt);
// The sub-step search from tStart; returns the last touching answer.
KY_CORE_C_API int32_t ZancSafeTimeIterate(ZancModelPair* pair, ZancIntersectResult* result, double dt,
                                          double tStart);
// The cap on sub-steps of every safe-time and first-contact search: the fast-moving iteration
// limit, kept in 1..INT32_MAX.
KY_CORE_C_API int64_t ZancFastMovingMaxSubSteps(void);
// Sub-steps needed for the relative motion of the two models (at least 1, at most INT32_MAX).
// Boxes are interleaved: x min, x max, y min, y max, z min, z max.
KY_CORE_C_API int32_t ZancSafeTimeStepCount(const ZancModel* m0, const ZancModel* m1, double dt, double tolerance,
                                            const double box0[6], const double box1[6]);
