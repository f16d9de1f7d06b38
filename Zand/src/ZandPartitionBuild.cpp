// Cuts the awake bodies and the records between them into primary partitions (islands, flooded
// from seed bodies within their solver group) and secondary partitions (the records that couple
// primaries), then finds the coupled groups.
#include <algorithm>
#include <cstring>

#include "Ky/KyFrame.h"
#include "Ky/KySolverParameters.h"
#include "PartitionOptimizer.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandPartitionOutput.h"
#include "ZandWorld.h"
#include "ZandsBodyDynamics.h"

#include <tbb/parallel_for.h>

namespace {

inline bool sleeping(const ZandBody* body) { return body->stillCounter == -1; }

// The record of a group the world has; null for -1 and stale numbers.
Ky::KySolverParameters* groupRecord(const ZandWorld* world, int32_t group) {
  if (!world || group < 0 || group >= world->solverGroupCount) return nullptr;
  return world->solverGroups[group];
}

// Secondary partitions repeat bodies: their arrays grow past the world's capacity by doubling.
void ensureBodyRoom(ZandPartitionOutput* output, int32_t needed) {
  if (needed <= output->bodyCapacity) return;
  int32_t capacity = output->bodyCapacity > 0 ? output->bodyCapacity : 1;
  while (capacity < needed) capacity *= 2;
  ZandPartitionOutputReserve(output, output->partitionCapacity, capacity, output->constraintCapacity, nullptr);
}

void ensureConstraintRoom(ZandPartitionOutput* output, int32_t needed) {
  if (needed <= output->constraintCapacity) return;
  int32_t capacity = output->constraintCapacity > 0 ? output->constraintCapacity : 1;
  while (capacity < needed) capacity *= 2;
  ZandPartitionOutputReserve(output, output->partitionCapacity, output->bodyCapacity, capacity, nullptr);
}

void appendSeed(ZandPartitionOutput* output, ZandBody* body) {
  ensureBodyRoom(output, output->seedCount + 1);
  output->seedQueue[output->seedCount++] = body;
}

void appendConstraint(ZandPartitionOutput* output, ZandBaseConstraint* record) {
  ensureConstraintRoom(output, output->placedConstraints + 1);
  output->constraints[output->placedConstraints++] = record;
  ++output->constraintCount[output->partitionCount];
  ++record->core.placements;
}

void makeInternal(ZandPartitionOutput* output, ZandBaseConstraint* record) {
  record->partitionState = kZandConstraintInternal;
  record->firstPartition = output->partitionCount;
  appendConstraint(output, record);
}

uint64_t connectionsOf(const ZandBody* body) {
  uint64_t count = 0;
  for (const ZandConstraintNode* node = body->constraintNodes; node; node = node->next) {
    const ZandBaseConstraint* record = node->record;
    for (int32_t i = 0; i < ZandConstraintUsedSlots(record); ++i) {
      if (record->bodies[i] && record->bodies[i] != body) {
        ++count;
        break;
      }
    }
  }
  return count;
}

bool rootBefore(const ZandBody* a, const ZandBody* b) {
  if (a->solver.solverGroup != b->solver.solverGroup) return a->solver.solverGroup < b->solver.solverGroup;
  return a->connectionCount < b->connectionCount;
}

// Stable bottom-up merge sort through the output's scratch buffer.
void mergeSortBodies(ZandBody** data, int32_t n, ZandBody** scratch) {
  ZandBody** from = data;
  ZandBody** to = scratch;
  for (int32_t width = 1; width < n; width *= 2) {
    for (int32_t lo = 0; lo < n; lo += 2 * width) {
      const int32_t mid = std::min(lo + width, n);
      const int32_t hi = std::min(lo + 2 * width, n);
      int32_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) to[k++] = rootBefore(from[j], from[i]) ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  if (from != data) std::memcpy(data, from, static_cast<size_t>(n) * sizeof(ZandBody*));
}

struct FloodSettings {
  ZandWorld* world;
  int32_t group;
  int32_t depthLimit;
  int32_t partMaximum;
  bool splitting;
};

void pushFlood(ZandPartitionOutput* output, ZandBody* body) {
  ensureBodyRoom(output, output->floodWrite + 1);
  output->floodStack[output->floodWrite++] = body;
}

// Every other set, uncontrolled, not yet queued body of a record the flood does not follow
// becomes a seed of its own.
void queueBlockedNeighbours(ZandPartitionOutput* output, ZandBaseConstraint* record, ZandBody* body) {
  for (int32_t i = 0; i < ZandConstraintUsedSlots(record); ++i) {
    ZandBody* e = record->bodies[i];
    if (!e || e == body || e->controlFlags != 0 || e->queued) continue;
    e->queued = 1;
    if (sleeping(e) && e->individualSleep) continue;
    if (sleeping(e)) ZandBodyWake(e, 1);
    appendSeed(output, e);
  }
}

void expand(ZandBody* b, int32_t d, ZandPartitionOutput* output, const FloodSettings& s) {
  const int32_t p = output->partitionCount;
  const bool placedBefore = b->visitState != 0;
  if (!placedBefore && !ZandPartitionAddBody(output, b, d)) return;
  for (ZandConstraintNode* node = b->constraintNodes; node; node = node->next) {
    ZandBaseConstraint* k = node->record;
    const bool blocked = !ZandPartitionIsCounted(k, b);
    if (k->merged || blocked) {
      if (blocked) queueBlockedNeighbours(output, k, b);
      continue;
    }
    if (k->partitionState == kZandConstraintCoupling) {
      if (k->firstPartition != p && k->secondPartition != p) {
        if (k->secondPartition == -1) k->secondPartition = p;
        ++output->couplingRecordCount[p];
      }
      continue;
    }
    if (k->partitionState == kZandConstraintInternal) continue;

    bool coupling = true;  // the decision before any counted neighbour
    int32_t crossing = 0;
    bool hasOther = false;
    for (int32_t i = 0; i < ZandConstraintUsedSlots(k); ++i) {
      ZandBody* e = k->bodies[i];
      if (!e) continue;
      const bool counted = ZandPartitionIsCounted(k, e);
      if (e == b || !counted) {
        if ((e->controlFlags == kZandBodyKinematic || !counted) && !output->moving[p] &&
            ZandBodyExceedsVelocityThresholds(e))
          output->moving[p] = 1;
        continue;
      }
      hasOther = true;
      if (!e->queued) {
        e->queued = 1;
        if (sleeping(e)) ZandBodyWake(e, 1);
        appendSeed(output, e);
      }
      if (s.splitting && output->bodyCount[p] >= s.partMaximum) {
        coupling = true;
      } else if (e->solver.solverGroup == s.group) {
        coupling = false;
        d = 0;
        crossing = 0;
      } else if (d < s.depthLimit) {
        coupling = false;
        crossing = 1;
      } else if (e->visitState == 1) {
        coupling = false;
      }
    }
    if (hasOther && k->weak != kZandConstraintNormal) coupling = true;
    if (hasOther && coupling) {
      k->partitionState = kZandConstraintCoupling;
      ensureConstraintRoom(output, output->couplingCount + 1);
      output->couplingConstraints[output->couplingCount++] = k;
      ++output->couplingRecordCount[p];
      if (k->firstPartition == -1) {
        k->firstPartition = p;
      } else {
        k->secondPartition = p;
      }
      k->coupledGroup = b->solver.partitionIndex;
      continue;
    }
    makeInternal(output, k);
    for (int32_t i = 0; i < ZandConstraintUsedSlots(k); ++i) {
      ZandBody* e = k->bodies[i];
      if (!e || e == b || e->visitState != 0 || !ZandPartitionIsCounted(k, e)) continue;
      if (ZandPartitionAddBody(output, e, d + crossing)) pushFlood(output, e);
    }
  }
  b->visitState = 2;
  if (placedBefore) ZandPartitionStackRemove(output, b);
}

// Follows parents (always smaller indices) to the root.
inline int32_t findRoot(const int32_t* parent, int32_t x) {
  while (parent[x] < x) x = parent[x];
  return x;
}

// Points every node of the chain from `start` at `root`.
void relink(int32_t* parent, int32_t start, int32_t root) {
  int32_t x = start;
  while (x != root) {
    const int32_t next = parent[x];
    if (next == root) break;
    parent[x] = root;
    if (next >= x) break;  // x was a root: it is now a child of root
    x = next;
  }
}

void unionRecord(ZandPartitionOutput* output, ZandBaseConstraint* k, int32_t r) {
  int32_t* parent = output->coupledGroup;
  for (int32_t i = 0; i < ZandConstraintUsedSlots(k); ++i) {
    ZandBody* e = k->bodies[i];
    if (!e || !ZandPartitionIsCounted(k, e)) continue;
    const int32_t stamp = e->solver.partitionIndex;
    if (stamp >= 0) r = std::min(r, findRoot(parent, stamp));
  }
  for (int32_t i = 0; i < ZandConstraintUsedSlots(k); ++i) {
    ZandBody* e = k->bodies[i];
    if (!e || !ZandPartitionIsCounted(k, e)) continue;
    const int32_t stamp = e->solver.partitionIndex;
    if (stamp >= 0) relink(parent, stamp, r);
  }
  k->coupledGroup = r;
}

bool couplingBefore(const ZandBaseConstraint* a, const ZandBaseConstraint* b) {
  if (a->coupledGroup != b->coupledGroup) return a->coupledGroup < b->coupledGroup;
  return a->couplingIterations < b->couplingIterations;
}

}  // namespace

extern "C" int32_t ZandPartitionIsCounted(const ZandBaseConstraint* record, const ZandBody* body) {
  if (!body) return 0;
  const ZandcConstraint& core = record->core;
  if (core.stepDominantBody && core.stepDominantBody->rootBody == body) return 0;
  if (body->controlFlags != 0) return 0;
  if (sleeping(body) && body->individualSleep) return 0;
  if (core.stepWeakerBody &&
      ZandWorldBodyStrength(record->world, body) != ZandWorldBodyStrength(record->world, core.stepWeakerBody))
    return 0;
  return 1;
}

extern "C" void ZandPartitionBegin(ZandPartitionOutput* output) {
  const int32_t p = output->partitionCount;
  if (p >= output->partitionCapacity) {
    const int32_t capacity = output->partitionCapacity > 0 ? 2 * output->partitionCapacity : 10;
    ZandPartitionOutputReserve(output, capacity, output->bodyCapacity, output->constraintCapacity, nullptr);
  }
  output->bodyCount[p] = 0;
  output->moving[p] = 0;
  output->couplingIterations[p] = 0;
  output->integrationMode[p] = 0;
  output->constraintCount[p] = 0;
  output->couplingRecordCount[p] = 0;
  output->bodyStart[p] = output->placedBodies;
  output->constraintStart[p] = output->placedConstraints;
  output->coupledGroup[p] = kZandNoCoupledGroup;
  output->noAddedMass[p] = 0;
  output->secondary[p] = 0;
  output->rowCount[p] = 0;
}

extern "C" int32_t ZandPartitionAddBody(ZandPartitionOutput* output, ZandBody* body, int32_t depth) {
  if (sleeping(body)) {
    if (body->individualSleep) return 0;
    ZandBodyWake(body, 1);
  }
  const int32_t p = output->partitionCount;
  ensureBodyRoom(output, output->placedBodies + 1);
  body->floodDepth = depth;
  body->visitState = 1;
  output->bodies[output->placedBodies] = body;
  output->solverBodies[output->placedBodies] = &body->solver;
  body->partition = p;
  body->solver.partitionIndex = p;
  if (!output->secondary[p]) body->solver.indexInPartition = output->bodyCount[p];
  ++output->bodyCount[p];
  ++output->placedBodies;
  return 1;
}

extern "C" void ZandPartitionStackRemove(ZandPartitionOutput* output, ZandBody* body) {
  ZandBody** stack = output->floodStack;
  if (output->floodRead < output->floodWrite && stack[output->floodRead] == body) {
    ++output->floodRead;
    return;
  }
  if (output->floodWrite > 0 && stack[output->floodWrite - 1] == body) {
    --output->floodWrite;
    return;
  }
  for (int32_t i = output->floodRead; i < output->floodWrite; ++i) {
    if (stack[i] == body) {
      stack[i] = stack[--output->floodWrite];
      return;
    }
  }
}

extern "C" void ZandPartitionFlood(ZandBody* seed, ZandPartitionOutput* output, ZandWorld* world) {
  FloodSettings s;
  s.world = world;
  s.group = seed->solver.solverGroup;
  s.depthLimit = world ? world->crossGroupingDepth : 0;
  s.partMaximum = 0x7fffffff;
  s.splitting = false;
  if (Ky::KySolverParameters* group = groupRecord(world, s.group)) {
    if (group->getPartitionCrossGroupingDepth() >= 0) s.depthLimit = group->getPartitionCrossGroupingDepth();
    s.partMaximum = group->getPartitionPartMaxCount();
    s.splitting = group->isPartitionSplittingEnabled();
  }
  const bool crossGrouping = world && world->crossGroupingOn;
  const int32_t firstCoupling = output->couplingCount;
  output->floodRead = 0;
  output->floodWrite = 0;
  expand(seed, 0, output, s);
  while (output->floodRead < output->floodWrite) {
    ZandBody** waiting = output->floodStack + output->floodRead;
    const int32_t count = output->floodWrite - output->floodRead;
    if (crossGrouping && count >= 2) {
      std::sort(waiting, waiting + count,
                [](const ZandBody* a, const ZandBody* b) { return a->floodDepth < b->floodDepth; });
    }
    ZandBody* next = waiting[0];
    expand(next, next->floodDepth, output, s);
  }
  ZandPartitionAbsorbCouplings(firstCoupling, output);
}

extern "C" void ZandPartitionAbsorbCouplings(int32_t firstCoupling, ZandPartitionOutput* output) {
  const int32_t p = output->partitionCount;
  int32_t i = firstCoupling;
  while (i < output->couplingCount) {
    ZandBaseConstraint* k = output->couplingConstraints[i];
    bool inside = k->weak == kZandConstraintNormal;
    for (int32_t slot = 0; inside && slot < ZandConstraintUsedSlots(k); ++slot) {
      ZandBody* e = k->bodies[slot];
      if (e && ZandPartitionIsCounted(k, e) && e->solver.partitionIndex != p) inside = false;
    }
    if (!inside) {
      ++i;
      continue;
    }
    output->couplingConstraints[i] = output->couplingConstraints[--output->couplingCount];
    --output->couplingRecordCount[p];
    makeInternal(output, k);
  }
}

extern "C" void ZandPartitionAddSecondaryBody(ZandPartitionOutput* output, ZandBody* body) {
  const int32_t p = output->partitionCount;
  if (body->controlFlags != 0 || body->secondaryMark == p) return;
  body->secondaryMark = p;
  ensureBodyRoom(output, output->placedBodies + 1);
  output->bodies[output->placedBodies] = body;
  output->solverBodies[output->placedBodies] = &body->solver;
  ++output->bodyCount[p];
  ++output->placedBodies;
}

extern "C" void ZandPartitionAddCouplingConstraint(ZandPartitionOutput* output, ZandBaseConstraint* record) {
  for (int32_t i = 0; i < ZandConstraintUsedSlots(record); ++i) {
    ZandBody* e = record->bodies[i];
    if (e && ZandPartitionIsCounted(record, e)) ZandPartitionAddSecondaryBody(output, e);
  }
  appendConstraint(output, record);
}

extern "C" void ZandPartitionPropagateCouplingIterations(ZandPartitionOutput* output, int32_t partition) {
  int32_t* iterations = output->couplingIterations;
  ZandBaseConstraint** records = output->constraints + output->constraintStart[partition];
  for (int32_t r = 0; r < output->constraintCount[partition]; ++r) {
    ZandBaseConstraint* k = records[r];
    for (int32_t i = 0; i < ZandConstraintUsedSlots(k); ++i) {
      ZandBody* e = k->bodies[i];
      if (!e || !ZandPartitionIsCounted(k, e)) continue;
      const int32_t stamp = e->solver.partitionIndex;
      if (stamp >= 0) iterations[stamp] = std::max(iterations[stamp], k->couplingIterations);
    }
    iterations[partition] = std::max(iterations[partition], k->couplingIterations);
  }
}

extern "C" void ZandPartitionFinalize(ZandPartitionOutput* output, ZandWorld* world) {
  const int32_t count = output->couplingCount;
  if (count == 0) return;
  ZandBaseConstraint** couplings = output->couplingConstraints;
  for (int32_t c = 0; c < count; ++c) {
    ZandBaseConstraint* k = couplings[c];
    int32_t smallest = 0x7fffffff;
    for (int32_t i = 0; i < ZandConstraintUsedSlots(k); ++i) {
      ZandBody* e = k->bodies[i];
      if (!e || !ZandPartitionIsCounted(k, e)) continue;
      if (Ky::KySolverParameters* group = groupRecord(world, e->solver.solverGroup))
        smallest = std::min(smallest, group->getConstraintSolverMaxCouplingIteration());
    }
    k->couplingIterations = smallest;
  }
  const int32_t primaries = output->partitionCount;
  int32_t* parent = output->coupledGroup;
  for (int32_t c = 0; c < count; ++c) {
    ZandBaseConstraint* k = couplings[c];
    const int32_t start = k->coupledGroup >= 0 && k->coupledGroup < primaries ? findRoot(parent, k->coupledGroup)
                                                                              : kZandNoCoupledGroup;
    unionRecord(output, k, start);
  }
  for (int32_t c = 0; c < count; ++c) {
    ZandBaseConstraint* k = couplings[c];
    unionRecord(output, k, findRoot(parent, k->coupledGroup));
  }
  // Parents become group indices: the root partition's own index.
  for (int32_t p = 0; p < primaries; ++p) {
    if (parent[p] < p) {
      const int32_t root = findRoot(parent, p);
      parent[p] = root;
      parent[root] = root;  // a root with members is a group even without records of its own
    } else if (output->couplingRecordCount[p] > 0) {
      parent[p] = p;
    }
  }
  std::sort(couplings, couplings + count, couplingBefore);
  const bool schur = world && world->schurCoupling;
  const int32_t maxSize = world && world->partitionerMaxSecondarySize > 0 ? world->partitionerMaxSecondarySize : 10;
  int32_t c = 0;
  while (c < count) {
    ZandPartitionBegin(output);
    const int32_t p = output->partitionCount;
    output->secondary[p] = 1;
    const int32_t group = couplings[c]->coupledGroup;
    const int32_t iterations = couplings[c]->couplingIterations;
    int32_t taken = 0;
    while (c < count && couplings[c]->coupledGroup == group &&
           (schur || (couplings[c]->couplingIterations == iterations && taken < maxSize))) {
      ZandPartitionAddCouplingConstraint(output, couplings[c]);
      ++c;
      ++taken;
    }
    output->coupledGroup[p] = group;
    ZandPartitionPropagateCouplingIterations(output, p);
    output->partitionCount = p + 1;
  }
}

extern "C" void ZandPartitionSetNoAddedMassFlags(ZandPartitionOutput* output) {
  for (int32_t p = 0; p < output->partitionCount; ++p) {
    if (output->secondary[p]) continue;
    uint8_t none = 1;
    ZandsBody** bodies = output->solverBodies + output->bodyStart[p];
    for (int32_t i = 0; i < output->bodyCount[p]; ++i) {
      if (bodies[i]->addedMass) {
        none = 0;
        break;
      }
    }
    output->noAddedMass[p] = none;
  }
}

extern "C" void ZandPartitionSortRootBodies(ZandPartitionOutput* output, ZandBody** first, ZandBody** last) {
  const int32_t n = static_cast<int32_t>(last - first);
  if (n < 2) return;
  for (ZandBody** b = first; b != last; ++b) (*b)->connectionCount = connectionsOf(*b);
  ensureBodyRoom(output, n);
  mergeSortBodies(first, n, output->sortScratch);
}

extern "C" void ZandPartitionBuild(ZandBody* activeBodies, ZandPartitionOutput* output, ZandWorld* world) {
  output->partitionCount = 0;
  output->placedBodies = 0;
  output->placedConstraints = 0;
  output->couplingCount = 0;
  output->seedCount = 0;
  for (ZandBody* body = activeBodies; body; body = body->nextActive) {
    body->queued = 1;
    if (body->rootBody == body || !body->rootBody) appendSeed(output, body);
  }
  if (output->seedCount == 0) return;
  const bool crossGrouping = world && world->crossGroupingOn;
  if (output->seedCount >= 2 && crossGrouping)
    ZandPartitionSortRootBodies(output, output->seedQueue, output->seedQueue + output->seedCount);
  int32_t next = 0;
  while (next < output->seedCount) {
    const int32_t passEnd = output->seedCount;
    for (; next < passEnd; ++next) {
      ZandBody* seed = output->seedQueue[next];
      if (seed->visitState != 0 || seed->controlFlags != 0 || sleeping(seed)) continue;
      ZandPartitionBegin(output);
      ZandPartitionFlood(seed, output, world);
      output->secondary[output->partitionCount] = 0;
      ++output->partitionCount;
      if (world && world->partitionCallback) world->partitionCallback(output);
    }
    if (output->seedCount - passEnd >= 2)
      ZandPartitionSortRootBodies(output, output->seedQueue + passEnd, output->seedQueue + output->seedCount);
  }
  ZandPartitionFinalize(output, world);
}

extern "C" void ZandWorldBuildPartitions(ZandBody* activeBodies, ZandPartitionOutput* output, ZandWorld* world) {
  ZandPartitionBuilder builder = world && world->partitionBuilder ? world->partitionBuilder : ZandPartitionBuild;
  builder(activeBodies, output, world);
  if (PartitionOptimizer::isEnabled() && output->partitionCount > 0) {
    // Inside the frame pool's arena, so the frame's thread count bounds it like every phase.
    Ky::KyFrame::instance()->getThreadPool()->run([output] {
      tbb::parallel_for(int32_t(0), output->partitionCount,
                        [output](int32_t p) { PartitionOptimizer::optimizeRange(output, p); });
    });
  }
  ZandPartitionSetNoAddedMassFlags(output);
}
