// Contact reduction, hull volume and box fitting.
//
// Counters: "vs_copy" is ZancContactSimplify's time (with the copy of its input it needs, since it
// reorders the array) against copying the same contacts into the result; "vs_qhull" is
// ZancPointSetHullVolume's time against a libqhull_r hull of the same points with one qhT per call
// (should stay at or below 0.5 up to 32 points); "ns_per_triangle" the box fit's time per
// triangle and "vs_120" that against the 120-triangle fit (should stay within 1.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <libqhull_r/libqhull_r.h>
#include <libqhull_r/geom_r.h>

#include "Zanc.h"
#include "ZancPointSetHullVolume.h"

namespace {

// Filled by the reference runs under keys such as "copy 64/2", "qhull 32" and "fit 120", and read
// by the runs compared with them. If a filter leaves the reference out, the key is missing and the
// ratio counter is not reported.
std::map<std::string, double> gBaseline;  // seconds per iteration of the reference runs

// Call it after the timing loop, when the iteration count is final.
double secondsPerIteration(const benchmark::State& state, double seconds) {
  return seconds / static_cast<double>(state.iterations());
}

// Contacts scattered over one face (normal +z), or alternating between two faces.
std::vector<ZancContact> makeContacts(int n, int faces) {
  // The fixed seed gives the copy run and the simplify run identical contacts for the same n and
  // faces.
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<ZancContact> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    ZancContact& c = out[static_cast<size_t>(i)];
    // With two faces, even contacts lie on z = 0 with normal +z and odd ones on x = 1 with normal
    // +x, so contact 2 is on the first and contact 3 on the second.
    const bool side = faces == 2 && i % 2;
    c.position[0] = side ? 1.0 : u(rng);
    c.position[1] = u(rng);
    c.position[2] = side ? u(rng) : 0.0;
    c.normal[side ? 0 : 2] = 1.0;
    // Keeps the separation between -0.02 and 0, so no contact has a positive gap: a draw of 0.5
    // gives -0.015.
    c.separation = -0.01 * (1.0 + u(rng));
  }
  return out;
}

// A self-contained result for calling the simplifier without a real collision. Its members point
// at one another (pair to models and request, result to pair and buffer), so it must not be
// copied: the copy would still point into the original.
struct ResultFixture {
  ZancModel models[2]{};
  ZancModelPair pair{};
  ZancRequest request{};
  std::vector<ZancContact> buffer;
  ZancIntersectResult result{};

  // The capacity sizes the buffer and is separate from the request's limit of 4, so the copy run
  // can store all n contacts in the same fixture.
  explicit ResultFixture(int capacity) : buffer(static_cast<size_t>(capacity)) {
    request.contactMaxCount = 4;
    request.collinearThreshold = 0.1;
    request.groupMaxCount = 4;
    request.groupAngleCosineTolerance = 0.5;
    request.computeGroupSurface = 1;
    request.reductionMode = 2;
    request.normalizeVolume = 1;
    pair.model[0] = &models[0];
    pair.model[1] = &models[1];
    pair.request = &request;
    result.pair = &pair;
    result.contacts = buffer.data();
    result.contactMaxCount = capacity;
  }
};

std::string simplifyKey(int n, int faces) { return std::to_string(n) + "/" + std::to_string(faces); }

void BM_CopyContacts(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), faces = static_cast<int>(state.range(1));
  const std::vector<ZancContact> in = makeContacts(n, faces);
  ResultFixture f(n);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(static_cast<void*>(f.result.contacts), in.data(), in.size() * sizeof(ZancContact));
    f.result.contactCount = n;
    // Forces the copied bytes to count as used; without it the compiler could drop the copy that
    // is being timed.
    benchmark::ClobberMemory();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  gBaseline["copy " + simplifyKey(n, faces)] = secondsPerIteration(state, seconds);
}

void BM_ContactSimplify(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), faces = static_cast<int>(state.range(1));
  // These settings are global, so they are set before the first call and the run does not depend
  // on their earlier values.
  gZancContactMergeDistanceSquared = 1e-6;
  gZancContactCollinearTolerance = 1e-6;
  gZancContactMergeCosine = 0.9900000095367432;
  const std::vector<ZancContact> in = makeContacts(n, faces);
  std::vector<ZancContact> work(in.size());
  ResultFixture f(n);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(static_cast<void*>(work.data()), in.data(), in.size() * sizeof(ZancContact));
    double normal[3] = {0, 0, 1};
    benchmark::DoNotOptimize(ZancContactSimplify(normal, work.data(), n, &f.result, nullptr, 0));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // The count left by the last iteration's call; each iteration starts from the same input.
  state.counters["kept"] = f.result.contactCount;
  // Uses find rather than the index operator, which would insert a zero baseline for a missing
  // key.
  const auto copy = gBaseline.find("copy " + simplifyKey(n, faces));
  if (copy != gBaseline.end() && copy->second > 0.0)
    state.counters["vs_copy"] = secondsPerIteration(state, seconds) / copy->second;
}

std::vector<double> makeCloud(int n) {
  // Seeding with n gives the qhull run and the hull volume run the same cloud for each size.
  std::mt19937 rng(static_cast<uint32_t>(n));
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> points;
  for (int i = 0; i < 3 * n; ++i) points.push_back(g(rng));
  return points;
}

void BM_QhullVolume(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> cloud = makeCloud(n);
  std::vector<double> work(cloud.size());
  char command[] = "qhull Qt";
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // Qhull gets a fresh working copy in each iteration, and the hull volume run pays for the same
    // copy, so the ratio compares equal work.
    work = cloud;
    qhT storage;
    qhT* qh = &storage;
    // The qhT is an uninitialised local, and qhull needs it cleared before the first use.
    qh_zero(qh, stderr);
    // Zero means success, and only then is there a facet list to measure. False says that the
    // caller keeps ownership of the points, so qhull won't free the vector's memory.
    if (qh_new_qhull(qh, 3, n, work.data(), False, command, nullptr, stderr) == 0) {
      qh_getarea(qh, qh->facet_list);
      benchmark::DoNotOptimize(qh->totvol);
    }
    int curlong, totlong;
    // Qhull frees in two steps, first its long blocks and then its short-block pools. Both run
    // after a failed build too, or each such iteration would leak.
    qh_freeqhull(qh, !qh_ALL);
    qh_memfreeshort(qh, &curlong, &totlong);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  gBaseline["qhull " + std::to_string(n)] = secondsPerIteration(state, seconds);
}

void BM_PointSetHullVolume(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> cloud = makeCloud(n);
  std::vector<double> work(cloud.size());
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(work.data(), cloud.data(), cloud.size() * sizeof(double));
    double centre[3];
    benchmark::DoNotOptimize(ZancPointSetHullVolume(work.data(), n, centre));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const auto qhull = gBaseline.find("qhull " + std::to_string(n));
  // For example, 4 microseconds here against 10 for qhull reports 0.4.
  if (qhull != gBaseline.end() && qhull->second > 0.0)
    state.counters["vs_qhull"] = secondsPerIteration(state, seconds) / qhull->second;
}

// A random soup of triangles around an elongated cloud, and a skewed starting box.
struct FitScene {
  // The corners point into this vector, and the mesh points into corners and normals. None of them
  // may grow once the constructor has taken their addresses, and a copied scene would still refer
  // to the original's data.
  std::vector<KyMath::Vector3T<double>> vertices;
  std::vector<Ky::KyTriangleMeshData::HalfEdge> corners;
  std::vector<double> normals;
  std::vector<uint32_t> order;
  ZancTriangleMesh mesh{};
  ZancObbBox start{};

  explicit FitScene(int triangles) {
    std::mt19937 rng(5);
    std::normal_distribution<double> g(0.0, 1.0);
    vertices.reserve(static_cast<size_t>(3 * triangles));
    // Spreads of 3, 1 and 0.4 along x, y and z give the cloud a clear long and short direction.
    for (int i = 0; i < 3 * triangles; ++i) vertices.emplace_back(3 * g(rng), g(rng), 0.4 * g(rng));
    for (int t = 0; t < triangles; ++t) {
      const double* a = &vertices[static_cast<size_t>(3 * t)].x;
      const double* b = &vertices[static_cast<size_t>(3 * t + 1)].x;
      const double* c = &vertices[static_cast<size_t>(3 * t + 2)].x;
      double e1[3], e2[3];
      for (int i = 0; i < 3; ++i) {
        e1[i] = b[i] - a[i];
        e2[i] = c[i] - a[i];
      }
      // The cross product of the two edges, scaled to unit length below. Corners (0,0,0), (1,0,0)
      // and (0,1,0) give (0,0,1), so the normal follows the corner order.
      double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (double x : n) normals.push_back(x / l);
      // Triangles share no vertices: triangle t owns vertices 3t to 3t + 2, and its corners sit at
      // the same indices.
      for (int k = 0; k < 3; ++k) corners.push_back({&vertices[static_cast<size_t>(3 * t + k)], -1, -2.0f, -2.0f});
      order.push_back(static_cast<uint32_t>(t));
    }
    mesh.triangleCount = triangles;
    mesh.corners = corners.data();
    mesh.normals = normals.data();
    // The starting box is turned 0.5 radians (about 29 degrees) around z, away from the cloud's
    // own axes, so the fit has something to improve.
    const double c = std::cos(0.5), s = std::sin(0.5);
    const double axes[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    for (int k = 0; k < 3; ++k) {
      double lo = 1e300, hi = -1e300;
      for (const auto& v : vertices) {
        // Projects each vertex on the axis to find the range the box must span, so the starting
        // box holds every vertex.
        const double x = v.x * axes[k][0] + v.y * axes[k][1] + v.z * axes[k][2];
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
      start.halfExtents[k] = (hi - lo) / 2;
      for (int i = 0; i < 3; ++i) {
        start.axes[k][i] = axes[k][i];
        // Adds up the midpoints along the three axes to give the centre. A range of -2 to 4 gives
        // a half extent of 3 and moves the centre by 1 along that axis.
        start.centre[i] += (hi + lo) / 2 * axes[k][i];
      }
    }
  }
};

void BM_ObbFitMinSurface(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  FitScene scene(n);
  double seconds = 0.0;
  for (auto _ : state) {
    // The fit changes the box in place, so each iteration starts again from the same skewed box,
    // copied before the clock starts.
    ZancObbBox box = scene.start;
    const auto t0 = std::chrono::steady_clock::now();
    ZancObbNodeFitMinSurface(&scene.mesh, scene.order.data(), n, &box);
    benchmark::DoNotOptimize(box);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // Dividing by n as well makes sizes comparable: 60 microseconds for 1,200 triangles is 50 ns per
  // triangle.
  const double perTriangle = secondsPerIteration(state, seconds) / n;
  state.counters["ns_per_triangle"] = perTriangle * 1e9;
  // Stored before the lookup below, so the 120-triangle run reports a ratio of 1 against itself.
  if (n == 120) gBaseline["fit 120"] = perTriangle;
  const auto base = gBaseline.find("fit 120");
  if (base != gBaseline.end() && base->second > 0.0) state.counters["vs_120"] = perTriangle / base->second;
}

// Benchmarks run in the order they are registered, so each reference must come before the run that
// divides by it.
void registerAll() {
  for (int faces : {1, 2}) {
    for (int n : {8, 64, 512}) {
      benchmark::RegisterBenchmark("CopyContacts", BM_CopyContacts)->Args({n, faces});
      benchmark::RegisterBenchmark("ContactSimplify", BM_ContactSimplify)->Args({n, faces});
    }
  }
  for (int n : {5, 8, 32, 64}) {
    benchmark::RegisterBenchmark("QhullVolume", BM_QhullVolume)->Arg(n);
    benchmark::RegisterBenchmark("PointSetHullVolume", BM_PointSetHullVolume)->Arg(n);
  }
  // 120 must stay first, because the larger size is compared with its result.
  for (int n : {120, 1200}) benchmark::RegisterBenchmark("ObbFitMinSurface", BM_ObbFitMinSurface)->Arg(n);
}

// Initialising this constant registers the benchmarks before main starts; the comma expression
// only supplies a value for it. It must stay below gBaseline and the functions it uses.
const int gRegistered = (registerAll(), 0);

}  // namespace
