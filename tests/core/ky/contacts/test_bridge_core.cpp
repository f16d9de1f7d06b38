// The bridge's tables, batches and user contacts.
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "ZandBaseConstraint.h"
#include "../fixtures/bridge_test_fixture.h"

namespace {

using BridgeTest::BareBridge;

TEST(BridgeCore, AFreshUniverseBridgeHasItsBuffersPairMaxAndRequestTable) {
  Ky::KyUniverse universe;
  Ky::KyBridge* bridge = universe.getBridge();
  EXPECT_EQ(bridge->getContactBufferSize(), 1025u);
  EXPECT_EQ(bridge->getContactBufferCount(), 2u);
  EXPECT_EQ(bridge->getCollisionPairsMaxCount(), 10000u);
  ASSERT_EQ(bridge->getCollisionPairRequestCount(), 6u);
  // contact max / group max
  const int table[6][6][2] = {
      {{4, 1}, {4, 4}, {0, 4}, {2, 1}, {2, 1}, {4, 4}}, {{4, 4}, {4, 4}, {0, 4}, {2, 3}, {2, 2}, {4, 4}},
      {{0, 4}, {0, 4}, {0, 4}, {0, 3}, {0, 2}, {0, 4}}, {{2, 1}, {2, 3}, {0, 3}, {2, 1}, {2, 2}, {2, 3}},
      {{2, 1}, {2, 2}, {0, 2}, {2, 2}, {1, 1}, {2, 4}}, {{4, 4}, {4, 4}, {0, 4}, {2, 3}, {2, 4}, {4, 4}},
  };
  for (unsigned i = 0; i < 6; ++i)
    for (unsigned j = 0; j < 6; ++j) {
      const Ky::KyCollisionPairRequest* r = bridge->getCollisionPairRequest(i, j);
      EXPECT_EQ(r->getContactMaxCount(), table[i][j][0]) << i << "," << j;
      EXPECT_EQ(r->getGroupMaxCount(), table[i][j][1]) << i << "," << j;
    }
  EXPECT_DOUBLE_EQ(bridge->getCollisionPairRequest(3, 5)->getGroupAngleCosineTolerance(), 0.5);
}

TEST_F(BareBridge, GrowingTheRequestTableFillsNewIdsAndPairsRereadTheirRequests) {
  ZancModel* a = add(0, 0, 0);
  ZancModel* b = add(0, 0, 0.9);
  a->requestId = 6;
  b->requestId = 7;
  step();
  ZancModelPair* pair = pairOf(a, b);
  EXPECT_EQ(pair->request, gZancDefaultRequest);  // ids beyond the table

  EXPECT_FALSE(bridge->setCollisionPairRequestCount(6));
  ASSERT_TRUE(bridge->setCollisionPairRequestCount(8));
  EXPECT_EQ(bridge->getCollisionPairRequestCount(), 8u);
  auto r = [this](unsigned i, unsigned j) { return bridge->getCollisionPairRequest(i, j); };
  EXPECT_EQ(r(3, 6)->getContactMaxCount(), 2);
  EXPECT_EQ(r(3, 6)->getGroupMaxCount(), 3);
  EXPECT_DOUBLE_EQ(r(3, 6)->getGroupAngleCosineTolerance(), 0.5);
  EXPECT_EQ(r(4, 7)->getContactMaxCount(), 2);
  EXPECT_EQ(r(4, 7)->getGroupMaxCount(), 2);
  EXPECT_EQ(r(0, 6)->getContactMaxCount(), 4);
  EXPECT_EQ(r(0, 6)->getGroupMaxCount(), 4);
  EXPECT_EQ(r(2, 7)->getContactMaxCount(), 0);
  for (auto ij : {std::make_pair(6u, 6u), std::make_pair(5u, 7u), std::make_pair(1u, 6u)}) {
    EXPECT_EQ(r(ij.first, ij.second)->getContactMaxCount(), r(1, 1)->getContactMaxCount());
    EXPECT_EQ(r(ij.first, ij.second)->getGroupMaxCount(), r(1, 1)->getGroupMaxCount());
  }
  EXPECT_EQ(pair->request, r(6, 7)->getZancRequest());

  // A changed request id is re-read by its pairs only when asked.
  a->requestId = 3;
  step();
  EXPECT_EQ(pair->request, r(6, 7)->getZancRequest());
}

TEST_F(BareBridge, MorePairsThanHalfTheMaxRunInBatchesAndGrowTheMax) {
  delete bridge;
  bridge = new Ky::KyBridge(space, world, 1025);
  bridge->setCollisionPairsMaxCount(10);
  bridge->setResponseCount(6);
  install(0, 0);
  for (int k = 0; k < 12; ++k) add(10.0 * k, 0, 0), add(10.0 * k, 0, 0.9);

  // Switches off: every pair is answered, in three batches of five, and the max stays.
  bridge->setMultithreaded(false);
  step();
  EXPECT_EQ(rec.of("active").size(), 12u);
  EXPECT_EQ(bridge->getCollisionPairsMaxCount(), 10u);
  EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG).size(), 0u);

  // With multithreading, current pairs fill [5, 10): three batches, so the max becomes 30.
  bridge->setMultithreaded(true);
  step();
  EXPECT_EQ(rec.of("active").size(), 24u);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyBridge::updateContacts: resizing collision pair max count to 30\n"));
  EXPECT_EQ(bridge->getCollisionPairsMaxCount(), 30u);
  log.clear();
  step();
  EXPECT_EQ(rec.of("active").size(), 36u);
  EXPECT_EQ(bridge->getCollisionPairsMaxCount(), 30u);  // fits in one batch now
  EXPECT_FALSE(log.contains(Ky::KY_LOG_DEBUG, "KyBridge::updateContacts: resizing collision pair max count to 90\n"));
}

// A batch holds ended and new pairs in one half and current ones in the other: a max of one pair
// would leave a half of none, and no pair would ever be collected.
TEST_F(BareBridge, AMaxOfOnePairStillAnswersEveryPair) {
  delete bridge;
  bridge = new Ky::KyBridge(space, world, 1025);
  bridge->setCollisionPairsMaxCount(1);
  bridge->setResponseCount(6);
  install(0, 0);
  for (int k = 0; k < 3; ++k) add(10.0 * k, 0, 0), add(10.0 * k, 0, 0.9);
  step();
  EXPECT_EQ(rec.of("active").size(), 3u);
  step();
  EXPECT_EQ(rec.of("active").size(), 6u);
  EXPECT_GE(bridge->getCollisionPairsMaxCount(), 2u);
}

class BridgeUserContacts : public KyTest::LogTest, protected KyTest::FrameWithUniverse {
 protected:
  void SetUp() override {
    startFrame(0.01);
    part = new Ky::KyPart(1.0);
    part->setControl(Ky::KyPart::kDynamic);
    part->setLinearVelocityDamping(0.0);
    part->setAngularVelocityDamping(0.0);
    universe->addPart(part);
  }
  void TearDown() override { Ky::KyFrame::release(); }

  Ky::KyPart* part = nullptr;
};

// Held for one step, unlinked after it, listed until deleted.
TEST_F(BridgeUserContacts, AUserContactActsForOneStep) {
  Ky::KyDynamicsContact* contact = universe->createUserDynamicsContact(
      part, nullptr, nullptr, KyMath::Vector3T<double>(0, 0, 0), KyMath::Vector3T<double>(0, 0, 1), 0.0);
  ASSERT_NE(contact, nullptr);
  EXPECT_NE(contact->getZandConstraint()->previousLink, nullptr);
  frame->step();
  EXPECT_GT(part->getLinearVelocity().z, -1e-6);  // the contact held the part up
  EXPECT_EQ(contact->getZandConstraint()->previousLink, nullptr);
  ASSERT_EQ(universe->getUserDynamicsContacts().size(), 1u);
  EXPECT_EQ(universe->getUserDynamicsContacts()[0], contact);
  frame->step();
  EXPECT_NEAR(part->getLinearVelocity().z, -9.80665 * 0.01, 1e-3);  // falls freely now
  universe->deleteUserDynamicsContact(contact);
  EXPECT_TRUE(universe->getUserDynamicsContacts().empty());
}

}  // namespace
