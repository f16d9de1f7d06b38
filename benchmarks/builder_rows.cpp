// Row building per row for every builder of the dynamics world, each over 1,000 records built
// into one partition's rows and committed, against the ball and socket in the same run.
//
// Counters: "ns_per_row" the time per committed row; "vs_ball" that time against the ball and
// socket's (run first); "rows" the rows of one build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Ky/parts/KyPart.h"
#include "ZanPool.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandWorld.h"
#include "ZandcCoordinateJoints.h"
#include "ZandcPointJoints.h"
#include "ZandcTypeTable.h"
#include "ZandsConstraints.h"

namespace {

constexpr int kRecords = 1000;
// Written by the unlocked type 0 run and read by the runs after it; while it is still 0, as when a
// filter leaves that run out, vs_ball is not reported.
double gBallNsPerRow = 0.0;

class BuilderScene {
 public:
  explicit BuilderScene(int32_t type, bool locked) : world_(ZandWorldCreate()) {
    // Record i takes bodies i to i + bodyCount - 1, so the six extra bodies give the last records
    // their partners: record 999 with seven bodies would reach index 1005, the last of the 1,006.
    for (int i = 0; i < kRecords + 6; ++i) {
      ZandBody* b = ZandBodyCreate();
      double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, double(i), 0.3 * (i % 3), 0, 1};
      ZandBodySetTransform(b, m);
      b->solver.mass = 1.0;
      b->solver.inverseMass = 1.0;
      // Velocities grow with the index, so neighbouring bodies, which share records, differ:
      // bodies 10 and 11 by 0.01 in the first component and 0.02 in the last.
      b->solver.velocity[0] = 0.01 * i;
      b->solver.velocity[5] = 0.02 * i;
      ZandWorldInsertBody(world_, b);
      ZandBodyWake(b, 0);
      bodies_.push_back(b);
    }
    const ZandcTypeInfo* info = ZandcGetTypeInfo(type);
    for (int i = 0; i < kRecords; ++i) {
      ZandBaseConstraint* r = info->create(&world_->constraintPool);
      // The record comes straight from the type's create function, so its world and the world's
      // record count are set by hand here.
      r->world = world_;
      ++world_->constraintRecordCount;
      for (int32_t s = 0; s < r->core.bodyCount; ++s) r->bodyChanged(r, bodies_[static_cast<size_t>(i + s)], s);
      // Each body of a record gets the same point, halfway along x between bodies i and i + 1: x =
      // 4.5 for record 4.
      for (int32_t s = 0; s < r->core.bodyCount; ++s) ZandConstraintSetAttachmentPosition(r, s, i + 0.5, 0.2, 0.0);
      ZandcCoordinate* c = ZandConstraintGetCoordinates(r);
      for (int32_t k = 0; k < r->coordinateCount; ++k) c[k].control = kZandcControlLocked;
      if (locked) ZandConstraintLockConstraint(r);
      ZandWorldInsertConstraint(r);
      records_.push_back(r);
      maxRows_ += r->core.maximumRows;
    }
    for (size_t i = 0; i < bodies_.size(); ++i) entries_.push_back({&bodies_[i]->solver, static_cast<int32_t>(i)});
    // Sorted by the address of the solver body, while each entry keeps the body's index in
    // bodies_. table_ then points into entries_, which must not grow or be reordered afterwards.
    std::sort(entries_.begin(), entries_.end(),
              [](const ZandsBodyTableEntry& a, const ZandsBodyTableEntry& b) { return a.body < b.body; });
    table_ = {static_cast<int32_t>(entries_.size()), entries_.data()};
    rows_ = static_cast<ZandsConstraints*>(ZanMemoryAPI.createZeroed(sizeof(ZandsConstraints)));
    rows_->memory = &ZanMemoryAPI;
    ZandsConstraintsReserve(rows_, kRecords, static_cast<int32_t>(bodies_.size()), maxRows_);
    world_->timeStep = 1.0 / 60.0;
    ZandWorldComputeStepConstants(world_);
  }
  // Records go before the bodies they are attached to, and the world goes last because its
  // constraintPool supplied the records.
  ~BuilderScene() {
    ZandsConstraintsDestroy(rows_);
    for (ZandBaseConstraint* r : records_) ZandConstraintDestroy(r);
    for (ZandBody* b : bodies_) {
      ZandBodyRemoveConstraints(b);
      ZanPoolFree(Ky::KyPart::_getBodyPool(), b);
    }
    ZandWorldDestroy(world_);
  }
  BuilderScene(const BuilderScene&) = delete;
  BuilderScene& operator=(const BuilderScene&) = delete;

  int32_t build() {
    // Clearing first lets each call refill the buffers reserved in the constructor instead of
    // adding to the previous build; the body table is set again before the first builder runs.
    ZandsConstraintsClear(rows_, rows_->rowCapacity, kRecords, static_cast<int32_t>(bodies_.size()));
    rows_->bodyTable = &table_;
    int32_t total = 0;
    for (ZandBaseConstraint* r : records_) total += r->rowBuilder(rows_, &r->core, &world_->defaultStepConstants);
    return total;
  }

 private:
  ZandWorld* world_;
  std::vector<ZandBody*> bodies_;
  std::vector<ZandBaseConstraint*> records_;
  std::vector<ZandsBodyTableEntry> entries_;
  ZandsBodyTable table_;
  ZandsConstraints* rows_ = nullptr;
  int32_t maxRows_ = 0;
};

// state.range(0): the inner type; range(1): 1 for the locked rows.
void BM_BuilderRows(benchmark::State& state) {
  const int32_t type = static_cast<int32_t>(state.range(0));
  BuilderScene scene(type, state.range(1) != 0);
  int32_t rows = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    rows = scene.build();
    benchmark::DoNotOptimize(rows);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (rows <= 0) {
    state.SkipWithError("no rows");
    return;
  }
  // For example, 0.003 s over 10 iterations of 3,000 rows gives 3e6 / 30,000 = 100 ns.
  const double nsPerRow = 1e9 * seconds / (static_cast<double>(state.iterations()) * rows);
  if (type == 0 && state.range(1) == 0) gBallNsPerRow = nsPerRow;
  state.counters["rows"] = rows;
  state.counters["ns_per_row"] = nsPerRow;
  if (gBallNsPerRow > 0.0) state.counters["vs_ball"] = nsPerRow / gBallNsPerRow;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows);
}

// Arguments run in the order they are added, so type 0 goes in first and the loop starts at 1 to
// avoid a second ball run. Types with a null create are skipped.
void ballFirst(benchmark::internal::Benchmark* b) {
  b->Args({0, 0});
  for (int32_t t = 1; t < kZandConstraintTypeCount; ++t) {
    const ZandcTypeInfo* info = ZandcGetTypeInfo(t);
    // The generic constraint needs its public object; it is left out.
    if (info->create && t != kZandGenericConstraint) b->Args({t, 0});
  }
  b->Args({1, 1});  // the locked rows of a hinge
}

BENCHMARK(BM_BuilderRows)->Apply(ballFirst)->Unit(benchmark::kMicrosecond);

}  // namespace
