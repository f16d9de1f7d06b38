// A threaded step floods its islands on the frame's pool: the partitions it gives (members and
// their order, records and their order, the numbers the bodies and records carry, couplings and
// the group sleep) must be the serial flood's, step after step, on a scene where plain islands
// sit beside ones only the serial flood may build (solver groups coupled, a weak record, a
// kinematic anchor, islands at rest that go to sleep, a joint cut, a sleeping chain woken by the
// host: the wake walk the threaded reset decides on).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "test_step_fixture.h"

namespace {

using StepTest::StepWorld;

class MixedScene : public StepWorld {
 public:
  void TestBody() override {}
  // Scenes of a few hundred bodies, flooded on the pool as larger ones are.
  void SetUp() override {
    StepWorld::SetUp();
    gZandPartitionParallelMinimumBodies = 64;
  }
  void TearDown() override {
    StepWorld::TearDown();
    gZandPartitionParallelMinimumBodies = 256;
  }
  using StepWorld::world;
  using StepWorld::round;
  using StepWorld::makeBody;
  std::vector<ZandBody*>& all() { return bodies; }
  using StepWorld::link;

  void build(bool threaded) {
    ZandWorldSetPartitionCouplingMethod(world, 0);
    world->coupling->multithreaded = threaded ? 1 : 0;
    ZandWorldSetGravity(world, 0.0, -9.81, 0.0);
    addGroups(2);
    ZandBody* anchor = makeBody(-5.0, 2.0, -5.0);
    ZandBodySetKinematic(anchor);
    for (int c = 0; c < 48; ++c) {
      const double x0 = 3.0 * (c % 8), z0 = 3.0 * (c / 8);
      // Every fifth chain hangs straight down and comes to rest.
      const double angle = c % 5 == 0 ? 0.0 : 0.3 + 0.01 * c;
      const int32_t group = c % 7 == 3 ? 1 : -1;
      ZandBody* previous = c % 9 == 4 ? anchor : nullptr;
      for (int i = 0; i < 1 + (c * 5) % 11; ++i) {
        ZandBody* b = makeMassBody(1.0 + 0.1 * i, 0.1, x0 + std::sin(angle) * (i + 1), -std::cos(angle) * (i + 1), z0);
        b->solver.solverGroup = group;
        const double p[3] = {x0 + std::sin(angle) * i, -std::cos(angle) * i, z0};
        ball(b, previous, p);
        previous = b;
      }
      ends.push_back(previous);
    }
    // A group-1 chain tied to a default-group chain: a coupling between two partitions.
    const double* a = ends[3]->partTransform + 12;
    ball(ends[3], ends[4], a);
    // A weak record between two plain chains.
    ZandBaseConstraint* weak = ball(ends[6], ends[7], ends[6]->partTransform + 12);
    weak->weak = kZandConstraintWeak;
  }

  // Swinging chains only, some on a kinematic anchor: every island floods on the pool.
  void buildSwinging() {
    ZandWorldSetPartitionCouplingMethod(world, 0);
    world->coupling->multithreaded = 1;
    ZandWorldSetGravity(world, 0.0, -9.81, 0.0);
    ZandBody* anchor = makeBody(-5.0, 2.0, -5.0);
    ZandBodySetKinematic(anchor);
    for (int c = 0; c < 40; ++c) {
      const double x0 = 3.0 * (c % 8), z0 = 3.0 * (c / 8), angle = 0.3 + 0.01 * c;
      ZandBody* previous = c % 4 == 1 ? anchor : nullptr;
      for (int i = 0; i < 2 + c % 5; ++i) {
        ZandBody* b = makeMassBody(1.0, 0.1, x0 + std::sin(angle) * (i + 1), -std::cos(angle) * (i + 1), z0);
        const double p[3] = {x0 + std::sin(angle) * i, -std::cos(angle) * i, z0};
        ball(b, previous, p);
        previous = b;
      }
    }
  }

  void cut(size_t record = 20) { ZandWorldRemoveConstraint(owned[record]); }

  // A hanging chain of `length` bodies and `pairs` swinging pairs beside it; the records in
  // making order, the long chain's first.
  void buildOneLongChain(bool threaded, int length, int pairs) {
    ZandWorldSetPartitionCouplingMethod(world, 0);
    world->coupling->multithreaded = threaded ? 1 : 0;
    ZandWorldSetGravity(world, 0.0, -9.81, 0.0);
    for (int c = 0; c <= pairs; ++c) {
      const double x0 = 3.0 * c, angle = 0.3 + 0.01 * c;
      ZandBody* previous = nullptr;
      for (int i = 0; i < (c == 0 ? length : 2); ++i) {
        ZandBody* b = makeMassBody(1.0, 0.1, x0 + std::sin(angle) * (i + 1), -std::cos(angle) * (i + 1), 0.0);
        const double p[3] = {x0 + std::sin(angle) * i, -std::cos(angle) * i, 0.0};
        ball(b, previous, p);
        previous = b;
      }
    }
  }

  // The partitions as indices into the scene's bodies and records, then what bodies and
  // records carry.
  std::vector<int64_t> describe() const {
    const ZandPartitionOutput& o = out();
    std::vector<int64_t> d = {o.partitionCount, o.placedBodies, o.placedConstraints, o.couplingCount};
    auto bodyIndex = [this](const ZandBody* b) {
      for (size_t i = 0; i < bodies.size(); ++i)
        if (bodies[i] == b) return static_cast<int64_t>(i);
      return int64_t(-1);
    };
    auto recordIndex = [this](const ZandBaseConstraint* r) {
      for (size_t i = 0; i < owned.size(); ++i)
        if (owned[i] == r) return static_cast<int64_t>(i);
      return int64_t(-1);
    };
    for (int32_t p = 0; p < o.partitionCount; ++p) {
      d.insert(d.end(), {-1, o.secondary[p], o.moving[p], o.coupledGroup[p], o.couplingIterations[p],
                         o.noAddedMass[p], o.bodyCount[p], o.constraintCount[p]});
      for (int32_t i = 0; i < o.bodyCount[p]; ++i) d.push_back(bodyIndex(o.bodies[o.bodyStart[p] + i]));
      for (int32_t i = 0; i < o.constraintCount[p]; ++i)
        d.push_back(recordIndex(o.constraints[o.constraintStart[p] + i]));
    }
    for (const ZandBody* b : bodies)
      d.insert(d.end(), {b->partition, b->solver.partitionIndex, b->solver.indexInPartition, b->visitState, b->queued,
                         b->stillCounter});
    for (const ZandBaseConstraint* r : owned)
      d.insert(d.end(), {r->partitionState, r->firstPartition, r->secondPartition, r->coupledGroup,
                         r->core.placements});
    return d;
  }

  std::vector<ZandBody*> ends;
};

// Per step, the partitions and the islands flooded on the pool.
std::vector<std::vector<int64_t>> runScene(bool threaded, std::vector<int32_t>* poolFloods) {
  StepTest::setThreads(threaded ? 4 : 1);
  MixedScene scene;
  scene.SetUp();
  scene.build(threaded);
  std::vector<std::vector<int64_t>> steps;
  for (int n = 0; n < 15; ++n) {
    if (n == 6) scene.cut();
    // A host wakes one body of a chain at rest: the lists stay, the wake spreads in the step.
    if (n == 12) ZandBodyWake(scene.ends[5], 1);
    // Two bodies of a chain become one merge group, the active list staying as it was.
    if (n == 13) scene.all()[3]->rootBody = scene.all()[2];
    ZandsStep(scene.world, StepTest::kH);
    steps.push_back(scene.describe());
    poolFloods->push_back(scene.world->partitionOutput.poolFloods);
    ZandWorldIntegrate(scene.world);
  }
  scene.TearDown();
  return steps;
}

TEST(PartitionParallelBuild, GivesTheSerialFloodsPartitions) {
  StepTest::restoreSwitches();
  std::vector<int32_t> serialFloods, threadedFloods;
  const std::vector<std::vector<int64_t>> serial = runScene(false, &serialFloods);
  const std::vector<std::vector<int64_t>> threaded = runScene(true, &threadedFloods);
  EXPECT_EQ(*std::max_element(serialFloods.begin(), serialFloods.end()), 0);
  // The pool flooded every step until the merge; from then on the serial walk builds.
  for (size_t n = 0; n < threadedFloods.size(); ++n) EXPECT_EQ(threadedFloods[n] == 0, n >= 13) << n;
  ASSERT_EQ(serial.size(), threaded.size());
  for (size_t n = 0; n < serial.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(serial[n], threaded[n]);
  }
  // Some islands slept, so the scene did cover the sleep test's path.
  EXPECT_LT(serial.back()[1], static_cast<int64_t>(serial.front()[1]));
  StepTest::setThreads(StepTest::defaultThreadCount());
  StepTest::restoreSwitches();
}

// One island holding most bodies would be flooded by one thread of the pool after passes that
// gain nothing: once a build has found it the serial walk builds, with the same partitions, and
// the pool floods again once the island is cut into halves.
TEST(PartitionParallelBuild, OneIslandHoldingMostBodiesIsBuiltByTheSerialWalk) {
  std::vector<std::vector<int64_t>> partitions[2];
  std::vector<int32_t> floods;
  for (int threaded = 0; threaded < 2; ++threaded) {
    StepTest::restoreSwitches();
    StepTest::setThreads(threaded ? 4 : 1);
    MixedScene scene;
    scene.SetUp();
    scene.buildOneLongChain(threaded != 0, 80, 10);
    for (int n = 0; n < 6; ++n) {
      if (n == 3) scene.cut(40);  // 40 and 40 bodies
      ZandsStep(scene.world, StepTest::kH);
      partitions[threaded].push_back(scene.describe());
      if (threaded) floods.push_back(scene.world->partitionOutput.poolFloods);
      ZandWorldIntegrate(scene.world);
    }
    scene.TearDown();
    StepTest::setThreads(StepTest::defaultThreadCount());
  }
  StepTest::restoreSwitches();
  // The first build has no last one to go by; the cut is seen by the build after it.
  EXPECT_EQ(floods, (std::vector<int32_t>{11, 0, 0, 0, 12, 12}));
  EXPECT_EQ(partitions[0], partitions[1]);
}

// The root order is stable by (solver group, connections): with keys narrow enough to count and
// with keys spread wide, against a stable sort of the same keys.
TEST(PartitionParallelBuild, RootSortIsStableByGroupThenConnections) {
  std::mt19937 random(7);
  for (int32_t spread : {1, 5000}) {
    SCOPED_TRACE(spread);
    MixedScene scene;
    scene.SetUp();
    std::vector<ZandBody*> roots;
    for (int i = 0; i < 300; ++i) {
      ZandBody* b = scene.makeBody(0.0, 0.0, 0.0);
      // Four groups, `spread` apart: many equal keys either way.
      b->solver.solverGroup = static_cast<int32_t>(random() % 4u) * spread - 1;
      roots.push_back(b);
    }
    // Connections 0 to 3: records to the world only count when they hold another body.
    for (int i = 0; i + 1 < 300; i += 2) {
      for (uint32_t k = 0; k < random() % 4; ++k) scene.link(roots[static_cast<size_t>(i)], roots[static_cast<size_t>(i) + 1]);
    }
    std::vector<ZandBody*> expected = roots;
    for (ZandBody* b : expected) {
      uint64_t count = 0;
      for (ZandConstraintNode* node = b->constraintNodes; node; node = node->next) ++count;
      b->connectionCount = count;
    }
    std::stable_sort(expected.begin(), expected.end(), [](const ZandBody* a, const ZandBody* b) {
      if (a->solver.solverGroup != b->solver.solverGroup) return a->solver.solverGroup < b->solver.solverGroup;
      return a->connectionCount < b->connectionCount;
    });
    ZandPartitionSortRootBodies(&scene.world->partitionOutput, roots.data(), roots.data() + roots.size());
    EXPECT_EQ(roots, expected);
    scene.TearDown();
  }
}

// The lanes, the component forest and the copies reuse what the first steps made, whichever
// thread floods which island.
TEST(PartitionParallelBuild, WarmStepMakesNoMemoryCall) {
  StepTest::restoreSwitches();
  StepTest::setThreads(4);
  MixedScene scene;
  scene.SetUp();
  scene.buildSwinging();
  for (int n = 0; n < 10; ++n) scene.round();
  ASSERT_GT(scene.world->partitionOutput.poolFloods, 0);
  KyTest::MemoryApiCounter counter;
  EXPECT_EQ(KyTest::steadyHeapCalls([&] {
              for (int n = 0; n < 5; ++n) scene.round();
            }),
            0u);
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_EQ(counter.destroys(), 0u);
  scene.TearDown();
  StepTest::setThreads(StepTest::defaultThreadCount());
  StepTest::restoreSwitches();
}

}  // namespace
