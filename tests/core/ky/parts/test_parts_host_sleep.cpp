// A host moving parts that sleep, or deleting one, under every solver, steps of 1/60 and 1/240 s,
// masses and sizes 0.1 to 10 times: what rests on a part the host moves or deletes wakes and
// falls by g, or follows it, and never gains energy from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "KyPartsHostScene.h"

namespace parts_host_sleep {

using namespace KyPartsHost;
using Ky::KyPart;

// Steps while the box falls free from rest at z0 (until it has dropped `drop`), and returns the
// largest miss of the closed form over those steps; then steps until it has had time to settle.
double fallFreely(Scene& s, const Case& c, KyPart* box, double drop) {
  const double z0 = box->getPosition().z;
  double miss = 0.0;
  int n = 1;
  for (; fallen(0.0, 0.0, c.h, n + 1) > -drop; ++n) {
    s.step();
    miss = std::max(miss, std::fabs(box->getPosition().z - fallen(z0, 0.0, c.h, n)));
  }
  EXPECT_GT(n, 3) << "too short a fall to check";
  return miss;
}

// Two boxes asleep on a pedestal the host takes away: a dynamic, static or animated one moved
// aside at once (setPosition), a dynamic or static one deleted, or a dynamic one's box taken away.
// (A sleeping dynamic pedestal deleted woke nothing: the stack stayed in the air.)
enum Way { kDynamicMoved, kStaticMoved, kAnimatedMoved, kDynamicDeleted, kStaticDeleted, kShapeDeleted };
class PartsHostPedestal : public ::testing::TestWithParam<Way> {};

TEST_P(PartsHostPedestal, WhatSleepsOnAPartTheHostTakesAwayFallsByG) {
  const Way way = GetParam();
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c);
    const double L = c.size;
    KyPart* pedestal = s.unitBox(Vec(0, 0, L / 2));
    if (way == kStaticMoved || way == kStaticDeleted) pedestal->setControl(KyPart::kStatic);
    if (way == kAnimatedMoved) pedestal->setControl(KyPart::kAnimated);
    KyPart* lower = s.unitBox(Vec(0, 0, 1.5 * L));
    KyPart* upper = s.unitBox(Vec(0, 0, 2.5 * L));
    ASSERT_TRUE(s.stepUntilAsleep({lower, upper}, 3.0));
    const double z0 = lower->getPosition().z;
    if (way == kDynamicDeleted || way == kStaticDeleted)
      s.universe->destroyPart(pedestal);
    else if (way == kShapeDeleted)
      pedestal->destroyCollisionGeometry(*pedestal->getCollisionGeometries().begin());
    else
      pedestal->setPosition(5 * L, 0, L / 2);
    const double upper0 = upper->getPosition().z;
    const double miss = fallFreely(s, c, lower, 0.9 * L);
    // The compliant contacts of the pile settings spring back by their squeeze (0.3 mm).
    const double give = 2e-4 * L + (c.solver == Solver::kIterativePile ? 1.5e-3 : 0.0);
    EXPECT_LT(miss, give) << "the lower box falls by g";
    EXPECT_NEAR(upper->getPosition().z - lower->getPosition().z, upper0 - z0, give) << "and the upper with it";
    s.step(s.steps(1.5));
    EXPECT_NEAR(lower->getPosition().z, L / 2, 3e-3 * L);
    EXPECT_NEAR(upper->getPosition().z, 1.5 * L, 3e-3 * L);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, PartsHostPedestal,
                         ::testing::Values(kDynamicMoved, kStaticMoved, kAnimatedMoved, kDynamicDeleted, kStaticDeleted,
                                           kShapeDeleted));

// A box asleep on an animated lift the host drives up and back down (the lift's velocity follows
// from setPositionKinematic), its acceleration half of g at most: the box rides it, neither
// sinking into it nor leaving it, and rests on it once the host stops it.
TEST(PartsHostSleep, ABoxAsleepOnADrivenLiftRidesIt) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c);
    const double L = c.size;
    KyPart* lift = s.box(c.mass, Vec(3 * L, 3 * L, 0.2 * L), Vec(0, 0, L), KyPart::kAnimated);
    KyPart* box = s.unitBox(Vec(0, 0, 1.6 * L));
    ASSERT_TRUE(s.stepUntilAsleep({box}, 3.0));
    // z = L + A (1 - cos w t) over one period, A w^2 = g / 2.
    const double A = 0.5 * L, w = std::sqrt(0.5 * kG / A);
    const int n = s.steps(2.0 * M_PI / w);
    double worst = 0.0;
    for (int i = 1; i <= n; ++i) {
      const double p[3] = {0.0, 0.0, L + A * (1.0 - std::cos(w * i * c.h))};
      lift->setPositionKinematic(p, c.h);
      s.step();
      worst = std::max(worst, std::fabs(box->getPosition().z - (lift->getPosition().z + 0.6 * L)));
    }
    // The lift is put at its pose before the step; the box ends the step a step's travel on.
    EXPECT_LT(worst, A * w * c.h + 3e-3 * L) << "off the lift";
    const double here[3] = {0.0, 0.0, lift->getPosition().z};
    lift->setPositionKinematic(here, c.h);  // stopped: its surface still
    s.step(s.steps(0.5));
    EXPECT_NEAR(box->getPosition().z, lift->getPosition().z + 0.6 * L, 2e-3 * L);
    EXPECT_LT(box->getLinearVelocity().norm(), 1e-3);
  }
}

// The host sets a velocity on the lower of two sleeping boxes: both wake, the upper one is carried
// along by friction or slides on it, and together they never hold more kinetic energy than the
// host gave.
TEST(PartsHostSleep, AVelocitySetOnASleepingBaseWakesWhatRestsOnIt) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c);
    const double L = c.size;
    KyPart* base = s.unitBox(Vec(0, 0, L / 2));
    KyPart* top = s.unitBox(Vec(0, 0, 1.5 * L));
    ASSERT_TRUE(s.stepUntilAsleep({base, top}, 3.0));
    base->setLinearVelocity(Vec(2.0, 0, 0));
    const double given = base->getKineticEnergy();
    double most = 0.0;
    for (int n = s.steps(1.0); n > 0; --n) {
      s.step();
      most = std::max(most, base->getKineticEnergy() + top->getKineticEnergy() +
                                c.mass * kG * (base->getPosition().z - L / 2 + top->getPosition().z - 1.5 * L));
    }
    // The ground's friction (0.5) on both boxes' weight stops the base, the top's on it helps:
    // it slides v^2 / (2 a), a between 2 and 3 times 0.5 g.
    const double v2 = 4.0, mu = 0.5;
    EXPECT_GT(base->getPosition().x, 0.95 * v2 / (6.0 * mu * kG)) << "the base moved";
    EXPECT_LT(base->getPosition().x, v2 / (4.0 * mu * kG));
    EXPECT_GT(top->getPosition().x, 0.01 * L) << "the top was carried";
    EXPECT_LE(most, given * (1.0 + 1e-6)) << "energy gained";
  }
}

// A box asleep on an animated belt the host starts (a velocity set on the belt moves its surface):
// the box wakes and takes up the belt's speed in the Coulomb time v / (mu g), the belt staying
// where it is.
TEST(PartsHostSleep, ABoxAsleepOnABeltTakesUpItsSpeed) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c);
    const double L = c.size;
    KyPart* belt = s.box(c.mass, Vec(20 * L, 3 * L, 0.2 * L), Vec(0, 0, L), KyPart::kAnimated);
    KyPart* box = s.unitBox(Vec(0, 0, 1.6 * L));
    ASSERT_TRUE(s.stepUntilAsleep({box}, 3.0));
    const double v = 1.0, mu = 0.5;
    belt->setLinearVelocity(Vec(v, 0, 0));
    s.step(s.steps(v / (mu * kG) + 0.2));
    EXPECT_NEAR(box->getLinearVelocity().x, v, 0.02);
    EXPECT_NEAR(box->getPosition().z, 1.6 * L, 2e-3 * L);
    EXPECT_EQ(belt->getPosition().x, 0.0);
  }
}

}  // namespace parts_host_sleep

namespace parts_host_sleep {

// The same with every box merging automatically (enableAutoMerge): once the resting stack has
// linked into one body with its pedestal, a pedestal moved aside or deleted lets the boxes go,
// and they fall by g. (A pedestal moved aside rejoined the group at its new place, and the boxes
// swung down about it as a lever; a stack awake on a static pedestal moved away was put to
// sleep in the air when its still count ran out in that very step.)
class PartsHostMergedPedestal : public ::testing::TestWithParam<Way> {};

TEST_P(PartsHostMergedPedestal, AnAutoMergedStackLetGoByItsPedestalFallsByG) {
  const Way way = GetParam();
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c);
    const double L = c.size;
    KyPart* pedestal = s.unitBox(Vec(0, 0, L / 2));
    if (way == kStaticMoved || way == kStaticDeleted) pedestal->setControl(KyPart::kStatic);
    if (way == kAnimatedMoved) pedestal->setControl(KyPart::kAnimated);
    KyPart* lower = s.unitBox(Vec(0, 0, 1.5 * L));
    KyPart* upper = s.unitBox(Vec(0, 0, 2.5 * L));
    for (KyPart* p : {pedestal, lower, upper}) p->enableAutoMerge(true);
    int n = s.steps(3.0);
    while (n-- > 0 && !(upper->isAutoMerged() && lower->isAutoMerged())) s.step();
    ASSERT_GT(n, 0) << "never linked";
    s.step(10);
    const double z0 = lower->getPosition().z;
    if (way == kDynamicDeleted || way == kStaticDeleted)
      s.universe->destroyPart(pedestal);
    else
      pedestal->setPosition(5 * L, 0, L / 2);
    const double upper0 = upper->getPosition().z;
    const double miss = fallFreely(s, c, lower, 0.9 * L);
    const double give = 2e-4 * L + (c.solver == Solver::kIterativePile ? 1.5e-3 : 0.0);
    EXPECT_LT(miss, give) << "the lower box falls by g";
    EXPECT_NEAR(upper->getPosition().z - lower->getPosition().z, upper0 - z0, give) << "and the upper with it";
    s.step(s.steps(1.5));
    EXPECT_NEAR(lower->getPosition().z, L / 2, 3e-3 * L);
    EXPECT_NEAR(upper->getPosition().z, 1.5 * L, 3e-3 * L);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, PartsHostMergedPedestal,
                         ::testing::Values(kDynamicMoved, kStaticMoved, kAnimatedMoved, kDynamicDeleted, kStaticDeleted));

}  // namespace parts_host_sleep
