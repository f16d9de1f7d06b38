/*
 * Builds a triangle mesh as a flat array of half-edges and answers neighbour, angle, normal and
 * mass questions about it. Triangle t owns half-edges 3t to 3t+2, so index arithmetic replaces
 * links between triangles and corners. Triangles are added first, by copied points, caller
 * pointers or an OBJ file, and the creation mode decides which of these may follow. buildHalfEdges
 * then pairs the edges by comparing vertex addresses, not coordinates, so merging has to happen
 * while vertices are added. Corners point straight at vertex storage, so whatever moves that
 * storage must also move the pointers.
 */
#include "Ky/geometry/KyTriangleMeshData.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "Ky/geometry/KyTriangleFilter.h"
#include "KyPlatform/KyLog.h"
#include "ZancGeometryMath.h"
#include "ZancTriangleList.h"
#include "ZancTriangleMesh.h"
#include "KyVertexLookup.h"

namespace Ky {

namespace {

using Vec3 = KyTriangleMeshData::Vec3;

// Cosine limit for two unit directions to count as one line: about 0.008 degrees apart.
constexpr double kCollinear = 0.99999999;
// Bounds the walks in findType3Type, which could otherwise circle for ever when inconsistent
// opposites keep a fan from coming back to its first half-edge.
constexpr int kMaxRotationSteps = 129;

double triangleArea(const Vec3& a, const Vec3& b, const Vec3& c) { return 0.5 * (b - a).cross(c - a).norm(); }

// A triangle without area gives the zero vector instead of a division by zero. Such triangles do
// get here when the area epsilon is zero or negative.
Vec3 unitNormal(const Vec3& a, const Vec3& b, const Vec3& c) {
  Vec3 n = (b - a).cross(c - a);
  const double length = n.norm();
  return length > 0.0 ? n * (1.0 / length) : n;
}

// An edge of zero length gets the X axis, so the dot and cross products built on it stay finite.
Vec3 unitOrX(const Vec3& v) {
  const double length = v.norm();
  return length > 0.0 ? v * (1.0 / length) : Vec3(1.0, 0.0, 0.0);
}

// Integer addresses can be ordered and range-checked even when the pointers belong to different
// arrays.
std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The triangles around the start of h: clockwise from h until the fan closes or opens, then, when
// it opened, the other way from the far side of h. `reverseSecond` puts the second walk's
// triangles after the first's in reverse, so the list runs round the vertex in order. `limit`
// (the half-edge count) bounds each walk.
void trianglesAroundStart(const KyTriangleMeshData& mesh, int h, int limit, bool reverseSecond, KyArray<int>& out) {
  // The half-edge before current ends at the shared vertex, so its opposite starts there again,
  // one triangle further round. A return to h means the fan is closed and the second walk is not
  // needed.
  int current = h;
  for (int guard = 0; guard <= limit; ++guard) {
    out.push_back(current / 3);
    current = mesh.getOppositeHalfEdge(KyTriangleMeshData::getPreviousHalfEdge(current));
    if (current == h) return;
    if (current == KyTriangleMeshData::kNoNeighbor) break;
  }
  // With no triangle across h, the first walk has already covered the whole open fan.
  if (mesh.getOppositeHalfEdge(h) == KyTriangleMeshData::kNoNeighbor) return;
  const size_t firstWalkEnd = out.size();
  // The opposite of h ends at h's start, so the half-edge after it starts there, in the triangle
  // on the far side of h.
  const int t0 = KyTriangleMeshData::getNextHalfEdge(mesh.getOppositeHalfEdge(h));
  current = t0;
  for (int guard = 0; guard <= limit; ++guard) {
    // Inserting at one fixed position reverses the second walk. If the first walk gave 5, 6 and
    // the second meets 4, then 3, the list becomes 5, 6, 3, 4, which is the cyclic order round the
    // vertex; appending would give 5, 6, 4, 3.
    if (reverseSecond)
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(firstWalkEnd), current / 3);
    else
      out.push_back(current / 3);
    const int o = mesh.getOppositeHalfEdge(current);
    if (o == KyTriangleMeshData::kNoNeighbor) return;
    current = KyTriangleMeshData::getNextHalfEdge(o);
    if (current == t0) return;
  }
}

// Whether some half-edge without twin lies inside the surface rather than on its border: one
// partnered with a collinear piece of a neighbour, or one running between the same two points as
// another half-edge without twin (corners left unmerged, or neighbours wound against each other).
// The border of an open surface has none.
bool hasInnerOrphan(const KyTriangleMeshData::HalfEdge* halfEdges, const int* partners, size_t count) {
  using Ends = std::array<double, 6>;
  struct EndsHash {
    size_t operator()(const Ends& e) const {
      size_t h = 0;
      // Multiplying before mixing in the next coordinate makes the hash depend on order, so edges
      // with the same numbers in other places tend to hash apart.
      for (double c : e) h = h * 0x100000001B3ull ^ std::hash<double>()(c);
      return h;
    }
  };
  std::unordered_set<Ends, EndsHash> seen;
  for (size_t h = 0; h < count; ++h) {
    if (halfEdges[h].opposite != KyTriangleMeshData::kNoNeighbor) continue;
    // A partner without an opposite means that the edge lies along a piece of a neighbour, so it
    // is not a border.
    if (partners[h] != KyTriangleMeshData::kNoNeighbor) return true;
    const Vec3& a = *halfEdges[h].vertex;
    const Vec3& b = *halfEdges[KyTriangleMeshData::getNextHalfEdge(static_cast<int>(h))].vertex;
    // The smaller end goes first, so both directions of an edge give the same key. Comparing
    // coordinates instead of addresses is what finds corners that were left unmerged.
    const bool aFirst = std::make_tuple(a.x, a.y, a.z) < std::make_tuple(b.x, b.y, b.z);
    const Vec3& lo = aFirst ? a : b;
    const Vec3& hi = aFirst ? b : a;
    // + 0.0 makes a negative zero the same key as zero.
    if (!seen.insert(Ends{lo.x + 0.0, lo.y + 0.0, lo.z + 0.0, hi.x + 0.0, hi.y + 0.0, hi.z + 0.0}).second)
      return true;
  }
  return false;
}

}  // namespace

KyTriangleMeshData::KyTriangleMeshData() : m_vertexLookup(std::make_unique<KyVertexLookup>()) {}

KyTriangleMeshData::~KyTriangleMeshData() { releaseExternalVertices(); }

// The array is released with free, so one that is owned must come from malloc or its relatives.
// Flag and view are both reset, which makes a second call harmless.
void KyTriangleMeshData::releaseExternalVertices() {
  if (m_ownsExternalVertices) std::free(m_externalVertices.begin());
  m_ownsExternalVertices = false;
  m_externalVertices = KyFixedArray<Vec3>();
}

// Returns the mesh to the empty mode, so any way of adding triangles is open again. The lookup is
// made anew because buildHalfEdges drops it, and the call counter restarts so that tags begin at
// 0. The area epsilon goes back to its default as well, so a caller's own value has to be set
// again.
void KyTriangleMeshData::clear() {
  m_vertices.clear();
  m_vertexPointers.clear();
  m_vertexNormals.clear();
  m_triangleNormals.clear();
  m_triangleTags.clear();
  m_halfEdges.clear();
  m_partialOpposites.clear();
  m_vertexLookup = std::make_unique<KyVertexLookup>();
  m_vertexNormalThreshold = 0.0;
  releaseExternalVertices();
  m_addCallCount = 0;
  m_triangleAreaEpsilon = 1e-14;
  m_creationMode = kCreationModeEmpty;
  m_degenerateCount = 0;
}

// The half-edges hold pointers into the vertex storage, so both must change hands together. A data
// member left out of this list would stay behind with the wrong mesh.
void KyTriangleMeshData::swapContents(KyTriangleMeshData& o) noexcept {
  m_vertices.swap(o.m_vertices);
  m_vertexPointers.swap(o.m_vertexPointers);
  m_vertexNormals.swap(o.m_vertexNormals);
  std::swap(m_vertexNormalThreshold, o.m_vertexNormalThreshold);
  std::swap(m_externalVertices, o.m_externalVertices);
  std::swap(m_ownsExternalVertices, o.m_ownsExternalVertices);
  std::swap(m_vertexLookup, o.m_vertexLookup);
  m_triangleNormals.swap(o.m_triangleNormals);
  m_triangleTags.swap(o.m_triangleTags);
  std::swap(m_addCallCount, o.m_addCallCount);
  std::swap(m_triangleAreaEpsilon, o.m_triangleAreaEpsilon);
  m_halfEdges.swap(o.m_halfEdges);
  m_partialOpposites.swap(o.m_partialOpposites);
  std::swap(m_creationMode, o.m_creationMode);
  std::swap(m_degenerateCount, o.m_degenerateCount);
  std::swap(m_duplicatedCount, o.m_duplicatedCount);
  std::swap(m_flippedCount, o.m_flippedCount);
  std::swap(m_type1Count, o.m_type1Count);
  std::swap(m_type3Count, o.m_type3Count);
  std::swap(m_orphanCount, o.m_orphanCount);
}

// Grows the own vertex storage and keeps the corners valid. The old range is noted before the
// reserve, because afterwards the old storage is gone and its addresses serve just as numbers.
void KyTriangleMeshData::reallocVertices(unsigned n) {
  if (n <= m_vertices.capacity()) return;
  const std::uintptr_t oldBegin = address(m_vertices.data());
  const std::uintptr_t oldEnd = address(m_vertices.data() + m_vertices.size());
  m_vertices.reserve(n);
  if (oldBegin == address(m_vertices.data())) return;
  // Corner pointers into the moved array follow it, by index.
  for (HalfEdge& h : m_halfEdges) {
    const std::uintptr_t p = address(h.vertex);
    // The byte offset from the old start gives the vertex index, which is then applied to the new
    // start. Pointers outside the old range belong to other storage and stay as they are.
    if (p >= oldBegin && p < oldEnd) h.vertex = m_vertices.data() + (p - oldBegin) / sizeof(Vec3);
  }
}

// Must run before a push_back into m_vertices: growth inside push_back would move the vertices
// without updating the corner pointers.
void KyTriangleMeshData::growOwnVertices() {
  if (m_vertices.size() < m_vertices.capacity()) return;
  const size_t capacity = m_vertices.capacity();
  // Grows by about half, so that repeated additions seldom move the array: capacity 10 becomes 16.
  // A capacity of 0 would give 1, which is raised to 3, enough for a first triangle.
  size_t grown = capacity + 1 + capacity / 2;
  if (m_vertices.empty()) {
    m_creationMode = kCreationModeVertexCopy;
    grown = std::max<size_t>(grown, 3);
  }
  reallocVertices(static_cast<unsigned>(grown));
}

// Reserves for n triangles with no shared corners, hence three entries per triangle in the
// per-corner arrays. The capacity of the tag array stands for all of them in the early return.
void KyTriangleMeshData::reserveTriangles(unsigned n) {
  if (n <= m_triangleTags.capacity()) return;
  const size_t t = std::max(n, 1u);
  m_triangleNormals.reserve(t);
  m_triangleTags.reserve(t);
  m_halfEdges.reserve(3 * t);
  m_partialOpposites.reserve(3 * t);
  m_vertexNormals.reserve(3 * t);
  if (m_creationMode == kCreationModeVertexPointer) m_vertexPointers.reserve(3 * t);
  // Goes through reallocVertices, not a plain reserve, so that corners already added follow the
  // move.
  if (m_creationMode <= kCreationModeVertexCopy) reallocVertices(static_cast<unsigned>(3 * t));
}

// On a mesh without own vertices this also fixes the mode to copied vertices, so the overload of
// addTriangle that takes pointers refuses from then on, even though no vertex has been added yet.
void KyTriangleMeshData::reserveVertices(unsigned n) {
  if (m_creationMode > kCreationModeVertexCopy) return;
  if (m_vertices.empty()) {
    m_creationMode = kCreationModeVertexCopy;
    reallocVertices(std::max(n, 3u));
  } else if (n > m_vertices.size()) {
    reallocVertices(n);
  }
}

// Takes effect on an empty mesh alone. Afterwards triangles are added by pointer and their corners
// must lie inside this array. The ownership flag is not touched, so this call by itself does not
// make the mesh free the array.
void KyTriangleMeshData::setVertexArray(const KyFixedArray<Vec3>& vertices) {
  if (m_creationMode != kCreationModeEmpty) return;
  m_externalVertices = vertices;
  m_creationMode = kCreationModeExternalArray;
}

// Returns the index of a vertex to reuse, or -1 when there is none. A positive tolerance searches
// by distance, while kNoMerge skips the search and makes each corner a new entry. Other values ask
// for equal coordinates.
int KyTriangleMeshData::findVertex(const Vec3& point, double tolerance) {
  if (tolerance == kNoMerge) return -1;
  // The first vertex in index order within the tolerance, or at the same coordinates.
  const bool own = m_creationMode <= kCreationModeVertexCopy;
  // The index counts in m_vertices or in m_vertexPointers depending on the mode, so callers must
  // use it with the same array.
  const size_t count = own ? m_vertices.size() : m_vertexPointers.size();
  // The lookup reads vertices by index through this callback, so one search serves both kinds of
  // storage.
  const KyVertexLookup::VertexAt at = [this, own](size_t i) -> const Vec3& {
    return own ? m_vertices[i] : *m_vertexPointers[i];
  };
  return tolerance > 0.0 ? m_vertexLookup->findNear(point, tolerance, count, at)
                         : m_vertexLookup->findExact(point, count, at);
}

// Hands back an index instead of a pointer, because a later addition may move m_vertices.
int KyTriangleMeshData::addVertex(const Vec3& point, double mergeTolerance) {
  const int found = findVertex(point, mergeTolerance);
  if (found >= 0) return found;
  const int index = static_cast<int>(m_vertices.size());
  growOwnVertices();
  m_vertices.push_back(point);
  return index;
}

// When the point merges with an earlier one, the earlier pointer is used and the caller's is not
// kept. With kNoMerge a repeated pointer is stored again, but its edges still pair up, since
// pairing compares the addresses themselves.
int KyTriangleMeshData::addVertex(Vec3* point, double mergeTolerance) {
  const int found = findVertex(*point, mergeTolerance);
  if (found >= 0) return found;
  const int index = static_cast<int>(m_vertexPointers.size());
  m_vertexPointers.push_back(point);
  return index;
}

// Keeps m_partialOpposites parallel to m_halfEdges; both are read with the same index.
void KyTriangleMeshData::_addHalfEdge(const HalfEdge& halfEdge, unsigned partner) {
  m_halfEdges.push_back(halfEdge);
  m_partialOpposites.push_back(static_cast<int>(partner));
}

// Appends one triangle whose corners are already stored, and returns its index or kNonInserted. A
// rejected triangle leaves its newly added vertices behind, so they still count in
// getBoundingSphere.
int KyTriangleMeshData::addTriangleBase(Vec3* a, Vec3* b, Vec3* c) {
  ++m_addCallCount;
  // A corner that is not a finite number gives a NaN or infinite area that passes the area test
  // and poisons the normals, the tree and the mass: the filter drops it too. A negative epsilon
  // turns the filter off and keeps every triangle.
  const bool finite = std::isfinite(a->x) && std::isfinite(a->y) && std::isfinite(a->z) && std::isfinite(b->x) &&
                      std::isfinite(b->y) && std::isfinite(b->z) && std::isfinite(c->x) && std::isfinite(c->y) &&
                      std::isfinite(c->z);
  // An epsilon of exactly 0 rejects non-finite corners but keeps triangles without area, since 0 >
  // 0 is false.
  if ((!finite && m_triangleAreaEpsilon >= 0.0) || m_triangleAreaEpsilon > triangleArea(*a, *b, *c)) {
    ++m_degenerateCount;
    return kNonInserted;
  }
  // The three half-edges start without opposite, partner or angles; buildHalfEdges fills these in.
  for (Vec3* v : {a, b, c})
    _addHalfEdge(HalfEdge{v, kNoNeighbor, float(kNoAngle), float(kNoAngle)}, static_cast<unsigned>(kNoNeighbor));
  m_triangleNormals.push_back(unitNormal(*a, *b, *c));
  // The tag is the number of the call, counting rejected ones: if the second of three calls is
  // rejected, triangle 1 carries tag 2. This lets a triangle be traced back to its place in the
  // input.
  m_triangleTags.push_back(m_addCallCount - 1);
  return static_cast<int>(m_triangleTags.size()) - 1;
}

// Adds a triangle by copying its points. A refusal because of the mode returns before
// addTriangleBase, so it neither uses up a tag nor counts as degenerate.
int KyTriangleMeshData::addTriangle(const Vec3& a, const Vec3& b, const Vec3& c, double mergeTolerance) {
  if (m_creationMode > kCreationModeVertexCopy) return kNonInserted;
  m_creationMode = kCreationModeVertexCopy;
  const int ia = addVertex(a, mergeTolerance);
  const int ib = addVertex(b, mergeTolerance);
  const int ic = addVertex(c, mergeTolerance);
  // Pointers are taken after all three vertices are in, because adding the second or third may
  // move the array.
  return addTriangleBase(&m_vertices[static_cast<size_t>(ia)], &m_vertices[static_cast<size_t>(ib)],
                         &m_vertices[static_cast<size_t>(ic)]);
}

// Adds a triangle that refers to the caller's vertices without copying them, so they must stay in
// place for as long as the mesh uses them.
int KyTriangleMeshData::addTriangle(Vec3* a, Vec3* b, Vec3* c, double mergeTolerance) {
  if (m_creationMode != kCreationModeEmpty && m_creationMode != kCreationModeVertexPointer &&
      m_creationMode != kCreationModeExternalArray)
    return kNonInserted;
  // All three corners are checked before any is added, so a refused triangle leaves no trace. The
  // end address is exclusive.
  if (m_creationMode == kCreationModeExternalArray) {
    const std::uintptr_t begin = address(m_externalVertices.begin());
    const std::uintptr_t end = address(m_externalVertices.end());
    for (Vec3* p : {a, b, c})
      if (address(p) < begin || address(p) >= end) return kNonInserted;
  } else {
    m_creationMode = kCreationModeVertexPointer;
  }
  const int ia = addVertex(a, mergeTolerance);
  const int ib = addVertex(b, mergeTolerance);
  const int ic = addVertex(c, mergeTolerance);
  return addTriangleBase(m_vertexPointers[static_cast<size_t>(ia)], m_vertexPointers[static_cast<size_t>(ib)],
                         m_vertexPointers[static_cast<size_t>(ic)]);
}

// Takes corners in threes and ignores a remainder: 8 pointers give 2 triangles. If results is
// given, it needs room for one entry per triangle and receives the triangle index or kNonInserted.
void KyTriangleMeshData::createFromTriangles(const KyFixedArray<Vec3*>& corners, double mergeTolerance,
                                             int* results) {
  if (m_creationMode != kCreationModeEmpty && m_creationMode != kCreationModeExternalArray) return;
  const size_t n = corners.size() / 3;
  reserveTriangles(static_cast<unsigned>(n));
  for (size_t t = 0; t < n; ++t) {
    const int r = addTriangle(corners[3 * t], corners[3 * t + 1], corners[3 * t + 2], mergeTolerance);
    if (results) results[t] = r;
  }
  // Set after the loop, since addTriangle would refuse this mode. From here on no more triangles
  // can be added by pointer, but buildHalfEdges still accepts the mesh.
  m_creationMode = kCreationModeFromTriangles;
}

// ---- half-edge build ----

int KyTriangleMeshData::compareEdges2(const int* a, const int* b, const HalfEdge* halfEdges) {
  // Addresses of separate arrays cannot be subtracted; compare them as integers, highest first.
  const std::uintptr_t pa = address(halfEdges[*a].vertex);
  const std::uintptr_t pb = address(halfEdges[*b].vertex);
  // The reversed sign sorts addresses in descending order. The binary search in findType3Type
  // depends on that direction.
  return pb > pa ? 1 : (pb < pa ? -1 : 0);
}

// Orders half-edges by their two end addresses regardless of direction, so the two sides of a
// shared edge compare as equal.
int KyTriangleMeshData::compareEdges(const int* a, const int* b, const HalfEdge* halfEdges) {
  auto ends = [halfEdges](int h) {
    const std::uintptr_t s = address(halfEdges[h].vertex);
    const std::uintptr_t e = address(halfEdges[getNextHalfEdge(h)].vertex);
    return std::make_pair(std::min(s, e), std::max(s, e));
  };
  const auto ea = ends(*a), eb = ends(*b);
  if (ea.first != eb.first) return eb.first > ea.first ? 1 : -1;
  if (ea.second != eb.second) return eb.second > ea.second ? 1 : -1;
  return 0;
}

// Tells whether x and y can be neighbours, and how. Ends that match crosswise make them twins,
// with result -1. With one shared vertex they must lie on one line in opposite directions, and
// result is the half-edge that starts at that vertex. When the answer is false, result is left
// unchanged.
bool KyTriangleMeshData::compareEdges3(int x, int y, int& result) const {
  const Vec3* sx = m_halfEdges[static_cast<size_t>(x)].vertex;
  const Vec3* ex = m_halfEdges[static_cast<size_t>(getNextHalfEdge(x))].vertex;
  const Vec3* sy = m_halfEdges[static_cast<size_t>(y)].vertex;
  const Vec3* ey = m_halfEdges[static_cast<size_t>(getNextHalfEdge(y))].vertex;
  const bool endYStartX = ey == sx;
  const bool startYEndX = sy == ex;
  if (endYStartX && startYEndX) {
    result = -1;
    return true;
  }
  // Twins are already handled, so equal flags here mean that no vertex is shared in the required
  // way.
  if (endYStartX == startYEndX) return false;
  const Vec3 dx = unitOrX(*ex - *sx);
  const Vec3 dy = unitOrX(*ey - *sy);
  // Neighbours wound alike run along their common line in opposite directions, hence the negative
  // limit. If x runs from 0 to 2 on the X axis and y from 1 to 0, the product is -1 and result is
  // x, provided both use the same vertex at 0.
  if (dx.dot(dy) >= -kCollinear) return false;
  result = endYStartX ? x : y;
  return true;
}

// Stores one cosine and sine for both half-edges. Swapping x and y turns both the cross product
// and the edge direction round, so the sine keeps its sign and one value fits both sides.
void KyTriangleMeshData::computeEdgeAngles(int x, int y) {
  const Vec3& u = m_triangleNormals[static_cast<size_t>(x / 3)];
  const Vec3& w = m_triangleNormals[static_cast<size_t>(y / 3)];
  const Vec3& s = *m_halfEdges[static_cast<size_t>(x)].vertex;
  const Vec3& e = *m_halfEdges[static_cast<size_t>(getNextHalfEdge(x))].vertex;
  const float cosine = static_cast<float>(u.dot(w));
  // The sign tells a ridge from a valley. On a box with outward normals, the top face (+z) has an
  // edge running along +y beside the side face (+x): z cross x is +y, so the sine is +1 and the
  // cosine 0. Coplanar neighbours give cosine 1 and sine 0.
  const float sine = static_cast<float>(u.cross(w).dot(unitOrX(e - s)));
  for (int h : {x, y}) {
    m_halfEdges[static_cast<size_t>(h)].cosine = cosine;
    m_halfEdges[static_cast<size_t>(h)].sine = sine;
  }
}

// Links x and y and computes their angles. Full opposites are set for twins alone, because walks
// round a vertex rely on an opposite sharing both ends. The return value says whether both start
// at the same vertex.
bool KyTriangleMeshData::processEdges(int x, int y, bool setOpposite) {
  if (setOpposite) {
    m_halfEdges[static_cast<size_t>(x)].opposite = y;
    m_halfEdges[static_cast<size_t>(y)].opposite = x;
  }
  // There is one slot per half-edge, so the latest link wins. A long edge lying against several
  // pieces ends up naming the last piece, while the pieces each name the long edge.
  m_partialOpposites[static_cast<size_t>(x)] = y;
  m_partialOpposites[static_cast<size_t>(y)] = x;
  computeEdgeAngles(x, y);
  return m_halfEdges[static_cast<size_t>(x)].vertex == m_halfEdges[static_cast<size_t>(y)].vertex;
}

void KyTriangleMeshData::processEdges(int x, int y, int /*z*/, int result, KyArray<int>& /*group*/,
                                      KyArray<IntPair>& pairs, int& type1, int& duplicated, int& flipped) {
  // A result other than -1 is the index of the half-edge that starts at the shared vertex.
  const bool twin = result == -1;
  if (twin) {
    ++type1;
    const bool xHas = m_halfEdges[static_cast<size_t>(x)].opposite != kNoNeighbor;
    const bool yHas = m_halfEdges[static_cast<size_t>(y)].opposite != kNoNeighbor;
    // If just one side already has a twin, a further triangle is joining an edge that was paired
    // before. With 0 and 4 paired, matching 7 to 0 makes 0 and 7 opposites while 4 still names 0,
    // so opposites are mutual only when there are no such edges.
    if (xHas != yHas) ++duplicated;
  } else {
    // The half-edge that starts at the shared vertex goes first and the one that ends there
    // second. findType3Type relies on this order to know which way to continue.
    pairs.push_back(IntPair{result, result == x ? y : x});
  }
  if (processEdges(x, y, twin)) ++flipped;
}

// Takes one step along a line where a long edge faces several shorter ones. The shorter edge of
// the pair runs out first, so the search looks at its far end for a half-edge that continues it,
// and links that to the longer one. Returns the new pair, with kNoNeighbor in place of the piece
// when nothing continues the line.
KyTriangleMeshData::IntPair KyTriangleMeshData::findType3Type(IntPair pair, KyArray<int>& sorted) {
  const int a = pair.first, b = pair.second;
  auto start = [this](int h) -> const Vec3& { return *m_halfEdges[static_cast<size_t>(h)].vertex; };
  auto direction = [&](int h) { return unitOrX(start(getNextHalfEdge(h)) - start(h)); };
  auto length = [&](int h) { return (start(getNextHalfEdge(h)) - start(h)).norm(); };
  auto partner = [this](int h) { return m_partialOpposites[static_cast<size_t>(h)]; };
  auto opposite = [this](int h) { return m_halfEdges[static_cast<size_t>(h)].opposite; };
  // The sorted run of half-edges that start at the same vertex as h (addresses descending).
  auto group = [&](int h, size_t& first, size_t& last) {
    // The lower bound works because sorted runs from high to low addresses; all half-edges
    // starting at one vertex are neighbours in it.
    const std::uintptr_t key = address(m_halfEdges[static_cast<size_t>(h)].vertex);
    const int* begin = sorted.data();
    const int* end = begin + sorted.size();
    const int* lo = std::lower_bound(begin, end, key, [this](int e, std::uintptr_t k) {
      return address(m_halfEdges[static_cast<size_t>(e)].vertex) > k;
    });
    const int* hi = lo;
    while (hi != end && address(m_halfEdges[static_cast<size_t>(*hi)].vertex) == key) ++hi;
    first = static_cast<size_t>(lo - begin);
    last = static_cast<size_t>(hi - begin);
  };

  // Say a runs from 0 to 3 and b from 1 to 0. The far end of b is its start, 1, so the search
  // wants a half-edge that ends at 1 and points the same way, such as 2 to 1. The next call gets a
  // with that piece and looks for 3 to 2.
  if (length(b) <= length(a)) {
    KyAssertImplementation("ky\\src\\KyTriangleMeshData", 602, partner(a) != kNoNeighbor, "error finding type 3 edge\n");
    const Vec3 db = direction(b);
    int s = kNoNeighbor;
    // The half-edge before b ends where b starts. Taking the opposite and then its previous one
    // moves to another half-edge ending at that same vertex.
    const int first = getPreviousHalfEdge(b);
    int current = first;
    for (int step = 0; step < kMaxRotationSteps; ++step) {
      const int twin = opposite(current);
      if (twin == kNoNeighbor) break;
      current = getPreviousHalfEdge(twin);
      // Stops when the walk has come full circle or has reached a piece already linked to a.
      if (current == first || current == b || partner(current) == a) break;
      if (direction(current).dot(db) > kCollinear) {
        s = current;
        break;
      }
    }
    // The walk ends at the first half-edge without opposite, so a piece in a separate fan at the
    // same vertex is missed. The sorted run finds those too. It accepts only half-edges without a
    // partner, so no earlier link of theirs is overwritten.
    if (s == kNoNeighbor) {
      size_t lo = 0, hi = 0;
      group(b, lo, hi);
      for (size_t i = lo; i < hi && s == kNoNeighbor; ++i) {
        const int h = sorted[i];
        const int p = getPreviousHalfEdge(h);
        if (h != b && partner(p) == kNoNeighbor && direction(p).dot(db) > kCollinear) s = p;
      }
    }
    // A partial link: the two edges overlap but do not share both ends, so neither becomes the
    // other's opposite.
    if (s != kNoNeighbor) processEdges(a, s, false);
    return IntPair{a, s};
  }

  // The mirrored case: a is the shorter one, so its line is continued from its end, by a half-edge
  // that starts there and points the same way.
  const Vec3 da = direction(a);
  const int first = getNextHalfEdge(a);
  int s = kNoNeighbor;
  int current = first;
  for (int step = 0; step < kMaxRotationSteps; ++step) {
    const int twin = opposite(current);
    if (twin == kNoNeighbor) break;
    // The half-edge after the twin starts at the same vertex as current, so this walk turns round
    // the end of a.
    current = getNextHalfEdge(twin);
    if (current == first || partner(current) == b) break;
    if (direction(current).dot(da) > kCollinear) {
      s = current;
      break;
    }
  }
  if (s == kNoNeighbor) {
    size_t lo = 0, hi = 0;
    group(first, lo, hi);
    for (size_t i = lo; i < hi && s == kNoNeighbor; ++i) {
      const int h = sorted[i];
      if (h != first && partner(h) == kNoNeighbor && direction(h).dot(da) > kCollinear) s = h;
    }
  }
  if (s != kNoNeighbor) processEdges(s, b, false);
  return IntPair{s, b};
}

// Pairs all half-edges and works out their angles, then logs what it met. It runs once per
// filling: an empty or already built mesh returns at once. Twins and collinear pairs are found
// vertex by vertex first, and afterwards the collinear ones are followed along their lines.
void KyTriangleMeshData::buildHalfEdges() {
  if (m_creationMode == kCreationModeEmpty || m_creationMode == kCreationModeBuilt) return;
  // The half-edges hold the vertex addresses themselves, so this list is no longer needed.
  m_vertexPointers.clear();
  // Set before the test for no half-edges, so a mesh whose triangles were all rejected also counts
  // as built.
  m_creationMode = kCreationModeBuilt;
  if (m_halfEdges.empty()) return;

  const int count = static_cast<int>(m_halfEdges.size());
  for (HalfEdge& h : m_halfEdges) {
    h.opposite = kNoNeighbor;
    h.cosine = h.sine = float(kNoAngle);
  }
  std::fill(m_partialOpposites.begin(), m_partialOpposites.end(), int(kNoNeighbor));
  m_duplicatedCount = m_flippedCount = m_type1Count = m_type3Count = m_orphanCount = 0;

  // Sorting indices by start vertex puts all half-edges of a vertex side by side, so candidates
  // are compared within a vertex and not across the whole mesh. The order follows memory
  // addresses, so where several triangles share one edge, the pairing that survives can differ
  // between runs.
  KyArray<int> sorted(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) sorted[static_cast<size_t>(i)] = i;
  ZancSortWithContext(
      sorted.data(), sorted.size(), sizeof(int),
      [](const void* a, const void* b, void* context) {
        return compareEdges2(static_cast<const int*>(a), static_cast<const int*>(b),
                             static_cast<const HalfEdge*>(context));
      },
      m_halfEdges.data());

  KyArray<IntPair> pairs;
  KyArray<int> unusedGroup;
  auto hasTwin = [this](int h) { return m_halfEdges[static_cast<size_t>(h)].opposite != kNoNeighbor; };
  size_t groupStart = 0;
  while (groupStart < sorted.size()) {
    const Vec3* v = m_halfEdges[static_cast<size_t>(sorted[groupStart])].vertex;
    size_t groupEnd = groupStart + 1;
    while (groupEnd < sorted.size() && m_halfEdges[static_cast<size_t>(sorted[groupEnd])].vertex == v) ++groupEnd;
    // Compares all pairs at the vertex, so the cost grows with the square of the number of
    // triangles meeting there.
    for (size_t i = groupStart; i < groupEnd; ++i) {
      for (size_t j = i + 1; j < groupEnd; ++j) {
        const int hi = sorted[i], hj = sorted[j];
        int x = -1, y = -1, result = 0;
        bool matched = false;
        // hi starts at this vertex and the half-edge before hj ends at it, which is how two sides
        // of a common edge meet.
        const int pj = getPreviousHalfEdge(hj);
        // Twins share two vertices and so turn up in two groups. Skipping pairs in which both
        // already have a twin keeps them from being counted again the second time.
        if (!(hasTwin(pj) && hasTwin(hi)) && compareEdges3(hi, pj, result)) {
          x = hi, y = pj, matched = true;
        } else {
          // The same test with the roles exchanged. It is tried only after the first has failed,
          // so one pass of the inner loop links at most one pair.
          const int pi = getPreviousHalfEdge(hi);
          if (!(hasTwin(pi) && hasTwin(hj)) && compareEdges3(pi, hj, result)) x = pi, y = hj, matched = true;
        }
        if (matched)
          processEdges(x, y, 0, result, unusedGroup, pairs, m_type1Count, m_duplicatedCount, m_flippedCount);
      }
    }
    groupStart = groupEnd;
  }

  // Taken before the chains are followed: these are the pairs that share a single vertex, while
  // the links found below share none and are counted as type 3.
  const int type2 = static_cast<int>(pairs.size());
  for (const IntPair& recorded : pairs) {
    IntPair pair = recorded;
    // Every step links a new piece, so a chain is never longer than the half-edges.
    for (int guard = 0; guard < count; ++guard) {
      const IntPair step = findType3Type(pair, sorted);
      // A negative index means that nothing continues the line, so the chain ends here.
      if (step.first < 0 || step.second < 0) break;
      ++m_type3Count;
      pair = step;
    }
  }

  if (m_duplicatedCount > 0)
    LogDebug(
        "KyTriangleMeshData::buildHalfEdges: there were %d duplicated edges. The mesh might cause invalid "
        "collision response.\n",
        m_duplicatedCount);
  if (m_flippedCount > 0)
    LogDebug(
        "KyTriangleMeshData::buildHalfEdges: there were %d flipped edges. The mesh might cause invalid collision "
        "response.\n",
        m_flippedCount);
  // Twinned edges are the mesh working as it should: said only at the verbose level.
  if (m_type1Count > 0)
    LogTrace("KyTriangleMeshData::buildHalfEdges: there were %d type1 edges (two vertices shared).\n", m_type1Count);
  if (type2 > 0)
    LogDebug(
        "KyTriangleMeshData::buildHalfEdges: there were %d type2 edges (two adjacent edges sharing only one "
        "vertex).\n",
        type2);
  if (m_type3Count > 0)
    LogDebug(
        "KyTriangleMeshData::buildHalfEdges: there were %d type3 edges (two adjacent edges sharing no vertex).\n",
        m_type3Count);
  for (const HalfEdge& h : m_halfEdges)
    if (h.opposite == kNoNeighbor) ++m_orphanCount;
  // The border of an open mesh is orphan edges and harmless; only inner ones make it a warning sign.
  if (m_orphanCount > 0) {
    // Needs the partial links to be complete, since they show which orphans lie along a neighbour.
    const bool inner = hasInnerOrphan(m_halfEdges.data(), m_partialOpposites.data(), m_halfEdges.size());
    (inner ? LogDebug : LogTrace)(
        "KyTriangleMeshData::buildHalfEdges: there were %d orphan edges. Internal orphan edges may cause invalid "
        "collision response.\n",
        m_orphanCount);
  }
  if (m_degenerateCount > 0)
    LogDebug("KyTriangleMeshData::buildHalfEdges - ignored %d degenerate triangles.\n", m_degenerateCount);
  // Merging is over once the mesh is built, so the lookup's memory is released; clear makes a new
  // one.
  m_vertexLookup.reset();
}

// ---- queries ----

int KyTriangleMeshData::rotateCounterClockWise(int h) const {
  // The opposite ends where h starts, so the half-edge after it starts at the same vertex as h.
  const int o = getOppositeHalfEdge(h);
  return o == kNoNeighbor ? kNoNeighbor : getNextHalfEdge(o);
}

// Turns round the end of h instead of its start: the half-edge before the opposite ends at the
// same vertex as h.
int KyTriangleMeshData::rotateClockWiseAroundNext(int h) const {
  const int o = getOppositeHalfEdge(h);
  return o == kNoNeighbor ? kNoNeighbor : getPreviousHalfEdge(o);
}

// Sees full twins only. For t = 4 and k = 2 the half-edge is 14; if its opposite is 7, the
// neighbour is 7 / 3 = triangle 2.
int KyTriangleMeshData::getTriangleNeighborIndex(int t, int k) const {
  const int o = getOppositeHalfEdge(3 * t + k);
  return o == kNoNeighbor ? kNoNeighbor : o / 3;
}

// Also finds neighbours along a partly shared edge. The relation need not be mutual, because a
// long edge remembers one of its pieces.
int KyTriangleMeshData::getAllTriangleNeighborIndex(int t, int k) const {
  const int o = getPartialOppositeHalfEdge(3 * t + k);
  return o == kNoNeighbor ? kNoNeighbor : o / 3;
}

// Appends to out without clearing it. Use the ordered version when the sequence round the vertex
// matters.
void KyTriangleMeshData::getNeighborTriangleIndicesAtVertex(int h, KyArray<int>& out) const {
  trianglesAroundStart(*this, h, static_cast<int>(m_halfEdges.size()), false, out);
}

void KyTriangleMeshData::getOrderedNeighborTriangleIndicesAtVertex(int h, KyArray<int>& out) const {
  trianglesAroundStart(*this, h, static_cast<int>(m_halfEdges.size()), true, out);
}

// Hands out the stored vertices themselves. Triangles that share a vertex share its address, so a
// write through these pointers moves them all.
void KyTriangleMeshData::getTriangleVertexPointers(int t, Vec3*& a, Vec3*& b, Vec3*& c) const {
  a = m_halfEdges[static_cast<size_t>(3 * t)].vertex;
  b = m_halfEdges[static_cast<size_t>(3 * t + 1)].vertex;
  c = m_halfEdges[static_cast<size_t>(3 * t + 2)].vertex;
}

// Valid for meshes that keep their vertices in m_vertices; for corners in other storage the
// subtraction has no meaning.
void KyTriangleMeshData::computeVertexIndices(KyArray<int>& out) const {
  for (const HalfEdge& h : m_halfEdges) out.push_back(static_cast<int>(h.vertex - m_vertices.data()));
}

// Fills out with pointers into the mesh, not with copies. Later changes to heights, normals or
// angles show through them, and they hold only while the mesh keeps its arrays in place.
void KyTriangleMeshData::copyTriangle(int t, ZancUserTriangle* out) const {
  const HalfEdge* h = m_halfEdges.data() + 3 * t;
  for (int k = 0; k < 3; ++k) {
    out->vertex[k] = &h[k].vertex->x;
    out->edgeValue[k] = &h[k].cosine;
    out->edgeValue2[k] = &h[k].sine;
  }
  out->normal = &m_triangleNormals[static_cast<size_t>(t)].x;
  out->triangleIndex = static_cast<uint32_t>(t);
}

// Copies the values out. Neighbours are full twins, or kNoNeighbor. The angles are kNoAngle on
// edges without a partner, and a cosine may be kDirtyAngle between setTriangleHeightAndNormal and
// updateTriangleAngles.
void KyTriangleMeshData::getTriangleInfo(int t, Vec3& a, Vec3& b, Vec3& c, Vec3& normal, int neighbours[3],
                                         Vec3* cosines, Vec3* sines) const {
  const HalfEdge* h = m_halfEdges.data() + 3 * t;
  a = *h[0].vertex;
  b = *h[1].vertex;
  c = *h[2].vertex;
  normal = m_triangleNormals[static_cast<size_t>(t)];
  for (int k = 0; k < 3; ++k) {
    neighbours[k] = getTriangleNeighborIndex(t, k);
    if (cosines) (*cosines)[k] = h[k].cosine;
    if (sines) (*sines)[k] = h[k].sine;
  }
}

// The degenerate count builds up while triangles are added; the other figures come from
// buildHalfEdges.
void KyTriangleMeshData::getTriangleErrorInfo(size_t& degenerate, int& duplicated, int& flipped, int& type1,
                                              int& type3, int& orphans) const {
  degenerate = static_cast<size_t>(m_degenerateCount);
  duplicated = m_duplicatedCount;
  flipped = m_flippedCount;
  type1 = m_type1Count;
  type3 = m_type3Count;
  orphans = m_orphanCount;
}

// Uses the centre and half the diagonal of the bounding box, so the sphere encloses the vertices
// but need not be the smallest. A box from (0,0,0) to (2,2,1) gives centre (1,1,0.5) and radius
// 1.5. The radius is -1 when m_vertices is empty, which includes meshes that only point to outside
// vertices.
KyMath::BoundingSphere KyTriangleMeshData::getBoundingSphere() const {
  if (m_vertices.empty()) return KyMath::BoundingSphere(Vec3(0, 0, 0), -1.0);
  Vec3 lo = m_vertices[0], hi = m_vertices[0];
  for (const Vec3& v : m_vertices)
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], v[i]);
      hi[i] = std::max(hi[i], v[i]);
    }
  return KyMath::BoundingSphere((lo + hi) * 0.5, 0.5 * (hi - lo).norm());
}

// Each of the three outputs may be null. If the mesh is not built, none of them is written.
void KyTriangleMeshData::computeMassProperties(Vec3* com, double inertia[3][3], double* volume) const {
  if (m_creationMode != kCreationModeBuilt) {
    LogDebug("KyTriangleMeshData::getMassProperties: mesh needs to be built first.\n");
    return;
  }
  const size_t triangles = m_triangleTags.size();
  // The mean of all corners becomes the origin for the sums, which keeps coordinates small and
  // saves precision for a mesh far from zero. A vertex counts once for each triangle corner that
  // uses it.
  Vec3 c(0, 0, 0);
  for (const HalfEdge& h : m_halfEdges) c += *h.vertex;
  if (!m_halfEdges.empty()) c *= 1.0 / static_cast<double>(m_halfEdges.size());

  Vec3 weighted(0, 0, 0);
  double areaSum = 0.0;
  KyArray<ZancMassRecord> records(triangles);
  for (size_t t = 0; t < triangles; ++t) {
    const Vec3 p0 = *m_halfEdges[3 * t].vertex - c;
    const Vec3 p1 = *m_halfEdges[3 * t + 1].vertex - c;
    const Vec3 p2 = *m_halfEdges[3 * t + 2].vertex - c;
    const double area = triangleArea(p0, p1, p2);
    areaSum += area;
    weighted += m_triangleNormals[t] * area;
    ZancTetrahedronMassProperties(&records[t], &p0.x, &p1.x, &p2.x);
  }
  // On a closed surface the normals weighted by area cancel out. Dividing by the total area makes
  // the limit independent of size: a unit cube lacking one face gives 1 / 5 = 0.2 and is reported,
  // and the calculation still goes on.
  if (areaSum > 0.0 && weighted.norm() / areaSum > 1e-7)
    LogDebug(
        "KyTriangleMeshData::getMassProperties: mesh volume seems not to be closed. Mass properties might be "
        "inaccurate.\n");
  ZancMassRecord total{};
  ZancCombineMassProperties(records.data(), static_cast<int32_t>(triangles), &total);
  // Adds back the shift made above, so the centre is in the mesh's own coordinates.
  if (com) *com = c + Vec3(total.centre[0], total.centre[1], total.centre[2]);
  if (volume) *volume = total.volume;
  // Averaging the mirrored entries makes the matrix exactly symmetric despite rounding.
  if (inertia)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        inertia[i][j] = i == j ? total.inertia[3 * i + i] : 0.5 * (total.inertia[3 * i + j] + total.inertia[3 * j + i]);
}

void KyTriangleMeshData::printTriangles() const {
  std::printf("KyTriangleMeshData::printTriangles\n");
  for (size_t t = 0; t < m_triangleTags.size(); ++t) {
    const Vec3 &a = *m_halfEdges[3 * t].vertex, &b = *m_halfEdges[3 * t + 1].vertex,
               &c = *m_halfEdges[3 * t + 2].vertex;
    std::printf("triangle %u: (%3.3f %3.3f %3.3f) (%3.3f %3.3f %3.3f) (%3.3f %3.3f %3.3f)\n", unsigned(t), a.x, a.y,
                a.z, b.x, b.y, b.z, c.x, c.y, c.z);
  }
}

void KyTriangleMeshData::printTriangleConnectivity() const {
  std::printf("KyTriangleMeshData::printHalfEdges\n");
  for (size_t t = 0; t < m_triangleTags.size(); ++t) {
    const HalfEdge* h = m_halfEdges.data() + 3 * t;
    const int* p = m_partialOpposites.data() + 3 * t;
    const double area = triangleArea(*h[0].vertex, *h[1].vertex, *h[2].vertex);
    const unsigned h0 = unsigned(3 * t);
    // The partners are printed separately only where they differ from the opposites, as on edges
    // that are partly shared.
    if (p[0] == h[0].opposite && p[1] == h[1].opposite && p[2] == h[2].opposite)
      std::printf("tri %u surf=%.2f : %u %u %u mates=%d,%d,%d\n", unsigned(t), area, h0, h0 + 1, h0 + 2, h[0].opposite,
                  h[1].opposite, h[2].opposite);
    else
      std::printf("tri %u surf=%.2f : %u %u %u mates=%d,%d,%d,    ad=%d,%d,%d\n", unsigned(t), area, h0, h0 + 1, h0 + 2,
                  h[0].opposite, h[1].opposite, h[2].opposite, p[0], p[1], p[2]);
  }
}

// ---- updates of a built mesh ----

void KyTriangleMeshData::setTriangleHeightAndNormal(int axis, int t, double h0, double h1, double h2,
                                                    const double* normal) {
  // Moves the three corners along one axis. Neighbours sharing these vertices move too but keep
  // their stored normals until they get their own call, so set all affected triangles first and
  // then call updateTriangleAngles.
  HalfEdge* h = m_halfEdges.data() + 3 * t;
  (*h[0].vertex)[axis] = h0;
  (*h[1].vertex)[axis] = h1;
  (*h[2].vertex)[axis] = h2;
  Vec3& n = m_triangleNormals[static_cast<size_t>(t)];
  // A normal passed in is stored as it is, without being normalised.
  n = normal ? Vec3(normal[0], normal[1], normal[2]) : unitNormal(*h[0].vertex, *h[1].vertex, *h[2].vertex);
  for (int k = 0; k < 3; ++k) {
    const int o = h[k].opposite;
    if (o == kNoNeighbor) continue;
    // An angle needs the final normals of both triangles, so it is just marked here, on both sides
    // of the edge. Edges without an opposite keep the values they had.
    h[k].cosine = float(kDirtyAngle);
    m_halfEdges[static_cast<size_t>(o)].cosine = float(kDirtyAngle);
  }
}

void KyTriangleMeshData::updateTriangleAngles(int t) {
  for (int k = 0; k < 3; ++k) {
    const int h = 3 * t + k;
    const int o = m_halfEdges[static_cast<size_t>(h)].opposite;
    // computeEdgeAngles writes both sides and so removes both marks; the neighbour's own update
    // then finds nothing left to do. The exact comparison works because the mark was stored
    // through the same conversion to float.
    if (o != kNoNeighbor && m_halfEdges[static_cast<size_t>(h)].cosine == float(kDirtyAngle)) computeEdgeAngles(h, o);
  }
}

// Overrides one edge and passes the values on to its partner, even one that shares only part of
// the edge, so that both sides agree.
void KyTriangleMeshData::setTriangleAngles(int t, int k, float cosine, float sine) {
  const int h = 3 * t + k;
  m_halfEdges[static_cast<size_t>(h)].cosine = cosine;
  m_halfEdges[static_cast<size_t>(h)].sine = sine;
  const int p = m_partialOpposites[static_cast<size_t>(h)];
  if (p != kNoNeighbor) {
    m_halfEdges[static_cast<size_t>(p)].cosine = cosine;
    m_halfEdges[static_cast<size_t>(p)].sine = sine;
  }
}

// Gives edges without any partner the values of a coplanar neighbour, cosine 1 and sine 0, or puts
// kNoAngle back. Edges with a partial partner keep their computed angle.
void KyTriangleMeshData::flattenOrphanEdges(bool flatten) {
  for (size_t h = 0; h < m_halfEdges.size(); ++h) {
    if (m_partialOpposites[h] != kNoNeighbor) continue;
    m_halfEdges[h].cosine = flatten ? 1.0f : float(kNoAngle);
    m_halfEdges[h].sine = flatten ? 0.0f : float(kNoAngle);
  }
}

// Normals are kept per corner, not per vertex, so a sharp edge can show a different normal on each
// side.
void KyTriangleMeshData::updateVertexNormal(int t, int k) {
  const Vec3& own = m_triangleNormals[static_cast<size_t>(t)];
  KyArray<int> fan;
  getNeighborTriangleIndicesAtVertex(3 * t + k, fan);
  Vec3 sum(0, 0, 0);
  for (int s : fan) {
    const Vec3& n = m_triangleNormals[static_cast<size_t>(s)];
    // The threshold is a cosine against this triangle's own normal: 0.5 lets in triangles tilted
    // by up to 60 degrees. Those that pass count equally, whatever their area.
    if (n.dot(own) >= m_vertexNormalThreshold) sum += n;
  }
  double length = 0.0;
  // If the sum cannot be normalised, the corner takes the triangle's own normal.
  if (!sum.normalize(static_cast<double>(0.01f), &length)) sum = own;
  m_vertexNormals[static_cast<size_t>(3 * t + k)] = sum;
}

// Needs the opposites from buildHalfEdges; without them each fan holds just its own triangle and
// the result is flat. The threshold is remembered for later calls of updateVertexNormal, which
// writes by index and so needs the resize first.
void KyTriangleMeshData::computeVertexNormals(double threshold) {
  m_vertexNormalThreshold = threshold;
  m_vertexNormals.resize(m_halfEdges.size());
  const int triangles = getTriangleCount();
  for (int t = 0; t < triangles; ++t)
    for (int k = 0; k < 3; ++k) updateVertexNormal(t, k);
}

// ---- OBJ files ----

namespace {

// A line without its "\r\n" or "\n".
size_t trimLine(char* line, size_t length) {
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
  return length;
}

bool isObjSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// The next whitespace-separated token of s, or null at the end.
const char* nextToken(const char*& s) {
  while (isObjSpace(*s)) ++s;
  // Tokens are not cut off with a zero, so whoever reads one has to stop at white space as well.
  if (*s == '\0') return nullptr;
  const char* token = s;
  while (*s != '\0' && !isObjSpace(*s)) ++s;
  return token;
}

// The record's keyword ("v", "f", "vt", ...) when it is `keyword`; s then points past it.
bool isRecord(const char*& s, const char* keyword) {
  const char* p = s;
  const char* token = nextToken(p);
  const size_t n = std::strlen(keyword);
  // Compares the whole token, so "vt" does not pass for "v". On a mismatch s stays where it was
  // and another keyword can be tried.
  if (!token || static_cast<size_t>(p - token) != n || std::strncmp(token, keyword, n) != 0) return false;
  s = p;
  return true;
}

// An optionally signed run of digits at s; s moves past it.
bool readDigits(const char*& s, long& value) {
  const char* p = s;
  // strtol alone would skip leading blanks and accept a missing number as 0, so a digit is
  // required first. On failure s does not move.
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  char* end = nullptr;
  value = std::strtol(s, &end, 10);  // saturates; such an index is out of range anyway
  s = end;
  return true;
}

// A face corner "v", "v/vt", "v/vt/vn" or "v//vn"; value is its vertex index. Anything else in
// the token makes it bad.
bool readFaceCorner(const char* token, long& value) {
  const char* s = token;
  if (!readDigits(s, value)) return false;
  long other = 0;
  for (int slashes = 0; slashes < 2 && *s == '/'; ++slashes) {
    ++s;
    // The index after a slash may be missing: "7//5" and "7/" both give 7. In "7/2/5/1" a third
    // slash is left over, so the test below rejects the token.
    if (*s != '/' && *s != '\0' && !isObjSpace(*s) && !readDigits(s, other)) return false;
  }
  return *s == '\0' || isObjSpace(*s);
}

// Closes the file with the line buffer, on every way out of the reader.
struct LineReader {
  FILE* file;
  // Null with capacity 0 makes getline allocate the buffer and enlarge it as needed. A pointer
  // into it is good only until the next line is read.
  char* buffer = nullptr;
  size_t capacity = 0;
  ~LineReader() {
    std::free(buffer);
    std::fclose(file);
  }
  // The next line, trimmed; false at the end of the file.
  bool next(size_t& length) {
    const ssize_t n = getline(&buffer, &capacity, file);
    if (n < 0) return false;
    length = trimLine(buffer, static_cast<size_t>(n));
    return true;
  }
};

}  // namespace

// Replaces the mesh with the triangles of an OBJ file. The result is not built yet, so
// buildHalfEdges has to follow.
bool KyTriangleMeshData::loadFromFile(const std::string& fileName, double scale, const double transform[4][4],
                                      double mergeTolerance, bool swapWinding, KyTriangleFilter* filter) {
  // The last dot counts: "part.v2.obj" has the extension ".obj". Mixed case such as ".Obj" is not
  // accepted.
  const size_t dot = fileName.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot);
  if (extension != ".obj" && extension != ".OBJ") {
    LogWarn("KyTriangleMeshData::loadFromFile - unknown file format (%s)", fileName.c_str());
    return false;
  }
  // A scratch mesh takes the file, so a bad file leaves this one as it was. A file that asks
  // for more memory than there is is refused the same way, its scratch freed before the message.
  try {
    KyTriangleMeshData scratch;
    // An empty mesh passes its area epsilon on, so a value set before loading applies to the file.
    // Otherwise the scratch mesh works with its own default.
    if (m_creationMode == kCreationModeEmpty) scratch.m_triangleAreaEpsilon = m_triangleAreaEpsilon;
    if (!scratch.loadFromOBJFile(fileName, scale, transform, mergeTolerance, swapWinding, filter)) return false;
    scratch.m_creationMode = kCreationModeFromFile;
    // Swapping keeps the corner pointers valid, and the old contents go away with the scratch
    // mesh.
    swapContents(scratch);
    return true;
  } catch (const std::bad_alloc&) {
  }
  LogWarn("KyTriangleMeshData::loadFromOBJFile: Not enough memory for file '%s'.\n", fileName.c_str());
  return false;
}

// Reads the file twice: first the points, then the faces. The first unusable vertex or face stops
// the load with false, and other kinds of record are skipped.
bool KyTriangleMeshData::loadFromOBJFile(const std::string& fileName, double scale, const double transform[4][4],
                                         double mergeTolerance, bool swapWinding, KyTriangleFilter* filter) {
  FILE* file = std::fopen(fileName.c_str(), "r");
  if (!file) {
    LogWarn("KyTriangleMeshData::loadFromOBJFile: Can not open file '%s'.\n", fileName.c_str());
    return false;
  }
  LineReader reader{file};
  const char* name = fileName.c_str();
  bool sound = true;

  // First pass: every vertex record's point (so faces may name later records) and the triangle
  // count for the reservation.
  KyArray<Vec3> points;
  size_t expectedTriangles = 0;
  int lineNumber = 0;
  size_t length = 0;
  while (sound && reader.next(length)) {
    ++lineNumber;
    const char* line = reader.buffer;
    const char* s = line;
    if (isRecord(s, "v")) {
      double c[3];
      int read = 0;
      // Reads three numbers and ignores whatever follows them on the line.
      for (; read < 3; ++read) {
        const char* token = nextToken(s);
        if (!token) break;
        char* end = nullptr;
        c[read] = std::strtod(token, &end);
        // The whole token is the number: "1,5" is no 1.
        if (end == token || (*end != '\0' && !isObjSpace(*end)) || !std::isfinite(c[read])) break;
      }
      if (read < 3) {
        LogWarn("KyTriangleMeshData::loadFromOBJFile: Vertex incomplete: %s\nFile %s, line %d.\n", line, name,
                lineNumber);
        sound = false;
        break;
      }
      // Scaling comes before the transform, so the translation is not scaled. With x = 2, scale
      // 0.5 and an otherwise neutral matrix with m[3][0] = 10, the result is 11. Points are rows
      // here, which puts the translation in the last row.
      Vec3 p(c[0] * scale, c[1] * scale, c[2] * scale);
      if (transform) {
        const double (*m)[4] = transform;
        p = Vec3(p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
                 p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
                 p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]);
      }
      points.push_back(p);
    } else if (isRecord(s, "f")) {
      size_t n = 0;
      while (nextToken(s)) ++n;
      // A polygon with n corners splits into n - 2 triangles. The figure only sizes the
      // reservation, so faces dropped later do no harm.
      if (n >= 3) expectedTriangles += n - 2;
    }
  }

  if (sound) {
    // Also clears the end-of-file state left by the first pass.
    std::rewind(file);
    if (m_creationMode < kCreationModeVertexPointer) reserveVertices(static_cast<unsigned>(points.size()));
    reserveTriangles(static_cast<unsigned>(expectedTriangles));
    KyArray<int> corners;
    const long recordCount = static_cast<long>(points.size());
    // Counts vertex records up to the current line, which is where negative indices start from;
    // positive ones may refer to any record in the file.
    long recordsSoFar = 0;
    lineNumber = 0;
    while (sound && reader.next(length)) {
      ++lineNumber;
      const char* line = reader.buffer;
      const char* s = line;
      if (isRecord(s, "v")) {
        ++recordsSoFar;
        continue;
      }
      if (!isRecord(s, "f")) continue;
      corners.clear();
      long value = 0;
      bool complete = true;
      while (const char* token = nextToken(s)) {
        if (!readFaceCorner(token, value)) {
          complete = false;
          break;
        }
        // Negative indices count back from this line, as the format defines.
        const long index = value < 0 ? recordsSoFar + value : value - 1;
        // Indices start at 1, so 0 is invalid. After 8 records, -1 becomes 8 - 1 = 7, the latest
        // point, while -9 gives -1 and is refused.
        if (value == 0 || index < 0 || index >= recordCount) {
          LogWarn("KyTriangleMeshData::loadFromOBJFile: Face index out of range: %s\nFile %s, line %d.\n", line,
                  name, lineNumber);
          sound = false;
          break;
        }
        corners.push_back(static_cast<int>(index));
      }
      if (!sound) break;
      if (!complete || corners.size() < 3) {
        LogWarn("KyTriangleMeshData::loadFromOBJFile: Face incomplete: %s\nFile %s, line %d.\n", line, name,
                lineNumber);
        sound = false;
        break;
      }
      // Splits the face into a fan round its first corner: corners 0, 1, 2, 3 give (0, 1, 2) and
      // (0, 2, 3).
      for (size_t i = 1; i + 1 < corners.size(); ++i) {
        const Vec3& p0 = points[static_cast<size_t>(corners[0])];
        const Vec3& pi = points[static_cast<size_t>(corners[i])];
        const Vec3& pn = points[static_cast<size_t>(corners[i + 1])];
        // The filter gets the triangle's place within its face, starting at 1, and the corners in
        // the file's order, before any swap of winding.
        if (filter && !(*filter)(static_cast<unsigned>(i), p0, pi, pn)) continue;
        if (m_creationMode > kCreationModeVertexCopy) continue;
        m_creationMode = kCreationModeVertexCopy;
        // Exchanging the first two corners turns the triangle over. Points enter the mesh only
        // here, so records that no accepted face uses are left out.
        const int a = addVertex(swapWinding ? pi : p0, mergeTolerance);
        const int b = addVertex(swapWinding ? p0 : pi, mergeTolerance);
        const int c = addVertex(pn, mergeTolerance);
        addTriangleBase(&m_vertices[static_cast<size_t>(a)], &m_vertices[static_cast<size_t>(b)],
                        &m_vertices[static_cast<size_t>(c)]);
      }
    }
  }
  // A file whose triangles were all filtered out or rejected as degenerate also fails.
  if (sound && getTriangleCount() == 0) {
    LogWarn("KyTriangleMeshData::loadFromOBJFile: No triangle in file '%s'.\n", name);
    sound = false;
  }
  return sound;
}

// Writes vertices and faces as OBJ text, whether or not the mesh is built, since it needs only the
// corners.
bool KyTriangleMeshData::saveToFile(const std::string& fileName, double /*tolerance*/) const {
  FILE* file = std::fopen(fileName.c_str(), "w");
  if (!file) {
    LogWarn("KyTriangleMeshData::saveToFile: Can not open file '%s'.\n", fileName.c_str());
    return false;
  }
  // Numbers vertices by address in order of first use, starting at 1 as the format does. Merged
  // corners therefore come out as one record, and vertices without a triangle are left out.
  std::unordered_map<const Vec3*, unsigned> numbers;
  KyArray<const Vec3*> order;
  for (const HalfEdge& h : m_halfEdges)
    if (numbers.emplace(h.vertex, static_cast<unsigned>(order.size() + 1)).second) order.push_back(h.vertex);
  bool ok = true;
  for (const Vec3* v : order) {
    // The shortest digits that read back as the stored value, so a saved mesh loads unchanged.
    char line[3 * 32 + 8] = "v";
    char* at = line + 1;
    // The shortest form of a double has at most 24 characters, so three of them with blanks, the
    // letter and the line end come to 77 of the 104 bytes.
    char* const end = line + sizeof(line) - 2;
    for (const double c : {v->x, v->y, v->z}) {
      *at++ = ' ';
      at = std::to_chars(at, end, c).ptr;
    }
    *at++ = '\n';
    // The write stands before ok in the condition, so it is carried out even after an earlier
    // failure.
    ok = std::fwrite(line, 1, static_cast<size_t>(at - line), file) == static_cast<size_t>(at - line) && ok;
  }
  ok = std::fprintf(file, "g one\n") > 0 && ok;
  for (size_t t = 0; 3 * t + 2 < m_halfEdges.size(); ++t)
    ok = std::fprintf(file, "f %u %u %u\n", numbers[m_halfEdges[3 * t].vertex], numbers[m_halfEdges[3 * t + 1].vertex],
                      numbers[m_halfEdges[3 * t + 2].vertex]) > 0 &&
         ok;
  ok = !std::ferror(file) && ok;
  // Closing flushes what is still buffered, so a full disk may show up only here. Standing first
  // in the condition, the call also closes the file after a failed write.
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

}  // namespace Ky
