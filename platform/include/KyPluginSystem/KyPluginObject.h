#pragma once
// Base of the objects host and plug-ins share through the manager's pool.
#include "KyPlatform/KyPlatformExport.h"

namespace KyPluginSystem {

class KY_PLATFORM_API KyPluginObject {
 public:
  KyPluginObject() = default;
  KyPluginObject(const KyPluginObject&) {}
  KyPluginObject& operator=(const KyPluginObject&) { return *this; }
  // Deleting an object does not take it out of the pool.
  virtual ~KyPluginObject();
};

}  // namespace KyPluginSystem
