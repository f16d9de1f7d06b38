// One partition through the stable stepper (setup, solve, cleanup) with each constraint solver,
// on a stack of boxes and on a ball-joint chain; the iterative and hybrid times are reported as
// ratios of the direct solver's. Also the scalar body list operations against a per-body loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "KyPlatform/KyMemory.h"
#include "ZanMemoryPool.h"
#include "ZandcRowView.h"
#include "ZandsBody.h"
#include "ZandsBodyDynamics.h"
#include "ZandsConstraints.h"
#include "ZandsParameters.h"
#include "ZandsSolverSet.h"
#include "core/zands/solver_scene.h"

namespace {

constexpr double kMax = kZandsNoUpperBound;
constexpr double kBoxInertia[3] = {1.0 / 6, 1.0 / 6, 1.0 / 6};

// Jacobian row of a point constraint on one body: direction d at the offset r from its centre.
void pointRow(double* j, const double d[3], const double r[3], double sign) {
  j[0] = sign * d[0], j[1] = sign * d[1], j[2] = sign * d[2];
  j[3] = sign * (r[1] * d[2] - r[2] * d[1]);
  j[4] = sign * (r[2] * d[0] - r[0] * d[2]);
  j[5] = sign * (r[0] * d[1] - r[1] * d[0]);
}

// Unit boxes (inertia 1/6) under gravity.
class Scene : public SolverTest::SolverScene {
 public:
  Scene(int bodies, int constraints, int rows) : SolverScene(bodies, constraints, rows, 1.0, kBoxInertia) {
    for (int i = 0; i < bodies; ++i) body(i)->externalForce[1] = -9.81;
  }

  // rows x 6 Jacobian per body (a is always set, b may be -1); bounds per row.
  void add(int32_t type, int a, int b, const std::vector<double>& ja, const std::vector<double>& jb,
           const std::vector<double>& lower, const std::vector<double>& upper, const std::vector<uint32_t>& link,
           double mu) {
    const int first = c->rowCount;
    const int n = static_cast<int>(lower.size());
    for (int r = 0; r < n; ++r) {
      c->lower[first + r] = lower[r];
      c->upper[first + r] = upper[r];
      c->epsilon[first + r] = 1e-6;
      c->scaledBoxRefIndex[first + r] = link[r];
      c->coefficient[first + r] = link[r] == 0xFFFFFFFFu ? 0.0 : mu;
      if (link[r] != 0xFFFFFFFFu) ++c->scaledBoxRowCount;
    }
    double* slots[6] = {const_cast<double*>(ja.data()), const_cast<double*>(jb.data())};
    ZandsBody* on[6] = {body(a), b >= 0 ? body(b) : nullptr};
    ZandcRowView view{};
    view.jacobian = slots;
    ZandsConstraintsAddConstraintRows(c, &view, on, b >= 0 ? 2 : 1, n, type);
  }

  // Setup, one solve, cleanup with the solver of `id`, on a pool region sized by earlier steps.
  void step(uint32_t id) {
    region_.resize(std::max<size_t>(region_.size(), 4096) + p.lcp.poolOverflow);
    p.lcp.poolOverflow = 0;
    p.lcp.memoryPool->init(region_.data(), region_.size());
    p.lcp.constraintSolver = id;
    ZandsSolverSet* set = p.lcp.solverSet;
    constraint_solver* solver = nullptr;
    ZandsLCPFunction f = nullptr;
    ZandsSolverSetLookup(set, &p, &solver, &f);
    StableStepper& stepper = set->stepper;
    stepper.setup(c, &p, bodies(), bodyCount(), 0, f, &set->directMatrix, solver, true);
    stepper.resetIterations();
    stepper.beginIteration();
    stepper.solve();
    stepper.endIteration();
    stepper.computeAccelerations();
    stepper.cleanup();
    stepper.clearConstraintForces();
  }

 private:
  std::vector<char> region_;
};

// Ten unit boxes stacked; each rests on the one below (the first on the ground) on 4 corner
// contacts of a normal and two friction rows.
void buildStack(Scene& s) {
  const double up[3] = {0, 1, 0}, x[3] = {1, 0, 0}, z[3] = {0, 0, 1};
  const uint32_t none = 0xFFFFFFFFu;
  for (int box = 0; box < 10; ++box) {
    for (int corner = 0; corner < 4; ++corner) {
      const double cx = corner & 1 ? 0.5 : -0.5, cz = corner & 2 ? 0.5 : -0.5;
      const double rUpper[3] = {cx, -0.5, cz}, rLower[3] = {cx, 0.5, cz};
      std::vector<double> ja(18), jb(18);
      const double* dirs[3] = {up, x, z};
      for (int r = 0; r < 3; ++r) {
        pointRow(&ja[6 * r], dirs[r], rUpper, 1.0);
        pointRow(&jb[6 * r], dirs[r], rLower, -1.0);
      }
      s.add(5, box, box - 1, ja, jb, {0.0, 0.0, 0.0}, {kMax, 0.0, 0.0}, {none, 1, 2}, 0.5);
    }
  }
}

// Links along x, each hanging from the one before by a ball joint (three rows), the first from a
// fixed point.
template <int Links = 50>
void buildChain(Scene& s) {
  const double axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const uint32_t none = 0xFFFFFFFFu;
  for (int link = 0; link < Links; ++link) {
    const double rThis[3] = {-0.5, 0, 0}, rPrevious[3] = {0.5, 0, 0};
    std::vector<double> ja(18), jb(18);
    for (int r = 0; r < 3; ++r) {
      pointRow(&ja[6 * r], axes[r], rThis, 1.0);
      pointRow(&jb[6 * r], axes[r], rPrevious, -1.0);
    }
    s.add(1, link, link - 1, ja, jb, {-kMax, -kMax, -kMax}, {kMax, kMax, kMax}, {none, none, none}, 0.0);
  }
}

double secondsPerStep(Scene& s, uint32_t id, int steps) {
  for (int i = 0; i < 5; ++i) s.step(id);  // warm-up: the pool region settles
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < steps; ++i) s.step(id);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / steps;
}

template <void (*Build)(Scene&)>
void BM_Partition(benchmark::State& state, int bodies, int constraints, int rows) {
  Scene scene(bodies, constraints, rows);
  Build(scene);
  const uint32_t id = static_cast<uint32_t>(state.range(0));
  for (int i = 0; i < 5; ++i) scene.step(id);
  for (auto _ : state) {
    scene.step(id);
    benchmark::DoNotOptimize(scene.c->lambda[0]);
  }
}

void BM_StackOfTenBoxes(benchmark::State& state) { BM_Partition<buildStack>(state, 10, 40, 120); }
void BM_BallJointChain(benchmark::State& state) { BM_Partition<buildChain<>>(state, 50, 50, 150); }
BENCHMARK(BM_StackOfTenBoxes)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_BallJointChain)->Arg(0)->Arg(1)->Arg(2);

// The three solvers on one scene within one run: the times of the iterative and hybrid solvers
// over the direct solver's.
template <void (*Build)(Scene&)>
void BM_SolverRatios(benchmark::State& state, int bodies, int constraints, int rows) {
  Scene scene(bodies, constraints, rows);
  Build(scene);
  double seconds[3] = {1e30, 1e30, 1e30};
  for (auto _ : state) {
    // The best of five interleaved runs: the machine may be shared.
    for (int run = 0; run < 5; ++run)
      for (uint32_t id = 0; id < 3; ++id) seconds[id] = std::min(seconds[id], secondsPerStep(scene, id, 100));
  }
  state.counters["direct_us"] = seconds[0] * 1e6;
  state.counters["iterative_over_direct"] = seconds[1] / seconds[0];
  state.counters["hybrid_over_direct"] = seconds[2] / seconds[0];
}

void BM_StackSolverRatios(benchmark::State& state) { BM_SolverRatios<buildStack>(state, 10, 40, 120); }
void BM_ChainSolverRatios(benchmark::State& state) { BM_SolverRatios<buildChain<>>(state, 50, 50, 150); }
void BM_Chain30SolverRatios(benchmark::State& state) { BM_SolverRatios<buildChain<30>>(state, 30, 30, 90); }
BENCHMARK(BM_StackSolverRatios)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainSolverRatios)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chain30SolverRatios)->Iterations(1)->Unit(benchmark::kMillisecond);

// The scalar body operations of one step over 1,000 bodies: list forms against a per-body loop.
struct Bodies {
  std::vector<ZandsBody> bodies;
  std::vector<ZandsBody*> pointers;
  Bodies() : bodies(1000), pointers(1000) {
    for (int i = 0; i < 1000; ++i) {
      ZandsBody* b = &bodies[i];
      ZandsBodyInit(b);
      const double tensor[9] = {1.0 + 0.001 * i, 0.1, 0, 0.1, 2.0, 0, 0, 0, 3.0};
      ZandsBodySetInertiaTensor(b, tensor);
      b->velocity[4] = 0.1;
      b->velocity[0] = 1.0;
      pointers[i] = b;
    }
  }
};

void BM_BodyListOperations(benchmark::State& state) {
  Bodies s;
  ZandsBody** b = s.pointers.data();
  const double h = 1.0 / 60.0;
  for (auto _ : state) {
    ZandsBodiesUpdateWorldInertia(b, 1000, 1);
    ZandsBodiesComputeMomentum(b, 1000, 1);
    ZandsBodiesComputeStabilizedInverseMass(b, 1000, h, 1);
    ZandsBodiesAddGyroscopicTorque(b, 1000);
    ZandsBodiesComputeAcceleration(b, 1000, 1);
    ZandsBodiesComputeVelocityAndOrientation(b, 1000, h, 1);
    benchmark::ClobberMemory();
  }
}

void BM_BodyPerBodyLoop(benchmark::State& state) {
  Bodies s;
  const double h = 1.0 / 60.0;
  for (auto _ : state) {
    for (ZandsBody* b : s.pointers) {
      ZandsBodyUpdateWorldInertia(b);
      ZandsBodyComputeMomentum(b);
      ZandsBodyComputeStabilizedInverseMass(b, h);
      ZandsBodyAddGyroscopicTorque(b);
      ZandsBodyComputeAcceleration(b);
      ZandsBodyIntegrate(b, h);
    }
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_BodyListOperations);
BENCHMARK(BM_BodyPerBodyLoop);

}  // namespace
