/*
 * Gives registry tests a private hive: set-up makes a temporary folder and points KY_REGISTRY_USER
 * at a file inside it, and tear-down restores the variable before deleting the folder. Tests plant
 * values through one helper and read them back through another, both going to the registry
 * functions directly instead of through the class under test.
 */
#pragma once
// A fresh temporary folder whose file "hive.txt" is the user hive while a test runs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "KyRegistry/Registry.h"

namespace KyTest {

inline std::string readFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void removeTree(const std::string& path) {
  struct stat info;
  // lstat looks at a link itself, so a link to a folder is unlinked below and its target stays
  // untouched.
  if (::lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    ::chmod(path.c_str(), 0700);
    if (DIR* dir = ::opendir(path.c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") removeTree(path + "/" + name);
      }
      ::closedir(dir);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

class HiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ky_launcher_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // The text is copied before setenv runs, because changing the variable may invalidate the
    // pointer from getenv.
    const char* saved = std::getenv("KY_REGISTRY_USER");
    hadUser_ = saved != nullptr;
    savedUser_ = saved ? saved : "";
    hive_ = folder_ + "/hive.txt";
    ::setenv("KY_REGISTRY_USER", hive_.c_str(), 1);
  }
  void TearDown() override {
    if (hadUser_) ::setenv("KY_REGISTRY_USER", savedUser_.c_str(), 1); else ::unsetenv("KY_REGISTRY_USER");
    removeTree(folder_);
  }

  static KyRegistry::Key user() { return KyRegistry::rootKey(KyRegistry::Hive::CurrentUser); }
  static void put(const std::string& key, const std::string& name, uint32_t type, const std::string& data) {
    // A failed ASSERT here ends put, not the test that called it.
    ASSERT_EQ(KyRegistry::setValue(KyRegistry::Hive::CurrentUser, key, KyRegistry::Value{name, type, data}),
              KyRegistry::SUCCESS)
        << name;
  }
  static std::string stored(const std::string& key, const std::string& name) {
    KyRegistry::Value value;
    return KyRegistry::getValue(KyRegistry::Hive::CurrentUser, key, name, value) == KyRegistry::SUCCESS
               ? value.data
               : std::string("<missing>");
  }

  std::string folder_;
  std::string hive_;
  std::string savedUser_;
  // Tells a variable that was unset from one set to empty text; tear-down removes it in the first
  // case.
  bool hadUser_ = false;
};

}  // namespace KyTest
