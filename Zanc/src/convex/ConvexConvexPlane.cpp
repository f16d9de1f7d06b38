// A convex hull against a plane (the deepest vertex by hill climbing, then a flood over the
// vertices below the plane with contacts at those vertices and where hull edges cross it), and the
// first hit of a line segment on a hull.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "KyPlatform/KyLog.h"
#include "ZancContactSimplify.h"
#include "convex/ConvexContactSpread.h"
#include "ZancConvex.h"
#include "ZancConvexContacts.h"
#include "ZancConvexPairData.h"
#include "ZancLineSeg.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "cnv/cnvDirectedEdge.h"
#include "ZancVec3.h"

namespace {

using ZancVec3::dot3;

constexpr int32_t kMaxNeighbours = kCnvMaxVertexNeighbours;

// The flood's working data; the arrays are the thread's own and keep their room between calls.
struct PlaneWork {
  const cnvHull* hull;
  const double* tC;
  double n[3], p[3], nWorld[3];
  double fatness;  // the hull's rounding: the plane is met by the rounded surface
  double band;  // vertices below this height are contacts, each with its own height
  ZancContact* patch;
  int32_t capacity;
  int32_t count;
  std::vector<const cnvVertex*> visited;  // sorted
  std::vector<int32_t> edges;             // sorted
  struct Entry {
    const cnvVertex* vertex;
    int32_t hadContact;
  };
  std::vector<Entry> stack;

  double height(const cnvVertex* v) const {
    const double r[3] = {v->position[0] - p[0], v->position[1] - p[1], v->position[2] - p[2]};
    return dot3(r, n);
  }
  bool full() const { return count >= capacity; }
  bool visit(const cnvVertex* v) {
    auto it = std::lower_bound(visited.begin(), visited.end(), v);
    if (it != visited.end() && *it == v) return false;
    visited.insert(it, v);
    return true;
  }
  bool newEdge(int32_t id) {
    auto it = std::lower_bound(edges.begin(), edges.end(), id);
    if (it != edges.end() && *it == id) return false;
    edges.insert(it, id);
    return true;
  }
  void write(const double local[3], double separation, uint8_t dim1, int16_t surface, int32_t index2,
             const cnvVertex* v) {
    ZancContact& c = patch[count++];
    ZanMatrix4TMTransformPointOrCopy(tC, local, c.position);
    for (int k = 0; k < 3; ++k) c.position[k] -= fatness * nWorld[k];
    std::memcpy(c.normal, nWorld, sizeof(nWorld));
    c.separation = separation;
    c.volume = 0.0;
    c.dimension0 = 2;
    c.dimension1 = dim1;
    c.surfaceIndex = surface;
    c.index1 = 0;
    c.index2 = index2;
    c.model0 = reinterpret_cast<ZancModel*>(const_cast<cnvVertex*>(v));
    c.model1 = nullptr;
    c.pair = nullptr;
  }
  void writeVertex(const cnvVertex* v) {
    write(v->position, height(v), 0, 0, static_cast<int32_t>(v - hull->vertices), v);
  }
  bool hasContact(const cnvVertex* v) const {
    for (int32_t i = 0; i < count; ++i)
      if (patch[i].model0 == reinterpret_cast<const ZancModel*>(v)) return true;
    return false;
  }
};

PlaneWork& planeWork() {
  thread_local PlaneWork tWork;
  return tWork;
}

// The plane (normal and point) in the hull's frame, and its world normal. A rounded hull meets the
// plane where its core meets the plane raised by the rounding.
void setPlane(PlaneWork& w, const cnvHull* hull, const double* tC, const double* tP, double fatness) {
  w.hull = hull;
  w.tC = tC;
  w.fatness = fatness;
  const double up[3] = {0.0, 0.0, 1.0};
  if (tP) {
    for (int k = 0; k < 3; ++k) w.nWorld[k] = tP[8 + k];
  } else {
    std::memcpy(w.nWorld, up, sizeof(up));
  }
  const double origin[3] = {tP ? tP[12] : 0.0, tP ? tP[13] : 0.0, tP ? tP[14] : 0.0};
  double offset[3] = {origin[0], origin[1], origin[2]};
  if (tC)
    for (int k = 0; k < 3; ++k) offset[k] -= tC[12 + k];
  ZanMatrix4TMInverseRotateOrCopy(tC, w.nWorld, w.n);
  ZanMatrix4TMInverseRotateOrCopy(tC, offset, w.p);
  for (int k = 0; k < 3; ++k) w.p[k] += fatness * w.n[k];
}

}  // namespace

// Expands V: contacts at its neighbours below the plane and at the edges towards V that cross it.
static void ZancConvexPlaneSupport(const cnvVertex* V, PlaneWork& w) {
  uint8_t status[kMaxNeighbours];
  const int32_t n = std::min(V->neighbourCount, kMaxNeighbours);
  const double hV = w.height(V);
  int32_t done = n;
  for (int32_t k = 0; k < n; ++k) {
    const cnvVertex* W = V->neighbours[k];
    if (!w.visit(W)) {
      status[k] = w.hasContact(W) ? 3 : 2;
    } else if (w.height(W) < w.band) {
      w.writeVertex(W);
      status[k] = 1;
      if (w.full()) {
        done = k + 1;
        break;
      }
    } else {
      status[k] = 0;
    }
    if (status[k] == 0 || status[k] == 2) {
      const int32_t id = cnvDirectedEdgeIndex(w.hull, W, V);
      if (!w.newEdge(id)) continue;
      if (hV < 0.0 && !w.full()) {
        double e[3], x[3];
        for (int j = 0; j < 3; ++j) e[j] = W->position[j] - V->position[j];
        const double f = -hV / dot3(e, w.n);
        for (int j = 0; j < 3; ++j) x[j] = V->position[j] + f * e[j];
        w.write(x, 0.0, 1, -1, id, nullptr);
        if (w.full()) {
          done = k + 1;
          break;
        }
      }
    }
  }
  for (int32_t k = 0; k < done; ++k) {
    const cnvVertex* W = V->neighbours[k];
    if ((status[k] == 0 || status[k] == 1) && w.height(W) < w.band) w.stack.push_back({W, status[k] == 1 ? 1 : 0});
  }
}

// The flood from the deepest vertex into patch; the count.
static int32_t flood(PlaneWork& w, const cnvVertex* deepest, ZancContact* patch, int32_t capacity, double band) {
  w.band = band;
  w.patch = patch;
  w.capacity = capacity;
  w.count = 0;
  w.visited.clear();
  w.edges.clear();
  w.stack.clear();
  if (w.capacity > 0) w.writeVertex(deepest);
  w.visit(deepest);
  w.stack.push_back({deepest, 1});
  while (!w.stack.empty() && !w.full()) {
    const PlaneWork::Entry e = w.stack.back();
    w.stack.pop_back();
    ZancConvexPlaneSupport(e.vertex, w);
  }
  for (int32_t i = 0; i < w.count; ++i) std::memcpy(w.patch[i].normal, w.nWorld, sizeof(w.nWorld));
  return w.count;
}

int32_t ZancConvexPlane(ZancModelPair* pair, ZancIntersectResult* result, const double* tC, const double* tP) {
  const auto* convex = reinterpret_cast<const ZancConvex*>(pair->model[0]->geometry);
  const cnvHull* hull = convex->hull;
  if (!hull || hull->vertexCount <= 0) return 0;
  PlaneWork& w = planeWork();
  setPlane(w, hull, tC, tP, convex->fatnessRadius);

  ZancConvexPairData cold;
  auto* block = static_cast<ZancConvexPairData*>(pair->pairData);
  if (!block) {
    std::memset(&cold, 0, sizeof(cold));
    block = &cold;
  }
  if (block->simplex.count == 0) {
    block->simplex.count = 1;
    block->simplex.lastSupportA = &hull->vertices[0];
  }
  const double down[3] = {-w.n[0], -w.n[1], -w.n[2]};
  double top;
  const cnvVertex* deepest =
      ZancHullSupportHillClimb(hull, static_cast<const cnvVertex*>(block->simplex.lastSupportA), down, &top);
  block->simplex.lastSupportA = deepest;
  const double depth = w.height(deepest);
  // Like a box, the hull touches within the models' contact tolerances, so a hull resting on the
  // plane keeps its contacts rather than falling free for a step each time it is pushed clear.
  const double threshold = pair->model[0]->contactTolerance + pair->model[1]->contactTolerance;
  if (!(depth < threshold)) return 0;

  const ZancRequest* request = pair->request ? pair->request : gZancDefaultRequest;
  int32_t m = result->contactMaxCount;
  if (request && request->contactMaxCount < m) m = request->contactMaxCount;
  if (m <= 0) {
    result->contactCount = result->groupCount = 0;
    result->touching = 1;
    return 1;
  }
  // The patch lives in one record of the result's pool; a result without a pool lends a buffer of
  // its capacity kept by the thread.
  thread_local std::vector<ZancContact> tFallback;
  struct Record {  // back to the pool on every way out
    ZanPool* pool;
    ZancContact* contacts;
    ~Record() {
      if (contacts) ZanPoolFree(pool, contacts);
    }
  } record{result->contactPool,
           result->contactPool ? static_cast<ZancContact*>(ZanPoolAlloc(result->contactPool)) : nullptr};
  ZancContact* patch = record.contacts;
  int32_t capacity = 0;
  if (patch) {
    capacity = result->contactPool->record_size / static_cast<int32_t>(sizeof(ZancContact));
  } else {
    if (tFallback.size() < static_cast<size_t>(result->contactMaxCount)) tFallback.resize(result->contactMaxCount);
    patch = tFallback.data();
    capacity = result->contactMaxCount;
  }
  // Every vertex within the tolerance is a contact with its own height, as the box's corners are:
  // one depth spread over the patch cannot tell a tilted hull from a level one, so it rocks.
  const int32_t count = ZancContactSpreadOverRoom(patch, flood(w, deepest, patch, capacity, threshold), m, w.nWorld);
  std::memcpy(result->contactsNormal, w.nWorld, sizeof(w.nWorld));
  result->contactCount = ZancContactSimplify(result->contactsNormal, patch, count, result, nullptr, 0);
  result->touching = 1;
  return result->contactCount > 0 ? 1 : 0;
}

int32_t ZancConvexPlaneFlood(const cnvHull* hull, const double* tC, const double* tP, const cnvVertex* deepest,
                             ZancContact* patch, int32_t capacity) {
  if (!hull || !deepest) return 0;
  PlaneWork& w = planeWork();
  setPlane(w, hull, tC, tP, 0.0);
  return flood(w, deepest, patch, capacity, 0.0);
}

int32_t ZancConvexLineSegIntersect(ZancModel* model, const double start[3], const double end[3], ZancLineSegHit* hit,
                                   void*) {
  const auto* convex = reinterpret_cast<const ZancConvex*>(model->geometry);
  const cnvHull* hull = convex ? convex->hull : nullptr;
  if (!hull || hull->polygonCount <= 0) return 0;
  const double* t = model->transform;
  double a[3], b[3], ra[3], rb[3];
  for (int k = 0; k < 3; ++k) {
    ra[k] = start[k] - (t ? t[12 + k] : 0.0);
    rb[k] = end[k] - (t ? t[12 + k] : 0.0);
  }
  ZanMatrix4TMInverseRotateOrCopy(t, ra, a);
  ZanMatrix4TMInverseRotateOrCopy(t, rb, b);
  double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double L = std::sqrt(dot3(u, u));
  if (L < 1e-7) return 0;
  for (double& x : u) x /= L;
  double tEnter = -1e20, tExit = L;
  const cnvPolygon* entry = nullptr;
  const cnvPolygon* exitFace = nullptr;
  for (int32_t f = 0; f < hull->polygonCount; ++f) {
    if (tEnter > tExit) return 0;
    const cnvPolygon& F = hull->polygons[f];
    if (F.cornerCount <= 0) continue;
    const double* c = F.corners[0].position;
    const double r[3] = {a[0] - c[0], a[1] - c[1], a[2] - c[2]};
    const double den = dot3(F.normal, u), num = dot3(F.normal, r);
    if (std::fabs(den) < 1e-14) {
      if (num > 0.0) return 0;
      continue;
    }
    const double tf = -num / den;
    if (den < 0.0) {
      if (tf > tExit) return 0;
      if (tf > tEnter) {
        tEnter = tf;
        entry = &F;
      }
    } else {
      if (tf < 0.0) return 0;
      if (tf < tExit) {
        tExit = tf;
        exitFace = &F;
      }
    }
  }
  if (tEnter > tExit) return 0;
  double tHit;
  const cnvPolygon* face;
  if (tEnter >= 0.0) {
    tHit = tEnter;
    face = entry;
  } else if (tExit < L) {
    tHit = tExit;
    face = exitFace;
  } else {
    return 0;
  }
  if (!face) return 0;
  const double f = tHit / L;
  for (int k = 0; k < 3; ++k) hit->point[k] = start[k] + f * (end[k] - start[k]);
  hit->distance = tHit;
  if (t) {
    for (int k = 0; k < 3; ++k)
      hit->normal[k] = face->normal[0] * t[k] + face->normal[1] * t[4 + k] + face->normal[2] * t[8 + k];
  } else {
    std::memcpy(hit->normal, face->normal, sizeof(hit->normal));
  }
  hit->model = model;
  return 1;
}
