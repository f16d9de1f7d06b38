/*
 * Holds the data of one constraint problem for a solver to work on, and reports the solver's
 * destruction to the factory found for it.
 */
#include "ZandsConstraintSolver.h"

#include "Ky/frame/KyConstraintSolverFactory.h"

// Derived parts are already destroyed here, so the factory gets a pointer whose virtual calls
// reach no override below this class; without a factory, nothing is reported.
constraint_solver::~constraint_solver() {
  if (Ky::KyConstraintSolverFactory* factory = Ky::KyConstraintSolverFactory::findFactoryCreatorOf(this)) {
    factory->onConstraintSolverDestroyed(this);
  }
}

void constraint_solver::setup(int32_t rowCount, LCPMatrix* matrix, ZandsConstraints* constraints,
                              ZandsParameters* parameters, ZandsLCPFunction lcpFunction, ZandsBody** bodies,
                              int32_t bodyCount, void* userData) {
  set_problem_data(rowCount, matrix, constraints, parameters, lcpFunction, bodies, bodyCount, userData);
}

// Stores the pointers unchecked and copies nothing behind them; a later call replaces all eight
// values.
void constraint_solver::set_problem_data(int32_t rowCount, LCPMatrix* matrix, ZandsConstraints* constraints,
                                         ZandsParameters* parameters, ZandsLCPFunction lcpFunction,
                                         ZandsBody** bodies, int32_t bodyCount, void* userData) {
  m_rowCount = rowCount;
  m_matrix = matrix;
  m_constraints = constraints;
  m_parameters = parameters;
  m_lcpFunction = lcpFunction;
  m_bodies = bodies;
  m_bodyCount = bodyCount;
  m_userData = userData;
}
