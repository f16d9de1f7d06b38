#pragma once
// The world step: marks reset, wake propagated, partitions built and ordered, then batch by
// batch pre-processed (rows built), checked, solved by the coupling and post-processed; after
// it, integration and sleep.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "KyPlatform/ThreadPool.h"

struct ZandWorld;
struct ZandBody;
struct ZandBaseConstraint;
struct ZandcConstraint;
struct ZandsConstraints;
struct ZandPartitionOutput;
struct ZandStepConstants;

// One partition's work item: the world keeps one per partition.
struct ZandPartitionItem {
  ZandWorld* world;
  int32_t partition;
  int32_t position;  // within its batch
};

typedef void (*ZandPartitionFunction)(ZandPartitionItem* item);

// Consecutive items run by one pool task.
class KY_CORE_API ProcessPartitionWorkUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  static constexpr int32_t kCapacity = 32;

  ProcessPartitionWorkUnit() = default;
  ~ProcessPartitionWorkUnit() override;
  // Calls the function on each item in order, then empties the unit.
  void execute() override;

  ZandPartitionItem* items[kCapacity] = {};
  ZandPartitionFunction function = nullptr;
  int32_t count = 0;
};

KY_CORE_C_API void ZandsStep(ZandWorld* world, double h);
// ZandsStep timed from the caller's last counter reading (KyTimer::currentTimestamp), which it
// leaves at the step's last reading: a caller timing around the step reads the clock no more.
void ZandsStepTimed(ZandWorld* world, double h, int64_t& mark);
KY_CORE_C_API void ZandWorldIntegrate(ZandWorld* world);
// Items first .. last - 1: serially when the coupling is not multithreaded or fewer than two,
// else in work units on the frame's pool.
KY_CORE_C_API void ZandWorldForEachPartition(ZandWorld* world, ZandPartitionFunction function, int32_t first,
                                             int32_t last);
// The work units of items first .. last - 1: for each item, the slot (item index - first) of the
// item that opened its unit. A unit closes after 32 items or after a partition of more than 10
// bodies; a partition of 6 or more bodies opens a new one.
KY_CORE_C_API void ZandPartitionPlanWorkUnits(const ZandPartitionOutput* output, const ZandPartitionItem* items,
                                              int32_t first, int32_t last, int32_t* unitSlots);
KY_CORE_C_API void ZandPartitionPreProcess(ZandPartitionItem* item);
KY_CORE_C_API int32_t ZandPartitionPrepare(ZandPartitionOutput* output, int32_t partition, double h,
                                           ZandWorld* world, ZandStepConstants* context, ZandsConstraints* rows);
KY_CORE_C_API void ZandPartitionPostProcess(ZandPartitionItem* item);
// Pre-processing, the coupling's solve of the item's frame alone, and post-processing, in one
// go: for passes whose coupling can solve frames alone.
KY_CORE_C_API void ZandPartitionStepAlone(ZandPartitionItem* item);
KY_CORE_C_API void ZandPartitionCopyResults(ZandsConstraints* rows, int32_t partition, ZandPartitionOutput* output);
KY_CORE_C_API void ZandPartitionIntegrate(ZandPartitionItem* item);
// The attachment frames in world axes (rotation blocks only); an empty slot's frame is copied.
KY_CORE_C_API void ZandConstraintComputeWorldFrames(const ZandcConstraint* core, double out[6][16]);
KY_CORE_C_API double ZandPartitionMinBodyTimeStep(const ZandPartitionOutput* output, int32_t partition);
// Whether some awake body has individual sleep.
KY_CORE_C_API int32_t ZandWorldPropagateWake(ZandWorld* world);
KY_CORE_C_API void ZandWorldSleepStillBodies(ZandWorld* world);
KY_CORE_C_API void ZandWorldWakeByConstraintForce(ZandWorld* world, int32_t first, int32_t last);
// `thresholds` are the sleeping body's four sleep thresholds and `scale` its wake scale.
KY_CORE_C_API int32_t ZandConstraintShouldWakeBodies(const ZandBaseConstraint* record, const ZandsConstraints* rows,
                                                     int32_t index, const double thresholds[4], double scale);
// Frees the step's scratch (work units, wake lists); the world destroy calls it.
KY_CORE_C_API void ZandWorldStepScratchDestroy(ZandWorld* world);
