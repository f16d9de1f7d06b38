#pragma once
// How every row builder ends: the rows of the record's enabled joint friction objects, then the
// commit, which softens each row (its own values, the relaxation of its equation, or the solver
// group's values as a floor), turns the motion of bodies the record must not push into target
// velocities, merges slots that hold the same body, seeds warm starting and registers the rows
// and bodies with the partition.
//
// Both respect the view's row budget. Neither allocates.
#include <cstdint>

#include "Ky/constraints/KyConstraintFriction.h"
#include "Ky/KyCoreExport.h"
#include "ZandBaseConstraint.h"
#include "ZandStepConstants.h"
#include "ZandcRowView.h"

struct ZandsConstraints;

// Friction rows from firstRow: linear objects 0 to 2 along, angular objects 3 to 5 about, the
// axes of the world frame of the object's reference slot. Returns the rows written (0 to 6);
// every object without a row gets last step row 0.
KY_CORE_C_API int32_t ZandcAddFrictionRows(ZandcConstraint* core, ZandcRowView* view, double** jacobians,
                                           int32_t firstRow, const double frames[][16], const double leverArms[][3],
                                           const ZandStepConstants* constants);
// Bounds and softness of one linear friction row: plus and minus the maximum force, times the
// static friction scale when the object's row of the last step was not at a bound.
KY_CORE_C_API void ZandcSetFrictionRowBounds(ZandcConstraint* core, Ky::KyConstraintFriction* friction,
                                             ZandcRowView* view, const ZandStepConstants* constants, int32_t row);
// Softens and registers n rows; returns the registered row count, or 0 when nothing was
// registered (the record is due in another partition of the step, or has no body to register).
// n = 0 registers one row that carries no force, so the record's bodies still join.
KY_CORE_C_API int32_t ZandcCommitRows(ZandsConstraints* rows, ZandcConstraint* core, ZandcRowView* view, int32_t n,
                                      const ZandStepConstants* constants);
