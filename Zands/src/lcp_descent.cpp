// The descent a solve goes on by where the pivoting stalls or fails (lcp_descent_solve, in
// lcp_cycle_detect.h): the start with its rows next to a bound put on it where that solves the
// problem, else passes towards the minimum over the free rows, projected on the boxes, and where a
// few do not end it, proximal solves anchored at the forces reached.
#include "lcp_cycle_detect.h"

#include <algorithm>
#include <cmath>

#include "LCPMatrix.h"
#include "ZanMemoryPool.h"
#include "ZandsBoxResidual.h"
#include "ZandsConstraints.h"
#include "ZandsParameters.h"
#include "lcp_free_rows_band.h"
#include "lcp_kernels.h"
#include "lcp_source_rows.h"

namespace {

// The share of the way from x to target at which a row leaves its box (1 and more: it stays in).
inline double stepToBound(double x, double target, double lo, double hi) {
  if (target < lo && target < x) return (lo - x) / (target - x);
  if (target > hi && target > x) return (hi - x) / (target - x);
  return 1.0;
}

// f(y) = y'Ay/2 - b'y, with Ay written to `product` (y and product hold the padded size).
double objectiveAt(const problem_data* work, LCPMatrix* A, const double* y, const double* b, double* Ay) {
  productWithA(work, A, y, Ay);
  double f = 0.0;
  for (int32_t i = 0; i < A->size; ++i) f += y[i] * (0.5 * Ay[i] - b[i]);
  return f;
}

// Whether x solves every row within `slack`, by the box residual's term or, where `freeShare` > 0,
// a row free in `state` by |w| within freeShare times slack. w = A x - b is left in work->w.
bool solvesWithin(problem_data* work, LCPMatrix* A, const double* x, const double* b, const double* lo,
                  const double* hi, const int32_t* state, double slack, double freeShare) {
  double* w = work->w;
  productWithA(work, A, x, w);
  for (int32_t i = 0; i < A->size; ++i) {
    if (state[i] & kLcpStateForcedW) continue;
    const double r = w[i] - b[i];
    const bool byW = freeShare > 0.0 && state[i] == kLcpStateFree;
    if (!(byW ? std::fabs(r) <= freeShare * slack : std::fabs(ZandsBoxResidualTerm(x[i], lo[i], hi[i], r)) <= slack))
      return false;
  }
  return true;
}

// The start's distance from the answer, in tolerances, within which it is not swept: from there
// the sweeps only wander along the nearly dependent rows of a pile, whose forces they move off
// their bounds for the passes to bind back one at a time.
constexpr double kSweptBeyond = 10.0;

// Passes of projected steps tried before the step to the first bound.
constexpr int32_t kProjectedTries = 4;

// Steps to the first bound below this are short: the minimum over the free rows lies a thousand
// steps out and more, often along a nearly dependent direction (the rows of a face's contact
// points, kept regular by the compliance alone), where the shares tried clamp far more rows than
// the step binds. On a wall of boxes hit by a ball such tries ended lower in under 1 % of passes
// (against 14 % above it), each share a product with A for nothing; on a toppling row they pay.
// So a solve stops trying them after kProjectedShortMisses in a row end no lower.
constexpr double kProjectedLeastStep = 1e-3;
constexpr int32_t kProjectedShortMisses = 2;

// The descent's step when a free row's box stops it short of the minimum over the free rows: the
// step to that minimum projected on the boxes, halved up to a few times, taken when f ends lower
// than at the first bound; the free rows it leaves at a bound join the bounded rows. Where a row
// stops the step and many more would follow one pass each, this takes them at once. False (x
// unchanged) when no projected step does better.
bool projectedStep(LCPMatrix* A, double* x, const double* target, const double* b, const double* lo,
                   const double* hi, int32_t* state, double step, problem_data* work) {
  const int32_t n = A->size;
  const int32_t padded = A->getPaddedSize();
  double* y = work->qjj;
  double* product = work->w;
  for (int32_t i = n; i < padded; ++i) y[i] = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    if (state[i] != kLcpStateFree) {
      y[i] = x[i];
    } else if (stepToBound(x[i], target[i], lo[i], hi[i]) <= step) {
      y[i] = target[i] < lo[i] ? lo[i] : hi[i];
    } else {
      y[i] = x[i] + step * (target[i] - x[i]);
    }
  }
  const double firstBound = objectiveAt(work, A, y, b, product);
  double share = 1.0;
  for (int32_t k = 0; k < kProjectedTries && share > step; ++k, share *= 0.5) {
    for (int32_t i = 0; i < n; ++i) {
      if (state[i] != kLcpStateFree) continue;
      y[i] = std::min(std::max(x[i] + share * (target[i] - x[i]), lo[i]), hi[i]);
    }
    if (!(objectiveAt(work, A, y, b, product) < firstBound)) continue;
    for (int32_t i = 0; i < n; ++i) {
      if (state[i] != kLcpStateFree) continue;
      x[i] = y[i];
      if (y[i] == lo[i] && lo[i] != kZandsNoLowerBound) {
        state[i] = kLcpStateLower;
      } else if (y[i] == hi[i] && hi[i] != kZandsNoUpperBound) {
        state[i] = kLcpStateUpper;
      }
    }
    return true;
  }
  return false;
}

// Passes in a row that bind one row each before the arc's minimum is taken instead. A struck
// wall's settled debris binds a few rows a descent: taking several at once there moved its boxes'
// forces from step to step (the debris beside the ball 70 to 90 passes a step against 20); rows of
// boxes in touch bind them by the hundred.
constexpr int32_t kArcAfterBinds = 8;

// The search along the projection arc's scratch: each body's M^-1 J^T of the arc's direction and
// of the part of it the rows at their breakpoints have taken (12 per body), each row's breakpoint,
// and a heap of the rows by it.
struct ArcScratch {
  double* velocity;
  double* breakpoint;
  int32_t* heap;
};

// Row e of A d with v the bodies' M^-1 J^T d (first six of each body's twelve): J_e v + E_e d_e.
inline double arcRowProduct(const ZandsConstraints* c, const int32_t* e, const double* v, double de) {
  return sourceRowVelocity(c, e, v, 12, c->epsilon[e[0]] * de);
}

// The descent's step when a free row's box stops it short of the minimum over the free rows (on
// the rows' source): to the first minimum of f along the projection arc x(s) = P(x + s d),
// d = target - x on the free rows. Between breakpoints (a row reaching its bound) f is quadratic
// in s; a breakpoint changes its terms by the row's entries only, so the search costs about one
// product with A however many breakpoints it passes. On a row of boxes in touch the first bound
// comes at 1e-4 to 1e-2 of the way, along the row's nearly dependent directions, and binding one
// row a pass took thousands of passes a step; the arc's minimum binds a few rows a pass, and f
// there is never above f at the first bound. The rows passed are bound, the others moved to x(s).
void arcStep(LCPMatrix* A, double* x, const double* target, const double* lo, const double* hi, int32_t* state,
             problem_data* work, const ArcScratch& scratch) {
  const int32_t n = A->size;
  const ZandsConstraints* c = work->source;
  const int32_t* rows = work->source_rows;
  const SourceBlock entry{c, rows};
  double* v = scratch.velocity;
  double* t = scratch.breakpoint;
  int32_t* heap = scratch.heap;
  // The free rows' gradient at x: -A d there, target being their minimum.
  double* g = work->w;
  std::fill(v, v + 12 * static_cast<int64_t>(c->bodyCount), 0.0);
  for (int32_t i = 0; i < n; ++i) {
    if (state[i] != kLcpStateFree || target[i] == x[i]) continue;
    addSourceRowImpulse(c, rows + 4 * i, target[i] - x[i], v, 12);
  }
  // f's slope at s is G + C + s Q: G = g'd and Q = d'A d over the rows still moving, C = c'A d
  // with c the moves of the rows held at their breakpoints.
  double Q = 0.0;
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (state[i] != kLcpStateFree) continue;
    const double d = target[i] - x[i];
    const double ad = arcRowProduct(c, rows + 4 * i, v, d);
    Q += d * ad;
    g[i] = -ad;
    t[i] = stepToBound(x[i], target[i], lo[i], hi[i]);
    if (t[i] < 1.0) heap[m++] = i;
  }
  const auto later = [t](int32_t a, int32_t b) { return t[a] > t[b] || (t[a] == t[b] && a > b); };
  std::make_heap(heap, heap + m, later);
  double G = -Q, C = 0.0, s = 0.0;
  int32_t top = m;
  while (top > 0) {
    if (G + C + s * Q >= 0.0) break;
    const int32_t j = heap[0];
    const double tj = t[j];
    if (Q > 0.0 && -(G + C) / Q < tj) {
      s = -(G + C) / Q;
      break;
    }
    std::pop_heap(heap, heap + top, later);
    --top;
    // Row j holds at its bound from tj: d loses its entry, c gains d_j tj.
    const int32_t* e = rows + 4 * j;
    const double d = target[j] - x[j];
    const double adj = arcRowProduct(c, e, v, d);
    const double acj = sourceRowVelocity(c, e, v + 6, 12);
    const double ajj = entry(j, j);
    C += d * (tj * adj - acj - d * tj * ajj);
    Q += d * (d * ajj - 2.0 * adj);
    G -= g[j] * d;
    addSourceRowImpulse(c, e, -d, v, 12);
    addSourceRowImpulse(c, e, d * tj, v + 6, 12);
    s = tj;
  }
  if (top == 0 && Q > 0.0) s = std::min(std::max(s, -(G + C) / Q), 1.0);
  // Rows whose breakpoint the minimum reaches sit on their bounds there too.
  while (top > 0 && t[heap[0]] <= s) {
    std::pop_heap(heap, heap + top, later);
    --top;
  }
  for (int32_t k = top; k < m; ++k) t[heap[k]] = -1.0;
  for (int32_t i = 0; i < n; ++i) {
    if (state[i] != kLcpStateFree) continue;
    if (t[i] == -1.0) {
      const bool lower = target[i] < lo[i];
      x[i] = lower ? lo[i] : hi[i];
      state[i] = lower ? kLcpStateLower : kLcpStateUpper;
    } else {
      x[i] += s * (target[i] - x[i]);
    }
  }
}

// Each row at the bound it sits on, or free (rows whose w is forced keep their state).
void statesFromBounds(int32_t n, const double* x, const double* lo, const double* hi, int32_t* state) {
  for (int32_t i = 0; i < n; ++i) {
    if (state[i] & kLcpStateForcedW) continue;
    state[i] = x[i] == lo[i] && lo[i] != kZandsNoLowerBound   ? kLcpStateLower
               : x[i] == hi[i] && hi[i] != kZandsNoUpperBound ? kLcpStateUpper
                                                              : kLcpStateFree;
  }
}

// The descent's passes on b from x (in its box), `pass` counting on from where it is; with `arc`,
// a step stopped short after a run of single binds goes to the arc's minimum (arcStep) while the
// source gives A.
int32_t descentPasses(LCPMatrix* A, double* x, const double* b, const double* lo, const double* hi, int32_t* state,
                      double tolerance, int32_t maxPasses, problem_data* work, int32_t& pass,
                      const ArcScratch* arc = nullptr) {
  const int32_t n = A->size;
  double* target = work->zbest;
  double* w = work->w;
  statesFromBounds(n, x, lo, hi, state);
  int32_t code = kLcpIterationLimit;
  // Whether x moved since rows were last freed: freeing them all again could repeat the same passes.
  bool moved = true;
  int32_t shortMisses = 0;
  // Passes that bound the rows at the first bound since rows were last freed or a projected step
  // was taken.
  int32_t shortBinds = 0;
  for (; pass < maxPasses; ++pass) {
    // w is A target while nothing else uses it: a full step reuses it.
    const bool productKept = solvePass(work, A, target, b, lo, hi, state, tolerance);
    // The longest step towards the minimum over the free rows that stays in every free row's box.
    double step = 1.0;
    for (int32_t i = 0; i < n; ++i) {
      if (state[i] == kLcpStateFree) step = std::min(step, stepToBound(x[i], target[i], lo[i], hi[i]));
    }
    step = std::max(step, 0.0);
    // The first steps stopped short since rows were last freed try the projected steps, which on
    // a toppling row reach points far lower than the arc's first minimum, and bind a row each;
    // after a run of them the arc's minimum, which costs about one product where each projected
    // step costs one.
    if (step < 1.0 && arc && shortBinds >= kArcAfterBinds && work->source_ready > 0 && work->source_velocity) {
      arcStep(A, x, target, lo, hi, state, work, *arc);
      moved = true;
      continue;
    }
    const bool isShort = step < kProjectedLeastStep;
    if (step < 1.0 && (!isShort || shortMisses < kProjectedShortMisses)) {
      if (projectedStep(A, x, target, b, lo, hi, state, step, work)) {
        shortBinds = 0;
        if (isShort) shortMisses = 0;
        moved = true;
        continue;
      }
      if (isShort) ++shortMisses;
    }
    if (step < 1.0) {
      // The rows that stop the step hold at those bounds from here on.
      for (int32_t i = 0; i < n; ++i) {
        if (state[i] != kLcpStateFree) continue;
        if (stepToBound(x[i], target[i], lo[i], hi[i]) <= step) {
          const bool lower = target[i] < lo[i];
          x[i] = lower ? lo[i] : hi[i];
          state[i] = lower ? kLcpStateLower : kLcpStateUpper;
        } else {
          x[i] += step * (target[i] - x[i]);
        }
      }
      moved = moved || step > 0.0;
      ++shortBinds;
      continue;
    }
    for (int32_t i = 0; i < n && !moved; ++i) moved = target[i] != x[i];
    std::copy(target, target + n, x);
    if (!productKept) productWithA(work, A, x, w);
    for (int32_t i = 0; i < n; ++i) w[i] -= b[i];
    // At the minimum over the free rows: free the bounded rows whose w pushes them into their box,
    // only the worst of them when x has not moved since the last rows were freed (freeing one row
    // always lowers f).
    int32_t released = 0, worst = -1;
    double worstValue = tolerance;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t s = state[i];
      // Freeing a row whose bounds meet cannot move it.
      if ((s & kLcpStateForcedW) || lo[i] == hi[i]) continue;
      const double push = s == kLcpStateLower ? -w[i] : s == kLcpStateUpper ? w[i] : 0.0;
      if (!(push > tolerance)) continue;
      if (push > worstValue) {
        worstValue = push;
        worst = i;
      }
      if (moved) {
        state[i] = kLcpStateFree;
        ++released;
      }
    }
    if (!moved && worst >= 0) {
      state[worst] = kLcpStateFree;
      ++released;
    }
    moved = false;
    shortBinds = 0;
    if (released == 0) {
      if (lcpAllFinite(x, n)) code = kLcpSolved;
      ++pass;
      break;
    }
  }
  return code;
}

// The proximal descent: on nearly dependent rows (a face's contact points, a row of boxes in touch,
// regular by their compliance alone) the minimum over the free rows lies far along the directions
// that hardly change f, and the descent binds the rows it meets there one a pass. So it solves
// instead min f(y) + (y - x)' R (y - x) / 2 from x, R each row's diagonal times kProximalStart: the
// term keeps those directions where x has them (a pile's last forces), is exact at its minimum,
// and falls by kProximalFall a solve until x solves the problem itself within the tolerance (a
// row of 50 resting boxes of 0.1 kg with friction: 366 passes a step to 20). The term goes into
// the rows' compliance while it lasts, so that A's entries and products from the rows carry it;
// every pass then solves on the free rows.
constexpr double kProximalStart = 0.1;
constexpr double kProximalFall = 0.1;
// Passes of the plain descent before the proximal one: most descents end within them, exactly
// (on a struck wall's resting debris, whose solves the proximal one made longer). None from the
// last step's forces near the answer (work->descend_proximal): on a resting row of cubes the
// plain passes ended there in none of its steps, and the first proximal solve in most.
constexpr int32_t kPlainPasses = 5;
// Proximal solves at most; the last is the problem itself.
constexpr int32_t kProximalSolves = 12;
// How far a free row's w may stay from zero, in tolerances, for x to solve the problem: the term's
// last step shows there, and debris left to creep by it does not come to rest.
constexpr double kProximalFreeMiss = 0.1;

int32_t proximalDescent(LCPMatrix* A, double* x, const double* b, const double* lo, const double* hi, int32_t* state,
                        double tolerance, int32_t maxPasses, problem_data* work, int32_t& pass) {
  const int32_t n = A->size;
  const int32_t padded = A->getPaddedSize();
  // A band kept from the sweeps' passes lies below these in a stack-like pool: it goes first, as
  // its factor is of A without the term. No mark of their own: a pass may grow the work record's
  // arrays from the pool meanwhile, which must outlive these.
  releaseFreeBand(work);
  ZanMemoryHandler* h = work->handler;
  const auto doubles = [h](int32_t count, const char* name) {
    return static_cast<double*>(h->create_aligned(sizeof(double) * static_cast<uint64_t>(count), 32, name));
  };
  double* kept = doubles(n, "proximal compliance");
  double* term = doubles(n, "proximal term");
  double* shifted = doubles(padded, "proximal b");
  ArcScratch arc{doubles(12 * work->source->bodyCount, "arc velocities"), doubles(n, "arc breakpoints"),
                 static_cast<int32_t*>(h->create_aligned(sizeof(int32_t) * static_cast<uint64_t>(n), 32, "arc rows"))};
  const ArcScratch* arcs = arc.velocity && arc.breakpoint && arc.heap ? &arc : nullptr;
  int32_t code = kLcpIterationLimit;
  if (kept && term && shifted) {
    // The record is the caller's to write: the solve owns it while it runs.
    ZandsConstraints* c = const_cast<ZandsConstraints*>(work->source);
    const int32_t* rows = work->source_rows;
    const SourceBlock entry{c, rows};
    for (int32_t a = 0; a < n; ++a) {
      kept[a] = c->epsilon[rows[4 * a]];
      term[a] = kProximalStart * entry(a, a);
    }
    // The band where the caller allows one (a kept dense factor of many free rows costs more).
    const int32_t band = work->free_band;
    if (band == 0) work->free_band = 1;
    work->free_rows_only = 1;
    for (int32_t k = 0;; ++k) {
      const bool plain = k == kProximalSolves;
      for (int32_t a = 0; a < n; ++a) {
        c->epsilon[rows[4 * a]] = plain ? kept[a] : kept[a] + term[a];
        shifted[a] = plain ? b[a] : b[a] + term[a] * x[a];
      }
      for (int32_t a = n; a < padded; ++a) shifted[a] = 0.0;
      // The factors kept are of the last term's A.
      releaseFreeBand(work);
      work->factor_count = -1;
      work->factor_free = 0;
      code = descentPasses(A, x, shifted, lo, hi, state, tolerance, maxPasses, work, pass, arcs);
      for (int32_t a = 0; a < n; ++a) c->epsilon[rows[4 * a]] = kept[a];
      if (work->source_ready < 0) {
        // A pass went through A^-1, which has no term: the problem itself from here.
        code = descentPasses(A, x, b, lo, hi, state, tolerance, maxPasses, work, pass);
        break;
      }
      if (plain || code != kLcpSolved || solvesWithin(work, A, x, b, lo, hi, state, tolerance, kProximalFreeMiss)) {
        break;
      }
      for (int32_t a = 0; a < n; ++a) term[a] *= kProximalFall;
    }
    releaseFreeBand(work);
    work->factor_count = -1;
    work->factor_free = 0;
    work->free_band = band;
    work->free_rows_only = 0;
  } else {
    code = descentPasses(A, x, b, lo, hi, state, tolerance, maxPasses, work, pass);
  }
  if (arc.heap) h->destroy_aligned(arc.heap);
  for (double* a : {arc.breakpoint, arc.velocity, shifted, term, kept}) {
    if (a) h->destroy_aligned(a);
  }
  return code;
}

// How near a bound, in tolerances of the row's own w, a row of the start lies for it to be tried on
// that bound.
constexpr double kNearBound = 1.0;

// Whether x with its rows near a bound put on it solves the problem, by the proximal solves' test
// (A's entries from the record's rows). The first solve of a row of boxes resting side by side
// ended with the contacts between them at forces of nanonewtons, free rows within the tolerance;
// from there the next steps' solves took tens of newtons along the row's nearly dependent rows, and
// a row of 200 cubes of 0.1 kg crept, 300 to 660 passes a step for a third of a second. On their
// bounds the contacts stay there, one pivoting pass a step. When it solves, x and the states are
// left so; when not, x is as it was (the states are the passes' to set).
bool solvesNearBounds(problem_data* work, LCPMatrix* A, double* x, const double* b, const double* lo,
                      const double* hi, int32_t* state, double tolerance) {
  const int32_t n = A->size;
  const SourceBlock entry{work->source, work->source_rows};
  // Free until the passes take it for their target.
  double* start = work->zbest;
  int32_t moved = 0;
  for (int32_t i = 0; i < n; ++i) {
    start[i] = x[i];
    if (state[i] & kLcpStateForcedW) continue;
    const double reach = kNearBound * tolerance / entry(i, i);
    if (lo[i] != kZandsNoLowerBound && x[i] != lo[i] && x[i] - lo[i] <= reach) {
      x[i] = lo[i];
      ++moved;
    } else if (hi[i] != kZandsNoUpperBound && x[i] != hi[i] && hi[i] - x[i] <= reach) {
      x[i] = hi[i];
      ++moved;
    }
  }
  if (moved == 0) return false;
  statesFromBounds(n, x, lo, hi, state);
  if (solvesWithin(work, A, x, b, lo, hi, state, tolerance, kProximalFreeMiss)) return true;
  std::copy(start, start + n, x);
  return false;
}

}  // namespace

int32_t lcp_descent_solve(ZandsConstraints* record, LCPMatrix* A, double* x, const double* b, const double* lo,
                          const double* hi, int32_t* state, const ZandsLCPSolverParameters* params,
                          int32_t maxPasses, problem_data* work) {
  const int32_t n = A->size;
  if (!(A->flags & kLCPMatrixFactorized) || work->size < n || n == 0) {
    recordStatistics(record, 0, n == 0 ? kLcpSolved : kLcpIterationLimit);
    return n == 0 ? kLcpSolved : kLcpIterationLimit;
  }
  const double tolerance = params->stdSolverTolerance;
  // Start in the box.
  for (int32_t i = 0; i < n; ++i) {
    if (state[i] & kLcpStateForcedW) {
      if (state[i] & kLcpStateZeroX) x[i] = 0.0;
      continue;
    }
    const double v = std::isfinite(x[i]) ? x[i] : 0.0;
    x[i] = std::min(std::max(v, lo[i]), hi[i]);
  }
  if (!work->z0_current) {
    work->factor_count = -1;
    lcp_unconstrained_solution(work, A, b);
    work->z0_current = 1;
  }
  // Whether the start lies within kSweptBeyond tolerances of the answer (not swept).
  bool near = false;
  if (work->source && sourceReady(work, A, work->zbest) && work->source_velocity) {
    near = solvesWithin(work, A, x, b, lo, hi, state, kSweptBeyond * tolerance, 0.0);
    if (!near) sourceSweeps(work, n, x, b, lo, hi, state, kSweepsMax);
  }
  int32_t pass = 0;
  const bool proximal = work->handler && work->source && work->source_ready > 0 && work->source_velocity;
  if (proximal && near && solvesNearBounds(work, A, x, b, lo, hi, state, tolerance)) {
    releaseFreeBand(work);
    recordStatistics(record, 0, kLcpSolved);
    return kLcpSolved;
  }
  const int32_t plainPasses =
      !proximal ? maxPasses : work->descend_proximal ? 0 : std::min(kPlainPasses, maxPasses);
  int32_t code = plainPasses > 0 ? descentPasses(A, x, b, lo, hi, state, tolerance, plainPasses, work, pass)
                                 : kLcpIterationLimit;
  if (proximal && code != kLcpSolved && pass < maxPasses) {
    code = proximalDescent(A, x, b, lo, hi, state, tolerance, maxPasses, work, pass);
  }
  releaseFreeBand(work);
  recordStatistics(record, pass, code);
  return code;
}
