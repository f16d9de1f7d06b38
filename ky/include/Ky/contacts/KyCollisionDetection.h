#pragma once
// The collision library lives while universes or collision geometries hold a count on it: the
// first count initialises it and fills its registries, the last one given back terminates it.
// No lock: the first universe or geometry is made on one thread while nothing else runs.
#include "Ky/KyCoreExport.h"

KY_CORE_C_API void KyCollisionDetection_INCREF(void);
KY_CORE_C_API void KyCollisionDetection_DECREF(void);
// The counts taken and not yet given back.
KY_CORE_C_API int KyCollisionDetection_getRefCount(void);
