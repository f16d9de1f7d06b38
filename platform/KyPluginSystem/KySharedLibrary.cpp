#include "KyPluginSystem/KySharedLibrary.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <fstream>

#include "KyPlatform/KyLog.h"
#include "SharedLibraryRegistry.h"

namespace KyPluginSystem {
namespace {

char gMessage[256] = "";

void storeMessage(const char* text) {
  std::strncpy(gMessage, text ? text : "", sizeof gMessage - 1);
  gMessage[sizeof gMessage - 1] = '\0';
}

// Another counted load of the library `module` holds, or null.
void* loadAgain(void* module) {
  if (!module) return nullptr;
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return nullptr;
  return dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD);
}

}  // namespace

const char* getLastError() {
  // Only the pending error: never a text an earlier call already gave.
  storeMessage(dlerror());
  return gMessage;
}

void* getSymbolAddress(void* module, const char* name) {
  if (!module || !name) return nullptr;
  return dlsym(module, name);
}

LoadSharedLibrary::LoadSharedLibrary(const std::string& path) {
  const char* message = "File could not be found";
  // Opening a pipe to test it would wait for a writer: such a file is no library.
  const bool special = isSpecialFile(path);
  if (special) message = "Not a regular file";
  std::ifstream file;
  if (!special) file.open(path);
  if (file.is_open()) {
    module = dlopen(loaderPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) message = getLastError();
  }
  if (!module) Ky::LogWarn("KyPluginManager : %s: (%s)\n", message, path.c_str());
}

LoadSharedLibrary::LoadSharedLibrary(const LoadSharedLibrary& other) : module(loadAgain(other.module)) {}

LoadSharedLibrary& LoadSharedLibrary::operator=(const LoadSharedLibrary& other) {
  if (this == &other) return *this;
  void* taken = loadAgain(other.module);
  if (module) dlclose(module);
  module = taken;
  return *this;
}

LoadSharedLibrary::~LoadSharedLibrary() {
  if (module) dlclose(module);
}

}  // namespace KyPluginSystem
