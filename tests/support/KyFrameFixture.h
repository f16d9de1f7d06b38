#pragma once
// A fresh frame for tests and benchmarks that step a scene: whatever frame an earlier run left is
// released (with its universes), the stepper mode is reset, and the new frame steps at h over one
// empty universe. Fixtures mix in FrameWithUniverse (startFrame(h) in SetUp,
// Ky::KyFrame::release() in TearDown); a test body calls startFrameWithUniverse(h).
#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/parts/KyPart.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/universe/KyUniverse.h"

namespace KyTest {

// Returns the universe; the frame is Ky::KyFrame::instance().
inline Ky::KyUniverse* startFrameWithUniverse(double h) {
  Ky::KyFrame::release();
  Ky::KyFrameStepperOption::instance()->resetStepperMode();
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(h);
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);
  return universe;
}

// Steps the frame n times.
inline void runSteps(int n) {
  for (int i = 0; i < n; ++i) Ky::KyFrame::instance()->step();
}

// The static ground: the plane z = 0 of `material` (null: the universe's default material).
inline Ky::KyPart* addGround(Ky::KyUniverse* universe, Ky::KyMaterial* material = nullptr) {
  auto* ground = new Ky::KyPart(1.0);
  ground->setControl(Ky::KyPart::kStatic);
  ground->addCollisionGeometry(material ? new Ky::KyCollisionGeometry(new Ky::KyPlane(), material)
                                        : new Ky::KyCollisionGeometry(new Ky::KyPlane()));
  universe->addPart(ground);
  return ground;
}

class FrameWithUniverse {
 protected:
  void startFrame(double h) {
    universe = startFrameWithUniverse(h);
    frame = Ky::KyFrame::instance();
  }

  Ky::KyFrame* frame = nullptr;
  Ky::KyUniverse* universe = nullptr;
};

}  // namespace KyTest
