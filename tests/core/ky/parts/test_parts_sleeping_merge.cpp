// Parts asleep when the host merges them: the group the host then throws collides with all of its
// members' shapes, under every solver, steps of 1/60 and 1/240 s, masses and sizes 0.1 to 10
// times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Ky/Ky.h"
#include "KyPartsHostScene.h"

namespace {

using KyPartsHost::Case;
using KyPartsHost::Scene;
using KyPartsHost::Vec;
using Ky::KyPart;

bool anyStaticGeometry(const KyPart* p) {
  for (const Ky::KyCollisionGeometry* g : p->getCollisionGeometries())
    if (g->isStatic()) return true;
  return false;
}

class PartsSleepingMerge : public ::testing::TestWithParam<Case> {};

// Two boxes asleep on the ground three edges apart are merged (by a merge or by a link), thrown
// up by a velocity or by a push at the group's centre, and land: both rest flat on the ground.
// (The member that was not the root kept static shapes once the group woke: the group landed on
// the root's box alone and came to rest tilted, the other box an edge up in the air.) A shape
// given to that member in flight moves and collides with the group too.
TEST_P(PartsSleepingMerge, AThrownGroupOfSleepingPartsLandsOnAllItsShapes) {
  const Case c = GetParam();
  SCOPED_TRACE(KyPartsHost::describe(c));
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant == 0 ? "merged, velocity" : (variant == 1 ? "linked, push" : "merged, shape added"));
    Scene scene(c);
    const double s = c.size;
    KyPart* a = scene.unitBox(Vec(0, 0, s / 2));
    KyPart* b = scene.unitBox(Vec(3 * s, 0, s / 2));
    ASSERT_TRUE(scene.stepUntilAsleep({a, b}, 20.0));
    if (variant == 1)
      ASSERT_NE(Ky::KyPartMerging::addLink(a, b), Ky::KyPartMerging::kInvalidLink);
    else
      ASSERT_TRUE(KyPart::merge(a, b));
    KyPart* member = a->getMergeRoot() == a ? b : a;
    // Up by one edge's height.
    const double v = std::sqrt(2 * KyPartsHost::kG * s);
    if (variant == 1)
      member->addImpulseAtAbsolutePosition(Vec(0, 0, 2 * c.mass * v),
                                           a->getMergedMassProperties().getCOMPositionAbsolute());
    else
      a->getMergeRoot()->setLinearVelocity(Vec(0, 0, v));
    if (variant == 2) {
      scene.step(2);
      ASSERT_TRUE(a->isDynamicsAwake());
      member->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(s, s, s), scene.material.get()));
    }
    if (variant != 1) {
      EXPECT_FALSE(anyStaticGeometry(a));
      EXPECT_FALSE(anyStaticGeometry(b));
    }
    double lowest = s;
    for (int n = scene.steps(3.0); n > 0; --n) {
      scene.step();
      lowest = std::min({lowest, a->getPosition().z, b->getPosition().z});
    }
    EXPECT_TRUE(a->isMerged());
    EXPECT_NEAR(a->getPosition().z, s / 2, 0.02 * s);
    EXPECT_NEAR(b->getPosition().z, s / 2, 0.02 * s);
    EXPECT_GT(lowest, s / 2 - 0.1 * s);
  }
}

INSTANTIATE_TEST_SUITE_P(Grid, PartsSleepingMerge, ::testing::ValuesIn(KyPartsHost::grid()));

}  // namespace
