#pragma once
// Steps solver problems given as solver data through the world's coupling: bodies are made in
// scratch memory for the call, the problems are solved like a batch of the world step, primary
// problems are integrated and every problem gets its result. The world's own bodies and records
// are not touched.
#include <cstdint>

#include "Ky/KyCoreExport.h"

struct ZandWorld;

namespace Ky {
class KySolverData;
}

// Primary problems come first. A list with an inconsistent count or index is refused whole.
KY_CORE_C_API void ZandsStepSolverData(ZandWorld* world, Ky::KySolverData* const* problems, int32_t count);
