// Particle-particle collision: the simple and generic force models, the split of the grid's
// occupied cells over the pool's units, the pair visits of the gather on one and on four threads,
// a head-on bounce, and the steady state that allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/particles/KyPsCollisionForce.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyParticleSystem;
using Ky::KyPs3dGrid;
using Ky::KyPsGrid;
using SimpleForce = Ky::KyPsCollisionForce<Ky::KyPsSimpleCollisionForceModel>;
using GenericForce = Ky::KyPsCollisionForce<Ky::KyPsGenericCollisionForceModel>;
using Callback = Ky::KyPsGenericCollisionForceModel::CollisionCallback;

// A system of common radius with a cubic grid of `cells` cells of `size` around the origin.
struct Cloud {
  KyParticleSystem ps;
  explicit Cloud(int32_t n, float radius, uint32_t cells = 8, double size = 1.0)
      : ps(n, KyParticleSystem::kLayoutSeparate) {
    ps.setParticleRadius(radius, 0.0f, false);
    ps.build();
    const uint32_t counts[3] = {cells, cells, cells};
    ps.setGrid(new KyPs3dGrid(KyMath::Vector3T<double>(0, 0, 0), counts, size));
  }
  void add(double x, double y, double z, double vx = 0, double vy = 0, double vz = 0) {
    const double p[3] = {x, y, z}, v[3] = {vx, vy, vz};
    ps.addParticle(p, v);
  }
  float* at(int32_t property, int32_t i) { return reinterpret_cast<float*>(ps.getPropertyValueAt(property, i)); }
  float* position(int32_t i) { return at(ps.getParticlePositionIndex(), i); }
  float* velocity(int32_t i) { return at(ps.getVelocityIndex(), i); }
  float* force(int32_t i) { return at(ps.getForceIndex(), i); }
  uint32_t id(int32_t i) { return *reinterpret_cast<uint32_t*>(ps.getPropertyValueAt(ps.getParticleIDIndex(), i)); }
  void clearForces() {
    for (int32_t i = 0; i < ps.getParticleCount(); ++i) std::fill(force(i), force(i) + 3, 0.0f);
  }
};

// Records every visit: ordered pairs (by particle ID), overlaps, and the thread that ran it.
struct Visit {
  int32_t i, j;
  bool both;
  float overlap;
};
class CollisionRecorder : public Callback {
 public:
  Callback* clone() const override { return new CollisionRecorder(); }
  void applyForceUnidirectional(float overlap, float, const float*, int32_t i, int32_t j, float*, float*,
                                double) override {
    visits.push_back({i, j, false, overlap});
    threads.insert(std::this_thread::get_id());
  }
  void applyForceBidirectional(float overlap, float, const float*, int32_t i, int32_t j, float*, float*,
                               double) override {
    visits.push_back({i, j, true, overlap});
    threads.insert(std::this_thread::get_id());
  }
  std::vector<Visit> visits;
  std::set<std::thread::id> threads;
};

// Sets the frame's pool to `threads` for a scope: forces made inside keep that pool.
struct PoolSize {
  int saved;
  explicit PoolSize(int threads) : saved(Ky::KyFrame::instance()->getMaxThreadCount()) {
    Ky::KyFrame::instance()->setMaxThreadCount(threads);
  }
  ~PoolSize() { Ky::KyFrame::instance()->setMaxThreadCount(saved); }
};

template <class Force>
std::vector<CollisionRecorder*> installRecorders(Force& force) {
  std::vector<CollisionRecorder*> out;
  for (uint64_t t = 0; t < force.getForceModelCount(); ++t) {
    out.push_back(new CollisionRecorder());
    force.getForceModel(t)->setCollisionCallback(out.back());
  }
  return out;
}

TEST(PsCollisionModels, OverlapIsTheScaledContactDistanceLessTheDistance) {
  PoolSize pool(1);
  struct Row {
    float radius, envelope, distance, overlap;
  };
  for (const Row& row : {Row{0.5f, 0.0f, 1.0f, 0.0f}, Row{0.1f, 0.5f, 0.25f, 0.05f}, Row{0.1f, 0.0f, 0.25f, -1.0f}}) {
    Cloud c(2, row.radius, 8, 1.0);
    c.add(0.2, 0.5, 0.5);
    c.add(0.2 + row.distance, 0.5, 0.5);
    c.ps.initAddedParticles();
    c.ps.getGrid()->updateCells(true);
    GenericForce force(row.radius);
    force.setPotentialCollisionEnvelopeScale(row.envelope);
    std::vector<CollisionRecorder*> rec = installRecorders(force);
    force.apply(&c.ps);
    if (row.overlap < 0.0f) {
      EXPECT_TRUE(rec[0]->visits.empty()) << "apart: no pair";
      continue;
    }
    ASSERT_EQ(rec[0]->visits.size(), 1u) << row.distance;
    EXPECT_TRUE(rec[0]->visits[0].both);
    EXPECT_NEAR(rec[0]->visits[0].overlap, row.overlap, 1e-6);
  }
}

// One simple model on a two-particle system, for the force law alone.
struct LawScene {
  Cloud c{2, 0.1f};
  Ky::KyPsSimpleCollisionForceModel model;
  LawScene(const float vi[3], const float vj[3]) {
    c.add(0, 0, 0, vi[0], vi[1], vi[2]);
    c.add(0, 0, 0, vj[0], vj[1], vj[2]);
    c.ps.initAddedParticles();
    model.init(&c.ps);
  }
};

TEST(PsCollisionModels, SimpleLawNormalDampingAndFriction) {
  const float delta[3] = {0.15f, 0.0f, 0.0f};  // i to the right of j, overlap 0.05
  // Sliding |t| 0.5 along y, approach 0: F = 0.05 * 1200 = 60, friction 0.5 * 0.2 * 60 = 6.
  {
    const float vi[3] = {0, 0.5f, 0}, vj[3] = {0, 0, 0};
    LawScene s(vi, vj);
    s.model.applyForceBidirectional(0.05f, 0.15f, delta, 0, 1, nullptr, nullptr, 0.01);
    EXPECT_NEAR(s.c.force(0)[0], 60.0f, 1e-3);
    EXPECT_NEAR(s.c.force(0)[1], -6.0f, 1e-4);
    EXPECT_NEAR(s.c.force(1)[0], -60.0f, 1e-3);
    EXPECT_NEAR(s.c.force(1)[1], 6.0f, 1e-4);
  }
  // |t| 2 caps at friction * F; approaching at 1 adds damping 25.
  {
    const float vi[3] = {-1.0f, 2.0f, 0}, vj[3] = {0, 0, 0};
    LawScene s(vi, vj);
    s.model.applyForceUnidirectional(0.05f, 0.15f, delta, 0, 1, nullptr, nullptr, 0.01);
    EXPECT_NEAR(s.c.force(0)[0], 85.0f, 1e-3);
    EXPECT_NEAR(s.c.force(0)[1], -0.2f * 85.0f, 1e-3);
    EXPECT_EQ(s.c.force(1)[0], 0.0f) << "unidirectional writes i only";
  }
  // Head-on (no sliding): the normal force still acts, friction alone is skipped.
  {
    const float vi[3] = {-1.0f, 0, 0}, vj[3] = {1.0f, 0, 0};
    LawScene s(vi, vj);
    s.model.applyForceBidirectional(0.05f, 0.15f, delta, 0, 1, nullptr, nullptr, 0.01);
    EXPECT_NEAR(s.c.force(0)[0], 60.0f + 2.0f * 25.0f, 1e-3);
    EXPECT_NEAR(s.c.force(1)[0], -110.0f, 1e-3);
    EXPECT_EQ(s.c.force(0)[1], 0.0f);
  }
  // Resting overlapped: pushed apart by overlap x stiffness. Coincident: nothing, nothing non-finite.
  {
    const float v0[3] = {0, 0, 0};
    LawScene s(v0, v0);
    s.model.applyForceBidirectional(0.05f, 0.15f, delta, 0, 1, nullptr, nullptr, 0.01);
    EXPECT_NEAR(s.c.force(0)[0], 60.0f, 1e-3);
    LawScene z(v0, v0);
    const float zero[3] = {0, 0, 0};
    z.model.applyForceBidirectional(0.2f, 0.0f, zero, 0, 1, nullptr, nullptr, 0.01);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(z.c.force(0)[k], 0.0f);
      EXPECT_EQ(z.c.force(1)[k], 0.0f);
    }
  }
}

int gCallbacksAlive = 0;
class Counted : public Callback {
 public:
  Counted() { ++gCallbacksAlive; }
  Counted(const Counted&) : Callback() { ++gCallbacksAlive; }
  ~Counted() override { --gCallbacksAlive; }
  Callback* clone() const override { return new Counted(*this); }
};

TEST(PsCollisionModels, GenericCopiesOwnDistinctCallbacks) {
  {
    Ky::KyPsGenericCollisionForceModel a;
    Counted* mine = new Counted();
    a.setCollisionCallback(mine);
    a.setCollisionCallback(mine);  // the current one: kept, not deleted
    a.setCollisionCallback(nullptr);
    EXPECT_EQ(a.getCollisionCallback(), mine);
    Ky::KyPsGenericCollisionForceModel b(a);
    EXPECT_NE(b.getCollisionCallback(), a.getCollisionCallback());
    EXPECT_EQ(gCallbacksAlive, 2);
    Ky::KyPsGenericCollisionForceModel c;
    c = b;
    EXPECT_EQ(gCallbacksAlive, 3);
  }
  EXPECT_EQ(gCallbacksAlive, 0);
}

class PsCollisionLog : public KyTest::LogTest {};

TEST_F(PsCollisionLog, BaseCallbackReportsEachVisitAndNoGridVisitsNothing) {
  PoolSize pool(1);
  Cloud c(2, 0.1f);
  c.add(0.5, 0.5, 0.5);
  c.add(0.6, 0.5, 0.5);
  c.ps.initAddedParticles();
  c.ps.getGrid()->updateCells(true);
  GenericForce force;
  force.apply(&c.ps);
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 1u);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyPsGenericCollisionForceModel::CollisionCallback: no collision callback implementation "
                           "given. Call KyPsGenericCollisionForceModel::setCollisionCallback.\n"));

  log.clear();
  KyParticleSystem bare(2, KyParticleSystem::kLayoutSeparate);
  bare.build();
  const double p[3] = {0, 0, 0};
  bare.addParticle(p, nullptr);
  bare.addParticle(p, nullptr);
  bare.initAddedParticles();
  force.apply(&bare);
  EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG), std::vector<std::string>{"KyPsCollisionForce::apply: particle system has no grid.\n"});
}

TEST(PsCollisionSplit, RunsCloseAtTheTargetAndCarryTheSurplus) {
  struct Row {
    std::vector<int32_t> cells;
    uint64_t units;
    std::vector<uint64_t> firsts, counts;
  };
  const std::vector<Row> rows = {
      {{50, 10, 10, 10, 10, 10}, 3, {0, 1, 3}, {1, 2, 3}},
      {{30, 5, 5, 5, 5, 30}, 2, {0, 3}, {3, 3}},
      {{100, 1, 1, 1}, 4, {0, 1, 2, 3}, {1, 1, 1, 1}},
      {{1, 1, 1, 1, 1, 100}, 3, {0, 4, 5}, {4, 1, 1}},  // runs end early to leave one cell each
  };
  for (const Row& row : rows) {
    int32_t total = 0;
    for (int32_t n : row.cells) total += n;
    std::vector<uint64_t> firsts(row.units), counts(row.units);
    Ky::KyPsSplitCellRuns(
        row.cells.size(), total, row.units, [&](uint64_t k) { return row.cells[k]; }, firsts.data(), counts.data());
    EXPECT_EQ(firsts, row.firsts) << row.cells[0];
    EXPECT_EQ(counts, row.counts) << row.cells[0];
  }
}

TEST(PsCollisionSplit, FewerCellsThanUnitsRunOnceOnTheCaller) {
  PoolSize pool(4);
  Cloud c(3, 0.3f);
  c.add(0.5, 0.5, 0.5);
  c.add(0.9, 0.5, 0.5);
  c.add(1.2, 0.5, 0.5);
  c.ps.initAddedParticles();
  c.ps.getGrid()->updateCells(true);
  ASSERT_EQ(c.ps.getGrid()->getOccupiedCellList().size(), 2u);
  GenericForce force(0.3f);
  ASSERT_EQ(force.getForceModelCount(), 4u);
  std::vector<CollisionRecorder*> rec = installRecorders(force);
  force.apply(&c.ps);
  EXPECT_EQ(rec[0]->visits.size(), 2u) << "0.4 and 0.3 apart touch, 0.7 apart do not";
  for (const Visit& v : rec[0]->visits) EXPECT_TRUE(v.both);
  EXPECT_EQ(rec[0]->threads, std::set<std::thread::id>{std::this_thread::get_id()});
  for (int t = 1; t < 4; ++t) EXPECT_TRUE(rec[t]->visits.empty());
}

// A random cloud of 5,000 particles with four and with seven units: every pair in contact reaches
// exactly one model per ordered pair (the one of the run holding its first particle), and the
// forces match a single-threaded pass.
TEST(PsCollisionThreads, EveryOrderedContactReachesOneModelAndForcesMatchOneThread) {
  const int n = 5000;
  const float radius = 0.05f;
  Cloud c(n, radius, 20, 0.1);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-0.95, 0.95);
  std::uniform_real_distribution<double> vel(-1.0, 1.0);
  for (int i = 0; i < n; ++i) c.add(u(rng), u(rng), u(rng), vel(rng), vel(rng), vel(rng));
  c.ps.initAddedParticles();
  c.ps.getGrid()->updateCells(true);

  // Brute force: ordered pairs in contact.
  std::set<std::pair<int32_t, int32_t>> expected;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      if (i == j) continue;
      const float* a = c.position(i);
      const float* b = c.position(j);
      const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
      if ((d[1] * d[1] + d[0] * d[0]) + d[2] * d[2] <= 4.0 * radius * radius) expected.emplace(i, j);
    }
  ASSERT_GT(expected.size(), 1000u);

  // Seven units split the particles unevenly, as a pool on seven cores does.
  for (uint32_t units : {4u, 7u}) {
    PoolSize pool(units);
    GenericForce generic(radius);
    std::vector<CollisionRecorder*> rec = installRecorders(generic);
    generic.apply(&c.ps);
    std::multiset<std::pair<int32_t, int32_t>> seen;
    for (uint64_t t = 0; t < rec.size(); ++t) {
      const auto* unit = generic.getWorkUnit(t);
      const KyPsGrid::CellList& cells = c.ps.getGrid()->getOccupiedCellList();
      const int32_t first = cells[unit->firstCell]->firstParticle;
      const int32_t end = cells[unit->firstCell + unit->cellCount - 1]->endParticle();
      for (const Visit& v : rec[t]->visits) {
        EXPECT_TRUE(v.i >= first && v.i < end) << "a unit writes only its own particles";
        seen.emplace(v.i, v.j);
        if (v.both) {
          EXPECT_TRUE(v.j >= first && v.j < end);
          seen.emplace(v.j, v.i);
        }
      }
    }
    EXPECT_EQ(seen.size(), expected.size());
    const std::set<std::pair<int32_t, int32_t>> distinct(seen.begin(), seen.end());
    EXPECT_EQ(distinct, expected) << units << " units";

    SimpleForce split(radius);
    c.clearForces();
    split.apply(&c.ps);
    std::vector<float> fs;
    for (int32_t i = 0; i < n; ++i) fs.insert(fs.end(), c.force(i), c.force(i) + 3);
    PoolSize single(1);
    SimpleForce one(radius);
    ASSERT_EQ(one.getForceModelCount(), 1u);
    c.clearForces();
    one.apply(&c.ps);
    for (int32_t i = 0; i < n; ++i) {
      const float* f = c.force(i);
      const float scale = std::max(1.0f, std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]));
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(fs[3 * i + k], f[k], 1e-5f * scale)
              << units << " units, particle " << i;
    }

  }
}

// Two particles of radius 0.1 and mass 1 meeting head-on at 1 m/s each, semi-implicit Euler at
// h = 0.01: they bounce apart with zero total momentum and no speed gained.
TEST(PsCollisionPhysics, HeadOnPairBouncesApart) {
  PoolSize pool(1);
  Ky::KyFrame::instance()->setTimeStep(0.01);
  Cloud c(2, 0.1f);
  c.add(-0.3, 0.5, 0.5, 1, 0, 0);
  c.add(0.3, 0.5, 0.5, -1, 0, 0);
  c.ps.initAddedParticles();
  SimpleForce force(0.1f);
  const float h = 0.01f;
  for (int step = 0; step < 100; ++step) {
    c.ps.getGrid()->updateCells(true);
    c.clearForces();
    force.apply(&c.ps);
    for (int32_t i = 0; i < 2; ++i)
      for (int k = 0; k < 3; ++k) {
        c.velocity(i)[k] += c.force(i)[k] * h;
        c.position(i)[k] += c.velocity(i)[k] * h;
      }
  }
  const int32_t left = c.position(0)[0] < c.position(1)[0] ? 0 : 1;
  const int32_t right = 1 - left;
  EXPECT_LT(c.velocity(left)[0], 0.0f) << "bounced";
  EXPECT_GT(c.velocity(right)[0], 0.0f);
  EXPECT_NEAR(c.velocity(0)[0] + c.velocity(1)[0], 0.0, 1e-6);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_LE(std::fabs(c.velocity(i)[0]), 1.0f);
    EXPECT_EQ(c.velocity(i)[1], 0.0f);
  }
}

// A grain moving at 1 m/s along x among six resting neighbours, each overlapping it by 1 cm,
// at 1/60 s with 1 kg grains: its springs cancel, and its contacts would together damp
// 6 x 25 = 150 N s/m, which would throw it back at 1.5 m/s within the step. Its damping share is
// bounded to mass / (2 h): 10 N instead of 50. Each of its pairs takes that scale (0.2) on both
// sides, so a neighbour is pulled along by 5 N, the opposite of its share of the 10 N, and the
// contacts keep the momentum. Friction is off: the normal law alone.
TEST(PsCollisionPhysics, ACrowdedGrainIsDampedNoMoreThanOneStepUndoes) {
  PoolSize pool(1);
  Ky::KyFrame::instance()->setTimeStep(1.0 / 60.0);
  Cloud c(7, 0.05f, 8, 0.2);
  c.add(0.3, 0.3, 0.3, 1, 0, 0);
  const double d = 0.09;
  const double offsets[6][3] = {{d, 0, 0}, {-d, 0, 0}, {0, d, 0}, {0, -d, 0}, {0, 0, d}, {0, 0, -d}};
  for (const auto& o : offsets) c.add(0.3 + o[0], 0.3 + o[1], 0.3 + o[2]);
  c.ps.initAddedParticles();
  c.ps.getGrid()->updateCells(true);
  SimpleForce force(0.05f);
  force.getForceModel(0)->friction = 0.0f;
  force.apply(&c.ps);
  // Sorted by the grid: find each grain again by its position.
  for (int32_t i = 0; i < 7; ++i) {
    const float* p = c.position(i);
    const float* f = c.force(i);
    const double dx = p[0] - 0.3, dy = p[1] - 0.3, dz = p[2] - 0.3;
    if (std::fabs(dx) + std::fabs(dy) + std::fabs(dz) < 1e-6) {
      EXPECT_NEAR(f[0], -0.5 * 60.0 * 50.0 / 150.0, 1e-3) << "bounded: mass / (2 h) of the share";
      EXPECT_NEAR(f[1], 0.0, 1e-3);
      EXPECT_NEAR(f[2], 0.0, 1e-3);
    } else if (std::fabs(dx) > 0.05) {
      // The spring (1200 x 0.01) pushes it away; the damper pulls it along at 0.2 x 25 N.
      EXPECT_NEAR(f[0], (dx > 0 ? 12.0 : -12.0) + 0.2 * 25.0, 1e-3) << dx;
    }
  }
}

class Thrower : public Callback {
 public:
  Callback* clone() const override { return new Thrower(); }
  void applyForceUnidirectional(float, float, const float*, int32_t, int32_t, float*, float*, double) override {
    throw std::runtime_error("pair");
  }
  void applyForceBidirectional(float, float, const float*, int32_t, int32_t, float*, float*, double) override {
    throw std::runtime_error("pair");
  }
};

// The force makes the frame when there is none, keeps its pool when the frame replaces it, and
// lets an exception of a unit reach the caller of apply.
TEST(PsCollisionPool, OwnPoolSurvivesTheFramesNewPoolAndUnitsReportExceptions) {
  Ky::KyFrame::release();
  GenericForce force(0.3f);
  ASSERT_NE(Ky::KyFrame::currentInstance(), nullptr);
  {
    PoolSize four(4);
    GenericForce threaded(0.3f);
    Ky::KyFrame::instance()->setMaxThreadCount(2);  // the frame's old pool goes; the force keeps it
    Cloud c(8, 0.3f);
    for (int i = 0; i < 8; ++i) c.add(-3.5 + i, 0.5, 0.5);
    c.add(0, 0, 0);
    c.ps.initAddedParticles();
    c.ps.getGrid()->updateCells(true);
    ASSERT_EQ(threaded.getForceModelCount(), 4u);
    std::vector<CollisionRecorder*> rec = installRecorders(threaded);
    threaded.apply(&c.ps);
    for (uint64_t t = 0; t < 4; ++t) EXPECT_GE(threaded.getWorkUnit(t)->cellCount, 1u);
    for (uint64_t t = 0; t < 4; ++t) threaded.getForceModel(t)->setCollisionCallback(new Thrower());
    c.position(0)[0] = c.position(1)[0] - 0.1f;  // a pair in contact
    c.ps.getGrid()->updateCells(true);
    EXPECT_THROW(threaded.apply(&c.ps), std::runtime_error);
  }
}

// After the first step the grid update and the collision force allocate nothing.
TEST(PsCollisionSteadyState, UpdateAndApplyAllocateNothing) {
  PoolSize pool(4);
  const int n = 4000;
  Cloud c(n, 0.05f, 20, 0.1);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-0.9, 0.9);
  for (int i = 0; i < n; ++i) c.add(u(rng), u(rng), u(rng));
  c.ps.initAddedParticles();
  SimpleForce force(0.05f);
  auto step = [&] {
    for (int i = 0; i < n; ++i) c.position(i)[0] += 0.001f;
    c.ps.getGrid()->updateCells(true);
    force.apply(&c.ps);
  };
  step();
  step();
  const KyTest::AllocationCalls calls = KyTest::steadyAllocationCalls([&] {
    for (int s = 0; s < 5; ++s) step();
  });
  EXPECT_EQ(calls.memory, 0u);
  EXPECT_EQ(calls.heap, 0u);
}

}  // namespace
