#pragma once
// Private: lets tests run the float kernels of a named set and put the chosen table back.
#include "Ky/particles/KyStructuredArrays.h"

namespace Ky {
namespace StructuredArrayKernelSets {

enum class Set { Plain, Sse, Avx, AvxFma };

// Whether this processor can run the set.
KY_CORE_API bool available(Set set);
// The table of a named set.
KY_CORE_API StructuredArrayKernels make(Set set);
// Installs a set and returns the table it replaced.
KY_CORE_API StructuredArrayKernels install(Set set);
KY_CORE_API void restore(const StructuredArrayKernels& previous);

}  // namespace StructuredArrayKernelSets
}  // namespace Ky
