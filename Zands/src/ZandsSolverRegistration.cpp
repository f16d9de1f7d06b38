// The engine's three constraint-solver factories, registered by name while KyCore loads. The
// registry gives "std_constraint_solver" id 0, "itr_constraint_solver" id 1 and the hybrid id 2,
// whatever order these run in.
#include "Ky/frame/KyConstraintSolverFactory.h"
#include "ZandsHybridSolver.h"
#include "ZandsIterativeSolver.h"
#include "ZandsStdSolver.h"

namespace {

Ky::KyConstraintSolverFactoryImpl<std_constraint_solver> gStdSolverFactory("std_constraint_solver");
Ky::KyConstraintSolverFactoryImpl<itr_constraint_solver> gIterativeSolverFactory("itr_constraint_solver");
Ky::KyConstraintSolverFactoryImpl<HybridDirectIterativeConstraintSolver> gHybridSolverFactory(
    "HybridDirectIterativeConstraintSolver");

}  // namespace
