#pragma once
// Hears of plug-in errors, loads and pool changes; may refuse an (un)initialisation. A listener
// registers itself when made and unregisters when destroyed.
#include <string>

#include "KyPlatform/KyPlatformExport.h"

namespace KyPluginSystem {

class KyPluginInfo;
class KyPluginObject;

class KY_PLATFORM_API KyPluginManagerListener {
 public:
  KyPluginManagerListener();
  // A copy is not registered until passed to KyPluginManager::addListener.
  KyPluginManagerListener(const KyPluginManagerListener&);
  KyPluginManagerListener& operator=(const KyPluginManagerListener&) { return *this; }
  virtual ~KyPluginManagerListener() = 0;

  virtual void onPluginError(const std::string& file, const KyPluginInfo* info, const std::string& message);
  virtual bool onAboutToInitialize(const KyPluginInfo& info);
  virtual bool onAboutToUninitialize(const KyPluginInfo& info);
  virtual void onObjectAdded(KyPluginObject* object);
  virtual void onRemoveObject(KyPluginObject* object);
  virtual void onPluginsChanged();
};

}  // namespace KyPluginSystem
