// A convex hull against triangle soups: one triangle at a time as a one-face hull through the
// contact driver, the height-field and triangle-list pair routines that cut the soup down to the
// triangles near the convex, and the per-thread triangle hulls they share.
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "KyPlatform/ThreadPool.h"
#include "ZanServices.h"
#include "ZancContactSimplify.h"
#include "ZancConvex.h"
#include "ZancConvexContacts.h"
#include "ZancConvexPairData.h"
#include "mesh/ZancGridTriangles.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancInteraction.h"
#include "ZancIntersectThreadedData.h"
#include "ZancModel.h"
#include "framework/ZancPairRoutine.h"
#include "ZancRegistrars.h"
#include "mesh/ZancTriangleQueries.h"
#include "ZancVec3.h"

namespace {
using ZancVec3::dot3;

// Hulls indexed by the narrow phase's work-unit index, made for the frame pool's threads at
// registration, and the hulls of threads that run a query without a work-unit record (or with an
// index past the list). Term destroys all of them and moves to a new generation, so a thread still
// holding an older hull makes a new one.
struct TriangleHulls {
  // Guards changes to both lists; threadHull reads the indexed one without it.
  std::mutex mutex;
  std::vector<cnvHull*> indexed;
  std::vector<cnvHull*> owned;
  std::atomic<uint32_t> generation{1};
};

TriangleHulls& hulls() {
  static TriangleHulls* sHulls = new TriangleHulls;  // lives to process exit: threads may outlive statics
  return *sHulls;
}

cnvHull* makeTemplateHull() {
  // The coordinates are placeholders: setTriangle overwrites positions and normals before each
  // use, and only the links between corners and vertices last. The corners run clockwise seen from
  // the normal's side, as the surface queries expect.
  const double p0[3] = {0.0, 0.0, 0.0}, p1[3] = {0.0, 0.0, 1.0}, p2[3] = {0.0, 1.0, 0.0}, n[3] = {1.0, 0.0, 0.0};
  return cnvCreateTriangleHull(p0, p1, p2, n);
}

// One per thread. The hull belongs to the owned list, so a thread that ends frees nothing, and
// after Term the pointer must not be followed until the generation has been compared.
struct ThreadHull {
  cnvHull* hull = nullptr;
  uint32_t generation = 0;
};

// Gives the calling thread a hull to overwrite: first the one at its work-unit index, else its own
// thread-local one. This relies on no two running threads sharing an index. The contents last only
// until the thread's next triangle.
cnvHull* threadHull(const ZancIntersectResult* result) {
  TriangleHulls& h = hulls();
  // The indexed list changes only at registration and shutdown, never while pairs run: read
  // without the lock, which would serialise every triangle of every pool thread.
  if (result && result->threadedData) {
    const uint32_t k = result->threadedData->threadIndex;
    // An empty slot, left when a hull could not be made, falls through to the thread's own hull.
    if (k < h.indexed.size() && h.indexed[k]) return h.indexed[k];
  }
  thread_local ThreadHull tHull;
  const uint32_t generation = h.generation.load(std::memory_order_acquire);
  if (!tHull.hull || tHull.generation != generation) {
    cnvHull* made = makeTemplateHull();
    if (!made) return nullptr;
    // The lock is taken only to record the new hull, so Term can destroy it; later calls in the
    // same generation return without locking.
    std::lock_guard<std::mutex> lock(h.mutex);
    h.owned.push_back(made);
    tHull.hull = made;
    tHull.generation = generation;
  }
  return tHull.hull;
}

void setTriangle(cnvHull* hull, const ZancTriangle* t) {
  for (int i = 0; i < 3; ++i) std::memcpy(hull->vertices[i].position, t->vertex[i], 3 * sizeof(double));
  cnvPolygon& face = hull->polygons[0];
  std::memcpy(face.normal, t->normal, sizeof(face.normal));
  for (int c = 0; c < face.cornerCount; ++c) {
    // The hull keeps each position twice, in the vertex and in the corner. Copying through the
    // corner's vertex pointer keeps them equal whatever order the corners have.
    std::memcpy(face.corners[c].position, face.corners[c].vertex->position, 3 * sizeof(double));
    std::memcpy(face.corners[c].normal, t->normal, 3 * sizeof(double));
  }
  // Runs last so that it works on the new positions and normals.
  cnvSortVertexNeighbours(hull);
}

// Per-thread collection buffer of the soup routines (nested calls would take too much stack).
ZancContact* soupBuffer() {
  // Both pair routines share this buffer on a thread, and it is not cleared between pairs: only
  // the first count entries of the current pair mean anything.
  thread_local std::unique_ptr<ZancContact[]> tBuffer;
  if (!tBuffer) tBuffer.reset(new ZancContact[kZancConvexSoupContacts]);
  return tBuffer.get();
}

void convexBox(const ZancGeometry* g, const double* t, double box[6]) {
  double lo[3], hi[3];
  // The box is lent to the call as its last argument and then refilled as min and max per axis: x
  // in 0 and 1, y in 2 and 3, z in 4 and 5.
  ZancConvexGetAABB(const_cast<ZancGeometry*>(g), t, lo, hi, box);
  box[0] = lo[0];
  box[1] = hi[0];
  box[2] = lo[1];
  box[3] = hi[1];
  box[4] = lo[2];
  box[5] = hi[2];
}

// A request on the pair overrides the result's own limit. Zero asks only whether the shapes touch.
int32_t requestMax(const ZancModelPair* pair, const ZancIntersectResult* result) {
  const ZancRequest* r = ZancPair::request(pair);
  return r ? r->contactMaxCount : result->contactMaxCount;
}

// Moves the collected contacts into the result in world coordinates.
int32_t finish(ZancIntersectResult* result, ZancContact* buffer, int32_t count, double sum[3], const double* t) {
  if (count == 0) return 0;
  std::memcpy(result->contactsNormal, sum, 3 * sizeof(double));
  // Reduces the collected contacts while they are still in the soup's frame; the sum of their
  // normals is passed without being normalised.
  result->contactCount = ZancContactSimplify(sum, buffer, count, result, nullptr, 0);
  for (int32_t i = 0; i < result->contactCount; ++i) {
    ZancContact& c = result->contacts[i];
    // Temporaries are needed because source and destination are the same contact.
    double p[3], n[3];
    ZancPair::toWorld(t, c.position, p);
    ZancPair::rotate(t, c.normal, n);
    std::memcpy(c.position, p, sizeof(p));
    std::memcpy(c.normal, n, sizeof(n));
    c.surfaceIndex = -1;
  }
  double n[3];
  ZancPair::rotate(t, result->contactsNormal, n);
  std::memcpy(result->contactsNormal, n, sizeof(n));
  // The groups follow their contacts into the world.
  for (int32_t g = 0; g < result->groupCount && g < kZancContactGroupCount; ++g) {
    ZancPair::rotate(t, result->groups[g].normal, n);
    std::memcpy(result->groups[g].normal, n, sizeof(n));
  }
  return 1;
}

void termCallback(ZancZancFramework*) { ZancConvexTriangleListTerm(); }

}  // namespace

// Both shapes must be given in the triangle's frame: t is the convex's pose in it, and the
// triangle has no transform of its own. Contacts therefore come out in that frame. With capacity 0
// the return value alone tells whether they touch, and count stays 0.
bool ZancConvexTriangleContact(const ZancConvex* convex, const double* t, const ZancTriangle* triangle,
                               int32_t capacity, ZancContact* out, int32_t* count, ZancIntersectResult* result) {
  *count = 0;
  cnvHull* hull = threadHull(result);
  if (!hull) return false;
  setTriangle(hull, triangle);
  const ZancGjkShape a{convex->hull, t, convex->fatnessRadius};
  const ZancGjkShape b{hull, nullptr, 0.0};
  // The driver writes to a result of its own, aimed at the caller's slice of the buffer, so
  // contacts of earlier triangles and the counts in the real result stay untouched. Pair, pool and
  // thread record are passed on.
  ZancIntersectResult local;
  std::memset(&local, 0, sizeof(local));
  local.pair = result->pair;
  local.contacts = out;
  local.contactMaxCount = capacity;
  local.contactPool = result->contactPool;
  local.threadedData = result->threadedData;
  ZancConvexPairData block;
  // Cleared for each triangle, so no search state carries over from the one before.
  std::memset(&block, 0, sizeof(block));
  if (!ZancConvexContactDriver(&local, &a, &b, nullptr, &block, block.direction, false)) return false;
  if (capacity == 0) return true;
  // The driver's normals already point from the triangle (B) towards the convex (A). Turned
  // towards the soup they pushed a resting convex into the ground.
  for (int32_t i = 0; i < local.contactCount; ++i) out[i].dimension0 = out[i].dimension1 = 0;
  *count = local.contactCount;
  // An overlap that yields no contact counts as a miss here, unlike in the capacity 0 case.
  return local.contactCount > 0;
}

int32_t ZancConvexHeightField(ZancModelPair* pair, ZancIntersectResult* result, const double* tC, const double* tH) {
  const auto* convex = reinterpret_cast<const ZancConvex*>(pair->model[0]->geometry);
  const auto* hf = reinterpret_cast<const ZancHeightFieldQueryInterface*>(pair->model[1]->geometry);
  result->contactCount = 0;
  double M[16], box[6];
  // The convex's pose in the height field's frame; boxes, distances and contacts stay in that
  // frame until finish.
  ZancPair::relative(tH, tC, M);
  convexBox(&convex->header, M, box);
  const CxRGHeightField_* g =
      hf->getHeightPatch(KyMath::Vector3T<double>(box[0], box[2], box[4]), KyMath::Vector3T<double>(box[1], box[3], box[5]));
  if (!g || !g->heights) return 0;
  // A box that is not a number would pass the comparisons below, all of them being false, and
  // reach the cell computation.
  for (int k = 0; k < 4; ++k)
    if (!std::isfinite(box[k])) return 0;
  if (g->originX > box[1] || box[0] > g->originX + g->extentX || g->originY > box[3] ||
      box[2] > g->originY + g->extentY)
    return 0;
  int32_t i0, i1, j0, j1;
  if (!ZancGrid::cellRange(g, box[0], box[1], box[2], box[3], &i0, &i1, &j0, &j1)) return 0;
  double centre[3];
  ZancPair::toWorld(M, convex->centroid, centre);
  const double R = convex->boundingRadius;
  const int32_t q = requestMax(pair, result);
  ZancContact* buffer = soupBuffer();
  int32_t count = 0;
  double sum[3] = {0.0, 0.0, 0.0};
  for (int32_t j = j0; j < j1 && count < kZancConvexSoupContacts; ++j)
    for (int32_t i = i0; i < i1 && count < kZancConvexSoupContacts; ++i) {
      if (ZancGrid::isHoleCell(g, i, j)) continue;
      // A cell whose four corners are all at or below the lowest point of the convex's box cannot
      // reach it.
      const double top = std::fmax(std::fmax(ZancGrid::heightAt(g, i, j), ZancGrid::heightAt(g, i + 1, j)),
                                   std::fmax(ZancGrid::heightAt(g, i, j + 1), ZancGrid::heightAt(g, i + 1, j + 1)));
      if (!(top > box[4])) continue;
      for (int t = 0; t < 2 && count < kZancConvexSoupContacts; ++t) {
        ZancTriangle tri;
        double storage[3][3];
        if (!ZancGrid::gridTriangle(g, i, j, t, &tri, storage)) continue;
        const double* p10 = t == 0 ? storage[1] : storage[0];
        const double r[3] = {centre[0] - p10[0], centre[1] - p10[1], centre[2] - p10[2]};
        // Any point of the triangle's plane serves for this distance. With R = 0.5 a triangle at s
        // = -0.4 is kept and one at 0.6 skipped, so the centroid may already be below the surface.
        const double s = dot3(r, tri.normal);
        if (!(-R < s && s < R)) continue;
        // The request limits each triangle, not the total: with a limit of 4, three triangles may
        // collect 12 contacts, which finish then reduces.
        int32_t capacity = kZancConvexSoupContacts - count;
        if (q < capacity) capacity = q > 0 ? q : 0;
        int32_t made = 0;
        if (!ZancConvexTriangleContact(convex, M, &tri, capacity, buffer + count, &made, result)) continue;
        // A touch query ends at the first triangle hit and reports it by the return value, with no
        // contacts.
        if (q == 0) {
          result->contactCount = result->groupCount = 0;
          return 1;
        }
        for (int32_t k = 0; k < made; ++k) {
          // Each contact is tagged with its triangle, and the normals are summed for finish.
          buffer[count + k].index2 = tri.id;
          for (int c = 0; c < 3; ++c) sum[c] += buffer[count + k].normal[c];
        }
        count += made;
      }
    }
  return finish(result, buffer, count, sum, tH);
}

int32_t ZancConvexTriangleList(ZancModelPair* pair, ZancIntersectResult* result, const double* tC, const double* tL) {
  const auto* convex = reinterpret_cast<const ZancConvex*>(pair->model[0]->geometry);
  result->contactCount = 0;
  const int32_t q = requestMax(pair, result);
  double M[16];
  ZancPair::relative(tL, tC, M);
  // Leaves the triangles near the convex in the result's scratch list, using convexBox for the
  // bounds in the list's frame.
  const int32_t entries = ZancPair::gatherNearTriangles(pair, result, M, convexBox);
  if (entries == 0) return 0;
  const ZancTriangleList* view = result->scratchTriangleList;
  double centre[3];
  ZancPair::toWorld(M, convex->centroid, centre);
  const double R = convex->boundingRadius;
  // When contacts are wanted, triangles with the centroid behind them are dropped; a touch query
  // takes both sides. With R = 1, s = -0.3 is skipped for a limit of 8 but kept for 0.
  const double lower = q > 0 ? 0.0 : -R;
  ZancContact* buffer = soupBuffer();
  int32_t count = 0;
  double sum[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < entries && count < kZancConvexSoupContacts; ++i) {
    const ZancUserTriangle& u = view->triangles[i];
    const double r[3] = {centre[0] - u.vertex[0][0], centre[1] - u.vertex[0][1], centre[2] - u.vertex[0][2]};
    const double s = dot3(r, u.normal);
    if (s < lower || s > R) continue;
    ZancTriangle tri;
    // Points at the scratch list's coordinates without copying them, so the list must stay
    // unchanged while the triangle is in use.
    for (int k = 0; k < 3; ++k) tri.vertex[k] = u.vertex[k];
    std::memcpy(tri.normal, u.normal, sizeof(tri.normal));
    // Needs the vertices set above.
    ZancTriangleComputeEdges(&tri);
    tri.id = static_cast<int32_t>(u.triangleIndex);
    int32_t capacity = kZancConvexSoupContacts - count;
    if (q < capacity) capacity = q > 0 ? q : 0;
    int32_t made = 0;
    if (!ZancConvexTriangleContact(convex, M, &tri, capacity, buffer + count, &made, result)) continue;
    if (q == 0) {
      result->contactCount = result->groupCount = 0;
      return 1;
    }
    for (int32_t k = 0; k < made; ++k) {
      ZancContact& c = buffer[count + k];
      c.index1 = -1;
      c.index2 = tri.id;
      c.surfaceIndex = -1;
      for (int j = 0; j < 3; ++j) sum[j] += c.normal[j];
    }
    count += made;
  }
  return finish(result, buffer, count, sum, tL);
}

void ZancConvexTriangleListInit(void) {
  // Without a thread pool one hull is made.
  int32_t threads = 1;
  if (KyPlatform::ThreadPool* pool = ZanServicesThreadPool(ZancGetServices()))
    threads = static_cast<int32_t>(pool->getThreadCount());
  TriangleHulls& h = hulls();
  std::lock_guard<std::mutex> lock(h.mutex);
  // The list only grows, so registering again with the same number of threads changes nothing.
  if (threads <= static_cast<int32_t>(h.indexed.size())) return;
  const size_t old = h.indexed.size();
  // Growing may move the storage that threadHull reads without the lock, so no pair may be
  // running.
  h.indexed.resize(static_cast<size_t>(threads), nullptr);
  for (size_t k = old; k < h.indexed.size(); ++k) h.indexed[k] = makeTemplateHull();
}

// Must not run while pairs do, since it destroys hulls they may be filling. Until the next Init,
// queries fall back to the threads' own hulls.
void ZancConvexTriangleListTerm(void) {
  TriangleHulls& h = hulls();
  std::lock_guard<std::mutex> lock(h.mutex);
  for (cnvHull*& hull : h.indexed) {
    if (hull) cnvDestroyTriangleHull(hull);
    hull = nullptr;
  }
  for (cnvHull*& hull : h.owned) {
    if (hull) cnvDestroyTriangleHull(hull);
    hull = nullptr;
  }
  h.indexed.clear();
  h.owned.clear();
  // Makes each thread's stored generation stale, so its next query drops the destroyed hull
  // without touching it.
  h.generation.fetch_add(1, std::memory_order_acq_rel);
}

int32_t ZancConvexTriangleListHullCount(void) {
  TriangleHulls& h = hulls();
  std::lock_guard<std::mutex> lock(h.mutex);
  // Counts slots, so one whose hull could not be made is included.
  return static_cast<int32_t>(h.indexed.size() + h.owned.size());
}

void ZancConvexTriangleListRegister(void) {
  ZancConvexTriangleListInit();
  ZancFrameworkAddCleanup(termCallback);
  const int32_t convex = gZancConvexTypeId, list = gZancTriangleListTypeId;
  // Without both type ids no routine is entered, but the hulls and the cleanup are already in
  // place.
  if (convex == 0xFFFF || list == 0xFFFF) return;
  const ZancInteractionRoutines routines{ZancConvexPairDataCreate, ZancConvexPairDataDestroy, ZancConvexTriangleList,
                                         nullptr, nullptr, nullptr, nullptr, nullptr};
  // The convex comes first, matching ZancConvexTriangleList, which reads the convex from model 0.
  ZancInteractionTableSetElement(convex, list, &routines, nullptr);
}
