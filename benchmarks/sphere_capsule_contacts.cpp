// The sphere, capsule, cone, sphere-hole and terrain routines per call on resting poses.
//
// The Time column is one routine call. BM_SphereHeightFieldModes runs a sphere of radius 2
// cells over a rolling 64 x 64 grid with one contact asked for (the single-contact query) and with
// eight (the cell scan) in the same run: "single_vs_scan" should stay at or below 0.5. Every
// routine is first called 10,000 times under a counting memory table and a counting operator new:
// "allocations" must read 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KyBenchAllocationCount.h"
#include "KyCountingNew.h"
#include "KyPlatform/KyMemory.h"
#include "Zanc.h"
#include "ZancBoxHeightField.h"
#include "ZancBoxPlane.h"
#include "ZancCapsulePairs.h"
#include "ZancConePairs.h"
#include "ZancContactSimplify.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancSphereCapsuleHeightField.h"
#include "ZancSphereHole.h"
#include "ZancSpherePairs.h"
#include "ZancTriangleList.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fills a 4 x 4 pose with no rotation. The translation sits in elements 12 to 14, the layout the
// hand-written poses below share.
void set(double* m, double x, double y, double z) {
  std::memset(m, 0, 16 * sizeof(double));
  m[0] = m[5] = m[10] = m[15] = 1.0;
  m[12] = x;
  m[13] = y;
  m[14] = z;
}

// A rolling grid of unit cells: heights 0.3 sin(x / 3) cos(y / 4).
struct Grid {
  // Points per side, one more than the cells: 64 cells need 65. It must stay declared before
  // heights, whose initialiser reads it.
  int n;
  std::vector<double> heights;
  CxRGHeightField_* grid;
  ZancHeightFieldQueryInterface* hf;
  explicit Grid(int cells) : n(cells + 1), heights(static_cast<size_t>(n * n)) {
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) heights[static_cast<size_t>(i + n * j)] = 0.3 * std::sin(i / 3.0) * std::cos(j / 4.0);
    grid = CxRGHeightFieldCreate(heights.data(), nullptr, n, n, 1.0, 1.0, 0.0, 0.0, false);
    // A local copy lets the callback capture the grid pointer by value instead of this. Whatever
    // bounds it is asked for, it returns this one grid.
    CxRGHeightField_* g = grid;
    hf = ZancHeightFieldQueryInterfaceCreate(
        [g](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return g; });
  }
  // Lets poses be given relative to the surface, so a shape keeps a chosen depth wherever it is
  // put on the rolling grid.
  double height(double x, double y) const {
    double h = 0.0;
    CxRGHeightFieldGetInterpolatedHeight(grid, x, y, &h);
    return h;
  }
};

// Two flat triangles of z = 0 for the triangle-list routines.
struct Floor {
  double corners[12] = {-50, -50, 0, 50, -50, 0, 50, 50, 0, -50, 50, 0};
  double up[3] = {0, 0, 1};
  float c = 1.0f, s = 0.0f;
  ZancUserTriangle entries[2]{};
  ZancUserTriangle buffer[8]{};
  ZancTriangleList* list;
  ZancTriangleList view{};
  // Ignores the query bounds and hands out both triangles every time, so the list's triangle array
  // needs room for two. The count is both stored and returned.
  static int32_t box(void*, const double*, const double*, ZancTriangleList* l) {
    const Floor* f = static_cast<const Floor*>(l->userData);
    l->triangles[0] = f->entries[0];
    l->triangles[1] = f->entries[1];
    return l->triangleCount = 2;
  }
  static int32_t sphere(void* ctx, const double*, double, ZancTriangleList* l) { return box(ctx, nullptr, nullptr, l); }
  Floor() {
    // Both triangles share the diagonal from corner 0 to corner 2 and run counter-clockwise seen
    // from above, which agrees with the upward normal.
    const int tri[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int t = 0; t < 2; ++t) {
      for (int k = 0; k < 3; ++k) {
        entries[t].vertex[k] = &corners[3 * tri[t][k]];
        entries[t].edgeValue[k] = &c;
        entries[t].edgeValue2[k] = &s;
      }
      entries[t].normal = up;
    }
    list = ZancTriangleListCreate(100, 100, 1, sphere);
    list->aabbGenerator = box;
    // The generator casts userData back to a Floor, so it has to be set before the first query.
    list->userData = this;
    view.triangles = buffer;
    view.triangleCapacity = 8;
  }
};

// One scene shared by all the benchmarks here. The constructor wires the pair, request and result
// together once; after that a benchmark swaps geometries, rewrites ta and tb, or changes the
// contact limit.
struct Bench {
  ZancPlane plane{};
  ZancSphere sphere{}, sphere2{};
  ZancBox box{};
  ZancCapsule capsule{}, capsule2{};
  ZancCylinder cylinder{};
  ZancCone cone{};
  ZancSphereHole hole{};
  ZancModel models[2]{};
  ZancModelPair pair{};
  ZancRequest request{};
  ZancIntersectResult result{};
  ZancContact contacts[64]{};
  double ta[16], tb[16];
  Grid* terrain = nullptr;
  Floor* floor = nullptr;

  Bench() {
    ZancInit();
    ZancSphereRegister();
    ZancBoxRegister();
    ZancPlaneRegister();
    ZancCylinderRegister();
    ZancConeRegister();
    ZancCapsuleRegister();
    ZancSphereHoleRegister();
    ZancTriangleListRegister();
    gZancContactMergeDistanceSquared = 1e-6;
    gZancContactCollinearTolerance = 1e-6;
    gZancContactMergeCosine = 0.9900000095367432;
    plane.header.typeId = kZancPlaneTypeId;
    sphere.header.typeId = sphere2.header.typeId = kZancSphereTypeId;
    box.header.typeId = kZancBoxTypeId;
    capsule.header.typeId = capsule2.header.typeId = kZancCapsuleTypeId;
    cylinder.header.typeId = kZancCylinderTypeId;
    cone.header.typeId = kZancConeTypeId;
    // This id is a variable rather than a constant, so it is read after the registration calls
    // above.
    hole.header.typeId = static_cast<int16_t>(gZancSphereHoleTypeId);
    sphere.radius = sphere2.radius = 0.5;
    for (double& h : box.halfExtents) h = 0.5;
    capsule.radius = capsule2.radius = 0.25;
    capsule.halfLength = capsule2.halfLength = 0.5;
    cylinder.radius = 0.4;
    cylinder.halfHeight = 0.3;
    cone.apexHeight = 1.0;
    cone.baseDepth = 0.5;
    cone.baseRadius = 0.6;
    // Base radius over slant length: 0.36 is 0.6 squared and 2.25 is the full height 1.0 + 0.5
    // squared, giving about 0.371.
    cone.sinHalfAngle = 0.6 / std::sqrt(0.36 + 2.25);
    hole.radius = 1.0;
    request.contactMaxCount = 4;
    request.groupMaxCount = 4;
    request.collinearThreshold = 0.1;
    request.groupAngleCosineTolerance = 0.5;
    request.reductionMode = 2;
    for (ZancModel& m : models) m.contactTolerance = 0.001;
    pair.model[0] = &models[0];
    pair.model[1] = &models[1];
    pair.request = &request;
    result.pair = &pair;
    result.contacts = contacts;
    // Must not exceed the length of the contacts array.
    result.contactMaxCount = 64;
    set(ta, 0, 0, 0);
    set(tb, 0, 0, 0);
    // The models point at ta and tb, so rewriting those arrays moves the shapes without touching
    // the models again.
    models[0].transform = ta;
    models[1].transform = tb;
    terrain = new Grid(64);
    floor = new Floor;
    result.scratchTriangleList = &floor->view;
  }
};

// Built on first use and never deleted. It lives on the heap at a fixed address, which its
// internal pointers rely on.
Bench& bench() {
  static Bench* b = new Bench;
  return *b;
}

// The values index kNames and are the benchmark's argument, so a new routine needs its name at the
// same position and a case in setUp.
enum Routine {
  kSphereSphere,
  kSpherePlane,
  kSphereTriList,
  kSphereHeightField,
  kCapsuleCapsule,
  kCapsulePlane,
  kCapsuleSphere,
  kCapsuleTriList,
  kCapsuleHeightField,
  kBoxPlane,
  kBoxHeightField,
  kBoxTriList,
  kConePlane,
  kConeSphere,
  kConeBox,
  kHoleSphere,
  kHoleBox,
  kHoleCapsule,
  kHoleCylinder,
  kRoutineCount
};
const char* kNames[] = {
    "SphereSphere",     "SpherePlane",     "SphereTriangleList",  "SphereHeightField",  "CapsuleCapsule",
    "CapsulePlane",     "CapsuleSphere",   "CapsuleTriangleList", "CapsuleHeightField", "BoxPlane",
    "BoxHeightField",   "BoxTriangleList", "ConePlane",           "ConeSphere",         "ConeBox",
    "SphereHoleSphere", "SphereHoleBox",   "SphereHoleCapsule",   "SphereHoleCylinder"};

// The pose at rest for one routine; returns the routine.
ZancIntersectFn setUp(Bench& b, int which) {
  ZancGeometry* plane = &b.plane.header;
  // The order matters: the first geometry goes with ta and the second with tb, matching the
  // routine returned.
  auto use = [&](ZancGeometry* a, ZancGeometry* g) {
    b.models[0].geometry = a;
    b.models[1].geometry = g;
  };
  set(b.ta, 0, 0, 0);
  set(b.tb, 0, 0, 0);
  // Turns the local z axis onto world x, so a capsule lies flat. At height 0.24 with radius 0.25
  // it sinks 0.01 into the plane z = 0.
  const double lying[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0.24, 1};
  switch (which) {
    // The radii add up to 1.0 and the centres are 0.99 apart, an overlap of 0.01. Most poses below
    // are built the same way.
    case kSphereSphere:
      use(&b.sphere.header, &b.sphere2.header);
      set(b.tb, 0, 0, 0.99);
      return ZancSphereSphere;
    case kSpherePlane:
      use(&b.sphere.header, plane);
      set(b.ta, 0, 0, 0.49);
      return ZancSpherePlane;
    case kSphereTriList:
      use(&b.sphere.header, &b.floor->list->header);
      set(b.ta, 0.3, 0.2, 0.49);
      return ZancSphereTriangleList;
    case kSphereHeightField:
      use(&b.sphere.header, &b.terrain->hf->header);
      set(b.ta, 20.3, 20.6, b.terrain->height(20.3, 20.6) + 0.49);
      return ZancSphereHeightField;
    case kCapsuleCapsule:
      use(&b.capsule.header, &b.capsule2.header);
      std::memcpy(b.tb, lying, sizeof(lying));
      std::memcpy(b.ta, lying, sizeof(lying));
      // Two parallel capsules 0.49 apart with radii summing to 0.5, so they touch along their
      // length and not at one point.
      b.ta[14] = 0.49;
      b.tb[14] = 0;
      return ZancCapsuleCapsule;
    case kCapsulePlane:
      use(&b.capsule.header, plane);
      std::memcpy(b.ta, lying, sizeof(lying));
      return ZancCapsulePlane;
    // The capsule stands upright at the origin, its segment ending at z = 0.5. The sphere's centre
    // is about 0.555 from that end, against radii summing to 0.75.
    case kCapsuleSphere:
      use(&b.capsule.header, &b.sphere.header);
      set(b.tb, 0.5, 0, 0.74);
      return ZancCapsuleSphere;
    case kCapsuleTriList:
      use(&b.capsule.header, &b.floor->list->header);
      std::memcpy(b.ta, lying, sizeof(lying));
      return ZancCapsuleTriangleList;
    case kCapsuleHeightField:
      use(&b.capsule.header, &b.terrain->hf->header);
      set(b.ta, 20.3, 20.6, b.terrain->height(20.3, 20.6) + 0.74);
      return ZancCapsuleHeightField;
    case kBoxPlane:
      use(&b.box.header, plane);
      set(b.ta, 0, 0, 0.49);
      return ZancBoxPlane;
    case kBoxHeightField:
      use(&b.box.header, &b.terrain->hf->header);
      set(b.ta, 20.3, 20.6, b.terrain->height(20.3, 20.6) + 0.45);
      return ZancBoxHeightField;
    case kBoxTriList:
      use(&b.box.header, &b.floor->list->header);
      set(b.ta, 0.3, 0.2, 0.49);
      return ZancBoxTriangleList;
    case kConePlane:
      use(&b.cone.header, plane);
      set(b.ta, 0, 0, 0.49);
      return ZancConePlane;
    // The apex is at 1.0 and the sphere's lowest point at 1.49 - 0.5 = 0.99, so the tip reaches
    // 0.01 into it.
    case kConeSphere:
      use(&b.cone.header, &b.sphere.header);
      set(b.tb, 0, 0, 1.49);
      return ZancConeSphere;
    case kConeBox:
      use(&b.cone.header, &b.box.header);
      set(b.tb, 0, 0, 1.49);
      return ZancConeGeneric;
    // The sphere's lowest point is at -0.51 - 0.5 = -1.01, just past the hole's radius of 1.0:
    // contact comes from reaching outward, not from approaching the centre.
    case kHoleSphere:
      use(&b.hole.header, &b.sphere.header);
      set(b.tb, 0, 0, -0.51);
      return ZancSphereHoleSphere;
    case kHoleBox:
      use(&b.hole.header, &b.box.header);
      set(b.tb, 0, 0, -0.45);
      return ZancSphereHoleBox;
    case kHoleCapsule:
      use(&b.hole.header, &b.capsule.header);
      std::memcpy(b.tb, lying, sizeof(lying));
      // Each end of the capsule's segment is sqrt(0.25 + 0.36) = 0.781 from the centre; adding its
      // radius 0.25 gives 1.031, beyond 1.0.
      b.tb[14] = -0.6;
      return ZancSphereHoleCapsule;
    // Takes kHoleCylinder, the last routine, so every path returns a function.
    default:
      use(&b.hole.header, &b.cylinder.header);
      set(b.tb, 0, 0, -0.71);
      return ZancSphereHoleCylinder;
  }
}

void BM_Routine(benchmark::State& state) {
  Bench& b = bench();
  const int which = static_cast<int>(state.range(0));
  const ZancIntersectFn fn = setUp(b, which);
  // 10,000 calls under the counting hooks first.
  KyBench::TableCallCount tableCalls;
  const size_t heapBefore = KyTest::heapAllocationCount();
  // Summed only to show that the pose really collides; a routine that returned early on a miss
  // would look fast for the wrong reason.
  int32_t touching = 0;
  for (int i = 0; i < 10000; ++i) touching += fn(&b.pair, &b.result, b.ta, b.tb);
  const size_t heap = KyTest::heapAllocationCount() - heapBefore;
  const uint64_t tableCallCount = tableCalls.stop();
  const double allocations = static_cast<double>(tableCallCount) + static_cast<double>(heap);
  // The timed loop runs after both counts have been read, on a scene the 10,000 calls have already
  // warmed up.
  for (auto _ : state) benchmark::DoNotOptimize(fn(&b.pair, &b.result, b.ta, b.tb));
  state.SetLabel(kNames[which]);
  state.counters["allocations"] = allocations;
  state.counters["touching"] = touching > 0 ? 1.0 : 0.0;
}
// DenseRange includes its upper end, hence the - 1: arguments 0 to 18.
BENCHMARK(BM_Routine)->DenseRange(0, kRoutineCount - 1);

// A sphere of radius 2 cells over the rolling grid at many places: one contact against eight.
void BM_SphereHeightFieldModes(benchmark::State& state) {
  Bench& b = bench();
  Grid& g = *b.terrain;
  ZancSphere big{};
  big.header.typeId = kZancSphereTypeId;
  big.radius = 2.0;
  b.models[0].geometry = &big.header;
  b.models[1].geometry = &g.hf->header;
  set(b.tb, 0, 0, 0);
  std::vector<double> poses;
  // Eight by eight places, x from 6 to 52.9 and y from 6 to 50.1, so a sphere of radius 2 stays
  // inside the 64-cell grid. At 1.95 above the surface it dips 0.05 below it.
  for (int k = 0; k < 64; ++k) {
    const double x = 6.0 + (k % 8) * 6.7, y = 6.0 + (k / 8) * 6.3;
    poses.push_back(x);
    poses.push_back(y);
    poses.push_back(g.height(x, y) + 1.95);
  }
  // Returns nanoseconds per query. The 64.0 is the number of poses and has to change with them;
  // writing the pose is timed too, equally for both limits.
  auto run = [&](int32_t maxCount, long rounds) {
    b.request.contactMaxCount = maxCount;
    const auto t0 = Clock::now();
    for (long r = 0; r < rounds; ++r)
      for (size_t k = 0; k < poses.size(); k += 3) {
        set(b.ta, poses[k], poses[k + 1], poses[k + 2]);
        benchmark::DoNotOptimize(ZancSphereHeightField(&b.pair, &b.result, b.ta, b.tb));
      }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / (rounds * 64.0);
  };
  double single = 0.0, scan = 0.0;
  int touched[2] = {0, 0};
  // An untimed pass in each mode counts the contacts found, so the two timings can be checked to
  // come from spheres that touch.
  for (int m = 0; m < 2; ++m) {
    b.request.contactMaxCount = m == 0 ? 1 : 8;
    for (size_t k = 0; k < poses.size(); k += 3) {
      set(b.ta, poses[k], poses[k + 1], poses[k + 2]);
      touched[m] += ZancSphereHeightField(&b.pair, &b.result, b.ta, b.tb);
    }
  }
  state.counters["touching_single"] = touched[0];
  state.counters["touching_scan"] = touched[1];
  for (auto _ : state) {
    // Both modes run back to back in each iteration, and the counters report the last iteration's
    // pair.
    single = run(1, 20);
    scan = run(8, 20);
  }
  // Puts back the limit the constructor set, because the scene is shared with BM_Routine.
  b.request.contactMaxCount = 4;
  state.counters["single_ns"] = single;
  state.counters["scan_ns"] = scan;
  state.counters["single_vs_scan"] = single / scan;
}
// One iteration here is 2 x 20 x 64 = 2,560 queries, so the per-query figures are in the counters.
BENCHMARK(BM_SphereHeightFieldModes)->Iterations(20);

}  // namespace
