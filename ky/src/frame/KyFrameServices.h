#pragma once
// The services the engine hands its inner libraries (ZanServices.h): the frame's thread pool, its
// step-aborted flag and its stepper options' force checks, each fetched from the frame when used,
// and the profiling timeline (also the inner libraries' default timeline).
#include "Ky/KyCoreExport.h"

struct ZanServices;

namespace Ky {

// Exported for the in-tree tests and benchmarks that make a world or space as a universe does.
KY_CORE_API const ZanServices* getFrameServices();

}  // namespace Ky
