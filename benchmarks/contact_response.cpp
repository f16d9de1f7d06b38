// The rigid-body response's active functor over 10,000 boxes resting on the ground, four
// contacts each: the step that creates every record against a steady step that reuses and
// matches them.
//
// Counters: "ns_per_contact_create" and "ns_per_contact_steady" are one pass over every pair
// divided by the contacts; "steady_over_create" their ratio in the same run (below 1: reuse is
// cheaper than creation); "table_calls" and "heap_news" are the memory-table allocations and
// global operator new calls of the steady passes (both 0: records come from the world's pool,
// matching works in call-local arrays).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <vector>

#include "Ky/contacts/KyCollisionDetection.h"
#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/parts/KyPart.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "KyBenchAllocationCount.h"
#include "KyCountingNew.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZancContact.h"
#include "ZancFramework.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancPrimitives.h"
#include "ZandBody.h"
#include "ZandWorld.h"
#include "ZandsBodyDynamics.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBoxes = 10000;
constexpr int kContacts = 4;

// Unit boxes of 2 kg on a grid, resting on a ground model in the world frame; each pair's result
// holds the four bottom corners.
struct Scene {
  ZancGeometry* box = nullptr;
  ZancModel* ground = nullptr;
  ZandWorld* world = nullptr;
  Ky::KySmartPtr<Ky::KyRigidBodyResponseModel> model = new Ky::KyRigidBodyResponseModel();
  ZancRequest request{};
  std::vector<ZandBody*> bodies;
  std::vector<ZancModel*> models;
  std::vector<ZancModelPair> pairs;
  std::vector<std::array<ZancContact, kContacts>> contacts;
  std::vector<ZancIntersectResult> results;

  Scene() {
    KyCollisionDetection_INCREF();
    box = reinterpret_cast<ZancGeometry*>(ZancBoxCreate(1, 1, 1));
    ground = ZancModelCreate(box);
    world = ZandWorldCreate();
    request.contactMaxCount = 4;
    request.groupMaxCount = 4;
    request.contactMatchingEpsilon = 0.001;
    bodies.resize(kBoxes);
    models.resize(kBoxes);
    pairs.resize(kBoxes);
    contacts.resize(kBoxes);
    results.resize(kBoxes);
    for (int k = 0; k < kBoxes; ++k) {
      const double x = 2.0 * (k % 100), y = 2.0 * (k / 100);
      ZandBody* b = ZandBodyCreate();
      const double pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0.5, 1};
      ZandBodySetTransform(b, pose);
      b->solver.mass = 2.0;
      b->solver.inverseMass = 0.5;
      ZandWorldInsertBody(world, b);
      ZandBodyWake(b, 1);
      bodies[k] = b;
      ZancModel* m = ZancModelCreate(box);
      m->body = b;
      models[k] = m;
      ZancModelPair& p = pairs[k];
      p = ZancModelPair{};
      p.model[0] = m;
      p.model[1] = ground;
      p.request = &request;
      ZancIntersectResult& r = results[k];
      r = ZancIntersectResult{};
      r.pair = &p;
      r.contacts = contacts[k].data();
      r.contactMaxCount = r.contactCount = kContacts;
      r.groupCount = 1;
      r.groups[0].contactCount = kContacts;
      r.groups[0].surface = 1.0;
      r.touching = 1;
      for (int c = 0; c < kContacts; ++c) {
        ZancContact& z = contacts[k][c];
        z = ZancContact{};
        z.position[0] = x + (c & 1 ? 0.5 : -0.5);
        z.position[1] = y + (c & 2 ? 0.5 : -0.5);
        z.normal[2] = 1.0;
        z.separation = -1e-4;
        z.index1 = z.index2 = -1;
        z.model0 = m;
        z.model1 = ground;
      }
    }
  }
  ~Scene() {
    goodbye();
    for (ZancModel* m : models) ZancModelDestroy(m);
    ZancModelDestroy(ground);
    for (ZandBody* b : bodies) {
      ZandBodyRemoveConstraints(b);
      ZandWorldRemoveBody(b);
      ZanPoolFree(Ky::KyPart::_getBodyPool(), b);
    }
    ZandWorldDestroy(world);
    KyCollisionDetection_DECREF();
  }
  // One active call per pair; seconds.
  double pass() {
    const Ky::KyResponseActive& active = *model->getActiveFunctor();
    const auto start = Clock::now();
    for (int k = 0; k < kBoxes; ++k) {
      Ky::KyCollisionGeometryPair view(&pairs[k]);
      Ky::KyIntersectResult result(&results[k], 0, 0);
      active(nullptr, &view, Ky::kIntersectEventContinue, &result, nullptr);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  void goodbye() {
    const Ky::KyResponseGoodbye& goodbye = *model->getGoodbyeFunctor();
    for (ZancModelPair& p : pairs) {
      Ky::KyCollisionGeometryPair view(&p);
      goodbye(nullptr, &view, nullptr);
    }
  }
};

void BM_ContactResponseSteadyAgainstCreate(benchmark::State& state) {
  Ky::LogSetLevel(Ky::KY_LOG_ERROR);
  Scene scene;
  scene.pass();  // the pool grows once to hold every record
  scene.goodbye();
  double create = 0.0, steady = 0.0;
  uint64_t tableCalls = 0, heapNews = 0;
  for (auto _ : state) {
    create += scene.pass();
    KyBench::CreateCallCount creates;
    const size_t newsBefore = KyTest::heapAllocationCount();
    steady += scene.pass();
    heapNews += KyTest::heapAllocationCount() - newsBefore;
    tableCalls += creates.stop();
    state.PauseTiming();
    scene.goodbye();
    state.ResumeTiming();
  }
  const double contacts = static_cast<double>(state.iterations()) * kBoxes * kContacts;
  state.counters["ns_per_contact_create"] = 1e9 * create / contacts;
  state.counters["ns_per_contact_steady"] = 1e9 * steady / contacts;
  state.counters["steady_over_create"] = steady / create;
  state.counters["table_calls"] = static_cast<double>(tableCalls);
  state.counters["heap_news"] = static_cast<double>(heapNews);
}
BENCHMARK(BM_ContactResponseSteadyAgainstCreate)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
