#include "ZandsConstraints.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

#include "KyPlatform/KyLog.h"
#include "ZanMemoryPool.h"
#include "ZandcRowView.h"

namespace {

constexpr uint64_t kArrayAlignment = 64;
constexpr int32_t kJacobianRowDoubles = 6;
// Up to this size the arrays' block is mapped in whole, in one call, when made: a small
// partition's rows and Jacobian entries lie on few pages, the step writes nearly all of them, and
// a page mapped so takes about 1 us of system time where a fault on it takes some 12 us.
constexpr uint64_t kMapWholeBytes = 256 * 1024;
constexpr int32_t kBuilderRows = 16;

template <typename T>
void freeAligned(ZandsConstraints* c, T*& p) {
  if (p) c->memory->destroyAligned(p);
  p = nullptr;
}

void freeArrays(ZandsConstraints* c) {
  if (c->arrayBlock) c->memory->destroy(c->arrayBlock);
  c->arrayBlock = nullptr;
  c->phi = nullptr;
  c->velocityTerm = nullptr;
  c->lower = nullptr;
  c->upper = nullptr;
  c->lambda = nullptr;
  c->epsilon = nullptr;
  c->gamma = nullptr;
  c->rowMode = nullptr;
  c->indexSet = nullptr;
  c->scaledBoxRefIndex = nullptr;
  c->coefficient = nullptr;
  c->solveRhs = nullptr;
  c->rhs = nullptr;
  c->blockRowCount = nullptr;
  c->blockFirstRow = nullptr;
  c->blockNext = nullptr;
  c->blockBody = nullptr;
  c->blockBodyIndex = nullptr;
  c->blockForce = nullptr;
  c->blockJacobian = nullptr;
  c->blockJacobianInvM = nullptr;
  c->constraintFirstBlock = nullptr;
  c->constraintBlockCount = nullptr;
  c->bodyFirstBlock = nullptr;
  c->bodyLastBlock = nullptr;
  c->jacobianRows = nullptr;
  c->jacobianInvMRows = nullptr;
  freeAligned(c, c->indexSetPivotCount);
  freeAligned(c, c->geometricStiffnessBlocks);
  freeAligned(c, c->geometricStiffnessList);
  freeAligned(c, c->geometricStiffnessRows);
  freeAligned(c, c->geometricStiffnessFirstSlot);
}

// The arrays sized by the capacities lie in one zeroed block, each 64-aligned. Fresh from the
// system, a large block's pages are not touched until a step writes them: a partition uses a
// fraction of what is reserved for it (a contact builds 3 of the 6 rows it may, with 2 of the 6
// Jacobian entries a row may have), and on a virtual machine a first touch of a page costs some
// 20 to 80 us. A small one is mapped whole when made (kMapWholeBytes). A first pass (no base)
// sizes the block; the second places the arrays in it. No array for a count of 0.
class ArrayCarver {
 public:
  explicit ArrayCarver(char* base) : m_base(base) {}
  template <typename T>
  void place(T*& p, int64_t count) {
    p = nullptr;
    if (count <= 0) return;
    if (m_base) p = reinterpret_cast<T*>(m_base + m_bytes);
    m_bytes += (static_cast<uint64_t>(count) * sizeof(T) + kArrayAlignment - 1) & ~(kArrayAlignment - 1);
  }
  uint64_t bytes() const { return m_bytes; }

 private:
  char* m_base;
  uint64_t m_bytes = 0;
};

void carveArrays(ZandsConstraints* c, ArrayCarver& carver) {
  const int64_t r = c->rowCapacity;
  carver.place(c->phi, r);
  carver.place(c->velocityTerm, r);
  carver.place(c->lower, r);
  carver.place(c->upper, r);
  carver.place(c->lambda, r);
  carver.place(c->epsilon, r);
  carver.place(c->gamma, r);
  carver.place(c->rowMode, r);
  carver.place(c->indexSet, r);
  carver.place(c->scaledBoxRefIndex, r);
  carver.place(c->coefficient, r);
  carver.place(c->solveRhs, r);
  carver.place(c->rhs, r);
  const int64_t b = c->blockCapacity;
  carver.place(c->blockRowCount, b);
  carver.place(c->blockFirstRow, b);
  carver.place(c->blockNext, b);
  carver.place(c->blockBody, b);
  carver.place(c->blockBodyIndex, b);
  carver.place(c->blockForce, b);
  carver.place(c->blockJacobian, b);
  carver.place(c->blockJacobianInvM, b);
  carver.place(c->constraintFirstBlock, c->constraintCapacity);
  carver.place(c->constraintBlockCount, c->constraintCapacity);
  carver.place(c->bodyFirstBlock, c->bodyCapacity);
  carver.place(c->bodyLastBlock, c->bodyCapacity);
  carver.place(c->jacobianRows, static_cast<int64_t>(c->jacobianRowCapacity) * kJacobianRowDoubles);
  carver.place(c->jacobianInvMRows, static_cast<int64_t>(c->jacobianRowCapacity) * kJacobianRowDoubles);
}

int32_t lookUpBody(const ZandsBodyTable* table, const ZandsBody* body) {
  if (!table || table->count <= 0 || !table->entries) return 0;
  if (table->hashMask != 0) {
    const uint32_t mask = table->hashMask;
    for (uint32_t i = ZandsBodyTableSlot(body, mask);; i = (i + 1) & mask) {
      const ZandsBodyTableEntry& e = table->entries[i];
      if (e.body == body) return e.index;
      if (!e.body) return 0;
    }
  }
  std::less<const ZandsBody*> before;
  int32_t lo = 0, hi = table->count - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const ZandsBody* m = table->entries[mid].body;
    if (m == body) return table->entries[mid].index;
    if (before(m, body)) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return 0;
}

int32_t clampCount(int64_t n, int32_t capacity) {
  if (n < 0) return 0;
  return n > capacity ? capacity : static_cast<int32_t>(n);
}

// No capacity without its arrays: the record stays consistent and destroyable.
[[noreturn]] void failReserve(ZandsConstraints* c) {
  freeArrays(c);
  if (c->constraintType) c->memory->destroy(c->constraintType);
  c->constraintType = nullptr;
  c->rowCapacity = 0;
  c->blockCapacity = 0;
  c->jacobianRowCapacity = 0;
  c->bodyCapacity = 0;
  c->constraintCapacity = 0;
  throw std::bad_alloc();
}

}  // namespace

extern "C" {

void ZandsSolverStatisticsReset(ZandsSolverStatistics* s) {
  std::memset(s, 0, sizeof(*s));
  s->converged = 1;
}

void ZandsConstraintsReserve(ZandsConstraints* c, int32_t constraintCount, int32_t bodyCount, int32_t rowCount) {
  const int64_t rows = rowCount > 0 ? (static_cast<int64_t>(rowCount) + 11) / 12 * 12 : 0;
  if (rows * kJacobianRowDoubles > std::numeric_limits<int32_t>::max() ||
      static_cast<int64_t>(constraintCount) * 6 > std::numeric_limits<int32_t>::max()) {
    throw std::bad_alloc();
  }
  if (constraintCount > c->constraintCapacity) c->constraintCapacity = constraintCount;
  if (bodyCount > c->bodyCapacity) c->bodyCapacity = bodyCount;
  c->rowCapacity = static_cast<int32_t>(rows);
  c->rowCount = 0;
  c->constraintCount = 0;
  c->jacobianBlockCount = 0;
  c->jacobianRowCount = 0;
  c->scaledBoxRowCount = 0;
  c->scaledBoxFastRowCount = 0;
  c->geometricStiffnessCount = 0;
  if (!c->statistics) {
    c->statistics = new ZandsSolverStatistics;
    ZandsSolverStatisticsReset(c->statistics);
  }

  if (c->constraintCapacity <= 0) {
    if (c->constraintType) c->memory->destroy(c->constraintType);
    c->constraintType = nullptr;
  } else {
    const uint64_t bytes = static_cast<uint64_t>(c->constraintCapacity) * sizeof(int32_t);
    void* grown = c->constraintType ? c->memory->resize(c->constraintType, bytes) : c->memory->create(bytes);
    if (!grown) failReserve(c);  // the old array is still the record's and goes with the others
    c->constraintType = static_cast<int32_t*>(grown);
  }

  freeArrays(c);
  if (c->constraintCapacity <= 0) return;

  c->blockCapacity = 6 * c->constraintCapacity;
  c->jacobianRowCapacity = static_cast<int32_t>(kJacobianRowDoubles * c->rowCapacity);
  ArrayCarver sizing(nullptr);
  carveArrays(c, sizing);
  const uint64_t blockBytes = sizing.bytes() + kArrayAlignment;
  void* block = c->memory->createZeroed(blockBytes);
  if (!block) failReserve(c);
  if (blockBytes <= kMapWholeBytes) ZanMapPagesForWriting(block, blockBytes);
  c->arrayBlock = block;
  const uintptr_t base = (reinterpret_cast<uintptr_t>(block) + kArrayAlignment - 1) & ~uintptr_t(kArrayAlignment - 1);
  ArrayCarver carver(reinterpret_cast<char*>(base));
  carveArrays(c, carver);
  // Zero is what a clear leaves but for these two, whose clear value is all ones: the rest is as
  // cleared already.
  if (c->scaledBoxRefIndex) {
    std::memset(c->scaledBoxRefIndex, 0xff, sizeof(uint32_t) * static_cast<size_t>(c->rowCapacity));
  }
  if (c->blockNext) std::memset(c->blockNext, 0xff, sizeof(int32_t) * static_cast<size_t>(c->blockCapacity));
  c->dirtyRowCount = 0;
  c->dirtyBlockCount = 0;
  c->dirtyJacobianRowCount = 0;
}

void ZandsConstraintsAllocGeometricStiffness(ZandsConstraints* c) {
  if (!c->geometricStiffnessBlocks && c->constraintCapacity > 0) {
    const uint64_t bytes = static_cast<uint64_t>(c->constraintCapacity) * sizeof(ZandsGeometricStiffnessBlock);
    c->geometricStiffnessBlocks = static_cast<ZandsGeometricStiffnessBlock*>(c->memory->createAligned(bytes, kArrayAlignment));
    if (!c->geometricStiffnessBlocks) throw std::bad_alloc();
    std::memset(c->geometricStiffnessBlocks, 0, bytes);
  }
  if (!c->geometricStiffnessList && c->constraintCapacity > 0) {
    const uint64_t bytes = static_cast<uint64_t>(c->constraintCapacity) * sizeof(int32_t);
    c->geometricStiffnessList = static_cast<int32_t*>(c->memory->createAligned(bytes, kArrayAlignment));
    if (!c->geometricStiffnessList) throw std::bad_alloc();
    std::memset(c->geometricStiffnessList, 0, bytes);
  }
  if (!c->geometricStiffnessFirstSlot && c->constraintCapacity > 0) {
    const uint64_t bytes = static_cast<uint64_t>(c->constraintCapacity) * sizeof(int32_t);
    c->geometricStiffnessFirstSlot = static_cast<int32_t*>(c->memory->createAligned(bytes, kArrayAlignment));
    if (!c->geometricStiffnessFirstSlot) throw std::bad_alloc();
    std::memset(c->geometricStiffnessFirstSlot, 0, bytes);
  }
  if (!c->geometricStiffnessRows && c->rowCapacity > 0) {
    const uint64_t bytes = static_cast<uint64_t>(c->rowCapacity) * sizeof(double);
    c->geometricStiffnessRows = static_cast<double*>(c->memory->createAligned(bytes, kArrayAlignment));
    if (!c->geometricStiffnessRows) throw std::bad_alloc();
    std::memset(c->geometricStiffnessRows, 0, bytes);
  }
}

void ZandsConstraintsDestroy(ZandsConstraints* c) {
  if (!c) return;
  delete c->statistics;
  c->statistics = nullptr;
  freeArrays(c);
  if (c->constraintType) c->memory->destroy(c->constraintType);
  c->constraintType = nullptr;
  c->memory->destroy(c);
}

void ZandsConstraintsClear(ZandsConstraints* c, int32_t rowCount, int32_t constraintCount, int32_t bodyCount) {
  // What the last build wrote is dirty, beside what an earlier clear left. A builder writes at
  // most 16 rows (ZandcRowView::rowBudget) from the row count it starts at, and a solver no
  // further than the row count rounded up to 4.
  c->dirtyRowCount = std::max(c->dirtyRowCount, std::min(c->rowCount + kBuilderRows, c->rowCapacity));
  c->dirtyBlockCount = std::max(c->dirtyBlockCount, c->jacobianBlockCount);
  c->dirtyJacobianRowCount = std::max(c->dirtyJacobianRowCount, c->jacobianRowCount);
  c->bodyCount = 0;
  c->scaledBoxRowCount = 0;
  c->scaledBoxFastRowCount = 0;
  c->scaledBoxPassCount = 0;
  c->scaledBoxError = 0.0;
  c->rowCount = 0;
  c->constraintCount = 0;
  c->jacobianBlockCount = 0;
  c->jacobianRowCount = 0;
  c->geometricStiffnessCount = 0;
  c->integrationState = 0;
  if (c->statistics) ZandsSolverStatisticsReset(c->statistics);
  if (constraintCount <= 0) return;

  // Never past what was reserved.
  const int32_t n = clampCount(rowCount, c->rowCapacity);
  const int32_t k = clampCount(constraintCount, c->constraintCapacity);
  const int32_t b = clampCount(bodyCount, c->bodyCapacity);
  // Records reserve more rows than they build (a ball joint 9 for 3), up to six blocks per
  // constraint and six per row, but a two-body joint uses two: only the dirty part of each is
  // cleared; the rest is clear already. The whole dirty part goes, so each mark falls back to
  // what the next build writes.
  const int32_t rows = c->dirtyRowCount;
  const size_t rowDoubles = sizeof(double) * rows;
  std::memset(c->phi, 0, rowDoubles);
  std::memset(c->velocityTerm, 0, rowDoubles);
  std::memset(c->lower, 0, rowDoubles);
  std::memset(c->upper, 0, rowDoubles);
  std::memset(c->lambda, 0, rowDoubles);
  std::memset(c->epsilon, 0, rowDoubles);
  std::memset(c->gamma, 0, rowDoubles);
  std::memset(c->coefficient, 0, rowDoubles);
  std::memset(c->indexSet, 0, sizeof(int32_t) * rows);
  std::memset(c->rowMode, 0, sizeof(uint32_t) * rows);
  std::memset(c->solveRhs, 0, rowDoubles);
  std::memset(c->rhs, 0, rowDoubles);
  std::memset(c->scaledBoxRefIndex, 0xff, sizeof(uint32_t) * rows);
  c->dirtyRowCount = 0;
  // Made after the reservation: cleared over the whole request as ever.
  if (c->indexSetPivotCount) std::memset(c->indexSetPivotCount, 0, sizeof(int32_t) * n);
  const int32_t blocks = c->dirtyBlockCount;
  std::memset(c->blockRowCount, 0, sizeof(int32_t) * blocks);
  std::memset(c->blockFirstRow, 0, sizeof(int32_t) * blocks);
  std::memset(c->blockBody, 0, sizeof(ZandsBody*) * blocks);
  std::memset(c->blockBodyIndex, 0, sizeof(int32_t) * blocks);
  std::memset(c->blockForce, 0, sizeof(ZandsBodyVector) * blocks);
  std::memset(c->blockJacobian, 0, sizeof(double*) * blocks);
  std::memset(c->blockNext, 0xff, sizeof(int32_t) * blocks);
  c->dirtyBlockCount = 0;
  std::memset(c->jacobianRows, 0, sizeof(double) * kJacobianRowDoubles * c->dirtyJacobianRowCount);
  c->dirtyJacobianRowCount = 0;
  std::memset(c->bodyFirstBlock, 0xff, sizeof(int32_t) * b);
  std::memset(c->bodyLastBlock, 0xff, sizeof(int32_t) * b);
  std::memset(c->constraintFirstBlock, 0, sizeof(int32_t) * k);
  std::memset(c->constraintBlockCount, 0, sizeof(int32_t) * k);
  if (c->geometricStiffnessBlocks) std::memset(c->geometricStiffnessBlocks, 0, sizeof(ZandsGeometricStiffnessBlock) * k);
  if (c->geometricStiffnessList) std::memset(c->geometricStiffnessList, 0, sizeof(int32_t) * k);
  if (c->geometricStiffnessRows) std::memset(c->geometricStiffnessRows, 0, sizeof(double) * n);
  if (c->geometricStiffnessFirstSlot) std::memset(c->geometricStiffnessFirstSlot, 0, sizeof(int32_t) * k);
}

void ZandsConstraintsAddConstraintRows(ZandsConstraints* c, const ZandcRowView* view, ZandsBody* const* bodies,
                                       int32_t bodyCount, int32_t rowCount, int32_t constraintType) {
  if (rowCount < 1) return;
  int32_t used = 0;
  for (int32_t i = 0; i < bodyCount; ++i) used += bodies[i] != nullptr;
  if (used == 0) return;
  // A build larger than the reservation would write past the arrays.
  if (c->constraintCount >= c->constraintCapacity || c->jacobianBlockCount + used > c->blockCapacity ||
      c->rowCount + rowCount > c->rowCapacity ||
      static_cast<int64_t>(c->jacobianRowCount) + static_cast<int64_t>(used) * rowCount > c->jacobianRowCapacity) {
    KY_ASSERT(false, "ZandsConstraintsAddConstraintRows: the constraint does not fit the reserved capacities.\n");
    return;
  }
  const int32_t first = c->rowCount;
  const int32_t constraint = c->constraintCount;
  c->constraintType[constraint] = constraintType;
  int32_t registered = 0;
  for (int32_t i = 0; i < bodyCount; ++i) {
    ZandsBody* body = bodies[i];
    if (!body) continue;
    int32_t index = lookUpBody(c->bodyTable, body);
    if (index < 0 || index >= c->bodyCapacity) {
      KY_ASSERT(false, "ZandsConstraintsAddConstraintRows: body index %d outside the reserved bodies.\n", index);
      index = 0;
    }
    if (registered == 0) c->constraintFirstBlock[constraint] = c->jacobianBlockCount;
    const int32_t s = c->jacobianBlockCount;
    c->blockBody[s] = body;
    c->blockBodyIndex[s] = index;
    if (index + 1 > c->bodyCount) c->bodyCount = index + 1;
    c->blockRowCount[s] = rowCount;
    c->blockFirstRow[s] = first;
    c->blockJacobian[s] = c->jacobianRows + static_cast<int64_t>(kJacobianRowDoubles) * c->jacobianRowCount;
    c->blockJacobianInvM[s] = c->jacobianInvMRows + static_cast<int64_t>(kJacobianRowDoubles) * c->jacobianRowCount;
    c->blockNext[s] = -1;
    if (c->bodyFirstBlock[index] < 0) {
      c->bodyFirstBlock[index] = s;
    } else {
      c->blockNext[c->bodyLastBlock[index]] = s;
    }
    c->bodyLastBlock[index] = s;
    c->jacobianBlockCount = s + 1;
    std::memcpy(c->blockJacobian[s], view->jacobian[i], sizeof(double) * kJacobianRowDoubles * rowCount);
    c->jacobianRowCount += rowCount;
    ++registered;
  }
  c->constraintBlockCount[constraint] = registered;
  c->constraintCount = constraint + 1;
  c->rowCount = first + rowCount;
}

void ZandsConstraintsGetRowResults(const ZandsConstraints* c, int32_t constraint, ZandsBody* const* bodies,
                                   int32_t bodyCount, double (*force)[4], double (*torque)[4], double* lambda,
                                   double* phi, int32_t* indexSet, int32_t* rowStatus) {
  if (constraint < 0 || constraint >= c->constraintCount) return;
  const int32_t firstBlock = c->constraintFirstBlock[constraint];
  const int32_t endBlock = firstBlock + c->constraintBlockCount[constraint];
  int32_t s = firstBlock;
  for (int32_t i = 0; i < bodyCount; ++i) {
    if (bodies[i] && s < endBlock && bodies[i] == c->blockBody[s]) {
      std::memcpy(force[i], c->blockForce[s], 4 * sizeof(double));
      std::memcpy(torque[i], c->blockForce[s] + 4, 4 * sizeof(double));
      ++s;
    } else {
      std::memset(force[i], 0, 4 * sizeof(double));
      std::memset(torque[i], 0, 4 * sizeof(double));
    }
  }
  const int32_t first = c->blockFirstRow[firstBlock];
  const int32_t count = c->blockRowCount[firstBlock];
  for (int32_t r = 0; r < count; ++r) {
    const double l = c->lambda[first + r];
    if (l >= c->upper[first + r]) {
      rowStatus[r] |= 3;
    } else if (l <= c->lower[first + r]) {
      rowStatus[r] |= 5;
    }
    lambda[r] = l;
    phi[r] = c->phi[first + r];
    indexSet[r] = c->indexSet[first + r];
  }
}

}  // extern "C"
