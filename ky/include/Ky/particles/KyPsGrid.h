#pragma once
// The particle grid: sorts the particles of one particle system into cubic cells, keeps the
// occupied cells in index order with each cell's particles consecutive, answers proximity queries
// and owns the collision model whose Ps geometry stands for the whole particle cloud.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "Ky/util/KyHybridArray.h"
#include "KyFoundation/KyBase.h"

struct ZancModel;
struct ZancPs;

namespace Ky {

class KyParticleSystem;
class KyUniverse;

class KY_CORE_API KyPsGrid {
 public:
  struct Cell {
    int32_t particleCount = 0;
    int32_t firstParticle = 0;
    int32_t misplaced = 0;  // reordering cursor: next position of the range not yet holding ours
    int32_t id = 0;
    int32_t index = 0;
    int32_t coords[3] = {0, 0, 0};  // 32767 on every axis for the out-of-grid cell
    Cell* next = nullptr;           // next occupied cell
    KyPsGrid* grid = nullptr;
    int32_t endParticle() const { return firstParticle + particleCount; }
    bool contiguous() const { return misplaced >= endParticle(); }
  };
  using CellList = KyHybridArray<Cell*, 256>;

  // Told when the grid's universe goes: the model leaves the (vanishing) space and the grid
  // forgets the universe.
  class KY_CORE_API UniverseDeleteSubscriber : public KyBase::Subscriber {
   public:
    UniverseDeleteSubscriber(ZancModel* model, KyUniverse** universeSlot) : model(model), universeSlot(universeSlot) {}
    void notify(int event, KyBase* object) override;

   private:
    ZancModel* model;
    KyUniverse** universeSlot;
  };

  virtual ~KyPsGrid();
  KyPsGrid(const KyPsGrid&) = delete;
  // Grids alive in the process: with none, no pair of any space involves particles.
  static int32_t _liveGridCount();
  KyPsGrid& operator=(const KyPsGrid&) = delete;

  // Moves the model into the universe's broad-phase space (out of the previous one's).
  virtual void setUniverse(KyUniverse* universe);

 protected:
  virtual void setParticleSystem(KyParticleSystem* particleSystem, bool allocate);

 public:
  virtual void setParticleSystem(KyParticleSystem* particleSystem);
  virtual void setReorderParticles(bool reorder) { reorderParticles = reorder; }
  virtual bool getReorderParticles() const { return reorderParticles; }
  virtual int32_t getMaxCellCount() const { return cellCount; }
  // Occupancy report at TRACE level.
  virtual void printStats() const;

  virtual int32_t computeCellIndex(int32_t i, int32_t j, int32_t k) const = 0;
  virtual int32_t computeCellIndex(const float position[3]) const = 0;
  virtual void computeCellIndices(const float position[3], int32_t& i, int32_t& j, int32_t& k) const = 0;
  // One uninitialised block of bytesPerCell per cell; false when the block exists already.
  virtual bool createCellUserData(uint32_t bytesPerCell);
  virtual Cell* getCellAtPos(const float position[3]) = 0;
  virtual void getCellPos(const Cell* cell, float out[3]) const = 0;
  virtual void getCellPos(const int32_t coords[3], float out[3]) const = 0;
  virtual void getCellPos(int32_t index, float out[3]) const = 0;
  virtual void setGridPosition(const double position[3]) = 0;
  virtual void getGridPosition(double out[3]) const = 0;

  // Append the occupied cells overlapping a box (never clearing the list).
  virtual void getProximityCell(const float min[3], const float max[3], CellList& cells) const;
  virtual void getProximityCell(const float position[3], float radius, CellList& cells) const;
  // Around a cell's centre with half size radius + the cell size.
  virtual void getProximityCell(const Cell* cell, float radius, CellList& cells) const;
  virtual Cell* getOutOfGridCell() { return cells ? &cells[outOfGridCellIndex] : nullptr; }
  // The particles beyond the grid box, in one range after the cells' since the last update, or
  // null without any. They meet parts, not other particles.
  Cell* getOutOfGridParticles() const {
    // The grid's own out-of-grid cell: the hashed grid keeps it outside the cell array.
    Cell* out = const_cast<KyPsGrid*>(this)->getOutOfGridCell();
    return out && out->particleCount > 0 ? out : nullptr;
  }

  void setContactTolerance(double tolerance);
  double getContactTolerance() const;
  void getGridBBox(float min[3], float max[3]) const;
  // The particle box of the last update; false (and an inverted box) with no occupied cell.
  bool getBBox(float min[3], float max[3]) const;
  // The box of the particles beyond the grid box at the last update, grown by a cell; false
  // without any. The model's box takes it in.
  bool getOutOfGridBBox(float min[3], float max[3]) const;

  KyUniverse* getUniverse() const { return universe; }
  KyParticleSystem* getParticleSystem() const { return particleSystem; }
  Cell* getFirstCell() const { return firstCell; }
  const CellList& getOccupiedCellList() const { return occupiedCells; }
  void resetOccupiedCellList() { occupiedCells.clear(); }
  float getCellSize() const { return cellSize; }
  // The largest radius of the live particles at the last update (0 without radii): how far past
  // a cell the pair routines must seek grains wider than a cell.
  float getLargestParticleRadius() const { return largestRadius; }
  bool getUpdated() const { return updated; }
  void setUpdated(bool value) { updated = value; }
  ZancPs* getZancGeometry() const { return geometry; }
  ZancModel* getZancModel() const { return model; }
  void* getCellUserData() const { return cellUserData; }
  uint32_t getCellUserDataSize() const { return cellUserDataSize; }
  Cell* getCell(int32_t index) const { return &cells[index]; }
  void updateCells(bool force) {
    if (updated && !force) return;
    updateCellsImpl();
    updated = true;
  }

 protected:
  KyPsGrid();
  void setCellSize(float size) { cellSize = size; }
  virtual void updateCellsImpl();
  virtual void computeAllCellIndices(int32_t* out) const = 0;
  // How far the model's box reaches past the centres of the outer occupied cells: a cell and a
  // half, or half a cell and the largest radius when the particles are wider than a cell.
  float particleBoxMargin() const;
  // The largest radius of the live particles (0 without radii), read from them.
  float largestParticleRadius() const;
  // Reads it for this update: the boxes and the pair routines use the figure kept.
  void measureLargestParticleRadius() { largestRadius = largestParticleRadius(); }
  // The box of the particles beyond the grid, grown by a cell or the largest radius.
  void measureOutOfGridBox();

  float gridMin[3];
  float gridMax[3];
  bool reorderParticles = true;
  Cell* cells = nullptr;
  Cell* firstCell = nullptr;
  int32_t cellCount = 0;
  KyParticleSystem* particleSystem = nullptr;
  float cellSize = 0.0f;
  float largestRadius = 0.0f;
  bool updated = false;
  int32_t* cycleBuffer = nullptr;
  int32_t cycleLength = 0;
  ZancPs* geometry = nullptr;
  ZancModel* model = nullptr;
  int32_t outOfGridCellIndex = 0;
  float outOfGridMin[3] = {0.0f, 0.0f, 0.0f};
  float outOfGridMax[3] = {0.0f, 0.0f, 0.0f};
  int32_t occupiedMin[3] = {0, 0, 0};
  int32_t occupiedMax[3] = {0, 0, 0};
  CellList occupiedCells;
  void* cellUserData = nullptr;
  uint32_t cellUserDataSize = 0;
  KyUniverse* universe = nullptr;
  UniverseDeleteSubscriber* universeSubscriber = nullptr;

 private:
  void createZancModel();
  void registerInternal();
  void setEmptyBox();
  void reorder(const int32_t* cellOf);
};

}  // namespace Ky
