// One world step (ZandsStep and ZandWorldIntegrate) of 256 independent pendulum chains of 8
// bodies on ball-and-sockets, on 1, 2 and all threads (tbb::global_control), with the
// point-force (0) and the Schur-complement (1) coupling. WorldStepScaling reports the ratios
// t1/t2 and t1/tall of one run as counters.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "frame/KyFrameServices.h"
#include "Ky/parts/KyPart.h"
#include "KyPlatform/KyTimer.h"
#include "ZanPool.h"
#include "ZandBody.h"
#include "ZandWorld.h"
#include "ZandWorldStep.h"
#include "ZandcPointJoints.h"
#include "ZandsBodyDynamics.h"
#include "ZandsConstraintFrames.h"

namespace {

constexpr double kH = 1.0 / 60.0;
constexpr int kChains = 256;
constexpr int kLinks = 8;

class Scene {
 public:
  explicit Scene(int32_t coupling, int chains = kChains, int links = kLinks) : world(ZandWorldCreate()) {
    ZandWorldSetServices(world, Ky::getFrameServices());  // the frame's pool, as in a universe
    ZandWorldSetPartitionCouplingMethod(world, coupling);
    world->coupling->multithreaded = 1;
    ZandWorldSetGravity(world, 0.0, -9.81, 0.0);
    for (int c = 0; c < chains; ++c) {
      const double x0 = 3.0 * (c % 16), z0 = 3.0 * (c / 16);
      const double angle = 0.2 + 0.001 * c;
      ZandBody* previous = nullptr;
      for (int i = 0; i < links; ++i) {
        ZandBody* b = ZandBodyCreate();
        const double pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0,
                                 x0 + std::sin(angle) * (i + 1), -std::cos(angle) * (i + 1), z0, 1};
        ZandBodySetTransform(b, pose);
        const double tensor[9] = {0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1};
        ZandsBodySetInertiaTensor(&b->solver, tensor);
        ZandWorldInsertBody(world, b);
        ZandBodyWake(b, 0);
        bodies.push_back(b);
        ZandBaseConstraint* joint = ZandBallAndSocketCreate(&world->constraintPool);
        joint->world = world;
        ++world->constraintRecordCount;
        ZandConstraintSetBodies(joint, b, previous);
        const double px = x0 + std::sin(angle) * i, py = -std::cos(angle) * i;
        ZandConstraintSetAttachmentPosition(joint, 0, px, py, z0);
        ZandConstraintSetAttachmentPosition(joint, 1, px, py, z0);
        ZandWorldInsertConstraint(joint);
        joints.push_back(joint);
        previous = b;
      }
    }
  }
  ~Scene() {
    for (ZandBaseConstraint* j : joints) ZandConstraintDestroy(j);
    for (ZandBody* b : bodies) {
      ZandWorldRemoveBody(b);
      ZanPoolFree(Ky::KyPart::_getBodyPool(), b);
    }
    ZandWorldDestroy(world);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  void step() {
    ZandsStep(world, kH);
    ZandWorldIntegrate(world);
  }

  ZandWorld* world;
  std::vector<ZandBody*> bodies;
  std::vector<ZandBaseConstraint*> joints;
};

int allThreads() { return static_cast<int>(tbb::info::default_concurrency()); }

// Args: coupling, threads (0: all).
void WorldStep(benchmark::State& state) {
  const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1)) : allThreads();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
  Ky::KyFrame::instance();
  Scene scene(static_cast<int32_t>(state.range(0)));
  for (int i = 0; i < 5; ++i) scene.step();
  for (auto _ : state) scene.step();
  state.counters["threads"] = threads;
  state.counters["partitions"] = scene.world->partitionOutput.partitionCount;
}
BENCHMARK(WorldStep)
    ->ArgsProduct({{0, 1}, {1, 2, 0}})
    ->ArgNames({"coupling", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Seconds per step at a thread count, over `steps` steps of a warmed-up scene.
double timePerStep(int32_t coupling, int threads, int steps) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
  Scene scene(coupling);
  for (int i = 0; i < 5; ++i) scene.step();
  Ky::KyTimer timer(true);
  for (int i = 0; i < steps; ++i) scene.step();
  return timer.stop() / steps;
}

void WorldStepScaling(benchmark::State& state) {
  const int32_t coupling = static_cast<int32_t>(state.range(0));
  Ky::KyFrame::instance();
  double t1 = 0.0, t2 = 0.0, tall = 0.0;
  for (auto _ : state) {
    t1 = timePerStep(coupling, 1, 20);
    t2 = timePerStep(coupling, 2, 20);
    tall = timePerStep(coupling, allThreads(), 20);
  }
  state.counters["t1_ms"] = t1 * 1e3;
  state.counters["t1/t2"] = t1 / t2;
  state.counters["t1/tall"] = t1 / tall;
  state.counters["all_threads"] = allThreads();
}
BENCHMARK(WorldStepScaling)->Arg(0)->Arg(1)->ArgNames({"coupling"})->Iterations(1)->Unit(benchmark::kMillisecond);

// Seconds per step of a warmed-up scene on the frame's pool, over `steps` steps.
double perStep(Scene& scene, int steps) {
  // A pool of another size takes some steps to settle: its threads join, each island's records
  // and bodies move to the core that now keeps them.
  for (int i = 0; i < 20; ++i) scene.step();
  Ky::KyTimer timer(true);
  for (int i = 0; i < steps; ++i) scene.step();
  return timer.stop() / steps;
}

// Args: threads, chains. The counters give each phase's milliseconds per step (a pass whose
// partitions are each carried from rows to results in one unit counts whole as "solve").
void ChainIslands(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  Ky::KyFrame::instance()->setMaxThreadCount(threads);
  Scene scene(0, static_cast<int>(state.range(1)), 30);
  for (int i = 0; i < 5; ++i) scene.step();
  // Milliseconds per step in each phase, summed over the run.
  double phases[7] = {};
  for (auto _ : state) {
    ZandsStep(scene.world, kH);
    Ky::KyTimer timer(true);
    ZandWorldIntegrate(scene.world);
    const ZandWorld* w = scene.world;
    const double step[7] = {w->preparationTime, w->partitioningTime, w->orderingTime, w->preProcessTime,
                            w->solveTime,       w->postProcessTime,  timer.stop() * 1e3};
    for (int i = 0; i < 7; ++i) phases[i] += step[i];
  }
  const char* names[7] = {"prepare", "partition", "order", "pre", "solve", "post", "integrate"};
  const double steps = static_cast<double>(state.iterations());
  for (int i = 0; i < 7; ++i) state.counters[names[i]] = phases[i] / steps;
  state.counters["threads"] = threads;
}
BENCHMARK(ChainIslands)
    ->ArgsProduct({{1, 2, 4, 8}, {200}})
    ->Args({1, 1})
    ->Args({1, 10})
    ->Args({1, 50})
    ->Args({1, 100})
    ->Args({1, 400})
    ->ArgNames({"threads", "chains"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Speed-up of 8 threads over 1, and one thread's step over 200 single-chain steps: 200 chains of
// 30 links (200 islands), direct solver, the thread count set on the frame. The machine may be
// shared, and a neighbour slows the memory of some stretches of time, not others: each round
// times the three runs back to back, and the figures are the medians of the rounds' own ratios.
// The best times of any round are reported beside them.
void ChainIslandsScaling(benchmark::State& state) {
  constexpr int kRounds = 15;
  std::vector<double> speedUps, overSingles;
  double single = 1e30, t1 = 1e30, t8 = 1e30;
  for (auto _ : state) {
    Scene one(0, 1, 30), many(0, 200, 30);
    for (int round = 0; round < kRounds; ++round) {
      Ky::KyFrame::instance()->setMaxThreadCount(1);
      const double s = perStep(one, 100);
      const double a = perStep(many, 20);
      Ky::KyFrame::instance()->setMaxThreadCount(8);
      const double b = perStep(many, 20);
      speedUps.push_back(a / b);
      overSingles.push_back(a / (200.0 * s));
      single = std::min(single, s);
      t1 = std::min(t1, a);
      t8 = std::min(t8, b);
    }
  }
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["single_chain_us"] = single * 1e6;
  state.counters["t1_ms"] = t1 * 1e3;
  state.counters["t8_ms"] = t8 * 1e3;
  state.counters["t1/t8"] = median(speedUps);
  state.counters["t1/(200*single)"] = median(overSingles);
}
BENCHMARK(ChainIslandsScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

// The machine's own ceiling for the figure above: the speed-up of 8 threads over 1, through the
// frame's pool, of a walk reading one value per cache line of 256 MB, far beyond the caches. A
// step whose records stream from memory scales no better than this.
void MemoryStreamScaling(benchmark::State& state) {
  std::vector<double> data(size_t{32} << 20, 1.0);
  auto perWalk = [&data](int threads) {
    Ky::KyFrame::instance()->setMaxThreadCount(threads);
    const double* values = data.data();
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
      Ky::KyTimer timer(true);
      Ky::KyFrame::instance()->getThreadPool()->run([values, &data] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, data.size(), size_t{1} << 16),
                          [values](const tbb::blocked_range<size_t>& r) {
                            double sum[4] = {};
                            for (size_t i = r.begin(); i + 24 < r.end(); i += 32)
                              for (int k = 0; k < 4; ++k) sum[k] += values[i + 8 * k];
                            benchmark::DoNotOptimize(sum);
                          });
      });
      best = std::min(best, timer.stop());
    }
    return best;
  };
  double t1 = 0.0, t8 = 0.0;
  for (auto _ : state) {
    t1 = perWalk(1);
    t8 = perWalk(8);
  }
  state.counters["t1_ms"] = t1 * 1e3;
  state.counters["t8_ms"] = t8 * 1e3;
  state.counters["t1/t8"] = t1 / t8;
}
BENCHMARK(MemoryStreamScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
