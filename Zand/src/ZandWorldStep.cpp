#include "ZandWorldStep.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "Ky/universe/KyUniverse.h"
#include "Ky/universe/KySolverParameters.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyTimer.h"
#include "KyPlatform/ThreadPool.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandContact.h"
#include "ZandHomeShare.h"
#include "ZandPartitionOutput.h"
#include "ZandProfiling.h"
#include "ZandWorld.h"
#include "ZanMemoryPool.h"
#include "ZanServices.h"
#include "ZandsBodyDynamics.h"
#include "ZandsConstraintFrames.h"
#include "ZandsConstraints.h"
#include "ZandcRowView.h"
#include "ZandcTypeTable.h"
#include "ZanPrefetch.h"

// A lane: one frame that carries partitions one after another, each from rows to results. Lanes,
// one per pool thread, first take their thread's home share of the items, then share what is
// left dynamically: the items come largest first, so the last ones taken are the cheapest.
class ZandLaneWorkUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  void execute() override;

  ZandWorld* world = nullptr;
  StepperData* frame = nullptr;
  bool takes = true;  // false: returns at once (gZandWorldLaneMask)
};

// One pool thread's part of a per-partition pass after the lanes: its home share first, then what
// is left.
class ZandHomeWorkUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  void execute() override;

  ZandWorld* world = nullptr;
  ZandPartitionFunction function = nullptr;
};

// What a step reuses from step to step: its capacities only grow.
struct ZandStepScratch {
  std::vector<ZandsBodyTable> bodyTables;  // per partition
  std::vector<ZandBody*> wakeList;
  std::vector<std::pair<ZandBody*, int32_t>> wakeQueue;
  std::vector<ZandLaneWorkUnit> lanes;
  std::vector<KyPlatform::ThreadPool::WorkUnit*> laneList;
  // The items of a pass, each pool thread taking its home share first.
  ZandHomeShare share;
  // Every pass of the last step went through the lanes.
  bool laneStep = false;
  std::vector<ZandHomeWorkUnit> homeUnits;
  std::vector<KyPlatform::ThreadPool::WorkUnit*> homeUnitList;
  // The world's constraints and bodies as of linkVersion, for resetting them in parallel, in
  // this many slices.
  std::vector<ZandBaseConstraint*> records;
  std::vector<ZandBody*> worldBodies;
  // Both in the order of the last build's places of their (first) bodies, so that a slice of
  // either holds much what a slice of the build's seeds holds: counting-sort scratch.
  std::vector<int32_t> keys;
  std::vector<int32_t> keyCounts;
  std::vector<ZandBaseConstraint*> sortedRecords;
  std::vector<ZandBody*> sortedBodies;
  size_t resetSlots = 1;
  uint64_t linkVersion = 0;
  bool linksKnown = false;
  // The lists as the last step left them, its partitions holding every active body.
  bool stepped = false;
  uint64_t steppedLinks = 0;
  uint64_t steppedActive = 0;
  bool flushInUnits = false;  // integration flushes the force accumulators of its bodies
  // What the parallel reset saw of the active bodies: whether any has individual sleep, and
  // whether any was just woken (its wake then spreads in the serial walk).
  bool activeScanned = false;
  std::atomic<int32_t> activeIndividual{0};
  std::atomic<int32_t> activeJustWoken{0};
};

namespace {

constexpr int32_t kWorkUnitLargePartition = 10;  // a partition above this ends its unit
constexpr int32_t kWorkUnitSmallPartition = 6;   // a partition of this size or more opens a unit

inline bool sleeping(const ZandBody* body) { return body->stillCounter == -1; }

// Rows and bodies of partitions a pass gives each thread at least: waking a pool thread and
// sharing out the items costs about what stepping a partition of this size costs, so a pass of
// less runs on fewer threads, one of less than twice this as one unit on the calling thread (the
// pool runs a lone unit there).
constexpr int64_t kPassWorkPerThread = 128;

// The threads worth waking for partitions first .. last - 1 of the items: at most `threads`, one
// per item, and one per kPassWorkPerThread rows and bodies.
uint32_t threadsForPass(const ZandWorld* world, int32_t first, int32_t last, uint32_t threads) {
  const ZandPartitionOutput* output = &world->partitionOutput;
  const ZandPartitionItem* items = world->partitionItems;
  int64_t work = 0;
  for (int32_t i = first; i < last; ++i) {
    const int32_t p = items[i].partition;
    work += output->bodyCount[p] + output->rowCount[p];
  }
  const int64_t worth = std::max<int64_t>(1, work / kPassWorkPerThread);
  return static_cast<uint32_t>(std::max<int64_t>(1, std::min<int64_t>({threads, last - first, worth})));
}

// Asks for every cache line of a record, for the cold records a partition is about to read: the
// misses then overlap instead of stalling one by one.
template <size_t Bytes>
void prefetchRecord(const void* record) {
  const char* bytes = static_cast<const char*>(record);
  for (size_t offset = 0; offset < Bytes; offset += 64) ZanPrefetchLine(bytes + offset);
}

// What the row building reads of a record. A contact, the record piles are made of, reads a few
// spans of the common part, whose first lines are asked for (the next ones follow on their own),
// and every line of its own fields; any other record its whole common part. The type shares its
// line with the row count the build has just read.
void prefetchForBuild(const ZandBaseConstraint* record) {
  const ZandcConstraint& core = record->core;
  if (core.innerType != kZandContact) {
    prefetchRecord<sizeof(ZandBaseConstraint)>(record);
    return;
  }
  ZanPrefetchLine(record);
  ZanPrefetchLine(&record->rowBuilder);
  ZanPrefetchLine(&record->partitionState);
  ZanPrefetchLine(&core.bodyCount);
  ZanPrefetchLine(core.solverBodies);
  ZanPrefetchLine(core.bodyTransforms);
  ZanPrefetchLine(core.bodyVelocities + 1);
  ZanPrefetchLine(core.relaxationEnabled);
  ZanPrefetchLine(&core.stepDominantBody);
  ZanPrefetchLine(core.rowSolverIndices);
  ZanPrefetchLine(core.rowBoundStates);
  ZanPrefetchLine(&core.placements);
  ZanPrefetchLine(&core.hasGeometricStiffness);
  const ZandContactConstraint* c = ZandContactFromRecord(const_cast<ZandBaseConstraint*>(record));
  const char* end = reinterpret_cast<const char*>(c + 1);
  for (const char* line = reinterpret_cast<const char*>(c->position); line < end; line += 64)
    ZanPrefetchLine(line);
}

// How far ahead of the body or record it prepares the row building asks for the next ones. A
// whole partition asked for at once would queue its thousands of requests ahead of the work
// that could overlap them.
constexpr int32_t kBuildAhead = 4;

ZandStepScratch& scratchOf(ZandWorld* world) {
  if (!world->stepScratch) {
    void* memory = ZanMemoryAPI.create(sizeof(ZandStepScratch));
    if (!memory) throw std::bad_alloc();
    world->stepScratch = new (memory) ZandStepScratch();
    world->stepScratch->wakeList.reserve(256);
    world->stepScratch->wakeQueue.reserve(256);
  }
  return *world->stepScratch;
}

bool aborted(const ZandWorld* world) { return ZanServicesStepAborted(world->services) != 0; }

// The group whose parameters solve a partition: -1 (the default block) for a group the world
// does not have.
int32_t partitionGroup(const ZandWorld* world, const ZandPartitionOutput* output, int32_t p) {
  if (output->bodyCount[p] == 0) return -1;
  int32_t group = output->bodies[output->bodyStart[p]]->solver.solverGroup;
  if (group < -1 || group >= world->solverGroupCount) group = -1;
  if (output->secondary[p]) {
    // A universe may solve every secondary partition with one group.
    const int32_t global = world->owner ? world->owner->getGlobalCouplingSolverGroup() : -1;
    if (global >= 0) {
      group = global;
    } else if (group >= 0 && world->solverGroups[group]) {
      group = world->solverGroups[group]->getSecondarySolverGroup();
    }
    if (group < -1 || group >= world->solverGroupCount) group = -1;
  }
  return group;
}

double partitionTimeStep(const ZandWorld* world, const ZandPartitionOutput* output, int32_t p) {
  double h = world->timeStep;
  if (world->bodyTimeStepLimits) {
    const double limit = ZandPartitionMinBodyTimeStep(output, p);
    if (limit != 0.0) h = std::min(limit, h);
  }
  return h;
}

ZandStepConstants* stepContext(ZandWorld* world, int32_t group) {
  if (group >= 0 && world->crossGroupingOn && world->solverGroups[group])
    return &world->solverGroups[group]->_getStepConstants();
  return &world->defaultStepConstants;
}

bool compareBySize(const ZandPartitionOutput* output, const ZandPartitionItem& a, const ZandPartitionItem& b) {
  const int32_t sa = output->secondary[a.partition], sb = output->secondary[b.partition];
  if (sa != sb) return sa < sb;
  const int32_t ra = output->rowCount[a.partition], rb = output->rowCount[b.partition];
  if (ra != rb) return ra > rb;
  return a.partition < b.partition;
}

int32_t partitionClass(const ZandPartitionOutput* output, int32_t p) {
  if (output->secondary[p]) return 1;
  return output->couplingRecordCount[p] > 0 ? 2 : 0;
}

bool compareByGroup(const ZandPartitionOutput* output, const ZandPartitionItem& a, const ZandPartitionItem& b) {
  const int32_t ga = output->coupledGroup[a.partition], gb = output->coupledGroup[b.partition];
  if (ga != gb) return ga < gb;
  const int32_t ca = partitionClass(output, a.partition), cb = partitionClass(output, b.partition);
  if (ca != cb) return ca > cb;
  const int32_t ra = output->rowCount[a.partition], rb = output->rowCount[b.partition];
  if (ra != rb) return ra > rb;
  return a.partition < b.partition;
}

void growItems(ZandWorld* world, int32_t count) {
  if (count <= world->partitionItemCapacity) return;
  const int32_t capacity = std::max(2 * world->partitionItemCapacity, count);
  void* grown = ZanMemoryAPI.resize(world->partitionItems, static_cast<uint64_t>(capacity) * sizeof(ZandPartitionItem));
  if (!grown) throw std::bad_alloc();
  world->partitionItems = static_cast<ZandPartitionItem*>(grown);
  world->partitionItemCapacity = capacity;
}

// Every partitioned body's has-constraints bit, written on the stepping thread so that the
// parallel pre-processing never writes a flags word another partition may read; a pass of
// partitions alone shares no body, and each unit writes its own.
void setConstraintBitsOf(const ZandPartitionOutput* output, int32_t p) {
  if (output->secondary[p]) return;
  ZandBody** bodies = output->bodies + output->bodyStart[p];
  for (int32_t k = 0; k < output->bodyCount[p]; ++k) {
    ZandsBody& b = bodies[k]->solver;
    const uint32_t has = bodies[k]->constraintNodes ? static_cast<uint32_t>(kZandsBodyHasConstraints) : 0u;
    b.flags = (b.flags & ~static_cast<uint32_t>(kZandsBodyHasConstraints)) | has;
  }
}

void setConstraintBits(const ZandPartitionOutput* output, int32_t first, int32_t last) {
  for (int32_t i = first; i < last; ++i) setConstraintBitsOf(output, output->order[i]);
}

// The solvers whose pivoting starts from the last step's row states by default.
bool pivotsFromStates(const ZandsParameters* p) {
  return p->lcp.constraintSolver == kZandsDirectSolverId || p->lcp.constraintSolver == kZandsHybridSolverId;
}

// The warm-start switch of every step context, also written before the parallel phase: all
// partitions of a group share one context.
void setWarmStart(ZandWorld* world) {
  const bool completed = world->coupling && world->coupling->stepCounter > 0;
  // Without cross grouping every partition builds with the default context, which mirrors group
  // 0's settings but not its warm-start flag, kept in group 0's record alone: it is read there.
  const Ky::KySolverParameters* first = world->solverGroupCount > 0 ? world->solverGroups[0] : nullptr;
  const ZandsParameters* defaults =
      !world->crossGroupingOn && first ? &first->_getSolverBlock() : &world->defaultSolverParameters;
  uint8_t fallback = completed ? ZandWarmStartOf(defaults) : 0;
  for (int32_t g = 0; g < world->solverGroupCount; ++g) {
    Ky::KySolverParameters* group = world->solverGroups[g];
    if (!group) continue;
    const ZandsParameters& block = group->_getSolverBlock();
    group->_getStepConstants().warmStart = completed ? ZandWarmStartOf(&block) | kZandWarmStartCouplingForces : 0;
    // Without cross grouping every group's partitions build with the default context: the states
    // alone only where every group solves directly.
    if (!world->crossGroupingOn && !(fallback & kZandWarmStartForces) && !pivotsFromStates(&block)) fallback = 0;
  }
  world->defaultStepConstants.warmStart = completed ? fallback | kZandWarmStartCouplingForces : 0;
}

void copyBodyForces(ZandBaseConstraint* record, const double (*force)[4], const double (*torque)[4]) {
  for (int32_t i = 0; i < kZandConstraintMaxBodies; ++i) {
    for (int k = 0; k < 3; ++k) {
      record->bodyForces[i][k] = force[i][k];
      record->bodyTorques[i][k] = torque[i][k];
    }
  }
}

void updateProportionalFriction(ZandBaseConstraint* record) {
  ZandcConstraint& core = record->core;
  double frames[kZandConstraintMaxBodies][16];
  ZandConstraintComputeWorldFrames(&core, frames);
  const double* f = core.solverBodies[0] ? record->bodyForces[0] : record->bodyForces[1];
  bool updated = false;
  for (int32_t k = 0; k < kZandConstraintFrictionCount; ++k) {
    Ky::KyConstraintFriction& friction = core.friction[k];
    if (!friction.getEnabled() || !friction.isProportional()) continue;
    int32_t slot = friction.getPartReferenceIndex();
    if (slot < 0 || slot > 2) slot = 0;
    const double* a = frames[slot] + 4 * (k % 3);
    const double along = f[0] * a[0] + f[1] * a[1] + f[2] * a[2];
    const double t[3] = {f[0] - along * a[0], f[1] - along * a[1], f[2] - along * a[2]};
    const double maximum = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]) * friction.getCoefficient();
    // Written on a pool thread: no waking from here.
    const bool wake = friction.isWakeUpOnChangeEnabled();
    friction.enableWakeUpOnChange(false);
    friction.setMaxForce(maximum);
    friction.enableWakeUpOnChange(wake);
    updated = true;
  }
  core.proportionalFriction = updated;
}

void resetRecord(ZandBaseConstraint* record) {
  record->partitionState = kZandConstraintUnplaced;
  record->firstPartition = -1;
  record->secondPartition = -1;
  record->coupledGroup = kZandNoCoupledGroup;
  record->couplingIterations = 0;
  record->core.placements = 0;
  ZandConstraintResetStepState(record);
}

void resetBody(ZandBody* b) {
  b->visitState = 0;
  b->secondaryMark = 0;
  b->solver.partitionIndex = -1;
  b->partition = -1;
  b->queued = 0;
}

// The reset walks records and bodies through arrays of pointers: each asks for the lines of the
// one this many places ahead, and a record's bodies half as far ahead, once its slots are in.
constexpr size_t kResetAhead = 8;
// The fewest records or bodies worth a pool thread of their own in the reset: about what a wake
// of a pool thread costs. Most of them were last written on other threads (the lanes, the narrow
// phase's units), so each costs the stepping thread a miss or two, where a slot, its slice in the
// order of the build's places, finds much of what its thread solved: 256 carts (3,000 records)
// reset in half the time on four threads, 64 carts (640) in 0.02 ms against 0.035.
constexpr size_t kResetSlice = 192;

// The step's bookkeeping fields of a body, after its solver record's partition fields.
void prefetchStepFields(const ZandBody* body) {
  ZanPrefetchLine(&body->solver.partitionIndex);
  ZanPrefetchLine(body->sleepThresholds);
}

// What resetting a record writes and reads of it.
void prefetchResetRecord(const ZandBaseConstraint* record) {
  ZanPrefetchLine(record);
  ZanPrefetchLine(&record->partitionState);
  ZanPrefetchLine(&record->core.bodyCount);
  ZanPrefetchLine(&record->core.dominantBody);
  ZanPrefetchLine(&record->core.placements);
}

// The bodies of a record's first two slots, whose strength its reset reads.
void prefetchResetBodies(const ZandBaseConstraint* record) {
  for (int32_t i = 0; i < 2; ++i) {
    if (record->bodies[i]) prefetchStepFields(record->bodies[i]);
  }
}

// Slice `slot` of scratch.resetSlots of the listed records, then of the listed bodies, reset;
// what it saw of the active bodies joins the scratch's flags.
void resetSlice(ZandStepScratch& lists, size_t slot) {
  const size_t slots = lists.resetSlots;
  ZandBaseConstraint* const* records = lists.records.data();
  ZandBody* const* bodies = lists.worldBodies.data();
  const size_t recordCount = lists.records.size(), bodyCount = lists.worldBodies.size();
  const size_t recordEnd = recordCount * (slot + 1) / slots;
  for (size_t i = recordCount * slot / slots; i < recordEnd; ++i) {
    if (i + kResetAhead < recordEnd) prefetchResetRecord(records[i + kResetAhead]);
    if (i + kResetAhead / 2 < recordEnd) prefetchResetBodies(records[i + kResetAhead / 2]);
    resetRecord(records[i]);
  }
  bool individual = false, justWoken = false;
  const size_t bodyEnd = bodyCount * (slot + 1) / slots;
  for (size_t i = bodyCount * slot / slots; i < bodyEnd; ++i) {
    if (i + kResetAhead < bodyEnd) prefetchStepFields(bodies[i + kResetAhead]);
    ZandBody* b = bodies[i];
    resetBody(b);
    if (b->previousActiveLink) {
      individual = individual || b->individualSleep != 0;
      justWoken = justWoken || b->stillCounter == 0;
    }
  }
  if (individual) lists.activeIndividual.store(1, std::memory_order_relaxed);
  if (justWoken) lists.activeJustWoken.store(1, std::memory_order_relaxed);
}

// Items by key (-1, none, last), stably: a counting sort through the scratch's arrays.
template <typename T>
void sortByPlace(std::vector<T*>& items, const std::vector<int32_t>& keys, int32_t highest, std::vector<int32_t>& counts,
                 std::vector<T*>& sorted) {
  const size_t n = items.size();
  counts.assign(static_cast<size_t>(highest) + 3, 0);
  const auto slot = [highest](int32_t key) { return static_cast<size_t>(key < 0 ? highest + 1 : key); };
  for (size_t i = 0; i < n; ++i) ++counts[slot(keys[i]) + 1];
  for (size_t k = 1; k < counts.size(); ++k) counts[k] += counts[k - 1];
  sorted.resize(n);
  for (size_t i = 0; i < n; ++i) sorted[static_cast<size_t>(counts[slot(keys[i])]++)] = items[i];
  items.swap(sorted);
}

// A body's place in the last build's seeds, -1 for none known.
inline int32_t placeOf(const ZandBody* b) { return b && b->controlFlags == 0 ? std::max(b->floodIndex, -1) : -1; }

// The step state of every constraint and body of the world. Each is reset on its own, so the
// order is free: while the lists stay as they were, their arrays are reset on the frame's pool;
// otherwise the lists are walked (and, for a threaded coupling, the arrays made again). When the
// calling thread solved the partition holding most rows, the records are in its caches: they are
// reset there.
void resetStepState(ZandWorld* world, ZandStepScratch& scratch, bool callerHeldRows) {
  const bool threaded = world->coupling && world->coupling->multithreaded;
  scratch.activeScanned = false;
  if (threaded && scratch.linksKnown && scratch.linkVersion == world->linkVersion) {
    scratch.activeIndividual.store(0, std::memory_order_relaxed);
    scratch.activeJustWoken.store(0, std::memory_order_relaxed);
    // One task per pool slot, each resetting the same slice of the records and then of the
    // bodies as the static split of every other phase gives it. The two resets touch different
    // fields (a record's reads only the bodies' roots and solver groups), so no slot waits. A
    // small world is reset on the calling thread.
    const size_t most = std::max(scratch.records.size(), scratch.worldBodies.size());
    const size_t pool = ZanServicesThreadPool(world->services)->getThreadCount();
    scratch.resetSlots = callerHeldRows ? 1 : std::max<size_t>(1, std::min(pool, most / kResetSlice));
    if (scratch.resetSlots == 1) {
      resetSlice(scratch, 0);
    } else {
      // One pointer captured: the pool's function keeps it without a heap block.
      ZandStepScratch* const lists = &scratch;
      ZanServicesThreadPool(world->services)->run([lists] {
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, lists->resetSlots, 1),
            [lists](const tbb::blocked_range<size_t>& r) {
              for (size_t slot = r.begin(); slot < r.end(); ++slot) resetSlice(*lists, slot);
            },
            tbb::static_partitioner());
      });
    }
    scratch.activeScanned = true;
    return;
  }
  scratch.records.clear();
  scratch.worldBodies.clear();
  scratch.keys.clear();
  int32_t highest = -1;
  // Walks of cold records: the next one is asked for while this one and its bodies are read.
  for (ZandBaseConstraint* record = world->constraints; record; record = record->next) {
    __builtin_prefetch(record->next, 1, 2);
    resetRecord(record);
    if (!threaded) continue;
    scratch.records.push_back(record);
    int32_t key = -1;
    for (int32_t i = 0; i < ZandConstraintUsedSlots(record) && key < 0; ++i) key = placeOf(record->bodies[i]);
    scratch.keys.push_back(key);
    highest = std::max(highest, key);
  }
  if (threaded) sortByPlace(scratch.records, scratch.keys, highest, scratch.keyCounts, scratch.sortedRecords);
  scratch.keys.clear();
  highest = -1;
  for (ZandBody* b = world->bodies; b; b = b->next) {
    __builtin_prefetch(b->next, 1, 2);
    resetBody(b);
    if (!threaded) continue;
    scratch.worldBodies.push_back(b);
    scratch.keys.push_back(placeOf(b));
    highest = std::max(highest, scratch.keys.back());
  }
  if (threaded) sortByPlace(scratch.worldBodies, scratch.keys, highest, scratch.keyCounts, scratch.sortedBodies);
  scratch.linkVersion = world->linkVersion;
  scratch.linksKnown = threaded;
}

// Whether the integration units may flush their bodies' force accumulators themselves: only if
// the partitions of the last step hold exactly the active bodies (the lists unchanged since,
// no partition asleep, their body counts adding up to the active count) and the sleep pass
// after integration can take none of them (it flushes what it puts to sleep).
bool unitsFlushEveryActiveBody(ZandWorld* world, const ZandStepScratch& scratch) {
  if (!scratch.stepped || scratch.steppedLinks != world->linkVersion || scratch.steppedActive != world->activeVersion)
    return false;
  const ZandPartitionOutput* output = &world->partitionOutput;
  int64_t placed = 0;
  for (int32_t p = 0; p < output->partitionCount; ++p) {
    const int32_t count = output->bodyCount[p];
    if (output->secondary[p] || count == 0) continue;
    ZandBody* const* bodies = output->bodies + output->bodyStart[p];
    if (sleeping(bodies[0])) return false;
    if (world->autoSleep) {
      bool all = true;
      for (int32_t i = 0; i < count && all; ++i) all = bodies[i]->individualSleep != 0;
      if (all) return false;
    }
    placed += count;
  }
  return placed == world->activeBodyCount;
}

// Items first .. last - 1 on the lanes of the coupling's active list.
void runLanes(ZandWorld* world, ZandStepScratch& scratch, int32_t first, int32_t last) {
  ZandsConstraintFrames* coupling = world->coupling;
  const size_t lanes = coupling->activeFrames.size();
  if (scratch.lanes.size() < lanes) scratch.lanes.resize(lanes);
  scratch.share.open(first, last);
  scratch.laneList.clear();
  // A mask that leaves out every lane of the pass would leave its partitions unsolved.
  const uint32_t all = lanes >= 32 ? ~0u : (1u << lanes) - 1u;
  const uint32_t mask = (gZandWorldLaneMask & all) != 0 ? gZandWorldLaneMask : ~0u;
  for (size_t k = 0; k < lanes; ++k) {
    ZandLaneWorkUnit& lane = scratch.lanes[k];
    lane.world = world;
    lane.frame = coupling->activeFrames[k];
    lane.takes = k >= 32 || (mask & (1u << k)) != 0;
    scratch.laneList.push_back(&lane);
  }
  ZanServicesThreadPool(world->services)->execute(scratch.laneList);
}

// The pass of `function` over items first .. last - 1, each partition at its home thread where
// that thread is free for it.
void forEachPartitionAtHome(ZandWorld* world, ZandPartitionFunction function, int32_t first, int32_t last) {
  ZandStepScratch& scratch = *world->stepScratch;
  // One task per thread that has an item to take: a task is not made per partition, nor for a
  // thread that would find nothing or too little.
  const uint32_t threads =
      threadsForPass(world, first, last, ZanServicesThreadPool(world->services)->getThreadCount());
  if (scratch.homeUnits.size() < threads) scratch.homeUnits.resize(threads);
  scratch.share.open(first, last);
  scratch.homeUnitList.clear();
  for (uint32_t k = 0; k < threads; ++k) {
    ZandHomeWorkUnit& unit = scratch.homeUnits[k];
    unit.world = world;
    unit.function = function;
    scratch.homeUnitList.push_back(&unit);
  }
  ZanServicesThreadPool(world->services)->execute(scratch.homeUnitList);
}

// Whether the first partition of the step's order held more than half of its rows: a pass runs
// that one on the calling thread (serially, or as the caller's home share).
int32_t rowsSolvedOnCaller(const ZandWorld* world) {
  const ZandPartitionOutput* output = &world->partitionOutput;
  if (output->partitionCount == 0) return 0;
  int64_t rows = 0;
  for (int32_t p = 0; p < output->partitionCount; ++p) rows += output->rowCount[p];
  return 2 * static_cast<int64_t>(output->rowCount[output->order[0]]) > rows ? 1 : 0;
}

}  // namespace

// What the rows of a group's persisting records take from the last step: forces and states when
// the host warm starts; under the direct solver the states, and the forces for a stalled
// pivoting's descent alone. The direct solver pivots from the states and computes every pass's
// forces from them (the first pass's friction boxes come from each contact's last normal force),
// and its answer is the box problem's one, to the solve's tolerance: the states change how many
// passes reach it, the forces where the descent starts. The hybrid solver takes them too: its
// joint rows, which only the direct passes solve, pivot from them, and a partition with nothing
// to sweep goes whole to those passes (its sweeps start cold). The iterative solver starts cold
// unless the host says otherwise.
uint8_t ZandWarmStartOf(const ZandsParameters* p) {
  if (p->lcp.warmStarting) return kZandWarmStartForces | kZandWarmStartStates;
  if (p->lcp.constraintSolver == kZandsDirectSolverId) return kZandWarmStartStates | kZandWarmStartLastForces;
  return pivotsFromStates(p) ? kZandWarmStartStates : 0;
}

ProcessPartitionWorkUnit::~ProcessPartitionWorkUnit() = default;

void ProcessPartitionWorkUnit::execute() {
  for (int32_t i = 0; i < count; ++i) function(items[i]);
  count = 0;
}

extern "C" void ZandWorldStepScratchDestroy(ZandWorld* world) {
  if (!world || !world->stepScratch) return;
  world->stepScratch->~ZandStepScratch();
  ZanMemoryAPI.destroy(world->stepScratch);
  world->stepScratch = nullptr;
}

extern "C" double ZandPartitionMinBodyTimeStep(const ZandPartitionOutput* output, int32_t partition) {
  double smallest = DBL_MAX;
  ZandBody* const* bodies = output->bodies + output->bodyStart[partition];
  for (int32_t i = 0; i < output->bodyCount[partition]; ++i) smallest = std::min(smallest, bodies[i]->maximumTimeStep);
  return smallest;
}

extern "C" void ZandPartitionPlanWorkUnits(const ZandPartitionOutput* output, const ZandPartitionItem* items,
                                           int32_t first, int32_t last, int32_t* unitSlots) {
  int32_t open = -1;
  int32_t inOpen = 0;
  for (int32_t i = first; i < last; ++i) {
    const int32_t bodies = output->bodyCount[items[i].partition];
    if (open < 0 || inOpen == ProcessPartitionWorkUnit::kCapacity || bodies >= kWorkUnitSmallPartition) {
      open = i - first;
      inOpen = 0;
    }
    unitSlots[i - first] = open;
    ++inOpen;
    if (bodies > kWorkUnitLargePartition) open = -1;
  }
}

namespace {

// With `lastFirst` a serial pass takes the items from the last: a pass over partitions the pass
// before has just walked in item order then starts on those still in cache.
void forEachPartition(ZandWorld* world, ZandPartitionFunction function, int32_t first, int32_t last,
                      bool lastFirst) {
  if (!world || last <= first) return;
  ZandPartitionItem* items = world->partitionItems;
  if (!world->coupling || !world->coupling->multithreaded || last - first < 2) {
    if (lastFirst) {
      for (int32_t i = last; i-- > first;) function(&items[i]);
    } else {
      for (int32_t i = first; i < last; ++i) function(&items[i]);
    }
    return;
  }
  // One task per pool thread, each taking its home share of the items and then what is left:
  // small partitions go many to a task and large ones spread, and a partition stays on the thread
  // that carried it in the pass before. The partitions are independent: their order is free.
  scratchOf(world);
  forEachPartitionAtHome(world, function, first, last);
}

}  // namespace

extern "C" void ZandWorldForEachPartition(ZandWorld* world, ZandPartitionFunction function, int32_t first,
                                          int32_t last) {
  forEachPartition(world, function, first, last, false);
}

extern "C" int32_t ZandPartitionPrepare(ZandPartitionOutput* output, int32_t partition, double h, ZandWorld* world,
                                        ZandStepConstants* context, ZandsConstraints* rows) {
  const int32_t start = output->bodyStart[partition];
  const int32_t bodyCount = output->bodyCount[partition];
  ZandBody** bodies = output->bodies + start;
  if (!output->secondary[partition]) {
    for (int32_t i = 0; i < bodyCount; ++i) {
      if (i + kBuildAhead < bodyCount) prefetchRecord<sizeof(ZandBody)>(bodies[i + kBuildAhead]);
      ZandBodyPrepareStep(bodies[i], h, world->gravity);
    }
  }
  // The row registration finds the bodies by address, in a hash of at most half load; a body
  // listed twice keeps its first index.
  static_assert(sizeof(ZandPartitionBodyIndex) == sizeof(ZandsBodyTableEntry), "one entry layout");
  uint32_t slots = bodyCount > 0 ? 2 : 0;
  while (slots < 2u * static_cast<uint32_t>(bodyCount)) slots *= 2;
  ZandsBodyTableEntry* table =
      bodyCount > 0 ? reinterpret_cast<ZandsBodyTableEntry*>(output->bodyIndexTable +
                                                             static_cast<int64_t>(kZandBodyIndexSlots) * start)
                    : nullptr;
  if (table) std::memset(static_cast<void*>(table), 0, sizeof(ZandsBodyTableEntry) * slots);
  for (int32_t i = 0; i < bodyCount; ++i) {
    ZandsBody* body = output->solverBodies[start + i];
    uint32_t s = ZandsBodyTableSlot(body, slots - 1);
    while (table[s].body && table[s].body != body) s = (s + 1) & (slots - 1);
    if (!table[s].body) table[s] = {body, i};
  }
  ZandsBodyTable& bodyTable = world->stepScratch->bodyTables[static_cast<size_t>(partition)];
  bodyTable.count = bodyCount;
  bodyTable.entries = table;
  bodyTable.hashMask = slots > 0 ? slots - 1 : 0;
  rows->bodyTable = &bodyTable;

  ZandBaseConstraint** records = output->constraints + output->constraintStart[partition];
  int32_t count = output->constraintCount[partition];
  int32_t total = 0;
  for (int32_t j = 0; j < count; ++j) total += std::max(records[j]->core.maximumRows, 0);
  total = (total + 3) & ~3;
  // Without a row to build, no record can register one: the rows are only emptied.
  ZandsConstraintsClear(rows, total, total > 0 ? count : 0, bodyCount);
  int32_t j = 0;
  while (j < count) {
    if (j + kBuildAhead < count) prefetchForBuild(records[j + kBuildAhead]);
    ZandBaseConstraint* record = records[j];
    --record->core.placements;
    const int32_t written = record->rowBuilder ? record->rowBuilder(rows, &record->core, context) : 0;
    if (written == 0) {
      // Out of this step: the last record takes its place and is handled next.
      records[j] = records[count - 1];
      records[count - 1] = record;
      --count;
      continue;
    }
    if (record->core.hasGeometricStiffness)
      ZandsConstraintsComputeGeometricStiffness(rows, record, rows->constraintCount - 1);
    ++j;
  }
  output->constraintCount[partition] = count;
  return rows->rowCount;
}

namespace {

// The rows and settings of the item's partition, built into `frame`.
void preProcessInto(ZandPartitionItem* item, StepperData* frame) {
  ZandWorld* world = item->world;
  ZandPartitionOutput* output = &world->partitionOutput;
  const int32_t p = item->partition;
  ZandsTimelineIntervalGuardWithPartitionID guard("solver:pre_process_partition", p, output->secondary[p] == 0,
                                                  world->services);
  const int32_t iterations =
      std::min(output->couplingIterations[p], world->defaultSolverParameters.maxCouplingIterations);
  output->couplingIterations[p] = iterations;
  frame->iterationBudget = iterations;
  ZandsConstraints* rows = frame->constraints;
  rows->world = world;
  rows->secondary = output->secondary[p];

  const int32_t group = partitionGroup(world, output, p);
  const double h = partitionTimeStep(world, output, p);
  ZandStepConstants* context = stepContext(world, group);
  const ZandsParameters& source =
      group >= 0 && world->solverGroups[group] ? world->solverGroups[group]->_getSolverBlock()
                                               : world->defaultSolverParameters;
  frame->loadParameters(source, h);
  ZandPartitionPrepare(output, p, h, world, context, rows);
  rows->filledAfterDeferring = 0;
  if (!output->secondary[p] && output->bodyCount[p] > 0)
    rows->filledAfterDeferring = output->bodies[output->bodyStart[p]]->filledAfterDeferring;
}

}  // namespace

extern "C" void ZandPartitionPreProcess(ZandPartitionItem* item) {
  preProcessInto(item, item->world->coupling->activeFrames[static_cast<size_t>(item->position)]);
}

extern "C" void ZandConstraintComputeWorldFrames(const ZandcConstraint* core, double out[6][16]) {
  const ZandBaseConstraint* record = ZandcConstraintGetRecord(const_cast<ZandcConstraint*>(core));
  for (int32_t slot = 0; slot < kZandConstraintMaxBodies; ++slot) {
    const double* frame = core->attachmentFrames[slot];
    const ZandBody* body = slot < ZandConstraintUsedSlots(record) ? record->bodies[slot] : nullptr;
    if (!body) {
      std::memcpy(out[slot], frame, 16 * sizeof(double));
      continue;
    }
    const double* m = body->solver.transform;
    for (int c = 0; c < 3; ++c) {
      for (int r = 0; r < 3; ++r)
        out[slot][4 * c + r] = m[r] * frame[4 * c] + m[4 + r] * frame[4 * c + 1] + m[8 + r] * frame[4 * c + 2];
      out[slot][4 * c + 3] = 0.0;
    }
    out[slot][12] = out[slot][13] = out[slot][14] = 0.0;
    out[slot][15] = 1.0;
  }
}

namespace {

// The first line of each span the copy-back writes or reads of a record: the records are cold
// by now, and each would stall on its first line. Their next lines follow without asking.
void prefetchCopyBack(const ZandBaseConstraint* record) {
  const ZandcConstraint& core = record->core;
  ZanPrefetchLine(record->bodyForces);
  ZanPrefetchLine(&core.bodyCount);
  ZanPrefetchLine(core.solverBodies);
  ZanPrefetchLine(core.bodyTransforms);
  ZanPrefetchLine(core.bodyVelocities + 1);
  ZanPrefetchLine(&core.proportionalFriction);
  ZanPrefetchLine(core.rowSolverIndices);
  ZanPrefetchLine(core.rowForces);
  ZanPrefetchLine(core.rowVelocities);
  ZanPrefetchLine(&core.lastPartition);
}

}  // namespace

extern "C" void ZandPartitionCopyResults(ZandsConstraints* rows, int32_t partition, ZandPartitionOutput* output) {
  output->integrationMode[partition] = rows->integrationState;
  ZandPartitionSolveRecord& solved = output->solved[partition];
  solved = ZandPartitionSolveRecord{};
  if (rows->statistics) solved.statistics = *rows->statistics;
  solved.rowCount = rows->rowCount;
  solved.scaledBoxPassCount = rows->scaledBoxPassCount;
  solved.scaledBoxError = rows->scaledBoxError;
  // A secondary shares its bodies with primaries: only a primary keys the hint by its first body.
  if (!output->secondary[partition] && output->bodyCount[partition] > 0)
    output->bodies[output->bodyStart[partition]]->filledAfterDeferring = rows->filledAfterDeferring;
  ZandBaseConstraint** records = output->constraints + output->constraintStart[partition];
  const int32_t count = std::min(output->constraintCount[partition], rows->constraintCount);
  for (int32_t j = 0; j < std::min(count, kBuildAhead); ++j) prefetchCopyBack(records[j]);
  for (int32_t j = 0; j < count; ++j) {
    if (j + kBuildAhead < count) prefetchCopyBack(records[j + kBuildAhead]);
    ZandBaseConstraint* record = records[j];
    ZandcConstraint& core = record->core;
    const bool hasBlocks = rows->constraintBlockCount[j] > 0;
    if (rows->indexSetPivotCount && hasBlocks) {
      const int32_t block = rows->constraintFirstBlock[j];
      const int32_t first = rows->blockFirstRow[block];
      const int32_t n = std::min(rows->blockRowCount[block], static_cast<int32_t>(kZandConstraintMaxRows));
      for (int32_t r = 0; r < n; ++r) core.rowPivotCounts[r] = rows->indexSetPivotCount[first + r];
    }
    if (hasBlocks) {
      double force[kZandConstraintMaxBodies][4];
      double torque[kZandConstraintMaxBodies][4];
      ZandsConstraintsGetRowResults(rows, j, core.solverBodies, ZandConstraintUsedSlots(record), force, torque,
                                    core.rowForces, core.rowVelocities, core.rowSolverIndices, core.rowBoundStates);
      for (int32_t i = ZandConstraintUsedSlots(record); i < kZandConstraintMaxBodies; ++i) {
        std::memset(force[i], 0, sizeof(force[i]));
        std::memset(torque[i], 0, sizeof(torque[i]));
      }
      copyBodyForces(record, force, torque);
    }
    record->weak &= ~kZandConstraintWeakOneFrame;
    core.lastPartition = partition;
    if (core.proportionalFriction) updateProportionalFriction(record);
  }
}

extern "C" void ZandPartitionPostProcess(ZandPartitionItem* item) {
  ZandWorld* world = item->world;
  ZandPartitionOutput* output = &world->partitionOutput;
  const int32_t p = item->partition;
  ZandsTimelineIntervalGuardWithPartitionID guard("solver:post_process_partition", p, output->secondary[p] == 0,
                                                  world->services);
  StepperData* frame = world->coupling->activeFrames[static_cast<size_t>(item->position)];
  ZandPartitionCopyResults(frame->constraints, p, output);
}

namespace {

void stepAloneIn(ZandPartitionItem* item, StepperData* frame) {
  {
    const ZandPartitionOutput* output = &item->world->partitionOutput;
    const int32_t p = item->partition;
    ZandBody* const* bodies = output->bodies + output->bodyStart[p];
    ZandBaseConstraint* const* records = output->constraints + output->constraintStart[p];
    // The first few of each: the row building asks for the others as it goes. The records'
    // types are not read yet: each is asked for as large as a contact (its pool element is).
    for (int32_t i = 0; i < std::min(output->bodyCount[p], kBuildAhead); ++i)
      prefetchRecord<sizeof(ZandBody)>(bodies[i]);
    for (int32_t i = 0; i < std::min(output->constraintCount[p], kBuildAhead); ++i)
      prefetchRecord<sizeof(ZandContactConstraint)>(records[i]);
    // The partitions of a pass alone share no body: each unit sets its own bodies' bits, as
    // the serial pass over every body would have before any unit ran.
    setConstraintBitsOf(output, p);
  }
  preProcessInto(item, frame);
  {
    // The solver's set-up starts on the bodies' masses, inertias and orientations: asked for
    // again, as the row building's requests may have been dropped or its lines evicted since.
    const ZandPartitionOutput* output = &item->world->partitionOutput;
    ZandBody* const* bodies = output->bodies + output->bodyStart[item->partition];
    for (int32_t i = 0; i < output->bodyCount[item->partition]; ++i) {
      const ZandsBody& b = bodies[i]->solver;
      for (const char* line = reinterpret_cast<const char*>(&b.mass);
           line < reinterpret_cast<const char*>(b.acceleration); line += 64)
        ZanPrefetchLine(line);
    }
  }
  item->world->coupling->solveFrameAlone(frame, static_cast<uint32_t>(item->position));
  ZandsTimelineIntervalGuardWithPartitionID guard("solver:post_process_partition", item->partition, true,
                                                  item->world->services);
  ZandPartitionCopyResults(frame->constraints, item->partition, &item->world->partitionOutput);
}

}  // namespace

extern "C" void ZandPartitionStepAlone(ZandPartitionItem* item) {
  stepAloneIn(item, item->world->coupling->activeFrames[static_cast<size_t>(item->position)]);
}

void ZandHomeWorkUnit::execute() {
  ZandPartitionItem* items = world->partitionItems;
  const ZandPartitionFunction f = function;
  world->stepScratch->share.take([items, f](int32_t i) { f(&items[i]); });
}

void ZandLaneWorkUnit::execute() {
  if (!takes) return;
  ZandPartitionItem* items = world->partitionItems;
  ZandPartitionOutput* output = &world->partitionOutput;
  StepperData* frame = this->frame;
  world->stepScratch->share.take([items, output, frame](int32_t i) {
    ZandPartitionItem* item = &items[i];
    const int32_t p = item->partition;
    ZandPartitionFinishDeferred(output, p);
    frame->bodyCount = output->bodyCount[p];
    frame->bodies = output->solverBodies + output->bodyStart[p];
    frame->ignoreAddedMass = output->noAddedMass[p];
    frame->coupledGroup = output->coupledGroup[p];
    // Each partition starts on the whole region, as one with a frame of its own.
    ZandsLCPSolverParameters& lcp = frame->parameters.lcp;
    if (lcp.memoryPool) lcp.memoryPool->init(lcp.poolBlock, lcp.poolBlock ? lcp.poolBlockSize : 0);
    stepAloneIn(item, frame);
  });
}

extern "C" int32_t ZandWorldPropagateWake(ZandWorld* world) {
  ZandStepScratch& scratch = scratchOf(world);
  scratch.wakeList.clear();
  int32_t individual = 0;
  for (ZandBody* b = world->activeBodies; b; b = b->nextActive) {
    if (b->individualSleep) individual = 1;
    if (b->stillCounter != 0) continue;
    int32_t limit = b->individualSleep ? b->wakeDepth : 1;
    scratch.wakeQueue.clear();
    size_t head = 0;
    scratch.wakeQueue.emplace_back(b, 0);
    while (head < scratch.wakeQueue.size()) {
      ZandBody* q = scratch.wakeQueue[head].first;
      const int32_t d = scratch.wakeQueue[head].second;
      ++head;
      if (d >= limit) continue;
      for (ZandConstraintNode* node = q->constraintNodes; node; node = node->next) {
        ZandBaseConstraint* record = node->record;
        const ZandBody* dominant = record->core.stepDominantBody;
        for (int32_t i = 0; i < ZandConstraintUsedSlots(record); ++i) {
          ZandBody* e = record->bodies[i];
          if (!e || e == q || e->controlFlags != 0 || !sleeping(e)) continue;
          if (dominant && dominant->rootBody == e) continue;
          if (e->visitState != 0) continue;  // already in the wake list
          e->visitState = 1;
          scratch.wakeList.push_back(e);
          ZandBodyWake(e, 1);
          limit = std::max(limit, e->individualSleep ? e->wakeDepth : 1);
          scratch.wakeQueue.emplace_back(e, e->individualSleep ? d + 1 : 0);
        }
      }
    }
  }
  for (ZandBody* e : scratch.wakeList) {
    e->visitState = 0;
    e->secondaryMark = 0;
    e->solver.partitionIndex = -1;
    e->partition = -1;
    e->queued = 0;
  }
  return individual;
}

extern "C" int32_t ZandConstraintShouldWakeBodies(const ZandBaseConstraint* record, const ZandsConstraints* rows,
                                                  int32_t index, const double thresholds[4], double scale) {
  if (index < 0 || index >= rows->constraintCount || rows->constraintBlockCount[index] == 0) return 0;
  double wake[4];
  for (int i = 0; i < 4; ++i) wake[i] = scale * thresholds[i];
  const int32_t firstBlock = rows->constraintFirstBlock[index];
  const int32_t rowCount = rows->blockRowCount[firstBlock];
  const int32_t firstRow = rows->blockFirstRow[firstBlock];
  for (int32_t s = firstBlock; s < firstBlock + rows->constraintBlockCount[index]; ++s) {
    const ZandsBody* solver = rows->blockBody[s];
    const ZandBody* body = nullptr;
    for (int32_t i = 0; i < ZandConstraintUsedSlots(record); ++i) {
      if (record->bodies[i] && &record->bodies[i]->solver == solver) body = record->bodies[i];
    }
    if (!body) continue;
    // The part's own linear acceleration, the angular one of its merge root.
    const ZandBody* root = body->rootBody ? body->rootBody : body;
    double velocity[6], acceleration[6];
    for (int k = 0; k < 3; ++k) {
      velocity[k] = body->solver.velocity[k];
      velocity[3 + k] = body->solver.velocity[4 + k];
      acceleration[k] = body->solver.acceleration[k];
      acceleration[3 + k] = root->solver.acceleration[4 + k];
    }
    const double* jacobian = rows->blockJacobian[s];
    for (int32_t r = 0; r < rowCount; ++r) {
      const double* j = jacobian + 6 * r;
      double a = 0.0, v = 0.0;
      for (int k = 0; k < 6; ++k) {
        a += j[k] * acceleration[k];
        v += j[k] * velocity[k];
      }
      const bool linear = (rows->rowMode[firstRow + r] & 2u) != 0;
      const double velocityLimit = linear ? wake[0] : wake[1];
      const double accelerationLimit = linear ? wake[2] : wake[3];
      if ((std::fabs(a) > accelerationLimit || std::fabs(v) > velocityLimit) && rows->lambda[firstRow + r] != 0.0)
        return 1;
    }
  }
  return 0;
}

extern "C" void ZandWorldWakeByConstraintForce(ZandWorld* world, int32_t first, int32_t last) {
  ZandPartitionOutput* output = &world->partitionOutput;
  for (int32_t k = 0; first + k < last; ++k) {
    const int32_t p = output->order[first + k];
    const ZandsConstraints* rows = world->coupling->activeFrames[static_cast<size_t>(k)]->constraints;
    ZandBaseConstraint** records = output->constraints + output->constraintStart[p];
    for (int32_t j = 0; j < output->constraintCount[p]; ++j) {
      ZandBaseConstraint* record = records[j];
      const ZandBody* sleeper = nullptr;
      for (int32_t i = 0; i < ZandConstraintUsedSlots(record) && !sleeper; ++i) {
        const ZandBody* e = record->bodies[i];
        if (e && e->controlFlags == 0 && sleeping(e) && e->individualSleep) sleeper = e;
      }
      if (!sleeper) continue;
      if (!ZandConstraintShouldWakeBodies(record, rows, j, sleeper->sleepThresholds, sleeper->wakeThresholdScale))
        continue;
      for (int32_t i = 0; i < ZandConstraintUsedSlots(record); ++i) {
        ZandBody* e = record->bodies[i];
        if (e && e->controlFlags == 0 && sleeping(e)) ZandBodyWake(e, 1);
      }
    }
  }
}

extern "C" void ZandWorldSleepStillGroups(ZandPartitionOutput* output) {
  int32_t n = 0;
  for (int32_t p = 0; p < output->partitionCount; ++p) {
    if (!output->secondary[p] && output->coupledGroup[p] != kZandNoCoupledGroup)
      n = std::max(n, output->coupledGroup[p] + 1);
  }
  if (n == 0) return;
  int32_t* flags = output->groupScratch;
  std::fill(flags, flags + n, 0);
  int32_t moving = 0;
  for (int32_t p = 0; p < output->partitionCount; ++p) {
    const int32_t g = output->coupledGroup[p];
    if (output->secondary[p] || g == kZandNoCoupledGroup || flags[g]) continue;
    ZandBody** bodies = output->bodies + output->bodyStart[p];
    for (int32_t i = 0; i < output->bodyCount[p]; ++i) {
      if (ZandBodyIsMoving(bodies[i])) {
        flags[g] = 1;
        ++moving;
        break;
      }
    }
  }
  if (moving == n) return;
  for (int32_t p = 0; p < output->partitionCount; ++p) {
    const int32_t g = output->coupledGroup[p];
    if (output->secondary[p] || g == kZandNoCoupledGroup || flags[g]) continue;
    ZandBody** bodies = output->bodies + output->bodyStart[p];
    for (int32_t i = 0; i < output->bodyCount[p]; ++i) ZandBodyPutToSleep(bodies[i]);
  }
}

extern "C" void ZandWorldSleepStillBodies(ZandWorld* world) {
  ZandPartitionOutput* output = &world->partitionOutput;
  for (int32_t p = 0; p < output->partitionCount; ++p) {
    ZandBody** bodies = output->bodies + output->bodyStart[p];
    const int32_t count = output->bodyCount[p];
    bool all = true;
    for (int32_t i = 0; i < count && all; ++i) all = bodies[i]->individualSleep != 0;
    if (!all) continue;
    for (int32_t i = 0; i < count; ++i) {
      ZandBody* b = bodies[i];
      if (b->stillCounter > 0 && !ZandBodyIsMoving(b)) ZandBodyPutToSleep(b);
    }
  }
}

extern "C" void ZandPartitionIntegrate(ZandPartitionItem* item) {
  ZandWorld* world = item->world;
  ZandPartitionOutput* output = &world->partitionOutput;
  const int32_t p = item->partition;
  const int32_t count = output->bodyCount[p];
  if (count == 0 || output->secondary[p]) return;
  ZandBody** bodies = output->bodies + output->bodyStart[p];
  if (sleeping(bodies[0])) return;
  for (int32_t i = 1; i < std::min(count, kBuildAhead); ++i) prefetchRecord<sizeof(ZandBody)>(bodies[i]);
  ZandsBody** solverBodies = output->solverBodies + output->bodyStart[p];
  const double h = partitionTimeStep(world, output, p);
  const int32_t mode = output->integrationMode[p];
  // A few bodies at a time, the next few asked for meanwhile. Each body integrates on its own.
  for (int32_t i = 0; i < count && mode != 2; i += kBuildAhead) {
    const int32_t n = std::min(kBuildAhead, count - i);
    for (int32_t k = i + kBuildAhead; k < std::min(count, i + 2 * kBuildAhead); ++k)
      prefetchRecord<sizeof(ZandBody)>(bodies[k]);
    if (mode == 1) {
      ZandsBodiesIntegratePose(solverBodies + i, n, h);
    } else {
      ZandsBodiesComputeVelocityAndOrientation(solverBodies + i, n, h, output->noAddedMass[p]);
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    ZandBody* b = bodies[i];
    if (b->hasOffset) {
      ZanMatrix4Multiply(b->partTransform, b->comOffset, b->solver.transform);
    } else {
      std::memcpy(b->partTransform, b->solver.transform, sizeof(b->partTransform));
    }
    if (world->bodyTimeStepLimits) b->maximumTimeStep = DBL_MAX;
  }
  if (world->stepScratch && world->stepScratch->flushInUnits) {
    for (int32_t i = 0; i < count; ++i) ZandBodyFlushForceAccumulators(bodies[i]);
  }
}

extern "C" void ZandWorldIntegrate(ZandWorld* world) {
  if (!world) return;
  Ky::KyTimeline::Interval* interval = ZanServicesBeginInterval(world->services);
  if (aborted(world)) {
    for (ZandBody* b = world->activeBodies; b; b = b->nextActive) {
      ZandBodyFlushForceAccumulators(b);
      if (world->bodyTimeStepLimits) b->maximumTimeStep = DBL_MAX;
    }
  } else {
    ZandStepScratch& scratch = scratchOf(world);
    // The units flush while their bodies are in cache: no walk of the active list after them.
    scratch.flushInUnits = unitsFlushEveryActiveBody(world, scratch);
    // Partitions integrate each on its own, in any order: each where the lanes left it, or else
    // the last ones the step solved first, the likeliest still in cache.
    const int32_t count = world->partitionOutput.partitionCount;
    if (scratch.laneStep && scratch.stepped && count >= 2) {
      forEachPartitionAtHome(world, ZandPartitionIntegrate, 0, count);
    } else {
      forEachPartition(world, ZandPartitionIntegrate, 0, count, true);
    }
  }
  if (world->autoSleep) ZandWorldSleepStillBodies(world);
  const bool flushed = world->stepScratch && world->stepScratch->flushInUnits;
  if (world->stepScratch) {
    world->stepScratch->flushInUnits = false;
    world->stepScratch->stepped = false;
  }
  if (!flushed) {
    for (ZandBody* b = world->activeBodies; b; b = b->nextActive) ZandBodyFlushForceAccumulators(b);
  }
  ZanServicesEndInterval(world->services, interval, "solver:world_integrate", "bodies",
                         world->partitionOutput.placedBodies, -1);
}

void ZandsStepTimed(ZandWorld* world, double h, int64_t& mark) {
  if (!world) return;
  ZandPartitionOutput* output = &world->partitionOutput;
  output->partitionCount = 0;
  const bool callerHeldRows = world->rowsSolvedOnCaller != 0;
  world->rowsSolvedOnCaller = 0;
  if (!world->activeBodies) {
    world->lastBatch = 0;
    if (world->stepScratch) world->stepScratch->stepped = false;
    mark = Ky::KyTimer::currentTimestamp();
    return;
  }
  ZandStepScratch& scratch = scratchOf(world);
  scratch.stepped = false;
  resetStepState(world, scratch, callerHeldRows);
  int32_t individual = 0;
  if (world->autoSleep) {
    // With no body just woken the walk would only find whether any has individual sleep.
    if (scratch.activeScanned && !scratch.activeJustWoken.load(std::memory_order_relaxed)) {
      individual = scratch.activeIndividual.load(std::memory_order_relaxed);
    } else {
      individual = ZandWorldPropagateWake(world);
    }
  }

  ZandsTimelineIntervalGuardWithName stepInterval("solver:world_step", world->services);
  world->timeStep = h;
  ZandWorldComputeStepConstants(world);
  ZandWorldUpdateCapacities(world);
  world->preparationTime = Ky::KyTimer::lapMilliseconds(mark);

  // The records the reset walked are still the world's: the build's visit walks them too.
  const bool lend = scratch.linksKnown && scratch.linkVersion == world->linkVersion && !scratch.records.empty();
  if (lend) ZandPartitionLendRecords(output, scratch.records.data(), scratch.records.size());
  ZandWorldBuildPartitionsForStep(world->activeBodies, output, world);
  if (lend) ZandPartitionLendRecords(output, nullptr, 0);
  world->partitioningTime = Ky::KyTimer::lapMilliseconds(mark);

  if (world->postPartitionHooks) ZandPartitionFinishAllDeferred(output);
  for (ZandPostPartitionHook* hook = world->postPartitionHooks; hook; hook = hook->next) hook->function(world);

  const int32_t count = output->partitionCount;
  // The parallel partition pass counted them, unless a hook may have changed the partitions.
  const bool rowsCounted = output->rowCountsKnown && !world->postPartitionHooks;
  for (int32_t p = 0; p < count && !rowsCounted; ++p) {
    int32_t rows = 0;
    ZandBaseConstraint** records = output->constraints + output->constraintStart[p];
    for (int32_t j = 0; j < output->constraintCount[p]; ++j) rows += std::max(records[j]->core.maximumRows, 0);
    output->rowCount[p] = rows;
  }
  const int32_t batchLimit = std::max(1, std::min(world->maxSimultaneousSolverCount, count));
  growItems(world, count);
  if (scratch.bodyTables.size() < static_cast<size_t>(output->partitionCapacity))
    scratch.bodyTables.resize(static_cast<size_t>(output->partitionCapacity));
  ZandPartitionItem* items = world->partitionItems;
  for (int32_t i = 0; i < count; ++i) {
    items[i] = {world, i, i};
    output->order[i] = i;
  }
  ZandsConstraintFrames* coupling = world->coupling;
  const bool multithreaded = coupling && coupling->multithreaded;
  scratch.laneStep = multithreaded && count > 0;
  const int32_t threshold = gZandWorldOnePassPartitionSizeTreshold;
  int32_t mode = kZandPartitionSplittingOnePass;
  if (count >= 2) {
    std::sort(items, items + count,
              [output](const ZandPartitionItem& a, const ZandPartitionItem& b) { return compareBySize(output, a, b); });
    mode = world->partitionSplitting;
    if (mode == kZandPartitionSplittingAutomatic) {
      const int32_t r0 = output->rowCount[items[0].partition];
      const int32_t r1 = output->rowCount[items[1].partition];
      const bool onePass =
          multithreaded && (count <= world->maxSimultaneousSolverCount ||
                            (count < 100 && (r0 < threshold || static_cast<double>(r0) > 128.0 * r1)));
      mode = onePass ? kZandPartitionSplittingOnePass : kZandPartitionSplittingByCoupledGroup;
    }
    if (mode == kZandPartitionSplittingByCoupledGroup) {
      std::sort(items, items + count, [output](const ZandPartitionItem& a, const ZandPartitionItem& b) {
        return compareByGroup(output, a, b);
      });
    } else {
      mode = kZandPartitionSplittingOnePass;
    }
    for (int32_t i = 0; i < count; ++i) {
      items[i].position = i;
      output->order[i] = items[i].partition;
    }
  }
  // Partitions the build left unfinished are finished in the lanes, each just before it is
  // solved, when one pass of lanes carries them all; else here, before any pass reads them.
  if (ZandPartitionHasDeferred(output)) {
    bool oneLanePass = coupling && multithreaded && mode == kZandPartitionSplittingOnePass && count >= 2 &&
                       coupling->canSolveFramesAlone() &&
                       !ZanServicesChecking(world->services) &&
                       !(world->autoSleep && individual);
    for (int32_t i = 0; i < count && oneLanePass; ++i) oneLanePass = output->secondary[i] == 0;
    if (!oneLanePass) ZandPartitionFinishAllDeferred(output);
  }
  world->orderingTime = Ky::KyTimer::lapMilliseconds(mark);
  world->preProcessTime = world->solveTime = world->postProcessTime = 0.0;
  world->partitionRowsShared = 0;

  if (coupling && count > 0) {
    int32_t first = 0;
    while (true) {
      int32_t last = count;
      if (mode == kZandPartitionSplittingByCoupledGroup) {
        const int32_t group = output->coupledGroup[output->order[first]];
        if (group == kZandNoCoupledGroup) {
          int32_t n = batchLimit;
          for (int32_t i = first; i < std::min(first + batchLimit, count); ++i) {
            if (output->rowCount[output->order[i]] <= threshold) {
              n = 100;
              break;
            }
          }
          last = std::min(first + n, count);
        } else {
          last = first;
          while (last < count && output->coupledGroup[output->order[last]] == group) ++last;
        }
      }
      int32_t secondaryCount = 0;
      bool primaryFound = false;
      for (int32_t i = last - 1; i >= first + 1; --i) {
        if (!output->secondary[output->order[i]]) {
          primaryFound = true;
          break;
        }
        ++secondaryCount;
      }
      if (!primaryFound) secondaryCount = 0;
      // Partitions that share nothing go from rows to results in one unit each, one wake of the
      // pool for the pass: the rows, bodies and records of a partition are read while in cache,
      // not again in three phases over every partition. The partition checks of the stepper
      // options need the phases apart.
      bool alone = multithreaded && last - first >= 2 && coupling->canSolveFramesAlone() &&
                   !ZanServicesChecking(world->services);
      for (int32_t i = first; i < last && alone; ++i) alone = output->secondary[output->order[i]] == 0;
      // Unless the rows are read after the pass (waking by constraint force), the partitions
      // share a frame per thread, which then stays in cache.
      const bool inLanes = alone && !(world->autoSleep && individual);
      scratch.laneStep = scratch.laneStep && inLanes;
      if (inLanes) {
        world->partitionRowsShared = 1;
        const uint32_t lanes =
            threadsForPass(world, first, last, ZanServicesThreadPool(world->services)->getThreadCount());
        coupling->setupLanes(lanes, first, last, output->constraintCount, output->bodyCount, output->rowCount,
                             output->order, world->lcpPivotCounting != 0);
      } else {
        coupling->setupFrames(first, last, output->constraintCount, output->bodyCount, output->rowCount,
                              output->solverBodies, output->bodyStart, output->order, secondaryCount,
                              output->noAddedMass, world->lcpPivotCounting != 0, output->coupledGroup);
      }
      if (first > 0) {
        for (int32_t i = first; i < last; ++i) items[i].position = i - first;
      }
      world->lastBatch = last == count ? 1 : 0;
      if (!alone) setConstraintBits(output, first, last);
      setWarmStart(world);
      if (alone) {
        coupling->beginFramesAlone(static_cast<uint32_t>(last - first));
        if (inLanes) {
          runLanes(world, scratch, first, last);
          ZandPartitionEndDeferred(output);
        } else {
          ZandWorldForEachPartition(world, ZandPartitionStepAlone, first, last);
        }
        coupling->endFramesAlone();
        if (world->lastBatch) ++coupling->stepCounter;
        world->solveTime += Ky::KyTimer::lapMilliseconds(mark);
        if (world->autoSleep && individual) ZandWorldWakeByConstraintForce(world, first, last);
        world->postProcessTime += Ky::KyTimer::lapMilliseconds(mark);
        if (ZanServicesStepAborted(world->services) || last >= count) break;
        first = last;
        continue;
      }
      ZandWorldForEachPartition(world, ZandPartitionPreProcess, first, last);
      ZanServicesBeforeForces(world->services, world, first, last);
      world->preProcessTime += Ky::KyTimer::lapMilliseconds(mark);
      if (ZanServicesStepAborted(world->services)) break;

      const bool enoughFrames = coupling->primaryCount >= 2;
      bool threaded = multithreaded && enoughFrames;
      if (world->lastBatch) {
        if (coupling->stepCounter++ == 0 && !multithreaded) {
          // A note for whoever traces the step, not for a host's clean run (the default level
          // writes DEBUG lines).
          Ky::LogTrace("ZandsStep: Not using threaded version.\n");
          threaded = false;
        }
      }
      if (coupling->stepFunction) {
        coupling->stepFunction(coupling, threaded);
        world->solveTime += Ky::KyTimer::lapMilliseconds(mark);
      } else {
        coupling->clockMark = mark;
        coupling->work(threaded);
        // A coupling that times its phases ends them with a reading of the clock, left here.
        if (coupling->clockMark != 0 && coupling->clockMark != mark) {
          world->solveTime += 1000.0 * Ky::KyTimer::toSeconds(coupling->clockMark - mark);
          mark = coupling->clockMark;
        } else {
          world->solveTime += Ky::KyTimer::lapMilliseconds(mark);
        }
        coupling->clockMark = 0;
      }

      ZandWorldForEachPartition(world, ZandPartitionPostProcess, first, last);
      ZanServicesAfterForces(world->services, world, first, last);
      if (world->autoSleep && individual) ZandWorldWakeByConstraintForce(world, first, last);
      world->postProcessTime += Ky::KyTimer::lapMilliseconds(mark);
      if (ZanServicesStepAborted(world->services) || last >= count) break;
      first = last;
    }
  }
  if (world->autoSleep) {
    ZandWorldSleepStillGroups(output);
    mark = Ky::KyTimer::currentTimestamp();
  }
  world->lastBatch = 0;
  world->rowsSolvedOnCaller = rowsSolvedOnCaller(world);
  scratch.stepped = !ZanServicesStepAborted(world->services);
  scratch.steppedLinks = world->linkVersion;
  scratch.steppedActive = world->activeVersion;
}

extern "C" void ZandsStep(ZandWorld* world, double h) {
  int64_t mark = Ky::KyTimer::currentTimestamp();
  ZandsStepTimed(world, h, mark);
}
