#pragma once
// The one plug-in manager of the process: finds, loads (dependencies first) and unloads plug-in
// libraries, keeps the search directories, the listeners and the shared object pool.
#include <set>
#include <string>
#include <vector>

#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyPlatformExport.h"
#include "KyPluginSystem/KyPluginInfo.h"
#include "KyPluginSystem/KyPluginManagerListener.h"
#include "KyPluginSystem/KyPluginObject.h"

namespace KyPluginSystem {

class SharedLibraryRegistry;
class SharedLibraryTable;

class KY_PLATFORM_API KyPluginManager {
 public:
  // Made on first use. Null once the manager was destroyed at the end of the process.
  static KyPluginManager* instance();

  KyPluginManager(const KyPluginManager&) = delete;
  KyPluginManager& operator=(const KyPluginManager&) = delete;

  // The defaults first, then the added directories, in the order added.
  const Ky::KyArray<std::string>& getPluginSearchDirs() const;
  const Ky::KyArray<std::string>& getAddedPluginsSearchDirs() const { return addedPluginsSearchDirs; }
  void resetPluginSearchDirs();
  // True when the search list grew. Texts are compared exactly and stored unchanged.
  bool addPluginSearchDir(const std::string& dir);
  // True when the text was an added directory.
  bool removePluginSearchDir(const std::string& dir);

  // Loads one plug-in by name or path, its dependencies first. True when a plug-in of exactly
  // this name is loaded afterwards; a request by name marks it as explicitly loaded.
  bool load(const std::string& name);
  // One request per text; listeners hear one change at the end when any loaded.
  void load(const std::vector<std::string>& names);
  // Every ".kyp" file directly inside a search directory, the last directory first.
  void loadAllKyp();

  // True when the plug-in is gone or was never loaded; false when it stays (others need it,
  // a listener refused, or its UninitializePlugin failed).
  bool unload(const std::string& name);
  void unload(const std::vector<std::string>& names);
  void unloadAll();
  // Unloads what can go, forgets every listener and restores the default search directories.
  // Never makes a manager.
  static void reset();

  // Sorted by name.
  const Ky::KyArray<KyPluginInfo*>& getPlugins() const { return plugins; }
  // Every plug-in after the plug-ins it depends on.
  Ky::KyArray<KyPluginInfo*> getQueue() const;
  // What `plugin` needs, transitively, then the plug-in itself.
  Ky::KyArray<KyPluginInfo*> getDependencyPlugins(KyPluginInfo* plugin) const;
  // `plugin`, then every plug-in that needs it, in queue order.
  Ky::KyArray<KyPluginInfo*> getProvidedPlugins(KyPluginInfo* plugin) const;
  KyPluginInfo* getPluginForName(const std::string& name) const;
  KyPluginInfo* getPluginForPath(const std::string& path) const;
  // A library of that base name is open.
  bool isLoaded(const std::string& nameOrPath) const;
  // What a plug-in file says of itself, without loading the plug-in; an empty name when there
  // is no valid plug-in file. The second and third arguments are not used.
  KyPluginInfo loadInfo(const std::string& nameOrPath, const std::string& unused1 = std::string(),
                        const std::string& unused2 = std::string()) const;

  // A null listener is ignored.
  static void addListener(KyPluginManagerListener* listener);
  static void removeListener(KyPluginManagerListener* listener);
  void addObject(KyPluginObject* object);
  void removeObject(KyPluginObject* object);
  const Ky::KyArray<KyPluginObject*>& getAllObjects() const { return objects; }

 private:
  friend struct KyPluginManagerTestAccess;
  friend class KyPluginManagerListener;

  KyPluginManager();
  ~KyPluginManager();

  void addDefaultPluginSearchDirs();

  // Resolution: a text holding "/" is a path; a bare name is looked for only in the search
  // directories.
  std::vector<std::string> _getCandidateFileNames(const std::string& name) const;
  std::string _findFile(const std::string& candidate) const;
  std::string _findPluginFile(const std::string& nameOrPath) const;
  std::string _findDirectory(const std::string& entry) const;

  void _appendWithDependencies(KyPluginInfo* plugin, const Ky::KyArray<KyPluginInfo*>& pool,
                               Ky::KyArray<KyPluginInfo*>& result) const;
  bool _dependsOn(const KyPluginInfo* target, const KyPluginInfo* plugin, const Ky::KyArray<KyPluginInfo*>& queue) const;

  KyPluginInfo* openPlugin(const std::string& request);
  bool initializePlugin(KyPluginInfo* info);
  bool loadPlugin(const std::string& request, bool explicitRequest, std::set<std::string>& visitedPaths);
  bool loadDependencies(KyPluginInfo& info, std::set<std::string>& visitedPaths);
  void retainDependencies(const KyPluginInfo& info);

  bool uninitializePlugin(KyPluginInfo* info);
  void releaseDependencies(KyPluginInfo* info);
  void notifyPluginError(const std::string& file, KyPluginInfo* info, const std::string& message);
  void notifyPluginsChanged();

  static KyPluginManager* sInstance;

  Ky::KyArray<KyPluginObject*> objects;
  Ky::KyArray<KyPluginInfo*> plugins;
  Ky::KyArray<KyPluginManagerListener*> listeners;
  Ky::KyArray<std::string> addedPluginsSearchDirs;
  SharedLibraryRegistry* libraryRegistry;
  SharedLibraryTable* libraryTable;
  std::string initializingPluginName;
  // Records whose unload is under way: a request for one of them from inside it is refused.
  Ky::KyArray<const KyPluginInfo*> unloadingPlugins;
};

}  // namespace KyPluginSystem
