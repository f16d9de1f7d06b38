/*
 * Keeps a plug-in's record, with its dependency list compared by value: the same name with another
 * version is a different entry.
 */
#include "KyPluginSystem/KyPluginInfo.h"

namespace KyPluginSystem {

bool KyDependency::operator==(const KyDependency& other) const {
  return name == other.name && Ky::KyVersion::compare(version, other.version) == 0;
}

KyPluginInfo::KyPluginInfo() : compatibilityVersion(0, 0, 0, 0, ""), dependentCount(0), explicitlyLoaded(false) {}

KyPluginInfo::KyPluginInfo(const std::string& libraryPath) : KyPluginInfo() { path = libraryPath; }

void KyPluginInfo::addDependency(const KyDependency& dependency) { dependencies.push_back(dependency); }

// Removes every equal entry and keeps the order of the rest. Taking B from A, B, C, B moves C to
// index 1, leaves kept at 2, and the erase drops the last two slots.
void KyPluginInfo::removeDependency(const KyDependency& dependency) {
  // A copy: the argument may be an entry of this list, which the compaction writes over.
  const KyDependency removed = dependency;
  size_t kept = 0;
  for (size_t i = 0; i < dependencies.size(); ++i) {
    if (dependencies[i] == removed) continue;
    if (kept != i) dependencies[kept] = dependencies[i];
    ++kept;
  }
  dependencies.erase(dependencies.begin() + kept, dependencies.end());
}

void KyPluginInfo::clear() { *this = KyPluginInfo(); }

}  // namespace KyPluginSystem
