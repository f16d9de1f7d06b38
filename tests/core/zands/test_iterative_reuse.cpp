// The iterative solver reuses one pivoting solver and each block's start basis: the block solves
// give the bits of a fresh solver, the whole solve the bits it always gave, and a warm step
// allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "ZandsBlockOps.h"
#include "ZandsBoxResidual.h"
#include "smv_boxed_keller.h"
#include "smv_matrix.h"
#include "test_lcp_helpers.h"
#include "test_solver_fixture.h"

using namespace SolverTest;

namespace {

uint64_t fnv(uint64_t h, const void* data, size_t bytes) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// The forces and the accelerations a step leaves, as one hash of their bits.
uint64_t resultHash(Partition& part) {
  uint64_t h = 0xcbf29ce484222325ull;
  h = fnv(h, part.c->lambda, sizeof(double) * part.c->rowCount);
  for (int b = 0; b < part.bodyCount(); ++b) h = fnv(h, part.body(b)->acceleration, sizeof(double) * 8);
  return h;
}

// Thirty links along x on ball joints (three free rows each), the first on a fixed point.
void chain(Partition& part) {
  const double axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int link = 0; link < 30; ++link) {
    part.body(link)->externalForce[1] = -9.81 * 2.0;
    std::vector<Row> rows(3);
    for (int r = 0; r < 3; ++r) {
      const double d[3] = {axes[r][0], axes[r][1], axes[r][2]};
      const double a[3] = {-0.5, 0.0, 0.0}, b[3] = {0.5, 0.0, 0.0};
      for (int k = 0; k < 3; ++k) rows[r].jacobian[0][k] = d[k], rows[r].jacobian[1][k] = -d[k];
      rows[r].jacobian[0][3] = a[1] * d[2] - a[2] * d[1];
      rows[r].jacobian[0][4] = a[2] * d[0] - a[0] * d[2];
      rows[r].jacobian[0][5] = a[0] * d[1] - a[1] * d[0];
      rows[r].jacobian[1][3] = -(b[1] * d[2] - b[2] * d[1]);
      rows[r].jacobian[1][4] = -(b[2] * d[0] - b[0] * d[2]);
      rows[r].jacobian[1][5] = -(b[0] * d[1] - b[1] * d[0]);
      rows[r].epsilon = 1e-6;
    }
    if (link == 0)
      part.add(kJointType, {0}, rows);
    else
      part.add(kJointType, {link, link - 1}, rows);
  }
}

// Ten boxes in a column on the ground, each resting on the one below through a contact with
// friction: bounded rows whose free sets change between sweeps.
void column(Partition& part) {
  for (int b = 0; b < 10; ++b) {
    part.body(b)->externalForce[1] = -19.62;
    part.body(b)->externalForce[0] = 0.3 * (b % 3);
  }
  part.addContact(0, 0.5);
  const double ny[6] = {0, 1, 0, 0, 0, 0}, tx[6] = {1, 0, 0, 0, 0, 0}, tz[6] = {0, 0, 1, 0, 0, 0};
  for (int b = 1; b < 10; ++b) {
    Row normal{}, fx{}, fz{};
    std::memcpy(normal.jacobian[0], ny, sizeof(ny));
    std::memcpy(fx.jacobian[0], tx, sizeof(tx));
    std::memcpy(fz.jacobian[0], tz, sizeof(tz));
    for (int k = 0; k < 6; ++k) {
      normal.jacobian[1][k] = -ny[k];
      fx.jacobian[1][k] = -tx[k];
      fz.jacobian[1][k] = -tz[k];
    }
    normal.lower = 0.0;
    fx.lower = fx.upper = fz.lower = fz.upper = 0.0;
    fx.refIndex = 1, fz.refIndex = 2;
    fx.coefficient = fz.coefficient = 0.5;
    normal.epsilon = fx.epsilon = fz.epsilon = 1e-6;
    part.add(kContactType, {b, b - 1}, {normal, fx, fz});
  }
}

// The column with its upper five boxes pulled up and sideways: their contacts part, their normal
// forces end at zero and their friction boxes close, so every row of those blocks ends at a bound.
void partingColumn(Partition& part) {
  column(part);
  for (int b = 5; b < 10; ++b) {
    part.body(b)->externalForce[1] = 30.0;
    part.body(b)->externalForce[2] = 2.0;
  }
}

TEST(IterativeReuse, KeptBlockSolvesGiveTheFreshSolversBits) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  smv_boxed_keller_solver kept;
  ZandsLCPSolverParameters params{};
  params.stdSolverTolerance = 1e-9;
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 1 + trial % 8;
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", n " << n);
    smv_matrix m;
    m.allocate(n);
    // M = G G^T + n I: symmetric positive definite.
    std::vector<double> g(n * n);
    for (double& x : g) x = u(rng);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double s = i == j ? n : 0.0;
        for (int k = 0; k < n; ++k) s += g[i * n + k] * g[j * n + k];
        m.A[i * n + j] = s;
      }
    std::vector<double> basis(n * n);
    smv_boxed_keller_start start{basis.data(), 0};
    // Several solves of one matrix, as the sweeps of one frame: the free rows change.
    for (int solve = 0; solve < 6; ++solve) {
      std::vector<double> b(n), lo(n), hi(n);
      for (int i = 0; i < n; ++i) {
        b[i] = 3.0 * u(rng);
        const int kind = (solve + i) % 4 == 0 ? 0 : int(rng() % 3);
        lo[i] = kind == 0 ? kZandsNoLowerBound : (kind == 1 ? 0.0 : -0.5);
        hi[i] = kind == 0 ? kZandsNoUpperBound : (kind == 1 ? kZandsNoUpperBound : 0.5);
      }
      std::vector<double> x1(n, 0.0), x2(n, 0.0);
      std::vector<int32_t> s1(n, 0), s2(n, 0);
      const int32_t r1 = smv_boxed_keller(nullptr, &m, x1.data(), b.data(), lo.data(), hi.data(), s1.data(), &params,
                                          nullptr, nullptr);
      const int32_t r2 = smv_boxed_keller_kept(&kept, &start, nullptr, &m, x2.data(), b.data(), lo.data(), hi.data(),
                                               s2.data(), &params);
      ASSERT_EQ(r1, r2);
      ASSERT_EQ(std::memcmp(x1.data(), x2.data(), sizeof(double) * n), 0);
      ASSERT_EQ(s1, s2);
    }
  }
}

// The chain's hash is that of the solver as it was before it kept its block solvers. The columns'
// are those of the cold start that begins each contact's normal row at the force its friction box
// is set from. They are the same whichever kernels the processor allows (three-row blocks sweep
// four-wide with AVX).
// The sweeps of a warm step make no memory call (setup takes its arrays from the frame's pool).
TEST(IterativeReuse, SolvesKeepTheirBitsAndWarmSweepsAllocateNothing) {
  lcptest::KernelChoiceReset reset;
  struct Case {
    const char* name;
    void (*build)(Partition&);
    int bodies, constraints, rows;
    uint64_t first, fifth;  // after the first and the fifth step
  };
  const Case cases[] = {
      {"chain", chain, 30, 30, 90, 0x7ced6e1ddef3275dull, 0x7aed7d26bc8f90c5ull},
      {"column", column, 10, 10, 30, 0xa79be4f00d8f6dd8ull, 0x5d3919775bb07d6cull},
      {"parting column", partingColumn, 10, 10, 30, 0x1132c6c2439ffccaull, 0x73ce067de51e9076ull},
  };
  for (ZandsBvbKernel variant : lcptest::runnableKernels())
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.name << ", " << lcptest::kernelName(variant));
    ASSERT_TRUE(ZandsForceBvbKernel(variant));
    Partition part(t.bodies, t.constraints, t.rows);
    t.build(part);
    part.p.lcp.iterativeSolverMaxIteration = 40;
    part.step(1, 2);
    EXPECT_EQ(resultHash(part), t.first) << std::hex << "0x" << resultHash(part);
    for (int i = 0; i < 3; ++i) part.step(1, 2);

    ZandsLCPFunction f = nullptr;
    constraint_solver* solver = part.solverFor(1, &f);
    StableStepper& stepper = part.set()->stepper;
    stepper.setup(part.c, &part.p, part.bodies(), part.bodyCount(), 0, f, &part.set()->directMatrix, solver, true);
    stepper.resetIterations();
    KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
    KyTest::MemoryApiCounter api;
    for (int i = 0; i < 2; ++i) {
      stepper.beginIteration();
      stepper.solve();
      stepper.endIteration();
    }
    EXPECT_EQ(heap.stop(), 0u);
    EXPECT_EQ(api.allocations(), 0u);
    stepper.computeAccelerations();
    stepper.cleanup();
    EXPECT_EQ(resultHash(part), t.fifth) << std::hex << "0x" << resultHash(part);
  }
}

// Random piles: bodies in contact pairs along random normals, with random frictions, offsets
// and forces (some pulling apart), warm started or not, a few with a four-row constraint
// between them. The four-wide sweeps take every path of the plain ones (inside the bounds, all
// rows held, the other guesses, pivoting); each pile's forces and accelerations keep their bits
// whichever kernels the processor allows.
TEST(IterativeReuse, RandomPilesKeepTheirBitsOnEveryKernel) {
  lcptest::KernelChoiceReset reset;
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int pile = 0; pile < 40; ++pile) {
    SCOPED_TRACE(testing::Message() << "pile " << pile);
    const int bodies = 4 + pile % 9;
    const int contacts = bodies + pile % 5;
    const bool warm = pile % 2 == 1;
    std::vector<uint64_t> hashes;
    for (ZandsBvbKernel variant : lcptest::runnableKernels()) {
      ASSERT_TRUE(ZandsForceBvbKernel(variant));
      std::mt19937 scene(1000 + pile);
      std::uniform_real_distribution<double> v(-1.0, 1.0);
      Partition part(bodies, contacts + 2, 3 * contacts + 8);
      for (int b = 0; b < bodies; ++b) {
        for (int k = 0; k < 6; ++k) part.body(b)->externalForce[k < 3 ? k : k + 1] = 8.0 * v(scene);
      }
      for (int k = 0; k < contacts; ++k) {
        const int a = k % bodies, b = (k + 1 + static_cast<int>(scene() % (bodies - 1))) % bodies;
        double n[3] = {v(scene), v(scene), v(scene)};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) + 1e-9;
        for (double& x : n) x /= len;
        // Two directions across n.
        double t[3] = {n[1] - n[2], n[2] - n[0], n[0] - n[1]};
        const double tl = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]) + 1e-9;
        for (double& x : t) x /= tl;
        const double s[3] = {n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]};
        const double ra[3] = {0.5 * v(scene), 0.5 * v(scene), 0.5 * v(scene)};
        const double rb[3] = {0.5 * v(scene), 0.5 * v(scene), 0.5 * v(scene)};
        auto jacobianRow = [&](const double d[3]) {
          Row r{};
          for (int i = 0; i < 3; ++i) r.jacobian[0][i] = d[i], r.jacobian[1][i] = -d[i];
          r.jacobian[0][3] = ra[1] * d[2] - ra[2] * d[1];
          r.jacobian[0][4] = ra[2] * d[0] - ra[0] * d[2];
          r.jacobian[0][5] = ra[0] * d[1] - ra[1] * d[0];
          r.jacobian[1][3] = -(rb[1] * d[2] - rb[2] * d[1]);
          r.jacobian[1][4] = -(rb[2] * d[0] - rb[0] * d[2]);
          r.jacobian[1][5] = -(rb[0] * d[1] - rb[1] * d[0]);
          r.epsilon = 1e-6 * (1.0 + v(scene));
          return r;
        };
        Row normal = jacobianRow(n), fx = jacobianRow(t), fz = jacobianRow(s);
        normal.lower = 0.0;
        normal.velocityTerm = 0.3 * v(scene);
        fx.lower = fx.upper = fz.lower = fz.upper = 0.0;
        fx.refIndex = 1, fz.refIndex = 2;
        fx.coefficient = fz.coefficient = 0.8 * (1.0 + v(scene)) / 2.0;
        part.add(kContactType, {a, b}, {normal, fx, fz});
      }
      if (pile % 4 == 0) {
        // A four-row block beside the three-row ones.
        const double axes[4][6] = {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0}};
        std::vector<Row> rows;
        for (const auto& d : axes) {
          Row r = row(d);
          for (int i = 0; i < 6; ++i) r.jacobian[1][i] = -d[i];
          r.epsilon = 1e-6;
          rows.push_back(r);
        }
        part.add(kJointType, {0, 1}, rows);
      }
      part.p.lcp.iterativeSolverMaxIteration = 30;
      part.p.lcp.warmStarting = warm ? 1 : 0;
      for (int step = 0; step < 3; ++step) part.step(1, 2);
      hashes.push_back(resultHash(part));
    }
    for (size_t i = 1; i < hashes.size(); ++i) EXPECT_EQ(hashes[i], hashes[0]) << "kernel " << i;
  }
}

}  // namespace

namespace {

// The residual the sweeps report, recomputed from the forces alone: w = A lambda - b over the
// whole partition, its box residual.
double residualFromScratch(Partition& part) {
  ZandsConstraints* c = part.c;
  std::vector<double> w(c->rowCount);
  ZandsConstraintsMultiply(c->rowCount, c, c->lambda, w.data());
  for (int32_t i = 0; i < c->rowCount; ++i) w[i] -= c->solveRhs[i];
  return ZandsBoxResidual(c->rowCount, c->lambda, c->lower, c->upper, w.data());
}

}  // namespace

// The sweeps take the residual from the force sums they keep; it is the residual of the forces
// they leave, after any number of sweeps, cold or warm.
TEST(IterativeReuse, TheSweepsResidualIsTheForcesResidual) {
  lcptest::KernelChoiceReset reset;
  for (ZandsBvbKernel variant : lcptest::runnableKernels())
  for (int sweeps : {0, 2, 6, 40}) {
    for (bool warm : {false, true}) {
      SCOPED_TRACE(testing::Message() << sweeps << " sweeps, warm " << warm << ", " << lcptest::kernelName(variant));
      ASSERT_TRUE(ZandsForceBvbKernel(variant));
      Partition part(10, 10, 30);
      column(part);
      part.p.lcp.iterativeSolverMaxIteration = sweeps;
      part.p.lcp.iterativeSolverTolerance = 1e-14;
      part.p.lcp.warmStarting = warm ? 1 : 0;
      part.step(1);
      ZandsLCPFunction f = nullptr;
      constraint_solver* solver = part.solverFor(1, &f);
      StableStepper& stepper = part.set()->stepper;
      stepper.setup(part.c, &part.p, part.bodies(), part.bodyCount(), 0, f, &part.set()->directMatrix, solver, true);
      stepper.resetIterations();
      stepper.beginIteration();
      stepper.solve();
      const double expected = residualFromScratch(part);
      EXPECT_GT(expected, 0.0);
      EXPECT_NEAR(part.c->statistics->residual, expected, 1e-9 * expected);
      stepper.endIteration();
      stepper.computeAccelerations();
      stepper.cleanup();
    }
  }
}
