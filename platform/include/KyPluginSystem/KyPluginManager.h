#pragma once
// The one plug-in manager of the process: search directories, listeners and the object pool.
#include <string>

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
};

}  // namespace KyPluginSystem
