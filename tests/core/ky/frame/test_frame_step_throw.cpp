// A step that throws leaves the frame and its universes able to step again.
#include <gtest/gtest.h>

#include <stdexcept>

#include "Ky/universe/KyDynamicsExtension.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "../fixtures/frame_test_steppers.h"

namespace {

class ThrowingExtension : public Ky::KyDynamicsExtension {
 public:
  int throwsLeft = 1;
  void step() override {
    if (throwsLeft > 0) {
      --throwsLeft;
      throw std::runtime_error("extension failed");
    }
  }
};

class FrameStepThrow : public FrameTest::FrameFixture {};

TEST_F(FrameStepThrow, TheNextStepRunsCleanly) {
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);
  auto* part = new Ky::KyPart(1.0);
  universe->addPart(part);
  auto* extension = new ThrowingExtension;
  universe->addExtension(extension);
  frame->setTimeStep(0.01);
  // Continuous collision makes the step change its own time step and flags as it goes.
  frame->setContinuousCollisionDetection(true);

  EXPECT_THROW(frame->step(), std::runtime_error);
  EXPECT_FALSE(universe->getStepping());
  EXPECT_FALSE(frame->getStepAborted());
  EXPECT_DOUBLE_EQ(frame->getTimeStep(), 0.01);

  log.clear();
  const double z0 = part->getPosition()[2];
  frame->step();
  for (const std::string& text : log.texts(Ky::KY_LOG_DEBUG)) EXPECT_EQ(text.find("Timer already running"), std::string::npos);
  EXPECT_LT(part->getPosition()[2], z0);  // it fell
  EXPECT_FALSE(universe->getStepping());
}

}  // namespace
