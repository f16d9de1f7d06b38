/*
 * Drives the plug-in manager against real libraries in a temporary folder and checks what it
 * finds, loads, reports and unloads. Most plug-ins are copies of one library whose behaviour comes
 * from a .desc file beside it, so a test writes its dependencies, versions and failures as text.
 * Results are read from three places: the manager's own lists, the listener events in the
 * recorder, and the log, where the plug-ins' entry points leave their calls. SetUp resets the
 * manager for each test, and search directories count in the order they are added.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "KyPluginManagerTestAccess.h"
#include "KyPluginSystem/KyPluginManager.h"
#include "KyTestSupport.h"

namespace {

using KyPluginSystem::KyPluginInfo;
using KyPluginSystem::KyPluginManager;
using KyPluginSystem::KyPluginManagerTestAccess;
using Names = std::vector<std::string>;

std::string fixture(const char* name) { return std::string(KY_PLUGIN_FIXTURE_DIR) + "/" + name; }

void copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

// The temporary stream closes at the end of the statement, so the text is on disk before the
// manager looks. An existing file is replaced.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Records what the listeners hear.
struct Recorder : KyPluginSystem::KyPluginManagerListener {
  std::vector<std::string> events;
  std::function<void(const KyPluginInfo&)> beforeUninitialize;
  void onPluginError(const std::string& file, const KyPluginInfo* info, const std::string& message) override {
    // The ending tells whether the manager had a record to hand over: " record A" if so, " null"
    // if the failure came before there was one.
    events.push_back("error [" + message + "] " + file + (info ? " record " + info->getName() : " null"));
  }
  // Agrees to each unload and records no event, so the expected lists hold only errors and
  // changes.
  bool onAboutToUninitialize(const KyPluginInfo& info) override {
    if (beforeUninitialize) beforeUninitialize(info);
    return true;
  }
  void onPluginsChanged() override { events.push_back("changed"); }
  size_t count(const std::string& prefix) const {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                             [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
  }
};

class PluginLoading : public KyTest::LogTest {
 protected:
  // The pointer is fetched after the reset, so it belongs to the new manager. mkdtemp writes the
  // final name into its argument, which is why the pattern is a writable array.
  void SetUp() override {
    KyPluginManager::reset();
    manager = KyPluginManager::instance();
    char pattern[] = "/tmp/kyplugins.XXXXXX";
    root = mkdtemp(pattern);
    KyPluginManager::addListener(&recorder);
  }
  void TearDown() override {
    // Done before the folder goes and while the recorder, a member of the fixture, still exists.
    KyPluginManager::reset();
    std::string command = "rm -rf '" + root + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << root;
  }

  std::string folder(const std::string& name) {
    const std::string dir = root + "/" + name;
    mkdir(dir.c_str(), 0700);
    return dir;
  }
  // A copy of the described plug-in named `file` in `dir`, with its description.
  std::string plugin(const std::string& dir, const std::string& file, const std::string& desc = "") {
    const std::string path = dir + "/" + file;
    copyFile(fixture("described.kyp"), path);
    // Only the last ending is cut: "bar.KYP" gets "bar.desc".
    const size_t dot = file.rfind('.');
    writeFile(dir + "/" + (dot == std::string::npos ? file : file.substr(0, dot)) + ".desc", desc);
    return path;
  }
  // The manager is given the path with a trailing slash; the caller gets it without one, ready for
  // joining with "/name".
  std::string searchDir(const std::string& name) {
    const std::string dir = folder(name);
    manager->addPluginSearchDir(dir + "/");
    return dir;
  }
  Names loaded() const {
    Names names;
    for (const KyPluginInfo* p : manager->getPlugins()) names.push_back(p->getName());
    return names;
  }
  static Names names(const Ky::KyArray<KyPluginInfo*>& list) {
    Names out;
    for (const KyPluginInfo* p : list) out.push_back(p->getName());
    return out;
  }
  // The plug-ins' entry-point calls, in order, as "name: Entry".
  Names calls(const std::string& entry) const {
    // The leading ": " keeps the entry points apart: a search for InitializePlugin does not pick
    // up "B: UninitializePlugin". The text before the first colon is the plug-in's name.
    Names out;
    for (const std::string& line : log.texts(Ky::KY_LOG_INFO))
      if (line.find(": " + entry) != std::string::npos) out.push_back(line.substr(0, line.find(':')));
    return out;
  }

  KyPluginManager* manager = nullptr;
  std::string root;
  Recorder recorder;
};

TEST_F(PluginLoading, ResolutionOrder) {
  const std::string d1 = searchDir("d1");
  const std::string d2 = searchDir("d2");
  writeFile(d1 + "/foo", "");
  writeFile(d1 + "/foo.kyp", "");
  writeFile(d2 + "/foo.kyp", "");
  writeFile(d2 + "/a", "");
  writeFile(d1 + "/a.kyp", "");
  mkdir((d1 + "/dir.kyp").c_str(), 0700);
  // The exact name is tried in all directories before the ending is added. So "foo" finds d1/foo
  // rather than d1/foo.kyp, and "a" finds d2/a although d1, which comes first, has a.kyp. A
  // directory called dir.kyp does not count as a file.
  EXPECT_EQ(KyPluginManagerTestAccess::findPluginFile(*manager, "foo"), d1 + "/foo");
  EXPECT_EQ(KyPluginManagerTestAccess::findPluginFile(*manager, "foo.kyp"), d1 + "/foo.kyp");
  EXPECT_EQ(KyPluginManagerTestAccess::findPluginFile(*manager, "a"), d2 + "/a");
  EXPECT_EQ(KyPluginManagerTestAccess::findPluginFile(*manager, "dir"), "");
  EXPECT_EQ(KyPluginManagerTestAccess::findPluginFile(*manager, ""), "");
  EXPECT_EQ(KyPluginManagerTestAccess::findDirectory(*manager, "nowhere"), "");
  mkdir((d2 + "/sub").c_str(), 0700);
  EXPECT_EQ(KyPluginManagerTestAccess::findDirectory(*manager, "sub"), d2 + "/sub/");
}

TEST_F(PluginLoading, BareNamesNeverComeFromTheCurrentDirectory) {
  const std::string here = folder("here");
  plugin(here, "foo.kyp");
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(here.c_str()), 0);
  // The checks up to the return to the saved directory are EXPECT, not ASSERT: leaving early would
  // strand the later tests in a folder that TearDown removes.
  EXPECT_FALSE(manager->load("foo"));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN, "KyPluginManager - Error cannot find plugin file: foo\n"));
  EXPECT_FALSE(manager->load("./foo.kyp"));  // by path: loads, but names no plug-in
  EXPECT_EQ(loaded(), (Names{"foo"}));
  ASSERT_EQ(chdir(saved), 0);

  const std::string d1 = searchDir("d1");
  plugin(d1, "bar.KYP");
  // The file is found by its exact name and loads as "bar"; the answer is false because no plug-in
  // is called "bar.KYP".
  EXPECT_FALSE(manager->load("bar.KYP"));
  EXPECT_EQ(loaded(), (Names{"bar", "foo"}));
}

TEST_F(PluginLoading, Queries) {
  const std::string d = searchDir("d");
  plugin(d, "alpha.kyp");
  plugin(d, "gamma.kyp");
  plugin(d, "beta.kyp", "dep gamma 2020.0.0.0\ndep alpha 2020.0.0.0\n");
  EXPECT_TRUE(manager->load("beta"));
  // Dependencies are initialised in the order beta lists them, not by name, and beta comes last.
  // The queue below also puts beta last but has alpha before gamma.
  EXPECT_EQ(calls("InitializePlugin"), (Names{"gamma", "alpha", "beta"}));
  EXPECT_EQ(loaded(), (Names{"alpha", "beta", "gamma"}));
  EXPECT_EQ(names(manager->getQueue()), (Names{"alpha", "gamma", "beta"}));
  KyPluginInfo* alpha = manager->getPluginForName("alpha");
  KyPluginInfo* beta = manager->getPluginForName("beta");
  KyPluginInfo* gamma = manager->getPluginForName("gamma");
  // Both queries include the plug-in asked about: last among its dependencies, first among those
  // that depend on it.
  EXPECT_EQ(names(manager->getDependencyPlugins(beta)), (Names{"gamma", "alpha", "beta"}));
  EXPECT_EQ(names(manager->getProvidedPlugins(alpha)), (Names{"alpha", "beta"}));
  EXPECT_EQ(names(manager->getProvidedPlugins(gamma)), (Names{"gamma", "beta"}));
  EXPECT_EQ(names(manager->getProvidedPlugins(beta)), (Names{"beta"}));
  EXPECT_EQ(manager->getPluginForName("Alpha"), nullptr);
  EXPECT_EQ(manager->getPluginForPath(d + "/./alpha.kyp"), alpha);
  EXPECT_EQ(alpha->getUseCount(), 1);  // beta depends on it
  EXPECT_EQ(beta->getUseCount(), 1);   // asked for by name

  plugin(d, "net.kyp");
  EXPECT_FALSE(manager->isLoaded("net.tools"));
  ASSERT_TRUE(manager->load("net"));
  // Compared as a file name, without directory and ending, so "net.tools" and "/elsewhere/net.kyp"
  // both come down to "net".
  EXPECT_TRUE(manager->isLoaded("net.tools"));
  EXPECT_TRUE(manager->isLoaded("/elsewhere/net.kyp"));
  EXPECT_FALSE(manager->isLoaded(""));

  plugin(d, "info.kyp", "version 3.1.0.0\n");
  log.clear();
  const KyPluginInfo info = manager->loadInfo("info");
  EXPECT_EQ(info.getName(), "info");
  EXPECT_EQ(info.getVersion().toString(), "3.1.0.0");
  // One loadInfo asks the plug-in to describe itself twice; the log was cleared above so that only
  // these calls count.
  EXPECT_EQ(calls("GetPluginInfo"), (Names{"info", "info"}));
  EXPECT_FALSE(manager->isLoaded("info"));  // the table as it was
  EXPECT_EQ(manager->loadInfo("nothing").getName(), "");
  EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN, "KyPluginManager:loadInfo - Error cannot find plugin file: nothing\n"));
}

TEST_F(PluginLoading, UnloadingAChainGoesDependentFirst) {
  const std::string d = searchDir("d");
  plugin(d, "X.kyp", "dep Y 2020.0.0.0\n");
  plugin(d, "Y.kyp", "dep Z 2020.0.0.0\n");
  plugin(d, "Z.kyp");
  ASSERT_TRUE(manager->load("X"));
  recorder.events.clear();
  // Y and Z were loaded only as dependencies, so each goes once its last dependent has gone. The
  // whole chain makes a single change event.
  EXPECT_TRUE(manager->unload("X"));
  EXPECT_EQ(calls("UninitializePlugin"), (Names{"X", "Y", "Z"}));
  EXPECT_EQ(recorder.events, (Names{"changed"}));
  EXPECT_TRUE(loaded().empty());
  EXPECT_FALSE(manager->isLoaded("Z"));
}

TEST_F(PluginLoading, DiamondLoadsTheSharedDependencyOnce) {
  const std::string d = searchDir("d");
  plugin(d, "A.kyp", "dep B 2020.0.0.0\ndep D 2020.0.0.0\n");
  plugin(d, "B.kyp", "dep D 2020.0.0.0\n");
  plugin(d, "D.kyp");
  ASSERT_TRUE(manager->load("A"));
  // A asks for B first, and B needs D, so D is initialised before both. A's own request for D then
  // only adds a use, giving 2.
  EXPECT_EQ(calls("InitializePlugin"), (Names{"D", "B", "A"}));
  EXPECT_EQ(manager->getPluginForName("D")->getUseCount(), 2);
  EXPECT_FALSE(manager->unload("D"));  // needed
  manager->unloadAll();
  EXPECT_TRUE(loaded().empty());
}

TEST_F(PluginLoading, AMissingDependencyRollsBack) {
  const std::string d = searchDir("d");
  plugin(d, "A.kyp", "dep B 2020.0.0.0\ndep D 1.2.0.0\n");
  plugin(d, "B.kyp");
  bool aOpenWhileBWent = false;
  recorder.beforeUninitialize = [&](const KyPluginInfo& info) {
    // Asked while B is being rolled back: A must still count as loaded then, so it is let go only
    // after the dependencies loaded for it.
    if (info.getName() == "B") aOpenWhileBWent = manager->isLoaded("A");
  };
  EXPECT_FALSE(manager->load("A"));
  EXPECT_EQ(calls("UninitializePlugin"), (Names{"B"}));
  EXPECT_TRUE(aOpenWhileBWent);
  EXPECT_EQ(recorder.count("error [Could not find dependent plugin D 1.2.0.0.] " + d + "/A.kyp record A"), 1u);
  EXPECT_TRUE(loaded().empty());
  EXPECT_FALSE(manager->isLoaded("A"));
  EXPECT_FALSE(manager->isLoaded("B"));
}

TEST_F(PluginLoading, CyclesAreReportedAndLoadNothing) {
  const std::string d = searchDir("d");
  plugin(d, "A.kyp", "dep B 2020.0.0.0\n");
  plugin(d, "B.kyp", "dep A 2020.0.0.0\n");
  plugin(d, "S.kyp", "dep S 2020.0.0.0\n");
  EXPECT_FALSE(manager->load("A"));
  // The circle shows when B asks for A, which is still being loaded. The report therefore carries
  // B's file and record but names A, and A adds no second error of its own.
  EXPECT_EQ(recorder.events, (Names{"error [Circular dependency detected with A] " + d + "/B.kyp record B"}));
  EXPECT_TRUE(loaded().empty());
  EXPECT_FALSE(manager->isLoaded("A"));
  EXPECT_FALSE(manager->isLoaded("B"));
  recorder.events.clear();
  EXPECT_FALSE(manager->load("S"));
  EXPECT_EQ(recorder.events, (Names{"error [Circular dependency detected with S] " + d + "/S.kyp record S"}));
}

TEST_F(PluginLoading, IncompatibleVersionsAreReported) {
  const std::string d = searchDir("d");
  plugin(d, "lib.kyp", "version 1.0.0.0\n");
  plugin(d, "user.kyp", "dep lib 2.0.0.0\n");
  EXPECT_FALSE(manager->load("user"));
  EXPECT_EQ(recorder.count("error [lib 1.0.0.0 is not compatible. Expected version 2.0.0.0] " + d + "/user.kyp"), 1u);
  // The first refusal met lib while it was not loaded; now it is, and the same check must refuse
  // it again without taking lib away.
  ASSERT_TRUE(manager->load("lib"));
  recorder.events.clear();
  EXPECT_FALSE(manager->load("user"));
  EXPECT_EQ(recorder.count("error [lib 1.0.0.0 is not compatible. Expected version 2.0.0.0]"), 1u);
  EXPECT_EQ(loaded(), (Names{"lib"}));
}

TEST_F(PluginLoading, ListIsSortedByteWise) {
  const std::string d = searchDir("d");
  for (const char* name : {"beta", "Alpha", "alpha2", "Zed", "alpha", "abc", "ab"}) plugin(d, std::string(name) + ".kyp");
  manager->load(Names{"beta", "Alpha", "alpha2", "Zed", "alpha", "abc", "ab"});
  // Capitals sort before small letters, and a name sorts before a longer one that begins with it.
  // Seven loads in one request give one change.
  EXPECT_EQ(loaded(), (Names{"Alpha", "Zed", "ab", "abc", "alpha", "alpha2", "beta"}));
  EXPECT_EQ(recorder.events, (Names{"changed"}));
}

TEST_F(PluginLoading, RequestsByPathAndByName) {
  const std::string d = searchDir("d");
  const std::string path = plugin(d, "p.kyp");
  // A request by path loads the plug-in but answers false and adds no explicit use, so the count
  // stays 0. The later request by name finds it loaded, raises the count to 1 and tells the
  // listeners nothing.
  EXPECT_FALSE(manager->load(path));
  EXPECT_EQ(recorder.events, (Names{"changed"}));
  ASSERT_NE(manager->getPluginForName("p"), nullptr);
  EXPECT_EQ(manager->getPluginForName("p")->getUseCount(), 0);
  recorder.events.clear();
  EXPECT_TRUE(manager->load("p"));
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(manager->getPluginForName("p")->getUseCount(), 1);

  plugin(d, "q.kyp");
  recorder.events.clear();
  // The missing name does not stop the rest, and it reaches the listeners neither as an error nor
  // as a change.
  manager->load(Names{"missing", "q", "p"});
  EXPECT_EQ(recorder.events, (Names{"changed"}));
  EXPECT_TRUE(manager->unload("missing"));
  EXPECT_TRUE(manager->unload("Q"));  // another case: nothing to do
  EXPECT_EQ(loaded(), (Names{"p", "q"}));
}

TEST_F(PluginLoading, LoadAllTakesTheLastDirectoryFirst) {
  const std::string first = searchDir("first");
  const std::string last = searchDir("last");
  plugin(first, "a.kyp");
  plugin(last, "a.kyp");
  plugin(last, "foo.KYP");
  manager->loadAllKyp();
  // Here the directory added last wins, the reverse of a lookup by name. foo.KYP is passed over
  // because the ending is matched by case, and no explicit use is counted.
  EXPECT_EQ(loaded(), (Names{"a"}));
  EXPECT_EQ(manager->getPluginForName("a")->getPath(), last + "/a.kyp");
  EXPECT_EQ(manager->getPluginForName("a")->getUseCount(), 0);
}

TEST_F(PluginLoading, BadInput) {
  const std::string d = searchDir("d");
  writeFile(d + "/x.kyp", "not a library");
  EXPECT_FALSE(manager->load("x"));
  ASSERT_EQ(recorder.events.size(), 1u);
  // The system's own text varies, so only what stands around it is compared.
  const std::string prefix = "error [Plugin file could not be loaded : ";
  EXPECT_EQ(recorder.events[0].rfind(prefix, 0), 0u);
  EXPECT_NE(recorder.events[0].find("] " + d + "/x.kyp null"), std::string::npos);
  EXPECT_GT(recorder.events[0].find("] "), prefix.size());  // a non-empty system text
  EXPECT_TRUE(loaded().empty());
  EXPECT_FALSE(manager->isLoaded("x"));

  // A plug-in that throws while describing itself: reported, closed, and loadable once mended.
  plugin(d, "t.kyp", "info throw\n");
  recorder.events.clear();
  EXPECT_FALSE(manager->load("t"));
  EXPECT_EQ(recorder.events, (Names{"error [t cannot describe itself] " + d + "/t.kyp null"}));
  EXPECT_FALSE(manager->isLoaded("t"));
  EXPECT_EQ(manager->loadInfo("t").getName(), "");
  // Mending the description is enough: the failed attempt left nothing behind that would block a
  // new load.
  writeFile(d + "/t.desc", "");
  EXPECT_TRUE(manager->load("t"));

  plugin(d, "i.kyp", "init fail bad init\n");
  recorder.events.clear();
  log.clear();
  EXPECT_FALSE(manager->load("i"));
  EXPECT_EQ(recorder.events, (Names{"error [bad init] " + d + "/i.kyp record i"}));
  // UninitializePlugin runs even though InitializePlugin failed, so a plug-in must cope with being
  // closed after a partial start.
  EXPECT_EQ(calls("UninitializePlugin"), (Names{"i"}));
  EXPECT_FALSE(manager->isLoaded("i"));

  plugin(d, "u.kyp", "uninit fail once\n");
  ASSERT_TRUE(manager->load("u"));
  recorder.events.clear();
  // The first UninitializePlugin fails, so the unload is called off and the explicit use is still
  // counted, leaving 1.
  EXPECT_FALSE(manager->unload("u"));
  EXPECT_EQ(recorder.events, (Names{"error [Problem calling UninitializePlugin function] " + d + "/u.kyp record u"}));
  EXPECT_EQ(manager->getPluginForName("u")->getUseCount(), 1);
  // Still loaded and initialised: a later unload that succeeds takes it out.
  EXPECT_TRUE(manager->unload("u"));
  EXPECT_FALSE(manager->isLoaded("u"));
}

}  // namespace
