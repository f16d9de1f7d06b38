// Triangle-mesh tree: the box query from the root against testing every leaf, on a closed torus
// of 224 x 224 quads and on the sample OBJ model set-up fetches (skipped when absent); the tree
// build; deformation inside a 1 % box against a full refit; composite pair set-up. The query,
// the deformation and warm composite pairs are checked to allocate nothing ("allocs": memory
// table creates plus global operator new).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "KyBenchAllocationCount.h"
#include "KyCountingNew.h"
#include "KyPlatform/KyMemory.h"
#include "Zanc.h"

namespace {

// A plain function, since AllocationCount takes its source of counts as a template argument.
uint64_t heapNews() { return KyTest::heapAllocationCount(); }
// Allocations through the memory table and global operator new while it lives.
using AllocationCount = KyBench::AllocationCount<heapNews>;

// Owns the arrays the tree mesh points into. vertices must not grow after build, because corners
// hold addresses of its elements.
struct Mesh {
  std::vector<KyMath::Vector3T<double>> vertices;
  std::vector<Ky::KyTriangleMeshData::HalfEdge> corners;
  std::vector<double> normals;
  std::vector<std::array<int, 3>> triangles;
  ZancTriangleMesh* mesh = nullptr;

  // Expects vertices and triangles to be filled. It can be called again on the same object: the
  // corners are laid out afresh, three per triangle, and the earlier mesh is destroyed before its
  // replacement is created.
  void build(uint32_t options) {
    corners.clear();
    for (const auto& t : triangles)
      for (int k = 0; k < 3; ++k) corners.push_back({&vertices[static_cast<size_t>(t[k])], -1, -2.0f, 0.0f});
    normals.assign(3 * triangles.size(), 0.0);
    if (mesh) ZancTriangleMeshDestroy(&mesh->header);
    mesh = ZancTriangleMeshCreate(static_cast<int32_t>(triangles.size()), options);
    mesh->triangleCount = static_cast<int32_t>(triangles.size());
    mesh->corners = corners.data();
    mesh->normals = normals.data();
    ZancTriangleMeshUpdateTriangleNormals(mesh);
    ZancTriangleMeshBuild(mesh);
  }
  // mesh is still null if build never ran, as after a model file that could not be loaded.
  ~Mesh() {
    if (mesh) ZancTriangleMeshDestroy(&mesh->header);
  }
};

// i runs around the ring of radius R and j around the tube of radius r. No seam vertices are
// repeated, so n = 224 gives 50,176 vertices and 100,352 triangles.
void torus(Mesh& m, int n = 224, double R = 3.0, double r = 1.0) {
  const double twoPi = 6.283185307179586;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double u = twoPi * i / n, v = twoPi * j / n;
      m.vertices.emplace_back((R + r * std::cos(v)) * std::cos(u), (R + r * std::cos(v)) * std::sin(u),
                              r * std::sin(v));
    }
  // Wraps both indices, so at(224, j) is at(0, j) and the last row of quads joins the first; this
  // is what closes the surface.
  auto at = [n](int i, int j) { return ((i + n) % n) * n + (j + n) % n; };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
}

// Reads only the "v" and "f" records of an OBJ file and ignores other lines. Returns false when
// the file cannot be opened or yields no triangle.
bool loadObj(Mesh& m, const char* path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string tag;
    s >> tag;
    if (tag == "v") {
      double x, y, z;
      s >> x >> y >> z;
      m.vertices.emplace_back(x, y, z);
    } else if (tag == "f") {
      // atoi stops at the first slash, so "7/2/5" gives 7, and the subtraction turns OBJ's count
      // from 1 into index 6.
      std::vector<int> ids;
      std::string word;
      while (s >> word) ids.push_back(std::atoi(word.c_str()) - 1);
      // Splits a polygon into a fan around its first corner: four ids give (0, 1, 2) and (0, 2,
      // 3). Fewer than three ids give nothing.
      for (size_t k = 2; k < ids.size(); ++k) m.triangles.push_back({ids[0], ids[k - 1], ids[k]});
    }
  }
  return !m.triangles.empty();
}

// Built on the first call and then shared by the query, deformation and refit benchmarks. They
// call it ahead of their timed loops, so the build is not measured there.
Mesh& torusMesh() {
  static Mesh m = [] {
    Mesh t;
    torus(t);
    t.build(kZancTriangleMeshDeformable);
    return t;
  }();
  return m;
}

#ifdef KY_SAMPLE_MODEL_OBJ
Mesh* sampleMesh() {
  static Mesh m;
  // The comma expression builds the mesh only after a successful load. As a static it runs once,
  // so a missing file is not tried again and callers keep getting null.
  static bool loaded = loadObj(m, KY_SAMPLE_MODEL_OBJ) ? (m.build(kZancTriangleMeshDeformable), true) : false;
  return loaded ? &m : nullptr;
}
#else
Mesh* sampleMesh() { return nullptr; }
#endif

// A query box: centre and half extents in the mesh frame.
struct QueryBox {
  double transform[16];  // identity rotation, translation minus the centre
  double half[3];
};

// Makes boxes that each hold the given share of the mesh's bounding volume, with the same
// proportions. The side factor is the cube root: a share of 0.001 gives half extents a tenth of
// the mesh's. The fixed seed repeats the same boxes.
std::vector<QueryBox> queryBoxes(const ZancTriangleMesh* mesh, double volumeShare, int count) {
  std::mt19937 rng(17);
  const double side = std::cbrt(volumeShare);
  std::vector<QueryBox> boxes;
  for (int b = 0; b < count; ++b) {
    QueryBox q{};
    q.transform[0] = q.transform[5] = q.transform[10] = q.transform[15] = 1.0;
    for (int k = 0; k < 3; ++k) {
      q.half[k] = side * mesh->halfExtents[k];
      // The centre's range is shrunk by the half extent so that the box stays inside the mesh's
      // bounds. The share must not exceed 1, or the lower limit would pass the upper.
      std::uniform_real_distribution<double> u(mesh->centre[k] - mesh->halfExtents[k] + q.half[k],
                                               mesh->centre[k] + mesh->halfExtents[k] - q.half[k]);
      // Minus the centre, because the transform takes mesh coordinates into the query box's frame,
      // where that box sits at the origin.
      q.transform[12 + k] = -u(rng);
    }
    boxes.push_back(q);
  }
  return boxes;
}

// Leaves whose boxes overlap the query box, from the root with an explicit stack.
int treeQuery(const ZancTriangleMesh* mesh, const QueryBox& q, uint32_t* out) {
  // A pop removes one node and pushes at most two, so the stack grows by at most one per level and
  // 256 entries serve a tree 255 levels deep.
  const ZancObbNode* stack[256];
  int top = 0, found = 0;
  stack[top++] = &mesh->tree->nodes[0];
  while (top > 0) {
    const ZancObbNode* node = stack[--top];
    double pose[16];
    ZancObbNodeWorldTransform(&node->box, q.transform, pose);
    // Zero means the boxes overlap. Any other value drops the node with its whole subtree, which
    // is where the tree saves its time.
    if (OverlapOBBOBB(pose, q.half, &node->box) != 0) continue;
    if (!node->child[0] && !node->child[1]) {
      // out is not bounds-checked; the caller provides room for as many entries as the tree has
      // leaves.
      out[found++] = node->leafTriangle;
      continue;
    }
    for (const ZancObbNode* c : node->child)
      if (c && top < 256) stack[top++] = c;
  }
  return found;
}

// The same box test as in treeQuery, applied to each leaf without any pruning, so the two differ
// only in the walk.
int fullQuery(const std::vector<const ZancObbNode*>& leaves, const QueryBox& q, uint32_t* out) {
  int found = 0;
  for (const ZancObbNode* node : leaves) {
    double pose[16];
    ZancObbNodeWorldTransform(&node->box, q.transform, pose);
    if (OverlapOBBOBB(pose, q.half, &node->box) == 0) out[found++] = node->leafTriangle;
  }
  return found;
}

// Scans the node array instead of descending. The pointers lead into the tree and hold only until
// the mesh is rebuilt.
std::vector<const ZancObbNode*> leavesOf(const ZancTriangleMesh* mesh) {
  std::vector<const ZancObbNode*> leaves;
  for (uint32_t k = 0; k < mesh->tree->nodesUsed; ++k)
    if (!mesh->tree->nodes[k].child[0] && !mesh->tree->nodes[k].child[1]) leaves.push_back(&mesh->tree->nodes[k]);
  return leaves;
}

void runQuery(benchmark::State& state, const ZancTriangleMesh* mesh) {
  const double share = state.range(0) / 1000.0;
  const std::vector<QueryBox> boxes = queryBoxes(mesh, share, 64);
  const std::vector<const ZancObbNode*> leaves = leavesOf(mesh);
  std::vector<uint32_t> a(leaves.size()), b(leaves.size());
  // Checked once: every leaf the tree finds, the full test finds too. A leaf's flat box may reach
  // past its parent's box (which holds the triangles, not the leaf box's corners), so the full
  // test can find a few leaves more; their share is reported as "extra".
  size_t fromTree = 0, fromAll = 0;
  for (const QueryBox& q : boxes) {
    const int na = treeQuery(mesh, q, a.data()), nb = fullQuery(leaves, q, b.data());
    // std::includes needs sorted ranges, and the two queries report leaves in different orders:
    // one as the stack pops them, the other as the nodes are stored.
    std::sort(a.begin(), a.begin() + na);
    std::sort(b.begin(), b.begin() + nb);
    if (!std::includes(b.begin(), b.begin() + nb, a.begin(), a.begin() + na)) {
      state.SkipWithError("the tree query found a leaf the full test did not");
      return;
    }
    fromTree += static_cast<size_t>(na);
    fromAll += static_cast<size_t>(nb);
  }
  // If the full test finds 200 leaves and the tree 196, this is 4 / 200 = 0.02. The guard avoids
  // dividing by zero when no box hits a leaf.
  state.counters["extra"] = fromAll ? static_cast<double>(fromAll - fromTree) / static_cast<double>(fromAll) : 0.0;
  using Clock = std::chrono::steady_clock;
  double treeNs = 0, fullNs = 0;
  size_t i = 0, hits = 0;
  {
    // Created after the boxes, leaves and output buffers, so only allocations made by the loop are
    // counted.
    AllocationCount allocations(state);
    for (auto _ : state) {
      // Cycles through the 64 boxes and gives both queries the same one, so the ratio compares
      // equal work.
      const QueryBox& q = boxes[i++ % boxes.size()];
      const auto t0 = Clock::now();
      hits += static_cast<size_t>(treeQuery(mesh, q, a.data()));
      const auto t1 = Clock::now();
      benchmark::DoNotOptimize(fullQuery(leaves, q, b.data()));
      const auto t2 = Clock::now();
      treeNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
      fullNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
  }
  const double n = static_cast<double>(state.iterations());
  // Taken from the clock reads around each query; the framework's own time per iteration is the
  // sum of both.
  state.counters["tree_ns"] = treeNs / n;
  state.counters["full_ns"] = fullNs / n;
  state.counters["ratio"] = treeNs / fullNs;
  state.counters["leaves_hit"] = static_cast<double>(hits) / n;
}

void BM_QueryTorus(benchmark::State& state) { runQuery(state, torusMesh().mesh); }
// Shares of 0.001, 0.01 and 0.1 of the volume, that is, boxes of about 0.10, 0.22 and 0.46 of the
// mesh's size along each axis.
BENCHMARK(BM_QueryTorus)->Arg(1)->Arg(10)->Arg(100)->ArgName("permille");

void BM_QuerySampleModel(benchmark::State& state) {
  Mesh* m = sampleMesh();
  if (!m) {
    state.SkipWithError("sample model.obj not found");
    return;
  }
  runQuery(state, m->mesh);
}
BENCHMARK(BM_QuerySampleModel)->Arg(1)->Arg(10)->Arg(100)->ArgName("permille");

void BM_BuildTorus(benchmark::State& state) {
  Mesh m;
  torus(m);
  // Uses its own mesh, not the shared one, because build replaces it. From the second iteration
  // on, the time includes destroying the previous mesh.
  for (auto _ : state) m.build(state.range(0) ? kZancTriangleMeshDeformable : 0u);
  state.counters["triangles"] = static_cast<double>(m.triangles.size());
}
BENCHMARK(BM_BuildTorus)->Arg(0)->Arg(1)->ArgName("deformable")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DeformOnePercentBox(benchmark::State& state) {
  Mesh& m = torusMesh();
  const QueryBox q = queryBoxes(m.mesh, 0.01, 1)[0];
  // The query box stores minus its centre, so the sign is turned back to get the corners in mesh
  // coordinates.
  const double c[3] = {-q.transform[12], -q.transform[13], -q.transform[14]};
  // No vertex moves between iterations, so each call repeats the same work on the same region.
  AllocationCount allocations(state);
  for (auto _ : state)
    ZancTriangleMeshDeformInBoundingBox(m.mesh, c[0] - q.half[0], c[1] - q.half[1], c[2] - q.half[2], c[0] + q.half[0],
                                        c[1] + q.half[1], c[2] + q.half[2]);
}
BENCHMARK(BM_DeformOnePercentBox)->Unit(benchmark::kMicrosecond);

void BM_FullRefit(benchmark::State& state) {
  Mesh& m = torusMesh();
  AllocationCount allocations(state);
  for (auto _ : state) {
    // Starts at node 0, the root, so the whole tree is refitted; this is the full cost to hold
    // against the update of the small box.
    ZancTriangleMeshRefitTree(m.mesh->tree, &m.mesh->tree->nodes[0]);
    ZancTriangleMeshUpdateBounds(m.mesh);
  }
}
BENCHMARK(BM_FullRefit)->Unit(benchmark::kMillisecond);

void BM_CompositePairCreateDestroy(benchmark::State& state) {
  ZancInit();
  ZancSphereRegister();
  ZancCompositeRegister();
  ZancCompositeRegisterPairs();
  double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // One sphere on the stack serves as geometry for the composite's eight children and for the
  // other model, so it has to outlive those nine models.
  ZancSphere ball{};
  ZancGeometryInitObject(&ball.header, kZancSphereTypeId);
  ball.radius = 1;
  ZancComposite* c = ZancCompositeCreate();
  ZancModel* cm = ZancModelCreate(&c->header);
  ZancModel* other = ZancModelCreate(&ball.header);
  std::vector<ZancModel*> children;
  for (int k = 0; k < 8; ++k) {
    children.push_back(ZancModelCreate(&ball.header));
    c->solidChildren.push_back(children.back());
  }
  for (ZancModel* m : {cm, other}) m->transform = identity;
  for (ZancModel* m : children) m->transform = identity;
  // Set-up and destruction are paired in one call, so each iteration leaves the registry as it
  // found it and the next can reuse what it kept.
  auto once = [&] {
    ZancModelPair pair{};
    pair.model[0] = cm;
    pair.model[1] = other;
    pair.request = gZancDefaultRequest;
    ZancModelPairSetup(&pair);
    ZancCompositePairDestroy(&pair);
  };
  once();  // warm-up: the registry keeps the array and its records
  {
    AllocationCount allocations(state);
    for (auto _ : state) once();
  }
  // The models are destroyed while the library is still initialised; ZancTerm comes last.
  for (ZancModel* m : children) ZancModelDestroy(m);
  ZancModelDestroy(other);
  ZancModelDestroy(cm);
  ZancTerm();
}
BENCHMARK(BM_CompositePairCreateDestroy);

}  // namespace
