// The particle hash grid answered where particles sit on cell edges, at negative coordinates
// too, and proximity queries with a box that is not a number.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Ky/particles/KyPs3dGrid.h"
#include "KyTestSupport.h"
#include "../fixtures/ps_hash_grid_fixture.h"

namespace {

using namespace KyHashGridTest;
using Ky::KyPs3dGrid;

// The cell that getCellAtPos names for a particle's own position holds that particle, and its
// box holds the position, on every cell edge of a lattice that crosses macro cells both ways.
TEST(PsHashGridAudit, ALatticeOnCellEdgesIsFoundWhereItSits) {
  // Cells of 0.5 in macro cells of 4: edges at every multiple of 0.5, macro edges at odd integers.
  std::vector<double> xs;
  for (int i = -12; i <= 12; ++i) xs.push_back(0.5 * i);
  // Floats next to macro edges, where a single-precision macro test rounds onto the next cell.
  for (float edge : {1.0f, -1.0f, 3.0f, -3.0f}) {
    xs.push_back(std::nextafter(edge, -10.0f));
    xs.push_back(std::nextafter(edge, 10.0f));
  }
  HashScene s(static_cast<int32_t>(xs.size() * 3));
  for (double x : xs) {
    s.add(x, 0.25, 0.25);
    s.add(0.25, x, -0.25);
    s.add(-0.25, 0.25, x);
  }
  s.admit();
  s.update();
  expectGridOrder(s);
  for (int i = 0; i < s.ps.getParticleCount(); ++i) {
    const float* p = s.position(i);
    SCOPED_TRACE(testing::Message() << "particle at " << p[0] << " " << p[1] << " " << p[2]);
    const KyPsGrid::Cell* cell = s.grid->getCellAtPos(p);
    ASSERT_NE(cell, nullptr);
    EXPECT_GE(i, cell->firstParticle);
    EXPECT_LT(i, cell->firstParticle + cell->particleCount);
    double lo[3], hi[3];
    s.grid->getCellBBox(cell, lo, hi);
    for (int a = 0; a < 3; ++a) {
      EXPECT_LE(lo[a], p[a]);
      EXPECT_LT(p[a], hi[a]);
    }
    // A query of radius 0 about the particle lists its cell.
    KyPsGrid::CellList list;
    s.grid->getProximityCell(p, 0.0f, list);
    bool listed = false;
    for (const KyPsGrid::Cell* c : list) listed = listed || c == cell;
    EXPECT_TRUE(listed);
  }
  // Every particle within r of another lies in a cell the query about that one lists, and so
  // does every particle near the queried cell, across macro edges on both sides of 0.
  for (float r : {0.3f, 0.5f, 1.2f}) {
    for (int i = 0; i < s.ps.getParticleCount(); ++i) {
      const float* p = s.position(i);
      KyPsGrid::CellList around, nearCell;
      s.grid->getProximityCell(p, r, around);
      s.grid->getProximityCell(s.grid->getCellAtPos(p), r, nearCell);
      auto holds = [](const KyPsGrid::CellList& list, int j) {
        for (const KyPsGrid::Cell* c : list)
          if (j >= c->firstParticle && j < c->firstParticle + c->particleCount) return true;
        return false;
      };
      for (int j = 0; j < s.ps.getParticleCount(); ++j) {
        const float* q = s.position(j);
        const double d = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                   (p[2] - q[2]) * (p[2] - q[2]));
        if (d > r) continue;
        EXPECT_TRUE(holds(around, j)) << "r " << r << " from " << p[0] << " " << p[1] << " " << p[2] << " to " << q[0]
                                      << " " << q[1] << " " << q[2];
        EXPECT_TRUE(holds(nearCell, j)) << "r " << r << " cell of " << p[0] << " " << p[1] << " " << p[2];
      }
    }
  }
}

// A query box with a coordinate that is not a number holds no point: it lists nothing, on the
// hash grid and on a regular grid alike.
TEST(PsHashGridAudit, AQueryThatIsNotANumberListsNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  HashScene h(4);
  h.add(0.1, 0.1, 0.1);
  h.add(-2.2, 0.3, 0.1);
  h.admit();
  h.update();

  KyParticleSystem ps(4, KyParticleSystem::kLayoutSeparate);
  ps.build();
  const uint32_t counts[3] = {8, 8, 8};
  auto* regular = new KyPs3dGrid(KyMath::Vector3T<double>(0, 0, 0), counts, 1.0);
  ps.setGrid(regular);
  const double p0[3] = {0.1, 0.1, 0.1}, p1[3] = {-2.2, 0.3, 0.1}, v[3] = {0, 0, 0};
  ps.addParticle(p0, v);
  ps.addParticle(p1, v);
  ps.initAddedParticles();
  regular->updateCells(true);
  ASSERT_EQ(regular->getOccupiedCellList().size(), 2u);

  const KyPsGrid* grids[2] = {h.grid, regular};
  for (const KyPsGrid* g : grids) {
    for (int a = 0; a < 3; ++a) {
      for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(testing::Message() << (g == regular ? "regular" : "hash") << " axis " << a << " side " << side);
        float lo[3] = {-4, -4, -4}, hi[3] = {4, 4, 4};
        (side == 0 ? lo : hi)[a] = nan;
        KyPsGrid::CellList list;
        g->getProximityCell(lo, hi, list);
        EXPECT_TRUE(list.empty());
        float at[3] = {0.1f, 0.1f, 0.1f};
        at[a] = nan;
        g->getProximityCell(at, 1.0f, list);
        EXPECT_TRUE(list.empty());
      }
    }
    KyPsGrid::CellList list;
    const float at[3] = {0.1f, 0.1f, 0.1f};
    g->getProximityCell(at, nan, list);
    EXPECT_TRUE(list.empty());
  }
}

// A grid box whose corner lies one float below a macro edge is that macro cell's: no error line,
// and the partly covered macro cell is left out of the full range.
class PsHashGridAuditLog : public KyTest::LogTest {};

TEST_F(PsHashGridAuditLog, ACornerJustBelowAMacroEdgeIsNoError) {
  HashScene s(1);
  const double below = static_cast<double>(std::nextafter(1.0f, 0.0f));
  const double lo[3] = {-1, -1, -1}, hi[3] = {below, 3, 1};
  s.grid->setGridBBox(lo, hi);
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 0u);
  EXPECT_EQ(s.grid->getFirstFullMacroCoord(), KyCoord3D(0, 0, 0));
  EXPECT_EQ(s.grid->getLastFullMacroCoord(), KyCoord3D(-1, 1, 0));
}

}  // namespace
