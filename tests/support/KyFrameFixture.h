#pragma once
// A fresh frame for tests that step a scene. Mixed into a fixture beside its test base:
// startFrame(h) in SetUp, Ky::KyFrame::release() in TearDown.
#include "Ky/KyFrame.h"
#include "Ky/KyFrameStepperOption.h"
#include "Ky/KyUniverse.h"

namespace KyTest {

class FrameWithUniverse {
 protected:
  // Releases the frame an earlier test left (with its universes) and resets the stepper mode,
  // then makes a frame stepping at h with one empty universe.
  void startFrame(double h) {
    Ky::KyFrame::release();
    Ky::KyFrameStepperOption::instance()->resetStepperMode();
    frame = Ky::KyFrame::instance();
    frame->setTimeStep(h);
    universe = new Ky::KyUniverse();
    frame->addUniverse(universe);
  }

  Ky::KyFrame* frame = nullptr;
  Ky::KyUniverse* universe = nullptr;
};

}  // namespace KyTest
