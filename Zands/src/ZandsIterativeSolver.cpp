#include "ZandsIterativeSolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <immintrin.h>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyTimer.h"
#include "ZanMemoryPool.h"
#include "ZandsBlockOps.h"
#include "ZandsKernels.h"
#include "ZandsRows.h"
#include "ZandsVector.h"
#include "lcp_set_friction_bounds.h"
#include "smv_boxed_keller.h"
#include "smv_matrix.h"

namespace {

// The rows of constraint k that one block solve takes; a larger constraint is not solved (0).
inline int32_t solvedRows(const ZandsConstraints* c, int32_t k) {
  const int32_t m = c->blockRowCount[c->constraintFirstBlock[k]];
  return m >= 0 && m <= smv_boxed_keller_solver::kMaxRows ? m : 0;
}

constexpr int32_t kContactType = 5;

// Gears, screws and differentials: a row that ties the turns of bodies that joints carry and drive.
inline bool drivesTrain(int32_t type) { return type == 16 || type == 18 || type == 25; }

// A constraint whose second row links back to a normal row carries scaled-box friction.
inline bool hasFrictionRows(const ZandsConstraints* c, int32_t firstRow, int32_t rows) {
  return rows > 1 && c->scaledBoxRefIndex[firstRow + 1] != 0xFFFFFFFFu;
}

// A joint that holds its bodies in every direction, with no bound on any row's force: whatever load
// its bodies carry, it carries.
inline bool holdsInEveryDirection(const ZandsConstraints* c, int32_t k) {
  const int32_t f = c->blockFirstRow[c->constraintFirstBlock[k]];
  const int32_t m = c->blockRowCount[c->constraintFirstBlock[k]];
  if (c->constraintType[k] == kContactType || m < 6) return false;
  for (int32_t i = f; i < f + m; ++i) {
    if (c->lower[i] != kZandsNoLowerBound || c->upper[i] != kZandsNoUpperBound) return false;
  }
  return true;
}

// Per body, for a cold start with friction boxes: a joint acts on it, one holds it in every
// direction, a started contact loads it.
constexpr uint8_t kJointActs = 1, kJointHolds = 2, kStartLoads = 4;

// A cold start's normal forces: each contact whose friction box was set from a normal force (the
// last step's, kept by the contact) starts its normal row from that force. Started from zero, the
// first sweeps build a pile's weight up contact by contact, each block's friction working against
// the tilt of the ones before it, and the sweeps that stop short leave the same sideways residue
// every step: a resting stack walks. A contact of a body that a joint moves with (`held`: a joint
// acts on it but none holds it in every direction) starts from zero as the joint's rows do: loaded
// against a joint that is not, it would push that body alone (a heavy body on light wheels crept
// three times as far). A body that a joint holds in every direction is marked when a started
// contact loads it, so that the joint starts from that load. Returns whether any row starts off
// zero.
bool startNormalsFromFrictionBoxes(ZandsConstraints* c, int32_t blockCount, uint8_t* held) {
  bool started = false;
  for (int32_t k = 0; k < blockCount; ++k) {
    const int32_t s0 = c->constraintFirstBlock[k];
    const int32_t f = c->blockFirstRow[s0], m = c->blockRowCount[s0];
    if (!hasFrictionRows(c, f, m)) continue;
    bool moves = false;
    for (int32_t s = s0; s < s0 + c->constraintBlockCount[k]; ++s) {
      const int32_t b = c->blockBodyIndex[s];
      moves = moves || (b >= 0 && b < c->bodyCount && (held[b] & (kJointActs | kJointHolds)) == kJointActs);
    }
    if (moves) continue;
    // The box is +-coefficient x that force, the coefficient the row's own.
    const double mu = c->coefficient[f + 1];
    const double normal = mu > 0.0 ? c->upper[f + 1] / mu : 0.0;
    if (normal > 0.0 && std::isfinite(normal) && normal > c->lower[f] && normal < c->upper[f]) {
      c->lambda[f] = normal;
      started = true;
      for (int32_t s = s0; s < s0 + c->constraintBlockCount[k]; ++s) {
        const int32_t b = c->blockBodyIndex[s];
        if (b >= 0 && b < c->bodyCount && (held[b] & kJointHolds)) held[b] |= kStartLoads;
      }
    }
  }
  return started;
}

// A started contact apart by a gap starts at no more than the force that, with the other starts
// held, stops its bodies' approach (its row's right-hand side over its diagonal), and at zero when
// they would not close the gap within the step: one that stays open carries no force, and its
// last step's force, started anyway, pushed the bodies apart until the sweeps took it back (a
// column of boxes that parted for a step rocked the more and walked). Kept whole, the start of a
// side contact between two leaning boxes grew step over step with the residue of the sweeps that
// stop short, and the top of a pyramid drifted out of its plane. Taken in the sweeps' order, each
// lowered start counts for the contacts after it, in `bodyForce` (the starts' sums); its friction
// box follows it where the sweeps rescale boxes (scaled-box rows in the partition). Without them
// the fast model's boxes stay the builder's, from the last step's force, for the whole solve:
// lowered from a mere start, they held a sliding box's loaded corners to a fraction of mu N all
// step, as on a coefficient an eighth too small. `diagonalOf(k)` is the normal row's diagonal of
// constraint k's matrix.
template <class DiagonalOf>
void lowerStartsOfGaps(ZandsConstraints* c, int32_t blockCount, ZandsBodyVector* bodyForce, DiagonalOf&& diagonalOf) {
  for (int32_t k = 0; k < blockCount; ++k) {
    const int32_t s0 = c->constraintFirstBlock[k];
    const int32_t f = c->blockFirstRow[s0], m = c->blockRowCount[s0];
    if (!(c->phi[f] > 0.0) || !(c->lambda[f] > 0.0) || !hasFrictionRows(c, f, m)) continue;
    double rhs = c->solveRhs[f];
    for (int32_t s = s0; s < s0 + c->constraintBlockCount[k]; ++s) {
      const double* all = bodyForce[c->blockBodyIndex[s]];
      const double* own = c->blockForce[s];
      const double others[8] = {all[0] - own[0], all[1] - own[1], all[2] - own[2], 0.0,
                                all[4] - own[4], all[5] - own[5], all[6] - own[6], 0.0};
      ZandsBlock::subtractCoupling<1>(c->blockJacobianInvM[s], 1, others, &rhs);
    }
    const double diagonal = diagonalOf(k);
    const double stop = rhs > 0.0 ? (diagonal > 0.0 ? rhs / diagonal : c->lambda[f]) : 0.0;
    if (!(c->lambda[f] > stop)) continue;
    c->lambda[f] = stop;
    if (c->scaledBoxRowCount != 0) {
      lcpSetFrictionBounds(m, c->lambda + f, c->lower + f, c->upper + f, c->scaledBoxRefIndex + f,
                           c->coefficient + f, c->indexSet + f);
    }
    for (int32_t s = s0; s < s0 + c->constraintBlockCount[k]; ++s) {
      double* all = bodyForce[c->blockBodyIndex[s]];
      ZandsBodyVectorSubtract(all, c->blockForce[s]);
      ZandsBlock::force(c->blockJacobian[s], m, c->lambda + f, c->blockForce[s]);
      ZandsBodyVectorAdd(all, c->blockForce[s]);
    }
  }
}

// The sweeps' answer, when it does worse than no force at all in the step's objective
// 1/2 x'Ax - b'x, scaled by the factor in [0, 1/2) that minimises it along the answer, or by the
// least one that keeps every row in its box (`bodyForce` holds its sums, and follows). The sweeps only lower that objective, so a cold start never ends
// there; a warm start can, when modes the sweeps cannot settle carry forces a step behind the
// motion. Kept, such lagging forces pumped it: a load swinging on light links gained twice the
// energy it traded, and a chain of thin links on universal joints thousands of times.
void bestAlongAnswer(ZandsConstraints* c, ZandsBodyVector* bodyForce) {
  double curvature = 0.0, slope = 0.0;
  // The least factor that keeps every row in its box: a box without 0 (a force held above 0, or
  // at a given value) bounds the scaling from below.
  double least = 0.0;
  for (int32_t k = 0; k < c->constraintCount; ++k) {
    const int32_t s0 = c->constraintFirstBlock[k];
    const int32_t f = c->blockFirstRow[s0], m = c->blockRowCount[s0];
    for (int32_t i = 0; i < m; ++i) {
      const double x = c->lambda[f + i];
      if (x == 0.0) continue;
      if (x > 0.0 && c->lower[f + i] > 0.0) least = std::max(least, c->lower[f + i] / x);
      if (x < 0.0 && c->upper[f + i] < 0.0) least = std::max(least, c->upper[f + i] / x);
      double ax = c->epsilon[f + i] * x;
      for (int32_t s = s0; s < s0 + c->constraintBlockCount[k]; ++s) {
        const int32_t b = c->blockBodyIndex[s];
        if (b < 0 || b >= c->bodyCount) continue;
        const double* g = c->blockJacobianInvM[s] + 6 * i;
        const double* F = bodyForce[b];
        ax += g[0] * F[0] + g[1] * F[1] + g[2] * F[2] + g[3] * F[4] + g[4] * F[5] + g[5] * F[6];
      }
      curvature += x * ax;
      slope += x * c->solveRhs[f + i];
    }
  }
  // The objective along the answer, t (curvature t / 2 - slope), is positive at t = 1.
  if (!(curvature > 0.0) || !(slope < 0.5 * curvature)) return;
  const double scale = std::max(slope > 0.0 ? slope / curvature : 0.0, least);
  if (!(scale < 1.0)) return;
  ZandsVectorScale(c->rowCount, scale, c->lambda);
  for (int32_t s = 0; s < c->jacobianBlockCount; ++s) {
    for (int32_t j = 0; j < 8; ++j) c->blockForce[s][j] *= scale;
  }
  for (int32_t b = 0; b < c->bodyCount; ++b) {
    for (int32_t j = 0; j < 8; ++j) bodyForce[b][j] *= scale;
  }
}

// A row a pair of sweeps moves on: no friction row (its box follows a normal force), strictly
// inside its bounds.
inline bool movesOn(const ZandsConstraints* c, int32_t i) {
  return c->scaledBoxRefIndex[i] == 0xFFFFFFFFu && c->lower[i] < c->lambda[i] && c->lambda[i] < c->upper[i];
}

// Sum of G's rows applied to a body vector, as ZandsBlock::apply sums one row.
inline double applyRow(const double* g, const double* f) {
  return g[0] * f[0] + g[1] * f[1] + g[2] * f[2] + g[3] * f[4] + g[4] * f[5] + g[5] * f[6];
}

// The sweeps settle slowly a mode whose force light parts carry between heavier ones: a load held
// against turning through a chain of thin links gets a ten-thousandth of the torque it lacks from
// each sweep. Warm started, such a mode keeps a force a step behind the motion, which pumps it (a
// load on thin links on universal joints gained 22 times the energy its swing trades). A forward
// and a backward sweep make a symmetric step whose change such modes then fill, so the joints'
// rows (`blocks`) move on to the least of the step's objective 1/2 x'Ax - b'x over the plane of
// that change and the last pair's step: conjugate directions, which settle them in a few pairs.
// The least over a plane through the sweeps' answer is never worse than it; a row with bounds goes
// no further than its bound, and a last step that moved a row now at its bound is dropped.
// `change` holds the forces before the pair and leaves with the move; `step` and `stepForce` hold
// the last pair's step (`first`: none) and leave with this one's; the block forces and
// `bodyForce` follow.
void moveOnAlongPair(ZandsConstraints* c, const int32_t* blocks, int32_t count, double* change,
                     ZandsBodyVector* changeForce, double* step, ZandsBodyVector* stepForce,
                     ZandsBodyVector* bodyForce, bool first) {
  std::memset(changeForce, 0, sizeof(ZandsBodyVector) * static_cast<size_t>(c->bodyCount));
  for (int32_t j = 0; j < count; ++j) {
    const int32_t s0 = c->constraintFirstBlock[blocks[j]];
    const int32_t f = c->blockFirstRow[s0], m = c->blockRowCount[s0];
    for (int32_t i = f; i < f + m; ++i) {
      const bool moves = movesOn(c, i);
      change[i] = moves ? c->lambda[i] - change[i] : 0.0;
      first = first || (!moves && step[i] != 0.0);
    }
    for (int32_t s = s0; s < s0 + c->constraintBlockCount[blocks[j]]; ++s) {
      ZandsBlock::forceAccumulate(c->blockJacobian[s], m, change + f, changeForce[c->blockBodyIndex[s]]);
    }
  }
  // The objective at x + a change + b step: its curvature [dd dp; dp pp] and slope (gd, gp).
  double dd = 0.0, dp = 0.0, pp = 0.0, gd = 0.0, gp = 0.0;
  for (int32_t j = 0; j < count; ++j) {
    const int32_t k = blocks[j];
    const int32_t s0 = c->constraintFirstBlock[k];
    const int32_t f = c->blockFirstRow[s0], m = c->blockRowCount[s0];
    for (int32_t i = 0; i < m; ++i) {
      const double d = change[f + i], q = first ? 0.0 : step[f + i];
      if (d == 0.0 && q == 0.0) continue;
      const double e = c->epsilon[f + i];
      double ad = e * d, aq = e * q, w = e * c->lambda[f + i] - c->solveRhs[f + i];
      for (int32_t s = s0; s < s0 + c->constraintBlockCount[k]; ++s) {
        const int32_t b = c->blockBodyIndex[s];
        const double* g = c->blockJacobianInvM[s] + 6 * i;
        ad += applyRow(g, changeForce[b]);
        if (!first) aq += applyRow(g, stepForce[b]);
        w += applyRow(g, bodyForce[b]);
      }
      dd += d * ad;
      dp += d * aq;
      pp += q * aq;
      gd += d * w;
      gp += q * w;
    }
  }
  double a = 0.0, b = 0.0;
  const double det = dd * pp - dp * dp;
  if (!first && dd > 0.0 && pp > 0.0 && det > 1e-9 * dd * pp) {
    a = (dp * gp - pp * gd) / det;
    b = (dp * gd - dd * gp) / det;
  } else if (dd > 0.0) {
    a = -gd / dd;
  }
  if (!std::isfinite(a) || !std::isfinite(b)) a = b = 0.0;
  double reach = 1.0;
  for (int32_t j = 0; j < count; ++j) {
    const int32_t s0 = c->constraintFirstBlock[blocks[j]];
    const int32_t f = c->blockFirstRow[s0], m = c->blockRowCount[s0];
    for (int32_t i = f; i < f + m; ++i) {
      const double more = a * change[i] + (first ? 0.0 : b * step[i]), x = c->lambda[i];
      if (more > 0.0 && x + more > c->upper[i]) reach = std::min(reach, (c->upper[i] - x) / more);
      if (more < 0.0 && x + more < c->lower[i]) reach = std::min(reach, (c->lower[i] - x) / more);
    }
  }
  a *= reach;
  b = first ? 0.0 : b * reach;
  for (int32_t j = 0; j < count; ++j) {
    const int32_t k = blocks[j];
    const int32_t s0 = c->constraintFirstBlock[k];
    const int32_t f = c->blockFirstRow[s0], m = c->blockRowCount[s0];
    for (int32_t i = f; i < f + m; ++i) {
      const double more = a * change[i] + (first ? 0.0 : b * step[i]);
      c->lambda[i] += more;
      step[i] = change[i] + more;
      change[i] = more;
    }
    for (int32_t s = s0; s < s0 + c->constraintBlockCount[k]; ++s) {
      ZandsBlock::forceAccumulate(c->blockJacobian[s], m, change + f, c->blockForce[s]);
    }
  }
  for (int32_t body = 0; body < c->bodyCount; ++body) {
    double* F = bodyForce[body];
    double* D = changeForce[body];
    double* P = stepForce[body];
    for (int32_t e = 0; e < 8; ++e) {
      const double more = a * D[e] + (first ? 0.0 : b * P[e]);
      F[e] += more;
      P[e] = D[e] + more;
    }
  }
}

// The sweeps set a contact's friction box from its normal force after solving the contact, so the
// last sweep leaves every friction force within the box of the sweep before: a corner whose normal
// force fell to zero in that sweep, as a rocking box's lifting corners do, still held its body
// sideways. The answer keeps the friction law at the forces it returns.
void boundFrictionByFinalNormals(ZandsConstraints* c, int32_t blockCount) {
  for (int32_t k = 0; k < blockCount; ++k) {
    const int32_t s0 = c->constraintFirstBlock[k];
    const int32_t f = c->blockFirstRow[s0], m = c->blockRowCount[s0];
    if (!hasFrictionRows(c, f, m)) continue;
    lcpSetFrictionBounds(m, c->lambda + f, c->lower + f, c->upper + f, c->scaledBoxRefIndex + f, c->coefficient + f,
                         c->indexSet + f);
    for (int32_t i = f + 1; i < f + m; ++i) {
      if (c->scaledBoxRefIndex[i] == 0xFFFFFFFFu) continue;
      if (c->lambda[i] > c->upper[i]) c->lambda[i] = c->upper[i];
      if (c->lambda[i] < c->lower[i]) c->lambda[i] = c->lower[i];
    }
  }
}

// A constraint's wide data: its matrix inverse's three columns (four doubles each), the Cholesky
// factors of one and two of its rows (four and eight doubles), then its blocks, each G's columns
// (four doubles each) and J's rows (eight each).
constexpr int32_t kWideHead = 24;
constexpr int32_t kWideRoots = 12;
constexpr int32_t kWidePairs = 16;
constexpr int32_t kWideG = 24;
constexpr int32_t kWide = 48;

// Block s's rows of G and J in the wide layout: G transposed (column j holds the three rows' j-th
// entries, then a zero) and J's rows as body vectors (linear, 0, angular, 0).
void widenBlock(const ZandsConstraints* c, int32_t s, double* wide) {
  const double* G = c->blockJacobianInvM[s];
  const double* J = c->blockJacobian[s];
  for (int32_t j = 0; j < 6; ++j) {
    for (int32_t r = 0; r < 3; ++r) wide[4 * j + r] = G[6 * r + j];
    wide[4 * j + 3] = 0.0;
  }
  double* Jw = wide + kWideG;
  for (int32_t r = 0; r < 3; ++r) {
    for (int32_t j = 0; j < 3; ++j) Jw[8 * r + j] = J[6 * r + j], Jw[8 * r + 4 + j] = J[6 * r + 3 + j];
    Jw[8 * r + 3] = Jw[8 * r + 7] = 0.0;
  }
}

// A three-row constraint's head in the wide layout, from its matrix M and M's inverse (zero
// columns without one: its solves always pivot).
void widenHead(const double* M, const double* inverse, double* wide) {
  for (int32_t j = 0; j < 3; ++j) {
    for (int32_t a = 0; a < 3; ++a) wide[4 * j + a] = inverse ? inverse[3 * a + j] : 0.0;
    wide[4 * j + 3] = 0.0;
  }
  const double refused = std::numeric_limits<double>::quiet_NaN();
  for (int32_t i = 0; i < 3; ++i) {
    double L[4];
    wide[kWideRoots + i] = smv_boxed_keller_factor(M, 3, &i, 1, L) ? L[0] : refused;
    for (int32_t j = i + 1; j < 3; ++j) {
      const int32_t rows[2] = {i, j};
      const bool factored = smv_boxed_keller_factor(M, 3, rows, 2, L);
      wide[kWidePairs + 2 * (i + j - 1)] = factored ? L[2] : refused;
      wide[kWidePairs + 2 * (i + j - 1) + 1] = factored ? L[3] : refused;
    }
  }
  wide[kWideRoots + 3] = wide[kWidePairs + 6] = wide[kWidePairs + 7] = 0.0;
}

// Three consecutive doubles and a zero, read without touching the fourth.
__attribute__((target("avx"))) inline __m256d loadThree(const double* p) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)), _mm_load_sd(p + 2), 1);
}

__attribute__((target("avx"))) inline void storeThree(double* p, __m256d v) {
  _mm_storeu_pd(p, _mm256_castpd256_pd128(v));
  _mm_store_sd(p + 2, _mm256_extractf128_pd(v, 1));
}

// The kept solve's next guess when all three rows ended the last solve at a bound (a contact
// pulling apart, whose friction boxes closed): every row held there, accepted when each held
// row's w = M x - b has the sign its bound allows (any sign where the bounds meet), with that
// solve's states and bits. M is symmetric (it has an inverse), so its rows are its columns.
__attribute__((target("avx"))) inline bool heldAtBounds(const double* M, const double* b, const double* lo,
                                                        const double* hi, smv_boxed_keller_start* start, double* x,
                                                        int32_t* state) {
  const uint32_t lowerRows = start->lowerRows & 7u, upperRows = start->upperRows & 7u & ~lowerRows;
  if ((lowerRows | upperRows) != 7u) return false;
  const auto bit = [&](int32_t i) { return -static_cast<int64_t>((lowerRows >> i) & 1u); };
  const __m256d lower = _mm256_castsi256_pd(_mm256_set_epi64x(0, bit(2), bit(1), bit(0)));
  const __m256d L = loadThree(lo), U = loadThree(hi);
  const __m256d z = _mm256_blendv_pd(U, L, lower);
  // A row held at a bound it does not have.
  const __m256d noLower = _mm256_cmp_pd(L, _mm256_set1_pd(kZandsNoLowerBound), _CMP_EQ_OQ);
  const __m256d noUpper = _mm256_cmp_pd(U, _mm256_set1_pd(kZandsNoUpperBound), _CMP_EQ_OQ);
  const __m256d unbounded = _mm256_blendv_pd(noUpper, noLower, lower);
  if (_mm256_movemask_pd(unbounded) & 7) return false;
  alignas(32) double zs[4];
  _mm256_store_pd(zs, z);
  __m256d w = _mm256_xor_pd(loadThree(b), _mm256_set1_pd(-0.0));
  w = _mm256_add_pd(w, _mm256_mul_pd(loadThree(M), _mm256_broadcast_sd(zs)));
  w = _mm256_add_pd(w, _mm256_mul_pd(loadThree(M + 3), _mm256_broadcast_sd(zs + 1)));
  w = _mm256_add_pd(w, _mm256_mul_pd(loadThree(M + 6), _mm256_broadcast_sd(zs + 2)));
  const __m256d zero = _mm256_setzero_pd();
  const __m256d meet = _mm256_cmp_pd(L, U, _CMP_EQ_OQ);
  // Where the bounds meet w must be a number; elsewhere w >= 0 at a lower bound, w <= 0 at an upper.
  const __m256d ok = _mm256_blendv_pd(_mm256_blendv_pd(_mm256_cmp_pd(w, zero, _CMP_LE_OQ),
                                                       _mm256_cmp_pd(w, zero, _CMP_GE_OQ), lower),
                                      _mm256_cmp_pd(w, w, _CMP_EQ_OQ), meet);
  if ((_mm256_movemask_pd(ok) & 7) != 7) return false;
  // At a lower bound (2), unless the bounds meet and w < 0 (4).
  const int atUpper = _mm256_movemask_pd(
      _mm256_blendv_pd(_mm256_andnot_pd(lower, _mm256_castsi256_pd(_mm256_set1_epi64x(-1))),
                       _mm256_cmp_pd(w, zero, _CMP_LT_OQ), meet));
  storeThree(x, z);
  uint32_t lowerOut = 0, upperOut = 0;
  for (int32_t i = 0; i < 3; ++i) {
    const bool up = (atUpper >> i) & 1;
    state[i] = up ? 4 : 2;
    lowerOut |= static_cast<uint32_t>(!up) << i;
    upperOut |= static_cast<uint32_t>(up) << i;
  }
  start->lowerRows = lowerOut;
  start->upperRows = upperOut;
  return true;
}

// G f for the three rows of a wide block, each row's terms summed in the order of
// ZandsBlock::apply, so that every lane has its bits.
__attribute__((target("avx"))) inline __m256d wideApply(const double* Gt, const double* f) {
  __m256d d = _mm256_add_pd(_mm256_mul_pd(_mm256_load_pd(Gt), _mm256_broadcast_sd(f)),
                            _mm256_mul_pd(_mm256_load_pd(Gt + 4), _mm256_broadcast_sd(f + 1)));
  d = _mm256_add_pd(d, _mm256_mul_pd(_mm256_load_pd(Gt + 8), _mm256_broadcast_sd(f + 2)));
  d = _mm256_add_pd(d, _mm256_mul_pd(_mm256_load_pd(Gt + 12), _mm256_broadcast_sd(f + 4)));
  d = _mm256_add_pd(d, _mm256_mul_pd(_mm256_load_pd(Gt + 16), _mm256_broadcast_sd(f + 5)));
  return _mm256_add_pd(d, _mm256_mul_pd(_mm256_load_pd(Gt + 20), _mm256_broadcast_sd(f + 6)));
}

// The three-row constraint k's solve with the forces of all others held, over its wide blocks:
// the same steps and bits as the sweep's plain block solve.
__attribute__((target("avx"))) int32_t solveWideBlock(ZandsConstraints* c, ZandsParameters* p, int32_t k,
                                                      const double* matrix, smv_boxed_keller_start* start,
                                                      const double* wide, smv_boxed_keller_solver* keller,
                                                      ZandsBodyVector* bodyForce) {
  const int32_t s0 = c->constraintFirstBlock[k];
  const int32_t blocks = c->constraintBlockCount[k];
  const int32_t f = c->blockFirstRow[s0];
  __m256d b = loadThree(c->solveRhs + f);
  const double* w = wide + kWideHead;
  for (int32_t s = s0; s < s0 + blocks; ++s, w += kWide) {
    double* force = bodyForce[c->blockBodyIndex[s]];
    const double* own = c->blockForce[s];
    _mm256_storeu_pd(force, _mm256_sub_pd(_mm256_loadu_pd(force), _mm256_loadu_pd(own)));
    _mm256_storeu_pd(force + 4, _mm256_sub_pd(_mm256_loadu_pd(force + 4), _mm256_loadu_pd(own + 4)));
    b = _mm256_sub_pd(b, wideApply(w, force));
  }
  alignas(32) double rhs[4];
  _mm256_store_pd(rhs, b);
  int32_t r = kLcpSolved;
  double* x = c->lambda + f;
  int32_t* state = c->indexSet + f;
  const double* lo = c->lower + f;
  const double* hi = c->upper + f;
  // The kept solve's tries that need no pivoting, in its order and with its bits: the answer
  // inside every row's bounds, M^-1 b (each row's terms in its order), then its guesses; anything
  // else goes to that solve.
  __m256d y = _mm256_add_pd(_mm256_setzero_pd(), _mm256_mul_pd(_mm256_load_pd(wide), _mm256_broadcast_sd(rhs)));
  y = _mm256_add_pd(y, _mm256_mul_pd(_mm256_load_pd(wide + 4), _mm256_broadcast_sd(rhs + 1)));
  y = _mm256_add_pd(y, _mm256_mul_pd(_mm256_load_pd(wide + 8), _mm256_broadcast_sd(rhs + 2)));
  const __m256d inside =
      _mm256_and_pd(_mm256_cmp_pd(loadThree(lo), y, _CMP_LT_OQ), _mm256_cmp_pd(y, loadThree(hi), _CMP_LT_OQ));
  bool solved = false;
  if (start->inverse) {
    if ((_mm256_movemask_pd(inside) & 7) == 7) {
      storeThree(x, y);
      state[0] = state[1] = state[2] = 0;
      start->lowerRows = start->upperRows = 0;
      solved = true;
    } else {
      solved = heldAtBounds(matrix, rhs, lo, hi, start, x, state) ||
               smv_boxed_keller_guess3(matrix, wide + kWideRoots, wide + kWidePairs, x, rhs, lo, hi, state, start);
    }
  }
  if (!solved) r = smv_boxed_keller_kept(keller, start, c, matrix, 3, x, rhs, lo, hi, state, &p->lcp);
  if (c->scaledBoxRowCount != 0 && hasFrictionRows(c, f, 3)) {
    lcpSetFrictionBounds<3>(3, c->lambda + f, c->lower + f, c->upper + f, c->scaledBoxRefIndex + f,
                            c->coefficient + f, c->indexSet + f);
  }
  const __m256d l0 = _mm256_broadcast_sd(c->lambda + f);
  const __m256d l1 = _mm256_broadcast_sd(c->lambda + f + 1);
  const __m256d l2 = _mm256_broadcast_sd(c->lambda + f + 2);
  const __m256d zero = _mm256_setzero_pd();
  w = wide + kWideHead;
  for (int32_t s = s0; s < s0 + blocks; ++s, w += kWide) {
    const double* J = w + kWideG;
    // Summed from zero row by row, as ZandsBlock::force sums; the pads stay zero.
    __m256d lo = _mm256_add_pd(zero, _mm256_mul_pd(l0, _mm256_load_pd(J)));
    __m256d hi = _mm256_add_pd(zero, _mm256_mul_pd(l0, _mm256_load_pd(J + 4)));
    lo = _mm256_add_pd(lo, _mm256_mul_pd(l1, _mm256_load_pd(J + 8)));
    hi = _mm256_add_pd(hi, _mm256_mul_pd(l1, _mm256_load_pd(J + 12)));
    lo = _mm256_blend_pd(_mm256_add_pd(lo, _mm256_mul_pd(l2, _mm256_load_pd(J + 16))), zero, 8);
    hi = _mm256_blend_pd(_mm256_add_pd(hi, _mm256_mul_pd(l2, _mm256_load_pd(J + 20))), zero, 8);
    double* own = c->blockForce[s];
    _mm256_storeu_pd(own, lo);
    _mm256_storeu_pd(own + 4, hi);
    double* force = bodyForce[c->blockBodyIndex[s]];
    _mm256_storeu_pd(force, _mm256_add_pd(_mm256_loadu_pd(force), lo));
    _mm256_storeu_pd(force + 4, _mm256_add_pd(_mm256_loadu_pd(force + 4), hi));
  }
  return r;
}

// ZandsConstraintsBoxResidual, with the three-row constraints that have wide blocks (wideOf(k)
// not null) summed four-wide: the same terms in the same order.
template <class WideOf>
__attribute__((target("avx"))) double wideBoxResidual(const ZandsConstraints* c, WideOf&& wideOf, const double* x,
                                                      const double* b, const ZandsBodyVector* bodySums) {
  double sum = 0.0;
  for (int32_t k = 0; k < c->constraintCount; ++k) {
    const int32_t s0 = c->constraintFirstBlock[k];
    const double* wide = wideOf(k);
    if (wide) {
      __m256d w = _mm256_setzero_pd();
      wide += kWideHead;
      for (int32_t s = s0; s < s0 + c->constraintBlockCount[k]; ++s, wide += kWide) {
        const int32_t body = c->blockBodyIndex[s];
        if (body < 0 || body >= c->bodyCount) continue;
        w = _mm256_add_pd(w, wideApply(wide, bodySums[body]));
      }
      const int32_t f = c->blockFirstRow[s0];
      const __m256d xs = loadThree(x + f);
      w = _mm256_sub_pd(_mm256_add_pd(w, _mm256_mul_pd(loadThree(c->epsilon + f), xs)), loadThree(b + f));
      alignas(32) double e2[4];
      _mm256_store_pd(e2, ZandsBoxResidualTermsSquared4(xs, loadThree(c->lower + f), loadThree(c->upper + f), w));
      sum += e2[0];
      sum += e2[1];
      sum += e2[2];
    } else {
      ZandsBlock::addConstraintBoxResidual(c, k, x, b, bodySums, sum);
    }
  }
  return std::sqrt(sum);
}

}  // namespace

void itr_constraint_solver::setup(int32_t rowCount, LCPMatrix* matrix, ZandsConstraints* constraints,
                                  ZandsParameters* parameters, ZandsLCPFunction /*lcpFunction*/, ZandsBody** bodies,
                                  int32_t bodyCount, void* /*userData*/) {
  Ky::KyTimer timer(true);
  // Its own LCP function; the user data stays as it was.
  set_problem_data(rowCount, matrix, constraints, parameters, smv_boxed_keller, bodies, bodyCount, m_userData);
  m_blockCount = constraints->constraintCount;

  ZanMemoryPool* pool = parameters->lcp.memoryPool;
  m_bodyForce = static_cast<ZandsBodyVector*>(
      pool->create_aligned_zeroed(sizeof(ZandsBodyVector) * static_cast<uint64_t>(bodyCount), 16, "body force"));
  // The bodies a joint (any constraint but a contact) acts on, for a cold start with friction boxes.
  m_jointHeld = static_cast<uint8_t*>(
      pool->create_aligned_zeroed(static_cast<uint64_t>(bodyCount > 0 ? bodyCount : 1), 16, "joint held"));
  const bool coldBoxes = !parameters->lcp.warmStarting &&
                         (constraints->scaledBoxRowCount != 0 || constraints->scaledBoxFastRowCount != 0);
  for (int32_t k = 0; coldBoxes && k < m_blockCount; ++k) {
    if (constraints->constraintType[k] == kContactType) continue;
    const int32_t s0 = constraints->constraintFirstBlock[k];
    const uint8_t mark = holdsInEveryDirection(constraints, k) ? kJointHolds : kJointActs;
    for (int32_t s = s0; s < s0 + constraints->constraintBlockCount[k]; ++s) {
      const int32_t b = constraints->blockBodyIndex[s];
      if (b >= 0 && b < bodyCount) m_jointHeld[b] |= mark;
    }
  }
  // Only where no contact is swept: the order of a contact's sweeps decides which way the residue of
  // its friction leans, and backward sweeps set a parked car creeping.
  m_jointBlockCount = 0;
  bool contacts = false;
  for (int32_t k = 0; k < m_blockCount && !contacts; ++k) contacts = constraints->constraintType[k] == kContactType;
  if (parameters->lcp.warmStarting && !contacts && m_blockCount > 0) {
    m_jointBlocks = static_cast<int32_t*>(
        pool->create_aligned(sizeof(int32_t) * static_cast<uint64_t>(m_blockCount), 16, "joint blocks"));
    for (int32_t k = 0; k < m_blockCount; ++k) {
      if (solvedRows(constraints, k) != 0) m_jointBlocks[m_jointBlockCount++] = k;
    }
  }
  if (m_jointBlockCount > 0) {
    const uint64_t rows = static_cast<uint64_t>(rowCount > 0 ? rowCount : 1);
    const uint64_t bodies = static_cast<uint64_t>(bodyCount > 0 ? bodyCount : 1);
    m_pairChange = static_cast<double*>(pool->create_aligned(sizeof(double) * rows, 16, "pair change"));
    m_pairStep = static_cast<double*>(pool->create_aligned(sizeof(double) * rows, 16, "pair step"));
    m_changeForce =
        static_cast<ZandsBodyVector*>(pool->create_aligned(sizeof(ZandsBodyVector) * bodies, 16, "change force"));
    m_stepForce =
        static_cast<ZandsBodyVector*>(pool->create_aligned(sizeof(ZandsBodyVector) * bodies, 16, "step force"));
  }
  // A drive train's row is swept right after the last joint on any of its bodies, whatever order
  // the host added them in. Swept before a shaft's motor, the motor had the last say each sweep
  // and the unsettled sweeps left a heavy mate far off the ratio (88 % at 1/60 s); after it, the
  // gear has it and the mate runs at the ratio.
  const uint64_t slots = static_cast<uint64_t>(m_blockCount > 0 ? m_blockCount : 1);
  m_order = static_cast<int32_t*>(pool->create_aligned(sizeof(int32_t) * slots, 16, "sweep order"));
  int32_t* lastJoint = static_cast<int32_t*>(
      pool->create_aligned(sizeof(int32_t) * static_cast<uint64_t>(bodyCount > 0 ? bodyCount : 1), 16, "last joint"));
  int32_t* trains = static_cast<int32_t*>(pool->create_aligned(sizeof(int32_t) * 2 * slots, 16, "train waits"));
  for (int32_t b = 0; b < bodyCount; ++b) lastJoint[b] = -1;
  for (int32_t k = 0; k < m_blockCount; ++k) {
    const int32_t t = constraints->constraintType[k];
    if (t == kContactType || drivesTrain(t)) continue;
    const int32_t s0 = constraints->constraintFirstBlock[k];
    for (int32_t s = s0; s < s0 + constraints->constraintBlockCount[k]; ++s) {
      const int32_t b = constraints->blockBodyIndex[s];
      if (b >= 0 && b < bodyCount) lastJoint[b] = k;
    }
  }
  // Per train: its constraint, then the one it waits for (itself when no joint on it comes later).
  int32_t trainCount = 0;
  for (int32_t k = 0; k < m_blockCount; ++k) {
    if (!drivesTrain(constraints->constraintType[k])) continue;
    int32_t last = k;
    const int32_t s0 = constraints->constraintFirstBlock[k];
    for (int32_t s = s0; s < s0 + constraints->constraintBlockCount[k]; ++s) {
      const int32_t b = constraints->blockBodyIndex[s];
      if (b >= 0 && b < bodyCount && lastJoint[b] > last) last = lastJoint[b];
    }
    trains[2 * trainCount] = k;
    trains[2 * trainCount + 1] = last;
    ++trainCount;
  }
  int32_t placed = 0;
  for (int32_t k = 0; k < m_blockCount; ++k) {
    if (!drivesTrain(constraints->constraintType[k])) m_order[placed++] = k;
    for (int32_t i = 0; i < trainCount; ++i) {
      if (trains[2 * i + 1] == k) m_order[placed++] = trains[2 * i];
    }
  }
  pool->destroy_aligned(trains);
  pool->destroy_aligned(lastJoint);
  m_blocks = static_cast<Block*>(pool->create_aligned(
      sizeof(Block) * static_cast<uint64_t>(m_blockCount > 0 ? m_blockCount : 1), 16, "blocks"));
  uint64_t blockDoubles = 0;
  for (int32_t k = 0; k < m_blockCount; ++k) {
    const uint64_t m = static_cast<uint64_t>(solvedRows(constraints, k));
    blockDoubles += 3 * m * m;
  }
  m_blockData = static_cast<double*>(
      pool->create_aligned(sizeof(double) * (blockDoubles > 0 ? blockDoubles : 1), 16, "block matrices"));
  double* data = m_blockData;
  for (int32_t k = 0; k < m_blockCount; ++k) {
    const int32_t m = solvedRows(constraints, k);
    std::fill(data, data + m * m, 0.0);
    smv_add_constraint_matrix(constraints, k, data, m);
    m_blocks[k].matrix = data;
    m_blocks[k].start.T = data + m * m;
    m_blocks[k].start.key = 0;
    // Made once here, so that most sweeps' solves of the block need no pivoting.
    double* inverse = data + 2 * m * m;
    m_blocks[k].start.inverse = smv_boxed_keller_inverse(data, m, inverse) ? inverse : nullptr;
    m_blocks[k].start.lowerRows = 0;
    m_blocks[k].start.upperRows = 0;
    m_blocks[k].wide = nullptr;
    data += 3 * m * m;
  }
  // Contacts and ball joints, three rows each, sweep four-wide when the processor allows.
  if (ZandsUsesAVX()) {
    uint64_t wideDoubles = 0;
    for (int32_t k = 0; k < m_blockCount; ++k) {
      if (solvedRows(constraints, k) == 3) {
        wideDoubles += kWideHead + kWide * static_cast<uint64_t>(constraints->constraintBlockCount[k]);
      }
    }
    if (wideDoubles > 0) {
      m_wideData = static_cast<double*>(pool->create_aligned(sizeof(double) * wideDoubles, 32, "wide blocks"));
      double* wide = m_wideData;
      for (int32_t k = 0; k < m_blockCount; ++k) {
        if (solvedRows(constraints, k) != 3) continue;
        m_blocks[k].wide = wide;
        widenHead(m_blocks[k].matrix, m_blocks[k].start.inverse, wide);
        wide += kWideHead;
        const int32_t s0 = constraints->constraintFirstBlock[k];
        for (int32_t s = s0; s < s0 + constraints->constraintBlockCount[k]; ++s, wide += kWide) {
          widenBlock(constraints, s, wide);
        }
      }
    }
  }
  constraints->statistics->solveTime += timer.getTime();
}

int32_t itr_constraint_solver::solve() {
  Ky::KyTimer timer(true);
  ZandsConstraints* c = m_constraints;
  ZandsParameters* p = m_parameters;
  const int32_t n = m_rowCount;
  const double tolerance = p->lcp.iterativeSolverTolerance;
  const int32_t maxIterations = p->lcp.iterativeSolverMaxIteration;
  double previous = 1.0;
  int32_t sweeps = 0;
  int32_t r = 0;

  bool startHolds = false;
  if (!p->lcp.warmStarting) {
    ZandsVectorScale(n, 0.0, c->lambda);
    if (c->jacobianBlockCount > 0) {
      std::memset(c->blockForce, 0, sizeof(ZandsBodyVector) * static_cast<size_t>(c->jacobianBlockCount));
    }
    // A later coupling iteration solves again: the sums of the last solve must not stay.
    if (m_bodyCount > 0) std::memset(m_bodyForce, 0, sizeof(ZandsBodyVector) * static_cast<size_t>(m_bodyCount));
    if (c->scaledBoxRowCount != 0 || c->scaledBoxFastRowCount != 0) {
      // The marks of started loads are this solve's.
      for (int32_t b = 0; b < m_bodyCount; ++b) m_jointHeld[b] &= static_cast<uint8_t>(~kStartLoads);
      if (startNormalsFromFrictionBoxes(c, m_blockCount, m_jointHeld)) {
        ZandsConstraintsBodyForces(c, m_bodyForce, 1.0);
        lowerStartsOfGaps(c, m_blockCount, m_bodyForce, [&](int32_t k) { return m_blocks[k].matrix[0]; });
        startHolds = true;
      }
    }
  } else {
    ZandsConstraintsBodyForces(c, m_bodyForce, 1.0);
    if (c->scaledBoxRowCount != 0) {
      for (int32_t k = 0; k < m_blockCount; ++k) {
        const int32_t s0 = c->constraintFirstBlock[k];
        const int32_t f = c->blockFirstRow[s0], m = c->blockRowCount[s0];
        if (hasFrictionRows(c, f, m)) {
          lcp_set_friction_bounds(m, c->lambda + f, c->lower + f, c->upper + f, c->scaledBoxRefIndex + f,
                                  c->coefficient + f, c->indexSet + f);
        }
      }
    }
  }

  // One constraint's solve with the forces of all others held; `rows` carries its row count
  // when it is the common 3 (contacts, ball joints), else 0 and m counts them.
  const auto solveBlock = [&](int32_t k, auto rows) KY_FORCE_INLINE {
    constexpr int32_t M = decltype(rows)::value;
    const int32_t s0 = c->constraintFirstBlock[k];
    const int32_t blocks = c->constraintBlockCount[k];
    const int32_t f = c->blockFirstRow[s0], m = M > 0 ? M : c->blockRowCount[s0];
    double rhs[16];
    ZandsForEachRow<M>(m, [&](int32_t i) KY_FORCE_INLINE { rhs[i] = c->solveRhs[f + i]; });
    for (int32_t s = s0; s < s0 + blocks; ++s) {
      double* force = m_bodyForce[c->blockBodyIndex[s]];
      ZandsBodyVectorSubtract(force, c->blockForce[s]);
      ZandsBlock::subtractCoupling<M>(c->blockJacobianInvM[s], m, force, rhs);
    }
    Block& block = m_blocks[k];
    r = smv_boxed_keller_kept(&m_keller, &block.start, c, block.matrix, m, c->lambda + f, rhs, c->lower + f,
                              c->upper + f, c->indexSet + f, &p->lcp);
    if (c->scaledBoxRowCount != 0 && hasFrictionRows(c, f, m)) {
      lcpSetFrictionBounds<M>(m, c->lambda + f, c->lower + f, c->upper + f, c->scaledBoxRefIndex + f,
                              c->coefficient + f, c->indexSet + f);
    }
    for (int32_t s = s0; s < s0 + blocks; ++s) {
      ZandsBlock::force<M>(c->blockJacobian[s], m, c->lambda + f, c->blockForce[s]);
      ZandsBodyVectorAdd(m_bodyForce[c->blockBodyIndex[s]], c->blockForce[s]);
    }
  };

  const auto solveOne = [&](int32_t k) {
    const int32_t m = c->blockRowCount[c->constraintFirstBlock[k]];
    if (m == 3) {
      Block& block = m_blocks[k];
      if (block.wide) {
        r = solveWideBlock(c, p, k, block.matrix, &block.start, block.wide, &m_keller, m_bodyForce);
      } else {
        solveBlock(k, std::integral_constant<int32_t, 3>());
      }
    } else if (m <= 16) {
      solveBlock(k, std::integral_constant<int32_t, 0>());
    } else {
      KY_ASSERT(false, "itr_constraint_solver::solve: constraint %d has %d rows, more than 16\n", k, m);
    }
  };

  // A joint that holds a started load's body in every direction starts from the force that carries
  // that load, the other starts held, as the ground carries a pile. Its contacts started alone, it
  // would push that body away from the joint; all left at zero, the sweeps built the load's whole
  // weight up again every step through the light part the joint holds, a few per cent a sweep:
  // three 400 kg boxes on a 200 kg pallet on a locked 100 kg fork sank 1 cm into each other and
  // walked 15 cm in 10 s.
  if (startHolds) {
    for (int32_t k = 0; k < m_blockCount; ++k) {
      if (!holdsInEveryDirection(c, k)) continue;
      bool loaded = false;
      const int32_t s0 = c->constraintFirstBlock[k];
      for (int32_t s = s0; s < s0 + c->constraintBlockCount[k]; ++s) {
        const int32_t b = c->blockBodyIndex[s];
        loaded = loaded || (b >= 0 && b < m_bodyCount && (m_jointHeld[b] & kStartLoads));
      }
      if (loaded) solveOne(k);
    }
  }

  bool converged = false;
  double first = 0.0;  // the first sweep's residual
  const bool pairs = p->lcp.warmStarting && m_jointBlockCount > 0;
  do {
    // Warm started over joints alone, every second sweep runs backward and ends a pair.
    const bool back = pairs && (sweeps & 1) != 0;
    if (pairs && !back) std::memcpy(m_pairChange, c->lambda, sizeof(double) * static_cast<size_t>(n));
    for (int32_t j = 0; j < m_blockCount; ++j) {
      solveOne(m_order[back ? m_blockCount - 1 - j : j]);
    }
    if (back) {
      moveOnAlongPair(c, m_jointBlocks, m_jointBlockCount, m_pairChange, m_changeForce, m_pairStep, m_stepForce,
                      m_bodyForce, sweeps == 1);
    }
    // The sweep's running force sums are J^T lambda of every body: the residual reads them.
    const double residual =
        m_wideData ? wideBoxResidual(c, [&](int32_t k) -> const double* { return m_blocks[k].wide; }, c->lambda,
                                     c->solveRhs, m_bodyForce)
                   : ZandsConstraintsBoxResidual(c, c->lambda, c->solveRhs, m_bodyForce);
    const double change = std::fabs((residual - previous) / previous);
    c->statistics->residual = residual;
    // A small change ends the sweeps only once they have made headway (the residual under a
    // tenth of the first sweep's): the box residual of a sweep is not monotone, and at the top
    // of an early rise, on a ledge of its fall, or in the slow fall of a warm start, one sweep
    // changes it as little. Stopped there, a crane's pads jolted by a third of its weight, a
    // ball swinging on a chain gained 1.7 times the energy it traded, and a warm-started arm's
    // joints swung to sixty times their load. The first sweep has no change to measure (1.0
    // is no residual).
    if (sweeps == 0) first = residual;
    const bool stalled = sweeps > 0 && change < tolerance && residual < 0.1 * first;
    converged = residual < tolerance || stalled;
    previous = residual;
    ++sweeps;
  } while (sweeps <= maxIterations && !converged);

  if (p->lcp.warmStarting) bestAlongAnswer(c, m_bodyForce);
  if (c->scaledBoxRowCount != 0) boundFrictionByFinalNormals(c, m_blockCount);
  // A zero Keller pivot would otherwise leave NaN on every body of the partition for good.
  ZandsVectorZeroNonFinite(n, c->lambda);
  ZandsSolverStatistics* statistics = c->statistics;
  statistics->solveTime += timer.getTime();
  statistics->iterationSum += sweeps;
  if (sweeps > statistics->iterationMax) statistics->iterationMax = sweeps;
  return r;
}

void itr_constraint_solver::cleanup() {
  ZanMemoryPool* pool = m_parameters ? m_parameters->lcp.memoryPool : nullptr;
  if (!pool) return;
  void* arrays[] = {m_bodyForce,  m_jointHeld, m_blocks,      m_blockData, m_wideData, m_jointBlocks,
                    m_pairChange, m_pairStep,  m_changeForce, m_stepForce, m_order};
  for (void* a : arrays) {
    if (a) pool->destroy_aligned(a);
  }
  m_bodyForce = m_changeForce = m_stepForce = nullptr;
  m_jointHeld = nullptr;
  m_blocks = nullptr;
  m_blockData = m_wideData = m_pairChange = m_pairStep = nullptr;
  m_jointBlocks = m_order = nullptr;
  m_jointBlockCount = 0;
  m_blockCount = 0;
}
