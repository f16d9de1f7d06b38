/*
 * Divides a box centred on a given point into equal cubic cells and maps positions to them. The
 * cell array holds one more cell than the box has, and positions outside the box resolve to that
 * last one. Lookups turn a position into per-axis coordinates relative to the lower corner, then
 * into an index in the array. Cells store only integer coordinates, so their centres and boxes are
 * worked out from the current corner and follow the grid when it is moved.
 */
#include "Ky/particles/KyPs3dGrid.h"

#include <cstdint>
#include <new>

#include "Ky/particles/KyParticleSystem.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"

namespace Ky {

KyPs3dGrid::KyPs3dGrid(const KyMath::Vector3T<double>& center, const uint32_t counts[3], double size) {
  const double c[3] = {center.x, center.y, center.z};
  for (int k = 0; k < 3; ++k) {
    cellCount3D[k] = counts[k];
    const double extent = static_cast<double>(counts[k]) * size;
    gridMin[k] = static_cast<float>(c[k] - extent * 0.5);
    // Built on the rounded gridMin. With 4 cells of size 0.5 around 1.0, extent is 2 and the axis
    // runs from 0 to 2.
    gridMax[k] = static_cast<float>(extent) + gridMin[k];
  }
  cellSize = static_cast<float>(size);
  invCellSize = static_cast<float>(1.0 / cellSize);
  halfCellSize = static_cast<float>(cellSize * 0.5);
  // Multiplied in 64 bits: 2048 x 2048 x 2048 is 2^33, which would wrap to 0 in 32 bits and pass
  // the limit check below.
  const uint64_t inside = static_cast<uint64_t>(counts[0]) * counts[1] * counts[2];
  // Without a cell array the grid stays empty (cell count 0): updates and queries find nothing.
  const uint64_t wanted = inside + 1;
  void* block = wanted <= static_cast<uint64_t>(INT32_MAX) ? ZanMemoryAPI.create(wanted * sizeof(Cell)) : nullptr;
  if (!block) {
    KyAssertImplementation("ky/src/KyPsGrid", 640, false,
                           "KyPs3dGrid::CONSTRUCTOR: could not allocate memory for cell array. Target cell count was %d.\n",
                           static_cast<int32_t>(wanted));
    return;
  }
  cells = static_cast<Cell*>(block);
  cellCount = static_cast<int32_t>(wanted);
  for (int32_t c = 0; c < cellCount; ++c) new (&cells[c]) Cell();
  for (uint32_t k = 0; k < counts[2]; ++k)
    for (uint32_t j = 0; j < counts[1]; ++j)
      for (uint32_t i = 0; i < counts[0]; ++i) {
        const int32_t index = computeCellIndex(static_cast<int32_t>(i), static_cast<int32_t>(j), static_cast<int32_t>(k));
        Cell& cell = cells[index];
        cell.id = cell.index = index;
        cell.coords[0] = static_cast<int32_t>(i);
        cell.coords[1] = static_cast<int32_t>(j);
        cell.coords[2] = static_cast<int32_t>(k);
        // Lets code that holds only a cell reach its grid, as the hash grid does to get a cell's
        // centre.
        cell.grid = this;
      }
  // Real cells therefore have indices 0 to cellCount - 2; fillMacroCell in the hash grid relies on
  // this order.
  outOfGridCellIndex = cellCount - 1;
  Cell& out = cells[outOfGridCellIndex];
  out.index = outOfGridCellIndex;
  out.coords[0] = out.coords[1] = out.coords[2] = 32767;
  out.grid = this;
}

// A position just below the upper face can round onto it in float: it is still inside, in the
// last cell of the axis (coordinate n would name a cell of the next row).
int32_t KyPs3dGrid::lastCellAtMost(int32_t c, int axis) const {
  const int32_t last = static_cast<int32_t>(cellCount3D[axis]) - 1;
  return c > last ? last : c;
}

int32_t KyPs3dGrid::computeCellIndex(const float p[3]) const {
  int32_t c[3];
  for (int k = 0; k < 3; ++k) {
    // The lower face is inside, the upper one outside; the negated test also sends NaN out of the
    // grid. On an axis from 0 to 2 with size 0.5, 1.3 gives coordinate 2, and 2.0 is outside.
    if (!(p[k] >= gridMin[k]) || p[k] >= gridMax[k]) return outOfGridCellIndex;
    c[k] = lastCellAtMost(static_cast<int32_t>((p[k] - gridMin[k]) * invCellSize), k);
  }
  const int32_t index = computeCellIndex(c[0], c[1], c[2]);
  return index < 0 || index >= cellCount ? outOfGridCellIndex : index;
}

// Unlike computeCellIndex, this clamps: a position outside the box gets the nearest border
// coordinate on each axis.
void KyPs3dGrid::computeCellIndices(const float p[3], int32_t& i, int32_t& j, int32_t& k) const {
  int32_t c[3];
  for (int a = 0; a < 3; ++a) {
    if (!(p[a] > gridMin[a]))  // NaN too: never cast to an integer
      c[a] = 0;
    else if (p[a] >= gridMax[a])
      c[a] = static_cast<int32_t>(cellCount3D[a]) - 1;
    else
      c[a] = lastCellAtMost(static_cast<int32_t>((p[a] - gridMin[a]) * invCellSize), a);
  }
  i = c[0];
  j = c[1];
  k = c[2];
}

KyPsGrid::Cell* KyPs3dGrid::getCellAtPos(const float p[3]) {
  const int32_t index = computeCellIndex(p);
  return index == outOfGridCellIndex ? nullptr : &cells[index];
}

void KyPs3dGrid::getCellPos(const int32_t coords[3], float out[3]) const {
  // With gridMin 0 and size 0.5, coordinate 2 has its centre at 1.25.
  for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(coords[k]) * cellSize + gridMin[k] + halfCellSize;
}

void KyPs3dGrid::getCellPos(int32_t index, float out[3]) const { getCellPos(cells[index].coords, out); }

void KyPs3dGrid::getCellBBox(const Cell* cell, double min[3], double max[3]) const {
  float c[3];
  getCellPos(cell, c);
  for (int k = 0; k < 3; ++k) {
    min[k] = static_cast<double>(c[k] - halfCellSize);
    max[k] = static_cast<double>(c[k] + halfCellSize);
  }
}

void KyPs3dGrid::getGridPosition(double out[3]) const {
  for (int k = 0; k < 3; ++k) out[k] = (static_cast<double>(gridMin[k]) + gridMax[k]) * 0.5;
}

void KyPs3dGrid::setGridPosition(const double position[3]) {
  for (int k = 0; k < 3; ++k) {
    // Must be read before either side is overwritten, as the box's size is kept only as the
    // distance between them.
    const float half = (gridMax[k] - gridMin[k]) * 0.5f;
    const float c = static_cast<float>(position[k]);
    gridMin[k] = c - half;
    gridMax[k] = c + half;
  }
  // The cells still hold the particles filed for the old position.
  updated = false;
}

// Needs a particle system to be set and room in out for its current particle count; particles
// outside the box get outOfGridCellIndex.
void KyPs3dGrid::computeAllCellIndices(int32_t* out) const {
  VectorAccessor positions;
  particleSystem->getParticlePosition(&positions, 0);
  const int32_t n = particleSystem->getParticleCount();
  for (int32_t p = 0; p < n; ++p) out[p] = computeCellIndex(positions.at(p));
}

}  // namespace Ky
