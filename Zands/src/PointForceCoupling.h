#pragma once
// Coupling method 0. Each partition is solved by its own stepper on its own rows; partitions
// that share bodies influence each other only through the constraint forces left on those
// bodies, so repeated passes over all partitions let the forces settle. Primary partitions hold
// bodies and their internal constraints, secondary partitions the coupling constraints between
// primaries. The per-partition steps run on the calling thread or, in units of up to 16
// partitions, on the frame's thread pool.
#include <cstdint>
#include <vector>

#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyArray.h"
#include "ZandsConstraintFrames.h"
#include "ZandsPartitionWorkUnit.h"

class KY_CORE_API PointForceCoupling : public ZandsConstraintFrames {
 public:
  explicit PointForceCoupling(ZanMemoryAPIType* owner);
  ~PointForceCoupling() override;

  void allocateFrames() override;
  void destroyFrames() override;
  // Solves the active frames: setup, passes up to the largest primary budget, accelerations of
  // the primaries, cleanup. Always reports converged and not cycled.
  void work(bool threaded) override;
  void resetStatistics() override;
  // Without a step function, primary partitions with no secondary between them stand alone:
  // each gets the same setup, solves up to its budget, accelerations and cleanup as in work.
  bool canSolveFramesAlone() const override;
  void beginFramesAlone(uint32_t count) override;
  void solveFrameAlone(StepperData* frame, uint32_t index) override;
  // The sums of the partitions' matrix statistics in pass order, and work's counters.
  void endFramesAlone() override;

  void initStepperData(bool threaded);
  void computeAccelerations(bool threaded);
  void cleanupStepperData();

  // Groups the active frames first .. end - 1 into units of `units`, grown to at least `size`
  // units, every one emptied first. A frame with more than 3 bodies never joins a unit that
  // already holds one. With skipDone, frames whose solves reached their budget are left out (a
  // large one still closes the open unit). Returns the number of units that hold partitions.
  template <typename Unit>
  int32_t formUnits(Ky::KyArray<Unit>& units, uint32_t size, uint32_t first, uint32_t end, bool skipDone);

  Ky::KyArray<SetupPartitionWorkUnit> setupUnits;
  Ky::KyArray<PreAndUpdatePartitionWorkUnit> primaryIterationUnits;
  Ky::KyArray<UpdatePartitionWorkUnit> secondaryIterationUnits;
  Ky::KyArray<BasePartitionWorkUnit> unusedUnits;
  Ky::KyArray<AccelerationPartitionWorkUnit> accelerationUnits;

 private:
  // Hands every unit of the array, empty ones included, to the frame's pool.
  template <typename Unit>
  void runUnits(Ky::KyArray<Unit>& units);

  std::vector<KyPlatform::ThreadPool::WorkUnit*> m_unitList;  // reused by every parallel phase

  // What endFramesAlone sums, per partition of the pass.
  struct AloneResult {
    int32_t budget;
    int32_t rowCount;
    double envelope;
    double zeroInEnvelope;
  };
  std::vector<AloneResult> m_alone;
  uint32_t m_aloneCount = 0;
};
