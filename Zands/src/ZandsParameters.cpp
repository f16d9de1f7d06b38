/*
 * Overwrites the caller's parameter struct with a freshly value-initialized one.
 */
#include "ZandsParameters.h"

extern "C" void ZandsParametersInit(ZandsParameters* parameters) { *parameters = ZandsParameters{}; }
