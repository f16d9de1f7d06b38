// Collision rules between the parts of an assembly, switched by a host mid-run, under every
// solver, steps of 1/60 and 1/240 s, masses and sizes 0.1 to 10 times: a pair switched off lets
// a box asleep on a shelf fall through it by g; switched on again, the shelf holds what lands on
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "KyPartsHostScene.h"

namespace parts_host_rules {

using namespace KyPartsHost;
using Ky::KyPart;

// The largest miss of the closed form while the box falls `drop` from rest.
double missWhileFalling(Scene& s, const Case& c, KyPart* box, double drop) {
  const double z0 = box->getPosition().z;
  double miss = 0.0;
  for (int n = 1; fallen(0.0, 0.0, c.h, n + 1) > -drop; ++n) {
    s.step();
    miss = std::max(miss, std::fabs(box->getPosition().z - fallen(z0, 0.0, c.h, n)));
  }
  return miss;
}

TEST(PartsHostRules, SwitchedPairsOfAnAssemblyPassThroughOrCollide) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c);
    const double L = c.size;
    auto* assembly = new Ky::KyAssembly();
    s.universe->addAssembly(assembly);
    // A static shelf 0.2 L thick, its top at 2 L, and a box resting on it, both of the assembly.
    KyPart* shelf = s.box(c.mass, Vec(3 * L, 3 * L, 0.2 * L), Vec(0, 0, 1.9 * L), KyPart::kStatic);
    KyPart* b = s.unitBox(Vec(0, 0, 2.5 * L));
    assembly->addPart(shelf);
    assembly->addPart(b);
    ASSERT_TRUE(s.stepUntilAsleep({b}, 3.0));
    EXPECT_NEAR(b->getPosition().z, 2.5 * L, 2e-3 * L);

    // Self-collision off: the box falls through the shelf onto the ground.
    assembly->setSelfCollide(false);
    EXPECT_LT(missWhileFalling(s, c, b, 1.5 * L), 1e-9 * L) << "through the shelf";
    s.step(s.steps(1.0));
    EXPECT_NEAR(b->getPosition().z, 0.5 * L, 2e-3 * L) << "on the ground";

    // On again: a box of the assembly dropped onto the shelf rests on it.
    assembly->setSelfCollide(true);
    KyPart* d = s.unitBox(Vec(0, 0, 3.0 * L));
    assembly->addPart(d);
    s.step(s.steps(1.5));
    EXPECT_NEAR(d->getPosition().z, 2.5 * L, 2e-3 * L) << "held by the shelf";
    EXPECT_LT(d->getLinearVelocity().norm(), 1e-3);

    // A rule of the assembly switching that one pair off drops it through the shelf; the rule
    // removed, the next box dropped onto the shelf is held again.
    assembly->appendCollisionRule(Ky::KyCollisionRule(shelf, d, false, 0));
    // (onto the first box, below the shelf).
    EXPECT_LT(missWhileFalling(s, c, d, 0.9 * L), 1e-9 * L) << "the rule's pair";
    assembly->removeCollisionRules();
    s.step(s.steps(1.0));
    KyPart* e = s.unitBox(Vec(0, 0, 3.0 * L));
    assembly->addPart(e);
    s.step(s.steps(1.5));
    EXPECT_NEAR(e->getPosition().z, 2.5 * L, 2e-3 * L) << "held again";
  }
}

}  // namespace parts_host_rules
