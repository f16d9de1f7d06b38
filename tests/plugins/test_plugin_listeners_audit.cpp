// Listeners that act while they are told: leaving the list, clearing every plug-in from an
// error report, or unloading the very plug-in the manager is busy with.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <KyPlatform/KyPlatform.h>

#include "KyPluginSystem/KyPluginManager.h"
#include "KyTestSupport.h"
#include "PluginFolderFixture.h"

namespace plugin_listeners_audit {

using KyPluginSystem::KyPluginInfo;
using KyPluginSystem::KyPluginManager;
using KyPluginSystem::KyPluginManagerListener;
using Names = std::vector<std::string>;

// Counts what it hears; an optional action runs on each change or error.
struct Counter : KyPluginManagerListener {
  int changes = 0;
  int errors = 0;
  int aboutToInit = 0;
  int aboutToUninit = 0;
  std::function<void()> onChange;
  std::function<void(const std::string&)> onError;
  std::function<void(const KyPluginInfo&)> onUninit;
  void onPluginsChanged() override {
    ++changes;
    if (onChange) onChange();
  }
  void onPluginError(const std::string&, const KyPluginInfo*, const std::string& message) override {
    ++errors;
    if (onError) onError(message);
  }
  bool onAboutToInitialize(const KyPluginInfo&) override {
    ++aboutToInit;
    return true;
  }
  bool onAboutToUninitialize(const KyPluginInfo& info) override {
    ++aboutToUninit;
    if (onUninit) onUninit(info);
    return true;
  }
};

class PluginListenersAudit : public KyTest::PluginFolderTest {};

// A listener that leaves while it is told must not cost the next one its call, in every kind
// of notification; one that joins while told hears the next notification, not this one.
TEST_F(PluginListenersAudit, LeavingOrJoiningWhileToldSkipsNoOtherListener) {
  described("p");
  Counter first, second, third;
  Counter* late = nullptr;
  first.onChange = [&] { KyPluginManager::removeListener(&first); };
  ASSERT_TRUE(manager->load("p"));
  EXPECT_EQ(first.changes, 1);
  EXPECT_EQ(second.changes, 1) << "skipped because the one before it left";
  EXPECT_EQ(third.changes, 1);

  // Leaving from the question before an unload.
  KyPluginManager::addListener(&first);
  first.onChange = nullptr;
  first.onUninit = [&](const KyPluginInfo&) { KyPluginManager::removeListener(&first); };
  EXPECT_TRUE(manager->unload("p"));
  EXPECT_EQ(second.aboutToUninit, 1);
  EXPECT_EQ(third.aboutToUninit, 1);

  // Joining while told: heard from the next notification on.
  KyPluginManager::addListener(&first);
  first.onUninit = nullptr;
  Counter joiner;
  KyPluginManager::removeListener(&joiner);
  late = &joiner;
  first.onChange = [&] { KyPluginManager::addListener(late); };
  ASSERT_TRUE(manager->load("p"));
  EXPECT_EQ(joiner.changes, 0);
  first.onChange = nullptr;
  EXPECT_TRUE(manager->unload("p"));
  EXPECT_EQ(joiner.changes, 1);
  EXPECT_EQ(second.changes, 4);
}

// A listener that answers a failed dependency by unloading everything: the rollback of the
// dependencies loaded for the failing plug-in finds them gone and must not touch them again.
TEST_F(PluginListenersAudit, ClearingEverythingFromAnErrorReportDuringARollback) {
  described("A", "dep B 1.0.0.0\ndep D 1.0.0.0\n");
  described("B");
  Counter clearer;
  clearer.onError = [&](const std::string&) { manager->unloadAll(); };
  EXPECT_FALSE(manager->load("A"));
  EXPECT_EQ(clearer.errors, 1);
  EXPECT_EQ(clearer.aboutToUninit, 1) << "B is asked about once, by the clearing listener";
  EXPECT_TRUE(loaded().empty());
  for (const char* name : {"A", "B"}) EXPECT_FALSE(manager->isLoaded(name)) << name;
  clearer.onError = nullptr;
  described("D");
  EXPECT_TRUE(manager->load("A"));
  EXPECT_EQ(loaded(), (Names{"A", "B", "D"}));
}

// A listener that answers a failed UninitializePlugin by asking for the unload again: the
// request comes while the first unload is under way and is refused; the plug-in stays loaded
// and whole, and a later request takes it out.
TEST_F(PluginListenersAudit, UnloadingAgainFromTheFailureReport) {
  described("u", "uninit fail once\n");
  ASSERT_TRUE(manager->load("u"));
  Counter retrier, after;
  int retries = 0;
  bool retried = true;
  retrier.onError = [&](const std::string&) {
    ++retries;
    retried = manager->unload("u");
  };
  EXPECT_FALSE(manager->unload("u"));
  EXPECT_EQ(retries, 1);
  EXPECT_FALSE(retried);
  EXPECT_EQ(after.errors, 1);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN, "KyPluginManager - Error Problem calling UninitializePlugin function on file " +
                                                root + "u.kyp.\n"));
  ASSERT_EQ(loaded(), (Names{"u"}));
  EXPECT_EQ(manager->getPluginForName("u")->getUseCount(), 1);
  retrier.onError = nullptr;
  EXPECT_TRUE(manager->unload("u"));
  EXPECT_TRUE(loaded().empty());
  EXPECT_FALSE(manager->isLoaded("u"));
}

// A listener that, asked about an unload, unloads everything itself: the plug-in goes once,
// its UninitializePlugin runs once.
TEST_F(PluginListenersAudit, UnloadingEverythingFromTheQuestionBeforeAnUnload) {
  described("X", "dep Y 1.0.0.0\n");
  described("Y");
  ASSERT_TRUE(manager->load("X"));
  Counter eager;
  eager.onUninit = [&](const KyPluginInfo&) {
    eager.onUninit = nullptr;
    manager->unloadAll();
  };
  EXPECT_TRUE(manager->unload("X"));
  EXPECT_TRUE(loaded().empty());
  int uninitX = 0;
  for (const std::string& line : log.texts(Ky::KY_LOG_INFO))
    if (line.rfind("X: UninitializePlugin", 0) == 0) ++uninitX;
  EXPECT_EQ(uninitX, 1);
  EXPECT_FALSE(manager->isLoaded("X"));
  EXPECT_FALSE(manager->isLoaded("Y"));
}

}  // namespace plugin_listeners_audit
