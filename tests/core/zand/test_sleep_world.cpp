// Sleep through the world step: the awake count of a body woken at rest, geometries told,
// coupled islands sleeping together, a kinematic neighbour keeping a partition awake,
// individual sleep and waking under a loaded row.
#include <gtest/gtest.h>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "test_step_fixture.h"

namespace {

using StepTest::kH;
using StepTest::StepWorld;

class SleepWorld : public StepWorld {};

struct Geometry : Ky::KyCollisionGeometry {};

TEST_F(SleepWorld, BodyWokenAtRestSleepsInItsEleventhRoundAndTellsItsGeometries) {
  Ky::KyPart part;
  Geometry* geometry = new Geometry();
  part.addCollisionGeometry(geometry);
  ZandBody* body = part.getZandBody();
  ZandWorldInsertBody(world, body);
  ZandBodyWake(body, 1);
  EXPECT_FALSE(geometry->isStatic());
  for (int n = 1; n <= 10; ++n) {
    round();
    EXPECT_NE(body->stillCounter, -1) << n;
    EXPECT_EQ(world->activeBodyCount, 1);
  }
  round();
  EXPECT_EQ(body->stillCounter, -1);
  EXPECT_EQ(world->activeBodyCount, 0);
  EXPECT_EQ(partitions(), 0);
  EXPECT_TRUE(geometry->isStatic());
  ZandWorldRemoveBody(body);
}

TEST_F(SleepWorld, CoupledIslandsSleepOnlyTogether) {
  ZandBody* a = makeBody(0, 0, 0);
  ZandBody* b = makeBody(1, 0, 0);
  link(a, b)->weak = kZandConstraintWeak;
  b->solver.velocity[0] = 1.0;  // b drifts: no gravity, nothing holds it
  for (int n = 0; n < 30; ++n) {
    round();
    ASSERT_EQ(partitions(), 3) << n;
    EXPECT_NE(a->stillCounter, -1) << n;
  }
  b->solver.velocity[0] = 0.0;
  int rounds = 0;
  while (a->stillCounter != -1 && rounds < 30) {
    round();
    ++rounds;
    EXPECT_EQ(a->stillCounter == -1, b->stillCounter == -1) << rounds;
  }
  EXPECT_EQ(a->stillCounter, -1);
  EXPECT_EQ(b->stillCounter, -1);
  EXPECT_LE(rounds, 2);
}

TEST_F(SleepWorld, FastKinematicNeighbourKeepsThePartitionAwake) {
  ZandBody* a = makeBody(0, 0, 0);
  ZandBody* k = makeBody(1, 0, 0);
  link(a, k);
  ZandBodySetKinematic(k);
  k->solver.velocity[0] = 1.0;
  for (int n = 0; n < 30; ++n) {
    round();
    ASSERT_EQ(partitions(), 1) << n;
    EXPECT_EQ(out().moving[0], 1);
  }
  EXPECT_NE(a->stillCounter, -1);
  // Slower than its thresholds, it no longer does.
  k->solver.velocity[0] = 0.001;
  round();
  EXPECT_EQ(a->stillCounter, -1);
}

TEST_F(SleepWorld, IndividualSleepNeedsEveryBodyOfThePartition) {
  ZandBody* a = makeBody(0, 0, 0);
  ZandBody* b = makeBody(1, 0, 0);
  ZandBody* c = makeBody(5, 0, 0);
  a->individualSleep = 1;
  c->individualSleep = 1;
  link(a, b);
  world->partitionCallback = nullptr;  // only individual sleep puts bodies to sleep here
  for (int n = 0; n < 15; ++n) round();
  EXPECT_NE(a->stillCounter, -1);
  EXPECT_NE(b->stillCounter, -1);
  EXPECT_EQ(c->stillCounter, -1);
}

// A sleeps with individual sleep; b hangs on it by a soft tie. b accelerating along the loaded
// rows past 10000 times a's threshold (0.002) wakes a between batches; slower, it does not.
TEST_F(SleepWorld, LoadedRowWakesASleepingIndividualBody) {
  for (double g : {1.0, 50.0}) {
    SCOPED_TRACE(g);
    ZandBody* a = makeBody(0, 0, 0);
    ZandBody* b = makeBody(0, -1, 0);
    a->individualSleep = 1;
    b->individualSleep = 1;
    const double p[3] = {0, -0.5, 0};
    tie(b, a, p);
    world->defaultStepConstants.linearCompliance = 1.0;
    world->defaultStepConstants.linearDamping = 0.1;
    world->defaultStepConstants.stepDefaults = 0;  // set, not derived from the step
    round();
    round();  // woken bodies no longer wake their neighbours
    ZandBodySleep(a, 0);
    world->gravity[1] = -g;  // set directly: the setter would wake a
    bool woken = false;
    for (int n = 0; n < 5 && !woken; ++n) {
      round();
      woken = a->stillCounter != -1;
    }
    EXPECT_EQ(woken, g > 20.0);
    TearDown();
    world = ZandWorldCreate();
    bodies.clear();
    owned.clear();
  }
}

}  // namespace
