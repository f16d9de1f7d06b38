/*
 * Tests a registry kept in text files, one per hive, first through the KyPlatform functions with
 * strings and numeric errors, then through the KyRegistry functions with typed values and status
 * codes. The fixture redirects both hives to a temporary folder through two environment variables,
 * so it must run before any registry call. Each test starts without hive files, and the first
 * write creates them. Key and value names ignore case, and both slashes separate keys.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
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
  // The user hive is placed in a subfolder that is not created here, so the first write has to
  // make the folder as well.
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
    // The hive file goes before the folder that holds it, since a folder must be empty to be
    // removed. Names a test did not create just fail quietly.
    for (const char* name : {"/user/hive.txt", "/user", "/machine.txt"}) ::remove((folder_ + name).c_str());
    ::rmdir(folder_.c_str());
  }
  static void saveEnv(const char* name, std::string& value, bool& had) {
    const char* v = std::getenv(name);
    // Remembered apart from the value, so that a variable that was unset is unset again instead of
    // being left empty.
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
  // Starts at a value no check expects, so a call that leaves it untouched is noticed. A missing
  // hive, a missing key and a missing value are all reported as 2.
  int32_t error = -1;
  EXPECT_EQ(KyPlatform::getRegistryValue(true, "Software\\Ky", "Mode", &error), "");
  EXPECT_EQ(error, 2) << "no hive yet";

  // Holds characters that have a meaning in the hive's text, such as line break, quote, backslash
  // and bracket, plus a two-byte UTF-8 letter. All must come back unchanged.
  const std::string tricky = "line1\nline2 \"quoted\" back\\slash ] \xC3\xA9";
  ASSERT_TRUE(KyPlatform::setRegistryValue(true, "Software\\Ky", "Mode", tricky, &error));
  EXPECT_EQ(error, 0);
  ASSERT_TRUE(KyPlatform::setRegistryValue(false, "Software/Ky", "Mode", "machine", &error));
  EXPECT_EQ(KyPlatform::getRegistryValue(true, "SOFTWARE/ky", "mode", &error), tricky) << "names ignore case";
  EXPECT_EQ(error, 0);
  EXPECT_EQ(KyPlatform::getRegistryValue(false, "Software\\Ky", "Mode", &error), "machine");

  // Another spelling of the same key and value replaces the text instead of adding a second entry,
  // and the key keeps the spelling it was created with.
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
  // This form asks the user hive first and the machine hive only if nothing is found there. The
  // error is 0 when either has the value.
  EXPECT_EQ(KyPlatform::getRegistryValue("Software\\Ky", "OnlyMachine", &error), "m");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(KyPlatform::getRegistryValue("Software\\Ky", "Both", &error), "user");
  EXPECT_EQ(KyPlatform::getRegistryValue("Software\\Ky", "Neither", &error), "");
  EXPECT_EQ(error, 2);
}

TEST_F(RegistryTest, ValueLengthLimit) {
  int32_t error = -1;
  // 2047 characters is the limit for reading, not for writing: the value of 2048 is stored
  // successfully, yet reading it gives an empty string and error 24.
  const std::string fits(2047, 'a');
  ASSERT_TRUE(KyPlatform::setRegistryValue(true, "K", "fits", fits));
  EXPECT_EQ(KyPlatform::getRegistryValue(true, "K", "fits", &error), fits);
  EXPECT_EQ(error, 0);
  ASSERT_TRUE(KyPlatform::setRegistryValue(true, "K", "long", fits + "b"));
  EXPECT_EQ(KyPlatform::getRegistryValue(true, "K", "long", &error), "");
  EXPECT_EQ(error, 24);
}

TEST_F(RegistryTest, SubKeysDeletionAndBadPaths) {
  // Five writes make four sub-keys of Root: "Root\Alpha\Deep" creates Alpha as its parent, and
  // "Root\alpha" then names that same key.
  for (const char* key : {"Root\\beta", "Root\\Alpha\\Deep", "Root\\gamma", "Root\\ALPHA2", "Root\\alpha"})
    ASSERT_TRUE(KyPlatform::setRegistryValue(true, key, "v", "1")) << key;
  int32_t error = -1;
  // Sorted without regard to case. A plain byte order would put ALPHA2 ahead of Alpha.
  const std::vector<std::string> expected{"Alpha", "ALPHA2", "beta", "gamma"};
  EXPECT_EQ(KyPlatform::getSubKeys(true, "Root", &error), expected);
  EXPECT_EQ(error, 0);

  EXPECT_FALSE(KyPlatform::deleteRegistryKey(true, "Root\\Alpha", &error));
  EXPECT_EQ(error, 5) << "a key with sub-keys stays";
  EXPECT_EQ(KyPlatform::getRegistryValue(true, "Root\\alpha", "v"), "1");
  // Keys are deleted from the leaf upwards: once Deep is gone, Alpha can go too, and a second
  // attempt on it finds nothing. ALPHA2, beta and gamma remain.
  EXPECT_TRUE(KyPlatform::deleteRegistryKey(true, "Root\\Alpha\\Deep", &error));
  EXPECT_TRUE(KyPlatform::deleteRegistryKey(true, "root\\ALPHA", &error));
  EXPECT_FALSE(KyPlatform::deleteRegistryKey(true, "Root\\Alpha", &error));
  EXPECT_EQ(error, 2);
  EXPECT_EQ(KyPlatform::getSubKeys(true, "Root").size(), 3u);

  // Empty, "." and ".." parts are refused with error 87 in whatever position they stand, including
  // those made by a leading or trailing slash.
  for (const char* bad : {"a\\\\b", "a/./b", "..", "a/", "\\a", "a/../b"}) {
    EXPECT_FALSE(KyPlatform::setRegistryValue(true, bad, "v", "1", &error)) << bad;
    EXPECT_EQ(error, 87) << bad;
  }
}

// Each write changes a file shared by all the processes, so two of them overlapping without a lock
// could drop each other's values. Separate processes are used because a lock held within one
// process would not be enough.
TEST_F(RegistryTest, ConcurrentProcessesLoseNoWrite) {
  constexpr int kProcesses = 8;
  constexpr int kWrites = 6;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit so that it does not return into the test framework, where
    // TearDown would delete the hive the others are still writing.
    if (pid == 0) {
      // In the loop the write stands left of "&& ok", so it is still made after an earlier one
      // failed, and the failure is kept.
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
  // Values are derived from process and write number, for instance 305 for "p3_5", so a value
  // stored under the wrong name shows up.
  for (int p = 0; p < kProcesses; ++p)
    for (int w = 0; w < kWrites; ++w)
      EXPECT_EQ(KyPlatform::getRegistryValue(true, "Shared", "p" + std::to_string(p) + "_" + std::to_string(w)),
                std::to_string(p * 100 + w));
}

}  // namespace

#include <fstream>
#include <sstream>

#include "KyRegistry/Registry.h"

namespace {

TEST_F(RegistryTest, StandInKeepsTypedValuesAcrossReads) {
  using namespace KyRegistry;
  EXPECT_EQ(keyExists(Hive::CurrentUser, "Software\\LomarinRobotics"), NOT_FOUND);
  EXPECT_EQ(createKey(Hive::CurrentUser, "Software\\LomarinRobotics\\Empty"), SUCCESS);
  EXPECT_EQ(keyExists(Hive::CurrentUser, "software/lomarinrobotics"), SUCCESS) << "parents are created";

  // The length is given explicitly because the bytes contain zeros; without it the string would
  // end after the first byte.
  const std::string dword("\x01\x00\x00\x00", 4);
  ASSERT_EQ(setValue(Hive::CurrentUser, "Software\\LomarinRobotics", Value{"LOMARINSIM_STUDIO", TYPE_DWORD, dword}), SUCCESS);
  ASSERT_EQ(setValue(Hive::CurrentUser, "Software\\LomarinRobotics", Value{"Viewer", TYPE_STRING, std::string("0\0", 2)}),
            SUCCESS);
  ASSERT_EQ(setValue(Hive::CurrentUser, "Software\\LomarinRobotics", Value{"", TYPE_BINARY, std::string("\n\0\xff", 3)}),
            SUCCESS);

  // Values come back in the order they were set, with zero bytes and line breaks intact, which the
  // indexes below rely on.
  std::vector<Value> values;
  ASSERT_EQ(getValues(Hive::CurrentUser, "SOFTWARE\\LOMARINROBOTICS", values), SUCCESS);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].name, "LOMARINSIM_STUDIO");
  EXPECT_EQ(values[0].type, static_cast<uint32_t>(TYPE_DWORD));
  EXPECT_EQ(values[0].data, dword);
  EXPECT_EQ(values[2].name, "");
  EXPECT_EQ(values[2].data, std::string("\n\0\xff", 3));

  EXPECT_EQ(deleteValue(Hive::CurrentUser, "Software\\LomarinRobotics", "viewer"), SUCCESS);
  EXPECT_EQ(deleteValue(Hive::CurrentUser, "Software\\LomarinRobotics", "viewer"), NOT_FOUND);
  Value value;
  EXPECT_EQ(getValue(Hive::CurrentUser, "Software\\LomarinRobotics", "Viewer", value), NOT_FOUND);
  EXPECT_EQ(deleteKey(Hive::CurrentUser, ""), BAD_PATH) << "the root stays";

  // A damaged line is skipped; the rest still reads.
  const std::string file = hiveFile(Hive::CurrentUser);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // The old content was read completely before this line, because opening the file for writing
  // empties it. The damaged lines end up ahead of the header, and the second has a quote that is
  // not closed.
  std::ofstream(file) << "garbage line\n\"broken=\n" << text.str();
  ASSERT_EQ(getValue(Hive::CurrentUser, "Software\\LomarinRobotics", "lomarinsim_studio", value), SUCCESS);
  EXPECT_EQ(value.data, dword);
}

// A hive file may name a key without its parents (written by hand or by another tool): the
// parents exist as if created, and a write keeps the file's content.
TEST_F(RegistryTest, AKeyNamedInAFileImpliesItsParents) {
  using namespace KyRegistry;
  // The hive is written by hand here, not by the registry functions, so its folder has to be made
  // first.
  ASSERT_EQ(::mkdir((folder_ + "/user").c_str(), 0700), 0);
  const std::string file = hiveFile(Hive::CurrentUser);
  // After the header, a line in brackets opens a key and the lines after it hold its values as
  // "name"=type:"data". Soft, Soft/Ware and Other have no line of their own.
  std::ofstream(file) << "KY-REGISTRY 1\n[Soft/Ware/Deep]\n\"v\"=1:\"x\"\n[Other/Leaf]\n";
  for (const char* key : {"Soft", "soft/ware", "Soft\\Ware\\Deep", "Other", "Other/Leaf"})
    EXPECT_EQ(keyExists(Hive::CurrentUser, key), SUCCESS) << key;
  std::vector<std::string> subKeys;
  ASSERT_EQ(getSubKeys(Hive::CurrentUser, "", subKeys), SUCCESS);
  EXPECT_EQ(subKeys, (std::vector<std::string>{"Other", "Soft"}));
  subKeys.clear();
  ASSERT_EQ(getSubKeys(Hive::CurrentUser, "Soft", subKeys), SUCCESS);
  EXPECT_EQ(subKeys, std::vector<std::string>{"Ware"});
  EXPECT_NE(deleteKey(Hive::CurrentUser, "Soft/Ware"), SUCCESS);
  EXPECT_EQ(keyExists(Hive::CurrentUser, "Soft/Ware"), SUCCESS) << "a key with sub-keys stays";

  // Written back (by an unrelated change) and read again: the same keys and values.
  ASSERT_EQ(setValue(Hive::CurrentUser, "Other", Value{"w", TYPE_STRING, "y"}), SUCCESS);
  // The write to Other rewrote the whole file. Parents that were only implied now have lines of
  // their own, each ahead of its sub-keys, and the new value stands under Other.
  std::ifstream in(file);
  std::stringstream saved;
  saved << in.rdbuf();
  EXPECT_EQ(saved.str(),
            "KY-REGISTRY 1\n[Other]\n\"w\"=1:\"y\"\n[Other/Leaf]\n[Soft]\n[Soft/Ware]\n[Soft/Ware/Deep]\n\"v\"=1:\"x\"\n");
  Value value;
  ASSERT_EQ(getValue(Hive::CurrentUser, "SOFT/WARE/DEEP", "v", value), SUCCESS);
  EXPECT_EQ(value.data, "x");
  subKeys.clear();
  ASSERT_EQ(getSubKeys(Hive::CurrentUser, "Soft/Ware", subKeys), SUCCESS);
  EXPECT_EQ(subKeys, std::vector<std::string>{"Deep"});
}

}  // namespace
