// A part in no universe merged with one that is in a universe, in either order, under every
// solver, steps of 1/60 and 1/240 s, masses and sizes 0.1 to 10 times.
#include <gtest/gtest.h>

#include "Ky/Ky.h"
#include "KyPartsHostScene.h"

namespace {

using KyPartsHost::Case;
using KyPartsHost::Scene;
using KyPartsHost::Vec;
using Ky::KyPart;

class PartsMergeOutside : public ::testing::TestWithParam<Case> {};

// A box moving at 1 m/s along x in the universe is merged with a box three times as heavy, at
// rest one edge further along x, that the host has not added yet; later it adds it. The group
// keeps the momentum (moves at 1/4 m/s along x), falls by g, and once the second box is in, the
// two fall on together one edge apart. (Merged as merge(outside, inside), the box outside became
// the root: the group's body was in no world and the box in the universe hung where it stood.)
TEST_P(PartsMergeOutside, TheGroupMovesInTheUniverseWhicheverComesFirst) {
  const Case c = GetParam();
  SCOPED_TRACE(KyPartsHost::describe(c));
  for (const bool outsideFirst : {true, false}) {
    SCOPED_TRACE(outsideFirst ? "merge(outside, inside)" : "merge(inside, outside)");
    Scene scene(c, false);
    const double s = c.size, z = 10 * s;
    KyPart* inside = scene.unitBox(Vec(0, 0, z));
    inside->setLinearVelocity(Vec(1.0, 0.0, 0.0));
    KyPart* outside = scene.box(3 * c.mass, Vec(s, s, s), Vec(s, 0, z));
    ASSERT_EQ(scene.universe->removePart(outside), outside);

    ASSERT_TRUE(outsideFirst ? KyPart::merge(outside, inside) : KyPart::merge(inside, outside));
    ASSERT_TRUE(inside->isMerged());
    EXPECT_EQ(inside->getMergeRoot(), inside);
    EXPECT_NEAR(inside->getMergedMassProperties().getMass(), 4 * c.mass, 1e-12 * c.mass);

    const int n1 = scene.steps(0.25);
    scene.step(n1);
    EXPECT_NEAR(inside->getPosition().z, KyPartsHost::fallen(z, 0.0, c.h, n1), 1e-9 * s);
    EXPECT_NEAR(inside->getPosition().x, 0.25 * n1 * c.h, 1e-9);
    EXPECT_NEAR(inside->getLinearVelocity().x, 0.25, 1e-12);

    ASSERT_TRUE(scene.universe->addPart(outside));
    const int n2 = scene.steps(0.25);
    scene.step(n2);
    EXPECT_TRUE(outside->isMerged());
    const double zn = KyPartsHost::fallen(z, 0.0, c.h, n1 + n2);
    EXPECT_NEAR(inside->getPosition().z, zn, 1e-9 * s);
    EXPECT_NEAR(outside->getPosition().z, zn, 1e-9 * s);
    EXPECT_NEAR(outside->getPosition().x - inside->getPosition().x, s, 1e-9 * s);
    EXPECT_NEAR(outside->getLinearVelocity().z, inside->getLinearVelocity().z, 1e-9);
    EXPECT_NEAR(inside->getLinearVelocity().z, -KyPartsHost::kG * c.h * (n1 + n2), 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(Grid, PartsMergeOutside, ::testing::ValuesIn(KyPartsHost::grid()));

}  // namespace
