// How far across a gap a moving part reaches a static or animated one, as a host sets the
// tolerances through the public headers: up to the sum of their contact tolerances, the moving
// part's counted only up to the universe's default (1 mm). A cube set above the ground gets its
// contact in its first step inside that reach and none beyond it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace gap_contact_reach {

struct Reach {
  double groundTolerance;  // m, on the ground's geometry
  double cubeTolerance;    // m, on the cube's
};

// Whether a cube of `side` m set `gap` above the ground has a contact after its first step.
bool touchesInItsFirstStep(const Reach& r, Ky::KyPart::EntityControlTypeEnum control, double side, double gap, double h) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -9.81);
  auto* ground = new Ky::KyPart(1.0);
  auto* plane = new Ky::KyCollisionGeometry(new Ky::KyPlane());
  plane->setContactTolerance(r.groundTolerance);
  ground->addCollisionGeometry(plane);
  ground->setControl(control);
  u->addPart(ground);
  auto* cube = new Ky::KyPart(1.0);
  auto* box = new Ky::KyCollisionGeometry(new Ky::KyBox(side, side, side));
  box->setContactTolerance(r.cubeTolerance);
  cube->addCollisionGeometry(box);
  cube->setPosition(0.3, 0.2, 0.5 * side + gap);
  u->addPart(cube);
  Ky::KyFrame::instance()->step();
  const bool touches = cube->getContactCount() > 0;
  Ky::KyFrame::release();
  return touches;
}

// The reach is the ground's tolerance plus the cube's up to the default: with 3 mm on the cube it
// is still 2 mm over a ground of 1 mm. Each case is tried 0.3 mm inside the reach and 0.3 mm
// beyond it (less than a step's fall at 1/240 s is 0.17 mm: a cube beyond the reach falls that
// far in the step and stays out of it).
TEST(GapContactReach, TheMovingPartsToleranceCountsUpToTheDefault) {
  const double byDefault = Ky::KyUniverse::getDefaultContactTolerance();
  ASSERT_EQ(byDefault, 0.001);
  const Reach reaches[] = {{0.001, 0.0005}, {0.001, 0.001}, {0.001, 0.003}, {0.003, 0.0005}, {0.003, 0.003}};
  for (const Reach& r : reaches) {
    const double reach = r.groundTolerance + std::min(r.cubeTolerance, byDefault);
    for (const auto control : {Ky::KyPart::kStatic, Ky::KyPart::kAnimated}) {
      for (const double side : {0.2, 1.0}) {
        for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
          SCOPED_TRACE(testing::Message() << "ground " << r.groundTolerance << " m, cube " << r.cubeTolerance
                                          << " m, " << (control == Ky::KyPart::kStatic ? "static" : "animated")
                                          << " ground, side " << side << " m, step 1/" << std::lround(1.0 / h));
          EXPECT_TRUE(touchesInItsFirstStep(r, control, side, reach - 0.0003, h));
          EXPECT_FALSE(touchesInItsFirstStep(r, control, side, reach + 0.0003, h));
        }
      }
    }
  }
}

}  // namespace gap_contact_reach
