/*
 * Takes partitions through setup, repeated solve passes, accelerations and cleanup, with the
 * primaries first in activeFrames and the secondaries after them. Each threaded phase groups
 * frames with formUnits and hands them to runUnits, and the calling thread then reads the results,
 * so the pool must have finished by then. A frame takes part in a pass while its solvesDone is
 * below its iterationBudget. The alone path does the same work one frame at a time:
 * beginFramesAlone sizes the result slots, each solveFrameAlone writes only its own slot, and
 * endFramesAlone sums them.
 */
#include "PointForceCoupling.h"

#include <algorithm>

#include "KyPlatform/ThreadPool.h"
#include "ZandProfiling.h"
#include "ZandsStableStepper.h"

namespace {

// A budget of 0 gives a frame no solve, though work still makes one pass. Code that solves must
// raise solvesDone itself: the loop in solveFrameAlone has no other end.
bool hasSolvesLeft(const StepperData* frame) { return frame->solvesDone < frame->iterationBudget; }

}  // namespace

PointForceCoupling::PointForceCoupling(ZanMemoryAPIType* owner) : ZandsConstraintFrames(owner) {
  multithreaded = 1;
}

PointForceCoupling::~PointForceCoupling() = default;

void PointForceCoupling::allocateFrames() {
  growFrameLists();
  activeFrames.clear();
}

void PointForceCoupling::destroyFrames() {
  destroyFrameLists();
}

void PointForceCoupling::resetStatistics() { resetFrameStatistics(1); }

// Frames keep their order and fill one unit after another. With body counts 2, 3, 5, 1 and no unit
// full, the first two share unit 0, the 5-body frame closes it and opens unit 1, the last joins
// unit 1, and the result is 2.
template <typename Unit>
int32_t PointForceCoupling::formUnits(Ky::KyArray<Unit>& units, uint32_t size, uint32_t first, uint32_t end,
                                      bool skipDone) {
  if (units.size() < size) units.resize(size);
  // runUnits hands over the whole array, so a unit left filled from an earlier pass would run its
  // old frames again.
  for (Unit& unit : units) unit.partitionCount = 0;
  size_t current = 0;
  for (uint32_t i = first; i < end; ++i) {
    StepperData* frame = activeFrames[i];
    const bool large = frame->bodyCount > 3;
    // A full last unit leaves current one past the array, so the size is tested before the unit is
    // read.
    if (large && current < units.size() && units[current].partitionCount > 0) ++current;
    if (skipDone && !hasSolvesLeft(frame)) continue;
    // Each unit passed over holds at least one frame, so with size no smaller than end - first, as
    // in the calls here, the array does not grow.
    if (current >= units.size()) units.resize(current + 1);
    units[current].add(i, frame);
    if (units[current].isFull()) ++current;
  }
  if (current < units.size() && units[current].partitionCount > 0) ++current;
  return static_cast<int32_t>(std::min(current, units.size()));
}

template <typename Unit>
void PointForceCoupling::runUnits(Ky::KyArray<Unit>& units) {
  // The list holds raw addresses into the array and is rebuilt for each run, since a resize may
  // have moved the units.
  m_unitList.clear();
  for (Unit& unit : units) {
    unit.services = services;
    m_unitList.push_back(&unit);
  }
  ZanServicesThreadPool(services)->execute(m_unitList);
}

// The template's body is in this source file, so other sources can link only to the unit types
// listed here; a new type needs its own line.
template int32_t PointForceCoupling::formUnits(Ky::KyArray<SetupPartitionWorkUnit>&, uint32_t, uint32_t, uint32_t,
                                               bool);
template int32_t PointForceCoupling::formUnits(Ky::KyArray<PreAndUpdatePartitionWorkUnit>&, uint32_t, uint32_t,
                                               uint32_t, bool);
template int32_t PointForceCoupling::formUnits(Ky::KyArray<UpdatePartitionWorkUnit>&, uint32_t, uint32_t, uint32_t,
                                               bool);
template int32_t PointForceCoupling::formUnits(Ky::KyArray<AccelerationPartitionWorkUnit>&, uint32_t, uint32_t,
                                               uint32_t, bool);

void PointForceCoupling::initStepperData(bool threaded) {
  envelopeSum = 0.0;
  zeroInEnvelopeSum = 0.0;
  rowSum = 0;
  if (threaded) {
    {
      ZandsTimelineIntervalGuardWithName guard("solver:work_multi:setup", services);
      formUnits(setupUnits, primaryCount, 0, primaryCount, false);
      for (SetupPartitionWorkUnit& unit : setupUnits) {
        // Units are reused from step to step and all of them are summed below, even empty ones, so
        // old sums would be counted again.
        unit.envelopeSum = 0.0;
        unit.zeroInEnvelopeSum = 0.0;
        unit.rowSum = 0;
        for (int32_t k = 0; k < unit.partitionCount; ++k) {
          ZandsSolverStatistics* statistics = unit.frames[k]->constraints->statistics;
          if (statistics) statistics->statisticsEnabled = matrixProfiling;
        }
      }
      runUnits(setupUnits);
      // Each unit gathers its own sums, so the workers need no lock, and adding them in unit order
      // keeps the rounding independent of thread timing.
      for (const SetupPartitionWorkUnit& unit : setupUnits) {
        envelopeSum += unit.envelopeSum;
        zeroInEnvelopeSum += unit.zeroInEnvelopeSum;
        rowSum += unit.rowSum;
      }
      for (uint32_t j = 0; j < secondaryCount; ++j) {
        ZandsPartitionSetup(activeFrames[primaryCount + j], static_cast<int32_t>(primaryCount + j), false, envelopeSum,
                            zeroInEnvelopeSum, rowSum);
      }
    }
    ZandsTimelineIntervalGuardWithName guard("solver:work_multi:update", services);
    // The same size that work passes to formUnits, so the passes need not grow the arrays.
    const uint32_t size = std::max(primaryCount, secondaryCount);
    if (primaryIterationUnits.size() < size) primaryIterationUnits.resize(size);
    if (secondaryIterationUnits.size() < size) secondaryIterationUnits.resize(size);
    return;
  }
  {
    ZandsTimelineIntervalGuardWithName guard("solver:work_single:setup", services);
    const uint32_t count = static_cast<uint32_t>(activeFrames.size());
    for (uint32_t i = 0; i < count; ++i) {
      const bool primary = i < primaryCount;
      ZandsTimelineIntervalGuardWithPartitionID partitionGuard("solver:work_single:setup:partition",
                                                               static_cast<int32_t>(i), primary, services);
      ZandsPartitionSetup(activeFrames[i], static_cast<int32_t>(i), primary, envelopeSum, zeroInEnvelopeSum, rowSum);
    }
  }
  ZandsTimelineIntervalGuardWithName guard("solver:work_single:update", services);
}

void PointForceCoupling::work(bool threaded) {
  if (primaryCount == 0) return;
  initStepperData(threaded);

  // Only primary budgets set the number of passes. With primaries at 4 and 10 and a secondary at
  // 20, ten passes run: the first primary drops out after 4 solves and the secondary ends with 10.
  int32_t passes = 1;
  for (uint32_t i = 0; i < primaryCount; ++i) passes = std::max(passes, activeFrames[i]->iterationBudget);
  couplingIterationCount = 0;
  converged = 1;
  cycled = 0;

  const uint32_t end = primaryCount + secondaryCount;
  do {
    if (secondaryCount > 0) {
      // Secondaries may share bodies, so the steps that take forces off the bodies and put them
      // back run here one by one, and only the solves go to the pool. All begin before the first
      // solves, so none sees another's forces from the last pass.
      for (uint32_t j = primaryCount; j < end; ++j) {
        if (hasSolvesLeft(activeFrames[j])) activeFrames[j]->model()->beginIteration();
      }
      if (threaded && secondaryCount >= 2) {
        formUnits(secondaryIterationUnits, std::max(primaryCount, secondaryCount), primaryCount, end, true);
        runUnits(secondaryIterationUnits);
      } else {
        for (uint32_t j = primaryCount; j < end; ++j) {
          if (hasSolvesLeft(activeFrames[j])) activeFrames[j]->model()->solve();
        }
      }
      for (uint32_t j = primaryCount; j < end; ++j) {
        StepperData* frame = activeFrames[j];
        if (!hasSolvesLeft(frame)) continue;
        frame->model()->endIteration();
        // Raised only after endIteration: the loops above test the same count, and raising it
        // sooner would make a frame on its last solve skip its end.
        ++frame->solvesDone;
      }
    }
    if (threaded && primaryCount > 1) {
      formUnits(primaryIterationUnits, std::max(primaryCount, secondaryCount), 0, primaryCount, true);
      runUnits(primaryIterationUnits);
      for (uint32_t i = 0; i < primaryCount; ++i) {
        StepperData* frame = activeFrames[i];
        if (!hasSolvesLeft(frame)) continue;
        frame->model()->endIteration();
        ++frame->solvesDone;
      }
    } else {
      for (uint32_t i = 0; i < primaryCount; ++i) {
        StepperData* frame = activeFrames[i];
        if (!hasSolvesLeft(frame)) continue;
        ZandsTimelineIntervalGuardWithPartitionID guard("solver:work_single:update:partition",
                                                        static_cast<int32_t>(i), true, services);
        WorldStepper* stepper = frame->model();
        stepper->beginIteration();
        stepper->solve();
        stepper->endIteration();
        ++frame->solvesDone;
      }
    }
    ++couplingIterationCount;
  } while (couplingIterationCount < static_cast<uint32_t>(passes));

  for (uint32_t j = primaryCount; j < end; ++j) {
    ZandsSolverStatistics* statistics = activeFrames[j]->constraints->statistics;
    if (!statistics) continue;
    statistics->solveCount = activeFrames[j]->solvesDone;
    statistics->converged = 1;
  }
  for (uint32_t i = 0; i < primaryCount; ++i) {
    ZandsSolverStatistics* statistics = activeFrames[i]->constraints->statistics;
    if (!statistics) continue;
    statistics->solveCount = activeFrames[i]->solvesDone;
    statistics->converged = 1;
  }
  // The accelerations need the forces of the last pass, and cleanup empties the pools, so it comes
  // last.
  computeAccelerations(threaded);
  cleanupStepperData();
}

bool PointForceCoupling::canSolveFramesAlone() const { return !stepFunction; }

// Must run before the first solveFrameAlone, whose index has to be below count. The slots are not
// resized after this, so references to them stay valid while frames are solved.
void PointForceCoupling::beginFramesAlone(uint32_t count) {
  if (m_alone.size() < count) m_alone.resize(count);
  for (uint32_t i = 0; i < count; ++i) m_alone[i] = {0, 0, 0.0, 0.0};
  m_aloneCount = count;
}

void PointForceCoupling::solveFrameAlone(StepperData* frame, uint32_t index) {
  ZandsSolverStatistics* statistics = frame->constraints->statistics;
  if (statistics) statistics->statisticsEnabled = matrixProfiling;
  AloneResult& result = m_alone[index];
  {
    ZandsTimelineIntervalGuardWithPartitionID guard("solver:work_multi:setup:partition", static_cast<int32_t>(index),
                                                    true, services);
    ZandsPartitionSetup(frame, static_cast<int32_t>(index), true, result.envelope, result.zeroInEnvelope,
                        result.rowCount);
  }
  // Kept so that endFramesAlone can report the pass count work would have reached.
  result.budget = frame->iterationBudget;
  WorldStepper* stepper = frame->model();
  {
    ZandsTimelineIntervalGuardWithPartitionID guard("solver:work_multi:update:partition", static_cast<int32_t>(index),
                                                    true, services);
    // No secondary changes the forces on these bodies between solves, so the frame can use up its
    // budget in one go.
    while (hasSolvesLeft(frame)) {
      stepper->beginIteration();
      stepper->solve();
      stepper->endIteration();
      ++frame->solvesDone;
    }
  }
  if (statistics) {
    statistics->solveCount = frame->solvesDone;
    statistics->converged = 1;
  }
  stepper->computeAccelerations();
  // A lane's pool serves one partition after another, emptied in between: what it must grow by
  // is the largest spill of one partition, not their sum.
  uint64_t& overflow = frame->parameters.lcp.poolOverflow;
  const uint64_t before = overflow;
  stepper->cleanup();
  // Starting from 100, a cleanup that adds 40 leaves 100, and one that adds 250 leaves 250. The
  // count must not fall during cleanup, or the unsigned difference would wrap.
  overflow = std::max(before, overflow - before);
}

void PointForceCoupling::endFramesAlone() {
  envelopeSum = 0.0;
  zeroInEnvelopeSum = 0.0;
  rowSum = 0;
  // Starts at 1 as in work, so no frames, or only budgets of 0, still count as one pass.
  int32_t passes = 1;
  for (uint32_t i = 0; i < m_aloneCount; ++i) {
    const AloneResult& result = m_alone[i];
    passes = std::max(passes, result.budget);
    envelopeSum += result.envelope;
    zeroInEnvelopeSum += result.zeroInEnvelope;
    rowSum += result.rowCount;
  }
  couplingIterationCount = static_cast<uint32_t>(passes);
  converged = 1;
  cycled = 0;
}

void PointForceCoupling::computeAccelerations(bool threaded) {
  if (threaded && primaryCount > 1) {
    // Finished frames are not skipped: after the passes the budgets are normally used up, and
    // skipping would leave them without accelerations.
    formUnits(accelerationUnits, primaryCount, 0, primaryCount, false);
    runUnits(accelerationUnits);
    return;
  }
  for (uint32_t i = 0; i < primaryCount; ++i) {
    ZandsTimelineIntervalGuardWithPartitionID guard("solver:work_single:acceleration:partition",
                                                    static_cast<int32_t>(i), true, services);
    activeFrames[i]->model()->computeAccelerations();
  }
}

void PointForceCoupling::cleanupStepperData() {
  ZandsTimelineIntervalGuardWithName guard("solver:work_multi:cleanup", services);
  // Covers the secondaries too, which were set up like the primaries but have no accelerations of
  // their own to compute.
  const uint32_t count = static_cast<uint32_t>(activeFrames.size());
  for (uint32_t i = 0; i < count; ++i) {
    ZandsTimelineIntervalGuardWithPartitionID partitionGuard("solver:work_single:cleanup:partition",
                                                             static_cast<int32_t>(i), i < primaryCount, services);
    activeFrames[i]->model()->cleanup();
  }
}
