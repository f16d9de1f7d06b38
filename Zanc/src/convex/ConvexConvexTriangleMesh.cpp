// A triangle mesh against a convex hull: the mesh's box tree is walked in the convex's frame, box
// nodes tested against the convex as an overlap question to the contact driver, leaf triangles
// through the convex-triangle contact; the contacts are simplified into the pair's result.
#include <atomic>
#include <cstring>
#include <memory>

#include "ZancContactSimplify.h"
#include "ZancConvex.h"
#include "ZancConvexContacts.h"
#include "ZancConvexPairData.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "framework/ZancPairRoutine.h"
#include "ZancRegistrars.h"
#include "ZancTriangleMesh.h"

namespace {

// Zero selects the thread's cached cube for node tests; any other value makes each test build its
// own hull. Relaxed order is enough because the flag guards no other data. It is read per node, so
// a change during a descent affects the nodes still to come.
std::atomic<int32_t> gQhullNodes{0};

// The thread's node box: one unit cube made once and resized per node, so node tests run no qhull.
cnvHull* nodeBoxHull() {
  // Its destructor runs when the thread ends and frees the cube, so callers of nodeBoxHull must
  // never destroy what they get.
  struct Holder {
    cnvHull* hull = nullptr;
    ~Holder() {
      if (hull) cnvDestroyHull(hull);
    }
  };
  thread_local Holder tBox;
  // A failed creation leaves the pointer null, so the next call tries again.
  if (!tBox.hull) tBox.hull = cnvCreateUnitCubeHull();
  return tBox.hull;
}

ZancContact* meshBuffer() {
  // One array per thread, reused by every mesh-convex pair the thread handles. Its contents last
  // only until the next pair, so they must be reduced into the caller's own array before the
  // routine returns.
  thread_local std::unique_ptr<ZancContact[]> tBuffer;
  if (!tBuffer) tBuffer.reset(new ZancContact[kZancConvexMeshContacts]);
  return tBuffer.get();
}

// What stays constant through one descent. Both directions of the relative transform are kept
// because node boxes are tested in the convex's frame, while leaf contacts are computed in the
// mesh's.
struct Descent {
  ZancIntersectResult* result;
  const ZancConvex* convex;
  const ZancTriangleMesh* mesh;
  const double* meshInConvex;
  const double* convexInMesh;
  ZancConvexPairData* block;
};

bool isLeaf(const ZancObbNode* node) { return !node->child[0] && !node->child[1]; }

// Depth-first walk: a leaf appends its triangle's contacts to the result, and an inner node goes
// on to its children only if its box overlaps the convex. A node with a single child is not a
// leaf, hence the null checks before each recursion.
void descend(Descent& w, const ZancObbNode* node) {
  ZancIntersectResult* result = w.result;
  if (isLeaf(node)) {
    const uint32_t i = node->leafTriangle;
    // An index outside the mesh is skipped before the corner array is read with it.
    if (i >= static_cast<uint32_t>(w.mesh->triangleCount)) return;
    ZancTriangle tri;
    for (int k = 0; k < 3; ++k) {
      // Corners lie three to a triangle without sharing: triangle 5 uses entries 15, 16 and 17.
      const auto& corner = w.mesh->corners[3 * i + k];
      tri.vertex[k] = reinterpret_cast<const double*>(corner.vertex);
      // Slots 0 to 2 take the cosines and slots 3 to 5 the sines, in corner order.
      tri.edgeData[k] = corner.cosine;
      tri.edgeData[k + 3] = corner.sine;
    }
    ZancTriangleComputeEdges(&tri);
    ZancTriangleComputeNormal(&tri);
    tri.id = static_cast<int32_t>(i);
    int32_t made = 0;
    // In an overlap question the capacity is 0, so room is 0 and a hit only sets touching.
    const int32_t room = result->contactMaxCount - result->contactCount;
    if (ZancConvexTriangleContact(w.convex, w.convexInMesh, &tri, room > 0 ? room : 0,
                                  result->contacts + result->contactCount, &made, result)) {
      // The sum must be taken before contactCount advances, since the new contacts are addressed
      // from the old count.
      for (int32_t c = 0; c < made; ++c)
        for (int k = 0; k < 3; ++k) result->contactsNormal[k] += result->contacts[result->contactCount + c].normal[k];
      result->contactCount += made;
      result->touching = 1;
    }
    return;
  }
  double boxTransform[16];
  ZancObbNodeWorldTransform(&node->box, w.meshInConvex, boxTransform);
  if (!ZancTriangleMeshBoxNodeOverlap(result, boxTransform, w.convex, node->box.halfExtents, w.block)) return;
  if (node->child[0]) descend(w, node->child[0]);
  // For an overlap question one touching triangle settles the answer, so the second child is
  // skipped; when contacts are wanted both children are walked.
  if (result->contactMaxCount == 0 && result->touching) return;
  if (node->child[1]) descend(w, node->child[1]);
}

void noCleanup(ZancZancFramework*) {}

}  // namespace

// Answers whether a node box overlaps the convex. The convex gets a null transform because
// boxTransform already places the box in its frame, and its fatness radius counts towards the
// overlap.
bool ZancTriangleMeshBoxNodeOverlap(ZancIntersectResult* result, const double boxTransform[16],
                                    const ZancConvex* convex, const double halfExtents[3], ZancConvexPairData* block) {
  cnvHull* box = nullptr;
  const bool qhull = gQhullNodes.load(std::memory_order_relaxed) != 0;
  if (qhull) {
    // qhull refuses a flat box: the benchmark's slow path gives flat nodes a little thickness.
    double corners[8][3];
    for (int c = 0; c < 8; ++c)
      for (int k = 0; k < 3; ++k) {
        const double e = halfExtents[k] > 1e-6 ? halfExtents[k] : 1e-6;
        // Bit k of c picks the sign on axis k: corner 5, binary 101, is (+x, -y, +z).
        corners[c][k] = ((c >> k) & 1) ? e : -e;
      }
    box = cnvComputeHull(8, corners[0]);
  } else {
    box = nodeBoxHull();
    if (box) cnvSetBoxHullHalfExtents(box, halfExtents);
  }
  if (!box) return true;  // without a hull the node cannot be culled
  const ZancGjkShape a{box, boxTransform, 0.0};
  const ZancGjkShape b{convex->hull, nullptr, convex->fatnessRadius};
  // The driver works on a copy with no contact capacity, so the count and touching flag gathered
  // by earlier leaves are not disturbed by a node test.
  ZancIntersectResult copy = *result;
  copy.contactMaxCount = 0;
  const bool overlap = ZancConvexContactDriver(&copy, &a, &b, nullptr, block, block->direction, true) != 0;
  // Only the hull computed for this call is destroyed; the cached cube stays with its thread.
  if (qhull) cnvDestroyHull(box);
  return overlap;
}

int32_t ZancTriangleMeshConvex(ZancModelPair* pair, ZancIntersectResult* result, const double* tM, const double* tC) {
  const auto* mesh = reinterpret_cast<const ZancTriangleMesh*>(pair->model[0]->geometry);
  const auto* convex = reinterpret_cast<const ZancConvex*>(pair->model[1]->geometry);
  ZancContact* saved = result->contacts;
  const int32_t savedCapacity = result->contactMaxCount;
  result->contacts = meshBuffer();
  result->contactMaxCount = kZancConvexMeshContacts;
  result->touching = 0;
  double M[16], N[16];
  ZancPair::relative(tC, tM, M);
  ZancPair::relative(tM, tC, N);
  const ZancRequest* request = ZancPair::request(pair);
  // q only tells a contact query from an overlap question. A request for 4 contacts still lets the
  // descent gather up to the full thread buffer, and the reduction happens afterwards.
  int32_t q = request ? request->contactMaxCount : savedCapacity;
  if (q > kZancConvexMeshContacts) q = kZancConvexMeshContacts;
  if (q <= 0) result->contactMaxCount = 0;
  result->contactCount = result->groupCount = 0;
  for (double& x : result->contactsNormal) x = 0.0;
  ZancConvexPairData cold;
  auto* block = static_cast<ZancConvexPairData*>(pair->pairData);
  if (!block) {
    // A pair without stored data gets a zeroed block that lives for this call alone.
    std::memset(&cold, 0, sizeof(cold));
    block = &cold;
  }
  if (mesh->tree && mesh->tree->nodes && mesh->triangleCount > 0) {
    Descent w{result, convex, mesh, M, N, block};
    struct Restore {  // the result gets its own array back on every way out
      ZancIntersectResult* r;
      ZancContact* c;
      int32_t n;
      ~Restore() {
        r->contacts = c;
        r->contactMaxCount = n;
      }
    };
    // The thread buffer's address has to be taken before Restore puts the caller's array back,
    // because the simplification reads from the one and writes into the other.
    ZancContact* local = result->contacts;
    int32_t count = 0;
    {
      Restore restore{result, saved, savedCapacity};
      descend(w, &mesh->tree->nodes[0]);
      count = result->contactCount;
    }
    if (q <= 0) {
      result->contactCount = result->groupCount = 0;
      return result->touching;
    }
    if (count == 0) return 0;
    result->contactCount = ZancContactSimplify(result->contactsNormal, local, count, result, nullptr, 0);
    // Triangle-to-convex normals turned to point from the convex (the second model) to the mesh.
    for (int32_t i = 0; i < result->contactCount; ++i) {
      ZancContact& c = result->contacts[i];
      double p[3], n[3];
      // Contacts arrive in the mesh's frame, so tM takes them to the world: positions with the
      // translation, normals by rotation only.
      ZancPair::toWorld(tM, c.position, p);
      ZancPair::rotate(tM, c.normal, n);
      for (int k = 0; k < 3; ++k) {
        c.position[k] = p[k];
        c.normal[k] = -n[k];
      }
      c.surfaceIndex = -1;
    }
    double n[3];
    ZancPair::rotate(tM, result->contactsNormal, n);
    for (int k = 0; k < 3; ++k) result->contactsNormal[k] = -n[k];
    // Group normals get the same turn as the contact normals so that the two agree; the second
    // bound keeps the loop inside the groups array.
    for (int32_t g = 0; g < result->groupCount && g < kZancContactGroupCount; ++g) {
      ZancPair::rotate(tM, result->groups[g].normal, n);
      for (int k = 0; k < 3; ++k) result->groups[g].normal[k] = -n[k];
    }
    result->touching = result->contactCount > 0 ? 1 : 0;
    return result->touching;
  }
  // Restore exists only in the branch above, so a mesh without a usable tree must undo the buffer
  // swap here.
  result->contacts = saved;
  result->contactMaxCount = savedCapacity;
  return 0;
}

void ZancTriangleMeshConvexUseQhullNodeHulls(int32_t on) { gQhullNodes.store(on, std::memory_order_relaxed); }

void ZancTriangleMeshConvexRegister(void) {
  ZancFrameworkAddCleanup(noCleanup);
  const int32_t mesh = gZancTriangleMeshTypeId, convex = gZancConvexTypeId;
  // Both types must have been registered before this call; otherwise no table entry is made.
  if (mesh == 0xFFFF || convex == 0xFFFF) return;
  const ZancInteractionRoutines routines{ZancConvexPairDataCreate, ZancConvexPairDataDestroy, ZancTriangleMeshConvex,
                                         nullptr, nullptr, nullptr, nullptr, nullptr};
  ZancInteractionTableSetElement(mesh, convex, &routines, nullptr);
}
