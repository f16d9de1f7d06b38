#pragma once
// An optional hook the host installs to see each model pair that a query builds, with a user
// value of its own. None is installed at start.
#include "Ky/KyCoreExport.h"

struct ZancModelPair;

typedef void (*ZancPairCreateHookFn)(ZancModelPair* pair, void* userValue);

// A null hook removes the one installed.
KY_CORE_C_API void ZancSetPairCreateHook(ZancPairCreateHookFn hook, void* userValue);
// The installed hook or null; its user value into userValue when given.
KY_CORE_C_API ZancPairCreateHookFn ZancGetPairCreateHook(void** userValue);
