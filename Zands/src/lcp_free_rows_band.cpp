// The free rows' pass: its choice against the tight rows' pass, the kept band of A at the free rows
// and its border, and solvePass choosing among them.
#include "lcp_free_rows_band.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "LCPMatrix.h"
#include "ZanMemoryPool.h"
#include "bvbCholRRT.h"
#include "lcp_cycle_detect.h"
#include "lcp_kernels.h"
#include "lcp_source_rows.h"
#include "lcp_tight_factor.h"

// The band factor of A at the free rows of some pass, kept for later passes, and its border: the
// rows that entered the free set since (E) or left it (R). A later pass solves A_FF x_F = r_F
// through the band B = A_{F0 F0} = L L^T and a small dense system on the border: with V's columns
// A_{F0 e} for an entered row e and the unit column of a row that left, and y the entered rows' x
// and the left rows' multipliers, (V^T B^-1 V - D) y = V^T B^-1 r_0 - [r_E; 0] (D: A at the
// entered rows, r_0 zero at the rows that left), then x_F0 = B^-1 (r_0 - V y). That system is
// quasi-definite (negative definite at the entered rows, positive at the others), so its LDL^T
// needs no pivoting. It is made from the forward halves Z = L^-1 V (V^T B^-1 V = Z^T Z): a border
// row costs half a solve through the band, and a product of two forward halves loses fewer digits
// than V^T (B^-1 V) where an entered row is nearly dependent on the band's rows (a face's contact
// points), whose answers then miss less often.
struct FreeRowsBand {
  bvbCholRRT band;             // allocated for A's rows, filled with fewer
  int32_t m = 0;               // the band's rows
  int32_t mp = 0;              // and its padded size
  int32_t* index = nullptr;    // A row -> band row, -1 when not in it
  int32_t* rows = nullptr;     // band row -> A row
  int32_t* place = nullptr;    // A row -> place in the border, -1 when not in it
  int32_t* map = nullptr;      // record row -> band row, -1 when not in it
  int32_t* order = nullptr;    // band row -> stored row, in the order A stores them
  int32_t* atStored = nullptr; // scratch: A's stored row -> band row
  int32_t k = 0;               // border rows
  int32_t capacity = 0;        // and the most it holds
  int32_t* border = nullptr;   // their A rows
  double* V = nullptr;         // a border row's column of V (mp entries), made when it joins
  double* W = nullptr;         // `capacity` columns: L^-1 of each, in the band's stored rows
  double* S = nullptr;         // capacity x capacity: W^T W - D
  double* L = nullptr;         // its LDL^T
  int32_t factored = 0;        // leading rows of L still those of S (rows past them changed)
  double* y = nullptr;         // capacity: the border's unknowns
  double* scratch = nullptr;   // two vectors of A's padded size: a column kept zero, and
  double* back = nullptr;      // a solve's backward half
  double solveFlops = 0.0;     // of one solve through the band
};

namespace {

// The flops of bringing the kept factor to the rows `holds` picks (kept: the factor is of that
// kind), by updates or anew as syncFactor will choose.
template <typename Holds>
double syncCost(const problem_data* work, int32_t n, const int32_t* state, bool kept, const Holds& holds) {
  int32_t total = 0;
  for (int32_t i = 0; i < n; ++i) total += holds(state[i]);
  const double fresh = static_cast<double>(total) * total * total / 6.0 + static_cast<double>(total) * total;
  const int32_t t = work->factor_count;
  if (!kept || t < 0) return fresh;
  int32_t leaving = 0;
  double cost = 0.0;
  for (int32_t a = 0; a < t; ++a) {
    if (holds(state[work->tight[a]])) continue;
    ++leaving;
    cost += 2.0 * (t - a) * (t - a);
  }
  const int32_t entering = total - (t - leaving);
  cost += static_cast<double>(entering) * total * total;
  if (work->factor_updates + leaving + entering > 4 * total + 64) return fresh;
  return std::min(cost, fresh);
}

// Rows a kept band's border holds at least and at most.
constexpr int32_t kBorderLeast = 48;
constexpr int32_t kBorderMost = 192;

// How a pass solves for its x: through A^-1 at the tight rows, through A at the free rows by the
// kept dense factor, by the kept band and its border, or by a band made anew.
enum class PassKind { kInverse, kFreeKept, kFreeBand, kFreeBandNew };

// Free rows from which a pass may factor their block of A as a band. From about two hundred rows
// the kept dense factor outgrows the caches and its updates cost several times what their flops
// say (a struck wall's passes at 256 to 383 free rows: 0.4 to 0.8 ms each by the dense factor,
// under 0.3 ms by a band made anew); below, they cost about as little as the band, whose arrays
// would take room from a small partition's pool.
constexpr int32_t kFreeBandMinRows = 192;

// Flops of a band of A at `free` rows made anew and solved once, in the units of the dense
// factor's t^3/6 (as measured: the band's tiles run at about two thirds of the dense blocked
// speed, and the fill and its row order read every Jacobian block of the record, a few thousand
// flops' worth a record row). The width is the last band's, or at first A's own shrunk with the
// rows.
double freshBandCost(const problem_data* work, const LCPMatrix* A, int32_t free, int64_t envelope) {
  const int32_t n = std::max(A->size, 1);
  double width = work->free_band_width;
  if (!(width > 0.0)) width = static_cast<double>(envelope) / n * free / n + 4.0;
  width = std::min(width, static_cast<double>(free));
  return 0.75 * free * width * width + 4.0 * free * width + 1500.0 * std::max(work->source->rowCount, n);
}

// Whether row a belongs in the kept band's border for these states.
inline bool inBorder(const FreeRowsBand* f, int32_t a, const int32_t* state) {
  return (f->index[a] >= 0) != (state[a] == kLcpStateFree);
}

// Flops of a pass through the kept band with its border brought to `state`; DBL_MAX when the
// border would outgrow its room.
double borderedCost(const problem_data* work, const int32_t* state, int32_t n) {
  const FreeRowsBand* f = work->free_band_kept;
  if (!f) return DBL_MAX;
  int32_t kept = 0, added = 0;
  for (int32_t i = 0; i < f->k; ++i) kept += inBorder(f, f->border[i], state);
  for (int32_t a = 0; a < n; ++a) added += f->place[a] < 0 && inBorder(f, a, state);
  const int32_t k = kept + added;
  if (k > f->capacity) return DBL_MAX;
  return added * (f->solveFlops + 2000.0 + 2.0 * k * f->mp) + f->solveFlops + 2.0 * k * f->mp +
         static_cast<double>(k) * k * k / 6.0 + 100.0 * n;
}

// How the pass solves: on the free rows of A where that costs less than the tight rows' block of
// A^-1, which has the columns of A^-1 it lacks to solve and its kept factor to bring along; on the
// free rows by the kept dense factor or by a band (the kept one bordered, or anew), whichever
// costs fewer flops. x is the pass's, free to overwrite.
PassKind freeRowsPass(problem_data* work, const LCPMatrix* A, const int32_t* state, double* x) {
  const int32_t n = A->size;
  if (!work->source || work->source_ready < 0) return PassKind::kInverse;
  const bvbCholRRT* band = asBand(A);
  const int64_t envelope = band ? band->envelopeSize() : static_cast<int64_t>(n) * n / 2;
  int32_t free = 0, columns = 0;
  for (int32_t i = 0; i < n; ++i) {
    free += state[i] == kLcpStateFree;
    columns += state[i] != kLcpStateFree && A->column_solved[i] == 0;
  }
  const int32_t tight = n - free;
  const auto isFree = [](int32_t s) { return s == kLcpStateFree; };
  const auto isTight = [](int32_t s) { return s != kLcpStateFree; };
  const double viaInverse = syncCost(work, n, state, !work->factor_free, isTight) + 4.0 * columns * envelope +
                            static_cast<double>(tight) * tight + static_cast<double>(n) * tight;
  const double viaKept = syncCost(work, n, state, work->factor_free != 0, isFree) + 8.0 * free * free + 100.0 * n;
  const bool bandAllowed = work->handler && (work->free_band > 0 || (work->free_band == 0 && free >= kFreeBandMinRows));
  const double bordered = bandAllowed ? borderedCost(work, state, n) : DBL_MAX;
  const double fresh = bandAllowed ? freshBandCost(work, A, free, envelope) : DBL_MAX;
  const double viaBand = std::min(bordered, fresh);
  const bool useBand = bandAllowed && (work->free_band > 0 || viaBand < viaKept);
  // A band made anew lasts the solve, while the columns of A^-1 stay for the solves after it (the
  // friction passes on the same matrix), and they come a dozen at a time, faster per flop than
  // counted: against them a new band must win by more (measured on a resting pyramid of boxes,
  // about five times).
  const double viaRows = useBand ? (bordered <= fresh ? bordered : 5.0 * fresh) : viaKept;
  if (!(viaRows < viaInverse) && work->free_band <= 0 && !work->free_rows_only) return PassKind::kInverse;
  if (!sourceReady(work, A, x)) return PassKind::kInverse;
  if (!useBand) return PassKind::kFreeKept;
  return bordered <= fresh ? PassKind::kFreeBand : PassKind::kFreeBandNew;
}

// The kept band's arrays for A's rows, made on first use in a solve (the pool pushed) and reused
// by every band made after it until the solve lets it go.
FreeRowsBand* freeBandArrays(problem_data* work, const LCPMatrix* A) {
  if (work->free_band_kept) return work->free_band_kept;
  const ZandsConstraints* c = work->source;
  ZanMemoryHandler* h = work->handler;
  if (!h || !c) return nullptr;
  const int32_t n = A->size;
  ZanMemoryPool* pool = dynamic_cast<ZanMemoryPool*>(h);
  if (pool) pool->push();
  void* memory = h->create_aligned(sizeof(FreeRowsBand), 32, "free band");
  if (!memory) {
    if (pool) pool->pop();
    return nullptr;
  }
  FreeRowsBand* f = new (memory) FreeRowsBand();
  work->free_band_kept = f;
  const auto ints = [h](int64_t count, const char* name) {
    return static_cast<int32_t*>(h->create_aligned(sizeof(int32_t) * static_cast<uint64_t>(count + 4), 32, name));
  };
  const auto doubles = [h](int64_t count, const char* name) {
    return static_cast<double*>(h->create_aligned(sizeof(double) * static_cast<uint64_t>(count + 4), 32, name));
  };
  const int64_t padded = A->getPaddedSize();
  // Room for as many border rows as pay for themselves: each costs about two passes over the
  // band's rows a pass, a band made anew about its width squared a row.
  const int64_t K = std::min<int64_t>(kBorderMost, std::max<int64_t>(kBorderLeast, n / 24));
  f->capacity = static_cast<int32_t>(K);
  f->index = ints(n, "free band index");
  f->place = ints(n, "free band place");
  f->rows = ints(n, "free band rows");
  f->map = ints(std::max(c->rowCount, 0), "free band map");
  f->order = ints(n, "free band order");
  f->atStored = ints(padded, "free band stored rows");
  f->border = ints(K, "free band border");
  f->V = doubles(padded, "free band V");
  f->W = doubles(K * padded, "free band W");
  f->S = doubles(K * K, "free band S");
  f->L = doubles(K * K, "free band L");
  f->y = doubles(K, "free band y");
  f->scratch = doubles(2 * padded, "free band scratch");
  f->band.memory_handler = h;
  f->band.cache_inverse = 0;
  f->band.allocate(n);
  if (!(f->index && f->place && f->rows && f->map && f->order && f->atStored && f->border && f->V && f->W && f->S &&
        f->L && f->y && f->scratch && (f->band.flags & kLCPMatrixAllocated))) {
    releaseFreeBand(work);
    return nullptr;
  }
  for (int32_t a = 0; a < n; ++a) f->place[a] = -1;
  std::fill(f->scratch, f->scratch + 2 * padded, 0.0);
  f->back = f->scratch + padded;
  return f;
}

// A band of A at the free rows made anew, its border empty; null when its arrays could not be had
// or the record's rows do not keep their order in A.
FreeRowsBand* makeFreeBand(problem_data* work, const LCPMatrix* A, const int32_t* state) {
  const int32_t n = A->size;
  int32_t m = 0;
  for (int32_t a = 0; a < n; ++a) m += state[a] == kLcpStateFree;
  if (m == 0) return nullptr;
  FreeRowsBand* f = freeBandArrays(work, A);
  if (!f) return nullptr;
  const ZandsConstraints* c = work->source;
  for (int32_t i = 0; i < f->k; ++i) f->place[f->border[i]] = -1;
  f->k = 0;
  f->factored = 0;
  // Record row -> band row, the band's rows in the record's order (a fill from the record keeps
  // each constraint's rows one run).
  int32_t* map = f->map;
  for (int32_t a = 0; a < n; ++a) f->index[a] = -1;
  int32_t count = 0;
  bool ok = true;
  for (int32_t r = 0, last = -1; ok && r < c->rowCount; ++r) {
    const int32_t a = workRowOf(work, c, r, n);
    map[r] = -1;
    if (a < 0) continue;
    ok = a > last;
    last = a;
    if (state[a] != kLcpStateFree) continue;
    map[r] = count;
    f->index[a] = count;
    f->rows[count++] = a;
  }
  if (ok && count == m) {
    f->band.resize(m);
    // The free rows in the order A stores them: A's order was searched over all its rows, and a
    // solve makes a band of some of them tens of times, each search costing about what the band's
    // fill does (a struck wall's passes 14 % faster).
    const bvbCholRRT* whole = asBand(A);
    if (whole && whole->orderOfRows(f->rows, m, f->atStored, f->order))
      f->band.proposed_order = f->order;
    f->band.calcJinvMJT_withVariableFilter(c, map);
    f->band.proposed_order = nullptr;
    f->band.factorize();
  }
  if (!ok || count != m || !(f->band.flags & kLCPMatrixFactorized)) {
    releaseFreeBand(work);
    return nullptr;
  }
  f->m = m;
  f->mp = f->band.getPaddedSize();
  const int64_t envelope = f->band.envelopeSize();
  // Forward and back through the envelope, the vector gathered into the band's row order and back.
  f->solveFlops = 4.0 * envelope + 4.0 * f->mp;
  work->free_band_width = static_cast<double>(envelope) / f->mp;
  work->free_band_count += 1;
  return f;
}

// Row `i` of the border leaves it: the columns after it move up.
void dropBorderRow(FreeRowsBand* f, int32_t i) {
  const int64_t K = f->capacity;
  const int64_t mp = f->mp;
  f->place[f->border[i]] = -1;
  f->factored = std::min(f->factored, i);
  for (int32_t j = i + 1; j < f->k; ++j) {
    f->border[j - 1] = f->border[j];
    f->place[f->border[j - 1]] = j - 1;
    std::memcpy(f->W + (j - 1) * mp, f->W + j * mp, sizeof(double) * static_cast<size_t>(mp));
  }
  for (int32_t r = 0; r < f->k; ++r) {
    double* row = f->S + r * K;
    for (int32_t j = i + 1; j < f->k; ++j) row[j - 1] = row[j];
  }
  for (int32_t r = i + 1; r < f->k; ++r) {
    std::memcpy(f->S + (r - 1) * K, f->S + r * K, sizeof(double) * static_cast<size_t>(K));
  }
  f->k -= 1;
}

// Calls visit(i, term) for each term of column a of A = J M^-1 J^T + compliance from the source's
// rows: the compliance at row a, and a product of Jacobian rows at each row i sharing a body with
// row a (once for each body shared).
template <typename Visit>
void sourceColumnTerms(const problem_data* work, int32_t n, int32_t a, const Visit& visit) {
  const ZandsConstraints* c = work->source;
  const int32_t* e = work->source_rows + 4 * a;
  visit(a, c->epsilon[e[0]]);
  for (int32_t p = 0; p < e[2]; ++p) {
    const int32_t block = e[1] + p;
    const double* g = c->blockJacobianInvM[block] + 6 * e[3];
    for (int32_t j = c->bodyFirstBlock[c->blockBodyIndex[block]]; j != -1; j = c->blockNext[j]) {
      const int32_t r0 = c->blockFirstRow[j];
      for (int32_t s = 0; s < c->blockRowCount[j]; ++s) {
        const int32_t i = workRowOf(work, c, r0 + s, n);
        if (i < 0) continue;
        const double* h = c->blockJacobian[j] + 6 * s;
        visit(i, rowProduct(g, h));
      }
    }
  }
}

// Row a joins the border: its column of V, B^-1 of it, and its row of S.
void addBorderRow(problem_data* work, FreeRowsBand* f, const LCPMatrix* A, int32_t a) {
  const int64_t K = f->capacity;
  const int64_t mp = f->mp;
  const int32_t k = f->k;
  double* v = f->V;
  double* w = f->W + k * mp;
  std::fill(v, v + mp, 0.0);
  double* column = nullptr;  // A's column a, for an entered row
  const int32_t n = A->size;
  if (f->index[a] >= 0) {
    v[f->index[a]] = 1.0;
  } else {
    column = f->scratch;
    sourceColumnTerms(work, n, a, [column](int32_t i, double term) { column[i] += term; });
    sourceColumnTerms(work, n, a, [column, f, v](int32_t i, double) {
      if (f->index[i] >= 0) v[f->index[i]] = column[i];
    });
  }
  std::fill(w, w + mp, 0.0);
  for (int32_t p = 0; p < f->m; ++p) w[f->band.storedRow(p)] = v[p];
  f->band.forwardStored(w);
  f->border[k] = a;
  f->place[a] = k;
  f->k = k + 1;
  f->factored = std::min(f->factored, k);
  for (int32_t j = 0; j <= k; ++j) {
    const int32_t e = f->border[j];
    double entry = lcpDot(w, f->W + j * mp, f->mp);
    if (column && f->index[e] < 0) entry -= column[e];
    f->S[k * K + j] = entry;
    f->S[j * K + k] = entry;
  }
  // The scratch column back to zero.
  if (column) sourceColumnTerms(work, n, a, [column](int32_t i, double) { column[i] = 0.0; });
}

// Brings the kept band's border to the free rows of `state`. False when it would outgrow its room.
bool syncBorder(problem_data* work, FreeRowsBand* f, const LCPMatrix* A, const int32_t* state) {
  for (int32_t i = f->k - 1; i >= 0; --i) {
    if (!inBorder(f, f->border[i], state)) dropBorderRow(f, i);
  }
  for (int32_t a = 0; a < A->size; ++a) {
    if (f->place[a] >= 0 || !inBorder(f, a, state)) continue;
    if (f->k == f->capacity) return false;
    addBorderRow(work, f, A, a);
  }
  return true;
}

// x at the free rows from r = b - A x_T through the kept band and its border; false when the
// border's system has a pivot too small to trust.
bool solveBordered(problem_data* work, FreeRowsBand* f, const int32_t* state, const double* r, double* x) {
  const int64_t K = f->capacity;
  const int32_t k = f->k;
  const int64_t mp = f->mp;
  // r_0's forward half in the band's stored rows; A's padded size, no less than the band's.
  double* u = work->qjj;
  std::fill(u, u + mp, 0.0);
  for (int32_t p = 0; p < f->m; ++p) {
    const int32_t a = f->rows[p];
    if (state[a] == kLcpStateFree) u[f->band.storedRow(p)] = r[a];
  }
  f->band.forwardStored(u);
  if (k > 0) {
    double* y = f->y;
    double* L = f->L;
    for (int32_t i = 0; i < k; ++i) {
      const int32_t e = f->border[i];
      y[i] = lcpDot(f->W + i * mp, u, f->mp) - (f->index[e] < 0 ? r[e] : 0.0);
    }
    // LDL^T of S, D on the diagonal of L, a row at a time: row i of L depends on S's leading
    // i + 1 rows alone, so the rows before the first that changed since the last pass stay. The
    // border mostly grows at its end, and its factor then costs O(k^2) a new row, not k^3 / 6 a
    // pass.
    for (int32_t i = f->factored; i < k; ++i) {
      double* Li = L + i * K;
      for (int32_t j = 0; j <= i; ++j) {
        const double* Lj = L + j * K;
        double sum = f->S[i * K + j];
        for (int32_t l = 0; l < j; ++l) sum -= Li[l] * Lj[l] * L[l * K + l];
        Li[j] = j < i ? sum / Lj[j] : sum;
      }
      f->factored = i;
      if (!(std::fabs(Li[i]) > 1e-12 * std::fabs(f->S[i * K + i])) || !std::isfinite(Li[i])) return false;
    }
    f->factored = k;
    for (int32_t i = 0; i < k; ++i) {
      for (int32_t l = 0; l < i; ++l) y[i] -= L[i * K + l] * y[l];
    }
    for (int32_t i = 0; i < k; ++i) y[i] /= L[i * K + i];
    for (int32_t i = k - 1; i >= 0; --i) {
      for (int32_t l = i + 1; l < k; ++l) y[i] -= L[l * K + i] * y[l];
    }
    for (int32_t i = 0; i < k; ++i) {
      const double* w = f->W + i * mp;
      const double yi = y[i];
      for (int32_t p = 0; p < mp; ++p) u[p] -= yi * w[p];
      const int32_t e = f->border[i];
      if (f->index[e] < 0) x[e] = yi;
    }
  }
  // The backward half, into band rows.
  double* back = f->back;
  f->band.backSolveStored(u, back);
  for (int32_t p = 0; p < f->m; ++p) {
    const int32_t a = f->rows[p];
    if (state[a] == kLcpStateFree) x[a] = back[p];
  }
  return true;
}

// x at the free rows through a band (r = b - A x_T): the kept one, its border brought along, or
// one made anew when `fresh`, the border outgrows its room or its system is not to be trusted.
bool solveFreeBand(problem_data* work, const LCPMatrix* A, double* x, const double* r, const int32_t* state,
                   bool fresh) {
  FreeRowsBand* f = fresh ? nullptr : work->free_band_kept;
  if (f && syncBorder(work, f, A, state) && solveBordered(work, f, state, r, x)) return true;
  f = makeFreeBand(work, A, state);
  return f && solveBordered(work, f, state, r, x);
}

// A pass on A's block at the free rows: the tight rows at their values, the free rows solving
// A_FF x_F = b_F - A_FT x_T, by the kept dense factor or by a band. False (the source disowned for
// the rest of the solve) when the free rows' w misses zero by more than rounding: A is not the
// source's (a caller changed it).
bool solvePassFree(problem_data* work, LCPMatrix* A, double* x, const double* b, const double* lo, const double* hi,
                   const int32_t* state, double tolerance, PassKind kind) {
  const int32_t n = A->size;
  const int32_t padded = A->getPaddedSize();
  double* y = work->w;
  // x at the tight rows' values and 0 at the free rows; y = A x.
  const auto tightValues = [&] {
    for (int32_t i = 0; i < n; ++i) {
      const int32_t s = state[i];
      x[i] = s == kLcpStateFree ? 0.0 : (s & kLcpStateLower) ? lo[i] : (s & kLcpStateUpper) ? hi[i] : 0.0;
    }
    for (int32_t i = n; i < padded; ++i) x[i] = 0.0;
    productWithA(work, A, x, y);
  };
  const auto missed = [&] {
    productWithA(work, A, x, y);
    double worst = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      if (state[i] == kLcpStateFree) worst = std::max(worst, std::fabs(y[i] - b[i]));
    }
    return !(worst <= 1e-2 * tolerance);
  };
  if (kind == PassKind::kFreeBand || kind == PassKind::kFreeBandNew) {
    int32_t free = 0;
    for (int32_t i = 0; i < n; ++i) free += state[i] == kLcpStateFree;
    // A bordered answer that misses is tried once more on a band made anew.
    for (int32_t attempt = 0; attempt < 2; ++attempt) {
      const bool fresh = kind == PassKind::kFreeBandNew || attempt > 0;
      tightValues();
      if (free == 0) return true;
      for (int32_t i = 0; i < n; ++i) y[i] = b[i] - y[i];
      if (!solveFreeBand(work, A, x, y, state, fresh)) break;
      if (!missed()) return true;
      if (fresh) break;
    }
    releaseFreeBand(work);
  }
  if (!work->factor_free) work->factor_count = -1;
  work->factor_free = 1;
  // Its updates take qjj and w for scratch.
  syncSourceFactor(work, A, state);
  tightValues();
  const int32_t t = work->tight_count;
  const int32_t* rows = work->tight;
  double* q = work->qjj;
  for (int32_t a = 0; a < t; ++a) q[a] = b[rows[a]] - y[rows[a]];
  solveKeptFactor(work, q);
  for (int32_t a = 0; a < t; ++a) x[rows[a]] = q[a];
  if (!missed()) return true;
  work->source_ready = -1;
  work->factor_free = 0;
  work->factor_count = -1;
  return false;
}

}  // namespace

void releaseFreeBand(problem_data* work) {
  FreeRowsBand* f = work->free_band_kept;
  if (!f) return;
  ZanMemoryHandler* h = work->handler;
  f->band.destroy();
  void* arrays[] = {f->index, f->rows, f->place, f->map, f->border, f->V, f->W, f->S, f->L, f->y, f->scratch};
  for (void* a : arrays) {
    if (a) h->destroy_aligned(a);
  }
  f->~FreeRowsBand();
  h->destroy_aligned(f);
  work->free_band_kept = nullptr;
  if (ZanMemoryPool* pool = dynamic_cast<ZanMemoryPool*>(h)) pool->pop();
}

bool solvePass(problem_data* work, LCPMatrix* A, double* x, const double* b, const double* lo, const double* hi,
               const int32_t* state, double tolerance, bool withProduct) {
  if (work->tight_position) {
    const PassKind kind = freeRowsPass(work, A, state, x);
    if (kind != PassKind::kInverse && solvePassFree(work, A, x, b, lo, hi, state, tolerance, kind)) return true;
    if (work->factor_free) {
      work->factor_free = 0;
      work->factor_count = -1;
    }
    syncInverseFactor(work, A, state);
    return solveTightSetKept(work, A, x, lo, hi, state, withProduct);
  }
  int32_t t = 0;
  for (int32_t r = 0; r < work->order_count; ++r) {
    const int32_t i = work->P[r];
    if (state[i] != kLcpStateFree) work->tight[t++] = i;
  }
  work->tight_count = t;
  lcp_gather_inverse_block(work, A);
  lcp_solve_tight_set(work, A, x, lo, hi, state);
  return false;
}
