// A particle system over its life: grid bounds, emission into unbuilt or filled targets, contact
// pairs when a grid or system leaves, and restore with queued removals.
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>
#include <vector>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/parts/KyPart.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/particles/KyPs3dHashGrid.h"
#include "Ky/particles/KyPsCollisionForce.h"
#include "Ky/particles/KyPsEmitterShapes.h"
#include "Ky/particles/KyPsFiller.h"
#include "Ky/particles/KyPsForce.h"
#include "Ky/particles/KyPsState.h"
#include "Ky/particles/KySpawningEmitter.h"
#include "Ky/universe/KyUniverse.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyRefCount.h"
#include "KyTestSupport.h"

using namespace Ky;

// An emitter owns its history block and holds its initialisers: copies would free them twice.
static_assert(!std::is_copy_constructible_v<KyDiscEmitter>, "copies would free the history twice");
static_assert(!std::is_copy_assignable_v<KySpawningEmitter>, "copies would release the initialisers twice");

namespace ps_system_lifecycle {

constexpr int32_t kPreStep = 5;

// A position just below the grid's upper face can round onto the face in the
// cell computation; it is still inside, so it belongs to the last cell of that
// axis, never to a cell of the next row.
TEST(PsGridBounds, APositionJustBelowTheUpperFaceIsInTheLastCell) {
  const uint32_t counts[3] = {20, 20, 20};
  KyPs3dGrid grid(KyMath::Vector3T<double>(0, 0, 0), counts, 0.1);
  float gridMin[3], gridMax[3];
  grid.getGridBBox(gridMin, gridMax);
  for (int axis = 0; axis < 3; ++axis) {
    float p[3] = {0.05f, 0.05f, 0.05f};
    p[axis] = std::nextafter(gridMax[axis], 0.0f);
    ASSERT_LT(p[axis], gridMax[axis]);
    const KyPsGrid::Cell *cell = grid.getCellAtPos(p);
    ASSERT_NE(cell, nullptr) << axis;
    EXPECT_EQ(cell->coords[axis], 19) << axis;
    EXPECT_EQ(cell->coords[(axis + 1) % 3], 10) << axis;
    EXPECT_EQ(cell->coords[(axis + 2) % 3], 10) << axis;
    EXPECT_EQ(grid.computeCellIndex(p), cell->index) << axis;
  }
}

// The store exists only from the build on: emitters and fillers aimed at a
// system that was not built make nothing instead of writing through the missing
// arrays.
TEST(PsEmissionEdges, AnUnbuiltTargetGetsNothing) {
  KyParticleSystem ps(10, KyParticleSystem::kLayoutSeparate);
  KySmartPtr<KyPointEmitter> point(new KyPointEmitter);
  point->emitInto(&ps);
  point->setNumToGenerate(3);
  point->listen(kPreStep, &ps, 0.01, 0, nullptr);
  EXPECT_EQ(ps.getParticleCount(), 0);

  int32_t sources[1] = {0};
  point->listen(kPreStep, &ps, sources, 1, 0, nullptr);
  EXPECT_EQ(ps.getParticleCount(), 0);

  KySmartPtr<KySpawningEmitter> spawner(new KySpawningEmitter);
  spawner->emitInto(&ps);
  spawner->listen(kPreStep, &ps, 10.0, 0, nullptr);
  EXPECT_EQ(ps.getParticleCount(), 0);

  const float size[3] = {1.0f, 1.0f, 1.0f};
  KyPsBoxFiller box(size, nullptr, 8);
  box.fill(&ps);
  EXPECT_EQ(ps.getParticleCount(), 0);
  EXPECT_EQ(box.getFillCount(), 0);

  const float origin[3] = {0, 0, 0};
  float d1[3] = {1, 0, 0}, d2[3] = {0, 1, 0};
  KyPsSurfaceFiller surface(origin, d1, 1.0, d2, 1.0, 4);
  surface.fill(&ps);
  EXPECT_EQ(ps.getParticleCount(), 0);
  EXPECT_EQ(surface.getFillCount(), 0);
  point->emitInto(nullptr);
  spawner->emitInto(nullptr);
}

class PsSystemInUniverse : public ::testing::Test {
 protected:
  KyFrame *frame = nullptr;
  KyUniverse *universe = nullptr;
  void SetUp() override {
    KyFrame::release();
    KyFrameStepperOption::instance()->resetStepperMode();
    frame = KyFrame::instance();
    frame->setTimeStep(0.01);
    universe = new KyUniverse();
    frame->addUniverse(universe);
  }
  void TearDown() override { KyFrame::release(); }

  // Particles falling onto a static floor, with a grid and gravity: they touch
  // it within a few steps.
  KyParticleSystem *restingParticles() {
    auto *floor = new KyPart(1.0);
    floor->addCollisionGeometry(new KyCollisionGeometry(new KyPlane()));
    floor->setControl(KyPart::kStatic);
    universe->addPart(floor);
    auto *ps = new KyParticleSystem(16, KyParticleSystem::kLayoutSeparate);
    ps->setParticleRadius(0.05f, 0.0f, false);
    ps->build();
    ps->setGrid(new KyPs3dGrid(KyMath::Vector3T<double>(0, 0, 0.5), kCounts, 0.1));
    auto *gravity = new KyPsGravityForce();
    gravity->setGravity(KyMath::Vector3T<double>(0, 0, -9.81));
    ps->addForce(gravity);
    for (int i = 0; i < 4; ++i) {
      const double p[3] = {-0.3 + 0.2 * i, 0.0, 0.06}, v[3] = {0, 0, 0};
      ps->addParticle(p, v);
    }
    universe->addExtension(ps);
    for (int step = 0; step < 20; ++step) frame->step();
    return ps;
  }
  static constexpr uint32_t kCounts[3] = {12, 12, 12};
};

float heightOf(const KyParticleSystem &ps, int32_t i) {
  return reinterpret_cast<const float *>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i))[2];
}

// A grid replaced while its particles touch a part: the old model's pairs leave
// the bridge with it, and the particles go on resting on the floor through the
// new grid.
TEST_F(PsSystemInUniverse, AGridReplacedInContactLeavesNoPairBehind) {
  KyParticleSystem *ps = restingParticles();
  ASSERT_EQ(ps->getParticleCount(), 4);
  for (int32_t i = 0; i < 4; ++i) ASSERT_NEAR(heightOf(*ps, i), 0.05f, 0.02f);
  ps->setGrid(new KyPs3dGrid(KyMath::Vector3T<double>(0, 0, 0.5), kCounts, 0.1));
  for (int step = 0; step < 50; ++step) frame->step();
  for (int32_t i = 0; i < 4; ++i) EXPECT_NEAR(heightOf(*ps, i), 0.05f, 0.02f) << i;
}

// A system taken out of its universe in contact, then destroyed: the universe
// steps on soundly.
TEST_F(PsSystemInUniverse, ASystemLeavingInContactLeavesNoPairBehind) {
  KyParticleSystem *ps = restingParticles();
  ASSERT_EQ(universe->removeExtension(ps), ps);
  EXPECT_EQ(ps->getGrid()->getUniverse(), nullptr);
  for (int step = 0; step < 5; ++step) frame->step();
  delete ps;
  KyParticleSystem *again = restingParticles();
  EXPECT_TRUE(universe->destroyExtension(again));
  for (int step = 0; step < 5; ++step) frame->step();
}

// Particles written with addParticle and not yet admitted are admitted before a filler writes
// behind the live ones: they keep their slots, and the system never holds more than its capacity.
TEST(PsEmissionEdges, AFillerAdmitsWrittenParticlesBeforeFilling) {
  KyParticleSystem ps(10, KyParticleSystem::kLayoutSeparate);
  ps.build();
  for (int i = 0; i < 4; ++i) {
    const double p[3] = {100.0 + i, 0.0, 0.0}, v[3] = {1.0, 0.0, 0.0};
    ps.addParticle(p, v);
  }
  const float size[3] = {1.0f, 1.0f, 1.0f};
  KyPsBoxFiller box(size, nullptr, 27);
  box.fill(&ps);
  EXPECT_EQ(box.getFillCount(), 6);
  ps.initAddedParticles();
  ASSERT_EQ(ps.getParticleCount(), 10);
  for (int32_t i = 0; i < 10; ++i) {
    const float x = reinterpret_cast<const float *>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i))[0];
    if (i < 4)
      EXPECT_EQ(x, 100.0f + static_cast<float>(i)) << i;
    else
      EXPECT_LT(std::fabs(x), 1.0f) << i;
  }

  KyParticleSystem flat(5, KyParticleSystem::kLayoutSeparate);
  flat.build();
  const double p[3] = {7.0, 0.0, 0.0}, v[3] = {0.0, 0.0, 0.0};
  flat.addParticle(p, v);
  const float origin[3] = {0, 0, 0};
  float d1[3] = {1, 0, 0}, d2[3] = {0, 1, 0};
  KyPsSurfaceFiller surface(origin, d1, 1.0, d2, 1.0, 4);
  surface.fill(&flat);
  flat.initAddedParticles();
  EXPECT_EQ(surface.getFillCount(), 4);
  EXPECT_EQ(flat.getParticleCount(), 5);
  EXPECT_EQ(reinterpret_cast<const float *>(flat.getPropertyValueAt(flat.getParticlePositionIndex(), 0))[0], 7.0f);
}

// Everything at once in a universe: a disc emitter feeding a system with a life time, a spawning
// emitter, particle collisions, a floor, and a saved state put back now and then. The system stays
// within its capacity, every particle stays finite and above the floor.
TEST_F(PsSystemInUniverse, EmittersLifeTimeCollisionsAndRestoresRunTogether) {
  auto *floor = new KyPart(1.0);
  floor->addCollisionGeometry(new KyCollisionGeometry(new KyPlane()));
  floor->setControl(KyPart::kStatic);
  universe->addPart(floor);
  auto *ps = new KyParticleSystem(300, KyParticleSystem::kLayoutInterleaved);
  ps->setParticleRadius(0.03f, 0.0f, false);
  ps->setParticleLifeTime(1.5f, 0.5f);
  const int32_t counter = ps->addVariableProperty(4, true);
  ps->build();
  // Unbounded: particles thrown sideways stay in the grid, and so on the floor.
  ps->setGrid(new KyPs3dHashGrid(KyMath::Vector3T<double>(0, 0, 0), 4, 4, 4, 0.1f, 8));
  auto *gravity = new KyPsGravityForce();
  gravity->setGravity(KyMath::Vector3T<double>(0, 0, -9.81));
  ps->addForce(gravity);
  ps->addForce(new KyPsCollisionForce<KyPsSimpleCollisionForceModel>(0.03f));
  KySmartPtr<KyDiscEmitter> disc(new KyDiscEmitter);
  disc->setNormal(0, 0, 1);
  disc->setPosition(0.0f, 0.0f, 0.4f);
  disc->setRadius(0.2);
  disc->setSpeedMeanAndDev(1.0, 0.2);
  disc->setVelocityAngularSpread(0.5);
  disc->setRate(400.0f, 50.0f);
  disc->setHistorySize(8, 3);
  disc->emitInto(ps);
  ps->addEventListener(kPreStep, disc.get());
  KySmartPtr<KySpawningEmitter> spawner(new KySpawningEmitter);
  spawner->setRadius(0.05);
  spawner->setSpawningCounter(counter, 0, 0);
  spawner->emitInto(ps);
  ps->addEventListener(kPreStep, spawner.get());
  universe->addExtension(ps);

  KyPsState saved;
  for (int step = 0; step < 300; ++step) {
    frame->step();
    if (step == 100) saved.loadState(ps);
    if (step % 50 == 49 && !saved.isEmpty()) saved.restoreState();
    ASSERT_LE(ps->getParticleCount(), ps->getParticleMaxCount()) << step;
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const float *p = reinterpret_cast<const float *>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
      ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) << step << " " << i;
      ASSERT_GT(p[2], -0.03f) << step << " " << i;
    }
  }
  EXPECT_GT(ps->getParticleCount(), 0);
}

// The statistics of a hashed grid count the particles outside its box, which it keeps in a cell
// of its own.
TEST(PsGridBounds, HashedGridStatisticsCountTheParticlesOutsideItsBox) {
  KyTest::LogCapture log;
  LogSetLevel(KY_LOG_TRACE);
  KyParticleSystem ps(4, KyParticleSystem::kLayoutSeparate);
  ps.build();
  auto *grid = new KyPs3dHashGrid(KyMath::Vector3T<double>(0, 0, 0), 4, 4, 4, 0.5f, 2);
  const double lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  grid->setGridBBox(lo, hi);
  ps.setGrid(grid);
  const double inside[3] = {0.2, 0.2, 0.2}, outside[3] = {5, 0, 0}, v[3] = {0, 0, 0};
  ps.addParticle(inside, v);
  ps.addParticle(outside, v);
  ps.addParticle(outside, v);
  ps.initAddedParticles();
  ps.updateGrid(true);
  ASSERT_EQ(grid->getOutOfGridCell()->particleCount, 2);
  grid->printStats();
  EXPECT_TRUE(log.contains(KY_LOG_TRACE, "  number of particles outside the grid is = 2 \n"));
}

// A restore puts back the removals that were queued when the state was taken, and drops those
// queued since (their indices name particles of the abandoned future): the next pre-collision
// then deletes what it deleted the first time.
TEST(PsStateRestore, RestoringRepeatsTheQueuedRemovalsOfTheSavedMoment) {
  KyFrame::instance()->setTimeStep(0.01);
  KyParticleSystem ps(8, KyParticleSystem::kLayoutSeparate);
  ps.build();
  for (int i = 0; i < 4; ++i) {
    const double p[3] = {static_cast<double>(i), 0.0, 0.0}, v[3] = {0.0, 0.0, 0.0};
    ps.addParticle(p, v);
  }
  ps.initAddedParticles();
  auto xs = [&ps] {
    std::vector<float> out;
    for (int32_t i = 0; i < ps.getParticleCount(); ++i)
      out.push_back(reinterpret_cast<const float *>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i))[0]);
    return out;
  };
  ps.removeParticle(1);  // as a bound at the end of a step
  KyPsState saved;
  saved.loadState(&ps);
  ps.preCollision();
  const std::vector<float> first = xs();
  ASSERT_EQ(first, (std::vector<float>{0.0f, 3.0f, 2.0f}));
  ps.removeParticle(0);  // queued during the step that is to be repeated
  saved.restoreState();
  EXPECT_EQ(ps.getParticleCount(), 4);
  ASSERT_EQ(ps.getPendingRemovals().size(), 1u);
  EXPECT_EQ(ps.getPendingRemovals()[0], 1);
  ps.preCollision();
  EXPECT_EQ(xs(), first);
}

// A hashed grid given to the system before its build (which it cannot bind then: the store does
// not exist yet) is bound by the build, and sorts the particles like one set afterwards.
TEST(PsGridBounds, AHashedGridSetBeforeTheBuildIsBoundByIt) {
  KyParticleSystem ps(8, KyParticleSystem::kLayoutSeparate);
  auto *grid = new KyPs3dHashGrid(KyMath::Vector3T<double>(0, 0, 0), 4, 4, 4, 0.5f, 2);
  ps.setGrid(grid);
  EXPECT_EQ(grid->getParticleSystem(), nullptr);
  ps.build();
  EXPECT_EQ(grid->getParticleSystem(), &ps);
  const double a[3] = {0.2, 0.2, 0.2}, b[3] = {3.0, 0.2, 0.2}, v[3] = {0, 0, 0};
  ps.addParticle(b, v);
  ps.addParticle(a, v);
  ps.initAddedParticles();
  ps.updateGrid(true);
  EXPECT_EQ(grid->getOccupiedCellList().size(), 2u);
  EXPECT_EQ(reinterpret_cast<const float *>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), 0))[0], 0.2f);
}

// Spawns owed past the range of an int (a full target at a high rate for long) still spawn once
// room is free: as many as the room allows.
TEST(PsEmissionEdges, SpawnsOwedPastTheIntRangeStillSpawn) {
  KyParticleSystem ps(10, KyParticleSystem::kLayoutSeparate);
  ps.build();
  for (int i = 0; i < 10; ++i) {
    const double p[3] = {static_cast<double>(i), 0.0, 0.0}, v[3] = {0.0, 0.0, 0.0};
    ps.addParticle(p, v);
  }
  ps.initAddedParticles();
  KySmartPtr<KySpawningEmitter> spawner(new KySpawningEmitter);
  spawner->emitInto(&ps);
  spawner->setFractionToSpawnPerSecond(1e9);
  spawner->listen(kPreStep, &ps, 1.0, 0, nullptr);  // full: owed 1e10
  EXPECT_GT(spawner->getToSpawn(), 4e9);
  ps.removeParticle(9);
  ps.removeParticle(8);
  ps.deleteParticles();
  spawner->listen(kPreStep, &ps, 1e-12, 0, nullptr);
  EXPECT_EQ(ps.getParticleCount(), 10);
  spawner->emitInto(nullptr);
}

}  // namespace ps_system_lifecycle
