// Per-pair contact requests, the process-wide default request and the response pair.
#include <gtest/gtest.h>

#include <cstring>

#include "Ky/contacts/KyCollisionPairRequest.h"
#include "Ky/responses/KyResponseModel.h"
#include "Ky/responses/KyResponsePair.h"
#include "Ky/util/KySymmetricTable2.h"
#include "KyTestSupport.h"
#include "ZancFramework.h"

namespace {

using Ky::KyCollisionPairRequest;
using Ky::KyResponsePair;
using Ky::KySmartPtr;

// Checks that a request is the owner of one ZancRequest record whose raw fields agree with the
// getters and setters, and that copying duplicates the record instead of sharing it. The tests go
// on from single requests to symmetric tables and to the process-wide default, which stands in
// gZancDefaultRequest between install and release, so a test that installs it has to release it
// again. The last test follows reference counts as response pairs are copied, reset and moved.
TEST(CollisionPairRequest, StartsWithTheDefaults) {
  const KyCollisionPairRequest r;
  EXPECT_EQ(r.getContactMaxCount(), 4);
  EXPECT_FALSE(r.getFaceNormalsFirst());
  EXPECT_EQ(r.getCollinearThreshold(), 0.1);
  EXPECT_EQ(r.getMaxPenetrationFactor(), 0.05);
  EXPECT_EQ(r.getGroupMaxCount(), 4);
  EXPECT_EQ(r.getGroupAngleCosineTolerance(), 0.5);
  EXPECT_EQ(r.getGroupNormalMethod(), KyCollisionPairRequest::kGroupNormalFirstContact);
  EXPECT_EQ(r.getContactMatchingEpsilon(), 0.001);
  EXPECT_TRUE(r.getNormalizeVolume());
  const ZancRequest* z = r.getZancRequest();
  EXPECT_EQ(z->computeGroupSurface, 0);
  EXPECT_EQ(z->reductionMode, 2);
  EXPECT_EQ(z->removeSmallestAreaOnly, 0);
  // OR-ing the three values shows with one comparison that all are zero. The memcmp checks below
  // compare whole records, padding included, so these need a defined value.
  EXPECT_EQ(z->padding0[0] | z->padding0[1] | z->padding0[2], 0);

  const KyCollisionPairRequest two(9, true);
  EXPECT_EQ(two.getContactMaxCount(), 9);
  EXPECT_TRUE(two.getFaceNormalsFirst());
  EXPECT_EQ(two.getZancRequest()->faceNormalsFirst, 1);
  EXPECT_EQ(two.getGroupMaxCount(), 4);
}

TEST(CollisionPairRequest, SettersStoreAsGivenExceptTheRefusedValues) {
  KyTest::LogCapture log;
  KyCollisionPairRequest r;
  // The bounds 0 and 1 are refused as well as values beyond them, and a refused call leaves the
  // earlier value, here still the default 0.05.
  for (double refused : {0.0, 1.0, 1.5, -0.2}) {
    r.setMaxPenetrationFactor(refused);
    EXPECT_EQ(r.getMaxPenetrationFactor(), 0.05) << refused;
  }
  r.setMaxPenetrationFactor(0.2);
  EXPECT_EQ(r.getMaxPenetrationFactor(), 0.2);

  r.setGroupMaxCount(9);
  EXPECT_EQ(r.getGroupMaxCount(), 6);
  EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG),
            std::vector<std::string>{"KyCollisionPairRequest::setGroupMaxCount: @a maxCount exeeds max count (6)\n"});
  // Emptied so that the count of zero below covers only the calls with 6 and -2: the limit itself
  // is accepted silently, and there is no lower bound.
  log.clear();
  r.setGroupMaxCount(6);
  EXPECT_EQ(r.getGroupMaxCount(), 6);
  r.setGroupMaxCount(-2);
  EXPECT_EQ(r.getGroupMaxCount(), -2);
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 0u);

  r.setContactMaxCount(-1);
  EXPECT_EQ(r.getContactMaxCount(), -1);
  r.setFaceNormalsFirst(true);
  EXPECT_EQ(r.getZancRequest()->faceNormalsFirst, 1);
  r.setGroupNormalMethod(KyCollisionPairRequest::kGroupNormalDepthWeighted);
  EXPECT_EQ(r.getZancRequest()->groupNormalMethod, 3);
  r.setNormalizeVolume(false);
  EXPECT_EQ(r.getZancRequest()->normalizeVolume, 0);
}

TEST(CollisionPairRequest, ACopyOwnsItsRecord) {
  KyCollisionPairRequest source(5, true);
  source.getZancRequest()->reductionMode = 1;
  source.getZancRequest()->computeGroupSurface = 1;
  KyCollisionPairRequest copy(source);
  EXPECT_NE(copy.getZancRequest(), source.getZancRequest());
  EXPECT_EQ(std::memcmp(copy.getZancRequest(), source.getZancRequest(), sizeof(ZancRequest)), 0);
  copy.setContactMatchingEpsilon(0.5);
  EXPECT_EQ(source.getContactMatchingEpsilon(), 0.001);
  KyCollisionPairRequest assigned;
  // Taken before the assignment, to show that the values are copied into the existing record and
  // the pointer is not replaced.
  ZancRequest* record = assigned.getZancRequest();
  assigned = source;
  EXPECT_EQ(assigned.getZancRequest(), record);  // keeps its own record
  EXPECT_EQ(assigned.getZancRequest()->reductionMode, 1);
  EXPECT_EQ(assigned.getContactMaxCount(), 5);
  // Requests live in symmetric tables that grow and shrink.
  Ky::KySymmetricTable2<KyCollisionPairRequest> table(2);
  // Entry (1, 1) moves to (0, 0) when row and column 0 go. Growing to 4 and removing one leaves 3
  // rows, so (2, 1) is the former (3, 2), one of the added entries with the default 4.
  table.getEntry(1, 1).setContactMaxCount(7);
  table.grow(4, KyCollisionPairRequest());
  ASSERT_TRUE(table.removeRowAndColumn(0));
  EXPECT_EQ(table.getEntry(0, 0).getContactMaxCount(), 7);
  EXPECT_EQ(table.getEntry(2, 1).getContactMaxCount(), 4);
}

TEST(CollisionPairRequest, TheDefaultRequestReplacesTheLibrarysRecordWhileItLives) {
  // Kept for the comparison after the release, which has to put back this very pointer.
  ZancRequest* before = gZancDefaultRequest;
  EXPECT_EQ(KyCollisionPairRequest::getDefault(), nullptr);
  KyCollisionPairRequest* d = KyCollisionPairRequest::installDefault();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(KyCollisionPairRequest::installDefault(), d);
  EXPECT_EQ(KyCollisionPairRequest::getDefault(), d);
  EXPECT_EQ(gZancDefaultRequest, d->getZancRequest());
  // It differs from a new request only in face normals first.
  KyCollisionPairRequest plain;
  plain.setFaceNormalsFirst(true);
  EXPECT_EQ(std::memcmp(d->getZancRequest(), plain.getZancRequest(), sizeof(ZancRequest)), 0);
  KyCollisionPairRequest::releaseDefault();
  EXPECT_EQ(KyCollisionPairRequest::getDefault(), nullptr);
  EXPECT_EQ(gZancDefaultRequest, before);
  KyCollisionPairRequest::releaseDefault();  // nothing to release
}

// A functor that counts its calls.
struct CountingHello : Ky::KyResponseHello {
  // Mutable because the call operator is const.
  mutable int calls = 0;
  void operator()(Ky::KyBridge*, Ky::KyCollisionGeometryPair*, const KyResponsePair* responses) const override {
    ++calls;
    EXPECT_TRUE(responses->hello);
  }
};

// Does nothing when called; it fills the second slot so that sharing and release are seen on two
// functor types.
struct NullActive : Ky::KyResponseActive {
  void operator()(Ky::KyBridge*, Ky::KyCollisionGeometryPair*, Ky::KyIntersectEventType, Ky::KyIntersectResult*,
                  const KyResponsePair*) const override {}
};

TEST(ResponsePair, CopiesShareFunctorsAndResetReleasesThem) {
  KySmartPtr<CountingHello> hello(new CountingHello());
  KySmartPtr<NullActive> active(new NullActive());
  KyResponsePair pair;
  EXPECT_FALSE(pair.hello || pair.active || pair.goodbye || pair.notify);
  EXPECT_FALSE(pair.processed);
  pair.hello = hello;
  pair.active = active;
  pair.processed = true;
  (*pair.hello)(nullptr, nullptr, &pair);
  EXPECT_EQ(hello->calls, 1);
  {
    KyResponsePair copy(pair);
    // The three holders are the local pointer, pair and copy; the reset of pair below brings the
    // count to 2.
    EXPECT_EQ(hello->getRefCount(), 3);
    EXPECT_TRUE(copy.processed);
    pair.reset();
    EXPECT_FALSE(pair.hello || pair.active || pair.processed);
    EXPECT_EQ(copy.hello.get(), hello.get());
    EXPECT_EQ(hello->getRefCount(), 2);
    KyResponsePair assigned;
    assigned = copy;
    EXPECT_EQ(assigned.active.get(), active.get());
    KyResponsePair moved(std::move(assigned));
    EXPECT_FALSE(assigned.hello);
    EXPECT_EQ(moved.hello.get(), hello.get());
    // Moving emptied assigned, so the holders are the local pointer, copy and moved. All but the
    // first end with this block.
    EXPECT_EQ(hello->getRefCount(), 3);
  }
  EXPECT_EQ(hello->getRefCount(), 1);
  EXPECT_EQ(active->getRefCount(), 1);
}

}  // namespace
