// Collision library core: cost of the step-box prediction, of pair dispatch, of model records
// from the pool, and of a box with its qhull hull. Every per-step call is also checked to
// allocate nothing through the memory table ("allocs" counter, expected 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "KyBenchAllocationCount.h"
#include "KyPlatform/KyMemory.h"
#include "Zanc.h"

namespace {

using AllocationCount = KyBench::AllocationCount<>;

// Brings the library up for one benchmark. It is declared before any box or model there, so it is
// destroyed last and ZancTerm runs after they are gone.
struct Library {
  Library() {
    ZancInit();
    ZancBoxRegister();
  }
  ~Library() { ZancTerm(); }
};

// Rotation by angle about z, with the translation in elements 12 to 14; for 0.4 the x axis becomes
// about (0.921, 0.389, 0).
void turned(double m[16], double angle, double x, double y, double z) {
  std::memset(m, 0, 16 * sizeof(double));
  const double c = std::cos(angle), s = std::sin(angle);
  m[0] = c;
  m[1] = s;
  m[4] = -s;
  m[5] = c;
  m[10] = 1;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  m[15] = 1;
}

struct MovingBox {
  MovingBox() {
    box = ZancBoxCreate(1, 2, 3);
    model = ZancModelCreate(&box->header);
    turned(transform, 0.4, 1, 2, 3);
    // The model keeps a pointer to this object's own array, so a MovingBox must stay where it was
    // built, neither copied nor moved, while the model lives.
    model->transform = transform;
    model->fastMotion = 1;
    model->setMotionPointers(model, velocity, omega, accel);
  }
  ~MovingBox() {
    // The model was made on the box's header, so it goes before the box.
    ZancModelDestroy(model);
    ZancBoxDestroy(&box->header);
  }
  ZancBox* box;
  ZancModel* model;
  double transform[16];
  double velocity[3] = {3, -1, 0.5};
  double omega[3] = {0.2, 0.5, 1.5};
  double accel[3] = {0, 0, -9.81};
};

void BM_ModelGetAABB(benchmark::State& state) {
  Library lib;
  MovingBox b;
  double mn[3], mx[3];
  AllocationCount count(state);
  for (auto _ : state) {
    ZancModelGetAABB(b.model, mn, mx);
    benchmark::DoNotOptimize(mn);
    benchmark::DoNotOptimize(mx);
  }
}
BENCHMARK(BM_ModelGetAABB);

void BM_ModelGetStepAABB(benchmark::State& state) {
  Library lib;
  MovingBox b;
  double mn[3], mx[3];
  AllocationCount count(state);
  for (auto _ : state) {
    // Over 0.01 s the linear velocity alone shifts the box by (0.03, -0.01, 0.005).
    ZancModelGetStepAABB(b.model, mn, mx, 0.01);
    benchmark::DoNotOptimize(mn);
    benchmark::DoNotOptimize(mx);
  }
}
BENCHMARK(BM_ModelGetStepAABB);

// Does next to no work, so a timed call is mostly the cost of getting here. It reports one contact
// when the first transform's x translation is positive, as with the fixture's 1, and fills in no
// contact data.
int32_t trivialIntersect(ZancModelPair*, ZancIntersectResult* result, const double* t0, const double*) {
  result->contactCount = t0[12] > 0 ? 1 : 0;
  return result->contactCount;
}

struct PairFixture {
  PairFixture() {
    ZancInteractionRoutines r{};
    r.intersect = trivialIntersect;
    // The routine goes into the table for this pair of types before ZancModelPairSetup prepares
    // the pair.
    ZancInteractionTableSetElement(kZancBoxTypeId, kZancBoxTypeId, &r, nullptr);
    pair.model[0] = a.model;
    pair.model[1] = b.model;
    pair.request = gZancDefaultRequest;
    ZancModelPairSetup(&pair);
    std::memset(&result, 0, sizeof(result));
    // Set after the memset, which would wipe both fields; the limit of 4 matches the size of
    // contacts.
    result.contacts = contacts;
    result.contactMaxCount = 4;
  }
  MovingBox a, b;
  ZancModelPair pair{};
  ZancContact contacts[4] = {};
  ZancIntersectResult result;
};

void BM_PairIntersectDispatch(benchmark::State& state) {
  Library lib;
  PairFixture f;
  AllocationCount count(state);
  for (auto _ : state) {
    ZancIntersectResultReset(&f.result);
    benchmark::DoNotOptimize(ZancModelPairIntersect(&f.pair, &f.result, f.a.transform, f.b.transform));
  }
}
BENCHMARK(BM_PairIntersectDispatch);

void BM_PairIntersectDirect(benchmark::State& state) {
  Library lib;
  PairFixture f;
  // volatile makes the compiler load the pointer on every pass, so the call stays indirect and is
  // not inlined. The extra time in BM_PairIntersectDispatch is then the cost of the dispatch.
  ZancIntersectFn volatile routine = trivialIntersect;
  for (auto _ : state) {
    ZancIntersectResultReset(&f.result);
    benchmark::DoNotOptimize(routine(&f.pair, &f.result, f.a.transform, f.b.transform));
  }
}
BENCHMARK(BM_PairIntersectDirect);

// Lookup, set-up without pair data, overlap, contact position and swap: all allocation free.
void BM_PairSetupAndContacts(benchmark::State& state) {
  Library lib;
  PairFixture f;
  AllocationCount count(state);
  ZancContact c{};
  c.normal[2] = 1;
  c.separation = -0.01;
  c.surfaceIndex = 1;
  double p[3];
  for (auto _ : state) {
    // Both models are put in again so that each pass sets up the same pair in the same order,
    // whereas the contact c carries over from pass to pass.
    f.pair.model[0] = f.a.model;
    f.pair.model[1] = f.b.model;
    benchmark::DoNotOptimize(ZancModelPairSetup(&f.pair));
    benchmark::DoNotOptimize(ZancModelPairAABBOverlap(&f.pair));
    ZancContactSwap(&c);
    benchmark::DoNotOptimize(ZancContactGetPosition(&c, 0, p));
  }
}
BENCHMARK(BM_PairSetupAndContacts);

void BM_ModelCreateDestroy(benchmark::State& state) {
  Library lib;
  for (auto _ : state) {
    ZancModel* m = ZancModelCreate(nullptr);
    benchmark::DoNotOptimize(m);
    ZancModelDestroy(m);
  }
}
BENCHMARK(BM_ModelCreateDestroy);

void BM_NewDelete256(benchmark::State& state) {
  for (auto _ : state) {
    char* p = new char[256];
    // Without this the compiler may drop the new and delete pair altogether and leave an empty
    // loop to time.
    benchmark::DoNotOptimize(p);
    delete[] p;
  }
}
BENCHMARK(BM_NewDelete256);

void BM_BoxCreateDestroy(benchmark::State& state) {
  Library lib;
  for (auto _ : state) {
    ZancBox* b = ZancBoxCreate(1, 2, 3);
    benchmark::DoNotOptimize(b);
    ZancBoxDestroy(&b->header);
  }
}
BENCHMARK(BM_BoxCreateDestroy)->Unit(benchmark::kMicrosecond);

}  // namespace
