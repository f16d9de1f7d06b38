// The world step as a whole: free fall against its closed form, the empty world, batching and
// work units, the unthreaded note.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KyTestSupport.h"
#include "test_step_fixture.h"

namespace {

using StepTest::kH;
using StepTest::StepWorld;
using StepTest::StepWorldCoupling;

class FreeFall : public StepWorldCoupling {};

// Semi-implicit Euler from rest: v_n = -g n h, y_n = y0 - g h^2 n (n + 1) / 2.
TEST_P(FreeFall, FreeFallFollowsTheClosedForm) {
  ZandWorldSetGravity(world, 0.0, -9.81, 0.0);
  ZandBody* body = makeBody(0.0, 10.0, 0.0);
  for (int n = 1; n <= 90; ++n) {
    round();
    ASSERT_EQ(partitions(), 1);
    EXPECT_NEAR(body->solver.velocity[1], -9.81 * n / 60.0, 1e-9) << n;
    EXPECT_NEAR(body->partTransform[13], 10.0 - 9.81 * n * (n + 1) / 7200.0, 1e-9) << n;
    EXPECT_EQ(body->solver.velocity[0], 0.0);
    EXPECT_EQ(body->partTransform[12], 0.0);
  }
  EXPECT_NE(body->stillCounter, -1);
}

INSTANTIATE_TEST_SUITE_P(BothCouplings, FreeFall, ::testing::Values(0, 1));

TEST_F(StepWorld, WorldWithoutAwakeBodiesReturnsAtOnce) {
  ZandBody* body = makeBody(0.0, 1.0, 0.0);
  ZandBodySleep(body, 0);
  world->partitionOutput.partitionCount = 7;
  world->lastBatch = 1;
  round();
  EXPECT_EQ(partitions(), 0);
  EXPECT_EQ(world->lastBatch, 0);
  EXPECT_EQ(body->partTransform[13], 1.0);
}

// The coupling's step function sees each batch as its active frames.
std::vector<size_t> gBatches;
void recordBatch(ZandsConstraintFrames* coupling, bool /*threaded*/) { gBatches.push_back(coupling->activeFrames.size()); }

class Batching : public StepWorld {
 protected:
  // Islands of one body each with a record (to the world) of `rows` maximum rows.
  void islands(int count, int32_t rows) {
    for (int i = 0; i < count; ++i) {
      ZandBody* b = makeBody(2.0 * i, 0.0, 0.0);
      ZandBaseConstraint* r = link(b, nullptr);
      r->core.maximumRows = rows;
    }
  }
  void SetUp() override {
    StepWorld::SetUp();
    gBatches.clear();
    ZandsConstraintFramesSetStepFunc(world->coupling, recordBatch);
    world->partitionSplitting = kZandPartitionSplittingByCoupledGroup;
  }
};

TEST_F(Batching, LargePartitionsGoInOneBatchOfTheBatchLimit) {
  islands(150, 200);
  ZandsStep(world, kH);
  ASSERT_EQ(partitions(), 150);
  EXPECT_EQ(gBatches, std::vector<size_t>({150}));
}

TEST_F(Batching, OneSmallPartitionCutsBatchesOfAHundred) {
  islands(149, 200);
  ZandBody* small = makeBody(-5.0, 0.0, 0.0);
  link(small, nullptr)->core.maximumRows = 128;
  ZandsStep(world, kH);
  ASSERT_EQ(partitions(), 150);
  EXPECT_EQ(gBatches, std::vector<size_t>({100, 50}));
}

TEST_F(Batching, ThresholdDecidesWhatIsSmall) {
  islands(149, 200);
  ZandBody* small = makeBody(-5.0, 0.0, 0.0);
  link(small, nullptr)->core.maximumRows = 128;
  ZandWorldSetZandWorldOnePassPartitionSizeTreshold(100);
  ZandsStep(world, kH);
  EXPECT_EQ(gBatches, std::vector<size_t>({150}));
}

TEST_F(Batching, AutomaticModeOnAMultithreadedCouplingRunsOnePass) {
  world->partitionSplitting = kZandPartitionSplittingAutomatic;
  world->maxSimultaneousSolverCount = 8;
  islands(3, 200);
  ZandsStep(world, kH);
  EXPECT_EQ(gBatches, std::vector<size_t>({3}));
}

TEST_F(Batching, WorkUnitsBundleSmallPartitionsAndIsolateLargeOnes) {
  ZandPartitionOutput& o = world->partitionOutput;
  const int32_t counts[] = {3, 3, 12, 3, 7, 2};
  ZandPartitionOutputReserve(&o, 6, 1, 1, nullptr);
  std::vector<ZandPartitionItem> items;
  for (int32_t i = 0; i < 6; ++i) {
    o.bodyCount[i] = counts[i];
    items.push_back({world, i, i});
  }
  std::vector<int32_t> slots(6, -1);
  ZandPartitionPlanWorkUnits(&o, items.data(), 0, 6, slots.data());
  // [3, 3], [12], [3], [7, 2]
  EXPECT_EQ(slots, std::vector<int32_t>({0, 0, 2, 3, 4, 4}));

  std::vector<ZandPartitionItem> many(40, ZandPartitionItem{world, 0, 0});
  std::vector<int32_t> manySlots(40, -1);
  ZandPartitionPlanWorkUnits(&o, many.data(), 0, 40, manySlots.data());
  EXPECT_EQ(manySlots[31], 0);
  EXPECT_EQ(manySlots[32], 32);  // a unit holds 32 items
}

TEST_F(StepWorld, UnthreadedCouplingNotesItOnceOnItsFirstStep) {
  KyTest::LogCapture log;
  Ky::LogSetLevel(Ky::KY_LOG_TRACE);
  world->coupling->multithreaded = 0;
  makeBody(0.0, 0.0, 0.0);
  makeBody(3.0, 0.0, 0.0);
  for (int i = 0; i < 3; ++i) round();
  size_t notes = 0;
  for (const std::string& t : log.texts(Ky::KY_LOG_TRACE))
    if (t == "ZandsStep: Not using threaded version.\n") ++notes;
  EXPECT_EQ(notes, 1u);
  EXPECT_EQ(world->coupling->stepCounter, 3);
}

// A group the world does not have counts as the default block, for primaries and secondaries.
TEST_F(StepWorld, StaleSolverGroupsSolveWithTheDefaultBlock) {
  ZandWorldSetGravity(world, 0.0, -9.81, 0.0);
  ZandBody* a = makeBody(0, -1, 0, 3);
  ZandBody* b = makeBody(0, -2, 0, -7);
  const double top[3] = {0, 0, 0}, middle[3] = {0, -1.5, 0};
  tie(a, nullptr, top);
  tie(b, a, middle)->weak = kZandConstraintWeak;  // a coupling record: a secondary partition
  for (int n = 0; n < 10; ++n) round();
  EXPECT_EQ(partitions(), 3);
  EXPECT_NEAR(a->solver.transform[13], -1.0, 1e-3);
}

TEST_F(StepWorld, StepSetsTheHasConstraintsBitOfPartitionedBodies) {
  ZandBody* a = makeBody(0, 0, 0);
  ZandBody* b = makeBody(2, 0, 0);
  const double p[3] = {0, 0, 0};
  ZandBaseConstraint* r = tie(a, nullptr, p);
  a->solver.flags &= ~static_cast<uint32_t>(kZandsBodyHasConstraints);
  b->solver.flags |= kZandsBodyHasConstraints;
  ZandsStep(world, kH);
  EXPECT_NE(a->solver.flags & kZandsBodyHasConstraints, 0u);
  EXPECT_EQ(b->solver.flags & kZandsBodyHasConstraints, 0u);
  ZandWorldRemoveConstraint(r);
  ZandsStep(world, kH);
  EXPECT_EQ(a->solver.flags & kZandsBodyHasConstraints, 0u);
}

}  // namespace

// A body that joins the active list between the step and the integration is in no partition:
// the integration still flushes its forces, as it does every active body's, once.
TEST_F(StepWorld, IntegrationFlushesABodyWokenAfterTheStep) {
  ZandWorldSetPartitionCouplingMethod(world, 0);
  world->coupling->multithreaded = 1;
  for (int i = 0; i < 4; ++i) {
    ZandBody* a = makeMassBody(1.0, 0.1, 3.0 * i, 0.0, 0.0);
    const double p[3] = {3.0 * i, 1.0, 0.0};
    ball(a, nullptr, p);
  }
  ZandBody* late = makeMassBody(2.0, 0.1, 0.0, 5.0, 5.0);
  ZandBodySleep(late, 0);
  round();
  ZandsStep(world, kH);
  late->solver.externalForce[1] = 7.0;
  ZandBodyWake(late, 0);
  ZandWorldIntegrate(world);
  EXPECT_EQ(late->lastAppliedForce[1], 7.0);
  EXPECT_EQ(late->solver.externalForce[1], 0.0);
  // The partitioned bodies were flushed too: nothing is left to apply.
  for (size_t i = 0; i + 1 < bodies.size(); ++i) {
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(bodies[i]->solver.externalForce[k], 0.0);
      EXPECT_EQ(bodies[i]->solver.constraintForce[k], 0.0);
    }
  }
}

// The world step records its phases through the services it was handed: the step, each
// partition's pre- and post-processing with its index and primary flag, and the integration with
// its body count. Services without the interval pair record nothing.
TEST_F(StepWorld, StepRecordsItsIntervalsThroughTheWorldsServices) {
  KyTest::IntervalRecorder recorder(StepTest::testPool().get());
  ZandWorldSetServices(world, recorder.get());
  for (int i = 0; i < 3; ++i) {
    ZandBody* a = makeMassBody(1.0, 0.1, 3.0 * i, 0.0, 0.0);
    const double p[3] = {3.0 * i, 1.0, 0.0};
    ball(a, nullptr, p);
  }
  round();
  ASSERT_EQ(partitions(), 3);
  EXPECT_EQ(recorder.begun, static_cast<int>(recorder.ended.size()));
  EXPECT_EQ(recorder.foreign, 0);
  const std::vector<KyTest::IntervalRecorder::Ended> step = recorder.named("solver:world_step");
  ASSERT_EQ(step.size(), 1u);
  EXPECT_EQ(step[0].key, "");
  EXPECT_EQ(step[0].primary, -1);
  for (const char* phase : {"solver:pre_process_partition", "solver:post_process_partition"}) {
    std::map<int64_t, int> seen;
    for (const KyTest::IntervalRecorder::Ended& e : recorder.named(phase)) {
      EXPECT_EQ(e.key, "partitionID");
      EXPECT_EQ(e.primary, 1);
      ++seen[e.value];
    }
    EXPECT_EQ(seen, (std::map<int64_t, int>{{0, 1}, {1, 1}, {2, 1}})) << phase;
  }
  const std::vector<KyTest::IntervalRecorder::Ended> integrate = recorder.named("solver:world_integrate");
  ASSERT_EQ(integrate.size(), 1u);
  EXPECT_EQ(integrate[0].key, "bodies");
  EXPECT_EQ(integrate[0].value, 3);
  EXPECT_EQ(integrate[0].primary, -1);

  ZandWorldSetServices(world, StepTest::testPool().get());
  const size_t before = recorder.ended.size();
  round();
  EXPECT_EQ(recorder.ended.size(), before);
  EXPECT_EQ(recorder.begun, static_cast<int>(before));
}
