// A's entries, products and sweeps from the record's Jacobian rows, each through the scalar unit or
// the AVX one with the same additions in the same order.
#include "lcp_source_rows.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>

#include "LCPMatrix.h"
#include "ZandsKernels.h"

namespace {

// The rows' products and sums through the scalar unit, or four and two lanes wide with the same
// additions in the same order (no fused multiply-adds: the bits stay those of rowProduct).
struct ScalarRows {
  static double product(const double* a, const double* b) { return rowProduct(a, b); }
  static void addScaled(double* u, const double* g, double value) {
    for (int32_t d = 0; d < 6; ++d) u[d] += g[d] * value;
  }
};

struct AVXRows {
  __attribute__((target("avx"))) static double product(const double* a, const double* b) {
    const __m256d p = _mm256_mul_pd(_mm256_loadu_pd(a), _mm256_loadu_pd(b));
    const __m128d q = _mm_mul_pd(_mm_loadu_pd(a + 4), _mm_loadu_pd(b + 4));
    const __m256d pairs = _mm256_hadd_pd(p, p);  // a0 b0 + a1 b1 twice, a2 b2 + a3 b3 twice
    const __m128d four = _mm_add_sd(_mm256_castpd256_pd128(pairs), _mm256_extractf128_pd(pairs, 1));
    return _mm_cvtsd_f64(_mm_add_sd(four, _mm_hadd_pd(q, q)));
  }
  __attribute__((target("avx"))) static void addScaled(double* u, const double* g, double value) {
    _mm256_storeu_pd(u, _mm256_add_pd(_mm256_loadu_pd(u), _mm256_mul_pd(_mm256_loadu_pd(g), _mm256_set1_pd(value))));
    _mm_storeu_pd(u + 4, _mm_add_pd(_mm_loadu_pd(u + 4), _mm_mul_pd(_mm_loadu_pd(g + 4), _mm_set1_pd(value))));
  }
};

// Adds value times row e's rows of J M^-1 to the velocities v of the bodies they act on.
template <typename Rows>
inline __attribute__((always_inline)) void addRowImpulse(const ZandsConstraints* c, const int32_t* e, double value,
                                                         double* v) {
  for (int32_t p = 0; p < e[2]; ++p) {
    const int32_t k = e[1] + p;
    Rows::addScaled(v + 6 * c->blockBodyIndex[k], c->blockJacobianInvM[k] + 6 * e[3], value);
  }
}

// sum plus row e's rows of J times the velocities v of the bodies they act on.
template <typename Rows>
inline __attribute__((always_inline)) double addRowVelocity(const ZandsConstraints* c, const int32_t* e,
                                                            const double* v, double sum) {
  for (int32_t p = 0; p < e[2]; ++p) {
    const int32_t k = e[1] + p;
    sum += Rows::product(c->blockJacobian[k] + 6 * e[3], v + 6 * c->blockBodyIndex[k]);
  }
  return sum;
}

// Each body's M^-1 J^T x from the source's rows, into source_velocity.
template <typename Rows>
inline __attribute__((always_inline)) void velocitiesWith(const problem_data* work, int32_t n, const double* x) {
  const ZandsConstraints* c = work->source;
  double* v = work->source_velocity;
  std::fill(v, v + 6 * static_cast<int64_t>(c->bodyCount), 0.0);
  for (int32_t a = 0; a < n; ++a) {
    if (x[a] != 0.0) addRowImpulse<Rows>(c, work->source_rows + 4 * a, x[a], v);
  }
}

// y = A x from the source's rows: each body's M^-1 J^T x, then J of that, plus the compliance.
template <typename Rows>
inline __attribute__((always_inline)) void productWith(const problem_data* work, int32_t n, int32_t padded,
                                                       const double* x, double* y) {
  const ZandsConstraints* c = work->source;
  const int32_t* rows = work->source_rows;
  velocitiesWith<Rows>(work, n, x);
  for (int32_t a = 0; a < n; ++a) {
    const int32_t* e = rows + 4 * a;
    y[a] = addRowVelocity<Rows>(c, e, work->source_velocity, c->epsilon[e[0]] * x[a]);
  }
  // The pad rows are the identity.
  for (int32_t a = n; a < padded; ++a) y[a] = x[a];
}

__attribute__((target("avx"))) void sourceProductAVX(const problem_data* work, int32_t n, int32_t padded,
                                                     const double* x, double* y) {
  productWith<AVXRows>(work, n, padded, x, y);
}

void sourceProduct(const problem_data* work, int32_t n, int32_t padded, const double* x, double* y) {
  if (ZandsUsesAVX()) {
    sourceProductAVX(work, n, padded, x, y);
  } else {
    productWith<ScalarRows>(work, n, padded, x, y);
  }
}

// Projected Gauss-Seidel sweeps from x (in its box) through the source's rows: each row's update
// minimises f over that row's box, so f never grows, and a sweep costs a few flops a row. From a
// start far from the answer they bring the rows near the bounds they end at, which descent would
// reach one pass at a time. They stop once the rows at their bounds stay the same for a few
// sweeps: the exact passes do the rest better.
template <typename Rows>
inline __attribute__((always_inline)) void sweepsWith(problem_data* work, int32_t n, double* x, const double* b,
                                                      const double* lo, const double* hi, const int32_t* state,
                                                      int32_t sweeps) {
  const ZandsConstraints* c = work->source;
  const int32_t* rows = work->source_rows;
  double* v = work->source_velocity;
  double* diagonal = work->qjj;
  const SourceBlock entry{c, rows};
  for (int32_t a = 0; a < n; ++a) diagonal[a] = entry(a, a);
  velocitiesWith<Rows>(work, n, x);
  int32_t quiet = 0;
  for (int32_t sweep = 0; sweep < sweeps && quiet < kQuietSweeps; ++sweep) {
    int32_t switched = 0;
    for (int32_t r = 0; r < work->order_count; ++r) {
      const int32_t a = work->P[r];
      if ((state[a] & kLcpStateForcedW) || !(diagonal[a] > 0.0)) continue;
      const int32_t* e = rows + 4 * a;
      const double w = addRowVelocity<Rows>(c, e, v, c->epsilon[e[0]] * x[a] - b[a]);
      const double next = std::min(std::max(x[a] - w / diagonal[a], lo[a]), hi[a]);
      const double change = next - x[a];
      if (change == 0.0) continue;
      switched += (x[a] == lo[a] || x[a] == hi[a]) != (next == lo[a] || next == hi[a]);
      x[a] = next;
      addRowImpulse<Rows>(c, e, change, v);
    }
    quiet = switched == 0 ? quiet + 1 : 0;
  }
}

__attribute__((target("avx"))) void sourceSweepsAVX(problem_data* work, int32_t n, double* x, const double* b,
                                                    const double* lo, const double* hi, const int32_t* state,
                                                    int32_t sweeps) {
  sweepsWith<AVXRows>(work, n, x, b, lo, hi, state, sweeps);
}

}  // namespace

bool SourceBlock::fillRows(double* f, int64_t stride, const int32_t* listed, int32_t first, int32_t end,
                           int32_t* lists, int32_t* blocks, int64_t room) const {
  const int32_t bodies = c->bodyCount;
  int64_t count = 0;
  for (int32_t u = 0; u < end; ++u) count += rows[4 * listed[u] + 2];
  if (bodies + 1 + count > room || count > room) return false;
  // The rows' Jacobian blocks grouped by body (body b's at start[b] .. start[b + 1]), each group
  // in the order of places and blocks.
  int32_t* start = lists;
  int32_t* place = start + bodies + 1;  // its row's place u
  int32_t* block = blocks;              // its Jacobian block
  for (int32_t b = 0; b <= bodies; ++b) start[b] = 0;
  for (int32_t u = 0; u < end; ++u) {
    const int32_t* r = rows + 4 * listed[u];
    for (int32_t q = 0; q < r[2]; ++q) ++start[c->blockBodyIndex[r[1] + q] + 1];
  }
  for (int32_t b = 0; b < bodies; ++b) start[b + 1] += start[b];
  for (int32_t u = 0; u < end; ++u) {
    const int32_t* r = rows + 4 * listed[u];
    for (int32_t q = 0; q < r[2]; ++q) {
      const int32_t e = start[c->blockBodyIndex[r[1] + q]]++;
      place[e] = u;
      block[e] = r[1] + q;
    }
  }
  // Each start moved to its group's end: back by one group.
  for (int32_t b = bodies; b > 0; --b) start[b] = start[b - 1];
  start[0] = 0;
  for (int32_t a = first; a < end; ++a) {
    double* row = f + a * stride;
    const int32_t* r = rows + 4 * listed[a];
    for (int32_t u = 0; u < a; ++u) row[u] = 0.0;
    row[a] = c->epsilon[r[0]];
    for (int32_t p = 0; p < r[2]; ++p) {
      const int32_t body = c->blockBodyIndex[r[1] + p];
      const double* g = c->blockJacobianInvM[r[1] + p] + 6 * r[3];
      for (int32_t x = start[body]; x < start[body + 1] && place[x] <= a; ++x) {
        const double* h = c->blockJacobian[block[x]] + 6 * rows[4 * listed[place[x]] + 3];
        row[place[x]] += rowProduct(g, h);
      }
    }
  }
  return true;
}

bool sourceReady(problem_data* work, const LCPMatrix* A, double* scratch) {
  const int32_t n = A->size;
  if (work->source_ready != 0) return work->source_ready > 0;
  work->source_ready = -1;
  const ZandsConstraints* c = work->source;
  if (!c || !work->source_rows || !work->tight_position) return false;
  int32_t* rows = work->source_rows;
  for (int32_t a = 0; a < n; ++a) rows[4 * a] = -1;
  for (int32_t k = 0; k < c->constraintCount; ++k) {
    const int32_t first = c->constraintFirstBlock[k], count = c->constraintBlockCount[k];
    if (count <= 0 || first < 0) continue;
    const int32_t r0 = c->blockFirstRow[first];
    for (int32_t s = 0; s < c->blockRowCount[first]; ++s) {
      const int32_t r = r0 + s;
      const int32_t a = workRowOf(work, c, r, n);
      if (a < 0) continue;
      int32_t* e = rows + 4 * a;
      e[0] = r, e[1] = first, e[2] = count, e[3] = s;
    }
  }
  for (int32_t a = 0; a < n; ++a) {
    const int32_t* e = rows + 4 * a;
    if (e[0] < 0) return false;
    for (int32_t p = 0; p < e[2]; ++p) {
      const int32_t body = c->blockBodyIndex[e[1] + p];
      if (body < 0 || body >= c->bodyCount) return false;
    }
  }
  work->source_ready = 1;
  if (!work->source_velocity) return true;
  // A caller may have changed A after making it from the rows: one product with uneven values
  // both ways tells.
  const int32_t padded = A->getPaddedSize();
  double* probe = work->w;
  double* fromA = work->qjj;
  double* fromRows = scratch;
  for (int32_t i = 0; i < padded; ++i) probe[i] = i < n ? 1.0 + 0.5 * std::sin(1.0 + i) : 0.0;
  A->multiply(probe, fromA);
  sourceProduct(work, n, padded, probe, fromRows);
  double scale = 0.0, miss = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    scale = std::max(scale, std::fabs(fromA[i]));
    miss = std::max(miss, std::fabs(fromA[i] - fromRows[i]));
  }
  if (miss <= 1e-9 * scale) return true;
  work->source_ready = -1;
  return false;
}

void productWithA(const problem_data* work, const LCPMatrix* A, const double* x, double* y) {
  if (work->source_ready > 0 && work->source_velocity) {
    sourceProduct(work, A->size, A->getPaddedSize(), x, y);
  } else {
    A->multiply(x, y);
  }
}

void sourceSweeps(problem_data* work, int32_t n, double* x, const double* b, const double* lo, const double* hi,
                  const int32_t* state, int32_t sweeps) {
  if (sweeps <= 0) return;
  if (ZandsUsesAVX()) {
    sourceSweepsAVX(work, n, x, b, lo, hi, state, sweeps);
  } else {
    sweepsWith<ScalarRows>(work, n, x, b, lo, hi, state, sweeps);
  }
}
