#pragma once
// An unbounded terrain of square-grid tiles that the host creates where it needs ground and may
// edit between steps. All tiles share one vertex lattice: vertex (i, j) lies at (i cellSizeX,
// j cellSizeY, height) and belongs to tile (floor(i / resX), floor(j / resY)). The collision
// library asks for the grid under a box; the field answers with a patch over the tiles concerned,
// cached and reused. Queries come from pool threads: the cache is guarded by a recursive mutex, and
// a patch dropped from the cache lives until the first query of a later frame step.
#include <cstdint>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Ky/KyCoreExport.h"
#include "Ky/geometry/KyGeometry.h"
#include "Ky/util/KyHybridArray.h"
#include "KyMath/BoundingBoxT.h"
#include "KyMath/Matrix44T.h"
#include "KyMath/Vector2T.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyThread.h"

struct CxRGHeightField_;
struct ZancHeightFieldQueryInterface;

namespace Ky {

class KY_CORE_API KyTiledHeightField : public KyGeometry {
  KY_DECLARE_CLASS_TYPE(KyTiledHeightField, 430)

 public:
  using Coords = KyMath::Vector2T<int64_t>;

  // 64-bit FNV-1a of the eight bytes of x, exclusive-or that of y.
  struct CoordsHash {
    size_t operator()(const Coords& c) const;
  };
  struct CoordsEqual {
    bool operator()(const Coords& a, const Coords& b) const { return a.x == b.x && a.y == b.y; }
  };

  class KY_CORE_API Tile {
   public:
    KyMath::Vector2T<double> getOrigin() const;
    Coords getOriginVertexCoord() const;
    const Coords& getCoords() const { return m_coords; }
    const std::vector<double>& getHeights() const { return m_heights; }
    // Minimum x, y, z, then maximum x, y, z.
    const double* getBoundingBox() const { return m_box; }
    bool isDirty() const { return m_dirty; }

   private:
    friend class KyTiledHeightField;
    Tile(KyTiledHeightField* owner, const Coords& coords);
    void updateBox();

    KyTiledHeightField* m_owner;
    Coords m_coords;
    double m_box[6];
    std::vector<double> m_heights;  // resX x resY, row by row
    bool m_dirty = false;
  };

  struct CacheEntry {
    CxRGHeightField_* patch = nullptr;  // owned
    Coords minimumVertex;               // lower inclusive
    Coords maximumVertex;               // upper exclusive once the patch exists
    bool needsRefresh = false;
    bool sharesTile = false;  // the patch reads a single tile's own storage
    Coords maximumTile;
  };

  struct DebugCacheEntry {
    uint32_t name = 0;
    KyMath::Vector3T<double> centre;
    double footprintMinX = 0.0, footprintMinY = 0.0, footprintMaxX = 0.0, footprintMaxY = 0.0;
    Coords firstTile;
    Coords lastTile;
    uint32_t referencesInRange = 0;
    uint32_t referencesInAll = 0;
  };

  // Reads and writes vertex heights by lattice coordinates, remembering the last tile it used.
  class KY_CORE_API VertexAccessor {
   public:
    explicit VertexAccessor(KyTiledHeightField* field);
    // False, with nothing changed, when the vertex's tile does not exist.
    bool getVertexHeight(const Coords& v, double& height) const;
    bool setVertexHeight(const Coords& v, double height);
    bool getVertexPosition(const Coords& v, KyMath::Vector3T<double>& position) const;

   private:
    Tile* tileOf(const Coords& v, Coords* local) const;

    KyTiledHeightField* m_field;
    KyMath::Vector2T<double> m_cellSize;
    KyMath::Vector2T<uint64_t> m_resolution;
    mutable Tile* m_cachedTile = nullptr;
    mutable Coords m_cachedCoords;
  };

  // Both resolutions must be at least 2 (asserted).
  KyTiledHeightField(const KyMath::Vector2T<uint64_t>& tileResolution, const KyMath::Vector2T<double>& cellSize);
  ~KyTiledHeightField() override;

  // Shared: the field itself.
  KyTiledHeightField* clone() const override;

  // False, with tile = the existing tile, when one is there already; false with no tile on a
  // field whose resolution or cell size was refused at construction.
  bool createTile(const Coords& coords, double height, Tile*& tile);
  // heights: resX x resY values, row by row.
  bool createTile(const Coords& coords, const double* heights, Tile*& tile);
  Tile* getTile(const Coords& coords) const;

  const KyMath::Vector2T<uint64_t>& getTileResolution() const { return m_resolution; }
  KyMath::Vector2T<double> getTileSize() const;
  const KyMath::Vector2T<double>& getCellSize() const { return m_cellSize; }
  const KyMath::BoundingBoxT<double>& getBoundingBox() const { return m_box; }
  void getBoundingBoxVertexCoords(Coords& min, Coords& max) const;
  // Negative values store 0; the box takes them at the next updateBoundingBox.
  void setBoundingBoxExtensionUpSide(double e) { _setExtension(m_extensionUp, e); }
  void setBoundingBoxExtensionDownSide(double e) { _setExtension(m_extensionDown, e); }
  double getBoundingBoxExtensionUpSide() const { return m_extensionUp; }
  double getBoundingBoxExtensionDownSide() const { return m_extensionDown; }
  bool isBoundingBoxUpToDate() const { return m_dirtyTiles.empty() && !(m_extensionsChanged && !m_tiles.empty()); }
  // After creating tiles or editing heights, before the next step.
  void updateBoundingBox();
  // The lattice range under a box, clipped to the field's; false when they do not meet in x-y.
  bool getVerticesOfInterest(const KyMath::Vector3T<double>& min, const KyMath::Vector3T<double>& max, Coords& vmin,
                             Coords& vmax) const;
  VertexAccessor obtainVertexAccessor() { return VertexAccessor(this); }

  // Debug views of the cache; each appends to its argument.
  void debugCacheReferences(std::ostringstream& out) const;
  void debugCacheTransforms(std::vector<KyMath::Matrix44T<double>>& out) const;
  void debugCacheToBeDeletedTransforms(std::vector<KyMath::Matrix44T<double>>& out) const;
  void debugCacheEntries(std::vector<DebugCacheEntry>& out) const;

  ZancHeightFieldQueryInterface* getQueryInterface() const { return m_queryInterface; }
  // The collision library's query: the patch covering a box of the field's frame, or null.
  CxRGHeightField_* _heightPatchQueryFn(const KyMath::Vector3T<double>& min, const KyMath::Vector3T<double>& max);

 private:
  using TileList = KyHybridArray<Tile*, 16>;
  using EntrySet = std::unordered_set<CacheEntry*>;

  void _createHeightFieldQueryInterface();
  void _setExtension(double& extension, double e) {
    const double value = e > 0.0 ? e : 0.0;
    m_extensionsChanged = m_extensionsChanged || value != extension;
    extension = value;
  }
  Coords _computeTiles(Coords& minVertex, Coords& maxVertex, TileList& tiles) const;
  void _createHeightField(CacheEntry* entry, const Coords& firstTile);
  void _fillPatchHeights(double* heights, const TileList& tiles, const Coords& counts) const;
  void _refreshCacheEntry(CacheEntry* entry);
  void _flagTileDirty(Tile* tile);
  void _hasToRefreshCache(const Coords& tile);
  void _clearCache();
  void _eraseFromTileCaches(CacheEntry* entry, const Coords& first, const Coords& last);
  void _destroyEntry(CacheEntry* entry);
  KyMath::Matrix44T<double> _getCacheTransform(const CacheEntry* entry) const;
  static uint32_t _getCacheEntryName(const CacheEntry* entry);

  std::unordered_map<Coords, Tile*, CoordsHash, CoordsEqual> m_tiles;
  KyMath::Vector2T<uint64_t> m_resolution;
  KyMath::Vector2T<double> m_cellSize;
  bool m_layoutValid = false;
  KyMath::BoundingBoxT<double> m_box;
  Coords m_boxVertexMin;
  Coords m_boxVertexMax;
  double m_extensionUp = 0.5;
  double m_extensionDown = 10.0;
  // An extension changed since the box was last made: the next update makes it again.
  bool m_extensionsChanged = false;
  std::vector<Tile*> m_dirtyTiles;
  ZancHeightFieldQueryInterface* m_queryInterface = nullptr;
  std::vector<std::pair<Coords, CacheEntry*>> m_toBeDeleted;
  std::unordered_map<Coords, CacheEntry*, CoordsHash, CoordsEqual> m_cache;
  std::unordered_map<Coords, EntrySet, CoordsHash, CoordsEqual> m_tileCaches;
  KyThreadMutex* m_mutex = nullptr;
  int64_t m_lastStep = 0;
};

}  // namespace Ky
