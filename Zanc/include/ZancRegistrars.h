#pragma once
// The registrars and per-thread set-ups that fill the collision library's type registry and
// interaction table at its first initialisation (KyCollisionDetection_INCREF), and the
// terminations that undo the per-thread ones. Each runs once per initialisation; a module whose
// pair routines are not in the library yet registers nothing.
#include <cstdint>

#include "Ky/KyCoreExport.h"

// Geometry types.
KY_CORE_C_API void ZancTriangleListRegister(void);
KY_CORE_C_API void ZancTriangleMeshRegister(void);
KY_CORE_C_API void ZancConvexRegisterType(void);
KY_CORE_C_API void ZancHeightFieldQueryInterfaceRegister(void);
KY_CORE_C_API void ZancTriangleMeshConvexRegister(void);
KY_CORE_C_API void ZancCompositeRegister(void);
KY_CORE_C_API void ZancPsRegisterType(void);

// Pair routines.
KY_CORE_C_API void ZancCompositeRegisterPairs(void);
KY_CORE_C_API void ZancPrimitiveRegisterPairs(void);
KY_CORE_C_API void ZancHoleRegisterPairs(void);
KY_CORE_C_API void ZancCapsuleRegisterPairs(void);
KY_CORE_C_API void ZancHeightFieldRegisterPairs(void);
KY_CORE_C_API void ZancConvexTriangleListRegister(void);
KY_CORE_C_API void ZancConvexPairsRegister(void);
KY_CORE_C_API void ZancTriangleMeshRegisterPairs(void);

// Distance routines.
KY_CORE_C_API void ZancTriangleMeshDistanceRegister(void);
KY_CORE_C_API void ZancHeightFieldDistanceRegister(void);
KY_CORE_C_API void ZancPrimitiveDistanceRegister(void);
KY_CORE_C_API void ZancConvexDistanceRegister(void);
KY_CORE_C_API void ZancCompositeRegisterDistance(void);

// Per-thread scratch of the particle routines, for threadCount pool threads.
KY_CORE_C_API void ZancPsHeightFieldQueryInterfaceInit(int32_t threadCount);
KY_CORE_C_API void ZancPsTriangleListInit(int32_t threadCount);
KY_CORE_C_API void ZancPsHeightFieldQueryInterfaceTerm(void);
KY_CORE_C_API void ZancPsTriangleListTerm(void);
KY_CORE_C_API void ZancConvexTriangleListTerm(void);
