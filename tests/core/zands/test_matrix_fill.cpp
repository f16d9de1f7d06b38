// Filling the LCP matrices from a partition's rows, against a dense G J^T + diag(eps) built here.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "KyTestSupport.h"
#include "ZandcRowView.h"
#include "ZandsBody.h"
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

}  // namespace
