#pragma once
// The pivoting LCP solver of a partition: principal pivoting on the set of bounded ("tight")
// rows. Each pass solves the problem restricted to the current states exactly through columns of
// A^-1, then moves every row whose state is wrong (block pivoting) or only the first one in row
// order (single pivoting). Repeated states are recognised by hashing: a cycle while block
// pivoting switches to single pivoting for a few passes, a cycle while single pivoting ends the
// solve. When a few passes in a row bring no new best residual, or the passes run out, the solve
// goes on by descent (lcp_descent_solve) from the best pass. The best pass is returned when no
// solution is found. Both keep the factor of the tight block from pass to pass when the work
// record has room for it (problem_data::tight_position), updated by the rows that enter or leave;
// with a source of A's entries (problem_data::source), a pass with fewer free rows than tight ones
// factors A at the free rows instead, and products with A come from the Jacobian rows.
#include <cstdint>

#include "lcp_problem_data.h"

// A must be factorised; work prepared by lcp_problem_data_allocate for A's size; x and b hold A's
// padded size. Returns kLcpSolved, kLcpSingleCycle or kLcpIterationLimit (the pass limit, or a
// descent out of passes, with its last pass in x); updates the record's
// statistics and, when present, its indexSetPivotCount. A matrix whose allocation failed, or a
// work record too small for it, gives kLcpIterationLimit with x = 0. The pool's position is the
// same after the call as before it.
KY_CORE_API int32_t cycle_detect_lcp_solver(ZandsConstraints* record, LCPMatrix* A, double* x, const double* b,
                                            const double* lo, const double* hi, int32_t* state,
                                            const ZandsLCPSolverParameters* params, ZanMemoryPool* pool,
                                            problem_data* work);

// The same problem solved by descent, for when the pivoting fails: from x held in its box, each pass
// goes from x towards the minimum of f(x) = x'Ax/2 - b'x over the free rows (the bounded rows at
// their bounds), as far as the free rows' boxes allow, or further, projected on the boxes, where
// that lowers f more; rows that stop the step join the bounded rows, and at that minimum the bounded rows whose w (beyond the tolerance) pushes them into their
// box are freed. A is symmetric positive definite, so f falls on every step and no state repeats:
// unlike the pivoting passes this cannot cycle, and x stays in the box after any pass. With a
// source of A's entries (problem_data::source) it starts from projected Gauss-Seidel sweeps from x,
// which also only lower f. Needs z0 current or computes it. Returns kLcpSolved, or kLcpIterationLimit after maxPasses with x the
// last pass's; states (in and out) as the pivoting leaves them; records the statistics.
KY_CORE_API int32_t lcp_descent_solve(ZandsConstraints* record, LCPMatrix* A, double* x, const double* b,
                                      const double* lo, const double* hi, int32_t* state,
                                      const ZandsLCPSolverParameters* params, int32_t maxPasses,
                                      problem_data* work);

// The solver's steps, exported for tests.
// z0 = A^-1 b (pad entries of z0 zero).
KY_CORE_API void lcp_unconstrained_solution(problem_data* work, LCPMatrix* A, const double* b);
// mjj = A^-1 at the tight rows, computing columns of A^-1 on their first request.
KY_CORE_API void lcp_gather_inverse_block(problem_data* work, LCPMatrix* A);
// x = z0 + sum of the tight rows' multipliers times their A^-1 columns, with each tight row at its
// bound (or at 0).
KY_CORE_API void lcp_solve_tight_set(problem_data* work, LCPMatrix* A, double* x, const double* lo,
                                     const double* hi, const int32_t* state);
// A's lower triangle at the rows listed (row a's entries 0 .. a, rows `stride` apart in f) from
// the work record's source (problem_data::source), a row at a time through lists of the rows on
// each body (byRows) or entry by entry; false when the source gives no entries of A or the lists
// do not fit.
KY_CORE_API bool lcp_fill_source_block(problem_data* work, const LCPMatrix* A, const int32_t* rows, int32_t count,
                                       double* f, int64_t stride, bool byRows);
// Moves the rows whose state is wrong (only the first when `single`); returns the number moved
// and counts each move in counters[i] when counters is not null.
KY_CORE_API int32_t lcp_update_index_set(int32_t* state, const int32_t* order, int32_t n, const double* x,
                                         const double* lo, const double* hi, const double* w, double tolerance,
                                         bool single, int32_t* counters);
