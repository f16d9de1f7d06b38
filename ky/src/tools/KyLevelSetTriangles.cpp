// The level set's triangles: per-thread caches of micro-cell triangulations with the edge values
// that the contact code reads across shared edges, the triangle-list generators the collision
// library calls, and the mass properties of the closed surface.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Ky/tools/KyLevelSet.h"
#include "Ky/util/KyMemoryPool.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZancGeometryMath.h"
#include "ZancTriangleList.h"

namespace Ky {

namespace {

typedef KyLevelSet::Vector3 Vec3;
typedef KyLevelSet::MicroCellTriangulation Triangulation;

// The cube edges of the marching-cubes numbering by their two corners (grid vertex ids: bit 1
// is +x, 2 is +y, 4 is +z).
constexpr uint8_t kEdgeCorners[12][2] = {{2, 3}, {3, 1}, {1, 0}, {0, 2}, {6, 7}, {7, 5},
                                         {5, 4}, {4, 6}, {2, 6}, {3, 7}, {1, 5}, {0, 4}};

// Cube faces as bits: 0 +x, 1 -x, 2 +y, 3 -y, 4 +z, 5 -z.
constexpr uint8_t cornerFaces(uint32_t corner) {
  // Each axis adds one bit. Corner 3 has x and y set and z clear: 1 | 4 | 32 = 37, that is +x, +y
  // and -z.
  return static_cast<uint8_t>(((corner & 1) ? 1 : 2) | ((corner & 2) ? 4 : 8) | ((corner & 4) ? 16 : 32));
}
constexpr uint8_t edgeFaces(uint32_t edge) {
  // A face holds the edge when it holds both corners, which leaves two faces. Edge 0 joins corner
  // 2 (38) and corner 3 (37): 38 & 37 = 36, +y and -z.
  return static_cast<uint8_t>(cornerFaces(kEdgeCorners[edge][0]) & cornerFaces(kEdgeCorners[edge][1]));
}

// The edge with both corners mirrored across one axis (bit 1, 2 or 4).
int edgeAcross(uint32_t edge, uint32_t axisBit) {
  // Flipping an axis bit in both corners gives the edge's counterpart in the cell across that
  // face. Edge 0 {2, 3} across y becomes {0, 1}, found reversed as edge 2; across x it becomes {3,
  // 2}, edge 0 itself.
  const uint32_t a = kEdgeCorners[edge][0] ^ axisBit, b = kEdgeCorners[edge][1] ^ axisBit;
  for (uint32_t e = 0; e < 12; ++e)
    if ((kEdgeCorners[e][0] == a && kEdgeCorners[e][1] == b) || (kEdgeCorners[e][0] == b && kEdgeCorners[e][1] == a))
      return static_cast<int>(e);
  return -1;
}

struct EdgeTables {
  uint8_t faces[12];
  int8_t across[12][3];  // per axis x, y, z
  EdgeTables() {
    for (uint32_t e = 0; e < 12; ++e) {
      faces[e] = edgeFaces(e);
      for (uint32_t q = 0; q < 3; ++q) across[e][q] = static_cast<int8_t>(edgeAcross(e, 1u << q));
    }
  }
};
const EdgeTables kEdges;

inline uint32_t faceAxis(uint32_t face) { return face >> 1; }
inline int32_t faceSign(uint32_t face) { return (face & 1) ? -1 : 1; }

// Faces a triangulation vertex lies on: its cube edge's, plus its corner's when merged there.
inline uint8_t vertexFaces(const Triangulation& t, uint8_t v) {
  // Vertices are numbered by the cube edge they sit on, so v indexes the edge table directly. A
  // vertex on edge 0 has faces 36; merged into corner 3 it gains +x and has 37.
  uint8_t f = kEdges.faces[v];
  if (t.vertexCorners[v] != Triangulation::kNoCorner) f |= cornerFaces(static_cast<uint32_t>(t.vertexCorners[v]));
  return f;
}

// The triangle of n holding the directed edge (from, to), or -1.
int findDirectedEdge(const Triangulation& n, uint8_t from, uint8_t to) {
  for (int u = 0; u < n.triangleCount; ++u)
    for (int j = 0; j < 3; ++j)
      if (n.triangles[u][j] == from && n.triangles[u][(j + 1) % 3] == to) return u;
  return -1;
}

// For unit normals, cosine belongs to the angle between the planes and mate is its signed sine
// about the edge from a to b. Swapping the triangles also reverses the edge and the two sign
// changes cancel, so both sides of an edge share one pair of values. Normals +z and +x with an
// edge along +y give 0 and +1.
inline void edgeValues(const Vec3& nt, const Vec3& nu, const Vec3& a, const Vec3& b, float& cosine, float& mate) {
  Vec3 e = b - a;
  e.normalize();
  cosine = static_cast<float>(nt.dot(nu));
  mate = static_cast<float>(nt.cross(nu).dot(e));
}

}  // namespace

// ---- records ----

KyLevelSet::MicroCellTriangulation::MicroCellTriangulation() : triangleCount(0), pending(3) {
  std::memset(triangles, 0, sizeof(triangles));
  std::memset(vertexCorners, kNoCorner, sizeof(vertexCorners));
  std::memset(cornerVertices, kNoVertex, sizeof(cornerVertices));
  resetEdgeValues();
}

void KyLevelSet::MicroCellTriangulation::resetEdgeValues() {
  // -2 is outside the range of a sine or cosine, so it marks an edge whose mate has not been
  // found. The 15 values are five triangles with three edges each.
  std::fill(&edgeCosines[0][0], &edgeCosines[0][0] + 15, -2.0f);
  std::fill(&mateValues[0][0], &mateValues[0][0] + 15, -2.0f);
  pending = kPendingInner | kPendingNeighbors;
}

KyLevelSet::TriangleCache::TriangleCache(KyHashGrid3D* grid)
    : m_cellDataID(0), m_pool(new KyMemoryPool(sizeof(MicroCellTriangulation), 1000, alignof(MicroCellTriangulation))) {
  // The starting record is not valid and has slot -1: the cell owns no entry. Each cache creates
  // its own data array in the grid, so different caches keep separate records for the same cell.
  const CellTriangulationRecord initial = {0, -1, false};
  static_assert(sizeof(CellTriangulationRecord) == 12, "one cell record is 12 bytes");
  m_cellDataID = grid->_createCellDataArray(sizeof(CellTriangulationRecord), &initial, "");
  m_entries.reserve(1000);
  m_freeSlots.reserve(50);
  m_queryList.reserve(1000);
}

KyLevelSet::TriangleCache::~TriangleCache() { delete m_pool; }

KyLevelSet::CellTriangulationRecord& KyLevelSet::TriangleCache::getRecord(const MicroCell& cell) const {
  uint8_t* p = cell.getParent()->getCellDataArray(m_cellDataID).getElement(cell.getCellIndex());
  return *reinterpret_cast<CellTriangulationRecord*>(p);
}

KyLevelSet::MicroCellTriangulation* KyLevelSet::TriangleCache::getFreeEntry() {
  // The slot is looked at but stays on the free list, so a cell that turns out to have no
  // triangles leaves nothing to undo. The caller claims it with takeFreeSlot() once there is
  // something to keep.
  if (!m_freeSlots.empty()) return m_entries[static_cast<size_t>(m_freeSlots.back())];
  void* storage = m_pool->get<MicroCellTriangulation>();
  if (!storage) return nullptr;
  MicroCellTriangulation* entry = new (storage) MicroCellTriangulation();
  m_freeSlots.push_back(static_cast<int32_t>(m_entries.size()));
  m_entries.push_back(entry);
  return entry;
}

int32_t KyLevelSet::TriangleCache::takeFreeSlot() {
  // This is the slot whose entry getFreeEntry() just returned, provided no slot was taken or
  // released in between. The list must not be empty.
  const int32_t slot = m_freeSlots.back();
  m_freeSlots.pop_back();
  return slot;
}

// ---- caching ----

// Every cell record back to "never triangulated" and every entry free again.
void KyLevelSet::_resetTriangleCaches() {
  const CellTriangulationRecord initial = {0, -1, false};
  KyArray<MacroCell*> macroCells;
  m_grid->getMacroCells(macroCells);
  auto reset = [&](TriangleCache* cache) {
    if (!cache) return;
    cache->m_freeSlots.clear();
    // Slots go in from highest to lowest, so slot 0 is handed out first: three entries give 2, 1,
    // 0. The entries stay allocated for reuse.
    for (size_t i = cache->m_entries.size(); i-- > 0;) cache->m_freeSlots.push_back(static_cast<int32_t>(i));
    cache->m_queryList.clear();
    for (MacroCell* macro : macroCells) macro->getCellDataArray(cache->m_cellDataID).reset(sizeof(initial), &initial);
  };
  for (TriangleCache* cache : m_triangleCaches) reset(cache);
  reset(m_overflowCache);
}

KyLevelSet::TriangleCache* KyLevelSet::_cacheFor(int32_t threadIndex) {
  // A negative index uses the first cache. With four caches, thread 2 gets its own, while 4 and
  // above share the overflow cache, which may be null.
  const uint32_t index = threadIndex < 0 ? 0u : static_cast<uint32_t>(threadIndex);
  return index < m_triangleCaches.size() ? m_triangleCaches[index] : m_overflowCache;
}

KyLevelSet::MicroCellTriangulation* KyLevelSet::triangulateIntoCache(MicroCell& cell, int32_t threadIndex,
                                                                     bool withNeighbors) {
  TriangleCache* cache = _cacheFor(threadIndex);
  if (!cache) return nullptr;
  // The overflow cache is shared between threads, so its work runs under the mutex. _boxQuery()
  // calls the unlocked helper instead of this method, because it already holds the mutex and
  // std::mutex must not be locked twice by one thread.
  if (cache != m_overflowCache) return _triangulateIntoCache(*cache, cell, withNeighbors);
  std::lock_guard<std::mutex> guard(m_overflowMutex);
  return _triangulateIntoCache(*cache, cell, withNeighbors);
}

KyLevelSet::MicroCellTriangulation* KyLevelSet::_triangulateCell(TriangleCache& cache, MicroCell& cell) {
  CellTriangulationRecord& record = cache.getRecord(cell);
  const bool fresh = !record.valid;
  if (!fresh) {
    uint32_t newest = 0;
    const uint8_t* stamps = cell.getParent()->getVertexDataArray(m_deformationStampID).getData();
    for (uint32_t v = 0; v < 8; ++v) {
      uint32_t s;
      std::memcpy(&s, stamps + sizeof(uint32_t) * cell.getVertexIndex(v), sizeof(s));
      newest = std::max(newest, s);
    }
    // The comparison is strict because a corner can be deformed again under the stamp the cell was
    // triangulated with. With record stamp 7 and flush stamp 5, newest 6 reuses the entry and
    // newest 7 rebuilds it; a flush stamp of 7 rebuilds it in both cases. A valid record without a
    // slot is a cell known to have no triangles.
    if (newest < record.stamp && record.stamp > m_flushStamp)
      return record.slot < 0 ? nullptr : cache.getEntry(record.slot);
  }

  MicroCellTriangulation* entry = record.slot >= 0 ? cache.getEntry(record.slot) : cache.getFreeEntry();
  // The record is left as it was, so a later call tries again.
  if (!entry) return nullptr;
  triangulate(cell, m_mergeVertexEpsilon, *entry);
  record.stamp = m_currentStamp;
  record.valid = true;
  // An empty cell gives back the slot it held, yet its record stays valid, so later calls can
  // answer without triangulating. An entry merely borrowed from the free list is still on it.
  if (entry->triangleCount == 0) {
    if (record.slot >= 0) cache.releaseSlot(record.slot);
    record.slot = -1;
    return nullptr;
  }
  // The slot must be claimed before a neighbour is triangulated, or the neighbour would be given
  // this same entry.
  if (record.slot < 0) record.slot = cache.takeFreeSlot();
  entry->resetEdgeValues();
  return entry;
}

KyLevelSet::MicroCellTriangulation* KyLevelSet::_triangulateIntoCache(TriangleCache& cache, MicroCell& cell,
                                                                      bool withNeighbors) {
  MicroCellTriangulation* t = _triangulateCell(cache, cell);
  if (!t || !m_computeMateAngles || !t->pending) return t;
  if (t->pending & MicroCellTriangulation::kPendingInner) {
    t->pending &= static_cast<uint8_t>(~MicroCellTriangulation::kPendingInner);
    _computeInnerEdgeValues(*t);
  }
  // Neighbours are triangulated with withNeighbors false, which ends the recursion after one cell
  // instead of spreading over the surface. Their own neighbour stage stays pending until they are
  // asked for directly.
  if (withNeighbors && (t->pending & MicroCellTriangulation::kPendingNeighbors)) {
    t->pending &= static_cast<uint8_t>(~MicroCellTriangulation::kPendingNeighbors);
    _computeNeighborEdgeValues(cache, cell, *t);
  }
  return t;
}

void KyLevelSet::_computeInnerEdgeValues(MicroCellTriangulation& t) const {
  for (int a = 0; a < t.triangleCount; ++a) {
    for (int b = a + 1; b < t.triangleCount; ++b) {
      for (int k = 0; k < 3; ++k) {
        // With consistent winding, a shared edge runs from-to in one triangle and to-from in the
        // other. One match per pair is enough, and its values are stored on both sides.
        const uint8_t from = t.triangles[a][k], to = t.triangles[a][(k + 1) % 3];
        int j = 0;
        while (j < 3 && !(t.triangles[b][j] == to && t.triangles[b][(j + 1) % 3] == from)) ++j;
        if (j == 3) continue;
        float cosine, mate;
        edgeValues(t.normals[a], t.normals[b], t.vertices[from], t.vertices[to], cosine, mate);
        t.edgeCosines[a][k] = t.edgeCosines[b][j] = cosine;
        t.mateValues[a][k] = t.mateValues[b][j] = mate;
        break;
      }
    }
  }
}

void KyLevelSet::_computeNeighborEdgeValues(TriangleCache& cache, MicroCell& cell, MicroCellTriangulation& t) {
  const KyHashGrid3D::MicroCellIterator here(&cell);
  for (int tri = 0; tri < t.triangleCount; ++tri) {
    for (int k = 0; k < 3; ++k) {
      const uint8_t a = t.triangles[tri][k], b = t.triangles[tri][(k + 1) % 3];
      // A triangle edge lies in a cube face when both its ends do. Without a common face it is
      // interior to the cell and left to the inner stage.
      const uint8_t common = vertexFaces(t, a) & vertexFaces(t, b);
      if (!common) continue;
      uint32_t faces[2];
      uint32_t faceCount = 0;
      for (uint32_t f = 0; f < 6 && faceCount < 2; ++f)
        if (common & (1u << f)) faces[faceCount++] = f;

      // The candidate cells (offset and the axis bits crossed), in the order they are tried.
      struct Candidate {
        int32_t d[3];
        uint32_t crossed;
      } candidates[3];
      uint32_t candidateCount = 0;
      auto addCandidate = [&](const uint32_t* list, uint32_t n) {
        Candidate c = {{0, 0, 0}, 0};
        for (uint32_t i = 0; i < n; ++i) {
          // crossed uses the corner bits, so XOR turns a corner of this cell into the neighbour's
          // corner at the same point. For +y and -z the offset is (0, 1, -1) and crossed is 6:
          // corner 3 becomes corner 5.
          c.d[faceAxis(list[i])] = faceSign(list[i]);
          c.crossed |= 1u << faceAxis(list[i]);
        }
        candidates[candidateCount++] = c;
      };
      if (faceCount == 1) {
        addCandidate(faces, 1);
      } else {
        // Two common faces mean the edge runs along a cube edge, where four cells meet. The
        // diagonal cell is tried first, then the two across a face; the first with a matching
        // triangle ends the search.
        addCandidate(faces, 2);
        addCandidate(&faces[0], 1);
        addCandidate(&faces[1], 1);
      }
      const bool throughCornersOnly = faceCount == 2;

      for (uint32_t c = 0; c < candidateCount; ++c) {
        MicroCell* neighbor = here.get(candidates[c].d[0], candidates[c].d[1], candidates[c].d[2]);
        // A missing or empty neighbour is passed over. If no candidate matches, the edge keeps the
        // value it had.
        if (!neighbor) continue;
        const MicroCellTriangulation* n = _triangulateIntoCache(cache, *neighbor, false);
        if (!n) continue;
        // The counterparts of a and b in the neighbour's numbering.
        uint8_t mirrored[2];
        bool found = true;
        const uint8_t ends[2] = {a, b};
        for (int e = 0; e < 2 && found; ++e) {
          const int8_t corner = t.vertexCorners[ends[e]];
          if (corner != MicroCellTriangulation::kNoCorner) {
            mirrored[e] = n->cornerVertices[static_cast<uint32_t>(corner) ^ candidates[c].crossed];
            found = mirrored[e] != MicroCellTriangulation::kNoVertex;
          } else if (!throughCornersOnly) {
            // An unmerged vertex sits on a cube edge that the neighbour numbers as the mirrored
            // one: edge 1 across x is edge 3.
            const int8_t across = kEdges.across[ends[e]][faceAxis(faces[0])];
            mirrored[e] = static_cast<uint8_t>(across);
            found = across >= 0;
          } else {
            found = false;
          }
        }
        if (!found) continue;
        // The ends are swapped because the neighbour's triangle runs along the shared edge in the
        // opposite direction.
        const int u = findDirectedEdge(*n, mirrored[1], mirrored[0]);
        if (u < 0) continue;
        edgeValues(t.normals[tri], n->normals[u], t.vertices[a], t.vertices[b], t.edgeCosines[tri][k],
                   t.mateValues[tri][k]);
        break;
      }
    }
  }
}

// ---- triangle queries ----

int32_t KyLevelSet::_boxQuery(const double minimum[3], const double maximum[3], ZancTriangleList* list) {
  TriangleCache* cache = _cacheFor(list->threadIndex);
  if (!cache) return 0;
  // On the overflow cache the lock is held until the output list is filled, since the query list
  // and entries are shared.
  std::unique_lock<std::mutex> overflowGuard(m_overflowMutex, std::defer_lock);
  if (cache == m_overflowCache) overflowGuard.lock();
  list->currentCell = -1;
  cache->m_queryList.clear();
  if (!m_grid) {
    list->triangleCount = 0;
    return 0;
  }

  const double e = m_mergeVertexEpsilon;
  const Vec3 lo(minimum[0] - e, minimum[1] - e, minimum[2] - e);
  const Vec3 hi(maximum[0] + e, maximum[1] + e, maximum[2] + e);
  const double h = m_grid->getMicroCellSize();
  int32_t total = 0;
  auto visit = [&](MacroCell* macro) {
    Vec3 boxMin, boxMax;
    macro->getBBox(boxMin, boxMax);
    uint32_t from[3], to[3];
    bool empty = false;
    for (int q = 0; q < 3 && !empty; ++q) {
      // Pulling the range 1e-7 inside the macro cell keeps the indices within it. For a cell from
      // 0 to 1 with h = 0.25, an upper limit of 1 would give index 4, one past the last; 0.9999999
      // gives 3. A box that merely touches the macro cell counts as empty.
      const double l = std::max(lo[q], boxMin[q] + 1e-7), u = std::min(hi[q], boxMax[q] - 1e-7);
      empty = l > u;
      from[q] = static_cast<uint32_t>((l - boxMin[q]) / h);
      to[q] = static_cast<uint32_t>((u - boxMin[q]) / h);
    }
    if (empty) return;
    for (uint32_t i = from[0]; i <= to[0]; ++i)
      for (uint32_t j = from[1]; j <= to[1]; ++j)
        for (uint32_t k = from[2]; k <= to[2]; ++k) {
          MicroCellTriangulation* t = _triangulateIntoCache(*cache, *macro->getMicroCell(i, j, k), true);
          if (!t) continue;
          cache->m_queryList.push_back(t);
          total += t->triangleCount;
        }
  };

  // A query box far larger than the grid (the box of a body on a ground kilometres wide) holds
  // more macro-cell coordinates than the grid has cells: looking each one up took seconds a query.
  // Past the grid's cell count, or for a box that is not finite, the grid's cells are visited
  // instead, those meeting the box in the same order as the walk.
  bool finite = true;
  for (int q = 0; q < 3; ++q) finite = finite && std::isfinite(lo[q]) && std::isfinite(hi[q]);
  const KyCoord3D first = finite ? m_grid->computeMacroCellCoord(lo) : KyCoord3D(0, 0, 0);
  const KyCoord3D last = finite ? m_grid->computeMacroCellCoord(hi) : KyCoord3D(0, 0, 0);
  double coordinates = 1.0;
  // Counted in double, as the product of three extents can overflow an integer. Ranges 0..9, 0..9
  // and 0..1 make 200 coordinates, so a grid of 150 macro cells takes the second branch. An
  // inverted box counts as 0 and its loops visit nothing.
  for (int q = 0; q < 3; ++q) coordinates *= std::max(0.0, static_cast<double>(last[q]) - first[q] + 1.0);
  if (finite && coordinates <= m_grid->getMacroCellCount()) {
    for (int32_t x = first.getX(); x <= last.getX(); ++x)
      for (int32_t y = first.getY(); y <= last.getY(); ++y)
        for (int32_t z = first.getZ(); z <= last.getZ(); ++z)
          if (MacroCell* macro = m_grid->getMacroCell(KyCoord3D(x, y, z))) visit(macro);
  } else {
    KyArray<MacroCell*>& cells = cache->m_macroCells;
    cells.clear();
    m_grid->getMacroCells(cells);
    size_t kept = 0;
    for (MacroCell* macro : cells) {
      Vec3 boxMin, boxMax;
      macro->getBBox(boxMin, boxMax);
      bool meets = true;
      // Comparisons with NaN are false, so a box with a NaN limit meets no cell. Cells that meet
      // it are moved to the front in place; the write position cannot pass the read position.
      for (int q = 0; q < 3; ++q) meets = meets && boxMax[q] >= lo[q] && boxMin[q] <= hi[q];
      if (meets) cells[kept++] = macro;
    }
    std::sort(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(kept),
              [](const MacroCell* a, const MacroCell* b) { return a->getCoord() < b->getCoord(); });
    for (size_t c = 0; c < kept; ++c) visit(cells[c]);
  }

  if (total > list->triangleCapacity) {
    // The spare fifth saves a resize when the next query is slightly larger: 100 triangles reserve
    // 120. Rounding down cannot fall below the total: 4 gives 4.8, then 4.
    const int32_t grown = static_cast<int32_t>(1.2 * total);
    void* p = ZanMemoryAPI.resize(list->triangles, static_cast<uint64_t>(grown) * sizeof(ZancUserTriangle));
    if (!p) {
      // The previous entries stay as they were, and so does their count.
      LogDebug("KyLevelSet::triangleListAABBGenerator: out of memory.\n");
      return list->triangleCount;
    }
    list->triangles = static_cast<ZancUserTriangle*>(p);
    list->triangleCapacity = grown;
  }

  ZancUserTriangle* out = list->triangles;
  for (MicroCellTriangulation* t : cache->m_queryList) {
    for (int tri = 0; tri < t->triangleCount; ++tri, ++out) {
      for (int k = 0; k < 3; ++k) {
        // The list receives pointers into the cached triangulations, not copies. They describe
        // these triangles until the entries are rebuilt or given to other cells, so the list must
        // be used before then.
        out->vertex[k] = &t->vertices[t->triangles[tri][k]].x;
        out->edgeValue[k] = &t->edgeCosines[tri][k];
        out->edgeValue2[k] = &t->mateValues[tri][k];
      }
      out->normal = &t->normals[tri].x;
      out->triangleIndex = static_cast<uint32_t>(-1);
    }
  }
  list->triangleCount = total;
  return total;
}

int32_t KyLevelSet::triangleListAABBGenerator(void* /*context*/, const double minimum[3], const double maximum[3],
                                              ZancTriangleList* list) {
  KyAssertImplementation("ky/src/KyLevelSet", __LINE__, list != nullptr,
                         "triangleListAABBGenerator: output trianglelist cannot be 0.\n");
  // The level set comes from list->userData; the context argument is unused. Without it the list
  // is left untouched.
  if (!list || !list->userData) return 0;
  return static_cast<KyLevelSet*>(list->userData)->_boxQuery(minimum, maximum, list);
}

int32_t KyLevelSet::triangleListSphereGenerator(void* context, const double centre[3], double radius,
                                                ZancTriangleList* list) {
  // The sphere's bounding box is queried, so the result can include triangles near the box corners
  // that lie outside the sphere.
  const double lo[3] = {centre[0] - radius, centre[1] - radius, centre[2] - radius};
  const double hi[3] = {centre[0] + radius, centre[1] + radius, centre[2] + radius};
  return triangleListAABBGenerator(context, lo, hi, list);
}

int32_t KyLevelSet::triangleListLineSegGenerator(void* context, const double start[3], const double end[3],
                                                 ZancTriangleList* list) {
  // The triangles of the micro cells the segment's box meets; the caller tests each against the
  // segment, piece by piece from its entry, so the boxes stay small.
  const double lo[3] = {std::min(start[0], end[0]), std::min(start[1], end[1]), std::min(start[2], end[2])};
  const double hi[3] = {std::max(start[0], end[0]), std::max(start[1], end[1]), std::max(start[2], end[2])};
  return triangleListAABBGenerator(context, lo, hi, list);
}

int32_t KyLevelSet::triangleListByIndexGenerator(void*, int32_t, const uint32_t*, ZancTriangleList*) {
  LogDebug("KyLevelSet::triangleListByIndexGenerator: not implemented.\n");
  return 0;
}

void KyLevelSet::triangleListMassProperties(double centreOfMass[3], double inertia[9], double* volume,
                                            ZancTriangleList* list) {
  const KyLevelSet* levelSet = list ? static_cast<const KyLevelSet*>(list->userData) : nullptr;
  // Without a level set the outputs stay unwritten.
  if (!levelSet) return;
  Vec3 com;
  levelSet->computeMassProperties(&com, inertia, volume);
  if (centreOfMass) centreOfMass[0] = com.x, centreOfMass[1] = com.y, centreOfMass[2] = com.z;
}

// ---- mass properties ----

void KyLevelSet::computeMassProperties(Vector3* centerOfMass, double inertia[9], double* volume) const {
  KyArray<Vec3> points;
  points.reserve(3000);
  Vec3 sum, weightedNormals;
  double areaSum = 0.0;
  if (m_grid && m_csgTree) {
    KyArray<MacroCell*> macroCells;
    m_grid->getMacroCells(macroCells);
    // One scratch triangulation is overwritten for each micro cell. Bypassing the caches means no
    // thread index is needed and no cell record changes.
    MicroCellTriangulation scratch;
    for (MacroCell* macro : macroCells) {
      const uint32_t count = macro->getMicroCellCount();
      for (uint32_t c = 0; c < count; ++c) {
        triangulate(*macro->getMicroCell(c), m_mergeVertexEpsilon, scratch);
        for (int t = 0; t < scratch.triangleCount; ++t) {
          const Vec3& p = scratch.vertices[scratch.triangles[t][0]];
          const Vec3& q = scratch.vertices[scratch.triangles[t][1]];
          const Vec3& r = scratch.vertices[scratch.triangles[t][2]];
          points.push_back(p);
          points.push_back(q);
          points.push_back(r);
          sum += p + q + r;
          Vec3 n = (q - p).cross(r - p);
          // normalize() returns the earlier length, here twice the triangle's area: perpendicular
          // sides of 2 and 3 give 6, so an area of 3.
          const double twiceArea = n.normalize();
          areaSum += 0.5 * twiceArea;
          weightedNormals += n * (0.5 * twiceArea);
        }
      }
    }
  }

  const size_t triangles = points.size() / 3;
  // With no grid, no tree or no surface the results are zero; returning here also avoids dividing
  // by a point count of zero.
  if (triangles == 0) {
    if (centerOfMass) *centerOfMass = Vec3();
    if (inertia) std::fill(inertia, inertia + 9, 0.0);
    if (volume) *volume = 0.0;
    return;
  }
  const Vec3 g = sum / static_cast<double>(points.size());
  // Over a closed surface the area-weighted normals cancel. Dividing by the area makes the limit
  // independent of size: a unit cube lacking one face gives 1 / 5 = 0.2. The calculation continues
  // after the message.
  if (weightedNormals.norm() / areaSum > 1e-7)
    LogDebug(
        "KyLevelSet::computeMassProperties: mesh volume seems not to be closed. Mass properties might be "
        "inaccurate.\n");

  KyArray<ZancMassRecord> records(triangles);
  KyAssertImplementation("ky/src/KyLevelSet", __LINE__, triangles * 3 <= points.size(),
                         "KyLevelSet::computeMassProperties: internal error.\n");
  for (size_t t = 0; t < triangles; ++t) {
    // Each triangle forms a tetrahedron with g, the mean of the points. For a closed surface the
    // signed volumes add up to the same total whatever point is used; one close to the surface
    // keeps the numbers small and rounding errors low.
    const Vec3 p = points[3 * t] - g, q = points[3 * t + 1] - g, r = points[3 * t + 2] - g;
    ZancTetrahedronMassProperties(&records[t], &p.x, &q.x, &r.x);
  }
  ZancMassRecord total{};
  ZancCombineMassProperties(records.data(), static_cast<int32_t>(triangles), &total);
  // The combined centre is relative to g, so g is added back.
  if (centerOfMass) *centerOfMass = g + Vec3(total.centre[0], total.centre[1], total.centre[2]);
  if (volume) *volume = total.volume;
  if (inertia) std::copy(total.inertia, total.inertia + 9, inertia);
}

}  // namespace Ky
