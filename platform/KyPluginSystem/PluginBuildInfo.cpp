#include "PluginBuildInfo.h"

#include <cstdlib>
#include <exception>
#include <map>
#include <sstream>

#include "KyPlatform/KyLog.h"

namespace KyPluginSystem {
namespace {

// What this library was built as, in the terms plug-ins report.
constexpr const char* kCompilerName = "MSVC";
constexpr int32_t kCompilerVersion = 1900;
constexpr int32_t kVersionMajor = 2020;
constexpr int32_t kVersionMinor = 3;
constexpr int32_t kVersionServicePack = 0;

PluginBuildInfo parse(const std::string& text, bool& readable) {
  std::map<std::string, std::string> table;
  std::istringstream in(text);
  std::string key, value;
  while (std::getline(in, key, ':') && !in.eof()) {
    in >> std::ws;
    if (!std::getline(in, value)) break;
    table[key] = value;
  }
  readable = !table.empty();

  auto number = [&table](const char* name) -> int32_t {
    const auto it = table.find(name);
    return it == table.end() ? 0 : static_cast<int32_t>(std::atoi(it->second.c_str()));
  };
  PluginBuildInfo info;
  info.platform = number("Plateform");
  const auto compiler = table.find("CompilerName");
  if (compiler != table.end()) info.compilerName = compiler->second;
  info.compilerVersion = number("CompilerVersion");
  info.release = number("Release");
  info.versionMajor = number("KyVersionMajor");
  info.versionMinor = number("KyVersionMinor");
  info.versionServicePack = number("KyVersionServicePack");
  return info;
}

}  // namespace

PluginBuildInfo parseBuildInfo(const std::string& text, bool* readable) {
  bool read = false;
  PluginBuildInfo info;
  try {
    info = parse(text, read);
  } catch (const std::exception& e) {
    Ky::LogWarn("KyPluginManager - The following error occurred when parsing the build info : %s.", e.what());
    info = PluginBuildInfo();
    read = false;
  } catch (...) {
    Ky::LogWarn("KyPluginManager - An error occurred when parsing the build info");
    info = PluginBuildInfo();
    read = false;
  }
  if (readable) *readable = read;
  return info;
}

bool isBuildInfoCompatible(const PluginBuildInfo& info, const std::string& shownName, std::string* refusal) {
  if (info.compilerName != kCompilerName) return true;
  if (info.release != 1) {
    if (refusal)
      *refusal = "The plugin " + shownName + " was built in " + "debug" + " mode while Kalyra was built in " +
                 "release" + " mode";
    return false;
  }
  if (info.compilerVersion != kCompilerVersion)
    Ky::LogDebug("The plugin %s was created with the compiler version %d of MS Visual C++ Compiler while Kalyra was "
                 "compiled with %d.",
                 shownName.c_str(), info.compilerVersion, kCompilerVersion);
  if (info.versionMajor != kVersionMajor || info.versionMinor != kVersionMinor ||
      info.versionServicePack != kVersionServicePack)
    Ky::LogDebug("The plugin %s was created with the Kalyra version %d.%d.%d while the current version is %d.%d.%d.",
                 shownName.c_str(), info.versionMajor, info.versionMinor, info.versionServicePack, kVersionMajor,
                 kVersionMinor, kVersionServicePack);
  return true;
}

}  // namespace KyPluginSystem
