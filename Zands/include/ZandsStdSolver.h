#pragma once
// The direct constraint solver (registry id 0, the default): builds the whole partition's matrix
// J M^-1 J^T + diag(epsilon) in the LCP matrix it is given, factorises it once in setup and hands
// the boxed problem to the LCP function. Rows with scaled-box friction take their bounds from the
// normal forces of the previous solve, so the solve repeats while the solution still changes.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandsConstraintSolver.h"

// Rows from which an LCP solve (the direct solver's, the hybrid's direct part) takes A's entries
// and products from the record's Jacobian rows (problem_data::source): below, the few passes' band
// products cost little, and the arrays it needs would only take room from the frame's pool.
constexpr int32_t kZandsSourceRowsMin = 64;

class KY_CORE_API std_constraint_solver : public constraint_solver {
 public:
  std_constraint_solver() = default;
  ~std_constraint_solver() override = default;

  // Stores the problem, then allocates, fills and factorises the matrix for the rows; when enough
  // rows are held at zero by their bounds, it leaves a band matrix unfilled (fill_deferred) and the
  // solve fills a matrix without them, the whole one only once a friction pass releases one.
  // The rows' filledAfterDeferring (their partition's last solve had to fill after all) makes it
  // fill at once; the solve sets it again for the next step.
  void setup(int32_t rowCount, LCPMatrix* matrix, ZandsConstraints* constraints, ZandsParameters* parameters,
             ZandsLCPFunction lcpFunction, ZandsBody** bodies, int32_t bodyCount, void* userData) override;
  int32_t solve() override;
  // Nothing to give back: the solve returns its work arrays itself.
  void cleanup() override;

 private:
  // Whether this setup left the matrix unfilled: read by the solves that follow it.
  bool m_deferred = false;
};

// The direct solve over the factorised matrix M (its size is the row count), or over a band matrix
// the setup left unfilled (filled here when the solve needs it); returns the LCP
// function's result of its last call, or of the descent solve (lcp_descent_solve) that follows any
// call that did not solve the LCP. Non-finite solution entries end as 0. When even the descent
// runs out of passes, the fallback below finishes from its last pass, and the result stays the
// failure code. The first failed pivoting of a world is logged at DEBUG.
KY_CORE_C_API int32_t ZandsStdSolve(LCPMatrix* matrix, ZandsConstraints* constraints, ZandsParameters* parameters,
                                    ZandsLCPFunction lcpFunction);

// Sweeps of the fallback after a failed pivoting solve.
constexpr int32_t kZandsStdFallbackSweeps = 50;

// The answer that replaces a failed solve's: projected Gauss-Seidel sweeps on w = A x - b within
// the rows' bounds, from the better of the failed answer and no force, each held in its box. Each
// update minimises f(x) = x'Ax/2 - b'x over one row's box, so the forces never change the kinetic
// energy by more than the start's, which is at most 0. Writes lambda and the index set; dense
// holds n x n, column the padded size, product twice the padded size.
KY_CORE_API void ZandsStdSolveFallback(LCPMatrix* matrix, ZandsConstraints* constraints, int32_t sweeps, double* dense,
                                       double* column, double* product);
