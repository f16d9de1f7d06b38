#include "ZandBody.h"
#include "ZandPartitionOutput.h"

// Starts every step from empty arrays. Until islands are flooded here, a step gets no partition.
extern "C" void ZandPartitionBuild(ZandBody* /*activeBodies*/, ZandPartitionOutput* output, ZandWorld* /*world*/) {
  output->partitionCount = 0;
  output->placedBodies = 0;
  output->placedConstraints = 0;
  output->couplingCount = 0;
}
