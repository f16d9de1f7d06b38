// Factorisation, solves and products of the LCP matrices against dense references, on every tile
// kernel variant the machine runs; envelope, copy and failure behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "KyPlatform/ThreadPool.h"
#include "KyTestSupport.h"
#include "lcp_cycle_detect.h"
#include "ZandsParameters.h"
#include "lcp_problem_data.h"
#include "test_lcp_helpers.h"

namespace {

using lcptest::at;

double maxAbs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// |got - want| within `rel` of the largest entry of want, over n entries.
void expectClose(const double* got, const std::vector<double>& want, int n, double rel, const char* what) {
  const double scale = std::max(maxAbs(want), 1e-300);
  for (int i = 0; i < n; ++i) EXPECT_LE(std::fabs(got[i] - want[i]), rel * scale) << what << " entry " << i;
}

class BlockMatrixAlgebra : public ::testing::TestWithParam<int> {
 protected:
  StdMemoryAllocator allocator;
  lcptest::KernelChoiceReset reset;
};

TEST_P(BlockMatrixAlgebra, SolveMultiplyAndInverseColumnsMatchDenseOnEveryKernel) {
  const int n = GetParam();
  std::mt19937 rng(100 + n);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  const std::vector<double> A = lcptest::randomBandedSpd(n, 6, rng);
  for (ZandsBvbKernel variant : lcptest::runnableKernels()) {
    SCOPED_TRACE(lcptest::kernelName(variant));
    ASSERT_TRUE(ZandsForceBvbKernel(variant));
    bvbCholRRT m;
    m.memory_handler = &allocator;
    m.allocate(n);
    const int p = m.padded_size;
    ASSERT_EQ(p % 4, 0);
    ASSERT_GE(p, n);
    lcptest::fillMatrix(m, A, n);
    m.factorize();

    std::vector<double> b(n);
    for (double& v : b) v = value(rng);
    std::vector<double> x(p, 0.0);
    std::copy(b.begin(), b.end(), x.begin());
    m.solve(x.data());
    expectClose(x.data(), lcptest::denseSolve(A, n, b), n, 1e-10, "solve");

    std::vector<double> y(p, 0.0);
    std::vector<double> in(p, 0.0);
    for (int i = 0; i < n; ++i) in[i] = value(rng);
    m.multiply(in.data(), y.data());
    expectClose(y.data(), lcptest::denseMultiply(A, n, in.data()), n, 1e-12, "multiply");

    for (int k = 0; k < n; ++k) {
      std::vector<double> column(p, 7.0);  // solveUnit clears what it does not set
      m.solveUnit(column.data(), k);
      std::vector<double> e(n, 0.0);
      e[k] = 1.0;
      expectClose(column.data(), lcptest::denseSolve(A, n, e), n, 1e-10, "solveUnit");
    }

    // Columns solved together (any order, repeated tile rows, more than one batch) carry the
    // bits of each solved alone.
    for (const std::vector<int>& ks : {std::vector<int>{n - 1, 0, n / 2, 1, n - 1 - n / 3},
                                       std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}, std::vector<int>{n / 3}}) {
      std::vector<int32_t> rows;
      for (int k : ks) {
        if (k >= 0 && k < n && std::find(rows.begin(), rows.end(), k) == rows.end()) rows.push_back(k);
      }
      std::vector<std::vector<double>> together(rows.size(), std::vector<double>(p, 7.0));
      std::vector<double*> columns;
      for (auto& c : together) columns.push_back(c.data());
      m.solveUnits(columns.data(), rows.data(), static_cast<int32_t>(rows.size()));
      for (size_t c = 0; c < rows.size(); ++c) {
        std::vector<double> alone(p, 7.0);
        m.solveUnit(alone.data(), rows[c]);
        EXPECT_EQ(0, std::memcmp(alone.data(), together[c].data(), sizeof(double) * p)) << "column " << rows[c];
      }
    }

    // The forward half taken while the factor is made: the same factor, and with the backward
    // pass solve's answer, to the bit. A factorised matrix is only factorised again.
    {
      bvbCholRRT fused;
      fused.memory_handler = &allocator;
      fused.allocate(n);
      lcptest::fillMatrix(fused, A, n);
      std::vector<double> y(p, 0.0);
      std::copy(b.begin(), b.end(), y.begin());
      ASSERT_TRUE(fused.factorizeWithForward(y.data()));
      fused.backSolveStored(y.data(), y.data());
      EXPECT_EQ(0, std::memcmp(y.data(), x.data(), sizeof(double) * p));
      for (int i = 0; i < p; ++i) {
        for (int j = 0; j <= i; ++j) ASSERT_EQ(fused.getElement(i, j), m.getElement(i, j)) << i << "," << j;
      }
      std::vector<double> untouched(p, 3.0);
      EXPECT_FALSE(fused.factorizeWithForward(untouched.data()));
      EXPECT_EQ(untouched, std::vector<double>(p, 3.0));
      fused.destroy();
    }

    // The backward pass that takes A's product of its answer on its way: the bits of the back
    // solve alone, and of multiply on the answer `finish` made of it (here each row plus one, every
    // third held at a half).
    {
      std::vector<double> v(p, 0.0);
      for (int i = 0; i < n; ++i) v[i] = value(rng);
      std::vector<double> alone = v;
      m.backSolveStored(alone.data(), alone.data());
      const bvbCholRRT::RowFinish finish = [](const void*, int32_t first, const double* solved, double* answer) {
        for (int r = 0; r < 4; ++r) answer[r] = (first + r) % 3 == 0 ? 0.5 : solved[r] + 1.0;
      };
      std::vector<double> answer(p, 7.0), product(p, 7.0);
      m.backSolveWithProduct(v.data(), answer.data(), product.data(), finish, nullptr);
      EXPECT_EQ(0, std::memcmp(v.data(), alone.data(), sizeof(double) * p));
      std::vector<double> finished(p), want(p);
      for (int i = 0; i < p; ++i) finished[i] = i % 3 == 0 ? 0.5 : alone[i] + 1.0;
      EXPECT_EQ(0, std::memcmp(answer.data(), finished.data(), sizeof(double) * p));
      m.multiply(finished.data(), want.data());
      EXPECT_EQ(0, std::memcmp(product.data(), want.data(), sizeof(double) * p));
    }

    for (int r = 0; r < n; ++r) {
      std::vector<double> v(p, 0.0);
      for (int i = (r / 4) * 4; i < n; ++i) v[i] = value(rng);
      std::vector<double> full = v;
      m.solve(full.data());
      m.solveFromStartingRow(v.data(), r);
      expectClose(v.data(), full, p, 1e-13, "solveFromStartingRow");
    }
    m.destroy();
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockMatrixAlgebra, ::testing::Values(1, 4, 5, 8, 13, 37));

// The factor is part of what the stepping tests pin by bits: every kernel variant must give the
// plain loop's factor exactly, over a band several tiles wide.
TEST(BlockMatrix, FactorBitsAreTheSameOnEveryKernel) {
  StdMemoryAllocator allocator;
  lcptest::KernelChoiceReset reset;
  const int n = 41;
  std::mt19937 rng(77);
  const std::vector<double> A = lcptest::randomBandedSpd(n, 14, rng);
  std::vector<double> reference;
  for (ZandsBvbKernel variant : lcptest::runnableKernels()) {
    SCOPED_TRACE(lcptest::kernelName(variant));
    ASSERT_TRUE(ZandsForceBvbKernel(variant));
    bvbCholRRT m;
    m.memory_handler = &allocator;
    m.allocate(n);
    lcptest::fillMatrix(m, A, n);
    m.factorize();
    std::vector<double> factor;
    for (int i = 0; i < m.padded_size; ++i) {
      for (int j = 0; j <= i; ++j) factor.push_back(m.getElement(i, j));
      factor.push_back(m.inv_d[i]);
    }
    if (reference.empty()) {
      reference = factor;
    } else {
      ASSERT_EQ(factor.size(), reference.size());
      for (size_t k = 0; k < factor.size(); ++k) ASSERT_EQ(factor[k], reference[k]) << "entry " << k;
    }
    m.destroy();
  }
}

// A large band is factored on the solve's pool, each tile row on whichever takes it: the
// factor and the forward solve made with it keep the bits of one thread, rows of every width.
TEST(BlockMatrix, ALargeFactorHasTheSameBitsOnAnyThreadCount) {
  StdMemoryAllocator allocator;
  lcptest::KernelChoiceReset reset;
  const int n = 1203;
  std::mt19937 rng(91);
  const std::vector<double> A = lcptest::randomBandedSpd(n, 300, rng);
  std::vector<double> b(n);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (double& v : b) v = value(rng);
  for (ZandsBvbKernel variant : lcptest::runnableKernels()) {
    SCOPED_TRACE(lcptest::kernelName(variant));
    ASSERT_TRUE(ZandsForceBvbKernel(variant));
    std::vector<double> reference;
    for (int threads : {1, 2, 4, 8}) {
      bvbCholRRT m;
      m.memory_handler = &allocator;
      m.allocate(n);
      lcptest::fillMatrix(m, A, n);
      std::vector<double> y(m.padded_size, 0.0);
      std::copy(b.begin(), b.end(), y.begin());
      Ky::KySmartPtr<KyPlatform::ThreadPool> pool(new KyPlatform::ThreadPool(static_cast<uint32_t>(threads)));
      bvbFactorPoolScope scope(pool.get());
      ASSERT_TRUE(m.factorizeWithForward(y.data()));
      std::vector<double> bits(y);
      for (int i = 0; i < m.padded_size; ++i) {
        for (int j = std::max(0, i - 320); j <= i; ++j) bits.push_back(m.getElement(i, j));
        bits.push_back(m.inv_d[i]);
      }
      if (reference.empty()) {
        reference = bits;
      } else {
        ASSERT_EQ(bits.size(), reference.size());
        EXPECT_EQ(std::memcmp(bits.data(), reference.data(), bits.size() * sizeof(double)), 0) << threads << " threads";
      }
      // And it solves A x = b.
      std::vector<double> x(m.padded_size, 0.0);
      std::copy(b.begin(), b.end(), x.begin());
      m.solve(x.data());
      double worst = 0.0;
      for (int i = 0; i < n; ++i) {
        double r = -b[i];
        for (int j = 0; j < n; ++j) r += at(A, n, i, j) * x[j];
        worst = std::max(worst, std::fabs(r));
      }
      EXPECT_LT(worst, 1e-9) << threads << " threads";
      m.destroy();
    }
  }
}

TEST(BlockMatrix, FiveRowsPadToEightAndPadEntriesComeBackScaled) {
  StdMemoryAllocator allocator;
  std::mt19937 rng(5);
  const std::vector<double> A = lcptest::randomBandedSpd(5, 4, rng);
  bvbCholRRT m;
  m.memory_handler = &allocator;
  m.allocate(5);
  EXPECT_EQ(m.tile_rows, 2);
  EXPECT_EQ(m.padded_size, 8);
  EXPECT_EQ(m.inverse_stride, 16);
  EXPECT_EQ(m.getPaddedSize(), 8);
  EXPECT_EQ(m.flags, kLCPMatrixAllocated);
  lcptest::fillMatrix(m, A, 5);
  for (int i = 5; i < 8; ++i) EXPECT_EQ(m.getElement(i, i), 1.0);
  m.factorize();
  EXPECT_EQ(m.flags, kLCPMatrixAllocated | kLCPMatrixFactorized);

  std::vector<double> v = {1, -2, 3, 0.5, 4, 3.0, -2.0, 0.25};
  const std::vector<double> ref = lcptest::denseSolve(A, 5, std::vector<double>(v.begin(), v.begin() + 5));
  const std::vector<double> pads(v.begin() + 5, v.end());
  m.solve(v.data());
  expectClose(v.data(), ref, 5, 1e-12, "real rows");
  const double d = 1.0 / (1.0 + 1e-14);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v[5 + i], pads[i] * d * d);
  m.destroy();
  EXPECT_EQ(m.flags, 0);
  EXPECT_EQ(m.G, nullptr);
}

TEST(BlockMatrix, SetElementKeepsOneStoredElementAndOnlyGrowsTheEnvelopeForNonZeros) {
  StdMemoryAllocator allocator;
  bvbCholRRT m;
  m.memory_handler = &allocator;
  m.allocate(12);
  m.reset_sparse_maps();
  EXPECT_EQ(m.min_col[2], 2);
  EXPECT_EQ(m.getElement(9, 1), 0.0);  // left of the envelope

  EXPECT_EQ(m.setElement(9, 1, 0.0), 0.0);  // outside: nothing stored, no growth
  EXPECT_EQ(m.min_col[2], 2);

  EXPECT_EQ(m.setElement(1, 9, 2.5), 2.5);  // (1, 9) and (9, 1) are one element
  EXPECT_EQ(m.min_col[2], 0);
  EXPECT_EQ(m.getElement(9, 1), 2.5);
  EXPECT_EQ(m.getElement(1, 9), 2.5);
  EXPECT_EQ(m.getElement(8, 5), 0.0);  // the tiles the envelope took in are zero
  m.setElement(9, 1, -1.0);
  EXPECT_EQ(m.getElement(1, 9), -1.0);

  EXPECT_EQ(m.setElement(9, 1, 0.0), 0.0);  // inside: the element is cleared
  EXPECT_EQ(m.getElement(9, 1), 0.0);
  EXPECT_EQ(m.min_col[2], 0);

  m.getElementRef(6, 2) = 4.0;  // grows the envelope too
  EXPECT_EQ(m.min_col[1], 0);
  EXPECT_EQ(m.getElement(2, 6), 4.0);
  m.destroy();
}

// A long band stores its envelope, not the square; an element stored far left of it (as a coupled
// partition's terms are) lays the rows out anew and keeps what was stored, and the factor still
// solves the whole matrix.
TEST(BlockMatrix, StorageFollowsTheEnvelopeAndGrowsForElementsLeftOfIt) {
  StdMemoryAllocator allocator;
  std::mt19937 rng(21);
  const int n = 400;
  std::vector<double> A = lcptest::randomBandedSpd(n, 6, rng);
  bvbCholRRT m;
  m.memory_handler = &allocator;
  m.allocate(n);
  lcptest::fillMatrix(m, A, n);
  const int64_t square = static_cast<int64_t>(m.tile_rows) * m.tile_rows;
  EXPECT_LT(m.g_tiles * 8, square);

  // Row n - 1 meets row 3: the envelope of the last tile row reaches column 0.
  at(A, n, n - 1, 3) = at(A, n, 3, n - 1) = 0.5;
  at(A, n, n - 1, n - 1) += 1.0;
  m.getElementRef(n - 1, 3) += 0.5;
  m.getElementRef(n - 1, n - 1) += 1.0;
  EXPECT_EQ(m.min_col[m.tile_rows - 1], 0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) ASSERT_EQ(m.getElement(i, j), at(A, n, i, j)) << i << "," << j;
  }
  m.factorize();
  std::vector<double> b(n);
  for (int i = 0; i < n; ++i) b[i] = std::sin(0.1 * i);
  std::vector<double> x(m.padded_size, 0.0);
  std::copy(b.begin(), b.end(), x.begin());
  m.solve(x.data());
  expectClose(x.data(), lcptest::denseSolve(A, n, b), n, 1e-10, "solve");
  std::vector<double> column(m.padded_size, 0.0);
  m.solveUnit(column.data(), 3);
  std::vector<double> e(n, 0.0);
  e[3] = 1.0;
  expectClose(column.data(), lcptest::denseSolve(A, n, e), n, 1e-10, "solveUnit");
  m.destroy();
}
TEST(BlockMatrix, DiagonalTilesOnlyFactoriseTileByTile) {
  StdMemoryAllocator allocator;
  const int n = 12;
  std::vector<double> A(n * n, 0.0);
  for (int I = 0; I < 3; ++I)
    for (int r = 0; r < 4; ++r)
      for (int u = 0; u < 4; ++u) at(A, n, 4 * I + r, 4 * I + u) = r == u ? 4.0 + I : 0.5;
  bvbCholRRT m;
  m.memory_handler = &allocator;
  m.allocate(n);
  lcptest::fillMatrix(m, A, n);
  m.factorize();
  for (int I = 0; I < 3; ++I) {
    EXPECT_EQ(m.min_col[I], I);
    EXPECT_EQ(m.max_col[I], I);
  }
  std::vector<double> b(n, 1.0);
  m.solve(b.data());
  expectClose(b.data(), lcptest::denseSolve(A, n, std::vector<double>(n, 1.0)), n, 1e-12, "solve");
  m.destroy();
}

TEST(BlockMatrix, FactorizeTwiceKeepsTheFactorAndAllocateClearsTheFactorisedBit) {
  StdMemoryAllocator allocator;
  std::mt19937 rng(3);
  const int n = 10;
  const std::vector<double> A = lcptest::randomBandedSpd(n, 5, rng);
  bvbCholRRT m;
  m.memory_handler = &allocator;
  m.allocate(n);
  lcptest::fillMatrix(m, A, n);
  m.factorize();
  std::vector<double> factor(n * n);
  m.getDenseRep(factor.data());
  m.factorize();
  std::vector<double> again(n * n);
  m.getDenseRep(again.data());
  EXPECT_EQ(factor, again);

  m.destroy();
  m.allocate(n);  // a fresh allocate must factorise again
  EXPECT_EQ(m.flags, kLCPMatrixAllocated);
  lcptest::fillMatrix(m, A, n);
  m.factorize();
  std::vector<double> fresh(n * n);
  m.getDenseRep(fresh.data());
  EXPECT_EQ(factor, fresh);
  m.destroy();
}

TEST(BlockMatrix, IndefiniteMatrixFactorisesWithThePivotMagnitude) {
  StdMemoryAllocator allocator;
  bvbCholRRT m;
  m.memory_handler = &allocator;
  m.allocate(1);
  m.reset_sparse_maps();
  m.setElement(0, 0, -4.0);
  m.factorize();
  EXPECT_EQ(m.getDiagInv(0), 2.0);
  std::vector<double> b = {8.0, 0, 0, 0};
  m.solve(b.data());
  EXPECT_NEAR(b[0], 2.0, 1e-12);  // as for +4
  m.destroy();
}

TEST(BlockMatrix, AssignmentCopiesIntoOwnArraysAndClearsCachedColumns) {
  StdMemoryAllocator allocator;
  std::mt19937 rng(11);
  const int n = 9;
  const std::vector<double> A = lcptest::randomBandedSpd(n, 5, rng);
  bvbCholRRT source;
  source.memory_handler = &allocator;
  source.allocate(n);
  lcptest::fillMatrix(source, A, n);
  source.factorize();
  source.column_solved[3] = 4;

  bvbCholRRT shared(source);  // the copy constructor designates the same arrays
  EXPECT_EQ(shared.G, source.G);

  bvbCholRRT copy;  // no handler of its own: takes the source's
  copy = source;
  EXPECT_NE(copy.G, source.G);
  EXPECT_EQ(copy.flags, source.flags);
  EXPECT_EQ(copy.column_solved[3], 0);
  std::vector<double> b1(source.padded_size, 0.0), b2(source.padded_size, 0.0);
  for (int i = 0; i < n; ++i) b1[i] = b2[i] = 1.0 + i;
  source.solve(b1.data());
  copy.solve(b2.data());
  EXPECT_EQ(b1, b2);

  // Into a matrix of another size: reallocated.
  bvbCholRRT other;
  other.memory_handler = &allocator;
  other.allocate(3);
  other = source;
  EXPECT_EQ(other.size, n);
  std::fill(b2.begin(), b2.end(), 0.0);
  for (int i = 0; i < n; ++i) b2[i] = 1.0 + i;
  other.solve(b2.data());
  EXPECT_EQ(b1, b2);
  other.destroy();
  copy.destroy();
  source.destroy();
}

// A handler that has no memory to give.
class EmptyHandler : public ZanMemoryHandler {
 public:
  void* create(uint64_t, const char*) override { return nullptr; }
  void* create_aligned(uint64_t, uint64_t, const char*) override { return nullptr; }
  void* create_aligned_zeroed(uint64_t, uint64_t, const char*) override { return nullptr; }
  void destroy(void*) override {}
  void destroy_aligned(void*) override {}
  uint64_t extra_bytes_needed() override { return 0; }
};

TEST(BlockMatrix, FailedAllocationReportsAndLeavesAnInertMatrix) {
  EmptyHandler empty;
  bvbCholRRT m;
  m.memory_handler = &empty;
  {
    KyTest::LogCapture log;
    m.allocate(5);
    const std::vector<std::string> errors = log.texts(Ky::KY_LOG_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    const std::string tail = "bvbCholRRT::allocate(5): Out of memory\n";
    ASSERT_GE(errors[0].size(), tail.size());
    EXPECT_EQ(errors[0].substr(errors[0].size() - tail.size()), tail);
  }
  EXPECT_EQ(m.flags, 0);

  // Every operation returns at once.
  lcptest::StatisticsRecord rec;
  m.calcJinvMJT(&rec.record);
  m.factorize();
  std::vector<double> v = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<double> unchanged = v;
  m.solve(v.data());
  m.solveUnit(v.data(), 1);
  m.solveFromStartingRow(v.data(), 2);
  std::vector<double> y = v;
  m.multiply(v.data(), y.data());
  EXPECT_EQ(v, unchanged);
  EXPECT_EQ(y, unchanged);
  EXPECT_EQ(m.flags, 0);

  // The LCP solver refuses it: x = 0, code 3, one failure.
  problem_data work{};
  StdMemoryAllocator allocator;
  lcp_problem_data_allocate(&work, 5, &allocator);
  ZandsLCPSolverParameters params;
  std::vector<double> x(8, 9.0), b(8, 1.0), lo(5, -1.0), hi(5, 1.0);
  std::vector<int32_t> state(5, 0);
  EXPECT_EQ(cycle_detect_lcp_solver(&rec.record, &m, x.data(), b.data(), lo.data(), hi.data(), state.data(), &params,
                                    nullptr, &work),
            3);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(x[i], 0.0);
  EXPECT_EQ(rec.stats.failureCount, 1);
  lcptest::releaseWork(work, allocator);

  // With the default handler the report raises; the matrix still ends unallocated.
  Ky::KyLogHandler previous = Ky::LogSetHandler(Ky::LogGetDefaultHandler());
  bvbCholRRT raising;
  raising.memory_handler = &empty;
  EXPECT_THROW(raising.allocate(5), std::runtime_error);
  Ky::LogSetHandler(previous);
  EXPECT_EQ(raising.flags, 0);
}

TEST(DenseMatrix, SolveMultiplyAndInverseColumnsMatchDense) {
  for (int n : {1, 4, 5, 8, 13, 16}) {
    SCOPED_TRACE(n);
    std::mt19937 rng(200 + n);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    const std::vector<double> A = lcptest::randomSpd(n, rng);
    smv_matrix m;
    m.allocate(n);
    EXPECT_EQ(m.getPaddedSize(), n);
    EXPECT_EQ(m.inverse_stride, n);
    lcptest::fillMatrix(m, A, n);
    m.factorize();
    std::vector<double> b(n);
    for (double& v : b) v = value(rng);
    std::vector<double> x = b;
    m.solve(x.data());
    expectClose(x.data(), lcptest::denseSolve(A, n, b), n, 1e-10, "solve");
    std::vector<double> from = b;
    m.solveFromStartingRow(from.data(), n - 1);  // the whole system, whatever the row
    EXPECT_EQ(from, x);
    std::vector<double> y(n);
    m.multiply(b.data(), y.data());
    expectClose(y.data(), lcptest::denseMultiply(A, n, b.data()), n, 1e-13, "multiply");
    std::vector<double> column(n + 1, 7.0);
    m.solveUnit(column.data(), n - 1);
    std::vector<double> e(n, 0.0);
    e[n - 1] = 1.0;
    expectClose(column.data(), lcptest::denseSolve(A, n, e), n, 1e-10, "solveUnit");
    EXPECT_EQ(column[n], 7.0);  // only n entries are written
  }
}

TEST(DenseMatrix, ElementAddressingAndWhatTheFactorReads) {
  smv_matrix m;
  m.allocate(2);
  m.setElement(0, 0, 4.0);
  m.setElement(1, 1, 3.0);
  m.A[1 * 2 + 0] = 1.0;  // the lower triangle, which the fills write and factorize reads
  EXPECT_EQ(m.setElement(1, 0, 9.0), 9.0);  // stored above the diagonal
  EXPECT_EQ(m.getElement(0, 1), 9.0);
  EXPECT_EQ(m.A[1], 9.0);
  m.factorize();
  EXPECT_EQ(m.getDiagInv(0), 4.0);
  EXPECT_EQ(m.getElementFactor(1, 0), 0.25);  // from the lower 1.0, not the upper 9.0
  EXPECT_EQ(m.getElementFactor(0, 1), 0.25);
  EXPECT_DOUBLE_EQ(m.getDiagInv(1), 3.0 - 0.25);

  m.setElement(1, 1, 5.0);  // a diagonal change reaches the factor
  m.factorize();
  EXPECT_DOUBLE_EQ(m.getDiagInv(1), 5.0 - 0.25);

  // The interface's own setElement stores nothing.
  EXPECT_EQ(m.LCPMatrix::setElement(0, 0, 8.0), 0.0);
  EXPECT_EQ(m.getElement(0, 0), 4.0);
  EXPECT_EQ(std::string(m.get_name()), "dense, small matrix using home grown lapack");
  EXPECT_EQ(m.getEpsilon(), 0.0);
}

TEST(DenseMatrix, CopiesDesignateTheSourceCountersUntilTheirOwnAllocate) {
  smv_matrix m;
  m.allocate(3);
  m.counters[1] = 2;
  smv_matrix copy = m;
  EXPECT_EQ(copy.column_solved, m.counters);
  EXPECT_EQ(copy.counters[1], 2);
  copy.allocate(3);
  EXPECT_EQ(copy.column_solved, copy.counters);
  EXPECT_EQ(copy.counters[1], 0);
}

TEST(DenseMatrix, RefusesMoreThanSixteenRowsAndEmptyMatricesDoNothing) {
  KyTest::LogCapture log;
  smv_matrix m;
  m.allocate(17);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "smv_matrix::allocate: size 17 exceeds 16.\n"));
  EXPECT_EQ(m.size, 0);
  m.allocate(0);
  EXPECT_EQ(m.size, 0);
  m.factorize();
  double v[1] = {3.0};
  m.solve(v);
  double y[1] = {5.0};
  m.multiply(v, y);
  EXPECT_EQ(v[0], 3.0);
  EXPECT_EQ(y[0], 5.0);
}

TEST(DenseMatrix, ZeroPivotPropagatesNonFiniteValues) {
  smv_matrix m;
  m.allocate(2);
  m.A[0] = 0.0;
  m.A[2] = 1.0;
  m.A[3] = 1.0;
  m.factorize();
  double b[2] = {1.0, 1.0};
  m.solve(b);
  EXPECT_FALSE(std::isfinite(b[0]) && std::isfinite(b[1]));
}

}  // namespace
