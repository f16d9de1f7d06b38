// The convex member of the support-vertex contact walks: the vertices of each hull within the
// penetration band, tested against the other hull's faces, and the edges that pierce them.
#include <cstring>

#include "convex/ConvexContactSpread.h"
#include "convex/ConvexConvexWalkScratch.h"
#include "ZancContactSimplify.h"
#include "ZancFramework.h"
#include "ZancInteraction.h"

using namespace CnvWalk;

namespace {

// One pass: the vertices of hull i against hull o.
struct HullPass {
  cnvContactPatch* patch;
  const cnvHull* hullI;
  const cnvHull* hullO;
  Frame toO;     // i's coordinates into o's
  Frame frameO;  // o's to the world
  // The direction in o's frame that points out of o towards i: d for B, and its negative for A.
  V3 uO;
  int32_t pass;  // 0: i = A, 1: i = B
  Scratch* scratch;

  V3 position(const cnvVertex* v) const { return toO.apply(V3(v->position)); }

  // tau is negative, so the segment runs from the vertex outwards through o's surface. True means
  // the surface was hit within |tau|, even when no contact is stored.
  bool addVertexContact(const cnvVertex* v, double tau, const cnvPolygon** face) {
    const V3 p = position(v);
    const V3 q = p - uO * tau;
    double x[3];
    const bool hit = cnvSegmentSurfaceWalk(&p.x, &q.x, &uO.x, face, x);
    if (full(patch) || !hit) return hit;
    const double dep = (p - V3(x)).dot(uO);
    // Vertices barely below the surface count as in reach but give no contact. With tau = -1.01
    // the limit is -0.0101: a depth of 0.005 is dropped, a depth of 0.4 is stored as separation
    // -0.4.
    if (dep > 0.01 * tau) return true;
    const int32_t vi = vertexIndex(hullI, v), fi = polygonIndex(hullO, *face);
    // The record always describes A first, so the second pass swaps the kinds and indices. The
    // position is the vertex itself, not the surface point above it.
    ZancContact* c = pass == 0 ? append(patch, frameO.apply(p), dep, kCnvVertex, kCnvFace, 0, vi, fi)
                               : append(patch, frameO.apply(p), dep, kCnvFace, kCnvVertex, 1, fi, vi);
    markVertex(c, v);
    return true;
  }

  void addEdgeFaceContact(const cnvVertex* w, const cnvVertex* v, const cnvPolygon* start) {
    const int32_t id = cnvDirectedEdgeIndex(hullI, w, v);
    // Each directed edge is tested at most once per pass, so no edge contact is repeated.
    if (!scratch->testedEdges.insert(id)) return;
    const V3 a = position(w), b = position(v);
    const cnvPolygon* face = start;
    double x[3];
    if (!cnvEdgeSurfaceWalk(&a.x, &b.x, &face, x)) return;
    const int32_t fi = polygonIndex(hullO, face);
    if (pass == 0)
      append(patch, frameO.apply(V3(x)), 0.0, kCnvEdge, kCnvFace, -1, id, fi);
    else
      append(patch, frameO.apply(V3(x)), 0.0, kCnvFace, kCnvEdge, -1, fi, id);
  }

  // Tests every neighbour of v first, then pushes those worth expanding. face is where v's own
  // surface walk ended, a nearby start for the neighbours' walks.
  void walkNeighbourhood(const cnvVertex* v, double delta, const cnvPolygon* face, double ref) {
    if (full(patch)) return;
    const int32_t n = neighbourCount(v);
    bool seen[kCnvMaxVertexNeighbours];
    const cnvPolygon* faces[kCnvMaxVertexNeighbours];
    for (int32_t k = 0; k < n; ++k) {
      const cnvVertex* w = v->neighbours[k];
      bool inReach = false, hasContact = false;
      faces[k] = nullptr;
      // Remembered before the insertion below, because the second loop may push only vertices
      // first met here; this keeps the walk from circling.
      seen[k] = scratch->visited.contains(w);
      if (seen[k]) {
        hasContact = hasVertexContact(patch, w);
      } else {
        scratch->visited.insert(w);
        faces[k] = face;
        inReach = addVertexContact(w, 1.01 * delta, &faces[k]);
        if (full(patch)) return;
      }
      // w lies outside the reach and has no contact, so the edge from w to v may pierce o's
      // surface between them.
      if (!inReach && !hasContact) {
        addEdgeFaceContact(w, v, face);
        if (full(patch)) return;
      }
    }
    for (int32_t k = 0; k < n; ++k) {
      const cnvVertex* w = v->neighbours[k];
      // The band is measured from the support vertex's height: with ref = 2 and delta = -0.5,
      // vertices up to 2.505 are expanded.
      if (!seen[k] && faces[k] && position(w).dot(uO) <= ref - 1.01 * delta)
        scratch->stack.push(StackEntry{w, faces[k]});
    }
  }

  void run(const cnvVertex* svI, const cnvVertex* svO, double delta, const double d[3]) {
    const uint32_t first = patch->count;
    // Both passes share the scratch, and its vertices and edge ids belong to the hull of the
    // previous pass.
    scratch->clear();
    // A hull without polygons, such as a two-vertex segment, contributes no vertices of its own.
    if (hullI->polygonCount == 0) return;
    const cnvPolygon* face = cnvBestFaceAtVertex(svO, &uO.x);
    Ky::KyAssertImplementation("Zanc/src/ConvexConvex", 2470, face != nullptr,
                               "CnvGetContactListWalk: support vertex inapropriate\n");
    if (!face) return;
    // The surface walk may move face, and the neighbourhood walk then starts from the updated one.
    addVertexContact(svI, 1.01 * delta, &face);
    if (face) {
      scratch->visited.insert(svI);
      const double ref = position(svI).dot(uO);
      scratch->stack.push(StackEntry{svI, face});
      while (scratch->stack.size() > 0) {
        const StackEntry e = scratch->stack.pop();
        walkNeighbourhood(e.vertex, delta, e.face, ref);
      }
    }
    // Starts at first so that only this pass's contacts are written.
    setNormals(patch, first, d);
  }
};

// Past 8 contacts the patch reduction keeps the ones nearest the patch's centre, and the walks
// find them outward from the support vertices: on a fine face that is one arc of its rim. Keep the
// pair's room of contacts spread over the patch instead, as the face clipping does.
void spreadOverRoom(cnvContactPatch* patch, const double d[3]) {
  const ZancIntersectResult* result = patch->result;
  const ZancRequest* request =
      result->pair && result->pair->request ? result->pair->request : gZancDefaultRequest;
  // The room is the smaller of the result's capacity and the request's limit: 64 and 8 give 8.
  int32_t room = result->contactMaxCount;
  if (request && request->contactMaxCount < room) room = request->contactMaxCount;
  patch->count = static_cast<uint32_t>(
      ZancContactSpreadOverRoom(patch->buffer, static_cast<int32_t>(patch->count), room, d));
}

}  // namespace

namespace CnvWalk {

void finishPatch(cnvContactPatch* patch, const double d[3], double delta) {
  setNormals(patch, 0, d);
  spreadOverRoom(patch, d);
  std::memcpy(patch->result->contactsNormal, d, 3 * sizeof(double));
  // An empty patch still leaves d as the result's normal but skips the reduction.
  if (patch->count > 0)
    ZancContactPatchReduce(patch->buffer, static_cast<int32_t>(patch->count), patch->result, delta);
}

}  // namespace CnvWalk

void cnvCollectHullPairContacts(cnvContactPatch* patch, const ZancGjkShape* a, const ZancGjkShape* b,
                                const double uA[3], const double uB[3], const double d[3], double delta,
                                const cnvVertex* svA, const cnvVertex* svB) {
  const Frame frameA = Frame::of(a->transform), frameB = Frame::of(b->transform);
  Scratch scratch;
  const cnvHull* hullA = static_cast<const cnvHull*>(a->hull);
  const cnvHull* hullB = static_cast<const cnvHull*>(b->hull);
  // Each pass takes the direction in the frame of the hull being tested against, hence uB here and
  // uA in the second. Both append to the same patch, so a patch filled here leaves the second pass
  // no room.
  HullPass pass0{patch, hullA, hullB, Frame::relative(frameA, frameB), frameB, V3(uB), 0, &scratch};
  pass0.run(svA, svB, delta, d);
  HullPass pass1{patch, hullB, hullA, Frame::relative(frameB, frameA), frameA, V3(uA), 1, &scratch};
  pass1.run(svB, svA, delta, d);
}

void CnvGetContactListWalk(ZancIntersectResult* result, const ZancGjkShape* a, const ZancGjkShape* b,
                           const double uA[3], const double uB[3], const double d[3], double delta,
                           const cnvVertex* svA, const cnvVertex* svB) {
  // The pool buffer is held until this scope ends, after finishPatch has read it. Without a buffer
  // the result is left untouched.
  PoolPatch pooled(result);
  if (!pooled.patch.buffer) return;
  cnvCollectHullPairContacts(&pooled.patch, a, b, uA, uB, d, delta, svA, svB);
  finishPatch(&pooled.patch, d, delta);
}
