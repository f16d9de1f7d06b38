// Cylinder pairs, the cavity routines and the height-field line segment per call.
//
// BM_HeightFieldSegment walks a segment across a rolling 256 x 256 grid diagonally at a shallow
// angle and, in the same run, tests every cell's two triangles with IxSegmentGridCell keeping the
// nearest: "walk_vs_full" must stay below 0.1 and "same_hit" read 1. BM_Routine is one routine
// call on a resting pose (cylinder cap on cap, side by side, rim against rim, and every cavity
// routine); each is first called 10,000 times under a counting memory table and a counting
// operator new: "allocations" must read 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "KyBenchAllocationCount.h"
#include "KyCountingNew.h"
#include "KyPlatform/KyMemory.h"
#include "Zanc.h"
#include "ZancBoxHole.h"
#include "ZancContactSimplify.h"
#include "ZancCylinderHole.h"
#include "ZancCylinderPairs.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancPrimitiveLineSeg.h"

namespace {

using Clock = std::chrono::steady_clock;

void identity(double* m) {
  std::memset(m, 0, 16 * sizeof(double));
  m[0] = m[5] = m[10] = m[15] = 1.0;
}

struct Bench {
  ZancCylinder cylA{}, cylB{};
  ZancSphere sphere{};
  ZancBox box{};
  ZancCapsule capsule{};
  ZancCylinderHole cylHole{};
  ZancBoxHole boxHole{};
  ZancModel models[2]{};
  ZancModelPair pair{};
  ZancRequest request{};
  ZancIntersectResult result{};
  ZancContact contacts[64]{};
  double ta[16], tb[16];
  Bench() {
    ZancInit();
    ZancSphereRegister();
    ZancBoxRegister();
    ZancCylinderRegister();
    ZancCapsuleRegister();
    ZancBoxHoleRegister();
    ZancCylinderHoleRegister();
    ZancHeightFieldQueryInterfaceRegister();
    cylA.header.typeId = cylB.header.typeId = kZancCylinderTypeId;
    sphere.header.typeId = kZancSphereTypeId;
    box.header.typeId = kZancBoxTypeId;
    capsule.header.typeId = kZancCapsuleTypeId;
    cylHole.header.typeId = static_cast<int16_t>(gZancCylinderHoleTypeId);
    boxHole.header.typeId = static_cast<int16_t>(gZancBoxHoleTypeId);
    for (ZancModel& m : models) m.contactTolerance = 0.001;
    request.contactMaxCount = 8;
    request.groupMaxCount = 4;
    request.collinearThreshold = 0.1;
    request.groupAngleCosineTolerance = 0.5;
    request.reductionMode = 2;
    pair.model[0] = &models[0];
    pair.model[1] = &models[1];
    pair.request = &request;
    result.pair = &pair;
    result.contacts = contacts;
    result.contactMaxCount = 64;
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

constexpr int kRoutineCount = 11;
const char* const kNames[kRoutineCount] = {"CylinderCylinder cap on cap", "CylinderCylinder side by side",
                                           "CylinderCylinder rim on rim", "CylinderHoleSphere",
                                           "CylinderHoleBox",            "CylinderHoleCapsule",
                                           "CylinderHoleCylinder",       "BoxHoleSphere",
                                           "BoxHoleBox",                 "BoxHoleCapsule",
                                           "BoxHoleCylinder"};

ZancIntersectFn setUp(Bench& b, int which) {
  identity(b.ta);
  identity(b.tb);
  b.cylA.radius = b.cylB.radius = 0.5;
  b.cylA.halfHeight = b.cylB.halfHeight = 0.5;
  b.cylHole.radius = 2.0;
  b.cylHole.halfHeight = 2.0;
  b.cylHole.removedEndMask = 1;  // open top: the rim searches run
  b.boxHole.halfExtents[0] = b.boxHole.halfExtents[1] = b.boxHole.halfExtents[2] = 2.0;
  b.boxHole.removedFaceMask = 1u << 2;
  b.sphere.radius = 0.5;
  b.box.halfExtents[0] = b.box.halfExtents[1] = b.box.halfExtents[2] = 0.5;
  b.capsule.radius = 0.3;
  b.capsule.halfLength = 0.8;
  const double c = std::cos(0.3), s = std::sin(0.3);
  auto tilt = [&](double* m) {  // about x by 0.3 rad
    m[5] = c;
    m[6] = s;
    m[9] = -s;
    m[10] = c;
  };
  switch (which) {
    case 0:
      b.models[0].geometry = &b.cylA.header;
      b.models[1].geometry = &b.cylB.header;
      b.tb[14] = 0.99;
      return ZancCylinderCylinder;
    case 1:
      b.models[0].geometry = &b.cylA.header;
      b.models[1].geometry = &b.cylB.header;
      b.tb[12] = 0.99;
      return ZancCylinderCylinder;
    case 2: {
      b.models[0].geometry = &b.cylA.header;
      b.models[1].geometry = &b.cylB.header;
      const double sn = std::sin(M_PI / 3), cs = std::cos(M_PI / 3), k = std::cos(M_PI / 4);
      const double rows[3][3] = {{cs, 0, -sn}, {0, 1, 0}, {sn, 0, cs}};
      for (int a = 0; a < 3; ++a)
        for (int j = 0; j < 3; ++j) b.tb[4 * a + j] = rows[a][j];
      const double PB[3] = {0.5 + 0.0005 * k, 0, 0.5 + 0.0005 * k};
      for (int j = 0; j < 3; ++j) b.tb[12 + j] = PB[j] - 0.5 * rows[0][j] + 0.5 * rows[2][j];
      return ZancCylinderCylinder;
    }
    case 3:
      b.models[0].geometry = &b.cylHole.header;
      b.models[1].geometry = &b.sphere.header;
      b.tb[12] = 1.6;
      b.tb[14] = -1.6;
      return ZancCylinderHoleSphere;
    case 4:
      b.models[0].geometry = &b.cylHole.header;
      b.models[1].geometry = &b.box.header;
      tilt(b.tb);
      b.tb[12] = 1.2;
      b.tb[14] = 1.8;
      return ZancCylinderHoleBox;
    case 5:
      b.models[0].geometry = &b.cylHole.header;
      b.models[1].geometry = &b.capsule.header;
      tilt(b.tb);
      b.tb[12] = 1.5;
      b.tb[14] = 1.7;
      return ZancCylinderHoleCapsule;
    case 6:
      b.models[0].geometry = &b.cylHole.header;
      b.models[1].geometry = &b.cylB.header;
      tilt(b.tb);
      b.tb[12] = 1.5;
      b.tb[14] = 1.7;
      return ZancCylinderHoleCylinder;
    case 7:
      b.models[0].geometry = &b.boxHole.header;
      b.models[1].geometry = &b.sphere.header;
      b.tb[12] = 1.6;
      b.tb[14] = -1.6;
      return ZancBoxHoleSphere;
    case 8:
      b.models[0].geometry = &b.boxHole.header;
      b.models[1].geometry = &b.box.header;
      tilt(b.tb);
      b.tb[12] = 1.4;
      b.tb[14] = 1.9;
      return ZancBoxHoleBox;
    case 9:
      b.models[0].geometry = &b.boxHole.header;
      b.models[1].geometry = &b.capsule.header;
      tilt(b.tb);
      b.tb[12] = 1.6;
      b.tb[14] = 1.9;
      return ZancBoxHoleCapsule;
    default:
      b.models[0].geometry = &b.boxHole.header;
      b.models[1].geometry = &b.cylB.header;
      tilt(b.tb);
      b.tb[12] = 1.6;
      b.tb[14] = 2.1;
      return ZancBoxHoleCylinder;
  }
}

void BM_Routine(benchmark::State& state) {
  Bench& b = bench();
  const int which = static_cast<int>(state.range(0));
  const ZancIntersectFn fn = setUp(b, which);
  b.models[0].transform = b.ta;
  b.models[1].transform = b.tb;
  KyBench::TableCallCount tableCalls;
  const size_t heapBefore = KyTest::heapAllocationCount();
  int32_t touching = 0;
  for (int i = 0; i < 10000; ++i) touching += fn(&b.pair, &b.result, b.ta, b.tb);
  const size_t heap = KyTest::heapAllocationCount() - heapBefore;
  const uint64_t tableCallCount = tableCalls.stop();
  for (auto _ : state) benchmark::DoNotOptimize(fn(&b.pair, &b.result, b.ta, b.tb));
  state.SetLabel(kNames[which]);
  state.counters["allocations"] = static_cast<double>(tableCallCount) + static_cast<double>(heap);
  state.counters["touching"] = touching > 0 ? 1.0 : 0.0;
  state.counters["contacts"] = b.result.contactCount;
}
BENCHMARK(BM_Routine)->DenseRange(0, kRoutineCount - 1);

// A rolling 256 x 256 grid; a segment across it diagonally at a shallow angle.
void BM_HeightFieldSegment(benchmark::State& state) {
  const int n = 257;
  std::vector<double> heights(static_cast<size_t>(n * n));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) heights[static_cast<size_t>(i + n * j)] = 0.3 * std::sin(i / 3.0) * std::cos(j / 4.0);
  CxRGHeightField_* grid = CxRGHeightFieldCreate(heights.data(), nullptr, n, n, 1.0, 1.0, 0.0, 0.0, false);
  ZancHeightFieldQueryInterface* hf = ZancHeightFieldQueryInterfaceCreate(
      [grid](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return grid; });
  Bench& b = bench();
  ZancModel model{};
  model.geometry = &hf->header;
  double t[16];
  identity(t);
  model.transform = t;
  // From above one corner down towards the far corner, reaching the ground late.
  const double p0[3] = {0.5, 0.3, 0.9}, p1[3] = {255.5, 254.7, -1.0};
  ZancLineSegHit walkHit{}, fullHit{};
  auto full = [&](ZancLineSegHit* best) {
    bool found = false;
    for (int j = 0; j < n - 1; ++j)
      for (int i = 0; i < n - 1; ++i) {
        const double x[2] = {1.0 * i, i + 1.0}, y[2] = {1.0 * j, j + 1.0};
        const double* H = heights.data();
        const int v = j * n + i;
        ZancLineSegHit h{};
        const int32_t which = IxSegmentGridCell(x, y, H[v], H[v + 1], H[v + 1 + n], H[v + n], t, p0, p1, &h);
        if (which && (!found || h.distance < best->distance)) {
          *best = h;
          best->featureIndex = 2 * (j * (n - 1) + i) + which - 1;
          found = true;
        }
      }
    return found;
  };
  const bool walkFound = ZancHeightFieldLineSegIntersect(&model, p0, p1, &walkHit, nullptr) != 0;
  const bool fullFound = full(&fullHit);
  const bool same = walkFound && fullFound && walkHit.featureIndex == fullHit.featureIndex &&
                    std::fabs(walkHit.distance - fullHit.distance) < 1e-9;
  double walkSeconds = 0.0, fullSeconds = 0.0;
  for (auto _ : state) {
    const auto a = Clock::now();
    benchmark::DoNotOptimize(ZancHeightFieldLineSegIntersect(&model, p0, p1, &walkHit, nullptr));
    const auto m = Clock::now();
    ZancLineSegHit h{};
    benchmark::DoNotOptimize(full(&h));
    const auto e = Clock::now();
    walkSeconds += std::chrono::duration<double>(m - a).count();
    fullSeconds += std::chrono::duration<double>(e - m).count();
  }
  state.counters["walk_vs_full"] = fullSeconds > 0.0 ? walkSeconds / fullSeconds : 0.0;
  state.counters["same_hit"] = same ? 1.0 : 0.0;
  state.counters["walk_ns"] = 1e9 * walkSeconds / static_cast<double>(state.iterations());
  (void)b;
  ZancHeightFieldQueryInterfaceDestroy(&hf->header);
  CxRGHeightFieldDestroy(grid);
}
BENCHMARK(BM_HeightFieldSegment)->Iterations(20);

}  // namespace
