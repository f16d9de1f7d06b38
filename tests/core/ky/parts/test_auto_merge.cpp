// Automatic merging: resting parts are linked, carried as one body, and let go when pushed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/joints/KyHinge.h"
#include "Ky/parts/KyPartMergeData.h"
#include "Ky/contacts/KyIntersect.h"
#include "KyHeapCount.h"
#include "ZandBody.h"
#include "../fixtures/contact_scene.h"

using Ky::KyPart;
using Ky::KyPartMerging;
using Vec3 = KyMath::Vector3T<double>;

namespace {

class AutoMerge : public KyTest::ContactScene {
 protected:
  KyPart* platform = nullptr;
  Ky::KyCollisionGeometry* platformGeometry = nullptr;
  double platformX = 0.0;

  // An Animated platform (top face at z = 1) away from the ground.
  void SetUp() override {
    ContactScene::SetUp();
    platform = new KyPart(1.0);
    platformGeometry = new Ky::KyCollisionGeometry(new Ky::KyBox(6.0, 6.0, 1.0));
    platform->addCollisionGeometry(platformGeometry);
    platform->setControl(KyPart::kAnimated);
    platform->setPosition(0.0, 0.0, 0.5);
    universe->addPart(platform);
  }
  // Moves the platform along x at speed over the next step, then steps.
  void drive(double speed, int n = 1) {
    for (int i = 0; i < n; ++i) {
      platformX += speed * kH;
      const double to[3] = {platformX, 0.0, 0.5};
      platform->setPositionKinematic(to, kH);
      step();
    }
  }
  // Steps until the part is linked; the number of steps, or -1.
  int stepUntilLinked(KyPart* part, int limit = 200) {
    for (int i = 1; i <= limit; ++i) {
      step();
      if (part->isAutoMerged()) return i;
    }
    return -1;
  }
};

TEST_F(AutoMerge, BoxOnAnAnimatedPlatformIsCarriedAndLetGo) {
  KyPart* box = body(new Ky::KyBox(1, 1, 1), 1.0, 0.0, 0.0, 1.5);
  box->enableAutoMerge(true);
  const int steps = stepUntilLinked(box);
  ASSERT_GT(steps, 0);
  // Linked in the solve of the step after both counts reached the step-live threshold of 10
  // (the counts grow at the end of each solve).
  EXPECT_EQ(steps, 11);
  EXPECT_EQ(box->getMergeRoot(), platform);
  EXPECT_EQ(platform->getMergeLinks().count(box), 1u);
  EXPECT_EQ(box->getEffectiveControl(), KyPart::kAnimated);

  drive(0.5, 5);
  EXPECT_NEAR(box->getLinearVelocity().x, 0.5, 1e-12);
  EXPECT_NEAR(box->getLinearVelocity().y, 0.0, 1e-12);
  EXPECT_NEAR(box->getLinearVelocity().z, 0.0, 1e-12);
  EXPECT_NEAR(box->getPosition().x, platformX, 1e-9);

  // A force lets go at the next solve; both counts restart (the box counted once since).
  box->addForce(Vec3(0, 0, 0));
  drive(0.0);
  EXPECT_FALSE(box->isAutoMerged());
  EXPECT_FALSE(platform->isAutoMerged());
  EXPECT_FALSE(box->isMerged());
  EXPECT_EQ(box->getEffectiveControl(), KyPart::kDynamic);
  EXPECT_EQ(platform->getStepsSinceUnmerge(), 0);
  EXPECT_EQ(box->getStepsSinceUnmerge(), 1);
}

TEST_F(AutoMerge, ContactMovesToTheNewPoseAfterTheUnmerge) {
  Ky::KyCollisionGeometry* ball = nullptr;
  KyPart* sphere = body(new Ky::KySphere(0.5), 1.0, 0.0, 0.0, 1.5, &ball);
  sphere->enableAutoMerge(true);
  ASSERT_GT(stepUntilLinked(sphere), 0);
  // Inside the group the contact is out of the solve and no longer refreshed: carried 0.5 m,
  // it stays where it was made.
  drive(1.5, 20);
  drive(0.0);
  const std::vector<Ky::KyDynamicsContact*> inside = chain(ball, platformGeometry);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_TRUE(inside[0]->isBetweenMergedParts());
  EXPECT_EQ(sphere->getContactCount(), 0u);
  double x, y, z;
  inside[0]->getPosition(x, y, z);
  EXPECT_NEAR(x, 0.0, 1e-6);
  const Ky::KyDynamicsContact* contact = nullptr;

  sphere->autoUnmerge();
  drive(0.0);
  ASSERT_FALSE(sphere->isMerged());
  ASSERT_EQ(sphere->getContactCount(), 1u);
  contact = sphere->getContact(0)->getContact();
  contact->getPosition(x, y, z);
  Ky::KyIntersectResult fresh(4);
  Ky::KyIntersect::intersectPair(ball, platformGeometry, &fresh);
  ASSERT_GE(fresh.getContactCount(), 1);
  double p[3];
  fresh.getContact(0).getPosition(p, 0);
  EXPECT_NEAR(x, platformX, 1e-3);
  EXPECT_NEAR(x, p[0], 1e-3);
  EXPECT_NEAR(z, p[2], 1e-3);
}

TEST_F(AutoMerge, ContactOfAGeometryWithoutResponseIdsConvertsWithTheDefaultLimit) {
  Ky::KyCollisionGeometry* ball = nullptr;
  KyPart* sphere = body(new Ky::KySphere(0.5), 1.0, 0.0, 0.0, 1.5, &ball);
  sphere->enableAutoMerge(true);
  ASSERT_GT(stepUntilLinked(sphere), 0);
  drive(1.5, 20);
  drive(0.0);
  // The ids go while the contact is kept inside the group: its conversion must not read the
  // request table at a negative index.
  ball->clearResponseID();
  sphere->autoUnmerge();
  drive(0.0);
  EXPECT_FALSE(sphere->isMerged());
  const std::vector<Ky::KyDynamicsContact*> kept = chain(ball, platformGeometry);
  ASSERT_EQ(kept.size(), 1u);
  double x, y, z;
  kept[0]->getPosition(x, y, z);
  EXPECT_NEAR(x, platformX, 1e-3);
}

// The conversion intersects each pair with the contact limit of the two geometries' response
// ids: a limit of 1 can move only one of a box's four corners, and a geometry without ids takes
// the plain limit of 4, never the table at a negative index.
TEST_F(AutoMerge, ContactConversionLimitFollowsTheResponseIds) {
  struct Case {
    bool clearIds;
    size_t lost;  // contacts left where they were ("Could not convert")
  };
  const std::string lostText = "Could not convert contact";
  for (const Case c : {Case{false, 3}, Case{true, 0}}) {
    SCOPED_TRACE(c.clearIds);
    TearDown();
    SetUp();
    Ky::KyCollisionGeometry* g = nullptr;
    KyPart* box = body(new Ky::KyBox(1, 1, 1), 1.0, 0.0, 0.0, 1.5, &g);
    box->enableAutoMerge(true);
    ASSERT_GT(stepUntilLinked(box), 0);
    drive(1.5, 20);
    drive(0.0);
    ASSERT_EQ(chain(g, platformGeometry).size(), 4u);
    const int ib = g->getAssignedResponseID(0);
    const int ip = platformGeometry->getAssignedResponseID(0);
    ASSERT_GE(ib, 0);
    ASSERT_GE(ip, 0);
    universe->getPartPartCollisionPairRequest(ib, ip)->setContactMaxCount(1);
    if (c.clearIds) g->clearResponseID();
    KyTest::LogCapture log;
    box->autoUnmerge();
    drive(0.0);
    ASSERT_FALSE(box->isMerged());
    size_t lost = 0;
    for (const std::string& text : log.texts(Ky::KY_LOG_DEBUG)) lost += text.rfind(lostText, 0) == 0 ? 1 : 0;
    EXPECT_EQ(lost, c.lost);
    // Converted corners stand under the carried box.
    size_t moved = 0;
    for (const Ky::KyDynamicsContact* contact : chain(g, platformGeometry)) {
      double x, y, z;
      contact->getPosition(x, y, z);
      if (std::abs(std::abs(x - platformX) - 0.5) < 1e-3) ++moved;
    }
    EXPECT_EQ(moved, 4u - c.lost);
  }
}

TEST_F(AutoMerge, LinearAccelerationThresholdIsStrict) {
  struct Case {
    double scale;
    bool linked;
  };
  for (const Case c : {Case{1.0, true}, Case{1.0 + 1e-9, false}}) {
    KyPart* a = body(new Ky::KyBox(1, 1, 1), 1.0, 20.0, 0.0, 5.0);
    KyPart* b = body(new Ky::KyBox(1, 1, 1), 1.0, 20.0, 0.0, 6.0);
    a->enableAutoMerge(true);
    b->enableAutoMerge(true);
    const KyPartMerging::Link link = KyPartMerging::addLink(a, b);
    ASSERT_NE(link, KyPartMerging::kInvalidLink);
    a->_addAutoMergeLink(b, link);
    b->_addAutoMergeLink(a, link);
    a->setAutoUnmergeLinearAccelerationThreshold(3.0);
    b->setAutoUnmergeLinearAccelerationThreshold(3.0);
    double* acceleration = a->getRootZandBody()->solver.acceleration;
    for (int i = 0; i < 8; ++i) acceleration[i] = 0.0;
    acceleration[0] = 3.0 * c.scale;
    b->_computeAutoMerge();
    EXPECT_EQ(b->isAutoMerged(), c.linked) << c.scale;
    EXPECT_EQ(a->isMerged(), c.linked) << c.scale;
    universe->removePart(a);
    universe->removePart(b);
    delete a;
    delete b;
  }
}

TEST_F(AutoMerge, RequestStaysWhileAHingeTiesThePartToANonMergingDynamicPart) {
  KyPart* box = body(new Ky::KyBox(1, 1, 1), 1.0, 30.0, 0.0, 0.5);
  box->enableAutoMerge(true);
  KyPart* other = body(new Ky::KyBox(1, 1, 1), 1.0, 31.0, 0.0, 0.5);
  const double at[3] = {30.5, 0.0, 0.5};
  const double axis[3] = {0.0, 1.0, 0.0};
  universe->addConstraint(new Ky::KyHinge(box, other, at, axis));
  for (int i = 0; i < 15; ++i) {
    step();
    EXPECT_TRUE(box->shouldAutoUnmerge()) << "step " << i;
  }
  // Without the request a resting box would have been linked with a merging neighbour.
  EXPECT_FALSE(box->isAutoMerged());
}

TEST_F(AutoMerge, SwitchingAutoMergeOffLetsGo) {
  KyPart* box = body(new Ky::KyBox(1, 1, 1), 1.0, 0.0, 0.0, 1.5);
  box->enableAutoMerge(true);
  ASSERT_GT(stepUntilLinked(box), 0);
  box->enableAutoMerge(false);
  step();
  EXPECT_FALSE(box->isAutoMerged());
  EXPECT_FALSE(box->isMerged());
}

TEST_F(AutoMerge, SteadyLinkedStepAllocatesNothing) {
  KyPart* box = body(new Ky::KyBox(1, 1, 1), 1.0, 0.0, 0.0, 1.5);
  box->enableAutoMerge(true);
  ASSERT_GT(stepUntilLinked(box), 0);
  drive(0.5, 3);
  KyTest::MemoryApiCounter memory;
  EXPECT_EQ(KyTest::steadyHeapCalls([&] { drive(0.5, 5); }), 0u);
  EXPECT_EQ(memory.allocations(), 0u);
  EXPECT_TRUE(box->isAutoMerged());
}

TEST_F(AutoMerge, RestingStackMergesAndStaysStill) {
  KyPart* lower = body(new Ky::KyBox(1, 1, 1), 1.0, 20.0, 0.0, 0.5);
  KyPart* upper = body(new Ky::KyBox(1, 1, 1), 1.0, 20.0, 0.0, 1.5);
  lower->enableAutoMerge(true);
  upper->enableAutoMerge(true);
  ASSERT_GT(stepUntilLinked(upper), 0);
  EXPECT_EQ(upper->getMergeRoot(), lower->getMergeRoot());
  EXPECT_EQ(lower->getEffectiveControl(), KyPart::kDynamic);
  EXPECT_NEAR(lower->getMergedMassProperties().getMass(), 2.0, 1e-12);
  // A steady step of the linked stack takes nothing from the memory table or the heap.
  step(3);
  KyTest::MemoryApiCounter memory;
  EXPECT_EQ(KyTest::steadyHeapCalls([&] { step(5); }), 0u);
  EXPECT_EQ(memory.allocations(), 0u);
  EXPECT_TRUE(upper->isAutoMerged());
  EXPECT_NEAR(upper->getPosition().z, 1.5, 1e-2);
  EXPECT_NEAR(upper->getLinearVelocity().z, lower->getLinearVelocity().z, 1e-9);
}

// A resting stack whose contacts no longer change still links once a setting allows it: merging
// switched on for the upper box, or the lower box made animated, long after the contacts began.
TEST_F(AutoMerge, SettledStackLinksWhenASettingLaterAllowsIt) {
  for (const bool animate : {false, true}) {
    SCOPED_TRACE(animate ? "lower box made animated" : "merging switched on above");
    const double x = animate ? 30.0 : 20.0;
    KyPart* lower = body(new Ky::KyBox(1, 1, 1), 1.0, x, 0.0, 0.5);
    KyPart* upper = body(new Ky::KyBox(1, 1, 1), 1.0, x, 0.0, 1.5);
    (animate ? upper : lower)->enableAutoMerge(true);
    step(60);
    EXPECT_FALSE(upper->isAutoMerged());
    if (animate)
      lower->setControl(KyPart::kAnimated);
    else
      upper->enableAutoMerge(true);
    ASSERT_GT(stepUntilLinked(upper, 30), 0);
    EXPECT_EQ(upper->getMergeRoot(), lower->getMergeRoot());
  }
}

TEST_F(AutoMerge, DeletingALinkedPartLetsItsPartnerGo) {
  KyPart* box = body(new Ky::KyBox(1, 1, 1), 1.0, 0.0, 0.0, 1.5);
  box->enableAutoMerge(true);
  ASSERT_GT(stepUntilLinked(box), 0);
  universe->removePart(box);
  delete box;
  EXPECT_FALSE(platform->isAutoMerged());
  EXPECT_FALSE(platform->isMerged());
  drive(0.5, 2);
}

class ContactAutoUnmerge : public KyTest::ResponseScene {};

TEST_F(ContactAutoUnmerge, SidesThatStopMovingTogetherAreAskedToLetGo) {
  partA->enableAutoMerge(true);
  setContacts(1);
  partA->setLinearVelocity(Vec3(1.0, 0, 0));
  partB->setLinearVelocity(Vec3(1.0, 0, 0));
  active();
  EXPECT_FALSE(partA->shouldAutoUnmerge());
  // Beyond the scaled speed threshold (1000 * 0.02 m/s) at the contact point.
  partA->setLinearVelocity(Vec3(30.0, 0, 0));
  active();
  EXPECT_TRUE(partA->shouldAutoUnmerge());
  EXPECT_FALSE(partB->shouldAutoUnmerge()) << "the side without automatic merging is not asked";
  partA->_computeAutoMerge();
  EXPECT_FALSE(partA->shouldAutoUnmerge());

  // A contact that begins asks every dynamic side with automatic merging.
  partB->enableAutoMerge(true);
  partA->setLinearVelocity(Vec3(1.0, 0, 0));
  active(Ky::kIntersectEventBegin);
  EXPECT_TRUE(partA->shouldAutoUnmerge());
  EXPECT_TRUE(partB->shouldAutoUnmerge());
}

}  // namespace
