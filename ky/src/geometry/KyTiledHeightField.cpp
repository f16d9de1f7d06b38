/*
 * Stores a terrain as a sparse map of equal height tiles and serves it to collision queries as
 * rectangular height field patches. Creating a tile or setting a vertex marks the tile dirty;
 * updateBoundingBox then refreshes the boxes and flags the cached patches over it. The query
 * callback returns a cached patch that covers the requested range, refreshing it if flagged, or
 * builds a wider one. Replaced patches wait for a later frame before they are destroyed. Patches
 * may point into tile heights, so tiles must outlive them.
 */
#include "Ky/geometry/KyTiledHeightField.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <ios>

#include "CxRGHeightField.h"
#include "Ky/frame/KyFrame.h"
#include "KyPlatform/KyLog.h"
#include "ZancHeightFieldQueryInterface.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyTiledHeightField, KyGeometry)

namespace {

// Height written for the vertices of a slot that has no tile.
constexpr double kLowestHeight = -DBL_MAX;
using Coords = KyTiledHeightField::Coords;

uint64_t fnv1a(int64_t value) {
  unsigned char bytes[8];
  std::memcpy(bytes, &value, 8);
  uint64_t h = 14695981039346656037ull;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

// Floor division and remainder, rounding toward minus infinity.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Plain division truncates toward zero, which would put vertex -1 in tile 0. With 4 vertices per
  // tile, -1 / 4 gives 0 with remainder -1, the signs differ, and the result drops to -1; -4 / 4
  // has no remainder and stays -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t floorToInt(double v) { return static_cast<int64_t>(std::floor(v)); }
int64_t ceilToInt(double v) { return static_cast<int64_t>(std::ceil(v)); }

}  // namespace

size_t KyTiledHeightField::CoordsHash::operator()(const Coords& c) const {
  return static_cast<size_t>(fnv1a(c.x) ^ fnv1a(c.y));
}

// Tiles.

KyTiledHeightField::Tile::Tile(KyTiledHeightField* owner, const Coords& coords)
    : m_owner(owner), m_coords(coords), m_box{0, 0, 0, 0, 0, 0} {
  const uint64_t count = owner->m_resolution.x * owner->m_resolution.y;
  KyAssertImplementation("ky/src/KyTiledHeightField", 704, count > 0,
                         "KyTiledHeightField::Tile::Tile: internal error: insufficient vertices.\n");
  // The array gets its final size here and is only overwritten afterwards. Patches that share a
  // tile keep a raw pointer to it, so anything that reallocates it would leave them dangling.
  m_heights.assign(static_cast<size_t>(count), 0.0);
}

KyMath::Vector2T<double> KyTiledHeightField::Tile::getOrigin() const {
  const auto& r = m_owner->m_resolution;
  const auto& c = m_owner->m_cellSize;
  // Tiles do not repeat their border vertices: with 4 vertices per side, tile 0 holds vertices 0
  // to 3 and tile 1 starts at 4. The multiplication is done signed so that tile -1 starts at
  // vertex -4.
  return KyMath::Vector2T<double>(static_cast<double>(m_coords.x * static_cast<int64_t>(r.x)) * c.x,
                                  static_cast<double>(m_coords.y * static_cast<int64_t>(r.y)) * c.y);
}

Coords KyTiledHeightField::Tile::getOriginVertexCoord() const {
  const auto& r = m_owner->m_resolution;
  return Coords(m_coords.x * static_cast<int64_t>(r.x), m_coords.y * static_cast<int64_t>(r.y));
}

void KyTiledHeightField::Tile::updateBox() {
  const KyMath::Vector2T<double> size = m_owner->getTileSize();
  const KyMath::Vector2T<double> o = getOrigin();
  m_box[0] = o.x;
  m_box[1] = o.y;
  m_box[3] = o.x + size.x;
  m_box[4] = o.y + size.y;
  if (m_heights.empty()) {  // only after a refused resolution
    m_box[2] = m_box[5] = 0.0;
    return;
  }
  const auto range = std::minmax_element(m_heights.begin(), m_heights.end());
  m_box[2] = *range.first;
  m_box[5] = *range.second;
}

// Construction.

KyTiledHeightField::KyTiledHeightField(const KyMath::Vector2T<uint64_t>& tileResolution,
                                       const KyMath::Vector2T<double>& cellSize)
    : m_resolution(tileResolution), m_cellSize(cellSize) {
  // Comes first because the lock taken further down needs the mutex to exist.
  m_mutex = KyThreadMutexCreate();
  KyAssertImplementation("ky/src/KyTiledHeightField", 77, tileResolution.x >= 2 && tileResolution.y >= 2,
                         "KyTiledHeightField::KyTiledHeightField: Given tile resolution (%u x %u) is invalid. "
                         "Resolution must be at least 2 x 2.\n",
                         static_cast<unsigned>(tileResolution.x), static_cast<unsigned>(tileResolution.y));
  // A cell size of zero makes every coordinate an infinite vertex index (a query then asks for a
  // patch of every vertex), a negative one turns the patch bounds inside out.
  const bool sizesValid =
      std::isfinite(cellSize.x) && std::isfinite(cellSize.y) && cellSize.x > 0.0 && cellSize.y > 0.0;
  if (!sizesValid)
    LogDebug("KyTiledHeightField::KyTiledHeightField: cell sizes must be finite and larger than 0.\n");
  // Both createTile overloads test this flag, so a field with a refused layout never gets a tile
  // from them.
  m_layoutValid = sizesValid && tileResolution.x >= 2 && tileResolution.y >= 2;
  KyMutexScopedLock lock(m_mutex);
  _createHeightFieldQueryInterface();
}

KyTiledHeightField::~KyTiledHeightField() {
  {
    KyMutexScopedLock lock(m_mutex);
    _clearCache();
  }
  KyThreadMutexDestroy(m_mutex);
  m_mutex = nullptr;
  // Retired patches were taken out of m_cache when they were replaced, so _clearCache has not
  // touched them and nothing is destroyed twice.
  for (auto& item : m_toBeDeleted) _destroyEntry(item.second);
  m_toBeDeleted.clear();
  // Tiles go after all patches, because a patch with sharesTile set reads the tile's own height
  // array.
  for (auto& item : m_tiles) delete item.second;
  m_tiles.clear();
  m_dirtyTiles.clear();
  m_queryInterface = nullptr;  // the base destroys the record
}

KyTiledHeightField* KyTiledHeightField::clone() const {
  LogDebug("KyTiledHeightField::clone(): cloning of KyTiledHeightField is not implemented, it will be shared.\n");
  return const_cast<KyTiledHeightField*>(this);
}

void KyTiledHeightField::_createHeightFieldQueryInterface() {
  // The callback captures this as a raw pointer, so the interface must not be queried once the
  // field is gone.
  m_queryInterface = ZancHeightFieldQueryInterfaceCreate(
      [this](const KyMath::Vector3T<double>& lo, const KyMath::Vector3T<double>& hi) {
        return _heightPatchQueryFn(lo, hi);
      });
  if (m_queryInterface) {
    // Empty until the first update.
    for (int k = 0; k < 3; ++k) {
      m_queryInterface->minimum[k] = DBL_MAX;
      m_queryInterface->maximum[k] = -DBL_MAX;
    }
  }
  setZancGeometry(m_queryInterface ? &m_queryInterface->header : nullptr);
}

// Tiles.

bool KyTiledHeightField::createTile(const Coords& coords, double height, Tile*& tile) {
  if (!m_layoutValid) {
    tile = nullptr;
    return false;
  }
  // An existing tile is handed back unchanged and the given height is ignored. On false, a null
  // tile therefore means a refused layout and a non-null one means the place was taken.
  if (Tile* existing = getTile(coords)) {
    tile = existing;
    return false;
  }
  tile = new Tile(this, coords);
  std::fill(tile->m_heights.begin(), tile->m_heights.end(), height);
  m_tiles.emplace(coords, tile);
  // The tile can be found at once, but the bounding box and the cached patches take it in only
  // after updateBoundingBox.
  _flagTileDirty(tile);
  return true;
}

bool KyTiledHeightField::createTile(const Coords& coords, const double* heights, Tile*& tile) {
  if (!m_layoutValid) {
    tile = nullptr;
    return false;
  }
  if (Tile* existing = getTile(coords)) {
    tile = existing;
    return false;
  }
  tile = new Tile(this, coords);
  // The caller must supply resolution.x * resolution.y heights, row by row with x running fastest;
  // no count is passed to check against.
  std::copy(heights, heights + tile->m_heights.size(), tile->m_heights.begin());
  m_tiles.emplace(coords, tile);
  _flagTileDirty(tile);
  return true;
}

KyTiledHeightField::Tile* KyTiledHeightField::getTile(const Coords& coords) const {
  const auto it = m_tiles.find(coords);
  return it == m_tiles.end() ? nullptr : it->second;
}

KyMath::Vector2T<double> KyTiledHeightField::getTileSize() const {
  // A tile spans as many cells as it has vertices per side, since its last cell reaches to the
  // first vertex of the next tile: 4 vertices with cells of 0.5 make 2.0, not 1.5.
  return KyMath::Vector2T<double>(static_cast<double>(m_resolution.x) * m_cellSize.x,
                                  static_cast<double>(m_resolution.y) * m_cellSize.y);
}

void KyTiledHeightField::getBoundingBoxVertexCoords(Coords& min, Coords& max) const {
  min = m_boxVertexMin;
  max = m_boxVertexMax;
}

void KyTiledHeightField::_flagTileDirty(Tile* tile) {
  // The flag keeps a tile in the list once, however many of its vertices are set between two
  // updates.
  if (tile->m_dirty) return;
  tile->m_dirty = true;
  m_dirtyTiles.push_back(tile);
}

void KyTiledHeightField::_hasToRefreshCache(const Coords& tile) {
  const auto it = m_tileCaches.find(tile);
  if (it == m_tileCaches.end()) return;
  // Only marks the patches. The heights are copied when a query next picks the patch, so several
  // updates in between cost one refresh.
  for (CacheEntry* entry : it->second) entry->needsRefresh = true;
}

void KyTiledHeightField::updateBoundingBox() {
  if (isBoundingBoxUpToDate()) return;
  m_extensionsChanged = false;
  // Tile boxes must be brought up to date before the merge below, which reads the stored box of
  // every tile, dirty or not.
  for (Tile* tile : m_dirtyTiles) {
    tile->updateBox();
    tile->m_dirty = false;
    _hasToRefreshCache(tile->m_coords);
  }
  KyMath::BoundingBoxT<double> box;
  for (const auto& item : m_tiles) {
    const double* b = item.second->m_box;
    box.min.x = std::min(box.min.x, b[0]);
    box.min.y = std::min(box.min.y, b[1]);
    box.min.z = std::min(box.min.z, b[2]);
    box.max.x = std::max(box.max.x, b[3]);
    box.max.y = std::max(box.max.y, b[4]);
    box.max.z = std::max(box.max.z, b[5]);
  }
  // The extensions widen only the box of the whole field; the tile boxes keep the plain height
  // range, so repeated updates do not add up.
  box.max.z += m_extensionUp;
  box.min.z -= m_extensionDown;
  // The box ends at the last vertex.
  box.max.x -= m_cellSize.x;
  box.max.y -= m_cellSize.y;
  m_box = box;
  // Both vertex bounds are inclusive. One tile of 4 vertices at the origin with cells of 1 has a
  // merged box from 0 to 4, cut to 3 above, which gives vertices 0 to 3.
  m_boxVertexMin = Coords(floorToInt((box.min.x + 1e-14) / m_cellSize.x), floorToInt((box.min.y + 1e-14) / m_cellSize.y));
  m_boxVertexMax = Coords(floorToInt((box.max.x + 1e-14) / m_cellSize.x), floorToInt((box.max.y + 1e-14) / m_cellSize.y));
  m_dirtyTiles.clear();
  if (m_queryInterface) {
    m_queryInterface->minimum[0] = box.min.x;
    m_queryInterface->minimum[1] = box.min.y;
    m_queryInterface->minimum[2] = box.min.z;
    m_queryInterface->maximum[0] = box.max.x;
    m_queryInterface->maximum[1] = box.max.y;
    m_queryInterface->maximum[2] = box.max.z;
  }
  // Told last, when m_box, the vertex bounds and the query interface already agree on the new
  // extent.
  notifyDeformation();
  updateOwners();
}

bool KyTiledHeightField::getVerticesOfInterest(const KyMath::Vector3T<double>& min,
                                               const KyMath::Vector3T<double>& max, Coords& vmin,
                                               Coords& vmax) const {
  const double lox = std::max(m_box.min.x, min.x), loy = std::max(m_box.min.y, min.y);
  const double hix = std::min(m_box.max.x, max.x), hiy = std::min(m_box.max.y, max.y);
  // Touching the terrain's edge still counts as overlap. On false, vmin and vmax are left as they
  // were.
  if (!(lox <= hix && loy <= hiy)) return false;
  // Rounds outward to whole vertices and clamps to the terrain. With cells of 2 and a box from 0
  // to 6, a query from 1 to 3 gives floor(0.5) = 0 and ceil(1.5) = 2, so vertices 0 to 2.
  vmin = Coords(std::max(floorToInt(lox / m_cellSize.x), m_boxVertexMin.x),
                std::max(floorToInt(loy / m_cellSize.y), m_boxVertexMin.y));
  vmax = Coords(std::min(ceilToInt(hix / m_cellSize.x), m_boxVertexMax.x),
                std::min(ceilToInt(hiy / m_cellSize.y), m_boxVertexMax.y));
  return true;
}

// Patches.

Coords KyTiledHeightField::_computeTiles(Coords& minVertex, Coords& maxVertex, TileList& tiles) const {
  const int64_t rx = static_cast<int64_t>(m_resolution.x), ry = static_cast<int64_t>(m_resolution.y);
  const Coords t0(floorDiv(minVertex.x, rx), floorDiv(minVertex.y, ry));
  // The upper vertex is exclusive here: with 4 vertices per tile, a maximum of 8 ends in tile 1,
  // not 2. Running the method again on its own rounded output therefore yields the same tiles,
  // which _refreshCacheEntry relies on.
  const Coords t1(floorDiv(maxVertex.x - 1, rx), floorDiv(maxVertex.y - 1, ry));
  // Missing tiles are pushed as null so that a slot's index still tells its place in the grid.
  for (int64_t ty = t0.y; ty <= t1.y; ++ty)
    for (int64_t tx = t0.x; tx <= t1.x; ++tx) tiles.push_back(getTile(Coords(tx, ty)));
  // Widens the caller's range to whole tiles: vertices 2 to 7 with 4 per tile become 0 to 8.
  minVertex = Coords(t0.x * rx, t0.y * ry);
  maxVertex = Coords((t1.x + 1) * rx, (t1.y + 1) * ry);
  return Coords(t1.x - t0.x + 1, t1.y - t0.y + 1);
}

void KyTiledHeightField::_fillPatchHeights(double* heights, const TileList& tiles, const Coords& counts) const {
  const size_t rx = static_cast<size_t>(m_resolution.x), ry = static_cast<size_t>(m_resolution.y);
  const size_t perRow = rx * static_cast<size_t>(counts.x);
  for (size_t sy = 0; sy < static_cast<size_t>(counts.y); ++sy) {
    for (size_t sx = 0; sx < static_cast<size_t>(counts.x); ++sx) {
      const Tile* tile = tiles[sy * static_cast<size_t>(counts.x) + sx];
      for (size_t r = 0; r < ry; ++r) {
        // Each tile row goes into one stretch of a longer patch row. With 4 x 4 tiles, two side by
        // side, perRow is 8, and row 2 of the second tile starts at 2 * 8 + 4 = 20.
        double* out = heights + (sy * ry + r) * perRow + sx * rx;
        if (tile)
          std::copy_n(tile->m_heights.data() + r * rx, rx, out);
        else
          std::fill_n(out, rx, kLowestHeight);
      }
    }
  }
}

void KyTiledHeightField::_createHeightField(CacheEntry* entry, const Coords& firstTile) {
  TileList tiles;
  // Rounds the entry's own range to whole tiles, so later lookups compare against what the patch
  // really covers, not what was first asked for.
  const Coords counts = _computeTiles(entry->minimumVertex, entry->maximumVertex, tiles);
  // Happens when the range is empty and lies on a tile boundary, for instance from 4 to 4 with 4
  // vertices per tile. The entry then has no patch and the caller discards it.
  if (tiles.empty()) return;
  const int32_t countX = static_cast<int32_t>(static_cast<int64_t>(m_resolution.x) * counts.x);
  const int32_t countY = static_cast<int32_t>(static_cast<int64_t>(m_resolution.y) * counts.y);
  const double* heights = nullptr;
  bool owns = false;
  // A patch over exactly one existing tile reads that tile's array directly and needs no copy. A
  // single missing tile takes the other branch, as there is no array to share.
  if (tiles.size() == 1 && tiles[0]) {
    heights = tiles[0]->m_heights.data();
    entry->sharesTile = true;
  } else {
    double* copy = new double[static_cast<size_t>(countX) * static_cast<size_t>(countY)];
    _fillPatchHeights(copy, tiles, counts);
    heights = copy;
    owns = true;
  }
  // Every slot's tile lists the entry, shared or not, so an edit reaches the patch's bounds.
  for (int64_t sy = 0; sy < counts.y; ++sy)
    for (int64_t sx = 0; sx < counts.x; ++sx) m_tileCaches[Coords(firstTile.x + sx, firstTile.y + sy)].insert(entry);
  const double ox = static_cast<double>(entry->minimumVertex.x) * m_cellSize.x;
  const double oy = static_cast<double>(entry->minimumVertex.y) * m_cellSize.y;
  // The origin is the first vertex of the rounded range, which places the patch in the terrain's
  // own coordinates. The last argument says whether the heights were allocated for this patch; if
  // creation fails, such an array is still ours to delete, while a shared one remains the tile's.
  entry->patch = CxRGHeightFieldCreate(heights, nullptr, countX, countY, m_cellSize.x, m_cellSize.y, ox, oy, owns);
  if (!entry->patch) {
    if (owns) delete[] heights;
    return;
  }
  // The patch's border is an inner seam of the terrain, not a free edge: the terrain's own edge
  // lies inside the patch, against the missing tiles beyond it.
  CxRGHeightFieldSetFlattenLimits(entry->patch, true);
}

void KyTiledHeightField::_refreshCacheEntry(CacheEntry* entry) {
  if (!entry->patch) return;
  // A copied patch is refilled in its existing array, so its address stays valid for whoever holds
  // it. Tiles are looked up afresh, which brings in those created since the patch was built. A
  // shared patch already sees the new heights and needs only its bounds.
  if (!entry->sharesTile) {
    TileList tiles;
    Coords lo = entry->minimumVertex, hi = entry->maximumVertex;
    const Coords counts = _computeTiles(lo, hi, tiles);
    _fillPatchHeights(const_cast<double*>(entry->patch->heights), tiles, counts);
  }
  CxRGHeightFieldUpdateBounds(entry->patch);
}

void KyTiledHeightField::_eraseFromTileCaches(CacheEntry* entry, const Coords& first, const Coords& last) {
  for (int64_t ty = first.y; ty <= last.y; ++ty) {
    for (int64_t tx = first.x; tx <= last.x; ++tx) {
      const auto it = m_tileCaches.find(Coords(tx, ty));
      if (it == m_tileCaches.end()) continue;
      it->second.erase(entry);
      // Dropping empty sets keeps the index from growing with every tile a query has ever reached.
      if (it->second.empty()) m_tileCaches.erase(it);
    }
  }
}

void KyTiledHeightField::_destroyEntry(CacheEntry* entry) {
  CxRGHeightFieldDestroy(entry->patch);
  delete entry;
}

CxRGHeightField_* KyTiledHeightField::_heightPatchQueryFn(const KyMath::Vector3T<double>& min,
                                                          const KyMath::Vector3T<double>& max) {
  // Patches dropped in an earlier frame step are no longer read by anyone.
  {
    KyMutexScopedLock lock(m_mutex);
    const int64_t frame = static_cast<int64_t>(KyFrame::instance()->getFrameNumber());
    // The first query of a new frame number does the purge, and later ones in the same frame skip
    // it. Until then a retired patch is still listed under its tiles and can answer a query that
    // it covers.
    if (frame != m_lastStep) {
      for (auto& item : m_toBeDeleted) {
        // The index holds raw pointers, so the entry must leave it before it is destroyed.
        _eraseFromTileCaches(item.second, item.first, item.second->maximumTile);
        _destroyEntry(item.second);
      }
      m_toBeDeleted.clear();
      m_lastStep = frame;
    }
  }
  // An empty box (no update since the tiles were made) has no ground to offer.
  if (!(m_box.min.x <= m_box.max.x && m_box.min.y <= m_box.max.y)) return nullptr;
  // The range reaches a cell past the terrain's edge (two on the upper side, whose last vertex
  // ends the range), so that the edge lies against the missing tiles beyond it, free like the
  // edge of a field, instead of on the patch's border, which is taken as flat ground going on.
  const double x0 = std::max(min.x - m_cellSize.x, m_box.min.x - m_cellSize.x);
  const double y0 = std::max(min.y - m_cellSize.y, m_box.min.y - m_cellSize.y);
  const double x1 = std::min(max.x + m_cellSize.x, m_box.max.x + 2.0 * m_cellSize.x);
  const double y1 = std::min(max.y + m_cellSize.y, m_box.max.y + 2.0 * m_cellSize.y);
  // Infinite query bounds have been clamped to the box by now, but a NaN passes through std::max
  // and std::min when it is their first argument. Converting it to an integer would be undefined.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return nullptr;
  Coords q0(floorToInt(x0 / m_cellSize.x), floorToInt(y0 / m_cellSize.y));
  // A query beyond the terrain comes out inverted. With cells of 1 and a box ending at 3, a query
  // from 10 to 12 gives x0 = 9 and x1 = 5, and the range collapses to 9 to 9.
  Coords q1(std::max(ceilToInt(x1 / m_cellSize.x), q0.x), std::max(ceilToInt(y1 / m_cellSize.y), q0.y));
  const int64_t rx = static_cast<int64_t>(m_resolution.x), ry = static_cast<int64_t>(m_resolution.y);
  Coords t0(floorDiv(q0.x, rx), floorDiv(q0.y, ry));
  const Coords t1(floorDiv(q1.x, rx), floorDiv(q1.y, ry));

  // The earlier lock ended with its block. This one is held to the end, so lookup, refresh and
  // insertion form one step.
  KyMutexScopedLock lock(m_mutex);
  for (int64_t ty = t0.y; ty <= t1.y; ++ty) {
    for (int64_t tx = t0.x; tx <= t1.x; ++tx) {
      const auto it = m_tileCaches.find(Coords(tx, ty));
      if (it == m_tileCaches.end()) continue;
      for (CacheEntry* entry : it->second) {
        if (entry->minimumVertex.x <= q0.x && entry->minimumVertex.y <= q0.y && q1.x <= entry->maximumVertex.x &&
            q1.y <= entry->maximumVertex.y) {
          // The refresh has to happen before the patch is handed out, or the query would work with
          // stale copied heights or bounds.
          if (entry->needsRefresh) {
            _refreshCacheEntry(entry);
            entry->needsRefresh = false;
          }
          return entry->patch;
        }
      }
    }
  }
  // A growing query widens the patch cached under its first tile instead of stacking another.
  const auto cached = m_cache.find(t0);
  if (cached != m_cache.end()) {
    CacheEntry* e = cached->second;
    // Takes the union of both ranges: a patch over vertices 0 to 4 and a query from 2 to 7 give 0
    // to 7, later rounded to 0 to 8.
    const Coords u0(std::min(q0.x, e->minimumVertex.x), std::min(q0.y, e->minimumVertex.y));
    const Coords u1(std::max(q1.x, e->maximumVertex.x), std::max(q1.y, e->maximumVertex.y));
    q0 = u0;
    q1 = u1;
    if (u0.x == e->minimumVertex.x && u0.y == e->minimumVertex.y && u1.x == e->maximumVertex.x &&
        u1.y == e->maximumVertex.y)
      return e->patch;
    // An earlier query in this frame may still be using the patch, so it is parked instead of
    // destroyed. t0 is stored along with it as the first tile from which the purge clears the
    // index.
    m_toBeDeleted.emplace_back(t0, e);
    m_cache.erase(cached);
  }
  t0 = Coords(floorDiv(q0.x, rx), floorDiv(q0.y, ry));
  auto* entry = new CacheEntry();
  entry->minimumVertex = q0;
  entry->maximumVertex = q1;
  // Must be taken before _createHeightField rounds the range up. With 4 vertices per tile, a
  // maximum of 7 gives tile 1, but after rounding to 8 it would give tile 2.
  entry->maximumTile = Coords(floorDiv(q1.x, rx), floorDiv(q1.y, ry));
  _createHeightField(entry, t0);
  if (!entry->patch || !entry->patch->heights) {
    // The entry may already be listed under its tiles when patch creation fails, so the index is
    // cleaned before the entry is deleted.
    _eraseFromTileCaches(entry, t0, entry->maximumTile);
    _destroyEntry(entry);
    return nullptr;
  }
  m_cache[t0] = entry;
  return entry->patch;
}

void KyTiledHeightField::_clearCache() {
  // Covers only the live patches; retired ones stay in m_toBeDeleted for the destructor to
  // destroy. The caller holds the mutex.
  for (auto& item : m_cache) _destroyEntry(item.second);
  m_cache.clear();
  m_tileCaches.clear();
}

// Vertex accessor.

KyTiledHeightField::VertexAccessor::VertexAccessor(KyTiledHeightField* field)
    : m_field(field), m_cellSize(field->m_cellSize), m_resolution(field->m_resolution) {}

KyTiledHeightField::Tile* KyTiledHeightField::VertexAccessor::tileOf(const Coords& v, Coords* local) const {
  const int64_t rx = static_cast<int64_t>(m_resolution.x), ry = static_cast<int64_t>(m_resolution.y);
  const Coords t(floorDiv(v.x, rx), floorDiv(v.y, ry));
  // With floor division the local index is never negative: for vertex -1 and 4 vertices per tile,
  // t.x is -1 and the result is -1 + 4 = 3.
  local->x = v.x - t.x * rx;
  local->y = v.y - t.y * ry;
  if (m_cachedTile && m_cachedCoords.x == t.x && m_cachedCoords.y == t.y) return m_cachedTile;
  Tile* tile = m_field->getTile(t);
  // Only a tile that was found is remembered. A miss is looked up again next time, so a tile
  // created in the meantime is seen.
  if (tile) {
    m_cachedTile = tile;
    m_cachedCoords = t;
  }
  return tile;
}

bool KyTiledHeightField::VertexAccessor::getVertexHeight(const Coords& v, double& height) const {
  Coords l;
  const Tile* tile = tileOf(v, &l);
  if (!tile) return false;
  height = tile->m_heights[static_cast<size_t>(static_cast<int64_t>(m_resolution.x) * l.y + l.x)];
  return true;
}

bool KyTiledHeightField::VertexAccessor::setVertexHeight(const Coords& v, double height) {
  Coords l;
  Tile* tile = tileOf(v, &l);
  if (!tile) return false;
  m_field->_flagTileDirty(tile);
  // A patch that shares this tile sees the new height at once, though its bounds lag behind.
  // Copied patches get it only after updateBoundingBox has flagged them and a query has picked
  // them.
  tile->m_heights[static_cast<size_t>(static_cast<int64_t>(m_resolution.x) * l.y + l.x)] = height;
  return true;
}

bool KyTiledHeightField::VertexAccessor::getVertexPosition(const Coords& v, KyMath::Vector3T<double>& position) const {
  double h;
  if (!getVertexHeight(v, h)) return false;
  position = KyMath::Vector3T<double>(static_cast<double>(v.x) * m_cellSize.x, static_cast<double>(v.y) * m_cellSize.y, h);
  return true;
}

// Debug views.

uint32_t KyTiledHeightField::_getCacheEntryName(const CacheEntry* entry) {
  // Keeps the low 32 bits of the patch's address: a short label for display, not a key that is
  // sure to be unique.
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry->patch));
}

KyMath::Matrix44T<double> KyTiledHeightField::_getCacheTransform(const CacheEntry* entry) const {
  const double width = static_cast<double>(entry->maximumVertex.x - entry->minimumVertex.x) * m_cellSize.x;
  const double height = static_cast<double>(entry->maximumVertex.y - entry->minimumVertex.y) * m_cellSize.y;
  KyMath::Matrix44T<double> m;
  // Scales a unit cube to the patch's footprint and moves it to the centre, with z running from 0
  // to 1. Vertices 0 to 8 with cells of 0.5 give a width of 4 centred at 2.
  m(0, 0) = width;
  m(1, 1) = height;
  m(2, 2) = 1.0;
  m(0, 3) = width / 2.0 + static_cast<double>(entry->minimumVertex.x) * m_cellSize.x;
  m(1, 3) = height / 2.0 + static_cast<double>(entry->minimumVertex.y) * m_cellSize.y;
  m(2, 3) = 0.5;
  return m;
}

void KyTiledHeightField::debugCacheReferences(std::ostringstream& out) const {
  // These settings stay on the caller's stream after the call.
  out.setf(std::ios::fixed, std::ios::floatfield);
  out.precision(1);
  out << "Cached: " << m_cache.size() << "\n"
      << "To be deleted: " << m_toBeDeleted.size() << "\n"
      << "By tile caches:\n";
  for (const auto& item : m_tileCaches) {
    out << "(" << item.first.x << "," << item.first.y << ")" << ": ";
    for (const CacheEntry* entry : item.second) out << std::hex << _getCacheEntryName(entry) << std::dec << ", ";
    out << "\n";
  }
}

void KyTiledHeightField::debugCacheTransforms(std::vector<KyMath::Matrix44T<double>>& out) const {
  for (const auto& item : m_cache) out.push_back(_getCacheTransform(item.second));
}

void KyTiledHeightField::debugCacheToBeDeletedTransforms(std::vector<KyMath::Matrix44T<double>>& out) const {
  for (const auto& item : m_toBeDeleted) out.push_back(_getCacheTransform(item.second));
}

void KyTiledHeightField::debugCacheEntries(std::vector<DebugCacheEntry>& out) const {
  for (const auto& item : m_cache) {
    const CacheEntry* e = item.second;
    DebugCacheEntry d;
    d.name = _getCacheEntryName(e);
    const KyMath::Matrix44T<double> m = _getCacheTransform(e);
    d.centre = KyMath::Vector3T<double>(m(0, 3), m(1, 3), m(2, 3));
    d.footprintMinX = static_cast<double>(e->minimumVertex.x) * m_cellSize.x;
    d.footprintMinY = static_cast<double>(e->minimumVertex.y) * m_cellSize.y;
    d.footprintMaxX = static_cast<double>(e->maximumVertex.x) * m_cellSize.x;
    d.footprintMaxY = static_cast<double>(e->maximumVertex.y) * m_cellSize.y;
    d.firstTile = item.first;
    d.lastTile = e->maximumTile;
    for (int64_t ty = item.first.y; ty <= e->maximumTile.y; ++ty)
      for (int64_t tx = item.first.x; tx <= e->maximumTile.x; ++tx) {
        const auto it = m_tileCaches.find(Coords(tx, ty));
        if (it != m_tileCaches.end() && it->second.count(const_cast<CacheEntry*>(e))) ++d.referencesInRange;
      }
    // Counts listings under any tile. More here than in the entry's own range would reveal a
    // listing that _eraseFromTileCaches does not reach, which would dangle once the entry is
    // destroyed.
    for (const auto& set : m_tileCaches)
      if (set.second.count(const_cast<CacheEntry*>(e))) ++d.referencesInAll;
    out.push_back(d);
  }
}

}  // namespace Ky
