// Particles on terrain: ZancPsHeightFieldIntersect for 100,000 particles resting on a flat height
// field, on 4 pool threads and on 1 (time per call); the 4-thread run also reports "vs_one_thread",
// its time against the 1-thread run measured in the same process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "Ky/KyCollisionDetection.h"
#include "Ky/KyFrame.h"
#include "Ky/KyParticleSystem.h"
#include "Ky/KyPs3dGrid.h"
#include "Zanc.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancPs.h"

namespace {

using Clock = std::chrono::steady_clock;

// The query structures point at each other and at members of this object, and the terrain callback
// captures this. A Scene must therefore stay where it was constructed and not be copied or moved.
struct Scene {
  std::vector<double> heights;
  CxRGHeightField* field = nullptr;
  ZancHeightFieldQueryInterface* terrain = nullptr;
  std::unique_ptr<Ky::KyParticleSystem> system;
  Ky::KyPs3dGrid* grid = nullptr;
  ZancModel shape{};
  ZancModelPair pair{};
  ZancRequest request{};
  ZancIntersectResult result{};
  std::vector<ZancContact> contacts;
  double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  // With 201 samples 0.25 apart, the field spans 50 units a side, from -25 to 25, so particles
  // placed within 20 of the centre stay clear of its edge.
  Scene() : heights(201 * 201, 0.0) {
    KyCollisionDetection_INCREF();
    field = CxRGHeightFieldCreate(heights.data(), nullptr, 201, 201, 0.25, 0.25, -25, -25, false);
    // The callback reads field when it is called and returns it whatever the two vectors are, so
    // field has to outlive the interface.
    terrain = ZancHeightFieldQueryInterfaceCreate(
        [this](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return field; });
    const int n = 100000;
    system.reset(new Ky::KyParticleSystem(n, Ky::KyParticleSystem::kLayoutSeparate));
    system->setParticleRadius(0.05f, 0.0f, false);
    system->build();
    const uint32_t counts[3] = {200, 200, 8};
    grid = new Ky::KyPs3dGrid(KyMath::Vector3T<double>(0, 0, 0), counts, 0.25);
    system->setGrid(grid);
    grid->setContactTolerance(0.01);
    // The fixed seed repeats the same layout, which keeps runs with different thread counts
    // comparable.
    std::mt19937 rng(1);
    // Heights reach 0.2, four times the radius, so some particles start clear of the ground at 0.
    std::uniform_real_distribution<double> xy(-20, 20), z(0.0, 0.2);
    for (int i = 0; i < n; ++i) {
      const double p[3] = {xy(rng), xy(rng), z(rng)};
      system->addParticle(p, nullptr);
    }
    system->initAddedParticles();
    grid->updateCells(true);
    shape.geometry = &terrain->header;
    shape.transform = identity;
    pair.model[0] = grid->getZancModel();
    pair.model[1] = &shape;
    // The limit in request and in result must not exceed the size of contacts, as result holds a
    // bare pointer into it. Resizing contacts later would leave that pointer dangling.
    request.contactMaxCount = n;
    pair.request = &request;
    contacts.resize(n);
    result.pair = &pair;
    result.contacts = contacts.data();
    result.contactMaxCount = n;
  }
  // Teardown runs from user to used: the system, the interface, the field its callback returns,
  // then the library reference taken first in the constructor.
  ~Scene() {
    system.reset();
    ZancHeightFieldQueryInterfaceDestroy(&terrain->header);
    CxRGHeightFieldDestroy(field);
    KyCollisionDetection_DECREF();
  }
  int32_t run() { return ZancPsHeightFieldIntersect(&pair, &result, identity, identity); }
};

double secondsPerCall(Scene& scene, int threads, int calls) {
  Ky::KyFrame::instance()->setMaxThreadCount(threads);
  // An untimed call after the thread count changes, so start-up costs stay out of the average.
  scene.run();
  const auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(scene.run());
  return std::chrono::duration<double>(Clock::now() - t0).count() / calls;
}

void BM_PsHeightField(benchmark::State& state) {
  Scene scene;
  const int threads = static_cast<int>(state.range(0));
  Ky::KyFrame::instance()->setMaxThreadCount(threads);
  scene.run();
  for (auto _ : state) benchmark::DoNotOptimize(scene.run());
  state.counters["contacts"] = scene.result.contactCount;
  if (threads == 4) {
    // The two initialisers run left to right, one thread first. With 8 ms and 2 ms the counter is
    // 0.25; below 1 means four threads are faster.
    const double one = secondsPerCall(scene, 1, 5), four = secondsPerCall(scene, 4, 5);
    state.counters["vs_one_thread"] = four / one;
  }
  // The frame is shared by the whole process, so the setting would otherwise carry over.
  Ky::KyFrame::instance()->setMaxThreadCount(1);
}
BENCHMARK(BM_PsHeightField)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
