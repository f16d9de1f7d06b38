#pragma once
// The work record of the pivoting LCP solver and the one signature every LCP function shares.
//
// LCP functions solve the boxed problem w = A x - b, lo <= x <= hi, where each row ends free
// (w = 0), at its lower bound (x = lo, w >= 0) or at its upper bound (x = hi, w <= 0). x and b
// hold A's padded size (LCPMatrix::getPaddedSize); lo, hi and state hold A's size.
#include <cstdint>

#include "Ky/KyCoreExport.h"

class LCPMatrix;
class ZanMemoryHandler;
class ZanMemoryPool;
struct ZandsConstraints;
struct ZandsLCPSolverParameters;

// Row states (the state array, in and out; what comes in is the warm start).
enum : int32_t {
  kLcpStateFree = 0,
  kLcpStateLower = 2,
  kLcpStateUpper = 4,
  kLcpStateForcedW = 16,   // w is forced to zero and the state never changes
  kLcpStateZeroX = 32,     // x is held at zero
  kLcpStateFixedZero = 48,  // both: a row whose box lies within the tolerance of zero
};

// Result codes.
enum : int32_t {
  kLcpSolved = 0,
  kLcpRay = 1,             // the Keller solver met an unbounded direction
  kLcpSingleCycle = 2,     // a repeated state during single pivoting
  kLcpIterationLimit = 3,  // the pass or pivot limit was reached without a solution
};

// N below is the size rounded up to a multiple of 4. Owners may keep fields of their own behind
// these.
struct problem_data {
  int32_t size;
  double* mjj;      // factor_capacity squared: the block of A^-1 at the tight rows, then its factor
  double* z0;       // N: A^-1 b
  double* zbest;    // N: x of the best pass
  int32_t* idxbest; // N: states of the best pass
  double* w;        // N: A x - b of the current pass
  double* qjj;      // N: right-hand side, then solution, of the reduced system
  int32_t* tight;   // N: the tight rows of the current pass
  int32_t tight_count;
  int32_t* P;  // N: the order in which rows are visited
  int32_t order_count;
  double best_error;
  // Set by a caller that solves again with the same A and b (new bounds only): z0 still holds
  // A^-1 b from the last solve, which is then not repeated.
  int32_t z0_current;
  // The LDL^T factor of the block of A^-1 at the tight rows, kept from pass to pass and updated by
  // the rows that enter or leave: in mjj with rows factor_capacity apart, its rows those of
  // `tight` in that order. factor_count < 0: none kept; a solve with z0 not current starts
  // without one.
  // tight_position[i] is row i's place in `tight`, -1 when it is not there (null: no factor is
  // kept and every pass factors anew).
  int32_t* tight_position;
  int32_t factor_count;
  int32_t factor_updates;  // rows entered or left since the factor was made anew
  // Where A's entries come from, when A = J M^-1 J^T + compliance of a record's rows: a pass where
  // that costs less (many tight rows, few free ones) then solves the free rows' block of A itself
  // (an entry of A is a few products of Jacobian rows) instead of the tight rows' block of A^-1,
  // which needs a column of A^-1 per tight row; the descent starts from projected sweeps on those
  // rows. source_map takes a record row to A's row (-1: not in A; null: the same rows). Null
  // source: every pass works on A^-1.
  const ZandsConstraints* source;
  const int32_t* source_map;
  int32_t factor_free;  // the kept factor is of A at the free rows (in `tight`), not of A^-1
  // 0: the source not looked at yet; 1: source_rows filled and A found to be the rows'; -1: not
  // usable for this A (a row without Jacobian rows, or A changed after it was made from them).
  int32_t source_ready;
  int32_t* source_rows;  // 4 per row of A, the owner's (with the source): its record row, first
                         // block, block count and place in its blocks
  // 6 per body of the source (its bodyCount): with it, products with A come from the Jacobian rows
  // too, a few flops per row where the band's factor reads its whole envelope twice. Null: from A.
  double* source_velocity;
  // The arrays' handler. A pass on the free rows may instead solve with a band factor of A's block
  // at the free rows of some earlier pass (the block is sparse: a contact couples only the rows of
  // its two bodies), bordered by the rows that entered or left since; its arrays come from the
  // handler (a pool: pushed when it is made, popped when it is let go, at the latest when the
  // solve returns).
  ZanMemoryHandler* handler;
  // 0: the band or the kept dense factor, whichever costs fewer flops; 1: the band whenever the
  // pass is on the free rows; -1: never the band.
  int32_t free_band;
  // Set while the rows' compliance carries a term A's own factor lacks (the proximal descent): every
  // pass solves on the free rows, from the rows' entries.
  int32_t free_rows_only;
  // Mean row width of the last band (0: none made yet), which prices the next.
  double free_band_width;
  struct FreeRowsBand* free_band_kept;  // the band and its border, null when none is kept
  int32_t free_band_count;              // bands made (for tests)
  // Rows mjj has room for (at most N): a few to start with, more when a block outgrows them
  // (lcp_problem_data_reserve_factor), so memory follows the tight rows, not the size.
  int32_t factor_capacity;
  // Set by a caller that solves again with new friction bounds: the forces (N) a stalled pivoting
  // hands to the descent, in place of its best pass. Null: the best pass.
  const double* stall_start;
  // Set with stall_start when it is a guess (the last step's forces before a step's first solve):
  // the descent starts from it only where its residual is below the best pass's.
  int32_t stall_start_guess;
  // Set by that caller when the last solve's pivoting stalled: the pivoting of the next is skipped
  // and its descent starts from stall_start at once (on the same rows the passes nearly always
  // stall again, each a factor of the tight block). Out: whether this solve's pivoting stalled.
  int32_t descend_at_once;
  int32_t pivoting_stalled;
  // Set by the pivoting when it hands the descent the last step's forces near the answer: the
  // descent goes to its proximal solves at once, anchored at them.
  int32_t descend_proximal;
};

// Takes the arrays from the handler (aligned for the chosen tile kernel) for a problem of n rows.
// A missing array is reported as an assertion and leaves size 0, which the solver refuses.
KY_CORE_C_API int32_t lcp_problem_data_allocate(problem_data* work, int32_t n, ZanMemoryHandler* handler);

// Room in mjj for `rows` rows at a stride of factor_capacity (which grows to at least `rows`, at
// most N unless `rows` asks more), the kept factor's rows carried over; lasting memory from the
// handler, so a pool's pops leave it. 0 when the memory could not be had (mjj as it was).
KY_CORE_C_API int32_t lcp_problem_data_reserve_factor(problem_data* work, int32_t rows);

typedef int32_t (*ZandsLCPFunction)(ZandsConstraints* record, LCPMatrix* A, double* x, const double* b,
                                    const double* lo, const double* hi, int32_t* state,
                                    const ZandsLCPSolverParameters* params, ZanMemoryPool* pool,
                                    problem_data* work);
