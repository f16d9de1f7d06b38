// Schur-complement coupling on hand-built partitions, checked against the direct solve of the
// same rows merged into one partition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "LCPMatrix.h"
#include "PointForceCoupling.h"
#include "SchurComplementCoupling.h"
#include "ZanMemoryPool.h"
#include "ZandcRowView.h"
#include "ZandsBodyDynamics.h"
#include "ZandsConstraintFrames.h"
#include "ZandsConstraints.h"
#include "ZandsSolverSet.h"
#include "ZandsBoxResidual.h"
#include "lcp_cycle_detect.h"

namespace {

constexpr double kTimeStep = 1.0 / 60.0;
constexpr double kNone = 1.7976931348623157e308;
constexpr int32_t kUncoupled = 2147483647;

struct Row {
  double j[2][6];
  double lower = -kNone, upper = kNone;
  double velocityTerm = 0.0;
  uint32_t refIndex = 0xFFFFFFFFu;  // a friction row's distance back to its normal row
  double coefficient = 0.0;
};

struct Constraint {
  std::vector<int> bodies;
  std::vector<Row> rows;
  int32_t type = 1;
};

struct Part {
  std::vector<int> bodies;
  std::vector<Constraint> constraints;
  int32_t group = kUncoupled;
};

void cross(const double a[3], const double b[3], double* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Three rows holding the anchor of body a (lever ra) on that of body b (lever rb), or on the world
// when b < 0.
Constraint ballJoint(int a, const double ra[3], int b = -1, const double rb[3] = nullptr) {
  Constraint c;
  c.bodies.push_back(a);
  if (b >= 0) c.bodies.push_back(b);
  for (int axis = 0; axis < 3; ++axis) {
    Row r{};
    const double e[3] = {axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0, axis == 2 ? 1.0 : 0.0};
    std::copy(e, e + 3, r.j[0]);
    cross(ra, e, r.j[0] + 3);
    if (b >= 0) {
      double m[3];
      cross(rb, e, m);
      for (int k = 0; k < 3; ++k) r.j[1][k] = -e[k], r.j[1][3 + k] = -m[k];
    }
    c.rows.push_back(r);
  }
  return c;
}

// One row on one body along `direction`, with bounds and a velocity target.
Constraint boundedRow(int body, const double direction[6], double lower, double upper, double velocityTerm) {
  Constraint c;
  c.bodies.push_back(body);
  Row r{};
  std::copy(direction, direction + 6, r.j[0]);
  r.lower = lower;
  r.upper = upper;
  r.velocityTerm = velocityTerm;
  c.rows.push_back(r);
  return c;
}

// A contact of `body` with the ground below it: the normal row, then two friction rows.
Constraint contact(int body, double mu) {
  Constraint c;
  c.type = 5;
  c.bodies.push_back(body);
  for (int k = 0; k < 3; ++k) {
    Row r{};
    r.j[0][k == 0 ? 1 : (k == 1 ? 0 : 2)] = 1.0;
    r.j[0][3] = k == 1 ? 0.0 : 0.1;  // the contact point is off the centre
    r.lower = k == 0 ? 0.0 : 0.0;
    r.upper = k == 0 ? kNone : 0.0;
    if (k > 0) r.refIndex = static_cast<uint32_t>(k), r.coefficient = mu;
    c.rows.push_back(r);
  }
  return c;
}

// A chain of `count` bodies from `first` on, hung from the world.
Part chain(int first, int count, int32_t group) {
  Part p;
  p.group = group;
  const double ground[3] = {-0.5, 0.2, 0.0}, ra[3] = {0.5, 0.1, 0.0}, rb[3] = {-0.5, 0.1, 0.05};
  for (int i = 0; i < count; ++i) p.bodies.push_back(first + i);
  p.constraints.push_back(ballJoint(first, ground));
  for (int i = 0; i + 1 < count; ++i) p.constraints.push_back(ballJoint(first + i, ra, first + i + 1, rb));
  return p;
}

Part joint(int a, int b, int32_t group) {
  const double ra[3] = {0.3, 0.0, 0.5}, rb[3] = {0.3, 0.1, -0.5};
  Part p;
  p.group = group;
  p.bodies = {a, b};
  p.constraints.push_back(ballJoint(a, ra, b, rb));
  return p;
}

// Partitions on shared bodies, set up and built the way the world's pre-processing does.
class Scene {
 public:
  Scene(ZandsConstraintFrames* coupling, int bodyCount, std::vector<Part> primaries, std::vector<Part> secondaries)
      : coupling(coupling), bodies_(static_cast<size_t>(bodyCount)) {
    secondaryCount_ = static_cast<int32_t>(secondaries.size());
    parts_ = std::move(primaries);
    for (Part& p : secondaries) parts_.push_back(std::move(p));
    for (const Part& p : parts_) {
      starts_.push_back(static_cast<int32_t>(pointers_.size()));
      bodyCounts_.push_back(static_cast<int32_t>(p.bodies.size()));
      constraintCounts_.push_back(static_cast<int32_t>(p.constraints.size()));
      groups_.push_back(p.group);
      int32_t rows = 0;
      for (const Constraint& c : p.constraints) rows += static_cast<int32_t>(c.rows.size());
      maxRows_.push_back(rows);
      for (int b : p.bodies) pointers_.push_back(&bodies_[static_cast<size_t>(b)]);
    }
    ignore_.assign(parts_.size(), 0);
    budgets.assign(parts_.size(), 5);
    tables_.resize(parts_.size());
    entries_.resize(parts_.size());
    for (size_t p = 0; p < parts_.size(); ++p) {
      for (size_t k = 0; k < parts_[p].bodies.size(); ++k)
        entries_[p].push_back({pointers_[static_cast<size_t>(starts_[p]) + k], static_cast<int32_t>(k)});
      std::sort(entries_[p].begin(), entries_[p].end(),
                [](const ZandsBodyTableEntry& a, const ZandsBodyTableEntry& b) { return a.body < b.body; });
      tables_[p] = {static_cast<int32_t>(entries_[p].size()), entries_[p].data()};
      for (const Constraint& c : parts_[p].constraints) {
        jacobians_.emplace_back();
        for (size_t k = 0; k < c.bodies.size(); ++k)
          for (const Row& r : c.rows) jacobians_.back().insert(jacobians_.back().end(), r.j[k], r.j[k] + 6);
      }
    }
  }
  ~Scene() { ZandsConstraintFramesDelete(coupling); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Bodies moving and spinning under gravity and a side force.
  void resetBodies() {
    for (size_t i = 0; i < bodies_.size(); ++i) {
      ZandsBody* b = &bodies_[i];
      const double m = 1.0 + 0.25 * static_cast<double>(i % 5);
      ZandsBodyInit(b);
      b->mass = m;
      b->inverseMass = 1.0 / m;
      const double d = 0.5 + 0.1 * static_cast<double>(i % 7);
      const double tensor[9] = {d, 0, 0, 0, 1.2 * d, 0, 0, 0, 0.8 * d};
      ZandsBodySetInertiaTensor(b, tensor);
      b->externalForce[1] = -9.81 * m;
      b->externalForce[0] = 0.5 * static_cast<double>(i % 3) - 0.5;
      b->velocity[0] = 0.1 * static_cast<double>(i % 4);
      b->velocity[2] = 0.05;
      b->velocity[4] = 0.7;
      b->velocity[5] = -0.3 * static_cast<double>(i % 3);
      b->velocity[6] = 0.4;
    }
  }

  void setup() {
    coupling->setupFrames(0, static_cast<int32_t>(parts_.size()), constraintCounts_.data(), bodyCounts_.data(),
                          maxRows_.data(), pointers_.data(), starts_.data(), nullptr, secondaryCount_, ignore_.data(),
                          false, groups_.data());
  }

  void build() {
    size_t jacobian = 0;
    for (size_t p = 0; p < parts_.size(); ++p) {
      StepperData* frame = coupling->activeFrames[p];
      frame->parameters.timeStep = kTimeStep;
      frame->parameters.lcp.constraintSolver = solverId;
      frame->iterationBudget = budgets[p];
      ZandsConstraints* c = frame->constraints;
      ZandsConstraintsClear(c, maxRows_[p], constraintCounts_[p], bodyCounts_[p]);
      c->bodyTable = &tables_[p];
      for (const Constraint& k : parts_[p].constraints) {
        const int32_t first = c->rowCount;
        const int32_t n = static_cast<int32_t>(k.rows.size());
        for (int32_t r = 0; r < n; ++r) {
          const Row& row = k.rows[static_cast<size_t>(r)];
          c->lower[first + r] = row.lower;
          c->upper[first + r] = row.upper;
          c->velocityTerm[first + r] = row.velocityTerm;
          c->epsilon[first + r] = 1e-9;
          c->scaledBoxRefIndex[first + r] = row.refIndex;
          c->coefficient[first + r] = row.coefficient;
          if (row.refIndex != 0xFFFFFFFFu) ++c->scaledBoxRowCount;
        }
        double* slots[6] = {};
        ZandsBody* on[6] = {};
        for (size_t b = 0; b < k.bodies.size(); ++b) {
          slots[b] = jacobians_[jacobian].data() + 6 * n * static_cast<int32_t>(b);
          on[b] = &bodies_[static_cast<size_t>(k.bodies[b])];
        }
        ++jacobian;
        ZandcRowView view{};
        view.jacobian = slots;
        ZandsConstraintsAddConstraintRows(c, &view, on, static_cast<int32_t>(k.bodies.size()), n, k.type);
      }
      c->bodyTable = nullptr;
    }
  }

  void step(bool threaded) {
    resetBodies();
    setup();
    build();
    coupling->work(threaded);
  }

  // Every partition's row values in partition order.
  std::vector<double> lambdas() const {
    std::vector<double> out;
    for (size_t p = 0; p < parts_.size(); ++p) {
      const ZandsConstraints* c = coupling->activeFrames[p]->constraints;
      out.insert(out.end(), c->lambda, c->lambda + c->rowCount);
    }
    return out;
  }
  std::vector<double> accelerations() const {
    std::vector<double> out;
    for (const ZandsBody& b : bodies_) out.insert(out.end(), b.acceleration, b.acceleration + 8);
    return out;
  }
  StepperData* frame(size_t p) const { return coupling->activeFrames[p]; }
  ZandsBody& body(size_t i) { return bodies_[i]; }
  const std::vector<Part>& parts() const { return parts_; }

  ZandsConstraintFrames* coupling;
  std::vector<int32_t> budgets;
  uint32_t solverId = 0;

 private:
  std::vector<Part> parts_;
  int32_t secondaryCount_ = 0;
  std::vector<ZandsBody> bodies_;
  std::vector<ZandsBody*> pointers_;
  std::vector<int32_t> starts_, bodyCounts_, constraintCounts_, maxRows_, groups_;
  std::vector<uint8_t> ignore_;
  std::vector<ZandsBodyTable> tables_;
  std::vector<std::vector<ZandsBodyTableEntry>> entries_;
  std::vector<std::vector<double>> jacobians_;
};

SchurComplementCouplingStd* schur(Scene& scene) { return static_cast<SchurComplementCouplingStd*>(scene.coupling); }

// All partitions of the scene merged into one, solved once by the direct solver.
std::unique_ptr<Scene> merged(int bodyCount, const std::vector<Part>& primaries, const std::vector<Part>& secondaries) {
  Part all;
  for (int b = 0; b < bodyCount; ++b) all.bodies.push_back(b);
  for (const Part& p : primaries)
    all.constraints.insert(all.constraints.end(), p.constraints.begin(), p.constraints.end());
  for (const Part& p : secondaries)
    all.constraints.insert(all.constraints.end(), p.constraints.begin(), p.constraints.end());
  auto scene = std::make_unique<Scene>(ZandsConstraintFramesCreate(&ZanMemoryAPI, 0), bodyCount,
                                       std::vector<Part>{all}, std::vector<Part>{});
  scene->budgets = {1};
  scene->step(false);
  return scene;
}

void expectNear(const std::vector<double>& a, const std::vector<double>& b, double tolerance) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "entry " << i;
}

struct Chains {
  std::vector<Part> primaries{chain(0, 3, 0), chain(3, 3, 0)};
  std::vector<Part> secondaries{joint(2, 5, 0)};
};

TEST(SchurCoupling, FactoryMakesTheDirectSchurCoupling) {
  ZandsConstraintFrames* coupling = ZandsConstraintFramesCreate(&ZanMemoryAPI, 1);
  ASSERT_NE(dynamic_cast<SchurComplementCouplingStd*>(coupling), nullptr);
  EXPECT_EQ(coupling->multithreaded, 1);
  EXPECT_EQ(coupling->primaryCount, 0u);
  coupling->work(true);  // nothing to solve
  EXPECT_EQ(coupling->couplingIterationCount, 0u);
  ZandsConstraintFramesDelete(coupling);
}

// Two 3-body chains joined by one ball joint in a secondary: the same row values and body
// accelerations as the merged direct solve, whichever solver the group chose and threaded or not.
TEST(SchurCoupling, JoinedChainsMatchTheMergedDirectSolve) {
  Chains s;
  std::unique_ptr<Scene> reference = merged(6, s.primaries, s.secondaries);
  const std::vector<double> lambda = reference->lambdas();
  const std::vector<double> acceleration = reference->accelerations();
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "serial");
    Scene scene(ZandsConstraintFramesCreate(&ZanMemoryAPI, 1), 6, s.primaries, s.secondaries);
    scene.step(threaded);
    expectNear(scene.lambdas(), lambda, 1e-8);
    expectNear(scene.accelerations(), acceleration, 1e-8);
    EXPECT_EQ(scene.coupling->converged, 1);
    EXPECT_EQ(scene.coupling->cycled, 0);
    EXPECT_LE(scene.coupling->couplingIterationCount, 2u);
    EXPECT_GE(scene.coupling->couplingIterationCount, 1u);
    for (size_t p = 0; p < 3; ++p) {
      StepperData* f = scene.frame(p);
      EXPECT_EQ(f->solverSet->stepper.solver, f->solverSet->solvers[0]);
      EXPECT_EQ(f->constraints->statistics->converged, 1);
      EXPECT_EQ(f->iterationBudget, 5);
    }
  }
}

// Partitions on another solver keep it: the group is coupled by the forces on the shared bodies
// within its budget of passes, and with passes enough it comes near the merged direct solve. Five
// passes leave its forces still moving: the coupling says it did not converge.
TEST(SchurCoupling, JoinedChainsOffTheDirectSolverKeepTheirSolvers) {
  Chains s;
  std::unique_ptr<Scene> reference = merged(6, s.primaries, s.secondaries);
  const std::vector<double> lambda = reference->lambdas();
  double largest = 0.0;
  for (double x : lambda) largest = std::max(largest, std::fabs(x));
  for (const bool threaded : {false, true}) {
    for (const uint32_t solver : {1u, 2u}) {
      SCOPED_TRACE(std::string(threaded ? "threaded" : "serial") + ", solver " + std::to_string(solver));
      Scene scene(ZandsConstraintFramesCreate(&ZanMemoryAPI, 1), 6, s.primaries, s.secondaries);
      scene.solverId = solver;
      scene.step(threaded);
      EXPECT_EQ(scene.coupling->couplingIterationCount, 5u);
      EXPECT_EQ(scene.coupling->converged, 0);
      EXPECT_EQ(scene.coupling->cycled, 0);
      for (size_t p = 0; p < 3; ++p) {
        StepperData* f = scene.frame(p);
        EXPECT_EQ(f->solverSet->stepper.solver, f->solverSet->solvers[solver]);
        EXPECT_EQ(f->iterationBudget, 5);
        EXPECT_EQ(f->solvesDone, static_cast<int32_t>(scene.coupling->couplingIterationCount));
      }
    }
  }
  // With passes enough the group settles near the merged answer.
  Scene scene(ZandsConstraintFramesCreate(&ZanMemoryAPI, 1), 6, s.primaries, s.secondaries);
  scene.solverId = 2;
  scene.budgets.assign(3, 50);
  scene.step(false);
  EXPECT_LT(scene.coupling->couplingIterationCount, 50u);  // settled before the budget ran out
  EXPECT_EQ(scene.coupling->converged, 1);
  expectNear(scene.lambdas(), lambda, 0.05 * largest);
}

// A spinning body in its own partition and in three secondaries (joints to three other bodies)
// is turned by omega x L once, as when it is alone, under both couplings, threaded or not.
TEST(CouplingGyroscopicTorque, ASharedBodyGetsItOnceUnderBothCouplings) {
  auto spin = [](Scene& scene) {
    scene.resetBodies();
    ZandsBody& b = scene.body(0);
    const double tensor[9] = {0.4, 0.05, 0, 0.05, 0.9, -0.1, 0, -0.1, 1.6};
    ZandsBodySetInertiaTensor(&b, tensor);
    b.velocity[4] = 3.0, b.velocity[5] = -2.0, b.velocity[6] = 5.0;
    b.externalForce[4] = 0.25;
    scene.setup();
    scene.build();
  };
  auto gyroscopic = [](const ZandsBody& b, double out[3]) { cross(b.momentum + 4, b.velocity + 4, out); };

  Scene alone(ZandsConstraintFramesCreate(&ZanMemoryAPI, 0), 1, {chain(0, 1, kUncoupled)}, {});
  spin(alone);
  alone.coupling->work(false);
  double once[3];
  gyroscopic(alone.body(0), once);
  ASSERT_GT(std::fabs(once[0]) + std::fabs(once[1]) + std::fabs(once[2]), 1.0);
  EXPECT_DOUBLE_EQ(alone.body(0).externalForce[4], 0.25 + once[0]);
  EXPECT_DOUBLE_EQ(alone.body(0).externalForce[5], once[1]);
  EXPECT_DOUBLE_EQ(alone.body(0).externalForce[6], once[2]);

  Scene jointAlone(ZandsConstraintFramesCreate(&ZanMemoryAPI, 0), 2, {joint(0, 1, kUncoupled)}, {});
  spin(jointAlone);
  jointAlone.coupling->work(false);
  const ZandsConstraints* single = jointAlone.frame(0)->constraints;

  for (const int32_t method : {0, 1}) {
    for (const bool threaded : {false, true}) {
      SCOPED_TRACE(std::string(method ? "schur" : "point force") + (threaded ? ", threaded" : ", serial"));
      KyTest::LogCapture log;  // the Schur coupling reports the group's extra secondaries
      Scene scene(ZandsConstraintFramesCreate(&ZanMemoryAPI, method), 4,
                  {chain(0, 1, 0), chain(1, 1, 0), chain(2, 1, 0), chain(3, 1, 0)},
                  {joint(0, 1, 0), joint(0, 2, 0), joint(0, 3, 0)});
      spin(scene);
      scene.coupling->work(threaded);
      const ZandsBody& b = scene.body(0);
      EXPECT_DOUBLE_EQ(b.externalForce[4], alone.body(0).externalForce[4]);
      EXPECT_DOUBLE_EQ(b.externalForce[5], alone.body(0).externalForce[5]);
      EXPECT_DOUBLE_EQ(b.externalForce[6], alone.body(0).externalForce[6]);
      // The first joint's right-hand side is built on that torque too: the same as with the joint
      // alone in a partition.
      const ZandsConstraints* joined = scene.frame(4)->constraints;
      ASSERT_EQ(joined->rowCount, 3);
      for (int r = 0; r < 3; ++r) EXPECT_NEAR(joined->rhs[r], single->rhs[r], 1e-9 * std::fabs(single->rhs[r])) << r;
      // The other bodies, each in two partitions, hold their own torque once too.
      for (size_t i = 1; i < 4; ++i) {
        double own[3];
        gyroscopic(scene.body(i), own);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(scene.body(i).externalForce[4 + k], own[k], 1e-15) << i;
      }
    }
  }
}

// Primary rows held at nonzero bounds change the active set after the first pass; the passes go
// on until it settles and end at the merged answer. A primary whose only row is bounded adds no
// Schur entry, only its bounded share to the secondary's right-hand side.
TEST(SchurCoupling, BoundedPrimaryRowsSettleOnTheMergedAnswer) {
  const double up[6] = {0, 1, 0, 0, 0, 0}, down[6] = {0, -1, 0, 0, 0, 0};
  Chains chains;
  chains.primaries[0].constraints.push_back(boundedRow(1, up, -0.5, 0.5, 1.0));    // saturates
  chains.primaries[1].constraints.push_back(boundedRow(4, down, 0.0, kNone, -1.0));  // would pull: at zero
  Chains single;
  single.primaries[0] = Part{{0}, {boundedRow(0, up, -0.5, 0.5, 1.0)}, 0};
  single.primaries[1] = chain(1, 3, 0);
  single.secondaries[0] = joint(0, 3, 0);
  struct Case {
    const char* name;
    Chains* scene;
    int bodies;
    std::vector<int> atUpper, atLower;  // merged rows
  };
  const Case cases[] = {{"chains", &chains, 6, {9}, {19}}, {"no free primary row", &single, 4, {0}, {}}};
  for (const Case& k : cases) {
    std::unique_ptr<Scene> reference = merged(k.bodies, k.scene->primaries, k.scene->secondaries);
    const int32_t* states = reference->frame(0)->constraints->indexSet;
    for (int r : k.atUpper) ASSERT_EQ(states[r], 4) << k.name;
    for (int r : k.atLower) ASSERT_EQ(states[r], 2) << k.name;
    for (const bool threaded : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (threaded ? ", threaded" : ", serial"));
      Scene scene(ZandsConstraintFramesCreate(&ZanMemoryAPI, 1), k.bodies, k.scene->primaries, k.scene->secondaries);
      scene.step(threaded);
      expectNear(scene.lambdas(), reference->lambdas(), 1e-8);
      expectNear(scene.accelerations(), reference->accelerations(), 1e-8);
      EXPECT_EQ(scene.coupling->converged, 1);
      EXPECT_GE(scene.coupling->couplingIterationCount, 1u);
      EXPECT_EQ(scene.frame(0)->constraints->indexSet[k.atUpper[0]], 4);
    }
  }
}

// Friction in a coupled primary: its own box scaling is off, the friction bounds follow the
// normal force between the passes, and the friction forces end within them.
TEST(SchurCoupling, FrictionBoundsFollowTheNormalForceBetweenPasses) {
  Chains s;
  s.primaries[0] = Part{{0}, {contact(0, 0.5)}, 0};
  s.primaries[1] = chain(1, 3, 0);
  s.secondaries[0] = joint(0, 3, 0);
  Scene scene(ZandsConstraintFramesCreate(&ZanMemoryAPI, 1), 4, s.primaries, s.secondaries);
  scene.budgets = {2, 2, 2};
  scene.resetBodies();
  for (size_t i = 0; i < 4; ++i) std::fill(scene.body(i).velocity + 4, scene.body(i).velocity + 8, 0.0);
  std::fill(scene.body(0).velocity, scene.body(0).velocity + 8, 0.0);  // resting on the ground
  scene.setup();
  scene.build();
  scene.frame(0)->parameters.lcp.scaleBoxMaxIteration = 3;
  scene.coupling->work(false);
  const ZandsConstraints* c = scene.frame(0)->constraints;
  EXPECT_EQ(scene.frame(0)->iterationBudget, 4);  // 3 friction passes and one more
  EXPECT_EQ(scene.frame(0)->parameters.lcp.scaleBoxFriction, 0);
  EXPECT_EQ(c->scaledBoxPassCount, 0);
  EXPECT_GE(scene.frame(0)->solvesDone, 2);
  ASSERT_GT(c->lambda[0], 1.0);  // the contact carries weight
  for (int r = 1; r < 3; ++r) {
    EXPECT_GT(c->upper[r], 0.0) << r;
    EXPECT_EQ(c->lower[r], -c->upper[r]) << r;
    EXPECT_NEAR(c->upper[r], 0.5 * c->lambda[0], 0.05 * c->upper[r]) << r;
    EXPECT_LE(std::fabs(c->lambda[r]), c->upper[r] * (1.0 + 1e-9)) << r;
  }
}

// Every LCP solve of the frames it is installed in, through the direct solver's function: the
// largest row value, and the largest residual of a solve that reports success.
struct SolveRecord {
  double largest = 0.0;
  double solvedResidual = 0.0;
  int solves = 0;
};
SolveRecord gSolveRecord;

int32_t recordingLcp(ZandsConstraints* record, LCPMatrix* A, double* x, const double* b, const double* lo,
                     const double* hi, int32_t* state, const ZandsLCPSolverParameters* params, ZanMemoryPool* pool,
                     problem_data* work) {
  const int32_t code = cycle_detect_lcp_solver(record, A, x, b, lo, hi, state, params, pool, work);
  const int32_t n = A->size;
  std::vector<double> padded(static_cast<size_t>(A->getPaddedSize()), 0.0), w(padded.size(), 0.0);
  std::copy(x, x + n, padded.begin());
  A->multiply(padded.data(), w.data());
  for (int32_t i = 0; i < n; ++i) {
    w[static_cast<size_t>(i)] = (state[i] & kLcpStateForcedW) ? 0.0 : w[static_cast<size_t>(i)] - b[i];
    gSolveRecord.largest = std::max(gSolveRecord.largest, std::fabs(x[i]));
  }
  if (code == kLcpSolved)
    gSolveRecord.solvedResidual = std::max(gSolveRecord.solvedResidual, ZandsBoxResidual(n, x, lo, hi, w.data()));
  ++gSolveRecord.solves;
  return code;
}

// A box on the ground (friction bounds from its normal force, none at first) pushed along the
// ground by a plate that its rows drive at 0.5 m/s, the push row coupling the two. The plate's
// rows are all free, so in the Schur terms it is as rigid as a kinematic body, and so is the box
// along the push wherever its friction row is taken as free: the force would then be limited by
// the rows' compliance alone. No pass may make forces beyond what the push and the weight need
// (the box to the plate's speed in a step: 30 N; its weight 9.81 N), and a solve that reports
// success has a small residual.
TEST(SchurCoupling, APushedBoxGetsNoForceBeyondThePushInAnyPass) {
  const double kSpeed = 0.5;
  Part box{{0}, {contact(0, 0.5)}, 0};
  Part plate{{1}, {}, 0};
  for (int k = 0; k < 6; ++k) {
    double e[6] = {0, 0, 0, 0, 0, 0};
    e[k] = 1.0;
    plate.constraints.push_back(boundedRow(1, e, -kNone, kNone, k == 0 ? kSpeed : 0.0));
  }
  Constraint push;
  push.bodies = {0, 1};
  Row r{};
  r.j[0][0] = 1.0, r.j[1][0] = -1.0;
  r.lower = 0.0;
  push.rows.push_back(r);
  Part contactPart{{0, 1}, {push}, 0};
  Scene scene(ZandsConstraintFramesCreate(&ZanMemoryAPI, 1), 2, {box, plate}, {contactPart});
  scene.budgets = {4, 4, 4};
  scene.resetBodies();
  for (size_t i = 0; i < 2; ++i) {
    ZandsBody& b = scene.body(i);
    std::fill(b.velocity, b.velocity + 8, 0.0);
    b.externalForce[0] = 0.0;
  }
  scene.body(1).velocity[0] = kSpeed;
  scene.setup();
  scene.build();
  for (size_t p = 0; p < 3; ++p) {
    scene.frame(p)->parameters.lcp.scaleBoxMaxIteration = 3;
    scene.frame(p)->solverSet->lcpFunctions[0] = recordingLcp;
  }
  gSolveRecord = SolveRecord{};
  scene.coupling->work(false);
  EXPECT_GE(scene.frame(0)->solvesDone, 3);  // the friction rows took part in a pass
  EXPECT_GE(gSolveRecord.solves, 6);
  EXPECT_LT(gSolveRecord.largest, 100.0);
  EXPECT_LT(gSolveRecord.solvedResidual, 1e-6);
  const ZandsConstraints* c = scene.frame(0)->constraints;
  EXPECT_GT(c->lambda[0], 5.0);  // the box carries its weight
  EXPECT_GT(scene.frame(2)->constraints->lambda[0], 1.0);  // and is pushed
}

// One budget for a coupled group: the largest of its members' and of the friction passes of the
// members with friction rows; an uncoupled primary gets 1.
TEST(SchurCoupling, CoupledGroupSharesOneBudget) {
  Chains s;
  s.primaries.push_back(chain(6, 2, kUncoupled));
  Scene scene(ZandsConstraintFramesCreate(&ZanMemoryAPI, 1), 8, s.primaries, s.secondaries);
  scene.budgets = {1, 2, 7, 1};  // primaries, then the secondary
  scene.resetBodies();
  scene.setup();
  scene.build();
  // Friction rows in the first chain ask for 3 box-scaling passes.
  scene.frame(0)->constraints->scaledBoxRowCount = 1;
  scene.frame(0)->parameters.lcp.scaleBoxMaxIteration = 9;
  scene.coupling->work(false);
  for (size_t p = 0; p < 4; ++p) EXPECT_EQ(scene.frame(p)->iterationBudget, p == 2 ? 1 : 10) << p;
  EXPECT_EQ(scene.frame(2)->solvesDone, 1);
}

// The matrix statistics of every partition are summed while profiling, and only then.
TEST(SchurCoupling, ProfilingSumsTheMatrixStatistics) {
  Chains s;
  for (const uint8_t profiling : {uint8_t{0}, uint8_t{1}}) {
    Scene scene(ZandsConstraintFramesCreate(&ZanMemoryAPI, 1), 6, s.primaries, s.secondaries);
    scene.coupling->matrixProfiling = profiling;
    scene.step(false);
    EXPECT_EQ(scene.coupling->rowSum, profiling ? 21 : 0);
    if (profiling) {
      EXPECT_GT(scene.coupling->envelopeSum, 0.0);
      EXPECT_EQ(scene.frame(2)->constraints->statistics->statisticsEnabled, 1);
    } else {
      EXPECT_EQ(scene.coupling->envelopeSum, 0.0);
    }
  }
}

TEST(SchurCoupling, WithoutSecondaryEachPrimaryIsSolvedOnceByItsOwnSolver) {
  Scene scene(ZandsConstraintFramesCreate(&ZanMemoryAPI, 1), 6, {chain(0, 3, kUncoupled), chain(3, 3, kUncoupled)},
              {});
  scene.solverId = 1;
  scene.step(false);
  EXPECT_EQ(scene.coupling->converged, 1);
  EXPECT_EQ(scene.coupling->cycled, 0);
  EXPECT_EQ(scene.coupling->couplingIterationCount, 1u);
  for (size_t p = 0; p < 2; ++p) {
    StepperData* f = scene.frame(p);
    EXPECT_EQ(f->constraints->statistics->solveCount, 1);
    EXPECT_EQ(f->iterationBudget, 1);
    EXPECT_EQ(f->solverSet->stepper.solver, f->solverSet->solvers[1]);
  }
}

// A secondary without rows couples nothing: its primaries are solved once, as uncoupled.
TEST(SchurCoupling, SecondaryWithoutRowsLeavesItsPrimariesUncoupled) {
  Chains s;
  s.secondaries[0].constraints.clear();
  Scene scene(ZandsConstraintFramesCreate(&ZanMemoryAPI, 1), 6, s.primaries, s.secondaries);
  scene.step(false);
  EXPECT_EQ(scene.coupling->converged, 1);
  EXPECT_EQ(scene.frame(0)->constraints->statistics->solveCount, 1);
  EXPECT_EQ(scene.frame(1)->constraints->statistics->solveCount, 1);
  EXPECT_EQ(scene.frame(2)->solvesDone, 0);
}

class FixedHashCoupling : public SchurComplementCouplingStd {
 public:
  explicit FixedHashCoupling(uint32_t hash) : SchurComplementCouplingStd(&ZanMemoryAPI), hash_(hash) {}
  uint32_t groupHash(const PartitionData*) const override { return hash_; }

 private:
  uint32_t hash_;
};

// With every group state hashing alike, the second pass meets the first one's hash: a cycle,
// unless the hash is the one that never counts as a repeat.
TEST(SchurCoupling, RepeatedGroupHashIsACycleExceptAllOnes) {
  Chains s;
  const double up[6] = {0, 1, 0, 0, 0, 0};
  s.primaries[0].constraints.push_back(boundedRow(1, up, -0.5, 0.5, 1.0));
  // A secondary row that saturates in the first pass: the group takes a second.
  s.secondaries[0].constraints.push_back(boundedRow(2, up, -0.5, 0.5, 1.0));
  struct Case {
    uint32_t hash;
    bool cycle;
  };
  for (const Case& k : {Case{7u, true}, Case{0xFFFFFFFFu, false}}) {
    SCOPED_TRACE(k.hash);
    KyTest::LogCapture log;
    Scene scene(new FixedHashCoupling(k.hash), 6, s.primaries, s.secondaries);
    scene.step(false);
    const std::vector<std::string> warnings = log.texts(Ky::KY_LOG_WARN);
    if (k.cycle) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0], "SchurComplementCoupling::work: cycle detected in coupling.\n");
      EXPECT_EQ(scene.coupling->cycled, 1);
      EXPECT_EQ(scene.coupling->converged, 0);
      EXPECT_EQ(scene.frame(2)->constraints->statistics->cycled, 1);
      EXPECT_EQ(scene.frame(0)->constraints->statistics->cycled, 1);
      EXPECT_EQ(scene.frame(2)->solvesDone, 1);
    } else {
      EXPECT_TRUE(warnings.empty());
      EXPECT_EQ(scene.coupling->cycled, 0);
      EXPECT_EQ(scene.coupling->converged, 1);
      EXPECT_GE(scene.frame(2)->solvesDone, 2);
    }
  }
}

// Two secondaries in one coupled group: the primaries keep the first, the second is reported.
TEST(SchurCoupling, SecondGroupSecondaryIsReported) {
  KyTest::LogCapture log;
  Scene scene(ZandsConstraintFramesCreate(&ZanMemoryAPI, 1), 6, {chain(0, 3, 4), chain(3, 3, 4)},
              {joint(2, 5, 4), joint(1, 4, 4)});
  scene.step(true);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "SchurComplementCoupling::work: coupled group 4 has more than one secondary partition.\n"));
  const SchurComplementCouplingStd* c = schur(scene);
  ASSERT_EQ(c->secondaryData.size(), 2u);
  EXPECT_EQ(c->secondaryData[0]->links.size(), 0u);  // reset after the step
  for (size_t p = 0; p < 4; ++p) EXPECT_TRUE(std::isfinite(scene.lambdas()[p]));
}

// More than 32 coupled groups: the hash tables past the inline ones behave the same.
TEST(SchurCoupling, ManyGroupsMatchTheMergedSolve) {
  std::vector<Part> primaries, secondaries;
  const int groups = 34;
  for (int g = 0; g < groups; ++g) {
    primaries.push_back(chain(4 * g, 2, g));
    primaries.push_back(chain(4 * g + 2, 2, g));
    secondaries.push_back(joint(4 * g + 1, 4 * g + 3, g));
  }
  std::unique_ptr<Scene> reference = merged(4 * groups, primaries, secondaries);
  Scene scene(ZandsConstraintFramesCreate(&ZanMemoryAPI, 1), 4 * groups, primaries, secondaries);
  scene.step(true);
  EXPECT_EQ(scene.coupling->converged, 1);
  // Merged rows are the primaries' in order, then the secondaries'.
  expectNear(scene.lambdas(), reference->lambdas(), 1e-8);
}

// Once the pools have grown, a step takes every block from them: no heap spill, no call to the
// memory table, no operator new.
TEST(SchurCoupling, WarmStepsUseOnlyThePartitionPools) {
  Chains s;
  const double up[6] = {0, 1, 0, 0, 0, 0};
  s.primaries[0].constraints.push_back(boundedRow(1, up, -0.5, 0.5, 1.0));
  Scene scene(ZandsConstraintFramesCreate(&ZanMemoryAPI, 1), 6, s.primaries, s.secondaries);
  for (int i = 0; i < 3; ++i) scene.step(false);
  scene.resetBodies();
  scene.setup();
  scene.build();
  {
    KyTest::MemoryApiCounter api;
    KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
    scene.coupling->work(false);
    EXPECT_EQ(heap.stop(), 0u);
    EXPECT_EQ(api.allocations() + api.destroys(), 0u);
  }
  for (size_t p = 0; p < 3; ++p) {
    EXPECT_EQ(scene.frame(p)->parameters.lcp.poolOverflow, 0u) << p;
    EXPECT_EQ(scene.frame(p)->parameters.lcp.memoryPool->heapBlockCount(), 0) << p;
  }
  EXPECT_EQ(scene.coupling->converged, 1);
  double total = 0.0;
  for (double t : scene.coupling->phaseTimes) {
    EXPECT_GE(t, 0.0);
    total += t;
  }
  EXPECT_GT(total, 0.0);
}

}  // namespace
