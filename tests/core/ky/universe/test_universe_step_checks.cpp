// The stepping checks on parts that joined a universe through its own operations, run by the
// frame's step.
#include <gtest/gtest.h>

#include "Ky/parts/KyPart.h"
#include "Ky/frame/KyStepChecks.h"
#include "ZandBody.h"
#include "../fixtures/frame_test_steppers.h"

namespace {

using Ky::KyFrameStepperOption;
using Vec3 = KyMath::Vector3T<double>;

class UniverseStepChecks : public FrameTest::FrameFixture {
 protected:
  Ky::KyUniverse* universe = nullptr;

  void SetUp() override {
    // The base set-up comes first because the frame and options used below come from it.
    FrameFixture::SetUp();
    universe = new Ky::KyUniverse();
    frame->addUniverse(universe);
    // The check subscribers are run in this stepper mode, so every test here depends on it.
    options->setStepperMode(KyFrameStepperOption::kModeStandardWithCheck);
  }

  // A part of the universe moving along x.
  Ky::KyPart* part(double mass, double vx) {
    auto* p = new Ky::KyPart(mass);
    universe->addPart(p);
    // The velocity goes straight into the solver's body, after the part has joined the universe.
    p->getZandBody()->solver.velocity[0] = vx;
    return p;
  }
};

TEST_F(UniverseStepChecks, VelocityCheckScalesDownFastParts) {
  Ky::KyPart* fast = part(1.0, 2000.0);
  // Just below the limit of 1000, so it must come through unscaled while 2000 is cut to 1000.
  Ky::KyPart* slow = part(1.0, 999.0);
  Ky::KyCheckVelocity check;
  options->getCheckSubscriberArray().push_back(&check);
  frame->step();
  // Scaled to the threshold before the solve.
  EXPECT_NEAR(fast->getLinearVelocity()[0], 1000.0, 1e-9);
  EXPECT_NEAR(slow->getLinearVelocity()[0], 999.0, 1e-9);
}

TEST_F(UniverseStepChecks, SettleHalvesDynamicPartsOnly) {
  Ky::KyPart* dynamic = part(1.0, 8.0);
  // Mass zero, with no call to set a control, is what sets this part apart: it keeps its 8.0
  // exactly while the other goes from 8 to 4 in one step.
  Ky::KyPart* animated = part(0.0, 8.0);
  Ky::KyFrameSettle settle;
  options->getCheckSubscriberArray().push_back(&settle);
  frame->step();
  EXPECT_NEAR(dynamic->getLinearVelocity()[0], 4.0, 1e-9);
  EXPECT_EQ(animated->getLinearVelocity()[0], 8.0);
}

TEST_F(UniverseStepChecks, AccelerationCheckWithoutCallbackAbortsTheStep) {
  Ky::KyPart* p = part(1.0, 0.0);
  Ky::KyCheckAcceleration check;
  options->getCheckSubscriberArray().push_back(&check);
  // The solve turns the host's force into the acceleration the check sees.
  p->addForce(Vec3(400.0, 0.0, 0.0));
  // A force of 400 on mass 1 gives an acceleration of 400, above this threshold.
  check.setLinearThreshold(300.0);
  frame->step();
  EXPECT_TRUE(frame->getStepAborted());
  // The abort also changes the stepper mode away from the checking mode chosen in SetUp.
  EXPECT_EQ(options->getStepperMode(), KyFrameStepperOption::kModeCollisionAndDynamics);
}

TEST_F(UniverseStepChecks, Acceleration2AsksOncePerFailingPart) {
  struct Counting : Ky::KyCheckSubscriber::CheckSubscriberCB {
    int calls = 0;
    ReturnTypeEnum notifyCheckFailure(const Ky::KyCheckSubscriber::FailData&) override {
      ++calls;
      // Continuing lets the check go on to the next failing part, yet the step still counts as
      // aborted.
      return kContinue;
    }
  } callback;
  Ky::KyPart* a = part(1.0, 0.0);
  Ky::KyPart* b = part(1.0, 0.0);
  Ky::KyCheckAcceleration2 check;
  check.setCheckSubscriberCB(&callback);
  check.setLinearThreshold(300.0);
  options->getCheckSubscriberArray().push_back(&check);
  a->addForce(Vec3(400.0, 0.0, 0.0));
  // The second force acts along y, so the check cannot be looking at x alone. Both parts reach 400
  // against 300, giving two calls.
  b->addForce(Vec3(0.0, 400.0, 0.0));
  frame->step();
  EXPECT_EQ(callback.calls, 2);
  EXPECT_TRUE(frame->getStepAborted());
}

}  // namespace
