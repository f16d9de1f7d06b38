/*
 * Holds the process-wide manager's shared state: search folders, listeners, pooled objects and
 * plug-in records. Changes to the object pool, errors and plug-in changes are passed to the
 * listeners through forEachListener. Each change to the registry's searchDirs here is followed by
 * rebuildPathPrefix, which new code must keep up. The manager is built on the first call of
 * instance() and cannot come back once destroyed, so callers must expect null late in the process.
 */
#include "KyPluginSystem/KyPluginManager.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "KyPlatform/Directory.h"
#include "KyPlatform/KyLog.h"
#include "ListenerWalk.h"
#include "SharedLibraryRegistry.h"

namespace KyPluginSystem {
namespace {

// Set once the end-of-process destruction ran: the object is gone and is not built again.
bool gManagerDestroyed = false;

template <typename T>
bool contains(const Ky::KyArray<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Erases the first match only, which is enough because the add methods refuse duplicates.
template <typename T>
bool removeValue(Ky::KyArray<T>& list, const T& value) {
  const auto it = std::find(list.begin(), list.end(), value);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

std::string programFolder() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length. A failure
  // or empty result gives an empty folder, which addDefaultPluginSearchDirs skips.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  return KyPlatform::Directory(std::string(path, static_cast<size_t>(n))).parent().toUniversalPath();
}

}  // namespace

KyPluginManager* KyPluginManager::sInstance = nullptr;

KyPluginManager* KyPluginManager::instance() {
  // Tested before the static is reached: after its destruction, returning its address would hand
  // out a dead object.
  if (gManagerDestroyed) return nullptr;
  static KyPluginManager manager;
  return &manager;
}

KyPluginManager::KyPluginManager()
    : libraryRegistry(new SharedLibraryRegistry), libraryTable(new SharedLibraryTable) {
  Ky::KyAssertImplementation("KyPluginSystem/KyPluginManager", 100, sInstance == nullptr,
                             "Only one instance of the KyPluginManager class must exist.");
  // Set inside the constructor so that removeListener can reach the manager without calling
  // instance(), which might build one.
  sInstance = this;
  addDefaultPluginSearchDirs();
}

// The manager owns the plug-in records and deletes them, but not the pooled objects: those left
// over are only counted in the log.
KyPluginManager::~KyPluginManager() {
  if (!objects.empty())
    Ky::LogDebug("There are %d objects left in the plugin manager's object pool.\n", static_cast<int>(objects.size()));
  // Plug-ins stay loaded and initialised: the process is ending.
  for (KyPluginInfo* info : plugins) delete info;
  plugins.clear();
  delete libraryRegistry;
  libraryRegistry = nullptr;
  libraryTable->clear();
  delete libraryTable;
  libraryTable = nullptr;
  if (sInstance == this) sInstance = nullptr;
  gManagerDestroyed = true;
}

const Ky::KyArray<std::string>& KyPluginManager::getPluginSearchDirs() const { return libraryRegistry->searchDirs; }

void KyPluginManager::addDefaultPluginSearchDirs() {
  // Only the library's and the program's folders: the current directory would let any folder a
  // process starts in feed it code. A host may add it.
  const std::string plugins =
      KyPlatform::Directory(platformLibraryFolder()).parent().directory("plugins").toUniversalPath();
  // loadAllKyp walks the list from its end, so the program's folder comes before the plugins
  // folder, and folders added later come before both.
  for (const std::string& dir : {plugins, programFolder()}) {
    if (dir.empty() || contains(libraryRegistry->searchDirs, dir)) continue;
    libraryRegistry->searchDirs.push_back(dir);
    libraryRegistry->rebuildPathPrefix();
  }
}

// Also forgets the folders a host added; only the defaults come back.
void KyPluginManager::resetPluginSearchDirs() {
  libraryRegistry->searchDirs.clear();
  libraryRegistry->rebuildPathPrefix();
  addedPluginsSearchDirs.clear();
  addDefaultPluginSearchDirs();
}

// The added list records what the host asked for, searchDirs what is searched. The result is true
// only if searchDirs grew: adding a default folder for the first time records it, yet returns
// false.
bool KyPluginManager::addPluginSearchDir(const std::string& dir) {
  if (contains(addedPluginsSearchDirs, dir)) return false;
  addedPluginsSearchDirs.push_back(dir);
  if (contains(libraryRegistry->searchDirs, dir)) return false;
  libraryRegistry->searchDirs.push_back(dir);
  libraryRegistry->rebuildPathPrefix();
  return true;
}

bool KyPluginManager::removePluginSearchDir(const std::string& text) {
  // A copy: the text may be an entry of the added list, which the first removal moves over.
  const std::string dir = text;
  // A default folder that the host never added is not in this list, so it stays.
  if (!removeValue(addedPluginsSearchDirs, dir)) return false;
  if (removeValue(libraryRegistry->searchDirs, dir)) libraryRegistry->rebuildPathPrefix();
  return true;
}

// Builds the manager if there is none yet; once it has been destroyed, the call does nothing.
void KyPluginManager::addListener(KyPluginManagerListener* listener) {
  KyPluginManager* manager = instance();
  if (!manager || !listener || contains(manager->listeners, listener)) return;
  manager->listeners.push_back(listener);
}

void KyPluginManager::removeListener(KyPluginManagerListener* listener) {
  // Uses sInstance, not instance(), so that a listener going away never creates a manager, and one
  // that outlives it returns here.
  if (!sInstance) return;
  removeValue(sInstance->listeners, listener);
}

void KyPluginManager::addObject(KyPluginObject* object) {
  if (!object) {
    Ky::LogTrace("KyPluginManager::addObject(): trying to add nullptr object\n");
    return;
  }
  if (contains(objects, object)) {
    Ky::LogTrace("KyPluginManager::addObject(): trying to add duplicate object\n");
    return;
  }
  // Listed before the listeners are told, so they already find the object in the pool.
  objects.push_back(object);
  forEachListener(listeners, [object](KyPluginManagerListener* l) { l->onObjectAdded(object); });
}

void KyPluginManager::removeObject(KyPluginObject* object) {
  if (!object) return;
  if (!contains(objects, object)) {
    Ky::LogTrace("KyPluginManager::removeObject(): object not in list.\n");
    return;
  }
  // Listeners are told while the object is still listed. The removal then searches afresh, so it
  // does no harm if a listener has changed the pool meanwhile.
  forEachListener(listeners, [object](KyPluginManagerListener* l) { l->onRemoveObject(object); });
  removeValue(objects, object);
}

// info may be null: openPlugin reports a library that fails to open before any record exists.
void KyPluginManager::notifyPluginError(const std::string& file, KyPluginInfo* info, const std::string& message) {
  // Copies: the texts may belong to a record that a listener's request replaces.
  const std::string path = file;
  const std::string text = message;
  forEachListener(listeners, [&](KyPluginManagerListener* l) { l->onPluginError(path, info, text); });
  Ky::LogWarn("KyPluginManager - Error %s on file %s.\n", text.c_str(), path.c_str());
}

// Sent once per request: loading a list of names notifies once at the end, and only if something
// was loaded.
void KyPluginManager::notifyPluginsChanged() {
  forEachListener(listeners, [](KyPluginManagerListener* l) { l->onPluginsChanged(); });
}

}  // namespace KyPluginSystem
