#pragma once
// The manager's internals the plug-in tests reach: the one friend both plug-in classes name.
#include <cstddef>
#include <string>

#include "KyPluginSystem/KyPluginInfo.h"
#include "KyPluginSystem/KyPluginManager.h"

namespace KyPluginSystem {
struct KyPluginManagerTestAccess {
  // Writes what only the manager writes.
  static void name(KyPluginInfo& info, const std::string& n) { info.name = n; }
  static void counters(KyPluginInfo& info, int dependents, bool explicitly) {
    info.dependentCount = dependents;
    info.explicitlyLoaded = explicitly;
  }
  static std::string findPluginFile(const KyPluginManager& m, const std::string& name) { return m._findPluginFile(name); }
  static std::string findDirectory(const KyPluginManager& m, const std::string& entry) { return m._findDirectory(entry); }
  static void notifyPluginError(KyPluginManager& m, const std::string& file, const std::string& message) {
    m.notifyPluginError(file, nullptr, message);
  }
  static void notifyPluginsChanged(KyPluginManager& m) { m.notifyPluginsChanged(); }
  static size_t listenerCount(const KyPluginManager& m) { return m.listeners.size(); }
};
}  // namespace KyPluginSystem
