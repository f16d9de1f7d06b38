// The world between steps: islands that split and merge as records and bodies come and go, wakes
// that spread through sleeping islands, body time-step limits; serial and threaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "test_step_fixture.h"

namespace WorldAudit {

using StepTest::kH;

class Islands : public StepTest::StepWorld, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    StepWorld::SetUp();
    world->coupling->multithreaded = GetParam() ? 1 : 0;
  }

  // The body sets of the primary partitions, each sorted, the sets sorted: independent of order.
  std::vector<std::vector<ZandBody*>> islands() const {
    std::vector<std::vector<ZandBody*>> sets;
    for (int32_t p = 0; p < partitions(); ++p) {
      if (out().secondary[p]) continue;
      std::vector<ZandBody*> s = bodiesOf(p);
      std::sort(s.begin(), s.end());
      sets.push_back(s);
    }
    std::sort(sets.begin(), sets.end());
    return sets;
  }
  static std::vector<std::vector<ZandBody*>> sets(std::vector<std::vector<ZandBody*>> s) {
    for (auto& v : s) std::sort(v.begin(), v.end());
    std::sort(s.begin(), s.end());
    return s;
  }
  static bool asleep(const ZandBody* b) { return b->stillCounter == -1; }
  static void putToSleep(ZandBody* b) {
    ZandBodySleep(b, 0);
    for (double& v : b->solver.velocity) v = 0.0;
  }
};

// Records and bodies that come and go between steps split and merge the islands of the next step;
// a body taken out is in no partition and no longer moves.
TEST_P(Islands, SplitAndMergeAsRecordsAndBodiesComeAndGo) {
  world->autoSleep = 0;
  ZandBody* a = makeBody(0, 0, 0);
  ZandBody* b = makeBody(1, 0, 0);
  ZandBody* c = makeBody(2, 0, 0);
  for (ZandBody* x : {a, b, c}) x->solver.velocity[1] = 1.0;
  ZandBaseConstraint* ab = link(a, b);
  ZandBaseConstraint* bc = link(b, c);
  round();
  EXPECT_EQ(islands(), sets({{a, b, c}}));

  ZandWorldRemoveConstraint(bc);
  round();
  EXPECT_EQ(islands(), sets({{a, b}, {c}}));
  ZandWorldRemoveConstraint(ab);
  round();
  EXPECT_EQ(islands(), sets({{a}, {b}, {c}}));
  ZandWorldInsertConstraint(bc);
  round();
  EXPECT_EQ(islands(), sets({{a}, {b, c}}));

  ZandBody* d = makeBody(3, 0, 0);
  ZandBaseConstraint* cd = link(c, d);
  ZandBaseConstraint* da = link(d, a);
  round();
  EXPECT_EQ(islands(), sets({{a, b, c, d}}));

  // d leaves the world with its records: the ring falls apart at it.
  ZandBodyRemoveConstraints(d);
  ZandWorldRemoveBody(d);
  const double y = d->partTransform[13];
  round();
  EXPECT_EQ(islands(), sets({{a}, {b, c}}));
  EXPECT_EQ(d->partTransform[13], y);
  EXPECT_EQ(world->activeBodyCount, 3);
  EXPECT_EQ(out().placedBodies, 3);

  // Back in: an island of its own, moving again.
  ZandWorldInsertBody(world, d);
  ZandBodyWake(d, 0);
  d->solver.velocity[1] = 1.0;
  round();
  EXPECT_EQ(islands(), sets({{a}, {b, c}, {d}}));
  EXPECT_GT(d->partTransform[13], y);
  for (ZandBaseConstraint* r : {ab, bc, cd, da}) ZandConstraintDestroy(r);
}

// Waking one body of a sleeping island wakes the whole island at the next step; bodies with
// individual sleep stop the wave after their wake depth (2 hops).
TEST_P(Islands, AWakeSpreadsThroughTheSleepingIslandOrStopsAtTheWakeDepth) {
  for (bool individual : {false, true}) {
    SCOPED_TRACE(individual);
    std::vector<ZandBody*> chain;
    for (int i = 0; i < 5; ++i) {
      chain.push_back(makeBody(10.0 * individual + i, 0, 0));
      chain.back()->individualSleep = individual ? 1 : 0;
      if (i > 0) link(chain[i - 1], chain[i]);
    }
    round();
    for (ZandBody* b : chain) putToSleep(b);
    round();
    ASSERT_EQ(world->activeBodyCount, 0);
    ZandBodyWake(chain[0], 0);
    round();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(asleep(chain[i]), individual && i > 2) << i;
    TearDown();
    world = ZandWorldCreate();
    ZandWorldSetServices(world, StepTest::testPool().get());
    world->coupling->multithreaded = GetParam() ? 1 : 0;
    bodies.clear();
    owned.clear();
  }
}

// A record that joins an awake island to a sleeping one wakes the sleeper: one island next step.
TEST_P(Islands, ARecordToASleepingIslandWakesAndMergesIt) {
  ZandBody* a = makeBody(0, 0, 0);
  ZandBody* b = makeBody(1, 0, 0);
  ZandBody* c = makeBody(2, 0, 0);
  link(b, c);
  a->solver.velocity[0] = 1.0;
  round();
  putToSleep(b);
  putToSleep(c);
  round();
  EXPECT_EQ(islands(), sets({{a}}));
  link(a, b);
  round();
  EXPECT_EQ(islands(), sets({{a, b, c}}));
  EXPECT_FALSE(asleep(b));
  EXPECT_FALSE(asleep(c));
}

// With body time-step limits on, a partition steps with the smallest maximum time step of its
// bodies, both in the solve and in the integration; the limit lasts one step.
TEST_P(Islands, BodyTimeStepLimitsShortenTheirPartitionsStep) {
  const double g = 9.81;
  for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
    for (double fraction : {0.25, 1.0, 4.0}) {
      SCOPED_TRACE(h);
      SCOPED_TRACE(fraction);
      ZandWorldSetGravity(world, 0, -g, 0);
      world->bodyTimeStepLimits = 1;
      ZandBody* a = makeMassBody(2.0, 0.2, 0, 0, 0);
      ZandBody* b = makeMassBody(0.5, 0.1, 1, 0, 0);
      ZandBody* free = makeMassBody(1.0, 0.1, 5, 0, 0);
      const double p[3] = {0.5, 0, 0};
      tie(a, b, p);
      b->maximumTimeStep = fraction * h;
      round(h);
      const double limited = std::min(fraction * h, h);
      for (ZandBody* x : {a, b}) {
        EXPECT_NEAR(x->solver.velocity[1], -g * limited, 1e-9);
        EXPECT_NEAR(x->solver.transform[13], -g * limited * limited, 1e-9);
        EXPECT_EQ(x->maximumTimeStep, DBL_MAX);
      }
      EXPECT_NEAR(free->solver.velocity[1], -g * h, 1e-12);
      // Without the switch the limit is ignored.
      world->bodyTimeStepLimits = 0;
      b->maximumTimeStep = 0.25 * h;
      const double v = a->solver.velocity[1];
      round(h);
      EXPECT_NEAR(a->solver.velocity[1], v - g * h, 1e-9);
      TearDown();
      world = ZandWorldCreate();
      ZandWorldSetServices(world, StepTest::testPool().get());
      world->coupling->multithreaded = GetParam() ? 1 : 0;
      bodies.clear();
      owned.clear();
    }
  }
}

// Batches cut by the max simultaneous solver count (one partition a batch, or all at once) step
// swinging chains to the same bits, serial or threaded.
TEST_P(Islands, BatchesOfAnySizeStepTheSameChains) {
  auto run = [this](int32_t most) {
    TearDown();
    world = ZandWorldCreate();
    ZandWorldSetServices(world, StepTest::testPool().get());
    world->coupling->multithreaded = GetParam() ? 1 : 0;
    bodies.clear();
    owned.clear();
    world->partitionSplitting = kZandPartitionSplittingByCoupledGroup;
    world->maxSimultaneousSolverCount = most;
    ZandWorldSetGravity(world, 0, -9.81, 0);
    std::vector<ZandBody*> ends;
    for (int c = 0; c < 5; ++c) {
      ZandBody* previous = nullptr;
      const int links = 45 + 3 * c;  // 3 rows each: more than the one-pass threshold a chain
      for (int i = 0; i < links; ++i) {
        ZandBody* b = makeMassBody(1.0 + 0.2 * c, 0.05, 5.0 * c + 0.01 * i, -0.2 * (i + 1), 0);
        const double p[3] = {5.0 * c + 0.01 * i, -0.2 * i, 0};
        ball(b, previous, p);
        previous = b;
      }
      ends.push_back(previous);
    }
    for (int n = 0; n < 20; ++n) round();
    EXPECT_EQ(partitions(), 5);
    std::vector<double> state;
    for (ZandBody* b : bodies)
      for (int k = 12; k < 15; ++k) state.push_back(b->solver.transform[k]);
    return state;
  };
  const std::vector<double> one = run(1);
  const std::vector<double> all = run(0x7fffffff);
  EXPECT_EQ(one, all);
  for (double x : one) EXPECT_TRUE(std::isfinite(x));
}

INSTANTIATE_TEST_SUITE_P(SerialAndThreaded, Islands, ::testing::Bool());

}  // namespace WorldAudit
