#pragma once
// A pass's x for the current states, and the band it may keep. A pass solves either through A^-1 at
// the tight rows (lcp_tight_factor.h) or, where A's entries come from the record's rows and that
// costs fewer flops, on A's block at the free rows: by the kept dense factor, or by a band factor
// of that block kept from pass to pass and bordered by the rows that entered or left the free set
// since, so that a pass that moves a few rows needs no new band.
#include <cstdint>

#include "lcp_problem_data.h"

class LCPMatrix;

// One pass's x for the current states: with the kept factor when the work record has room for one,
// on the free rows' block of A where that is smaller and A's entries are known. True when the pass
// left A x in work->w (the free rows' pass checks its answer with it), for the caller to reuse;
// `withProduct` asks for it where the pass can take it on its way.
bool solvePass(problem_data* work, LCPMatrix* A, double* x, const double* b, const double* lo, const double* hi,
               const int32_t* state, double tolerance, bool withProduct = false);

// Lets the kept band go (its arrays back to the handler; a pool popped to where it was).
void releaseFreeBand(problem_data* work);
