// A host that loads a folder of plug-ins, unloads it and loads it again, with listeners that
// hear every step, come and go, and a plug-in reachable by a second file name.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <KyPlatform/KyPlatform.h>

#include "KyPluginSystem/KyPluginManager.h"
#include "KyTestSupport.h"
#include "PluginFolderFixture.h"

namespace plugin_host_cycles {

using KyPluginSystem::KyPluginInfo;
using KyPluginSystem::KyPluginManager;
using Names = std::vector<std::string>;

// Hears everything, in order.
struct Journal : KyPluginSystem::KyPluginManagerListener {
  Names events;
  bool refuseUninitialize = false;
  std::string refuseInitialize;  // the name refused, if any
  void onPluginError(const std::string& file, const KyPluginInfo*, const std::string&) override {
    events.push_back("error " + file.substr(file.rfind('/') + 1));
  }
  bool onAboutToInitialize(const KyPluginInfo& info) override {
    events.push_back("init? " + info.getName());
    return info.getName() != refuseInitialize;
  }
  bool onAboutToUninitialize(const KyPluginInfo& info) override {
    events.push_back("uninit? " + info.getName());
    return !refuseUninitialize;
  }
  void onPluginsChanged() override { events.push_back("changed"); }
};

class PluginHostCycles : public KyTest::PluginFolderTest {
 protected:
  // The plug-ins' entry-point calls, in order, as "name: Entry".
  Names calls() const {
    Names out;
    for (const std::string& line : log.texts(Ky::KY_LOG_INFO)) out.push_back(line.substr(0, line.size() - 1));
    return out;
  }
};

TEST_F(PluginHostCycles, AFolderLoadsUnloadsAndLoadsAgainFromAFreshLibrary) {
  described("base");
  described("user", "dep base 1.0.0.0\n");
  KyTest::copyBytes(KyTest::pluginFixture("debug.kyp"), root + "otherbuild.kyp");
  std::ofstream(root + "broken.kyp") << "\x7f" "ELF but not really";
  KyTest::copyBytes(KyTest::pluginFixture("nobuildinfo.kyp"), root + "plainlib.kyp");
  ASSERT_EQ(::symlink((root + "loop.kyp").c_str(), (root + "loop.kyp").c_str()), 0);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Journal journal;
    log.clear();
    manager->load(Names{"user", "otherbuild", "broken", "plainlib", "loop"});
    EXPECT_EQ(loaded(), (Names{"base", "user"}));
    // Asked about before its dependency loads, initialised after it; one change for the request.
    EXPECT_EQ(journal.events, (Names{"init? user", "init? base", "error otherbuild.kyp", "error broken.kyp",
                                     "error plainlib.kyp", "changed"}));
    Names inits;
    for (const std::string& c : calls())
      if (c.find("InitializePlugin") != std::string::npos) inits.push_back(c);
    EXPECT_EQ(inits, (Names{"base: InitializePlugin", "user: InitializePlugin"}));
    EXPECT_EQ(manager->getPluginForName("base")->getUseCount(), 1);
    EXPECT_EQ(manager->getPluginForName("user")->getUseCount(), 1);
    for (const char* name : {"base", "user"}) EXPECT_TRUE(KyTest::libraryMapped(root + name + ".kyp")) << name;
    for (const char* name : {"otherbuild", "plainlib"}) EXPECT_FALSE(KyTest::libraryMapped(root + name + ".kyp")) << name;

    // The dependency is still needed: asking it to go only drops its explicit use.
    journal.events.clear();
    log.clear();
    EXPECT_FALSE(manager->unload("base"));
    EXPECT_TRUE(journal.events.empty());
    EXPECT_TRUE(manager->unload("user"));
    EXPECT_EQ(journal.events, (Names{"uninit? user", "uninit? base", "changed"}));
    EXPECT_EQ(calls(), (Names{"user: UninitializePlugin", "base: UninitializePlugin"}));
    EXPECT_TRUE(loaded().empty());
    for (const char* name : {"base", "user"}) EXPECT_FALSE(KyTest::libraryMapped(root + name + ".kyp")) << name;
  }
}

TEST_F(PluginHostCycles, ListenersThatGoAwayAreNeverCalledAgain) {
  described("p");
  described("q");
  Journal staying;
  {
    Journal leaving;
    ASSERT_TRUE(manager->load("p"));
    EXPECT_EQ(leaving.events, (Names{"init? p", "changed"}));
  }
  // The departed listener's memory is gone: only the remaining one hears the rest.
  ASSERT_TRUE(manager->load("q"));
  EXPECT_TRUE(manager->unload("p"));
  EXPECT_EQ(staying.events, (Names{"init? p", "changed", "init? q", "changed", "uninit? p", "changed"}));

  // A refusing listener keeps the plug-in; once it leaves, the unload goes through.
  {
    Journal keeper;
    keeper.refuseUninitialize = true;
    EXPECT_FALSE(manager->unload("q"));
    EXPECT_EQ(loaded(), Names{"q"});
    EXPECT_EQ(manager->getPluginForName("q")->getUseCount(), 1);
  }
  EXPECT_TRUE(manager->unload("q"));
  EXPECT_TRUE(loaded().empty());
  EXPECT_FALSE(KyTest::libraryMapped(root + "q.kyp"));
}

TEST_F(PluginHostCycles, ARefusedDependencyLeavesNothingLoadedUntilTheRefusalGoes) {
  described("base");
  described("user", "dep base 1.0.0.0\n");
  {
    Journal refuser;
    refuser.refuseInitialize = "base";
    EXPECT_FALSE(manager->load("user"));
    EXPECT_EQ(refuser.events, (Names{"init? user", "init? base"}));
    EXPECT_TRUE(loaded().empty());
    for (const char* name : {"base", "user"}) {
      EXPECT_FALSE(manager->isLoaded(name)) << name;
      EXPECT_FALSE(KyTest::libraryMapped(root + name + ".kyp")) << name;
    }
  }
  Journal journal;
  EXPECT_TRUE(manager->load("user"));
  EXPECT_EQ(loaded(), (Names{"base", "user"}));
  EXPECT_EQ(journal.events, (Names{"init? user", "init? base", "changed"}));
}

TEST_F(PluginHostCycles, AnUnreadableFileIsReportedAndTheWalkGoesOn) {
  described("readable");
  described("locked");
  ASSERT_EQ(::chmod((root + "locked.kyp").c_str(), 0), 0);
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  // Root reads any file: the walk runs in a child as an unprivileged user, whose exit code
  // says what it saw (bit 0: "readable" loaded, bit 1: "locked" reported, bit 2: "locked" loaded).
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    Journal journal;
    manager->loadAllKyp();
    int seen = manager->getPluginForName("readable") ? 1 : 0;
    for (const std::string& e : journal.events)
      if (e == "error locked.kyp") seen |= 2;
    if (manager->getPluginForName("locked")) seen |= 4;
    ::_exit(seen);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "no unprivileged user to walk as";
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST_F(PluginHostCycles, ADottedNameLoadsBesideItsPrefix) {
  for (const char* name : {"net", "net.tools", "net.tools.extra"}) described(name);
  Journal journal;
  // Each order: the outcome may not hang on which one came first.
  for (const Names& order : {Names{"net", "net.tools", "net.tools.extra"}, Names{"net.tools.extra", "net.tools", "net"}}) {
    for (const std::string& name : order) EXPECT_TRUE(manager->load(name)) << name;
    EXPECT_EQ(loaded(), (Names{"net", "net.tools", "net.tools.extra"}));
    journal.events.clear();
    for (const std::string& name : order) EXPECT_TRUE(manager->load(name)) << "loaded already: " << name;
    EXPECT_TRUE(journal.events.empty()) << "nothing new was loaded";
    manager->unloadAll();
    EXPECT_TRUE(loaded().empty());
  }
  for (const std::string& e : journal.events) EXPECT_EQ(e.rfind("error", 0), std::string::npos) << e;
}

TEST_F(PluginHostCycles, TheSameLibraryUnderASecondNameLoadsAndUnloadsApart) {
  KyTest::copyBytes(KyTest::pluginFixture("good.kyp"), root + "good.kyp");
  ASSERT_EQ(::symlink((root + "good.kyp").c_str(), (root + "alias.kyp").c_str()), 0);
  Journal journal;
  manager->loadAllKyp();
  EXPECT_EQ(loaded(), (Names{"alias", "good"}));
  EXPECT_TRUE(journal.events.size() >= 2u);
  for (const std::string& e : journal.events) EXPECT_EQ(e.rfind("error", 0), std::string::npos) << e;

  // The loader shares one image between the two names: it stays while either is loaded.
  EXPECT_TRUE(manager->unload("good"));
  EXPECT_EQ(loaded(), Names{"alias"});
  EXPECT_TRUE(KyTest::libraryMapped(root + "good.kyp"));
  EXPECT_TRUE(manager->unload("alias"));
  EXPECT_TRUE(loaded().empty());
  EXPECT_FALSE(KyTest::libraryMapped(root + "good.kyp"));

  // And loads again afterwards, by either name.
  EXPECT_TRUE(manager->load("alias"));
  EXPECT_TRUE(manager->load("good"));
  EXPECT_EQ(loaded(), (Names{"alias", "good"}));
}

}  // namespace plugin_host_cycles
