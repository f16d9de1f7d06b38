#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "KyPlatform/Registry.h"

namespace {

// Points both hives at files in a fresh temporary folder.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ky_registry_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    saveEnv("KY_REGISTRY_USER", savedUser_, hadUser_);
    saveEnv("KY_REGISTRY_MACHINE", savedMachine_, hadMachine_);
    ::setenv("KY_REGISTRY_USER", (folder_ + "/user/hive.txt").c_str(), 1);
    ::setenv("KY_REGISTRY_MACHINE", (folder_ + "/machine.txt").c_str(), 1);
  }
  void TearDown() override {
    restoreEnv("KY_REGISTRY_USER", savedUser_, hadUser_);
    restoreEnv("KY_REGISTRY_MACHINE", savedMachine_, hadMachine_);
    for (const char* name : {"/user/hive.txt", "/user", "/machine.txt"}) ::remove((folder_ + name).c_str());
    ::rmdir(folder_.c_str());
  }
  static void saveEnv(const char* name, std::string& value, bool& had) {
    const char* v = std::getenv(name);
    had = v != nullptr;
    value = v ? v : "";
  }
  static void restoreEnv(const char* name, const std::string& value, bool had) {
    if (had) ::setenv(name, value.c_str(), 1); else ::unsetenv(name);
  }

  std::string folder_;
  std::string savedUser_, savedMachine_;
  bool hadUser_ = false, hadMachine_ = false;
};

TEST_F(RegistryTest, RoundTripInBothHives) {
  int32_t error = -1;
  EXPECT_EQ(KyPlatform::getRegistryValue(true, "Software\\Ky", "Mode", &error), "");
  EXPECT_EQ(error, 2) << "no hive yet";

  const std::string tricky = "line1\nline2 \"quoted\" back\\slash ] \xC3\xA9";
  ASSERT_TRUE(KyPlatform::setRegistryValue(true, "Software\\Ky", "Mode", tricky, &error));
  EXPECT_EQ(error, 0);
  ASSERT_TRUE(KyPlatform::setRegistryValue(false, "Software/Ky", "Mode", "machine", &error));
  EXPECT_EQ(KyPlatform::getRegistryValue(true, "SOFTWARE/ky", "mode", &error), tricky) << "names ignore case";
  EXPECT_EQ(error, 0);
  EXPECT_EQ(KyPlatform::getRegistryValue(false, "Software\\Ky", "Mode", &error), "machine");

  ASSERT_TRUE(KyPlatform::setRegistryValue(true, "software\\KY", "MODE", "second", &error));
  EXPECT_EQ(KyPlatform::getRegistryValue(true, "Software\\Ky", "Mode"), "second");
  EXPECT_EQ(KyPlatform::getSubKeys(true, "", &error), std::vector<std::string>{"Software"}) << "first spelling";
  EXPECT_EQ(KyPlatform::getRegistryValue(true, "Software\\Ky", "Other", &error), "");
  EXPECT_EQ(error, 2);
  EXPECT_EQ(KyPlatform::getRegistryValue(true, "Software\\None", "Mode", &error), "");
  EXPECT_EQ(error, 2);
}

TEST_F(RegistryTest, TwoArgumentReadFallsBackToMachineHive) {
  ASSERT_TRUE(KyPlatform::setRegistryValue(false, "Software\\Ky", "OnlyMachine", "m"));
  ASSERT_TRUE(KyPlatform::setRegistryValue(true, "Software\\Ky", "Both", "user"));
  ASSERT_TRUE(KyPlatform::setRegistryValue(false, "Software\\Ky", "Both", "machine"));
  int32_t error = -1;
  EXPECT_EQ(KyPlatform::getRegistryValue("Software\\Ky", "OnlyMachine", &error), "m");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(KyPlatform::getRegistryValue("Software\\Ky", "Both", &error), "user");
  EXPECT_EQ(KyPlatform::getRegistryValue("Software\\Ky", "Neither", &error), "");
  EXPECT_EQ(error, 2);
}

TEST_F(RegistryTest, ValueLengthLimit) {
  int32_t error = -1;
  const std::string fits(2047, 'a');
  ASSERT_TRUE(KyPlatform::setRegistryValue(true, "K", "fits", fits));
  EXPECT_EQ(KyPlatform::getRegistryValue(true, "K", "fits", &error), fits);
  EXPECT_EQ(error, 0);
  ASSERT_TRUE(KyPlatform::setRegistryValue(true, "K", "long", fits + "b"));
  EXPECT_EQ(KyPlatform::getRegistryValue(true, "K", "long", &error), "");
  EXPECT_EQ(error, 24);
}

TEST_F(RegistryTest, SubKeysDeletionAndBadPaths) {
  for (const char* key : {"Root\\beta", "Root\\Alpha\\Deep", "Root\\gamma", "Root\\ALPHA2", "Root\\alpha"})
    ASSERT_TRUE(KyPlatform::setRegistryValue(true, key, "v", "1")) << key;
  int32_t error = -1;
  const std::vector<std::string> expected{"Alpha", "ALPHA2", "beta", "gamma"};
  EXPECT_EQ(KyPlatform::getSubKeys(true, "Root", &error), expected);
  EXPECT_EQ(error, 0);

  EXPECT_FALSE(KyPlatform::deleteRegistryKey(true, "Root\\Alpha", &error));
  EXPECT_EQ(error, 5) << "a key with sub-keys stays";
  EXPECT_EQ(KyPlatform::getRegistryValue(true, "Root\\alpha", "v"), "1");
  EXPECT_TRUE(KyPlatform::deleteRegistryKey(true, "Root\\Alpha\\Deep", &error));
  EXPECT_TRUE(KyPlatform::deleteRegistryKey(true, "root\\ALPHA", &error));
  EXPECT_FALSE(KyPlatform::deleteRegistryKey(true, "Root\\Alpha", &error));
  EXPECT_EQ(error, 2);
  EXPECT_EQ(KyPlatform::getSubKeys(true, "Root").size(), 3u);

  for (const char* bad : {"a\\\\b", "a/./b", "..", "a/", "\\a", "a/../b"}) {
    EXPECT_FALSE(KyPlatform::setRegistryValue(true, bad, "v", "1", &error)) << bad;
    EXPECT_EQ(error, 87) << bad;
  }
}

TEST_F(RegistryTest, ConcurrentProcessesLoseNoWrite) {
  constexpr int kProcesses = 8;
  constexpr int kWrites = 6;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int w = 0; w < kWrites; ++w)
        ok = KyPlatform::setRegistryValue(true, "Shared", "p" + std::to_string(p) + "_" + std::to_string(w),
                                          std::to_string(p * 100 + w)) && ok;
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < kProcesses; ++p)
    for (int w = 0; w < kWrites; ++w)
      EXPECT_EQ(KyPlatform::getRegistryValue(true, "Shared", "p" + std::to_string(p) + "_" + std::to_string(w)),
                std::to_string(p * 100 + w));
}

}  // namespace
