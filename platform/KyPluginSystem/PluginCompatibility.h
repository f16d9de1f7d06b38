#pragma once
// Whether a plug-in satisfies a dependency on `name` at `required`.
#include <string>

#include "KyPlatform/KyPlatformExport.h"
#include "KyPlatform/KyVersion.h"

namespace KyPluginSystem {

class KyPluginInfo;

// Names match without regard to case (the user's locale) and
// compatibilityVersion <= required <= version. Never throws.
KY_PLATFORM_API bool isCompatible(const KyPluginInfo& plugin, const std::string& name, const Ky::KyVersion& required);

}  // namespace KyPluginSystem
