/*
 * Couples partitions that share bodies: a primary partition's free rows are eliminated and folded
 * into the secondary partition's system as a Schur complement. A primary is bound and initialized,
 * its rows are split into free and bounded by updateActiveSet, its shared bodies are paired, and
 * prepareCoupling then produces matrix corrections and a right-side correction. The secondary
 * subtracts both in assembleSecondary, and applyCouplingForces carries its solved forces back to
 * the primary's right side. The changed flag decides whether the split and the matrices are
 * rebuilt, while the right-side correction is recomputed on each call.
 */
#include "ZandsPartitionData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZanMemoryPool.h"
#include "ZandsConstraintFrames.h"
#include "ZandsConstraints.h"
#include "ZandsKernels.h"
#include "ZandsSolverSet.h"

namespace {

constexpr const char* kAssertFile = "Zands/src/SchurComplementStdData";

// Pads a row length to whole groups of four: 5 becomes 8, and 8 stays 8.
inline int32_t roundUp4(int32_t n) { return (n + 3) & ~3; }

inline double dot6(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3] + a[4] * b[4] + a[5] * b[5];
}

// A body vector keeps its angular part at 4..6.
inline double dotBody(const double* g, const double* f) {
  return g[0] * f[0] + g[1] * f[1] + g[2] * f[2] + g[3] * f[4] + g[4] * f[5] + g[5] * f[6];
}

// Adds the force of one row, its Jacobian row times x, to a body vector. Slots 3 and 7 are padding
// and are not written.
inline void addBody(double* f, const double* j, double x) {
  f[0] += j[0] * x, f[1] += j[1] * x, f[2] += j[2] * x;
  f[4] += j[3] * x, f[5] += j[4] * x, f[6] += j[5] * x;
}

// The limit itself counts as zero; NaN does not, since its comparison is false.
inline bool nearZero(double v) { return std::fabs(v) <= 1e-7; }

// A NaN or infinite force or coefficient becomes 0, so updateFrictionBounds closes the row's box
// instead of writing a NaN bound.
inline double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

// Arrays grow and do not shrink here, so size() can exceed the current row count and loops over
// them need an explicit end.
template <typename T>
void growTo(Ky::KyArray<T>& a, int32_t n) {
  if (a.size() < static_cast<size_t>(n)) a.resize(static_cast<size_t>(n));
}

}  // namespace

// Growing frees the old buffer first, so the old contents are lost; a smaller or equal size keeps
// the buffer and its contents. If the allocation fails, the list is left empty and consistent
// before the exception leaves.
void ZandsIntList::resize(int32_t n) {
  if (n > capacity) {
    release();
    data = static_cast<int32_t*>(ZanMemoryAPI.createAligned(static_cast<uint64_t>(n) * sizeof(int32_t), 64));
    if (!data) throw std::bad_alloc();
    capacity = n;
  }
  length = n;
}

void ZandsIntList::release() {
  if (data) ZanMemoryAPI.destroyAligned(data);
  data = nullptr;
  length = 0;
  capacity = 0;
}

PartitionData::~PartitionData() {
  freeRows.release();
  boundedRows.release();
  freeMap.release();
  boundedMap.release();
  savedStates.release();
}

// The row lists keep their buffers for the next frame. Setting changed to 1 makes the next
// updateActiveSet rebuild their contents.
void PartitionData::reset() {
  stepperData = nullptr;
  couplingPartner = nullptr;
  links.clear();
  primaryBodyIndices.clear();
  secondaryBodyIndices.clear();
  partitionNumber = -1;
  changed = 1;
  converged = 0;
  cycled = 0;
  forceCoupled = 0;
  lastForces = nullptr;
  lastForceChange = -1.0;
  freeCount = 0;
  boundedCount = 0;
}

void PartitionData::bind(StepperData* frame, int32_t number) {
  stepperData = frame;
  partitionNumber = number;
}

// Null until bind has supplied a frame, and again after reset.
ZandsConstraints* PartitionData::rows() const { return stepperData ? stepperData->constraints : nullptr; }

// An equal row count leaves the maps and the changed flag alone. Otherwise the lists may lose
// their contents, so changed is raised to have them refilled.
void PartitionData::sizeRowLists(int32_t rowCount) {
  if (freeMap.length == rowCount && freeMap.data) return;
  freeRows.resize(rowCount);
  boundedRows.resize(rowCount);
  freeMap.resize(rowCount);
  boundedMap.resize(rowCount);
  savedStates.resize(rowCount);
  changed = 1;
}

// Each map is the inverse of its list. States free, lower, free, upper give freeRows 0, 2 and
// boundedRows 1, 3, with freeMap 0, -1, 1, -1. A fixed row stays -1 in both maps and so drops out
// of the coupling. The changed flag is left set, because prepareCoupling tests it too.
void PartitionData::updateActiveSet() {
  if (!changed) return;
  const ZandsConstraints* c = rows();
  const int32_t n = std::min(c->rowCount, freeMap.length);
  freeCount = 0;
  boundedCount = 0;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t state = c->indexSet[r];
    freeMap.data[r] = -1;
    boundedMap.data[r] = -1;
    if (state == kZandsRowFree) {
      freeMap.data[r] = freeCount;
      freeRows.data[freeCount++] = r;
    } else if (state == kZandsRowAtLower || state == kZandsRowAtUpper) {
      boundedMap.data[r] = boundedCount;
      boundedRows.data[boundedCount++] = r;
    }
  }
}

void PartitionData::saveStates() {
  const ZandsConstraints* c = rows();
  const int32_t n = std::min(c->rowCount, savedStates.length);
  std::memcpy(savedStates.data, c->indexSet, sizeof(int32_t) * static_cast<size_t>(n));
}

// Compares with the last saveStates, so that has to run first on lists of the same size.
bool PartitionData::statesChanged() const {
  const ZandsConstraints* c = rows();
  const int32_t n = std::min(c->rowCount, savedStates.length);
  return std::memcmp(savedStates.data, c->indexSet, sizeof(int32_t) * static_cast<size_t>(n)) != 0;
}

// Both bounds must be near zero: a row held at 5 by two equal bounds is not touched. The force is
// cleared together with the state, so a fixed row carries none.
void PartitionData::fixZeroWidthRows(ZandsConstraints* c) {
  for (int32_t r = 0; r < c->rowCount; ++r) {
    if (nearZero(c->lower[r]) && nearZero(c->upper[r])) {
      c->indexSet[r] = kZandsRowFixed;
      c->lambda[r] = 0.0;
    }
  }
}

// Returns the number of state changes and clamps, so 0 means the bounds moved no row. A row that
// leaves the fixed state and is then clamped counts twice.
int32_t PartitionData::updateFrictionBounds(ZandsConstraints* c) {
  int32_t changes = 0;
  for (int32_t k = 0; k < c->constraintCount; ++k) {
    // Friction rows are read from the constraint's first block only, which is enough to visit each
    // of its rows once per call.
    if (c->constraintType[k] != 5 || c->constraintBlockCount[k] <= 0) continue;
    const int32_t block = c->constraintFirstBlock[k];
    const int32_t first = c->blockFirstRow[block];
    const int32_t end = first + c->blockRowCount[block];
    for (int32_t r = first; r < end; ++r) {
      const uint32_t back = c->scaledBoxRefIndex[r];
      // The reference is a distance backwards: row 7 with a value of 2 reads the force of row 5. A
      // row without a reference, or with a distance that would reach before row 0, keeps the
      // bounds it has.
      if (back == 0xFFFFFFFFu || back > static_cast<uint32_t>(r)) continue;
      const double n = finiteOrZero(c->lambda[r - static_cast<int32_t>(back)]);
      const double mu = finiteOrZero(c->coefficient[r]);
      if (n != 0.0 && mu != 0.0) {
        // The magnitude is used, so the sign of the reference force does not matter: a coefficient
        // of 0.5 and a force of -10 give the box -5 to 5.
        c->lower[r] = -mu * std::fabs(n);
        c->upper[r] = mu * std::fabs(n);
      } else {
        c->lower[r] = -0.0;
        c->upper[r] = 0.0;
      }
    }
    // The whole block's bounds are set before any force in it is clamped, so a clamp below cannot
    // alter a bound computed from the same block in this pass.
    for (int32_t r = first; r < end; ++r) {
      const bool fixed = (c->indexSet[r] & kZandsRowFixedBits) != 0;
      if (nearZero(c->lower[r]) && nearZero(c->upper[r])) {
        if (!fixed) {
          c->indexSet[r] = kZandsRowFixed;
          c->lambda[r] = 0.0;
          ++changes;
        }
        continue;
      }
      // The box has opened again, so the row rejoins the solve as free.
      if (fixed) {
        c->indexSet[r] = kZandsRowFree;
        ++changes;
      }
      // With the box -5 to 5, a force of 7 becomes 5 and the row is held at its upper bound. A
      // force inside the box keeps its state, so a held row is not released here.
      if (c->lambda[r] < c->lower[r]) {
        c->lambda[r] = c->lower[r];
        c->indexSet[r] = kZandsRowAtLower;
        ++changes;
      } else if (c->lambda[r] > c->upper[r]) {
        c->lambda[r] = c->upper[r];
        c->indexSet[r] = kZandsRowAtUpper;
        ++changes;
      }
    }
  }
  return changes;
}

PartitionDataStd::~PartitionDataStd() = default;  // the pool owns every block and matrix array

// The arrays go back to the pool named by the bound frame, so this has to run while stepperData is
// still set.
void PartitionDataStd::releaseBlocks() {
  secondaryMatrix.destroy();
  freeMatrix.destroy();
  if (K || X || deltab || rhsFree || bodyForces) {
    ZanMemoryPool* pool = nullptr;
    if (stepperData) {
      pool = stepperData->parameters.lcp.memoryPool;
      Ky::KyAssertImplementation(kAssertFile, 60, pool != nullptr,
                                 "PartitionDataStd::reset: Stepper data is invalid.\n");
    }
    double** blocks[] = {&K, &X, &deltab, &rhsFree, &bodyForces};
    for (double** b : blocks) {
      if (*b && pool) pool->destroy_aligned(*b);
      *b = nullptr;
    }
  }
  kBytes = 0;
  stride = 0;
  stridePadding = 0;
  kRowCount = 0;
  secondaryRowCount = 0;
  coupledRanges.clear();
  schurEntries.clear();
}

// The blocks go first, because the base reset clears stepperData and with it the way to the pool.
void PartitionDataStd::reset() {
  releaseBlocks();
  PartitionData::reset();
}

void PartitionDataStd::init() {
  Ky::KyAssertImplementation(kAssertFile, 12, stepperData != nullptr,
                             "PartitionDataStd::init: stepperData not available.\n");
  if (!stepperData) return;
  ZandsConstraints* c = stepperData->constraints;
  ZanMemoryPool* pool = stepperData->parameters.lcp.memoryPool;
  // A secondary partition needs only its matrix; the coupling blocks below belong to the primary
  // side.
  if (secondary || c->secondary) {
    secondaryMatrix.memory_handler = pool;
    return;
  }
  PartitionDataStd* s = partner();
  // Without a partner K stays null, which prepareCoupling takes as nothing to do.
  if (!s || !s->stepperData || !pool) return;
  freeMatrix.memory_handler = pool;
  const uint64_t alignment = static_cast<uint64_t>(ZandsVectorAlignment());
  const int32_t rs = s->stepperData->constraints->rowCount;
  // Sized as if each primary row were free, so a change of the active set needs no new allocation.
  // Ten rows reserve 12 columns, and five free ones later use a stride of 8.
  const int32_t wide = roundUp4(c->rowCount);
  secondaryRowCount = rs;
  kBytes = static_cast<uint64_t>(rs) * static_cast<uint64_t>(wide) * sizeof(double);
  // The minimum of 16 bytes keeps the request nonzero when either side has no rows.
  K = static_cast<double*>(pool->create_aligned(std::max<uint64_t>(kBytes, 16), alignment, "K"));
  X = static_cast<double*>(pool->create_aligned(std::max<uint64_t>(kBytes, 16), alignment, "X"));
  deltab = static_cast<double*>(
      pool->create_aligned(static_cast<uint64_t>(roundUp4(rs)) * sizeof(double) + 16, alignment, "deltab"));
  rhsFree = static_cast<double*>(
      pool->create_aligned(static_cast<uint64_t>(wide) * sizeof(double) + 16, alignment, "rhsFree"));
  bodyForces = static_cast<double*>(
      pool->create_aligned(static_cast<uint64_t>(c->bodyCount) * 8 * sizeof(double) + 16, alignment, "bodyForces"));
  growTo(firstColumn, rs);
  growTo(kRowOfSecondaryRow, rs);
}

// The matrix is left unfactorized on purpose: assembleSecondary copies it and subtracts the Schur
// entries before factorizing the copy.
void PartitionDataStd::buildSecondaryMatrix() {
  ZandsConstraints* c = stepperData->constraints;
  init();
  secondaryMatrix.memory_handler = stepperData->parameters.lcp.memoryPool;
  secondaryMatrix.allocate(c->rowCount);
  secondaryMatrix.calcJinvMJT(c);
  secondaryMatrix.calcStatistics(c);
}

// Fills two parallel arrays: entry q of each names the same body, by its position in the primary
// and in the secondary partition. Returns whether a coupling remains.
bool PartitionDataStd::pairSharedBodies() {
  primaryBodyIndices.clear();
  secondaryBodyIndices.clear();
  PartitionDataStd* s = partner();
  const ZandsConstraints* p = rows();
  if (s && s->stepperData && p && p->constraintCount > 0) {
    // The rows index their bodies by position in the partition's body list; a body without a
    // block has no index in them.
    const ZandsConstraints* sc = s->stepperData->constraints;
    ZandsBody* const* bodies = s->stepperData->bodies;
    const int32_t n = std::min(sc->bodyCount, s->stepperData->bodyCount);
    for (int32_t k = 0; k < n; ++k) {
      if (sc->bodyFirstBlock[k] < 0) continue;
      const ZandsBody* body = bodies[k];
      // The secondary's bodies carry the number and position of the partition they belong to, so a
      // match needs no search through the primary's list.
      if (body->partitionIndex != partitionNumber) continue;
      const int32_t i = body->indexInPartition;
      if (i < 0 || i >= p->bodyCount || p->bodyFirstBlock[i] < 0) continue;
      primaryBodyIndices.push_back(i);
      secondaryBodyIndices.push_back(k);
    }
  }
  // With no body in common the partner is dropped, and assembleSecondary then passes this
  // partition over.
  if (primaryBodyIndices.empty()) couplingPartner = nullptr;
  return couplingPartner != nullptr;
}

// Sums Jacobian row times force over the bounded rows into eight doubles per body. Free rows are
// left out because their forces are still unknown at this point.
void PartitionDataStd::accumulateBoundedForces() {
  const ZandsConstraints* c = rows();
  std::memset(bodyForces, 0, sizeof(double) * 8 * static_cast<size_t>(c->bodyCount));
  for (int32_t s = 0; s < c->jacobianBlockCount; ++s) {
    double* f = bodyForces + 8 * c->blockBodyIndex[s];
    const double* J = c->blockJacobian[s];
    const int32_t first = c->blockFirstRow[s];
    for (int32_t t = 0; t < c->blockRowCount[s]; ++t) {
      const int32_t r = first + t;
      if (boundedMap.data[r] >= 0) addBody(f, J + 6 * t, c->lambda[r]);
    }
  }
}

// Needs an up-to-date updateActiveSet and pairSharedBodies. With one row on each side, A_ff = 4, K
// = 2 and a right side of 8: X is 0.5, the Schur entry 2 * 0.5 = 1, y = 8 / 4 = 2 and deltab 2 * 2
// = 4. Steps 1 to 4 depend on the active set alone and are skipped while it is unchanged; step 5
// follows the current right side and bounded forces.
void PartitionDataStd::prepareCoupling() {
  PartitionDataStd* s = partner();
  if (!s || !K || !deltab) return;
  const ZandsConstraints* p = rows();
  const ZandsConstraints* sc = s->stepperData->constraints;
  const int32_t nf = freeCount;
  const int32_t rs = std::min(sc->rowCount, secondaryRowCount);
  const size_t pairs = primaryBodyIndices.size();

  if (changed && nf > 0) {
    // 1. The free rows' matrix.
    if (nf != p->rowCount) {
      freeMatrix.destroy();
      freeMatrix.allocate(nf);
      // freeMap serves as the filter: it gives a free row its compact index, and -1 leaves the row
      // out.
      freeMatrix.calcJinvMJT_withVariableFilter(p, freeMap.data);
      freeMatrix.factorize();
    } else {
      // The direct solve may have left its whole matrix unfilled (it solved without held rows).
      bvbCholRRT& whole = stepperData->solverSet->directMatrix;
      if (whole.fill_deferred) {
        whole.calcJinvMJT(p);
        whole.factorize();
      }
      // With each row free the compact order equals the row order, so the whole matrix stands in
      // for A_ff.
      freeMatrix = whole;
    }
    // K and X are packed to the current free count: 5 free rows give a stride of 8 with 3 padding
    // columns, which the memset below keeps at zero.
    stride = roundUp4(nf);
    stridePadding = stride - nf;
    std::memset(K, 0, sizeof(double) * static_cast<size_t>(rs) * static_cast<size_t>(stride));
    // -1 marks a secondary row without an entry in K; in the next array it marks a row not yet
    // given a K row.
    std::fill(firstColumn.begin(), firstColumn.begin() + rs, -1);
    std::fill(kRowOfSecondaryRow.begin(), kRowOfSecondaryRow.begin() + rs, -1);
    coupledRanges.clear();
    kRowCount = 0;

    // 2. K = C_sf over the shared bodies.
    for (size_t q = 0; q < pairs; ++q) {
      const int32_t pi = primaryBodyIndices[q];
      const int32_t si = secondaryBodyIndices[q];
      for (int32_t ss = sc->bodyFirstBlock[si]; ss != -1; ss = sc->blockNext[ss]) {
        const int32_t first = sc->blockFirstRow[ss];
        const int32_t count = sc->blockRowCount[ss];
        if (first + count > rs) continue;
        // A block's rows get consecutive K rows when first met: rows 6 to 8 arriving at a count of
        // 3 become K rows 3 to 5. A constraint met again through its second shared body reuses
        // them.
        if (kRowOfSecondaryRow[first] < 0) {
          coupledRanges.push_back({first, count});
          for (int32_t t = 0; t < count; ++t) kRowOfSecondaryRow[first + t] = kRowCount + t;
          kRowCount += count;
        }
        const double* G = sc->blockJacobianInvM[ss];
        for (int32_t sp = p->bodyFirstBlock[pi]; sp != -1; sp = p->blockNext[sp]) {
          const double* J = p->blockJacobian[sp];
          const int32_t pf = p->blockFirstRow[sp];
          for (int32_t u = 0; u < p->blockRowCount[sp]; ++u) {
            const int32_t column = freeMap.data[pf + u];
            // Bounded and fixed rows have no column in K; the bounded ones act through deltab in
            // step 5 instead.
            if (column < 0) continue;
            for (int32_t a = 0; a < count; ++a) {
              const int32_t k = kRowOfSecondaryRow[first + a];
              // Added rather than assigned, since two constraints that share both of their bodies
              // get a term from each.
              K[static_cast<size_t>(k) * stride + column] += dot6(G + 6 * a, J + 6 * u);
              if (firstColumn[k] < 0 || column < firstColumn[k]) firstColumn[k] = column;
            }
          }
        }
      }
    }

    // 3. X = K A_ff^-1, each row solved from its first entry.
    std::memcpy(X, K, sizeof(double) * static_cast<size_t>(kRowCount) * static_cast<size_t>(stride));
    for (int32_t k = 0; k < kRowCount; ++k) {
      // Solved in place in X, because K is still needed in steps 4 and 5. Entries before the first
      // column are zero and stay zero in the forward substitution, so starting there loses
      // nothing. A row without entries is left zero.
      if (firstColumn[k] >= 0) freeMatrix.solveFromStartingRow(X + static_cast<size_t>(k) * stride, firstColumn[k]);
    }

    // 4. The Schur entries K_a A_ff^-1 K_b^T of the lower triangle in secondary rows.
    schurEntries.clear();
    for (const ZandsCoupledRange& ra : coupledRanges) {
      for (int32_t ta = 0; ta < ra.rowCount; ++ta) {
        const int32_t rowA = ra.firstRow + ta;
        const int32_t a = kRowOfSecondaryRow[rowA];
        if (firstColumn[a] < 0) continue;
        const double* Ka = K + static_cast<size_t>(a) * stride;
        for (const ZandsCoupledRange& rb : coupledRanges) {
          for (int32_t tb = 0; tb < rb.rowCount; ++tb) {
            const int32_t rowB = rb.firstRow + tb;
            // The product is symmetric, so only entries with row not below column are kept.
            if (rowB > rowA) continue;
            const int32_t b = kRowOfSecondaryRow[rowB];
            if (firstColumn[b] < 0) continue;
            const double* Xb = X + static_cast<size_t>(b) * stride;
            double v = 0.0;
            // The sum may start at the first entry of K's row a, but not at that of row b, because
            // the solve can fill X's row b from column 0.
            for (int32_t j = firstColumn[a]; j < nf; ++j) v += Ka[j] * Xb[j];
            if (v != 0.0) schurEntries.push_back({rowA, rowB, v});
          }
        }
      }
    }
  }

  // 5. "deltab" = C_sf y + C_sb x_b.
  std::memset(deltab, 0, sizeof(double) * static_cast<size_t>(rs));
  // The body forces are stale when no row is bounded, so each use below sits behind the same test.
  if (boundedCount > 0) accumulateBoundedForces();
  if (nf > 0 && kRowCount > 0) {
    std::memset(rhsFree, 0, sizeof(double) * static_cast<size_t>(stride));
    for (int32_t j = 0; j < nf; ++j) rhsFree[j] = p->rhs[freeRows.data[j]];
    if (boundedCount > 0) {
      for (int32_t sp = 0; sp < p->jacobianBlockCount; ++sp) {
        const double* G = p->blockJacobianInvM[sp];
        const double* f = bodyForces + 8 * p->blockBodyIndex[sp];
        const int32_t pf = p->blockFirstRow[sp];
        for (int32_t u = 0; u < p->blockRowCount[sp]; ++u) {
          const int32_t j = freeMap.data[pf + u];
          // Subtracts the bounded rows' effect through the body vectors, giving b_f - A_fb x_b
          // without forming A_fb.
          if (j >= 0) rhsFree[j] -= dotBody(G + 6 * u, f);
        }
      }
    }
    // In place: rhsFree turns from the right side into y, the free forces the primary would have
    // without its partner.
    freeMatrix.solve(rhsFree);
    for (const ZandsCoupledRange& range : coupledRanges) {
      for (int32_t t = 0; t < range.rowCount; ++t) {
        const int32_t row = range.firstRow + t;
        const int32_t k = kRowOfSecondaryRow[row];
        if (firstColumn[k] < 0) continue;
        const double* Kk = K + static_cast<size_t>(k) * stride;
        double v = 0.0;
        for (int32_t j = firstColumn[k]; j < nf; ++j) v += Kk[j] * rhsFree[j];
        deltab[row] = v;
      }
    }
  }
  // The bounded forces also act directly on the secondary rows at the shared bodies. This adds to
  // deltab and so has to follow the assignment above.
  if (boundedCount > 0) {
    for (size_t q = 0; q < pairs; ++q) {
      const double* f = bodyForces + 8 * primaryBodyIndices[q];
      for (int32_t ss = sc->bodyFirstBlock[secondaryBodyIndices[q]]; ss != -1; ss = sc->blockNext[ss]) {
        const int32_t first = sc->blockFirstRow[ss];
        const int32_t count = sc->blockRowCount[ss];
        if (first + count > rs) continue;
        const double* G = sc->blockJacobianInvM[ss];
        for (int32_t a = 0; a < count; ++a) deltab[first + a] += dotBody(G + 6 * a, f);
      }
    }
  }
}

// Copies the untouched secondary matrix each time, so corrections of an earlier active set do not
// pile up. The right side is corrected in place and must be set afresh before each call.
// Continuing the example at prepareCoupling, a diagonal of 6 becomes 6 - 1 = 5 and a right side of
// 10 becomes 10 - 4 = 6, which gives a force of 1.2.
void PartitionDataStd::assembleSecondary() {
  ZandsConstraints* c = rows();
  bvbCholRRT& M = stepperData->solverSet->directMatrix;
  M = secondaryMatrix;
  for (PartitionData* link : links) {
    const PartitionDataStd* p = static_cast<const PartitionDataStd*>(link);
    // The free count matters here: prepareCoupling leaves old Schur entries in place when no row
    // is free, and they must not be subtracted.
    if (p->couplingPartner != this || !p->rows() || p->rows()->constraintCount < 1 || p->freeCount < 1) continue;
    for (const ZandsSchurEntry& e : p->schurEntries) M.getElementRef(e.row, e.column) -= e.value;
  }
  // Only after the entries of all links are in, since the factorization has to cover the corrected
  // matrix.
  M.factorize();
  for (PartitionData* link : links) {
    const PartitionDataStd* p = static_cast<const PartitionDataStd*>(link);
    // A link with bounded rows alone has no Schur entries to give but still corrects the right
    // side.
    if (p->couplingPartner != this || !p->deltab || (p->freeCount < 1 && p->boundedCount < 1)) continue;
    const int32_t n = std::min(c->rowCount, p->secondaryRowCount);
    for (int32_t r = 0; r < n; ++r) c->solveRhs[r] -= p->deltab[r];
  }
}

// Runs after the secondary's forces are solved, once per fresh solveRhs, as it subtracts in place.
// In the same example the primary's right side becomes 8 - 2 * 1.2 = 5.6 and its force 5.6 / 4 =
// 1.4, which satisfies both rows: 4 * 1.4 + 2 * 1.2 = 8 and 2 * 1.4 + 6 * 1.2 = 10.
void PartitionDataStd::applyCouplingForces() {
  PartitionDataStd* s = partner();
  if (!s) return;
  ZandsConstraints* p = rows();
  const ZandsConstraints* sc = s->stepperData->constraints;
  for (size_t q = 0; q < primaryBodyIndices.size(); ++q) {
    double f[8] = {};
    // Gathers the secondary's whole force on this one body first, so each primary row needs a
    // single product per shared body.
    for (int32_t ss = sc->bodyFirstBlock[secondaryBodyIndices[q]]; ss != -1; ss = sc->blockNext[ss]) {
      const double* J = sc->blockJacobian[ss];
      const int32_t first = sc->blockFirstRow[ss];
      for (int32_t a = 0; a < sc->blockRowCount[ss]; ++a) addBody(f, J + 6 * a, sc->lambda[first + a]);
    }
    for (int32_t sp = p->bodyFirstBlock[primaryBodyIndices[q]]; sp != -1; sp = p->blockNext[sp]) {
      const double* G = p->blockJacobianInvM[sp];
      const int32_t first = p->blockFirstRow[sp];
      // All rows of the block are corrected, not just the free ones, so the result does not depend
      // on the primary's active set.
      for (int32_t u = 0; u < p->blockRowCount[sp]; ++u) p->solveRhs[first + u] -= dotBody(G + 6 * u, f);
    }
  }
}
