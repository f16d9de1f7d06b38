// Unloading plug-ins with the dependencies nobody needs any more.
#include <algorithm>

#include "KyPlatform/KyLog.h"
#include "KyPluginSystem/KyPluginFuncInterface.h"
#include "KyPluginSystem/KyPluginManager.h"
#include "ListenerWalk.h"
#include "SharedLibraryRegistry.h"

namespace KyPluginSystem {

bool KyPluginManager::unload(const std::string& name) {
  KyPluginInfo* info = getPluginForName(name);
  if (!info) return true;
  const bool saved = info->explicitlyLoaded;
  if (!saved && info->dependentCount != 0) return false;
  info->explicitlyLoaded = false;
  // Still needed: it goes with its last dependent.
  if (info->dependentCount != 0) return false;
  if (uninitializePlugin(info)) {
    notifyPluginsChanged();
    return true;
  }
  info->explicitlyLoaded = saved;
  return false;
}

void KyPluginManager::unload(const std::vector<std::string>& names) {
  for (const std::string& name : names) unload(name);
}

void KyPluginManager::unloadAll() {
  std::vector<std::string> names;
  for (const KyPluginInfo* p : plugins) names.push_back(p->getName());
  for (const std::string& name : names) unload(name);
}

void KyPluginManager::reset() {
  if (!sInstance) return;
  sInstance->unloadAll();
  sInstance->listeners.clear();
  sInstance->resetPluginSearchDirs();
}

bool KyPluginManager::uninitializePlugin(KyPluginInfo* info) {
  // A listener, or the plug-in itself, may ask for this very unload while it runs: not now.
  if (std::find(unloadingPlugins.begin(), unloadingPlugins.end(), info) != unloadingPlugins.end()) return false;
  const SharedLibraryEntry* entry = libraryTable->find(info->path);
  if (!entry || !entry->functions) return false;
  unloadingPlugins.push_back(info);
  struct UnderWay {
    Ky::KyArray<const KyPluginInfo*>& list;
    const KyPluginInfo* record;
    ~UnderWay() {
      const auto it = std::find(list.begin(), list.end(), record);
      if (it != list.end()) list.erase(it);
    }
  } underWay{unloadingPlugins, info};

  bool accepted = true;
  forEachListener(listeners,
                  [&](KyPluginManagerListener* l) { accepted = l->onAboutToUninitialize(*info) && accepted; });
  if (!accepted) return false;
  // Looked up again: the listeners may have re-entered the manager.
  entry = libraryTable->find(info->path);
  if (!entry || !entry->functions) return false;
  if (!entry->functions->uninitialize(*this, nullptr)) {
    notifyPluginError(info->path, info, "Problem calling UninitializePlugin function");
    return false;
  }
  Ky::LogDebug("KyPluginManager - Unloading plugin file: %s\n", info->path.c_str());
  libraryRegistry->close(info->path, *libraryTable);
  releaseDependencies(info);
  const auto it = std::find(plugins.begin(), plugins.end(), info);
  if (it != plugins.end()) plugins.erase(it);
  delete info;
  return true;
}

void KyPluginManager::releaseDependencies(KyPluginInfo* info) {
  for (const KyDependency& dependency : info->getDependencies()) {
    KyPluginInfo* p = getPluginForName(dependency.name);
    if (!p) continue;  // names no loaded plug-in: nothing to give back
    // An entry added to a loaded record was never counted: it has nothing to give back, and a
    // plug-in asked for by name must not go for it.
    if (p->dependentCount == 0) continue;
    --p->dependentCount;
    if (p->getUseCount() == 0) uninitializePlugin(p);
  }
}

}  // namespace KyPluginSystem
