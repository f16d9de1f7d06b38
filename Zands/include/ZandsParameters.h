#pragma once
// The settings with which one partition is solved: an image of its solver group's settings
// (KySolverParameters), plus the frame's memory pool and solver objects.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"

class ZanMemoryPool;
struct ZandsSolverSet;

// The registry id of the direct solver ("std_constraint_solver"), which also solves for an id
// without a solver.
constexpr uint32_t kZandsDirectSolverId = 0;
// The registry id of the hybrid solver ("HybridDirectIterativeConstraintSolver").
constexpr uint32_t kZandsHybridSolverId = 2;

// The part of the settings every LCP function receives.
struct ZandsLCPSolverParameters {
  int32_t lcpFunctionIndex = 0;  // into the LCP function table of the frame's solver set
  int32_t stdSolverMaxIteration = 35;
  uint32_t stdSolverMaxBlockPivotingIterations = 20;
  double stdSolverTolerance = 0.001;
  double reserved2 = 1.01;
  int32_t cycleDetection = 1;  // nonzero: the pivoting solver hashes its index sets
  int32_t scaleBoxMaxIteration = 1;
  double scaleBoxTolerance = static_cast<double>(1.0e-4f);
  int32_t reserved3 = 0;
  int64_t reserved4 = 0;
  int32_t iterativeSolverMaxIteration = 20;
  double iterativeSolverTolerance = static_cast<double>(0.001f);
  // Keep lambda and indexSet from the previous step; the direct solver keeps indexSet regardless.
  uint8_t warmStarting = 0;
  // The frame's words: they survive the refresh from the solver group.
  void* poolBlock = nullptr;
  ZanMemoryPool* memoryPool = nullptr;
  uint64_t poolBlockSize = 0;
  uint64_t poolOverflow = 0;  // bytes spilled to the heap in the last step
  uint32_t constraintSolver = 0;  // registry id
  ZandsSolverSet* solverSet = nullptr;
  uint8_t scaleBoxFriction = 1;
};

struct ZandsParameters {
  double timeStep = -1.0;
  int32_t maxCouplingIterations = 5;
  int32_t reserved1 = 0;
  ZandsLCPSolverParameters lcp;
};

static_assert(sizeof(ZandsLCPSolverParameters) == 144, "LCP parameter layout");
static_assert(sizeof(ZandsParameters) == 160, "solver parameter layout");
static_assert(offsetof(ZandsParameters, lcp) == 16, "the LCP parameters start at the function index");

// The defaults, with no pool and no solver set.
KY_CORE_C_API void ZandsParametersInit(ZandsParameters* parameters);
