// Cuts the awake bodies and the records between them into primary partitions (islands, flooded
// from seed bodies within their solver group) and secondary partitions (the records that couple
// primaries), then finds the coupled groups.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Ky/universe/KySolverParameters.h"
#include "KyPlatform/ThreadPool.h"
#include "PartitionOptimizer.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandHomeShare.h"
#include "ZandPartitionOutput.h"
#include "ZandWorld.h"
#include "ZanPrefetch.h"
#include "ZanServices.h"
#include "ZandsBodyDynamics.h"
#include "ZandsConstraintFrames.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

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

// Stable bottom-up merge sort through a scratch buffer of n entries: no allocation in a step.
template <typename T, typename Before>
void stableMergeSort(T* data, int32_t n, T* scratch, Before before) {
  T* from = data;
  T* to = scratch;
  for (int32_t width = 1; width < n; width *= 2) {
    for (int32_t lo = 0; lo < n; lo += 2 * width) {
      const int32_t mid = std::min(lo + width, n);
      const int32_t hi = std::min(lo + 2 * width, n);
      int32_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) to[k++] = before(from[j], from[i]) ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  if (from != data) std::memcpy(data, from, static_cast<size_t>(n) * sizeof(T));
}

void mergeSortBodies(ZandBody** data, int32_t n, ZandBody** scratch) { stableMergeSort(data, n, scratch, rootBefore); }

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

void setNoAddedMassFlag(ZandPartitionOutput* output, int32_t p) {
  if (output->secondary[p]) return;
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
  output->solved[p] = ZandPartitionSolveRecord{};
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
  for (int32_t p = 0; p < output->partitionCount; ++p) setNoAddedMassFlag(output, p);
}

int32_t gZandPartitionParallelMinimumBodies = 256;

// The parallel build's arrays (the root sort's keys too); they only grow.
struct ZandPartitionFloodScratch {
  // What the flood of one component left in its lane's output.
  struct FloodResult {
    int32_t lane;
    int32_t bodyStart;
    int32_t bodyCount;
    int32_t constraintStart;
    int32_t constraintCount;
    int32_t moving;
    int32_t anyBodyMoving;  // what the sleep test would find first
    int32_t partition;      // given by the serial walk
    int32_t done;           // in the output, its bodies and records carrying its number
    int32_t rows;           // the sum of its records' maximum rows
  };

  std::vector<ZandPartitionOutput> lanes;  // per thread of the pool: its floods' bodies and records
  std::unique_ptr<std::atomic<int32_t>[]> parent;  // per active-list place: the component forest
  size_t capacity = 0;
  // Per active-list place.
  std::vector<uint8_t> plain;  // nothing about the body or its records needs the serial flood
  std::vector<int32_t> group;
  std::vector<uint32_t> connections;
  std::vector<uint8_t> irregular;  // per component root
  std::vector<int32_t> first;      // per component root: the root order's place of its first seed
  // Per place in the root order.
  std::vector<int32_t> permutation;  // the active-list place
  std::vector<int32_t> permutationScratch;
  std::vector<int32_t> leader;  // the place of its component's first seed
  std::vector<uint8_t> regular;
  std::vector<int32_t> counts;
  std::vector<ZandBody*> seeds;
  std::vector<FloodResult> results;
  std::vector<int32_t> floods;   // the places of the first seeds of the components that flood alone
  std::vector<int32_t> emitted;  // the places whose floods have a partition, in partition order
  // Per partition: the place whose flood it still has to copy in and number, or -1.
  std::vector<int32_t> source;
  bool pending = false;
  // Every partition's copy, optimiser and no-added-mass flag are left to the step's lanes, each
  // done just before its partition is solved (ZandPartitionFinishDeferred).
  bool deferred = false;
  const ZanServices* services = nullptr;  // the pool of the deferred finish: the build's world's
  // The active list as the last walk found it, every body a root. While the world's active
  // version stays, the list is the same and so are the bodies' places in it.
  std::vector<ZandBody*> list;
  ZandBody* listHead = nullptr;
  uint64_t listVersion = 0;
  bool listKnown = false;
  std::atomic<int32_t> nonRoot{0};  // a listed body that became part of a merge group
  // The keys `permutation` last sorted for the listed seeds (count -1: it holds another order):
  // with the same list and the same keys the same order follows, unsorted.
  std::vector<int32_t> sortedGroup;
  std::vector<uint32_t> sortedConnections;
  int32_t sortedCount = -1;
  ZandHomeShare floodShare;  // the components that flood alone, each thread's home share first
  // The world's linked records, lent by the step for one build: the visit then walks them once,
  // from a flat array, rather than each body's list of them. Per place, whether a record keeps
  // the body from flooding alone.
  ZandBaseConstraint* const* records = nullptr;
  size_t recordCount = 0;
  std::vector<uint8_t> vetoed;
  std::atomic<int64_t> nodesSeen{0};
  // The last build had one partition holding most of its bodies: the pool's floods would leave
  // that one to a single thread and add their passes, so the serial walk builds.
  bool oneLargeIsland = false;
};

void ZandPartitionFloodScratchDestroy(ZandPartitionOutput* output) {
  ZandPartitionFloodScratch* scratch = output->floodScratch;
  if (!scratch) return;
  for (ZandPartitionOutput& lane : scratch->lanes) ZandPartitionOutputDestroy(&lane, nullptr);
  scratch->~ZandPartitionFloodScratch();
  ZanMemoryAPIType* m = output->memory ? output->memory : &ZanMemoryAPI;
  m->destroy(scratch);
  output->floodScratch = nullptr;
}

namespace {
ZandPartitionFloodScratch* floodScratchOf(ZandPartitionOutput* output);
}  // namespace

void ZandPartitionLendRecords(ZandPartitionOutput* output, ZandBaseConstraint* const* records, size_t count) {
  ZandPartitionFloodScratch* s = count > 0 ? floodScratchOf(output) : output->floodScratch;
  if (!s) return;
  s->records = count > 0 ? records : nullptr;
  s->recordCount = count;
}

namespace {

using FloodResult = ZandPartitionFloodScratch::FloodResult;

ZandPartitionFloodScratch* floodScratchOf(ZandPartitionOutput* output) {
  if (!output->floodScratch) {
    ZanMemoryAPIType* m = output->memory ? output->memory : &ZanMemoryAPI;
    void* memory = m->create(sizeof(ZandPartitionFloodScratch));
    if (!memory) return nullptr;
    output->floodScratch = new (memory) ZandPartitionFloodScratch();
  }
  return output->floodScratch;
}

int32_t findSet(const std::atomic<int32_t>* parent, int32_t x) {
  int32_t p = parent[x].load(std::memory_order_relaxed);
  while (p != x) {
    x = p;
    p = parent[x].load(std::memory_order_relaxed);
  }
  return x;
}

// Links the larger root under the smaller. The sets come out the same whatever the order.
void uniteSets(std::atomic<int32_t>* parent, int32_t a, int32_t b) {
  while (true) {
    a = findSet(parent, a);
    b = findSet(parent, b);
    if (a == b) return;
    if (a < b) std::swap(a, b);
    int32_t expected = a;
    if (parent[a].compare_exchange_weak(expected, b, std::memory_order_relaxed)) return;
  }
}

// Whether the body itself lets the serial flood reaching it only take it in: uncontrolled, awake,
// its group not split.
bool plainBody(const ZandBody* b, const ZandWorld* world) {
  if (b->controlFlags != 0 || sleeping(b)) return false;
  const Ky::KySolverParameters* record = groupRecord(world, b->solver.solverGroup);
  return !record || !record->isPartitionSplittingEnabled();
}

// One walk of a body's records: its connections (as connectionsOf counts them), its union with
// every neighbour of the build (a body of the seed list), merged, weak or blocked records
// included (no flood crosses them), and whether the serial flood, reaching it, can only make its
// records internal and its neighbours members of its partition: no neighbour outside the build
// other than controlled ones (only read), no merged, weak or uncounted slot, no splitting. One
// solver group per component is checked afterwards.
bool visitBody(ZandBody* b, int32_t place, ZandBody* const* seeds, int32_t n, const ZandWorld* world,
               std::atomic<int32_t>* parent, uint32_t* connections) {
  bool plain = plainBody(b, world);
  uint32_t count = 0;
  for (const ZandConstraintNode* node = b->constraintNodes; node; node = node->next) {
    const ZandBaseConstraint* k = node->record;
    if (k->merged || k->weak != kZandConstraintNormal) plain = false;
    // Without a step-dominant or step-weaker body every awake uncontrolled slot counts.
    const bool everyMemberCounts = !k->core.stepDominantBody && !k->core.stepWeakerBody;
    bool other = false;
    for (int32_t i = 0; i < ZandConstraintUsedSlots(k); ++i) {
      const ZandBody* e = k->bodies[i];
      if (!e) continue;
      other = other || e != b;
      const int32_t at = e->floodIndex;
      const bool member = at >= 0 && at < n && seeds[at] == e;
      if (!member) {
        if (e->controlFlags == 0) plain = false;
        continue;
      }
      if (!everyMemberCounts && !ZandPartitionIsCounted(k, e)) plain = false;
      if (at != place) uniteSets(parent, place, at);
    }
    if (other) ++count;
  }
  *connections = count;
  return plain;
}

// What the body walk's visits of one record find (visitBody's loop body, once for each member
// slot holding a node, alike but for its `other` test): its members' union, their connections
// and whether the record keeps them from flooding alone. Returns the nodes the record holds.
int32_t visitRecord(const ZandBaseConstraint* k, ZandBody* const* seeds, int32_t n, std::atomic<int32_t>* parent,
                    uint8_t* vetoed, uint32_t* connections) {
  const int32_t used = ZandConstraintUsedSlots(k);
  int32_t place[kZandConstraintMaxBodies];
  int32_t nodes = 0;
  bool visited = false;
  bool blocked = k->merged || k->weak != kZandConstraintNormal;
  const bool everyMemberCounts = !k->core.stepDominantBody && !k->core.stepWeakerBody;
  for (int32_t i = 0; i < used; ++i) {
    place[i] = -1;
    if (k->bodyNodes[i]) ++nodes;
    const ZandBody* e = k->bodies[i];
    if (!e) continue;
    const int32_t at = e->floodIndex;
    if (!(at >= 0 && at < n && seeds[at] == e)) {
      if (e->controlFlags == 0) blocked = true;
      continue;
    }
    place[i] = at;
    if (!everyMemberCounts && !ZandPartitionIsCounted(k, e)) blocked = true;
    visited = visited || k->bodyNodes[i];
  }
  if (!visited) return nodes;
  int32_t root = -1;
  for (int32_t i = 0; i < used; ++i) {
    const int32_t at = place[i];
    if (at < 0) continue;
    if (k->bodyNodes[i]) {
      const ZandBody* b = k->bodies[i];
      bool other = false;
      for (int32_t j = 0; j < used && !other; ++j) other = k->bodies[j] && k->bodies[j] != b;
      if (other) __atomic_fetch_add(&connections[at], 1u, __ATOMIC_RELAXED);
      if (blocked) __atomic_store_n(&vetoed[at], uint8_t{1}, __ATOMIC_RELAXED);
    }
    if (root < 0) {
      root = at;
    } else if (at != root) {
      uniteSets(parent, root, at);
    }
  }
  return nodes;
}

// Records ahead of the one visited whose lines are asked for.
constexpr size_t kVisitAhead = 8;
// Records a seed may have for the visit to walk the world's records rather than the seeds' lists.
constexpr size_t kRecordsPerSeed = 6;

// Lines of a record the visit reads, asked for ahead of it: its slots and nodes, its merged and
// weak fields, its body count and step bodies.
void prefetchVisitRecord(const ZandBaseConstraint* record) {
  ZanPrefetchLine(record);
  ZanPrefetchLine(&record->bodyNodes[0]);
  ZanPrefetchLine(&record->merged);
  ZanPrefetchLine(&record->weak);
  ZanPrefetchLine(&record->core.bodyCount);
  ZanPrefetchLine(&record->core.stepDominantBody);
}

// Stable order of the places by (group, connections): a counting sort when the keys span
// little, else a merge sort of places. The order mergeSortBodies gives.
void sortSeedKeys(ZandPartitionFloodScratch& s, int32_t n) {
  int32_t* order = s.permutation.data();
  for (int32_t i = 0; i < n; ++i) order[i] = i;
  const int32_t* group = s.group.data();
  const uint32_t* connections = s.connections.data();
  auto before = [group, connections](int32_t a, int32_t b) {
    if (group[a] != group[b]) return group[a] < group[b];
    return connections[a] < connections[b];
  };
  bool sorted = true;
  for (int32_t i = 1; i < n && sorted; ++i) sorted = !before(i, i - 1);
  if (sorted) return;
  int32_t groupLow = group[0], groupHigh = group[0];
  uint32_t countHigh = 0;
  for (int32_t i = 0; i < n; ++i) {
    groupLow = std::min(groupLow, group[i]);
    groupHigh = std::max(groupHigh, group[i]);
    countHigh = std::max(countHigh, connections[i]);
  }
  const int64_t groups = static_cast<int64_t>(groupHigh) - groupLow + 1;
  int32_t* out = s.permutationScratch.data();
  if (countHigh < 4096 && groups <= 4096 && groups * static_cast<int64_t>(countHigh + 1) <= 4096) {
    const int64_t width = static_cast<int64_t>(countHigh) + 1;
    auto key = [&](int32_t i) {
      return static_cast<size_t>((group[i] - groupLow) * width + static_cast<int64_t>(connections[i]));
    };
    std::vector<int32_t>& counts = s.counts;
    counts.assign(static_cast<size_t>(groups * width) + 1, 0);
    for (int32_t i = 0; i < n; ++i) ++counts[key(i) + 1];
    for (size_t k = 1; k < counts.size(); ++k) counts[k] += counts[k - 1];
    for (int32_t i = 0; i < n; ++i) out[counts[key(i)]++] = i;
    std::memcpy(order, out, static_cast<size_t>(n) * sizeof(int32_t));
    return;
  }
  stableMergeSort(order, n, out, before);
}

// Copies a component's flood from its lane into its partition, and gives its bodies and
// records the partition's number (the lane flooded with 0).
void completeComponent(ZandPartitionOutput* output, const ZandPartitionFloodScratch& s, FloodResult& r) {
  const ZandPartitionOutput& lane = s.lanes[static_cast<size_t>(r.lane)];
  const int32_t p = r.partition;
  ZandBody** bodies = output->bodies + output->bodyStart[p];
  ZandBaseConstraint** records = output->constraints + output->constraintStart[p];
  const size_t bodyCount = static_cast<size_t>(r.bodyCount);
  std::memcpy(bodies, lane.bodies + r.bodyStart, bodyCount * sizeof(ZandBody*));
  std::memcpy(output->solverBodies + output->bodyStart[p], lane.solverBodies + r.bodyStart,
              bodyCount * sizeof(ZandsBody*));
  std::memcpy(records, lane.constraints + r.constraintStart,
              static_cast<size_t>(r.constraintCount) * sizeof(ZandBaseConstraint*));
  for (int32_t i = 0; i < r.bodyCount; ++i) {
    bodies[i]->partition = p;
    bodies[i]->solver.partitionIndex = p;
  }
  for (int32_t i = 0; i < r.constraintCount; ++i) records[i]->firstPartition = p;
  r.done = 1;
}

void completePartition(ZandPartitionOutput* output, int32_t p) {
  ZandPartitionFloodScratch& s = *output->floodScratch;
  const int32_t place = s.source[static_cast<size_t>(p)];
  if (place >= 0) completeComponent(output, s, s.results[static_cast<size_t>(place)]);
}

// Moves the flood of the component first seeded at `place` into partition number partition
// count, where the serial flood would have built it.
void emitComponent(ZandPartitionOutput* output, ZandPartitionFloodScratch& s, int32_t place, ZandWorld* world) {
  FloodResult& r = s.results[static_cast<size_t>(place)];
  ZandPartitionBegin(output);
  const int32_t p = output->partitionCount;
  // The room only: the copy waits for the pool unless the callback is to read it.
  ensureBodyRoom(output, output->placedBodies + r.bodyCount);
  ensureConstraintRoom(output, output->placedConstraints + r.constraintCount);
  output->bodyCount[p] = r.bodyCount;
  output->constraintCount[p] = r.constraintCount;
  output->placedBodies += r.bodyCount;
  output->placedConstraints += r.constraintCount;
  output->moving[p] = r.moving;
  output->secondary[p] = 0;
  output->rowCount[p] = r.rows;
  r.partition = p;
  r.done = 0;
  ++output->partitionCount;
  ZandPartitionCallback callback = world->partitionCallback;
  if (!callback) return;
  // The sleep test returns at once for a moving partition; any other callback sees the
  // partition numbers the serial flood would have left.
  if (callback == ZandPartitionTrySleep && (r.moving || r.anyBodyMoving)) return;
  completeComponent(output, s, r);
  callback(output);
}

// The pool a world's build runs on: the engine's, handed to the world, or the library's default.
KyPlatform::ThreadPool* poolOf(const ZandWorld* world) {
  return ZanServicesThreadPool(world ? world->services : nullptr);
}

// Whether this build may flood on the world's pool: a threaded step on two threads or more.
bool parallelFloodFits(const ZandWorld* world) {
  if (!world || !world->coupling || !world->coupling->multithreaded) return false;
  return poolOf(world)->getThreadCount() >= 2;
}

// The fewest seeds the pool floods. Its build walks every seed twice (the visit, then the
// floods) where the serial one walks it once: on two threads that halves the work of neither
// walk, and twice as many seeds must pay for the two wakes of the pool.
int32_t fewestPoolSeeds(const ZandWorld* world) {
  const int32_t fewest = std::max(gZandPartitionParallelMinimumBodies, 1);
  return poolOf(world)->getThreadCount() == 2 ? 2 * fewest : fewest;
}

// The serial build's result with its floods on the pool. Every component whose flood cannot
// leave it (each of its bodies plain) is flooded by one thread, from its first seed, into that
// thread's lane; the serial walk over the seeds then gives it its partition at its first seed
// and floods the other components itself. The copies into the output and the partition numbers
// of their bodies and records follow on the pool, or, with `deferCopies`, in
// ZandPartitionCompletePending.
//
// With `fromList` the seeds are the last walk's list, not yet marked queued; false, with nothing
// built, when a body of it is no longer a root.
bool buildInParallel(ZandPartitionOutput* output, ZandWorld* world, ZandPartitionFloodScratch& s, bool deferCopies,
                     bool fromList) {
  s.nonRoot.store(0, std::memory_order_relaxed);
  const int32_t n = output->seedCount;
  const size_t count = static_cast<size_t>(n);
  if (s.capacity < count) {
    s.parent.reset(new std::atomic<int32_t>[count]);
    s.capacity = count;
  }
  if (s.plain.size() < count) {
    for (auto* v : {&s.group, &s.first, &s.permutation, &s.permutationScratch, &s.leader, &s.floods, &s.emitted})
      v->resize(count);
    s.plain.resize(count);
    s.irregular.resize(count);
    s.regular.resize(count);
    s.connections.resize(count);
    s.seeds.resize(count);
    s.results.resize(count);
  }
  std::atomic<int32_t>* parent = s.parent.get();
  for (int32_t i = 0; i < n; ++i) parent[i].store(i, std::memory_order_relaxed);
  const bool sortSeeds = n >= 2 && world->crossGroupingOn;
  struct Context {
    ZandPartitionOutput* output;
    ZandWorld* world;
    ZandPartitionFloodScratch* s;
    int32_t n;
    bool sortSeeds;
    int32_t floods;
    bool fromList;
    int32_t slots;
  } context{output, world, &s, n, sortSeeds, 0, fromList, 1};
  const Context* c = &context;
  KyPlatform::ThreadPool* const pool = poolOf(world);
  // A place's seed, its group and, from the last walk's list, the marks the walk would have left
  // (a listed body no longer a root ends the build).
  const auto takeSeed = [](const Context* c, int32_t i, bool& nonRoot) {
    ZandBody* b = c->output->seedQueue[i];
    if (c->fromList) {
      b->queued = 1;
      nonRoot = nonRoot || (b->rootBody && b->rootBody != b);
    }
    c->s->group[static_cast<size_t>(i)] = b->solver.solverGroup;
    return b;
  };
  // With the world's records lent, each pool slot visits its slice of the seeds and of the
  // records (sorted by their bodies' places, so that both slices hold much the same bodies). The
  // nodes the records hold must be every node of the world's pool, or a record outside the list
  // may link bodies, and the bodies' lists are walked after all; and a world with far more records
  // than its seeds have holds many asleep, which the walk of the lists passes by.
  bool byRecords = s.records && s.recordCount > 0 && s.recordCount <= kRecordsPerSeed * count;
  if (byRecords) {
    if (s.vetoed.size() < count) s.vetoed.resize(count);
    std::fill(s.vetoed.begin(), s.vetoed.begin() + static_cast<std::ptrdiff_t>(n), uint8_t{0});
    std::fill(s.connections.begin(), s.connections.begin() + static_cast<std::ptrdiff_t>(n), 0u);
    s.nodesSeen.store(0, std::memory_order_relaxed);
    context.slots = static_cast<int32_t>(std::max<uint32_t>(pool->getThreadCount(), 1));
    pool->run([c, &takeSeed] {
      tbb::parallel_for(tbb::blocked_range<int32_t>(0, c->slots, 1), [c, &takeSeed](const tbb::blocked_range<int32_t>& r) {
        ZandPartitionFloodScratch& s = *c->s;
        const int64_t slots = c->slots;
        for (int32_t slot = r.begin(); slot < r.end(); ++slot) {
          bool nonRoot = false;
          const int32_t seedEnd = static_cast<int32_t>(c->n * (slot + 1) / slots);
          for (int32_t i = static_cast<int32_t>(c->n * slot / slots); i < seedEnd; ++i)
            s.plain[static_cast<size_t>(i)] = plainBody(takeSeed(c, i, nonRoot), c->world) ? 1 : 0;
          if (nonRoot) s.nonRoot.store(1, std::memory_order_relaxed);
          const size_t recordCount = s.recordCount;
          const size_t end = static_cast<size_t>(static_cast<int64_t>(recordCount) * (slot + 1) / slots);
          int64_t nodes = 0;
          for (size_t i = static_cast<size_t>(static_cast<int64_t>(recordCount) * slot / slots); i < end; ++i) {
            if (i + kVisitAhead < end) prefetchVisitRecord(s.records[i + kVisitAhead]);
            nodes += visitRecord(s.records[i], c->output->seedQueue, c->n, s.parent.get(), s.vetoed.data(),
                                 s.connections.data());
          }
          s.nodesSeen.fetch_add(nodes, std::memory_order_relaxed);
        }
      }, tbb::static_partitioner());
    });
    byRecords = s.nodesSeen.load(std::memory_order_relaxed) == world->nodePool.in_use;
    for (int32_t i = 0; i < n; ++i) {
      if (byRecords) {
        s.plain[static_cast<size_t>(i)] &= static_cast<uint8_t>(!s.vetoed[static_cast<size_t>(i)]);
        if (sortSeeds) output->seedQueue[i]->connectionCount = s.connections[static_cast<size_t>(i)];
      } else {
        parent[i].store(i, std::memory_order_relaxed);
      }
    }
  }
  if (!byRecords) {
    pool->run([c, &takeSeed] {
      tbb::parallel_for(tbb::blocked_range<int32_t>(0, c->n, 64), [c, &takeSeed](const tbb::blocked_range<int32_t>& r) {
        ZandPartitionFloodScratch& s = *c->s;
        bool nonRoot = false;
        for (int32_t i = r.begin(); i < r.end(); ++i) {
          ZandBody* b = takeSeed(c, i, nonRoot);
          uint32_t connections = 0;
          s.plain[static_cast<size_t>(i)] =
              visitBody(b, i, c->output->seedQueue, c->n, c->world, s.parent.get(), &connections) ? 1 : 0;
          if (c->sortSeeds) {
            b->connectionCount = connections;
            s.connections[static_cast<size_t>(i)] = connections;
          }
        }
        if (nonRoot) s.nonRoot.store(1, std::memory_order_relaxed);
      }, tbb::static_partitioner());
    });
  }
  // A merge since the list was taken: the walk decides, serially.
  if (fromList && s.nonRoot.load(std::memory_order_relaxed)) {
    s.listKnown = false;
    return false;
  }
  // The root order, each component's first seed in it and whether it floods alone: compact
  // arrays only.
  if (sortSeeds) {
    const bool kept = fromList && s.sortedCount == n &&
                      std::equal(s.group.begin(), s.group.begin() + n, s.sortedGroup.begin()) &&
                      std::equal(s.connections.begin(), s.connections.begin() + n, s.sortedConnections.begin());
    if (!kept) {
      sortSeedKeys(s, n);
      s.sortedGroup.assign(s.group.begin(), s.group.begin() + n);
      s.sortedConnections.assign(s.connections.begin(), s.connections.begin() + n);
      s.sortedCount = n;
    }
  } else {
    for (int32_t i = 0; i < n; ++i) s.permutation[static_cast<size_t>(i)] = i;
    s.sortedCount = -1;
  }
  std::fill(s.irregular.begin(), s.irregular.begin() + static_cast<std::ptrdiff_t>(n), uint8_t{0});
  std::fill(s.first.begin(), s.first.begin() + static_cast<std::ptrdiff_t>(n), -1);
  // A component floods alone only in one solver group: every member's is its root's.
  for (int32_t i = 0; i < n; ++i) {
    const int32_t root = findSet(parent, i);
    parent[i].store(root, std::memory_order_relaxed);
    const size_t r = static_cast<size_t>(root);
    if (!s.plain[static_cast<size_t>(i)] || s.group[static_cast<size_t>(i)] != s.group[r]) s.irregular[r] = 1;
  }
  int32_t floods = 0;
  for (int32_t j = 0; j < n; ++j) {
    const int32_t place = s.permutation[static_cast<size_t>(j)];
    const size_t root = static_cast<size_t>(parent[place].load(std::memory_order_relaxed));
    const bool regular = !s.irregular[root];
    if (s.first[root] < 0) {
      s.first[root] = j;
      if (regular) s.floods[static_cast<size_t>(floods++)] = j;
    }
    s.leader[static_cast<size_t>(j)] = s.first[root];
    s.regular[static_cast<size_t>(j)] = regular ? 1 : 0;
    s.seeds[static_cast<size_t>(j)] = output->seedQueue[place];
  }
  context.floods = floods;
  std::memcpy(output->seedQueue, s.seeds.data(), count * sizeof(ZandBody*));

  pool->run([c] {
    ZandPartitionFloodScratch& s = *c->s;
    const int32_t lanes = tbb::this_task_arena::max_concurrency();
    if (s.lanes.size() < static_cast<size_t>(lanes)) s.lanes.resize(static_cast<size_t>(lanes), ZandPartitionOutput{});
    // Room for every seed and record in each lane: which lane floods what changes from step to
    // step, and a warm step must not grow one.
    const int32_t bodyRoom = c->n;
    const int32_t recordRoom = std::max(c->output->constraintCapacity, 1);
    for (ZandPartitionOutput& lane : s.lanes) {
      lane.memory = c->output->memory;
      if (lane.bodyCapacity < bodyRoom || lane.constraintCapacity < recordRoom || lane.partitionCapacity < 1)
        ZandPartitionOutputReserve(&lane, std::max(lane.partitionCapacity, 10), std::max(lane.bodyCapacity, bodyRoom),
                                   std::max(lane.constraintCapacity, recordRoom), nullptr);
      lane.placedBodies = 0;
      lane.placedConstraints = 0;
      lane.partitionCount = 0;
      lane.couplingCount = 0;
      lane.seedCount = 0;
    }
    const bool sleepTest = c->world->partitionCallback == ZandPartitionTrySleep;
    // One task per slot, each flooding its home share of the components and then any left:
    // their sizes differ.
    s.floodShare.open(0, c->floods);
    tbb::parallel_for(tbb::blocked_range<int32_t>(0, lanes, 1), [c, &s, sleepTest](const tbb::blocked_range<int32_t>&) {
      const int32_t laneIndex = tbb::this_task_arena::current_thread_index();
      ZandPartitionOutput* lane = &s.lanes[static_cast<size_t>(laneIndex)];
      s.floodShare.take([c, &s, sleepTest, lane, laneIndex](int32_t f) {
        const int32_t j = s.floods[static_cast<size_t>(f)];
        ZandPartitionBegin(lane);
        ZandPartitionFlood(c->output->seedQueue[j], lane, c->world);
        FloodResult& result = s.results[static_cast<size_t>(j)];
        result.lane = laneIndex;
        result.bodyStart = lane->bodyStart[0];
        result.bodyCount = lane->bodyCount[0];
        result.constraintStart = lane->constraintStart[0];
        result.constraintCount = lane->constraintCount[0];
        result.moving = lane->moving[0];
        result.anyBodyMoving = 0;
        int32_t rows = 0;
        ZandBaseConstraint* const* records = lane->constraints + result.constraintStart;
        for (int32_t k = 0; k < result.constraintCount; ++k) rows += std::max(records[k]->core.maximumRows, 0);
        result.rows = rows;
        if (sleepTest && !result.moving) {
          ZandBody* const* bodies = lane->bodies + result.bodyStart;
          for (int32_t b = 0; b < result.bodyCount && !result.anyBodyMoving; ++b)
            result.anyBodyMoving = ZandBodyIsMoving(bodies[b]);
        }
      });
    }, tbb::static_partitioner());
  });

  // The serial build's walk over the seeds.
  int32_t emitted = 0;
  int32_t next = 0;
  while (next < output->seedCount) {
    const int32_t passEnd = output->seedCount;
    for (; next < passEnd; ++next) {
      if (next < n && s.regular[static_cast<size_t>(next)]) {
        if (s.leader[static_cast<size_t>(next)] == next) {
          emitComponent(output, s, next, world);
          s.emitted[static_cast<size_t>(emitted++)] = next;
        }
        continue;
      }
      ZandBody* seed = output->seedQueue[next];
      if (seed->visitState != 0 || seed->controlFlags != 0 || sleeping(seed)) continue;
      ZandPartitionBegin(output);
      ZandPartitionFlood(seed, output, world);
      output->secondary[output->partitionCount] = 0;
      ++output->partitionCount;
      if (world->partitionCallback) world->partitionCallback(output);
    }
    if (output->seedCount - passEnd >= 2)
      ZandPartitionSortRootBodies(output, output->seedQueue + passEnd, output->seedQueue + output->seedCount);
  }
  ZandPartitionFinalize(output, world);
  output->poolFloods = emitted;
  const size_t partitions = static_cast<size_t>(output->partitionCount);
  if (s.source.size() < partitions) s.source.resize(std::max(partitions, static_cast<size_t>(output->partitionCapacity)));
  std::fill(s.source.begin(), s.source.begin() + static_cast<std::ptrdiff_t>(partitions), -1);
  for (int32_t i = 0; i < emitted; ++i) {
    const int32_t place = s.emitted[static_cast<size_t>(i)];
    const FloodResult& r = s.results[static_cast<size_t>(place)];
    if (r.done) continue;
    s.source[static_cast<size_t>(r.partition)] = place;
    s.pending = true;
  }
  if (!deferCopies && s.pending) {
    ZandPartitionOutput* const out = output;
    poolOf(world)->run([out] {
      tbb::parallel_for(tbb::blocked_range<int32_t>(0, out->partitionCount, 4), [out](const tbb::blocked_range<int32_t>& r) {
        for (int32_t p = r.begin(); p < r.end(); ++p) completePartition(out, p);
      });
    });
    s.pending = false;
  }
  return true;
}

// Whether one partition of the output holds more than half of its bodies.
bool oneLargeIsland(const ZandPartitionOutput* output) {
  int32_t largest = 0;
  for (int32_t p = 0; p < output->partitionCount; ++p) largest = std::max(largest, output->bodyCount[p]);
  return largest > output->placedBodies / 2;
}

void buildPartitionsOnce(ZandBody* activeBodies, ZandPartitionOutput* output, ZandWorld* world, bool deferCopies,
                         ZandPartitionFloodScratch* scratch);

void buildPartitions(ZandBody* activeBodies, ZandPartitionOutput* output, ZandWorld* world, bool deferCopies) {
  ZandPartitionFloodScratch* fits = parallelFloodFits(world) ? floodScratchOf(output) : nullptr;
  buildPartitionsOnce(activeBodies, output, world, deferCopies, fits && !fits->oneLargeIsland ? fits : nullptr);
  if (fits) fits->oneLargeIsland = oneLargeIsland(output);
}

// With `scratch` the floods may run on the pool.
void buildPartitionsOnce(ZandBody* activeBodies, ZandPartitionOutput* output, ZandWorld* world, bool deferCopies,
                         ZandPartitionFloodScratch* scratch) {
  output->partitionCount = 0;
  output->placedBodies = 0;
  output->placedConstraints = 0;
  output->couplingCount = 0;
  output->seedCount = 0;
  output->poolFloods = 0;
  if (scratch) {
    scratch->pending = false;
    // The active list unchanged since the last walk: its copy stands in for the walk, a
    // pointer chase through every body on one thread.
    const size_t listed = scratch->list.size();
    const size_t fewest = static_cast<size_t>(fewestPoolSeeds(world));
    if (scratch->listKnown && scratch->listHead == activeBodies && activeBodies == world->activeBodies &&
        scratch->listVersion == world->activeVersion && listed >= fewest) {
      ensureBodyRoom(output, static_cast<int32_t>(listed));
      std::memcpy(output->seedQueue, scratch->list.data(), listed * sizeof(ZandBody*));
      output->seedCount = static_cast<int32_t>(listed);
      if (buildInParallel(output, world, *scratch, deferCopies, true)) return;
      output->seedCount = 0;
    }
  }
  for (ZandBody* body = activeBodies; body; body = body->nextActive) {
    body->queued = 1;
    if (body->rootBody == body || !body->rootBody) {
      body->floodIndex = output->seedCount;
      appendSeed(output, body);
    } else {
      scratch = nullptr;  // only roots are seeds: the places would not cover the active bodies
    }
  }
  if (output->seedCount == 0) return;
  if (scratch && output->seedCount >= fewestPoolSeeds(world)) {
    scratch->list.assign(output->seedQueue, output->seedQueue + output->seedCount);
    scratch->listHead = activeBodies;
    scratch->listVersion = world->activeVersion;
    scratch->listKnown = true;
    buildInParallel(output, world, *scratch, deferCopies, false);
    return;
  }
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

}  // namespace

extern "C" void ZandPartitionSortRootBodies(ZandPartitionOutput* output, ZandBody** first, ZandBody** last) {
  const int32_t n = static_cast<int32_t>(last - first);
  if (n < 2) return;
  bool compact = true;
  for (ZandBody** b = first; b != last; ++b) {
    (*b)->connectionCount = connectionsOf(*b);
    compact = compact && (*b)->connectionCount < UINT32_MAX;
  }
  ensureBodyRoom(output, n);
  ZandPartitionFloodScratch* s = compact ? floodScratchOf(output) : nullptr;
  if (!s) {
    mergeSortBodies(first, n, output->sortScratch);
    return;
  }
  // The keys side by side, sorted without reading a body again: the merge sort's order.
  const size_t count = static_cast<size_t>(n);
  if (s->group.size() < count) s->group.resize(count);
  if (s->connections.size() < count) s->connections.resize(count);
  if (s->permutation.size() < count) s->permutation.resize(count);
  if (s->permutationScratch.size() < count) s->permutationScratch.resize(count);
  for (int32_t i = 0; i < n; ++i) {
    s->group[static_cast<size_t>(i)] = first[i]->solver.solverGroup;
    s->connections[static_cast<size_t>(i)] = static_cast<uint32_t>(first[i]->connectionCount);
  }
  sortSeedKeys(*s, n);
  s->sortedCount = -1;
  ZandBody** sorted = output->sortScratch;
  for (int32_t i = 0; i < n; ++i) sorted[i] = first[s->permutation[static_cast<size_t>(i)]];
  std::memcpy(first, sorted, count * sizeof(ZandBody*));
}

extern "C" void ZandPartitionCompletePending(ZandPartitionOutput* output) {
  ZandPartitionFloodScratch* s = output->floodScratch;
  if (!s || !s->pending) return;
  for (int32_t p = 0; p < output->partitionCount; ++p) completePartition(output, p);
  s->pending = false;
}

extern "C" void ZandPartitionBuild(ZandBody* activeBodies, ZandPartitionOutput* output, ZandWorld* world) {
  buildPartitions(activeBodies, output, world, false);
}

namespace {

// The copy of a flooded partition into the output, the optimiser and the no-added-mass flag.
void finishPartition(ZandPartitionOutput* output, int32_t p, bool pending, bool optimise) {
  if (pending) completePartition(output, p);
  if (optimise) PartitionOptimizer::optimizeRange(output, p);
  setNoAddedMassFlag(output, p);
}

// With `mayDefer`, a build whose partitions all come from the pool's floods leaves their
// completion to the lanes (ZandPartitionFinishDeferred): the flood gave each its row count.
void buildForStep(ZandBody* activeBodies, ZandPartitionOutput* output, ZandWorld* world, bool mayDefer) {
  output->rowCountsKnown = 0;
  // A step that stopped before its lanes left its finish undone: this build replaces what it
  // would have finished.
  if (ZandPartitionFloodScratch* s = output->floodScratch) s->pending = s->deferred = false;
  ZandPartitionBuilder builder = world && world->partitionBuilder ? world->partitionBuilder : ZandPartitionBuild;
  if (builder == ZandPartitionBuild) {
    buildPartitions(activeBodies, output, world, true);
  } else {
    builder(activeBodies, output, world);
  }
  const bool threaded = world && world->coupling && world->coupling->multithreaded;
  const bool optimise = PartitionOptimizer::isEnabled() && output->partitionCount > 0;
  if (!threaded) {
    ZandPartitionCompletePending(output);
    if (optimise && output->partitionCount == 1) {
      PartitionOptimizer::optimizeRange(output, 0);  // one partition: not worth waking the pool
    } else if (optimise) {
      // Inside the frame pool's arena, so the frame's thread count bounds it like every phase.
      poolOf(world)->run([output] {
        tbb::parallel_for(int32_t(0), output->partitionCount,
                          [output](int32_t p) { PartitionOptimizer::optimizeRange(output, p); });
      });
    }
    ZandPartitionSetNoAddedMassFlags(output);
    return;
  }
  if (output->partitionCount == 0) return;
  // One wake of the pool, one pass over each partition while it is in cache: the copy from its
  // lane with the partition numbers, the optimiser, the no-added-mass flag, the maximum rows. The optimiser of a
  // partition reads the numbers of its own bodies only (a record's other bodies are its own or
  // controlled), so partitions need not wait for each other.
  ZandPartitionFloodScratch* s = output->floodScratch;
  const bool pending = s && s->pending;
  // Several partitions: their finish is left to the lanes, with no wake of the pool of its own.
  // A flood of the pool gave its partition's rows; those the serial walk flooded are counted here,
  // from records it has just read.
  if (mayDefer && output->partitionCount >= 2 && (s || (s = floodScratchOf(output)))) {
    const size_t partitions = static_cast<size_t>(output->partitionCount);
    if (!pending) {
      if (s->source.size() < partitions)
        s->source.resize(std::max(partitions, static_cast<size_t>(output->partitionCapacity)));
      std::fill(s->source.begin(), s->source.begin() + static_cast<std::ptrdiff_t>(partitions), -1);
    }
    for (int32_t p = 0; p < output->partitionCount; ++p) {
      if (s->source[static_cast<size_t>(p)] >= 0) continue;
      int32_t rows = 0;
      ZandBaseConstraint* const* records = output->constraints + output->constraintStart[p];
      for (int32_t j = 0; j < output->constraintCount[p]; ++j) rows += std::max(records[j]->core.maximumRows, 0);
      output->rowCount[p] = rows;
    }
    s->pending = true;
    s->deferred = true;
    s->services = world ? world->services : nullptr;
    output->rowCountsKnown = 1;
    return;
  }
  const auto finishRange = [output, pending, optimise](const tbb::blocked_range<int32_t>& r) {
    for (int32_t p = r.begin(); p < r.end(); ++p) {
      finishPartition(output, p, pending, optimise);
      int32_t rows = 0;
      ZandBaseConstraint* const* records = output->constraints + output->constraintStart[p];
      for (int32_t j = 0; j < output->constraintCount[p]; ++j) rows += std::max(records[j]->core.maximumRows, 0);
      output->rowCount[p] = rows;
    }
  };
  if (output->partitionCount == 1 || output->placedBodies < gZandPartitionParallelMinimumBodies) {
    // One partition, or too few bodies: not worth waking the pool.
    finishRange(tbb::blocked_range<int32_t>(0, output->partitionCount));
  } else {
    poolOf(world)->run([output, &finishRange] {
      tbb::parallel_for(tbb::blocked_range<int32_t>(0, output->partitionCount, 4), finishRange,
                        tbb::static_partitioner());
    });
  }
  output->rowCountsKnown = 1;
  if (pending) output->floodScratch->pending = false;
}

}  // namespace

extern "C" void ZandWorldBuildPartitions(ZandBody* activeBodies, ZandPartitionOutput* output, ZandWorld* world) {
  buildForStep(activeBodies, output, world, false);
}

extern "C" void ZandWorldBuildPartitionsForStep(ZandBody* activeBodies, ZandPartitionOutput* output, ZandWorld* world) {
  buildForStep(activeBodies, output, world, true);
}

extern "C" int32_t ZandPartitionHasDeferred(const ZandPartitionOutput* output) {
  return output->floodScratch && output->floodScratch->deferred ? 1 : 0;
}

extern "C" void ZandPartitionFinishDeferred(ZandPartitionOutput* output, int32_t partition) {
  ZandPartitionFloodScratch* s = output->floodScratch;
  if (!s || !s->deferred) return;
  finishPartition(output, partition, true, PartitionOptimizer::isEnabled());
}

extern "C" void ZandPartitionEndDeferred(ZandPartitionOutput* output) {
  ZandPartitionFloodScratch* s = output->floodScratch;
  if (!s || !s->deferred) return;
  s->deferred = false;
  s->pending = false;
}

extern "C" void ZandPartitionFinishAllDeferred(ZandPartitionOutput* output) {
  ZandPartitionFloodScratch* s = output->floodScratch;
  if (!s || !s->deferred) return;
  const bool optimise = PartitionOptimizer::isEnabled();
  if (output->placedBodies < gZandPartitionParallelMinimumBodies) {
    for (int32_t p = 0; p < output->partitionCount; ++p) finishPartition(output, p, true, optimise);
    ZandPartitionEndDeferred(output);
    return;
  }
  ZanServicesThreadPool(s->services)->run([output, optimise] {
    tbb::parallel_for(
        tbb::blocked_range<int32_t>(0, output->partitionCount, 4),
        [output, optimise](const tbb::blocked_range<int32_t>& r) {
          for (int32_t p = r.begin(); p < r.end(); ++p) finishPartition(output, p, true, optimise);
        },
        tbb::static_partitioner());
  });
  ZandPartitionEndDeferred(output);
}
