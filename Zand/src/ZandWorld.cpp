#include "ZandWorld.h"

#include <new>

#include "Ky/KySolverParameters.h"
#include "KyPlatform/KyMemory.h"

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
