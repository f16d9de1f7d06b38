// Materials: the contact-material lookup of a 64-material table against indexing a plain n x n
// pointer array (ratio counter), one material setter re-merging its unlocked dependents, and
// registering materials one by one (each adds O(n) contact materials).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Ky/responses/KyContactMaterial.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/responses/KyMaterialTable.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ky::KyContactMaterial;
using Ky::KyMaterial;
using Ky::KyMaterialBase;
using Ky::KyMaterialTable;

template <typename F>
double seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void fill(KyMaterialTable& table, size_t n) {
  for (size_t i = table.getMaterialCount(); i < n; ++i) table.registerMaterial(("m" + std::to_string(i)).c_str());
}

// Every pair of a 64-material table, looked up by material, against the same pairs read from
// a flat n x n array of the same pointers.
void BM_ContactMaterialLookup(benchmark::State& state) {
  const size_t n = 64;
  KyMaterialTable table;
  fill(table, n);
  std::vector<const KyMaterial*> materials;
  std::vector<KyContactMaterial*> flat(n * n);
  for (size_t i = 0; i < n; ++i) materials.push_back(table.getMaterial(i));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) flat[i * n + j] = table.getContactMaterial(i, j);
  double tableTime = 0.0, flatTime = 0.0;
  uintptr_t sink = 0;
  for (auto _ : state) {
    tableTime += seconds([&] {
      for (const KyMaterial* a : materials)
        for (const KyMaterial* b : materials) sink += reinterpret_cast<uintptr_t>(table.getContactMaterial(a, b));
      benchmark::DoNotOptimize(sink);
    });
    flatTime += seconds([&] {
      for (const KyMaterial* a : materials)
        for (const KyMaterial* b : materials) sink += reinterpret_cast<uintptr_t>(flat[a->getID() * n + b->getID()]);
      benchmark::DoNotOptimize(sink);
    });
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * n));
  state.counters["table/flat"] = flatTime > 0.0 ? tableTime / flatTime : 0.0;
}
BENCHMARK(BM_ContactMaterialLookup);

// One setter of a material with 64 unlocked dependents (its row of a 64-material table).
void BM_SetterReMergesDependents(benchmark::State& state) {
  KyMaterialTable table;
  fill(table, 64);
  KyMaterial* m = table.getMaterial(size_t{1});
  const size_t dependents = m->getDependencies().size();
  double value = 0.0;
  for (auto _ : state) {
    value += 1e-3;
    m->setBoxFrictionForce(KyMaterialBase::kFrictionAxisLinearPrimary, value);
  }
  state.counters["dependents"] = static_cast<double>(dependents);
  state.counters["per_dependent"] = benchmark::Counter(static_cast<double>(state.iterations() * dependents),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SetterReMergesDependents);

// Registering up to n materials into a fresh table.
void BM_RegisterMaterials(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) names.push_back("m" + std::to_string(i));
  for (auto _ : state) {
    KyMaterialTable table;
    for (const std::string& name : names) table.registerMaterial(name.c_str());
    benchmark::DoNotOptimize(table.getMaterialCount());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_RegisterMaterials)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
