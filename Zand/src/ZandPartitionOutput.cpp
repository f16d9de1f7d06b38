/*
 * Grows and frees the arrays behind the partitioning result. They form three groups, sized by
 * partitions, constraints and bodies, and a group's capacity is raised only once all of its arrays
 * have grown, so it does not exceed what the shortest one holds. Reserving does not shrink
 * anything; destroying also zeroes the capacities and counts. Both take the allocator from the
 * argument, else the one kept in the output, else the global one.
 */
#include "ZandPartitionOutput.h"

#include <type_traits>

namespace {

// Grows every array of a group to `count` elements; false, with the arrays that did grow kept,
// when one cannot.
template <typename... Arrays>
bool growAll(ZanMemoryAPIType* memory, int32_t count, Arrays**... arrays) {
  bool ok = true;
  // The fold below calls this from left to right, and after the first failure the remaining arrays
  // are skipped.
  auto grow = [&](auto** array) {
    using Element = std::remove_pointer_t<std::remove_reference_t<decltype(*array)>>;
    if (!ok) return;
    // The result goes to a local first, so a failed resize does not overwrite the pointer to the
    // old array.
    void* grown = memory->resize(*array, static_cast<uint64_t>(count) * sizeof(Element));
    if (!grown) {
      ok = false;
      return;
    }
    *array = static_cast<Element*>(grown);
  };
  (grow(arrays), ...);
  return ok;
}

// Clearing the pointer lets a second destroy pass over the array.
template <typename T>
void release(ZanMemoryAPIType* memory, T*& array) {
  if (array) memory->destroy(array);
  array = nullptr;
}

}  // namespace

// Failure is not reported: the group's capacity simply stays as it was, so a caller has to compare
// capacities, and a later call with the same count tries the whole group again.
extern "C" void ZandPartitionOutputReserve(ZandPartitionOutput* output, int32_t partitions, int32_t bodies,
                                           int32_t constraints, ZanMemoryAPIType* memory) {
  if (memory) output->memory = memory;
  ZanMemoryAPIType* m = output->memory ? output->memory : &ZanMemoryAPI;
  if (partitions > output->partitionCapacity &&
      growAll(m, partitions, &output->constraintStart, &output->constraintCount, &output->rowCount, &output->order,
              &output->coupledGroup, &output->couplingRecordCount, &output->bodyStart, &output->secondary,
              &output->bodyCount, &output->moving, &output->couplingIterations, &output->integrationMode,
              &output->solved, &output->noAddedMass, &output->groupScratch))
    output->partitionCapacity = partitions;
  if (constraints > output->constraintCapacity &&
      growAll(m, constraints, &output->constraints, &output->couplingConstraints))
    output->constraintCapacity = constraints;
  // The division test must run before the multiplication below, since it keeps the slot count
  // within int32_t. A count above that limit leaves the body group untouched.
  if (bodies > output->bodyCapacity &&
      bodies <= 0x7fffffff / kZandBodyIndexSlots &&
      growAll(m, bodies, &output->bodies, &output->solverBodies, &output->seedQueue, &output->floodStack,
              &output->sortScratch) &&
      growAll(m, bodies * kZandBodyIndexSlots, &output->bodyIndexTable))
    output->bodyCapacity = bodies;
}

extern "C" void ZandPartitionOutputDestroy(ZandPartitionOutput* output, ZanMemoryAPIType* memory) {
  ZanMemoryAPIType* m = memory ? memory : (output->memory ? output->memory : &ZanMemoryAPI);
  ZandPartitionFloodScratchDestroy(output);
  release(m, output->constraints);
  release(m, output->couplingConstraints);
  release(m, output->constraintStart);
  release(m, output->constraintCount);
  release(m, output->rowCount);
  release(m, output->order);
  release(m, output->coupledGroup);
  release(m, output->couplingRecordCount);
  release(m, output->bodies);
  release(m, output->solverBodies);
  release(m, output->bodyIndexTable);
  release(m, output->bodyStart);
  release(m, output->secondary);
  release(m, output->bodyCount);
  release(m, output->moving);
  release(m, output->couplingIterations);
  release(m, output->integrationMode);
  release(m, output->solved);
  release(m, output->noAddedMass);
  release(m, output->seedQueue);
  release(m, output->floodStack);
  release(m, output->sortScratch);
  release(m, output->groupScratch);
  // With zero capacities the next reserve grows each group afresh. The remembered allocator is
  // kept.
  output->partitionCapacity = 0;
  output->bodyCapacity = 0;
  output->constraintCapacity = 0;
  output->partitionCount = 0;
  output->placedBodies = 0;
  output->placedConstraints = 0;
  output->couplingCount = 0;
  output->seedCount = 0;
}
