#pragma once
// A plug-in manager fresh for each test, searching one temporary folder of its own, with copies of
// the described fixture plug-in laid into it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <KyPlatform/KyPlatform.h>

#include "KyPluginSystem/KyPluginManager.h"
#include "KyTestSupport.h"

namespace KyTest {

inline void copyBytes(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

inline std::string pluginFixture(const std::string& name) { return std::string(KY_PLUGIN_FIXTURE_DIR) + "/" + name; }

// Whether the process still holds the library at `path`.
inline bool libraryMapped(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

class PluginFolderTest : public LogTest {
 protected:
  using Names = std::vector<std::string>;
  void SetUp() override {
    KyPluginSystem::KyPluginManager::reset();
    manager = KyPluginSystem::KyPluginManager::instance();
    char pattern[] = "/tmp/kyplugins.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = std::string(pattern) + "/";
    manager->addPluginSearchDir(root);
  }
  void TearDown() override {
    KyPluginSystem::KyPluginManager::reset();
    KyPlatform::Filesystem::remove(KyPlatform::Directory(root));
  }
  // A copy of the described plug-in as `file` in the folder, with its description beside it.
  void describedFile(const std::string& file, const std::string& desc = "") {
    copyBytes(pluginFixture("described.kyp"), root + file);
    std::ofstream(root + file.substr(0, file.rfind('.')) + ".desc") << desc;
  }
  // The same named `name`.
  void described(const std::string& name, const std::string& desc = "") { describedFile(name + ".kyp", desc); }
  Names loaded() const {
    Names names;
    for (const KyPluginSystem::KyPluginInfo* p : manager->getPlugins()) names.push_back(p->getName());
    return names;
  }

  KyPluginSystem::KyPluginManager* manager = nullptr;
  std::string root;
};

}  // namespace KyTest
