#pragma once
// The hybrid constraint solver (registry id 2). The direct part holds every row of every
// non-contact constraint, every row of the contacts on a part that a joint holds, and the normal
// row of every other contact, solved at once with the block-Cholesky matrix and the pivoting LCP
// solver; the iterative part holds the other contacts' friction (those among free parts, as in a
// pile), one dense block per contact, swept with the Keller solver while the direct forces are held
// fixed. The parts alternate; a last direct solve with the final friction forces ends it, unless a
// pile's direct solve already answers every row (a pile at rest). A machine and what it grips or
// rolls on thus get the direct solver's answer. The record's passes are the pivoting's and one per
// sweep.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandsConstraintSolver.h"

class bvbCholRRT;
class smv_matrix;

class KY_CORE_API HybridDirectIterativeConstraintSolver : public constraint_solver {
 public:
  HybridDirectIterativeConstraintSolver() = default;
  ~HybridDirectIterativeConstraintSolver() override = default;

  // Stores the problem (the LCP function is always cycle_detect_lcp_solver) and builds, factorised,
  // the direct matrix and one friction matrix per contact of more than one row, all from the pool.
  void setup(int32_t rowCount, LCPMatrix* matrix, ZandsConstraints* constraints, ZandsParameters* parameters,
             ZandsLCPFunction lcpFunction, ZandsBody** bodies, int32_t bodyCount, void* userData) override;
  // The result of the final direct solve.
  int32_t solve() override;
  void cleanup() override;

  int32_t getDirectRowCount() const { return m_directRowCount; }
  int32_t getContactBlockCount() const { return m_contactBlockCount; }
  // Contacts solved whole in the direct part: those on a part that a joint holds.
  int32_t getDirectContactCount() const { return m_directContactCount; }
  const int32_t* getDirectToFull() const { return m_directToFull; }

 private:
  // Friction forces of the contact blocks, and their effect on the direct rows' right-hand side.
  void frictionCoupling();
  // Gathers the direct arrays, solves the direct part and scatters lambda (and the index set). A
  // stalled pivoting descends from the forces it started from; `guess`: the step's first solve,
  // whose start is the last step's forces.
  int32_t directSolve(problem_data* work, bool scatterIndexSet, bool guess);

  bvbCholRRT* m_directMatrix = nullptr;
  int32_t* m_directToFull = nullptr;
  int32_t* m_fullToDirect = nullptr;  // record row -> direct row, -1 for swept friction
  int32_t m_directRowCount = 0;
  int32_t* m_directIndexSet = nullptr;
  double* m_directSolution = nullptr;
  double* m_directLower = nullptr;
  double* m_directUpper = nullptr;
  double* m_directRhs = nullptr;
  double* m_directStart = nullptr;  // the forces a direct solve started from
  smv_matrix* m_frictionMatrices = nullptr;
  int32_t* m_contactBlocks = nullptr;
  int32_t m_contactBlockCount = 0;
  ZandsBodyVector* m_bodyForce = nullptr;
  int32_t m_bodyForceSize = 0;
  double* m_rhs = nullptr;
  int32_t* m_directRowsOf = nullptr;    // per constraint: its rows in the direct part
  int32_t* m_directContacts = nullptr;  // constraint indices of the contacts solved whole
  int32_t m_directContactCount = 0;
  bool m_directIsWhole = false;  // every row direct, in the record's order
};

// blockForce[s] <- J_s^T lambda for every block, summed into bodyForce (zeroed by the caller).
KY_CORE_C_API void ZandsConstraintsAllBlockForces(ZandsConstraints* c, ZandsBodyVector* bodyForce);
// Friction bounds of one block's rows from its normal row: the Coulomb bound of
// lcp_set_friction_bounds.h, +-mu |lambda_n|, closed at 0 when lambda_n or mu is 0; non-finite
// values count as 0 with a warning. States are not touched.
KY_CORE_C_API void ZandsHybridFrictionBounds(int32_t m, const double* lambda, double* lower, double* upper,
                                             const uint32_t* scaledBoxRefIndex, const double* coefficient);
// destination[i] <- source[index[i]]
KY_CORE_C_API void ZandsGather(int32_t n, const int32_t* index, const double* source, double* destination);
// destination[index[i]] <- source[i]
KY_CORE_C_API void ZandsScatter(int32_t n, const int32_t* index, const double* source, double* destination);
// The same for index sets.
KY_CORE_C_API void ZandsGatherIndexSet(int32_t n, const int32_t* index, const int32_t* source, int32_t* destination);
KY_CORE_C_API void ZandsScatterIndexSet(int32_t n, const int32_t* index, const int32_t* source, int32_t* destination);
