// Registrars of the modules whose routines the library does not have yet. Each module's own file
// takes its registrar over (and its line leaves this file) when the module comes.
#include "ZancRegistrars.h"

void ZancTriangleListRegister(void) {}
void ZancTriangleMeshRegister(void) {}
void ZancConvexRegisterType(void) {}
void ZancHeightFieldQueryInterfaceRegister(void) {}
void ZancTriangleMeshConvexRegister(void) {}
void ZancCompositeRegister(void) {}
void ZancPsRegisterType(void) {}

void ZancCompositeRegisterPairs(void) {}
void ZancPrimitiveRegisterPairs(void) {}
void ZancHoleRegisterPairs(void) {}
void ZancCapsuleRegisterPairs(void) {}
void ZancHeightFieldRegisterPairs(void) {}
void ZancConvexTriangleListRegister(void) {}
void ZancConvexPairsRegister(void) {}
void ZancTriangleMeshRegisterPairs(void) {}

void ZancTriangleMeshDistanceRegister(void) {}
void ZancHeightFieldDistanceRegister(void) {}
void ZancPrimitiveDistanceRegister(void) {}
void ZancConvexDistanceRegister(void) {}
void ZancCompositeRegisterDistance(void) {}

void ZancPsHeightFieldQueryInterfaceInit(int32_t /*threadCount*/) {}
void ZancPsTriangleListInit(int32_t /*threadCount*/) {}
void ZancPsHeightFieldQueryInterfaceTerm(void) {}
void ZancPsTriangleListTerm(void) {}
void ZancConvexTriangleListTerm(void) {}
