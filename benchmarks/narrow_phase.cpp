// The bridge's narrow phase over 10,000 touching box-box pairs with null functors: serially and
// on 1, 2 and all threads.
//
// Counters: "ns_per_pair" is one updateContacts divided by the pairs. BM_NarrowPhaseCompare runs
// every mode in the same run and reports "t1_over_t2", "t1_over_tall" (threaded speed-ups) and
// "threaded1_over_serial" (the cost of the threaded machinery on one thread), plus "table_calls"
// and "heap_news": memory-table allocations and global operator new calls of warm steps (both
// should be 0 once pools are doubled, units built and the pair max fits).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "Ky/contacts/KyBridge.h"
#include "Ky/contacts/KyCollisionDetection.h"
#include "Ky/frame/KyFrame.h"
#include "frame/KyFrameServices.h"
#include "KyBenchAllocationCount.h"
#include "KyCountingNew.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "KyPlatform/CPU.h"
#include "ZancModel.h"
#include "ZancPrimitives.h"
#include "ZancSpace.h"
#include "ZandWorld.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPairs = 10000;
constexpr double kDt = 1.0 / 60.0;

// Pairs of unit boxes, 0.9 apart, on a grid 3 apart.
struct Scene {
  ZancGeometry* box = nullptr;
  ZancSpace* space = nullptr;
  ZandWorld* world = nullptr;
  Ky::KyBridge* bridge = nullptr;
  std::vector<ZancModel*> models;
  std::vector<std::array<double, 16>> transforms;
  double zero[3] = {0, 0, 0};

  Scene() {
    KyCollisionDetection_INCREF();
    box = reinterpret_cast<ZancGeometry*>(ZancBoxCreate(1, 1, 1));
    space = ZancAxisSortCreate(7, 2 * kPairs + 16, 4 * kPairs);
    space->setAABBFunction(ZancModelGetStepAABB);
    space->services = Ky::getFrameServices();  // the frame's pool, as in a universe
    space->setBoundingSphereFunction(ZancModelGetBoundingSphere);
    space->beginChanges();
    world = ZandWorldCreate();
    ZandWorldSetServices(world, Ky::getFrameServices());
    bridge = new Ky::KyBridge(space, world, 1025);
    bridge->setCollisionPairsMaxCount(4 * kPairs);
    bridge->setResponseCount(6);
    transforms.resize(2 * kPairs);
    const int side = 100;
    for (int k = 0; k < 2 * kPairs; ++k) {
      std::array<double, 16>& t = transforms[static_cast<size_t>(k)];
      t.fill(0.0);
      t[0] = t[5] = t[10] = t[15] = 1.0;
      const int p = k / 2;
      t[12] = 3.0 * (p % side);
      t[13] = 3.0 * (p / side);
      t[14] = (k % 2) * 0.9;
      ZancModel* m = ZancModelCreate(box);
      m->transform = t.data();
      m->linearVelocity = m->angularVelocity = m->linearAcceleration = zero;
      m->responseIds.push_back(0);
      ZancSpaceInsertModel(space, m);
      models.push_back(m);
    }
  }
  ~Scene() {
    delete bridge;
    for (ZancModel* m : models) {
      ZancSpaceRemoveModel(m);
      ZancModelDestroy(m);
    }
    ZancSpaceDestroy(space);
    ZandWorldDestroy(world);
    gZancGeometryTypeTable->destroy[box->typeId](box);
    KyCollisionDetection_DECREF();
  }
  // One step; returns the seconds of updateContacts alone.
  double step() {
    for (ZancModel* m : models) ZancSpacePathUpdateModel(m, 0.0, 1);
    const auto start = Clock::now();
    bridge->updateContacts(kDt);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

// threads 0: serial; otherwise the threaded pass on that many threads.
void configure(Scene& scene, int threads) {
  scene.bridge->setMultithreaded(threads > 0);
  Ky::KyFrame::instance()->setMaxThreadCount(threads > 0 ? threads : 1);
}

int allThreads() { return std::max(1, static_cast<int>(KyPlatform::CPU::getCoreCount())); }

void BM_NarrowPhase(benchmark::State& state) {
  Ky::LogSetLevel(Ky::KY_LOG_ERROR);
  Scene scene;
  const int threads = state.range(0) < 0 ? allThreads() : static_cast<int>(state.range(0));
  configure(scene, threads);
  for (int k = 0; k < 3; ++k) scene.step();
  double seconds = 0.0;
  for (auto _ : state) {
    const double s = scene.step();
    seconds += s;
    state.SetIterationTime(s);
  }
  state.counters["ns_per_pair"] = 1e9 * seconds / (static_cast<double>(state.iterations()) * kPairs);
  state.counters["threads"] = threads;
  state.counters["touching"] = scene.bridge->getTouchingPairCount();
}
BENCHMARK(BM_NarrowPhase)->Arg(0)->Arg(1)->Arg(2)->Arg(-1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NarrowPhaseCompare(benchmark::State& state) {
  Ky::LogSetLevel(Ky::KY_LOG_ERROR);
  Scene scene;
  const int all = allThreads();
  const int modes[4] = {0, 1, 2, all};
  double seconds[4] = {0, 0, 0, 0};
  uint64_t tableCalls = 0, heapNews = 0;
  for (auto _ : state) {
    for (int m = 0; m < 4; ++m) {
      configure(scene, modes[m]);
      for (int k = 0; k < 2; ++k) scene.step();  // warm: units built, pools sized
      KyBench::CreateCallCount creates;
      const size_t newsBefore = KyTest::heapAllocationCount();
      for (int k = 0; k < 5; ++k) seconds[m] += scene.step();
      heapNews += KyTest::heapAllocationCount() - newsBefore;
      tableCalls += creates.stop();
    }
  }
  const double steps = 5.0 * static_cast<double>(state.iterations());
  state.counters["ns_per_pair_serial"] = 1e9 * seconds[0] / (steps * kPairs);
  state.counters["ns_per_pair_t1"] = 1e9 * seconds[1] / (steps * kPairs);
  state.counters["ns_per_pair_t2"] = 1e9 * seconds[2] / (steps * kPairs);
  state.counters["ns_per_pair_tall"] = 1e9 * seconds[3] / (steps * kPairs);
  state.counters["t1_over_t2"] = seconds[1] / seconds[2];
  state.counters["t1_over_tall"] = seconds[1] / seconds[3];
  state.counters["threaded1_over_serial"] = seconds[1] / seconds[0];
  state.counters["threads_all"] = all;
  state.counters["table_calls"] = static_cast<double>(tableCalls);
  state.counters["heap_news"] = static_cast<double>(heapNews);
}
BENCHMARK(BM_NarrowPhaseCompare)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
