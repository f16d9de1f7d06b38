#pragma once
// The abstract constraint solver: solves the rows of one partition (ZandsConstraints) with the
// settings of ZandsParameters. The stable stepper calls setup once per partition and step, solve
// once per coupling iteration, then cleanup, which gives back what setup took from the pool.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandsBody.h"
#include "ZandsConstraints.h"
#include "ZandsParameters.h"
#include "lcp_problem_data.h"

class LCPMatrix;

class KY_CORE_API constraint_solver {
 public:
  constraint_solver() = default;
  constraint_solver(const constraint_solver&) = default;
  constraint_solver& operator=(const constraint_solver&) = default;
  // Leaves the created set of the factory that made it, when there is one.
  virtual ~constraint_solver();

  // Stores the problem; the solvers build their matrices here.
  virtual void setup(int32_t rowCount, LCPMatrix* matrix, ZandsConstraints* constraints, ZandsParameters* parameters,
                     ZandsLCPFunction lcpFunction, ZandsBody** bodies, int32_t bodyCount, void* userData);
  // The LCP function's result of the (last) solve.
  virtual int32_t solve() = 0;
  // Gives back what setup took from the memory pool.
  virtual void cleanup() = 0;

  // Only stores the problem.
  void set_problem_data(int32_t rowCount, LCPMatrix* matrix, ZandsConstraints* constraints,
                        ZandsParameters* parameters, ZandsLCPFunction lcpFunction, ZandsBody** bodies,
                        int32_t bodyCount, void* userData);

  int32_t getRowCount() const { return m_rowCount; }
  ZandsConstraints* getConstraints() const { return m_constraints; }
  ZandsParameters* getParameters() const { return m_parameters; }
  LCPMatrix* getMatrix() const { return m_matrix; }
  ZandsLCPFunction getLCPFunction() const { return m_lcpFunction; }
  ZandsBody** getBodies() const { return m_bodies; }
  int32_t getBodyCount() const { return m_bodyCount; }
  void* getUserData() const { return m_userData; }

 protected:
  int32_t m_rowCount = 0;
  ZandsConstraints* m_constraints = nullptr;
  ZandsParameters* m_parameters = nullptr;
  LCPMatrix* m_matrix = nullptr;
  ZandsLCPFunction m_lcpFunction = nullptr;
  ZandsBody** m_bodies = nullptr;
  int32_t m_bodyCount = 0;
  void* m_userData = nullptr;
};
