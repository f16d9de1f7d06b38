#pragma once
// A two-dimensional grid of cells over a terrain's triangles, seen along its up axis. Each cell
// lists the triangles whose footprint overlaps it and the range of their heights; crowded cells
// hold a finer grid of their own (KySubTriBin). Queries copy each triangle they find once per
// query and thread slot into a triangle buffer, marking it with the slot's current 16-bit tag.
#include <cstdint>
#include <functional>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyArray.h"

struct ZancUserTriangle;

namespace Ky {

class KyTriangleMeshData;
class KyTriangleMeshUVGrid;
class KySubTriBin;

class KY_CORE_API KyTriangleBin {
  KY_DECLARE_ROOT_CLASS_TYPE_NAMED(308, "KyTriangleBin")

 public:
  // Gets a bin level; true stops subdividing below that bin.
  using StopCallback = std::function<bool(uint64_t level)>;

  struct CellInfo {
    double minimum[3];
    double maximum[3];
    int depth;
    int triangleCount;
  };

  enum eInitResult : int { kInitOk = 0, kInitInvalid = 1, kInitNoMemory = 2, kInitNoTriangle = 3 };

  KyTriangleBin();
  explicit KyTriangleBin(KyTriangleMeshUVGrid* grid);
  virtual ~KyTriangleBin();
  KyTriangleBin(const KyTriangleBin&) = delete;
  KyTriangleBin& operator=(const KyTriangleBin&) = delete;

  void setBB(const double min[3], const double max[3]);
  void setBB(double uMin, double vMin, double upMin, double uMax, double vMax, double upMax);
  void setRootGrid(KyTriangleMeshUVGrid* grid) { m_grid = grid; }

  // Root only: bins the grid's mesh with the grid's parameters. Returns an eInitResult.
  int init(const StopCallback& stop);

  // The list of the cell under (u, v), or null (count 0) outside or above the cell.
  const int* getTriArray(double u, double v, double height, double margin, int* count, int* cell) const;
  // Cells meeting the box (u/v range and height range), u columns outer; returns how many.
  int getCellArray(const double min[3], const double max[3], int* entries, KyArray<int>& cells) const;
  int getCellArrayForLineSeg(const double boxMin[3], const double boxMax[3], const double start[3],
                             const double end[3], int* entries, KyArray<int>& cells) const;

  void extractTriBin(const double min[3], const double max[3], int cell, ZancUserTriangle* buffer, int* count,
                     int threadSlot) const;
  void hierarchicalTriSearch(const double min[3], const double max[3], int cell, ZancUserTriangle* buffer,
                             int* count, int threadSlot) const;
  void hierarchicalTriSearch(const double boxMin[3], const double boxMax[3], const double start[3],
                             const double end[3], int cell, ZancUserTriangle* buffer, int* count,
                             int threadSlot) const;
  // Starts a new query in the slot, then searches the listed cells.
  void triSearch(const double min[3], const double max[3], const KyArray<int>& cells, ZancUserTriangle* buffer,
                 int* count, int threadSlot);
  void triSearch(const double boxMin[3], const double boxMax[3], const double start[3], const double end[3],
                 const KyArray<int>& cells, ZancUserTriangle* buffer, int* count, int threadSlot);
  void coarseTriSearch(const double min[3], const double max[3], int cell, ZancUserTriangle* buffer, int* count,
                       int threadSlot) const {
    extractTriBin(min, max, cell, buffer, count, threadSlot);
  }

  bool isCoveringTheEntireCell(const double min[3], const double max[3], int cell) const;
  bool isCoveringAlmostTheEntireCell(const double min[3], const double max[3], int cell, double ratio) const;

  bool isInitted() const { return !m_cellCounts.empty() && m_entryTotal > 0; }
  int getBinTriCount(double u, double v) const;
  const int* getCellTriangleIndices(int cell, int& count) const;
  double cellMinHeight(int cell) const { return m_cellHeights[2 * static_cast<size_t>(cell)]; }
  double cellMaxHeight(int cell) const { return m_cellHeights[2 * static_cast<size_t>(cell) + 1]; }
  void setCellMinHeight(int cell, double h) { m_cellHeights[2 * static_cast<size_t>(cell)] = h; }
  void setCellMaxHeight(int cell, double h) { m_cellHeights[2 * static_cast<size_t>(cell) + 1] = h; }
  int getCellInfo(int iu, int iv, double min[3], double max[3]) const;
  void getCellInfo(KyArray<CellInfo>& cells) const;
  void getCellTriangleCountStatistics(int& total, int& minimum, int& maximum, int& cells) const;
  int getCellTriangleCount(int iu, int iv) const;
  int computeBinMaxSize() const;

  int getTerrainTriCount() const { return m_terrainTriangleCount; }
  void getNumCellGrid(int& nu, int& nv) const {
    nu = m_cellCountU;
    nv = m_cellCountV;
  }
  void getCellSize(double* du, double* dv) const {
    *du = m_cellSizeU;
    *dv = m_cellSizeV;
  }
  int getUAxis() const { return m_uAxis; }
  int getVAxis() const { return m_vAxis; }
  int getUpAxis() const { return m_upAxis; }
  int getLevel() const { return m_level; }
  const double* getBoundsMin() const { return m_boundsMin; }
  const double* getBoundsMax() const { return m_boundsMax; }
  KySubTriBin* getSubBin(int cell) const {
    return m_subBins.empty() ? nullptr : m_subBins[static_cast<size_t>(cell)];
  }
  KyTriangleMeshData* getMeshData() const;
  KyTriangleMeshUVGrid* getGrid() const { return m_grid; }
  // The thread slots the last init made room for.
  int getThreadSlotCount() const { return m_slotCount; }
  const uint16_t* getAlreadyTestedTriangles(int slot) const;
  // The slot's next query tag; on a wrap to 0 the slot's marks are cleared and the tag is 1.
  uint16_t incrementAlreadyTestedTrianglesIndexTag(int slot);
  // False, with a warning, for a slot the last init made no room for.
  bool checkThreadSlot(int slot) const;

  // Root only: moves the triangle's up coordinates; the cells follow at the next deform.
  void setTriangleHeightAndNormal(int t, double h0, double h1, double h2, const double* normal);
  // Refreshes the height ranges under the moved triangles and their angles; min[up] and max[up]
  // receive the terrain's height range.
  void deform(double* min, double* max);
  void removeTriangleFromGrid(int t, bool recursive);

 protected:
  KyTriangleBin(KyTriangleMeshUVGrid* grid, int up, int u, int v, int level);

  // Counting pass (fill false) or filling pass of one triangle.
  void addTri(int triangle, bool fill);
  bool allocateCells();
  int binTriangles(int triangleCount);
  void computeCellHeight(bool clamp);
  void refreshCellHeight(int cell);
  int subdivideTerrain(const StopCallback& stop);
  int makeSubdivision(int cell, const StopCallback& stop);
  void releaseCells();
  void setShared(uint16_t* marks, uint16_t* tags, int slotCount, int rowLength);
  // The triangle index of entry i of the source this bin bins (the mesh, or the parent list).
  virtual int sourceTriangle(int i) const { return i; }
  void cellRange(int cell, double min[3], double max[3]) const;
  void refreshAfterDeform(const double dirtyMin[3], const double dirtyMax[3]);

  KyTriangleMeshUVGrid* m_grid = nullptr;
  int m_slotCount = 0;
  uint16_t* m_marks = nullptr;  // rows of m_rowLength per slot; owned by the root
  uint16_t* m_tags = nullptr;   // one per slot; owned by the root
  int m_rowLength = 0;
  KyArray<uint16_t> m_ownedMarks;
  KyArray<uint16_t> m_ownedTags;
  double m_boundsMin[3] = {0, 0, 0};
  double m_boundsMax[3] = {0, 0, 0};
  bool m_boundsSet = false;
  double m_margin = 0.0;
  double m_originU = 0.0, m_originV = 0.0;
  double m_cellSizeU = 0.0, m_cellSizeV = 0.0;
  double m_inverseU = 0.0, m_inverseV = 0.0;
  int m_cellCountU = 0, m_cellCountV = 0;
  int m_upAxis = 2, m_uAxis = 0, m_vAxis = 1;
  KyArray<int> m_cellCounts;
  unsigned m_entryTotal = 0;
  KyArray<int> m_cellStarts;  // each cell's list as an offset into m_entries
  KyArray<int> m_entries;
  KyArray<KySubTriBin*> m_subBins;
  KyArray<double> m_cellHeights;  // lowest, highest per cell
  int m_terrainTriangleCount = 0;
  int m_triangleCounter = 0;
  double m_dirtyMin[3];
  double m_dirtyMax[3];
  KyArray<int> m_changedTriangles;
  int m_level = 0;

  friend class KySubTriBin;
};

class KY_CORE_API KySubTriBin : public KyTriangleBin {
 public:
  KySubTriBin();
  KySubTriBin(KyTriangleMeshUVGrid* grid, int u, int v, int up, int level);

  void setOrigin(double uOrigin, double vOrigin, double uSize, double vSize);
  void setFirstTriIndex(const int* parentList, int count) {
    m_parentList = parentList;
    m_terrainTriangleCount = count;
  }
  // Bins the parent cell's list; 0 or kInitNoMemory.
  int init(double margin, int cellsU, int cellsV, const StopCallback& stop);

  void getCellArrayAndHierarchicalTriSearch(const double min[3], const double max[3], ZancUserTriangle* buffer,
                                            int* count, int threadSlot) const;
  void getCellArrayAndHierarchicalTriSearchForLineSeg(const double boxMin[3], const double boxMax[3],
                                                      const double start[3], const double end[3],
                                                      ZancUserTriangle* buffer, int* count, int threadSlot) const;

 protected:
  int sourceTriangle(int i) const override { return m_parentList[i]; }

 private:
  const int* m_parentList = nullptr;
};

}  // namespace Ky
