// Memory calls of the step while islands fall asleep and wake: the batch of partitions changes,
// so a frame may be handed a larger partition than it carried before. Neither that nor a scene
// that keeps sleeping and waking may make a memory call once warm, serial or threaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "test_step_fixture.h"

namespace {

using StepTest::StepWorld;

// Chains of 1 to 11 links, some hanging straight (they come to rest and sleep in the eleventh
// round), some in a second solver group, some on a kinematic anchor; a group-1 chain tied to a
// default one (coupled partitions) and a weak record between two chains.
class SleepingIslands : public StepWorld {
 public:
  void TestBody() override {}
  using StepWorld::round;
  using StepWorld::SetUp;
  using StepWorld::TearDown;

  void build(bool threaded) {
    ZandWorldSetPartitionCouplingMethod(world, 0);
    world->coupling->multithreaded = threaded ? 1 : 0;
    ZandWorldSetGravity(world, 0.0, -9.81, 0.0);
    addGroups(2);
    ZandBody* anchor = makeBody(-5.0, 2.0, -5.0);
    ZandBodySetKinematic(anchor);
    std::vector<ZandBody*> ends;
    for (int c = 0; c < 48; ++c) {
      const double x0 = 3.0 * (c % 8), z0 = 3.0 * (c / 8);
      const double angle = c % 5 == 0 ? 0.0 : 0.3 + 0.01 * c;
      const int32_t group = c % 7 == 3 ? 1 : -1;
      ZandBody* previous = c % 9 == 4 ? anchor : nullptr;
      for (int i = 0; i < 1 + (c * 5) % 11; ++i) {
        ZandBody* b = makeMassBody(1.0 + 0.1 * i, 0.1, x0 + std::sin(angle) * (i + 1), -std::cos(angle) * (i + 1), z0);
        b->solver.solverGroup = group;
        const double p[3] = {x0 + std::sin(angle) * i, -std::cos(angle) * i, z0};
        ball(b, previous, p);
        previous = b;
        if (group == 1) grouped.push_back(b);
      }
      ends.push_back(previous);
    }
    ball(ends[3], ends[4], ends[3]->partTransform + 12);
    ZandBaseConstraint* weak = ball(ends[6], ends[7], ends[6]->partTransform + 12);
    weak->weak = kZandConstraintWeak;
  }

  // The host puts the group-1 chains to sleep at phase 0 of every 6 rounds and wakes them at 3.
  void cycle(int n) {
    for (ZandBody* b : grouped) {
      if (n % 6 == 0) ZandBodySleep(b, 0);
      if (n % 6 == 3) ZandBodyWake(b, 1);
    }
  }

  ZandWorld* w() { return world; }
  std::vector<ZandBody*> grouped;
};

class SleepMemory : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    StepTest::restoreSwitches();
    StepTest::setThreads(GetParam() ? 4 : 1);
  }
  void TearDown() override {
    StepTest::setThreads(StepTest::defaultThreadCount());
    StepTest::restoreSwitches();
  }
};

TEST_P(SleepMemory, IslandsFallingAsleepMakeNoMemoryCall) {
  SleepingIslands scene;
  scene.SetUp();
  scene.build(GetParam());
  for (int n = 0; n < 10; ++n) scene.round();
  const int32_t awake = scene.w()->activeBodyCount;
  const int32_t partitions = scene.w()->partitionOutput.partitionCount;
  {
    KyTest::MemoryApiCounter counter;
    for (int n = 0; n < 3; ++n) scene.round();
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.destroys(), 0u);
  }
  // The rounds did cover islands falling asleep.
  EXPECT_LT(scene.w()->activeBodyCount, awake);
  EXPECT_LT(scene.w()->partitionOutput.partitionCount, partitions);
  scene.TearDown();
}

TEST_P(SleepMemory, RepeatingSleepAndWakeMakeNoMemoryCall) {
  SleepingIslands scene;
  scene.SetUp();
  scene.build(GetParam());
  int n = 0;
  for (; n < 12; ++n) {
    scene.cycle(n);
    scene.round();
  }
  std::vector<int32_t> active;
  active.reserve(18);  // up to three tries of six rounds
  KyTest::MemoryApiCounter counter;
  EXPECT_EQ(KyTest::steadyHeapCalls([&] {
              for (int k = 0; k < 6; ++k, ++n) {
                scene.cycle(n);
                scene.round();
                active.push_back(scene.w()->activeBodyCount);
              }
            }),
            0u);
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_EQ(counter.destroys(), 0u);
  // Both halves of the cycle were stepped.
  EXPECT_NE(*std::min_element(active.begin(), active.end()), *std::max_element(active.begin(), active.end()));
  scene.TearDown();
}

INSTANTIATE_TEST_SUITE_P(SerialAndThreaded, SleepMemory, ::testing::Bool());

}  // namespace
