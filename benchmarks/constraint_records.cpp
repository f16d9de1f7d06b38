// Contact records are created, linked, unlinked and destroyed every step: the cost of that cycle
// through the world's pools, against malloc and free of blocks of the same size.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "Ky/parts/KyPart.h"
#include "KyPlatform/KyMemory.h"
#include "ZanPool.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandWorld.h"
#include "ZandcRowBlocks.h"

namespace {

// Shared by the record cycle and the malloc loops, so their items-per-second figures compare
// directly.
constexpr int kRecords = 10000;

// Counts the allocating calls through the memory table while it lives.
class MemoryCalls {
 public:
  // The hooks capture nothing and reach the counter and the real table through static functions.
  // savedTable() must be filled before the first hooked call, since each hook forwards to it. Only
  // one instance may live at a time: a second would save the hooks themselves as the real table,
  // and they would then call themselves without end.
  MemoryCalls() : saved_(ZanMemoryAPI) {
    calls() = 0;
    ZanMemoryAPI.create = [](uint64_t size) { return ++calls(), savedTable().create(size); };
    ZanMemoryAPI.createZeroed = [](uint64_t size) { return ++calls(), savedTable().createZeroed(size); };
    ZanMemoryAPI.resize = [](void* p, uint64_t size) { return ++calls(), savedTable().resize(p, size); };
    // Releases count too, so a block obtained and given back within one cycle adds two.
    ZanMemoryAPI.destroy = [](void* p) { ++calls(), savedTable().destroy(p); };
    savedTable() = saved_;
  }
  // Restores the table but leaves the count in place, as it is static; the next constructor sets
  // it to zero.
  ~MemoryCalls() { ZanMemoryAPI = saved_; }
  static std::atomic<long>& calls() {
    static std::atomic<long> n{0};
    return n;
  }

 private:
  static ZanMemoryAPIType& savedTable() {
    static ZanMemoryAPIType table;
    return table;
  }
  ZanMemoryAPIType saved_;
};

struct Scene {
  ZandWorld* world = ZandWorldCreate();
  ZandBody* a = ZandBodyCreate();
  ZandBody* b = ZandBodyCreate();
  std::vector<ZandBaseConstraint*> records = std::vector<ZandBaseConstraint*>(kRecords);

  Scene() {
    ZandWorldInsertBody(world, a);
    ZandWorldInsertBody(world, b);
    ZandBodyWake(a, 0);
    ZandBodyWake(b, 0);
  }
  // The bodies drop their constraints before they go back to the body pool. The world goes last
  // because the records' pool is a member of it.
  ~Scene() {
    ZandBodyRemoveConstraints(a);
    ZandBodyRemoveConstraints(b);
    ZanPoolFree(Ky::KyPart::_getBodyPool(), a);
    ZanPoolFree(Ky::KyPart::_getBodyPool(), b);
    ZandWorldDestroy(world);
  }

  // Works in three full passes, so all 10,000 records are live and linked to the same two bodies
  // before the first is unlinked.
  void cycle() {
    for (ZandBaseConstraint*& r : records) {
      r = ZandConstraintInit(&world->constraintPool);
      // Init receives only the pool and the insert below only the record, so the world pointer and
      // the world's record count are set by hand in between.
      r->world = world;
      r->core.innerType = 5;
      r->core.maximumRows = 6;
      ++world->constraintRecordCount;
      ZandConstraintSetBodies(r, a, b);
      ZandWorldInsertConstraint(r);
    }
    for (ZandBaseConstraint* r : records) ZandWorldRemoveConstraint(r);
    for (ZandBaseConstraint* r : records) ZandConstraintDestroy(r);
  }
};

void BM_RecordCycle(benchmark::State& state) {
  Scene scene;
  scene.cycle();  // the pools grow once
  // A sum over all iterations, not an average. Zero means that no cycle after the first went
  // through the memory table.
  long calls = 0;
  for (auto _ : state) {
    MemoryCalls counter;
    scene.cycle();
    // Read while the counter is alive and added up here, because the next iteration's counter
    // starts again from zero.
    calls += MemoryCalls::calls();
  }
  state.counters["memory_calls"] = static_cast<double>(calls);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RecordCycle)->Unit(benchmark::kMicrosecond);

void BM_MallocFreeUnionBlocks(benchmark::State& state) {
  std::vector<void*> blocks(kRecords);
  // Allocates all blocks and then frees them in the same order, as the record cycle does, with the
  // size the library reports for its constraint union.
  const size_t size = static_cast<size_t>(getZandConstraintUnionSize());
  for (auto _ : state) {
    for (void*& p : blocks) {
      p = std::malloc(size);
      // Makes the pointer observable, so the compiler can't drop the malloc and free pair.
      benchmark::DoNotOptimize(p);
    }
    for (void* p : blocks) std::free(p);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_MallocFreeUnionBlocks)->Unit(benchmark::kMicrosecond);

// Both in one run, reported as their ratio.
void BM_RecordCycleOverMalloc(benchmark::State& state) {
  Scene scene;
  scene.cycle();
  std::vector<void*> blocks(kRecords);
  const size_t size = static_cast<size_t>(getZandConstraintUnionSize());
  // The benchmark's own time covers both halves, so only the ratio is meaningful here: 3 ms of
  // records against 2 ms of malloc gives 1.5.
  double recordSeconds = 0.0, mallocSeconds = 0.0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    scene.cycle();
    auto t1 = std::chrono::steady_clock::now();
    for (void*& p : blocks) {
      p = std::malloc(size);
      benchmark::DoNotOptimize(p);
    }
    for (void* p : blocks) std::free(p);
    auto t2 = std::chrono::steady_clock::now();
    recordSeconds += std::chrono::duration<double>(t1 - t0).count();
    mallocSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio"] = mallocSeconds > 0.0 ? recordSeconds / mallocSeconds : 0.0;
}
BENCHMARK(BM_RecordCycleOverMalloc)->Unit(benchmark::kMicrosecond);

// The row blocks of a hinge-like build on one linked record.
void BM_RowBlocks(benchmark::State& state) {
  Scene scene;
  ZandBaseConstraint* r = ZandConstraintInit(&scene.world->constraintPool);
  r->world = scene.world;
  r->core.innerType = 1;
  r->core.maximumRows = 13;
  ZandConstraintSetBodies(r, scene.a, scene.b);
  ZandWorldInsertConstraint(r);
  double phi[16], velocity[16], lower[16], upper[16], epsilon[16], gamma[16], lambda[16];
  uint32_t mode[16] = {};
  int32_t indexSet[16] = {};
  ZandcJacobianScratch scratch;
  // The view only points at the local arrays, so they must outlive the loop. Its last value
  // repeats the record's maximumRows of 13, which the 16-entry arrays can hold.
  ZandcRowView view{phi, velocity, lower, upper, epsilon, gamma, scratch.slots, mode, lambda, indexSet, 13};
  double frames[6][16], arms[6][3];
  long calls = 0;
  for (auto _ : state) {
    MemoryCalls counter;
    // Points the slots at the scratch's own rows again, so each pass starts from the same view.
    for (int s = 0; s < 6; ++s) scratch.slots[s] = scratch.rows[s];
    ZandcComputeAttachmentFrames(&r->core, frames, arms);
    int32_t n = ZandcAddSphericalRows(&view, view.jacobian, 0, frames, arms, -1);
    // The second block starts at the row where the first ended: if the spherical rows returned 3,
    // the axis rows begin at index 3 and n becomes the total.
    n += ZandcAddHingeAxisRows(&r->core, &view, view.jacobian, n, frames);
    benchmark::DoNotOptimize(n);
    calls += MemoryCalls::calls();
  }
  state.counters["memory_calls"] = static_cast<double>(calls);
  ZandWorldRemoveConstraint(r);
}
BENCHMARK(BM_RowBlocks);

}  // namespace
