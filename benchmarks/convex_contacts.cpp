// Convex contact routines on resting poses.
//
// Counters: "thread_hull_vs_qhull" is TriangleMesh x Convex on a 5,000-triangle floor with a qhull
// box hull built per node test, divided by the same with the thread's resized cube (should stay at
// or above 5); "warm_vs_cold" is ZancConvexConvex on two resting 32-vertex hulls with the pair
// block kept, divided by the same with the block reset before each call (reported). Every routine
// of BM_Routine is first called 10,000 times after a warm-up under a counting memory table and a
// counting operator new: "allocations" must read 0.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "Ky/contacts/KyCollisionDetection.h"
#include "KyBenchAllocationCount.h"
#include "KyCountingNew.h"
#include "Zanc.h"
#include "ZancConvex.h"
#include "ZancConvexContacts.h"
#include "ZancConvexPairData.h"
#include "ZancHeightFieldQueryInterface.h"
#include "core/zanc/support/mesh_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Writes a pure translation in the layout the routines take: columns one after another, the offset
// in m[12..14]. The clear wipes whatever rotation the array held, so a tilt would have to be
// written after this call.
void set(double* m, double x, double y, double z) {
  std::memset(m, 0, 16 * sizeof(double));
  m[0] = m[5] = m[10] = m[15] = 1.0;
  m[12] = x;
  m[13] = y;
  m[14] = z;
}

// Bit k of the corner number picks the sign on axis k, so i = 5 (binary 101) gives (h, -h, h) and
// the eight numbers cover each corner once.
cnvHull* cubeHull(double h) {
  double p[8][3];
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) p[i][k] = (i >> k) & 1 ? h : -h;
  return cnvComputeHull(8, &p[0][0]);
}

// 32 points on a sphere of radius r, flattened at the bottom so that it rests on a face.
cnvHull* roundHull(double r) {
  std::vector<double> p;
  // Turning by the golden angle from one point to the next spreads the 28 points evenly without
  // lining them up in columns.
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  // Heights run from 0.964 r down to -0.964 r in steps of r / 14. The fmax lifts the last three (i
  // = 25, 26, 27) to -0.8 r and keeps their x and y, so they lie in the flat base.
  for (int i = 0; i < 28; ++i) {
    const double z = 1.0 - 2.0 * (i + 0.5) / 28.0, s = std::sqrt(1.0 - z * z);
    p.insert(p.end(), {r * s * std::cos(golden * i), r * s * std::sin(golden * i), std::fmax(r * z, -0.8 * r)});
  }
  // Four more points at 0.7 r in the same plane widen the base and bring the total to the 32
  // passed below.
  const double q[4][2] = {{0.7, 0}, {0, 0.7}, {-0.7, 0}, {0, -0.7}};
  for (const auto& c : q) p.insert(p.end(), {r * c[0], r * c[1], -0.8 * r});
  return cnvComputeHull(32, p.data());
}

// One pair set up for calling its slot-2 routine directly.
struct PairCall {
  // The models, pair and result hold pointers into this object once init has run, so a PairCall
  // has to stay where it was initialised and must not be copied afterwards.
  ZancModel* models[2] = {nullptr, nullptr};
  double t[2][16];
  ZancModelPair pair{};
  ZancRequest request{};
  ZancContact contacts[16];
  ZanPool pool{};
  ZancIntersectResult result{};
  ZancIntersectFn fn = nullptr;

  // Builds what one direct call needs: the interaction element gives the slot order and the
  // routines, the request and result get room for 16 contacts, and the pair data is created last,
  // when the pair is complete.
  void init(ZancGeometry* first, ZancGeometry* second) {
    set(t[0], 0, 0, 0);
    set(t[1], 0, 0, 0);
    const ZancInteractionElement* e = ZancInteractionTableGetElementPtr(first->typeId, second->typeId);
    // The element may list the two types the other way round. Its routine expects its own order,
    // so the geometries are exchanged here, and pose() later finds out which slot each one got.
    ZancGeometry* g[2] = {e->swapped ? second : first, e->swapped ? first : second};
    for (int i = 0; i < 2; ++i) {
      models[i] = ZancModelCreate(g[i]);
      // The model shares the array that call() passes, so a pose written into t after init reaches
      // both at once.
      models[i]->transform = t[i];
      pair.model[i] = models[i];
    }
    request = *gZancDefaultRequest;
    request.contactMaxCount = 16;
    pair.request = &request;
    // One pool item is sized for 16 contacts, the same limit as in the request and the result.
    ZanPoolInit(&pool, 4, 16 * static_cast<int32_t>(sizeof(ZancContact)), 4, 1.0f, 0);
    result.pair = &pair;
    result.contacts = contacts;
    result.contactMaxCount = 16;
    result.contactPool = &pool;
    // createPairData gets a pointer to this local copy and may change it. The function is
    // therefore read from the copy after that call, not from the table's element.
    ZancInteractionRoutines routines = e->routines;
    routines.createPairData(&pair, &routines);
    fn = routines.intersect;
  }
  // The first model given to init, wherever the element put it.
  double* pose(bool firstGiven, const ZancGeometry* firstGeometry) {
    // The test works as "both or neither": with firstGeometry in slot 0, true gives t[0] and false
    // t[1]; with it in slot 1, true gives t[1] and false t[0]. The two geometries must be
    // different objects for this to tell them apart.
    const bool atZero = pair.model[0]->geometry == firstGeometry;
    return t[firstGiven == atZero ? 0 : 1];
  }
  // Pair data and result are left as the previous call wrote them, so repeated calls run warm
  // unless the caller clears the block.
  int32_t call() { return fn(&pair, &result, t[0], t[1]); }
};

struct Scene {
  std::unique_ptr<ZancTest::TestMesh> floor;
  std::vector<double> heights = std::vector<double>(33 * 33, 0.0);
  CxRGHeightField_* grid = nullptr;
  ZancHeightFieldQueryInterface* field = nullptr;
  ZancConvex* cube = nullptr;
  ZancConvex* fatCube = nullptr;
  ZancConvex* round[2] = {nullptr, nullptr};
  ZancGeometry* box = nullptr;
  ZancGeometry* sphere = nullptr;
  ZancGeometry* capsule = nullptr;
  ZancGeometry* cylinder = nullptr;
  ZancGeometry* plane = nullptr;

  Scene() {
    // Taken before any geometry is made and held for the rest of the program, as the scene itself
    // is.
    KyCollisionDetection_INCREF();
    // 50 x 50 cells: 5,000 triangles.
    const int n = 51;
    std::vector<KyMath::Vector3T<double>> v;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) v.emplace_back(0.2 * (i - 25), 0.2 * (j - 25), 0.0);
    std::vector<std::array<int, 3>> t;
    for (int j = 0; j + 1 < n; ++j)
      for (int i = 0; i + 1 < n; ++i) {
        // Both triangles share the cell's diagonal and run counter-clockwise seen from above, so
        // their normals point to +z. The first cell gives {0, 1, 52} and {0, 52, 51}.
        t.push_back({j * n + i, j * n + i + 1, (j + 1) * n + i + 1});
        t.push_back({j * n + i, (j + 1) * n + i + 1, (j + 1) * n + i});
      }
    floor = std::make_unique<ZancTest::TestMesh>(v, t, 0);
    // 33 samples 0.25 apart starting at -4 end at +4, a flat field centred under the shapes.
    grid = CxRGHeightFieldCreate(heights.data(), nullptr, 33, 33, 0.25, 0.25, -4.0, -4.0, false);
    // A lambda cannot capture a data member by name, so the pointer is copied to a local first.
    // The callback then returns this one grid whatever region is asked for.
    CxRGHeightField_* g = grid;
    field = ZancHeightFieldQueryInterfaceCreate([g](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) {
      return g;
    });
    cube = ZancConvexCreate(cubeHull(0.5), 0.0);
    fatCube = ZancConvexCreate(cubeHull(0.5), 0.02);
    round[0] = ZancConvexCreate(roundHull(0.5), 0.0);
    round[1] = ZancConvexCreate(roundHull(0.5), 0.0);
    box = &ZancBoxCreate(1, 1, 1)->header;
    auto* ball = static_cast<ZancSphere*>(ZanMemoryAPI.createZeroed(sizeof(ZancSphere)));
    ZancGeometryInitObject(&ball->header, static_cast<int16_t>(gZancSphereTypeId));
    ball->radius = 0.5;
    sphere = &ball->header;
    capsule = &ZancCapsuleCreate(0.3, 1.0)->header;
    cylinder = &ZancCylinderCreate(0.4, 0.8)->header;
    auto* p = static_cast<ZancPlane*>(ZanMemoryAPI.createZeroed(sizeof(ZancPlane)));
    ZancGeometryInitObject(&p->header, static_cast<int16_t>(gZancPlaneTypeId));
    plane = &p->header;
  }
};

// Built by whichever benchmark asks first. Each one asks before its timed loop, so the building
// cost stays out of the results.
Scene& scene() {
  static Scene* s = new Scene;  // kept to the end of the program
  return *s;
}

// TriangleMesh x Convex: the fat cube resting on the floor, qhull node hulls against the thread's.
void BM_MeshConvexNodeHulls(benchmark::State& state) {
  Scene& s = scene();
  PairCall c;
  c.init(&s.floor->mesh->header, &s.fatCube->header);
  set(c.pose(false, &s.floor->mesh->header), 0.05, 0.03, 0.51);
  double fast = 0.0, slow = 0.0;
  int32_t touching = 0;
  for (auto _ : state) {
    // The switch outlives the call, so it is set before each batch and put back to 0 after the
    // slow one; otherwise later mesh benchmarks would run with qhull node hulls.
    ZancTriangleMeshConvexUseQhullNodeHulls(0);
    auto t0 = Clock::now();
    for (int i = 0; i < 20; ++i) touching += c.call();
    auto t1 = Clock::now();
    ZancTriangleMeshConvexUseQhullNodeHulls(1);
    for (int i = 0; i < 20; ++i) touching += c.call();
    auto t2 = Clock::now();
    ZancTriangleMeshConvexUseQhullNodeHulls(0);
    fast += std::chrono::duration<double>(t1 - t0).count();
    slow += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["thread_hull_vs_qhull"] = slow / fast;
  state.counters["touching"] = touching > 0 ? 1.0 : 0.0;
}
BENCHMARK(BM_MeshConvexNodeHulls)->Iterations(20);

// ZancConvexConvex on two resting 32-vertex hulls, warm block against a block reset every call.
void BM_ConvexConvexWarmVsCold(benchmark::State& state) {
  Scene& s = scene();
  PairCall c;
  c.init(&s.round[0]->header, &s.round[1]->header);
  set(c.t[1], 0, 0, 0);
  set(c.t[0], 0.01, 0.02, 0.799);
  // Valid only after init, where createPairData has had its chance to set pairData.
  auto* block = static_cast<ZancConvexPairData*>(c.pair.pairData);
  double warm = 0.0, cold = 0.0;
  int32_t touching = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < 200; ++i) touching += c.call();
    auto t1 = Clock::now();
    for (int i = 0; i < 200; ++i) {
      // The clear sits inside the timed stretch, so the cold figure includes its small cost.
      std::memset(block, 0, sizeof(*block));
      touching += c.call();
    }
    auto t2 = Clock::now();
    warm += std::chrono::duration<double>(t1 - t0).count();
    cold += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["warm_vs_cold"] = warm / cold;
  state.counters["touching"] = touching > 0 ? 1.0 : 0.0;
}
BENCHMARK(BM_ConvexConvexWarmVsCold)->Iterations(50);

// The order must match kNames, and kRoutineCount has to stay last because it sets the range of
// benchmark arguments.
enum { kConvexConvex, kBoxConvex, kSphereConvex, kCapsuleConvex, kCylinderConvex, kConvexPlane, kConvexField,
       kMeshConvex, kRoutineCount };
const char* const kNames[] = {"ConvexConvex",   "BoxConvex",   "SphereConvex",  "CapsuleConvex",
                              "CylinderConvex", "ConvexPlane", "ConvexHeightField", "TriangleMeshConvex"};

void BM_Routine(benchmark::State& state) {
  Scene& s = scene();
  const int which = static_cast<int>(state.range(0));
  PairCall c;
  ZancGeometry* hull = &s.cube->header;
  // Poses sink the upper shape slightly into the lower: the round hull's base is at 0.895 - 0.4 =
  // 0.495 under the cube's top at 0.5, the sphere's lowest point at 0.49. The fat cube's faces
  // stay 0.01 above field and mesh, a gap narrower than the 0.02 given to ZancConvexCreate.
  switch (which) {
    case kConvexConvex: c.init(&s.round[0]->header, hull); set(c.pose(true, &s.round[0]->header), 0.1, 0, 0.895); break;
    case kBoxConvex: c.init(s.box, hull); set(c.pose(true, s.box), 0.1, 0, 0.99); break;
    case kSphereConvex: c.init(s.sphere, hull); set(c.pose(true, s.sphere), 0.1, 0, 0.99); break;
    case kCapsuleConvex: c.init(s.capsule, hull); set(c.pose(true, s.capsule), 0.1, 0, 1.29); break;
    case kCylinderConvex: c.init(s.cylinder, hull); set(c.pose(true, s.cylinder), 0.1, 0, 0.89); break;
    case kConvexPlane: c.init(hull, s.plane); set(c.pose(true, hull), 0.1, 0, 0.49); break;
    case kConvexField: c.init(&s.fatCube->header, &s.field->header); set(c.pose(true, &s.fatCube->header), 0.1, 0, 0.51); break;
    default: c.init(&s.floor->mesh->header, &s.fatCube->header); set(c.pose(false, &s.floor->mesh->header), 0.1, 0, 0.51); break;
  }
  int32_t touching = 0;
  for (int i = 0; i < 100; ++i) touching += c.call();  // warm-up: per-thread scratch, pools
  // Counting begins after the warm-up and ends before the timed loop, so neither first-use growth
  // nor the benchmark library's own allocations are included.
  KyBench::TableCallCount tableCalls;
  const size_t heapBefore = KyTest::heapAllocationCount();
  for (int i = 0; i < 10000; ++i) touching += c.call();
  const size_t heap = KyTest::heapAllocationCount() - heapBefore;
  const uint64_t tableCallCount = tableCalls.stop();
  for (auto _ : state) benchmark::DoNotOptimize(c.call());
  state.SetLabel(kNames[which]);
  // Table calls and operator new calls are added, so the sum reads 0 only when both are 0.
  state.counters["allocations"] = static_cast<double>(tableCallCount) + static_cast<double>(heap);
  state.counters["touching"] = touching > 0 ? 1.0 : 0.0;
}
BENCHMARK(BM_Routine)->DenseRange(0, kRoutineCount - 1);

}  // namespace
