// Where the user's hive lives: the file KY_REGISTRY_USER names, else registry-user.txt under
// $XDG_CONFIG_HOME/ky, else under ~/.config/ky: a value set from a host lands there, and a file
// written there by hand reads back as the registry's values.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KyPlatform/Registry.h"

namespace {

namespace fs = std::filesystem;

class UserHive : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"KY_REGISTRY_USER", "XDG_CONFIG_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? v : "", v != nullptr});
    }
    char pattern[] = "/tmp/ky_user_hive_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    for (const Saved& s : saved_) {
      if (s.had)
        ::setenv(s.name, s.value.c_str(), 1);
      else
        ::unsetenv(s.name);
    }
    fs::remove_all(folder_);
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  struct Saved {
    const char* name;
    std::string value;
    bool had;
  };
  std::vector<Saved> saved_;
  std::string folder_;
};

TEST_F(UserHive, TheNamedFileElseTheConfigFolderElseHomesConfig) {
  const struct {
    const char* title;
    bool named, xdg, home;
    const char* expected;  // below the test's folder
  } rows[] = {
      {"KY_REGISTRY_USER over the rest", true, true, true, "named.txt"},
      {"XDG_CONFIG_HOME without it", false, true, true, "xdg/ky/registry-user.txt"},
      {"HOME's .config without either", false, false, true, "home/.config/ky/registry-user.txt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (row.named)
      ::setenv("KY_REGISTRY_USER", (folder_ + "/named.txt").c_str(), 1);
    else
      ::unsetenv("KY_REGISTRY_USER");
    if (row.xdg)
      ::setenv("XDG_CONFIG_HOME", (folder_ + "/xdg").c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", (folder_ + "/home").c_str(), 1);
    int error = -1;
    ASSERT_TRUE(KyPlatform::setRegistryValue(true, "Software\\LomarinRobotics", "LOMARINSIM_STUDIO", "1", &error))
        << error;
    const fs::path file = fs::path(folder_) / row.expected;
    ASSERT_TRUE(fs::exists(file));
    EXPECT_NE(read(file).find("\"LOMARINSIM_STUDIO\"=1:\"1\\x00\"\n"), std::string::npos);
    EXPECT_EQ(KyPlatform::getRegistryValue(true, "Software\\LomarinRobotics", "LOMARINSIM_STUDIO", &error), "1");
    // Written by hand, one value a line below its key, the text with its zero byte.
    std::ofstream(file, std::ios::trunc) << "KY-REGISTRY 1\n[Software/LomarinRobotics]\n\"LOMARINSIM_VIEWER\"=1:\"0x10\\x00\"\n";
    EXPECT_EQ(KyPlatform::getRegistryValue(true, "Software\\LomarinRobotics", "LOMARINSIM_VIEWER", &error), "0x10");
    EXPECT_EQ(KyPlatform::getRegistryValue(true, "Software\\LomarinRobotics", "LOMARINSIM_STUDIO", &error), "");
  }
}

}  // namespace
