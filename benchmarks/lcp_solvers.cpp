// The LCP solvers on contact-like boxed problems, and the block matrix's factorisation and solve
// against the dense routines and across tile kernels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "KyPlatform/KyMemory.h"
#include "ZanMemoryPool.h"
#include "ZandcRowView.h"
#include "ZandsBody.h"
#include "ZandsConstraints.h"
#include "ZandsKernels.h"
#include "ZandsParameters.h"
#include "bvbCholRRT.h"
#include "lcp_cycle_detect.h"
#include "lcp_problem_data.h"
#include "smv_boxed_keller.h"
#include "smv_matrix.h"

namespace {

// Builds random but repeatable problems, seeded by their size, and times solvers on them.
// ContactProblem fills a constraint record with rows, bounds and right-hand sides; PivotingSetup
// assembles and factorises the matrix from that record once, and the pivoting solver works on a
// copy. The Keller benchmark gives the same record to a dense matrix, so both solvers answer one
// problem. Banded separately supplies one matrix in block and dense form for comparing
// factorisation and solve times. This constant marks a row without a practical upper bound.
constexpr double kMax = 1.7976931348623157e308;

// The variant the processor's features choose.
ZandsBvbKernel chosenKernel() {
  // The library reports its choice as a function pointer while forcing a kernel takes the enum
  // value, so the pointer is matched against each variant. The first match wins, and Plain is
  // returned if none matches.
  const ZandsBvbKernelFn fn = ZandsGetChosenBvbKernel();
  for (ZandsBvbKernel v : {ZandsBvbKernel::Plain, ZandsBvbKernel::SSE, ZandsBvbKernel::AVX, ZandsBvbKernel::AVXFMA}) {
    if (ZandsGetBvbKernel(v) == fn) return v;
  }
  return ZandsBvbKernel::Plain;
}

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A partition of contacts along a chain of bodies: each contact is a normal row [0, +max) and two
// friction rows of fixed box +-0.5; rows beyond a multiple of 3 are single normal rows. The
// right-hand sides leave rows free and at both bounds.
struct ContactProblem {
  int rows = 0;
  std::vector<ZandsBody> bodies;
  // Owned by this struct and released in its destructor.
  ZandsConstraints* record = nullptr;
  std::vector<double> b, lo, hi;

  explicit ContactProblem(int n) : rows(n) {
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // For n = 10 this gives 3 contacts and 1 single row, so 4 constraints and 4 / 2 + 2 = 4
    // bodies. The highest body index a constraint uses is (constraints - 1) / 2 + 1, which stays
    // below bodyCount.
    const int contacts = n / 3;
    const int singles = n % 3;
    const int constraints = contacts + singles;
    const int bodyCount = constraints / 2 + 2;
    bodies.resize(bodyCount);
    for (ZandsBody& body : bodies) ZandsBodyInit(&body);
    std::vector<ZandsBodyTableEntry> entries(bodyCount);
    for (int i = 0; i < bodyCount; ++i) entries[i] = {&bodies[i], i};
    ZandsBodyTable table{bodyCount, entries.data()};

    record = static_cast<ZandsConstraints*>(ZanMemoryAPI.createZeroed(sizeof(ZandsConstraints)));
    record->memory = &ZanMemoryAPI;
    ZandsConstraintsReserve(record, constraints, bodyCount, n);
    ZandsConstraintsClear(record, n, constraints, bodyCount);
    // The table is a local of this constructor, so the pointer is set back to null once the rows
    // are added.
    record->bodyTable = &table;
    for (int c = 0; c < constraints; ++c) {
      const int count = c < contacts ? 3 : 1;
      // Read before the rows are added, so this constraint's bounds and epsilon land just past the
      // rows already in the record.
      const int first = record->rowCount;
      std::vector<double> j0(6 * count), j1(6 * count);
      for (double& v : j0) v = u(rng);
      for (double& v : j1) v = u(rng);
      double* slots[6] = {j0.data(), j1.data()};
      // Two successive constraints share a pair, and the next two share one body with it: c = 0
      // and 1 use bodies 0 and 1, c = 2 and 3 use bodies 1 and 2. This couples the whole chain.
      ZandsBody* pair[2] = {&bodies[c / 2], &bodies[c / 2 + 1]};
      for (int r = 0; r < count; ++r) {
        record->epsilon[first + r] = 0.01;
        const bool normal = r == 0;
        record->lower[first + r] = normal ? 0.0 : -0.5;
        record->upper[first + r] = normal ? kMax : 0.5;
      }
      ZandcRowView view{record->phi + first,     record->velocityTerm + first, record->lower + first,
                        record->upper + first,   record->epsilon + first,      record->gamma + first,
                        slots,                   record->rowMode + first,      record->lambda + first,
                        record->indexSet + first};
      ZandsConstraintsAddConstraintRows(record, &view, pair, 2, count, count == 3 ? 5 : 1);
    }
    record->bodyTable = nullptr;
    // Unit masses and inertias: J M^-1 = J.
    for (int k = 0; k < record->jacobianBlockCount; ++k) {
      // Six values per row, so a three-row block copies 18.
      for (int e = 0; e < 6 * record->blockRowCount[k]; ++e) record->blockJacobianInvM[k][e] = record->blockJacobian[k][e];
    }
    b.resize(n);
    lo.assign(record->lower, record->lower + n);
    hi.assign(record->upper, record->upper + n);
    // Friction rows draw from -3 to 3, wide against their box of 0.5 either way, while normal rows
    // draw from -1 to 1.
    for (int i = 0; i < n; ++i) b[i] = hi[i] == kMax ? u(rng) : 3.0 * u(rng);
  }
  ~ContactProblem() { ZandsConstraintsDestroy(record); }
};

// Everything one pivoting solve needs, from a pool; `factored` is the matrix each solve copies.
struct PivotingSetup {
  // A 32 MiB buffer behind the pool. Members are destroyed in reverse order, so it outlives the
  // pool and the matrices declared after it.
  std::vector<unsigned char> region = std::vector<unsigned char>(32 << 20);
  ZanMemoryPool pool;
  bvbCholRRT factored;
  bvbCholRRT matrix;
  problem_data work{};
  ZandsLCPSolverParameters params;
  std::vector<double> x, b;
  std::vector<int32_t> state;

  explicit PivotingSetup(ContactProblem& p) {
    // The pool needs its buffer before the matrices and the work data allocate from it.
    pool.init(region.data(), region.size());
    factored.memory_handler = &pool;
    matrix.memory_handler = &pool;
    factored.allocate(p.rows);
    // Assembly comes first, since factorize() replaces the assembled matrix with its factor.
    factored.calcJinvMJT(p.record);
    factored.factorize();
    matrix.allocate(p.rows);
    lcp_problem_data_allocate(&work, p.rows, &pool);
    // Sized to the padded row count, which can exceed p.rows; the extra entries of b stay zero.
    x.assign(factored.padded_size, 0.0);
    b.assign(factored.padded_size, 0.0);
    std::copy(p.b.begin(), p.b.end(), b.begin());
    state.assign(p.rows, 0);
  }

  int32_t solve(ContactProblem& p) {
    // Marks every row free again, so a solve does not start from the row states the previous one
    // left.
    std::fill(state.begin(), state.end(), 0);
    return cycle_detect_lcp_solver(p.record, &matrix, x.data(), b.data(), p.lo.data(), p.hi.data(), state.data(),
                                   &params, &pool, &work);
  }
};

void BM_PivotingLcp(benchmark::State& st) {
  ContactProblem problem(static_cast<int>(st.range(0)));
  PivotingSetup s(problem);
  ZandsSolverStatistics* stats = problem.record->statistics;
  // The statistic is a running sum, so the starting value is subtracted to get passes per solve.
  const int before = stats->iterationSum;
  int failures = 0;
  for (auto _ : st) {
    st.PauseTiming();
    s.matrix = s.factored;  // clears the cached inverse columns
    st.ResumeTiming();
    failures += s.solve(problem) != 0;
  }
  st.counters["passes"] = static_cast<double>(stats->iterationSum - before) / static_cast<double>(st.iterations());
  st.counters["failures"] = failures;
  int free = 0, atBound = 0;
  // Counts the row states left by the last solve: zero is free, anything else is at a bound.
  for (int32_t v : s.state) (v == 0 ? free : atBound) += 1;
  st.counters["free_rows"] = free;
  st.counters["bound_rows"] = atBound;
}
BENCHMARK(BM_PivotingLcp)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

// Keller against the pivoting solver on the same 10-row problem, timed in one run.
void BM_KellerVsPivoting10(benchmark::State& st) {
  ContactProblem problem(10);
  PivotingSetup s(problem);
  smv_matrix dense;
  dense.allocate(10);
  dense.calcJinvMJT(problem.record);
  std::vector<double> x(10, 0.0);
  std::vector<int32_t> state(10, 0);
  double pivoting = 0.0, keller = 0.0;
  for (auto _ : st) {
    st.PauseTiming();
    s.matrix = s.factored;
    st.ResumeTiming();
    // Separate clocks are needed because the benchmark's own timer would merge the two solves.
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(s.solve(problem));
    pivoting += seconds(t0);
    t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(smv_boxed_keller(problem.record, &dense, x.data(), s.b.data(), problem.lo.data(),
                                              problem.hi.data(), state.data(), &s.params, nullptr, nullptr));
    keller += seconds(t0);
  }
  st.counters["keller_to_pivoting"] = keller / pivoting;
  double difference = 0.0;
  // Compares the last iteration's solutions over the 10 real rows, leaving out padding in s.x; a
  // value near zero means the solvers agree.
  for (int i = 0; i < 10; ++i) difference = std::max(difference, std::fabs(x[i] - s.x[i]));
  st.counters["max_difference"] = difference;
}
BENCHMARK(BM_KellerVsPivoting10)->Unit(benchmark::kMicrosecond);

// A banded SPD matrix of half-band 8 in the block matrix (unfactorised) and as a dense array.
struct Banded {
  int n;
  StdMemoryAllocator allocator;
  bvbCholRRT source;
  std::vector<double> dense;
  explicit Banded(int n_) : n(n_), dense(static_cast<size_t>(n_) * n_, 0.0) {
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    source.memory_handler = &allocator;
    source.allocate(n);
    source.reset_sparse_maps();
    for (int i = 0; i < n; ++i) {
      double diag = 1.0;
      for (int j = std::max(0, i - 8); j < i; ++j) {
        const double v = u(rng);
        // The block matrix receives the lower triangle only, while the dense array gets both
        // mirrored entries.
        source.setElement(i, j, v);
        dense[static_cast<size_t>(i) * n + j] = dense[static_cast<size_t>(j) * n + i] = v;
      }
      for (int j = std::max(0, i - 8); j < std::min(n, i + 9); ++j) {
        // The diagonal ends as 1 plus the number of neighbours in the band: 9 for row 0 and 17 for
        // row 20 of 50. Each off-diagonal value is at most 1 in size, so every row is strictly
        // diagonally dominant and the matrix is positive definite.
        if (j != i) diag += 1.0;
      }
      source.setElement(i, i, diag);
      dense[static_cast<size_t>(i) * n + i] = diag;
    }
  }
  ~Banded() { source.destroy(); }
};

// bvbCholRRT::factorize plus one solve, under the chosen kernel and the plain one, against
// factor_dense plus solve_dense of the same matrix; ratios in one run.
void BM_FactorAndSolve(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  Banded m(n);
  bvbCholRRT work;
  work.memory_handler = &m.allocator;
  std::vector<double> rhs(m.source.padded_size, 1.0), v;
  std::vector<double> a;
  double chosen = 0.0, plain = 0.0, dense = 0.0;
  auto timeBlock = [&]() {
    // Factorising and solving overwrite their inputs, so both are copied afresh, before the clock
    // starts.
    work = m.source;
    v = rhs;
    const auto t0 = std::chrono::steady_clock::now();
    work.factorize();
    work.solve(v.data());
    benchmark::DoNotOptimize(v.data());
    return seconds(t0);
  };
  const ZandsBvbKernel best = chosenKernel();
  for (auto _ : st) {
    ZandsForceBvbKernel(best);
    chosen += timeBlock();
    ZandsForceBvbKernel(ZandsBvbKernel::Plain);
    plain += timeBlock();
    // Puts the chosen kernel back after the plain run, so the dense timing and whatever follows do
    // not stay on Plain.
    ZandsForceBvbKernel(best);
    a = m.dense;
    // The dense solve takes exactly n entries, without the block matrix's padding.
    v.assign(rhs.begin(), rhs.begin() + n);
    const auto t0 = std::chrono::steady_clock::now();
    work.factor_dense(a.data(), n);
    work.solve_dense(a.data(), v.data(), n);
    benchmark::DoNotOptimize(v.data());
    dense += seconds(t0);
  }
  st.counters["chosen_us"] = 1e6 * chosen / static_cast<double>(st.iterations());
  // Above 1 means the chosen kernel is faster: 30 ms plain against 10 ms chosen gives 3.
  st.counters["plain_to_chosen"] = plain / chosen;
  st.counters["dense_to_chosen"] = dense / chosen;
  // Released here while m, which owns the allocator, is still alive.
  work.destroy();
}
// The benchmark's own time covers all three variants and their copies, so the counters are the
// figures to compare.
BENCHMARK(BM_FactorAndSolve)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_FactorAndSolve)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
