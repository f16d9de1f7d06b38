#pragma once
// Single principal pivoting after Keller for the boxed mixed LCP of one small constraint
// (smv_mlcp): one driving row at a time is moved until its complementarity is restored, with a
// ratio test against the free rows and a product-form update of the basis inverse.
//
// The basis: a free row's basic variable is z, a bounded row's is w; non-basic z sit at their
// bounds. With z_N those bound values (0 on free rows), the basic values are v = T (q + M z_N).
#include <cstdint>

#include "lcp_problem_data.h"
#include "smv_mlcp.h"

// The LCP function for a dense small matrix (smv_matrix, filled): w = A x - b is solved as
// w = M z + q with M = A's matrix array and q = -b. Every row starts from its bounds: the states
// passed in are overwritten, not used as a warm start. Pool and work are not used; nothing is
// allocated. Returns kLcpSolved, kLcpRay (an unbounded direction: the current point is kept; or a
// basis so near singular that round-off left a free row out of its box: the last point with every
// row in its box is kept) or
// kLcpIterationLimit (the pivot limit without a solution); the last two count a failure.
KY_CORE_API int32_t smv_boxed_keller(ZandsConstraints* record, LCPMatrix* A, double* x, const double* b,
                                     const double* lo, const double* hi, int32_t* state,
                                     const ZandsLCPSolverParameters* params, ZanMemoryPool* pool,
                                     problem_data* work);

class smv_boxed_keller_solver;

// A start kept between solves of one matrix: the basis inverse after the free rows' pivots,
// which depends only on the matrix and on which rows are free. Zero `key` before the first solve
// of a matrix; `T` holds n x n doubles.
struct smv_boxed_keller_start {
  double* T;
  uint32_t key;
  // The inverse of the matrix when it is symmetric positive definite (smv_boxed_keller_inverse),
  // else null. With it a solve first tries the answers that need no pivoting
  // (smv_boxed_keller_direct), guessing the rows at their bounds from the last solve.
  const double* inverse = nullptr;
  // Bit i: row i ended the last solve at its lower (upper) bound.
  uint32_t lowerRows = 0;
  uint32_t upperRows = 0;
};

// The inverse of a symmetric positive definite n x n row-major matrix M into `inverse` (n x n).
// False, with `inverse` undefined, when M is not symmetric or a Cholesky pivot is not clearly
// positive: such a block keeps the pivoting solve alone.
KY_CORE_API bool smv_boxed_keller_inverse(const double* M, int32_t n, double* inverse);

// The Cholesky factor L (n x n, row-major) the guesses take of the rows `rows` of M (stride
// `stride`), or false where they refuse a pivot: a block's sweeps may keep it.
KY_CORE_API bool smv_boxed_keller_factor(const double* M, int32_t stride, const int32_t* rows, int32_t n,
                                         double* L);
// The guess smv_boxed_keller_direct tries second, on a three-row block: the rows `start` holds at
// their bounds kept there and its one or two free rows solved with Cholesky factors made before
// by smv_boxed_keller_factor (`roots`: each row's L00; `pairs`: L10 and L11 of rows 01, 02 and 12;
// NaN where it refused). Writes x, the states and the start's bounds, with that guess's bits,
// and returns true when the guess holds; else returns false.
KY_CORE_API bool smv_boxed_keller_guess3(const double* M, const double* roots, const double* pairs, double* x,
                                         const double* b, const double* lo, const double* hi, int32_t* state,
                                         smv_boxed_keller_start* start);
// The block LCP (w = M x - b, lo <= x <= hi) of a symmetric positive definite M, which has one
// solution, without pivoting where a guess can be verified: first x = M^-1 b when it lies strictly
// inside every row's bounds, then the rows of `lowerRows` and `upperRows` held at those bounds and
// the others solved freely, then the rows that M^-1 b puts out of bounds held at the bound each
// passed. A guess is accepted when its free rows keep within their bounds and its held rows' w has
// the sign their bound allows (any sign where the bounds meet). Writes x and the rows' states
// (0 free, 2 lower, 4 upper) and returns true when a guess holds; else returns false and writes
// nothing.
KY_CORE_API bool smv_boxed_keller_direct(const double* M, const double* inverse, int32_t n, double* x,
                                         const double* b, const double* lo, const double* hi, int32_t* state,
                                         uint32_t lowerRows, uint32_t upperRows);

// smv_boxed_keller with the caller's solver (whose arrays are reused, not cleared) and a kept
// start; without the start's inverse the results are the same bits as smv_boxed_keller's. With
// it, the answers smv_boxed_keller_direct verifies are taken without pivoting (no pivot counted),
// and every solve records its rows at bounds in the start.
KY_CORE_API int32_t smv_boxed_keller_kept(smv_boxed_keller_solver* solver, smv_boxed_keller_start* start,
                                          ZandsConstraints* record, LCPMatrix* A, double* x, const double* b,
                                          const double* lo, const double* hi, int32_t* state,
                                          const ZandsLCPSolverParameters* params);
// The same on a dense n x n row-major matrix M.
KY_CORE_API int32_t smv_boxed_keller_kept(smv_boxed_keller_solver* solver, smv_boxed_keller_start* start,
                                          ZandsConstraints* record, const double* M, int32_t n, double* x,
                                          const double* b, const double* lo, const double* hi, int32_t* state,
                                          const ZandsLCPSolverParameters* params);

class KY_CORE_API smv_boxed_keller_solver {
 public:
  smv_boxed_keller_solver(ZandsConstraints* record, smv_mlcp* problem, double tolerance);
  // Arrays left as they are: bind a problem before solving.
  smv_boxed_keller_solver() {}
  // Points the solver at a problem; the arrays are written by solve before they are read.
  void bind(ZandsConstraints* record, smv_mlcp* problem, double tolerance);

  // T = identity; makes the solver reusable for the same problem. Returns 1.
  int32_t reset();
  // Solves the problem into its z, w and index arrays and adds the pivot count to the record's
  // statistics. Returns a result code as smv_boxed_keller does.
  int32_t solve();
  // The same, with the start basis taken from `start` when its free rows match, else kept there.
  int32_t solve(smv_boxed_keller_start* start);

  // The steps of solve. Apart from split_index_set, which lists them, they read the rows' states
  // from the problem's index array: the lists must follow the states, as they do within solve.
  int32_t split_index_set();
  int32_t get_initial_index_set();
  int32_t get_initial_point();
  // Chooses the driving row (the worst violation; ties go to the lower set); sets solved when
  // there is none. Returns 1.
  int32_t get_pivot_index();
  int32_t get_search_direction();
  int32_t get_step_length();
  int32_t do_pivot();
  // Product-form update of T for a pivot at `row`: pivot_type 1 brings z_row into the basis,
  // 0 brings w_row in.
  int32_t do_pivotal(int32_t row, int32_t pivot_type);
  int32_t update_q_vector();
  // Norm of the bound violations of w on the bounded rows.
  double get_error() const;
  int32_t build_solution();

  static constexpr int32_t kMaxRows = kSmvMlcpMaxSize;

  ZandsConstraints* record;
  int32_t n;
  double tolerance;
  int32_t free_set[kMaxRows];
  int32_t free_count;
  int32_t bounded_set[kMaxRows];
  int32_t bounded_count;
  int32_t lower_set[kMaxRows];
  int32_t lower_count;
  int32_t upper_set[kMaxRows];
  int32_t upper_count;
  double d[kMaxRows];  // change of the basic values per unit change of the driving variable
  double T[kMaxRows * kMaxRows];  // inverse of the current basis, n x n row-major
  int32_t step_case;              // +-1 to +-4 after a ratio test; the sign is the direction
  double step;
  double s1;
  double s2;
  double s3;
  double s4;
  int32_t driving_row;
  int32_t blocking_row;
  int32_t lower_blocking_row;
  int32_t upper_blocking_row;
  double pivot_rate;  // change of the driving row's w per unit step
  int32_t tested_passes;
  int32_t solved;
  smv_mlcp* problem;
  double v[kMaxRows];  // basic values: z on free rows, w on bounded rows
  int32_t direction;   // +1: the driving z increases
};
