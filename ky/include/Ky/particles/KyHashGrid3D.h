#pragma once
// A sparse, unbounded lattice of cubic micro cells grouped into equal macro cells that exist
// only where asked for. Each macro cell holds named data arrays, one element per lattice vertex
// or per micro cell. Vertices on a macro cell's faces are stored in every macro cell touching
// them; boundary writes and the synchronisation of new macro cells keep those copies equal.
// One saved state can be taken and restored. No locks: creating, erasing and registering must
// not overlap any other use of the grid.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Ky/constraints/KyCoord3D.h"
#include "Ky/KyCoreExport.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyArray.h"

namespace Ky {

class KY_CORE_API KyHashGrid3D {
 public:
  typedef KyMath::Vector3T<double> Vector3;
  class MacroCell;
  class MicroCell;
  class WriteTechnique;

  // Three signed integers: a vertex direction from a micro cell's centre, or a macro cell step.
  struct Vector3Int {
    int32_t v[3];
    int32_t operator[](int i) const { return v[i]; }
    int32_t& operator[](int i) { return v[i]; }
  };
  // Entry v points from a micro cell's centre towards its vertex v (components -1 or +1).
  static const Vector3Int kVertexDirections[8];

  // One named array of a macro cell: `size` elements of `stride` bytes each.
  class KY_CORE_API DataArray {
   public:
    // Fills every element with the initial value, or with zero bytes when it is null.
    DataArray(size_t stride, size_t size, const void* initialValue);
    DataArray(const DataArray& other);
    DataArray(DataArray&& other) noexcept;
    // Deep; reuses the buffer when stride and size already match.
    DataArray& operator=(const DataArray& other);
    DataArray& operator=(DataArray&& other) noexcept;
    ~DataArray();

    uint8_t* getData() { return m_data; }
    const uint8_t* getData() const { return m_data; }
    size_t getStride() const { return m_stride; }
    size_t getSize() const { return m_size; }
    uint8_t* getElement(size_t e) { return m_data + e * m_stride; }
    const uint8_t* getElement(size_t e) const { return m_data + e * m_stride; }

    // Copies stride * size bytes from `data`, or zero-fills when it is null.
    void setAllData(size_t stride, size_t size, const void* data);
    // Copies `value` into every element.
    void reset(size_t stride, const void* value);

   private:
    uint8_t* m_data;
    size_t m_stride;
    size_t m_size;
  };

  class KY_CORE_API MicroCell {
   public:
    // Vertex ids: bit value 1 is +x, 2 is +y, 4 is +z.
    enum eVertexID : uint32_t {
      kVertex000 = 0,
      kVertex100 = 1,
      kVertex010 = 2,
      kVertex110 = 3,
      kVertex001 = 4,
      kVertex101 = 5,
      kVertex011 = 6,
      kVertex111 = 7,
    };
    static const uint32_t sVertexIDAxisBit[3];

    MicroCell();
    MicroCell(const MicroCell&) = default;
    MicroCell& operator=(const MicroCell&) = default;

    MacroCell* getParent() const { return m_parent; }
    KyHashGrid3D* getRoot() const;
    uint32_t getCellIndex() const { return m_cellIndex; }
    void getCellCoord(uint32_t& i, uint32_t& j, uint32_t& k) const {
      i = m_coord[0];
      j = m_coord[1];
      k = m_coord[2];
    }
    const uint32_t* getCellCoord() const { return m_coord; }
    // Global micro coordinates: macro coordinate * n + (i, j, k).
    KyCoord3D getCellCoordGlobal() const;
    double getCellSize() const;
    bool isBoundary() const { return m_boundary; }
    Vector3 getOrigin() const;
    Vector3 getVertexPosition(uint32_t vertexID) const;
    Vector3 getVertexOffset(uint32_t vertexID) const;
    uint32_t getVertexIndex(uint32_t vertexID) const { return m_vertexIndices[vertexID]; }
    // Room for 26 / 7 entries respectively.
    void getAdjacentMicroCells(MicroCell** list, uint32_t& count) const;
    void getAdjacentMacroCells(uint32_t vertexID, MacroCell** list, uint32_t& count) const;

   private:
    friend class MacroCell;
    MacroCell* m_parent;
    uint32_t m_vertexIndices[8];
    uint32_t m_coord[3];
    uint32_t m_cellIndex;
    bool m_boundary;
  };

  class KY_CORE_API MacroCell {
   public:
    // Needs at least two micro cells per axis; the box stays inverted until placed.
    MacroCell(KyHashGrid3D* grid, const uint32_t numCells[3], double microCellSize);
    MacroCell(const MacroCell& other);
    // Keeps this cell's grid link and vertex owner table.
    MacroCell& operator=(const MacroCell& other);
    ~MacroCell();

    const KyCoord3D& getCoord() const { return m_coord; }
    const uint32_t* _getNumCells() const { return m_numCells; }
    const Vector3& getOrigin() const { return m_boxMin; }
    void getBBox(Vector3& boxMin, Vector3& boxMax) const {
      boxMin = m_boxMin;
      boxMax = m_boxMax;
    }
    KyHashGrid3D* getRoot() const { return m_grid; }
    double getMicroCellSize() const { return m_microCellSize; }
    uint32_t getMicroCellCount() const { return m_numCells[0] * m_numCells[1] * m_numCells[2]; }
    void getMicroCellCount(uint32_t& nx, uint32_t& ny, uint32_t& nz) const {
      nx = m_numCells[0];
      ny = m_numCells[1];
      nz = m_numCells[2];
    }
    uint32_t getVerticesCount() const { return m_numVertices[0] * m_numVertices[1] * m_numVertices[2]; }
    const uint32_t* getNumVertices() const { return m_numVertices; }

    MicroCell* getMicroCell(uint32_t i, uint32_t j, uint32_t k) { return &m_microCells[computeMicroCellIndex(i, j, k)]; }
    const MicroCell* getMicroCell(uint32_t i, uint32_t j, uint32_t k) const {
      return &m_microCells[computeMicroCellIndex(i, j, k)];
    }
    MicroCell* getMicroCell(uint32_t index) { return &m_microCells[index]; }
    const MicroCell* getMicroCell(uint32_t index) const { return &m_microCells[index]; }
    // The position must lie in this macro cell; nothing is clamped.
    MicroCell* getMicroCell(const Vector3& position);
    // Appends the micro cells that meet the box (i outermost, then j, then k).
    void getMicroCells(const Vector3& boxMin, const Vector3& boxMax, KyArray<MicroCell*>& list);
    uint32_t getMicroCellCount(const Vector3& boxMin, const Vector3& boxMax) const;
    Vector3 getMicroCellOrigin(const MicroCell& cell) const;

    KyCoord3D computeMicroCellCoordGlobal(const MicroCell& cell) const;
    KyCoord3D computeMicroCellCoord(const MicroCell& cell) const;
    KyCoord3D computeMicroCellCoord(uint32_t index) const;
    KyCoord3D computeMicroCellCoord(const Vector3& position) const;
    uint32_t computeMicroCellIndex(uint32_t i, uint32_t j, uint32_t k) const {
      return (k * m_numCells[1] + j) * m_numCells[0] + i;
    }
    // The index step of a signed cell offset.
    int32_t _computeMicroCellIndexOffset(int32_t dx, int32_t dy, int32_t dz) const {
      return (dz * static_cast<int32_t>(m_numCells[1]) + dy) * static_cast<int32_t>(m_numCells[0]) + dx;
    }
    uint32_t computeVertexIndex(uint32_t a, uint32_t b, uint32_t d) const {
      return (d * m_numVertices[1] + b) * m_numVertices[0] + a;
    }
    KyCoord3D computeVertexCoord(uint32_t vertexIndex) const;

    uint32_t getVertexDataArrayCount() const { return static_cast<uint32_t>(m_vertexData.size()); }
    DataArray& getVertexDataArray(uint32_t id) { return m_vertexData[id]; }
    const DataArray& getVertexDataArray(uint32_t id) const { return m_vertexData[id]; }
    uint32_t getCellDataArrayCount() const { return static_cast<uint32_t>(m_cellData.size()); }
    DataArray& getCellDataArray(uint32_t id) { return m_cellData[id]; }
    const DataArray& getCellDataArray(uint32_t id) const { return m_cellData[id]; }

    void getSingleVertexData(uint32_t vertexIndex, uint32_t dataID, size_t stride, void* out) const;
    // Writes, then copies the value into every existing neighbour holding the vertex.
    void setSingleVertexData(uint32_t vertexIndex, uint32_t dataID, size_t stride, const void* in);

    void setTag(int32_t tag) { m_tag = tag; }
    int32_t getTag() const { return m_tag; }

    // The boundary micro cell owning a face vertex and the vertex's id in it; null cell for
    // inner vertices.
    struct VertexOwner {
      MicroCell* cell;
      uint32_t vertexID;
    };
    const VertexOwner& getVertexOwner(uint32_t vertexIndex) const { return m_vertexOwners[vertexIndex]; }

    // Internal: the grid places, registers and resets its cells through these.
    uint32_t _createVertexDataArray(size_t stride, const void* initialValue);
    uint32_t _createCellDataArray(size_t stride, const void* initialValue);
    void _resetVertexDataArray(uint32_t dataID, size_t stride, const void* value);
    void _resetCellDataArray(uint32_t dataID, size_t stride, const void* value);
    void _place(const KyCoord3D& coord, const Vector3& center);

   private:
    void _relinkMicroCells();

    KyHashGrid3D* m_grid;
    KyCoord3D m_coord;
    Vector3 m_boxMin;
    Vector3 m_boxMax;
    KyArray<MicroCell> m_microCells;
    KyArray<VertexOwner> m_vertexOwners;
    double m_microCellSize;
    uint32_t m_numCells[3];
    uint32_t m_numVertices[3];
    KyArray<DataArray> m_vertexData;
    KyArray<DataArray> m_cellData;
    int32_t m_tag;
  };

  // Walks micro cells across macro cell borders.
  class KY_CORE_API MicroCellIterator {
   public:
    MicroCellIterator() : m_cell(nullptr) {}
    explicit MicroCellIterator(MicroCell* cell) : m_cell(cell) {}
    MicroCellIterator(const MicroCellIterator&) = default;
    MicroCellIterator& operator=(const MicroCellIterator&) = default;
    MicroCell& operator*() const { return *m_cell; }
    MicroCell* operator->() const { return m_cell; }
    MicroCell* getCell() const { return m_cell; }
    // The micro cell at that offset (each of -1, 0, 1), or null when its macro cell is absent.
    MicroCell* get(int32_t dx, int32_t dy, int32_t dz) const;
    // Moves to get()'s result and returns true, or returns false and stays.
    bool step(int32_t dx, int32_t dy, int32_t dz);

   private:
    MicroCell* m_cell;
  };

  // How a vertex write reaches storage: plain, or plain then copied into the neighbours.
  class KY_CORE_API WriteTechnique {
   public:
    virtual ~WriteTechnique() {}
    virtual void write(const MicroCell& cell, uint32_t vertexID, DataArray& array, uint32_t dataID, const void* source,
                       size_t stride) const = 0;
  };
  class KY_CORE_API WriteTechniqueNormal : public WriteTechnique {
   public:
    void write(const MicroCell& cell, uint32_t vertexID, DataArray& array, uint32_t dataID, const void* source,
               size_t stride) const override;
  };
  class KY_CORE_API WriteTechniqueBoundary : public WriteTechniqueNormal {
   public:
    void write(const MicroCell& cell, uint32_t vertexID, DataArray& array, uint32_t dataID, const void* source,
               size_t stride) const override;
  };

  class KY_CORE_API VertexDataAccessor {
   public:
    VertexDataAccessor() : m_technique(nullptr), m_cell(nullptr), m_array(nullptr), m_dataID(0) {}
    // Binds the micro cell's macro cell's array; boundary cells write through the boundary
    // technique.
    void configure(MicroCell* cell, uint32_t dataID);
    void read(uint32_t vertexID, size_t stride, void* out) const;
    void write(uint32_t vertexID, size_t stride, const void* in);
    MicroCell* getCell() const { return m_cell; }
    uint32_t getDataID() const { return m_dataID; }

    static const WriteTechniqueNormal mNormalWriteTechnique;
    static const WriteTechniqueBoundary mBoundaryWriteTechnique;

   private:
    const WriteTechnique* m_technique;
    MicroCell* m_cell;
    DataArray* m_array;
    uint32_t m_dataID;
  };

  class KY_CORE_API CellDataAccessor {
   public:
    CellDataAccessor() : m_cell(nullptr), m_array(nullptr), m_dataID(0) {}
    void configure(MicroCell* cell, uint32_t dataID);
    void read(size_t stride, void* out) const;
    // Cell writes never propagate.
    void write(size_t stride, const void* in);
    MicroCell* getCell() const { return m_cell; }
    uint32_t getDataID() const { return m_dataID; }

   private:
    MicroCell* m_cell;
    DataArray* m_array;
    uint32_t m_dataID;
  };

  // Centre of macro cell (0, 0, 0), micro cells per macro cell per axis (each at least 2),
  // micro-cell edge length, and how many erased macro cells are kept for reuse (made at once).
  KyHashGrid3D(const Vector3& center, const uint32_t numMicroCells[3], double microCellSize, uint32_t poolCapacity);
  virtual ~KyHashGrid3D();
  KyHashGrid3D(const KyHashGrid3D&) = delete;
  KyHashGrid3D& operator=(const KyHashGrid3D&) = delete;

  const Vector3& getCenter() const { return m_center; }
  // Minimum corner of macro cell (0, 0, 0).
  const Vector3& getOrigin() const { return m_origin; }
  double getMicroCellSize() const { return m_microCellSize; }
  void getNumMicroCellsPerMacroCell(uint32_t& nx, uint32_t& ny, uint32_t& nz) const {
    nx = m_numMicroCells[0];
    ny = m_numMicroCells[1];
    nz = m_numMicroCells[2];
  }
  const Vector3& getMacroCellExtent() const { return m_macroExtent; }
  uint32_t getPoolCapacity() const { return m_poolCapacity; }
  uint32_t getPooledMacroCellCount() const { return static_cast<uint32_t>(m_pool.size()); }
  uint32_t getMacroCellCount() const { return static_cast<uint32_t>(m_macroCells->size()); }

  KyCoord3D computeMacroCellCoord(const Vector3& position) const;
  KyCoord3D computeMicroCellCoordGlobal(const Vector3& position) const;

  MacroCell* getMacroCell(const KyCoord3D& coord) const;
  MacroCell* getMacroCell(const Vector3& position) const;
  MicroCell* getMicroCell(const Vector3& position) const;
  MicroCell* getMicroCell(const KyCoord3D& globalCoord) const;
  MacroCell* getOrCreateMacroCell(const KyCoord3D& coord);
  MicroCell* getOrCreateMicroCell(const KyCoord3D& globalCoord);
  // False when absent; else the cell goes to the pool (or is deleted when the pool is full).
  bool eraseMacroCell(const KyCoord3D& coord);

  // Box queries append, x outermost, then y, then z over macro coordinates.
  void getMacroCells(const Vector3& boxMin, const Vector3& boxMax, KyArray<MacroCell*>& list) const;
  void getMicroCells(const Vector3& boxMin, const Vector3& boxMax, KyArray<MicroCell*>& list) const;
  uint32_t getMicroCellCount(const Vector3& boxMin, const Vector3& boxMax) const;
  // All live macro cells, or those whose tag AND mask is not 0; appended in map order.
  void getMacroCells(KyArray<MacroCell*>& list) const;
  void getMacroCells(int32_t tagMask, KyArray<MacroCell*>& list) const;
  // Room for 26.
  void getAdjacentMicroCells(const MicroCell& cell, MicroCell** list, uint32_t& count) const;
  // The existing macro cells holding a copy of the vertex; room for 7.
  void getAdjacentMacroCells(const MicroCell& cell, uint32_t vertexID, MacroCell** list, uint32_t& count) const;

  uint32_t getVertexDataArrayCount() const { return static_cast<uint32_t>(m_vertexStrides.size()); }
  uint32_t getCellDataArrayCount() const { return static_cast<uint32_t>(m_cellStrides.size()); }
  // 0 for an id out of range.
  size_t getVertexDataArrayStride(uint32_t id) const;
  size_t getCellDataArrayStride(uint32_t id) const;
  const std::string& getVertexDataArrayName(uint32_t id) const { return m_vertexNames[id]; }
  const std::string& getCellDataArrayName(uint32_t id) const { return m_cellNames[id]; }
  bool getVertexDataArrayID(const std::string& name, uint32_t& id) const;
  bool getCellDataArrayID(const std::string& name, uint32_t& id) const;

  // Register an array in every macro cell present and to come; ids count from 0 per kind.
  // A null initial value stands for zero bytes.
  uint32_t _createVertexDataArray(size_t stride, const void* initialValue, const std::string& name);
  uint32_t _createCellDataArray(size_t stride, const void* initialValue, const std::string& name);

  // Copies the vertex's present value in that array into every existing neighbour holding it.
  void _notifyWriteAccess(const MicroCell& cell, uint32_t vertexID, uint32_t dataID);

  // One saved state: a private copy of every live macro cell. Restoring copies saved cells back
  // and resets live cells the save did not hold; it leaves the saved state in place.
  void saveState();
  void restoreState();
  bool hasSavedState() const { return m_savedCells != nullptr; }

 private:
  KyHashGrid3D();

  MacroCell* _createMacroCell();
  MacroCell* _createMacroCell(const KyCoord3D& coord);
  MacroCell* _retrieveMacroCell(const KyCoord3D& coord);
  void _resetMacroCell(MacroCell& cell) const;
  // The vertex and cell arrays register alike; kind picks the lists.
  enum DataKind { kVertexData, kCellData };
  uint32_t _createDataArray(size_t stride, const void* initialValue, const std::string& name, DataKind kind);
  void _deleteAllCells(KyCoord3DMap& map);
  void _splitGlobalCoord(const KyCoord3D& globalCoord, KyCoord3D& macro, uint32_t local[3]) const;
  // Offsets towards the neighbours that hold a copy of the vertex; returns their number.
  uint32_t _computeVertexNeighborOffsets(const MicroCell& cell, uint32_t vertexID, Vector3Int offsets[7]) const;

  void _syncMacroCell(MacroCell& cell);
  void _syncWithFaceNeighbor(MacroCell& cell, const MacroCell& neighbor, const Vector3Int& direction);
  void _syncWithEdgeNeighbor(MacroCell& cell, const MacroCell& neighbor, const Vector3Int& direction);
  void _syncWithCornerNeighbor(MacroCell& cell, const MacroCell& neighbor, const Vector3Int& direction);
  void _copyVertexData(MacroCell& cell, uint32_t to, const MacroCell& neighbor, uint32_t from);

  KyCoord3DMap* m_macroCells;
  KyCoord3DMap* m_savedCells;
  Vector3 m_center;
  Vector3 m_origin;
  Vector3 m_originMax;
  Vector3 m_macroExtent;
  uint32_t m_numVertices[3];
  uint32_t m_numMicroCells[3];
  double m_microCellSize;
  uint32_t m_poolCapacity;
  KyArray<MacroCell*> m_pool;
  KyArray<size_t> m_vertexStrides;
  KyArray<uint8_t*> m_vertexInitValues;
  KyArray<std::string> m_vertexNames;
  KyArray<size_t> m_cellStrides;
  KyArray<uint8_t*> m_cellInitValues;
  KyArray<std::string> m_cellNames;
};

}  // namespace Ky
