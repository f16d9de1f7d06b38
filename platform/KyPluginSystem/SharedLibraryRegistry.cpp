/*
 * Loads and frees plug-in libraries through dlopen and dlclose, sharing one handle among repeated
 * opens of the same path text. An open finds or adds the table entry, counts the use and, the
 * first time, resolves the plug-in's exports into a function interface the entry owns. A close
 * gives one use back, and the last one frees the library and drops the entry. Each successful open
 * therefore needs its own close with the identical path text.
 */
#include "SharedLibraryRegistry.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "KyPlatform/Directory.h"
#include "KyPlatform/Environment.h"
#include "KyPlatform/File.h"
#include "KyPluginSystem/KyPluginFuncInterface.h"
#include "KyPluginSystem/KySharedLibrary.h"

namespace KyPluginSystem {

// "foo.kyp" becomes "./foo.kyp", while "dir/foo.kyp" stays as it is.
std::string loaderPath(const std::string& path) {
  return path.find('/') == std::string::npos ? "./" + path : path;
}

bool isSpecialFile(const std::string& path) {
  struct stat info;
  // stat follows symbolic links, so a link to a pipe counts as one. A path that cannot be examined
  // gives false, which leaves the error to the loader.
  return ::stat(path.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) ||
                                              S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode));
}

std::string platformLibraryFolder() {
  Dl_info info{};
  // dladdr finds the file that contains the given address, so this function's own address leads to
  // the library it was linked into.
  if (dladdr(reinterpret_cast<void*>(&platformLibraryFolder), &info) == 0 || !info.dli_fname) return std::string();
  // The file's name taken as a folder: its parent is the folder that holds the file.
  return KyPlatform::Directory(info.dli_fname).parent().toUniversalPath();
}

SharedLibraryEntry::SharedLibraryEntry(const std::string& libraryPath)
    : path(libraryPath), baseName(KyPlatform::File(libraryPath).getBaseName()) {}

// The module handle is not closed here; close calls dlclose before it removes the entry.
SharedLibraryEntry::~SharedLibraryEntry() { delete functions; }

SharedLibraryTable::~SharedLibraryTable() { clear(); }

SharedLibraryEntry* SharedLibraryTable::find(const std::string& path) const {
  for (SharedLibraryEntry* entry : m_entries)
    if (entry && entry->path == path) return entry;
  return nullptr;
}

// A new entry has no module and a use count of 0. Entries are allocated singly, so their pointers
// stay valid when the array grows.
SharedLibraryEntry* SharedLibraryTable::findOrAdd(const std::string& path) {
  if (SharedLibraryEntry* entry = find(path)) return entry;
  m_entries.push_back(new SharedLibraryEntry(path));
  return m_entries.back();
}

void SharedLibraryTable::remove(SharedLibraryEntry* entry) {
  const auto it = std::find(m_entries.begin(), m_entries.end(), entry);
  if (it == m_entries.end()) return;
  m_entries.erase(it);
  delete entry;
}

void SharedLibraryTable::clear() {
  for (SharedLibraryEntry* entry : m_entries) delete entry;
  m_entries.clear();
}

SharedLibraryRegistry::SharedLibraryRegistry() { rebuildPathPrefix(); }

// Must run again after `searchDirs` changes, since the text is built once per call. The
// constructor runs it while that list is still empty.
void SharedLibraryRegistry::rebuildPathPrefix() {
  std::ostringstream prefix;
  prefix << platformLibraryFolder() << ':';
  const std::string libraryPath = KyPlatform::getEnv("LD_LIBRARY_PATH");
  for (const std::string& dir : searchDirs) {
    if (dir.empty()) continue;  // names no folder
    const std::string universal = KyPlatform::Directory(dir).toUniversalPath();
    if (libraryPath.find(universal) == std::string::npos) prefix << universal << ':';
  }
  pathPrefix = prefix.str();
}

bool SharedLibraryRegistry::open(const std::string& path, SharedLibraryTable& table) {
  SharedLibraryEntry* entry = table.findOrAdd(path);
  // Counted before the load; on failure the count disappears with the removed entry.
  ++entry->useCount;
  if (entry->module) return true;

  lastError.clear();
  if (isSpecialFile(path)) {
    lastError = path + ": not a regular file";
    table.remove(entry);
    return false;
  }
  // RTLD_NOW makes unresolved functions fail here rather than at a later call, and RTLD_LOCAL
  // keeps the plug-in's symbols from serving libraries loaded later.
  entry->module = dlopen(loaderPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!entry->module) {
    lastError = getLastError();
    table.remove(entry);
    return false;
  }
  auto symbol = [entry](const char* name) { return dlsym(entry->module, name); };
  entry->functions = new KyPluginFuncInterface(
      nullptr, reinterpret_cast<KyPluginFuncInterface::GetPluginInfoFunc>(symbol("GetPluginInfo")),
      reinterpret_cast<KyPluginFuncInterface::InitializePluginFunc>(symbol("InitializePlugin")),
      reinterpret_cast<KyPluginFuncInterface::UninitializePluginFunc>(symbol("UninitializePlugin")),
      reinterpret_cast<KyPluginFuncInterface::GetPluginBuildInfoFunc>(symbol("GetPluginBuildInfo")));
  dlerror();  // a missing export is no error of the load
  return true;
}

bool SharedLibraryRegistry::close(const std::string& path, SharedLibraryTable& table) {
  lastError.clear();
  SharedLibraryEntry* entry = table.find(path);
  if (!entry) {
    lastError = "The library was not loaded.";
    return false;
  }
  // After two opens the first close leaves 1 and returns false with `lastError` empty, which means
  // still in use, not failed.
  if (--entry->useCount > 0) return false;
  bool freed = true;
  if (dlclose(entry->module) != 0) {
    lastError = getLastError();
    freed = false;
  }
  // The entry goes even when dlclose reports an error, so the next open of this path starts
  // afresh.
  table.remove(entry);
  return freed;
}

}  // namespace KyPluginSystem
