#pragma once
// The pass through the tight rows: x = z0 plus the columns of A^-1 at the tight rows times
// multipliers found through the block of A^-1 at those rows. The columns are cached in A on first
// request, and the block's LDL^T factor is kept from pass to pass (problem_data::tight_position),
// updated by the rows that enter or leave where that costs less than a new factor. The same kept
// factor serves the free rows' pass, of A's block at the free rows (problem_data::factor_free).
#include <cstdint>

#include "lcp_problem_data.h"

class LCPMatrix;

// Solves with the kept factor in place: L D L^T q_new = q, for its tight_count rows.
void solveKeptFactor(const problem_data* work, double* q);

// The kept factor brought to the current states' block (syncFactor): of A^-1 at the tight rows,
// or of A at the free rows from the source's rows (problem_data::factor_free).
void syncInverseFactor(problem_data* work, LCPMatrix* A, const int32_t* state);
void syncSourceFactor(problem_data* work, LCPMatrix* A, const int32_t* state);

// lcp_solve_tight_set with the kept factor. With `withProduct`, where productWithBackSolve allows,
// also A x into w in the same pass; true when it did.
bool solveTightSetKept(problem_data* work, LCPMatrix* A, double* x, const double* lo, const double* hi,
                       const int32_t* state, bool withProduct = false);
