#pragma once
// The entry points of one plug-in library and the check that it may be used.
#include <string>

#include "KyPlatform/KyPlatformExport.h"

namespace KyPluginSystem {

class KyPluginInfo;
class KyPluginManager;

class KY_PLATFORM_API KyPluginFuncInterface {
 public:
  using PluginSystemVersionFunc = int (*)();
  using GetPluginInfoFunc = bool (*)(KyPluginInfo&);
  using InitializePluginFunc = bool (*)(KyPluginManager&, int, char**, std::string*);
  using UninitializePluginFunc = bool (*)(KyPluginManager&, std::string*);
  using GetPluginBuildInfoFunc = const char* (*)();

  KyPluginFuncInterface() = default;
  KyPluginFuncInterface(PluginSystemVersionFunc pluginSystemVersion, GetPluginInfoFunc getPluginInfo,
                        InitializePluginFunc initializePlugin, UninitializePluginFunc uninitializePlugin,
                        GetPluginBuildInfoFunc getPluginBuildInfo);
  KyPluginFuncInterface(const KyPluginFuncInterface&) = default;
  KyPluginFuncInterface& operator=(const KyPluginFuncInterface&) = default;
  ~KyPluginFuncInterface() = default;

  int getPluginSystemVersion() const;
  // False, the info untouched, when the library has no GetPluginInfo.
  bool getPluginInfo(KyPluginInfo& info) const;
  // Exceptions of the plug-in are caught: false, and their text (or "Unexpected exception.")
  // in `error` when given.
  bool initialize(KyPluginManager& manager, int argc, char** argv, std::string* error) const;
  bool uninitialize(KyPluginManager& manager, std::string* error) const;
  // A copy of the plug-in's build text; empty without one.
  std::string getBuildInfo() const;
  // Required entry points present and build information present and compatible; otherwise the
  // reason replaces `error`'s content when given.
  bool isValid(std::string* error) const;

  PluginSystemVersionFunc pluginSystemVersionFunc = nullptr;
  GetPluginInfoFunc getPluginInfoFunc = nullptr;
  InitializePluginFunc initializePluginFunc = nullptr;
  UninitializePluginFunc uninitializePluginFunc = nullptr;
  GetPluginBuildInfoFunc getPluginBuildInfoFunc = nullptr;
};

}  // namespace KyPluginSystem
