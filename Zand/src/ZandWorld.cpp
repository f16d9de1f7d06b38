#include "ZandWorld.h"

#include <new>

#include "Ky/universe/KySolverParameters.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandWorldStep.h"
#include "ZandsConstraintFrames.h"
#include "ZandsSolverSet.h"

int32_t gZandWorldOnePassPartitionSizeTreshold = 128;
uint32_t gZandWorldLaneMask = 0;

namespace {

// Constraint records (a contact's 4.7 kB) and body-list nodes are written whole when made: a
// pile's first step makes some 1,600 contacts, whose pages are mapped this much at a time in one
// call rather than faulted in a page at a time.
constexpr int32_t kRecordMapAhead = 256 * 1024;
// Records in the first block of the constraint pool (six nodes each in the node pool's): a body
// resting on another makes a contact or more in its first step, and a block of one would grow
// twice in it. Only reserved: its pages are mapped as records are made.
constexpr int32_t kFirstRecordBlock = 8;

void deleteCoupling(ZandWorld* world) {
  ZandsConstraintFramesDelete(world->coupling);
  world->coupling = nullptr;
}

// The derived values follow from the step and the inputs alone: a change of an input clears the
// step (the parameters' setters do), so an unchanged step finds them current.
// The default compliance and the damping factor the defaults are critical for: a row's error
// relaxes over about six steps whatever the step (at 1/60 s, 833,333,333.3 and 6e-9).
constexpr double kDefaultCompliance = 1e-10;
constexpr double kCriticalFactor = 5.0;

void computeStepConstants(ZandStepConstants& c, double h) {
  if (c.timeStep == h && h != 0.0) return;
  c.timeStep = h;
  if (h > 0.0) {
    const uint8_t d = c.stepDefaults;
    if (d & kZandStepDefaultLinearDamping) c.linearDamping = kCriticalFactor * h / kDefaultCompliance;
    if (d & kZandStepDefaultAngularDamping) c.angularDamping = kCriticalFactor * h / kDefaultCompliance;
    if (d & kZandStepDefaultLinearLoss) c.linearKineticLoss = kDefaultCompliance / h;
    if (d & kZandStepDefaultAngularLoss) c.angularKineticLoss = kDefaultCompliance / h;
  }
  c.invTimeStep = 1.0 / h;
  c.invTimeStep2 = 1.0 / (h * h);
  c.linearDampingFactor = 1.0 / (c.linearCompliance * c.linearDamping / h + 1.0);
  c.linearComplianceFactor = c.linearCompliance * c.linearDampingFactor / (h * h);
  c.angularDampingFactor = 1.0 / (c.angularCompliance * c.angularDamping / h + 1.0);
  c.angularComplianceFactor = c.angularCompliance * c.angularDampingFactor / (h * h);
  c.linearLossFactor = c.linearKineticLoss / h;
  c.angularLossFactor = c.angularKineticLoss / h;
}

}  // namespace

extern "C" ZandWorld* ZandWorldCreate(void) {
  void* memory = ZanMemoryAPI.createZeroed(sizeof(ZandWorld));
  if (!memory) return nullptr;
  ZandWorld* world = new (memory) ZandWorld();
  world->bodyCapacity = 1;
  world->constraintCapacity = 1;
  world->kinematicUpdateList = static_cast<ZandConstraintList*>(ZanMemoryAPI.createZeroed(sizeof(ZandConstraintList)));
  if (world->kinematicUpdateList) {
    world->kinematicUpdateList->items =
        static_cast<ZandBaseConstraint**>(ZanMemoryAPI.create(128 * sizeof(ZandBaseConstraint*)));
    if (world->kinematicUpdateList->items) world->kinematicUpdateList->capacity = 128;
  }
  ZanPoolInit(&world->constraintPool, kFirstRecordBlock, gZandConstraintUnionSize, 0, 2.0f, 16);
  world->constraintPool.name = "world constraintPool";
  world->constraintPool.map_ahead = kRecordMapAhead;
  ZanPoolInit(&world->nodePool, 6 * kFirstRecordBlock, static_cast<int32_t>(sizeof(ZandConstraintNode)), 0,
              2.0f, 0);
  world->nodePool.name = "world cNodePool";
  world->nodePool.map_ahead = kRecordMapAhead;
  world->couplingMethod = -1;
  ZandPartitionOutputReserve(&world->partitionOutput, 10, 1, 1, &ZanMemoryAPI);
  world->timeStep = 1.0 / 60.0;
  ZandWorldSetDefaults(world);
  ZanPoolInit(&world->groupingsPool, 10, static_cast<int32_t>(sizeof(Ky::KySolverParameters)), 0, 2.0f, 0);
  world->groupingsPool.name = "Groupings Pool";
  world->solverGroups = nullptr;
  world->solverGroupCount = 0;
  world->solverGroupCapacity = 0;
  world->maxSimultaneousSolverCount = 0x7fffffff;
  return world;
}

extern "C" void ZandWorldSetDefaults(ZandWorld* world) {
  world->bodyTimeStepLimits = 0;
  world->gravity[0] = world->gravity[1] = world->gravity[2] = 0.0;
  world->partitionSplitting = kZandPartitionSplittingOnePass;
  world->partitionBuilder = ZandPartitionBuild;
  world->partitionCallback = ZandPartitionTrySleep;
  world->crossGroupingOn = 1;
  world->autoSleep = 1;
  world->crossGroupingDepth = 0;
  world->partitionerMaxSecondarySize = 10;
  world->schurCoupling = 0;
  if (world->couplingMethod != 0) {
    world->couplingMethod = 0;
    deleteCoupling(world);
    world->coupling = ZandsConstraintFramesCreate(&ZanMemoryAPI, 0);
    if (world->coupling) world->coupling->services = world->services;
  }
  // The default block holds no solver objects: every frame owns its own.
  ZandsParametersInit(&world->defaultSolverParameters);
  world->defaultStepConstants = ZandStepConstants();
}

extern "C" void ZandWorldDestroy(ZandWorld* world) {
  if (!world) return;
  ZandWorldStepScratchDestroy(world);
  ZandPartitionOutputDestroy(&world->partitionOutput, &ZanMemoryAPI);
  deleteCoupling(world);
  if (world->kinematicUpdateList) {
    if (world->kinematicUpdateList->items) ZanMemoryAPI.destroy(world->kinematicUpdateList->items);
    ZanMemoryAPI.destroy(world->kinematicUpdateList);
    world->kinematicUpdateList = nullptr;
  }
  // Solver-set pointers are null in these blocks; destroying them is a no-op kept for safety.
  ZandsStepperDataDestroy(&world->defaultSolverParameters);
  for (int32_t i = 0; i < world->solverGroupCount; ++i) {
    if (world->solverGroups[i]) ZandsStepperDataDestroy(&world->solverGroups[i]->_getSolverBlock());
  }
  ZanPoolRelease(&world->constraintPool);
  ZanPoolRelease(&world->nodePool);
  ZanPoolRelease(&world->groupingsPool);
  if (world->solverGroups) ZanMemoryAPI.destroy(world->solverGroups);
  if (world->partitionItems) ZanMemoryAPI.destroy(world->partitionItems);
  world->~ZandWorld();
  ZanMemoryAPI.destroy(world);
}

extern "C" void ZandWorldSetGravity(ZandWorld* world, double x, double y, double z) {
  const bool changed = world->gravity[0] != x || world->gravity[1] != y || world->gravity[2] != z;
  world->gravity[0] = x;
  world->gravity[1] = y;
  world->gravity[2] = z;
  // An awake body held still so far restarts its count too: else one about to sleep would sleep
  // at the next step, before the new gravity has moved it, and hang in the air.
  for (ZandBody* body = world->bodies; body; body = body->next) {
    if (body->controlFlags == 0 && (body->stillCounter == -1 || changed)) ZandBodyWake(body, 1);
  }
}

int32_t ZandWorldCouplingGroup(const ZandWorld* world, int32_t group) {
  const int32_t global = world->owner ? world->owner->getGlobalCouplingSolverGroup() : -1;
  if (global >= 0) return global;
  if (group < 0 || group >= world->solverGroupCount || !world->solverGroups[group]) return -1;
  return world->solverGroups[group]->getSecondarySolverGroup();
}

const ZandStepConstants& ZandWorldGroupConstants(const ZandWorld* world, int32_t group) {
  if (group >= 0 && group < world->solverGroupCount && world->crossGroupingOn && world->solverGroups[group])
    return world->solverGroups[group]->_getStepConstants();
  return world->defaultStepConstants;
}

void ZandWorldWakeCouplingChange(ZandWorld* world, int32_t group, int32_t before, int32_t after) {
  if (ZandStepConstantsSameCompliance(ZandWorldGroupConstants(world, before), ZandWorldGroupConstants(world, after)))
    return;
  for (ZandBody* body = world->bodies; body; body = body->next) {
    const ZandBody* root = body->rootBody ? body->rootBody : body;
    const int32_t own = root->solver.solverGroup;
    const bool ofNoGroup = own < 0 || own >= world->solverGroupCount;
    const bool affected = group < 0 ? ofNoGroup : own == group;
    if (body->controlFlags == 0 && body->stillCounter == -1 && affected) ZandBodyWake(body, 1);
  }
}

extern "C" void ZandWorldWakeSolverGroup(ZandWorld* world, int32_t group) {
  for (ZandBody* body = world->bodies; body; body = body->next) {
    const ZandBody* root = body->rootBody ? body->rootBody : body;
    const int32_t own = root->solver.solverGroup;
    // Its records to other groups' bodies are solved with the settings of its coupling group.
    const int32_t coupling = ZandWorldCouplingGroup(world, own);
    const int32_t count = world->solverGroupCount;
    const bool byDefaults = !world->crossGroupingOn || own < 0 || own >= count || coupling < 0 || coupling >= count;
    const bool affected = own == group || coupling == group || (group == 0 && byDefaults);
    if (body->controlFlags == 0 && body->stillCounter == -1 && affected) ZandBodyWake(body, 1);
  }
}

extern "C" void ZandWorldInsertBody(ZandWorld* world, ZandBody* body) {
  if (body->world == world) {
    Ky::LogDebug("ZandWorldInsertBody: Body already in world.\n");
    return;
  }
  if (body->world) {
    Ky::LogDebug("ZandWorldInsertBody: Body already in a different world.\n");
    return;
  }
  body->next = world->bodies;
  if (world->bodies) world->bodies->previousLink = &body->next;
  world->bodies = body;
  body->previousLink = &world->bodies;
  body->world = world;
  ++world->bodyCount;
  ++world->linkVersion;
  ++world->capacitiesDirty;
  if (body->stillCounter != -1 && body->controlFlags == 0) {
    // Awake outside a world: enter the active list the way a sleeping body wakes.
    body->stillCounter = -1;
    ZandBodyWake(body, 1);
  }
}

extern "C" ZandWorld* ZandWorldRemoveBody(ZandBody* body) {
  ZandWorld* world = body->world;
  if (!world) return nullptr;
  if (body->previousLink) {
    *body->previousLink = body->next;
    if (body->next) body->next->previousLink = body->previousLink;
  }
  body->next = nullptr;
  body->previousLink = nullptr;
  if (body->stillCounter != -1) ZandBodySleep(body, 1);
  --world->bodyCount;
  ++world->linkVersion;
  body->world = nullptr;
  return world;
}

extern "C" void ZandWorldUpdateCapacities(ZandWorld* world) {
  if (!world->capacitiesDirty) return;
  bool grew = false;
  if (world->bodyCount > world->bodyCapacity) {
    world->bodyCapacity = world->bodyCount;
    grew = true;
  }
  // Records can be linked without having been counted in: size for the larger of the two.
  const int32_t constraints = world->constraintRecordCount > world->linkedConstraintCount
                                  ? world->constraintRecordCount
                                  : world->linkedConstraintCount;
  if (constraints > world->constraintCapacity) {
    world->constraintCapacity = constraints;
    grew = true;
  }
  if (grew)
    ZandPartitionOutputReserve(&world->partitionOutput, 10, world->bodyCapacity, world->constraintCapacity, nullptr);
  world->capacitiesDirty = 0;
}

extern "C" Ky::KySolverParameters* ZandWorldAddSolverGroup(ZandWorld* world) {
  const int32_t count = world->solverGroupCount;
  if (!world->solverGroups || world->solverGroupCapacity == count + 1) {
    const int32_t capacity = 2 * count > 10 ? 2 * count : 10;
    void* grown = ZanMemoryAPI.resize(world->solverGroups, static_cast<uint64_t>(capacity) * sizeof(void*));
    if (!grown) return nullptr;
    world->solverGroups = static_cast<Ky::KySolverParameters**>(grown);
    world->solverGroupCapacity = capacity;
  }
  void* slot = ZanPoolAlloc(&world->groupingsPool);
  if (!slot) return nullptr;
  Ky::KySolverParameters* group = new (slot) Ky::KySolverParameters(world, count);
  world->solverGroups[count] = group;
  world->solverGroupCount = count + 1;
  return group;
}

extern "C" void ZandWorldSetPartitionCouplingMethod(ZandWorld* world, int32_t method) {
  if (world->couplingMethod == method) return;
  world->couplingMethod = method;
  world->schurCoupling = method == 1 ? 1 : 0;
  deleteCoupling(world);
  world->coupling = ZandsConstraintFramesCreate(&ZanMemoryAPI, method);
  if (world->coupling) world->coupling->services = world->services;
}

extern "C" void ZandWorldSetServices(ZandWorld* world, const ZanServices* services) {
  world->services = services;
  if (world->coupling) world->coupling->services = services;
}

extern "C" void ZandWorldComputeStepConstants(ZandWorld* world) {
  const double h = world->timeStep;
  computeStepConstants(world->defaultStepConstants, h);
  for (int32_t i = 0; i < world->solverGroupCount; ++i) {
    computeStepConstants(world->solverGroups[i]->_getStepConstants(), h);
  }
}

extern "C" void ZandWorldSetZandWorldOnePassPartitionSizeTreshold(int32_t n) {
  gZandWorldOnePassPartitionSizeTreshold = n;
}

int32_t ZandWorldGroupStrength(const ZandWorld* world, int32_t group) {
  if (!world || group < 0 || group >= world->solverGroupCount || !world->solverGroups[group]) return 0;
  return world->solverGroups[group]->getStrength();
}

int32_t ZandWorldBodyStrength(const ZandWorld* world, const ZandBody* body) {
  const ZandBody* root = body->rootBody ? body->rootBody : body;
  return ZandWorldGroupStrength(world, root->solver.solverGroup);
}
