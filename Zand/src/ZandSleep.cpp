/*
 * Puts resting bodies to sleep with their motion zeroed, and drops the newest partition from the
 * output when nothing in it moves.
 */
#include "ZandBody.h"
#include "ZandPartitionOutput.h"

void ZandBodyPutToSleep(ZandBody* body) {
  ZandBodySleep(body, 1);
  ZandBodyFlushForceAccumulators(body);
  for (int i = 0; i < 8; ++i) {
    body->solver.velocity[i] = 0.0;
    body->solver.acceleration[i] = 0.0;
    body->previousAcceleration[i] = 0.0;
  }
}

// Only the last partition can be dropped, because removal just lowers the counts: its bodies and
// constraints must be the last ones placed.
extern "C" void ZandPartitionTrySleep(ZandPartitionOutput* output) {
  const int32_t p = output->partitionCount - 1;
  if (p < 0 || output->moving[p] || output->couplingRecordCount[p] != 0) return;
  ZandBody** bodies = output->bodies + output->bodyStart[p];
  const int32_t count = output->bodyCount[p];
  for (int32_t i = 0; i < count; ++i) {
    if (ZandBodyIsMoving(bodies[i])) return;
  }
  // Sleeping starts after all bodies passed the test, so a refusal changes none.
  for (int32_t i = 0; i < count; ++i) {
    if (bodies[i]->partition == p) ZandBodyPutToSleep(bodies[i]);
  }
  output->partitionCount = p;
  output->placedBodies -= count;
  output->placedConstraints -= output->constraintCount[p];
}
