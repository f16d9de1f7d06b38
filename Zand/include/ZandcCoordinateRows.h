#pragma once
// The limit, lock and motor rows of a coordinate: the motor's force range and the limits' force
// caps become the row's bounds here (ZandcCoordinateRows.cpp), as do a lock's range, its
// compliance and damping, and a motor's loss.
//
// Writers take a row index relative to the builder's first row and refuse any row at or past
// the view's budget (logged at debug level). They return the number of rows they wrote.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandBaseConstraint.h"
#include "ZandStepConstants.h"
#include "ZandcCoordinate.h"
#include "ZandcRowView.h"

// Whether a limit row is wanted; writes the limit excess.
KY_CORE_C_API int32_t ZandcCoordinateUpdateLimitExcess(ZandcCoordinate* coordinate,
                                                       const ZandStepConstants* constants);
// A plastic lock yields so that its spring force, stretched from where the lock started the step,
// stays within its force range.
KY_CORE_C_API void ZandcCoordinateUpdatePlasticLock(const ZandStepConstants* constants,
                                                    ZandcCoordinate* coordinate);
// Motor stop at lock and the limit state; whether the coordinate needs a row.
KY_CORE_C_API int32_t ZandcCoordinateUpdateControlState(ZandcCoordinate* coordinate);
// Error, target, bounds and softness of a row whose Jacobian the caller wrote; 1, or 0 when the
// row is past the budget.
KY_CORE_C_API int32_t ZandcAddCoordinateLimitRow(ZandcRowView* view, const ZandStepConstants* constants,
                                                 int32_t row, ZandcCoordinate* coordinate);
// The lock row expects the lock position already moved by velocity x h for this step (the
// world's kinematic update): its error is taken from the position the lock started the step at,
// its target is the lock velocity, so that a rigid lock ends the step on its moved position.
KY_CORE_C_API int32_t ZandcAddCoordinateLockRow(ZandcRowView* view, const ZandStepConstants* constants,
                                                int32_t row, ZandcCoordinate* coordinate);
KY_CORE_C_API int32_t ZandcAddCoordinateMotorRow(ZandcRowView* view, const ZandStepConstants* constants,
                                                 int32_t row, ZandcCoordinate* coordinate);
// The whole procedure for one coordinate with the standard measurement and Jacobian of its kind
// (angle about, or position along, its axis; distance of the attachment points): 0, 1 or 2 rows,
// a second one beside an enforced limit's when the coordinate is locked, or for a motor driving
// off the limit or weaker than it. A locked or motorised coordinate's limit is enforced from the
// step its speed (or its motor's) would cross it.
KY_CORE_C_API int32_t ZandcAddCoordinateRows(const ZandcConstraint* core, ZandcRowView* view, double** jacobians,
                                             int32_t row, ZandcCoordinate* coordinate,
                                             const ZandStepConstants* constants, const double frames[][16],
                                             const double leverArms[][3]);
// The same with a measurement and Jacobian of the builder's own: the new internal position
// (an angle unwrapped against the current one, ZandcUnwrapAngle), the velocity, and the slot-0
// and slot-1 Jacobian rows (linear, then angular) of a row.
KY_CORE_C_API int32_t ZandcAddCoordinateRowsMeasured(ZandcRowView* view, double** jacobians, int32_t row,
                                                     ZandcCoordinate* coordinate, const ZandStepConstants* constants,
                                                     double value, double velocity, const double jacobian0[6],
                                                     const double jacobian1[6]);
