/*
 * Exercises the plug-in manager singleton without loading a plug-in: its two lists of search
 * directories, its listeners, its pool of objects and its end at process exit. The tests in this
 * process share one manager, so each puts back what it changed by resetting the directories,
 * taking its objects out of the pool and letting its listeners go out of scope. Checks that need a
 * manager not yet made, or one already destroyed, run in a child process, which reports through
 * its exit code and stderr.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KyPlatform/KyLog.h"
#include "KyPluginManagerTestAccess.h"
#include "KyPluginSystem/KyPluginManager.h"
#include "KyTestSupport.h"
#include "SharedLibraryRegistry.h"

namespace {

using KyPluginSystem::KyPluginManager;
using KyPluginSystem::KyPluginManagerListener;
using KyPluginSystem::KyPluginManagerTestAccess;
using KyPluginSystem::KyPluginObject;

// readlink writes no terminating zero, so the string is built from the returned length, with one
// byte of the buffer held back. A failed call returns -1 and gives an empty string; rfind then
// finds nothing, npos + 1 wraps to 0 and the result is empty too. "/x/bin/tests" gives "/x/bin/".
std::string programFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string p(path, static_cast<size_t>(n > 0 ? n : 0));
  return p.substr(0, p.rfind('/') + 1);
}

// The plugins folder is a sibling of the library's folder: "/x/lib/" loses its slash, is cut after
// the previous one to "/x/", and becomes "/x/plugins/". The library folder must not be empty,
// since pop_back needs a character.
std::string pluginsFolder() {
  std::string lib = KyPluginSystem::platformLibraryFolder();  // ends in "/"
  lib.pop_back();
  return lib.substr(0, lib.rfind('/') + 1) + "plugins/";
}

std::vector<std::string> list(const Ky::KyArray<std::string>& a) { return std::vector<std::string>(a.begin(), a.end()); }

using Dirs = std::vector<std::string>;

// Runs only in the child process. Exit code 2 means the chdir failed, 1 that the directories
// differ from the expected two in this order or that some count as added, and 0 that all is as
// expected.
void firstManagerAfterChdir() {
  if (chdir("/tmp") != 0) std::exit(2);
  KyPluginManager* m = KyPluginManager::instance();
  const Dirs expected{pluginsFolder(), programFolder()};
  std::exit(list(m->getPluginSearchDirs()) == expected && m->getAddedPluginsSearchDirs().empty() ? 0 : 1);
}

TEST(KyPluginManager, TwoDefaultsEvenAfterAChdir) {
  // The "threadsafe" style runs the test binary again for the child instead of only forking, so a
  // manager made by an earlier test in this process is not inherited.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // A fresh process: the manager is made by the first instance() after the chdir.
  EXPECT_EXIT(firstManagerAfterChdir(), testing::ExitedWithCode(0), "");
}

TEST(KyPluginManager, AddAndRemoveSearchDirectories) {
  KyPluginManager* m = KyPluginManager::instance();
  m->resetPluginSearchDirs();
  const Dirs defaults = list(m->getPluginSearchDirs());
  ASSERT_EQ(defaults.size(), 2u);

  EXPECT_TRUE(m->addPluginSearchDir("/opt/extra"));
  EXPECT_FALSE(m->addPluginSearchDir("/opt/extra"));
  EXPECT_TRUE(m->addPluginSearchDir("/opt/extra/"));  // another text, another directory
  EXPECT_TRUE(m->addPluginSearchDir("/OPT/extra"));
  EXPECT_EQ(list(m->getPluginSearchDirs()), (Dirs{defaults[0], defaults[1], "/opt/extra", "/opt/extra/", "/OPT/extra"}));
  EXPECT_EQ(list(m->getAddedPluginsSearchDirs()), (Dirs{"/opt/extra", "/opt/extra/", "/OPT/extra"}));

  // Removal goes by the list of added directories: a default that was not added is refused and
  // stays in the search list.
  EXPECT_FALSE(m->removePluginSearchDir(defaults[1]));  // a default never added
  EXPECT_EQ(m->getPluginSearchDirs().size(), 5u);

  EXPECT_FALSE(m->addPluginSearchDir(defaults[1]));  // a default: the list does not grow...
  EXPECT_EQ(m->getAddedPluginsSearchDirs().back(), defaults[1]);  // ...but it counts as added
  // Once it counts as added, a default can be removed like any other directory, and it leaves the
  // search list as well: five entries become four.
  EXPECT_TRUE(m->removePluginSearchDir(defaults[1]));
  EXPECT_EQ(list(m->getPluginSearchDirs()), (Dirs{defaults[0], "/opt/extra", "/opt/extra/", "/OPT/extra"}));

  EXPECT_TRUE(m->removePluginSearchDir("/opt/extra/"));
  EXPECT_EQ(list(m->getAddedPluginsSearchDirs()), (Dirs{"/opt/extra", "/OPT/extra"}));

  // A reset also brings back a default that was removed, so the tests can begin from the same two
  // directories.
  m->resetPluginSearchDirs();
  EXPECT_EQ(list(m->getPluginSearchDirs()), defaults);
  EXPECT_TRUE(m->getAddedPluginsSearchDirs().empty());

  // Removing the added directories one by one, each named by the list itself: each removal takes
  // its own text out of both lists, whatever the first removal moved into its place.
  for (const char* dir : {"/a/", "/b/", "/c/"}) EXPECT_TRUE(m->addPluginSearchDir(dir));
  EXPECT_FALSE(m->addPluginSearchDir(defaults[0]));  // added too, a default
  while (!m->getAddedPluginsSearchDirs().empty()) {
    // Copied before the call, because the argument below names the very entry that the removal
    // takes out.
    const std::string first = m->getAddedPluginsSearchDirs().front();
    EXPECT_TRUE(m->removePluginSearchDir(m->getAddedPluginsSearchDirs().front())) << first;
    for (const std::string& dir : list(m->getPluginSearchDirs())) EXPECT_NE(dir, first);
  }
  // The loop ran four times, for the three new directories and for defaults[0], so only the
  // default that was not added is left.
  EXPECT_EQ(list(m->getPluginSearchDirs()), (Dirs{defaults[1]}));
  m->resetPluginSearchDirs();
  EXPECT_EQ(list(m->getPluginSearchDirs()), defaults);
}

// Writes each call it hears into a vector owned by the test, which must outlive it. Several
// recorders can share one vector; the tag tells them apart and the order of entries shows the
// order of the calls.
struct ListenerRecorder : KyPluginManagerListener {
  std::vector<std::string>* events;
  std::string tag;
  ListenerRecorder(std::vector<std::string>* e, std::string t) : events(e), tag(std::move(t)) {}
  // The mark added to the tag keeps a copy's events distinct from the original's, "a'" beside "a".
  ListenerRecorder(const ListenerRecorder& other) : KyPluginManagerListener(other), events(other.events), tag(other.tag + "'") {}
  void onPluginError(const std::string& file, const KyPluginSystem::KyPluginInfo*, const std::string& message) override {
    events->push_back(tag + " error " + message + " " + file);
  }
  void onObjectAdded(KyPluginObject*) override { events->push_back(tag + " added"); }
  // Looks the object up in the pool during the call, to show that listeners are told before the
  // object is taken out.
  void onRemoveObject(KyPluginObject* o) override {
    const auto& pool = KyPluginManager::instance()->getAllObjects();
    const bool listed = std::find(pool.begin(), pool.end(), o) != pool.end();
    events->push_back(tag + (listed ? " removing (listed)" : " removing (gone)"));
  }
  void onPluginsChanged() override { events->push_back(tag + " changed"); }
};

class PluginPoolTest : public KyTest::LogTest {
 protected:
  // The messages about duplicate, null and unknown objects are logged at trace level, so the tests
  // could not find them at a higher threshold.
  PluginPoolTest() { Ky::LogSetLevel(Ky::KY_LOG_TRACE); }
};

TEST_F(PluginPoolTest, ListenersAndObjects) {
  KyPluginManager* m = KyPluginManager::instance();
  std::vector<std::string> events;
  // Counts are compared with this starting value, since other listeners may already be registered.
  const size_t before = KyPluginManagerTestAccess::listenerCount(*m);
  {
    ListenerRecorder a(&events, "a");
    ListenerRecorder copy(a);  // not registered
    EXPECT_EQ(KyPluginManagerTestAccess::listenerCount(*m), before + 1);
    KyPluginManager::addListener(nullptr);
    EXPECT_EQ(KyPluginManagerTestAccess::listenerCount(*m), before + 1);

    KyPluginObject o1, o2, o3;
    m->addObject(&o1);
    m->addObject(&o2);
    m->addObject(&o3);
    m->addObject(&o2);
    EXPECT_TRUE(log.contains(Ky::KY_LOG_TRACE, "KyPluginManager::addObject(): trying to add duplicate object\n"));
    m->addObject(nullptr);
    EXPECT_TRUE(log.contains(Ky::KY_LOG_TRACE, "KyPluginManager::addObject(): trying to add nullptr object\n"));
    // Five calls gave three events: the duplicate and the null pointer are logged but not
    // announced.
    EXPECT_EQ(events, (std::vector<std::string>{"a added", "a added", "a added"}));

    events.clear();
    m->removeObject(&o2);
    EXPECT_EQ(events, (std::vector<std::string>{"a removing (listed)"}));
    EXPECT_EQ(std::vector<KyPluginObject*>(m->getAllObjects().begin(), m->getAllObjects().end()),
              (std::vector<KyPluginObject*>{&o1, &o3}));
    m->removeObject(&o2);
    EXPECT_TRUE(log.contains(Ky::KY_LOG_TRACE, "KyPluginManager::removeObject(): object not in list.\n"));
    // Clears the earlier trace lines, so that the count of zero below speaks for the null removal
    // alone.
    log.clear();
    m->removeObject(nullptr);
    EXPECT_EQ(log.count(Ky::KY_LOG_TRACE), 0u);

    KyPluginManager::addListener(&copy);
    // Adding the same listener twice registers it once, as the single "a' changed" below shows.
    KyPluginManager::addListener(&copy);
    events.clear();
    KyPluginManagerTestAccess::notifyPluginsChanged(*m);
    EXPECT_EQ(events, (std::vector<std::string>{"a changed", "a' changed"}));
    events.clear();
    KyPluginManagerTestAccess::notifyPluginError(*m, "f.kyp", "boom");
    EXPECT_EQ(events, (std::vector<std::string>{"a error boom f.kyp", "a' error boom f.kyp"}));
    EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN, "KyPluginManager - Error boom on file f.kyp.\n"));
    // The pool holds plain pointers, so the objects still in it are taken out before the scope
    // destroys them.
    m->removeObject(&o1);
    m->removeObject(&o3);
  }
  // Destroying a listener unregisters it, both the one registered on construction and the copy
  // added by hand.
  EXPECT_EQ(KyPluginManagerTestAccess::listenerCount(*m), before);
}

void afterTheManager() {
  std::fprintf(stderr, "instance after exit: %s\n", KyPluginManager::instance() ? "alive" : "null");
  struct Late : KyPluginManagerListener {};
  Late late;  // does nothing without a manager
}

void exitWithTwoPooledObjects() {
  // Registered before the manager exists, so it runs after the manager's destruction.
  std::atexit(afterTheManager);
  // Built before the instance() call below and therefore destroyed after the manager, as statics
  // go in reverse order. Both are still in the pool when the manager ends, which gives the count
  // of 2 in its message.
  static KyPluginObject a, b;
  KyPluginManager::instance()->addObject(&a);
  KyPluginManager::instance()->addObject(&b);
  std::exit(0);
}

TEST(KyPluginManager, EndOfProcess) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The pattern also fixes the order: the manager's message about leftover objects must come
  // before the exit handler's line, with any other output between them.
  EXPECT_EXIT(exitWithTwoPooledObjects(), testing::ExitedWithCode(0),
      "There are 2 objects left in the plugin manager's object pool.\n(.|\n)*instance after exit: null");
}

}  // namespace
