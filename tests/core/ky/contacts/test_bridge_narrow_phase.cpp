// The bridge's narrow phase over a universe's space: pairs that overlap in the broad phase run
// their routines, touching pairs keep their bit and count their contacts.
#include <gtest/gtest.h>

#include "Ky/geometry/KyBox.h"
#include "Ky/contacts/KyBridge.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/geometry/KyOBB.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "../fixtures/two_boxes_scene.h"

namespace {

using BridgeTest::TwoBoxes;

TEST(BridgeNarrowPhase, FreshBridgeBuffers) {
  Ky::KyUniverse universe;
  EXPECT_EQ(universe.getBridge()->getContactBufferSize(), 1025u);
  EXPECT_EQ(universe.getBridge()->getContactBufferCount(), 2u);
  EXPECT_EQ(universe.getBridge()->getCollisionPairsMaxCount(), 10000u);
}

TEST(BridgeNarrowPhase, OverlappingBoxesTouchAndSeparatedOnesStop) {
  TwoBoxes s;
  s.first->setPosition(0, 0, 0);
  s.second->setPosition(0, 0, 0.9);
  s.update();
  Ky::KyBridge* bridge = s.universe.getBridge();
  EXPECT_EQ(bridge->getTouchingPairCount(), 1u);
  EXPECT_GE(bridge->getContactCount(), 4u);  // face on face: the four corners of the overlap
  ZancSpace* space = s.universe.getZancSpace();
  ZancModelPair* pair = space->getPairData(s.a->getZancModel()->spaceId, s.b->getZancModel()->spaceId);
  ASSERT_NE(pair, nullptr);
  EXPECT_TRUE(pair->flags & kZancModelPairTouching);

  // Still overlapping in the broad phase but no longer touching.
  s.second->setPosition(0, 0, 1.05);
  s.update();
  EXPECT_EQ(bridge->getTouchingPairCount(), 0u);
  EXPECT_EQ(bridge->getContactCount(), 0u);
  pair = space->getPairData(s.a->getZancModel()->spaceId, s.b->getZancModel()->spaceId);
  if (pair) {
    EXPECT_FALSE(pair->flags & kZancModelPairTouching);
  }

  s.second->setPosition(0, 0, 10);
  s.update();
  EXPECT_EQ(bridge->getTouchingPairCount(), 0u);
}

}  // namespace

// Contacts inside a filter box of either geometry are dropped; with none left the pair does not
// touch.
TEST(BridgeNarrowPhase, ContactsAllInFilterBoxesCountAsNotTouching) {
  TwoBoxes s;
  s.first->setPosition(0, 0, 0);
  s.second->setPosition(0, 0, 0.9);
  s.update();
  ASSERT_EQ(s.universe.getBridge()->getTouchingPairCount(), 1u);
  const unsigned all = s.universe.getBridge()->getContactCount();
  // A box around part of the overlap keeps the rest.
  Ky::KyTransform corner = Ky::KyTransform::createIdentity();
  corner.setTranslation(KyMath::Vector3T<double>(0.5, 0.5, -0.45));
  s.b->addFilterBox(Ky::KyOBB(0.6, 0.6, 0.6, corner));
  s.b->updateFilterBoxes();
  s.update();
  EXPECT_EQ(s.universe.getBridge()->getTouchingPairCount(), 1u);
  EXPECT_LT(s.universe.getBridge()->getContactCount(), all);
  s.a->addFilterBox(Ky::KyOBB(4, 4, 4, Ky::KyTransform::createIdentity()));
  s.a->updateFilterBoxes();
  s.update();
  EXPECT_EQ(s.universe.getBridge()->getTouchingPairCount(), 0u);
  EXPECT_EQ(s.universe.getBridge()->getContactCount(), 0u);
}

// A changed request id is re-read by the geometry's pairs when it asks for it.
TEST(BridgeNarrowPhase, ANewRequestIdIsReadByTheGeometrysPairs) {
  TwoBoxes s;
  s.first->setPosition(0, 0, 0);
  s.second->setPosition(0, 0, 0.9);
  s.update();
  ZancModel* ma = s.a->getZancModel();
  ZancModel* mb = s.b->getZancModel();
  ZancModelPair* pair = ma->space->getPairData(ma->spaceId, mb->spaceId);
  ASSERT_NE(pair, nullptr);
  Ky::KyBridge* bridge = s.universe.getBridge();
  const int other = s.b->getRequestID();
  EXPECT_EQ(pair->request, bridge->getCollisionPairRequest(s.a->getRequestID(), other)->getZancRequest());
  s.a->setRequestID(3, false);
  EXPECT_NE(pair->request, bridge->getCollisionPairRequest(3, other)->getZancRequest());
  s.a->setRequestID(4, true);
  EXPECT_EQ(pair->request, bridge->getCollisionPairRequest(4, other)->getZancRequest());
}

namespace {

// A child added to a composite already paired in the space joins the composite's child pairs.
TEST(BridgeNarrowPhase, AChildAddedToAPairedCompositeTouches) {
  Ky::KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  Ky::KySmartPtr<Ky::KySphere> ball = new Ky::KySphere(0.1);
  Ky::KyUniverse universe;
  auto* ground = new Ky::KyPart(1.0);
  auto* body = new Ky::KyPart(1.0);
  auto* floor = new Ky::KyCollisionGeometry(box.get());
  auto* composite = new Ky::KyCompositeCollisionGeometry();
  // Two balls beside the floor, clear of it, but spanning it in the broad phase: the pair exists.
  for (double x : {-0.9, 0.9}) {
    Ky::KyTransform beside = Ky::KyTransform::createIdentity();
    beside.setTranslation(KyMath::Vector3T<double>(x, 0, -0.5));
    ASSERT_TRUE(composite->addCollisionGeometry(new Ky::KyCollisionGeometry(ball.get(), nullptr, beside)));
  }
  ground->addCollisionGeometry(floor);
  body->addCollisionGeometry(composite);
  universe.addPart(ground);
  universe.addPart(body);
  body->setPosition(0, 0, 0.9);
  auto update = [&] {
    ZancSpacePathUpdateModel(floor->getZancModel(), 0.0, 1);
    ZancSpacePathUpdateModel(composite->getZancModel(), 0.0, 1);
    universe.getBridge()->updateContacts(0.01);
  };
  update();
  ZancSpace* space = universe.getZancSpace();
  ASSERT_NE(space->getPairData(floor->getZancModel()->spaceId, composite->getZancModel()->spaceId), nullptr);
  EXPECT_EQ(universe.getBridge()->getTouchingPairCount(), 0u);
  ASSERT_TRUE(composite->addCollisionGeometry(new Ky::KyCollisionGeometry(box.get())));
  update();
  EXPECT_EQ(universe.getBridge()->getTouchingPairCount(), 1u);
}

}  // namespace
