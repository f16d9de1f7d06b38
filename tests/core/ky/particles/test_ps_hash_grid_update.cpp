// The particle hash grid's update: grid order, the out-of-grid tail, macro-cell reuse, the split
// over the pool, and the mended faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "ZancPs.h"
#include "../fixtures/ps_hash_grid_fixture.h"

namespace {

using namespace KyHashGridTest;

// Checks how an update sorts particle storage into grid order: macro cells by coordinate, micro
// cells by local index, and particles outside a bounded box at the end. A test adds particles,
// admits them, updates, and then reads storage, cell lists and macro cells back, often moving
// particles in place and updating again. Particle IDs follow the order of adding, so they show
// where a particle has gone. Later tests compare the threaded update with the serial one, make
// allocation fail, feed in positions that are not finite, and count allocations once the buffers
// have grown.
TEST(PsHashGridUpdate, MacroCellsEndInCoordinateOrderWithTheirIDs) {
  HashScene s(3);
  s.add(0.5, 0.5, 0.5);   // (0, 0, 0), ID 0
  s.add(1.5, 0.5, 0.5);   // (1, 0, 0), ID 1
  s.add(-1.5, 0.5, 0.5);  // (-1, 0, 0), ID 2
  s.admit();
  s.update();
  EXPECT_EQ(s.id(0), 2u);
  EXPECT_EQ(s.id(1), 0u);
  EXPECT_EQ(s.id(2), 1u);
  EXPECT_EQ(s.position(0)[0], -1.5f);
  EXPECT_EQ(s.position(2)[0], 1.5f);
  const auto& coords = s.grid->getOccupiedMacroCellCoords();
  ASSERT_EQ(coords.size(), 3u);
  EXPECT_EQ(coords[0], KyCoord3D(-1, 0, 0));
  EXPECT_EQ(coords[1], KyCoord3D(0, 0, 0));
  EXPECT_EQ(coords[2], KyCoord3D(1, 0, 0));
  // The counts are indexed like the coordinate list, so entry 1 belongs to (0, 0, 0).
  EXPECT_EQ(s.grid->getMacroCellCounts()[1], 1u);
  expectGridOrder(s);
  // Sequence numbers run from each macro cell's first particle.
  EXPECT_EQ(s.grid->getOccupiedCellList()[2]->id, 2);
}

// Both particles are in macro (0, 0, 0) and are added in descending local index, 3 + 4 * 2 + 16 *
// 2 = 43 before 40, so the update has to swap them.
TEST(PsHashGridUpdate, MicroCellsOfOneMacroCellAscendInLocalIndex) {
  HashScene s(2);
  s.add(0.75, 0.25, 0.25);   // local (3, 2, 2) = 43
  s.add(-0.75, 0.25, 0.25);  // local (0, 2, 2) = 40
  s.admit();
  s.update();
  EXPECT_EQ(s.id(0), 1u);
  EXPECT_EQ(s.id(1), 0u);
  ASSERT_EQ(s.grid->getOccupiedCellList().size(), 2u);
  EXPECT_EQ(s.grid->getFirstCell()->coords[0], 0);
  EXPECT_EQ(s.grid->getFirstCell()->next->coords[0], 3);
  // Cells of one macro cell that follow each other in the list also have consecutive sequence
  // numbers.
  EXPECT_EQ(s.grid->getFirstCell()->next->id, s.grid->getFirstCell()->id + 1);
}

// The cells hold 2, 3 and 3 particles, and within a cell x does not ascend (-0.9, -0.8, -0.85).
// Repeated updates must therefore be stable inside a cell and may not reorder equals.
TEST(PsHashGridUpdate, StorageAlreadyInGridOrderKeepsIt) {
  HashScene s(8);
  // Grid order, several particles sharing a micro cell.
  for (double x : {-1.9, -1.8, -0.9, -0.8, -0.85, 0.1, 0.15, 0.12})
    s.add(x, 0.3, 0.3);
  s.admit();
  s.update();
  std::vector<uint32_t> ids;
  // The order after the first update is the reference for the later rounds.
  for (int i = 0; i < 8; ++i) ids.push_back(s.id(i));
  for (int round = 0; round < 3; ++round) {
    s.update();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s.id(i), ids[static_cast<size_t>(i)]) << round << " " << i;
  }
  expectGridOrder(s);
}

// The first update fills macro cells 0 and 3, so emptying the system has to clear lists, map and
// out-of-grid count that were in real use, not just leave them at their initial state.
TEST(PsHashGridUpdate, NoParticleLeavesNoOccupiedCell) {
  HashScene s(4);
  s.add(0.1, 0.1, 0.1);
  s.add(5.1, 0.1, 0.1);
  s.admit();
  s.update();
  ASSERT_EQ(s.grid->getOccupiedCellList().size(), 2u);
  s.ps.reset(nullptr);  // empties the system and updates the grid
  EXPECT_EQ(s.grid->getFirstCell(), nullptr);
  EXPECT_TRUE(s.grid->getOccupiedCellList().empty());
  EXPECT_TRUE(s.grid->getOccupiedMacroCellCoords().empty());
  EXPECT_EQ(s.grid->getMacroCell(KyCoord3D(0, 0, 0)), nullptr) << "no macro cell is left in the map";
  float lo[3], hi[3];
  EXPECT_FALSE(s.grid->getBBox(lo, hi));
  EXPECT_EQ(s.grid->getOutOfGridCell()->particleCount, 0);
}

TEST(PsHashGridUpdate, AnEmptiedMacroCellIsFreedAndReused) {
  // The pool starts with two macro cells and both are in use after the first update, so a third
  // coordinate can be served without growth just by reusing a freed one.
  HashScene s(2, 4, 0.5f, 2);
  s.add(0.1, 0.1, 0.1);
  s.add(4.1, 0.1, 0.1);  // (2, 0, 0)
  s.admit();
  s.update();
  KyPs3dHashGrid::MacroCell* far = s.grid->getMacroCell(KyCoord3D(2, 0, 0));
  ASSERT_NE(far, nullptr);
  const int32_t inUse = s.grid->getMacroCellPoolInUse();
  EXPECT_EQ(inUse, 2);
  // Storage index 1 is the particle at 4.1, since (2, 0, 0) sorts after (0, 0, 0). The write goes
  // straight into storage and takes effect in the grid at the next update.
  s.position(1)[0] = 0.2f;  // leaves (2, 0, 0)
  s.update();
  EXPECT_EQ(s.grid->getMacroCell(KyCoord3D(2, 0, 0)), nullptr);
  const auto& freeCells = s.grid->getFreeMacroCells();
  EXPECT_NE(std::find(freeCells.begin(), freeCells.end(), far), freeCells.end());
  // Both particles now share macro (0, 0, 0), so it does not matter which one is at index 1. The
  // new coordinate is floor((-6 + 1) / 2) = -3.
  s.position(1)[1] = -6.0f;  // (0, -3, 0): a new coordinate
  s.update();
  // The same pointer shows that the freed macro cell was taken, not a new one.
  EXPECT_EQ(s.grid->getMacroCell(KyCoord3D(0, -3, 0)), far);
  EXPECT_EQ(s.grid->getMacroCellPoolInUse(), inUse) << "no pool growth";
  expectGridOrder(s);
  // The reused macro cell stands at its new place.
  float centre[3];
  // (0, -3, 0) sorts before (0, 0, 0), so the first occupied cell belongs to the reused macro
  // cell.
  s.grid->getCellPos(s.grid->getOccupiedCellList()[0], centre);
  EXPECT_EQ(s.grid->computeCoord3D(centre), KyCoord3D(0, -3, 0));
}

TEST(PsHashGridUpdate, BoundedGridPutsOutsidersLast) {
  HashScene s(4);
  const double lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  s.grid->setGridBBox(lo, hi);
  // The outsider is added first on purpose, so it has to travel from the front of the storage to
  // its end.
  s.add(5, 0, 0);  // ID 0, outside
  s.add(0.1, 0.1, 0.1);
  s.add(-0.6, 0.1, 0.1);
  s.add(0.9, -0.9, 0.2);
  s.admit();
  s.update();
  EXPECT_EQ(s.id(3), 0u);
  EXPECT_EQ(s.position(3)[0], 5.0f);
  const KyPsGrid::Cell* out = s.grid->getOutOfGridCell();
  EXPECT_EQ(out->particleCount, 1);
  // The out-of-grid cell begins right after the three regular particles.
  EXPECT_EQ(out->firstParticle, 3);
  const float at[3] = {5, 0, 0};
  // Outsiders get no macro cell, even at their own coordinate (3, 0, 0).
  EXPECT_EQ(s.grid->getMacroCell(s.grid->computeCoord3D(at)), nullptr);
  ASSERT_EQ(s.grid->getOccupiedMacroCellCoords().size(), 1u);
  expectGridOrder(s);
  // The particle box stays inside the grid box.
  float blo[3], bhi[3];
  ASSERT_TRUE(s.grid->getBBox(blo, bhi));
  for (int a = 0; a < 3; ++a) {
    // With the default radius of 1 the margin around a cell centre is 1.25, which would reach past
    // the box if it were not cut off.
    EXPECT_GE(blo[a], -1.0f);
    EXPECT_LE(bhi[a], 1.0f);
  }
}

// The box is smaller than macro cell (0, 0, 0), which holds both particles. The macro coordinate
// cannot tell them apart, so the decision has to be made on the position of each.
TEST(PsHashGridUpdate, ABoxWithoutFullMacroCellTestsPositions) {
  HashScene s(2);
  const double lo[3] = {-0.5, -0.5, -0.5}, hi[3] = {0.5, 0.5, 0.5};
  s.grid->setGridBBox(lo, hi);
  s.add(0.7, 0, 0);  // same macro cell, outside the box
  s.add(0.2, 0, 0);
  s.admit();
  s.update();
  EXPECT_EQ(s.position(0)[0], 0.2f);
  EXPECT_EQ(s.position(1)[0], 0.7f);
  EXPECT_EQ(s.grid->getOutOfGridCell()->particleCount, 1);
  EXPECT_EQ(s.grid->getOccupiedCellList().size(), 1u);
}

// The out-of-grid coordinate is the last full one plus one: a partly covered border macro cell
// may carry the same coordinate and its particles must stay regular.
TEST(PsHashGridUpdate, ARegularParticleOnTheOutOfGridCoordinateStaysRegular) {
  HashScene s(3);
  const double lo[3] = {-1, -1, -1}, hi[3] = {2, 2, 2};
  s.grid->setGridBBox(lo, hi);
  // The last full macro coordinate is floor((2 + 1) / 2) - 1 = 0, so the out-of-grid coordinate is
  // 1 on each axis. The particle at 1.5 has the same one, floor(1.25) = 1.
  ASSERT_EQ(s.grid->getOutOfGridCoord(), KyCoord3D(1, 1, 1));
  s.add(7, 7, 7);        // outside
  s.add(1.5, 1.5, 1.5);  // macro (1, 1, 1), inside the box
  s.add(0.5, 0.5, 0.5);
  s.admit();
  s.update();
  EXPECT_EQ(s.grid->getOutOfGridCell()->particleCount, 1);
  // The outsider is last although its real macro coordinate, (4, 4, 4), plays no part in the two
  // regular entries before it.
  EXPECT_EQ(s.position(2)[0], 7.0f);
  ASSERT_EQ(s.grid->getOccupiedMacroCellCoords().size(), 2u);
  EXPECT_EQ(s.grid->getOccupiedMacroCellCoords()[1], KyCoord3D(1, 1, 1));
  EXPECT_EQ(s.position(1)[0], 1.5f);
  expectGridOrder(s);
}

// A fixed-seed cloud moving across macro cells, with a bounded box: the order holds after every
// update and no particle is lost or changed.
TEST(PsHashGridUpdate, RandomMotionKeepsGridOrderAndEveryParticle) {
  const int n = 3000;
  HashScene s(n, 4, 0.25f, 4);
  const double lo[3] = {-3, -3, -3}, hi[3] = {3, 3, 3};
  // Macro cells are 1 wide and centred on whole numbers, so the box cuts cells -3 and 3 in half.
  // Those cells hold both regular particles and outsiders, and the start range of 3.5 makes sure
  // of some beyond the box.
  s.grid->setGridBBox(lo, hi);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-3.5, 3.5);
  for (int i = 0; i < n; ++i) s.add(u(rng), u(rng), u(rng));
  s.admit();
  std::uniform_real_distribution<float> step(-0.3f, 0.3f);
  for (int round = 0; round < 12; ++round) {
    const auto before = s.snapshot();
    s.update();
    // The snapshot is looked up by particle, not by storage index, so a reordering passes while a
    // lost, doubled or altered particle fails.
    ASSERT_EQ(s.snapshot(), before) << round;
    expectGridOrder(s);
    for (int i = 0; i < n; ++i)
      for (int a = 0; a < 3; ++a) s.position(i)[a] += step(rng);
  }
}

// Deaths and births between updates shift the storage against the last update's ranges.
TEST(PsHashGridUpdate, DeletionsAndAdditionsBetweenUpdatesKeepTheOrder) {
  const int n = 400;
  HashScene s(n + 100);
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> u(-4, 4);
  for (int i = 0; i < n; ++i) s.add(u(rng), u(rng), u(rng));
  s.admit();
  s.ps.updateGrid(true);
  for (int round = 0; round < 4; ++round) {
    // The factor 7 spreads the deletions over the storage. The indices reach at most 39 * 7 + 3 =
    // 276, below the particle count in each round, so they do not wrap and no particle is queued
    // twice.
    for (int i = 0; i < 40; ++i) s.ps.removeParticle((i * 7 + round) % s.ps.getParticleCount());
    for (int i = 0; i < 30; ++i) s.add(u(rng), u(rng), u(rng));
    s.admit();
    auto before = s.snapshot();
    s.ps.updateGrid(true);  // deletes the queued particles, then updates
    auto after = s.snapshot();
    // The snapshot before still holds the queued particles, so the one after has to be smaller,
    // and each survivor must be unchanged.
    ASSERT_LT(after.size(), before.size());
    for (const auto& entry : after) ASSERT_EQ(before.at(entry.first), entry.second);
    expectGridOrder(s);
  }
}

// ---- Threads ----

TEST(PsHashGridThreads, SerialBelowTheThresholdsThreadedAbove) {
  PoolSize pool(2);
  for (int count : {150, 250}) {
    HashScene s(count);
    ASSERT_EQ(s.grid->getWorkUnitCount(), 2u);
    // The x values -1.5, 0.5 and 2.5 lie in macro cells -1, 0 and 1. The small z offset keeps the
    // particles distinct without leaving the macro cell: at most 0.3 + 0.249.
    for (int i = 0; i < count; ++i) s.add(-1.5 + 2.0 * (i % 3), 0.3, 0.3 + 0.001 * i);  // 3 macro cells
    s.admit();
    s.update();
    EXPECT_EQ(s.grid->getOccupiedMacroCellCoords().size(), 3u);
    // With two work units 150 particles stay on the serial path and 250 take the threaded one; the
    // order has to be the same rule on both.
    EXPECT_EQ(s.grid->getLastUpdateThreaded(), count == 250) << count;
    expectGridOrder(s);
  }
}

TEST(PsHashGridThreads, TheNextMacroCellGoesToTheLeastLoadedUnit) {
  PoolSize pool(2);
  HashScene s(80);
  for (int i = 0; i < 10; ++i) s.add(-1.5, 0, 0);
  for (int i = 0; i < 50; ++i) s.add(0.5, 0, 0);
  for (int i = 0; i < 20; ++i) s.add(2.5, 0, 0);
  s.admit();
  bool out = false;
  int32_t first = 0;
  // The assignment works on the macro cells and counts that the broad phase has just found, so it
  // has to run after it.
  s.grid->broadPhase(out, first);
  s.grid->assignMacroCellsToWorkUnits();
  const KyPs3dHashGrid::UpdateCellsWorkUnit* a = s.grid->getWorkUnit(0);
  const KyPs3dHashGrid::UpdateCellsWorkUnit* b = s.grid->getWorkUnit(1);
  ASSERT_EQ(a->getMacroIndices().size(), 2u);
  // The macro cells hold 10, 50 and 20 particles and are handed out in coordinate order. The first
  // unit takes 10, the second 50, and the third macro cell goes to the first unit because it
  // carries less.
  EXPECT_EQ(a->getMacroIndices()[0], 0);
  EXPECT_EQ(a->getMacroIndices()[1], 2);
  ASSERT_EQ(b->getMacroIndices().size(), 1u);
  EXPECT_EQ(b->getMacroIndices()[0], 1);
  // The loads match the particle count plus 100 per macro cell: 10 + 20 + 200 = 230 and 50 + 100 =
  // 150.
  EXPECT_EQ(a->getLoad(), 230);
  EXPECT_EQ(b->getLoad(), 150);
  EXPECT_EQ(a->getMacroCells()[1], s.grid->getMacroCell(KyCoord3D(1, 0, 0)));

  // A full update after that still gives the grid order, threaded, and empties the units.
  s.grid->setMinNumParticlesPerThread(1);
  s.update();
  EXPECT_TRUE(s.grid->getLastUpdateThreaded());
  EXPECT_EQ(a->getLoad(), 0);
  EXPECT_TRUE(a->getMacroIndices().empty());
  expectGridOrder(s);
}

// Byte-identical storage from the pool and from one thread, bounded box included.
TEST(PsHashGridThreads, FourThreadsGiveTheStorageOfOne) {
  PoolSize pool(4);
  const int n = 20000;
  HashScene serial(n, 4, 0.25f, 8), threaded(n, 4, 0.25f, 8);
  ASSERT_EQ(threaded.grid->getWorkUnitCount(), 4u);
  // Both scenes share the pool of four; the highest possible threshold is what keeps this one
  // serial.
  serial.grid->setMinNumParticlesPerThread(std::numeric_limits<int>::max());
  const double lo[3] = {-4, -4, -4}, hi[3] = {4, 4, 4};
  serial.grid->setGridBBox(lo, hi);
  threaded.grid->setGridBBox(lo, hi);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-5, 5);
  for (int i = 0; i < n; ++i) {
    const double x = u(rng), y = u(rng), z = u(rng);
    serial.add(x, y, z);
    threaded.add(x, y, z);
  }
  serial.admit();
  threaded.admit();
  std::uniform_real_distribution<float> step(-0.2f, 0.2f);
  for (int round = 0; round < 10; ++round) {
    serial.update();
    threaded.update();
    ASSERT_FALSE(serial.grid->getLastUpdateThreaded());
    ASSERT_TRUE(threaded.grid->getLastUpdateThreaded());
    for (int32_t k = 0; k < serial.ps.getPersistentStructCount(); ++k) {
      const int32_t st = serial.ps.getPersistentStructs()[k];
      const auto& a = serial.ps.getStructData(st);
      const auto& b = threaded.ps.getStructData(st);
      // The comparison covers the raw bytes of each persistent struct, so even a different order
      // within one cell would fail.
      ASSERT_EQ(std::memcmp(a.data, b.data, static_cast<size_t>(n) * static_cast<size_t>(a.stride)), 0)
          << round << " struct " << st;
    }
    ASSERT_EQ(serial.grid->getOccupiedCellList().size(), threaded.grid->getOccupiedCellList().size());
    ASSERT_EQ(serial.grid->getOutOfGridCell()->particleCount, threaded.grid->getOutOfGridCell()->particleCount);
    float sl[3], sh[3], tl[3], th[3];
    serial.grid->getBBox(sl, sh);
    threaded.grid->getBBox(tl, th);
    ASSERT_EQ(std::memcmp(sl, tl, sizeof sl), 0);
    ASSERT_EQ(std::memcmp(sh, th, sizeof sh), 0);
    expectGridOrder(threaded);
    for (int i = 0; i < n; ++i) {
      // One draw moves the same index in both scenes. That is the same particle on both sides
      // because the storage was just found identical, and so the next round starts from equal
      // input.
      const float d[3] = {step(rng), step(rng), step(rng)};
      for (int a = 0; a < 3; ++a) {
        serial.position(i)[a] += d[a];
        threaded.position(i)[a] += d[a];
      }
    }
  }
}

// Work units are made when the grid is bound, from the thread count at that time. Raising the
// count afterwards adds none, and the update has to cope with more threads than units.
TEST(PsHashGridThreads, APoolGrownAfterBindingUpdatesWithTheUnitsItHas) {
  std::vector<int> sizes = {1, 2};
  for (int made : sizes) {
    PoolSize pool(made);
    HashScene s(1000);
    EXPECT_EQ(s.grid->getWorkUnitCount(), made == 1 ? 0u : 2u);
    Ky::KyFrame::instance()->setMaxThreadCount(4);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-6, 6);
    for (int i = 0; i < 1000; ++i) s.add(u(rng), u(rng), u(rng));
    s.admit();
    s.update();
    // Made on one thread: no unit, the serial form; made on two: both units serve four threads.
    EXPECT_EQ(s.grid->getLastUpdateThreaded(), made == 2);
    expectGridOrder(s);
  }
}

// ---- Mended faults ----

class PsHashGridFaults : public KyTest::LogTest {};

// Binding a larger system needs larger records. If they cannot be allocated, the grid has to
// report it and stay bound to the old system with its old records usable, which the update
// afterwards proves.
TEST_F(PsHashGridFaults, RecordsThatCannotGrowKeepTheOldSystem) {
  HashScene s(4);
  KyParticleSystem bigger(1000, KyParticleSystem::kLayoutSeparate);
  bigger.build();
  {
    KyTest::MemoryApiCounter api;
    // Failure is confined to this block, so the scene can allocate normally again below.
    api.setFailing(true);
    s.grid->setParticleSystem(&bigger);
  }
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, "KyPs3dHashGrid::setParticleSystem: Failed to reallocate enough memory.\n"));
  EXPECT_EQ(s.grid->getParticleSystem(), &s.ps);
  s.add(2.5, 0, 0);
  s.add(0.5, 0, 0);
  s.add(-1.5, 0, 0);
  s.admit();
  s.update();
  EXPECT_EQ(s.position(0)[0], -1.5f);
  EXPECT_EQ(s.position(2)[0], 2.5f);
  expectGridOrder(s);

  // An unbuilt system is ignored silently.
  KyParticleSystem unbuilt(10, KyParticleSystem::kLayoutSeparate);
  // The earlier error line is dropped, so the count below speaks for the unbuilt system alone.
  log.clear();
  s.grid->setParticleSystem(&unbuilt);
  EXPECT_EQ(s.grid->getParticleSystem(), &s.ps);
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 0u);
}

// Six particles are allowed and five are added, three of them at or beyond the ends of the range
// and one with NaN on x. They must sort into ordinary cells, as a NaN compared directly would
// break any ordering.
TEST_F(PsHashGridFaults, FarAndNaNParticlesUpdateCleanly) {
  HashScene s(6);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  s.add(1e12, 0, 0);
  s.add(-1e12, 0, 0);
  s.add(nan, 0.1, 0.1);
  s.add(0.1, 0.1, 0.1);
  s.add(std::numeric_limits<double>::infinity(), 0, 0);
  s.admit();
  s.update();
  const auto& coords = s.grid->getOccupiedMacroCellCoords();
  ASSERT_EQ(coords.size(), 3u);
  EXPECT_EQ(coords[0], KyCoord3D(-32768, 0, 0));
  EXPECT_EQ(coords[1], KyCoord3D(0, 0, 0));
  EXPECT_EQ(coords[2], KyCoord3D(32766, 0, 0));
  EXPECT_EQ(s.grid->getMacroCellCounts()[1], 2u) << "the NaN particle counts as at 0";
  // The infinite particle shares the last macro cell with the one at 1e12, since both clamp to
  // 32766.
  EXPECT_EQ(s.grid->getMacroCellCounts()[2], 2u);
  KyPsGrid::CellList list;
  const float lo[3] = {-1e30f, -1e30f, -1e30f}, hi[3] = {1e30f, 1e30f, 1e30f};
  s.grid->getProximityCell(lo, hi, list);
  EXPECT_FALSE(list.empty());

  // Bounded: the far ones leave; the NaN particle's macro cell (0, 0, 0) is a full one, so it stays.
  const double blo[3] = {-1, -1, -1}, bhi[3] = {1, 1, 1};
  s.grid->setGridBBox(blo, bhi);
  s.update();
  // The three are 1e12, -1e12 and infinity. The remaining two share a macro cell but not a micro
  // cell, which is why two occupied cells are expected.
  EXPECT_EQ(s.grid->getOutOfGridCell()->particleCount, 3);
  EXPECT_EQ(s.grid->getOccupiedCellList().size(), 2u);
  expectGridOrder(s);
}

// ---- Steady state ----

TEST(PsHashGridSteadyState, UpdatesAllocateNothingAfterTheFirst) {
  PoolSize pool(4);
  const int n = 20000;
  for (bool threaded : {true, false}) {
    HashScene s(n, 4, 0.5f, 4);
    if (!threaded) s.grid->setMinNumParticlesPerThread(std::numeric_limits<int>::max());
    std::mt19937 rng(9);
    // Positions are held within 1.9 of 0, so the cloud stays in macro cells -1 to 1 on each axis,
    // 27 in total, and memory needs stop growing.
    std::uniform_real_distribution<double> u(-1.9, 1.9);
    for (int i = 0; i < n; ++i) s.add(u(rng), u(rng), u(rng));
    s.admit();
    std::uniform_real_distribution<float> d(-0.005f, 0.005f);
    auto step = [&] {
      for (int i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) s.position(i)[a] = std::clamp(s.position(i)[a] + d(rng), -1.9f, 1.9f);
      s.update();
    };
    // Two steps outside the count let the pool and the buffers reach their final size.
    step();
    step();
    const KyTest::AllocationCalls calls = KyTest::steadyAllocationCalls([&] {
      for (int k = 0; k < 5; ++k) step();
    });
    // Both the library's memory calls and plain heap allocations have to be zero over five steps.
    EXPECT_EQ(calls.memory, 0u) << threaded;
    EXPECT_EQ(calls.heap, 0u) << threaded;
    // Confirms that the counted steps took the intended path, so that the threaded and the serial
    // form are both covered.
    EXPECT_EQ(s.grid->getLastUpdateThreaded(), threaded);
  }
}

}  // namespace
