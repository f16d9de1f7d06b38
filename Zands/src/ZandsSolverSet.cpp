/*
 * Owns the constraint solvers and LCP functions a stepper can choose from, and the lifetime of the
 * set and memory pool hung on the parameters. The constructor fills the solver slots from the
 * registry, and the lookup turns the parameters' ids into a solver and a function. Create and
 * destroy must be paired, since the set's destructor does not free the solvers.
 */
#include "ZandsSolverSet.h"

#include <new>

#include "Ky/frame/KyConstraintSolverRegistry.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZanMemoryPool.h"
#include "lcp_cycle_detect.h"

ZandsSolverSet::ZandsSolverSet() : lcpFunctions{cycle_detect_lcp_solver, nullptr, nullptr}, solvers{} {
  directMatrix.kept_structure = &directRows;
  Ky::KyConstraintSolverRegistry& registry = Ky::KyConstraintSolverRegistry::instance();
  // A copy: creating solvers must not disturb the walk.
  const Ky::KyConstraintSolverRegistry::FactorySet factories = registry.getFactories();
  try {
    for (Ky::KyConstraintSolverFactory* factory : factories) {
      // The registry id is the slot, not the position in the walk, so the order of the factories
      // does not matter.
      const unsigned int id = registry.getId(factory->getName());
      if (id >= kZandsSolverSlotCount) {
        Ky::LogDebug("ZandsSolverSet: No slot for the constraint solver \"%s\" of id %u.\n",
                     factory->getName().c_str(), id);
        continue;
      }
      solvers[id] = factory->create();
    }
  } catch (...) {
    // A constructor that throws gets no destructor call, so the solvers created so far are deleted
    // here. Slots not yet reached are null, and deleting null does nothing.
    for (constraint_solver*& solver : solvers) {
      delete solver;
      solver = nullptr;
    }
    throw;
  }
}

ZandsSolverSet::~ZandsSolverSet() = default;

extern "C" {

void ZandsSolverSetLookup(const ZandsSolverSet* set, const ZandsParameters* parameters, constraint_solver** solver,
                          ZandsLCPFunction* lcpFunction) {
  const uint32_t id = parameters->lcp.constraintSolver;
  // An id out of range or an empty slot falls back to slot 0. The result is still null if that
  // slot is empty too.
  if (id < kZandsSolverSlotCount && set->solvers[id]) {
    *solver = set->solvers[id];
  } else {
    Ky::LogDebug("ZandsSolverSetLookup: No constraint solver of id %u, solving with solver 0.\n", id);
    *solver = set->solvers[0];
  }
  const int32_t index = parameters->lcp.lcpFunctionIndex;
  // With the table as constructed, index 1 finds null and index -1 fails the range test, so both
  // end at cycle_detect_lcp_solver in entry 0.
  if (index >= 0 && index < kZandsLCPFunctionCount && set->lcpFunctions[index]) {
    *lcpFunction = set->lcpFunctions[index];
  } else {
    *lcpFunction = set->lcpFunctions[0];
  }
}

void ZandsStepperDataCreate(ZandsParameters* parameters) {
  // Both pointers are cleared first, so one whose allocation fails stays null, and destroy then
  // skips it.
  parameters->lcp.solverSet = nullptr;
  parameters->lcp.memoryPool = nullptr;
  if (void* set = ZanMemoryAPI.create(sizeof(ZandsSolverSet))) {
    try {
      parameters->lcp.solverSet = new (set) ZandsSolverSet();
    } catch (const std::bad_alloc&) {
      ZanMemoryAPI.destroy(set);
    }
  }
  if (void* pool = ZanMemoryAPI.create(sizeof(ZanMemoryPool))) {
    try {
      parameters->lcp.memoryPool = new (pool) ZanMemoryPool();
    } catch (const std::bad_alloc&) {
      ZanMemoryAPI.destroy(pool);
    }
  }
}

void ZandsStepperDataDestroy(ZandsParameters* parameters) {
  if (ZandsSolverSet* set = parameters->lcp.solverSet) {
    for (constraint_solver*& solver : set->solvers) {
      delete solver;
      solver = nullptr;
    }
    set->directMatrix.destroy();
    set->~ZandsSolverSet();
    ZanMemoryAPI.destroy(set);
    parameters->lcp.solverSet = nullptr;
  }
  // The pool goes after the set because StableStepper::setup points the matrix's memory_handler at
  // it, and directMatrix.destroy runs above.
  if (ZanMemoryPool* pool = parameters->lcp.memoryPool) {
    pool->~ZanMemoryPool();
    ZanMemoryAPI.destroy(pool);
    parameters->lcp.memoryPool = nullptr;
  }
}

}  // extern "C"
