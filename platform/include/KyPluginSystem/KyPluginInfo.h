#pragma once
// What one plug-in library is: its identity, description, versions and the plug-ins it needs.
#include <string>

#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyPlatformExport.h"
#include "KyPlatform/KyVersion.h"

namespace KyPluginSystem {

class KyPluginManager;

// A plug-in name and the version required of it. Equal when the names match byte for byte and
// the versions compare equal (build number and name ignored).
struct KY_PLATFORM_API KyDependency {
  KyDependency() = default;
  KyDependency(const std::string& dependencyName, const Ky::KyVersion& requiredVersion)
      : name(dependencyName), version(requiredVersion) {}

  bool operator==(const KyDependency& other) const;
  bool operator!=(const KyDependency& other) const { return !(*this == other); }

  std::string name;
  Ky::KyVersion version;
};

class KY_PLATFORM_API KyPluginInfo {
 public:
  KyPluginInfo();
  explicit KyPluginInfo(const std::string& path);
  KyPluginInfo(const KyPluginInfo& other) = default;
  KyPluginInfo& operator=(const KyPluginInfo& other) = default;
  ~KyPluginInfo() = default;

  const std::string& getName() const { return name; }
  // The display name when set, else the name.
  const std::string& getDisplayName() const { return displayName.empty() ? name : displayName; }
  const std::string& getDescription() const { return description; }
  const std::string& getVendor() const { return vendor; }
  const std::string& getCopyright() const { return copyright; }
  const std::string& getPath() const { return path; }
  const std::string& getUrl() const { return url; }
  const std::string& getGroup() const { return group; }
  const Ky::KyVersion& getVersion() const { return version; }
  const Ky::KyVersion& getCompatibilityVersion() const { return compatibilityVersion; }
  const Ky::KyArray<KyDependency>& getDependencies() const { return dependencies; }
  // Dependent plug-ins plus one for an explicit load.
  int getUseCount() const { return dependentCount + (explicitlyLoaded ? 1 : 0); }

  void setDisplayName(const std::string& text) { displayName = text; }
  void setDescription(const std::string& text) { description = text; }
  void setVendor(const std::string& text) { vendor = text; }
  void setCopyright(const std::string& text) { copyright = text; }
  void setUrl(const std::string& text) { url = text; }
  void setGroup(const std::string& text) { group = text; }
  void setVersion(const Ky::KyVersion& v) { version = v; }
  void setCompatibilityVersion(const Ky::KyVersion& v) { compatibilityVersion = v; }

  // Appends a copy; duplicates are kept.
  void addDependency(const KyDependency& dependency);
  // Removes every equal entry; the rest keep their order.
  void removeDependency(const KyDependency& dependency);
  // Every field back to its default, counters included.
  void clear();

 private:
  // The manager alone names records, places them and counts their users.
  friend class KyPluginManager;
  friend struct KyPluginManagerTestAccess;

  std::string name;
  std::string displayName;
  std::string description;
  std::string vendor;
  std::string copyright;
  std::string path;
  std::string url;
  std::string group;
  Ky::KyVersion version;
  Ky::KyVersion compatibilityVersion;
  Ky::KyArray<KyDependency> dependencies;
  int dependentCount;
  bool explicitlyLoaded;
};

}  // namespace KyPluginSystem
