/*
 * Ties a listener's registration to its lifetime and supplies default handlers, so a subclass
 * overrides only the events it needs.
 */
#include "KyPluginSystem/KyPluginManagerListener.h"

#include "KyPluginSystem/KyPluginManager.h"
#include "KyPluginSystem/KyPluginObject.h"

namespace KyPluginSystem {

KyPluginObject::~KyPluginObject() = default;

KyPluginManagerListener::KyPluginManagerListener() { KyPluginManager::addListener(this); }

// A copy is not registered, so it hears nothing unless passed to addListener.
KyPluginManagerListener::KyPluginManagerListener(const KyPluginManagerListener&) {}

KyPluginManagerListener::~KyPluginManagerListener() { KyPluginManager::removeListener(this); }

void KyPluginManagerListener::onPluginError(const std::string&, const KyPluginInfo*, const std::string&) {}
// True lets the plug-in go ahead; a single false makes openPlugin close the library.
bool KyPluginManagerListener::onAboutToInitialize(const KyPluginInfo&) { return true; }
bool KyPluginManagerListener::onAboutToUninitialize(const KyPluginInfo&) { return true; }
void KyPluginManagerListener::onObjectAdded(KyPluginObject*) {}
void KyPluginManagerListener::onRemoveObject(KyPluginObject*) {}
void KyPluginManagerListener::onPluginsChanged() {}

}  // namespace KyPluginSystem
