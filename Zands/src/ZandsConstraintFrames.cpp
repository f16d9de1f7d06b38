#include "ZandsConstraintFrames.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "KyPlatform/KyLog.h"
#include "PointForceCoupling.h"
#include "SchurComplementCoupling.h"
#include "ZanMemoryPool.h"
#include "ZandsSolverSet.h"
#include "ZandsStableStepper.h"

namespace {

// Rows up to which a frame's region holds a direct solve's square work matrix up front.
constexpr uint64_t kSquareRows = 256;
// What a solve takes beside its rows whatever their count: the pivoting's two tables of pass keys
// (1.3 to 1.5 kB with the default pass limits) and the alignment of its arrays.
constexpr uint64_t kFixedPoolBytes = 4096;
// What a row of a larger partition takes in a pile's first direct solves: the band's tiles with
// their transposed copies, the cached columns, a band of the free rows with its border (8.5 kB a
// row in the second step of a pyramid of 210 boxes), with some to spare.
constexpr uint64_t kLargeRowBytes = 12288;
// Rows given that room at most (about 200 MB): a larger partition is left to an iterative solver
// in practice, which would never touch it, and sizes its region by what it spills.
constexpr uint64_t kLargeRowsReserved = 16384;

// The pool region a partition of `rows` rows asks for: what the row arrays take, up to
// kSquareRows the direct solve's square work matrix (which outgrows them past a few dozen rows),
// and the solve's fixed part. Short of it the solve spills to the heap for a step and the frame
// grows after it: a frame handed a larger partition than it carried before (islands falling
// asleep or waking reorder the batch) would allocate, and a small partition's second step made
// its region anew. Past kSquareRows, room for a pile's first steps: a first step that spills
// writes fresh pages of the heap, then the second writes those of a region made anew (a pile of
// 4,800 rows: 4,000 pages more in its first two steps). Only reserved: an iterative solve leaves
// the extra untouched.
uint64_t poolBytesForRows(int32_t rows) {
  const uint64_t n = (static_cast<uint64_t>(std::max(rows, 0)) + 3) & ~uint64_t(3);
  const uint64_t square = std::min(n, kSquareRows);
  const uint64_t large = n > kSquareRows ? std::min(n, kLargeRowsReserved) * kLargeRowBytes : 0;
  return (n + 1) * 256 + square * square * sizeof(double) + kFixedPoolBytes + large;
}

// The region's start that any solve of `rows` rows writes: the row arrays and the fixed part. A
// region made anew has these pages mapped in one call rather than faulted in one at a time.
uint64_t poolBytesSurelyWritten(int32_t rows) {
  const uint64_t n = (static_cast<uint64_t>(std::max(rows, 0)) + 3) & ~uint64_t(3);
  return (n + 1) * 256 + kFixedPoolBytes;
}

// The region after a step that spilled `overflow` bytes from one of `last`: twice what the spill
// asks, so a pile's first steps make it anew once. Their needs grow from step to step (a direct
// solve's matrix without the held rows, with its own cached columns and tight factor, comes only
// once friction holds), and a region made anew faults its pages in again; the extra is only
// reserved, its pages untouched until a solve takes them.
uint64_t afterSpill(uint64_t last, uint64_t overflow) {
  if (overflow == 0) return last;
  const uint64_t asked = last + overflow;
  return asked + std::min(asked, UINT64_MAX - asked);
}

}  // namespace

WorldStepper* StepperData::model() { return solverSet ? &solverSet->stepper : nullptr; }

void StepperData::loadParameters(const ZandsParameters& source, double timeStep) {
  void* poolBlock = parameters.lcp.poolBlock;
  ZanMemoryPool* memoryPool = parameters.lcp.memoryPool;
  const uint64_t poolBlockSize = parameters.lcp.poolBlockSize;
  const uint64_t poolOverflow = parameters.lcp.poolOverflow;
  parameters = source;
  parameters.lcp.poolBlock = poolBlock;
  parameters.lcp.memoryPool = memoryPool;
  parameters.lcp.poolBlockSize = poolBlockSize;
  parameters.lcp.poolOverflow = poolOverflow;
  parameters.timeStep = timeStep;
  parameters.lcp.solverSet = solverSet;
}

void* ZandsConstraintFrames::operator new(size_t size) {
  void* p = ZanMemoryAPI.create(size);
  if (!p) throw std::bad_alloc();
  return p;
}

void ZandsConstraintFrames::operator delete(void* p) {
  if (p) ZanMemoryAPI.destroy(p);
}

ZandsConstraintFrames::ZandsConstraintFrames(ZanMemoryAPIType* owner) : owner(owner) {}

ZandsConstraintFrames::~ZandsConstraintFrames() = default;

void ZandsConstraintFrames::growFrameLists() {
  while (primaryFrames.size() < primaryCount) {
    StepperData* frame = ZandsFrameCreate(owner);
    if (!frame) throw std::bad_alloc();
    if (frame->solverSet) frame->solverSet->fallbackLogged = &solveFallbackLogged;
    primaryFrames.push_back(frame);
  }
  while (secondaryFrames.size() < secondaryCount) {
    StepperData* frame = ZandsFrameCreate(owner);
    if (!frame) throw std::bad_alloc();
    if (frame->solverSet) frame->solverSet->fallbackLogged = &solveFallbackLogged;
    secondaryFrames.push_back(frame);
  }
}

void ZandsConstraintFrames::resetFrameStatistics(uint8_t convergedValue) {
  stepCounter = 0;
  couplingIterationCount = 0;
  converged = convergedValue;
  cycled = 0;
  for (StepperData* frame : primaryFrames) frame->solvesDone = 0;
  for (StepperData* frame : secondaryFrames) frame->solvesDone = 0;
  envelopeSum = 0.0;
  zeroInEnvelopeSum = 0.0;
  rowSum = 0;
}

void ZandsConstraintFrames::destroyFrameLists() {
  for (StepperData* frame : primaryFrames) ZandsFrameDestroy(frame);
  for (StepperData* frame : secondaryFrames) ZandsFrameDestroy(frame);
  primaryFrames.clear();
  secondaryFrames.clear();
  activeFrames.clear();
  primaryCount = 0;
  secondaryCount = 0;
}

namespace {

// A capacity that holds `needed`: unchanged when it does, `needed` for the first, else half as
// large again as `needed` (the extra half kept well inside what the arrays' sizes can count).
// Half again of the need, not of what was held: a pile the ball wakes first jumps (333 to 1,449
// rows in a struck wall), then gains a third or more a step (2,073, 2,925, 3,735); grown from what
// was held, the capacity stayed behind it, and the arrays and the solver's region sized from them
// were made anew in each of those steps, on fresh pages whose first touch costs 7 to 13 us each on
// a virtual machine: 8 ms of the impact's worst step went to the last of them.
int32_t grownCapacity(int32_t capacity, int32_t needed) {
  if (needed <= capacity) return capacity;
  if (capacity <= 0) return needed;
  const int64_t grown = std::min<int64_t>(static_cast<int64_t>(needed) + needed / 2, INT32_MAX / 64);
  return static_cast<int32_t>(std::max<int64_t>(grown, needed));
}

// Room in a frame's rows for the counts given: capacities only grow, and by half at least, so a
// frame that carries partitions of every shape, or a pile gaining a few contacts each step, does
// not make its arrays again in every step.
void reserveGrown(ZandsConstraints* rows, int32_t constraints, int32_t bodies, int32_t rowCount) {
  if (rows->bodyCapacity >= bodies && rows->constraintCapacity >= constraints && rows->rowCapacity >= rowCount) return;
  ZandsConstraintsReserve(rows, grownCapacity(rows->constraintCapacity, constraints),
                          grownCapacity(rows->bodyCapacity, bodies), grownCapacity(rows->rowCapacity, rowCount));
}

// The solver pool's region of at least size bytes. Nothing in it outlives a step (the pool starts
// afresh on it), so a larger one is made anew rather than grown: growing copied the old region
// over, and faulted in every page of the new one, in the first steps of a pile.
void* regionOf(StepperData* frame, uint64_t size, uint64_t written) {
  ZanChunk& chunk = frame->rowChunk;
  if (chunk.automatic && (!chunk.data || size > chunk.usable)) {
    ZanChunkSetAuto(&chunk, size);
    if (!chunk.data) return nullptr;  // the chunk said so
    ZanMapPagesForWriting(chunk.data, std::min(size, written));
  }
  return ZanChunkGetMem(&chunk, size);
}

}  // namespace

KyPlatform::ThreadPool* ZandsConstraintFrames::factorPool() const {
  return multithreaded && services ? ZanServicesThreadPool(services) : nullptr;
}

void ZandsConstraintFrames::setupFrames(int32_t first, int32_t end, const int32_t* constraintCounts,
                                        const int32_t* bodyCounts, const int32_t* maxRowCounts,
                                        ZandsBody** bodyPointers, const int32_t* bodyStarts, const int32_t* order,
                                        int32_t secondaryCount, const uint8_t* ignoreAddedMass, bool pivotCounts,
                                        const int32_t* coupledGroups) {
  this->secondaryCount = static_cast<uint32_t>(secondaryCount);
  primaryCount = static_cast<uint32_t>((end - first) - secondaryCount);
  allocateFrames();
  for (int32_t i = first; i < end; ++i) {
    const int32_t p = order ? order[i] : i;
    const uint32_t local = static_cast<uint32_t>(i - first);
    StepperData* frame = local < primaryCount ? primaryFrames[local] : secondaryFrames[local - primaryCount];
    activeFrames.push_back(frame);

    ZandsConstraints* rows = frame->constraints;
    reserveGrown(rows, constraintCounts[p], bodyCounts[p], maxRowCounts[p]);
    // The pool's region: room for the rows the frame holds, and at least what the last step needed.
    ZandsLCPSolverParameters& lcp = frame->parameters.lcp;
    const uint64_t forRows = poolBytesForRows(std::max(maxRowCounts[p], rows->rowCapacity));
    const uint64_t size = std::max(forRows, afterSpill(lcp.poolBlockSize, lcp.poolOverflow));
    lcp.poolOverflow = 0;
    void* block = regionOf(frame, size, poolBytesSurelyWritten(maxRowCounts[p]));
    lcp.poolBlock = block;
    lcp.poolBlockSize = size;
    // Without a region every request spills to the heap, and the spill grows the next one.
    if (lcp.memoryPool) lcp.memoryPool->init(block, block ? size : 0);
    if (frame->solverSet) frame->solverSet->factorPool = factorPool();

    if (pivotCounts && !rows->indexSetPivotCount && rows->rowCapacity > 0) {
      rows->indexSetPivotCount = static_cast<int32_t*>(
          rows->memory->createAligned(static_cast<uint64_t>(rows->rowCapacity) * sizeof(int32_t), 64));
    }

    frame->bodyCount = bodyCounts[p];
    frame->bodies = bodyPointers + bodyStarts[p];
    frame->ignoreAddedMass = ignoreAddedMass[p];
    frame->coupledGroup = coupledGroups ? coupledGroups[p] : 2147483647;
  }
}

void ZandsConstraintFrames::setupLanes(uint32_t lanes, int32_t first, int32_t end, const int32_t* constraintCounts,
                                       const int32_t* bodyCounts, const int32_t* maxRowCounts, const int32_t* order,
                                       bool pivotCounts) {
  int32_t constraints = 0, bodies = 0, rowCount = 0;
  for (int32_t i = first; i < end; ++i) {
    const int32_t p = order ? order[i] : i;
    constraints = std::max(constraints, constraintCounts[p]);
    bodies = std::max(bodies, bodyCounts[p]);
    rowCount = std::max(rowCount, maxRowCounts[p]);
  }
  secondaryCount = 0;
  primaryCount = lanes;
  allocateFrames();
  // Any lane may carry any partition: each holds the rows of the most demanding one (growing by
  // half at least), and all get the region for those rows, and at least what any lane needed in
  // the last step.
  int32_t rowCapacity = 0;
  for (uint32_t k = 0; k < lanes; ++k) {
    ZandsConstraints* rows = primaryFrames[k]->constraints;
    reserveGrown(rows, constraints, bodies, rowCount);
    rowCapacity = std::max(rowCapacity, rows->rowCapacity);
  }
  uint64_t size = poolBytesForRows(rowCapacity);
  // Geometric-stiffness arrays are made on first use; once any lane has them, every lane gets
  // them, so which lane a stiff partition lands on never makes a later step allocate.
  bool stiffness = false;
  for (uint32_t k = 0; k < lanes; ++k) {
    const ZandsLCPSolverParameters& lcp = primaryFrames[k]->parameters.lcp;
    size = std::max(size, afterSpill(lcp.poolBlockSize, lcp.poolOverflow));
    stiffness = stiffness || primaryFrames[k]->constraints->geometricStiffnessBlocks;
  }
  for (uint32_t k = 0; k < lanes; ++k) {
    StepperData* frame = primaryFrames[k];
    activeFrames.push_back(frame);
    ZandsLCPSolverParameters& lcp = frame->parameters.lcp;
    lcp.poolOverflow = 0;
    void* block = regionOf(frame, size, poolBytesSurelyWritten(rowCount));
    lcp.poolBlock = block;
    lcp.poolBlockSize = size;
    if (lcp.memoryPool) lcp.memoryPool->init(block, block ? size : 0);
    if (frame->solverSet) frame->solverSet->factorPool = factorPool();

    ZandsConstraints* rows = frame->constraints;
    if (pivotCounts && !rows->indexSetPivotCount && rows->rowCapacity > 0) {
      rows->indexSetPivotCount = static_cast<int32_t*>(
          rows->memory->createAligned(static_cast<uint64_t>(rows->rowCapacity) * sizeof(int32_t), 64));
    }
    if (stiffness) ZandsConstraintsAllocGeometricStiffness(rows);
    frame->bodyCount = 0;
    frame->bodies = nullptr;
    frame->ignoreAddedMass = 0;
    frame->coupledGroup = 2147483647;
  }
}

extern "C" StepperData* ZandsFrameCreate(ZanMemoryAPIType* owner) {
  void* memory = ZanMemoryAPI.createZeroed(sizeof(StepperData));
  if (!memory) return nullptr;
  StepperData* frame = new (memory) StepperData();
  frame->bodies = nullptr;
  frame->bodyCount = 0;
  frame->ignoreAddedMass = 0;
  frame->solverSet = nullptr;
  frame->iterationBudget = 0;
  frame->solvesDone = 0;
  frame->partitionNumber = -1;
  frame->coupledGroup = -1;
  frame->constraints = static_cast<ZandsConstraints*>(owner->createZeroed(sizeof(ZandsConstraints)));
  if (!frame->constraints) {
    ZanMemoryAPI.destroy(frame);
    return nullptr;
  }
  frame->constraints->memory = owner;
  ZandsParametersInit(&frame->parameters);
  ZandsStepperDataCreate(&frame->parameters);
  frame->solverSet = frame->parameters.lcp.solverSet;
  frame->parameters.lcp.poolBlockSize = 10;
  frame->parameters.lcp.poolOverflow = 0;
  std::memset(static_cast<void*>(&frame->rowChunk), 0, sizeof(frame->rowChunk));
  ZanChunkSetAuto(&frame->rowChunk, 10);
  return frame;
}

extern "C" void ZandsFrameDestroy(StepperData* frame) {
  if (!frame) return;
  ZandsStepperDataDestroy(&frame->parameters);
  frame->solverSet = nullptr;
  if (frame->constraints) ZandsConstraintsDestroy(frame->constraints);
  if (frame->rowChunk.automatic) ZanChunkRelease(&frame->rowChunk);
  frame->~StepperData();
  ZanMemoryAPI.destroy(frame);
}

extern "C" ZandsConstraintFrames* ZandsConstraintFramesCreate(ZanMemoryAPIType* owner, int32_t method) {
  if (method == 0) return new PointForceCoupling(owner);
  if (method == 1) return new SchurComplementCouplingStd(owner);
  return nullptr;
}

extern "C" void ZandsConstraintFramesDelete(ZandsConstraintFrames* coupling) {
  if (!coupling) return;
  coupling->destroyFrames();
  delete coupling;
}

extern "C" void ZandsConstraintFramesSetStepFunc(ZandsConstraintFrames* coupling, ZandsStepFunction function) {
  coupling->stepFunction = function;
}

extern "C" void ZandsConstraintFramesPrintMemoryUsage(ZandsConstraintFrames* coupling) {
  int32_t i = 0;
  for (StepperData* frame : coupling->activeFrames) {
    const ZandsConstraints* rows = frame->constraints;
    Ky::LogDebug("Frame %d: partCount=%d, constraintCount=%d, maxRows=%d\n", i, rows->bodyCapacity,
                 rows->constraintCapacity, rows->rowCapacity);
    ++i;
  }
}
