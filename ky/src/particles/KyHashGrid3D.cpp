/*
 * Stores per-vertex and per-cell data in a sparse 3D grid: a map from integer coordinates to macro
 * cells, each a dense block of micro cells with its own data arrays. Neighbouring macro cells hold
 * separate copies of the vertices they share, kept equal in two ways: a boundary write is passed
 * on to present neighbours, and a new macro cell pulls shared values from those it finds. Arrays
 * are registered on the grid, which adds one with the same id to live and pooled cells. Erased
 * cells refill a bounded pool, and saveState keeps deep copies for restoreState.
 */
#include "Ky/particles/KyHashGrid3D.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"

namespace Ky {

namespace {

// The stored macro-cell box is the ideal one shrunk by this on every side, so that a position
// on a shared face belongs to one macro cell only.
constexpr double kBoxShrink = 1e-7;

// Zero bytes give null, so an empty DataArray has no buffer and m_data is tested before use. A
// failed allocation throws, so null does not stand for lack of memory.
uint8_t* allocateBytes(size_t bytes) {
  if (bytes == 0) return nullptr;
  void* memory = KyMemory::create(bytes);
  if (!memory) throw std::bad_alloc();
  return static_cast<uint8_t*>(memory);
}

void freeBytes(uint8_t* data) {
  if (data) KyMemory::destroy(data);
}

// Bits 0, 1 and 2 of a vertex id give its side along x, y and z: id 5 is binary 101, the far
// corner in x and z and the near one in y.
uint32_t vertexBit(uint32_t vertexID, int axis) { return (vertexID >> axis) & 1u; }

// Local coordinate of a neighbour cell that left the macro cell by one step.
int32_t wrapLocal(int32_t v, int32_t n) {
  // Meant for a single step out: with n = 8, -1 becomes 7 and 8 becomes 0.
  if (v < 0) return n - ((-v) % n);
  if (v >= n) return v % n;
  return v;
}

}  // namespace

// Entry v points from a micro cell's centre towards its vertex v, in the bit order of vertexBit:
// -1 for a clear bit, +1 for a set one. _computeVertexNeighborOffsets relies on this match.
const KyHashGrid3D::Vector3Int KyHashGrid3D::kVertexDirections[8] = {
    {{-1, -1, -1}}, {{+1, -1, -1}}, {{-1, +1, -1}}, {{+1, +1, -1}},
    {{-1, -1, +1}}, {{+1, -1, +1}}, {{-1, +1, +1}}, {{+1, +1, +1}},
};

// Masks that flip one axis of a vertex id, used by _notifyWriteAccess to find the matching corner
// across a shared face.
const uint32_t KyHashGrid3D::MicroCell::sVertexIDAxisBit[3] = {1, 2, 4};

const KyHashGrid3D::WriteTechniqueNormal KyHashGrid3D::VertexDataAccessor::mNormalWriteTechnique;
const KyHashGrid3D::WriteTechniqueBoundary KyHashGrid3D::VertexDataAccessor::mBoundaryWriteTechnique;

// ---------------------------------------------------------------------------------------------
// DataArray

KyHashGrid3D::DataArray::DataArray(size_t stride, size_t size, const void* initialValue)
    : m_data(allocateBytes(stride * size)), m_stride(stride), m_size(size) {
  if (!m_data) return;
  if (initialValue) {
    for (size_t e = 0; e < m_size; ++e) std::memcpy(getElement(e), initialValue, m_stride);
  } else {
    std::memset(m_data, 0, m_stride * m_size);
  }
}

KyHashGrid3D::DataArray::DataArray(const DataArray& other)
    : m_data(allocateBytes(other.m_stride * other.m_size)), m_stride(other.m_stride), m_size(other.m_size) {
  if (m_data) std::memcpy(m_data, other.m_data, m_stride * m_size);
}

KyHashGrid3D::DataArray::DataArray(DataArray&& other) noexcept
    : m_data(other.m_data), m_stride(other.m_stride), m_size(other.m_size) {
  // The source must drop the pointer, or both destructors would free the same buffer.
  other.m_data = nullptr;
  other.m_size = 0;
}

KyHashGrid3D::DataArray& KyHashGrid3D::DataArray::operator=(const DataArray& other) {
  if (this == &other) return *this;
  // Equal shape reuses the buffer. Both values are compared, not their product: 6 elements of 4
  // bytes and 3 of 8 both take 24 bytes but are laid out differently.
  if (m_stride != other.m_stride || m_size != other.m_size) {
    // Allocated before the old buffer is freed, so that a throw here leaves this array unchanged.
    uint8_t* data = allocateBytes(other.m_stride * other.m_size);
    freeBytes(m_data);
    m_data = data;
    m_stride = other.m_stride;
    m_size = other.m_size;
  }
  if (m_data) std::memcpy(m_data, other.m_data, m_stride * m_size);
  return *this;
}

KyHashGrid3D::DataArray& KyHashGrid3D::DataArray::operator=(DataArray&& other) noexcept {
  if (this == &other) return *this;
  freeBytes(m_data);
  m_data = other.m_data;
  m_stride = other.m_stride;
  m_size = other.m_size;
  other.m_data = nullptr;
  other.m_size = 0;
  return *this;
}

KyHashGrid3D::DataArray::~DataArray() { freeBytes(m_data); }

void KyHashGrid3D::DataArray::setAllData(size_t stride, size_t size, const void* data) {
  KY_ASSERT(stride == m_stride, "KyHashGrid3D::DataArray::setAllData: stride of given data has the wrong size.\n");
  KY_ASSERT(size == m_size, "KyHashGrid3D::DataArray::setAllData: size of given data is wrong.\n");
  // A host handler may return: never copy past the buffer.
  if (stride != m_stride || size != m_size || !m_data) return;
  if (data) {
    std::memcpy(m_data, data, m_stride * m_size);
  } else {
    std::memset(m_data, 0, m_stride * m_size);
  }
}

// Unlike in setAllData, value is a single element that is copied into every slot; null means zero
// bytes.
void KyHashGrid3D::DataArray::reset(size_t stride, const void* value) {
  KY_ASSERT(stride == m_stride, "KyHashGrid3D::DataArray::reset: stride of given data has the wrong size.\n");
  if (stride != m_stride || !m_data) return;
  if (!value) {
    std::memset(m_data, 0, m_stride * m_size);
    return;
  }
  for (size_t e = 0; e < m_size; ++e) std::memcpy(getElement(e), value, m_stride);
}

// ---------------------------------------------------------------------------------------------
// MicroCell

KyHashGrid3D::MicroCell::MicroCell()
    : m_parent(nullptr), m_vertexIndices{0, 0, 0, 0, 0, 0, 0, 0}, m_coord{0, 0, 0}, m_cellIndex(0), m_boundary(false) {}

// A micro cell stores only local indices, a boundary flag and its parent, and gets sizes and
// positions through the parent. m_parent must therefore be set before these calls.
KyHashGrid3D* KyHashGrid3D::MicroCell::getRoot() const { return m_parent->getRoot(); }

KyCoord3D KyHashGrid3D::MicroCell::getCellCoordGlobal() const { return m_parent->computeMicroCellCoordGlobal(*this); }

double KyHashGrid3D::MicroCell::getCellSize() const { return m_parent->getMicroCellSize(); }

KyHashGrid3D::Vector3 KyHashGrid3D::MicroCell::getOrigin() const { return m_parent->getMicroCellOrigin(*this); }

KyHashGrid3D::Vector3 KyHashGrid3D::MicroCell::getVertexPosition(uint32_t vertexID) const {
  return getOrigin() + getVertexOffset(vertexID);
}

KyHashGrid3D::Vector3 KyHashGrid3D::MicroCell::getVertexOffset(uint32_t vertexID) const {
  const double h = getCellSize();
  return Vector3(h * vertexBit(vertexID, 0), h * vertexBit(vertexID, 1), h * vertexBit(vertexID, 2));
}

void KyHashGrid3D::MicroCell::getAdjacentMicroCells(MicroCell** list, uint32_t& count) const {
  getRoot()->getAdjacentMicroCells(*this, list, count);
}

// list needs room for up to 7 pointers: the other macro cells that can meet at one vertex.
void KyHashGrid3D::MicroCell::getAdjacentMacroCells(uint32_t vertexID, MacroCell** list, uint32_t& count) const {
  getRoot()->getAdjacentMacroCells(*this, vertexID, list, count);
}

// ---------------------------------------------------------------------------------------------
// MacroCell

KyHashGrid3D::MacroCell::MacroCell(KyHashGrid3D* grid, const uint32_t numCells[3], double microCellSize)
    : m_grid(grid),
      m_boxMin(DBL_MAX, DBL_MAX, DBL_MAX),
      m_boxMax(-DBL_MAX, -DBL_MAX, -DBL_MAX),
      m_microCellSize(microCellSize),
      m_numCells{numCells[0], numCells[1], numCells[2]},
      m_numVertices{numCells[0] + 1, numCells[1] + 1, numCells[2] + 1},
      m_tag(0) {
  KY_ASSERT(numCells[0] >= 2 && numCells[1] >= 2 && numCells[2] >= 2,
            "MacroCell::_init: at least two cells per axis required.\n");
  const uint32_t nx = m_numCells[0];
  const uint32_t ny = m_numCells[1];
  const uint32_t nz = m_numCells[2];

  m_microCells.resize(static_cast<size_t>(nx) * ny * nz);
  for (uint32_t i = 0; i < nx; ++i) {
    for (uint32_t j = 0; j < ny; ++j) {
      for (uint32_t k = 0; k < nz; ++k) {
        const uint32_t index = computeMicroCellIndex(i, j, k);
        MicroCell& cell = m_microCells[index];
        cell.m_parent = this;
        cell.m_coord[0] = i;
        cell.m_coord[1] = j;
        cell.m_coord[2] = k;
        cell.m_cellIndex = index;
        // A boundary cell touches a face of the block, so its neighbours may lie in another macro
        // cell and its writes may have to be copied there. Cells without the flag skip both steps.
        cell.m_boundary = i == 0 || j == 0 || k == 0 || i == nx - 1 || j == ny - 1 || k == nz - 1;
        for (uint32_t v = 0; v < 8; ++v) {
          // Vertices are shared inside the block: the one at (i + 1, j, k) is vertex 1 of this
          // cell and vertex 0 of the next one in x, so both use the same element.
          cell.m_vertexIndices[v] = computeVertexIndex(i + vertexBit(v, 0), j + vertexBit(v, 1), k + vertexBit(v, 2));
        }
      }
    }
  }

  // Every face vertex gets one boundary micro cell that writes through to the neighbours.
  m_vertexOwners.resize(getVerticesCount(), VertexOwner{nullptr, 0});
  // Covers the three low faces, leaving out vertices at the far end of an axis. The micro cell
  // with the same coordinates has the vertex as its corner 0.
  for (uint32_t d = 0; d < nz; ++d) {
    for (uint32_t b = 0; b < ny; ++b) {
      for (uint32_t a = 0; a < nx; ++a) {
        if (a == 0 || b == 0 || d == 0) {
          m_vertexOwners[computeVertexIndex(a, b, d)] = VertexOwner{getMicroCell(a, b, d), 0};
        }
      }
    }
  }
  // Covers the three high faces, one for each q. Vertices on their common edges are visited more
  // than once and get the same owner each time.
  for (int q = 0; q < 3; ++q) {
    const int p = (q + 1) % 3;
    const int r = (q + 2) % 3;
    for (uint32_t s = 0; s < m_numVertices[p]; ++s) {
      for (uint32_t t = 0; t < m_numVertices[r]; ++t) {
        uint32_t c[3];
        c[q] = m_numCells[q];
        c[p] = s;
        c[r] = t;
        uint32_t f[3];
        // f is 1 on each axis where the vertex is at the far end, since no micro cell starts there
        // and the last one has to be used. With 8 cells per axis, vertex (8, 3, 8) gives f = (1,
        // 0, 1), so its owner is micro cell (7, 3, 7) with vertex id 1 + 4 = 5.
        for (int axis = 0; axis < 3; ++axis) f[axis] = c[axis] == m_numCells[axis] ? 1u : 0u;
        m_vertexOwners[computeVertexIndex(c[0], c[1], c[2])] =
            VertexOwner{getMicroCell(c[0] - f[0], c[1] - f[1], c[2] - f[2]), f[0] + 2 * f[1] + 4 * f[2]};
      }
    }
  }
}

KyHashGrid3D::MacroCell::MacroCell(const MacroCell& other)
    : m_grid(other.m_grid),
      m_coord(other.m_coord),
      m_boxMin(other.m_boxMin),
      m_boxMax(other.m_boxMax),
      m_microCells(other.m_microCells),
      m_vertexOwners(other.m_vertexOwners),
      m_microCellSize(other.m_microCellSize),
      m_numCells{other.m_numCells[0], other.m_numCells[1], other.m_numCells[2]},
      m_numVertices{other.m_numVertices[0], other.m_numVertices[1], other.m_numVertices[2]},
      m_vertexData(other.m_vertexData),
      m_cellData(other.m_cellData),
      m_tag(other.m_tag) {
  // The copied micro cells and owners still point into other. Parents are set to this cell, then
  // each owner is found again by its cell index, which is the same in both arrays.
  _relinkMicroCells();
  for (VertexOwner& owner : m_vertexOwners) {
    if (owner.cell) owner.cell = &m_microCells[owner.cell->m_cellIndex];
  }
}

KyHashGrid3D::MacroCell& KyHashGrid3D::MacroCell::operator=(const MacroCell& other) {
  if (this == &other) return *this;
  m_coord = other.m_coord;
  m_boxMin = other.m_boxMin;
  m_boxMax = other.m_boxMax;
  m_microCells = other.m_microCells;
  // The assignment brings over parent pointers to other, so they have to be set back to this cell.
  _relinkMicroCells();
  m_microCellSize = other.m_microCellSize;
  for (int axis = 0; axis < 3; ++axis) {
    m_numCells[axis] = other.m_numCells[axis];
    m_numVertices[axis] = other.m_numVertices[axis];
  }
  // Element-wise, so that arrays of equal shape keep their buffers.
  m_vertexData.resize(other.m_vertexData.size(), DataArray(0, 0, nullptr));
  for (size_t id = 0; id < other.m_vertexData.size(); ++id) m_vertexData[id] = other.m_vertexData[id];
  m_cellData.resize(other.m_cellData.size(), DataArray(0, 0, nullptr));
  for (size_t id = 0; id < other.m_cellData.size(); ++id) m_cellData[id] = other.m_cellData[id];
  m_tag = other.m_tag;
  return *this;
}

KyHashGrid3D::MacroCell::~MacroCell() {}

void KyHashGrid3D::MacroCell::_relinkMicroCells() {
  for (MicroCell& cell : m_microCells) cell.m_parent = this;
}

// Moves the block by setting only its coordinate and box; micro cells need no update because they
// store local indices. The tag is cleared so that a reused cell does not carry it over.
void KyHashGrid3D::MacroCell::_place(const KyCoord3D& coord, const Vector3& center) {
  m_coord = coord;
  for (int axis = 0; axis < 3; ++axis) {
    // Half the ideal edge length: 8 cells of size 0.5 around centre 0 give a box from -2 + 1e-7 to
    // 2 - 1e-7.
    const double half = 0.5 * m_numCells[axis] * m_microCellSize;
    m_boxMin[axis] = center[axis] - half + kBoxShrink;
    m_boxMax[axis] = center[axis] + half - kBoxShrink;
  }
  m_tag = 0;
}

// position must lie in this macro cell, as the coordinates are not clamped before the cast to
// unsigned. The grid's getMicroCell looks up the macro cell first for this reason.
KyHashGrid3D::MicroCell* KyHashGrid3D::MacroCell::getMicroCell(const Vector3& position) {
  const KyCoord3D c = computeMicroCellCoord(position);
  return getMicroCell(static_cast<uint32_t>(c.getX()), static_cast<uint32_t>(c.getY()), static_cast<uint32_t>(c.getZ()));
}

namespace {

// Index ranges of the micro cells of a macro cell that meet a box; false when none do.
bool boxCellRange(const KyMath::Vector3T<double>& cellMin, const KyMath::Vector3T<double>& cellMax, double h,
                  const KyMath::Vector3T<double>& boxMin, const KyMath::Vector3T<double>& boxMax, uint32_t first[3],
                  uint32_t last[3]) {
  // Clips the box to the cell's box, drawn in a little more so that rounding cannot reach past the
  // last micro cell. With cellMin 0, cellMax 4, h = 0.5 and a box from 0.7 to 1.6, first is 1
  // (from 1.4) and last is 3 (from 3.2), both inclusive.
  for (int axis = 0; axis < 3; ++axis) {
    const double lo = std::max(boxMin[axis], cellMin[axis] + kBoxShrink);
    const double hi = std::min(boxMax[axis], cellMax[axis] - kBoxShrink);
    if (lo > hi) return false;
    first[axis] = static_cast<uint32_t>((lo - cellMin[axis]) / h);
    last[axis] = static_cast<uint32_t>((hi - cellMin[axis]) / h);
  }
  return true;
}

}  // namespace

void KyHashGrid3D::MacroCell::getMicroCells(const Vector3& boxMin, const Vector3& boxMax, KyArray<MicroCell*>& list) {
  uint32_t first[3];
  uint32_t last[3];
  if (!boxCellRange(m_boxMin, m_boxMax, m_microCellSize, boxMin, boxMax, first, last)) return;
  // New entries go after those already in the list, so the grid can collect several macro cells
  // into one list. Both ends count: a range from 1 to 3 has 3 cells on that axis.
  size_t out = list.size();
  list.resize(out + static_cast<size_t>(last[0] - first[0] + 1) * (last[1] - first[1] + 1) * (last[2] - first[2] + 1));
  for (uint32_t i = first[0]; i <= last[0]; ++i) {
    for (uint32_t j = first[1]; j <= last[1]; ++j) {
      for (uint32_t k = first[2]; k <= last[2]; ++k) list[out++] = getMicroCell(i, j, k);
    }
  }
}

uint32_t KyHashGrid3D::MacroCell::getMicroCellCount(const Vector3& boxMin, const Vector3& boxMax) const {
  uint32_t first[3];
  uint32_t last[3];
  if (!boxCellRange(m_boxMin, m_boxMax, m_microCellSize, boxMin, boxMax, first, last)) return 0;
  return (last[0] - first[0] + 1) * (last[1] - first[1] + 1) * (last[2] - first[2] + 1);
}

KyHashGrid3D::Vector3 KyHashGrid3D::MacroCell::getMicroCellOrigin(const MicroCell& cell) const {
  const uint32_t* c = cell.getCellCoord();
  return Vector3(m_boxMin.x + c[0] * m_microCellSize, m_boxMin.y + c[1] * m_microCellSize,
                 m_boxMin.z + c[2] * m_microCellSize);
}

// Numbers micro cells across the whole grid: with 8 per axis, cell 3 of macro cell 2 is 2 * 8 + 3
// = 19, and cell 7 of macro cell -1 is -8 + 7 = -1. _splitGlobalCoord does the reverse.
KyCoord3D KyHashGrid3D::MacroCell::computeMicroCellCoordGlobal(const MicroCell& cell) const {
  const uint32_t* c = cell.getCellCoord();
  return KyCoord3D(m_coord.getX() * static_cast<int32_t>(m_numCells[0]) + static_cast<int32_t>(c[0]),
                   m_coord.getY() * static_cast<int32_t>(m_numCells[1]) + static_cast<int32_t>(c[1]),
                   m_coord.getZ() * static_cast<int32_t>(m_numCells[2]) + static_cast<int32_t>(c[2]));
}

KyCoord3D KyHashGrid3D::MacroCell::computeMicroCellCoord(const MicroCell& cell) const {
  const uint32_t* c = cell.getCellCoord();
  return KyCoord3D(static_cast<int32_t>(c[0]), static_cast<int32_t>(c[1]), static_cast<int32_t>(c[2]));
}

// Takes the index apart with x running fastest, then y, then z. With 4 x 5 x 6 cells, index 33
// gives x = 33 % 4 = 1, y = 8 % 5 = 3 and z = 33 / 20 = 1.
KyCoord3D KyHashGrid3D::MacroCell::computeMicroCellCoord(uint32_t index) const {
  const uint32_t nx = m_numCells[0];
  const uint32_t ny = m_numCells[1];
  return KyCoord3D(static_cast<int32_t>(index % nx), static_cast<int32_t>((index / nx) % ny),
                   static_cast<int32_t>(index / (nx * ny)));
}

// The casts cut towards zero. A position on the low face of the ideal box lies 1e-7 below
// m_boxMin, and its tiny negative result still becomes 0; one on the high face comes out just
// under n and so lands in the last cell.
KyCoord3D KyHashGrid3D::MacroCell::computeMicroCellCoord(const Vector3& position) const {
  const double inv = 1.0 / m_microCellSize;
  return KyCoord3D(static_cast<int32_t>((position.x - m_boxMin.x) * inv),
                   static_cast<int32_t>((position.y - m_boxMin.y) * inv),
                   static_cast<int32_t>((position.z - m_boxMin.z) * inv));
}

// Same layout as for micro cells, but an axis of 8 cells has vertex coordinates 0 to 8, where 0
// and 8 lie on faces shared with other macro cells.
KyCoord3D KyHashGrid3D::MacroCell::computeVertexCoord(uint32_t vertexIndex) const {
  const uint32_t vx = m_numVertices[0];
  const uint32_t vy = m_numVertices[1];
  return KyCoord3D(static_cast<int32_t>(vertexIndex % vx), static_cast<int32_t>((vertexIndex / vx) % vy),
                   static_cast<int32_t>(vertexIndex / (vx * vy)));
}

void KyHashGrid3D::MacroCell::getSingleVertexData(uint32_t vertexIndex, uint32_t dataID, size_t stride,
                                                  void* out) const {
  std::memcpy(out, m_vertexData[dataID].getElement(vertexIndex), stride);
}

// Writes this cell's copy first, because _notifyWriteAccess reads the value back from the array.
// Vertices inside the block have a null owner and stop here; a face vertex goes through its owner,
// since the notification works from a micro cell and a corner id.
void KyHashGrid3D::MacroCell::setSingleVertexData(uint32_t vertexIndex, uint32_t dataID, size_t stride,
                                                  const void* in) {
  std::memcpy(m_vertexData[dataID].getElement(vertexIndex), in, stride);
  const VertexOwner& owner = m_vertexOwners[vertexIndex];
  if (owner.cell) m_grid->_notifyWriteAccess(*owner.cell, owner.vertexID, dataID);
}

// The id is the position in m_vertexData. Ids agree across macro cells only because the grid adds
// arrays to each of them in the same order.
uint32_t KyHashGrid3D::MacroCell::_createVertexDataArray(size_t stride, const void* initialValue) {
  m_vertexData.emplace_back(stride, getVerticesCount(), initialValue);
  return static_cast<uint32_t>(m_vertexData.size() - 1);
}

uint32_t KyHashGrid3D::MacroCell::_createCellDataArray(size_t stride, const void* initialValue) {
  m_cellData.emplace_back(stride, getMicroCellCount(), initialValue);
  return static_cast<uint32_t>(m_cellData.size() - 1);
}

void KyHashGrid3D::MacroCell::_resetVertexDataArray(uint32_t dataID, size_t stride, const void* value) {
  // Kept in a variable because the assert handler may return; the access below must still be
  // skipped then.
  const bool valid = dataID < m_vertexData.size();
  KY_ASSERT(valid, "KyHashGrid3D::MacroCell::_resetVertexDataArray: given data id is invalid.\n");
  if (valid) m_vertexData[dataID].reset(stride, value);
}

void KyHashGrid3D::MacroCell::_resetCellDataArray(uint32_t dataID, size_t stride, const void* value) {
  const bool valid = dataID < m_cellData.size();
  KY_ASSERT(valid, "KyHashGrid3D::MacroCell::_resetCellDataArray: given data id is invalid.\n");
  if (valid) m_cellData[dataID].reset(stride, value);
}

// ---------------------------------------------------------------------------------------------
// MicroCellIterator

KyHashGrid3D::MicroCell* KyHashGrid3D::MicroCellIterator::get(int32_t dx, int32_t dy, int32_t dz) const {
  if (dx == 0 && dy == 0 && dz == 0) return m_cell;
  MacroCell* parent = m_cell->getParent();
  // An inner micro cell has its direct neighbours in the same block, so an index offset is enough
  // and no map lookup is needed.
  if (!m_cell->isBoundary()) {
    return parent->getMicroCell(static_cast<uint32_t>(static_cast<int32_t>(m_cell->getCellIndex()) +
                                                      parent->_computeMicroCellIndexOffset(dx, dy, dz)));
  }
  const uint32_t* c = m_cell->getCellCoord();
  const uint32_t* n = parent->_getNumCells();
  const int32_t d[3] = {dx, dy, dz};
  int32_t local[3];
  int32_t step[3];
  bool inside = true;
  // Finds the axes on which the move leaves the block. step becomes the macro cell offset and
  // takes d itself, so each component of the move must be -1, 0 or 1. With 8 cells per axis,
  // moving by (1, 0, 0) from x = 7 gives local x = 8 and step (1, 0, 0).
  for (int axis = 0; axis < 3; ++axis) {
    local[axis] = static_cast<int32_t>(c[axis]) + d[axis];
    const bool left = local[axis] < 0 || local[axis] >= static_cast<int32_t>(n[axis]);
    step[axis] = left ? d[axis] : 0;
    inside = inside && !left;
  }
  if (inside) {
    return parent->getMicroCell(static_cast<uint32_t>(local[0]), static_cast<uint32_t>(local[1]),
                                static_cast<uint32_t>(local[2]));
  }
  const KyCoord3D& m = parent->getCoord();
  MacroCell* neighbor = parent->getRoot()->getMacroCell(
      KyCoord3D(m.getX() + step[0], m.getY() + step[1], m.getZ() + step[2]));
  // The grid is sparse, so there may be no macro cell on that side; callers skip a null neighbour.
  if (!neighbor) return nullptr;
  // Turns the overshoot into the neighbour's own coordinates: 8 becomes 0 and -1 becomes 7, while
  // axes that stayed inside keep their value. Macro cells of one grid have the same shape, so n
  // serves for both.
  for (int axis = 0; axis < 3; ++axis) local[axis] = wrapLocal(local[axis], static_cast<int32_t>(n[axis]));
  return neighbor->getMicroCell(static_cast<uint32_t>(local[0]), static_cast<uint32_t>(local[1]),
                                static_cast<uint32_t>(local[2]));
}

bool KyHashGrid3D::MicroCellIterator::step(int32_t dx, int32_t dy, int32_t dz) {
  MicroCell* next = get(dx, dy, dz);
  // On a missing neighbour the iterator stays where it was.
  if (!next) return false;
  m_cell = next;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Write techniques and accessors

void KyHashGrid3D::WriteTechniqueNormal::write(const MicroCell& cell, uint32_t vertexID, DataArray& array,
                                               uint32_t /*dataID*/, const void* source, size_t stride) const {
  // Enough for an inner micro cell: its vertex coordinates run from 1 to n - 1, so none lies on a
  // face and no neighbour holds a copy.
  std::memcpy(array.getElement(cell.getVertexIndex(vertexID)), source, stride);
}

void KyHashGrid3D::WriteTechniqueBoundary::write(const MicroCell& cell, uint32_t vertexID, DataArray& array,
                                                 uint32_t dataID, const void* source, size_t stride) const {
  // Must come first: the notification reads the new value from the parent's array for dataID,
  // which array has to be.
  WriteTechniqueNormal::write(cell, vertexID, array, dataID, source, stride);
  cell.getRoot()->_notifyWriteAccess(cell, vertexID, dataID);
}

// Chooses the technique once per micro cell, so that write needs no boundary test of its own. cell
// must not be null and has to outlive the use of the accessor.
void KyHashGrid3D::VertexDataAccessor::configure(MicroCell* cell, uint32_t dataID) {
  m_cell = cell;
  m_dataID = dataID;
  m_array = &cell->getParent()->getVertexDataArray(dataID);
  m_technique = cell->isBoundary() ? static_cast<const WriteTechnique*>(&mBoundaryWriteTechnique)
                                   : static_cast<const WriteTechnique*>(&mNormalWriteTechnique);
}

void KyHashGrid3D::VertexDataAccessor::read(uint32_t vertexID, size_t stride, void* out) const {
  std::memcpy(out, m_array->getElement(m_cell->getVertexIndex(vertexID)), stride);
}

void KyHashGrid3D::VertexDataAccessor::write(uint32_t vertexID, size_t stride, const void* in) {
  m_technique->write(*m_cell, vertexID, *m_array, m_dataID, in, stride);
}

// There is no technique to choose here: a micro cell belongs to one macro cell, so its data has no
// copies to keep equal.
void KyHashGrid3D::CellDataAccessor::configure(MicroCell* cell, uint32_t dataID) {
  m_cell = cell;
  m_dataID = dataID;
  m_array = &cell->getParent()->getCellDataArray(dataID);
}

void KyHashGrid3D::CellDataAccessor::read(size_t stride, void* out) const {
  std::memcpy(out, m_array->getElement(m_cell->getCellIndex()), stride);
}

void KyHashGrid3D::CellDataAccessor::write(size_t stride, const void* in) {
  std::memcpy(m_array->getElement(m_cell->getCellIndex()), in, stride);
}

// ---------------------------------------------------------------------------------------------
// KyHashGrid3D

KyHashGrid3D::KyHashGrid3D()
    : m_macroCells(nullptr),
      m_savedCells(nullptr),
      m_numVertices{0, 0, 0},
      m_numMicroCells{0, 0, 0},
      m_microCellSize(0.0),
      m_poolCapacity(0) {}

KyHashGrid3D::KyHashGrid3D(const Vector3& center, const uint32_t numMicroCells[3], double microCellSize,
                           uint32_t poolCapacity)
    : m_macroCells(new KyCoord3DMap),
      m_savedCells(nullptr),
      m_center(center),
      m_numVertices{numMicroCells[0] + 1, numMicroCells[1] + 1, numMicroCells[2] + 1},
      m_numMicroCells{numMicroCells[0], numMicroCells[1], numMicroCells[2]},
      m_microCellSize(microCellSize),
      m_poolCapacity(poolCapacity) {
  // The extent is the edge length of one macro cell. Macro cell (0, 0, 0) is centred on m_center,
  // so m_origin is its low corner and the point from which coordinates are counted.
  for (int axis = 0; axis < 3; ++axis) m_macroExtent[axis] = m_numMicroCells[axis] * m_microCellSize;
  m_origin = m_center - m_macroExtent * 0.5;
  m_originMax = m_center + m_macroExtent * 0.5;
  // Reserved up front for the full capacity, which eraseMacroCell does not exceed when it puts
  // cells back.
  m_pool.reserve(m_poolCapacity);
  try {
    for (uint32_t i = 0; i < m_poolCapacity; ++i) m_pool.push_back(_createMacroCell());
  } catch (...) {
    // A refused cell shape raises from the first cell: give back what was built.
    for (MacroCell* cell : m_pool) delete cell;
    delete m_macroCells;
    throw;
  }
}

// The grid owns live, saved and pooled macro cells. A cell is in one of these sets at a time, so
// none is deleted twice. Either map may be null, after default construction or when nothing was
// saved.
KyHashGrid3D::~KyHashGrid3D() {
  if (m_macroCells) {
    _deleteAllCells(*m_macroCells);
    delete m_macroCells;
  }
  if (m_savedCells) {
    _deleteAllCells(*m_savedCells);
    delete m_savedCells;
  }
  for (MacroCell* cell : m_pool) delete cell;
  for (uint8_t* value : m_vertexInitValues) freeBytes(value);
  for (uint8_t* value : m_cellInitValues) freeBytes(value);
}

void KyHashGrid3D::_deleteAllCells(KyCoord3DMap& map) {
  for (KyCoord3DMap::iterator it = map.begin(); it != map.end(); ++it) delete static_cast<MacroCell*>(it.value());
  map.clear();
}

namespace {

// computeMacroCellCoord on one axis, in doubles: exact below 2^53 cells, and defined for
// positions beyond the int32 coordinates (infinite ones included) and for NaN.
double macroCoordOnAxis(double position, double origin, double h, uint32_t n) {
  // Follows the rule of computeMacroCellCoord without integer casts: with n = 8, t = 20 gives
  // floor(20 / 8) = 2 and t = -0.5 gives -1. NaN stays NaN and so fails the callers' range tests.
  const double t = (position - origin) / h;
  const double a = std::floor(std::floor(std::fabs(t)) / n);
  return t < 0.0 ? -a - 1.0 : a;
}

}  // namespace

KyCoord3D KyHashGrid3D::computeMacroCellCoord(const Vector3& position) const {
  int32_t m[3];
  for (int axis = 0; axis < 3; ++axis) {
    // t counts micro cells from the origin and must fit an integer; getMacroCell(position) checks
    // that beforehand. With 8 cells per axis, t = 8 gives 1 and t = -0.5 gives a = 0 and so -1. t
    // = -8 gives -2, where the shrunken box puts the position in the last micro cell.
    const double t = (position[axis] - m_origin[axis]) / m_microCellSize;
    const int64_t n = static_cast<int64_t>(m_numMicroCells[axis]);
    const int64_t a = static_cast<int64_t>(std::fabs(t)) / n;
    // Exact negative multiples of n go one macro cell further out.
    m[axis] = static_cast<int32_t>(t < 0.0 ? -a - 1 : a);
  }
  return KyCoord3D(m[0], m[1], m[2]);
}

KyCoord3D KyHashGrid3D::computeMicroCellCoordGlobal(const Vector3& position) const {
  int32_t g[3];
  for (int axis = 0; axis < 3; ++axis) {
    // floor, not a plain cast, so that a position just below the origin gives -1 instead of 0.
    g[axis] = static_cast<int32_t>(std::floor((position[axis] - m_origin[axis]) / m_microCellSize));
  }
  return KyCoord3D(g[0], g[1], g[2]);
}

KyHashGrid3D::MacroCell* KyHashGrid3D::getMacroCell(const KyCoord3D& coord) const {
  MacroCell* cell = nullptr;
  m_macroCells->find(coord, cell);
  return cell;
}

KyHashGrid3D::MacroCell* KyHashGrid3D::getMacroCell(const Vector3& position) const {
  // A position that is not a number, or beyond the int32 coordinates, would wrap onto the
  // coordinate of some cell and be looked up in it far outside its micro cells.
  for (int axis = 0; axis < 3; ++axis) {
    const double m = macroCoordOnAxis(position[axis], m_origin[axis], m_microCellSize, m_numMicroCells[axis]);
    // Written as a negated range so that NaN, which fails both comparisons, is turned away as
    // well.
    if (!(m >= INT32_MIN && m <= INT32_MAX)) return nullptr;
  }
  return getMacroCell(computeMacroCellCoord(position));
}

KyHashGrid3D::MicroCell* KyHashGrid3D::getMicroCell(const Vector3& position) const {
  MacroCell* macro = getMacroCell(position);
  return macro ? macro->getMicroCell(position) : nullptr;
}

void KyHashGrid3D::_splitGlobalCoord(const KyCoord3D& globalCoord, KyCoord3D& macro, uint32_t local[3]) const {
  int32_t m[3];
  for (int axis = 0; axis < 3; ++axis) {
    const int32_t g = globalCoord[axis];
    const int32_t n = static_cast<int32_t>(m_numMicroCells[axis]);
    // floor keeps local within 0 to n - 1 for negative coordinates too. With n = 8, g = -1 gives
    // macro cell -1 and local 8 - 0 - 1 = 7; g = -8 gives -1 and 8 - 7 - 1 = 0; g = -9 gives -2
    // and 7. Using -(g + 1) instead of -g keeps the smallest int32 from overflowing.
    m[axis] = static_cast<int32_t>(std::floor(static_cast<double>(g) / n));
    local[axis] = static_cast<uint32_t>(g >= 0 ? g % n : n - ((-(g + 1)) % n) - 1);
  }
  macro = KyCoord3D(m[0], m[1], m[2]);
}

KyHashGrid3D::MicroCell* KyHashGrid3D::getMicroCell(const KyCoord3D& globalCoord) const {
  KyCoord3D macroCoord;
  uint32_t local[3];
  _splitGlobalCoord(globalCoord, macroCoord, local);
  MacroCell* macro = getMacroCell(macroCoord);
  return macro ? macro->getMicroCell(local[0], local[1], local[2]) : nullptr;
}

KyHashGrid3D::MacroCell* KyHashGrid3D::getOrCreateMacroCell(const KyCoord3D& coord) {
  if (MacroCell* cell = getMacroCell(coord)) return cell;
  return _createMacroCell(coord);
}

KyHashGrid3D::MicroCell* KyHashGrid3D::getOrCreateMicroCell(const KyCoord3D& globalCoord) {
  KyCoord3D macroCoord;
  uint32_t local[3];
  _splitGlobalCoord(globalCoord, macroCoord, local);
  return getOrCreateMacroCell(macroCoord)->getMicroCell(local[0], local[1], local[2]);
}

// Builds an unplaced macro cell with one array per registration so far, added in id order so that
// its ids match the grid's. It is in neither map nor pool yet, so the caller owns it.
KyHashGrid3D::MacroCell* KyHashGrid3D::_createMacroCell() {
  MacroCell* cell = new MacroCell(this, m_numMicroCells, m_microCellSize);
  for (size_t id = 0; id < m_vertexStrides.size(); ++id) {
    cell->_createVertexDataArray(m_vertexStrides[id], m_vertexInitValues[id]);
  }
  for (size_t id = 0; id < m_cellStrides.size(); ++id) {
    cell->_createCellDataArray(m_cellStrides[id], m_cellInitValues[id]);
  }
  return cell;
}

KyHashGrid3D::MacroCell* KyHashGrid3D::_createMacroCell(const KyCoord3D& coord) {
  MacroCell* cell = _retrieveMacroCell(coord);
  try {
    m_macroCells->findOrInsert(coord) = cell;
  } catch (...) {
    // The map did not take the cell, so nothing else owns it and it has to be deleted here.
    delete cell;
    throw;
  }
  // Comes after placing, since the sync uses the cell's coordinate to find its neighbours. Without
  // vertex arrays there is nothing to copy.
  if (!m_vertexStrides.empty()) _syncMacroCell(*cell);
  return cell;
}

void KyHashGrid3D::_resetMacroCell(MacroCell& cell) const {
  for (uint32_t id = 0; id < m_vertexStrides.size(); ++id) {
    if (m_vertexInitValues[id]) cell._resetVertexDataArray(id, m_vertexStrides[id], m_vertexInitValues[id]);
  }
  for (uint32_t id = 0; id < m_cellStrides.size(); ++id) {
    if (m_cellInitValues[id]) cell._resetCellDataArray(id, m_cellStrides[id], m_cellInitValues[id]);
  }
}

KyHashGrid3D::MacroCell* KyHashGrid3D::_retrieveMacroCell(const KyCoord3D& coord) {
  MacroCell* cell;
  if (!m_pool.empty()) {
    cell = m_pool.back();
    m_pool.pop_back();
    _resetMacroCell(*cell);
  } else {
    cell = _createMacroCell();
  }
  coord.encode();
  // Macro cells lie on a lattice around m_center: with a centre at x = 1 and an extent of 4,
  // coordinate -2 is centred at 1 - 8 = -7.
  const Vector3 center(m_center.x + coord.getX() * m_macroExtent.x, m_center.y + coord.getY() * m_macroExtent.y,
                       m_center.z + coord.getZ() * m_macroExtent.z);
  cell->_place(coord, center);
  return cell;
}

// The cell goes to the pool while there is room and is deleted otherwise. Pointers to it or its
// micro cells must not be used afterwards, as a pooled cell may come back at another coordinate.
// Neighbours keep their own copies of the shared vertices.
bool KyHashGrid3D::eraseMacroCell(const KyCoord3D& coord) {
  KyCoord3DMap::iterator it = m_macroCells->findEntry(coord);
  if (it == m_macroCells->end()) return false;
  MacroCell* cell = static_cast<MacroCell*>(it.value());
  if (m_pool.size() < m_poolCapacity) {
    m_pool.push_back(cell);
  } else {
    delete cell;
  }
  m_macroCells->erase(it);
  return true;
}

namespace {

// Visits every present macro cell between the macro coordinates of the box's corners, x
// outermost, then y, then z. A box spanning more coordinates than the grid has cells (or beyond
// the int32 coordinates) is not walked coordinate by coordinate, which could take hours: the
// grid's cells within the range are visited instead, in the same order. A NaN box meets nothing.
template <typename Visit>
void forEachMacroCellInBox(const KyHashGrid3D& grid, size_t cellsBound, const KyHashGrid3D::Vector3& boxMin,
                           const KyHashGrid3D::Vector3& boxMax, Visit visit) {
  uint32_t n[3];
  grid.getNumMicroCellsPerMacroCell(n[0], n[1], n[2]);
  const KyHashGrid3D::Vector3& origin = grid.getOrigin();
  const double h = grid.getMicroCellSize();
  double lo[3], hi[3];
  double coordinates = 1.0;
  bool walk = true;
  // The corners stay in doubles until they are known to fit int32. An axis whose low coordinate is
  // above its high one ends the call without a visit.
  for (int q = 0; q < 3; ++q) {
    lo[q] = macroCoordOnAxis(boxMin[q], origin[q], h, n[q]);
    hi[q] = macroCoordOnAxis(boxMax[q], origin[q], h, n[q]);
    if (!(lo[q] <= hi[q])) return;
    walk = walk && lo[q] >= INT32_MIN && hi[q] <= INT32_MAX;
    coordinates *= hi[q] - lo[q] + 1.0;
  }
  // Chooses by cost: with 100 cells in the grid, a box over 5 x 5 x 4 = 100 coordinates is walked
  // with one lookup for each, while 5 x 5 x 5 = 125 goes through the cell list below.
  if (walk && coordinates <= static_cast<double>(cellsBound)) {
    // 64-bit counters: a range ending at the largest coordinate must not wrap.
    for (int64_t x = static_cast<int64_t>(lo[0]); x <= static_cast<int64_t>(hi[0]); ++x) {
      for (int64_t y = static_cast<int64_t>(lo[1]); y <= static_cast<int64_t>(hi[1]); ++y) {
        for (int64_t z = static_cast<int64_t>(lo[2]); z <= static_cast<int64_t>(hi[2]); ++z) {
          const KyCoord3D coord(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z));
          if (KyHashGrid3D::MacroCell* cell = grid.getMacroCell(coord)) visit(*cell);
        }
      }
    }
    return;
  }
  KyArray<KyHashGrid3D::MacroCell*> cells;
  grid.getMacroCells(cells);
  size_t kept = 0;
  // Moves matching cells to the front of the same array; kept does not run ahead of the read
  // position, so no unread entry is lost.
  for (KyHashGrid3D::MacroCell* cell : cells) {
    bool inside = true;
    for (int q = 0; q < 3; ++q) inside = inside && cell->getCoord()[q] >= lo[q] && cell->getCoord()[q] <= hi[q];
    if (inside) cells[kept++] = cell;
  }
  // Only the first kept entries are valid, so the sort and the visits stop there.
  std::sort(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(kept),
            [](const KyHashGrid3D::MacroCell* a, const KyHashGrid3D::MacroCell* b) {
              return a->getCoord() < b->getCoord();
            });
  for (size_t c = 0; c < kept; ++c) visit(*cells[c]);
}

}  // namespace

void KyHashGrid3D::getMacroCells(const Vector3& boxMin, const Vector3& boxMax, KyArray<MacroCell*>& list) const {
  forEachMacroCellInBox(*this, m_macroCells->size(), boxMin, boxMax,
                        [&](MacroCell& cell) { list.push_back(&cell); });
}

// Each macro cell clips the box to its own extent, so a box over several macro cells appends each
// micro cell once.
void KyHashGrid3D::getMicroCells(const Vector3& boxMin, const Vector3& boxMax, KyArray<MicroCell*>& list) const {
  forEachMacroCellInBox(*this, m_macroCells->size(), boxMin, boxMax,
                        [&](MacroCell& cell) { cell.getMicroCells(boxMin, boxMax, list); });
}

uint32_t KyHashGrid3D::getMicroCellCount(const Vector3& boxMin, const Vector3& boxMax) const {
  uint32_t count = 0;
  forEachMacroCellInBox(*this, m_macroCells->size(), boxMin, boxMax,
                        [&](const MacroCell& cell) { count += cell.getMicroCellCount(boxMin, boxMax); });
  return count;
}

void KyHashGrid3D::getMacroCells(KyArray<MacroCell*>& list) const {
  for (KyCoord3DMap::iterator it = m_macroCells->begin(); it != m_macroCells->end(); ++it) {
    list.push_back(static_cast<MacroCell*>(it.value()));
  }
}

void KyHashGrid3D::getMacroCells(int32_t tagMask, KyArray<MacroCell*>& list) const {
  for (KyCoord3DMap::iterator it = m_macroCells->begin(); it != m_macroCells->end(); ++it) {
    MacroCell* cell = static_cast<MacroCell*>(it.value());
    // One common bit is enough: tag 6 matches mask 2, and tag 0 matches no mask.
    if (cell->getTag() & tagMask) list.push_back(cell);
  }
}

// list needs room for up to 26 pointers. Missing neighbours leave no gap, so an entry's position
// does not tell its direction.
void KyHashGrid3D::getAdjacentMicroCells(const MicroCell& cell, MicroCell** list, uint32_t& count) const {
  count = 0;
  const MicroCellIterator it(const_cast<MicroCell*>(&cell));
  for (int32_t dx = -1; dx <= 1; ++dx) {
    for (int32_t dy = -1; dy <= 1; ++dy) {
      for (int32_t dz = -1; dz <= 1; ++dz) {
        if (dx == 0 && dy == 0 && dz == 0) continue;
        if (MicroCell* neighbor = it.get(dx, dy, dz)) list[count++] = neighbor;
      }
    }
  }
}

// Finds the directions in which other macro cells share this vertex: none for a vertex inside the
// block, 1 on a face, 3 on an edge and 7 at a corner.
uint32_t KyHashGrid3D::_computeVertexNeighborOffsets(const MicroCell& cell, uint32_t vertexID,
                                                     Vector3Int offsets[7]) const {
  const MacroCell& macro = *cell.getParent();
  const KyCoord3D w = macro.computeVertexCoord(cell.getVertexIndex(vertexID));
  const uint32_t* n = macro._getNumCells();
  uint32_t count = 0;
  for (int axis = 0; axis < 3; ++axis) {
    const int32_t c = w[axis];
    int32_t u = 0;
    if (c == static_cast<int32_t>(n[axis])) {
      u = 1;
    } else if (c == 0) {
      u = -1;
    }
    if (u == 0) continue;
    // Old list, then each old entry plus u, then u alone.
    const uint32_t old = count;
    // Each crossing axis doubles the list and adds one. For vertex (8, 0, 3) with 8 cells per
    // axis, x adds (1, 0, 0), y adds (1, -1, 0) and (0, -1, 0), and z adds nothing. Three crossing
    // axes give 7 entries, the size of offsets.
    for (uint32_t e = 0; e < old; ++e) {
      offsets[count] = offsets[e];
      offsets[count][axis] = u;
      ++count;
    }
    offsets[count] = Vector3Int{{0, 0, 0}};
    offsets[count][axis] = u;
    ++count;
  }
  // Keep offsets that point towards the vertex's side of the micro cell.
  const Vector3Int& dir = kVertexDirections[vertexID];
  uint32_t kept = 0;
  // dir - 2 * offset is 1 or -1 when the offset is 0 or equals dir, and 3 or -3 when it points the
  // other way: dir 1 gives -1 with offset 1, but 3 with offset -1.
  for (uint32_t e = 0; e < count; ++e) {
    bool usable = true;
    for (int axis = 0; axis < 3; ++axis) {
      const int32_t s = dir[axis] - 2 * offsets[e][axis];
      usable = usable && (s == 1 || s == -1);
    }
    if (usable) offsets[kept++] = offsets[e];
  }
  return kept;
}

void KyHashGrid3D::getAdjacentMacroCells(const MicroCell& cell, uint32_t vertexID, MacroCell** list,
                                         uint32_t& count) const {
  count = 0;
  if (!cell.isBoundary()) return;
  Vector3Int offsets[7];
  const uint32_t offsetCount = _computeVertexNeighborOffsets(cell, vertexID, offsets);
  const MicroCellIterator it(const_cast<MicroCell*>(&cell));
  for (uint32_t e = 0; e < offsetCount; ++e) {
    // Each offset leaves the block on a different set of axes, so the parents found are distinct
    // and none is the cell's own.
    if (MicroCell* neighbor = it.get(offsets[e][0], offsets[e][1], offsets[e][2])) list[count++] = neighbor->getParent();
  }
}

// Copies one vertex value, as already stored in this cell, to the same point in each present
// neighbour. It writes their arrays directly, not through an accessor, so no further notifications
// are set off.
void KyHashGrid3D::_notifyWriteAccess(const MicroCell& cell, uint32_t vertexID, uint32_t dataID) {
  Vector3Int offsets[7];
  const uint32_t offsetCount = _computeVertexNeighborOffsets(cell, vertexID, offsets);
  if (offsetCount == 0) return;
  const DataArray& source = cell.getParent()->getVertexDataArray(dataID);
  const uint8_t* value = source.getElement(cell.getVertexIndex(vertexID));
  const size_t stride = source.getStride();
  const MicroCellIterator it(const_cast<MicroCell*>(&cell));
  for (uint32_t e = 0; e < offsetCount; ++e) {
    const Vector3Int& o = offsets[e];
    MicroCell* neighbor = it.get(o[0], o[1], o[2]);
    // A missing neighbour can be skipped, because it fetches the value through _syncMacroCell if
    // it is created later.
    if (!neighbor) continue;
    // The same point seen from the neighbour: the crossing axes' bits flip.
    uint32_t neighborVertex = vertexID;
    for (int axis = 0; axis < 3; ++axis) {
      // A vertex on the high x face has bit 0 set here but lies on the low side of the neighbour
      // across that face, so id 5 becomes 5 ^ 1 = 4. On axes not crossed the neighbour has the
      // same coordinate, so the bit stays.
      if (o[axis] != 0) neighborVertex ^= MicroCell::sVertexIDAxisBit[axis];
    }
    DataArray& target = neighbor->getParent()->getVertexDataArray(dataID);
    std::memcpy(target.getElement(neighbor->getVertexIndex(neighborVertex)), value, stride);
  }
}

// ---------------------------------------------------------------------------------------------
// Synchronisation of a new macro cell with its neighbours

void KyHashGrid3D::_copyVertexData(MacroCell& cell, uint32_t to, const MacroCell& neighbor, uint32_t from) {
  for (uint32_t id = 0; id < m_vertexStrides.size(); ++id) {
    std::memcpy(cell.getVertexDataArray(id).getElement(to), neighbor.getVertexDataArray(id).getElement(from),
                m_vertexStrides[id]);
  }
}

// direction points from cell to neighbor and must have one non-zero axis; the search for it has no
// other end.
void KyHashGrid3D::_syncWithFaceNeighbor(MacroCell& cell, const MacroCell& neighbor, const Vector3Int& direction) {
  int a = 0;
  while (direction[a] == 0) ++a;
  const int b = (a + 1) % 3;
  const int c = (b + 1) % 3;
  uint32_t mine[3];
  uint32_t theirs[3];
  // The same plane seen from both sides: towards +1 it is vertex n here and vertex 0 in the
  // neighbour, towards -1 the reverse.
  mine[a] = direction[a] > 0 ? m_numMicroCells[a] : 0;
  theirs[a] = direction[a] > 0 ? 0 : m_numMicroCells[a];
  // Runs over vertices, not cells, so the rim of the face is included: 8 cells per axis give 9 x 9
  // = 81 points. This is why _syncMacroCell can skip edges and corners of a synced face.
  for (uint32_t s = 0; s < m_numVertices[b]; ++s) {
    for (uint32_t t = 0; t < m_numVertices[c]; ++t) {
      mine[b] = theirs[b] = s;
      mine[c] = theirs[c] = t;
      _copyVertexData(cell, cell.computeVertexIndex(mine[0], mine[1], mine[2]), neighbor,
                      neighbor.computeVertexIndex(theirs[0], theirs[1], theirs[2]));
    }
  }
}

// direction must have one zero axis, the one along which the edge runs. On the other two the cells
// are fixed at opposite ends, as for a face.
void KyHashGrid3D::_syncWithEdgeNeighbor(MacroCell& cell, const MacroCell& neighbor, const Vector3Int& direction) {
  int a = 0;
  while (direction[a] != 0) ++a;
  uint32_t mine[3];
  uint32_t theirs[3];
  for (int axis = 0; axis < 3; ++axis) {
    if (axis == a) continue;
    mine[axis] = direction[axis] > 0 ? m_numMicroCells[axis] : 0;
    theirs[axis] = direction[axis] > 0 ? 0 : m_numMicroCells[axis];
  }
  for (uint32_t s = 0; s < m_numVertices[a]; ++s) {
    mine[a] = theirs[a] = s;
    _copyVertexData(cell, cell.computeVertexIndex(mine[0], mine[1], mine[2]), neighbor,
                    neighbor.computeVertexIndex(theirs[0], theirs[1], theirs[2]));
  }
}

// direction must be non-zero on all three axes. With 8 cells per axis and direction (1, 1, -1),
// vertex (8, 8, 0) is filled from the neighbour's (0, 0, 8).
void KyHashGrid3D::_syncWithCornerNeighbor(MacroCell& cell, const MacroCell& neighbor, const Vector3Int& direction) {
  uint32_t mine[3];
  uint32_t theirs[3];
  for (int axis = 0; axis < 3; ++axis) {
    mine[axis] = direction[axis] > 0 ? m_numMicroCells[axis] : 0;
    theirs[axis] = direction[axis] > 0 ? 0 : m_numMicroCells[axis];
  }
  _copyVertexData(cell, cell.computeVertexIndex(mine[0], mine[1], mine[2]), neighbor,
                  neighbor.computeVertexIndex(theirs[0], theirs[1], theirs[2]));
}

// Pulls shared vertices into a cell that has just been placed; the neighbours are not changed.
// Faces come first, then edges, then corners, because a later step is skipped where an earlier one
// has covered its vertices. This relies on the neighbours agreeing on shared vertices, so that one
// of them can stand for the others.
void KyHashGrid3D::_syncMacroCell(MacroCell& cell) {
  // found[x+1][y+1][z+1]: a neighbour in that direction was synced.
  bool found[3][3][3] = {};
  auto wasFound = [&found](int32_t x, int32_t y, int32_t z) { return found[x + 1][y + 1][z + 1]; };
  const KyCoord3D& m = cell.getCoord();
  auto lookup = [this, &m](const Vector3Int& d) {
    return getMacroCell(KyCoord3D(m.getX() + d[0], m.getY() + d[1], m.getZ() + d[2]));
  };

  for (int axis = 0; axis < 3; ++axis) {
    for (int32_t sign = -1; sign <= 1; sign += 2) {
      Vector3Int d{{0, 0, 0}};
      d[axis] = sign;
      if (const MacroCell* neighbor = lookup(d)) {
        _syncWithFaceNeighbor(cell, *neighbor, d);
        found[d[0] + 1][d[1] + 1][d[2] + 1] = true;
      }
    }
  }

  static const int kPlanes[3][2] = {{1, 2}, {2, 0}, {0, 1}};
  static const int32_t kDiagonals[4][2] = {{+1, -1}, {+1, +1}, {-1, +1}, {-1, -1}};
  for (const auto& plane : kPlanes) {
    for (const auto& diagonal : kDiagonals) {
      Vector3Int faceP{{0, 0, 0}};
      Vector3Int faceQ{{0, 0, 0}};
      faceP[plane[0]] = diagonal[0];
      faceQ[plane[1]] = diagonal[1];
      // Both faces that meet at this edge include its vertices, so one synced face is enough:
      // direction (1, 1, 0) is skipped if (1, 0, 0) or (0, 1, 0) was found.
      if (wasFound(faceP[0], faceP[1], faceP[2]) || wasFound(faceQ[0], faceQ[1], faceQ[2])) continue;
      const Vector3Int d{{faceP[0] + faceQ[0], faceP[1] + faceQ[1], faceP[2] + faceQ[2]}};
      if (const MacroCell* neighbor = lookup(d)) {
        _syncWithEdgeNeighbor(cell, *neighbor, d);
        found[d[0] + 1][d[1] + 1][d[2] + 1] = true;
      }
    }
  }

  for (int32_t corner = 0; corner < 8; ++corner) {
    // The bits of corner pick the sign on each axis: corner 3 is direction (1, 1, -1).
    const int32_t sx = (corner & 1) ? 1 : -1;
    const int32_t sy = (corner & 2) ? 1 : -1;
    const int32_t sz = (corner & 4) ? 1 : -1;
    // The corner vertex lies on three faces and three edges of the block; if one of these was
    // synced, it is already filled.
    if (wasFound(0, 0, sz) || wasFound(sx, 0, 0) || wasFound(0, sy, 0) || wasFound(sx, sy, 0) ||
        wasFound(sx, 0, sz) || wasFound(0, sy, sz)) {
      continue;
    }
    const Vector3Int d{{sx, sy, sz}};
    if (const MacroCell* neighbor = lookup(d)) _syncWithCornerNeighbor(cell, *neighbor, d);
  }
}

// ---------------------------------------------------------------------------------------------
// Data registrations

size_t KyHashGrid3D::getVertexDataArrayStride(uint32_t id) const {
  return id < m_vertexStrides.size() ? m_vertexStrides[id] : 0;
}

size_t KyHashGrid3D::getCellDataArrayStride(uint32_t id) const {
  return id < m_cellStrides.size() ? m_cellStrides[id] : 0;
}

namespace {

// Searches in order of registration, so the lowest id is found if a name was used twice. On
// failure id is left unchanged.
bool findDataArrayName(const KyArray<std::string>& names, const std::string& name, uint32_t& id) {
  for (uint32_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      id = i;
      return true;
    }
  }
  return false;
}

}  // namespace

bool KyHashGrid3D::getVertexDataArrayID(const std::string& name, uint32_t& id) const {
  return findDataArrayName(m_vertexNames, name, id);
}

bool KyHashGrid3D::getCellDataArrayID(const std::string& name, uint32_t& id) const {
  return findDataArrayName(m_cellNames, name, id);
}

uint32_t KyHashGrid3D::_createVertexDataArray(size_t stride, const void* initialValue, const std::string& name) {
  return _createDataArray(stride, initialValue, name, kVertexData);
}

uint32_t KyHashGrid3D::_createCellDataArray(size_t stride, const void* initialValue, const std::string& name) {
  return _createDataArray(stride, initialValue, name, kCellData);
}

// Registers one array for the whole grid. The new id is the number of strides so far, and each
// macro cell must arrive at the same number when it adds its own array.
uint32_t KyHashGrid3D::_createDataArray(size_t stride, const void* initialValue, const std::string& name,
                                        DataKind kind) {
  const bool vertex = kind == kVertexData;
  KyArray<uint8_t*>& initValues = vertex ? m_vertexInitValues : m_cellInitValues;
  KyArray<size_t>& strides = vertex ? m_vertexStrides : m_cellStrides;
  KyArray<std::string>& names = vertex ? m_vertexNames : m_cellNames;
  const char* const caller = vertex ? "_createVertexDataArray" : "_createCellDataArray";
  const char* const what = vertex ? "vertex" : "cell";
  uint8_t* value = nullptr;
  // The grid keeps its own copy, as later cells and resets need the value after the caller's
  // buffer may be gone. A null value is stored too, so that the position in initValues equals the
  // id.
  if (initialValue) {
    value = allocateBytes(stride);
    if (value) std::memcpy(value, initialValue, stride);
  }
  initValues.push_back(value);
  const uint32_t id = static_cast<uint32_t>(strides.size());
  auto add = [&](MacroCell& cell) {
    const uint32_t made = vertex ? cell._createVertexDataArray(stride, value) : cell._createCellDataArray(stride, value);
    KY_ASSERT(made == id,
              "KyHashGrid3D::%s: internal error occurred while creating %s data array. Data id in grid does not "
              "match data id returned by macro cell.\n",
              caller, what);
  };
  for (KyCoord3DMap::iterator it = m_macroCells->begin(); it != m_macroCells->end(); ++it) {
    add(*static_cast<MacroCell*>(it.value()));
  }
  // Pooled cells get the array as well, since they are handed out again without a check of which
  // arrays they have. Saved copies are left out, which restoreState allows for.
  for (MacroCell* cell : m_pool) add(*cell);
  strides.push_back(stride);
  KY_ASSERT(initValues.size() == strides.size(),
            "KyHashGrid3D::%s: internal error occurred while creating %s data array. Number of init values does "
            "not match number of data arrays.\n",
            caller, what);
  names.push_back(name);
  return id;
}

// ---------------------------------------------------------------------------------------------
// Save and restore

void KyHashGrid3D::saveState() {
  // An earlier save is dropped, so there is at most one saved state at a time.
  if (m_savedCells) {
    _deleteAllCells(*m_savedCells);
  } else {
    m_savedCells = new KyCoord3DMap;
  }
  for (KyCoord3DMap::iterator it = m_macroCells->begin(); it != m_macroCells->end(); ++it) {
    const MacroCell& live = *static_cast<const MacroCell*>(it.value());
    // Built with the grid's shape first, then filled by operator=. The copy goes only into
    // m_savedCells, so lookups, which use m_macroCells, do not find it.
    MacroCell* copy = new MacroCell(this, m_numMicroCells, m_microCellSize);
    *copy = live;
    m_savedCells->findOrInsert(live.getCoord()) = copy;
  }
}

// Works on the live macro cells in place, so pointers to them stay valid. Without an earlier
// saveState nothing happens, and the saved state is kept, so it can be restored again.
void KyHashGrid3D::restoreState() {
  if (!m_savedCells) return;
  for (KyCoord3DMap::iterator it = m_macroCells->begin(); it != m_macroCells->end(); ++it) {
    MacroCell& live = *static_cast<MacroCell*>(it.value());
    const MacroCell* saved = nullptr;
    if (!m_savedCells->find(live.getCoord(), saved)) {
      _resetMacroCell(live);
      continue;
    }
    // Arrays registered after the save are not in the saved copy: those are reset instead, so
    // that every live cell keeps one array per registration.
    for (uint32_t id = 0; id < m_vertexStrides.size(); ++id) {
      if (id < saved->getVertexDataArrayCount()) {
        // Both arrays have the same stride and element count for this id, so the values go into
        // the existing buffer.
        live.getVertexDataArray(id) = saved->getVertexDataArray(id);
      } else if (m_vertexInitValues[id]) {
        live._resetVertexDataArray(id, m_vertexStrides[id], m_vertexInitValues[id]);
      }
    }
    for (uint32_t id = 0; id < m_cellStrides.size(); ++id) {
      if (id < saved->getCellDataArrayCount()) {
        live.getCellDataArray(id) = saved->getCellDataArray(id);
      } else if (m_cellInitValues[id]) {
        live._resetCellDataArray(id, m_cellStrides[id], m_cellInitValues[id]);
      }
    }
    live.setTag(saved->getTag());
  }
}

}  // namespace Ky
