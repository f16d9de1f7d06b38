#pragma once
// A = J M^-1 J^T + compliance from the record's Jacobian rows (problem_data::source): its entries,
// products with it and projected Gauss-Seidel sweeps through its rows. The passes use them where
// they cost less than A's factor or A^-1 do; every one takes its row products in rowProduct's
// order, so that they agree to the bit wherever they are formed.
#include <cstdint>

#include "ZandsConstraints.h"
#include "lcp_kernels.h"
#include "lcp_problem_data.h"

class LCPMatrix;

// The work record's row of the source's record row r, or -1 where r has none among its n rows.
inline int32_t workRowOf(const problem_data* work, const ZandsConstraints* c, int32_t r, int32_t n) {
  if (r < 0 || r >= c->rowCount) return -1;
  const int32_t a = work->source_map ? work->source_map[r] : r;
  return a >= 0 && a < n ? a : -1;
}

// sum plus row e's rows of J times the bodies' velocities v, each body's `stride` doubles apart (e:
// the row's four entries of problem_data::source_rows).
inline double sourceRowVelocity(const ZandsConstraints* c, const int32_t* e, const double* v, int32_t stride,
                                double sum = 0.0) {
  for (int32_t p = 0; p < e[2]; ++p) {
    const int32_t k = e[1] + p;
    sum += rowProduct(c->blockJacobian[k] + 6 * e[3], v + static_cast<int64_t>(stride) * c->blockBodyIndex[k]);
  }
  return sum;
}

// Adds value times row e's rows of J M^-1 to the velocities v of the bodies they act on, each body's
// `stride` doubles apart.
inline void addSourceRowImpulse(const ZandsConstraints* c, const int32_t* e, double value, double* v,
                                int32_t stride) {
  for (int32_t p = 0; p < e[2]; ++p) {
    const int32_t k = e[1] + p;
    const double* r = c->blockJacobianInvM[k] + 6 * e[3];
    double* u = v + static_cast<int64_t>(stride) * c->blockBodyIndex[k];
    for (int32_t q = 0; q < 6; ++q) u[q] += r[q] * value;
  }
}

// An entry of A = J M^-1 J^T + compliance from the record's Jacobian rows: the products of row
// k's rows of J M^-1 with row j's rows of J on the bodies they share.
struct SourceBlock {
  const ZandsConstraints* c;
  const int32_t* rows;  // problem_data::source_rows
  static bool holds(int32_t state) { return state == kLcpStateFree; }
  void prepare(const int32_t*, int32_t) const {}
  double operator()(int32_t k, int32_t j) const {
    const int32_t* a = rows + 4 * k;
    const int32_t* b = rows + 4 * j;
    double sum = k == j ? c->epsilon[a[0]] : 0.0;
    for (int32_t p = 0; p < a[2]; ++p) {
      const int32_t body = c->blockBodyIndex[a[1] + p];
      const double* g = c->blockJacobianInvM[a[1] + p] + 6 * a[3];
      for (int32_t q = 0; q < b[2]; ++q) {
        if (c->blockBodyIndex[b[1] + q] != body) continue;
        const double* h = c->blockJacobian[b[1] + q] + 6 * b[3];
        sum += rowProduct(g, h);
      }
    }
    return sum;
  }
  // Rows first .. end-1 of the block at the rows listed (row a's entries 0 .. a, rows `stride`
  // apart in f), the entries of operator() with their bits: most pairs of rows share no body, so
  // each row's entries start at zero and take the products of its Jacobian blocks with those of
  // the rows on the same bodies, found through the rows' blocks grouped by body. `lists` and
  // `blocks` hold `room` ints each; false (f untouched) when the groups do not fit.
  bool fillRows(double* f, int64_t stride, const int32_t* listed, int32_t first, int32_t end, int32_t* lists,
                int32_t* blocks, int64_t room) const;
};

// Fills problem_data::source_rows for the work record's source; false when a row of A has no
// Jacobian rows in it (A^-1 is then the only way). Checked on first use, with `scratch` (A's
// padded size) free to overwrite, as are w and qjj.
bool sourceReady(problem_data* work, const LCPMatrix* A, double* scratch);

// y = A x: with the source's rows where they give it, else through A's factor.
void productWithA(const problem_data* work, const LCPMatrix* A, const double* x, double* y);

// Projected Gauss-Seidel sweeps before descent, at most, and the sweeps in a row in which no row
// reaches or leaves a bound after which they stop.
constexpr int32_t kSweepsMax = 1000;
constexpr int32_t kQuietSweeps = 10;

// Up to `sweeps` of sweepsWith's sweeps from x (in its box), fewer once the rows at their bounds
// settle; rows whose w is forced stay as they are.
void sourceSweeps(problem_data* work, int32_t n, double* x, const double* b, const double* lo, const double* hi,
                  const int32_t* state, int32_t sweeps);
