// Plug-in folders as a host meets them: broken and odd files beside good ones, awkward paths,
// repeated requests and listeners that act while they are told.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <KyPlatform/KyPlatform.h>

#include "KyPluginSystem/KyPluginManager.h"
#include "KyPluginSystem/KySharedLibrary.h"
#include "KyPipeRescue.h"
#include "KyTestSupport.h"

namespace plugin_host {

using KyPluginSystem::KyPluginInfo;
using KyPluginSystem::KyPluginManager;
using Names = std::vector<std::string>;

inline void copyBytes(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

struct ErrorCounter : KyPluginSystem::KyPluginManagerListener {
  Names errors;
  void onPluginError(const std::string& file, const KyPluginInfo*, const std::string&) override {
    errors.push_back(file);
  }
};

class PluginHost : public KyTest::LogTest {
 protected:
  void SetUp() override {
    KyPluginManager::reset();
    manager = KyPluginManager::instance();
    char pattern[] = "/tmp/kyplughost.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = std::string(pattern) + "/";
    KyPluginManager::addListener(&errors);
  }
  void TearDown() override {
    KyPluginManager::reset();
    KyPlatform::Filesystem::remove(KyPlatform::Directory(root));
  }
  // A copy of the described plug-in (an empty description: no dependencies) at `path`.
  static void plugin(const std::string& path) {
    copyBytes(std::string(KY_PLUGIN_FIXTURE_DIR) + "/described.kyp", path);
    std::ofstream(path.substr(0, path.rfind('.')) + ".desc");
  }
  Names loaded() const {
    Names names;
    for (const KyPluginInfo* p : manager->getPlugins()) names.push_back(p->getName());
    return names;
  }

  KyPluginManager* manager = nullptr;
  std::string root;
  ErrorCounter errors;
};

TEST_F(PluginHost, AMessyFolderLoadsWhatItCanAndReportsTheRest) {
  const std::string d = root + "plug ins 'x' \xc3\xa9/";
  ASSERT_TRUE(KyPlatform::Filesystem::create(KyPlatform::Directory(d)));
  plugin(d + "good.kyp");
  plugin(d + "with space.kyp");
  plugin(d + "\xc3\xa9t\xc3\xa9.kyp");
  plugin(d + "upper.KYP");                            // another extension: passed over
  std::ofstream(d + "text.kyp") << "not a library";   // reported
  std::ofstream(d + "empty.kyp");                     // reported
  ASSERT_EQ(::mkdir((d + "folder.kyp").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((d + "nowhere.kyp").c_str(), (d + "dangling.kyp").c_str()), 0);
  ASSERT_EQ(::symlink((d + "loop.kyp").c_str(), (d + "loop.kyp").c_str()), 0);
  copyBytes(std::string(KY_PLUGIN_FIXTURE_DIR) + "/noinit.kyp", d + "noentry.kyp");
  copyBytes(std::string(KY_PLUGIN_FIXTURE_DIR) + "/debug.kyp", d + "otherbuild.kyp");
  ASSERT_TRUE(manager->addPluginSearchDir(d));

  manager->loadAllKyp();
  EXPECT_EQ(loaded(), (Names{"good", "with space", "\xc3\xa9t\xc3\xa9"}));
  Names reported = errors.errors;
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (Names{d + "empty.kyp", d + "noentry.kyp", d + "otherbuild.kyp", d + "text.kyp"}));

  // A second walk changes nothing and reports the broken ones again, not the loaded ones.
  errors.errors.clear();
  manager->loadAllKyp();
  EXPECT_EQ(loaded(), (Names{"good", "with space", "\xc3\xa9t\xc3\xa9"}));
  EXPECT_EQ(errors.errors.size(), 4u);
  for (const KyPluginInfo* p : manager->getPlugins()) EXPECT_EQ(p->getUseCount(), 0) << p->getName();
}

// A named pipe called like a plug-in (one a tool left in a plug-in folder) is no library: a
// request by name, a look at its information, the folder walk and the plain library loader all
// report it at once instead of waiting for a writer that never comes.
TEST_F(PluginHost, APipeNamedLikeAPluginIsReportedWithoutWaiting) {
  plugin(root + "good.kyp");
  const std::string pipe = root + "pipe.kyp";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_TRUE(manager->addPluginSearchDir(root));

  const KyTest::PipeRescue rescue(pipe);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(manager->load("pipe"));
  EXPECT_TRUE(manager->loadInfo("pipe", "", ".kyp").getName().empty());
  manager->loadAllKyp();
  {
    testing::internal::CaptureStderr();
    const KyPluginSystem::LoadSharedLibrary library(pipe);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(library.module, nullptr);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 2.0);
  EXPECT_EQ(loaded(), (Names{"good"}));
  EXPECT_EQ(errors.errors, (Names{pipe, pipe})) << "the request and the walk";
  EXPECT_FALSE(manager->isLoaded("pipe"));
}

TEST_F(PluginHost, RepeatedRequestsKeepOneRecord) {
  const std::string a = root + "a dir/";
  const std::string b = root + "b dir/";
  ASSERT_EQ(::mkdir(a.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(b.c_str(), 0700), 0);
  plugin(a + "same.kyp");
  plugin(b + "same.kyp");
  manager->addPluginSearchDir(a);

  EXPECT_TRUE(manager->load("same"));
  EXPECT_FALSE(manager->load("same.kyp")) << "the name answered for carries no extension";
  EXPECT_FALSE(manager->load(b + "same.kyp")) << "a second library of that name is refused";
  EXPECT_FALSE(manager->load(a + "../a dir/./same.kyp"));
  ASSERT_EQ(loaded(), Names{"same"});
  EXPECT_EQ(manager->getPlugins()[0]->getPath(), a + "same.kyp");
  EXPECT_EQ(manager->getPluginForPath(a + "x/../same.kyp"), manager->getPlugins()[0]);
  EXPECT_EQ(manager->getPluginForPath(b + "same.kyp"), nullptr);
  EXPECT_TRUE(errors.errors.empty());

  // Asked for twice, given back once.
  EXPECT_TRUE(manager->unload("same"));
  EXPECT_TRUE(loaded().empty());
  manager->load(b + "same.kyp");
  ASSERT_EQ(loaded(), Names{"same"});
  EXPECT_EQ(manager->getPlugins()[0]->getPath(), b + "same.kyp") << "the other copy may load now";
}

TEST_F(PluginHost, AnEmptySearchDirectoryNamesNoFolder) {
  const std::string work = root + "work/";
  ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((work + "sub").c_str(), 0700), 0);
  plugin(work + "planted.kyp");
  plugin(work + "sub/deeper.kyp");
  const KyPlatform::Directory saved(KyPlatform::Directory::CURRENT_DIRECTORY);
  ASSERT_TRUE(KyPlatform::Filesystem::changeCurrentDirectory(KyPlatform::Directory(work)));

  // What a host gets from an unset setting.
  EXPECT_TRUE(manager->addPluginSearchDir(""));
  EXPECT_FALSE(manager->load("planted"));
  EXPECT_EQ(manager->loadInfo("planted").getName(), "");
  manager->addPluginSearchDir("sub");  // relative: counts from the current directory, as written
  manager->loadAllKyp();
  EXPECT_EQ(loaded(), Names{"deeper"});
  // Named as a path, the current directory is what the call says.
  EXPECT_FALSE(manager->load("./planted.kyp")) << "a path request answers false";
  EXPECT_EQ(loaded(), (Names{"deeper", "planted"}));
  EXPECT_TRUE(KyPlatform::Filesystem::changeCurrentDirectory(saved));
}

// A listener that unloads everything each time it hears of a change.
struct Unloader : KyPluginSystem::KyPluginManagerListener {
  int changes = 0;
  void onPluginsChanged() override {
    ++changes;
    KyPluginManager::instance()->unloadAll();
  }
};

// A listener that, being told, removes itself and the next one.
struct Leaver : KyPluginSystem::KyPluginManagerListener {
  KyPluginSystem::KyPluginManagerListener* other = nullptr;
  int calls = 0;
  void onPluginsChanged() override {
    ++calls;
    KyPluginManager::removeListener(this);
    if (other) KyPluginManager::removeListener(other);
  }
};

TEST_F(PluginHost, ListenersMayChangeThePluginsAndTheListWhileTold) {
  const std::string d = root + "d/";
  ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
  for (const char* name : {"p", "q", "r"}) plugin(d + name + ".kyp");
  manager->addPluginSearchDir(d);
  {
    Unloader unloader;
    manager->loadAllKyp();
    EXPECT_TRUE(loaded().empty());
    EXPECT_GE(unloader.changes, 3);
    manager->load(Names{"p", "q"});
    EXPECT_TRUE(loaded().empty());
  }
  Leaver first, second;
  first.other = &second;
  ASSERT_TRUE(manager->load("r"));
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 0) << "removed before its turn";
  EXPECT_TRUE(manager->unload("r"));
  EXPECT_EQ(first.calls, 1);
}

}  // namespace plugin_host
