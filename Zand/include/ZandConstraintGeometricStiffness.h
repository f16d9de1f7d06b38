#pragma once
// The per-row geometric-stiffness parameters of an inner constraint: [0] the threshold that
// raises a row's damping, [1] the scale of its multiplier in the stiffness block.
#include "Ky/KyCoreExport.h"

struct ZandBaseConstraint;

// Every row: threshold := b, scale := k * max(ln(|multiplier| + 1e-7) / log10(1 / a) - 4, 0.1).
// A non-finite quotient (a <= 0, or a = 1 where the divisor is 0) counts as undefined: 0.1 * k.
KY_CORE_C_API void ZandConstraintSetGeometricStiffnessLogScaled(ZandBaseConstraint* record, double a, double b,
                                                                double k);
