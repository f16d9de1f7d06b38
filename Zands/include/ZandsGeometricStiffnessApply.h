#pragma once
// Folds the geometric stiffness of the constraints listed in a partition's rows into its system.
#include "Ky/KyCoreExport.h"
#include "ZandsConstraints.h"

class ZanMemoryPool;

// Runs only for rows whose geometricStiffnessCount is above 0; work arrays come from `pool`.
KY_CORE_C_API void ZandsConstraintsApplyGeometricStiffness(ZandsConstraints* constraints, double h,
                                                           ZanMemoryPool* pool);
