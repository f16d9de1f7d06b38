#pragma once
// The dynamics world that every universe owns: its bodies and constraint records in intrusive
// lists, the record pools they come from, the partition arrays of the step, the partition
// coupling object of the solver, the default solver parameters and one KySolverParameters record
// per solver group, and the timing of the last step.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZanPool.h"
#include "ZandPartitionOutput.h"
#include "ZandStepConstants.h"
#include "ZandsParameters.h"

struct ZandBody;
struct ZandBaseConstraint;
struct ZandConstraintList;
struct ZandPartitionItem;
struct ZandStepScratch;
struct ZanServices;
class ZandsConstraintFrames;

namespace Ky {
class KySolverParameters;
class KyUniverse;
}  // namespace Ky

// A function called after partitioning in each step.
struct ZandPostPartitionHook {
  void (*function)(ZandWorld* world);
  ZandPostPartitionHook* next;
};

// Pass modes of the step.
enum : int32_t {
  kZandPartitionSplittingAutomatic = 0,
  kZandPartitionSplittingOnePass = 1,
  kZandPartitionSplittingByCoupledGroup = 2,
};

struct ZandWorld {
  ZandBody* bodies;  // every body, through the bodies' world links
  ZandBaseConstraint* constraints;  // linked records
  ZandConstraintList* kinematicUpdateList;
  ZandBody* activeBodies;  // awake uncontrolled bodies
  ZandPostPartitionHook* postPartitionHooks;
  int32_t bodyCapacity;
  int32_t bodyCount;
  int32_t activeBodyCount;
  int32_t constraintCapacity;
  int32_t linkedConstraintCount;
  int32_t constraintRecordCount;  // counted into the world and not yet destroyed
  ZanPool constraintPool;  // "world constraintPool"
  ZanPool nodePool;  // "world cNodePool"
  ZandsConstraintFrames* coupling;
  int32_t couplingMethod;  // -1 before the defaults; 0 point force, 1 Schur complement
  ZandPartitionItem* partitionItems;
  int32_t partitionItemCapacity;
  int32_t lastBatch;
  int32_t partitionSplitting;
  // The last step solved partitions in lanes, a frame per thread: a partition's rows did not
  // outlast the next one solved on its thread.
  int32_t partitionRowsShared;
  // The first partition of the last step's order held most of its rows: a pass runs it on the
  // calling thread (alone, or in the caller's home share), which then reads the records the next
  // narrow phase writes.
  int32_t rowsSolvedOnCaller;
  ZandPartitionOutput partitionOutput;
  double timeStep;
  double gravity[3];
  // The parameter block of partitions that use no solver group, mirrored from group 0: the
  // fields of a KySolverParameters after its header, in the same order.
  ZandsParameters defaultSolverParameters;
  ZandStepConstants defaultStepConstants;
  int32_t crossGroupingOn;
  int32_t autoSleep;
  int32_t partitionerMaxSecondarySize;
  int32_t schurCoupling;
  ZandPartitionBuilder partitionBuilder;
  ZandPartitionCallback partitionCallback;  // null turns the partition sleep test off
  int32_t crossGroupingDepth;
  int32_t bodyTimeStepLimits;
  int32_t capacitiesDirty;
  ZanPool groupingsPool;  // "Groupings Pool": KySolverParameters records, 10 in the first block
  Ky::KySolverParameters** solverGroups;  // indexed by solver group number
  int32_t solverGroupCount;
  int32_t solverGroupCapacity;
  int32_t maxSimultaneousSolverCount;
  // Milliseconds of the last step.
  double preparationTime;
  double partitioningTime;
  double orderingTime;
  double preProcessTime;
  double solveTime;
  double postProcessTime;
  uint8_t lcpPivotCounting;
  Ky::KyUniverse* owner;
  ZandStepScratch* stepScratch;  // the step's reusable work units and lists; made on first step
  uint64_t linkVersion;  // grows whenever a body or constraint joins or leaves the world's lists
  uint64_t activeVersion;  // grows whenever a body joins or leaves the active list
  // The engine's thread pool, step flag and step checks, handed down by the universe; null: the
  // library's default (ZanServices.h).
  const ZanServices* services;
};

// The threshold of the step's batching, 128 at load.
KY_CORE_C_API int32_t gZandWorldOnePassPartitionSizeTreshold;
// The lanes of a pass that may take partitions: bit k for lane k, every lane when 0 (at load).
// Lanes left out return at once; tests use it to pin which lanes carry the work.
KY_CORE_C_API uint32_t gZandWorldLaneMask;

// Null when the world cannot be allocated.
KY_CORE_C_API ZandWorld* ZandWorldCreate(void);
KY_CORE_C_API void ZandWorldSetDefaults(ZandWorld* world);
// Bodies and records are not freed: they belong to their pools and owners.
KY_CORE_C_API void ZandWorldDestroy(ZandWorld* world);
// Wakes every uncontrolled sleeping body.
KY_CORE_C_API void ZandWorldSetGravity(ZandWorld* world, double x, double y, double z);
// Wakes the uncontrolled sleeping bodies whose merge root is in solver group `group`: a change
// to that group's constraint constants moves their rest. Group 0's settings are also the default
// block's, which solves the bodies of no group, and every body while cross grouping is off. The
// bodies whose coupling group it is are woken too.
KY_CORE_C_API void ZandWorldWakeSolverGroup(ZandWorld* world, int32_t group);
KY_CORE_C_API void ZandWorldInsertBody(ZandWorld* world, ZandBody* body);
// The world the body was in; null, with nothing changed, for a body in no world.
KY_CORE_C_API ZandWorld* ZandWorldRemoveBody(ZandBody* body);
KY_CORE_C_API void ZandWorldUpdateCapacities(ZandWorld* world);
// Appends a solver group made from the default block. Null, with nothing changed, when memory
// cannot be had.
KY_CORE_C_API Ky::KySolverParameters* ZandWorldAddSolverGroup(ZandWorld* world);
// Hands the world and its coupling the engine's services (null: the library's default).
KY_CORE_C_API void ZandWorldSetServices(ZandWorld* world, const ZanServices* services);
// Replaces the coupling object when the method changes; methods without a coupling leave none.
KY_CORE_C_API void ZandWorldSetPartitionCouplingMethod(ZandWorld* world, int32_t method);
// The derived step constants of the default block and of every solver group for the world's h.
KY_CORE_C_API void ZandWorldComputeStepConstants(ZandWorld* world);
// What a persisting record's rows take from the last step under solver parameters p
// (kZandWarmStart* bits): forces and states when the host warm starts, states alone under the
// direct solver, nothing otherwise.
KY_CORE_C_API uint8_t ZandWarmStartOf(const ZandsParameters* p);
KY_CORE_C_API void ZandWorldSetZandWorldOnePassPartitionSizeTreshold(int32_t n);
// The strength of the world's solver group `group`: 0 for -1 and numbers the world does not have.
int32_t ZandWorldGroupStrength(const ZandWorld* world, int32_t group);
// The strength of the group of a body's root.
int32_t ZandWorldBodyStrength(const ZandWorld* world, const ZandBody* body);
// The group whose settings solve the records between bodies of group `group` and other groups'
// (the universe's global coupling group, else the group's secondary group); -1 for none.
int32_t ZandWorldCouplingGroup(const ZandWorld* world, int32_t group);
// The compliance that solves partitions of group `group`: the group's, or the default block's for
// no group and while cross grouping is off.
const ZandStepConstants& ZandWorldGroupConstants(const ZandWorld* world, int32_t group);
// The coupling group of group `group` (-1: of the bodies of no group) changes from `before` to
// `after`: when their compliance differs, its sleeping bodies are woken, since their rest moves.
void ZandWorldWakeCouplingChange(ZandWorld* world, int32_t group, int32_t before, int32_t after);
