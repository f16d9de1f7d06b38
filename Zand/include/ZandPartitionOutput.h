#pragma once
// The per-step partition arrays of a world: every partition is a contiguous range of the body
// and record arrays. The arrays grow and never shrink; their contents are rebuilt every step.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyMemory.h"
#include "ZandsConstraints.h"

struct ZandBody;
struct ZandsBody;
struct ZandBaseConstraint;
struct ZandWorld;

struct ZandPartitionFloodScratch;

struct ZandPartitionBodyIndex {
  ZandsBody* body;
  int32_t index;
};

// Slots of bodyIndexTable per body: a partition's table of its bodies, from its body start times
// this, has room for a hash of twice its bodies rounded up to a power of two.
constexpr int32_t kZandBodyIndexSlots = 4;

// What a partition's solve leaves for the host to read once the step is over: its rows may have
// been solved in a frame that later partitions of the same thread took over.
struct ZandPartitionSolveRecord {
  ZandsSolverStatistics statistics;
  int32_t rowCount;
  int32_t scaledBoxPassCount;
  double scaledBoxError;
};

struct ZandPartitionOutput {
  ZandBaseConstraint** constraints;  // partition after partition
  ZandBaseConstraint** couplingConstraints;  // collected during the flood
  int32_t couplingCount;
  // Per partition.
  int32_t* constraintStart;
  int32_t* constraintCount;
  int32_t* rowCount;
  int32_t* order;  // per position: the partition at that position of the processing order
  int32_t* coupledGroup;  // 0x7fffffff for a primary partition without coupling
  int32_t* couplingRecordCount;
  // Bodies.
  ZandBody** bodies;  // partition after partition
  ZandsBody** solverBodies;  // parallel to bodies
  ZandPartitionBodyIndex* bodyIndexTable;  // kZandBodyIndexSlots per body
  // Per partition.
  int32_t* bodyStart;
  int32_t* secondary;
  int32_t* bodyCount;
  int32_t* moving;
  int32_t* couplingIterations;
  int32_t* integrationMode;
  ZandPartitionSolveRecord* solved;  // written as each partition's results are copied back
  int32_t partitionCount;
  int32_t partitionCapacity;
  int32_t placedBodies;
  int32_t placedConstraints;
  int32_t bodyCapacity;
  int32_t constraintCapacity;
  uint8_t* noAddedMass;  // per partition
  ZandBody** seedQueue;
  int32_t seedCount;
  ZandBody** floodStack;
  int32_t floodRead;
  int32_t floodWrite;
  ZanMemoryAPIType* memory;
  ZandBody** sortScratch;  // body capacity: the root sort's merge buffer
  int32_t* groupScratch;   // per partition: the group sleep's flags
  ZandPartitionFloodScratch* floodScratch;  // the parallel build's own arrays; null until one runs
  uint8_t rowCountsKnown;  // rowCount holds every partition's maximum rows, counted in the build
  int32_t poolFloods;      // the islands the last build flooded on the frame's pool
};

// Stores `memory` when it is not null and grows each group of arrays whose count exceeds its
// capacity. When memory cannot be had the capacities that could not be reached stay as they were.
KY_CORE_C_API void ZandPartitionOutputReserve(ZandPartitionOutput* output, int32_t partitions, int32_t bodies,
                                              int32_t constraints, ZanMemoryAPIType* memory);
KY_CORE_C_API void ZandPartitionOutputDestroy(ZandPartitionOutput* output, ZanMemoryAPIType* memory);
void ZandPartitionFloodScratchDestroy(ZandPartitionOutput* output);
// Lends a threaded build the world's linked records (none: takes them back), which its visit then
// walks from this array rather than each body's list of them: the step's, for its own build.
void ZandPartitionLendRecords(ZandPartitionOutput* output, ZandBaseConstraint* const* records, size_t count);

// The world's default partition builder and partition callback.
typedef void (*ZandPartitionBuilder)(ZandBody* activeBodies, ZandPartitionOutput* output, ZandWorld* world);
typedef void (*ZandPartitionCallback)(ZandPartitionOutput* output);

// Active roots below this count (twice this count on a pool of two threads) are flooded
// serially, and a threaded build placing fewer bodies finishes its partitions on the calling
// thread: a wake of the pool costs more than their work. 256 at load (64 small machines of six
// bodies flood on the pool of three threads or more); tests lower it to take the pool's paths on
// small scenes.
KY_CORE_C_API int32_t gZandPartitionParallelMinimumBodies;

// Cuts the awake bodies and their records into partitions.
KY_CORE_C_API void ZandPartitionBuild(ZandBody* activeBodies, ZandPartitionOutput* output, ZandWorld* world);
// Puts the partition just built to sleep and drops it when nothing in it moves.
KY_CORE_C_API void ZandPartitionTrySleep(ZandPartitionOutput* output);
// Sleeps a body as the sleep tests do: its forces, velocities and accelerations go too.
void ZandBodyPutToSleep(ZandBody* body);

// The builder's steps.
// Runs the world's builder, the optimiser when enabled, then the no-added-mass flags.
KY_CORE_C_API void ZandWorldBuildPartitions(ZandBody* activeBodies, ZandPartitionOutput* output, ZandWorld* world);
// Opens partition number partition count.
KY_CORE_C_API void ZandPartitionBegin(ZandPartitionOutput* output);
// False for a sleeping body with individual sleep; another sleeping body is woken.
KY_CORE_C_API int32_t ZandPartitionAddBody(ZandPartitionOutput* output, ZandBody* body, int32_t depth);
KY_CORE_C_API void ZandPartitionStackRemove(ZandPartitionOutput* output, ZandBody* body);
KY_CORE_C_API void ZandPartitionFlood(ZandBody* seed, ZandPartitionOutput* output, ZandWorld* world);
KY_CORE_C_API void ZandPartitionAbsorbCouplings(int32_t firstCoupling, ZandPartitionOutput* output);
KY_CORE_C_API void ZandPartitionFinalize(ZandPartitionOutput* output, ZandWorld* world);
KY_CORE_C_API void ZandPartitionAddSecondaryBody(ZandPartitionOutput* output, ZandBody* body);
KY_CORE_C_API void ZandPartitionAddCouplingConstraint(ZandPartitionOutput* output, ZandBaseConstraint* record);
KY_CORE_C_API void ZandPartitionPropagateCouplingIterations(ZandPartitionOutput* output, int32_t partition);
KY_CORE_C_API void ZandPartitionSetNoAddedMassFlags(ZandPartitionOutput* output);
// A parallel build may leave to this the copies of its floods into their partitions and the
// partition numbers of their bodies and records; ZandPartitionBuild and ZandWorldBuildPartitions
// return with none left.
KY_CORE_C_API void ZandPartitionCompletePending(ZandPartitionOutput* output);
// The world step's build: as ZandWorldBuildPartitions, except that when every partition comes
// from the pool's floods their copies, the optimiser and the no-added-mass flags may be left
// deferred (their counts, row counts and coupling data are set). Then each partition must be
// finished before anything reads its bodies or records: one by one with
// ZandPartitionFinishDeferred and, once every one is, ZandPartitionEndDeferred; or all at once
// with ZandPartitionFinishAllDeferred.
KY_CORE_C_API void ZandWorldBuildPartitionsForStep(ZandBody* activeBodies, ZandPartitionOutput* output,
                                                   ZandWorld* world);
KY_CORE_C_API int32_t ZandPartitionHasDeferred(const ZandPartitionOutput* output);
KY_CORE_C_API void ZandPartitionFinishDeferred(ZandPartitionOutput* output, int32_t partition);
KY_CORE_C_API void ZandPartitionEndDeferred(ZandPartitionOutput* output);
KY_CORE_C_API void ZandPartitionFinishAllDeferred(ZandPartitionOutput* output);
// Stable: by solver group, then by the number of records that hold another body.
KY_CORE_C_API void ZandPartitionSortRootBodies(ZandPartitionOutput* output, ZandBody** first, ZandBody** last);
// Whether `body` is counted for `record` by the partitioner's rules.
KY_CORE_C_API int32_t ZandPartitionIsCounted(const ZandBaseConstraint* record, const ZandBody* body);

// Group sleep after the solve.
KY_CORE_C_API void ZandWorldSleepStillGroups(ZandPartitionOutput* output);
