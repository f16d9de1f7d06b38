// Opening, initialising and loading plug-ins with their dependencies, and the host's requests.
#include <algorithm>
#include <exception>

#include "KyPlatform/Directory.h"
#include "KyPlatform/File.h"
#include "KyPlatform/KyLog.h"
#include "KyPluginSystem/KyPluginFuncInterface.h"
#include "KyPluginSystem/KyPluginManager.h"
#include "ListedRecord.h"
#include "ListenerWalk.h"
#include "PluginCompatibility.h"
#include "SharedLibraryRegistry.h"

namespace KyPluginSystem {
namespace {

const std::string kExtension = ".kyp";

// Byte-wise, as unsigned characters: upper case before lower case, a prefix first.
bool nameBefore(const KyPluginInfo* a, const KyPluginInfo* b) { return a->getName() < b->getName(); }

}  // namespace

KyPluginInfo* KyPluginManager::openPlugin(const std::string& request) {
  const std::string path = _findPluginFile(request);
  if (path.empty()) {
    Ky::LogWarn("KyPluginManager - Error cannot find plugin file: %s\n", request.c_str());
    return nullptr;
  }
  const std::string baseName = KyPlatform::File(path).getBaseName();
  // The base name as it is: through isLoaded, "net.tools" would lose ".tools" again and be
  // taken for a loaded "net".
  for (const SharedLibraryEntry* entry : libraryTable->entries())
    if (entry && entry->baseName == baseName) return nullptr;

  Ky::LogDebug("KyPluginManager - Loading plugin file: %s\n", path.c_str());
  if (!libraryRegistry->open(path, *libraryTable)) {
    notifyPluginError(path, nullptr, "Plugin file could not be loaded : " + libraryRegistry->lastError);
    return nullptr;
  }
  const SharedLibraryEntry* entry = libraryTable->find(path);
  const KyPluginFuncInterface* functions = entry ? entry->functions : nullptr;

  // Only the plug-in's own calls are guarded: a listener's exceptions pass through.
  std::string error;
  std::string thrown;
  bool threw = false;
  bool valid = false;
  KyPluginInfo* info = nullptr;
  try {
    valid = functions && functions->isValid(&error);
    if (valid) {
      info = new KyPluginInfo(path);
      if (functions->getPluginInfoFunc) functions->getPluginInfoFunc(*info);
    }
  } catch (const std::exception& e) {
    threw = true;
    thrown = e.what();
  } catch (...) {
    threw = true;
    thrown = "Unexpected exception.";
  }
  if (threw) {
    // A library left open here could never load again in this process.
    notifyPluginError(path, nullptr, thrown);
    delete info;
    libraryRegistry->close(path, *libraryTable);
    return nullptr;
  }
  if (!valid) {
    notifyPluginError(path, nullptr, error);
    libraryRegistry->close(path, *libraryTable);
    return nullptr;
  }
  info->name = baseName;

  bool accepted = true;
  forEachListener(listeners,
                  [&](KyPluginManagerListener* l) { accepted = l->onAboutToInitialize(*info) && accepted; });
  if (!accepted) {
    delete info;
    libraryRegistry->close(path, *libraryTable);
    return nullptr;
  }
  if (info->name.empty()) {
    notifyPluginError(path, info, "This plugin has an empty name.");
    delete info;
    libraryRegistry->close(path, *libraryTable);
    return nullptr;
  }
  Ky::LogTrace("KyPluginManager - Plugin file loaded : %s\n", path.c_str());
  return info;
}

bool KyPluginManager::initializePlugin(KyPluginInfo* info) {
  for (const KyDependency& dependency : info->getDependencies()) {
    if (!getPluginForName(dependency.name)) {
      notifyPluginError(info->path, info, "The following dependency has not been initialized : " + dependency.name);
      return false;
    }
  }
  initializingPluginName = KyPlatform::File(info->path).getBaseName();
  Ky::LogTrace("KyPluginManager::initializePlugin - %s\n", info->path.c_str());
  const SharedLibraryEntry* entry = libraryTable->find(info->path);
  std::string error;
  const bool initialized = entry && entry->functions && entry->functions->initialize(*this, 0, nullptr, &error);
  if (!initialized) {
    notifyPluginError(info->path, info, error);
    // Looked up again: the listeners may have re-entered the manager.
    entry = libraryTable->find(info->path);
    if (entry && entry->functions) entry->functions->uninitialize(*this, nullptr);
  }
  initializingPluginName.clear();
  if (initialized) {
    if (std::find(plugins.begin(), plugins.end(), info) == plugins.end()) plugins.push_back(info);
    std::sort(plugins.begin(), plugins.end(), nameBefore);
  }
  return initialized;
}

bool KyPluginManager::loadPlugin(const std::string& request, bool explicitRequest,
                                 std::set<std::string>& visitedPaths) {
  bool loaded = false;
  if (KyPluginInfo* info = openPlugin(request)) {
    visitedPaths.insert(info->path);
    if (loadDependencies(*info, visitedPaths) && initializePlugin(info)) {
      retainDependencies(*info);
      loaded = true;
    } else {
      libraryRegistry->close(info->path, *libraryTable);
      delete info;
    }
  }
  // Also when the plug-in was loaded before: asking for it by name keeps it.
  if (explicitRequest)
    if (KyPluginInfo* named = getPluginForName(request)) named->explicitlyLoaded = true;
  return loaded;
}

bool KyPluginManager::loadDependencies(KyPluginInfo& info, std::set<std::string>& visitedPaths) {
  bool ok = true;
  // Watched: a listener told of a failure may unload them before the rollback comes.
  std::vector<ListedRecord> loadedHere;
  auto incompatible = [](const KyPluginInfo& found, const Ky::KyVersion& required) {
    return found.name + " " + found.version.toString() + " is not compatible. Expected version " + required.toString();
  };
  for (size_t i = 0; ok && i < info.dependencies.size(); ++i) {
    const KyDependency dependency = info.dependencies[i];
    if (const KyPluginInfo* loaded = getPluginForName(dependency.name)) {
      if (!isCompatible(*loaded, dependency.name, dependency.version)) {
        notifyPluginError(info.path, &info, incompatible(*loaded, dependency.version));
        ok = false;
      }
      continue;
    }
    // A plug-in's name has no folders: a dependency named by a path (a description can say
    // anything) is never looked for, so that no library outside the search runs for it.
    const bool pathLike = dependency.name.find_first_of("/\\") != std::string::npos;
    const KyPluginInfo found = pathLike ? KyPluginInfo() : loadInfo(dependency.name, std::string(), kExtension);
    if (found.name.empty()) {
      notifyPluginError(info.path, &info,
                        "Could not find dependent plugin " + dependency.name + " " + dependency.version.toString() + ".");
      ok = false;
    } else if (!visitedPaths.insert(found.path).second) {
      notifyPluginError(info.path, &info, "Circular dependency detected with " + found.name);
      ok = false;
    } else if (isCompatible(found, dependency.name, dependency.version)) {
      loadPlugin(dependency.name, false, visitedPaths);
      if (KyPluginInfo* now = getPluginForName(dependency.name))
        loadedHere.emplace_back(plugins, now);
      else
        ok = false;  // the nested load reported its own failure
    } else {
      notifyPluginError(info.path, &info, incompatible(found, dependency.version));
      ok = false;
    }
  }
  if (!ok)
    for (const ListedRecord& dependency : loadedHere)
      if (dependency.alive()) uninitializePlugin(dependency.get());
  return ok;
}

void KyPluginManager::retainDependencies(const KyPluginInfo& info) {
  for (const KyDependency& dependency : info.getDependencies())
    if (KyPluginInfo* p = getPluginForName(dependency.name)) ++p->dependentCount;
}

bool KyPluginManager::load(const std::string& name) {
  std::set<std::string> visitedPaths;
  if (loadPlugin(name, true, visitedPaths)) notifyPluginsChanged();
  return getPluginForName(name) != nullptr;
}

void KyPluginManager::load(const std::vector<std::string>& names) {
  bool any = false;
  for (const std::string& name : names) {
    std::set<std::string> visitedPaths;
    any = loadPlugin(name, true, visitedPaths) || any;
  }
  if (any) notifyPluginsChanged();
}

void KyPluginManager::loadAllKyp() {
  // A copy: a plug-in initialised during the walk may change the list.
  const Ky::KyArray<std::string> dirs = getPluginSearchDirs();
  for (size_t i = dirs.size(); i-- > 0;) {
    const std::string dir = _findDirectory(dirs[i]);
    if (dir.empty()) continue;
    Ky::LogTrace("KyPluginManager::loadFromDirs(): Loading plugin from %s\n", dir.c_str());
    for (const KyPlatform::File& file : KyPlatform::Directory(dir).files()) {
      if (file.getExtension() != kExtension) continue;
      const std::string path = file.toUniversalPath();
      Ky::LogTrace("KyPluginManager::findSharedLibraries(): Found candidate plugin: %s\n", path.c_str());
      load(path);
    }
  }
}

}  // namespace KyPluginSystem
