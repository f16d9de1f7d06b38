#pragma once
// The README's chain and loop settings for the iterative solver, for joints carrying a weight W
// (N): warm started, 50 sweeps, joints that give about 0.3 mm under W, their error relaxed over
// 0.03 s.
#include "Ky/universe/KySolverParameters.h"

namespace KyTest {

inline void useChainSettings(Ky::KySolverParameters* p, double weight) {
  p->setConstraintSolverByName("itr_constraint_solver");
  p->enableWarmStarting(true);
  p->setConstraintIterativeSolverMaxIteration(50);
  const double compliance = 3e-4 / weight;
  p->setConstraintLinearCompliance(compliance);
  p->setConstraintLinearDamping(0.03 / compliance);
}

}  // namespace KyTest
