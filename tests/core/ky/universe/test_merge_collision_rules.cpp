// Merge groups and collision rules together: rules name parts, never their groups; a group keeps
// its members' pairs out of the narrow phase whatever the rules say, and a split hands the pair
// back to the rules in force.
#include <gtest/gtest.h>

#include "Ky/universe/KyCollisionRule.h"
#include "Ky/parts/KyPartMergeData.h"
#include "ZandBody.h"
#include "../fixtures/contact_scene.h"

namespace {

using Ky::KyCollisionGeometry;
using Ky::KyCollisionRule;
using Ky::KyPart;
using Ky::KyUniverse;
using Vec3 = KyMath::Vector3T<double>;

class MergeAndRules : public KyTest::ContactScene {
 protected:
  void SetUp() override {
    ContactScene::SetUp();
    universe->setGravity(0.0, 0.0, 0.0);
  }
  KyPart* box(double x, double y, KyCollisionGeometry** g) { return body(new Ky::KyBox(1, 1, 1), 1.0, x, y, 10.0, g); }
  static bool on(KyCollisionGeometry* a, KyCollisionGeometry* b) { return KyUniverse::getPairIntersectEnabled(a, b); }
};

// Two overlapping boxes merged from the start: no contact while merged; after the split a
// "no collision" rule between them keeps them apart, without it they collide at once.
TEST_F(MergeAndRules, RuleBetweenMembersDecidesTheirPairAfterTheSplit) {
  for (const bool rule : {true, false}) {
    SCOPED_TRACE(rule);
    TearDown();
    SetUp();
    KyCollisionGeometry* gA = nullptr;
    KyCollisionGeometry* gB = nullptr;
    KyPart* a = box(0.0, 0.0, &gA);
    KyPart* b = box(0.6, 0.0, &gB);
    if (rule) universe->addCollisionRule(KyCollisionRule(a, b, false, KyCollisionRule::PriorityPart));
    ASSERT_TRUE(KyPart::merge(a, b));
    step(2);
    EXPECT_EQ(on(gA, gB), !rule);
    EXPECT_TRUE(chain(gA, gB).empty()) << "members of one group are never intersected";
    // Re-applying every rule to every geometry while merged changes nothing.
    universe->setCollisionRulesSuspended(true);
    universe->setCollisionRulesSuspended(false);
    step();
    EXPECT_EQ(on(gA, gB), !rule);

    b->unMerge(true);
    step(2);
    EXPECT_EQ(on(gA, gB), !rule);
    EXPECT_EQ(chain(gA, gB).empty(), rule);
    if (rule) {
      EXPECT_EQ(a->getLinearVelocity().dot(a->getLinearVelocity()), 0.0);
      EXPECT_EQ(b->getLinearVelocity().dot(b->getLinearVelocity()), 0.0);
    } else {
      EXPECT_GT(b->getLinearVelocity().x, 0.0) << "the overlap pushes them apart";
    }
  }
}

// A rule on a member concerns that member's geometries only, also one added while merged; a
// geometry moved out of the group to another part leaves the member's rule behind.
TEST_F(MergeAndRules, RulesOnAMemberFollowItsGeometries) {
  KyCollisionGeometry* gA = nullptr;
  KyCollisionGeometry* gB = nullptr;
  KyCollisionGeometry* gX = nullptr;
  KyCollisionGeometry* gC = nullptr;
  KyPart* a = box(0.0, 0.0, &gA);
  KyPart* b = box(1.0, 0.0, &gB);
  KyPart* x = box(5.0, 0.0, &gX);
  KyPart* c = box(10.0, 0.0, &gC);
  ASSERT_TRUE(KyPart::merge(a, b));
  ASSERT_EQ(b->getMergeRoot(), a);
  universe->addCollisionRule(KyCollisionRule(b, x, false, KyCollisionRule::PriorityPart));
  step();
  EXPECT_FALSE(on(gB, gX));
  EXPECT_TRUE(on(gA, gX)) << "the rule names the member, not its group";

  // A geometry added to the merged member: the rule reaches it at the next collision phase, and
  // it is carried by the group's body.
  auto* gB2 = new KyCollisionGeometry(new Ky::KyBox(0.5, 0.5, 0.5));
  ASSERT_TRUE(b->addCollisionGeometry(gB2));
  EXPECT_TRUE(on(gB2, gX));
  step();
  EXPECT_FALSE(on(gB2, gX));
  EXPECT_TRUE(on(gB2, gC));
  const ZandBody* member = gB2->getZancModel()->body;
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->rootBody, a->getZandBody()->rootBody);
  a->setLinearVelocity(Vec3(0, 0, 1));
  step(6);
  EXPECT_NEAR(gB2->getTransformAbsolute().getTranslation().z, b->getPosition().z, 1e-12);
  EXPECT_NEAR(b->getPosition().z, 10.0 + 6.0 / 60.0, 1e-9);

  // Moved to a part outside the group: the member's rule no longer decides its pairs.
  ASSERT_TRUE(c->addCollisionGeometry(gB2));
  step();
  EXPECT_TRUE(on(gB2, gX));
  EXPECT_FALSE(on(gB, gX));
  EXPECT_EQ(gB2->getZancModel()->body->rootBody, c->getZandBody()->rootBody);
}

// A "no collision" rule between an automatically merged box and the platform carrying it: the
// pair leaves the broad phase with the group's kept contact, and the box lets go and falls free.
TEST_F(MergeAndRules, RuleOnAnAutoMergedPairDropsItsKeptContact) {
  universe->setEarthGravity();
  KyCollisionGeometry* gP = nullptr;
  KyCollisionGeometry* gB = nullptr;
  KyPart* platform = body(new Ky::KyBox(6, 6, 1), 1.0, 0.0, 0.0, 0.5, &gP);
  platform->setControl(KyPart::kAnimated);
  KyPart* box = body(new Ky::KyBox(1, 1, 1), 1.0, 0.0, 0.0, 1.5, &gB);
  box->enableAutoMerge(true);
  int steps = 0;
  while (!box->isAutoMerged() && steps < 200) {
    step();
    ++steps;
  }
  ASSERT_TRUE(box->isAutoMerged());
  ASSERT_FALSE(chain(gB, gP).empty());
  universe->addCollisionRule(KyCollisionRule(box, platform, false, KyCollisionRule::PriorityPart));
  step();
  EXPECT_FALSE(on(gB, gP));
  EXPECT_TRUE(chain(gB, gP).empty());
  EXPECT_TRUE(box->isAutoMerged()) << "the rule alone does not unlink";
  box->autoUnmerge();
  step();
  EXPECT_FALSE(box->isMerged());
  EXPECT_EQ(box->getContactCount(), 0u);
  step(10);
  EXPECT_LT(box->getLinearVelocity().z, -1.0) << "falls through the platform";
  EXPECT_NEAR(platform->getPosition().z, 0.5, 1e-12);
}

}  // namespace
