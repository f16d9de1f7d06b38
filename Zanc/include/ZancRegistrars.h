#pragma once
// The registrars and per-thread set-ups that fill the collision library's type registry and
// interaction table at its first initialisation (KyCollisionDetection_INCREF), and the
// terminations that undo the per-thread ones. Each runs once per initialisation; a module whose
// pair routines are not in the library yet registers nothing.
#include <cstdint>

#include "Ky/KyCoreExport.h"
// The modules that register themselves in their own files.
#include "ZancComposite.h"
#include "ZancConvex.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancPairRegistrars.h"
#include "ZancPs.h"
#include "ZancTriangleList.h"
#include "ZancTriangleMesh.h"

// Geometry types.
// ZancConvexRegisterType: ZancConvex.h.
KY_CORE_C_API void ZancTriangleMeshConvexRegister(void);
KY_CORE_C_API void ZancPsRegisterType(void);

// Pair routines.
KY_CORE_C_API void ZancConvexTriangleListRegister(void);
KY_CORE_C_API void ZancConvexPairsRegister(void);

// Distance routines.
KY_CORE_C_API void ZancTriangleMeshDistanceRegister(void);
KY_CORE_C_API void ZancHeightFieldDistanceRegister(void);
KY_CORE_C_API void ZancPrimitiveDistanceRegister(void);
KY_CORE_C_API void ZancConvexDistanceRegister(void);

// Per-thread scratch of the particle routines, for threadCount pool threads.
KY_CORE_C_API void ZancPsHeightFieldQueryInterfaceInit(int32_t threadCount);
KY_CORE_C_API void ZancPsTriangleListInit(int32_t threadCount);
KY_CORE_C_API void ZancPsHeightFieldQueryInterfaceTerm(void);
KY_CORE_C_API void ZancPsTriangleListTerm(void);
KY_CORE_C_API void ZancConvexTriangleListTerm(void);
