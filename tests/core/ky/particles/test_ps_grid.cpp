// The regular particle grid: its half-open box, the occupied list and particle box, proximity
// queries, the reordering checked against an oracle, binding to universes, and what it does when
// its scratch array or its cell array cannot be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"
#include "ZancModel.h"
#include "ZancPs.h"

namespace {

using Ky::KyParticleSystem;
using Ky::KyPs3dGrid;
using Ky::KyPsGrid;

// A built system of n slots with an 8 x 8 x 8 grid of unit cells around the origin.
struct Scene {
  KyParticleSystem ps;
  // Handed to ps by setGrid() and not deleted by the scene.
  KyPs3dGrid* grid;
  // The grid spans cells * size on each axis, centred on the origin: -4 to 4 by default. Cell i of
  // an axis starts at -4 + i, so a coordinate of 0.5 falls in cell 4.
  explicit Scene(int32_t n, uint32_t cells = 8, double size = 1.0) : ps(n, KyParticleSystem::kLayoutSeparate) {
    ps.build();
    const uint32_t counts[3] = {cells, cells, cells};
    grid = new KyPs3dGrid(KyMath::Vector3T<double>(0, 0, 0), counts, size);
    ps.setGrid(grid);
  }
  // Adding alone does not put a particle in a cell: the tests call initAddedParticles() and then
  // updateCells() before they look at the grid.
  void add(double x, double y, double z) {
    const double p[3] = {x, y, z}, v[3] = {0, 0, 0};
    ps.addParticle(p, v);
  }
  // These three address a slot, not a particle. After an update that reorders, slot i may hold
  // another particle; only its ID tells which.
  float* position(int i) { return reinterpret_cast<float*>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i)); }
  float* force(int i) { return reinterpret_cast<float*>(ps.getPropertyValueAt(ps.getForceIndex(), i)); }
  uint32_t id(int i) { return *reinterpret_cast<uint32_t*>(ps.getPropertyValueAt(ps.getParticleIDIndex(), i)); }
};

TEST(PsGridBox, MaxIsOutsideAndMinIsTheFirstCellOnEveryAxis) {
  Scene s(4);
  for (int axis = 0; axis < 3; ++axis) {
    float atMin[3] = {0.5f, 0.5f, 0.5f}, atMax[3] = {0.5f, 0.5f, 0.5f};
    atMin[axis] = -4.0f;
    atMax[axis] = 4.0f;
    // The last index is the extra cell for particles outside the grid, so an 8 x 8 x 8 grid counts
    // 513 cells. The index lookup returns it, while the cell lookup below returns null.
    EXPECT_EQ(s.grid->computeCellIndex(atMax), s.grid->getMaxCellCount() - 1) << axis;
    EXPECT_EQ(s.grid->getCellAtPos(atMax), nullptr) << axis;
    const KyPsGrid::Cell* c = s.grid->getCellAtPos(atMin);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->coords[axis], 0) << axis;
    EXPECT_EQ(c->coords[(axis + 1) % 3], 4) << axis;
  }
}

TEST(PsGridBox, AllOutsideLeavesNoCellAndAnInvertedBox) {
  Scene s(3);
  s.add(10, 0, 0);
  s.add(0, -4.5, 0);
  s.add(0, 0, 4.0);  // exactly on gridMax
  s.ps.initAddedParticles();
  s.grid->updateCells(true);
  EXPECT_EQ(s.grid->getFirstCell(), nullptr);
  EXPECT_TRUE(s.grid->getOccupiedCellList().empty());
  EXPECT_EQ(s.grid->getOutOfGridCell()->particleCount, 3);
  float lo[3], hi[3];
  EXPECT_FALSE(s.grid->getBBox(lo, hi));
  for (int k = 0; k < 3; ++k) {
    // The box is written even though getBBox() returns false: lo is the largest float and hi its
    // negative, so merging it with another box by min and max leaves that box as it was.
    EXPECT_EQ(static_cast<double>(lo[k]), 3.4028234663852886e38);
    EXPECT_EQ(static_cast<double>(hi[k]), -3.4028234663852886e38);
  }
}

// Grains wider than a cell widen it to half a cell and their radius.
TEST(PsGridBox, OneParticleBoxIsItsCellCentrePlusOneAndAHalfCells) {
  Scene s(1, 8, 0.5);
  s.ps.setParticleRadius(0.5f, 0.0f, false);
  s.add(-1.3, 0.2, 1.9);  // cell (1, 4, 7) of 0.5 cells from -2
  s.ps.initAddedParticles();
  s.grid->updateCells(true);
  const KyPsGrid::Cell* c = s.grid->getFirstCell();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->coords[0], 1);
  EXPECT_EQ(c->coords[1], 4);
  EXPECT_EQ(c->coords[2], 7);
  float centre[3], lo[3], hi[3];
  s.grid->getCellPos(c, centre);
  ASSERT_TRUE(s.grid->getBBox(lo, hi));
  for (int k = 0; k < 3; ++k) {
    // Half a cell, 0.25, plus a margin of 0.5. The radius equals the cell width here, so it does
    // not widen the margin yet.
    EXPECT_FLOAT_EQ(lo[k], centre[k] - 0.75f);
    EXPECT_FLOAT_EQ(hi[k], centre[k] + 0.75f);
  }
  // Changed after the particle was added, the radius still counts at the next update: the box
  // reaches 0.25 + 1.0 = 1.25 from the cell's centre.
  s.ps.setParticleRadius(1.0f, 0.0f, false);
  s.grid->updateCells(true);
  ASSERT_TRUE(s.grid->getBBox(lo, hi));
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(lo[k], centre[k] - 1.25f);
    EXPECT_FLOAT_EQ(hi[k], centre[k] + 1.25f);
  }
  double bmin[3], bmax[3];
  s.grid->getCellBBox(c, bmin, bmax);
  // The box of a single cell stays the bare cell, without the margin for grains.
  EXPECT_DOUBLE_EQ(bmax[0] - bmin[0], 0.5);
}

TEST(PsGridProximity, ClampsToTheOccupiedRangeAndListsInIJKOrder) {
  Scene s(8);
  // Cells (1,1,1), (1,2,1), (2,1,3) and (3,3,3): occupied range [1,3] on every axis.
  for (auto p : {std::make_tuple(-2.5, -2.5, -2.5), std::make_tuple(-2.5, -1.5, -2.5), std::make_tuple(-1.5, -2.5, -0.5),
                 std::make_tuple(-0.5, -0.5, -0.5), std::make_tuple(-0.4, -0.5, -0.5)})
    s.add(std::get<0>(p), std::get<1>(p), std::get<2>(p));
  s.ps.initAddedParticles();
  s.grid->updateCells(true);
  // Five particles but four cells, since the last two share (3,3,3).
  ASSERT_EQ(s.grid->getOccupiedCellList().size(), 4u);

  // A box far beyond the occupied range on x is clamped onto its border layer i = 3.
  KyPsGrid::CellList list;
  const float farLo[3] = {3.0f, -4.0f, -4.0f}, farHi[3] = {3.9f, 3.9f, 3.9f};
  s.grid->getProximityCell(farLo, farHi, list);
  ASSERT_EQ(list.size(), 1u);
  // On x the box covers only layer 7, so both its ends are clamped to 3, and the one occupied cell
  // in that layer is (3,3,3).
  EXPECT_EQ(list[0]->coords[0], 3);

  list.clear();
  // Clamping does not swap the ends: a range that runs backwards on one axis finds nothing.
  const float invLo[3] = {-0.5f, -4, -4}, invHi[3] = {-2.5f, 4, 4};  // i from 3 down to 1
  s.grid->getProximityCell(invLo, invHi, list);
  EXPECT_TRUE(list.empty());

  // The whole grid: each occupied cell once, i outermost, then j, then k.
  const float allLo[3] = {-4, -4, -4}, allHi[3] = {4, 4, 4};
  // The upper corner lies exactly on the grid's maximum, which is outside the half-open box, yet
  // it is clamped and not rejected.
  s.grid->getProximityCell(allLo, allHi, list);
  ASSERT_EQ(list.size(), 4u);
  std::vector<std::tuple<int, int, int>> got;
  for (const KyPsGrid::Cell* c : list) got.emplace_back(c->coords[0], c->coords[1], c->coords[2]);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  using Coords = std::tuple<int, int, int>;
  // is_sorted() lets equal neighbours pass, so the set is what shows that no cell is listed twice.
  EXPECT_EQ(std::set<Coords>(got.begin(), got.end()).size(), 4u);
}

// The oracle: every occupied cell's range holds exactly the particles in it, cells ascend, the
// (ID, position) pairs survive as a set and a non-persistent property stays by slot.
TEST(PsGridReorder, RandomCloudOverTwentyUpdatesMatchesTheOracle) {
  // The fixed seed makes a failing run repeatable. The grid ends at 4.0 on each axis and the cloud
  // at 4.4, so the cell for outside particles is in use from the start.
  const int n = 10000;
  Scene s(n, 16, 0.5);
  std::mt19937 rng(53);
  std::uniform_real_distribution<double> u(-4.4, 4.4);  // some particles outside
  for (int i = 0; i < n; ++i) s.add(u(rng), u(rng), u(rng));
  s.ps.initAddedParticles();
  std::normal_distribution<float> step(0.0f, 0.3f);
  for (int update = 0; update < 20; ++update) {
    std::multiset<std::tuple<uint32_t, float, float, float>> before;
    for (int i = 0; i < n; ++i) {
      float* p = s.position(i);
      for (int k = 0; k < 3; ++k) p[k] += step(rng);
      // Recorded after the move and before the update, so a position parted from its ID shows up
      // as a changed tuple.
      before.emplace(s.id(i), p[0], p[1], p[2]);
      // Marks the slot with its own number, which a float holds exactly at this size; a reordering
      // that also moved forces would mix the marks up.
      s.force(i)[0] = static_cast<float>(i);  // scratch: not moved
    }
    s.grid->updateCells(true);
    std::multiset<std::tuple<uint32_t, float, float, float>> after;
    for (int i = 0; i < n; ++i) {
      after.emplace(s.id(i), s.position(i)[0], s.position(i)[1], s.position(i)[2]);
      ASSERT_EQ(s.force(i)[0], static_cast<float>(i));
    }
    ASSERT_EQ(before, after) << update;
    // next is where the coming cell has to start. As it begins at 0 and follows each range's end,
    // the ranges can neither overlap nor leave a gap.
    int32_t next = 0, previous = -1, inside = 0;
    for (const KyPsGrid::Cell* c : s.grid->getOccupiedCellList()) {
      ASSERT_GT(c->index, previous);
      ASSERT_EQ(c->firstParticle, next);
      for (int32_t i = c->firstParticle; i < c->endParticle(); ++i)
        ASSERT_EQ(s.grid->computeCellIndex(s.position(i)), c->index) << update;
      previous = c->index;
      next = c->endParticle();
      inside += c->particleCount;
    }
    // Particles outside the grid are sorted behind the last occupied cell, so the rest of the
    // array must consist of them alone.
    for (int32_t i = next; i < n; ++i) ASSERT_EQ(s.grid->getCellAtPos(s.position(i)), nullptr);
    ASSERT_EQ(inside + s.grid->getOutOfGridCell()->particleCount, n);
  }
}

// Particles written into the slots of given cells in a rotated order form one cycle.
void checkCycle(int length) {
  Scene s(length);
  // Particle i starts one cell ahead of its slot, and the last one in cell 0. With length 5 the
  // slots hold cells 1, 2, 3, 4, 0. More than 8 would run out of the grid on x.
  for (int i = 0; i < length; ++i) s.add(-3.5 + (i + 1) % length, 0.5, 0.5);
  s.ps.initAddedParticles();
  std::vector<uint32_t> ids;
  for (int i = 0; i < length; ++i) ids.push_back(s.id(i));
  s.grid->updateCells(true);
  for (int i = 0; i < length; ++i) {
    EXPECT_EQ(s.position(i)[0], -3.5f + i) << length;
    // Slot i receives the particle that stood one slot before it; with length 5, slot 0 gets the
    // one from slot 4.
    EXPECT_EQ(s.id(i), ids[(i + length - 1) % length]) << "ID travels with its particle";
  }
}

TEST(PsGridReorder, TwoAndFiveCycles) {
  // A cycle of two is a plain swap; in one of five, each particle moves into the slot that another
  // has to leave.
  checkCycle(2);
  checkCycle(5);
}

TEST(PsGridReorder, SwitchedOffMovesNothing) {
  Scene s(3);
  s.add(2.5, 0.5, 0.5);
  s.add(0.5, 0.5, 0.5);
  s.add(1.5, 0.5, 0.5);
  s.ps.initAddedParticles();
  // The cells on x are 6, 4 and 5, so with reordering on, all three particles would change slots.
  s.grid->setReorderParticles(false);
  s.grid->updateCells(true);
  EXPECT_EQ(s.position(0)[0], 2.5f);
  EXPECT_EQ(s.position(1)[0], 0.5f);
  EXPECT_EQ(s.position(2)[0], 1.5f);
  EXPECT_EQ(s.grid->getOccupiedCellList().size(), 3u) << "the ranges are still computed";
}

class PsGridFaults : public KyTest::LogTest {};

TEST_F(PsGridFaults, ATakenScratchArraySkipsTheUpdate) {
  Scene s(4);
  s.add(0.5, 0.5, 0.5);
  s.ps.initAddedParticles();
  s.grid->updateCells(true);
  // Moved by hand from cell 4 to cell 6, so that an update that runs can be told from one that is
  // skipped.
  s.position(0)[0] = 2.5f;
  // The system has one scratch array and the update needs it too. While it is held here,
  // updateCells() must leave list, cells and box as they were, and work again once it is released.
  int32_t* taken = s.ps.getTmpArray();
  ASSERT_NE(taken, nullptr);
  s.grid->updateCells(true);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyPsGrid::updateCellsImpl: temporary array in use, update skipped.\n"));
  ASSERT_EQ(s.grid->getOccupiedCellList().size(), 1u);
  EXPECT_EQ(s.grid->getFirstCell()->coords[0], 4) << "cells as before";
  float lo[3], hi[3];
  EXPECT_TRUE(s.grid->getBBox(lo, hi));
  s.ps.releaseTmpArray();
  s.grid->updateCells(true);
  EXPECT_EQ(s.grid->getFirstCell()->coords[0], 6);
}

TEST_F(PsGridFaults, NoCellArrayLeavesAnEmptyGrid) {
  KyParticleSystem ps(4, KyParticleSystem::kLayoutSeparate);
  ps.build();
  // Only the cell array (65 cells) is refused.
  static ZanMemoryAPIType saved;
  // Static because a lambda that serves as a plain function pointer cannot capture; it reaches the
  // real allocator through this copy.
  saved = ZanMemoryAPI;
  ZanMemoryAPI.create = [](uint64_t size) {
    // 4 x 4 x 4 cells plus the one for outside particles make 65. Requests of other sizes go
    // through to the real allocator.
    return size == 65 * sizeof(KyPsGrid::Cell) ? nullptr : saved.create(size);
  };
  const uint32_t counts[3] = {4, 4, 4};
  KyPs3dGrid* grid = new KyPs3dGrid(KyMath::Vector3T<double>(0, 0, 0), counts, 1.0);
  // Put back straight after the constructor, so that the refusal touches nothing else.
  ZanMemoryAPI = saved;
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR,
                           "KyPsGrid:  640: KyPs3dGrid::CONSTRUCTOR: could not allocate memory for cell array. Target "
                           "cell count was 65.\n"));
  ps.setGrid(grid);
  const double p[3] = {0.5, 0.5, 0.5}, v[3] = {0, 0, 0};
  ps.addParticle(p, v);
  ps.initAddedParticles();
  grid->updateCells(true);
  // Without the array there is not even a cell for outside particles: the count is 0, lookups
  // return null, and the update and the query must cope with that.
  EXPECT_EQ(grid->getMaxCellCount(), 0);
  EXPECT_EQ(grid->getFirstCell(), nullptr);
  EXPECT_EQ(grid->getOutOfGridCell(), nullptr);
  const float at[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(grid->getCellAtPos(at), nullptr);
  KyPsGrid::CellList list;
  grid->getProximityCell(at, 1.0f, list);
  EXPECT_TRUE(list.empty());
}

TEST(PsGridUserData, SizedInSixtyFourBitsAndMadeOnce) {
  Scene s(1, 16);  // 4097 cells
  static uint64_t asked;
  static ZanMemoryAPIType saved;
  saved = ZanMemoryAPI;
  ZanMemoryAPI.create = [](uint64_t size) {
    asked = size;
    // Hands out 16 bytes in place of some 4 GB; the test must therefore never touch the cells'
    // user data.
    return saved.create(16);
  };
  const bool made = s.grid->createCellUserData(1u << 20);
  ZanMemoryAPI = saved;
  EXPECT_TRUE(made);
  // 4097 << 20 is 2^32 + 2^20, so a size worked out in 32 bits would wrap round to 2^20 and ask
  // for far too little.
  EXPECT_EQ(asked, 4097ull << 20);
  EXPECT_EQ(s.grid->getCellUserDataSize(), 1u << 20);
  // A second call is refused and leaves the first size in place.
  EXPECT_FALSE(s.grid->createCellUserData(8));
  EXPECT_EQ(s.grid->getCellUserDataSize(), 1u << 20);
}

TEST(PsGridStats, ReportsOccupancyAtTrace) {
  KyTest::LogCapture log;
  // Has to come before printStats(), whose lines are logged at trace level.
  Ky::LogSetLevel(Ky::KY_LOG_TRACE);
  Scene s(4);
  s.add(0.5, 0.5, 0.5);
  s.add(0.6, 0.5, 0.5);
  s.add(1.5, 0.5, 0.5);
  s.add(9, 9, 9);
  s.ps.initAddedParticles();
  s.grid->updateCells(true);
  s.grid->printStats();
  const std::vector<std::string> t = log.texts(Ky::KY_LOG_TRACE);
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[1], "  number of occupied cells = 2, total cell count is 512 \n");
  EXPECT_EQ(t[2], "  number of particles outside the grid is = 1 \n");
  EXPECT_EQ(t[3], "  minimum particle count in a cell = 1 \n");
  EXPECT_EQ(t[4], "  maximum particle count in a cell = 2 \n");
  // Three particles in two cells make 1.5, reported as the whole number 1; the particle outside is
  // not counted in.
  EXPECT_EQ(t[5], "  average particle count in a cell = 1 \n");
  EXPECT_EQ(t[6], "\n\n");
}

// Universe binding; the grid's model must never be left in a space that lost track of it.
TEST(PsGridUniverse, BindsMovesAndSurvivesItsUniverse) {
  Scene s(4);
  ZancModel* model = s.grid->getZancModel();
  auto* first = new Ky::KyUniverse();
  s.grid->setUniverse(first);
  EXPECT_EQ(s.grid->getUniverse(), first);
  EXPECT_EQ(model->space, first->getZancSpace());
  const int32_t id = model->spaceId;
  s.grid->setUniverse(first);
  // An unchanged ID shows that the model was not taken out of the space and put in again.
  EXPECT_EQ(model->spaceId, id) << "the same universe again changes nothing";

  s.grid->setUniverse(nullptr);
  EXPECT_EQ(model->space, nullptr);
  EXPECT_EQ(model->spaceId, -1);
  s.grid->setUniverse(first);
  EXPECT_EQ(model->space, first->getZancSpace());

  // The universe goes while the grid is still bound to it; unless it unbinds the grid, both
  // pointers checked next would be left dangling.
  delete first;
  EXPECT_EQ(s.grid->getUniverse(), nullptr);
  EXPECT_EQ(model->space, nullptr);

  auto* second = new Ky::KyUniverse();
  s.grid->setUniverse(second);
  EXPECT_EQ(model->space, second->getZancSpace());
  EXPECT_EQ(model->responseIds[0], 2u);
  // Deleted while bound as well: the scene, declared first, outlives both universes.
  delete second;
}

// Nothing is compared here: a stale entry in the space would show as a crash or in a memory
// checker.
TEST(PsGridUniverse, DestroyingABoundGridLeavesItsSpaceSound) {
  auto* universe = new Ky::KyUniverse();
  {
    Scene s(4);
    s.add(0.5, 0.5, 0.5);
    s.ps.initAddedParticles();
    s.grid->updateCells(true);
    s.grid->setUniverse(universe);
    // The model has to be known to the space before the scene ends, or its removal would not be
    // put to the test.
    universe->detectCollisions(0.01);  // the space knows the model's box
  }
  // A stale entry would be read here.
  auto* other = new Ky::KyUniverse();
  {
    Scene t(4);
    // A second grid joins the same space after the first is gone, so this detection runs on
    // whatever the first one left behind.
    t.grid->setUniverse(universe);
    universe->detectCollisions(0.01);
  }
  // Both grids are destroyed by now, and the universe must still run without them.
  universe->detectCollisions(0.01);
  delete other;
  delete universe;
}

}  // namespace
