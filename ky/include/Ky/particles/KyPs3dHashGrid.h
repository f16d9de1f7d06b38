#pragma once
// The sparse particle grid: macro cells of nx by ny by nz micro cells exist only where particles
// are and are found by their integer macro coordinates. Every update re-sorts the particle storage
// into grid order (macro cell, then micro cell, out-of-grid particles last), splitting the work
// over the frame's pool when it is large enough. An optional grid box sends the particles outside
// it to one out-of-grid cell.
#include <cstdint>
#include <vector>

#include "Ky/constraints/KyCoord3D.h"
#include "Ky/KyCoreExport.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/particles/KyPsGrid.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/ThreadPool.h"

struct ZanPool;

namespace Ky {

class KyStructuredArrays;

class KY_CORE_API KyPs3dHashGrid : public KyPsGrid {
 public:
  // One macro cell: a regular grid placed at its macro coordinate. Lives in a block of the
  // grid's pool, never on the heap.
  class KY_CORE_API MacroCell : public KyPs3dGrid {
   public:
    MacroCell(const KyMath::Vector3T<double>& position, const uint32_t cellCounts[3], double cellSize)
        : KyPs3dGrid(position, cellCounts, cellSize) {}
    ~MacroCell() override;
    // Binds without the per-particle buffer: the hash grid sorts for its macro cells.
    void setParticleSystem(KyParticleSystem* particleSystem) override;

   private:
    friend class KyPs3dHashGrid;
  };

  struct ParticleRecord {
    uint32_t particleIndex;  // before the update
    KyCoord3D macro;         // the out-of-grid coordinate for a particle outside the grid box
    int32_t localIndex;      // micro cell inside the macro cell; -1 outside the grid box
  };

  class KY_CORE_API UpdateCellsWorkUnit : public KyPlatform::ThreadPool::WorkUnit {
   public:
    UpdateCellsWorkUnit(KyPs3dHashGrid* grid, ParticleRecord* records, KyStructuredArrays* scratch)
        : grid(grid), records(records), scratch(scratch) {}
    // First run: fills its macro cells and writes their particles into the scratch storage in
    // grid order. Second run: copies those particles back and empties the unit.
    void execute() override;

    const KyArray<int32_t>& getMacroIndices() const { return macroIndices; }
    const KyArray<MacroCell*>& getMacroCells() const { return macroCells; }
    int getLoad() const { return load; }

   private:
    friend class KyPs3dHashGrid;
    KyPs3dHashGrid* grid;
    ParticleRecord* records;
    KyStructuredArrays* scratch;
    KyArray<int32_t> macroIndices;  // positions in the occupied-coordinate list
    KyArray<MacroCell*> macroCells;
    int load = 0;
    bool secondPass = false;
  };

  KyPs3dHashGrid(const KyMath::Vector3T<double>& position, uint32_t nx, uint32_t ny, uint32_t nz, float cellSize,
                 int poolSize);
  ~KyPs3dHashGrid() override;
  // Copies would share and twice free the map, pool, records, scratch storage and work units.
  KyPs3dHashGrid(const KyPs3dHashGrid&) = delete;
  KyPs3dHashGrid& operator=(const KyPs3dHashGrid&) = delete;

  // Binds a built system (an unbuilt one is ignored) and sizes the records, scratch storage and
  // work units for it. When the records cannot grow, the old system stays bound.
  void setParticleSystem(KyParticleSystem* particleSystem) override;
  void setReorderParticles(bool) override {}
  bool getReorderParticles() const override { return false; }
  int32_t getMaxCellCount() const override { return -1; }
  int32_t getCellCount() const { return -1; }

  int32_t computeCellIndex(int32_t, int32_t, int32_t) const override { return -1; }
  int32_t computeCellIndex(const float[3]) const override { return -1; }
  void computeCellIndices(const float[3], int32_t&, int32_t&, int32_t&) const override {}
  bool createCellUserData(uint32_t bytesPerCell) override;
  Cell* getCellAtPos(const float position[3]) override;
  Cell* getCellAtPos(const float position[3], KyCoord3D& coord, Cell*& cell);
  void getCellPos(const Cell* cell, float out[3]) const override;
  void getCellPos(const int32_t[3], float[3]) const override {}
  void getCellPos(int32_t, float[3]) const override {}
  void getCellBBox(const Cell* cell, double min[3], double max[3]) const;
  void setGridPosition(const double[3]) override {}
  void getGridPosition(double out[3]) const override;

  using KyPsGrid::getProximityCell;
  void getProximityCell(const float min[3], const float max[3], CellList& cells) const override;
  void getProximityCell(const Cell* cell, float radius, CellList& cells) const override;
  Cell* getOutOfGridCell() override { return &outOfGridCell; }

  // The grid box; beyond the representable macro range it is clamped.
  void setGridBBox(const double min[3], const double max[3]);
  bool isBounded() const { return bounded; }
  bool hasNoFullMacroCell() const { return noFullMacroCell; }
  const KyCoord3D& getFirstFullMacroCoord() const { return firstFullCoord; }
  const KyCoord3D& getLastFullMacroCoord() const { return lastFullCoord; }
  const KyCoord3D& getOutOfGridCoord() const { return outOfGridCoord; }
  void computeNumericLimitMacroCoords(KyCoord3D& min, KyCoord3D& max) const;
  void computeNumericLimitGridBBox(float min[3], float max[3]) const;

  KyCoord3D computeCoord3D(const float position[3]) const;
  void computeCoord3D(const float position[3], int32_t& i, int32_t& j, int32_t& k) const;
  void computeMacroMicroCellCoords(const float position[3], int32_t& mi, int32_t& mj, int32_t& mk, int32_t& ui,
                                   int32_t& uj, int32_t& uk) const;
  int32_t computeLocalMicroCellIndex(int32_t i, int32_t j, int32_t k) const {
    return (static_cast<int32_t>(cellCounts[1]) * k + j) * static_cast<int32_t>(cellCounts[0]) + i;
  }
  void getMacroCellPosition(float out[3], const KyCoord3D& coord) const;
  void getMacroCellPosition(float out[3], int32_t i, int32_t j, int32_t k) const;
  void getMacroCellBBox(float min[3], float max[3], const KyCoord3D& coord) const;
  void getMacroCellBBox(float min[3], float max[3], int32_t i, int32_t j, int32_t k) const;
  void getCellBBoxAtPos(const float position[3], float min[3], float max[3]) const;
  bool outOfBounds(const KyCoord3D& coord) const { return outOfBounds(coord.getX(), coord.getY(), coord.getZ()); }
  bool outOfBounds(int32_t i, int32_t j, int32_t k) const;

  MacroCell* getMacroCell(const KyCoord3D& coord) const;
  MacroCell* getMacroCellAtPos(const float position[3], KyCoord3D& coord, MacroCell*& macroCell) const;
  // Ascending in (x, y, z); valid until the next update.
  const KyArray<KyCoord3D>& getOccupiedMacroCellCoords() const { return occupiedCoords; }
  const KyArray<uint32_t>& getMacroCellCounts() const { return macroCounts; }
  const KyArray<MacroCell*>& getFreeMacroCells() const { return freeMacroCells; }
  const float* getMacroCellSize() const { return macroCellSize; }
  const float* getOriginMin() const { return originMin; }
  const float* getOriginMax() const { return originMax; }
  const uint32_t* getCellCountsPerMacroCell() const { return cellCounts; }
  // Macro cells taken from the pool (occupied and free).
  int32_t getMacroCellPoolInUse() const;

  MacroCell* createMacroCell();
  void createMacroCellPool(int n);
  MacroCell* getOrCreateMacroCell(const KyCoord3D& coord);

  void setMinNumParticlesPerThread(int n) { minParticlesPerThread = n; }
  int getMinNumParticlesPerThread() const { return minParticlesPerThread; }
  void setMinNumMacroCellsPerThread(int n) { minMacroCellsPerThread = n; }
  int getMinNumMacroCellsPerThread() const { return minMacroCellsPerThread; }

  // The update's phases, callable one by one.
  void broadPhase(bool& outOfGrid, int32_t& firstOutOfGrid);
  void narrowPhase(bool outOfGrid, int32_t firstOutOfGrid);
  void cleanupPhase();
  // Hands the occupied macro cells to the work units, the next to the least loaded unit
  // (particle count + 100 each). Run by the threaded narrow phase.
  void assignMacroCellsToWorkUnits();
  void clearWorkUnits();
  size_t getWorkUnitCount() const { return workUnits.size(); }
  const UpdateCellsWorkUnit* getWorkUnit(size_t i) const { return workUnits[i]; }
  // Whether the last narrow phase ran on the pool.
  bool getLastUpdateThreaded() const { return lastUpdateThreaded; }

  // Fills one macro cell from records first..last (sorted here by local index; sortScratch, when
  // given, is a record array of the same indexing used as merge space) and copies their
  // particles into the scratch storage at the records' positions.
  static void fillMacroCell(MacroCell* macroCell, ParticleRecord* records, int32_t first, int32_t last,
                            int32_t firstSequence, KyStructuredArrays* scratch,
                            ParticleRecord* sortScratch = nullptr);

 protected:
  void updateCellsImpl() override;
  void computeAllCellIndices(int32_t*) const override {}

 private:
  void doUpdateCells();
  void appendMacroCellCells(MacroCell* macroCell);
  void copyUnfiled(int32_t first, int32_t count);
  void setBoundingBox();
  bool resizeRecords(int32_t count);
  MacroCell* findMacroCell(const KyCoord3D& coord) const;
  // The update's rule on one axis: t = (p - origin minimum) / cell size in double, clamped so
  // the macro coordinate stays in [-32768, 32766] (NaN counts as 0); an exact negative multiple
  // of n lands one macro cell further out, in its last micro cell.
  void axisCoords(int a, float p, int32_t& macro, int32_t& micro) const {
    double t = (static_cast<double>(p) - static_cast<double>(originMin[a])) * static_cast<double>(invCellSize);
    if (!(t == t))
      t = 0.0;
    else if (t < tLow[a])
      t = tLow[a];
    else if (t > tHigh[a])
      t = tHigh[a];
    const uint32_t n = cellCounts[a];
    if (t >= 0.0) {
      const uint32_t q = static_cast<uint32_t>(t);
      macro = static_cast<int32_t>(q / n);
      micro = static_cast<int32_t>(q - static_cast<uint32_t>(macro) * n);
    } else {
      // Cells are half-open [c, c + 1) on both sides of 0: t = -4 with n = 4 starts macro -1 (the
      // cell position lookups find it there), it does not end macro -2.
      uint32_t q = static_cast<uint32_t>(-t);
      if (static_cast<double>(q) == -t) --q;
      const uint32_t d = q / n;
      macro = -static_cast<int32_t>(d) - 1;
      micro = static_cast<int32_t>(n - 1 - (q - d * n));
    }
  }

  KyCoord3DMap* macroCells = nullptr;
  KyArray<KyCoord3D> occupiedCoords;
  KyArray<MacroCell*> freeMacroCells;
  ZanPool* macroCellPool = nullptr;
  KyArray<uint32_t> macroCounts;
  KyArray<uint32_t> macroFirsts;           // first record of each occupied coordinate
  KyArray<MacroCell*> occupiedMacroCells;  // parallel to occupiedCoords
  ParticleRecord* records = nullptr;
  ParticleRecord* sortRecords = nullptr;  // merge space of the same size
  int32_t* recordBuckets = nullptr;       // per record: its previous macro cell, or a mark
  KyArray<KyCoord3D> previousCoords;      // the occupied coordinates of the update before
  KyArray<uint32_t> bucketStarts;
  int32_t recordCapacity = 0;
  KyStructuredArrays* scratch = nullptr;
  double position[3];
  float macroCellSize[3];
  float originMin[3];
  float originMax[3];
  float invCellSize;
  uint32_t cellCounts[3];
  double tLow[3];   // the clamp of t per axis
  double tHigh[3];
  bool bounded = false;
  KyCoord3D firstFullCoord;
  KyCoord3D lastFullCoord;
  bool noFullMacroCell = false;
  KyCoord3D outOfGridCoord;
  Cell outOfGridCell;
  int minParticlesPerThread = 100;
  int minMacroCellsPerThread = 1;
  KyArray<UpdateCellsWorkUnit*> workUnits;
  std::vector<UpdateCellsWorkUnit*>* workUnitHeap = nullptr;
  std::vector<KyPlatform::ThreadPool::WorkUnit*> unitList;  // what the pool runs
  bool cellUserDataCreated = false;
  bool lastUpdateThreaded = false;
};

}  // namespace Ky
