// The particle system as a dynamics extension: forces, steppers, bounds, grid updates and the
// order of its events within a step.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/particles/KyPsBound.h"
#include "Ky/particles/KyPsEventListener.h"
#include "Ky/particles/KyPsForce.h"
#include "Ky/particles/KyPsPropertyStepper.h"
#include "Ky/universe/KyUniverse.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"

using namespace Ky;

namespace {

// Logs what the system announces. Only the overload that receives a list of particles adds to
// counts, so counts can be shorter than events and the two do not match index by index. The tests
// hand a Recorder to addEventListener and never delete it themselves.
struct Recorder : KyPsEventListener {
  void listen(int32_t event, KyParticleSystem*, double, int32_t, void*) override { events.push_back(event); }
  void listen(int32_t event, KyParticleSystem*, int32_t*, int32_t count, int32_t, void*) override {
    events.push_back(event);
    counts.push_back(count);
  }
  std::vector<int32_t> events, counts;
};

// A regular grid that counts its cell updates and its destruction.
struct CountingGrid : KyPs3dGrid {
  // Without a pointer the destruction goes uncounted. With one, the counter has to outlive the
  // grid.
  explicit CountingGrid(int* destroyed = nullptr)
      : KyPs3dGrid(KyMath::Vector3T<double>(0, 0, 0), kCells, 1.0), destroyed(destroyed) {}
  ~CountingGrid() override {
    if (destroyed) ++*destroyed;
  }
  // Counts the real updates only: calls to updateGrid that find the cells current do not get here.
  // The base version must still run, or the cells would stay unfilled.
  void updateCellsImpl() override {
    ++updates;
    KyPs3dGrid::updateCellsImpl();
  }
  static constexpr uint32_t kCells[3] = {8, 8, 8};
  int updates = 0;
  int* destroyed;
};

class ParticleStep : public KyTest::LogTest {
 protected:
  // The frame is a singleton, so an earlier test's frame is dropped first. step() takes no
  // argument; the systems read their step length from this frame.
  void SetUp() override {
    KyFrame::release();
    KyFrame::instance()->setTimeStep(0.01);
  }
  void TearDown() override { KyFrame::release(); }
  // The particle only waits after this call. It joins at the next preCollision or
  // initAddedParticles.
  static void add(KyParticleSystem& ps, double x, double y, double z, double vx = 0, double vy = 0, double vz = 0) {
    const double p[3] = {x, y, z}, v[3] = {vx, vy, vz};
    ps.addParticle(p, v);
  }
  static const float* at(const KyParticleSystem& ps, int32_t property, int32_t i) {
    return reinterpret_cast<const float*>(ps.getPropertyValueAt(property, i));
  }
  // Does by hand what a universe does for its extensions. preCollision comes first because it
  // deletes the dead, admits the waiting and gathers the forces that step then integrates.
  static void run(KyParticleSystem& ps, int steps) {
    for (int k = 0; k < steps; ++k) {
      ps.preCollision();
      ps.step();
    }
  }
};

TEST_F(ParticleStep, GravityFallsSemiImplicitly) {
  KyParticleSystem ps(4, KyParticleSystem::kLayoutSeparate);
  ps.build();
  KySmartPtr<KyPsGravityForce> g(new KyPsGravityForce);
  g->setGravity(KyMath::Vector3T<double>(0, 0, -9.81));
  ps.addForce(g.get());
  add(ps, 0, 0, 0);
  run(ps, 100);
  EXPECT_NEAR(at(ps, ps.getVelocityIndex(), 0)[2], -9.81, 1e-4);
  // The velocity is updated before the position, so step k moves the particle by k g h^2, and 1 +
  // 2 + ... + 100 = 5050. Moving with the old velocity would give 4950, about 0.098 away and far
  // outside the tolerance.
  EXPECT_NEAR(at(ps, ps.getParticlePositionIndex(), 0)[2], -0.0001 * 9.81 * 5050, 1e-4);
}

TEST_F(ParticleStep, AUniverseStepsItsParticleSystems) {
  // The stepper mode is kept in a singleton as well and could still be set from an earlier test.
  KyFrameStepperOption::instance()->resetStepperMode();
  KyFrame* frame = KyFrame::instance();
  auto* universe = new KyUniverse();
  frame->addUniverse(universe);
  auto* ps = new KyParticleSystem(4, KyParticleSystem::kLayoutInterleaved);
  ps->setParticleLifeTime(0.5f, 0.0f);
  ps->build();
  KySmartPtr<KyPsGravityForce> g(new KyPsGravityForce);
  g->setGravity(KyMath::Vector3T<double>(0, 0, -9.81));
  ps->addForce(g.get());
  universe->addExtension(ps);
  add(*ps, 0, 0, 0);
  for (int k = 0; k < 20; ++k) frame->step();
  ASSERT_EQ(ps->getParticleCount(), 1);
  EXPECT_NEAR(at(*ps, ps->getVelocityIndex(), 0)[2], -9.81 * 0.2, 1e-4);
  // The same sum as in the test above, for 20 steps: 20 * 21 / 2 = 210.
  EXPECT_NEAR(at(*ps, ps->getParticlePositionIndex(), 0)[2], -0.0001 * 9.81 * 210, 1e-4);
  EXPECT_NEAR(*at(*ps, ps->getParticleAgeIndex(), 0), 0.2f, 1e-5);
  // Brings the age to 0.6 s, past the life time of 0.5 s, with steps to spare for the deletion.
  for (int k = 0; k < 40; ++k) frame->step();
  EXPECT_EQ(ps->getParticleCount(), 0) << "past its life time";
  KyFrame::release();  // the universe goes with the frame, the system with its universe
}

TEST_F(ParticleStep, TheSpeedCapScalesFastParticlesOnly) {
  KyParticleSystem ps(4, KyParticleSystem::kLayoutSeparate);
  ps.build();
  static_cast<KyPsEulerStepper*>(ps.getPropertyStepper(0))->setCapVelocity(true, 2.0);
  add(ps, 0, 0, 0, 4, 0, 0);
  add(ps, 0, 0, 0, 0, 1, 0);
  run(ps, 1);
  const float* fast = at(ps, ps.getVelocityIndex(), 0);
  const float* slow = at(ps, ps.getVelocityIndex(), 1);
  // The speed of 4 is scaled to the cap of 2. The position checked below is 2 * 0.01 = 0.02, so
  // the cap acts before the particle moves; uncapped it would be 0.04.
  EXPECT_FLOAT_EQ(fast[0], 2.0f);
  EXPECT_EQ(fast[1], 0.0f);
  // Compared exactly: a particle below the cap must not be scaled at all, not even by a factor
  // close to 1.
  EXPECT_EQ(slow[1], 1.0f);
  EXPECT_FLOAT_EQ(at(ps, ps.getParticlePositionIndex(), 0)[0], 0.02f);
}

TEST_F(ParticleStep, WindEqualToTheVelocityAddsNothing) {
  KyParticleSystem ps(4, KyParticleSystem::kLayoutSeparate);
  ps.build();
  KySmartPtr<KyPsWindForce> wind(new KyPsWindForce);
  wind->setWindVelocity(1, 2, 3);
  ps.addForce(wind.get());
  add(ps, 0, 0, 0, 1, 2, 3);
  add(ps, 0, 0, 0, 0, 0, 0);
  // Only the forces are wanted, so no step follows and the velocities stay as written.
  ps.preCollision();
  const float* f0 = at(ps, ps.getForceIndex(), 0);
  const float* f1 = at(ps, ps.getForceIndex(), 1);
  EXPECT_EQ(f0[0], 0.0f);
  EXPECT_EQ(f0[1], 0.0f);
  EXPECT_EQ(f0[2], 0.0f);
  // The force follows the wind less the particle's velocity, here 3 - 0 = 3.
  EXPECT_EQ(f1[2], 3.0f);
  // A force added twice acts twice.
  ps.addForce(wind.get());
  ps.preCollision();
  // Two winds give 3 + 3 = 6. It is not 9, because each preCollision gathers the forces from zero
  // again.
  EXPECT_EQ(at(ps, ps.getForceIndex(), 1)[2], 6.0f);
}

TEST_F(ParticleStep, ParticlesDieWhenTheirAgeReachesTheLifeTime) {
  // Half a second is exact in binary, so four steps add up to exactly 2 and the age can be
  // compared without a tolerance.
  KyFrame::instance()->setTimeStep(0.5);
  KyParticleSystem ps(4, KyParticleSystem::kLayoutSeparate);
  ps.setParticleLifeTime(2.0f, 0.0f);
  ps.build();
  auto* rec = new Recorder;
  ps.addEventListener(KyParticleSystem::kEventDeath, rec);
  add(ps, 0, 0, 0);
  int deathStep = 0;
  for (int k = 1; k <= 5 && deathStep == 0; ++k) {
    run(ps, 1);
    if (!rec->events.empty()) deathStep = k;
  }
  // The age runs 0.5, 1, 1.5, 2, and reaching the life time is enough: the death comes in step 4,
  // not 5.
  EXPECT_EQ(deathStep, 4);
  EXPECT_EQ(*at(ps, ps.getParticleAgeIndex(), 0), 2.0f);
  EXPECT_EQ(ps.getParticleCount(), 1) << "still there until the next pre-collision";
  ps.preCollision();
  EXPECT_EQ(ps.getParticleCount(), 0);
}

TEST_F(ParticleStep, SpreadThresholdsAreDrawnPerParticleAndTruncated) {
  KyParticleSystem ps(1000, KyParticleSystem::kLayoutSeparate);
  const int32_t level = ps.addVariableProperty(4, true);
  const int32_t event = ps.createNewEvent("tooHigh");
  // The bound refers to the event by its number, the listener below by its name; both mean the
  // same one.
  ASSERT_EQ(ps.addParticleIntBound(level, KyParticleSystem::kUpperBound, 10, 3, event), 0);
  ps.build();
  for (int i = 0; i < 1000; ++i) add(ps, 0, 0, 0);
  ps.initAddedParticles();
  for (int i = 0; i < 1000; ++i) *reinterpret_cast<int32_t*>(ps.getPropertyValueAt(level, i)) = 10;
  auto* rec = new Recorder;
  ps.addEventListener("tooHigh", rec);
  ps.step();
  ASSERT_EQ(rec->counts.size(), 1u);
  // Thresholds spread evenly from 7 to 13 and cut to whole numbers give 7 to 12, one sixth each. A
  // level of 10 reaches 7, 8, 9 and 10, so 4 / 6 of the particles count; without the cut it would
  // be half. The standard error is about 0.015.
  EXPECT_NEAR(rec->counts[0] / 1000.0, 2.0 / 3.0, 0.05);
  EXPECT_TRUE(ps.getPendingRemovals().empty()) << "only the death event removes";
}

TEST_F(ParticleStep, BoundsTableAndFixedProperties) {
  KyParticleSystem ps(8, KyParticleSystem::kLayoutSeparate);
  const float half = 0.5f;
  const int32_t fixed = ps.addFixedProperty(4, &half);
  ps.build();
  for (int i = 0; i < 3; ++i) add(ps, 0, 0, 0);
  ps.initAddedParticles();
  // A bound on a fixed property reads its one value for every particle.
  ASSERT_EQ(ps.addParticleRealBound(fixed, KyParticleSystem::kLowerBound, 0.5f, 0.0f, 2), 0);
  auto* rec = new Recorder;
  ps.addEventListener(2, rec);
  // Applied directly, so the bound is tested without a step that would change anything else.
  ps.getParticleBound(0)->apply(&ps);
  EXPECT_EQ(rec->counts, std::vector<int32_t>{3}) << "equality counts";
  // The value 2 is neither the lower nor the upper condition. This refusal and the next use no
  // slot, so the loop below starts at index 1.
  EXPECT_EQ(ps.addParticleRealBound(fixed, static_cast<KyParticleSystem::BoundConditionEnum>(2), 0, 0, 2), -1);
  EXPECT_EQ(ps.addParticlePropertyBound(ps.getParticlePositionIndex(), KyParticleSystem::kUpperBound, fixed, 2), -1);
  // Index 0 is taken, so nine more bounds fill the table of ten.
  for (int i = 1; i < 10; ++i) EXPECT_EQ(ps.addParticleVectorMagnitudeBound(1, KyParticleSystem::kUpperBound, 1, 2), i);
  EXPECT_EQ(ps.addParticleVectorComponentBound(1, KyParticleSystem::kLowerBound, 1, 0, 2), -1) << "an 11th bound";
  EXPECT_EQ(ps.getParticleBound(10), nullptr);
  EXPECT_STREQ(ps.getParticleBound(1)->getClassName(), "KyPsVectorMagnitudeUpperBound");
  // A bound that finds the scratch array lent does nothing.
  int32_t* lent = ps.getTmpArray();
  // The system has one scratch array and lends it to one user at a time. It must be given back
  // with releaseTmpArray, or later bounds find it taken.
  ASSERT_NE(lent, nullptr);
  log.clear();
  ps.getParticleBound(0)->apply(&ps);
  // Still the one entry from the first apply: the listener was not called, and the bound left a
  // single message instead.
  EXPECT_EQ(rec->counts.size(), 1u);
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 1u);
  ps.releaseTmpArray();
  // Kept as it always answered.
  EXPECT_EQ(ps.addParticlePropertyBound(1, KyParticleSystem::kLowerBound, fixed, 2), -1) << "a full table";
  KyPsLowerPropBound<float> lowerProp(fixed, fixed, 2);
  EXPECT_STREQ(lowerProp.getClassName(), "KyPsUpperBound");
}

TEST_F(ParticleStep, EventsOfOnePreCollisionComeInOrder) {
  KyParticleSystem ps(8, KyParticleSystem::kLayoutSeparate);
  ps.build();
  ps.setGrid(new CountingGrid);
  add(ps, 1, 1, 1);
  // The first particle has to be admitted already, so that preCollision has one to delete and
  // another one to admit.
  ps.initAddedParticles();
  auto* rec = new Recorder;
  for (int e : {3, 10, 8, 9, 5}) ps.addEventListener(e, rec);
  add(ps, 2, 2, 2);
  ps.removeParticle(0);
  // Drops whatever the calls above may have recorded, so that the list holds the events of
  // preCollision alone.
  rec->events.clear();
  ps.preCollision();
  // The exact list also shows that each event comes once.
  EXPECT_EQ(rec->events, (std::vector<int32_t>{3, 10, 8, 9, 5}));
  // One admitted, less one removed, plus one that was waiting.
  EXPECT_EQ(ps.getParticleCount(), 1);
}

TEST_F(ParticleStep, GridUpdatesOnlyWhenStale) {
  KyParticleSystem ps(8, KyParticleSystem::kLayoutSeparate);
  ps.build();
  EXPECT_FALSE(ps.gridUpdated());
  ps.resetGridUpdate();  // no grid: nothing
  add(ps, 0, 0, 0);
  ps.initAddedParticles();
  ps.removeParticle(0);
  ps.updateGrid(true);
  EXPECT_EQ(ps.getPendingRemovals().size(), 1u) << "without a grid nothing is deleted";
  // Empties the system directly, so that the part with a grid starts without leftovers.
  ps.deleteParticles();
  auto* grid = new CountingGrid;
  ps.setGrid(grid);
  add(ps, 0.5, 0.5, 0.5);
  ps.initAddedParticles();
  ps.updateGrid(false);
  ps.updateGrid(false);
  // The first call filled the cells, the second found them current.
  EXPECT_EQ(grid->updates, 1);
  EXPECT_TRUE(ps.gridUpdated());
  ps.step();
  // A step moves the particles, so the cells no longer match.
  EXPECT_FALSE(ps.gridUpdated());
  // Marks the cells as current without updating them, so the next unforced update does nothing
  // although a step has passed.
  ps.resetGridUpdate();
  ps.updateGrid(false);
  EXPECT_EQ(grid->updates, 1) << "marked current";
  ps.step();
  ps.updateGrid(false);
  EXPECT_EQ(grid->updates, 2);
  ps.reset(nullptr);
  // The cells were current from the update just before, so only a forced update can raise the
  // count.
  EXPECT_EQ(grid->updates, 3) << "reset forces the update";
  EXPECT_EQ(ps.getParticleCount(), 0);
}

TEST_F(ParticleStep, AReplacedGridIsDestroyed) {
  // Declared outside the block because the grids write to it when they are destroyed, the last of
  // them together with the system.
  int destroyed = 0;
  {
    KyParticleSystem ps(8, KyParticleSystem::kLayoutSeparate);
    ps.build();
    auto* first = new CountingGrid(&destroyed);
    ps.setGrid(first);
    // The system holds the only reference, so releasing the old grid before noticing that it is
    // the same one would destroy it.
    ps.setGrid(first);  // the same grid stays
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(first->getParticleSystem(), &ps);
    ps.setGrid(new CountingGrid(&destroyed));
    EXPECT_EQ(destroyed, 1);
    log.clear();
    KyPsGrid* kept = ps.getGrid();
    // A null grid does not clear the slot: the present grid stays in use.
    ps.setGrid(nullptr);
    EXPECT_EQ(ps.getGrid(), kept);
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyParticleSystem::setGrid: null grid, call ignored.\n"));
  }
  // The second grid goes with the system at the end of the block.
  EXPECT_EQ(destroyed, 2);
}

TEST_F(ParticleStep, WrittenParticlesSurviveAGridUpdateThatDeletes) {
  KyParticleSystem ps(8, KyParticleSystem::kLayoutSeparate);
  ps.build();
  ps.setGrid(new CountingGrid);
  for (int i = 0; i < 3; ++i) add(ps, i, 0, 0);
  ps.initAddedParticles();
  // Written but not admitted when the deletion below closes the gap. Its z of 3 tells it from the
  // others, which lie at z = 0.
  add(ps, 0, 0, 3);
  ps.removeParticle(0);
  ps.updateGrid(true);
  ASSERT_EQ(ps.getParticleCount(), 2);
  ps.initAddedParticles();
  ASSERT_EQ(ps.getParticleCount(), 3);
  // The waiting particle has to follow directly behind the two that remain, so it is found at
  // index 2 and not at its old place.
  EXPECT_EQ(at(ps, ps.getParticlePositionIndex(), 2)[2], 3.0f);
}

TEST_F(ParticleStep, PrintersWriteTheOutliers) {
  KyParticleSystem ps(8, KyParticleSystem::kLayoutSeparate);
  ps.build();
  add(ps, 0, 0, 0);
  ps.initAddedParticles();
  testing::internal::CaptureStdout();
  ps.testPos(0, "x");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  add(ps, 0, 0, -2, 0, 3, 0);
  ps.initAddedParticles();
  testing::internal::CaptureStdout();
  ps.testPos(0, "x");
  ps.testSpeed(2.5f, "v");
  ps.testForce(0, "f");
  // Each line gives the label, the particle's index and its vector. Particle 1 exceeds both
  // limits, with a distance of 2 over 0 and a speed of 3 over 2.5. No force was gathered, so
  // testForce prints nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "maxpos x 1 0 0 -2\nmaxspeed v 1 0 3 0\n");
}

TEST_F(ParticleStep, PrintsParticleZeroAtMinusTwo) {
  KyParticleSystem ps(8, KyParticleSystem::kLayoutSeparate);
  ps.build();
  add(ps, 0, 0, -2);
  ps.initAddedParticles();
  testing::internal::CaptureStdout();
  ps.testPos(0, "x");
  // Index 0 is a proper result here and must not be taken for "none found".
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "maxpos x 0 0 0 -2\n");
}

TEST_F(ParticleStep, SteadyStepsAllocateNothing) {
  const int32_t n = 100;
  KyParticleSystem ps(n, KyParticleSystem::kLayoutSeparate);
  ps.setParticleLifeTime(1.0f, 0.0f);
  ps.build();
  KySmartPtr<KyPsGravityForce> g(new KyPsGravityForce);
  g->setGravity(KyMath::Vector3T<double>(0, 0, -9.81));
  KySmartPtr<KyVelocityDampingForce> d(new KyVelocityDampingForce);
  d->setDamping(-0.1f);
  ps.addForce(g.get());
  ps.addForce(d.get());
  for (int32_t i = 0; i < n; ++i) add(ps, i, 0, 0);
  ps.initAddedParticles();
  // Staggered ages: one particle reaches its life time each step and a new one replaces it.
  for (int32_t i = 0; i < n; ++i)
    *reinterpret_cast<float*>(ps.getPropertyValueAt(ps.getParticleAgeIndex(), i)) = 0.01f * static_cast<float>(i);
  // Waiting particles count as well, so the system is never overfilled. A dead particle still
  // holds its place until preCollision, so its replacement is written one round later: with n =
  // 100 the count settles at 99.
  auto stepOnce = [&] {
    while (ps.getParticleCount() + ps.getAddedParticleCount() < n) add(ps, 0, 0, 0);
    ps.preCollision();
    ps.step();
  };
  for (int k = 0; k < 5; ++k) stepOnce();  // the pending list has grown
  // Created after the warm-up steps, so that the memory taken by the build and the first steps is
  // not counted.
  KyTest::MemoryApiCounter api;
  const size_t heap = KyTest::steadyHeapCalls([&] {
    for (int k = 0; k < 20; ++k) stepOnce();
  });
  EXPECT_EQ(heap, 0u);
  EXPECT_EQ(api.allocations(), 0u);
  EXPECT_GE(ps.getParticleCount(), n - 1) << "one dies and one is born each step";
}

}  // namespace
