/*
 * Exercises the layer that opens plug-in libraries. A registry opens and closes files and records
 * them, with use counts and entry points, in a table keyed by the text of the path; it also builds
 * the prefix of library folders from its search directories and the environment. LoadSharedLibrary
 * is a separate handle with a load of its own. The tests ask the dynamic loader itself whether a
 * file is still loaded, so the table's counts are checked against the real state.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KyPluginSystem/KyPluginFuncInterface.h"
#include "KyPluginSystem/KyPluginInfo.h"
#include "KyPluginSystem/KySharedLibrary.h"
#include "KyTestSupport.h"
#include "SharedLibraryRegistry.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

using KyPluginSystem::SharedLibraryRegistry;
using KyPluginSystem::SharedLibraryTable;

std::string fixturePath(const char* name) { return std::string(KY_PLUGIN_FIXTURE_DIR) + "/" + name; }

// RTLD_NOLOAD gives a handle only if the library is already in the process and loads nothing. A
// handle obtained this way still counts as a use, so it is closed again; otherwise the check
// itself would keep the library loaded.
bool isLoaded(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  dlclose(h);
  return true;
}

// Copies the strings up to the null pointer that ends the array, so that a later comparison does
// not see changes made in place.
std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  return out;
}

class SharedLibraryTest : public KyTest::LogTest {};

TEST_F(SharedLibraryTest, OneLoadPerPathWithUseCounts) {
  const std::string path = fixturePath("good.kyp");
  SharedLibraryRegistry registry;
  SharedLibraryTable table;
  ASSERT_TRUE(registry.open(path, table)) << registry.lastError;
  // A marker text: the second open only raises the use count and must not touch the error.
  registry.lastError = "left alone";
  ASSERT_TRUE(registry.open(path, table));
  EXPECT_EQ(registry.lastError, "left alone");
  ASSERT_NE(table.find(path), nullptr);
  EXPECT_EQ(table.find(path)->useCount, 2);
  EXPECT_EQ(table.find(path)->baseName, "good");
  EXPECT_EQ(table.entries().size(), 1u);
  ASSERT_NE(table.find(path)->functions, nullptr);
  EXPECT_NE(table.find(path)->functions->getPluginInfoFunc, nullptr);
  // An entry point that the library does not export is a null pointer and does not make the open
  // fail, so it must be tested before a call.
  EXPECT_EQ(table.find(path)->functions->pluginSystemVersionFunc, nullptr);

  // close returns true only when the last use is given back. False has two meanings, told apart by
  // lastError: empty when uses remain, as here with two going to one, and a message when the path
  // has no entry.
  EXPECT_FALSE(registry.close(path, table));
  EXPECT_EQ(registry.lastError, "");
  EXPECT_TRUE(isLoaded(path));
  EXPECT_TRUE(registry.close(path, table));
  EXPECT_EQ(table.find(path), nullptr);
  EXPECT_FALSE(isLoaded(path));

  EXPECT_FALSE(registry.close(path, table));
  EXPECT_EQ(registry.lastError, "The library was not loaded.");

  // Two texts for one file are two entries.
  const std::string other = std::string(KY_PLUGIN_FIXTURE_DIR) + "/./good.kyp";
  ASSERT_TRUE(registry.open(path, table));
  ASSERT_TRUE(registry.open(other, table));
  EXPECT_EQ(table.entries().size(), 2u);
  EXPECT_EQ(table.find(other)->useCount, 1);
  EXPECT_TRUE(registry.close(other, table));
  EXPECT_TRUE(registry.close(path, table));

  // A library without build information still opens.
  ASSERT_TRUE(registry.open(fixturePath("nobuildinfo.kyp"), table));
  EXPECT_EQ(table.find(fixturePath("nobuildinfo.kyp"))->functions->getPluginBuildInfoFunc, nullptr);
  EXPECT_TRUE(registry.close(fixturePath("nobuildinfo.kyp"), table));
}

TEST_F(SharedLibraryTest, AFailedLoadLeavesNoEntryAndTheEnvironmentAlone) {
  // With a value this long, the comparison below also catches a variable that comes back cut
  // short.
  setenv("KY_TEST_LONG_VARIABLE", std::string(5000, 'x').c_str(), 1);
  const std::vector<std::string> before = environment();
  SharedLibraryRegistry registry;
  SharedLibraryTable table;
  EXPECT_FALSE(registry.open(fixturePath("bad.kyp"), table));
  EXPECT_NE(registry.lastError.find("bad.kyp"), std::string::npos) << registry.lastError;
  EXPECT_TRUE(table.entries().empty());
  EXPECT_EQ(environment(), before);
  EXPECT_STREQ(KyPluginSystem::getLastError(), "");  // nothing pending any more
  unsetenv("KY_TEST_LONG_VARIABLE");
}

TEST_F(SharedLibraryTest, PathPrefix) {
  SharedLibraryRegistry registry;
  const std::string own = KyPluginSystem::platformLibraryFolder();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.back(), '/');
  EXPECT_EQ(registry.pathPrefix, own + ":");

  const char* saved = std::getenv("LD_LIBRARY_PATH");
  // Copied, because the pointer from getenv may not survive the changes below. Afterwards the
  // pointer serves only to tell a variable that was unset from one that was empty.
  const std::string savedValue = saved ? saved : "";
  registry.searchDirs.push_back("/opt/a/");
  registry.searchDirs.push_back("/srv/b/");
  unsetenv("LD_LIBRARY_PATH");
  registry.rebuildPathPrefix();
  EXPECT_EQ(registry.pathPrefix, own + ":/opt/a/:/srv/b/:");
  setenv("LD_LIBRARY_PATH", "/usr/x:/opt/a/", 1);
  registry.rebuildPathPrefix();
  // A search directory already named in LD_LIBRARY_PATH is left out of the prefix, here "/opt/a/".
  EXPECT_EQ(registry.pathPrefix, own + ":/srv/b/:");
  setenv("LD_LIBRARY_PATH", "/opt/a", 1);
  registry.rebuildPathPrefix();
  // Entries are compared as text: "/opt/a" without the slash does not match "/opt/a/", so both
  // directories stay in.
  EXPECT_EQ(registry.pathPrefix, own + ":/opt/a/:/srv/b/:");
  if (saved)
    setenv("LD_LIBRARY_PATH", savedValue.c_str(), 1);
  else
    unsetenv("LD_LIBRARY_PATH");
}

TEST_F(SharedLibraryTest, LoadSharedLibraryHoldsItsOwnLoads) {
  const std::string missing = fixturePath("missing.kyp");
  {
    KyPluginSystem::LoadSharedLibrary none(missing);
    EXPECT_EQ(none.module, nullptr);
    EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN, "KyPluginManager : File could not be found: (" + missing + ")\n"));
  }
  log.clear();
  {
    KyPluginSystem::LoadSharedLibrary bad(fixturePath("bad.kyp"));
    EXPECT_EQ(bad.module, nullptr);
    EXPECT_EQ(log.count(Ky::KY_LOG_WARN), 1u);
  }

  const std::string path = fixturePath("good.kyp");
  SharedLibraryRegistry registry;
  SharedLibraryTable table;
  // The registry's load comes first and outlasts the handles, so that one close too many among
  // them would unload the library and fail the check after the scope.
  ASSERT_TRUE(registry.open(path, table));
  {
    KyPluginSystem::LoadSharedLibrary a(path);
    KyPluginSystem::LoadSharedLibrary b(path);
    ASSERT_NE(a.module, nullptr);
    // Assignment has to give up the old load and take a new one, and assigning a handle to itself
    // must not lose the load it holds.
    a = b;
    a = a;
    KyPluginSystem::LoadSharedLibrary c(a);
    EXPECT_EQ(c.module, a.module);
    EXPECT_NE(KyPluginSystem::getSymbolAddress(c.module, "GetPluginInfo"), nullptr);
    EXPECT_EQ(KyPluginSystem::getSymbolAddress(c.module, "NoSuchSymbol"), nullptr);
  }
  // Every copy closed exactly once: the registry's load is still there.
  ASSERT_TRUE(isLoaded(path));
  KyPluginSystem::KyPluginInfo info;
  // Calls into the library through the table's stored pointers, which are valid only while the
  // registry's load lasts.
  EXPECT_TRUE(table.find(path)->functions->getPluginInfo(info));
  EXPECT_EQ(info.getDisplayName(), "good");
  EXPECT_TRUE(registry.close(path, table));
}

}  // namespace
