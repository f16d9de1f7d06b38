// How far across a gap two moving parts reach each other, as a host builds them through the
// public headers: they are paired as soon as their bounding boxes, each grown by 0.1 mm, overlap,
// then touch across up to the sum of their tolerances (1 mm each by default). Two cubes square to
// each other and side by side touch from 0.2 mm apart; two cubes turned about z, face to face
// along the turned normal, have bounding boxes that stand out past their faces and touch from
// 2 mm apart. Without gravity nothing moves them: the contact never pulls.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace gap_contact_between_moving_parts {

struct Pair {
  bool touches;      // whether the first cube has a contact after the first step
  double moved;      // the largest distance either cube moved over half a second
};

// Two cubes of `side` m turned `angle` rad about z, the second `gap` from the first along the
// turned x axis, face to face, at rest without gravity.
Pair facePair(double side, double angle, double gap, double h) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  Ky::KyFrame::instance()->setMaxThreadCount(1);
  u->setGravity(0.0, 0.0, 0.0);
  u->setAutoSleep(false);
  const double c = std::cos(angle), s = std::sin(angle), d = side + gap;
  Ky::KyPart* cubes[2];
  for (int k = 0; k < 2; ++k) {
    auto* cube = new Ky::KyPart(1.0);
    cube->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(side, side, side)));
    cube->resetInertiaAndCOMFromCollisionGeometry();
    cube->setOrientationQuaternion(std::cos(0.5 * angle), 0.0, 0.0, std::sin(0.5 * angle));
    cube->setPosition(1.0 + k * d * c, 2.0 + k * d * s, 3.0);
    u->addPart(cube);
    cubes[k] = cube;
  }
  const Ky::KyPart::Vector3 start[2] = {cubes[0]->getPosition(), cubes[1]->getPosition()};
  Pair pair{false, 0.0};
  const int steps = static_cast<int>(std::lround(0.5 / h));
  for (int n = 0; n < steps; ++n) {
    Ky::KyFrame::instance()->step();
    if (n == 0) pair.touches = cubes[0]->getContactCount() > 0;
    for (int k = 0; k < 2; ++k) {
      const Ky::KyPart::Vector3 p = cubes[k]->getPosition();
      pair.moved = std::fmax(pair.moved, std::sqrt((p.x - start[k].x) * (p.x - start[k].x) +
                                                   (p.y - start[k].y) * (p.y - start[k].y) +
                                                   (p.z - start[k].z) * (p.z - start[k].z)));
    }
  }
  Ky::KyFrame::release();
  return pair;
}

TEST(GapContactBetweenMovingParts, SquareCubesTouchFromAFifthOfAMillimetreTurnedOnesAcrossTheTolerances) {
  for (const double side : {0.2, 1.0}) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      SCOPED_TRACE(testing::Message() << "side " << side << " m, step 1/" << std::lround(1.0 / h));
      // Square: only the grown boxes pair them.
      EXPECT_TRUE(facePair(side, 0.0, 0.00015, h).touches);
      EXPECT_FALSE(facePair(side, 0.0, 0.0005, h).touches);
      // Turned: the boxes overlap, and the faces touch up to 2 mm apart.
      for (const double angle : {0.5, 0.785398}) {
        SCOPED_TRACE(testing::Message() << "turned " << angle << " rad");
        EXPECT_TRUE(facePair(side, angle, 0.0005, h).touches);
        EXPECT_TRUE(facePair(side, angle, 0.0017, h).touches);
        EXPECT_FALSE(facePair(side, angle, 0.0023, h).touches);
      }
      for (const double angle : {0.0, 0.5}) {
        for (const double gap : {0.00015, 0.0015}) {
          EXPECT_LT(facePair(side, angle, gap, h).moved, 1e-12) << angle << " rad, gap " << gap << " m";
        }
      }
    }
  }
}

}  // namespace gap_contact_between_moving_parts
