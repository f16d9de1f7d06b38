// Position-based constraint records: defaults, sharing by holders, pool slots and host records.
#include <gtest/gtest.h>

#include <type_traits>

#include "Ky/pb/KyPsPBConstraint.h"
#include "KyTestSupport.h"

namespace {

using namespace Ky;

// Each record a pool hands out points back at that pool, so a copied pool would leave records that
// still name the original.
static_assert(!std::is_copy_constructible<KyPsPBConstraintPool<KyPsPBContactConstraint>>::value,
              "pools must not be copyable");

// Counts its own destructions, so a test sees when a host record is deleted.
struct CountedRecord : KyPsPBDistanceConstraint {
  // Inside the parentheses the name is the parameter, outside it the member. The counter must
  // outlive the record, because the destructor writes through this pointer.
  explicit CountedRecord(int* deaths) : deaths(deaths) {}
  // The override compiles only because the base destructor is virtual, which is also what lets a
  // delete through a base pointer be counted here.
  ~CountedRecord() override { ++*deaths; }
  int* deaths;
};

TEST(PsPBRecords, FreshRecordsHoldTheirDefaults) {
  KyPsPBConstraintPool<KyPsPBPartContactConstraint> partPool(4);
  auto* part = static_cast<KyPsPBPartContactConstraint*>(partPool.create());
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->pool, &partPool);
  // The creator is the first holder, so the single destroy at the end of this block gives the
  // record up.
  EXPECT_EQ(part->refCount, 1);
  EXPECT_TRUE(part->isEnabled());
  EXPECT_TRUE(part->applyForceToPart);
  EXPECT_EQ(part->part, nullptr);
  EXPECT_EQ(part->collisionGeometry, nullptr);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(part->normal[a], 0.0);
    EXPECT_EQ(part->position[a], 0.0);
    EXPECT_EQ(part->partForce[a], 0.0);
  }
  // These start at -1 rather than 0, so a value not yet worked out can be told from a computed
  // zero.
  EXPECT_EQ(part->positionFactor, -1.0);
  EXPECT_EQ(part->velocityFactor, -1.0);
  EXPECT_EQ(part->bridgeEquilibrium, -1.0);
  EXPECT_EQ(part->bridgeBudget, -1.0);
  EXPECT_EQ(part->properties.getStiffnessCoefficient(), 1e10);
  EXPECT_EQ(part->properties.getStaticFrictionScale(), 1.3);
  part->destroy();

  KyPsPBConstraintPool<KyPsPBContactConstraint> pool(4);
  auto* pair = static_cast<KyPsPBContactConstraint*>(pool.create());
  for (double v : {pair->positionFactor1, pair->velocityFactor1, pair->positionFactor2, pair->velocityFactor2,
                   pair->bridgeEquilibrium, pair->bridgeBudget1, pair->bridgeBudget2})
    EXPECT_EQ(v, -1.0);
  EXPECT_EQ(pair->properties.getDampingCoefficient(), 2e8);
  pair->destroy();

  // Built directly instead of by a pool, so its pool pointer stays null.
  const KyPsPBDistanceConstraint distance;
  EXPECT_EQ(distance.restLength, 0.0f);
  EXPECT_EQ(distance.pool, nullptr);
}

TEST(PsPBRecords, LastDestroyRecyclesTheSlotForTheNextCreate) {
  KyPsPBConstraintPool<KyPsPBContactConstraint> pool(2);
  KyPsPBConstraint* a = pool.create();
  // Stays held until the end, so the slot of a is recycled while the pool is still partly in use.
  KyPsPBConstraint* other = pool.create();
  // duplicate adds a holder and returns the same record; nothing is copied.
  EXPECT_EQ(a->duplicate(), a);
  EXPECT_EQ(a->refCount, 2);
  a->destroy();
  EXPECT_EQ(a->refCount, 1);  // still alive: one holder left
  EXPECT_EQ(a->pool, &pool);
  a->destroy();
  KyPsPBConstraint* b = pool.create();
  EXPECT_EQ(b, a);
  // The count starts again at 1 on a reused slot.
  EXPECT_EQ(b->refCount, 1);
  EXPECT_EQ(b->pool, &pool);
  b->destroy();
  other->destroy();
}

TEST(PsPBRecords, HoldersCountPastTheOldEightBitLimit) {
  KyPsPBConstraintPool<KyPsPBContactConstraint> pool(2);
  KyPsPBConstraint* a = pool.create();
  // 1 + 299 gives 300 holders; a count of eight bits would wrap to 300 - 256 = 44 and release the
  // record too early.
  for (int i = 0; i < 299; ++i) a->duplicate();
  EXPECT_EQ(a->refCount, 300);
  for (int i = 0; i < 299; ++i) a->destroy();
  EXPECT_EQ(a->refCount, 1);
  EXPECT_EQ(a->pool, &pool);
  a->destroy();
  // This create takes the slot again, so the destroy after it belongs to this new holder.
  EXPECT_EQ(pool.create(), a);
  a->destroy();
}

TEST(PsPBRecords, CopiesCarryPoolAndCountAndKeepTheirClass) {
  KyPsPBConstraintPool<KyPsPBContactConstraint> pool(2);
  auto* source = static_cast<KyPsPBContactConstraint*>(pool.create());
  source->duplicate();
  source->positionFactor1 = 0.25;
  source->properties.setAdhesion(7.0);
  KyPsPBContactConstraint copy(*source);
  EXPECT_EQ(copy.pool, &pool);
  // The count is copied as a plain field: the copy has no holders of its own and is never passed
  // to destroy here.
  EXPECT_EQ(copy.refCount, 2);
  EXPECT_EQ(copy.positionFactor1, 0.25);
  EXPECT_EQ(copy.properties.getAdhesion(), 7.0);
  KyPsPBContactConstraint moved(std::move(copy));
  EXPECT_EQ(moved.pool, &pool);
  EXPECT_EQ(moved.positionFactor1, 0.25);

  KyPsPBDistanceConstraint target;
  // Assigning through the base reference leaves the target's dynamic type and derived fields
  // alone, but it now names a pool it did not come from.
  static_cast<KyPsPBConstraint&>(target) = *source;  // only the base's fields
  EXPECT_EQ(target.pool, &pool);
  EXPECT_EQ(target.refCount, 2);
  EXPECT_NE(dynamic_cast<KyPsPBDistanceConstraint*>(&target), nullptr);
  // Two calls, one for create and one for duplicate.
  source->destroy();
  source->destroy();
}

TEST(PsPBRecords, HostRecordIsDeletedByItsLastHolder) {
  int deaths = 0;
  // Made with new and without a pool, so the last destroy deletes it instead of recycling a slot.
  auto* record = new CountedRecord(&deaths);
  record->duplicate();
  record->destroy();
  EXPECT_EQ(deaths, 0);
  record->destroy();
  EXPECT_EQ(deaths, 1);
}

TEST(PsPBRecords, ConversionsBetweenForceAndCorrection) {
  using V = KyMath::Vector3T<double>;
  const double h = 0.01, m = 2.0;
  // Force is mass times displacement over the step squared: 2 x 0.5 / 0.0001 = 10000 along z, and
  // the correction below undoes it, 10000 x 0.0001 / 2 = 0.5.
  const V f = KyPsPBConstraint::computeForce(V(1, 2, 3), V(1, 2, 3.5), m, h);
  EXPECT_DOUBLE_EQ(f.z, 0.5 * m / (h * h));
  EXPECT_DOUBLE_EQ(f.x, 0.0);
  const V back = KyPsPBConstraint::computePositionCorrection(f, m, h);
  EXPECT_NEAR(back.z, 0.5, 1e-15);
  EXPECT_DOUBLE_EQ(KyPsPBConstraint::computeForce(V(0, 0.2, 0), m, h).y, 0.2 * m / (h * h));
  EXPECT_DOUBLE_EQ(KyPsPBConstraint::computePositionCorrectionPerUnitMass(V(0, 0, 100), h).z, 100 * h * h);
  const KyMath::Vector3T<float> ff = KyPsPBConstraint::computeForce(KyMath::Vector3T<float>(0, 0, 0),
                                                                     KyMath::Vector3T<float>(0.5f, 0, 0), 1.0f, h);
  EXPECT_FLOAT_EQ(ff.x, 0.5f * static_cast<float>(1.0 / (h * h)));
}

class PsPBPoolFailure : public KyTest::LogTest {};

TEST_F(PsPBPoolFailure, ExhaustedPoolGivesNullAndSaysSo) {
  // The message is logged at debug level, so the threshold has to be lowered for the log to
  // receive it.
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  KyPsPBConstraintPool<KyPsPBContactConstraint> pool(1);
  KyPsPBConstraint* first = pool.create();
  ASSERT_NE(first, nullptr);
  KyPsPBConstraint* second;
  {
    // Its scope covers just the second create: the first record is obtained before allocation
    // fails, and the checks run after the counter is gone.
    KyTest::MemoryApiCounter counter;
    counter.setFailing(true);
    second = pool.create();
  }
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyPsPBConstraintPool::create: no record available.\n"));
  first->destroy();
}

}  // namespace
