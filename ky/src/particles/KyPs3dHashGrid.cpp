#include "Ky/particles/KyPs3dHashGrid.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "Ky/frame/KyFrame.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyStructuredArrays.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZanPool.h"
#include "ZancModel.h"
#include "ZancPs.h"

namespace Ky {

namespace {

constexpr int32_t kMacroMin = -32768;
// One below the largest 16-bit value, so the out-of-grid coordinate past it stays representable.
constexpr int32_t kMacroMax = 32766;

using Record = KyPs3dHashGrid::ParticleRecord;

// Regular records by macro coordinate (x, y, z), then the out-of-grid ones. The out-of-grid
// coordinate may equal a partly covered border macro cell's, so it cannot order them alone.
inline bool macroLess(const Record& a, const Record& b) {
  const bool aOut = a.localIndex < 0, bOut = b.localIndex < 0;
  if (aOut != bOut) return bOut;
  return a.macro < b.macro;
}

inline bool localLess(const Record& a, const Record& b) { return a.localIndex < b.localIndex; }

// Stable and adaptive: natural runs are merged pairwise through `space`, so storage already in
// order costs one scan and a few particles out of place cost one merge. Never allocates.
template <class Less>
void naturalMergeSort(Record* a, Record* space, int32_t n, Less less) {
  int32_t i = 1;
  while (i < n && !less(a[i], a[i - 1])) ++i;
  if (i >= n) return;
  Record* src = a;
  Record* dst = space;
  for (;;) {
    int32_t runs = 0;
    int32_t start = 0;
    while (start < n) {
      int32_t mid = start + 1;
      while (mid < n && !less(src[mid], src[mid - 1])) ++mid;
      ++runs;
      if (mid >= n) {
        std::copy(src + start, src + n, dst + start);
        break;
      }
      int32_t end = mid + 1;
      while (end < n && !less(src[end], src[end - 1])) ++end;
      std::merge(src + start, src + mid, src + mid, src + end, dst + start, less);
      start = end;
    }
    std::swap(src, dst);
    if (runs <= 1) break;
  }
  if (src != a) std::copy(src, src + n, a);
}

// Without merge space: binary insertion, stable.
template <class Less>
void insertionSort(Record* a, int32_t n, Less less) {
  for (int32_t i = 1; i < n; ++i) {
    if (!less(a[i], a[i - 1])) continue;
    Record r = a[i];
    Record* at = std::upper_bound(a, a + i, r, less);
    std::copy_backward(at, a + i, a + i + 1);
    *at = r;
  }
}

// dst[r] = src[recs[r].particleIndex] for r in first..last, struct by struct over the target's
// persistent structs; the common strides copy with a fixed size.
template <size_t S>
void gatherFixed(const char* from, char* to, const Record* recs, int32_t first, int32_t last) {
  for (int32_t r = first; r <= last; ++r)
    std::memcpy(to + static_cast<size_t>(r) * S, from + static_cast<size_t>(recs[r].particleIndex) * S, S);
}

void gatherEntries(const KyStructuredArrays* src, KyStructuredArrays* dst, const Record* recs, int32_t first,
                   int32_t last) {
  for (int32_t k = 0; k < dst->getPersistentStructCount(); ++k) {
    const int32_t s = dst->getPersistentStructs()[k];
    const char* from = src->getStructData(s).data;
    char* to = dst->getStructData(s).data;
    const size_t stride = static_cast<size_t>(dst->getStructData(s).stride);
    switch (stride) {
      case 4:
        gatherFixed<4>(from, to, recs, first, last);
        break;
      case 8:
        gatherFixed<8>(from, to, recs, first, last);
        break;
      case 12:
        gatherFixed<12>(from, to, recs, first, last);
        break;
      case 16:
        gatherFixed<16>(from, to, recs, first, last);
        break;
      default:
        for (int32_t r = first; r <= last; ++r)
          std::memcpy(to + static_cast<size_t>(r) * stride, from + static_cast<size_t>(recs[r].particleIndex) * stride,
                      stride);
    }
  }
}

uint32_t poolThreadCount() {
  const KySmartPtr<KyPlatform::ThreadPool>& pool = KyFrame::instance()->getThreadPool();
  const uint32_t t = pool ? pool->getThreadCount() : 1u;
  return t == 0 ? 1u : t;
}

bool heapLess(const KyPs3dHashGrid::UpdateCellsWorkUnit* a, const KyPs3dHashGrid::UpdateCellsWorkUnit* b) {
  return a->getLoad() > b->getLoad();  // the least loaded unit on top
}

}  // namespace

// ---- MacroCell ----

KyPs3dHashGrid::MacroCell::~MacroCell() = default;

void KyPs3dHashGrid::MacroCell::setParticleSystem(KyParticleSystem* ps) { KyPsGrid::setParticleSystem(ps, false); }

namespace {

// v rounded to float, as a double. Out of line on purpose: where two of these round trips stand
// side by side, GCC 12 vectorises them into a vector narrowing and widening, and its value
// numbering then folds that pair back into the unrounded input (seen at -O3, and at -O2 in
// smaller functions). A call is one value at a time and keeps the rounding at every level.
[[gnu::noinline]] double roundedToFloat(double v) { return static_cast<double>(static_cast<float>(v)); }

}  // namespace

// ---- Construction ----

KyPs3dHashGrid::KyPs3dHashGrid(const KyMath::Vector3T<double>& pos, uint32_t nx, uint32_t ny, uint32_t nz,
                               float size, int poolSize) {
  macroCellPool = new ZanPool;
  static_assert(alignof(MacroCell) <= 8, "pool slots follow a three-word block header");
  ZanPoolInit(macroCellPool, poolSize > 0 ? poolSize : 1, static_cast<int32_t>(sizeof(MacroCell)), 0, 2.0f, 0);
  macroCells = new KyCoord3DMap();
  workUnitHeap = new std::vector<UpdateCellsWorkUnit*>();

  cellSize = size;
  invCellSize = 1.0f / size;
  const uint32_t n[3] = {nx, ny, nz};
  const double p[3] = {pos.x, pos.y, pos.z};
  for (int a = 0; a < 3; ++a) {
    // An empty axis would divide by zero; past 65535 cells (no cell array could be had anyway)
    // the update's t would not fit 32 bits.
    cellCounts[a] = std::min(std::max(n[a], 1u), 65535u);
    tLow[a] = -32768.0 * cellCounts[a];
    tHigh[a] = 32767.0 * cellCounts[a] - 1.0;
    position[a] = roundedToFloat(p[a]);
    const float extent = static_cast<float>(cellCounts[a]) * size;
    originMin[a] = static_cast<float>(position[a] - static_cast<double>(extent) * 0.5);
    originMax[a] = originMin[a] + extent;
    macroCellSize[a] = originMax[a] - originMin[a];
  }
  outOfGridCell.grid = this;
  outOfGridCell.index = -1;
  createMacroCellPool(poolSize);
  const double lo[3] = {-3.4028234663852886e38, -3.4028234663852886e38, -3.4028234663852886e38};
  const double hi[3] = {3.4028234663852886e38, 3.4028234663852886e38, 3.4028234663852886e38};
  setGridBBox(lo, hi);
}

KyPs3dHashGrid::~KyPs3dHashGrid() {
  for (KyCoord3DMap::iterator it = macroCells->begin(); it != macroCells->end(); ++it) {
    MacroCell* m = static_cast<MacroCell*>(it.value());
    m->~MacroCell();
    ZanPoolFree(macroCellPool, m);
  }
  macroCells->clear();
  delete macroCells;
  for (MacroCell* m : freeMacroCells) {
    m->~MacroCell();
    ZanPoolFree(macroCellPool, m);
  }
  freeMacroCells.clear();
  firstCell = nullptr;
  occupiedCells.clear();
  clearWorkUnits();
  delete workUnitHeap;
  ZanMemoryAPI.destroy(records);
  ZanMemoryAPI.destroy(sortRecords);
  ZanMemoryAPI.destroy(recordBuckets);
  delete scratch;
  ZanPoolRelease(macroCellPool);
  delete macroCellPool;
}

// ---- Macro cells ----

KyPs3dHashGrid::MacroCell* KyPs3dHashGrid::createMacroCell() {
  KY_ASSERT(macroCellPool->record_size >= static_cast<int32_t>(sizeof(MacroCell)),
            "KyMemoryPool::get: struct size too small for this type.\n");
  void* block = ZanPoolAlloc(macroCellPool);
  if (!block) return nullptr;
  const KyMath::Vector3T<double> centre(position[0], position[1], position[2]);
  MacroCell* m = new (block) MacroCell(centre, cellCounts, static_cast<double>(cellSize));
  if (particleSystem) m->setParticleSystem(particleSystem);
  if (cellUserDataCreated) m->createCellUserData(cellUserDataSize);
  return m;
}

void KyPs3dHashGrid::createMacroCellPool(int n) {
  for (int i = 0; i < n; ++i) {
    MacroCell* m = createMacroCell();
    if (!m) return;
    freeMacroCells.push_back(m);
  }
}

int32_t KyPs3dHashGrid::getMacroCellPoolInUse() const { return macroCellPool->in_use; }

KyPs3dHashGrid::MacroCell* KyPs3dHashGrid::findMacroCell(const KyCoord3D& coord) const {
  // A fresh query: lookups cache their key in it.
  const KyCoord3D query(coord.getX(), coord.getY(), coord.getZ());
  MacroCell* m = nullptr;
  macroCells->find(query, m);
  return m;
}

KyPs3dHashGrid::MacroCell* KyPs3dHashGrid::getMacroCell(const KyCoord3D& coord) const { return findMacroCell(coord); }

KyPs3dHashGrid::MacroCell* KyPs3dHashGrid::getMacroCellAtPos(const float p[3], KyCoord3D& coord,
                                                             MacroCell*& macroCell) const {
  coord = computeCoord3D(p);
  macroCell = findMacroCell(coord);
  return macroCell;
}

KyPs3dHashGrid::MacroCell* KyPs3dHashGrid::getOrCreateMacroCell(const KyCoord3D& coord) {
  if (MacroCell* m = findMacroCell(coord)) return m;
  MacroCell* m = nullptr;
  if (!freeMacroCells.empty()) {
    m = freeMacroCells.back();
    freeMacroCells.pop_back();
  } else {
    m = createMacroCell();
    if (!m) return nullptr;
  }
  macroCells->assign(KyCoord3D(coord.getX(), coord.getY(), coord.getZ()), m);
  double centre[3];
  for (int a = 0; a < 3; ++a) {
    const float offset = static_cast<float>(coord[a]) * macroCellSize[a];
    centre[a] = roundedToFloat(static_cast<double>(offset) + position[a]);
  }
  m->setGridPosition(centre);
  return m;
}

bool KyPs3dHashGrid::createCellUserData(uint32_t bytesPerCell) {
  if (cellUserDataCreated) return false;
  cellUserDataSize = bytesPerCell;
  cellUserDataCreated = true;
  for (KyCoord3DMap::iterator it = macroCells->begin(); it != macroCells->end(); ++it)
    static_cast<MacroCell*>(it.value())->createCellUserData(bytesPerCell);
  for (MacroCell* m : freeMacroCells) m->createCellUserData(bytesPerCell);
  return true;
}

// ---- Particle system ----

bool KyPs3dHashGrid::resizeRecords(int32_t count) {
  if (count <= recordCapacity) return true;
  const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(ParticleRecord);
  void* grown = records ? ZanMemoryAPI.resize(records, bytes) : ZanMemoryAPI.create(bytes);
  if (!grown) return false;
  records = static_cast<ParticleRecord*>(grown);
  void* space = sortRecords ? ZanMemoryAPI.resize(sortRecords, bytes) : ZanMemoryAPI.create(bytes);
  if (!space) return false;
  sortRecords = static_cast<ParticleRecord*>(space);
  const uint64_t bucketBytes = static_cast<uint64_t>(count) * sizeof(int32_t);
  void* marks = recordBuckets ? ZanMemoryAPI.resize(recordBuckets, bucketBytes) : ZanMemoryAPI.create(bucketBytes);
  if (!marks) return false;
  recordBuckets = static_cast<int32_t*>(marks);
  for (int32_t i = recordCapacity; i < count; ++i) {
    new (&records[i]) ParticleRecord{0, KyCoord3D(), 0};
    new (&sortRecords[i]) ParticleRecord{0, KyCoord3D(), 0};
  }
  recordCapacity = count;
  return true;
}

void KyPs3dHashGrid::setParticleSystem(KyParticleSystem* ps) {
  if (!ps || !ps->isBuilt()) return;
  if (!resizeRecords(ps->getParticleMaxCount())) {
    // The old system keeps its records: the new one could hold more particles than they do.
    LogError("KyPs3dHashGrid::setParticleSystem: Failed to reallocate enough memory.\n");
    return;
  }
  delete scratch;
  scratch = nullptr;
  scratch = new KyStructuredArrays(*ps);

  const uint32_t threads = poolThreadCount();
  if (threads > 1 && workUnits.size() != threads) {
    clearWorkUnits();
    for (uint32_t t = 0; t < threads; ++t) {
      UpdateCellsWorkUnit* unit = new UpdateCellsWorkUnit(this, records, scratch);
      workUnits.push_back(unit);
      workUnitHeap->push_back(unit);
      std::push_heap(workUnitHeap->begin(), workUnitHeap->end(), heapLess);
      unitList.push_back(unit);
    }
  }
  for (UpdateCellsWorkUnit* unit : workUnits) {
    unit->records = records;
    unit->scratch = scratch;
  }

  for (KyCoord3DMap::iterator it = macroCells->begin(); it != macroCells->end(); ++it)
    static_cast<MacroCell*>(it.value())->setParticleSystem(ps);
  for (MacroCell* m : freeMacroCells) m->setParticleSystem(ps);
  KyPsGrid::setParticleSystem(ps, false);
  updated = false;
}

void KyPs3dHashGrid::clearWorkUnits() {
  for (UpdateCellsWorkUnit* unit : workUnits) delete unit;
  workUnits.clear();
  workUnitHeap->clear();
  unitList.clear();
}

// ---- Coordinates ----

KyCoord3D KyPs3dHashGrid::computeCoord3D(const float p[3]) const {
  int32_t i, j, k;
  computeCoord3D(p, i, j, k);
  return KyCoord3D(i, j, k);
}

void KyPs3dHashGrid::computeCoord3D(const float p[3], int32_t& i, int32_t& j, int32_t& k) const {
  // The update's rule: a single-precision quotient by the macro-cell size would round positions
  // just below a macro edge onto the next macro cell, where no query finds their particles.
  int32_t micro;
  axisCoords(0, p[0], i, micro);
  axisCoords(1, p[1], j, micro);
  axisCoords(2, p[2], k, micro);
}

void KyPs3dHashGrid::computeMacroMicroCellCoords(const float p[3], int32_t& mi, int32_t& mj, int32_t& mk,
                                                 int32_t& ui, int32_t& uj, int32_t& uk) const {
  axisCoords(0, p[0], mi, ui);
  axisCoords(1, p[1], mj, uj);
  axisCoords(2, p[2], mk, uk);
}

void KyPs3dHashGrid::getMacroCellPosition(float out[3], const KyCoord3D& c) const {
  getMacroCellPosition(out, c.getX(), c.getY(), c.getZ());
}

void KyPs3dHashGrid::getMacroCellPosition(float out[3], int32_t i, int32_t j, int32_t k) const {
  const int32_t c[3] = {i, j, k};
  for (int a = 0; a < 3; ++a) {
    const float offset = static_cast<float>(c[a]) * macroCellSize[a];
    out[a] = static_cast<float>(static_cast<double>(offset) + position[a]);
  }
}

void KyPs3dHashGrid::getMacroCellBBox(float min[3], float max[3], const KyCoord3D& c) const {
  getMacroCellBBox(min, max, c.getX(), c.getY(), c.getZ());
}

void KyPs3dHashGrid::getMacroCellBBox(float min[3], float max[3], int32_t i, int32_t j, int32_t k) const {
  const int32_t c[3] = {i, j, k};
  for (int a = 0; a < 3; ++a) {
    const float offset = static_cast<float>(c[a]) * macroCellSize[a];
    min[a] = offset + originMin[a];
    max[a] = offset + originMax[a];
  }
}

void KyPs3dHashGrid::getCellBBoxAtPos(const float p[3], float min[3], float max[3]) const {
  int32_t macro[3], micro[3];
  computeMacroMicroCellCoords(p, macro[0], macro[1], macro[2], micro[0], micro[1], micro[2]);
  float centre[3];
  getMacroCellPosition(centre, macro[0], macro[1], macro[2]);
  for (int a = 0; a < 3; ++a) {
    min[a] = centre[a] - 0.5f * macroCellSize[a] + static_cast<float>(micro[a]) * cellSize;
    max[a] = min[a] + cellSize;
  }
}

void KyPs3dHashGrid::getGridPosition(double out[3]) const {
  for (int a = 0; a < 3; ++a) out[a] = position[a];
}

// ---- Grid box ----

void KyPs3dHashGrid::computeNumericLimitMacroCoords(KyCoord3D& min, KyCoord3D& max) const {
  min = KyCoord3D(kMacroMin, kMacroMin, kMacroMin);
  max = KyCoord3D(kMacroMax, kMacroMax, kMacroMax);
}

void KyPs3dHashGrid::computeNumericLimitGridBBox(float min[3], float max[3]) const {
  for (int a = 0; a < 3; ++a) {
    min[a] = static_cast<float>(static_cast<double>(kMacroMin) * macroCellSize[a] + originMin[a] + 1e-6);
    max[a] = static_cast<float>(static_cast<double>(kMacroMax) * macroCellSize[a] + originMax[a] - 1e-6);
  }
}

void KyPs3dHashGrid::setGridBBox(const double min[3], const double max[3]) {
  float limitMin[3], limitMax[3];
  computeNumericLimitGridBBox(limitMin, limitMax);
  bool wholeLow[3], wholeHigh[3];
  for (int a = 0; a < 3; ++a) {
    float lo = static_cast<float>(min[a]), hi = static_cast<float>(max[a]);
    // The same box whichever corner comes first: the particle box is clipped to it.
    if (lo > hi) std::swap(lo, hi);
    // A side at or past the representable range (or NaN) covers the whole range on that side.
    wholeLow[a] = !(lo > limitMin[a]);
    wholeHigh[a] = !(hi < limitMax[a]);
    gridMin[a] = wholeLow[a] ? limitMin[a] : lo;
    gridMax[a] = wholeHigh[a] ? limitMax[a] : hi;
  }
  int32_t first[3], last[3];
  computeCoord3D(gridMin, first[0], first[1], first[2]);
  computeCoord3D(gridMax, last[0], last[1], last[2]);
  bool minError = false, maxError = false;
  for (int a = 0; a < 3; ++a) {
    float lo, hi;
    const float offsetFirst = static_cast<float>(first[a]) * macroCellSize[a];
    lo = offsetFirst + originMin[a];
    hi = offsetFirst + originMax[a];
    if (!wholeLow[a] && !(lo <= gridMin[a] && gridMin[a] <= hi)) minError = true;
    if (!wholeLow[a] && gridMin[a] > lo) ++first[a];
    const float offsetLast = static_cast<float>(last[a]) * macroCellSize[a];
    lo = offsetLast + originMin[a];
    hi = offsetLast + originMax[a];
    if (!wholeHigh[a] && !(lo <= gridMax[a] && gridMax[a] <= hi)) maxError = true;
    if (!wholeHigh[a] && hi > gridMax[a]) --last[a];
    if (wholeLow[a]) first[a] = kMacroMin;
    if (wholeHigh[a]) last[a] = kMacroMax;
  }
  int32_t minCoord[3], maxCoord[3];
  computeCoord3D(gridMin, minCoord[0], minCoord[1], minCoord[2]);
  computeCoord3D(gridMax, maxCoord[0], maxCoord[1], maxCoord[2]);
  firstFullCoord = KyCoord3D(first[0], first[1], first[2]);
  lastFullCoord = KyCoord3D(last[0], last[1], last[2]);
  noFullMacroCell = first[0] > last[0] || first[1] > last[1] || first[2] > last[2];
  bounded = !(firstFullCoord == KyCoord3D(kMacroMin, kMacroMin, kMacroMin) &&
              lastFullCoord == KyCoord3D(kMacroMax, kMacroMax, kMacroMax));
  outOfGridCoord = KyCoord3D(last[0] + 1, last[1] + 1, last[2] + 1);
  for (int a = 0; a < 3; ++a) outOfGridCell.coords[a] = last[a] + 1;
  updated = false;
  // Reported once the box is whole: with a raising log handler the caller still finds it set.
  if (minError)
    LogError(
        "KyPs3dHashGrid::setGridBBox: Overflow or underflow error during computation of boundary coords (%d,%d,%d) "
        "for bboxMin (%.2f,%.2f,%.2f).\n",
        minCoord[0], minCoord[1], minCoord[2], min[0], min[1], min[2]);
  if (maxError)
    LogError(
        "KyPs3dHashGrid::setGridBBox: Overflow or underflow error during computation of boundary coords (%d,%d,%d) "
        "for bboxMax (%.2f,%.2f,%.2f).\n",
        maxCoord[0], maxCoord[1], maxCoord[2], max[0], max[1], max[2]);
}

bool KyPs3dHashGrid::outOfBounds(int32_t i, int32_t j, int32_t k) const {
  return i < firstFullCoord.getX() || i > lastFullCoord.getX() || j < firstFullCoord.getY() ||
         j > lastFullCoord.getY() || k < firstFullCoord.getZ() || k > lastFullCoord.getZ();
}

// ---- Lookups and queries ----

KyPsGrid::Cell* KyPs3dHashGrid::getCellAtPos(const float p[3]) {
  KyCoord3D coord;
  Cell* cell = nullptr;
  return getCellAtPos(p, coord, cell);
}

KyPsGrid::Cell* KyPs3dHashGrid::getCellAtPos(const float p[3], KyCoord3D& coord, Cell*& cell) {
  // The update's own rule, so that a particle's position names the cell it was put in, also
  // where float rounding of the macro-cell test would land on the next cell.
  int32_t macro[3], micro[3];
  computeMacroMicroCellCoords(p, macro[0], macro[1], macro[2], micro[0], micro[1], micro[2]);
  coord = KyCoord3D(macro[0], macro[1], macro[2]);
  MacroCell* m = findMacroCell(coord);
  cell = m ? m->getCell(computeLocalMicroCellIndex(micro[0], micro[1], micro[2])) : nullptr;
  return cell;
}

void KyPs3dHashGrid::getCellPos(const Cell* cell, float out[3]) const { cell->grid->getCellPos(cell, out); }

void KyPs3dHashGrid::getCellBBox(const Cell* cell, double min[3], double max[3]) const {
  static_cast<const KyPs3dGrid*>(cell->grid)->getCellBBox(cell, min, max);
}

void KyPs3dHashGrid::getProximityCell(const float min[3], const float max[3], CellList& list) const {
  float lo[3], hi[3];
  if (!getBBox(lo, hi)) return;
  for (int a = 0; a < 3; ++a)
    if (std::isnan(min[a]) || std::isnan(max[a])) return;  // a box that is not a number holds no point
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::max(lo[a], min[a]);
    hi[a] = std::min(hi[a], max[a]);
    if (!(lo[a] <= hi[a])) return;
  }
  int32_t a0[3], a1[3];
  computeCoord3D(lo, a0[0], a0[1], a0[2]);
  computeCoord3D(hi, a1[0], a1[1], a1[2]);
  // The occupied coordinates are sorted in (x, y, z): each (x, y) column is one bisection, and the
  // macro cells come in the same x, then y, then z order as a walk over the coordinate box.
  const KyCoord3D* begin = occupiedCoords.data();
  const KyCoord3D* end = begin + occupiedCoords.size();
  for (int32_t x = a0[0]; x <= a1[0]; ++x)
    for (int32_t y = a0[1]; y <= a1[1]; ++y) {
      const KyCoord3D* c = std::lower_bound(begin, end, KyCoord3D(x, y, a0[2]));
      for (; c != end && c->getX() == x && c->getY() == y && c->getZ() <= a1[2]; ++c)
        if (const MacroCell* m = occupiedMacroCells[static_cast<size_t>(c - begin)]) m->getProximityCell(lo, hi, list);
    }
}

void KyPs3dHashGrid::getProximityCell(const Cell* cell, float radius, CellList& list) const {
  float centre[3];
  cell->grid->getCellPos(cell->coords, centre);
  const float rho = radius + cellSize;
  const float lo[3] = {centre[0] - rho, centre[1] - rho, centre[2] - rho};
  const float hi[3] = {centre[0] + rho, centre[1] + rho, centre[2] + rho};
  getProximityCell(lo, hi, list);
}

// ---- Update ----

void KyPs3dHashGrid::updateCellsImpl() { doUpdateCells(); }

void KyPs3dHashGrid::doUpdateCells() {
  // Each macro cell empties its own cells when it is filled again; a freed one keeps them.
  firstCell = nullptr;
  occupiedCells.clear();
  outOfGridCell.particleCount = 0;
  outOfGridCell.firstParticle = 0;
  lastUpdateThreaded = false;
  measureLargestParticleRadius();
  const int32_t n = particleSystem && scratch ? particleSystem->getParticleCount() : 0;
  if (n > 0) {
    // The broad phase takes the occupied coordinates over as its guesses, then lists anew.
    bool outOfGrid = false;
    int32_t firstOutOfGrid = -1;
    broadPhase(outOfGrid, firstOutOfGrid);
    narrowPhase(outOfGrid, firstOutOfGrid);
  } else {
    occupiedCoords.clear();
    macroCounts.clear();
    macroFirsts.clear();
  }
  // With no particle every macro cell goes back to the free list.
  cleanupPhase();
  setBoundingBox();
  // Beyond the grid box the particles meet no other particle, but they still meet the parts.
  measureOutOfGridBox();
}

void KyPs3dHashGrid::broadPhase(bool& outOfGrid, int32_t& firstOutOfGrid) {
  outOfGrid = false;
  firstOutOfGrid = -1;
  // The last update's coordinates are the buckets of this one.
  previousCoords.swap(occupiedCoords);
  occupiedCoords.clear();
  macroCounts.clear();
  macroFirsts.clear();
  if (!particleSystem || !records) return;
  // The block holds the maximum count of the bound system, which the count never passes.
  const int32_t n = std::min(particleSystem->getParticleCount(), recordCapacity);
  VectorAccessor positions;
  particleSystem->getParticlePosition(&positions, 0);

  // Records in storage order into the merge space. Particles mostly stay in the macro cell of
  // the last update, and arrive in that update's order: the bucket of the record before is the
  // first guess, the next bucket the second, a bisection the last.
  const int32_t buckets = static_cast<int32_t>(previousCoords.size());
  const int32_t outBucket = buckets;
  constexpr int32_t kNewCoord = -1;
  bucketStarts.resize(static_cast<size_t>(buckets) + 2);
  std::fill(bucketStarts.begin(), bucketStarts.end(), 0u);
  const KyCoord3D* prevBegin = previousCoords.data();
  const KyCoord3D* prevEnd = prevBegin + buckets;
  int32_t hint = 0;
  int32_t newCount = 0;
  for (int32_t i = 0; i < n; ++i) {
    const float* p = positions.at(i);
    int32_t macro[3], micro[3];
    computeMacroMicroCellCoords(p, macro[0], macro[1], macro[2], micro[0], micro[1], micro[2]);
    ParticleRecord& r = sortRecords[i];
    r.particleIndex = static_cast<uint32_t>(i);
    r.macro = KyCoord3D(macro[0], macro[1], macro[2]);
    r.localIndex = computeLocalMicroCellIndex(micro[0], micro[1], micro[2]);
    int32_t bucket = kNewCoord;
    if (bounded && (noFullMacroCell || outOfBounds(macro[0], macro[1], macro[2]))) {
      bool inside = true;
      for (int a = 0; a < 3; ++a) {
        const float lo = std::min(gridMin[a], gridMax[a]), hi = std::max(gridMin[a], gridMax[a]);
        inside = inside && lo <= p[a] && p[a] <= hi;
      }
      if (!inside) {
        r.macro = outOfGridCoord;
        r.macro.encode();
        r.localIndex = -1;
        outOfGrid = true;
        bucket = outBucket;
      }
    }
    if (bucket == kNewCoord && buckets > 0) {
      if (prevBegin[hint] == r.macro) {
        bucket = hint;
      } else if (hint + 1 < buckets && prevBegin[hint + 1] == r.macro) {
        bucket = ++hint;
      } else {
        const KyCoord3D* c = std::lower_bound(prevBegin, prevEnd, r.macro);
        if (c != prevEnd && *c == r.macro) bucket = hint = static_cast<int32_t>(c - prevBegin);
      }
    }
    recordBuckets[i] = bucket;
    if (bucket == kNewCoord)
      ++newCount;
    else
      ++bucketStarts[static_cast<size_t>(bucket) + 1];
  }

  // Stable counting sort over the buckets (regular ones, then out of the grid); the records of
  // coordinates new to this update go behind, sorted, and are merged in. The order is the one
  // of a stable sort by coordinate: equal coordinates keep their storage order.
  for (int32_t b = 1; b <= buckets + 1; ++b) bucketStarts[static_cast<size_t>(b)] += bucketStarts[static_cast<size_t>(b) - 1];
  const int32_t bucketed = static_cast<int32_t>(bucketStarts[static_cast<size_t>(buckets) + 1]);
  int32_t nextNew = bucketed;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t b = recordBuckets[i];
    const int32_t to = b == kNewCoord ? nextNew++ : static_cast<int32_t>(bucketStarts[static_cast<size_t>(b)]++);
    records[to] = sortRecords[i];
  }
  if (newCount > 0) {
    auto totalLess = [](const ParticleRecord& a, const ParticleRecord& b) {
      if (macroLess(a, b)) return true;
      if (macroLess(b, a)) return false;
      return a.particleIndex < b.particleIndex;
    };
    std::sort(records + bucketed, records + n, totalLess);
    if (bucketed > 0) {
      std::merge(records, records + bucketed, records + bucketed, records + n, sortRecords, totalLess);
      std::swap(records, sortRecords);
    }
  }

  for (int32_t i = 0; i < n; ++i) {
    const ParticleRecord& r = records[i];
    if (r.localIndex < 0) {
      firstOutOfGrid = i;
      break;
    }
    if (i == 0 || r.macro != records[i - 1].macro) {
      occupiedCoords.push_back(KyCoord3D(r.macro.getX(), r.macro.getY(), r.macro.getZ()));
      macroCounts.push_back(1);
      macroFirsts.push_back(static_cast<uint32_t>(i));
    } else {
      ++macroCounts.back();
    }
  }
  if (outOfGrid) {
    gatherEntries(particleSystem, scratch, records, firstOutOfGrid, n - 1);
    outOfGridCell.firstParticle = firstOutOfGrid;
    outOfGridCell.particleCount = n - firstOutOfGrid;
  }
}

void KyPs3dHashGrid::assignMacroCellsToWorkUnits() {
  workUnitHeap->clear();
  for (UpdateCellsWorkUnit* unit : workUnits) {
    unit->macroIndices.clear();
    unit->macroCells.clear();
    unit->load = 0;
    unit->secondPass = false;
    unit->grid = this;
    unit->records = records;
    unit->scratch = scratch;
    // All loads are 0: the units in their order already form a heap.
    workUnitHeap->push_back(unit);
  }
  occupiedMacroCells.clear();
  for (size_t k = 0; k < occupiedCoords.size(); ++k) {
    MacroCell* m = getOrCreateMacroCell(occupiedCoords[k]);
    occupiedMacroCells.push_back(m);
    if (workUnitHeap->empty()) continue;
    std::pop_heap(workUnitHeap->begin(), workUnitHeap->end(), heapLess);
    UpdateCellsWorkUnit* unit = workUnitHeap->back();
    unit->macroIndices.push_back(static_cast<int32_t>(k));
    unit->macroCells.push_back(m);
    unit->load += static_cast<int>(macroCounts[k]) + 100;
    std::push_heap(workUnitHeap->begin(), workUnitHeap->end(), heapLess);
  }
}

void KyPs3dHashGrid::narrowPhase(bool outOfGrid, int32_t firstOutOfGrid) {
  occupiedCells.clear();
  firstCell = nullptr;
  if (!particleSystem || !records || !scratch) return;
  const int32_t n = std::min(particleSystem->getParticleCount(), recordCapacity);
  const int32_t regularEnd = outOfGrid ? firstOutOfGrid : n;
  const int64_t m = static_cast<int64_t>(occupiedCoords.size());
  const int64_t threads = poolThreadCount();
  // Units are made for the pool of the last setParticleSystem: without any, the serial form runs.
  const bool threaded = threads >= 2 && !workUnits.empty() && m / threads >= minMacroCellsPerThread &&
                        n / threads >= minParticlesPerThread;
  lastUpdateThreaded = threaded;
  if (threaded) {
    assignMacroCellsToWorkUnits();
    KyPlatform::ThreadPool* pool = KyFrame::instance()->getThreadPool().get();
    pool->execute(unitList);
    pool->execute(unitList);
    for (MacroCell* cell : occupiedMacroCells) appendMacroCellCells(cell);
  } else {
    occupiedMacroCells.clear();
    for (size_t k = 0; k < occupiedCoords.size(); ++k) {
      MacroCell* cell = getOrCreateMacroCell(occupiedCoords[k]);
      occupiedMacroCells.push_back(cell);
      const int32_t s = static_cast<int32_t>(macroFirsts[k]);
      const int32_t c = static_cast<int32_t>(macroCounts[k]);
      if (cell)
        fillMacroCell(cell, records, s, s + c - 1, s, scratch, sortRecords);
      else
        copyUnfiled(s, c);
      appendMacroCellCells(cell);
    }
    KyStructuredArrays::copyEntries(scratch, particleSystem, 0, regularEnd);
  }
  firstCell = occupiedCells.empty() ? nullptr : occupiedCells[0];
  if (outOfGrid) KyStructuredArrays::copyEntries(scratch, particleSystem, firstOutOfGrid, n - firstOutOfGrid);
}

void KyPs3dHashGrid::copyUnfiled(int32_t first, int32_t count) {
  // No macro cell could be had: the particles keep their record order and get no cell.
  gatherEntries(particleSystem, scratch, records, first, first + count - 1);
}

void KyPs3dHashGrid::appendMacroCellCells(MacroCell* m) {
  if (!m || m->occupiedCells.empty()) return;
  if (!occupiedCells.empty()) occupiedCells.back()->next = m->occupiedCells[0];
  for (Cell* c : m->occupiedCells) occupiedCells.push_back(c);
}

void KyPs3dHashGrid::cleanupPhase() {
  const KyCoord3D* begin = occupiedCoords.data();
  const KyCoord3D* end = begin + occupiedCoords.size();
  for (KyCoord3DMap::iterator it = macroCells->begin(); it != macroCells->end();) {
    if (std::binary_search(begin, end, it.coord())) {
      ++it;
      continue;
    }
    freeMacroCells.push_back(static_cast<MacroCell*>(it.value()));
    it = macroCells->erase(it);
  }
}

void KyPs3dHashGrid::setBoundingBox() {
  if (!geometry) return;
  if (occupiedCells.empty()) {
    for (int a = 0; a < 3; ++a) geometry->aabbMin[a] = geometry->aabbMax[a] = -FLT_MAX;
    return;
  }
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (const MacroCell* m : occupiedMacroCells) {
    if (!m || m->occupiedCells.empty()) continue;
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], static_cast<float>(m->geometry->aabbMin[a]));
      hi[a] = std::max(hi[a], static_cast<float>(m->geometry->aabbMax[a]));
    }
  }
  // Each macro cell's box reaches a cell and a half past its outer cells; particles wider than
  // a cell need more, the same for every macro cell.
  const float wider = particleBoxMargin() - static_cast<float>(1.5 * static_cast<double>(cellSize));
  for (int a = 0; a < 3; ++a) {
    if (wider > 0.0f) {
      lo[a] -= wider;
      hi[a] += wider;
    }
    if (bounded) {
      lo[a] = std::max(lo[a], gridMin[a]);
      hi[a] = std::min(hi[a], gridMax[a]);
    }
    geometry->aabbMin[a] = static_cast<double>(lo[a]);
    geometry->aabbMax[a] = static_cast<double>(hi[a]);
  }
}

void KyPs3dHashGrid::fillMacroCell(MacroCell* m, ParticleRecord* recs, int32_t first, int32_t last,
                                   int32_t firstSequence, KyStructuredArrays* scratchStorage,
                                   ParticleRecord* sortScratch) {
  for (Cell* c : m->occupiedCells) {
    c->particleCount = 0;
    c->next = nullptr;
  }
  m->occupiedCells.clear();
  m->firstCell = nullptr;
  KyParticleSystem* ps = m->particleSystem;
  if (!ps || ps->getParticleCount() == 0 || last < first) return;
  const int32_t count = last - first + 1;
  if (sortScratch)
    naturalMergeSort(recs + first, sortScratch + first, count, localLess);
  else
    insertionSort(recs + first, count, localLess);

  Cell* previous = nullptr;
  int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
  const int32_t cellLimit = m->cellCount - 1;  // the out-of-grid cell is not a micro cell
  for (int32_t r = first; r <= last; ++r) {
    const ParticleRecord& record = recs[r];
    if (m->cells && record.localIndex >= 0 && record.localIndex < cellLimit) {
      Cell* cell = &m->cells[record.localIndex];
      if (cell->particleCount == 0) {
        cell->firstParticle = r;
        cell->id = previous ? previous->id + 1 : firstSequence;
        cell->next = nullptr;
        cell->grid = m;
        m->occupiedCells.push_back(cell);
        if (previous)
          previous->next = cell;
        else
          m->firstCell = cell;
        for (int a = 0; a < 3; ++a) {
          lo[a] = std::min(lo[a], cell->coords[a]);
          hi[a] = std::max(hi[a], cell->coords[a]);
        }
        previous = cell;
      }
      ++cell->particleCount;
    }
  }
  gatherEntries(ps, scratchStorage, recs, first, last);
  if (!previous) return;
  for (int a = 0; a < 3; ++a) {
    m->occupiedMin[a] = lo[a];
    m->occupiedMax[a] = hi[a];
  }
  float pLo[3], pHi[3];
  m->getCellPos(lo, pLo);
  m->getCellPos(hi, pHi);
  const float g = static_cast<float>(1.5 * static_cast<double>(m->cellSize));
  if (m->geometry) {
    for (int a = 0; a < 3; ++a) {
      m->geometry->aabbMin[a] = static_cast<double>(pLo[a] - g);
      m->geometry->aabbMax[a] = static_cast<double>(pHi[a] + g);
    }
  }
}

void KyPs3dHashGrid::UpdateCellsWorkUnit::execute() {
  KyParticleSystem* ps = grid->particleSystem;
  if (!secondPass) {
    for (size_t i = 0; i < macroIndices.size(); ++i) {
      const size_t k = static_cast<size_t>(macroIndices[i]);
      const int32_t s = static_cast<int32_t>(grid->macroFirsts[k]);
      const int32_t c = static_cast<int32_t>(grid->macroCounts[k]);
      if (macroCells[i])
        fillMacroCell(macroCells[i], records, s, s + c - 1, s, scratch, grid->sortRecords);
      else
        grid->copyUnfiled(s, c);
    }
    secondPass = true;
    return;
  }
  for (size_t i = 0; i < macroIndices.size(); ++i) {
    const size_t k = static_cast<size_t>(macroIndices[i]);
    KyStructuredArrays::copyEntries(scratch, ps, static_cast<int32_t>(grid->macroFirsts[k]),
                                    static_cast<int32_t>(grid->macroCounts[k]));
  }
  macroIndices.clear();
  macroCells.clear();
  load = 0;
  secondPass = false;
}

}  // namespace Ky
