// The position-based particle system: construction, settings, its constraint registry with the
// failures a returning assertion handler lets through, permutation tracking, contact gathering,
// the part-contact input and a clean destruction with records still held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Ky/pb/KyPsPBConstraintFunctions.h"
#include "Ky/pb/KyPsPBGatherContactsModel.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/particles/KyPsPropertyStepper.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "test_ps_pb_support.h"

namespace {

using namespace Ky;
using KyTest::PBSystem;
using PB = KyPsPBParticleSystem;

// A distance record that reports its own destruction through a counter owned by the test. The
// counter must outlive whatever container or system holds the record, because the destructor
// writes through the pointer.
struct CountedDistance : KyPsPBDistanceConstraint {
  explicit CountedDistance(int* deaths) : deaths(deaths) {}
  ~CountedDistance() override { ++*deaths; }
  int* deaths;
};

// Pins the state straight after construction, before build() or any setter runs. The float
// settings are compared exactly against float literals such as 0.05f, so a default written as a
// double or computed another way could fail here.
TEST(PsPBSystem, FreshSystemHasTheDefaults) {
  PB ps(100, 0.25f);
  EXPECT_EQ(ps.getSolverType(), PB::kSolverJacobi);
  EXPECT_EQ(ps.getSolverIterationCount(), 5u);
  EXPECT_EQ(ps.getWaterBridgeSizeScale(), 0.05f);
  EXPECT_EQ(ps.getPotentialCollisionEnvelopeScale(), 0.05f);
  EXPECT_EQ(ps.getCollisionErrorCompensationFactor(), 0.0);
  EXPECT_TRUE(ps.isSIMDEnabled());
  EXPECT_FALSE(ps.isAccelerationCheckEnabled());
  EXPECT_EQ(ps.getGravity(), KyMath::Vector3T<double>(0, 0, 0));
  EXPECT_EQ(ps.getReferenceAccelerationDirection(), KyMath::Vector3T<double>(0, 0, 0));
  EXPECT_EQ(ps.getMaxParticleRadius(), 0.25f);
  EXPECT_EQ(ps.getResponseType(), 4);
  EXPECT_EQ(ps.getLastPositionIndex(), -1);
  EXPECT_EQ(ps.getTimings().totalTime, 0.0);
  EXPECT_EQ(ps.getConstraintTypeCount(), 4u);
  EXPECT_EQ(ps.getPropertyStepper(ps.getParticlePositionIndex()), nullptr);
  // The gravity force acts through the base's force list.
  ASSERT_EQ(ps.getForceCount(), 1);
  // The ASSERT on the force count comes first, so entry 0 is read only when the list holds exactly
  // one force.
  EXPECT_EQ(ps.getForce(0), ps.getGravityForce());
  EXPECT_GE(ps.getCollisionForce().getForceModelCount(), 1u);
  ps.setMaxParticleRadius(0.5f);
  EXPECT_EQ(ps.getCollisionForce().getMaxParticleRadius(), 0.5f);
}

// Sizes are bytes per particle, for example 12 for three floats, and the entry count follows the
// capacity of 50 although no particle has been added. The persistence flag is checked per property
// because scratch data and data kept across steps are registered differently.
TEST(PsPBSystem, AddsItsPropertiesWithTheirPersistence) {
  PB ps(50, 0.1f);
  struct Case {
    int32_t index;
    int32_t size;
    bool persistent;
  };
  const Case cases[] = {
      {ps.getPredictedPositionIndex(), 12, true}, {ps.getProjectedPositionIndex(), 12, false},
      {ps.getConstraintCountIndex(), 1, false},   {ps.getPermutationIndex(), 4, true},
      {ps.getParticleKeyIndex(), 20, false},      {ps.getPreUpdateIndexIndex(), 4, true},
      {ps.getMassPropIndex(), 4, true},           {ps.getRadiusPropIndex(), 4, true},
  };
  for (const Case& c : cases) {
    // A property that was never added would give a negative index, so this stops the test before
    // that index is used for the lookups below.
    ASSERT_GE(c.index, 0);
    EXPECT_EQ(ps.getSingleData(c.index).size, c.size) << c.index;
    EXPECT_EQ(ps.getSingleDataPersistent(c.index), c.persistent) << c.index;
    EXPECT_EQ(ps.getSingleData(c.index).entryCount, 50) << c.index;
  }
  // The pre-update index must be registered directly after the particle key, so inserting another
  // property between the two breaks this.
  EXPECT_EQ(ps.getPreUpdateIndexIndex(), ps.getParticleKeyIndex() + 1);
}

// The type numbers form a chain: the system answers to its own 428 and to every number of its
// base, while the exact check accepts 428 alone. The class name is the exception, since it stays
// that of the base.
TEST(PsPBSystem, ClassIdentityAddsItsNumberAndKeepsTheBaseName) {
  PB ps(10, 0.1f);
  EXPECT_EQ(ps.getExactClassType(), 428);
  EXPECT_EQ(PB::getStaticClassType(), 428);
  EXPECT_TRUE(ps.isOfExactClassType(428));
  EXPECT_FALSE(ps.isOfExactClassType(KyParticleSystem::getStaticClassType()));
  EXPECT_TRUE(ps.isOfClassType(428));
  for (int id : KyParticleSystem::getIDVector()) EXPECT_TRUE(ps.isOfClassType(id)) << id;
  EXPECT_FALSE(ps.isOfClassType(999));
  EXPECT_EQ(PB::getIDVector()[0], 428);
  // Comparing addresses checks that both calls return a reference to the same vector and not to a
  // fresh copy.
  EXPECT_EQ(&PB::getIDVector(), &PB::getIDVector());
  EXPECT_STREQ(ps.getClassName(), "KyParticleSystem");
}

// First checks that setters read back, then that accessors can start at a chosen particle. No
// particle is added, so the entry counts below come from the capacity of 8.
TEST(PsPBSystem, PlainSettingsAndViews) {
  PBSystem s(8);
  // The tolerance leaves room for a value that passes through float on its way, as 0.2 has no
  // exact binary form.
  s.ps.setSleepDisplacementThreshold(0.2);
  EXPECT_NEAR(s.ps.getSleepDisplacementThreshold(), 0.2f, 1e-7f);
  s.ps.enableAccelerationCheck(true, 3.0);
  EXPECT_TRUE(s.ps.isAccelerationCheckEnabled());
  // The threshold is given as 3.0 but read back squared, 3.0 * 3.0 = 9.0, which is exact in
  // floating point.
  EXPECT_EQ(s.ps.getAccelerationThresholdSquared(), 9.0);
  s.ps.enableSIMD(false);
  EXPECT_FALSE(s.ps.isSIMDEnabled());
  s.ps.setCollisionErrorCompensationFactor(0.3);
  EXPECT_EQ(s.ps.getCollisionErrorCompensationFactor(), 0.3);
  s.ps.setSolverIterationCount(9);
  EXPECT_EQ(s.ps.getSolverIterationCount(), 9u);
  s.ps.getGravityForce()->setGravity(KyMath::Vector3T<double>(0, 0, -9.81));
  EXPECT_NEAR(s.ps.getGravity().z, -9.81, 1e-6);

  VectorAccessor last;
  // Starting at particle 7 of 8 leaves one entry, and a single-entry view has stride 0, so
  // stepping through it stays on the same element.
  s.ps.getPredictedParticlePosition(&last, 7);
  EXPECT_EQ(last.entryCount, 1);
  EXPECT_EQ(last.stride, 0);
  VectorAccessor all;
  s.ps.getPredictedParticlePosition(&all, 0);
  // Both views look at the same storage: particle 7 begins 7 * 12 = 84 bytes after particle 0.
  EXPECT_EQ(last.data, all.data + 7 * 12);
  KyStructuredArrays::SingleDataAccessor<unsigned int> perm;
  s.ps.getParticlePermutation(&perm, 2);
  // Starting at 2 leaves 8 - 2 = 6 entries, spaced by the 4 bytes of one unsigned int.
  EXPECT_EQ(perm.entryCount, 6);
  EXPECT_EQ(perm.stride, 4);
}

// The built-in types take the numbers 0 to 3, so the first registered one gets 4. Registration has
// to create both of its containers, one-step and persistent, or the two count queries would have
// nothing to read.
TEST(PsPBSystem, RegistryGivesNewTypesTheirContainers) {
  PB ps(10, 0.1f);
  const uint64_t type = ps.registerConstraintType(&KyPsPBDistanceConstraint::constraintFn);
  EXPECT_EQ(type, 4u);
  EXPECT_EQ(ps.getConstraintTypeCount(), 5u);
  EXPECT_EQ(ps.getConstraintCount(4, PB::kDurationOneStep), 0u);
  EXPECT_EQ(ps.getConstraintCount(4, PB::kDurationPersistent), 0u);
  // Only the persistent containers follow a re-sort: one observer per type.
  EXPECT_EQ(ps.getPermutationTracker()->getObserverCount(), 5u);
  EXPECT_EQ(ps.getContactConstraintPool(PB::kPartContact), &ps.getPartContactPool());
  EXPECT_EQ(ps.getContactConstraintPool(PB::kParticleContact), &ps.getContactPool());
  // A contact type outside the two known ones gives null instead of a pool.
  EXPECT_EQ(ps.getContactConstraintPool(static_cast<PB::eContactType>(2)), nullptr);

  // A replaced function is the one the registry calls.
  int calls = 0;
  // The lambda returns 3, a value chosen so the result can be traced to it, and captures calls by
  // reference, so it must not be called after this test's scope ends.
  ps.setConstraintFunction(4, [&calls](int, int, KyPsPBConstraint*, unsigned, double, float*, float*, float*,
                                       float*) -> unsigned char {
    ++calls;
    return 3;
  });
  // Null pointers are fine for this call because the lambda reads none of its arguments.
  EXPECT_EQ(ps.getConstraintFunctions()[4](0, -1, nullptr, 0, 0.01, nullptr, nullptr, nullptr, nullptr), 3);
  EXPECT_EQ(calls, 1);
}

// Follows the reference counts by hand. A new record starts with one reference and an entry takes
// over one, so a record listed twice needs the extra reference from duplicate().
TEST(PsPBSystem, AddRemoveAndReadConstraints) {
  PB ps(10, 0.1f);
  auto* record = new KyPsPBDistanceConstraint();
  record->duplicate();
  ps.addConstraint(PB::kDistanceType, PB::kDurationPersistent, 2, 5, record);
  ps.addConstraint(PB::kDistanceType, PB::kDurationPersistent, 3, 6, record);
  // Removal looks for the record pointer and drops a single entry, here (2, 5), leaving (3, 6). It
  // does not release the entry's reference, so the caller must do that.
  ps.removeConstraint(PB::kDistanceType, PB::kDurationPersistent, record);
  record->destroy();  // the holder the removal gave back; the remaining entry keeps the other
  ASSERT_EQ(ps.getConstraintCount(PB::kDistanceType, PB::kDurationPersistent), 1u);
  int p1 = 0, p2 = 0;
  KyPsPBConstraint* out = nullptr;
  ps.getConstraint(0, PB::kDistanceType, PB::kDurationPersistent, p1, p2, out);
  EXPECT_EQ(p1, 3);
  EXPECT_EQ(p2, 6);
  EXPECT_EQ(out, record);
  EXPECT_EQ(ps.getConstraintCount(PB::kDistanceType, PB::kDurationOneStep), 0u);

  KyPsPBConstraint* contact = ps.getPartContactPool().create();
  // The overload for a single particle stores -1 as the second index, which is how a reader tells
  // such an entry from a pair.
  ps.addConstraint(PB::kPartContactType, PB::kDurationOneStep, 4, contact);
  ps.getConstraint(0, PB::kPartContactType, PB::kDurationOneStep, p1, p2, out);
  EXPECT_EQ(p1, 4);
  EXPECT_EQ(p2, -1);
  EXPECT_EQ(out, contact);
}

// Changing the solver discards constraints of both durations, including persistent ones added by
// the host. Callers therefore have to choose the solver before adding constraints they want to
// keep.
TEST(PsPBSystem, SolverTypeEmptiesEveryContainerAndReturnsTheRecords) {
  PB ps(10, 0.1f);
  int deaths = 0;
  KyPsPBConstraint* contact = ps.getPartContactPool().create();
  ps.addConstraint(PB::kPartContactType, PB::kDurationOneStep, 1, contact);
  // The container receives the record's sole reference, so emptying it must run the destructor,
  // which raises deaths to 1.
  ps.addConstraint(PB::kDistanceType, PB::kDurationPersistent, 0, 1, new CountedDistance(&deaths));
  ps.addConstraint(PB::kUnidirectionalContactType, PB::kDurationPersistent, 2, 3, ps.getContactPool().create());
  ps.setSolverType(PB::kSolverGaussSeidel);
  EXPECT_EQ(ps.getSolverType(), PB::kSolverGaussSeidel);
  for (uint64_t t = 0; t < ps.getConstraintTypeCount(); ++t)
    for (auto d : {PB::kDurationOneStep, PB::kDurationPersistent}) EXPECT_EQ(ps.getConstraintCount(t, d), 0u);
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(ps.getPartContactPool().create(), contact);  // the slot came back
  // The pointer is live again because create() has just handed out the same slot, so this releases
  // the second use and not the first.
  contact->destroy();
}

// Each test gets a new system with the four built-in types and no particles, next to the captured
// log. An error is logged and the call returns, which lets the tests check what state it left
// behind.
class PsPBSystemFailures : public KyTest::LogTest {
 protected:
  PB ps{10, 0.1f};
};

TEST_F(PsPBSystemFailures, UnknownTypeIsReportedAndChangesNothing) {
  auto* record = new KyPsPBDistanceConstraint();
  // Types run from 0 to 3 here, so 7 is unknown. The overloads for one and two particles each have
  // their own message, so both are tried, and neither may take ownership of the record.
  ps.addConstraint(7, PB::kDurationPersistent, 0, record);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR,
                           "KyPsPBParticleSystem: 2466: KyPsPBParticleSystem::addConstraint: invalid constraint type.\n"));
  ps.addConstraint(7, PB::kDurationPersistent, 0, 1, record);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR,
                           "KyPsPBParticleSystem: 2474: KyPsPBParticleSystem::addConstraint: invalid constraint type.\n"));
  EXPECT_EQ(record->refCount, 1);  // still the caller's
  for (uint64_t t = 0; t < ps.getConstraintTypeCount(); ++t)
    EXPECT_EQ(ps.getConstraintCount(t, PB::kDurationPersistent), 0u);
  record->destroy();

  ps.setConstraintFunction(9, &KyPsPBDistanceConstraint::constraintFn);
  EXPECT_TRUE(log.contains(
      Ky::KY_LOG_ERROR,
      "KyPsPBParticleSystem: 2459: KyPsPBParticleSystem::setConstraintFunction: invalid constraint type [9].\n"));
  EXPECT_EQ(ps.getConstraintTypeCount(), 4u);

  // The outputs start with recognisable values, so any write by the failing call would show. The
  // pointer is the address of p1 cast to a record type; it is compared but never dereferenced.
  int p1 = 11, p2 = 12;
  KyPsPBConstraint* out = reinterpret_cast<KyPsPBConstraint*>(&p1);
  ps.getConstraint(0, 5, PB::kDurationOneStep, p1, p2, out);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR,
                           "KyPsPBParticleSystem: 2494: KyPsPBParticleSystem::getConstraint: invalid constraint type.\n"));
  EXPECT_EQ(p1, 11);
  EXPECT_EQ(p2, 12);
  EXPECT_EQ(out, reinterpret_cast<KyPsPBConstraint*>(&p1));
}

TEST_F(PsPBSystemFailures, ContactIterationOutOfRangeGivesTheEnd) {
  // The bound is the number of particles present, which is zero here, and not the capacity of 10,
  // so index 3 is rejected and the end iterator comes back.
  EXPECT_TRUE(ps.particleContactBegin(PB::kParticleContact, 3) == ps.particleContactEnd());
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, "KyPsPBParticleSystem: 2637: KyPsPBParticleSystem::particleContactBegin: "
                                             "internal error: particle index out of bounds.\n"));
  PB::DynamicsContactIterator end = ps.particleContactEnd();
  // Advancing the end iterator must leave it at the end, and its particle index reads -1.
  ++end;
  EXPECT_TRUE(end == ps.particleContactEnd());
  EXPECT_EQ(end.getParticleIndex1(), -1);
}

// The setters report a bad scale but store it all the same, so a caller cannot count on the old
// value surviving.
TEST_F(PsPBSystemFailures, NegativeOrNaNScalesAreReportedAndStored) {
  ps.setWaterBridgeSizeScale(-1.0f);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, "KyPsPBParticleSystem: 1053: KyPsCollisionForce::setWaterBridgeSizeScale: "
                                             "scale must be zero or positive.\n"));
  EXPECT_EQ(ps.getWaterBridgeSizeScale(), -1.0f);
  log.clear();
  // NaN compares false with everything, so a test for "less than zero" would miss it. The expected
  // error needs a check that accepts only values known to be zero or more.
  ps.setPotentialCollisionEnvelopeScale(std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, "KyPsPBParticleSystem: 1060: "
                                             "KyPsCollisionForce::setPotentialCollisionEnvelopeScale: scale must be "
                                             "zero or positive.\n"));
  log.clear();
  // Zero is the lowest accepted scale. The log was cleared just before, so a count of 0 covers
  // these two calls alone.
  ps.setWaterBridgeSizeScale(0.0f);
  ps.setPotentialCollisionEnvelopeScale(0.2f);
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 0u);
  EXPECT_EQ(ps.getPotentialCollisionEnvelopeScale(), 0.2f);
}

// Here the index is valid but the particle has no contacts. The begin iterator must already equal
// the end, so a loop over it runs zero times.
TEST(PsPBSystem, ParticleWithoutContactsIteratesNothing) {
  PBSystem s(4);
  s.add(0, 0, 0);
  EXPECT_TRUE(s.ps.particleContactBegin(PB::kPartContact, 0) == s.ps.particleContactEnd());
  EXPECT_TRUE(s.ps.particleContactBegin(PB::kParticleContact, 0) == s.ps.particleContactEnd());
}

// Drives the permutation tracker by hand: the event before the update, the swaps, then the event
// after it. Swapping outside those two events would move particles without the entries being
// renumbered.
TEST(PsPBSystem, GridReversalRenumbersPersistentEntriesOnly) {
  PBSystem s(8);
  for (int i = 0; i < 4; ++i) s.add(static_cast<float>(i), 0, 0);
  // The ids are overwritten with 50 to 53 so that the final check can tell which particle landed
  // where.
  for (int i = 0; i < 4; ++i) s.id(i) = 50u + static_cast<uint32_t>(i);
  s.ps.addConstraint(PB::kDistanceType, PB::kDurationPersistent, 0, 3, new KyPsPBDistanceConstraint());
  s.ps.addConstraint(PB::kDistanceType, PB::kDurationPersistent, 1, new KyPsPBDistanceConstraint());
  s.ps.addConstraint(PB::kDistanceType, PB::kDurationOneStep, 1, new KyPsPBDistanceConstraint());

  s.ps.notifyEventListeners(KyParticleSystem::kEventPreGridUpdate, 0.01, 0, nullptr);
  // The two swaps reverse four particles, so index i becomes 3 - i. The pair (0, 3) turns into (3,
  // 0), and the single entry on 1 moves to 2 while its -1 partner stays -1.
  s.ps.swap(0, 3);
  s.ps.swap(1, 2);
  s.ps.notifyEventListeners(KyParticleSystem::kEventPostGridUpdate, 0.01, 0, nullptr);

  int p1 = 0, p2 = 0;
  KyPsPBConstraint* out = nullptr;
  s.ps.getConstraint(0, PB::kDistanceType, PB::kDurationPersistent, p1, p2, out);
  EXPECT_EQ(std::make_pair(p1, p2), std::make_pair(3, 0));
  s.ps.getConstraint(1, PB::kDistanceType, PB::kDurationPersistent, p1, p2, out);
  EXPECT_EQ(std::make_pair(p1, p2), std::make_pair(2, -1));
  s.ps.getConstraint(0, PB::kDistanceType, PB::kDurationOneStep, p1, p2, out);
  EXPECT_EQ(p1, 1);  // one-step entries are made after the update
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.id(i), 53u - static_cast<uint32_t>(i));
  KyStructuredArrays::SingleDataAccessor<unsigned int> perm;
  s.ps.getParticlePermutation(&perm, 0);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(perm[static_cast<int32_t>(i)], 3u - i);
}

// A row of particles added right to left: the grid sorts them left to right.
class PsPBGridResort : public ::testing::Test {
 protected:
  // The five x positions are 0.45, 0.25, 0.05, -0.15 and -0.35, so sorting from left to right
  // turns index i into 4 - i. The ids are set after the adds, as 70 + i, so a particle can be
  // recognised once it has moved.
  PsPBGridResort() : s(16) {
    const uint32_t counts[3] = {20, 1, 1};
    s.ps.setGrid(new KyPs3dGrid(KyMath::Vector3T<double>(0, 0, 0), counts, 0.1));
    for (int i = 0; i < 5; ++i) s.add(0.45f - 0.2f * static_cast<float>(i), 0.0f, 0.0f);
    for (int i = 0; i < 5; ++i) s.id(i) = 70u + static_cast<uint32_t>(i);
  }
  PBSystem s;
};

TEST_F(PsPBGridResort, PersistentEntriesAndIDsFollowTheParticles) {
  for (int i = 0; i + 1 < 5; ++i)
    s.ps.addConstraint(PB::kDistanceType, PB::kDurationPersistent, i, i + 1, new KyPsPBDistanceConstraint());
  // No event is raised by hand here: the grid update itself has to lead the tracker to renumber
  // the links.
  s.ps.updateGrid(true);
  ASSERT_FLOAT_EQ(s.position(0)[0], -0.35f);  // the grid did reverse them
  for (int k = 0; k + 1 < 5; ++k) {
    int p1 = 0, p2 = 0;
    KyPsPBConstraint* out = nullptr;
    s.ps.getConstraint(static_cast<uint64_t>(k), PB::kDistanceType, PB::kDurationPersistent, p1, p2, out);
    // Entries keep their place in the container while their indices change. Link 0 joined
    // particles 0 and 1 and now reads (4, 3); position and ids confirm that these are the same two
    // particles, 70 and 71.
    EXPECT_EQ(p1, 4 - k);
    EXPECT_EQ(p2, 3 - k);
    EXPECT_FLOAT_EQ(s.position(p1)[0], 0.45f - 0.2f * static_cast<float>(k));
    EXPECT_EQ(s.id(p1), 70u + static_cast<uint32_t>(k));
    EXPECT_EQ(s.id(p2), 71u + static_cast<uint32_t>(k));
  }
  // A second update that moves nothing keeps every index.
  s.ps.updateGrid(true);
  int p1 = 0, p2 = 0;
  KyPsPBConstraint* out = nullptr;
  s.ps.getConstraint(0, PB::kDistanceType, PB::kDurationPersistent, p1, p2, out);
  EXPECT_EQ(std::make_pair(p1, p2), std::make_pair(4, 3));
}

TEST_F(PsPBGridResort, CollisionForceGathersTouchingPairs) {
  // Only particles 0 and 1 touch (15 cm apart at radius 0.1); the others are 35 cm apart or more.
  s.position(1)[0] = 0.3f;
  s.position(2)[0] = -0.1f;
  s.position(3)[0] = -0.45f;
  s.position(4)[0] = -0.8f;
  // The positions were edited directly, so the grid must be updated before the force looks for
  // neighbours.
  s.ps.updateGrid(true);
  KyPsCollisionForce<KyPsPBGatherContactsModel>& force = s.ps.getCollisionForce();
  force.apply(&s.ps);
  std::vector<KyPsPBGatherContactsModel::Pair> all;
  // The pairs may be spread over several force models, so the lists are joined first and sorted
  // afterwards to make the comparison independent of which model found what.
  for (uint64_t m = 0; m < force.getForceModelCount(); ++m)
    for (const auto& p : force.getForceModel(m)->getContacts()) all.push_back(p);
  // After the sort, 0.45 is particle 4 and 0.3 is particle 3.
  std::sort(all.begin(), all.end());
  // A touching pair is listed from both sides, once with each particle first, so one contact gives
  // two entries.
  const std::vector<KyPsPBGatherContactsModel::Pair> expected = {{3, 4}, {4, 3}};
  EXPECT_EQ(all, expected);
}

// The model keeps its pairs as a sorted set, by first index and then by second. Four calls with
// (3, 5) repeated leave three pairs, and the one-directional call does not add the mirrored pair.
TEST(PsPBGather, PairsStaySortedAndUnique) {
  KyPsPBGatherContactsModel model;
  const float delta[3] = {0, 0, 0};
  for (auto p : {std::make_pair(3, 5), std::make_pair(1, 9), std::make_pair(3, 2), std::make_pair(3, 5)})
    model.applyForceUnidirectional(0.1f, 0.2f, delta, p.first, p.second, nullptr, nullptr, 0.01);
  const std::vector<KyPsPBGatherContactsModel::Pair> expected = {{1, 9}, {3, 2}, {3, 5}};
  EXPECT_EQ(std::vector<KyPsPBGatherContactsModel::Pair>(model.getContacts().begin(), model.getContacts().end()),
            expected);

  KyPsPBGatherContactsModel copy(model);
  EXPECT_EQ(copy.getContacts().size(), 3u);
  // init() empties the list, so pairs from an earlier pass do not carry over into the next one.
  model.init(nullptr);
  EXPECT_TRUE(model.getContacts().empty());
  // A bidirectional call adds (a, b) and (b, a). With 4 and 4 these are the same pair, so one
  // entry remains, whereas 4 and 7 below add two.
  model.applyForceBidirectional(0.1f, 0.2f, delta, 4, 4, nullptr, nullptr, 0.01);
  EXPECT_EQ(model.getContacts().size(), 1u);
  model.applyForceBidirectional(4, 7);
  const std::vector<KyPsPBGatherContactsModel::Pair> both = {{4, 4}, {4, 7}, {7, 4}};
  EXPECT_EQ(std::vector<KyPsPBGatherContactsModel::Pair>(model.getContacts().begin(), model.getContacts().end()),
            both);
  copy = model;
  EXPECT_EQ(copy.getContacts().size(), 3u);
}

// The response builds these; a test reaches the protected constructor the same way.
struct TestContactInput : KyPsPBDynamicsContactInput {
  TestContactInput(PB* ps, uint64_t first, uint64_t count) : KyPsPBDynamicsContactInput(ps, nullptr, first, count) {}
};

// The input is a window on the one-step part contacts: first = 4 and count = 2 select entries 4
// and 5, which belong to particles 10 + 4 = 14 and 10 + 5 = 15.
TEST(PsPBGather, PartContactInputListsConsecutiveEntries) {
  PB ps(16, 0.1f);
  KyPsPBConstraint* records[6];
  for (int i = 0; i < 6; ++i) {
    records[i] = ps.getPartContactPool().create();
    ps.addConstraint(PB::kPartContactType, PB::kDurationOneStep, 10 + i, records[i]);
  }
  const TestContactInput input(&ps, 4, 2);
  EXPECT_EQ(input.getContactCount(), 2u);
  EXPECT_EQ(input.getParticleSystem(), &ps);
  EXPECT_EQ(input.getContact(0).getConstraint(), records[4]);
  EXPECT_EQ(input.getContact(0).getParticleIndex(), 14);
  EXPECT_EQ(input.getContact(1).getParticleIndex(), 15);
  // Index 2 lies past the window, which gives a null constraint and particle -1 instead of a read
  // beyond the range.
  EXPECT_EQ(input.getContact(2).getConstraint(), nullptr);
  EXPECT_EQ(input.getContact(2).getParticleIndex(), -1);
  EXPECT_TRUE(input.isOfClassType(318));
  EXPECT_TRUE(input.isOfExactClassType(318));
  EXPECT_FALSE(input.isOfClassType(428));
  EXPECT_EQ(input.getExactClassType(), 318);
}

// Destroys a system whose containers still hold records from both pools and from the heap. Pool
// records have to be released while their pools still exist, so the order of destruction inside
// the system matters. The counter is declared outside the block because the destructors write to
// it as the block closes.
TEST(PsPBSystem, DestroyedWhileHoldingPoolAndHostRecords) {
  int deaths = 0;
  {
    PB ps(2000, 0.1f);
    // The solver is chosen before the loop, as a later change would empty the containers.
    ps.setSolverType(PB::kSolverProjectedInPlace);
    for (int i = 0; i < 1000; ++i) {
      ps.addConstraint(PB::kBidirectionalContactType, PB::kDurationPersistent, i, i + 1, ps.getContactPool().create());
      KyPsPBConstraint* shared = ps.getPartContactPool().create();
      // One record serves two entries. duplicate() adds the reference that the one-step entry
      // takes, and the persistent entry takes the original one.
      ps.addConstraint(PB::kPartContactType, PB::kDurationOneStep, i, shared->duplicate());
      ps.addConstraint(PB::kPartContactType, PB::kDurationPersistent, i, shared);
      // Odd i goes to the persistent container and even i to the one-step container, 500 records
      // each. Every record must die exactly once to reach 1000.
      ps.addConstraint(PB::kDistanceType, i % 2 ? PB::kDurationPersistent : PB::kDurationOneStep, i, i + 1,
                       new CountedDistance(&deaths));
    }
  }
  EXPECT_EQ(deaths, 1000);
}

// Runs the same create, add, project and clear cycle twice and counts allocations during the
// second run. It passes only if the pool reuses its slots and the container keeps its storage
// after clear().
TEST(PsPBSystem, RecordsAndJacobiProjectionAllocateNothingOnceWarm) {
  PBSystem s(64);
  // Even particles sit at z = 0 and odd ones at 0.15. Neighbouring indices are thus 0.15 apart,
  // less than the two radii of 0.1 together, so the contacts projected below really overlap.
  for (int i = 0; i < 32; ++i) s.add(0.0f, 0.0f, 0.15f * static_cast<float>(i % 2));
  ConstraintContainer container;
  // The vector is sized outside the cycle, so its own allocation is not counted.
  std::vector<KyPsPBConstraint*> held(500);
  auto cycle = [&] {
    for (KyPsPBConstraint*& r : held) r = s.ps.getContactPool().create();
    // i % 31 runs from 0 to 30, so the second index reaches 31 at most and stays within the 32
    // particles.
    for (int i = 0; i < 500; ++i) container.add(PB::kBidirectionalContactType, i % 31, i % 31 + 1, held[i]);
    VectorAccessor projected, predicted;
    s.ps.getProjectedParticlePosition(&projected, 0);
    s.ps.getPredictedParticlePosition(&predicted, 0);
    KyPsPBConstraintCountAccessor counts;
    s.ps.getParticleConstraintCount(&counts, 0);
    FloatAccessor masses;
    s.ps.getParticleMass(&masses, 0);
    container.project(0, container.size(), projected, predicted, counts, masses, s.ps.getConstraintFunctions(), 0,
                      0.01);
    // Clearing releases the container's references, which sends all 500 records back to the pool
    // for the next cycle.
    container.clear();
  };
  cycle();  // warm-up
  // Both counters start after the warm-up, so growth in the first cycle is left out. The heap
  // counter watches this thread alone.
  KyTest::MemoryApiCounter memory;
  KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
  cycle();
  EXPECT_EQ(heap.count(), 0u);
  EXPECT_EQ(memory.allocations(), 0u);
}

}  // namespace
