/*
 * Prepares and advances groups of partition frames for the couplings. ZandsPartitionSetup takes
 * one frame from solver lookup through the stepper's setup to its matrix statistics, and the units
 * repeat one such stage over the frames they were filled with. A frame must be set up before it is
 * solved. Emptying a unit just resets partitionCount, so it has to be refilled before the next
 * execute.
 */
#include "ZandsPartitionWorkUnit.h"

#include "ZandProfiling.h"
#include "ZandsBodyDynamics.h"
#include "ZandsConstraintFrames.h"
#include "ZandsSolverSet.h"
#include "ZandsStableStepper.h"

void ZandsPartitionSetup(StepperData* frame, int32_t number, bool primary, double& envelopeSum,
                         double& zeroInEnvelopeSum, int32_t& rowSum) {
  frame->solvesDone = 0;
  ZandsSolverSet* set = frame->solverSet;
  constraint_solver* solver = nullptr;
  ZandsLCPFunction function = nullptr;
  ZandsSolverSetLookup(set, &frame->parameters, &solver, &function);
  WorldStepper* stepper = frame->model();
  // The primaries were set up first and put the gyroscopic torque on every body; a secondary's
  // setup puts it on its bodies again, so it comes off first: the bodies and this partition's
  // right-hand side then hold it once.
  if (!primary) ZandsBodiesRemoveGyroscopicTorque(frame->bodies, frame->bodyCount);
  stepper->setup(frame->constraints, &frame->parameters, frame->bodies, frame->bodyCount, frame->ignoreAddedMass,
                 function, &set->directMatrix, solver, true);
  // StableStepper reads a count of zero as "none of my constraint forces are on the bodies yet",
  // so the first beginIteration after this takes none off.
  stepper->resetIterations();
  frame->partitionNumber = number;
  if (primary) {
    // A secondary skips this loop, so a body it shares keeps the partition and index its primary
    // gave it.
    for (int32_t i = 0; i < frame->bodyCount; ++i) {
      frame->bodies[i]->partitionIndex = number;
      frame->bodies[i]->indexInPartition = i;
    }
  }
  const ZandsConstraints* rows = frame->constraints;
  const int32_t r = rows->rowCount;
  if (rows->statistics) {
    // Weighting by r*r turns a fraction into a number of matrix entries, so big partitions count
    // for more: 10 rows at 0.5 add 50, 30 rows at 0.1 add 90. The product is formed in double
    // because r*r passes the int32_t range from 46341 rows on.
    const double r2 = static_cast<double>(r) * static_cast<double>(r);
    envelopeSum += r2 * rows->statistics->envelopeFraction;
    zeroInEnvelopeSum += r2 * rows->statistics->zeroInEnvelopeFraction;
  }
  rowSum += r;
  ++frame->iterationBudget;
}

BasePartitionWorkUnit::~BasePartitionWorkUnit() = default;

void BasePartitionWorkUnit::execute() { partitionCount = 0; }

SetupPartitionWorkUnit::~SetupPartitionWorkUnit() = default;

void SetupPartitionWorkUnit::execute() {
  for (int32_t i = 0; i < partitionCount; ++i) {
    ZandsTimelineIntervalGuardWithPartitionID guard("solver:work_multi:setup:partition",
                                                    static_cast<int32_t>(partitions[i]), true, services);
    // The unit sets its frames up as primaries. Its sums are added to and not cleared here, so
    // they carry over if the unit is run again.
    ZandsPartitionSetup(frames[i], static_cast<int32_t>(partitions[i]), true, envelopeSum, zeroInEnvelopeSum, rowSum);
  }
  partitionCount = 0;
}

PreAndUpdatePartitionWorkUnit::~PreAndUpdatePartitionWorkUnit() = default;

void PreAndUpdatePartitionWorkUnit::execute() {
  for (int32_t i = 0; i < partitionCount; ++i) {
    ZandsTimelineIntervalGuardWithPartitionID guard("solver:work_multi:update:partition",
                                                    static_cast<int32_t>(partitions[i]), true, services);
    WorldStepper* stepper = frames[i]->model();
    // Must precede solve: in StableStepper it rebuilds solveRhs from the forces now on the bodies.
    stepper->beginIteration();
    stepper->solve();
  }
  partitionCount = 0;
}

UpdatePartitionWorkUnit::~UpdatePartitionWorkUnit() = default;

void UpdatePartitionWorkUnit::execute() {
  for (int32_t i = 0; i < partitionCount; ++i) frames[i]->model()->solve();
  partitionCount = 0;
}

AccelerationPartitionWorkUnit::~AccelerationPartitionWorkUnit() = default;

void AccelerationPartitionWorkUnit::execute() {
  for (int32_t i = 0; i < partitionCount; ++i) frames[i]->model()->computeAccelerations();
  partitionCount = 0;
}
