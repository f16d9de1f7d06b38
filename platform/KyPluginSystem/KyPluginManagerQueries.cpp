// Resolving plug-in requests to files, and the questions the manager answers.
#include <algorithm>
#include <exception>
#include <vector>

#include "KyPlatform/Directory.h"
#include "KyPlatform/File.h"
#include "KyPlatform/KyLog.h"
#include "KyPluginSystem/KyPluginFuncInterface.h"
#include "KyPluginSystem/KyPluginManager.h"
#include "PluginCompatibility.h"
#include "SharedLibraryRegistry.h"

namespace KyPluginSystem {
namespace {

// The dot belongs to the value: the same text is compared with what getExtension gives and
// appended to a bare name.
const std::string kPluginExtension = ".kyp";

bool listed(const Ky::KyArray<KyPluginInfo*>& list, const KyPluginInfo* p) {
  return std::find(list.begin(), list.end(), p) != list.end();
}

// Exact, case-sensitive match, unlike isCompatible. When two records share a name, the earlier in
// the list wins.
KyPluginInfo* firstNamed(const Ky::KyArray<KyPluginInfo*>& list, const std::string& name) {
  for (KyPluginInfo* p : list)
    if (p->getName() == name) return p;
  return nullptr;
}

// Records are handed out writable, so a listed graph may have gained a cycle: a plug-in met
// again while its own dependencies are being walked ends that branch.
void appendDepthFirst(KyPluginInfo* plugin, const Ky::KyArray<KyPluginInfo*>& pool, Ky::KyArray<KyPluginInfo*>& result,
                      std::vector<const KyPluginInfo*>& open) {
  // Two lists do different work: `result` keeps a plug-in from being appended twice, `open` holds
  // the chain now being walked. The null test covers a dependency that firstNamed did not find.
  if (!plugin || listed(result, plugin) || std::find(open.begin(), open.end(), plugin) != open.end()) return;
  open.push_back(plugin);
  for (const KyDependency& dependency : plugin->getDependencies())
    // Only a record from loadInfo can name a plug-in that is not listed: skipped.
    appendDepthFirst(firstNamed(pool, dependency.name), pool, result, open);
  open.pop_back();
  // Appended only after its dependencies: if A needs B and B needs C, the order is C, B, A.
  result.push_back(plugin);
}

// Whether `plugin` needs `target`, directly (by the compatibility rule) or through the plug-ins
// it names; each plug-in is walked once.
bool dependsOn(const KyPluginInfo* target, const KyPluginInfo* plugin, const Ky::KyArray<KyPluginInfo*>& queue,
               std::vector<const KyPluginInfo*>& seen) {
  // Only this direct test looks at versions and ignores case. The walk below goes from plug-in to
  // plug-in by exact name, whatever version the dependency asks for.
  for (const KyDependency& d : plugin->getDependencies())
    if (isCompatible(*target, d.name, d.version)) return true;
  // Without this stop a dependency cycle would recurse forever.
  if (std::find(seen.begin(), seen.end(), plugin) != seen.end()) return false;
  seen.push_back(plugin);
  for (const KyDependency& d : plugin->getDependencies()) {
    const KyPluginInfo* next = firstNamed(queue, d.name);
    if (next && dependsOn(target, next, queue, seen)) return true;
  }
  return false;
}

}  // namespace

// "foo" gives "foo" then "foo.kyp", while "foo.kyp" gives only itself. An empty name gives no
// candidate, so lookups built on this list find nothing.
std::vector<std::string> KyPluginManager::_getCandidateFileNames(const std::string& name) const {
  std::vector<std::string> candidates;
  if (name.empty()) return candidates;
  candidates.push_back(name);
  if (KyPlatform::File(name).getExtension() != kPluginExtension) candidates.push_back(name + kPluginExtension);
  return candidates;
}

std::string KyPluginManager::_findFile(const std::string& candidate) const {
  // A bare name never resolves against the current directory: whatever folder the host starts
  // in would otherwise feed it code. "./name" still names one there.
  if (candidate.find('/') != std::string::npos) {
    const KyPlatform::File file(candidate);
    if (file.exists()) return file.toUniversalPath();
  }
  // The first directory that holds the file wins. A candidate with a slash that was not found as
  // given is also tried below each directory.
  for (const std::string& dir : getPluginSearchDirs()) {
    // An empty entry (an unset variable, say) names no folder, not the current one.
    if (dir.empty()) continue;
    const KyPlatform::File file = KyPlatform::Directory(dir).file(candidate);
    if (file.exists()) return file.toUniversalPath();
  }
  return std::string();
}

// The name as given is sought everywhere before the extension is added: "foo" in the last search
// directory beats "foo.kyp" in the first.
std::string KyPluginManager::_findPluginFile(const std::string& nameOrPath) const {
  for (const std::string& candidate : _getCandidateFileNames(nameOrPath)) {
    std::string found = _findFile(candidate);
    if (!found.empty()) return found;
  }
  return std::string();
}

std::string KyPluginManager::_findDirectory(const std::string& entry) const {
  if (entry.empty()) return std::string();
  // An entry that exists as given comes back as written, ahead of the search directories; one
  // found below those comes back in universal form.
  if (KyPlatform::Directory(entry).exists()) return entry;
  for (const std::string& dir : getPluginSearchDirs()) {
    if (dir.empty()) continue;
    const KyPlatform::Directory sub = KyPlatform::Directory(dir).directory(entry);
    if (sub.exists()) return sub.toUniversalPath();
  }
  return std::string();
}

void KyPluginManager::_appendWithDependencies(KyPluginInfo* plugin, const Ky::KyArray<KyPluginInfo*>& pool,
                                              Ky::KyArray<KyPluginInfo*>& result) const {
  // `open` starts empty for each root, but `result` may already hold plug-ins from earlier calls,
  // and these are not repeated.
  std::vector<const KyPluginInfo*> open;
  appendDepthFirst(plugin, pool, result, open);
}

// Dependencies come before the plug-ins that need them, except where a cycle makes that
// impossible; otherwise the order of `plugins` is kept.
Ky::KyArray<KyPluginInfo*> KyPluginManager::getQueue() const {
  Ky::KyArray<KyPluginInfo*> result;
  for (KyPluginInfo* plugin : plugins) _appendWithDependencies(plugin, plugins, result);
  return result;
}

// The plug-in itself comes last, after what it needs directly or indirectly. Null gives an empty
// list.
Ky::KyArray<KyPluginInfo*> KyPluginManager::getDependencyPlugins(KyPluginInfo* plugin) const {
  Ky::KyArray<KyPluginInfo*> result;
  _appendWithDependencies(plugin, plugins, result);
  return result;
}

bool KyPluginManager::_dependsOn(const KyPluginInfo* target, const KyPluginInfo* plugin,
                                 const Ky::KyArray<KyPluginInfo*>& queue) const {
  std::vector<const KyPluginInfo*> seen;
  return dependsOn(target, plugin, queue, seen);
}

// The plug-in itself comes first, then its direct and indirect dependents in queue order. Null
// gives a list holding just that null.
Ky::KyArray<KyPluginInfo*> KyPluginManager::getProvidedPlugins(KyPluginInfo* plugin) const {
  Ky::KyArray<KyPluginInfo*> result;
  result.push_back(plugin);
  if (!plugin) return result;
  const Ky::KyArray<KyPluginInfo*> queue = getQueue();
  bool afterTarget = false;
  // The queue puts dependencies first, so entries ahead of `plugin` are passed over without a
  // dependency walk.
  for (KyPluginInfo* q : queue) {
    if (q == plugin) {
      afterTarget = true;
    } else if (afterTarget && _dependsOn(plugin, q, queue)) {
      result.push_back(q);
    }
  }
  return result;
}

KyPluginInfo* KyPluginManager::getPluginForName(const std::string& name) const { return firstNamed(plugins, name); }

KyPluginInfo* KyPluginManager::getPluginForPath(const std::string& path) const {
  // Both sides are brought to universal form, so two spellings with the same universal text match.
  const std::string wanted = KyPlatform::File(path).toUniversalPath();
  for (KyPluginInfo* p : plugins)
    if (KyPlatform::File(p->getPath()).toUniversalPath() == wanted) return p;
  return nullptr;
}

// Asks the library table, not `plugins`, and compares base names only: with "/a/foo.kyp" open,
// "/b/foo.kyp" counts as loaded too. For "foo.bar" the candidates compare as "foo" and, once the
// extension is added, "foo.bar".
bool KyPluginManager::isLoaded(const std::string& nameOrPath) const {
  for (const std::string& candidate : _getCandidateFileNames(nameOrPath)) {
    const std::string baseName = KyPlatform::File(candidate).getBaseName();
    for (const SharedLibraryEntry* entry : libraryTable->entries())
      if (entry && entry->baseName == baseName) return true;
  }
  return false;
}

// Describes a plug-in without listing it: the record is returned by value and `plugins` is not
// touched. An empty record stands for failure. The two unnamed arguments have no effect.
KyPluginInfo KyPluginManager::loadInfo(const std::string& nameOrPath, const std::string&, const std::string&) const {
  const std::string path = _findPluginFile(nameOrPath);
  if (path.empty()) {
    Ky::LogWarn("KyPluginManager:loadInfo - Error cannot find plugin file: %s\n", nameOrPath.c_str());
    return KyPluginInfo();
  }
  // A library that is already open is asked directly, without counting another use, so it must not
  // be closed below.
  const SharedLibraryEntry* entry = libraryTable->find(path);
  const KyPluginFuncInterface* functions = entry ? entry->functions : nullptr;
  bool openedHere = false;
  if (!functions) {
    // A failed open removes its own table entry, so there is nothing to close on this return.
    if (!libraryRegistry->open(path, *libraryTable)) return KyPluginInfo();
    openedHere = true;
    functions = libraryTable->find(path)->functions;
  }
  KyPluginInfo info(path);
  bool valid = false;
  try {
    valid = functions->isValid(nullptr);
    if (valid) {
      // The base name is set first as a default, which the plug-in's own function may overwrite.
      info.name = KyPlatform::File(path).getBaseName();
      if (functions->getPluginInfoFunc) functions->getPluginInfoFunc(info);
    }
  } catch (...) {
    // A plug-in that throws while describing itself tells nothing; the table stays as it was.
    valid = false;
  }
  // Reached after a throw as well, because the handler swallows it; otherwise the use counted by
  // open would never be given back.
  if (openedHere) libraryRegistry->close(path, *libraryTable);
  if (!valid) return KyPluginInfo();
  // These two fields are the manager's bookkeeping for listed plug-ins, so whatever the plug-in
  // wrote there is dropped.
  info.dependentCount = 0;
  info.explicitlyLoaded = false;
  return info;
}

}  // namespace KyPluginSystem
