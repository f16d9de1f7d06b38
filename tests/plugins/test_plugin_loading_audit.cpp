// Loading as it fails: what a failed initialisation leaves behind and in what order the
// listeners hear it, a file without a name, dependencies named by a path, and one file
// reached through a second folder.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <KyPlatform/KyPlatform.h>

#include "KyPluginSystem/KyPluginManager.h"
#include "KyTestSupport.h"
#include "PluginFolderFixture.h"

namespace plugin_loading_audit {

using KyPluginSystem::KyPluginInfo;
using KyPluginSystem::KyPluginManager;
using Names = std::vector<std::string>;

// Hears everything, in order, the plug-ins' entry-point calls included (through the log).
struct Journal : KyPluginSystem::KyPluginManagerListener {
  Names events;
  void onPluginError(const std::string& file, const KyPluginInfo* info, const std::string& message) override {
    events.push_back("error [" + message + "] " + file.substr(file.rfind('/') + 1) +
                     (info ? " record " + info->getName() : " null"));
  }
  bool onAboutToInitialize(const KyPluginInfo& info) override {
    events.push_back("init? " + info.getName());
    return true;
  }
  bool onAboutToUninitialize(const KyPluginInfo& info) override {
    events.push_back("uninit? " + info.getName());
    return true;
  }
  void onPluginsChanged() override { events.push_back("changed"); }
};

class PluginLoadingAudit : public KyTest::PluginFolderTest {
 protected:
  // The journal's events and the plug-ins' entry-point calls, merged in the order they came.
  Names entryCalls() const {
    Names out;
    for (const std::string& line : log.texts(Ky::KY_LOG_INFO))
      if (line.find(": ") != std::string::npos) out.push_back(line.substr(0, line.size() - 1));
    return out;
  }
};

// The requested plug-in's InitializePlugin fails after its dependency was loaded for it: the
// failure is reported on its own file and record, its UninitializePlugin runs once, its library
// is closed; the dependency stays, used by nobody, until it is unloaded by name.
TEST_F(PluginLoadingAudit, AFailedInitialisationKeepsTheDependencyLoadedForIt) {
  describedFile("A.kyp", "dep B 1.0.0.0\ninit fail A is broken\n");
  describedFile("B.kyp");
  Journal journal;
  log.clear();
  EXPECT_FALSE(manager->load("A"));
  EXPECT_EQ(journal.events, (Names{"init? A", "init? B", "error [A is broken] A.kyp record A"}));
  const Names calls = entryCalls();
  const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  EXPECT_LT(at("B: InitializePlugin"), at("A: InitializePlugin"));
  EXPECT_LT(at("A: InitializePlugin"), at("A: UninitializePlugin"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "A: UninitializePlugin"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "B: UninitializePlugin"), 0);
  EXPECT_EQ(loaded(), Names{"B"});
  EXPECT_EQ(manager->getPluginForName("B")->getUseCount(), 0);
  EXPECT_FALSE(manager->isLoaded("A"));
  EXPECT_FALSE(KyTest::libraryMapped(root + "A.kyp"));
  EXPECT_TRUE(manager->unload("B"));
  EXPECT_TRUE(loaded().empty());
}

// InitializePlugin that throws reaches the listeners as the exception's text, or as
// "Unexpected exception." for anything else; the library is closed again.
TEST_F(PluginLoadingAudit, AThrowingInitialisationIsReportedWithItsText) {
  const struct {
    const char* fixture;
    const char* message;
  } rows[] = {{"throwstd", "fixture refused"}, {"throwint", "Unexpected exception."}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fixture);
    const std::string file = std::string(row.fixture) + ".kyp";
    KyTest::copyBytes(KyTest::pluginFixture(file), root + file);
    Journal journal;
    EXPECT_FALSE(manager->load(row.fixture));
    EXPECT_EQ(journal.events, (Names{std::string("init? ") + row.fixture,
                                     std::string("error [") + row.message + "] " + file + " record " + row.fixture}));
    EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN, std::string("KyPluginManager - Error ") + row.message + " on file " +
                                                  root + file + ".\n"));
    EXPECT_TRUE(loaded().empty());
    EXPECT_FALSE(manager->isLoaded(row.fixture));
  }
}

// A file called ".kyp" has no base name: the listeners are asked, then told of the empty name
// with the record, and the library is closed again.
TEST_F(PluginLoadingAudit, AFileWithoutABaseNameIsRefusedWithTheRecord) {
  describedFile(".kyp");
  Journal journal;
  EXPECT_FALSE(manager->load(root + ".kyp"));
  EXPECT_EQ(journal.events, (Names{"init? ", "error [This plugin has an empty name.] .kyp record "}));
  EXPECT_FALSE(KyTest::libraryMapped(root + ".kyp"));
  EXPECT_TRUE(loaded().empty());
}

// A dependency named by a path is never looked for: no library outside the search directories
// is opened for it, whatever the description says.
TEST_F(PluginLoadingAudit, ADependencyNamedByAPathOpensNothing) {
  const std::string outside = root + "outside/";
  ASSERT_TRUE(KyPlatform::Filesystem::create(KyPlatform::Directory(outside)));
  KyTest::copyBytes(KyTest::pluginFixture("described.kyp"), outside + "evil.kyp");
  std::ofstream(outside + "evil.desc") << "";
  for (const std::string& dependency : {outside + "evil", std::string("outside/evil"), std::string("outside\\evil")}) {
    SCOPED_TRACE(dependency);
    describedFile("user.kyp", "dep " + dependency + " 1.0.0.0\n");
    Journal journal;
    log.clear();
    EXPECT_FALSE(manager->load("user"));
    EXPECT_EQ(journal.events,
              (Names{"init? user", "error [Could not find dependent plugin " + dependency + " 1.0.0.0.] user.kyp record user"}));
    for (const std::string& call : entryCalls()) EXPECT_EQ(call.rfind("evil", 0), std::string::npos) << call;
    EXPECT_TRUE(loaded().empty());
  }
}

// One file reached through a second folder (a link to the first) under the same base name is
// refused without a word while the first is loaded; by path it is not the loaded plug-in.
TEST_F(PluginLoadingAudit, OneFileThroughALinkedFolderLoadsOnce) {
  describedFile("p.kyp");
  Journal journal;
  ASSERT_TRUE(manager->load("p"));
  journal.events.clear();
  const std::string link = root + "link";
  ASSERT_EQ(::symlink(root.c_str(), link.c_str()), 0);
  const bool loadedAgain = manager->load(link + "/p.kyp");
  KyPluginInfo* const byLinkPath = manager->getPluginForPath(link + "/p.kyp");
  ::unlink(link.c_str());
  EXPECT_FALSE(loadedAgain);
  EXPECT_TRUE(journal.events.empty());
  EXPECT_EQ(loaded(), Names{"p"});
  EXPECT_EQ(manager->getPluginForName("p")->getUseCount(), 1);
  EXPECT_EQ(byLinkPath, nullptr);
  EXPECT_TRUE(manager->unload("p"));
  EXPECT_FALSE(KyTest::libraryMapped(root + "p.kyp"));
}

// Uses counted per dependency entry and given back per entry; a plug-in asked for by name
// that others need loses only its explicit use to unloadAll while a listener keeps them.
TEST_F(PluginLoadingAudit, UseCountsFollowEveryEntryAndUnloadAllPassesOnce) {
  describedFile("A.kyp", "dep B 1.0.0.0\ndep B 1.0.0.0\n");
  describedFile("B.kyp");
  ASSERT_TRUE(manager->load("B"));
  ASSERT_TRUE(manager->load("A"));
  EXPECT_EQ(manager->getPluginForName("B")->getUseCount(), 3);

  struct Keeper : KyPluginSystem::KyPluginManagerListener {
    bool onAboutToUninitialize(const KyPluginInfo&) override { return false; }
  };
  {
    Keeper keeper;
    manager->unloadAll();
    EXPECT_EQ(loaded(), (Names{"A", "B"}));
    EXPECT_EQ(manager->getPluginForName("A")->getUseCount(), 1);
    EXPECT_EQ(manager->getPluginForName("B")->getUseCount(), 2) << "its explicit use is gone";
  }
  EXPECT_TRUE(manager->unload("A"));
  EXPECT_TRUE(loaded().empty()) << "B went with its last dependent";

  ASSERT_TRUE(manager->load("B"));
  ASSERT_TRUE(manager->load("A"));
  manager->unloadAll();
  EXPECT_TRUE(loaded().empty());
  EXPECT_FALSE(manager->isLoaded("B"));
}

// The records a host gets are writable: dependencies added to loaded plug-ins may close a
// cycle, and the order queries must still end, each plug-in listed once.
TEST_F(PluginLoadingAudit, QueriesEndOnACycleAddedToLoadedRecords) {
  describedFile("a.kyp");
  describedFile("b.kyp");
  manager->load(Names{"a", "b"});
  KyPluginInfo* a = manager->getPluginForName("a");
  KyPluginInfo* b = manager->getPluginForName("b");
  ASSERT_TRUE(a && b);
  const KyPluginSystem::KyDependency onA("a", Ky::KyVersion("1.0.0.0")), onB("b", Ky::KyVersion("1.0.0.0"));
  a->addDependency(onB);
  b->addDependency(onA);
  b->addDependency(onA);
  const auto names = [](const Ky::KyArray<KyPluginInfo*>& list) {
    Names out;
    for (const KyPluginInfo* p : list) out.push_back(p->getName());
    return out;
  };
  EXPECT_EQ(names(manager->getQueue()), (Names{"b", "a"}));
  EXPECT_EQ(names(manager->getDependencyPlugins(a)), (Names{"b", "a"}));
  EXPECT_EQ(names(manager->getProvidedPlugins(b)), (Names{"b", "a"}));
  EXPECT_EQ(names(manager->getProvidedPlugins(a)), (Names{"a"}));
  a->removeDependency(onB);
  b->removeDependency(onA);
  manager->unloadAll();
  EXPECT_TRUE(loaded().empty());
}

// A dependency entry added to a loaded record was never counted: unloading that record gives
// nothing back, and a plug-in held by its name stays.
TEST_F(PluginLoadingAudit, AnEntryAddedAfterLoadingGivesNothingBack) {
  describedFile("a.kyp");
  describedFile("d.kyp");
  manager->load(Names{"a", "d"});
  manager->getPluginForName("a")->addDependency(KyPluginSystem::KyDependency("d", Ky::KyVersion("1.0.0.0")));
  EXPECT_TRUE(manager->unload("a"));
  ASSERT_EQ(loaded(), Names{"d"});
  EXPECT_EQ(manager->getPluginForName("d")->getUseCount(), 1);
}

}  // namespace plugin_loading_audit
