// The world step on the thread pool against the serial step, an aborted step, and the
// steady-state step's memory calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Ky/universe/KyPartitionFilter.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "test_step_fixture.h"

namespace {

using StepTest::kH;
using StepTest::StepWorld;

// Islands of 3-body chains on ball-and-sockets, hanging from the world at an angle.
class Islands : public StepWorld {
 public:
  void TestBody() override {}
  void build(int islands, int32_t coupling, bool threaded) {
    ZandWorldSetPartitionCouplingMethod(world, coupling);
    world->coupling->multithreaded = threaded ? 1 : 0;
    ZandWorldSetGravity(world, 0.0, -9.81, 0.0);
    for (int i = 0; i < islands; ++i) {
      const double x0 = 3.0 * i;
      const double angle = 0.1 + 0.02 * i;
      ZandBody* previous = nullptr;
      for (int k = 0; k < 3; ++k) {
        ZandBody* b = makeMassBody(1.0 + 0.1 * k, 0.2, x0 + std::sin(angle) * (k + 1), -std::cos(angle) * (k + 1),
                                   0.0);
        const double p[3] = {x0 + std::sin(angle) * k, -std::cos(angle) * k, 0.0};
        ball(b, previous, p);
        previous = b;
      }
    }
  }
  using StepWorld::round;
  using StepWorld::SetUp;
  using StepWorld::TearDown;
  std::vector<ZandBody*>& all() { return bodies; }
  std::vector<ZandBaseConstraint*>& records() { return owned; }
  ZandWorld* w() { return world; }
};

class Threads : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override { StepTest::restoreSwitches(); }
  void TearDown() override { StepTest::restoreSwitches(); }
};

TEST_P(Threads, ThreadedAndSerialStepsGiveTheSameBits) {
  Islands threaded, serial;
  threaded.SetUp();
  serial.SetUp();
  threaded.build(20, GetParam(), true);
  serial.build(20, GetParam(), false);
  for (int n = 0; n < 60; ++n) {
    threaded.round();
    serial.round();
  }
  EXPECT_EQ(threaded.w()->partitionOutput.partitionCount, 20);
  for (size_t i = 0; i < threaded.all().size(); ++i) {
    EXPECT_EQ(std::memcmp(threaded.all()[i]->partTransform, serial.all()[i]->partTransform, 16 * sizeof(double)), 0)
        << i;
    EXPECT_EQ(std::memcmp(threaded.all()[i]->solver.velocity, serial.all()[i]->solver.velocity, 8 * sizeof(double)),
              0)
        << i;
  }
  threaded.TearDown();
  serial.TearDown();
}

// Fails the first batch it sees, once.
class FailOnce : public Ky::KyFrameStepperOption::CheckSubscriber {
 public:
  int calls = 0;
  int partitionsSeen = 0;
  bool subPreUpdateForceCheck(Ky::KyPartitionFilter* filter) override {
    ++calls;
    partitionsSeen = filter->getPartitionCount();
    return calls > 1;
  }
  bool subPostUpdateForceCheck(Ky::KyPartitionFilter* /*filter*/) override { return true; }
};

TEST_P(Threads, FailingCheckAbortsTheStep) {
  Islands scene, twin;
  scene.SetUp();
  scene.build(4, GetParam(), true);
  twin.build(4, GetParam(), true);
  // The frame's step checks, through the services the universe would hand its world.
  ZandWorldSetServices(scene.w(), StepTest::checkedServices());
  ZandWorldSetServices(twin.w(), StepTest::checkedServices());
  for (int n = 0; n < 10; ++n) {
    scene.round();
    twin.round();
  }
  std::vector<std::vector<double>> poses;
  for (ZandBody* b : scene.all()) poses.emplace_back(b->partTransform, b->partTransform + 16);

  FailOnce check;
  Ky::KyFrameStepperOption* options = Ky::KyFrameStepperOption::instance();
  options->getCheckSubscriberArray().push_back(&check);
  // The check action off: the check is not asked.
  scene.round();
  EXPECT_EQ(check.calls, 0);
  twin.round();
  poses.clear();
  for (ZandBody* b : scene.all()) poses.emplace_back(b->partTransform, b->partTransform + 16);

  options->setUpdateActionCheck(true);
  scene.round();
  EXPECT_EQ(check.calls, 1);
  EXPECT_EQ(check.partitionsSeen, 4);
  EXPECT_TRUE(Ky::KyFrame::instance()->getStepAborted());
  for (size_t i = 0; i < scene.all().size(); ++i) {
    ZandBody* b = scene.all()[i];
    EXPECT_EQ(std::memcmp(b->partTransform, poses[i].data(), 16 * sizeof(double)), 0) << i;
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(b->solver.externalForce[k], 0.0);
      EXPECT_EQ(b->solver.constraintForce[k], 0.0);
    }
  }
  // The next step starts from the same poses: it matches the twin's step.
  Ky::KyFrame::instance()->setStepAborted(false);
  scene.round();
  twin.round();
  EXPECT_EQ(check.calls, 3);  // the options are process-wide: the twin is checked too
  for (size_t i = 0; i < scene.all().size(); ++i) {
    for (int k = 12; k < 15; ++k)
      EXPECT_NEAR(scene.all()[i]->partTransform[k], twin.all()[i]->partTransform[k], 1e-9) << i;
  }
  options->getCheckSubscriberArray().clear();
  scene.TearDown();
  twin.TearDown();
}

TEST_P(Threads, SteadyStepMakesNoMemoryCall) {
  Islands scene;
  scene.SetUp();
  scene.build(20, GetParam(), true);
  for (int n = 0; n < 10; ++n) scene.round();
  KyTest::MemoryApiCounter counter;
  EXPECT_EQ(KyTest::steadyHeapCalls([&] {
              for (int n = 0; n < 5; ++n) scene.round();
            }),
            0u);
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_EQ(counter.destroys(), 0u);
  EXPECT_EQ(scene.w()->partitionOutput.partitionCount, 20);
  scene.TearDown();
}

// Lanes take the partitions as they come free, so on a loaded machine a lane may carry none
// while the step warms and its first partition comes in a steady step. Here lane 0 carries
// all of them while warming, then only the others do: the step must still touch no memory,
// with each solver. Only the force-exchange coupling solves partitions on lanes.
TEST(Lanes, WarmStepAllocatesNothingWhicheverLaneTakesThePartitions) {
  StepTest::restoreSwitches();
  const uint32_t threads = StepTest::threadCount();
  StepTest::setThreads(4);
  for (uint32_t solver : {0u, 1u, 2u}) {
    SCOPED_TRACE(solver);
    Islands scene, serial;
    scene.SetUp();
    serial.SetUp();
    scene.build(20, 0, true);
    serial.build(20, 0, false);
    scene.w()->defaultSolverParameters.lcp.constraintSolver = solver;
    serial.w()->defaultSolverParameters.lcp.constraintSolver = solver;
    gZandWorldLaneMask = 1u;
    for (int n = 0; n < 10; ++n) {
      scene.round();
      serial.round();
    }
    gZandWorldLaneMask = ~1u;
    int rounds = 0;
    {
      KyTest::MemoryApiCounter counter;
      EXPECT_EQ(KyTest::steadyHeapCalls([&] {
                  scene.round();
                  ++rounds;
                }),
                0u);
      EXPECT_EQ(counter.allocations(), 0u);
      EXPECT_EQ(counter.destroys(), 0u);
    }
    gZandWorldLaneMask = 0;
    EXPECT_EQ(scene.w()->coupling->activeFrames.size(), 4u);
    // Which lane carries a partition changes no bit.
    for (int n = 0; n < rounds; ++n) serial.round();
    for (size_t i = 0; i < scene.all().size(); ++i)
      EXPECT_EQ(std::memcmp(scene.all()[i]->partTransform, serial.all()[i]->partTransform, 16 * sizeof(double)), 0)
          << i;
    scene.TearDown();
    serial.TearDown();
  }
  StepTest::setThreads(threads);
  StepTest::restoreSwitches();
}

// Lanes and the integration start on their thread's home share of the partitions. When the
// islands change (a chain breaks, so every later partition gets another number and the shares
// shift), every partition must still be stepped once, as in the serial step.
TEST(Lanes, BrokenIslandsAreSteppedAsSeriallyWhenTheHomeSharesShift) {
  StepTest::restoreSwitches();
  const uint32_t threads = StepTest::threadCount();
  StepTest::setThreads(4);
  Islands scene, serial;
  scene.SetUp();
  serial.SetUp();
  scene.build(20, 0, true);
  serial.build(20, 0, false);
  for (int n = 0; n < 40; ++n) {
    if (n == 10 || n == 25) {
      // The second joint of the first and of a middle island.
      const size_t joint = n == 10 ? 1 : 3 * 9 + 1;
      ZandWorldRemoveConstraint(scene.records()[joint]);
      ZandWorldRemoveConstraint(serial.records()[joint]);
    }
    scene.round();
    serial.round();
  }
  EXPECT_EQ(scene.w()->partitionOutput.partitionCount, 22);
  for (size_t i = 0; i < scene.all().size(); ++i) {
    EXPECT_EQ(std::memcmp(scene.all()[i]->partTransform, serial.all()[i]->partTransform, 16 * sizeof(double)), 0) << i;
    EXPECT_EQ(std::memcmp(scene.all()[i]->solver.velocity, serial.all()[i]->solver.velocity, 8 * sizeof(double)), 0)
        << i;
  }
  scene.TearDown();
  serial.TearDown();
  StepTest::setThreads(threads);
}

INSTANTIATE_TEST_SUITE_P(BothCouplings, Threads, ::testing::Values(0, 1));

}  // namespace
