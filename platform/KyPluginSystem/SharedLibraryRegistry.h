#pragma once
// The plug-in manager's library loading: one entry per opened path text with a use count, and
// the registry that opens and closes through it.
#include <cstdint>
#include <string>

#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyPlatformExport.h"

namespace KyPluginSystem {

class KyPluginFuncInterface;

struct KY_PLATFORM_API SharedLibraryEntry {
  SharedLibraryEntry(const std::string& libraryPath);
  ~SharedLibraryEntry();
  SharedLibraryEntry(const SharedLibraryEntry&) = delete;
  SharedLibraryEntry& operator=(const SharedLibraryEntry&) = delete;

  std::string path;      // exactly as first opened: the table's key
  std::string baseName;  // file name without folders and last extension
  void* module = nullptr;
  KyPluginFuncInterface* functions = nullptr;  // owned
  int32_t useCount = 0;
};

// Owns its entries, in insertion order. Paths are compared byte for byte.
class KY_PLATFORM_API SharedLibraryTable {
 public:
  SharedLibraryTable() = default;
  ~SharedLibraryTable();
  SharedLibraryTable(const SharedLibraryTable&) = delete;
  SharedLibraryTable& operator=(const SharedLibraryTable&) = delete;

  SharedLibraryEntry* find(const std::string& path) const;
  SharedLibraryEntry* findOrAdd(const std::string& path);
  // Takes the entry out and deletes it; a pointer not in the table is left alone.
  void remove(SharedLibraryEntry* entry);
  // Deletes every entry without freeing its library.
  void clear();
  const Ky::KyArray<SharedLibraryEntry*>& entries() const { return m_entries; }

 private:
  Ky::KyArray<SharedLibraryEntry*> m_entries;
};

class KY_PLATFORM_API SharedLibraryRegistry {
 public:
  SharedLibraryRegistry();
  SharedLibraryRegistry(const SharedLibraryRegistry&) = delete;
  SharedLibraryRegistry& operator=(const SharedLibraryRegistry&) = delete;

  // Counts one use; loads the library on the path's first open. True when it is loaded after.
  bool open(const std::string& path, SharedLibraryTable& table);
  // Counts one use less; true only when this call freed the library without error.
  bool close(const std::string& path, SharedLibraryTable& table);
  // KyPlatform's folder, then each search directory that LD_LIBRARY_PATH does not hold, each
  // followed by ":". Text only: the loader reads its path once at start.
  void rebuildPathPrefix();

  std::string lastError;
  std::string pathPrefix;
  Ky::KyArray<std::string> searchDirs;
};

// The path handed to the loader: one without "/" would make it search the system's folders.
std::string loaderPath(const std::string& path);
// A pipe, socket or device: the loader would wait on it (a pipe without a writer forever).
bool isSpecialFile(const std::string& path);
// The folder of the KyPlatform library file, universal form.
KY_PLATFORM_API std::string platformLibraryFolder();

}  // namespace KyPluginSystem
