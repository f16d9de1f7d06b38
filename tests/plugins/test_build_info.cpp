/*
 * Checks how a plug-in's build information is read and judged, and how its entry points are
 * called. parseBuildInfo turns "Key:value" lines into fields, and isBuildInfoCompatible refuses a
 * mismatch or logs it at debug level. KyPluginFuncInterface::isValid joins both with the check for
 * missing symbols. Its cases use the small entry functions below, which talk to the tests through
 * two globals that must be set before each call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "KyPluginSystem/KyPluginFuncInterface.h"
#include "KyPluginSystem/KyPluginInfo.h"
#include "KyPluginSystem/KyPluginManager.h"
#include "KyTestSupport.h"
#include "PluginBuildInfo.h"

namespace {

using KyPluginSystem::KyPluginFuncInterface;
using KyPluginSystem::KyPluginInfo;

// Agrees with the host in every entry compared: accepted without a debug line. Most rows of the
// table below vary these entries.
const std::string kGood =
    "CompilerName:MSVC\nRelease:1\nCompilerVersion:1900\nKyVersionMajor:2020\nKyVersionMinor:3\nKyVersionServicePack:0\n";
const char* kDebugRefusal = "The plugin P was built in debug mode while Kalyra was built in release mode";

class BuildInfoTest : public KyTest::LogTest {};

TEST_F(BuildInfoTest, TheRuleOnParsedTexts) {
  // The rule the rows pin down: with CompilerName MSVC, Release must be 1, and a missing Release
  // reads as 0 and is refused. A text without that compiler name is accepted silently. When
  // Release is given twice the later entry wins, and a key with a blank before it is not
  // recognised.
  struct Case {
    std::string text;
    bool accepted;
    // An accepted text can log two lines, one for the compiler version and one for the Kalyra
    // version. With only CompilerName and Release given, both read as 0 and differ from 1900 and
    // 2020.3, so 2 is expected. A refusal comes before these comparisons and logs neither.
    size_t debugLines;
  } cases[] = {
      {kGood, true, 0},
      {"CompilerName:MSVC\nRelease:0\nCompilerVersion:1900\n", false, 0},
      {"CompilerName:MSVC\nCompilerVersion:1900\n", false, 0},
      {"Plateform:1\n", true, 0},
      {"CompilerName:MSVC\nRelease:0\nRelease:1\nCompilerVersion:1900\nKyVersionMajor:2020\nKyVersionMinor:3\n", true, 0},
      {"CompilerName:MSVC\nRelease: 1\nCompilerVersion:1900\nKyVersionMajor:2020\nKyVersionMinor:3\n", true, 0},
      {"CompilerName:MSVC\n Release:1\n", false, 0},
      {"CompilerName:MSVC\r\nRelease:1\r\nCompilerVersion:1900\r\nKyVersionMajor:2020\r\nKyVersionMinor:3\r\n", true, 0},
      {"CompilerName:MSVC\r\nRelease:0\r\n", false, 0},  // Windows line ends: still compared
      {"CompilerName:MSVC\r\nRelease:1\r\n", true, 2},
      {"CompilerName:MSVC\nCompilerVersion:\nRelease:1\n", true, 2},  // an empty value is absent
      {"CompilerName:MSVC\nRelease:1\nCompilerVersion:1800\nKyVersionMajor:2020\nKyVersionMinor:3\n", true, 1},
      {"CompilerName:MSVC\nRelease:1\nCompilerVersion:1900\nKyVersionMajor:2020\nKyVersionMinor:2\n", true, 1},
      {"CompilerName:MSVC\nRelease:1", true, 2},  // last entry without a line feed is read
      {"CompilerName:MSVC\nRelease:1\nnocolon", true, 2},
      {"CompilerName:MSVC\nRelease:1\nKyVersionMajor:  ", true, 2},
      // Entries are read within their line: blank and comment lines take nothing along, and the
      // blanks around a value are not part of it.
      {"Release: 0\n\nCompilerName: MSVC\n", false, 0},
      {"Release: 0\r\n\r\nCompilerName: MSVC\r\n", false, 0},
      {"Release: 0\n# built on the farm\nCompilerName: MSVC\n", false, 0},
      {"\nRelease:1\nCompilerName:MSVC\nCompilerVersion:1900\nKyVersionMajor:2020\nKyVersionMinor:3\n", true, 0},
      {"# comment\r\n\r\nCompilerName:MSVC\r\nRelease:1\r\nCompilerVersion:1900\r\nKyVersionMajor:2020\r\n"
       "KyVersionMinor:3\r\n",
       true, 0},
      {"CompilerName: MSVC \nRelease:0\n", false, 0},
      {"CompilerName:\tMSVC\t\r\nRelease: 0 \r\n", false, 0},
      {"CompilerName:MSVC\nRelease:\n1\n", false, 0},  // a value is never taken from the next line
  };
  for (const Case& c : cases) {
    // The counts are per row, so lines from the row before must go.
    log.clear();
    // The refusal text is written only on refusal; an accepted row has to leave this value in
    // place.
    std::string refusal = "untouched";
    const bool accepted =
        KyPluginSystem::isBuildInfoCompatible(KyPluginSystem::parseBuildInfo(c.text), "P", &refusal);
    EXPECT_EQ(accepted, c.accepted) << c.text;
    EXPECT_EQ(refusal, c.accepted ? "untouched" : kDebugRefusal) << c.text;
    EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), c.debugLines) << c.text;
  }

  // The rows above only count debug lines; these two calls check their wording. The null pointer
  // shows that the caller may leave out the refusal text.
  log.clear();
  KyPluginSystem::isBuildInfoCompatible(
      KyPluginSystem::parseBuildInfo("CompilerName:MSVC\nRelease:1\nCompilerVersion:1800\nKyVersionMajor:2020\n"
                                     "KyVersionMinor:3\n"),
      "P", nullptr);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "The plugin P was created with the compiler version 1800 of MS Visual C++ Compiler while "
                           "Kalyra was compiled with 1900."));
  log.clear();
  KyPluginSystem::isBuildInfoCompatible(
      KyPluginSystem::parseBuildInfo("CompilerName:MSVC\nRelease:1\nCompilerVersion:1900\nKyVersionMajor:2020\n"
                                     "KyVersionMinor:2\n"),
      "P", nullptr);
  // The text has no KyVersionServicePack, so the plug-in's version ends in the default 0.
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "The plugin P was created with the Kalyra version 2020.2.0 while the current version is "
                           "2020.3.0."));

  // An empty value leaves its field at 0 but does not make the text unreadable.
  bool readable = true;
  const auto info = KyPluginSystem::parseBuildInfo("CompilerVersion:\nRelease:1\n", &readable);
  EXPECT_TRUE(readable);
  EXPECT_EQ(info.compilerVersion, 0);
  EXPECT_EQ(info.release, 1);
  const auto spaced = KyPluginSystem::parseBuildInfo("CompilerName:  MSVC  \r\n\r\n", &readable);
  EXPECT_TRUE(readable);
  EXPECT_EQ(spaced.compilerName, "MSVC");
  // A text without a single "Key:value" line is unreadable, which isValid later reports as missing
  // build information.
  KyPluginSystem::parseBuildInfo("no entry here", &readable);
  EXPECT_FALSE(readable);
}

// Numbers a fuzzer wrote: one outside the signed 32-bit range is a malformed entry and counts
// as absent, so it can never wrap into an accepted value.
TEST_F(BuildInfoTest, NumbersOutOfRangeAreMalformedEntries) {
  // Blanks before a number are skipped and the first character that is no digit ends it, so " -7x"
  // gives -7. Leading zeros do not count towards the range.
  struct Case {
    const char* value;
    int32_t read;
  } cases[] = {
      {"1", 1},
      {" -7x", -7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"00000000000000000001", 1},
      {"4294967297", 0},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"99999999999", 0},
      {"99999999999999999999999999", 0},
  };
  for (const Case& c : cases) {
    // The same value goes under all six numeric keys, so a field read by a different rule would
    // show. The key "Plateform" is the one that fills info.platform.
    const std::string text = std::string("Plateform:") + c.value + "\nCompilerVersion:" + c.value + "\nRelease:" + c.value +
                             "\nKyVersionMajor:" + c.value + "\nKyVersionMinor:" + c.value +
                             "\nKyVersionServicePack:" + c.value + "\n";
    bool readable = false;
    const auto info = KyPluginSystem::parseBuildInfo(text, &readable);
    // Even when every number is out of range the text counts as readable; only the fields fall
    // back to 0.
    EXPECT_TRUE(readable) << c.value;
    for (int32_t field : {info.platform, info.compilerVersion, info.release, info.versionMajor, info.versionMinor,
                          info.versionServicePack})
      EXPECT_EQ(field, c.read) << c.value;
  }
  std::string refusal;
  // 4294967297 is 2^32 + 1 and would wrap to 1, the accepted release value. Read as absent it
  // gives 0, so the plug-in is refused.
  EXPECT_FALSE(KyPluginSystem::isBuildInfoCompatible(
      KyPluginSystem::parseBuildInfo("CompilerName:MSVC\nRelease: 4294967297\nCompilerVersion:1900\n"), "P", &refusal));
  EXPECT_EQ(refusal, kDebugRefusal);
}

// Entry points for interfaces made in the test.
int gInfoCalls = 0;
// buildFn takes no arguments, so the text it is to return is handed over here. Null stands for a
// plug-in whose function returns no text.
const char* gBuildText = nullptr;
// The display name set here is the P that appears in kDebugRefusal when isValid refuses a build.
bool infoFn(KyPluginInfo& info) {
  ++gInfoCalls;
  info.setDisplayName("P");
  return true;
}
bool initFn(KyPluginSystem::KyPluginManager&, int, char**, std::string*) { return true; }
bool uninitFn(KyPluginSystem::KyPluginManager&, std::string*) { return true; }
const char* buildFn() { return gBuildText; }
bool initThrowsStd(KyPluginSystem::KyPluginManager&, int, char**, std::string*) {
  throw std::runtime_error("broken plug-in");
}
// An int carries no what(), so this reaches the handling for exceptions not derived from
// std::exception.
bool initThrowsInt(KyPluginSystem::KyPluginManager&, int, char**, std::string*) { throw 3; }

// Each row gets one step further than the rows before it: the symbols are checked in the order
// information, initialize, uninitialize, then the build text. The first failure alone is reported,
// so an interface with nothing set names just GetPluginInfo. The first constructor argument is
// null in all rows and does not make a plug-in invalid.
TEST_F(BuildInfoTest, IsValid) {
  const char* noBuildInfo = "There is no build information found for this plugin.";
  struct Case {
    KyPluginFuncInterface functions;
    const char* buildText;
    bool valid;
    std::string error;
    // The information function runs only once the build text has proved readable, so rows that
    // fail earlier expect 0 calls.
    int infoCalls;
  } cases[] = {
      {KyPluginFuncInterface(), nullptr, false, "Symbol GetPluginInfo was not found in this plugin.", 0},
      {KyPluginFuncInterface(nullptr, infoFn, nullptr, nullptr, buildFn), "", false,
       "Symbol InitializePlugin was not found in this plugin.", 0},
      {KyPluginFuncInterface(nullptr, infoFn, initFn, nullptr, buildFn), "", false,
       "Symbol UninitializePlugin was not found in this plugin.", 0},
      {KyPluginFuncInterface(nullptr, infoFn, initFn, uninitFn, nullptr), nullptr, false, noBuildInfo, 0},
      {KyPluginFuncInterface(nullptr, infoFn, initFn, uninitFn, buildFn), "", false, noBuildInfo, 0},
      {KyPluginFuncInterface(nullptr, infoFn, initFn, uninitFn, buildFn), nullptr, false, noBuildInfo, 0},
      {KyPluginFuncInterface(nullptr, infoFn, initFn, uninitFn, buildFn), "just words", false, noBuildInfo, 0},
      {KyPluginFuncInterface(nullptr, infoFn, initFn, uninitFn, buildFn), "CompilerName:MSVC\nRelease:0\n", false,
       kDebugRefusal, 1},
      {KyPluginFuncInterface(nullptr, infoFn, initFn, uninitFn, buildFn), "CompilerName:gcc\n", true, "before", 1},
      {KyPluginFuncInterface(nullptr, infoFn, initFn, uninitFn, buildFn), kGood.c_str(), true, "before", 1},
  };
  for (const Case& c : cases) {
    // Both globals must be set before isValid, which reaches them through buildFn and infoFn.
    gBuildText = c.buildText;
    gInfoCalls = 0;
    std::string error = "before";
    EXPECT_EQ(c.functions.isValid(&error), c.valid) << (c.buildText ? c.buildText : "(null)");
    EXPECT_EQ(error, c.error);
    // Has to come before the second isValid call, which would raise the count again.
    EXPECT_EQ(gInfoCalls, c.infoCalls);
    EXPECT_EQ(c.functions.isValid(nullptr), c.valid);  // a null error pointer is never written
  }
}

TEST(KyPluginFuncInterface, InitializeCatchesAndCopiesCall) {
  auto& manager = *KyPluginSystem::KyPluginManager::instance();
  std::string error = "kept";
  // A missing initialize function answers false and leaves the message alone, unlike the
  // exceptions below.
  EXPECT_FALSE(KyPluginFuncInterface().initialize(manager, 0, nullptr, &error));
  EXPECT_EQ(error, "kept");
  EXPECT_FALSE(KyPluginFuncInterface(nullptr, nullptr, initThrowsStd, nullptr, nullptr)
                   .initialize(manager, 0, nullptr, &error));
  EXPECT_EQ(error, "broken plug-in");
  EXPECT_FALSE(KyPluginFuncInterface(nullptr, nullptr, initThrowsInt, nullptr, nullptr)
                   .initialize(manager, 0, nullptr, &error));
  EXPECT_EQ(error, "Unexpected exception.");
  // With no place for a message the exception must still be caught and turned into false.
  EXPECT_FALSE(KyPluginFuncInterface(nullptr, nullptr, initThrowsInt, nullptr, nullptr)
                   .initialize(manager, 0, nullptr, nullptr));

  KyPluginFuncInterface copy;
  // The temporary is gone after this line, so the calls below work only if its function pointers
  // were copied.
  copy = KyPluginFuncInterface(nullptr, infoFn, initFn, uninitFn, buildFn);
  EXPECT_TRUE(copy.initialize(manager, 0, nullptr, &error));
  EXPECT_TRUE(copy.uninitialize(manager, nullptr));
  // No version function was given, and the answer is then 0 rather than a call through null.
  EXPECT_EQ(copy.getPluginSystemVersion(), 0);
  KyPluginInfo info;
  EXPECT_FALSE(KyPluginFuncInterface().getPluginInfo(info));
}

}  // namespace
