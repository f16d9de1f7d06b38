// Two parts merged while neither is in a universe, then added one at a time, in either merge
// order, under every solver, steps of 1/60 and 1/240 s, masses and sizes 0.1 to 10 times.
#include <gtest/gtest.h>

#include "Ky/Ky.h"
#include "KyPartsHostScene.h"

namespace {

using KyPartsHost::Case;
using KyPartsHost::Scene;
using KyPartsHost::Vec;
using Ky::KyPart;

class PartsMergedOutsideAdded : public ::testing::TestWithParam<Case> {};

// A box of the scene's make that the host keeps out of the universe for now.
KyPart* outsideBox(Scene& scene, double mass, double edge, const Vec& p) {
  KyPart* part = scene.box(mass, Vec(edge, edge, edge), p);
  scene.universe->removePart(part);
  return part;
}

// A box moving at 1 m/s along y is merged, with neither in the universe, with a box three times
// as heavy at rest one edge further along x. The host adds only the heavy box. Whichever of the
// two is the root, the group falls by g in the universe with the momentum of both: its centre of
// mass moves at 1/4 m/s along y and it turns about z at L / I. Once the light box is added too,
// the two go on together one edge apart. (The light box was the root on merge(light, heavy): its
// body was in no world, and the heavy box, added alone, hung where it stood.)
TEST_P(PartsMergedOutsideAdded, TheGroupFallsInTheUniverseOfTheMemberAdded) {
  const Case c = GetParam();
  SCOPED_TRACE(KyPartsHost::describe(c));
  const double s = c.size, z = 10 * s;
  // About the group's centre of mass, 3/4 of an edge from the light box: each box's own m s^2 / 6
  // and its offset's share; the light box's momentum at that offset.
  const double inertia = 4 * c.mass * s * s / 6 + c.mass * 0.5625 * s * s + 3 * c.mass * 0.0625 * s * s;
  const double spin = -0.75 * s * c.mass / inertia;
  for (const bool lightFirst : {true, false}) {
    SCOPED_TRACE(lightFirst ? "merge(light, heavy)" : "merge(heavy, light)");
    Scene scene(c, false);
    KyPart* light = outsideBox(scene, c.mass, s, Vec(0, 0, z));
    KyPart* heavy = outsideBox(scene, 3 * c.mass, s, Vec(s, 0, z));
    light->setLinearVelocity(Vec(0.0, 1.0, 0.0));
    ASSERT_TRUE(lightFirst ? KyPart::merge(light, heavy) : KyPart::merge(heavy, light));

    ASSERT_TRUE(scene.universe->addPart(heavy));
    EXPECT_TRUE(heavy->isMerged());
    EXPECT_NEAR(heavy->getMergedMassProperties().getMass(), 4 * c.mass, 1e-12 * c.mass);
    const int n1 = scene.steps(0.25);
    scene.step(n1);
    EXPECT_NEAR(heavy->getPosition().z, KyPartsHost::fallen(z, 0.0, c.h, n1), 1e-9 * s);
    EXPECT_NEAR(heavy->getAngularVelocity().z, spin, 1e-9 / s);
    EXPECT_NEAR(heavy->getLinearVelocity().z, -KyPartsHost::kG * c.h * n1, 1e-9);

    ASSERT_TRUE(scene.universe->addPart(light));
    const int n2 = scene.steps(0.25);
    scene.step(n2);
    EXPECT_TRUE(light->isMerged());
    EXPECT_EQ(light->getMergeRoot(), heavy->getMergeRoot());
    const Vec pl = light->getPosition(), ph = heavy->getPosition();
    const double zn = KyPartsHost::fallen(z, 0.0, c.h, n1 + n2);
    EXPECT_NEAR(ph.z, zn, 1e-9 * s);
    EXPECT_NEAR(pl.z, zn, 1e-9 * s);
    EXPECT_NEAR((ph - pl).norm(), s, 1e-9 * s);
    const Vec g = (pl + ph * 3.0) * 0.25;
    EXPECT_NEAR(g.x, 0.75 * s, 1e-9 * s);
    EXPECT_NEAR(g.y, 0.25 * (n1 + n2) * c.h, 1e-9 * s);
    EXPECT_NEAR(light->getAngularVelocity().z, spin, 1e-9 / s);
    EXPECT_NEAR(light->getLinearVelocity().z, -KyPartsHost::kG * c.h * (n1 + n2), 1e-9);
  }
}

// The same two boxes merged out of the universe, a hair above the ground: the heavy box, added
// alone, carries the group down onto the ground, where it rests on the heavy box (the group's
// centre of mass is over it); the light box, added later, rests beside it at the same height.
TEST_P(PartsMergedOutsideAdded, TheGroupLandsAndRestsOnTheMemberAdded) {
  const Case c = GetParam();
  SCOPED_TRACE(KyPartsHost::describe(c));
  const double s = c.size, z = 0.6 * s;
  Scene scene(c);
  KyPart* light = outsideBox(scene, c.mass, s, Vec(0, 0, z));
  KyPart* heavy = outsideBox(scene, 3 * c.mass, s, Vec(s, 0, z));
  ASSERT_TRUE(KyPart::merge(light, heavy));
  ASSERT_TRUE(scene.universe->addPart(heavy));
  scene.step(scene.steps(1.0));
  EXPECT_NEAR(heavy->getPosition().z, 0.5 * s, 0.01 * s);
  EXPECT_LT(heavy->getLinearVelocity().norm(), 0.01);

  ASSERT_TRUE(scene.universe->addPart(light));
  scene.step(scene.steps(1.0));
  for (const KyPart* p : {light, heavy}) {
    EXPECT_NEAR(p->getPosition().z, 0.5 * s, 0.01 * s);
    EXPECT_LT(p->getLinearVelocity().norm(), 0.01);
    EXPECT_LT(p->getAngularVelocity().norm(), 0.01 / s);
  }
  EXPECT_NEAR((heavy->getPosition() - light->getPosition()).norm(), s, 1e-9 * s);
}

// Three boxes in a row merged out of the universe, masses 1, 2 and 3 times: the last member
// added alone takes the other two along (the group's mass is all three's), and each member added
// later falls with it, the row's spacing kept.
TEST_P(PartsMergedOutsideAdded, ARowOfThreeFallsWithItsLastMember) {
  const Case c = GetParam();
  SCOPED_TRACE(KyPartsHost::describe(c));
  const double s = c.size, z = 10 * s;
  Scene scene(c, false);
  KyPart* row[3];
  for (int i = 0; i < 3; ++i) row[i] = outsideBox(scene, (i + 1) * c.mass, s, Vec(i * s, 0, z));
  ASSERT_TRUE(KyPart::merge(row[0], row[1]));
  ASSERT_TRUE(KyPart::merge(row[0], row[2]));
  ASSERT_TRUE(scene.universe->addPart(row[2]));
  EXPECT_NEAR(row[2]->getMergedMassProperties().getMass(), 6 * c.mass, 1e-12 * c.mass);
  int n = 0;
  for (int i : {1, 0, -1}) {
    const int k = scene.steps(0.1);
    scene.step(k);
    n += k;
    EXPECT_NEAR(row[2]->getPosition().z, KyPartsHost::fallen(z, 0.0, c.h, n), 1e-9 * s);
    if (i >= 0) {
      ASSERT_TRUE(scene.universe->addPart(row[i]));
    }
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(row[i]->getPosition().z, KyPartsHost::fallen(z, 0.0, c.h, n), 1e-9 * s);
    EXPECT_NEAR(row[i]->getPosition().x, i * s, 1e-9 * s);
    EXPECT_EQ(row[i]->getMergeRoot(), row[2]);
  }
}

INSTANTIATE_TEST_SUITE_P(Grid, PartsMergedOutsideAdded, ::testing::ValuesIn(KyPartsHost::grid()));

}  // namespace
