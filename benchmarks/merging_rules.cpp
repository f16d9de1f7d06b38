// Automatic merging: the dynamics-solve phase of 100 stacks of 5 boxes on the ground once the
// stacks have merged into one body each, against the same scene with automatic merging off.
//
// Counters: "ms_solve_merged" and "ms_solve_unmerged" are the mean dynamics-solve times of one
// step (universe timing 3); "merged_over_unmerged" their ratio in the same run (expected at most
// 0.5: a merged stack is one body with the ground contacts only); "linked" the links made.
#include <benchmark/benchmark.h>

#include <vector>

#include "Ky/KyBox.h"
#include "Ky/KyCollisionGeometry.h"
#include "Ky/KyFrame.h"
#include "Ky/KyPart.h"
#include "Ky/KyUniverse.h"
#include "KyPlatform/KyLog.h"

namespace {

constexpr int kStacks = 100;
constexpr int kHeight = 5;
constexpr int kSettleSteps = 60;
constexpr int kMeasuredSteps = 30;

struct StackScene {
  Ky::KyFrame* frame = nullptr;
  Ky::KyUniverse* universe = nullptr;
  std::vector<Ky::KyPart*> boxes;

  explicit StackScene(bool autoMerge) {
    Ky::KyFrame::release();
    frame = Ky::KyFrame::instance();
    frame->setTimeStep(1.0 / 60.0);
    universe = new Ky::KyUniverse();
    frame->addUniverse(universe);
    universe->setEarthGravity();
    // Awake throughout: the comparison is of solving, not of sleeping.
    universe->setAutoSleep(false);
    auto* ground = new Ky::KyPart(1.0);
    ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(100.0, 100.0, 1.0)));
    ground->setControl(Ky::KyPart::kStatic);
    ground->setPosition(0.0, 0.0, -0.5);
    universe->addPart(ground);
    for (int s = 0; s < kStacks; ++s) {
      const double x = -45.0 + 9.0 * (s % 10), y = -45.0 + 9.0 * (s / 10);
      for (int k = 0; k < kHeight; ++k) {
        auto* box = new Ky::KyPart(1.0);
        box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 1.0)));
        box->setPosition(x, y, 0.5 + k);
        box->enableAutoMerge(autoMerge);
        universe->addPart(box);
        boxes.push_back(box);
      }
    }
    for (int i = 0; i < kSettleSteps; ++i) frame->step();
  }
  ~StackScene() { Ky::KyFrame::release(); }

  // Mean dynamics-solve milliseconds of one step.
  double solve() {
    double total = 0.0;
    for (int i = 0; i < kMeasuredSteps; ++i) {
      frame->step();
      total += universe->getUniverseTimings()[3];
    }
    return total / kMeasuredSteps;
  }
  size_t links() const {
    size_t n = 0;
    for (const Ky::KyPart* box : boxes) n += box->getMergeLinks().size();
    return n / 2;
  }
};

void BM_AutoMergedStacksAgainstFree(benchmark::State& state) {
  Ky::LogSetLevel(Ky::KY_LOG_ERROR);
  double merged = 0.0, unmerged = 0.0;
  size_t linked = 0;
  for (auto _ : state) {
    {
      StackScene scene(true);
      merged += scene.solve();
      linked = scene.links();
    }
    {
      StackScene scene(false);
      unmerged += scene.solve();
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_solve_merged"] = merged / n;
  state.counters["ms_solve_unmerged"] = unmerged / n;
  state.counters["merged_over_unmerged"] = merged / unmerged;
  state.counters["linked"] = static_cast<double>(linked);
}
BENCHMARK(BM_AutoMergedStacksAgainstFree)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

