// Filling the LCP matrices from a partition's rows, against a dense G J^T + diag(eps) built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "KyTestSupport.h"
#include "ZandcRowView.h"
#include "ZandsBody.h"
#include "ZanMemoryPool.h"
#include "test_lcp_helpers.h"

namespace {

using lcptest::at;

// Three bodies; constraints of 1, 3, 2 and 6 rows, the third on all three bodies, so that pairs
// of constraints share one or two bodies.
class MatrixFill : public ::testing::Test {
 protected:
  static constexpr int kBodies = 3;
  static constexpr int kRows = 12;
  struct Spec {
    int rows;
    std::vector<int> bodies;
  };
  const std::vector<Spec> specs = {{1, {0}}, {3, {0, 1}}, {2, {0, 1, 2}}, {6, {1, 2}}};

  ZandsBody bodies[kBodies];
  ZandsBodyTableEntry entries[kBodies];
  ZandsBodyTable table{kBodies, entries};
  ZandsConstraints* c = nullptr;
  double invMass[kBodies];
  double invInertia[kBodies][3][3];
  std::vector<double> J = std::vector<double>(kRows * 6 * kBodies, 0.0);  // rows x (6 per body)
  std::vector<double> G = std::vector<double>(kRows * 6 * kBodies, 0.0);
  std::vector<double> dense = std::vector<double>(kRows * kRows, 0.0);  // G J^T + diag(eps)
  StdMemoryAllocator allocator;

  void SetUp() override {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::uniform_real_distribution<double> positive(0.2, 1.0);
    for (int b = 0; b < kBodies; ++b) {
      ZandsBodyInit(&bodies[b]);
      entries[b] = {&bodies[b], b};  // the array is in address order
      invMass[b] = positive(rng);
      // A symmetric positive inverse inertia: R R^T + I/2.
      double r[3][3];
      for (auto& row : r)
        for (double& v : row) v = value(rng);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          double s = i == j ? 0.5 : 0.0;
          for (int k = 0; k < 3; ++k) s += r[i][k] * r[j][k];
          invInertia[b][i][j] = s;
        }
    }
    c = static_cast<ZandsConstraints*>(ZanMemoryAPI.createZeroed(sizeof(ZandsConstraints)));
    c->memory = &ZanMemoryAPI;
    ZandsConstraintsReserve(c, 4, kBodies, kRows);
    ZandsConstraintsClear(c, kRows, 4, kBodies);
    c->bodyTable = &table;

    for (const Spec& s : specs) {
      const int first = c->rowCount;
      std::vector<std::vector<double>> rows(6);
      double* slots[6] = {};
      ZandsBody* bodyPointers[6] = {};
      for (size_t k = 0; k < s.bodies.size(); ++k) {
        const int b = s.bodies[k];
        rows[k].resize(6 * s.rows);
        for (int i = 0; i < s.rows; ++i)
          for (int e = 0; e < 6; ++e) {
            const double v = value(rng);
            rows[k][6 * i + e] = v;
            at(J, 6 * kBodies, first + i, 6 * b + e) = v;
          }
        slots[k] = rows[k].data();
        bodyPointers[k] = &bodies[b];
      }
      for (int i = 0; i < s.rows; ++i) c->epsilon[first + i] = positive(rng);
      ZandcRowView view{c->phi + first,     c->velocityTerm + first, c->lower + first,   c->upper + first,
                        c->epsilon + first, c->gamma + first,        slots,              c->rowMode + first,
                        c->lambda + first,  c->indexSet + first};
      ZandsConstraintsAddConstraintRows(c, &view, bodyPointers, static_cast<int32_t>(s.bodies.size()), s.rows, 1);
    }
    ASSERT_EQ(c->rowCount, kRows);

    // G = J M^-1 per block, written where the stepper would write it.
    for (int k = 0; k < c->jacobianBlockCount; ++k) {
      const int b = c->blockBodyIndex[k];
      for (int s = 0; s < c->blockRowCount[k]; ++s) {
        const double* jr = c->blockJacobian[k] + 6 * s;
        double* gr = c->blockJacobianInvM[k] + 6 * s;
        for (int e = 0; e < 3; ++e) gr[e] = invMass[b] * jr[e];
        for (int e = 0; e < 3; ++e) gr[3 + e] = invInertia[b][e][0] * jr[3] + invInertia[b][e][1] * jr[4] +
                                                invInertia[b][e][2] * jr[5];
        for (int e = 0; e < 6; ++e) at(G, 6 * kBodies, c->blockFirstRow[k] + s, 6 * b + e) = gr[e];
      }
    }
    for (int i = 0; i < kRows; ++i)
      for (int j = 0; j < kRows; ++j) {
        double s = i == j ? c->epsilon[i] : 0.0;
        for (int e = 0; e < 6 * kBodies; ++e) s += at(G, 6 * kBodies, i, e) * at(J, 6 * kBodies, j, e);
        at(dense, kRows, i, j) = s;
      }
  }
  void TearDown() override { ZandsConstraintsDestroy(c); }

  // The dense reference restricted to the rows kept, in order.
  std::vector<double> submatrix(const std::vector<int>& kept) const {
    const int m = static_cast<int>(kept.size());
    std::vector<double> out(m * m);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) at(out, m, i, j) = at(dense, kRows, kept[i], kept[j]);
    return out;
  }

  void expectMatrix(const LCPMatrix& m, const std::vector<double>& ref, int n) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        EXPECT_NEAR(m.getElement(i, j), at(ref, n, i, j), 1e-12) << i << "," << j;
      }
  }
};

TEST_F(MatrixFill, DenseMatrixEqualsGJtPlusEpsilonInBothTriangles) {
  smv_matrix m;
  m.allocate(kRows);
  m.calcJinvMJT(c);
  expectMatrix(m, dense, kRows);
  for (int i = 0; i < kRows; ++i)
    for (int j = 0; j < kRows; ++j) EXPECT_NEAR(m.A[i * kRows + j], at(dense, kRows, i, j), 1e-12);
  // The factor solves the same system.
  m.factorize();
  std::vector<double> b(kRows);
  for (int i = 0; i < kRows; ++i) b[i] = 1.0 + i;
  const std::vector<double> ref = lcptest::denseSolve(dense, kRows, b);
  m.solve(b.data());
  for (int i = 0; i < kRows; ++i) EXPECT_NEAR(b[i], ref[i], 1e-10 * std::fabs(ref[i]) + 1e-12);
}

TEST_F(MatrixFill, BlockMatrixEqualsGJtPlusEpsilonInBothTriangles) {
  bvbCholRRT m;
  m.memory_handler = &allocator;
  m.allocate(kRows);
  m.calcJinvMJT(c);
  expectMatrix(m, dense, kRows);
  // The envelope starts at the first tile column a row's constraints touch: row 8 belongs to
  // the 6-row constraint, whose bodies 1 and 2 are first touched by the 3-row one (rows 1-3).
  EXPECT_EQ(m.min_col[2], 0);
  m.factorize();
  std::vector<double> b(m.padded_size, 0.0);
  for (int i = 0; i < kRows; ++i) b[i] = 1.0 - 0.5 * i;
  const std::vector<double> ref = lcptest::denseSolve(dense, kRows, std::vector<double>(b.begin(), b.begin() + kRows));
  m.solve(b.data());
  for (int i = 0; i < kRows; ++i) EXPECT_NEAR(b[i], ref[i], 1e-10 * std::fabs(ref[i]) + 1e-12);
  m.destroy();
}

// The fill is part of what the stepping tests pin by bits: every kernel variant gives the plain
// loop's matrix exactly, blocks of one to six rows included.
TEST_F(MatrixFill, BlockMatrixBitsAreTheSameOnEveryKernel) {
  lcptest::KernelChoiceReset reset;
  std::vector<double> reference;
  for (ZandsBvbKernel variant : lcptest::runnableKernels()) {
    SCOPED_TRACE(lcptest::kernelName(variant));
    ASSERT_TRUE(ZandsForceBvbKernel(variant));
    bvbCholRRT m;
    m.memory_handler = &allocator;
    m.allocate(kRows);
    m.calcJinvMJT(c);
    std::vector<double> filled;
    for (int i = 0; i < kRows; ++i)
      for (int j = 0; j <= i; ++j) filled.push_back(m.getElement(i, j));
    if (reference.empty()) {
      reference = filled;
    } else {
      for (size_t k = 0; k < filled.size(); ++k) ASSERT_EQ(filled[k], reference[k]) << "entry " << k;
    }
    m.destroy();
  }
}

TEST_F(MatrixFill, VariableFilterGivesTheDenseSubmatrix) {
  // Rows 1 and 4 left out: the first row of the 3-row constraint and of the 3-body one.
  const std::vector<int> kept = {0, 2, 3, 5, 6, 7, 8, 9, 10, 11};
  std::vector<int32_t> rowMap(kRows, -1);
  for (size_t i = 0; i < kept.size(); ++i) rowMap[kept[i]] = static_cast<int32_t>(i);
  bvbCholRRT m;
  m.memory_handler = &allocator;
  m.allocate(static_cast<int32_t>(kept.size()));
  m.calcJinvMJT_withVariableFilter(c, rowMap.data());
  expectMatrix(m, submatrix(kept), static_cast<int>(kept.size()));
  m.destroy();
}

TEST_F(MatrixFill, ContactFilterKeepsTheFirstRowOfABlockWhoseSecondRowIsLeftOut) {
  // The 3-row constraint (rows 1 to 3) is cut to its first row, as a contact's friction rows are.
  const std::vector<int> kept = {0, 1, 4, 5, 6, 7, 8, 9, 10, 11};
  std::vector<int32_t> rowMap(kRows, -1);
  for (size_t i = 0; i < kept.size(); ++i) rowMap[kept[i]] = static_cast<int32_t>(i);
  bvbCholRRT m;
  m.memory_handler = &allocator;
  m.allocate(static_cast<int32_t>(kept.size()));
  m.calcJinvMJT_withContactFilter(c, rowMap.data());
  expectMatrix(m, submatrix(kept), static_cast<int>(kept.size()));
  m.destroy();
}

TEST_F(MatrixFill, PerConstraintFillIsTheConstraintsDiagonalBlock) {
  for (int q : {1, 2, 3}) {
    SCOPED_TRACE(q);
    const int first = c->blockFirstRow[c->constraintFirstBlock[q]];
    const int rows = specs[q].rows;
    std::vector<int> kept;
    for (int i = 0; i < rows; ++i) kept.push_back(first + i);
    smv_matrix m;
    m.allocate(rows);
    m.counters[0] = 5;
    m.calcJinvMJT(c, q);
    expectMatrix(m, submatrix(kept), rows);
    EXPECT_EQ(m.counters[0], 5);  // the per-constraint fill leaves the counters alone
  }
}

TEST_F(MatrixFill, StatisticsCountTheEnvelopeWhenEnabled) {
  bvbCholRRT m;
  m.memory_handler = &allocator;
  m.allocate(kRows);
  m.calcJinvMJT(c);
  m.calcStatistics(c);
  EXPECT_EQ(c->statistics->envelopeFraction, 0.0);  // disabled by default

  c->statistics->statisticsEnabled = 1;
  m.calcStatistics(c);
  int envelope = 0;
  for (int i = 0; i < kRows; ++i) envelope += 4 * ((i / 4) - m.min_col[i / 4]);
  EXPECT_DOUBLE_EQ(c->statistics->envelopeFraction, 100.0 * envelope / (kRows * kRows));
  EXPECT_GE(c->statistics->zeroInEnvelopeFraction, 0.0);
  EXPECT_LE(c->statistics->zeroInEnvelopeFraction, c->statistics->envelopeFraction);
  m.destroy();
}

// A chain of bodies whose joints the record lists out of order: the band matrix stores the rows
// in an order of its own with a smaller envelope, and answers every call in the record's rows as
// the matrix kept in the record's order does.
class ScrambledChain : public ::testing::Test {
 protected:
  static constexpr int kBodies = 100;  // enough rows for the band to be worth ordering
  static constexpr int kJoints = kBodies - 1;
  static constexpr int kRowsPerJoint = 4;
  static constexpr int kRows = kJoints * kRowsPerJoint;
  ZandsBody bodies[kBodies];
  ZandsBodyTableEntry entries[kBodies];
  ZandsBodyTable table{kBodies, entries};
  ZandsConstraints* c = nullptr;
  StdMemoryAllocator allocator;

  void SetUp() override {
    for (int b = 0; b < kBodies; ++b) {
      ZandsBodyInit(&bodies[b]);
      entries[b] = {&bodies[b], b};
    }
    c = makeRecord(7);
  }
  // Joint q holds bodies link and link + 1 for link = q * stride mod kJoints (stride prime to it).
  ZandsConstraints* makeRecord(int stride) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    ZandsConstraints* c = static_cast<ZandsConstraints*>(ZanMemoryAPI.createZeroed(sizeof(ZandsConstraints)));
    c->memory = &ZanMemoryAPI;
    ZandsConstraintsReserve(c, kJoints, kBodies, kRows);
    ZandsConstraintsClear(c, kRows, kJoints, kBodies);
    c->bodyTable = &table;
    for (int q = 0; q < kJoints; ++q) {
      const int link = (q * stride) % kJoints;
      const int first = c->rowCount;
      std::vector<double> rows[2] = {std::vector<double>(6 * kRowsPerJoint), std::vector<double>(6 * kRowsPerJoint)};
      for (auto& r : rows)
        for (double& v : r) v = value(rng);
      double* slots[2] = {rows[0].data(), rows[1].data()};
      ZandsBody* pair[2] = {&bodies[link], &bodies[link + 1]};
      for (int i = 0; i < kRowsPerJoint; ++i) c->epsilon[first + i] = 0.5 + 0.5 * std::fabs(value(rng));
      ZandcRowView view{c->phi + first,     c->velocityTerm + first, c->lower + first,   c->upper + first,
                        c->epsilon + first, c->gamma + first,        slots,              c->rowMode + first,
                        c->lambda + first,  c->indexSet + first};
      ZandsConstraintsAddConstraintRows(c, &view, pair, 2, kRowsPerJoint, 1);
    }
    EXPECT_EQ(c->rowCount, kRows);
    // Unit masses: G = J.
    for (int k = 0; k < c->jacobianBlockCount; ++k) {
      for (int e = 0; e < 6 * c->blockRowCount[k]; ++e) c->blockJacobianInvM[k][e] = c->blockJacobian[k][e];
    }
    return c;
  }
  void TearDown() override { ZandsConstraintsDestroy(c); }

  static int64_t envelope(const bvbCholRRT& m) {
    int64_t e = 0;
    for (int I = 0; I < m.tile_rows; ++I) e += I - m.min_col[I] + 1;
    return e;
  }

  // Both matrices, filled alike, give the same elements bit for bit, and the same solves,
  // columns of the inverse and products to rounding.
  static void expectSameAnswers(bvbCholRRT& ordered, bvbCholRRT& own, int n) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) ASSERT_EQ(ordered.getElement(i, j), own.getElement(i, j)) << i << "," << j;
    ordered.factorize();
    own.factorize();
    const int p = own.padded_size;
    std::vector<double> a(p, 0.0), b(p, 0.0);
    const auto close = [n](const std::vector<double>& x, const std::vector<double>& y, const char* what) {
      double scale = 1e-300;
      for (int i = 0; i < n; ++i) scale = std::max(scale, std::fabs(y[i]));
      for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], y[i], 1e-10 * scale) << what << " " << i;
    };
    for (int i = 0; i < n; ++i) a[i] = b[i] = std::cos(0.3 * i);
    ordered.solve(a.data());
    own.solve(b.data());
    close(a, b, "solve");
    for (int i = 0; i < p; ++i) a[i] = b[i] = i < n ? std::sin(0.7 * i) : 0.0;
    ordered.multiply(a.data(), a.data());
    own.multiply(b.data(), b.data());
    close(a, b, "multiply");
    std::fill(a.begin(), a.end(), 0.0);
    std::fill(b.begin(), b.end(), 0.0);
    for (int i = n / 2; i < n; ++i) a[i] = b[i] = 1.0 + i;
    ordered.solveFromStartingRow(a.data(), n / 2);
    own.solveFromStartingRow(b.data(), n / 2);
    close(a, b, "solveFromStartingRow");
    std::vector<std::vector<double>> cols(4, std::vector<double>(p, 9.0));
    const int32_t ks[4] = {n - 1, 0, n / 3, 5};
    double* x[4] = {cols[0].data(), cols[1].data(), cols[2].data(), cols[3].data()};
    ordered.solveUnits(x, ks, 4);
    for (int u = 0; u < 4; ++u) {
      own.solveUnit(b.data(), ks[u]);
      close(cols[u], b, "solveUnits");
    }
    // Forward columns (left of their rows they may hold anything): the product of two from the
    // later of their stored rows on is A^-1's entry, and the backward pass of their sum gives
    // the sum of A^-1's columns.
    for (bvbCholRRT* m : {&ordered, &own}) {
      SCOPED_TRACE(m->permuted);
      std::vector<std::vector<double>> y(4, std::vector<double>(p, 9.0));
      double* f[4] = {y[0].data(), y[1].data(), y[2].data(), y[3].data()};
      m->forwardUnits(f, ks, 4);
      std::vector<double> sum(p, 0.0), expected(p, 0.0);
      for (int u = 0; u < 4; ++u) {
        own.solveUnit(b.data(), ks[u]);
        double scale = 1e-300;
        for (int i = 0; i < n; ++i) scale = std::max(scale, std::fabs(b[i]));
        for (int i = 0; i < n; ++i) expected[i] += (u + 1.0) * b[i];
        for (int v = 0; v < 4; ++v) {
          const int from = std::max(m->storedRow(ks[u]), m->storedRow(ks[v]));
          double product = 0.0;
          for (int i = from; i < p; ++i) product += y[u][i] * y[v][i];
          EXPECT_NEAR(product, b[ks[v]], 1e-10 * scale) << ks[u] << "," << ks[v];
        }
        for (int i = m->storedRow(ks[u]); i < p; ++i) sum[i] += (u + 1.0) * y[u][i];
      }
      m->backSolveStored(sum.data(), a.data());
      close(a, expected, "backSolveStored");
      // The forward half of a whole vector: its square is v^T A^-1 v, and its backward pass the
      // solve.
      std::vector<double> z(p, 0.0), v(p, 0.0);
      for (int i = 0; i < n; ++i) v[i] = std::cos(0.3 * i);
      for (int i = 0; i < n; ++i) z[m->storedRow(i)] = v[i];
      m->forwardStored(z.data());
      std::copy(v.begin(), v.end(), b.begin());
      own.solve(b.data());
      double square = 0.0, quadratic = 0.0, scale = 1e-300;
      for (int i = 0; i < p; ++i) square += z[i] * z[i];
      for (int i = 0; i < n; ++i) quadratic += v[i] * b[i], scale += std::fabs(v[i] * b[i]);
      EXPECT_NEAR(square, quadratic, 1e-10 * scale);
      m->backSolveStored(z.data(), a.data());
      close(a, b, "forwardStored");
    }
  }

  // m answers as a matrix of the same rows (rowMap's, or all of them) made anew in the record's
  // order on the heap.
  void expectAnswersAsNew(bvbCholRRT& m, int n, const int32_t* rowMap = nullptr) {
    bvbCholRRT fresh;
    fresh.memory_handler = &allocator;
    fresh.reorder_rows = 0;
    fresh.allocate(n);
    if (rowMap) {
      fresh.calcJinvMJT_withVariableFilter(c, rowMap);
    } else {
      fresh.calcJinvMJT(c);
    }
    expectSameAnswers(m, fresh, n);
    fresh.destroy();
  }
};

TEST_F(ScrambledChain, RowsStoredInBodyOrderAnswerInTheRecordsRows) {
  bvbCholRRT ordered, own;
  ordered.memory_handler = own.memory_handler = &allocator;
  own.reorder_rows = 0;
  ordered.allocate(kRows);
  own.allocate(kRows);
  ordered.calcJinvMJT(c);
  own.calcJinvMJT(c);
  EXPECT_TRUE(ordered.permuted);
  EXPECT_FALSE(own.permuted);
  EXPECT_LT(2 * envelope(ordered), envelope(own));
  bvbCholRRT copy;
  copy = ordered;
  expectSameAnswers(ordered, own, kRows);
  std::vector<double> a(ordered.padded_size, 0.0), b(ordered.padded_size, 0.0);
  for (int i = 0; i < kRows; ++i) a[i] = b[i] = 1.0 / (1 + i);
  ordered.solve(a.data());
  copy.factorize();
  copy.solve(b.data());
  EXPECT_EQ(a, b);

  // A refill from the same record with the ordering turned off goes back to the record's order.
  ordered.reorder_rows = 0;
  ordered.calcJinvMJT(c);
  EXPECT_FALSE(ordered.permuted);
  copy.destroy();
  ordered.destroy();
  own.destroy();
}

// A kept row order serves a refill from a record of the same structure, with the bits of the
// search's own; a record of the same size whose rows join other bodies, or the same record with
// other rows left out, is searched anew and kept beside it, in place of the structure used longest
// ago once every entry is taken.
TEST_F(ScrambledChain, AKeptRowOrderServesOnlyTheStructureItWasFoundFor) {
  static_assert(bvbRowStructure::kEntries == 4, "the sequence below fills four entries, then one more");
  ZandsConstraints* other = makeRecord(13);
  // Row maps of as many rows each, leaving out each joint's row 1, 2 or 3.
  std::vector<std::vector<int32_t>> leftOut(4, std::vector<int32_t>(kRows, -1));
  int m = 0;
  for (int out = 1; out <= 3; ++out) {
    m = 0;
    for (int r = 0; r < kRows; ++r) {
      if (r % kRowsPerJoint != out) leftOut[out][r] = m++;
    }
  }
  bvbRowStructure kept;
  // Each fill in turn, from the record and row map given (null: every row): whether a kept order
  // served it, and that the matrix is the one a matrix without kept orders gets, to the bit.
  const auto fill = [&](const ZandsConstraints* record, const std::vector<int32_t>* rowMap) -> bool {
    const int rows = rowMap ? m : kRows;
    bvbCholRRT band, fresh;
    band.memory_handler = fresh.memory_handler = &allocator;
    band.kept_structure = &kept;
    band.allocate(rows);
    fresh.allocate(rows);
    const int64_t before = kept.reuses;
    if (rowMap) {
      band.calcJinvMJT_withVariableFilter(record, rowMap->data());
      fresh.calcJinvMJT_withVariableFilter(record, rowMap->data());
    } else {
      band.calcJinvMJT(record);
      fresh.calcJinvMJT(record);
    }
    EXPECT_TRUE(fresh.permuted);
    EXPECT_EQ(band.permuted, fresh.permuted);
    for (int i = 0; i < rows; ++i) EXPECT_EQ(band.storedRow(i), fresh.storedRow(i)) << i;
    for (int I = 0; I < band.tile_rows; ++I) EXPECT_EQ(band.min_col[I], fresh.min_col[I]) << I;
    int differing = 0;
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < rows; ++j) differing += band.getElement(i, j) != fresh.getElement(i, j);
    EXPECT_EQ(differing, 0);
    band.destroy();
    fresh.destroy();
    return kept.reuses > before;
  };
  EXPECT_FALSE(fill(c, nullptr));
  EXPECT_TRUE(fill(c, nullptr));
  EXPECT_FALSE(fill(other, nullptr));  // the same sizes, other bodies
  EXPECT_TRUE(fill(other, nullptr));
  EXPECT_TRUE(fill(c, nullptr));
  EXPECT_FALSE(fill(c, &leftOut[1]));
  EXPECT_TRUE(fill(c, &leftOut[1]));
  EXPECT_FALSE(fill(c, &leftOut[2]));  // as many rows, other ones
  EXPECT_TRUE(fill(c, &leftOut[2]));
  EXPECT_TRUE(fill(c, &leftOut[1]));
  // Values alone changed (a pile's Jacobians from step to step) keep the structure.
  for (int k = 0; k < c->jacobianBlockCount; ++k) c->blockJacobianInvM[k][0] *= 1.5;
  EXPECT_TRUE(fill(c, &leftOut[2]));
  // A fifth structure takes the place of the one used longest ago (the other record's).
  EXPECT_FALSE(fill(c, &leftOut[3]));
  EXPECT_TRUE(fill(c, &leftOut[3]));
  EXPECT_FALSE(fill(other, nullptr));
  EXPECT_TRUE(fill(c, &leftOut[1]));
  ZandsConstraintsDestroy(other);
}

TEST_F(ScrambledChain, RowsLeftOutKeepTheirConstraintsTogether) {
  // Each joint's second row left out: the others still move as one run per joint.
  std::vector<int32_t> rowMap(kRows, -1);
  int m = 0;
  for (int r = 0; r < kRows; ++r) {
    if (r % kRowsPerJoint != 1) rowMap[r] = m++;
  }
  bvbCholRRT ordered, own;
  ordered.memory_handler = own.memory_handler = &allocator;
  own.reorder_rows = 0;
  ordered.allocate(m);
  own.allocate(m);
  ordered.calcJinvMJT_withVariableFilter(c, rowMap.data());
  own.calcJinvMJT_withVariableFilter(c, rowMap.data());
  EXPECT_TRUE(ordered.permuted);
  EXPECT_LT(envelope(ordered), envelope(own));
  expectSameAnswers(ordered, own, m);
  ordered.destroy();
  own.destroy();
}

// Some rows of a matrix stored in its searched order, filled in the order it stores them: that
// order is taken in place of a search where it stores a tenth less than the record's own, and the
// matrix answers as one made anew in the record's order; proposing the record's order keeps it.
TEST_F(ScrambledChain, AProposedOrderStandsForTheSearchWhereItStoresLess) {
  bvbCholRRT whole;
  whole.memory_handler = &allocator;
  whole.allocate(kRows);
  whole.calcJinvMJT(c);
  ASSERT_TRUE(whole.permuted);
  // Each joint's second row left out, and every eleventh joint.
  std::vector<int32_t> rowMap(kRows, -1), rows;
  for (int r = 0; r < kRows; ++r) {
    if (r % kRowsPerJoint == 1 || (r / kRowsPerJoint) % 11 == 0) continue;
    rowMap[r] = static_cast<int32_t>(rows.size());
    rows.push_back(r);
  }
  const int m = static_cast<int>(rows.size());
  std::vector<int32_t> atStored(whole.padded_size), proposed(m), identity(m);
  ASSERT_TRUE(whole.orderOfRows(rows.data(), m, atStored.data(), proposed.data()));
  for (int a = 0; a < m; ++a) identity[a] = a;
  // The proposal keeps the whole matrix's order among the rows it holds.
  for (int a = 0; a + 1 < m; ++a)
    for (int b = a + 1; b < m; ++b)
      ASSERT_EQ(proposed[a] < proposed[b], whole.storedRow(rows[a]) < whole.storedRow(rows[b]));

  bvbCholRRT own;
  own.memory_handler = &allocator;
  own.reorder_rows = 0;
  own.allocate(m);
  own.calcJinvMJT_withVariableFilter(c, rowMap.data());
  for (const std::vector<int32_t>* order : {&proposed, &identity}) {
    SCOPED_TRACE(order == &proposed ? "the whole matrix's order" : "the record's order");
    bvbCholRRT band;
    band.memory_handler = &allocator;
    band.allocate(m);
    band.proposed_order = order->data();
    band.calcJinvMJT_withVariableFilter(c, rowMap.data());
    band.proposed_order = nullptr;
    if (order == &proposed) {
      EXPECT_TRUE(band.permuted);
      for (int a = 0; a < m; ++a) EXPECT_EQ(band.storedRow(a), proposed[a]) << a;
      EXPECT_LT(10 * envelope(band), 9 * envelope(own));
    } else {
      EXPECT_FALSE(band.permuted);
      EXPECT_EQ(envelope(band), envelope(own));
    }
    expectAnswersAsNew(band, m, rowMap.data());
    band.destroy();
  }
  // A matrix in the record's order proposes nothing.
  EXPECT_FALSE(own.orderOfRows(identity.data(), m, atStored.data(), proposed.data()));
  own.destroy();
  whole.destroy();
}

// Each stored row's envelope starts at the tile of the earliest stored row it shares a body with:
// no tile is left out that the fill writes, and none stored that it never could.
TEST_F(ScrambledChain, TheEnvelopeStartsAtTheEarliestRowSharingABody) {
  std::vector<int32_t> every(kRows), someLeftOut(kRows, -1);
  int m = 0;
  for (int r = 0; r < kRows; ++r) {
    every[r] = r;
    if (r % kRowsPerJoint != 1 && (r / kRowsPerJoint) % 5 != 0) someLeftOut[r] = m++;
  }
  for (const std::vector<int32_t>* rowMap : {&every, &someLeftOut}) {
    const int rows = rowMap == &every ? kRows : m;
    for (int32_t reorder : {1, 0}) {
      SCOPED_TRACE(reorder);
      bvbCholRRT band;
      band.memory_handler = &allocator;
      band.reorder_rows = reorder;
      band.allocate(rows);
      band.calcJinvMJT_withVariableFilter(c, rowMap->data());
      // The whole chain is stored in an order of its own; its pieces as the ordering finds best.
      if (rowMap == &every) {
        EXPECT_EQ(band.permuted != 0, reorder == 1);
      }
      // Stored row of each record row (-1 when left out) and the bodies of its constraint.
      std::vector<int> storedOf(kRows, -1);
      std::vector<std::vector<int>> bodiesOf(kRows);
      for (int k = 0; k < c->jacobianBlockCount; ++k) {
        for (int s = 0; s < c->blockRowCount[k]; ++s) {
          const int r = c->blockFirstRow[k] + s;
          bodiesOf[r].push_back(c->blockBodyIndex[k]);
          if ((*rowMap)[r] >= 0) storedOf[r] = band.storedRow((*rowMap)[r]);
        }
      }
      std::vector<int> first(band.tile_rows);
      for (int I = 0; I < band.tile_rows; ++I) first[I] = I;
      for (int r = 0; r < kRows; ++r) {
        for (int q = 0; q < kRows; ++q) {
          if (storedOf[r] < 0 || storedOf[q] < 0 || storedOf[q] > storedOf[r]) continue;
          bool shared = false;
          for (int b : bodiesOf[r])
            for (int d : bodiesOf[q]) shared = shared || b == d;
          if (shared) first[storedOf[r] >> 2] = std::min(first[storedOf[r] >> 2], storedOf[q] >> 2);
        }
      }
      for (int I = 0; I < band.tile_rows; ++I) EXPECT_EQ(band.min_col[I], first[I]) << I;
      band.destroy();
    }
  }
}

// A matrix allocated once, without room for cached inverse columns, and filled again with other
// rows of the record (resized to them) answers as a matrix made for those rows.
TEST_F(ScrambledChain, AResizedMatrixFilledAgainAnswersAsANewOne) {
  std::vector<int32_t> rowMap(kRows, -1);
  int m = 0;
  for (int r = 0; r < kRows; ++r) {
    if (r % kRowsPerJoint != 1) rowMap[r] = m++;
  }
  bvbCholRRT reused, part, whole;
  reused.memory_handler = part.memory_handler = whole.memory_handler = &allocator;
  reused.cache_inverse = 0;
  reused.allocate(kRows);
  EXPECT_EQ(reused.inverse, nullptr);
  reused.calcJinvMJT(c);
  reused.factorize();
  reused.resize(m);
  reused.calcJinvMJT_withVariableFilter(c, rowMap.data());
  part.allocate(m);
  part.calcJinvMJT_withVariableFilter(c, rowMap.data());
  EXPECT_EQ(reused.size, m);
  expectSameAnswers(reused, part, m);
  reused.resize(kRows);
  reused.calcJinvMJT(c);
  whole.allocate(kRows);
  whole.calcJinvMJT(c);
  {
    SCOPED_TRACE("on the tiles taken back");
    expectSameAnswers(reused, whole, kRows);
  }
  {
    // Filled again as it stands, factorised: the fill's contents are what the factor is made of.
    SCOPED_TRACE("filled again while factorised");
    reused.calcJinvMJT(c);
    bvbCholRRT fresh;
    fresh.memory_handler = &allocator;
    fresh.allocate(kRows);
    fresh.calcJinvMJT(c);
    expectSameAnswers(reused, fresh, kRows);
    fresh.destroy();
  }
  reused.destroy();
  part.destroy();
  whole.destroy();
}

// On a pool, a matrix laid out again for a larger envelope, its tiles the pool's latest request,
// takes their memory back in place of fresh memory above them (they hold the last factor), and
// answers as a matrix made anew; tiles that are not the latest request stay where they are.
TEST_F(ScrambledChain, ALayoutOnThePoolsLatestTilesTakesThemBackAndAnswersAsANewOne) {
  std::vector<int32_t> rowMap(kRows, -1);
  int m = 0;
  for (int r = 0; r < kRows; ++r) {
    if (r < kRows / 2) rowMap[r] = m++;
  }
  std::vector<char> region(16 << 20);
  ZanMemoryPool pool;
  pool.init(region.data(), region.size());
  bvbCholRRT reused, whole;
  reused.memory_handler = &pool;
  whole.memory_handler = &allocator;
  reused.cache_inverse = 0;
  // In the record's order the chain's envelope is wide: much larger than the first rows'.
  reused.reorder_rows = whole.reorder_rows = 0;
  reused.allocate(kRows);
  reused.resize(m);
  reused.calcJinvMJT_withVariableFilter(c, rowMap.data());
  reused.factorize();
  const double* first = reused.G;
  const int64_t firstTiles = reused.g_tiles;
  reused.resize(kRows);
  reused.calcJinvMJT(c);
  ASSERT_GT(reused.g_tiles, firstTiles);
  EXPECT_EQ(reused.G, first);
  EXPECT_LT(pool.currentPosition(), reinterpret_cast<const char*>(first + 16 * reused.g_tiles) + 64);
  whole.allocate(kRows);
  whole.calcJinvMJT(c);
  {
    SCOPED_TRACE("on the tiles taken back");
    expectSameAnswers(reused, whole, kRows);
  }

  // A request after the tiles: the larger layout goes above it and leaves it as it was.
  bvbCholRRT held;
  held.memory_handler = &pool;
  held.cache_inverse = 0;
  held.reorder_rows = 0;
  held.allocate(kRows);
  held.resize(m);
  held.calcJinvMJT_withVariableFilter(c, rowMap.data());
  const double* below = held.G;
  double* other = static_cast<double*>(pool.create_aligned(64, 32, "other"));
  other[0] = 3.5;
  held.resize(kRows);
  held.calcJinvMJT(c);
  EXPECT_GT(held.G, other);
  EXPECT_NE(held.G, below);
  EXPECT_EQ(other[0], 3.5);
  SCOPED_TRACE("above another request");
  expectAnswersAsNew(held, kRows);
  held.destroy();
  reused.destroy();
  whole.destroy();
}

// The next fill of a solve, a joint's rows more than the last, lands on the last one's tiles even
// when a later request holds them in place: a layout made anew keeps room for a few more rows.
TEST_F(ScrambledChain, AFillAFewRowsLargerLandsOnTheTilesItHad) {
  std::vector<char> region(16 << 20);
  ZanMemoryPool pool;
  pool.init(region.data(), region.size());
  for (const int first : {kRows / 4, kRows / 2, kRows - 2 * kRowsPerJoint}) {
    SCOPED_TRACE(first);
    bvbCholRRT held;
    held.memory_handler = &pool;
    held.cache_inverse = 0;
    held.reorder_rows = 0;
    held.allocate(kRows);
    std::vector<int32_t> rowMap(kRows, -1);
    for (int r = 0; r < first; ++r) rowMap[r] = r;
    held.resize(first);
    held.calcJinvMJT_withVariableFilter(c, rowMap.data());
    held.factorize();
    const double* tiles = held.G;
    double* other = static_cast<double*>(pool.create_aligned(64, 32, "other"));
    other[0] = 3.5;
    const int more = first + kRowsPerJoint;
    for (int r = first; r < more; ++r) rowMap[r] = r;
    held.resize(more);
    held.calcJinvMJT_withVariableFilter(c, rowMap.data());
    EXPECT_EQ(held.G, tiles);
    EXPECT_EQ(other[0], 3.5);
    expectAnswersAsNew(held, more, rowMap.data());
    held.destroy();
    pool.cleanup();
  }
}

// Contact piles as a broad phase lists them (three rows a contact, the ground's contacts on one
// body, the pairs in a scrambled order or in the pile's own): the order the fill stores its rows
// in has an envelope no larger than the record's own order, with every row or with some left out,
// and answers as that order does.
class ContactPile : public ScrambledChain {
 protected:
  struct Contact {
    int a, b;  // b < 0: on the ground
  };
  static constexpr int kRowsPerContact = 3;
  std::vector<ZandsBody> pileBodies;
  std::vector<ZandsBodyTableEntry> pileEntries;
  ZandsBodyTable pileTable{};

  ZandsConstraints* makePile(int bodyCount, const std::vector<Contact>& contacts) {
    pileBodies.assign(bodyCount, ZandsBody{});
    pileEntries.resize(bodyCount);
    for (int b = 0; b < bodyCount; ++b) {
      ZandsBodyInit(&pileBodies[b]);
      pileEntries[b] = {&pileBodies[b], b};
    }
    pileTable = ZandsBodyTable{bodyCount, pileEntries.data()};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    const int C = static_cast<int>(contacts.size());
    const int rowCount = C * kRowsPerContact;
    ZandsConstraints* p = static_cast<ZandsConstraints*>(ZanMemoryAPI.createZeroed(sizeof(ZandsConstraints)));
    p->memory = &ZanMemoryAPI;
    ZandsConstraintsReserve(p, C, bodyCount, rowCount);
    ZandsConstraintsClear(p, rowCount, C, bodyCount);
    p->bodyTable = &pileTable;
    for (const Contact& k : contacts) {
      const int first = p->rowCount;
      std::vector<double> rows[2] = {std::vector<double>(6 * kRowsPerContact),
                                     std::vector<double>(6 * kRowsPerContact)};
      for (auto& r : rows)
        for (double& v : r) v = value(rng);
      double* slots[2] = {rows[0].data(), rows[1].data()};
      ZandsBody* pair[2] = {&pileBodies[k.a], k.b >= 0 ? &pileBodies[k.b] : nullptr};
      for (int i = 0; i < kRowsPerContact; ++i) p->epsilon[first + i] = 0.5 + 0.5 * std::fabs(value(rng));
      ZandcRowView view{p->phi + first,     p->velocityTerm + first, p->lower + first,   p->upper + first,
                        p->epsilon + first, p->gamma + first,        slots,              p->rowMode + first,
                        p->lambda + first,  p->indexSet + first};
      ZandsConstraintsAddConstraintRows(p, &view, pair, k.b >= 0 ? 2 : 1, kRowsPerContact, 1);
    }
    EXPECT_EQ(p->rowCount, rowCount);
    for (int k = 0; k < p->jacobianBlockCount; ++k) {
      for (int e = 0; e < 6 * p->blockRowCount[k]; ++e) p->blockJacobianInvM[k][e] = p->blockJacobian[k][e];
    }
    return p;
  }
  // Spheres on a grid, each touching its neighbours along the axes, the lowest layer the ground.
  static std::vector<Contact> grid(int nx, int ny, int nz) {
    std::vector<Contact> contacts;
    const auto at = [=](int x, int y, int z) { return (z * ny + y) * nx + x; };
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
          if (z == 0) contacts.push_back({at(x, y, z), -1});
          if (x + 1 < nx) contacts.push_back({at(x, y, z), at(x + 1, y, z)});
          if (y + 1 < ny) contacts.push_back({at(x, y, z), at(x, y + 1, z)});
          if (z + 1 < nz) contacts.push_back({at(x, y, z), at(x, y, z + 1)});
        }
    return contacts;
  }
  // Boxes in rows of `base`, base - 1, ..., each on the two below it, four points a face.
  static std::vector<Contact> pyramid(int base) {
    std::vector<Contact> contacts;
    int below = -1;
    for (int row = 0, first = 0; row < base; first += base - row, ++row) {
      for (int i = 0; i < base - row; ++i) {
        for (int point = 0; point < 4; ++point) {
          if (row == 0) {
            contacts.push_back({first + i, -1});
          } else {
            contacts.push_back({first + i, below + i + point / 2});
          }
        }
      }
      below = first;
    }
    return contacts;
  }
  static int bodiesOf(const std::vector<Contact>& contacts) {
    int most = 0;
    for (const Contact& k : contacts) most = std::max({most, k.a + 1, k.b + 1});
    return most;
  }
};

TEST_F(ContactPile, TheStoredOrdersEnvelopeIsNoLargerThanTheRecordsOwn) {
  struct Case {
    const char* name;
    std::vector<Contact> contacts;
    bool scrambled;
  };
  const std::vector<Case> cases = {
      {"grid 5x5x5", grid(5, 5, 5), true},      {"grid 5x5x5 in order", grid(5, 5, 5), false},
      {"layer 10x10x2", grid(10, 10, 2), true}, {"column 3x3x12", grid(3, 3, 12), true},
      {"pyramid 12", pyramid(12), true},        {"pyramid 12 in order", pyramid(12), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Contact> contacts = k.contacts;
    if (k.scrambled) std::shuffle(contacts.begin(), contacts.end(), std::mt19937(3));
    ZandsConstraints* p = makePile(bodiesOf(contacts), contacts);
    const int rows = p->rowCount;
    // Every row, then a third of the contacts with their friction rows left out.
    std::vector<int32_t> rowMap(rows, -1);
    int m = 0;
    for (int r = 0; r < rows; ++r) {
      if (r % (3 * kRowsPerContact) < kRowsPerContact + 1 || r % kRowsPerContact == 0) rowMap[r] = m++;
    }
    for (const bool filtered : {false, true}) {
      const int n = filtered ? m : rows;
      bvbCholRRT ordered, own;
      ordered.memory_handler = own.memory_handler = &allocator;
      ordered.cache_inverse = own.cache_inverse = 0;
      own.reorder_rows = 0;
      ordered.allocate(n);
      own.allocate(n);
      if (filtered) {
        ordered.calcJinvMJT_withVariableFilter(p, rowMap.data());
        own.calcJinvMJT_withVariableFilter(p, rowMap.data());
      } else {
        ordered.calcJinvMJT(p);
        own.calcJinvMJT(p);
      }
      EXPECT_LE(envelope(ordered), envelope(own)) << (filtered ? "filtered" : "every row");
      // A scrambled pile is worth ordering: its envelope at least halves.
      if (k.scrambled) {
        EXPECT_LT(2 * envelope(ordered), envelope(own)) << (filtered ? "filtered" : "every row");
      }
      std::vector<int> stored(n, 0);
      for (int i = 0; i < n; ++i) {
        const int r = ordered.storedRow(i);
        ASSERT_TRUE(r >= 0 && r < n);
        EXPECT_EQ(stored[r]++, 0) << r;
      }
      ordered.destroy();
      own.destroy();
    }
    ZandsConstraintsDestroy(p);
  }
}

TEST_F(ContactPile, APileStoredInItsOwnOrderAnswersAsTheRecordsOrder) {
  std::vector<Contact> contacts = grid(5, 5, 4);
  std::shuffle(contacts.begin(), contacts.end(), std::mt19937(3));
  ZandsConstraints* p = makePile(bodiesOf(contacts), contacts);
  bvbCholRRT ordered, own;
  ordered.memory_handler = own.memory_handler = &allocator;
  own.reorder_rows = 0;
  ordered.allocate(p->rowCount);
  own.allocate(p->rowCount);
  ordered.calcJinvMJT(p);
  own.calcJinvMJT(p);
  EXPECT_TRUE(ordered.permuted);
  expectSameAnswers(ordered, own, p->rowCount);
  ordered.destroy();
  own.destroy();
  ZandsConstraintsDestroy(p);
}

}  // namespace
