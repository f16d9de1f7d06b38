// The particle hash grid's coordinates, grid box, lookups and queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <random>
#include <vector>
#include <type_traits>

#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/particles/KyPsCollisionForce.h"
#include "KyTestSupport.h"
#include "ZancPs.h"
#include "../fixtures/ps_hash_grid_fixture.h"

namespace {

using namespace KyHashGridTest;

// Checks the particle hash grid's coordinates, boxes and queries, where space is split into macro
// cells that are split again into micro cells. The first tests work on plain positions, with no
// particle present, and compare the results with hand-computed cells. The query and lookup tests
// follow one path: particles are added to a scene, admitted, sorted in by an update, and then
// found by box, by position or from a neighbouring cell. The last test runs a real collision force
// over that path and takes a regular grid as its reference.
static_assert(!std::is_copy_constructible_v<KyPs3dHashGrid>, "copies would free the grid's blocks twice");
static_assert(!std::is_copy_assignable_v<KyPs3dHashGrid>, "copies would free the grid's blocks twice");

// The scene's grid stands at 0 with four cells of 0.5 per axis, so macro 0 spans -1 to 1 and a
// macro coordinate is floor((x + 1) / 2). For p this is floor of 0.995, 0.5 and -0.005, hence (0,
// 0, -1).
TEST(PsHashGridCoords, OneTableOverPositionZeroFourCellsOfHalf) {
  HashScene s(1);
  KyPs3dHashGrid& g = *s.grid;
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(g.getOriginMin()[a], -1.0f);
    EXPECT_EQ(g.getOriginMax()[a], 1.0f);
    EXPECT_EQ(g.getMacroCellSize()[a], 2.0f);
  }
  const float p[3] = {0.99f, 0.0f, -1.01f};
  EXPECT_EQ(g.computeCoord3D(p), KyCoord3D(0, 0, -1));
  // A coordinate can be right and still have no valid key, as here with -1 on z. Validity of the
  // key therefore says nothing about whether the cell can be used.
  EXPECT_FALSE(g.computeCoord3D(p).isKeyValid());

  // t = (x - origin minimum) / cell size: x = -1 + 0.5 t. Cells are half-open on both sides of
  // 0: t = -4 starts macro -1, t = -1 starts micro 3.
  struct Row {
    float t;
    int32_t macro, micro;
  } rows[] = {{-0.5f, -1, 3}, {-4.5f, -2, 3}, {-4.0f, -1, 0}, {-1.0f, -1, 3},
              {5.0f, 1, 1}, {0.0f, 0, 0}, {3.99f, 0, 3}};
  for (const Row& r : rows) {
    // Macro is floor(t / 4) and micro is floor(t) - 4 * macro. For t = -4.5 that is macro -2 and
    // micro -5 + 8 = 3; truncation toward zero would give -1 and 0 instead, which is why the table
    // has negative rows.
    const float q[3] = {-1.0f + 0.5f * r.t, 0.3f, 0.3f};
    int32_t m[3], u[3];
    g.computeMacroMicroCellCoords(q, m[0], m[1], m[2], u[0], u[1], u[2]);
    EXPECT_EQ(m[0], r.macro) << r.t;
    EXPECT_EQ(u[0], r.micro) << r.t;
  }
  // The local index runs fastest along x, then y, then z: 1 + 4 * 2 + 16 * 3 = 57.
  EXPECT_EQ(g.computeLocalMicroCellIndex(1, 2, 3), 57);

  float lo[3], hi[3];
  const float at[3] = {0.3f, 0.3f, 0.3f};
  // 0.3 lies 2.6 cells above -1, so it falls in micro cell 2, from -1 + 2 * 0.5 = 0 to 0.5.
  g.getCellBBoxAtPos(at, lo, hi);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(lo[a], 0.0f);
    EXPECT_EQ(hi[a], 0.5f);
  }
  // One macro step is 2, so coordinate -1 shifts the x range of macro 0 from -1..1 to -3..-1 and
  // leaves y and z alone.
  g.getMacroCellBBox(lo, hi, KyCoord3D(-1, 0, 0));
  EXPECT_EQ(lo[0], -3.0f);
  EXPECT_EQ(hi[0], -1.0f);
  for (int a = 1; a < 3; ++a) {
    EXPECT_EQ(lo[a], -1.0f);
    EXPECT_EQ(hi[a], 1.0f);
  }
  float centre[3];
  // A centre is the coordinate times the macro size plus the grid position: 2 * 2 = 4 and -1 * 2 =
  // -2.
  g.getMacroCellPosition(centre, 2, -1, 0);
  EXPECT_EQ(centre[0], 4.0f);
  EXPECT_EQ(centre[1], -2.0f);
  EXPECT_EQ(centre[2], 0.0f);
}

// The grid's position and its macro cells' centres are float values held in doubles, whatever
// the optimisation level the library is built at (two side by side once lost the rounding).
TEST(PsHashGridCoords, PositionsAreRoundedToFloat) {
  // None of these three values is exact in single precision, so a position kept at double
  // precision would fail the exact comparisons below.
  const double p[3] = {0.1, 0.2, 0.3};
  KyPs3dHashGrid g(KyMath::Vector3T<double>(p[0], p[1], p[2]), 4, 4, 4, 0.5f, 2);
  double at[3];
  g.getGridPosition(at);
  for (int a = 0; a < 3; ++a) {
    const double rounded = static_cast<double>(static_cast<float>(p[a]));
    EXPECT_EQ(at[a], rounded) << a;
    // The minimum lies half a macro cell below the position: 4 * 0.5 / 2 = 1.
    EXPECT_EQ(g.getOriginMin()[a], static_cast<float>(rounded - 1.0)) << a;
  }
  const KyCoord3D coord(1, -1, 3);
  // The macro cell is made on demand here, without a particle or an update, so its centre comes
  // from the coordinate alone.
  KyPs3dHashGrid::MacroCell* m = g.getOrCreateMacroCell(coord);
  ASSERT_NE(m, nullptr);
  double centre[3];
  m->getGridPosition(centre);
  for (int a = 0; a < 3; ++a) {
    // Rounding happens twice, first for coordinate times size and then for the sum with the grid
    // position. The expected value repeats both steps, because a single rounding at the end may
    // differ in the last bit.
    const double offset = static_cast<double>(static_cast<float>(coord[a]) * g.getMacroCellSize()[a]);
    EXPECT_EQ(centre[a], static_cast<double>(static_cast<float>(offset + at[a]))) << a;
  }
}

// Converting an out-of-range float or a NaN to an integer is undefined in C++, so such positions
// need a defined cell before the conversion. Far ones go to the ends of the range, -32768 and
// 32766, and NaN goes to 0.
TEST(PsHashGridCoords, FarAndNaNPositionsClampToTheMacroRange) {
  HashScene s(1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    float x;
    int32_t macro;
  } rows[] = {{1e12f, 32766}, {-1e12f, -32768}, {inf, 32766}, {-inf, -32768}, {nan, 0}};
  for (const Row& r : rows) {
    const float p[3] = {r.x, 0.0f, 0.0f};
    EXPECT_EQ(s.grid->computeCoord3D(p).getX(), r.macro) << r.x;
    int32_t m[3], u[3];
    s.grid->computeMacroMicroCellCoords(p, m[0], m[1], m[2], u[0], u[1], u[2]);
    EXPECT_EQ(m[0], r.macro) << r.x;
    // The micro index has to stay within the four cells of an axis even for a clamped position,
    // since it selects a cell inside the macro cell.
    EXPECT_GE(u[0], 0);
    EXPECT_LT(u[0], 4);
    float lo[3], hi[3];
    s.grid->getCellBBoxAtPos(p, lo, hi);
    EXPECT_TRUE(std::isfinite(lo[0])) << r.x;
  }
}

// A macro cell is full when it lies wholly inside the box. Here the first one is ceil((lo + 1) /
// 2) and the last is floor((hi + 1) / 2) - 1: lo = -0.5 gives ceil(0.25) = 1, and hi = 3 gives 2 -
// 1 = 1.
TEST(PsHashGridBox, FullMacroRangesOfBoxes) {
  HashScene s(1);
  KyPs3dHashGrid& g = *s.grid;
  EXPECT_FALSE(g.isBounded());
  EXPECT_FALSE(g.outOfBounds(-32768, -32768, -32768));
  EXPECT_FALSE(g.outOfBounds(32766, 32766, 32766));
  EXPECT_FALSE(g.outOfBounds(KyCoord3D(0, 0, 0)));

  struct Row {
    double lo[3], hi[3];
    KyCoord3D first, last;
    bool noFull;
  } rows[] = {
      {{-1, -1, -1}, {1, 1, 1}, KyCoord3D(0, 0, 0), KyCoord3D(0, 0, 0), false},  // one macro cell, corners aligned
      {{-0.5, -1, -1}, {3, 1, 1}, KyCoord3D(1, 0, 0), KyCoord3D(1, 0, 0), false},  // starts inside macro 0
      {{-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}, KyCoord3D(1, 1, 1), KyCoord3D(-1, -1, -1), true},
      {{-5, -3, -1}, {5, 3, 1}, KyCoord3D(-2, -1, 0), KyCoord3D(2, 1, 0), false},
  };
  for (const Row& r : rows) {
    g.setGridBBox(r.lo, r.hi);
    EXPECT_TRUE(g.isBounded());
    EXPECT_EQ(g.getFirstFullMacroCoord(), r.first);
    EXPECT_EQ(g.getLastFullMacroCoord(), r.last);
    // The third box sits inside macro 0, so the formulas give first 1 and last -1. This inverted
    // range is the sign that no macro cell is full.
    EXPECT_EQ(g.hasNoFullMacroCell(), r.noFull);
    const KyCoord3D& l = g.getLastFullMacroCoord();
    EXPECT_EQ(g.getOutOfGridCoord(), KyCoord3D(l.getX() + 1, l.getY() + 1, l.getZ() + 1));
    float gmin[3], gmax[3];
    g.getGridBBox(gmin, gmax);
    EXPECT_EQ(gmin[0], static_cast<float>(r.lo[0]));
    EXPECT_EQ(gmax[0], static_cast<float>(r.hi[0]));
  }
  const double unitLo[3] = {-1, -1, -1}, unitHi[3] = {1, 1, 1};
  g.setGridBBox(unitLo, unitHi);
  // The unit box holds macro (0, 0, 0) alone, so a step of one on either side is already out.
  EXPECT_TRUE(g.outOfBounds(1, 0, 0));
  EXPECT_TRUE(g.outOfBounds(0, -1, 0));
  EXPECT_FALSE(g.outOfBounds(0, 0, 0));

  // Beyond the representable range the box is clamped and the grid unbounded again; a side
  // past the range alone leaves the other side's limit.
  const double farLo[3] = {-1e30, -1e30, -1e30}, farHi[3] = {1e30, 1e30, 1e30};
  g.setGridBBox(farLo, farHi);
  EXPECT_FALSE(g.isBounded());
  float limMin[3], limMax[3], gmin[3], gmax[3];
  // The limits are the outer edges of the end cells: -1 - 2 * 32768 = -65537 below and -1 + 2 *
  // 32767 = 65533 above.
  g.computeNumericLimitGridBBox(limMin, limMax);
  g.getGridBBox(gmin, gmax);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(gmin[a], limMin[a]);
    EXPECT_EQ(gmax[a], limMax[a]);
    EXPECT_NEAR(limMin[a], -65537.0f, 0.01f);
    EXPECT_NEAR(limMax[a], 65533.0f, 0.01f);
  }
  // Just the upper x side is within the range, which is enough to make the grid bounded. It ends
  // at floor((1 + 1) / 2) - 1 = 0, while the other sides keep the range's ends.
  const double halfHi[3] = {1, 1e30, 1e30};
  g.setGridBBox(farLo, halfHi);
  EXPECT_TRUE(g.isBounded());
  EXPECT_EQ(g.getFirstFullMacroCoord(), KyCoord3D(-32768, -32768, -32768));
  EXPECT_EQ(g.getLastFullMacroCoord(), KyCoord3D(0, 32766, 32766));
  KyCoord3D cmin, cmax;
  g.computeNumericLimitMacroCoords(cmin, cmax);
  EXPECT_EQ(cmin, KyCoord3D(-32768, -32768, -32768));
  EXPECT_EQ(cmax, KyCoord3D(32766, 32766, 32766));
  EXPECT_FALSE(cmax.isKeyValid());
}

// A corner far out where single precision puts it outside the macro cell it computes: the
// error line is written once the box is stored, so a raising handler leaves the box set.
class PsHashGridBoxErrors : public KyTest::LogTest {};

TEST_F(PsHashGridBoxErrors, AnInconsistentCornerIsReportedAndTheBoxKept) {
  KyPs3dHashGrid g(KyMath::Vector3T<double>(0, 0, 0), 8, 8, 8, 0.106971778f, 1);
  // A macro cell is 8 * 0.106971778 = 0.8557742 wide, so the lower edge of macro -9203 is near
  // -7876.11807. The corner is about 0.0001 below it, less than the float spacing of about 0.0005
  // at that size, so rounding decides the cell.
  const double lo[3] = {-7876.11816, -1, -1}, hi[3] = {1, 1, 1};
  g.setGridBBox(lo, hi);
  ASSERT_EQ(log.count(Ky::KY_LOG_ERROR), 1u);
  EXPECT_EQ(log.texts(Ky::KY_LOG_ERROR)[0],
            "KyPs3dHashGrid::setGridBBox: Overflow or underflow error during computation of boundary coords "
            "(-9203,-1,-1) for bboxMin (-7876.12,-1.00,-1.00).\n");
  EXPECT_TRUE(g.isBounded());
  float gmin[3], gmax[3];
  g.getGridBBox(gmin, gmax);
  EXPECT_EQ(gmin[0], static_cast<float>(lo[0]));
}

TEST(PsHashGridBox, WithTheRaisingHandlerTheCallerSeesTheErrorAfterTheBoxIsStored) {
  KyPs3dHashGrid g(KyMath::Vector3T<double>(0, 0, 0), 8, 8, 8, 0.106971778f, 1);
  const double lo[3] = {-7876.11816, -1, -1}, hi[3] = {1, 1, 1};
  // Without the log fixture the same error reaches the caller as an exception. The checks after it
  // show that the box and the coordinate range were both stored before the throw.
  EXPECT_THROW(g.setGridBBox(lo, hi), std::runtime_error);
  EXPECT_TRUE(g.isBounded());
  // On y and z the upper side gives floor((1 + 0.428) / 0.856) - 1 = 0 and the lower side
  // ceil(-0.67) = 0, so macro 0 is the one full cell there; x also ends at 0.
  EXPECT_FALSE(g.outOfBounds(KyCoord3D(0, 0, 0)));
  EXPECT_TRUE(g.outOfBounds(KyCoord3D(1, 0, 0)));
  float gmin[3], gmax[3];
  g.getGridBBox(gmin, gmax);
  EXPECT_EQ(gmin[0], static_cast<float>(lo[0]));
  EXPECT_EQ(gmax[2], 1.0f);
}

TEST(PsHashGridBox, UnboundedForOtherCellSizesAndPositions) {
  // The default box must cover the whole macro range whatever the float rounding of its limits.
  const float sizes[] = {0.1f, 0.05f, 0.37f, 1.0f, 3.3f};
  const uint32_t counts[] = {1, 3, 8, 16};
  for (float size : sizes)
    for (uint32_t n : counts) {
      KyPs3dHashGrid g(KyMath::Vector3T<double>(0.123, -7.5, 1000.25), n, n, n, size, 1);
      EXPECT_FALSE(g.isBounded()) << size << " " << n;
      EXPECT_FALSE(g.hasNoFullMacroCell());
    }
}

// Particles are added out of order, so the order of the list has to come from the grid and not
// from insertion.
TEST(PsHashGridQueries, BoxAcrossMacroCellsListsThemInXYZOrder) {
  HashScene s(8);
  s.add(1.3, 0.2, 0.2);    // macro (1, 0, 0)
  s.add(0.2, 0.2, 0.2);    // macro (0, 0, 0)
  s.add(0.8, 0.2, 0.2);    // macro (0, 0, 0), another cell
  s.add(0.2, 5.2, 0.2);    // macro (0, 3, 0), outside the query
  s.add(-0.2, 0.2, 0.2);   // macro (0, 0, 0), outside the query on x
  s.admit();
  s.update();
  KyPsGrid::CellList list;
  // On x the query runs from 2.2 to 4.8 cells above -1. That covers micro 2 and 3 of macro 0 and
  // micro 0 of macro 1, and leaves out micro 1, which holds the particle at -0.2.
  const float lo[3] = {0.1f, 0.0f, 0.0f}, hi[3] = {1.4f, 0.4f, 0.4f};
  s.grid->getProximityCell(lo, hi, list);
  ASSERT_EQ(list.size(), 3u);
  float c[3];
  s.grid->getCellPos(list[0], c);
  EXPECT_EQ(s.grid->computeCoord3D(c), KyCoord3D(0, 0, 0));
  s.grid->getCellPos(list[1], c);
  EXPECT_EQ(s.grid->computeCoord3D(c), KyCoord3D(0, 0, 0));
  s.grid->getCellPos(list[2], c);
  EXPECT_EQ(s.grid->computeCoord3D(c), KyCoord3D(1, 0, 0));
  EXPECT_EQ(list[0]->coords[0], 2);
  EXPECT_EQ(list[1]->coords[0], 3);

  // Around the cell at 0.8 (centre 0.75, reach 0.6): itself, the cell at 0.2 and, across the
  // macro border, the one at 1.3; not the one at -0.2 (centre -0.25).
  list.clear();
  const float at[3] = {0.8f, 0.2f, 0.2f};
  // The search spans x from 0.15 to 1.35, and the cell it starts from is part of the result.
  s.grid->getProximityCell(s.grid->getCellAtPos(at), 0.1f, list);
  EXPECT_EQ(list.size(), 3u);

  // A query box away from the particles, or inverted, adds nothing.
  list.clear();
  const float awayLo[3] = {10, 10, 10}, awayHi[3] = {11, 11, 11};
  s.grid->getProximityCell(awayLo, awayHi, list);
  s.grid->getProximityCell(awayHi, awayLo, list);
  // This inverted box lies over occupied cells, so it is the inversion and not the distance that
  // has to yield nothing.
  s.grid->getProximityCell(hi, lo, list);
  EXPECT_TRUE(list.empty());
}

// An update without particles must leave the grid in a state that can be queried: lists stay
// empty, a cell lookup gives null and the particle box is refused.
TEST(PsHashGridQueries, AGridWithoutOccupiedCellsAnswersNothing) {
  HashScene s(4);
  s.update();
  KyPsGrid::CellList list;
  const float lo6[3] = {-1e6f, -1e6f, -1e6f}, hi6[3] = {1e6f, 1e6f, 1e6f}, origin[3] = {0.1f, 0.1f, 0.1f};
  s.grid->getProximityCell(lo6, hi6, list);
  s.grid->getProximityCell(origin, 100.0f, list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(s.grid->getCellAtPos(origin), nullptr);
  float lo[3], hi[3];
  EXPECT_FALSE(s.grid->getBBox(lo, hi));
}

TEST(PsHashGridLookups, CellAtPositionAndItsBoxes) {
  HashScene s(4);
  // The macro coordinates are floor(-0.8) = -1, floor(0.85) = 0 and floor(2.05) = 2.
  s.add(-2.6, 0.7, 3.1);
  s.admit();
  s.update();
  const float p[3] = {-2.6f, 0.7f, 3.1f};
  KyCoord3D coord;
  KyPsGrid::Cell* cell = nullptr;
  ASSERT_NE(s.grid->getCellAtPos(p, coord, cell), nullptr);
  EXPECT_EQ(coord, KyCoord3D(-1, 0, 2));
  EXPECT_EQ(cell, s.grid->getFirstCell());
  EXPECT_EQ(cell->particleCount, 1);
  KyPs3dHashGrid::MacroCell* macro = nullptr;
  EXPECT_EQ(s.grid->getMacroCellAtPos(p, coord, macro), s.grid->getMacroCell(KyCoord3D(-1, 0, 2)));
  ASSERT_NE(macro, nullptr);
  // A cell points back to the macro cell that holds it, not to the hash grid.
  EXPECT_EQ(cell->grid, macro);

  double lo[3], hi[3];
  s.grid->getCellBBox(cell, lo, hi);
  float flo[3], fhi[3];
  s.grid->getCellBBoxAtPos(p, flo, fhi);
  for (int a = 0; a < 3; ++a) {
    EXPECT_LE(lo[a], p[a]);
    EXPECT_GE(hi[a], p[a]);
    EXPECT_NEAR(lo[a], flo[a], 1e-5);
    EXPECT_NEAR(hi[a], fhi[a], 1e-5);
  }
  // The grid's particle box: the cell centre +- 1.5 cells, or half a cell and the radius of
  // grains wider than a cell (the default radius 1 is two cells).
  float blo[3], bhi[3], centre[3];
  ASSERT_TRUE(s.grid->getBBox(blo, bhi));
  s.grid->getCellPos(cell, centre);
  for (int a = 0; a < 3; ++a) {
    // Half a cell plus the default radius: 0.25 + 1 = 1.25.
    EXPECT_FLOAT_EQ(blo[a], centre[a] - 1.25f);
    EXPECT_FLOAT_EQ(bhi[a], centre[a] + 1.25f);
  }
  // At radius 0.5, one cell wide, both forms of the margin agree: 1.5 * 0.5 = 0.25 + 0.5 = 0.75.
  // The second update is needed before the box is read again.
  s.ps.setParticleRadius(0.5f, 0.0f, false);
  s.update();
  ASSERT_TRUE(s.grid->getBBox(blo, bhi));
  for (int a = 0; a < 3; ++a) {
    EXPECT_FLOAT_EQ(blo[a], centre[a] - 0.75f);
    EXPECT_FLOAT_EQ(bhi[a], centre[a] + 0.75f);
  }
  double gp[3];
  s.grid->getGridPosition(gp);
  EXPECT_EQ(gp[0], 0.0);
  EXPECT_EQ(s.grid->getMaxCellCount(), -1);
  EXPECT_FALSE(s.grid->getReorderParticles());
  // The setter has no effect on this grid: the flag reads false before and after.
  s.grid->setReorderParticles(true);
  EXPECT_FALSE(s.grid->getReorderParticles());
}

TEST(PsHashGridUserData, MadeOnceForEveryMacroCellPresentAndFuture) {
  HashScene s(4, 4, 0.5f, 2);
  s.add(0, 0, 0);
  s.admit();
  s.update();
  EXPECT_TRUE(s.grid->createCellUserData(16));
  EXPECT_EQ(s.grid->getCellUserDataSize(), 16u);
  // A second request is refused and leaves the first size in place, even though it asks for more.
  EXPECT_FALSE(s.grid->createCellUserData(32));
  EXPECT_EQ(s.grid->getCellUserDataSize(), 16u);
  EXPECT_NE(s.grid->getMacroCell(KyCoord3D(0, 0, 0))->getCellUserData(), nullptr);
  for (const KyPs3dHashGrid::MacroCell* m : s.grid->getFreeMacroCells()) EXPECT_NE(m->getCellUserData(), nullptr);
  // A macro cell made after the pool ran dry gets its data too.
  s.add(10, 0, 0);
  s.add(20, 0, 0);
  s.add(30, 0, 0);
  s.admit();
  s.update();
  ASSERT_EQ(s.grid->getOccupiedMacroCellCoords().size(), 4u);
  EXPECT_NE(s.grid->getMacroCell(KyCoord3D(15, 0, 0))->getCellUserData(), nullptr);
  EXPECT_EQ(s.grid->getMacroCell(KyCoord3D(15, 0, 0))->getCellUserDataSize(), 16u);
}

// The collision force finds its neighbours through the grid's queries: over a hash grid (macro
// cells of 0.4) it gives every particle the force it gets over one regular grid.
TEST(PsHashGridQueries, CollisionForceMatchesTheRegularGrid) {
  PoolSize pool(1);
  const int n = 2000;
  const float radius = 0.05f;
  KyParticleSystem hashed(n, KyParticleSystem::kLayoutSeparate), regular(n, KyParticleSystem::kLayoutSeparate);
  for (KyParticleSystem* ps : {&hashed, &regular}) {
    ps->setParticleRadius(radius, 0.0f, false);
    ps->build();
  }
  // The hash grid is shifted by 0.05, half a cell, so its cell borders differ from the regular
  // grid's. Agreement then cannot come from both grids cutting space alike.
  hashed.setGrid(new KyPs3dHashGrid(KyMath::Vector3T<double>(0.05, 0, 0), 4, 4, 4, 0.1f, 8));
  const uint32_t counts[3] = {24, 24, 24};
  regular.setGrid(new Ky::KyPs3dGrid(KyMath::Vector3T<double>(0, 0, 0), counts, 0.1));
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int i = 0; i < n; ++i) {
    const double p[3] = {u(rng), u(rng), u(rng)}, v[3] = {0, 0, 0};
    hashed.addParticle(p, v);
    regular.addParticle(p, v);
  }
  // Forces are keyed by particle ID, because the two grids sort their storage differently and an
  // index means another particle on either side.
  std::map<uint32_t, std::vector<float>> forces[2];
  int side = 0;
  for (KyParticleSystem* ps : {&hashed, &regular}) {
    ps->initAddedParticles();
    ps->getGrid()->updateCells(true);
    // Clears the three floats of the force, so that what is read back comes from this one
    // application.
    for (int i = 0; i < n; ++i) std::memset(ps->getPropertyValueAt(ps->getForceIndex(), i), 0, 12);
    Ky::KyPsCollisionForce<Ky::KyPsSimpleCollisionForceModel> force(radius);
    force.apply(ps);
    for (int i = 0; i < n; ++i) {
      const float* f = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getForceIndex(), i));
      const uint32_t id = *reinterpret_cast<const uint32_t*>(ps->getPropertyValueAt(ps->getParticleIDIndex(), i));
      forces[side][id] = {f[0], f[1], f[2]};
    }
    ++side;
  }
  // Guards the setup: the cloud has to be spread over many cells for the comparison to mean
  // something.
  ASSERT_GT(hashed.getGrid()->getOccupiedCellList().size(), 1000u);
  int touched = 0;
  for (const auto& entry : forces[1]) {
    const std::vector<float>& want = entry.second;
    const std::vector<float>& got = forces[0][entry.first];
    // The tolerance grows with the size of the force, since sums taken over neighbours in another
    // order round differently; below 1 it stays at 1e-4.
    const float scale = std::max(1.0f, std::fabs(want[0]) + std::fabs(want[1]) + std::fabs(want[2]));
    if (want[0] != 0.0f || want[1] != 0.0f || want[2] != 0.0f) ++touched;
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(got[static_cast<size_t>(k)], want[static_cast<size_t>(k)], 1e-4f * scale) << entry.first;
  }
  // Without this the test would also pass if neither grid found a single contact.
  EXPECT_GT(touched, 100);
}

}  // namespace
