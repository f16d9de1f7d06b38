#pragma once
// The build text a plug-in reports, parsed, and the rule that judges it against this library.
#include <cstdint>
#include <string>

#include "KyPlatform/KyPlatformExport.h"

namespace KyPluginSystem {

struct PluginBuildInfo {
  int32_t platform = 0;
  std::string compilerName;
  int32_t compilerVersion = 0;
  int32_t release = 0;
  int32_t versionMajor = 0;
  int32_t versionMinor = 0;
  int32_t versionServicePack = 0;
};

// Never throws. `readable`, when given, tells whether at least one key:value entry was read
// (false also when parsing failed and the empty record came back).
KY_PLATFORM_API PluginBuildInfo parseBuildInfo(const std::string& text, bool* readable = nullptr);

// Accepts (possibly after DEBUG lines) or refuses with the reason in `refusal`. `shownName`
// names the plug-in in the messages.
KY_PLATFORM_API bool isBuildInfoCompatible(const PluginBuildInfo& info, const std::string& shownName,
                                           std::string* refusal);

}  // namespace KyPluginSystem
