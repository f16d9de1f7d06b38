// The pool's thread count bounds the step: 200 chains of 30 links stepped serially and on 1, 2,
// 4 and 8 threads in the world's pool give the same bits, and with one thread
// no other thread runs a unit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "KyTestSupport.h"
#include "test_step_fixture.h"

namespace {

using StepTest::StepWorld;

constexpr int kChains = 200;
constexpr int kLinks = 30;

// The threads that built rows: every partition's rows are built inside its work unit.
std::mutex gThreadsLock;
std::set<std::thread::id> gThreads;
ZandcRowBuilder gBallBuilder = nullptr;

int32_t observingBuilder(ZandsConstraints* rows, ZandcConstraint* core, void* context) {
  {
    std::lock_guard<std::mutex> guard(gThreadsLock);
    gThreads.insert(std::this_thread::get_id());
  }
  return gBallBuilder(rows, core, context);
}

class Chains : public StepWorld {
 public:
  void TestBody() override {}
  void build(bool threaded) {
    ZandWorldSetPartitionCouplingMethod(world, 0);
    world->coupling->multithreaded = threaded ? 1 : 0;
    ZandWorldSetGravity(world, 0.0, -9.81, 0.0);
    for (int c = 0; c < kChains; ++c) {
      const double x0 = 3.0 * (c % 20), z0 = 3.0 * (c / 20);
      const double angle = 0.2 + 0.001 * c;
      ZandBody* previous = nullptr;
      for (int i = 0; i < kLinks; ++i) {
        ZandBody* b = makeMassBody(1.0, 0.1, x0 + std::sin(angle) * (i + 1), -std::cos(angle) * (i + 1), z0);
        const double p[3] = {x0 + std::sin(angle) * i, -std::cos(angle) * i, z0};
        ZandBaseConstraint* joint = ball(b, previous, p);
        gBallBuilder = joint->rowBuilder;
        joint->rowBuilder = observingBuilder;
        previous = b;
      }
    }
  }
  using StepWorld::round;
  using StepWorld::SetUp;
  using StepWorld::TearDown;
  std::vector<ZandBody*>& all() { return bodies; }
  ZandWorld* w() { return world; }
};

std::vector<double> poses(Chains& scene) {
  std::vector<double> out;
  for (ZandBody* b : scene.all()) {
    out.insert(out.end(), b->partTransform, b->partTransform + 16);
    out.insert(out.end(), b->solver.velocity, b->solver.velocity + 8);
  }
  return out;
}

std::vector<double> run(bool threaded, int threads, std::set<std::thread::id>* seen,
                        ZandPostPartitionHook* hook = nullptr) {
  StepTest::setThreads(threads);
  Chains scene;
  scene.SetUp();
  scene.build(threaded);
  scene.w()->postPartitionHooks = hook;
  gThreads.clear();
  for (int n = 0; n < 8; ++n) scene.round();
  EXPECT_EQ(scene.w()->partitionOutput.partitionCount, kChains);
  if (seen) *seen = gThreads;
  std::vector<double> out = poses(scene);
  scene.w()->postPartitionHooks = nullptr;
  scene.TearDown();
  return out;
}

// Every phase splits a world this large over the pool's threads: a warm step still asks the
// memory table and the heap for nothing.
TEST(WorldStepThreadCount, AWarmStepOfManyIslandsAllocatesNothing) {
  StepTest::restoreSwitches();
  StepTest::setThreads(4);
  Chains scene;
  scene.SetUp();
  scene.build(true);
  for (int n = 0; n < 10; ++n) scene.round();
  const KyTest::AllocationCalls calls = KyTest::steadyAllocationCalls([&] {
    for (int n = 0; n < 3; ++n) scene.round();
  });
  EXPECT_EQ(calls.memory, 0u);
  EXPECT_EQ(calls.heap, 0u);
  scene.TearDown();
  StepTest::setThreads(StepTest::defaultThreadCount());
  StepTest::restoreSwitches();
}

// Bodies and records of the step's partitions not carrying their partition's number when a
// hook after the build looked.
int gUnnumbered = 0;
int gHookCalls = 0;

void checkNumbers(ZandWorld* world) {
  ++gHookCalls;
  const ZandPartitionOutput& o = world->partitionOutput;
  for (int32_t p = 0; p < o.partitionCount; ++p) {
    for (int32_t i = 0; i < o.bodyCount[p]; ++i)
      if (o.bodies[o.bodyStart[p] + i]->partition != p) ++gUnnumbered;
    for (int32_t j = 0; j < o.constraintCount[p]; ++j)
      if (o.constraints[o.constraintStart[p] + j]->firstPartition != p) ++gUnnumbered;
  }
}

// The threaded build may leave each island's copy to the lane that solves it; a hook run after
// the build must still find every island whole.
TEST(WorldStepThreadCount, APartitionHookFindsEveryIslandWhole) {
  StepTest::restoreSwitches();
  const std::vector<double> serial = run(false, 1, nullptr);
  ZandPostPartitionHook hook{checkNumbers, nullptr};
  gUnnumbered = gHookCalls = 0;
  const std::vector<double> threaded = run(true, 4, nullptr, &hook);
  EXPECT_EQ(gHookCalls, 8);
  EXPECT_EQ(gUnnumbered, 0);
  ASSERT_EQ(threaded.size(), serial.size());
  EXPECT_EQ(std::memcmp(threaded.data(), serial.data(), sizeof(double) * serial.size()), 0);
  StepTest::setThreads(StepTest::defaultThreadCount());
  StepTest::restoreSwitches();
}

TEST(WorldStepThreadCount, EveryCountGivesTheSerialBits) {
  StepTest::restoreSwitches();
  const std::vector<double> serial = run(false, 1, nullptr);
  for (int threads : {1, 2, 4, 8}) {
    SCOPED_TRACE(threads);
    std::set<std::thread::id> seen;
    const std::vector<double> threaded = run(true, threads, &seen);
    ASSERT_EQ(threaded.size(), serial.size());
    EXPECT_EQ(std::memcmp(threaded.data(), serial.data(), sizeof(double) * serial.size()), 0);
    if (threads == 1) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(*seen.begin(), std::this_thread::get_id());
    }
  }
  StepTest::setThreads(StepTest::defaultThreadCount());
  StepTest::restoreSwitches();
}

// Islands of 1 to 23 links, so that small and large partitions share the pool's lanes, and
// with individual sleep (the rows then stay readable after the pass: a frame per partition).
// Halfway, a joint goes and a new one ties two chains: the step's lists change.
class MixedIslands : public StepWorld {
 public:
  void TestBody() override {}
  void build(bool threaded, bool individualSleep) {
    ZandWorldSetPartitionCouplingMethod(world, 0);
    world->coupling->multithreaded = threaded ? 1 : 0;
    ZandWorldSetGravity(world, 0.0, -9.81, 0.0);
    for (int c = 0; c < 60; ++c) {
      const double x0 = 3.0 * (c % 10), z0 = 3.0 * (c / 10);
      const double angle = 0.3 + 0.002 * c;
      ZandBody* previous = nullptr;
      for (int i = 0; i < 1 + (c * 7) % 23; ++i) {
        ZandBody* b = makeMassBody(1.0 + 0.05 * i, 0.1, x0 + std::sin(angle) * (i + 1), -std::cos(angle) * (i + 1), z0);
        b->individualSleep = individualSleep ? 1 : 0;
        const double p[3] = {x0 + std::sin(angle) * i, -std::cos(angle) * i, z0};
        ball(b, previous, p);
        previous = b;
      }
      ends.push_back(previous);
    }
  }
  void cutAndTie() {
    ZandWorldRemoveConstraint(owned[5]);
    const double* a = ends[1]->partTransform + 12;
    const double* b = ends[2]->partTransform + 12;
    const double p[3] = {0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1]), 0.5 * (a[2] + b[2])};
    ball(ends[1], ends[2], p);
  }
  using StepWorld::round;
  using StepWorld::SetUp;
  using StepWorld::TearDown;
  std::vector<ZandBody*>& all() { return bodies; }
  std::vector<ZandBody*> ends;
};

std::vector<double> runMixed(bool threaded, bool individualSleep) {
  StepTest::setThreads(threaded ? 4 : 1);
  MixedIslands scene;
  scene.SetUp();
  scene.build(threaded, individualSleep);
  for (int n = 0; n < 5; ++n) scene.round();
  scene.cutAndTie();
  for (int n = 0; n < 5; ++n) scene.round();
  std::vector<double> out;
  for (ZandBody* b : scene.all()) {
    out.insert(out.end(), b->partTransform, b->partTransform + 16);
    out.insert(out.end(), b->solver.velocity, b->solver.velocity + 8);
  }
  scene.TearDown();
  return out;
}

TEST(WorldStepThreadCount, IslandsOfMixedSizesGiveTheSerialBits) {
  StepTest::restoreSwitches();
  for (bool individualSleep : {false, true}) {
    SCOPED_TRACE(individualSleep);
    const std::vector<double> serial = runMixed(false, individualSleep);
    const std::vector<double> threaded = runMixed(true, individualSleep);
    ASSERT_EQ(threaded.size(), serial.size());
    EXPECT_EQ(std::memcmp(threaded.data(), serial.data(), sizeof(double) * serial.size()), 0);
  }
  StepTest::setThreads(StepTest::defaultThreadCount());
  StepTest::restoreSwitches();
}

}  // namespace
