// The frame stepped on a worker thread of the host's, on a pool of four, while the host pauses the
// worker between steps to read the scene, drop a new box into it and delete the last one: pausing
// and resuming order the host's reads and edits against the step and its pool (the run under
// ThreadSanitizer, scripts/tsan.sh, watches this one for races).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "KyPlatform/StepperThread.h"

namespace {

using Ky::KyPart;

// Steps the frame up to the step count the host allows, then idles until it allows more.
class FrameStepper : public KyPlatform::StepperThread {
 public:
  ~FrameStepper() override { stop(); }
  std::atomic<int> steps{0};
  std::atomic<int> allowed{0};

 protected:
  bool step() override {
    if (steps.load() < allowed.load()) {
      Ky::KyFrame::instance()->step();
      ++steps;
    } else {
      std::this_thread::yield();
    }
    return true;
  }
};

KyPart* addBox(Ky::KyUniverse* universe, double x, double y, double z) {
  constexpr double kSide = 0.5, kMass = 1.0, kJ = kMass * kSide * kSide / 6.0;
  auto* part = new KyPart(kMass);
  const double inertia[3][3] = {{kJ, 0, 0}, {0, kJ, 0}, {0, 0, kJ}};
  part->setMassAndInertia(kMass, inertia);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(kSide, kSide, kSide)));
  part->setPosition(x, y, z);
  universe->addPart(part);
  return part;
}

TEST(FrameStepperThread, TheHostPausesReadsAndEditsTheSceneBetweenSteps) {
  constexpr double kH = 1.0 / 60.0, kG = 9.80665, kDropHeight = 50.0;
  constexpr int kStacks = 16, kLevels = 4, kRounds = 6, kStepsPerRound = 5;
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(kH);
  Ky::KyFrame::instance()->setMaxThreadCount(4);
  KyTest::addGround(universe);
  // Stacks apart from each other: a partition each, enough of them to be stepped on the pool.
  std::vector<KyPart*> tops;
  for (int i = 0; i < kStacks; ++i)
    for (int level = 0; level < kLevels; ++level) {
      KyPart* box = addBox(universe, 3.0 * (i % 4), 3.0 * (i / 4), 0.25 + 0.5 * level);
      if (level == kLevels - 1) tops.push_back(box);
    }

  FrameStepper stepper;
  const auto stepTo = [&](int mark) {
    stepper.allowed = mark;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (stepper.steps.load() < mark && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return stepper.steps.load() == mark;
  };
  KyPart* dropped = nullptr;
  int droppedAt = 0;
  ASSERT_TRUE(stepper.start());
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(stepTo((round + 1) * kStepsPerRound)) << "round " << round;
    stepper.pause(true);
    const int steps = stepper.steps.load();
    if (dropped) {
      // Still in the air: z_n = z_0 - g h^2 n (n + 1) / 2 after n steps.
      const double n = steps - droppedAt;
      EXPECT_NEAR(dropped->getPosition()[2], kDropHeight - kG * kH * kH * n * (n + 1.0) / 2.0, 1e-6)
          << "round " << round << ", " << n << " steps";
      EXPECT_NEAR(dropped->getLinearVelocity()[2], -kG * kH * n, 1e-9) << "round " << round;
      EXPECT_TRUE(universe->destroyPart(dropped));
    }
    dropped = addBox(universe, -5.0 - 3.0 * round, 0.0, kDropHeight);
    droppedAt = steps;
    stepper.pause(false);
  }
  stepper.stop();
  EXPECT_EQ(stepper.getThreadState(), KyPlatform::StepperThread::STOPPED);
  // The stacks stood through it all.
  for (KyPart* top : tops) EXPECT_NEAR(top->getPosition()[2], 0.5 * kLevels - 0.25, 0.01);
  Ky::KyFrame::release();
}

}  // namespace
