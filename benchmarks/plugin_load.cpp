// Loading a plug-in with two dependencies through the manager and unloading it, against the
// bare loader work on the same three files (open, four symbol lookups, close). The manager's
// dependency check opens each dependency twice by design. BM_LoadRatio reports the ratio.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>

#include "KyPlatform/KyLog.h"
#include "KyPluginSystem/KyPluginManager.h"

namespace {

// A temporary plug-in folder, registered with the manager when it is built and deleted when it is
// destroyed.
struct Scene {
  std::string dir;
  Scene() {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/kyplugin_bench.XXXXXX";
    dir = mkdtemp(pattern);
    for (const char* name : {"top", "left", "right"}) {
      // One fixture is copied to three separate files, because the loader would treat repeated
      // opens of a single file as one library.
      std::ifstream in(std::string(KY_PLUGIN_FIXTURE_DIR) + "/described.kyp", std::ios::binary);
      std::ofstream(dir + "/" + name + ".kyp", std::ios::binary) << in.rdbuf();
    }
    std::ofstream(dir + "/top.desc") << "dep left 2020.0.0.0\ndep right 2020.0.0.0\n";
    std::ofstream(dir + "/left.desc") << "";
    std::ofstream(dir + "/right.desc") << "";
    Ky::LogSetLevel(Ky::KY_LOG_WARN);
    KyPluginSystem::KyPluginManager::instance()->addPluginSearchDir(dir + "/");
  }
  ~Scene() {
    // The quotes keep the path a single shell word. A failed removal is ignored.
    const std::string command = "rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0) return;
  }
};

// Built on the first call and kept until the program exits. The benchmarks call it before their
// loops so that copying files is not timed.
Scene& scene() {
  static Scene s;
  return s;
}

// Needs scene() to have run, since that registers the folder in which "top" is found.
void managerRound() {
  auto* manager = KyPluginSystem::KyPluginManager::instance();
  benchmark::DoNotOptimize(manager->load("top"));
  benchmark::DoNotOptimize(manager->unload("top"));
}

void loaderRound() {
  for (const char* name : {"top", "left", "right"}) {
    // The path contains a slash, so dlopen skips its library search. RTLD_NOW resolves symbols
    // during the open, inside the timed part, and RTLD_LOCAL keeps the equally named exports of
    // the three copies apart.
    void* h = dlopen((scene().dir + "/" + name + ".kyp").c_str(), RTLD_NOW | RTLD_LOCAL);
    for (const char* symbol : {"GetPluginInfo", "InitializePlugin", "UninitializePlugin", "GetPluginBuildInfo"})
      benchmark::DoNotOptimize(dlsym(h, symbol));
    dlclose(h);
  }
}

void BM_ManagerLoadUnload(benchmark::State& state) {
  scene();
  for (auto _ : state) managerRound();
}

void BM_LoaderOnly(benchmark::State& state) {
  scene();
  for (auto _ : state) loaderRound();
}

void BM_LoadRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  scene();
  double managed = 0, bare = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    managerRound();
    const auto t1 = Clock::now();
    loaderRound();
    const auto t2 = Clock::now();
    managed += std::chrono::duration<double>(t1 - t0).count();
    bare += std::chrono::duration<double>(t2 - t1).count();
  }
  // A round of each is timed in turn, so 3 ms managed against 2 ms bare reads as 1.5.
  state.counters["manager_over_loader"] = bare > 0 ? managed / bare : 0;
}

BENCHMARK(BM_ManagerLoadUnload);
BENCHMARK(BM_LoaderOnly);
BENCHMARK(BM_LoadRatio);

}  // namespace
