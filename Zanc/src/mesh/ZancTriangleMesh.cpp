// The triangle-mesh type: build, bounds, normals, the tree of oriented boxes with its refit and
// deformation, and the closed-mesh mass.
#include "ZancTriangleMesh.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "KyPlatform/ThreadPool.h"
#include "ZanServices.h"
#include "ZancGeometryMath.h"
#include "ZancObbNode.h"
#include "ZancObbPointSet.h"
#include "ZancVec3.h"

using ZancVec3::cross3;
using ZancVec3::dot3;

// Holds 0xFFFF until registration; ZancTriangleMeshCreate registers the type when it finds that
// value.
uint16_t gZancTriangleMeshTypeId = 0xFFFF;

namespace {

// Callers index the result as three doubles, so x, y and z must lie next to each other in the
// vertex. Each triangle owns three consecutive corner records.
inline const double* corner(const ZancTriangleMesh* mesh, uint32_t triangle, int k) {
  return &mesh->corners[3 * static_cast<size_t>(triangle) + k].vertex->x;
}

template <typename T>
T* allocate(size_t n) {
  // A request for zero items still asks for one, so a null result can be read as failure.
  return static_cast<T*>(ZanMemoryAPI.create(sizeof(T) * (n ? n : 1)));
}

void release(void* p) {
  if (p) ZanMemoryAPI.destroy(p);
}

// Follows the corner order by the right-hand rule. The length is compared with the product of the
// two edge lengths, which makes the test one of angle and independent of the mesh's scale. A
// rejected triangle gets the zero vector, so callers cannot count on unit length.
void computeNormal(const ZancTriangleMesh* mesh, int32_t i, double out[3]) {
  const double* c0 = corner(mesh, i, 0);
  const double* c1 = corner(mesh, i, 1);
  const double* c2 = corner(mesh, i, 2);
  const double a[3] = {c1[0] - c0[0], c1[1] - c0[1], c1[2] - c0[2]};
  const double b[3] = {c2[0] - c0[0], c2[1] - c0[1], c2[2] - c0[2]};
  cross3(a, b, out);
  const double len = std::sqrt(dot3(out, out));
  // Corners on one line leave only rounding, pointing anywhere: no area, no normal.
  if (len > 1e-13 * std::sqrt(dot3(a, a) * dot3(b, b))) {
    for (int k = 0; k < 3; ++k) out[k] /= len;
  } else {
    for (int k = 0; k < 3; ++k) out[k] = 0.0;
  }
}

double computeArea(const ZancTriangleMesh* mesh, int32_t i) {
  const double* c0 = corner(mesh, i, 0);
  const double* c1 = corner(mesh, i, 1);
  const double* c2 = corner(mesh, i, 2);
  const double a[3] = {c1[0] - c0[0], c1[1] - c0[1], c1[2] - c0[2]};
  const double b[3] = {c2[0] - c1[0], c2[1] - c1[1], c2[2] - c1[2]};
  double c[3];
  cross3(a, b, c);
  return 0.5 * std::sqrt(dot3(c, c));
}

// ---- Tree build ----

struct Builder {
  ZancObbTree* tree;
  const ZancTriangleMesh* mesh;
  // Permuted in place: each node owns one contiguous run, and its children divide that run without
  // copying.
  uint32_t* order;
  ZancObbFitContext fit;

  // The middle of the triangle's extent along the axis, not the mean of its corners: projections
  // 0, 1 and 4 give 2, where the mean would be 1.67.
  double key(uint32_t t, const double axis[3]) const {
    double lo = dot3(axis, corner(mesh, t, 0)), hi = lo;
    for (int c = 1; c < 3; ++c) {
      const double s = dot3(axis, corner(mesh, t, c));
      if (s < lo) lo = s;
      if (s > hi) hi = s;
    }
    return 0.5 * (lo + hi);
  }

  // Triangles with a key below s to the front; returns how many.
  uint32_t partition(uint32_t* run, uint32_t m, const double axis[3], double s) const {
    // Entries before left have keys below s and entries from end on do not. The one swapped in
    // from the back is examined next, so left stays put. The order within each side is not kept.
    uint32_t left = 0, end = m;
    while (left < end) {
      if (key(run[left], axis) < s) {
        ++left;
      } else {
        --end;
        const uint32_t t = run[left];
        run[left] = run[end];
        run[end] = t;
      }
    }
    return left;
  }

  // Tries the box's axes in turn with a cut through its centre. A share between 0.1 and 0.9 is
  // taken at once; a more lopsided one gets a single shifted cut. For m of two or more the result
  // lies between 1 and m - 1, which the node layout depends on.
  uint32_t split(uint32_t* run, uint32_t m, const ZancObbBox& box) const {
    for (int k = 0; k < 3; ++k) {
      const double* axis = box.axes[k];
      double s = dot3(box.centre, axis);
      uint32_t l = partition(run, m, axis, s);
      const double ratio = static_cast<double>(l) / m;
      if (ratio > 0.9) {
        // With 95 of 100 triangles below the cut, it moves down by a tenth of the half extent to
        // hand some to the other side.
        s -= 0.1 * box.halfExtents[k];
        l = partition(run, m, axis, s);
      } else if (ratio < 0.1) {
        s += 0.1 * box.halfExtents[k];
        l = partition(run, m, axis, s);
      } else {
        return l;
      }
      // The shifted cut need not be balanced, only leave both sides some; otherwise the next axis
      // is tried.
      if (l > 0 && l < m) return l;
    }
    // Alternation: the even positions stay in front, the odd ones go behind them.
    uint32_t l = 0;
    // Five entries a b c d e become a c e d b with l = 3. This divides even triangles whose keys
    // are all equal, where no cut could.
    for (uint32_t i = 0; i < m; i += 2) {
      const uint32_t t = run[l];
      run[l] = run[i];
      run[i] = t;
      ++l;
    }
    return l;
  }

  // The node's box and, for two or more triangles, the split of its run; returns the triangles of
  // the first child (0 for a leaf).
  uint32_t fitAndSplit(ZancObbNode* node, ZancObbNode* parent, uint32_t start, uint32_t m) {
    ZancObbTree* tr = tree;
    node->parent = parent;
    uint32_t* run = order + start;
    // The list points into the shared order. Later splits only shuffle entries inside this run, so
    // it keeps naming the same triangles.
    if (tr->deformable) tr->nodeLists[node - tr->nodes] = {run, m};
    int32_t level = 0;
    // Rounds the base-2 logarithm of m down: 5 goes to 2 and then 1, giving level 2.
    for (uint32_t v = m; v > 1; v >>= 1) ++level;
    // Large runs, towards the root, get axis-aligned boxes and small ones get oriented boxes. With
    // a height of 1, single triangles have kind 0, runs of two or three kind 2 and longer runs
    // kind 1. The refit later picks its method by this kind.
    if (level >= tr->obbSubtreeHeight) {
      node->kind = level == tr->obbSubtreeHeight ? 2u : 1u;
      ZancObbNodeFitAxisAligned(mesh, &node->box, run, static_cast<int32_t>(m));
    } else {
      node->kind = 0;
      ZancObbNodeFitCovariance(&fit, mesh, &node->box, run, static_cast<int32_t>(m));
    }
    if (m == 1) {
      node->leafTriangle = run[0];
      return 0;
    }
    // The box has to be fitted first, because the split cuts along its axes and through its
    // centre.
    return split(run, m, node->box);
  }

  // Nodes in pre-order: a subtree of m triangles takes 2m - 1 nodes (every split leaves both sides
  // some), so each child's place follows from the split alone.
  void build(ZancObbNode* node, ZancObbNode* parent, uint32_t start, uint32_t m) {
    const uint32_t l = fitAndSplit(node, parent, start, m);
    if (m == 1) return;
    const uint32_t r = m - l;
    ZancObbNode* next = node + 1;
    if (l > 0) {
      node->child[0] = next;
      build(node->child[0], node, start, l);
      // Skips the first child's whole subtree: with l = 2 it takes three nodes, so the second
      // child stands at node + 4.
      next += 2 * static_cast<size_t>(l) - 1;
    }
    if (r > 0) {
      node->child[1] = next;
      build(node->child[1], node, start + l, r);
    }
  }
};

// The same tree with the two subtrees of every node over `grain` triangles built as two units of
// the pool. Each unit takes a scratch point set of its own from `spare` while it fits, and gives it
// back before it waits on its children, so there are never more sets than running threads.
struct ParallelBuild {
  Builder serial;  // the tree, the mesh and the order; its scratch is unused here
  KyPlatform::ThreadPool* pool;
  uint32_t grain;
  const ZancObbPointSet* ids;  // null: every fit gathers its own corners
  int32_t capacity;
  // Guards spare and made only. Sets are allocated and initialised outside it, so units do not
  // wait for each other's setup.
  std::mutex lock;
  std::vector<ZancObbPointSet*> spare;
  // Owns each set for the destructor; spare merely lists the idle ones.
  std::vector<ZancObbPointSet*> made;

  // Reuses an idle set or makes a new one. A null result is not an error: the fit then gathers its
  // own corners, as it does when there are no shared ids.
  ZancObbPointSet* take() {
    if (!ids) return nullptr;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (!spare.empty()) {
        ZancObbPointSet* set = spare.back();
        spare.pop_back();
        return set;
      }
    }
    auto* set = static_cast<ZancObbPointSet*>(ZanMemoryAPI.create(sizeof(ZancObbPointSet)));
    if (set && !ZancObbPointSetInitSharing(set, ids, capacity)) {
      ZanMemoryAPI.destroy(set);
      set = nullptr;
    }
    if (set) {
      std::lock_guard<std::mutex> hold(lock);
      made.push_back(set);
    }
    return set;
  }

  void give(ZancObbPointSet* set) {
    if (!set) return;
    std::lock_guard<std::mutex> hold(lock);
    spare.push_back(set);
  }

  ~ParallelBuild() {
    for (ZancObbPointSet* set : made) {
      ZancObbPointSetRelease(set);
      ZanMemoryAPI.destroy(set);
    }
  }

  struct Unit : KyPlatform::ThreadPool::WorkUnit {
    ParallelBuild* owner = nullptr;
    ZancObbNode* node = nullptr;
    ZancObbNode* parent = nullptr;
    uint32_t start = 0, m = 0;
    void execute() override { owner->build(node, parent, start, m); }
  };

  void build(ZancObbNode* node, ZancObbNode* parent, uint32_t start, uint32_t m) {
    // A copy per call, since the fit context holds scratch that units running at the same time
    // must not share.
    Builder b = serial;
    b.fit.points = take();
    // Small enough to finish in this thread with one scratch set for the whole subtree.
    if (m <= grain) {
      b.build(node, parent, start, m);
      give(b.fit.points);
      return;
    }
    const uint32_t l = b.fitAndSplit(node, parent, start, m);
    give(b.fit.points);
    const uint32_t r = m - l;
    // The units live in this stack frame, so pool->execute must not return before both have run.
    Unit units[2];
    std::vector<KyPlatform::ThreadPool::WorkUnit*> list;
    ZancObbNode* next = node + 1;
    // The two units work on separate runs of the order and separate ranges of nodes, so they write
    // the tree without a lock.
    if (l > 0) {
      node->child[0] = next;
      units[0].owner = this;
      units[0].node = next;
      units[0].parent = node;
      units[0].start = start;
      units[0].m = l;
      list.push_back(&units[0]);
      next += 2 * static_cast<size_t>(l) - 1;
    }
    if (r > 0) {
      node->child[1] = next;
      units[1].owner = this;
      units[1].node = next;
      units[1].parent = node;
      units[1].start = start + l;
      units[1].m = r;
      list.push_back(&units[1]);
    }
    // A unit whose run is still over the grain gets here from inside its own execution, so the
    // pool has to accept nested calls.
    pool->execute(list);
  }
};

// Ids in order of first appearance over the corners.
bool buildVertexIds(ZancObbTree* tree) {
  const ZancTriangleMesh* mesh = tree->mesh;
  const size_t corners = 3 * static_cast<size_t>(mesh->triangleCount);
  tree->vertexIds = allocate<uint32_t>(corners);
  if (!tree->vertexIds) return false;
  // Sort corner indices by vertex address, then number the distinct addresses by first corner.
  uint32_t* byAddress = allocate<uint32_t>(corners);
  // The caller destroys the tree on failure, which also frees the ids allocated above.
  if (!byAddress) return false;
  for (size_t c = 0; c < corners; ++c) byAddress[c] = static_cast<uint32_t>(c);
  struct Ctx {
    const Ky::KyTriangleMeshData::HalfEdge* corners;
  } ctx{mesh->corners};
  ZancSortWithContext(
      byAddress, corners, sizeof(uint32_t),
      [](const void* a, const void* b, void* c) {
        const auto* e = static_cast<Ctx*>(c)->corners;
        const uint32_t ia = *static_cast<const uint32_t*>(a), ib = *static_cast<const uint32_t*>(b);
        const uintptr_t va = reinterpret_cast<uintptr_t>(e[ia].vertex), vb = reinterpret_cast<uintptr_t>(e[ib].vertex);
        if (va != vb) return va < vb ? -1 : 1;
        // Ties go to the lower corner index, so each group of equal addresses starts with the
        // vertex's first corner. The numbering below needs that.
        return ia < ib ? -1 : (ia > ib ? 1 : 0);
      },
      &ctx);
  // Representative (first corner) of each corner's vertex.
  for (size_t k = 0; k < corners;) {
    size_t e = k + 1;
    while (e < corners && mesh->corners[byAddress[e]].vertex == mesh->corners[byAddress[k]].vertex) ++e;
    // For now each entry holds the index of its vertex's first corner, not yet an id.
    for (size_t q = k; q < e; ++q) tree->vertexIds[byAddress[q]] = byAddress[k];
    k = e;
  }
  release(byAddress);
  uint32_t next = 0;
  for (size_t c = 0; c < corners; ++c) {
    const uint32_t first = tree->vertexIds[c];
    // A first corner takes the next number; a later one copies the number its first corner already
    // received, which works because first < c. Triangles A B C and C B D hold 0 1 2 2 1 5 and
    // become 0 1 2 2 1 3.
    tree->vertexIds[c] = first == c ? next++ : tree->vertexIds[first];
  }
  tree->vertexCount = next;
  tree->vertexStamps = static_cast<uint32_t*>(ZanMemoryAPI.createZeroed(sizeof(uint32_t) * (next ? next : 1)));
  tree->stampCounter = 0;
  return tree->vertexStamps != nullptr;
}

// Recomputes one box from the current vertex positions by the method its kind calls for.
// Axis-aligned inner nodes read their children's boxes, so those have to be up to date first.
void refitNode(ZancObbTree* tree, ZancObbNode* node) {
  ZancTriangleMesh* mesh = tree->mesh;
  ZancObbFitContext fit{};
  if (!node->child[0] && !node->child[1]) {
    const uint32_t t = node->leafTriangle;
    if (node->kind != 0) {
      ZancObbNodeFitAxisAligned(mesh, &node->box, &t, 1);
    } else {
      fit = {mesh, &node->box, &t, 1, nullptr};
      ZancObbNodeFitTriangle(&fit);
    }
    return;
  }
  if (node->kind != 0) {
    // A missing child is replaced by the other, so the enclosing box is still built from two valid
    // inputs.
    const ZancObbBox* a = node->child[0] ? &node->child[0]->box : &node->child[1]->box;
    const ZancObbBox* b = node->child[1] ? &node->child[1]->box : a;
    ZancObbNodeEnclosePair(&node->box, a, b);
  } else {
    // Oriented inner nodes are fitted again to their own triangles rather than to the child boxes.
    // This needs the lists, ids and stamps that only a deformable tree has.
    const ZancObbNodeList& list = tree->nodeLists[node - tree->nodes];
    ZancObbNodeRefit(&fit, mesh, &node->box, list.triangles, static_cast<int32_t>(list.count), tree->vertexIds,
                     tree->vertexStamps, &tree->stampCounter);
  }
}

void refitTree(ZancObbTree* tree, ZancObbNode* node) {
  // Children come first, because an axis-aligned parent is made from their boxes.
  for (ZancObbNode* child : node->child)
    if (child) refitTree(tree, child);
  refitNode(tree, node);
}

// Refits just the branches whose boxes meet the region, and returns whether anything below was
// refitted so that the ancestors follow. The test uses the boxes from before the refit: the region
// has to reach where the moved triangles were, not only where they are now.
bool deformNode(ZancObbTree* tree, ZancObbNode* node, const double* transform, const double half[3]) {
  double pose[16];
  ZancObbNodeWorldTransform(&node->box, transform, pose);
  // A nonzero result means that the two boxes are apart, so the whole subtree is left as it is.
  if (OverlapOBBOBB(pose, half, &node->box) != 0) return false;
  if (!node->child[0] && !node->child[1]) {
    refitNode(tree, node);
    ZancTriangleMesh* mesh = tree->mesh;
    // Stored normals are refreshed only for the leaves reached; the others keep their values.
    if (mesh->normals)
      computeNormal(mesh, static_cast<int32_t>(node->leafTriangle), mesh->normals + 3 * node->leafTriangle);
    return true;
  }
  bool changed = false;
  for (ZancObbNode* child : node->child)
    if (child && deformNode(tree, child, transform, half)) changed = true;
  if (changed) refitNode(tree, node);
  return changed;
}

// Widens the range lo to hi by the depth of each leaf, with the starting node at the depth passed
// in.
void depthOf(const ZancObbNode* node, int32_t depth, int32_t* lo, int32_t* hi) {
  if (!node->child[0] && !node->child[1]) {
    if (depth < *lo) *lo = depth;
    if (depth > *hi) *hi = depth;
    return;
  }
  for (const ZancObbNode* child : node->child)
    if (child) depthOf(child, depth + 1, lo, hi);
}

void frameIdentity(double frame[16]) {
  std::memset(frame, 0, 16 * sizeof(double));
  frame[0] = frame[5] = frame[10] = frame[15] = 1.0;
}

}  // namespace

uint16_t ZancTriangleMeshGetTypeId(void) { return gZancTriangleMeshTypeId; }

void ZancTriangleMeshRegister(void) {
  if (!gZancFramework) ZancInit();
  ZancGeometryRegisterType(kZancTriangleMeshTypeId, "TriangleMesh", ZancTriangleMeshDestroy, ZancTriangleMeshGetAABB,
                           ZancTriangleMeshGetXYExtent, ZancTriangleMeshGetBoundingSphere, ZancTriangleMeshGetSupport,
                           ZancTriangleMeshGetMassProperties, ZancTriangleMeshGetPointInVolume);
  gZancTriangleMeshTypeId = kZancTriangleMeshTypeId;
}

ZancTriangleMesh* ZancTriangleMeshCreate(int32_t expectedTriangleCount, uint32_t options) {
  if (gZancTriangleMeshTypeId == 0xFFFF) ZancTriangleMeshRegister();
  ZancTriangleMesh* mesh = static_cast<ZancTriangleMesh*>(ZanMemoryAPI.create(sizeof(ZancTriangleMesh)));
  if (!mesh) return nullptr;
  std::memset(mesh, 0, sizeof(*mesh));
  ZancGeometryInitObject(&mesh->header, static_cast<int16_t>(gZancTriangleMeshTypeId));
  // Counts below one are raised to one.
  mesh->expectedTriangleCount = expectedTriangleCount < 1 ? 1 : expectedTriangleCount;
  mesh->tolerance = 1e-14;
  mesh->options = options;
  // A negative height leaves the choice to the tree build, which decides by whether the mesh is
  // deformable.
  mesh->obbSubtreeHeight = -1;
  return mesh;
}

void ZancTriangleMeshComputeAreas(ZancTriangleMesh* mesh) {
  for (int32_t i = 0; i < mesh->triangleCount; ++i) mesh->areas[i] = computeArea(mesh, i);
}

// Run this after the corners and triangleCount are set. It replaces the areas, flags, bounds and
// tree. An empty mesh ends with zero bounds and no tree.
void ZancTriangleMeshBuild(ZancTriangleMesh* mesh) {
  release(mesh->areas);
  release(mesh->triangleFlags);
  mesh->areas = nullptr;
  mesh->triangleFlags = nullptr;
  if (mesh->triangleCount <= 0) {
    ZancTriangleMeshDestroyTree(mesh);
    for (int k = 0; k < 3; ++k) mesh->halfExtents[k] = mesh->centre[k] = 0.0;
    mesh->boundingRadius = 0.0;
    return;
  }
  const size_t n = static_cast<size_t>(mesh->triangleCount);
  mesh->areas = allocate<double>(n);
  mesh->triangleFlags = allocate<uint32_t>(n);
  if (!mesh->areas || !mesh->triangleFlags) {
    release(mesh->areas);
    release(mesh->triangleFlags);
    mesh->areas = nullptr;
    mesh->triangleFlags = nullptr;
    return;
  }
  for (size_t i = 0; i < n; ++i) mesh->triangleFlags[i] = 1;
  ZancTriangleMeshComputeAreas(mesh);
  // The bounds come before the tree, since the tree build derives a contact threshold from the
  // bounding radius.
  ZancTriangleMeshUpdateBounds(mesh);
  ZancTriangleMeshBuildTree(mesh);
}

void ZancTriangleMeshUpdateBounds(ZancTriangleMesh* mesh) {
  // The seeds assume coordinates within 1e20 in size.
  double lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
  for (int32_t t = 0; t < mesh->triangleCount; ++t)
    for (int c = 0; c < 3; ++c) {
      const double* p = corner(mesh, t, c);
      for (int k = 0; k < 3; ++k) {
        if (p[k] < lo[k]) lo[k] = p[k];
        if (p[k] > hi[k]) hi[k] = p[k];
      }
    }
  for (int k = 0; k < 3; ++k) {
    mesh->halfExtents[k] = 0.5 * (hi[k] - lo[k]);
    mesh->centre[k] = 0.5 * (hi[k] + lo[k]);
  }
  // Half the box diagonal: it holds every vertex but may exceed the smallest sphere. Half extents
  // 3, 4, 0 give 5.
  mesh->boundingRadius = std::sqrt(dot3(mesh->halfExtents, mesh->halfExtents));
}

void ZancTriangleMeshUpdateTriangleNormals(ZancTriangleMesh* mesh) {
  if (!mesh->normals) return;
  for (int32_t i = 0; i < mesh->triangleCount; ++i) computeNormal(mesh, i, mesh->normals + 3 * i);
}

// Stored normals are used only while a tree exists; otherwise the normal is worked out from the
// current corners. Either way a degenerate triangle can yield the zero vector.
void ZancTriangleMeshTriangleNormal(const ZancTriangleMesh* mesh, int32_t i, double out[3]) {
  if (mesh->normals && mesh->tree && mesh->tree->nodes) {
    for (int k = 0; k < 3; ++k) out[k] = mesh->normals[3 * i + k];
    return;
  }
  computeNormal(mesh, i, out);
}

double ZancTriangleMeshTriangleArea(const ZancTriangleMesh* mesh, int32_t i) {
  if (mesh->areas && mesh->tree && mesh->tree->nodes) return mesh->areas[i];
  return computeArea(mesh, i);
}

// Also used on a half-built tree: the record starts zeroed, so arrays not yet allocated are null
// and skipped.
void ZancTriangleMeshDestroyTree(ZancTriangleMesh* mesh) {
  ZancObbTree* tree = mesh->tree;
  if (!tree) return;
  release(tree->nodes);
  release(tree->triangleIndices);
  release(tree->nodeLists);
  release(tree->vertexIds);
  release(tree->vertexStamps);
  release(tree);
  mesh->tree = nullptr;
}

void ZancTriangleMeshBuildTree(ZancTriangleMesh* mesh) {
  ZancTriangleMeshBuildTreeOn(mesh, ZanServicesThreadPool(ZancGetServices()), kZancTriangleMeshTreeGrain);
}

// Replaces the tree. Passing a null pool, a pool of one thread or a grain of zero builds it in the
// calling thread. If the node arrays or, for a deformable mesh, the vertex ids cannot be
// allocated, the mesh is left without a tree.
void ZancTriangleMeshBuildTreeOn(ZancTriangleMesh* mesh, KyPlatform::ThreadPool* pool, uint32_t grain) {
  ZancTriangleMeshDestroyTree(mesh);
  const uint32_t n = mesh->triangleCount > 0 ? static_cast<uint32_t>(mesh->triangleCount) : 0;
  if (n == 0) return;
  ZancObbTree* tree = static_cast<ZancObbTree*>(ZanMemoryAPI.createZeroed(sizeof(ZancObbTree)));
  if (!tree) return;
  mesh->tree = tree;
  tree->mesh = mesh;
  tree->clearNodes = mesh->options & kZancTriangleMeshClearNodes ? 1u : 0u;
  tree->deformable = mesh->options & kZancTriangleMeshDeformable ? 1u : 0u;
  // A binary tree with one triangle per leaf has n leaves and n - 1 inner nodes.
  const size_t nodeCount = 2 * static_cast<size_t>(n) - 1;
  // Every node starts with no links, no leaf triangle and kind 0 (whole records cleared either way).
  tree->nodes = allocate<ZancObbNode>(nodeCount);
  tree->triangleIndices = allocate<uint32_t>(n);
  if (tree->deformable) tree->nodeLists = allocate<ZancObbNodeList>(nodeCount);
  if (!tree->nodes || !tree->triangleIndices || (tree->deformable && !tree->nodeLists)) {
    ZancTriangleMeshDestroyTree(mesh);
    return;
  }
  std::memset(tree->nodes, 0, sizeof(ZancObbNode) * nodeCount);
  for (size_t k = 0; k < nodeCount; ++k) tree->nodes[k].leafTriangle = 0xFFFFFFFFu;
  tree->obbSubtreeHeight = mesh->obbSubtreeHeight;
  // The large default gives a rigid mesh oriented boxes throughout. A deformable one gets them
  // only at its leaves, so its inner nodes can be refitted cheaply from their children.
  if (tree->obbSubtreeHeight < 0) tree->obbSubtreeHeight = tree->deformable ? 1 : 999999999;
  for (uint32_t i = 0; i < n; ++i) tree->triangleIndices[i] = i;
  Builder builder{tree, mesh, tree->triangleIndices, {}};
  // Nodes of two or more triangles below the subtree height are refined over their corners: one
  // flat scratch of distinct corners serves them all. Without memory for it each fit gathers its own.
  ZancObbPointSet points;
  // With a height below 2 only single triangles could get oriented boxes, and they need no shared
  // corner set.
  const bool refined = n >= 2 && tree->obbSubtreeHeight >= 2;
  const size_t corners = 3 * static_cast<size_t>(n);
  const int32_t capacity = corners < 0x7FFFFFFFu ? static_cast<int32_t>(corners) : 0x7FFFFFFF;
  if (refined && ZancObbPointSetInit(&points, mesh, capacity, true)) builder.fit.points = &points;
  if (pool && pool->getThreadCount() > 1 && grain > 0 && n > grain) {
    // The inner scope matters: the sets made for the units share the ids of points, so they have
    // to be released before points is.
    ParallelBuild parallel{builder, pool, grain, builder.fit.points, capacity, {}, {}, {}};
    parallel.serial.fit.points = nullptr;
    parallel.build(&tree->nodes[0], nullptr, 0, n);
  } else {
    builder.build(&tree->nodes[0], nullptr, 0, n);
  }
  tree->nodesUsed = static_cast<uint32_t>(nodeCount);
  if (builder.fit.points) ZancObbPointSetRelease(&points);
  if (tree->deformable) {
    if (!buildVertexIds(tree)) {
      ZancTriangleMeshDestroyTree(mesh);
      return;
    }
  } else {
    // Only the node lists of a deformable tree still point into the order once the build is done.
    release(tree->triangleIndices);
    tree->triangleIndices = nullptr;
  }
  // The single-precision constant scales the radius in double; rounding the radius to float first
  // would move the threshold for large meshes.
  mesh->meshMeshContactCullingThresholds[0] = static_cast<double>(0.01f) * mesh->boundingRadius;
  // Widened from single precision, so the stored value is about 0.800000012 and not the double
  // 0.8.
  mesh->meshMeshContactCullingThresholds[1] = static_cast<double>(0.8f);
}

// Refits the subtree under node bottom-up. Ancestors of node are not touched, so pass the root
// unless they are refitted separately.
void ZancTriangleMeshRefitTree(ZancObbTree* tree, ZancObbNode* node) {
  if (!tree || !node || !tree->deformable) return;
  refitTree(tree, node);
}

// Call it after moving vertices inside the given box, which is in mesh coordinates. Rigid meshes
// and meshes without a tree only get new bounds.
void ZancTriangleMeshDeformInBoundingBox(ZancTriangleMesh* mesh, double xmin, double ymin, double zmin, double xmax,
                                         double ymax, double zmax) {
  ZancObbTree* tree = mesh->tree;
  if (tree && tree->deformable && tree->nodes) {
    const double half[3] = {0.5 * (xmax - xmin), 0.5 * (ymax - ymin), 0.5 * (zmax - zmin)};
    double transform[16];
    frameIdentity(transform);
    // Moves the region's centre to the origin, so that the region is described by its half extents
    // alone: x from 2 to 6 gives a shift of -4 and a half extent of 2.
    transform[12] = -0.5 * (xmin + xmax);
    transform[13] = -0.5 * (ymin + ymax);
    transform[14] = -0.5 * (zmin + zmax);
    deformNode(tree, &tree->nodes[0], transform, half);
  }
  // Goes over all triangles however small the region, since a vertex that moved inwards may shrink
  // the bounds.
  ZancTriangleMeshUpdateBounds(mesh);
}

void ZancTriangleMeshGetOBBDepth(const ZancTriangleMesh* mesh, int32_t* minimum, int32_t* maximum) {
  *minimum = 1000000;
  *maximum = 0;
  // The root counts as depth 0. Without a tree the starting values 1000000 and 0 are returned
  // unchanged.
  if (mesh->tree && mesh->tree->nodes) depthOf(&mesh->tree->nodes[0], 0, minimum, maximum);
}

// Finds the vertices furthest along and against axis. count must be at least one, because the
// first corner seeds both results. Comparisons are strict, so among equal projections the first
// one met is kept.
void ZancTriangleMeshExtremeVertices(const ZancTriangleMesh* mesh, const uint32_t* triangles, int32_t count,
                                     const double axis[3], const double** maxVertex, const double** minVertex,
                                     double* maxValue, double* minValue, const uint32_t* vertexIds,
                                     uint32_t* vertexStamps, uint32_t stamp) {
  const double* first = corner(mesh, triangles[0], 0);
  *maxVertex = *minVertex = first;
  *maxValue = *minValue = dot3(axis, first);
  for (int32_t t = 0; t < count; ++t)
    for (int c = 0; c < 3; ++c) {
      const uint32_t id = vertexIds[3 * static_cast<size_t>(triangles[t]) + c];
      // Each shared vertex is projected once per pass. The caller has to supply a stamp that no
      // entry holds yet, or vertices will be skipped.
      if (vertexStamps[id] == stamp) continue;
      vertexStamps[id] = stamp;
      const double* p = corner(mesh, triangles[t], c);
      const double s = dot3(axis, p);
      if (s < *minValue) {
        *minValue = s;
        *minVertex = p;
      }
      if (s > *maxValue) {
        *maxValue = s;
        *maxVertex = p;
      }
    }
}

// Multiplies the pose t by the box's own frame: column k becomes box axis k rotated by t, and the
// last column the transformed centre.
void ZancObbNodeWorldTransform(const ZancObbBox* box, const double* t, double out[16]) {
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 3; ++i)
      out[4 * k + i] = t[i] * box->axes[k][0] + t[4 + i] * box->axes[k][1] + t[8 + i] * box->axes[k][2];
    out[4 * k + 3] = 0.0;
  }
  for (int i = 0; i < 3; ++i)
    out[12 + i] = t[i] * box->centre[0] + t[4 + i] * box->centre[1] + t[8 + i] * box->centre[2] + t[12 + i];
  out[15] = 1.0;
}

void ZancTriangleMeshDestroy(ZancGeometry* g) {
  if (!g) return;
  ZancTriangleMesh* mesh = reinterpret_cast<ZancTriangleMesh*>(g);
  release(mesh->areas);
  ZancTriangleMeshDestroyTree(mesh);
  release(mesh->triangleFlags);
  release(mesh->ownedBlock);
  // Runs once the mesh's own arrays are gone but before the record is, as the callback and its
  // argument are read from it.
  if (mesh->releaseCallback) mesh->releaseCallback(mesh->releaseArgument);
  ZanMemoryAPI.destroy(mesh);
}

void ZancTriangleMeshGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3], double box[6]) {
  const ZancTriangleMesh* mesh = reinterpret_cast<const ZancTriangleMesh*>(g);
  for (int i = 0; i < 3; ++i) {
    const double c = t[12 + i] + t[i] * mesh->centre[0] + t[4 + i] * mesh->centre[1] + t[8 + i] * mesh->centre[2];
    // The small padding keeps the box of a flat mesh from having zero thickness near the origin.
    const double e = std::fabs(t[i]) * mesh->halfExtents[0] + std::fabs(t[4 + i]) * mesh->halfExtents[1] +
                     std::fabs(t[8 + i]) * mesh->halfExtents[2] + 1e-14;
    min[i] = box[2 * i] = c - e;
    max[i] = box[2 * i + 1] = c + e;
  }
}

void ZancTriangleMeshGetXYExtent(ZancGeometry* g, const double* t, double extent[4]) {
  double min[3], max[3], box[6];
  ZancTriangleMeshGetAABB(g, t, min, max, box);
  // The box holds minimum and maximum in pairs, so its first four values are the x and y ranges.
  for (int k = 0; k < 4; ++k) extent[k] = box[k];
}

void ZancTriangleMeshGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius) {
  const ZancTriangleMesh* mesh = reinterpret_cast<const ZancTriangleMesh*>(g);
  for (int k = 0; k < 3; ++k) centre[k] = mesh->centre[k];
  *radius = mesh->boundingRadius;
}

// The support point of the bounding sphere, not of the triangles. The direction must have unit
// length for the point to lie on the sphere.
void ZancTriangleMeshGetSupport(ZancGeometry* g, const double* t, const double d[3], double p[3]) {
  const ZancTriangleMesh* mesh = reinterpret_cast<const ZancTriangleMesh*>(g);
  for (int i = 0; i < 3; ++i)
    p[i] = t[12 + i] + t[i] * mesh->centre[0] + t[4 + i] * mesh->centre[1] + t[8 + i] * mesh->centre[2] +
           mesh->boundingRadius * d[i];
}

// Sums tetrahedra spanned by each triangle and a common reference point. Without triangles, or
// without memory for the records, it still returns 1, with an identity frame, zero inertia and
// zero volume.
int32_t ZancTriangleMeshGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9], double* volume) {
  const ZancTriangleMesh* mesh = reinterpret_cast<const ZancTriangleMesh*>(g);
  frameIdentity(frame);
  std::memset(inertia, 0, 9 * sizeof(double));
  *volume = 0.0;
  const int32_t n = mesh->triangleCount;
  if (n <= 0) return 1;
  // r becomes the mean of all corners, S the sum of area times normal and A the total area.
  double r[3] = {0.0, 0.0, 0.0}, S[3] = {0.0, 0.0, 0.0}, A = 0.0;
  for (int32_t t = 0; t < n; ++t) {
    for (int c = 0; c < 3; ++c) {
      const double* p = corner(mesh, t, c);
      for (int k = 0; k < 3; ++k) r[k] += p[k];
    }
    const double area = ZancTriangleMeshTriangleArea(mesh, t);
    double normal[3];
    ZancTriangleMeshTriangleNormal(mesh, t, normal);
    A += area;
    for (int k = 0; k < 3; ++k) S[k] += area * normal[k];
  }
  for (double& v : r) v /= 3.0 * n;
  // On a closed surface with consistent winding the area-weighted normals cancel. The ratio to the
  // total area makes the test independent of size, and exceeding it only logs a message.
  if (A > 0.0 && std::sqrt(dot3(S, S)) / A > 1e-7)
    Ky::LogDebug("TriangleMesh: mesh volume seems not to be closed. Mass properties might be inacurate.\n");
  ZancMassRecord* records = static_cast<ZancMassRecord*>(ZanMemoryAPI.create(sizeof(ZancMassRecord) * n));
  if (!records) return 1;
  for (int32_t t = 0; t < n; ++t) {
    double u[3][3];
    for (int c = 0; c < 3; ++c) {
      const double* p = corner(mesh, t, c);
      // Coordinates relative to r make r the fourth point of each tetrahedron and keep the numbers
      // small for a mesh far from its origin.
      for (int k = 0; k < 3; ++k) u[c][k] = p[k] - r[k];
    }
    ZancTetrahedronMassProperties(&records[t], u[0], u[1], u[2]);
  }
  ZancMassRecord total;
  ZancCombineMassProperties(records, n, &total);
  ZanMemoryAPI.destroy(records);
  *volume = total.volume;
  // The combined centre is relative to r, so r is added back to get mesh coordinates.
  for (int k = 0; k < 3; ++k) frame[12 + k] = r[k] + total.centre[k];
  std::memcpy(inertia, total.inertia, sizeof(total.inertia));
  return 1;
}

// Only the world-aligned bounding box is tested, so points in hollows or outside the surface can
// be accepted.
bool ZancTriangleMeshGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]) {
  double min[3], max[3], box[6];
  ZancTriangleMeshGetAABB(g, t, min, max, box);
  for (int i = 0; i < 3; ++i)
    if (p[i] < min[i] || p[i] > max[i]) return false;
  return true;
}
