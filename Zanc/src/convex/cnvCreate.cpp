// Convex hull construction on qhull, the box hull template, and qhull's message and exit hooks.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#pragma GCC visibility push(default)
#include <libqhull_r/qhull_ra.h>
#pragma GCC visibility pop

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZancVec3.h"
#include "cnv/cnvHull.h"

namespace {

// The zero fill matters as much as the size: cnvDestroyHull also walks half-built hulls and relies
// on unset pointers being null and unset counts being zero.
template <typename T>
T* allocArray(int32_t n) {
  // One element at least, so an empty list still has a block of its own to free.
  return static_cast<T*>(ZanMemoryAPI.createZeroed(sizeof(T) * static_cast<uint64_t>(n > 0 ? n : 1)));
}

void freeBlock(void* p) {
  if (p) ZanMemoryAPI.destroy(p);
}

// An edge shared by two facets. Both pairs start sorted, low index first, and equality relies on
// that. Later turn() gives v a direction, so comparisons belong before that step. Facet and vertex
// lists each hold their own copy, so turning one leaves the others alone.
struct FaceEdge {
  int v[2];  // vertex work indices
  int f[2];  // facet work indices
  bool operator==(const FaceEdge& o) const {
    return v[0] == o.v[0] && v[1] == o.v[1] && f[0] == o.f[0] && f[1] == o.f[1];
  }
  void turn() { std::swap(v[0], v[1]); }
};

// The vertex and facet pointers in the work records belong to qhull and die with freeQhull, so
// they must be read before it.
struct VertexWork {
  vertexT* vertex;
  std::vector<int> facets;
  std::vector<FaceEdge> edges;
};

struct FacetWork {
  facetT* facet;
  std::vector<int> vertices;
  std::vector<FaceEdge> edges;
};

// Each shared edge is normally met twice, once from either facet. If facets 2 and 5 share vertices
// 1 and 7, both visits yield v = {1, 7}, f = {2, 5}, and the second is dropped.
void appendUnique(std::vector<FaceEdge>& list, const FaceEdge& e) {
  for (const FaceEdge& x : list)
    if (x == e) return;
  list.push_back(e);
}

inline void sub3(const double* a, const double* b, double* out) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}
using ZancVec3::dot3;
using ZancVec3::cross3;

// Corner order that box code relies on when it addresses vertices by index. Each entry is exactly
// 1 or -1, so multiplying by half extents gives the real corner.
const double kCubeTemplate[8][3] = {{-1, 1, 1},  {1, -1, -1}, {1, 1, -1},  {1, -1, 1},
                                    {-1, -1, -1}, {1, 1, 1},   {-1, -1, 1}, {-1, 1, -1}};

bool fillHull(cnvHull* hull, const std::vector<VertexWork>& vwork, const std::vector<FacetWork>& fwork);

// qhull reports its own errors by a jump back to the caller's mark: set one around the one call
// made after qh_new_qhull returned. Nothing with a destructor lives in this frame.
bool vertexNeighbours(qhT* qh) {
  // Volatile because the value is written after setjmp: a plain local changed in between would be
  // indeterminate after the jump back.
  volatile bool ok = true;
  // qhull jumps to errexit only while NOerrexit is False; otherwise it treats an error as having
  // no valid mark.
  qh->NOerrexit = False;
  if (setjmp(qh->errexit) == 0) {
    qh_vertexneighbors(qh);
  } else {
    ok = false;
  }
  // The mark dies with this frame, so it must be switched off again before returning on either
  // path.
  qh->NOerrexit = True;
  return ok;
}

// The order is fixed: qh_freeqhull releases the hull data, qh_memtotal reads the short-memory
// counters while they still exist, and qh_memfreeshort then drops the short buffers and reports
// what long memory is left. The state block itself goes last.
void freeQhull(qhT* qh, bool reportLeaks) {
  int curlong = 0, totlong = 0;
  qh_freeqhull(qh, qh_ALL);
  int memTotlong = 0, memCurlong = 0, totshort = 0, curshort = 0, maxlong = 0, totbuffer = 0;
  qh_memtotal(qh, &memTotlong, &memCurlong, &totshort, &curshort, &maxlong, &totbuffer);
  qh_memfreeshort(qh, &curlong, &totlong);
  if (reportLeaks) {
    if (curlong || totlong)
      Ky::LogDebug("qhull internal warning (ZancConvexMeshCreateHull, #1): did not free %d bytes of ZanI32 memory (%d pieces)\n",
                   totlong, curlong);
    if (curshort || totshort)
      Ky::LogDebug("qhull internal warning (ZancConvexMeshCreateHull, #1): did not free %d bytes of ZanI16 memory (%d pieces)\n",
                   totshort, curshort);
  }
  freeBlock(qh);
}

}  // namespace

// Returns a hull the caller releases with cnvDestroyHull, or null on failure. qhull's vertices and
// facets are copied to indexed work lists, edges are derived from shared vertices and oriented,
// then fillHull writes the final records and the neighbours are sorted. qhull's state must stay
// alive until fillHull has copied the points and normals.
cnvHull* cnvComputeHull(int32_t n, const double* points) {
  // qhull refuses one to three points but answers success, with no facets, for none: refuse every
  // set too small for a solid alike.
  if (n < 4 || !points) {
    Ky::LogDebug("cnvComputeHull: qhull terminated with errorcode %d\n", qh_ERRinput);
    return nullptr;
  }
  // qhull takes a NaN for a point and answers a hull with it: refuse what is not finite.
  for (int64_t i = 0; i < 3 * static_cast<int64_t>(n); ++i) {
    if (!std::isfinite(points[i])) {
      Ky::LogDebug("cnvComputeHull: point %d is not finite.\n", static_cast<int>(i / 3));
      return nullptr;
    }
  }
  // Triangulated output (Qt) is not requested, so coplanar facets stay merged: a cube gives six
  // four-cornered polygons rather than twelve triangles. The code below therefore cannot assume
  // three vertices per facet.
  static const char kCommand[] = "qhull Qs";
  char* command = static_cast<char*>(ZanMemoryAPI.create(sizeof(kCommand)));
  if (!command) return nullptr;
  std::memcpy(command, kCommand, sizeof(kCommand));

  // One qhull state per call, so hull builds may run on several threads at once.
  qhT* qh = static_cast<qhT*>(ZanMemoryAPI.create(sizeof(qhT)));
  if (!qh) {
    freeBlock(command);
    return nullptr;
  }
  // A fresh state block must go through qh_zero before qh_new_qhull may use it.
  qh_zero(qh, stderr);
  // False for ismalloc leaves the points in the caller's ownership. Each vertex->point refers into
  // that array, so it has to stay valid until fillHull is done.
  const int exitCode =
      qh_new_qhull(qh, 3, n, const_cast<coordT*>(points), False, command, nullptr, stderr);
  if (exitCode != 0) {
    Ky::LogDebug("cnvComputeHull: qhull terminated with errorcode %d\n", exitCode);
    freeQhull(qh, false);
    freeBlock(command);
    return nullptr;
  }
  // qhull does not always build the vertex-to-facet sets during construction, and the loop over
  // w.vertex->neighbors below needs them.
  if (!vertexNeighbours(qh)) {
    Ky::LogDebug("cnvComputeHull: qhull terminated with errorcode %d\n", qh_ERRqhull);
    freeQhull(qh, false);
    freeBlock(command);
    return nullptr;
  }

  // A record's position in these lists becomes its index in the finished hull, and the two maps
  // turn qhull's pointers into those indices.
  std::vector<VertexWork> vwork;
  std::vector<FacetWork> fwork;
  std::unordered_map<const void*, int> vindex, findex;
  {
    // The qhull iteration macros expand to code that uses qh and variables with fixed names, so
    // vertex, facet, neighbor and their p-suffixed partners here and below cannot be renamed.
    vertexT* vertex;
    FORALLvertices {
      vindex[vertex] = static_cast<int>(vwork.size());
      vwork.push_back(VertexWork{vertex, {}, {}});
    }
    facetT* facet;
    FORALLfacets {
      findex[facet] = static_cast<int>(fwork.size());
      fwork.push_back(FacetWork{facet, {}, {}});
    }
  }
  for (VertexWork& w : vwork) {
    facetT *neighbor, **neighborp;
    FOREACHsetelement_(facetT, w.vertex->neighbors, neighbor) w.facets.push_back(findex.at(neighbor));
  }
  for (FacetWork& w : fwork) {
    vertexT *vertex, **vertexp;
    FOREACHvertex_(w.facet->vertices) w.vertices.push_back(vindex.at(vertex));
  }
  // Edges: two facets meet along the first two of F's vertices that N also has.
  for (int fi = 0; fi < static_cast<int>(fwork.size()); ++fi) {
    FacetWork& F = fwork[fi];
    facetT *neighbor, **neighborp;
    FOREACHneighbor_(F.facet) {
      const int ni = findex.at(neighbor);
      const FacetWork& N = fwork[ni];
      int found[2];
      int count = 0;
      // With F.vertices = {0, 1, 4, 5} and N.vertices = {1, 2, 5, 6}, found becomes {1, 5}.
      // Stopping at two also keeps found within bounds.
      for (int v : F.vertices) {
        for (int u : N.vertices) {
          if (u == v) {
            found[count++] = v;
            break;
          }
        }
        if (count == 2) break;
      }
      if (count < 2) continue;
      FaceEdge e;
      // Sorting both pairs makes the record identical whichever facet finds it first, which
      // appendUnique needs to spot the repeat.
      e.v[0] = std::min(found[0], found[1]);
      e.v[1] = std::max(found[0], found[1]);
      e.f[0] = std::min(fi, ni);
      e.f[1] = std::max(fi, ni);
      appendUnique(F.edges, e);
      appendUnique(fwork[ni].edges, e);
      appendUnique(vwork[e.v[0]].edges, e);
      appendUnique(vwork[e.v[1]].edges, e);
    }
  }
  auto point = [&](int vi) -> const double* { return vwork[vi].vertex->point; };
  // Chain each facet's edges around its boundary, clockwise seen from outside.
  for (FacetWork& F : fwork) {
    std::vector<FaceEdge>& edges = F.edges;
    // Edge k - 1 is settled, and the search from k looks for an edge touching its end vertex,
    // turns it if needed and swaps it into place. For example {0,1}, {2,3}, {1,2}, {0,3} becomes
    // 0-1, 1-2, 2-3, 3-0, the last edge having been turned.
    for (size_t k = 1; k < edges.size(); ++k) {
      const int end = edges[k - 1].v[1];
      size_t j = k;
      while (j < edges.size() && edges[j].v[0] != end && edges[j].v[1] != end) ++j;
      // No edge continues the chain, so the remaining ones keep their present order.
      if (j == edges.size()) break;
      if (edges[j].v[0] != end) edges[j].turn();
      std::swap(edges[k], edges[j]);
    }
    // The first two edges span the facet plane, and their cross product points along the outward
    // normal when the chain runs counter-clockwise. Reversing needs both steps: turning each edge
    // and reversing the list changes 0-1, 1-2, 2-0 into 0-2, 2-1, 1-0, still a connected loop.
    // Turning alone would break the links.
    if (edges.size() >= 2) {
      double a[3], b[3], c[3];
      sub3(point(edges[0].v[1]), point(edges[0].v[0]), a);
      sub3(point(edges[1].v[1]), point(edges[0].v[0]), b);
      cross3(a, b, c);
      if (dot3(c, F.facet->normal) > 0) {
        for (FaceEdge& e : edges) e.turn();
        std::reverse(edges.begin(), edges.end());
      }
    }
  }
  // In a vertex's own list each edge must start at that vertex, because fillHull takes v[1] as the
  // neighbour. These are separate copies, so the facet chains keep their direction.
  for (int vi = 0; vi < static_cast<int>(vwork.size()); ++vi)
    for (FaceEdge& e : vwork[vi].edges)
      if (e.v[0] != vi) e.turn();

  // Directed edge ids keep the neighbour slot below 200.
  for (const VertexWork& w : vwork) {
    // Exactly 200 neighbours still pass, using slots 0 to 199.
    if (w.edges.size() > 200) {
      Ky::LogDebug("cnvComputeHull: a hull vertex has more than 200 neighbours.\n");
      freeQhull(qh, true);
      freeBlock(command);
      return nullptr;
    }
  }
  cnvHull* hull = static_cast<cnvHull*>(ZanMemoryAPI.createZeroed(sizeof(cnvHull)));
  bool complete = hull != nullptr;
  if (complete) {
    hull->vertices = allocArray<cnvVertex>(static_cast<int32_t>(vwork.size()));
    hull->polygons = allocArray<cnvPolygon>(static_cast<int32_t>(fwork.size()));
    complete = hull->vertices && hull->polygons;
  }
  if (complete) {
    hull->vertexCount = static_cast<int32_t>(vwork.size());
    hull->polygonCount = static_cast<int32_t>(fwork.size());
    complete = fillHull(hull, vwork, fwork);
  }
  if (complete) cnvSortVertexNeighbours(hull);

  freeQhull(qh, true);
  freeBlock(command);
  if (!complete) {
    cnvDestroyHull(hull);
    return nullptr;
  }
  return hull;
}

namespace {

// Links the records by pointers into hull->vertices and hull->polygons, so both arrays must
// already have their full size and must not move afterwards without remapping. On a failed
// allocation it returns false and leaves a partial hull for the caller to destroy.
bool fillHull(cnvHull* hull, const std::vector<VertexWork>& vwork, const std::vector<FacetWork>& fwork) {
  for (int vi = 0; vi < hull->vertexCount; ++vi) {
    const VertexWork& w = vwork[vi];
    cnvVertex& v = hull->vertices[vi];
    std::memcpy(v.position, w.vertex->point, sizeof(v.position));
    v.neighbours = allocArray<cnvVertex*>(static_cast<int32_t>(w.edges.size()));
    v.polygons = allocArray<cnvPolygon*>(static_cast<int32_t>(w.facets.size()));
    if (!v.neighbours || !v.polygons) return false;
    // Counts are set only after both arrays are known to exist, so a non-zero count implies a
    // usable array.
    v.neighbourCount = static_cast<int32_t>(w.edges.size());
    for (int k = 0; k < v.neighbourCount; ++k) v.neighbours[k] = &hull->vertices[w.edges[k].v[1]];
    v.polygonCount = static_cast<int32_t>(w.facets.size());
    for (int k = 0; k < v.polygonCount; ++k) v.polygons[k] = &hull->polygons[w.facets[k]];
  }
  for (int fi = 0; fi < hull->polygonCount; ++fi) {
    const FacetWork& w = fwork[fi];
    cnvPolygon& p = hull->polygons[fi];
    std::memcpy(p.normal, w.facet->normal, sizeof(p.normal));
    // A well-formed facet has as many boundary edges as vertices; keep what the chain gives.
    const int32_t cornerCount = static_cast<int32_t>(std::min(w.edges.size(), w.vertices.size()));
    p.corners = allocArray<cnvPolygonVertex>(cornerCount);
    if (!p.corners) return false;
    p.cornerCount = cornerCount;
    // Corner k is the start of edge k, so the corners inherit the clockwise order of the chain.
    // Position and normal are copies, and any later change to a vertex position must be copied
    // here again, as cnvSetBoxHullHalfExtents does.
    for (int k = 0; k < p.cornerCount; ++k) {
      cnvVertex* v = &hull->vertices[w.edges[k].v[0]];
      p.corners[k].vertex = v;
      std::memcpy(p.corners[k].position, v->position, sizeof(v->position));
      std::memcpy(p.corners[k].normal, p.normal, sizeof(p.normal));
    }
  }
  return true;
}

}  // namespace

// Reorders only the neighbour lists, in place. For each vertex it takes an outward direction a,
// measured from the mean of the vertices, and uses it to give the angles between neighbour
// directions a sign. Vertices with fewer than three neighbours keep their order.
void cnvSortVertexNeighbours(cnvHull* hull) {
  if (!hull || hull->vertexCount <= 0) return;
  double m[3] = {0, 0, 0};
  if (hull->vertexCount > 3) {
    for (int i = 0; i < hull->vertexCount; ++i)
      for (int c = 0; c < 3; ++c) m[c] += hull->vertices[i].position[c];
    for (int c = 0; c < 3; ++c) m[c] /= hull->vertexCount;
  }
  std::vector<double> dirs;
  for (int i = 0; i < hull->vertexCount; ++i) {
    cnvVertex& V = hull->vertices[i];
    const int n = V.neighbourCount;
    if (n < 3) continue;
    dirs.resize(3 * static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) sub3(V.neighbours[k]->position, V.position, &dirs[3 * k]);
    double a[3];
    sub3(V.position, m, a);
    double len = std::sqrt(dot3(a, a));
    // A vertex almost on the mean gives no usable direction, so its offset from the origin is
    // tried next and finally the x axis, which keeps the division below away from zero.
    if (len < 1e-5) {
      std::memcpy(a, V.position, sizeof(a));
      len = std::sqrt(dot3(a, a));
      if (len <= 1e-5) {
        a[0] = 1;
        a[1] = a[2] = 0;
        len = 1;
      }
    }
    for (double& x : a) x /= len;
    // Greedy selection: slot 0 stays as the start, and slot k takes a neighbour from those not yet
    // placed, measured from the one in slot k - 1. It ends at n - 2 because the last slot has just
    // one candidate left.
    for (int k = 1; k <= n - 2; ++k) {
      const double* p = &dirs[3 * (k - 1)];
      int best = k;
      double bestAngle = 0;
      for (int j = k; j < n; ++j) {
        double c[3];
        cross3(p, &dirs[3 * j], c);
        // The cross product's length carries no sign, so its side relative to a supplies one and
        // theta spans -pi to pi. The lowest value wins, not the one nearest zero: among -1.5, 0.4
        // and 2.0 it is -1.5.
        const double s = dot3(c, a) < 0 ? -1.0 : 1.0;
        const double theta = std::atan2(s * std::sqrt(dot3(c, c)), dot3(p, &dirs[3 * j]));
        if (j == k || theta < bestAngle) {
          bestAngle = theta;
          best = j;
        }
      }
      if (best != k) {
        std::swap(V.neighbours[k], V.neighbours[best]);
        // The directions must move with the neighbours, since the next round reads its reference
        // direction from slot k of dirs.
        for (int c = 0; c < 3; ++c) std::swap(dirs[3 * k + c], dirs[3 * best + c]);
      }
    }
  }
}

// Builds the box with half extents of 1 through cnvComputeHull, then permutes the vertex records
// into kCubeTemplate order. Returns null if the hull or the reordered array cannot be made.
cnvHull* cnvCreateUnitCubeHull(void) {
  static const double kPoints[8][3] = {{1, 1, 1},  {-1, 1, 1},  {1, -1, 1},  {-1, -1, 1},
                                       {1, 1, -1}, {-1, 1, -1}, {1, -1, -1}, {-1, -1, -1}};
  cnvHull* hull = cnvComputeHull(8, &kPoints[0][0]);
  if (!hull) return nullptr;
  // qhull's vertex order is not promised: put the vertices into the template order, so the box
  // code can address corners by index.
  if (hull->vertexCount == 8) {
    int from[8];
    bool complete = true;
    // from[i] is the present index of template corner i. A bytewise comparison is enough because
    // hull positions are unmodified copies of the input points, and both tables hold only exact 1
    // and -1.
    for (int i = 0; i < 8 && complete; ++i) {
      from[i] = -1;
      for (int j = 0; j < 8; ++j)
        if (std::memcmp(hull->vertices[j].position, kCubeTemplate[i], sizeof(kCubeTemplate[i])) == 0) from[i] = j;
      complete = from[i] >= 0;
    }
    bool identity = true;
    for (int i = 0; i < 8 && complete; ++i) identity = identity && from[i] == i;
    if (complete && !identity) {
      cnvVertex* old = hull->vertices;
      cnvVertex* moved = allocArray<cnvVertex>(8);
      if (!moved) {
        cnvDestroyHull(hull);
        return nullptr;
      }
      cnvVertex* where[8];  // old index -> new record
      // The records are copied shallowly, so the neighbour and polygon arrays pass to the new
      // records. If from[0] is 3, old[3] moves to moved[0] and where[3] points to it.
      for (int i = 0; i < 8; ++i) {
        moved[i] = old[from[i]];
        where[from[i]] = &moved[i];
      }
      // Subtracting old turns a stale pointer into its index, so old + 3 maps to where[3].
      // Neighbours and polygon corners both refer to vertices and both need this; the polygon
      // pointers held by vertices stay valid because that array does not move.
      auto remap = [&](cnvVertex* v) { return where[v - old]; };
      for (int i = 0; i < 8; ++i)
        for (int k = 0; k < moved[i].neighbourCount; ++k) moved[i].neighbours[k] = remap(moved[i].neighbours[k]);
      for (int p = 0; p < hull->polygonCount; ++p)
        for (int k = 0; k < hull->polygons[p].cornerCount; ++k)
          hull->polygons[p].corners[k].vertex = remap(hull->polygons[p].corners[k].vertex);
      hull->vertices = moved;
      // Only the outer array is freed, since the inner arrays now belong to the moved records.
      freeBlock(old);
    }
  }
  for (int i = 0; i < 8 && i < hull->vertexCount; ++i)
    for (int c = 0; c < 3; ++c)
      Ky::KyAssertImplementation("Zanc/src/cnvCreate", __LINE__, hull->vertices[i].position[c] == kCubeTemplate[i][c],
                                 "oups");
  return hull;
}

// Expects vertices in template order, as cnvCreateUnitCubeHull leaves them. Positions come from
// the template rather than their current values, so repeated calls do not compound: h = {2, 3, 4}
// puts corner 1 at (2, -3, -4) each time. Normals are not touched, as positive half extents leave
// the face directions of a box unchanged.
void cnvSetBoxHullHalfExtents(cnvHull* hull, const double h[3]) {
  for (int i = 0; i < 8 && i < hull->vertexCount; ++i)
    for (int c = 0; c < 3; ++c) hull->vertices[i].position[c] = kCubeTemplate[i][c] * h[c];
  for (int p = 0; p < hull->polygonCount; ++p)
    for (int k = 0; k < hull->polygons[p].cornerCount; ++k) {
      cnvPolygonVertex& corner = hull->polygons[p].corners[k];
      std::memcpy(corner.position, corner.vertex->position, sizeof(corner.position));
    }
}

// Accepts null and half-built hulls, which the creation functions depend on when an allocation
// fails. The neighbour and polygon arrays hold only references into the hull, so the arrays are
// freed but not their targets.
void cnvDestroyHull(cnvHull* hull) {
  if (!hull) return;
  for (int i = 0; hull->vertices && i < hull->vertexCount; ++i) {
    freeBlock(hull->vertices[i].polygons);
    freeBlock(hull->vertices[i].neighbours);
  }
  freeBlock(hull->vertices);
  for (int p = 0; hull->polygons && p < hull->polygonCount; ++p) freeBlock(hull->polygons[p].corners);
  freeBlock(hull->polygons);
  freeBlock(hull);
}

// The zero fill supplies the rest: the vertex sits at the origin with no neighbours and no
// polygons.
cnvHull* cnvCreatePointHull(void) {
  cnvHull* hull = allocArray<cnvHull>(1);
  if (!hull) return nullptr;
  hull->vertices = allocArray<cnvVertex>(1);
  hull->polygons = allocArray<cnvPolygon>(0);
  if (!hull->vertices || !hull->polygons) {
    cnvDestroyHull(hull);
    return nullptr;
  }
  hull->vertexCount = 1;
  hull->polygonCount = 0;
  return hull;
}

// The normal is stored as given and is not checked against the winding of the points. Each vertex
// lists the single face and the two other vertices.
cnvHull* cnvCreateTriangleHull(const double p0[3], const double p1[3], const double p2[3], const double normal[3]) {
  cnvHull* hull = allocArray<cnvHull>(1);
  if (!hull) return nullptr;
  hull->vertices = allocArray<cnvVertex>(3);
  hull->polygons = allocArray<cnvPolygon>(1);
  if (!hull->vertices || !hull->polygons) {
    cnvDestroyHull(hull);
    return nullptr;
  }
  // Set before the inner arrays exist, so that cnvDestroyHull visits every record if a later
  // allocation fails; entries not reached yet are still null.
  hull->vertexCount = 3;
  hull->polygonCount = 1;
  cnvPolygon& face = hull->polygons[0];
  face.corners = allocArray<cnvPolygonVertex>(3);
  if (!face.corners) {
    cnvDestroyHull(hull);
    return nullptr;
  }
  face.cornerCount = 3;
  std::memcpy(face.normal, normal, sizeof(face.normal));
  const double* points[3] = {p0, p1, p2};
  for (int i = 0; i < 3; ++i) {
    cnvVertex& v = hull->vertices[i];
    std::memcpy(v.position, points[i], sizeof(v.position));
    v.polygons = allocArray<cnvPolygon*>(1);
    v.neighbours = allocArray<cnvVertex*>(2);
    if (!v.polygons || !v.neighbours) {
      cnvDestroyHull(hull);
      return nullptr;
    }
    v.polygonCount = 1;
    v.polygons[0] = &face;
    v.neighbourCount = 2;
    // The modulo wraps the index: vertex 2 gets neighbours 0 and 1.
    v.neighbours[0] = &hull->vertices[(i + 1) % 3];
    v.neighbours[1] = &hull->vertices[(i + 2) % 3];
    cnvPolygonVertex& c = face.corners[i];
    c.vertex = &v;
    std::memcpy(c.position, v.position, sizeof(c.position));
    std::memcpy(c.normal, normal, sizeof(c.normal));
  }
  cnvSortVertexNeighbours(hull);
  return hull;
}

// Every block of a triangle hull comes from the memory table, as for the other hulls.
void cnvDestroyTriangleHull(cnvHull* hull) { cnvDestroyHull(hull); }

// qhull's printer and exit hook, replaced so that qhull's messages reach the engine's log. They
// keep libqhull_r's signatures and default visibility: the library's calls bind to these.
extern "C" void qh_fprintf(qhT* qh, FILE* fp, int msgcode, const char* fmt, ...) {
  if (!fp) Ky::LogError("Error Code: 6232: QH6232 Qhull internal error (userprintf.c): fp is 0.  Wrong qh_fprintf called.\n");
  // Codes in the error range are kept in the state, so the last one can still be read after the
  // message has been logged.
  if (qh && msgcode >= MSG_ERROR && msgcode < MSG_WARNING) qh->last_errcode = msgcode;
  if (qh && qh->ANNOTATEoutput)
    Ky::LogDebug("[QH%.4d]", msgcode);
  else if (msgcode >= MSG_ERROR && msgcode < MSG_STDERR)
    Ky::LogWarn("QH%.4d ", msgcode);

  va_list args;
  va_start(args, fmt);
  // Formatting takes two passes, one to measure and one to write. The first consumes its argument
  // list, so it works on a copy.
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(&text[0], text.size() + 1, fmt, args);
  va_end(args);

  // The tests rely on the thresholds rising from MSG_ERROR through MSG_STDERR to MSG_OUTPUT, each
  // branch taking what the previous ones left.
  if (msgcode < MSG_ERROR)
    Ky::LogTrace("%s", text.c_str());
  else if (msgcode < MSG_STDERR)
    Ky::LogWarn("%s", text.c_str());
  else if (msgcode < MSG_OUTPUT)
    Ky::LogInfo("%s", text.c_str());
  else
    Ky::LogDebug("%s", text.c_str());
}

extern "C" void qh_exit(int exitcode) {
  Ky::LogError("qh_exit: exit code : %d", exitcode);
  // qhull does not expect its exit hook to come back: when a log handler returns, leave by an
  // exception as the default handler would.
  throw std::runtime_error("qh_exit: exit code : " + std::to_string(exitcode));
}
