/*
 * Checks the record that describes one plug-in and the rule that decides whether it meets a
 * request. The records are built in memory and no test here loads a plug-in; names and use
 * counters are set through the test access class. Dependencies are added, copied and removed on
 * the record itself, while isCompatible weighs a record's name and its two versions against what
 * is required.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KyPluginManagerTestAccess.h"
#include "KyPluginSystem/KyPluginInfo.h"
#include "PluginCompatibility.h"

namespace {

using KyPluginSystem::KyDependency;
using KyPluginSystem::KyPluginInfo;
using KyPluginSystem::KyPluginManagerTestAccess;
using Ky::KyVersion;

KyVersion v(int a, int b, int c, int d) { return KyVersion(a, b, c, d, ""); }

TEST(KyPluginInfo, DefaultsAccessorsAndClear) {
  KyPluginInfo info;
  EXPECT_EQ(info.getName(), "");
  EXPECT_EQ(info.getDisplayName(), "");
  EXPECT_EQ(info.getVersion().toString(), "2020.3.0.68");
  EXPECT_EQ(info.getCompatibilityVersion().toString(), "0.0.0.0");
  EXPECT_EQ(info.getUseCount(), 0);

  KyPluginInfo placed("/opt/p/thing.kyp");
  EXPECT_EQ(placed.getPath(), "/opt/p/thing.kyp");
  EXPECT_EQ(placed.getName(), "");

  KyPluginManagerTestAccess::name(info, "thing");
  EXPECT_EQ(info.getDisplayName(), "thing");
  info.setDisplayName("Thing");
  EXPECT_EQ(info.getDisplayName(), "Thing");
  // An empty display name makes the getter fall back to the name.
  info.setDisplayName("");
  EXPECT_EQ(info.getDisplayName(), "thing");

  // The use count is a sum: 2 plus one for the flag gives 3.
  KyPluginManagerTestAccess::counters(info, 2, true);
  EXPECT_EQ(info.getUseCount(), 3);

  // Asking for the text before the version changes lets the next check catch a text kept from the
  // old version.
  info.getVersion().toString();
  info.setVersion(v(1, 2, 3, 4));
  EXPECT_EQ(info.getVersion().toString(), "1.2.3.4");

  info.addDependency(KyDependency("a", v(1, 0, 0, 0)));
  const KyPluginInfo copy(info);
  EXPECT_EQ(copy.getUseCount(), 3);
  EXPECT_EQ(copy.getDependencies().size(), 1u);
  info.clear();
  EXPECT_EQ(info.getName(), "");
  EXPECT_EQ(info.getUseCount(), 0);
  EXPECT_TRUE(info.getDependencies().empty());
  EXPECT_EQ(info.getVersion().toString(), "2020.3.0.68");
}

TEST(KyPluginInfo, RemoveDependency) {
  struct Case {
    KyDependency removed;
    std::vector<std::string> left;  // names, in order
  } cases[] = {
      {KyDependency("b", v(1, 2, 0, 5)), {"a", "c"}},            // both equal entries go
      {KyDependency("B", v(1, 2, 0, 5)), {"a", "b", "c", "b"}},  // another case: nothing
      {KyDependency("b", v(1, 3, 0, 5)), {"a", "b", "c", "b"}},  // another minor: nothing
      {KyDependency("b", v(1, 2, 0, 99)), {"a", "c"}},           // another build: still removed
  };
  for (const Case& c : cases) {
    KyPluginInfo info;
    info.addDependency(KyDependency("a", v(1, 0, 0, 0)));
    // The fifth argument differs from the one in the requests, yet this entry goes too: it takes
    // no part in the match.
    info.addDependency(KyDependency("b", KyVersion(1, 2, 0, 5, "x")));
    info.addDependency(KyDependency("c", v(1, 0, 0, 0)));
    info.addDependency(KyDependency("b", v(1, 2, 0, 5)));
    info.removeDependency(c.removed);
    std::vector<std::string> names;
    for (const KyDependency& d : info.getDependencies()) names.push_back(d.name);
    EXPECT_EQ(names, c.left) << c.removed.name << " " << c.removed.version.toString();
  }

  // The entry to remove taken from the list itself, at each place: every equal one goes,
  // though the compaction writes over the place the argument refers to.
  for (size_t at = 0; at < 4; ++at) {
    KyPluginInfo info;
    for (const char* name : {"b", "a", "b", "c", "b"}) info.addDependency(KyDependency(name, v(1, 0, 0, 0)));
    // Round 3 jumps to the last entry, so "b" is tried at places 0, 2 and 4 and "a" at place 1.
    const size_t index = at == 3 ? 4 : at;
    // Copied before the call, since the argument refers into the list and its place may hold
    // another entry afterwards. Removing entry 0 leaves "a" and "c".
    const std::string removed = info.getDependencies()[index].name;
    info.removeDependency(info.getDependencies()[index]);
    std::vector<std::string> names;
    for (const KyDependency& d : info.getDependencies()) names.push_back(d.name);
    std::vector<std::string> expected;
    for (const char* name : {"b", "a", "b", "c", "b"})
      if (removed != name) expected.push_back(name);
    EXPECT_EQ(names, expected) << "removing entry " << index;
  }
}

TEST(KyPluginInfo, Compatibility) {
  KyPluginInfo plugin;
  KyPluginManagerTestAccess::name(plugin, "Physics");
  plugin.setVersion(v(2, 3, 1, 7));
  plugin.setCompatibilityVersion(v(2, 0, 0, 0));
  struct Case {
    const char* name;
    KyVersion required;
    bool compatible;
  } cases[] = {
      {"pHYSICS", v(2, 3, 1, 99), true}, {"physics", v(2, 3, 1, 0), true}, {"PHYSICS", v(2, 0, 0, 0), true},
      {"physics", v(1, 9, 9, 0), false}, {"physics", v(2, 3, 2, 0), false}, {"graphics", v(2, 3, 1, 0), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KyPluginSystem::isCompatible(plugin, c.name, c.required), c.compatible)
        << c.name << " " << c.required.toString();

  KyPluginInfo defaults;
  KyPluginManagerTestAccess::name(defaults, "d");
  EXPECT_TRUE(KyPluginSystem::isCompatible(defaults, "d", v(0, 0, 0, 0)));
  EXPECT_TRUE(KyPluginSystem::isCompatible(defaults, "d", v(2020, 3, 0, 99)));
  EXPECT_FALSE(KyPluginSystem::isCompatible(defaults, "d", v(2020, 3, 1, 0)));
  EXPECT_FALSE(KyPluginSystem::isCompatible(defaults, "d", v(-1, 0, 0, 0)));
}

TEST(KyPluginInfo, CompatibilityWithAMissingLocale) {
  // A fresh process: the locale is built once, on the first check.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The missing locale is set before the child's first check. Exit code 0 needs "ABC" to match
  // "abc" all the same; an exception that escaped would end the child another way and fail the
  // test.
  EXPECT_EXIT(
      {
        setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
        KyPluginInfo plugin;
        KyPluginManagerTestAccess::name(plugin, "ABC");
        std::exit(KyPluginSystem::isCompatible(plugin, "abc", v(2020, 0, 0, 0)) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
