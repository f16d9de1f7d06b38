#pragma once
// The solver objects of one partition frame: the LCP function table, one object of every
// registered constraint solver (by registry id), the direct system matrix and the stable stepper.
#include <atomic>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandsConstraintSolver.h"
#include "ZandsParameters.h"
#include "ZandsStableStepper.h"
#include "bvbCholRRT.h"

constexpr int32_t kZandsLCPFunctionCount = 3;
constexpr uint32_t kZandsSolverSlotCount = 20;

struct KY_CORE_API ZandsSolverSet {
  // Fills the slot of every registered factory whose id is below 20 with a new solver of it; a
  // factory with a larger id gets no slot (and no solver), with a DEBUG line.
  ZandsSolverSet();
  // The solvers in the slots belong to the set: ZandsStepperDataDestroy deletes them.
  ZandsSolverSet(const ZandsSolverSet&) = delete;
  ZandsSolverSet& operator=(const ZandsSolverSet&) = delete;
  ~ZandsSolverSet();

  ZandsLCPFunction lcpFunctions[kZandsLCPFunctionCount];  // [0] cycle_detect_lcp_solver
  constraint_solver* solvers[kZandsSolverSlotCount];       // indexed by registry id
  bvbCholRRT directMatrix;
  // The row orders and envelopes of the direct matrix's fills and of the matrices a solve filled
  // without its rows held at zero: a partition whose rows keep one of a few structures (a pile at
  // rest) finds each once.
  bvbRowStructure directRows;
  bvbRowStructure reducedRows;
  StableStepper stepper;
  // The pool the frame's large factors may spread over (null: each on its own thread).
  KyPlatform::ThreadPool* factorPool = nullptr;
  // Set once the direct solver's pivoting failed: the world's flag, shared by its frames, so that
  // the failure is logged once per world (a set of its own until a world adopts it).
  std::atomic<uint8_t>* fallbackLogged = &ownFallbackLogged;
  std::atomic<uint8_t> ownFallbackLogged{0};
};

// The solver and LCP function a partition's parameters name. An id without a solver (out of range
// or an empty slot) is solved by slot 0, with a DEBUG line naming it; an LCP function index outside
// the table or naming an empty entry uses entry 0.
KY_CORE_C_API void ZandsSolverSetLookup(const ZandsSolverSet* set, const ZandsParameters* parameters,
                                        constraint_solver** solver, ZandsLCPFunction* lcpFunction);

// A solver set and a memory pool through the memory table, stored in the parameters' solver-set
// and memory-pool fields; a failed allocation leaves that field null.
KY_CORE_C_API void ZandsStepperDataCreate(ZandsParameters* parameters);
// Deletes the set's solvers, ends its direct matrix and frees it, then the pool; both fields null.
KY_CORE_C_API void ZandsStepperDataDestroy(ZandsParameters* parameters);
