// Distance between two triangle meshes.
//
// Counter: "brute_vs_search" is the time of the exact distance over every triangle pair divided by
// the best-first search's, two 1,280-triangle spheres 0.5 apart in random turns.
#include <benchmark/benchmark.h>

#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "Ky/contacts/KyCollisionDetection.h"
#include "Zanc.h"
#include "core/zanc/support/mesh_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;
using V3 = KyMath::Vector3T<double>;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The icosahedron subdivided `levels` times onto the sphere of radius r.
void icosphere(int levels, double r, std::vector<V3>& v, std::vector<std::array<int, 3>>& t) {
  // With the golden ratio g, the twelve points (0, ±1, ±g) and their cyclic permutations are an
  // icosahedron's corners. Their length is about 1.902, so they are scaled to 1 before
  // subdividing.
  const double g = (1 + std::sqrt(5.0)) / 2;
  std::vector<std::array<double, 3>> p = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0}, {0, -1, g}, {0, 1, g},
                                          {0, -1, -g}, {0, 1, -g}, {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
  t = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4}, {11, 10, 2}, {10, 7, 6},
       {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8}, {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10},
       {8, 6, 7}, {9, 8, 1}};
  auto unit = [](std::array<double, 3> q) {
    const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    return std::array<double, 3>{q[0] / l, q[1] / l, q[2] / l};
  };
  for (auto& q : p) q = unit(q);
  // Each level splits a triangle into four: 20 faces become 80, 320 and, at level 3, 1,280.
  for (int l = 0; l < levels; ++l) {
    std::map<std::pair<int, int>, int> mid;
    // Returns the index of an edge's midpoint, pushed out to the unit sphere. The sorted pair is
    // the key, so the two triangles on an edge, which name it in opposite directions, get the same
    // vertex instead of two copies.
    auto middle = [&](int a, int b) {
      const auto key = std::minmax(a, b);
      const auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      const auto& x = p[static_cast<size_t>(a)];
      const auto& y = p[static_cast<size_t>(b)];
      // x and y refer into p, but the new point is computed into a temporary before push_back can
      // move the storage.
      p.push_back(unit({x[0] + y[0], x[1] + y[1], x[2] + y[2]}));
      return mid[key] = static_cast<int>(p.size()) - 1;
    };
    std::vector<std::array<int, 3>> next;
    for (const auto& f : t) {
      const int a = middle(f[0], f[1]), b = middle(f[1], f[2]), c = middle(f[2], f[0]);
      // Three corner triangles and the middle one, each wound like the parent, so the orientation
      // of the surface survives every level.
      next.push_back({f[0], a, c});
      next.push_back({f[1], b, a});
      next.push_back({f[2], c, b});
      next.push_back({a, b, c});
    }
    t = std::move(next);
  }
  v.clear();
  for (const auto& q : p) v.emplace_back(r * q[0], r * q[1], r * q[2]);
}

// Packs a 16-entry pose into 12: the three rotation rows lose their fourth entry, and the
// translation moves from 12..14 to 9..11.
void pose12(const double* m, double out[12]) {
  for (int k = 0; k < 3; ++k) std::memcpy(out + 3 * k, m + 4 * k, 3 * sizeof(double));
  std::memcpy(out + 9, m + 12, 3 * sizeof(double));
}

void BM_MeshMeshDistanceSearchVsBruteForce(benchmark::State& state) {
  KyCollisionDetection_INCREF();
  {
    // The inner block destroys the test meshes before the library reference is released.
    std::vector<V3> v;
    std::vector<std::array<int, 3>> t;
    icosphere(3, 1.0, v, t);
    ZancTest::TestMesh a(v, t, 0), b(v, t, 0);
    double ta[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, tb[16];
    ZancModel* ma = ZancModelCreate(&a.mesh->header);
    ZancModel* mb = ZancModelCreate(&b.mesh->header);
    ma->transform = ta;
    mb->transform = tb;
    ZancModelPair pair{};
    pair.model[0] = ma;
    pair.model[1] = mb;
    const ZancDistanceRequest request{0.0, DBL_MAX, 0.0};
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
    double search = 0.0, brute = 0.0, sink = 0.0;
    for (auto _ : state) {
      const double c = std::cos(angle(rng)), s = std::sin(angle(rng));
      const double m[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 2.5, 0, 0, 1};
      // The model keeps a pointer to tb, so overwriting the array moves mesh b without touching
      // the model. tb has no values until the first iteration writes it.
      std::memcpy(tb, m, sizeof(m));
      ZancDistanceResult r{};
      const auto t0 = Clock::now();
      ZancTriangleMeshTriangleMeshDistance(&pair, &request, &r);
      const auto t1 = Clock::now();
      ZancMeshMeshDistanceContext context{a.mesh, b.mesh, {}};
      double pa[12], pb[12];
      pose12(ta, pa);
      pose12(tb, pb);
      // Gives b's pose in a's frame once, for use by each triangle pair. This set-up counts
      // towards the brute-force time.
      ZancTransformRelative(context.bInA, pb, pa);
      const ZancObbTree* treeA = a.mesh->tree;
      const ZancObbTree* treeB = b.mesh->tree;
      double best = DBL_MAX;
      for (uint32_t i = 0; i < treeA->nodesUsed; ++i) {
        const ZancObbNode* x = &treeA->nodes[i];
        // A node with a child is an inner node and is skipped, so the double loop pairs leaves
        // only: 1,280 x 1,280, or about 1.6 million distances.
        if (x->child[0] || x->child[1]) continue;
        for (uint32_t j = 0; j < treeB->nodesUsed; ++j) {
          const ZancObbNode* y = &treeB->nodes[j];
          if (y->child[0] || y->child[1]) continue;
          best = std::min(best, ZancTriangleMeshTrianglePairDistance(a.mesh, b.mesh, x, y, context.bInA));
        }
      }
      const auto t2 = Clock::now();
      search += seconds(t0, t1);
      brute += seconds(t1, t2);
      // Summing both answers keeps the compiler from dropping either computation.
      sink += r.lower + best;
    }
    benchmark::DoNotOptimize(sink);
    // A ratio of summed times, so slower iterations weigh more; above 1 the search wins.
    state.counters["brute_vs_search"] = brute / search;
    ZancModelDestroy(ma);
    ZancModelDestroy(mb);
  }
  KyCollisionDetection_DECREF();
}
BENCHMARK(BM_MeshMeshDistanceSearchVsBruteForce)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

