// Collision rules among 2,000 geometries: the collision phase's rule step after one part-part
// rule change against a full re-application of every rule to every geometry (ratio as a counter;
// the change re-evaluates only the two parts' geometries).
#include <benchmark/benchmark.h>

#include <vector>

#include "Ky/KyBox.h"
#include "Ky/KyCollisionGeometry.h"
#include "Ky/KyCollisionRule.h"
#include "Ky/KyFrame.h"
#include "Ky/KyPart.h"
#include "Ky/KyUniverse.h"

namespace {

constexpr int kGeometries = 2000;
constexpr int kRuleStepTiming = 19;  // the universe's sub-phase index of the rule step

struct Scene {
  Ky::KyUniverse* universe = nullptr;
  std::vector<Ky::KyPart*> parts;

  Scene() {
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
  ~Scene() { Ky::KyFrame::release(); }
  double ruleStepMs() const { return universe->getUniverseTimings()[kRuleStepTiming]; }
};

void BM_RuleStepOneChangeVersusReapplyAll(benchmark::State& state) {
  Scene scene;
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
  state.counters["ratio"] = reapply > 0.0 ? oneChange / reapply : 0.0;
}
BENCHMARK(BM_RuleStepOneChangeVersusReapplyAll)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
