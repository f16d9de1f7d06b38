// Row building per row: the contact (a normal and two friction rows) against the ball and socket
// (three point rows), each over 1,000 records built into one partition's rows and committed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "Ky/responses/KyContactMaterial.h"
#include "Ky/parts/KyPart.h"
#include "ZanPool.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandContact.h"
#include "ZandWorld.h"
#include "ZandcPointJoints.h"
#include "ZandcTypeTable.h"
#include "ZandsConstraints.h"

namespace {

// Times nothing but row building. RowScene's constructor makes the bodies, the constraint records
// and one row store, then build() empties that store and calls each record's rowBuilder with step
// constants computed once beforehand. The scene calls no solver and no world step, so each
// iteration repeats the same work. Both benchmarks go through run(), differing in one flag, and
// run() checks the row total before reporting time per row.
constexpr int kRecords = 1000;

class RowScene {
 public:
  explicit RowScene(bool contacts) : world_(ZandWorldCreate()) {
    // One body more than there are records, because ball and socket i joins bodies i and i + 1;
    // the last, i = 999, needs body 1000.
    for (int i = 0; i <= kRecords; ++i) {
      ZandBody* b = ZandBodyCreate();
      double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, double(i), 0.5, 0, 1};
      ZandBodySetTransform(b, m);
      b->solver.mass = 1.0;
      b->solver.inverseMass = 1.0;
      b->solver.velocity[0] = 0.01 * i;
      ZandWorldInsertBody(world_, b);
      ZandBodyWake(b, 0);
      bodies_.push_back(b);
    }
    for (int i = 0; i < kRecords; ++i) {
      ZandBaseConstraint* r;
      if (contacts) {
        r = ZandContactCreate(world_);
        ZandConstraintSetBodies(r, bodies_[static_cast<size_t>(i)], nullptr);
        Ky::KyContactMaterial* m = ZandContactGetMaterial(r);
        for (int a = 0; a < 2; ++a) {
          const auto axis = static_cast<Ky::KyMaterialBase::FrictionAxis>(a);
          m->setFrictionModel(axis, Ky::KyMaterialBase::kFrictionModelBox);
          m->setBoxFrictionForce(axis, 1.0);
        }
        ZandConstraintSetPosition(r, double(i), 0.0, 0.0);
        ZandContactFromRecord(r)->contactFlags |= kZandContactMatched;
        rowsPerRecord_ = 3;
      } else {
        // Taken straight from the world's pool, so the world pointer and record count are filled
        // in by hand here.
        r = ZandBallAndSocketCreate(&world_->constraintPool);
        r->world = world_;
        ++world_->constraintRecordCount;
        ZandConstraintSetBodies(r, bodies_[static_cast<size_t>(i)], bodies_[static_cast<size_t>(i) + 1]);
        // Both attachments name the same point midway between the bodies: for i = 3 it is (3.5,
        // 0.5, 0), between centres at x = 3 and x = 4.
        ZandConstraintSetAttachmentPosition(r, 0, i + 0.5, 0.5, 0.0);
        ZandConstraintSetAttachmentPosition(r, 1, i + 0.5, 0.5, 0.0);
        rowsPerRecord_ = 3;
      }
      ZandWorldInsertConstraint(r);
      records_.push_back(r);
    }
    for (size_t i = 0; i < bodies_.size(); ++i) entries_.push_back({&bodies_[i]->solver, static_cast<int32_t>(i)});
    // Sorted by address, yet each entry keeps the index it got before the sort, so numbering still
    // follows creation order.
    std::sort(entries_.begin(), entries_.end(),
              [](const ZandsBodyTableEntry& a, const ZandsBodyTableEntry& b) { return a.body < b.body; });
    // Points into entries_, which must not grow from here on.
    table_ = {static_cast<int32_t>(entries_.size()), entries_.data()};
    rows_ = static_cast<ZandsConstraints*>(ZanMemoryAPI.createZeroed(sizeof(ZandsConstraints)));
    rows_->memory = &ZanMemoryAPI;
    ZandsConstraintsReserve(rows_, kRecords, kRecords + 1, 9 * kRecords);
    world_->timeStep = 1.0 / 60.0;
    ZandWorldComputeStepConstants(world_);
  }
  // The world goes last because the joint records come from a pool inside it.
  ~RowScene() {
    ZandsConstraintsDestroy(rows_);
    for (ZandBaseConstraint* r : records_) ZandConstraintDestroy(r);
    for (ZandBody* b : bodies_) {
      ZandBodyRemoveConstraints(b);
      ZanPoolFree(Ky::KyPart::_getBodyPool(), b);
    }
    ZandWorldDestroy(world_);
  }

  int32_t build() {
    // Emptied on every call so that rows do not pile up across iterations.
    ZandsConstraintsClear(rows_, rows_->rowCapacity, kRecords, kRecords + 1);
    rows_->bodyTable = &table_;
    int32_t total = 0;
    for (ZandBaseConstraint* r : records_) total += r->rowBuilder(rows_, &r->core, &world_->defaultStepConstants);
    return total;
  }
  int rowsPerRecord() const { return rowsPerRecord_; }

 private:
  ZandWorld* world_;
  std::vector<ZandBody*> bodies_;
  std::vector<ZandBaseConstraint*> records_;
  std::vector<ZandsBodyTableEntry> entries_;
  ZandsBodyTable table_;
  ZandsConstraints* rows_ = nullptr;
  int rowsPerRecord_ = 0;
};

void run(benchmark::State& state, bool contacts) {
  RowScene scene(contacts);
  int32_t rows = 0;
  for (auto _ : state) {
    rows = scene.build();
    benchmark::DoNotOptimize(rows);
  }
  if (rows != kRecords * scene.rowsPerRecord()) state.SkipWithError("unexpected row count");
  // The two flags together give seconds per row: 3,000 rows in 30 microseconds show as 10 ns.
  state.counters["time_per_row"] =
      benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows);
}

void BM_ContactRows(benchmark::State& state) { run(state, true); }
void BM_BallAndSocketRows(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_ContactRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BallAndSocketRows)->Unit(benchmark::kMicrosecond);

}  // namespace
