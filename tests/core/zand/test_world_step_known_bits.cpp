// The world step's results are pinned, not only compared among themselves: 30 steps of 200 chains
// of 30 ball-and-socket links (islands in lanes) and of 60 chains of mixed sizes with individual
// sleep (a frame per partition) hash to values recorded from an earlier build. Changes to how the
// step lays out or walks its records must keep every bit of poses, velocities and constraint
// forces. (Every dense kernel variant gave these same values when they were recorded.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "test_step_fixture.h"

namespace {

using StepTest::StepWorld;

class KnownBitsScene : public StepWorld {
 public:
  void TestBody() override {}
  using StepWorld::round;
  using StepWorld::SetUp;
  using StepWorld::TearDown;

  // `chains` chains whose lengths cycle through `lengths`; individual sleep when asked.
  void build(int chains, int lengths, bool individualSleep) {
    ZandWorldSetPartitionCouplingMethod(world, 0);
    world->coupling->multithreaded = 1;
    ZandWorldSetGravity(world, 0.0, -9.81, 0.0);
    for (int c = 0; c < chains; ++c) {
      const double x0 = 3.0 * (c % 20), z0 = 3.0 * (c / 20);
      const double angle = 0.2 + 0.001 * c;
      const int links = lengths == 30 ? 30 : 1 + (c * 7) % lengths;
      ZandBody* previous = nullptr;
      for (int i = 0; i < links; ++i) {
        ZandBody* b = makeMassBody(1.0 + 0.05 * i, 0.1, x0 + std::sin(angle) * (i + 1), -std::cos(angle) * (i + 1), z0);
        b->individualSleep = individualSleep ? 1 : 0;
        const double p[3] = {x0 + std::sin(angle) * i, -std::cos(angle) * i, z0};
        ball(b, previous, p);
        previous = b;
      }
    }
  }

  // FNV-1a over every body's part transform and velocity, then every record's body forces and
  // torques and row forces.
  uint64_t hash() const {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t bytes) {
      const unsigned char* p = static_cast<const unsigned char*>(data);
      for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    for (const ZandBody* b : bodies) {
      mix(b->partTransform, sizeof(b->partTransform));
      mix(b->solver.velocity, sizeof(b->solver.velocity));
    }
    for (const ZandBaseConstraint* r : owned) {
      mix(r->bodyForces, sizeof(r->bodyForces));
      mix(r->bodyTorques, sizeof(r->bodyTorques));
      mix(r->core.rowForces, sizeof(r->core.rowForces));
    }
    return h;
  }
};

uint64_t run(int chains, int lengths, bool individualSleep, int threads) {
  StepTest::setThreads(threads);
  KnownBitsScene scene;
  scene.SetUp();
  scene.build(chains, lengths, individualSleep);
  for (int n = 0; n < 30; ++n) scene.round();
  const uint64_t h = scene.hash();
  scene.TearDown();
  return h;
}

// Recorded before the step's record walks were reworked.
constexpr uint64_t kChainsHash = 0x9b78f2946605a028ull;  // 200 chains of 30
constexpr uint64_t kMixed = 0x17fa4d531ee65f55ull;   // 60 chains of 1 to 23 links, individual sleep

TEST(WorldStepKnownBits, ChainsAndMixedIslandsKeepTheirRecordedBits) {
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    const uint64_t chains = run(200, 30, false, threads);
    EXPECT_EQ(chains, kChainsHash) << std::hex << chains;
  }
  const uint64_t mixed = run(60, 23, true, 4);
  EXPECT_EQ(mixed, kMixed) << std::hex << mixed;
  StepTest::setThreads(StepTest::defaultThreadCount());
}

}  // namespace
