#pragma once
// Reorders every primary partition's bodies breadth-first from its least connected body, each
// body's records right after it, so that the rows the solver assembles stay banded. Runs in
// place, over all partitions in parallel.
#include <cstdint>

#include "Ky/KyCoreExport.h"

struct ZandBody;
struct ZandBaseConstraint;
struct ZandPartitionOutput;

class KY_CORE_API PartitionOptimizer {
 public:
  // Process-wide; true at load.
  static bool isEnabled();
  static void setEnabled(bool enabled);

  // One partition of the parallel loop: secondaries are skipped.
  static void optimizeRange(ZandPartitionOutput* output, int32_t partition);
  static void optimizePartition(int32_t partition, ZandBody** bodies, int32_t bodyCount, ZandBaseConstraint** records,
                                int32_t recordCount, ZandBody** queue);
};
