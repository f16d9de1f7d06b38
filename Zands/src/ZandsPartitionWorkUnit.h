#pragma once
// Work units over up to 16 partition frames, run on the frame's thread pool by the couplings.
// Every execute ends with the unit empty.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "KyPlatform/ThreadPool.h"

struct StepperData;
struct ZanServices;

class KY_CORE_API BasePartitionWorkUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  static constexpr int32_t kCapacity = 16;

  BasePartitionWorkUnit() = default;
  BasePartitionWorkUnit(const BasePartitionWorkUnit&) = default;
  BasePartitionWorkUnit& operator=(const BasePartitionWorkUnit&) = default;
  ~BasePartitionWorkUnit() override;
  // Nothing but emptying the unit.
  void execute() override;

  bool isFull() const { return partitionCount >= kCapacity; }
  void add(uint32_t partition, StepperData* frame) {
    partitions[partitionCount] = partition;
    frames[partitionCount] = frame;
    ++partitionCount;
  }

  uint32_t partitions[kCapacity] = {};
  StepperData* frames[kCapacity] = {};
  int32_t partitionCount = 0;
  // Where the units' intervals are recorded: the coupling's services, set as it runs them.
  const ZanServices* services = nullptr;
};

// The partition setup, with the unit's own sums of the frames' matrix statistics.
class KY_CORE_API SetupPartitionWorkUnit : public BasePartitionWorkUnit {
 public:
  SetupPartitionWorkUnit() = default;
  SetupPartitionWorkUnit(const SetupPartitionWorkUnit&) = default;
  SetupPartitionWorkUnit& operator=(const SetupPartitionWorkUnit&) = default;
  ~SetupPartitionWorkUnit() override;
  void execute() override;

  double envelopeSum = 0.0;
  double zeroInEnvelopeSum = 0.0;
  int32_t rowSum = 0;
  int32_t spare = 0;
};

// beginIteration, then solve.
class KY_CORE_API PreAndUpdatePartitionWorkUnit : public BasePartitionWorkUnit {
 public:
  ~PreAndUpdatePartitionWorkUnit() override;
  void execute() override;
};

// solve.
class KY_CORE_API UpdatePartitionWorkUnit : public BasePartitionWorkUnit {
 public:
  ~UpdatePartitionWorkUnit() override;
  void execute() override;
};

// computeAccelerations.
class KY_CORE_API AccelerationPartitionWorkUnit : public BasePartitionWorkUnit {
 public:
  ~AccelerationPartitionWorkUnit() override;
  void execute() override;
};

// The setup of one frame as partition `number`: the stepper's setup and resetIterations, the
// bodies' partition marks (primary frames only), the matrix statistics added to the sums, and one
// more solve in the frame's budget.
KY_CORE_API void ZandsPartitionSetup(StepperData* frame, int32_t number, bool primary, double& envelopeSum,
                                     double& zeroInEnvelopeSum, int32_t& rowSum);
