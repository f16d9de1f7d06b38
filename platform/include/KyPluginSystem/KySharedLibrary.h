#pragma once
// Loading shared libraries without the plug-in manager.
#include <string>

#include "KyPlatform/KyPlatformExport.h"

namespace KyPluginSystem {

// The loader's text for the last failure, or "" when none is pending. The buffer is shared and
// rewritten by the next call.
KY_PLATFORM_API const char* getLastError();
// The address of an exported symbol, or null.
KY_PLATFORM_API void* getSymbolAddress(void* module, const char* name);

// Holds one load of a library for its lifetime. A missing file or a failed load leaves
// `module` null and logs one warning. Copies hold loads of their own.
struct KY_PLATFORM_API LoadSharedLibrary {
  explicit LoadSharedLibrary(const std::string& path);
  LoadSharedLibrary(const LoadSharedLibrary& other);
  LoadSharedLibrary& operator=(const LoadSharedLibrary& other);
  ~LoadSharedLibrary();

  void* module = nullptr;
};

}  // namespace KyPluginSystem
