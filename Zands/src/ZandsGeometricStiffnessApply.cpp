#include "ZandsGeometricStiffnessApply.h"

// Nothing raises geometricStiffnessCount yet, so there is nothing to fold in.
extern "C" void ZandsConstraintsApplyGeometricStiffness(ZandsConstraints* /*constraints*/, double /*h*/,
                                                        ZanMemoryPool* /*pool*/) {}
