#pragma once
// The partition-coupling object of a world and its frames. A frame (StepperData) carries one
// partition through a step: its rows, bodies, settings, solver objects and stepper, its scratch
// pool with the row chunk behind it, and its coupling counters. Frames are made as needed, never
// removed before destroyFrames, and reused from step to step with their capacities.
//
// The subclasses decide how the frames' solves are combined: PointForceCoupling (method 0)
// exchanges forces on shared bodies; the Schur-complement coupling is method 1.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyMemory.h"
#include "ZanChunk.h"
#include "ZanServices.h"
#include "ZandsBody.h"
#include "ZandsConstraints.h"
#include "ZandsParameters.h"

class WorldStepper;
struct ZandsSolverSet;

struct KY_CORE_API StepperData {
  ZandsConstraints* constraints;
  ZandsBody** bodies;
  int32_t bodyCount;
  uint8_t ignoreAddedMass;  // the stepper treats every body as one without added mass
  ZandsSolverSet* solverSet;  // the same as the parameters'
  ZandsParameters parameters;
  ZanChunk rowChunk;  // the region behind the parameters' memory pool
  int32_t iterationBudget;  // coupling solves this frame may do in the step
  int32_t solvesDone;
  int32_t partitionNumber;
  int32_t coupledGroup;

  // The stepper of the frame's solver set.
  WorldStepper* model();
  // Takes a solver group's settings and time step; the frame keeps its own pool and solver set.
  void loadParameters(const ZandsParameters& source, double timeStep);
};

class ZandsConstraintFrames;
// Replaces work when set: called with (coupling, threaded).
typedef void (*ZandsStepFunction)(ZandsConstraintFrames* coupling, bool threaded);

class KY_CORE_API ZandsConstraintFrames {
 public:
  // Couplings live in memory of the memory table.
  static void* operator new(size_t size);
  static void operator delete(void* p);

  explicit ZandsConstraintFrames(ZanMemoryAPIType* owner);
  ZandsConstraintFrames(const ZandsConstraintFrames&) = delete;
  ZandsConstraintFrames& operator=(const ZandsConstraintFrames&) = delete;
  // Releases the three lists, not the frames: destroyFrames does that.
  virtual ~ZandsConstraintFrames();
  // Makes the frame lists at least as long as the primary and secondary counts and empties
  // the active list.
  virtual void allocateFrames() = 0;
  virtual void destroyFrames() = 0;
  virtual void work(bool threaded) = 0;
  virtual void resetStatistics() = 0;

  // A coupling whose partitions share no body may solve each partition's frame on its own,
  // from setup to cleanup, in any order and concurrently: the step then carries every partition
  // from rows to results in one unit while its data is in cache. beginFramesAlone(n) before the
  // n partitions of the pass, solveFrameAlone once for each (its frame, its index in the pass),
  // endFramesAlone after them, in place of work. The frame is the partition's own active frame
  // or a lane frame (setupLanes) that carries one partition after another.
  virtual bool canSolveFramesAlone() const { return false; }
  virtual void beginFramesAlone(uint32_t /*count*/) {}
  virtual void solveFrameAlone(StepperData* /*frame*/, uint32_t /*index*/) {}
  virtual void endFramesAlone() {}

  // Gives partitions first .. end - 1 (through `order` when not null) one frame each: primaries
  // first, then the last `secondaryCount`. The per-partition arrays are indexed by partition
  // number; `coupledGroups` may be null.
  void setupFrames(int32_t first, int32_t end, const int32_t* constraintCounts, const int32_t* bodyCounts,
                   const int32_t* maxRowCounts, ZandsBody** bodyPointers, const int32_t* bodyStarts,
                   const int32_t* order, int32_t secondaryCount, const uint8_t* ignoreAddedMass,
                   bool pivotCounts, const int32_t* coupledGroups);

  // Makes `lanes` primary frames the active list, each with rows and a pool region for the
  // largest of partitions first .. end - 1 (through `order` when not null): frames the
  // partitions of a pass solved alone share one after another, so that a few frames stay in
  // cache instead of one per partition. primaryCount is the lane count; no secondaries.
  void setupLanes(uint32_t lanes, int32_t first, int32_t end, const int32_t* constraintCounts,
                  const int32_t* bodyCounts, const int32_t* maxRowCounts, const int32_t* order, bool pivotCounts);

 protected:
  // Makes both frame lists as long as their counts; throws std::bad_alloc when a frame cannot
  // be made. For allocateFrames.
  void growFrameLists();
  // Zeroes the counters, sums and frame solve counts, and sets `converged`; for resetStatistics.
  void resetFrameStatistics(uint8_t convergedValue);
  // Destroys every frame of both lists and empties the three lists; for destroyFrames.
  void destroyFrameLists();

 public:

  int32_t multithreaded = 1;
  int64_t reserved = 0;
  int32_t stepCounter = 0;
  uint32_t couplingIterationCount = 0;
  uint8_t converged = 0;
  uint8_t cycled = 0;
  Ky::KyArray<StepperData*> primaryFrames;
  Ky::KyArray<StepperData*> secondaryFrames;
  Ky::KyArray<StepperData*> activeFrames;  // the primaries of the pass, then its secondaries
  uint32_t primaryCount = 0;
  uint32_t secondaryCount = 0;
  ZanMemoryAPIType* owner;  // allocator of the frames' rows
  ZandsStepFunction stepFunction = nullptr;
  // Sums over the frames of rows^2 times the envelope fractions, and of the rows.
  double envelopeSum = 0.0;
  double zeroInEnvelopeSum = 0.0;
  int32_t rowSum = 0;
  uint8_t matrixProfiling = 0;
  // Set by the first frame whose direct solve saw the pivoting fail: logged once per world.
  std::atomic<uint8_t> solveFallbackLogged{0};
  double phaseTimes[6] = {};
  // A counter reading (KyTimer::currentTimestamp) the caller took just before work, 0 when none:
  // a coupling that times its phases starts from it instead of reading the clock, and leaves its
  // last reading here.
  int64_t clockMark = 0;
  // The pool the parallel work runs on, from the world (ZandWorldSetServices); null: the
  // library's default.
  const ZanServices* services = nullptr;
  // The pool the frames' large factors spread over: the services' when the coupling runs threaded.
  KyPlatform::ThreadPool* factorPool() const;
};

// A new frame with its rows, solver set, pool and row chunk; null when memory cannot be had.
KY_CORE_C_API StepperData* ZandsFrameCreate(ZanMemoryAPIType* owner);
// Its solver set and pool, its rows, its row chunk when automatic, the record.
KY_CORE_C_API void ZandsFrameDestroy(StepperData* frame);
// Method 0: a PointForceCoupling; method 1: a SchurComplementCouplingStd; any other: null.
KY_CORE_C_API ZandsConstraintFrames* ZandsConstraintFramesCreate(ZanMemoryAPIType* owner, int32_t method);
// destroyFrames, then the object.
KY_CORE_C_API void ZandsConstraintFramesDelete(ZandsConstraintFrames* coupling);
KY_CORE_C_API void ZandsConstraintFramesSetStepFunc(ZandsConstraintFrames* coupling, ZandsStepFunction function);
// One DEBUG line per active frame with its capacities.
KY_CORE_C_API void ZandsConstraintFramesPrintMemoryUsage(ZandsConstraintFrames* coupling);
