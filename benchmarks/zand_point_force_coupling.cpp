// The point-force coupling over many small and a few large partitions, on the calling thread and
// on the frame's pool; and the cost of a timeline guard while recording is off.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyTimeline.h"
#include "PointForceCoupling.h"
#include "ZandcRowView.h"
#include "ZandsBodyDynamics.h"
#include "ZandsConstraints.h"

namespace {

// Times the point-force coupling on synthetic chain partitions, and the cost of creating an
// interval guard while recording is off. ChainScene lays out its bodies, counts and body tables
// once, in its constructor. prepare() then resets the bodies, sets up the frames and fills in
// their rows, and work() runs the coupling on the result. The benchmark calls prepare() with the
// clock paused before each timed work(), so no iteration starts from the state the previous one
// left.
constexpr double kNone = 1.7976931348623157e308;

// `partitions` chains of `chain` bodies: every body rests on the ground (one row) and is held to
// the next one by two bilateral rows.
class ChainScene {
 public:
  ChainScene(int partitions, int chain) : chain_(chain), coupling_(&ZanMemoryAPI) {
    const int count = partitions * chain;
    // The vector gets its final size before any address is taken: pointers_ and the body tables
    // hold raw pointers into it, which a later growth would leave dangling.
    bodies_.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) pointers_.push_back(&bodies_[static_cast<size_t>(i)]);
    for (int p = 0; p < partitions; ++p) {
      starts_.push_back(p * chain);
      bodyCounts_.push_back(chain);
      // One ground constraint per body and one link per neighbouring pair, so chain + (chain - 1)
      // constraints and chain + 2 * (chain - 1) rows. 67 bodies give 133 constraints and 199 rows;
      // a single body gives 1 and 1.
      constraintCounts_.push_back(2 * chain - 1);
      rows_.push_back(3 * chain - 2);
      entries_.emplace_back();
      for (int k = 0; k < chain; ++k) entries_.back().push_back({pointers_[static_cast<size_t>(p * chain + k)], k});
      // The table is ordered by body address, while k keeps each body's index within its
      // partition.
      std::sort(entries_.back().begin(), entries_.back().end(),
                [](const ZandsBodyTableEntry& a, const ZandsBodyTableEntry& b) { return a.body < b.body; });
    }
    // Filled once every entry list is complete, because the tables point into the lists' storage
    // and a push_back could move it.
    for (auto& e : entries_) tables_.push_back({static_cast<int32_t>(e.size()), e.data()});
    ignore_.assign(static_cast<size_t>(partitions), 0);
  }
  // Runs before the members are destroyed, so the bodies and tables the frames were given still
  // exist here.
  ~ChainScene() { coupling_.destroyFrames(); }

  void step(bool threaded) {
    prepare();
    coupling_.work(threaded);
  }

  // Bodies at rest under gravity, frames set up and rows built: what the world does before work.
  void prepare() {
    for (size_t i = 0; i < bodies_.size(); ++i) {
      ZandsBody* b = &bodies_[i];
      ZandsBodyInit(b);
      // Masses cycle through 1.00 to 1.06 and the sideways forces below through 0 to 0.4, so
      // neighbouring bodies differ and the links have work to do.
      b->mass = 1.0 + 0.01 * static_cast<double>(i % 7);
      b->inverseMass = 1.0 / b->mass;
      const double tensor[9] = {0.4, 0, 0, 0, 0.4, 0, 0, 0, 0.4};
      ZandsBodySetInertiaTensor(b, tensor);
      b->externalForce[1] = -9.81 * b->mass;
      b->externalForce[0] = 0.1 * static_cast<double>(i % 5);
    }
    const int32_t n = static_cast<int32_t>(starts_.size());
    coupling_.setupFrames(0, n, constraintCounts_.data(), bodyCounts_.data(), rows_.data(), pointers_.data(),
                          starts_.data(), nullptr, 0, ignore_.data(), false, nullptr);
    // Six values per row, the linear part first. linkB is linkA negated, so the two link rows
    // measure relative motion and read zero when both bodies move alike.
    static const double up[6] = {0, 1, 0, 0, 0, 0};
    static const double linkA[12] = {0, 1, 0, 0, 0, 0.2, 1, 0, 0, 0, 0.1, 0};
    static const double linkB[12] = {0, -1, 0, 0, 0, -0.2, -1, 0, 0, 0, -0.1, 0};
    for (int32_t p = 0; p < n; ++p) {
      StepperData* frame = coupling_.activeFrames[static_cast<size_t>(p)];
      frame->parameters.timeStep = 1.0 / 60.0;
      frame->iterationBudget = 0;
      ZandsConstraints* c = frame->constraints;
      ZandsConstraintsClear(c, rows_[static_cast<size_t>(p)], constraintCounts_[static_cast<size_t>(p)],
                            bodyCounts_[static_cast<size_t>(p)]);
      // The table is attached only while this partition's rows are added, and detached after the
      // loop.
      c->bodyTable = &tables_[static_cast<size_t>(p)];
      for (int k = 0; k < chain_; ++k) {
        ZandsBody* body = pointers_[static_cast<size_t>(starts_[static_cast<size_t>(p)] + k)];
        // A lower bound of 0 lets the ground push but not pull; the link rows below are unbounded
        // both ways.
        add(c, 1, {const_cast<double*>(up)}, {body}, 0.0, kNone);
        // The last body has no successor. body + 1 is the next link because a chain's bodies are
        // adjacent in bodies_.
        if (k + 1 < chain_)
          add(c, 2, {const_cast<double*>(linkA), const_cast<double*>(linkB)}, {body, body + 1}, -kNone, kNone);
      }
      c->bodyTable = nullptr;
    }
  }

  void work(bool threaded) { coupling_.work(threaded); }

 private:
  // Writes the bounds of n rows from the current rowCount on, then hands the rows over as one
  // constraint. Both lists must have the same length, at most six, since k from the second loop
  // stands for both.
  static void add(ZandsConstraints* c, int32_t n, std::initializer_list<double*> jacobians,
                  std::initializer_list<ZandsBody*> bodies, double lower, double upper) {
    for (int32_t r = 0; r < n; ++r) {
      c->lower[c->rowCount + r] = lower;
      c->upper[c->rowCount + r] = upper;
      c->epsilon[c->rowCount + r] = 1e-8;
    }
    double* slots[6] = {};
    ZandsBody* on[6] = {};
    int32_t k = 0;
    for (double* j : jacobians) slots[k++] = j;
    k = 0;
    for (ZandsBody* b : bodies) on[k++] = b;
    ZandcRowView view{};
    view.jacobian = slots;
    ZandsConstraintsAddConstraintRows(c, &view, on, k, n, 1);
  }

  int chain_;
  std::vector<ZandsBody> bodies_;
  std::vector<ZandsBody*> pointers_;
  std::vector<int32_t> starts_, bodyCounts_, constraintCounts_, rows_;
  std::vector<uint8_t> ignore_;
  std::vector<std::vector<ZandsBodyTableEntry>> entries_;
  std::vector<ZandsBodyTable> tables_;
  PointForceCoupling coupling_;
};

// Arguments: partitions, bodies per partition, threaded.
void BM_PointForceCouplingWork(benchmark::State& state) {
  Ky::KyFrame::instance();
  ChainScene scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const bool threaded = state.range(2) != 0;
  scene.step(threaded);  // warm-up grows the frames
  for (auto _ : state) {
    state.PauseTiming();
    scene.prepare();
    state.ResumeTiming();
    scene.work(threaded);
  }
}
// 256 one-body partitions; 8 partitions of 199 rows (67 bodies). Compare the threaded and serial
// lines of each size for the ratio.
BENCHMARK(BM_PointForceCouplingWork)->Args({256, 1, 0})->Args({256, 1, 1})->Args({8, 67, 0})->Args({8, 67, 1})
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_IntervalGuardRecordingOff(benchmark::State& state) {
  Ky::KyTimeline::Timeline::instance()->setRecording(false);
  // The guard is built and destroyed within each iteration, so both ends are timed.
  for (auto _ : state) {
    Ky::KyTimeline::IntervalGuardWithName guard("bench");
    benchmark::DoNotOptimize(guard.getInterval());
  }
}
BENCHMARK(BM_IntervalGuardRecordingOff);

// Baseline for the guard benchmark: the same loop with only a null pointer kept alive, so the
// difference is the guard's own cost.
void BM_EmptyScope(benchmark::State& state) {
  for (auto _ : state) {
    void* nothing = nullptr;
    benchmark::DoNotOptimize(nothing);
  }
}
BENCHMARK(BM_EmptyScope);

}  // namespace
