// Automatic merging and collision rules, both ratios in one run.
//
// BM_AutoMergedStacksAgainstFree: the dynamics-solve phase of 100 stacks of 5 boxes on the ground
// once the stacks have merged into one body each, against the same scene with automatic merging
// off. Counters: "ms_solve_merged" and "ms_solve_unmerged" are the mean dynamics-solve times of one
// step (universe timing 3); "merged_over_unmerged" their ratio in the same run (expected at most
// 0.5: a merged stack is one body with the ground contacts only); "linked" the links made.
//
// BM_RuleStepOneChangeVersusReapplyAll: among 2,000 geometries, the collision phase's rule step
// after one part-part rule change against a full re-application of every rule to every geometry.
// Counters: "one_change_ms", "reapply_all_ms" and their ratio "one_change_over_reapply_all" (expected at most 0.01: the
// change re-evaluates only the two parts' geometries).
#include <benchmark/benchmark.h>

#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/universe/KyCollisionRule.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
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

// Collision rules.

constexpr int kGeometries = 2000;
constexpr int kRuleStepTiming = 19;  // the universe's sub-phase index of the rule step

struct RuleScene {
  Ky::KyUniverse* universe = nullptr;
  std::vector<Ky::KyPart*> parts;

  RuleScene() {
    Ky::KyFrame::release();
    Ky::KyFrame* frame = Ky::KyFrame::instance();
    frame->setTimeStep(1.0 / 60.0);
    universe = new Ky::KyUniverse(kGeometries + 2, 10000, nullptr);
    frame->addUniverse(universe);
    universe->setGravity(0.0, 0.0, 0.0);
    // Static boxes on a wide grid: no pair overlaps, so the step is the rule work and the sort.
    for (int i = 0; i < kGeometries; ++i) {
      auto* part = new Ky::KyPart(1.0);
      part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 1.0)));
      part->setControl(Ky::KyPart::kStatic);
      part->setPosition(3.0 * (i % 50), 3.0 * (i / 50), 0.0);
      universe->addPart(part);
      parts.push_back(part);
    }
    // A few rules in force so that every application has rules to look through.
    for (int i = 0; i + 1 < 20; i += 2)
      universe->addCollisionRule(Ky::KyCollisionRule(parts[i], parts[i + 1], false, Ky::KyCollisionRule::PriorityPart));
    Ky::KyFrame::instance()->step();
    Ky::KyFrame::instance()->step();
  }
  ~RuleScene() { Ky::KyFrame::release(); }
  double ruleStepMs() const { return universe->getUniverseTimings()[kRuleStepTiming]; }
};

void BM_RuleStepOneChangeVersusReapplyAll(benchmark::State& state) {
  RuleScene scene;
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  double oneChange = 0.0;
  double reapply = 0.0;
  int k = 0;
  for (auto _ : state) {
    // One part-part rule among distant parts, added and removed in turn.
    Ky::KyPart* a = scene.parts[static_cast<size_t>(100 + (k % 500))];
    Ky::KyPart* b = scene.parts[static_cast<size_t>(1500 - (k % 500))];
    const unsigned id = scene.universe->addCollisionRule(Ky::KyCollisionRule(a, b, false, 0));
    frame->step();
    oneChange += scene.ruleStepMs();
    scene.universe->removeCollisionRule(id);
    frame->step();
    oneChange += scene.ruleStepMs();
    // Suspending and resuming re-applies everything at the next phase.
    for (int i = 0; i < 2; ++i) {
      scene.universe->setCollisionRulesSuspended(true);
      scene.universe->setCollisionRulesSuspended(false);
      frame->step();
      reapply += scene.ruleStepMs();
    }
    ++k;
  }
  state.counters["one_change_ms"] = oneChange / (2.0 * static_cast<double>(state.iterations()));
  state.counters["reapply_all_ms"] = reapply / (2.0 * static_cast<double>(state.iterations()));
  state.counters["one_change_over_reapply_all"] = reapply > 0.0 ? oneChange / reapply : 0.0;
}
BENCHMARK(BM_RuleStepOneChangeVersusReapplyAll)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

