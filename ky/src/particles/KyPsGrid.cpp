#include "Ky/particles/KyPsGrid.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Ky/contacts/KyBridge.h"
#include "Ky/contacts/KyCollisionDetection.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZancFramework.h"
#include "ZancModel.h"
#include "ZancPs.h"
#include "ZancSpace.h"

namespace Ky {

namespace {
// Particle positions are world positions: the model sits at the identity.
double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
std::atomic<int32_t> gLiveGrids{0};
}  // namespace

int32_t KyPsGrid::_liveGridCount() { return gLiveGrids.load(std::memory_order_relaxed); }

KyPsGrid::KyPsGrid() {
  for (int k = 0; k < 3; ++k) {
    gridMin[k] = -FLT_MAX;
    gridMax[k] = FLT_MAX;
  }
  KyCollisionDetection_INCREF();
  createZancModel();
  gLiveGrids.fetch_add(1, std::memory_order_relaxed);
}

KyPsGrid::~KyPsGrid() {
  gLiveGrids.fetch_sub(1, std::memory_order_relaxed);
  // Out of the space first, and its pairs answered while the model and the cells are whole: the
  // bridge would otherwise end them at the next step through the freed model.
  if (model && model->space && ZancSpaceRemoveModel(model) && universe)
    if (KyBridge* bridge = universe->getBridge()) bridge->updateTransitions();
  ZanMemoryAPI.destroy(cellUserData);
  cellUserData = nullptr;
  ZanMemoryAPI.destroy(cells);
  cells = nullptr;
  ZanMemoryAPI.destroy(cycleBuffer);
  cycleBuffer = nullptr;
  if (model) {
    if (model->space) ZancSpaceRemoveModel(model);
    model->space = nullptr;
    model->spaceId = -1;
    ZancModelDestroy(model);
    model = nullptr;
  }
  ZancPsDestroy(reinterpret_cast<ZancGeometry*>(geometry));
  geometry = nullptr;
  if (universe && universeSubscriber) universe->removeSubscriber(KyBase::kEventDeleted, universeSubscriber);
  delete universeSubscriber;
  universeSubscriber = nullptr;
  KyCollisionDetection_DECREF();
}

void KyPsGrid::UniverseDeleteSubscriber::notify(int /*event*/, KyBase* /*object*/) {
  if (!model) return;
  // The universe's space goes with it.
  model->space = nullptr;
  model->spaceId = -1;
  *universeSlot = nullptr;
}

void KyPsGrid::setUniverse(KyUniverse* newUniverse) {
  if (newUniverse == universe) return;
  if (universe) {
    if (model && model->space && ZancSpaceRemoveModel(model)) {
      if (KyBridge* bridge = universe->getBridge()) bridge->updateTransitions();
    }
    if (universeSubscriber) universe->removeSubscriber(KyBase::kEventDeleted, universeSubscriber);
  }
  // Also the one a deleted universe left behind.
  delete universeSubscriber;
  universeSubscriber = nullptr;
  universe = newUniverse;
  if (universe) {
    if (model) ZancSpaceInsertModel(universe->getZancSpace(), model);
    universeSubscriber = new UniverseDeleteSubscriber(model, &universe);
    universe->addSubscriber(KyBase::kEventDeleted, universeSubscriber);
  }
  registerInternal();
}

bool KyPsGrid::createCellUserData(uint32_t bytesPerCell) {
  if (cellUserData) return false;
  cellUserDataSize = bytesPerCell;
  // Sized in 64 bits: a large grid with wide records must not wrap.
  cellUserData = ZanMemoryAPI.create(static_cast<uint64_t>(cellCount) * bytesPerCell);
  return true;
}

void KyPsGrid::printStats() const {
  const char* name = particleSystem ? particleSystem->getName() : "";
  LogTrace("ParticleSystem %s grid stats: \n", name);
  LogTrace("  number of occupied cells = %d, total cell count is %d \n", static_cast<int>(occupiedCells.size()),
           cellCount - 1);
  // The grid's own out-of-grid cell (the hashed grid keeps it outside the cell array).
  const Cell* outside = const_cast<KyPsGrid*>(this)->getOutOfGridCell();
  LogTrace("  number of particles outside the grid is = %d \n", outside ? outside->particleCount : 0);
  if (!occupiedCells.empty()) {
    int32_t lowest = 1000000000, highest = 0, sum = 0;
    for (const Cell* c = firstCell; c; c = c->next) {
      lowest = std::min(lowest, c->particleCount);
      highest = std::max(highest, c->particleCount);
      sum += c->particleCount;
    }
    LogTrace("  minimum particle count in a cell = %d \n", lowest);
    LogTrace("  maximum particle count in a cell = %d \n", highest);
    LogTrace("  average particle count in a cell = %d \n", sum / static_cast<int32_t>(occupiedCells.size()));
  }
  LogTrace("\n\n");
}

void KyPsGrid::createZancModel() {
  geometry = ZancPsCreate(this);
  if (!geometry) return;
  model = gZancFramework ? ZancModelCreateFromPool(&geometry->header, &gZancFramework->modelPool) : nullptr;
  if (model) {
    ZancModelSetTransformPtr(model, kIdentity);
    model->responseIds.push_back(2);
  }
  setEmptyBox();
  geometry->contactTolerance = model ? model->contactTolerance : 0.0;
}

void KyPsGrid::setEmptyBox() {
  if (!geometry) return;
  for (int k = 0; k < 3; ++k) geometry->aabbMin[k] = geometry->aabbMax[k] = -FLT_MAX;
}

void KyPsGrid::registerInternal() {
  if (!model || !particleSystem) return;
  const uint32_t type = static_cast<uint32_t>(particleSystem->getResponseType());
  if (model->responseIds.empty())
    model->responseIds.push_back(type);
  else
    model->responseIds[0] = type;
}

void KyPsGrid::setParticleSystem(KyParticleSystem* ps) { setParticleSystem(ps, true); }

void KyPsGrid::setParticleSystem(KyParticleSystem* ps, bool allocate) {
  ZanMemoryAPI.destroy(cycleBuffer);
  cycleBuffer = nullptr;
  particleSystem = ps;
  if (ps && allocate) {
    // A cycle may list every particle and repeats its first entry.
    cycleBuffer = static_cast<int32_t*>(
        ZanMemoryAPI.create(static_cast<uint64_t>(ps->getParticleMaxCount() + 1) * sizeof(int32_t)));
  }
  if (model) model->particleSystem = ps;
  registerInternal();
}

void KyPsGrid::setContactTolerance(double tolerance) {
  if (geometry) geometry->contactTolerance = tolerance;
  if (model) ZancModelSetContactTolerance(model, tolerance);
}

double KyPsGrid::getContactTolerance() const { return model ? ZancModelGetContactTolerance(model) : 0.0; }

void KyPsGrid::getGridBBox(float min[3], float max[3]) const {
  for (int k = 0; k < 3; ++k) {
    min[k] = gridMin[k];
    max[k] = gridMax[k];
  }
}

bool KyPsGrid::getBBox(float min[3], float max[3]) const {
  if (occupiedCells.empty() || !geometry) {
    for (int k = 0; k < 3; ++k) {
      min[k] = FLT_MAX;
      max[k] = -FLT_MAX;
    }
    return false;
  }
  for (int k = 0; k < 3; ++k) {
    min[k] = static_cast<float>(geometry->aabbMin[k]);
    max[k] = static_cast<float>(geometry->aabbMax[k]);
  }
  return true;
}

void KyPsGrid::getProximityCell(const float min[3], const float max[3], CellList& list) const {
  if (!cells) return;
  for (int k = 0; k < 3; ++k)
    if (std::isnan(min[k]) || std::isnan(max[k])) return;  // a box that is not a number holds no point
  int32_t lo[3], hi[3];
  computeCellIndices(min, lo[0], lo[1], lo[2]);
  computeCellIndices(max, hi[0], hi[1], hi[2]);
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::min(std::max(lo[k], occupiedMin[k]), occupiedMax[k]);
    hi[k] = std::min(std::max(hi[k], occupiedMin[k]), occupiedMax[k]);
    if (lo[k] > hi[k]) return;
  }
  for (int32_t i = lo[0]; i <= hi[0]; ++i)
    for (int32_t j = lo[1]; j <= hi[1]; ++j)
      for (int32_t k = lo[2]; k <= hi[2]; ++k) {
        Cell* c = &cells[computeCellIndex(i, j, k)];
        if (c->particleCount > 0) list.push_back(c);
      }
}

void KyPsGrid::getProximityCell(const float position[3], float radius, CellList& list) const {
  const float lo[3] = {position[0] - radius, position[1] - radius, position[2] - radius};
  const float hi[3] = {position[0] + radius, position[1] + radius, position[2] + radius};
  getProximityCell(lo, hi, list);
}

void KyPsGrid::getProximityCell(const Cell* cell, float radius, CellList& list) const {
  float centre[3];
  getCellPos(cell->coords, centre);
  getProximityCell(centre, radius + cellSize, list);
}

void KyPsGrid::updateCellsImpl() {
  const int32_t n = particleSystem && cells ? particleSystem->getParticleCount() : 0;
  int32_t* cellOf = nullptr;
  if (n > 0) {
    // Taken before anything changes: without it the last update stays whole.
    cellOf = particleSystem->getTmpArray();
    if (!cellOf) {
      LogDebug("KyPsGrid::updateCellsImpl: temporary array in use, update skipped.\n");
      return;
    }
  }

  measureLargestParticleRadius();

  // 1. Empty the occupied list.
  while (firstCell) {
    Cell* c = firstCell;
    c->particleCount = 0;
    firstCell = c->next;
    c->next = nullptr;
  }
  occupiedCells.clear();
  if (!cells) return;
  Cell* outside = &cells[outOfGridCellIndex];
  outside->particleCount = 0;
  outside->next = nullptr;
  if (n == 0) return;
  computeAllCellIndices(cellOf);

  // Count, keeping the list in ascending cell order (address order is index order). Particles
  // usually arrive in cell order after the previous update, so the last insertion is the hint.
  Cell* last = nullptr;
  for (int32_t p = 0; p < n; ++p) {
    Cell* a = &cells[cellOf[p]];
    if (a->particleCount == 0) {
      if (!firstCell || a < firstCell) {
        a->next = firstCell;
        firstCell = a;
      } else {
        Cell* c = (last && last < a) ? last : firstCell;
        while (c->next && c->next < a) c = c->next;
        a->next = c->next;
        c->next = a;
      }
      last = a;
    }
    ++a->particleCount;
  }

  // Ranges, and the first misplaced position of each.
  int32_t start = 0;
  for (Cell* c = firstCell; c; c = c->next) {
    c->firstParticle = start;
    start += c->particleCount;
    c->misplaced = c->firstParticle;
    while (c->misplaced < c->endParticle() && cellOf[c->misplaced] == c->index) ++c->misplaced;
  }

  if (reorderParticles && cycleBuffer) reorder(cellOf);
  particleSystem->releaseTmpArray();

  if (firstCell == outside) firstCell = nullptr;
  if (!firstCell) {
    setEmptyBox();
    measureOutOfGridBox();
    return;
  }
  for (Cell* c = firstCell; c; c = c->next) occupiedCells.push_back(c);
  if (occupiedCells.back() == outside) {
    occupiedCells.pop_back();
    occupiedCells.back()->next = nullptr;
  }
  for (int k = 0; k < 3; ++k) {
    occupiedMin[k] = occupiedCells[0]->coords[k];
    occupiedMax[k] = occupiedCells[0]->coords[k];
  }
  for (Cell* c : occupiedCells)
    for (int k = 0; k < 3; ++k) {
      occupiedMin[k] = std::min(occupiedMin[k], c->coords[k]);
      occupiedMax[k] = std::max(occupiedMax[k], c->coords[k]);
    }
  const float margin = particleBoxMargin();
  float lo[3], hi[3];
  getCellPos(occupiedMin, lo);
  getCellPos(occupiedMax, hi);
  for (int k = 0; k < 3; ++k) {
    geometry->aabbMin[k] = static_cast<double>(lo[k] - margin);
    geometry->aabbMax[k] = static_cast<double>(hi[k] + margin);
  }
  measureOutOfGridBox();
}

// Particles beyond the grid meet no other particle, but they still meet the parts: the model's
// box takes them in as well, a cell beyond them as it does the cells' particles. A position that
// is not finite meets nothing and stays out of the box, which would otherwise lose the others.
void KyPsGrid::measureOutOfGridBox() {
  for (int k = 0; k < 3; ++k) {
    outOfGridMin[k] = FLT_MAX;
    outOfGridMax[k] = -FLT_MAX;
  }
  const Cell* out = getOutOfGridParticles();
  if (!out) return;
  VectorAccessor positions;
  particleSystem->getParticlePosition(&positions, 0);
  for (int32_t i = out->firstParticle; i < out->endParticle(); ++i) {
    const float* p = positions.at(i);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
    for (int k = 0; k < 3; ++k) {
      outOfGridMin[k] = std::min(outOfGridMin[k], p[k]);
      outOfGridMax[k] = std::max(outOfGridMax[k], p[k]);
    }
  }
  if (outOfGridMin[0] > outOfGridMax[0]) return;
  const float grow = cellSize > 0.0f ? std::max(cellSize, largestRadius) : cellSize;
  for (int k = 0; k < 3; ++k) {
    outOfGridMin[k] -= grow;
    outOfGridMax[k] += grow;
  }
}

float KyPsGrid::largestParticleRadius() const {
  if (!particleSystem) return 0.0f;
  const float common = particleSystem->getParticleRadiusCommon();
  if (common != 0.0f || !particleSystem->containsParticleRadiusProp()) return std::max(common, 0.0f);
  FloatAccessor radii;
  particleSystem->getParticleRadius(&radii, 0);
  if (!radii.data) return 0.0f;
  float largest = 0.0f;
  const int32_t n = particleSystem->getParticleCount();
  for (int32_t i = 0; i < n; ++i)
    if (radii[i] > largest && std::isfinite(radii[i])) largest = radii[i];
  return largest;
}

float KyPsGrid::particleBoxMargin() const {
  // A particle's centre lies within half a cell of its cell's centre; its sphere reaches its
  // radius further, and the broad phase pairs the grid with a shape only where this box reaches.
  const float cellAndAHalf = static_cast<float>(1.5 * static_cast<double>(cellSize));
  // Cells of no usable size hold every particle at one point: their box stays as it was.
  if (!(cellSize > 0.0f)) return cellAndAHalf;
  return std::max(cellAndAHalf, 0.5f * cellSize + largestRadius);
}

bool KyPsGrid::getOutOfGridBBox(float min[3], float max[3]) const {
  if (!getOutOfGridParticles() || !(outOfGridMin[0] <= outOfGridMax[0])) return false;
  for (int k = 0; k < 3; ++k) {
    min[k] = outOfGridMin[k];
    max[k] = outOfGridMax[k];
  }
  return true;
}

// Moves every particle into its cell's range along permutation cycles: each particle that is out
// of place moves once, through the spare entry of each persistent struct.
void KyPsGrid::reorder(const int32_t* cellOf) {
  for (Cell* a = firstCell; a; a = a->next) {
    while (a->misplaced < a->endParticle()) {
      cycleBuffer[0] = a->misplaced;
      cycleLength = 0;
      for (;;) {
        const int32_t p = cycleBuffer[cycleLength];
        Cell* b = &cells[cellOf[p]];
        const int32_t t = b->misplaced;
        ++b->misplaced;
        while (b->misplaced < b->endParticle() && cellOf[b->misplaced] == b->index) ++b->misplaced;
        cycleBuffer[++cycleLength] = t;
        if (b == a) break;
      }
      if (cycleLength == 2) {
        particleSystem->swap(cycleBuffer[0], cycleBuffer[1]);
        continue;
      }
      // Entry e(s) moves to e(s+1); the last one (e(n-1)) to e0.
      const int32_t n = cycleLength;
      const int32_t count = particleSystem->getPersistentStructCount();
      const int32_t* structs = particleSystem->getPersistentStructs();
      for (int32_t s = 0; s < count; ++s) {
        const KyStructuredArrays::StructData& st = particleSystem->getStructData(structs[s]);
        const size_t stride = static_cast<size_t>(st.stride);
        auto at = [&](int32_t i) { return st.data + static_cast<size_t>(i) * stride; };
        // The buffer's own spare entry: the slots after the live particles may hold added ones.
        const int32_t spareIndex = st.entryCount;
        std::memcpy(at(spareIndex), at(cycleBuffer[0]), stride);
        std::memcpy(at(cycleBuffer[0]), at(cycleBuffer[n - 1]), stride);
        for (int32_t e = n - 1; e >= 2; --e) std::memcpy(at(cycleBuffer[e]), at(cycleBuffer[e - 1]), stride);
        std::memcpy(at(cycleBuffer[1]), at(spareIndex), stride);
      }
    }
  }
}

}  // namespace Ky
