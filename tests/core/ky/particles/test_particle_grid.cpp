// Particle storage and the regular particle grid: property layouts, the cell update with its
// reordering, the occupied list, the particle box and the proximity queries.
#include <gtest/gtest.h>

#include <cfloat>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "ZancModel.h"
#include "ZancPs.h"

namespace {

using Ky::KyParticleSystem;
using Ky::KyPs3dGrid;
using Ky::KyPsGrid;

TEST(ParticleSystem, LayoutsPlaceTheStandardProperties) {
  struct Row {
    KyParticleSystem::MemoryLayoutEnum layout;
    int velocity, force, id;
  };
  // Separate storage gives each property a structure of its own, so the indices run 0, 1, 2, 3.
  // Interleaved storage still keeps the position alone in structure 0 and packs velocity, force
  // and ID together into structure 1.
  for (const Row& row : {Row{KyParticleSystem::kLayoutSeparate, 1, 2, 3}, Row{KyParticleSystem::kLayoutInterleaved, 1, 1, 1}}) {
    KyParticleSystem ps(16, row.layout);
    EXPECT_EQ(ps.getPropertyCount(), 4);
    EXPECT_EQ(ps.getPropertyData(0)->structIndex, 0);
    EXPECT_EQ(ps.getPropertyData(1)->structIndex, row.velocity);
    EXPECT_EQ(ps.getPropertyData(2)->structIndex, row.force);
    EXPECT_EQ(ps.getPropertyData(3)->structIndex, row.id);
    EXPECT_FALSE(ps.getPropertyData(2)->persistent) << "forces are recomputed every step";
    ps.build();
    EXPECT_TRUE(ps.isBuilt());
    EXPECT_EQ(ps.getParticleMassValue(5), 1.0f) << "a built system has a mass";
    // These are addresses, not masses: a common mass is stored once, so entries 0 and 9 resolve to
    // the same float. Writing through one of them would change the mass of the whole system.
    EXPECT_EQ(ps.getPropertyValueAt(ps.getMassPropIndex(), 0), ps.getPropertyValueAt(ps.getMassPropIndex(), 9));
    EXPECT_EQ(ps.addVariableProperty(4, true), -1) << "closed after the build";
  }
}

TEST(ParticleSystem, RadiusIsCommonOrPerParticle) {
  KyParticleSystem common(8, KyParticleSystem::kLayoutSeparate);
  common.setParticleRadius(0.5f, 0.0f, false);
  common.build();
  EXPECT_TRUE(common.isParticleRadiusFixed());
  EXPECT_EQ(common.getParticleRadiusValue(3), 0.5f);

  // Per particle without a deviation: every entry gets the value, which stays the common one.
  KyParticleSystem same(8, KyParticleSystem::kLayoutSeparate);
  same.setParticleRadius(0.25f, 0.0f, true);
  same.build();
  ASSERT_TRUE(same.containsParticleRadiusProp());
  EXPECT_TRUE(same.isParticleRadiusFixed());
  const double p[3] = {1, 2, 3}, v[3] = {0, 0, 0};
  same.addParticle(p, v);
  // The check below reads the entry after admission, when the starting radius must be in place;
  // addParticle is given a position and a velocity but no radius.
  same.initAddedParticles();
  EXPECT_EQ(*reinterpret_cast<const float*>(same.getPropertyValueAt(same.getRadiusPropIndex(), 0)), 0.25f);

  // With a deviation the common value is 0 and the entries answer.
  KyParticleSystem each(8, KyParticleSystem::kLayoutSeparate);
  // The last argument asks for no per-particle storage, yet a deviation above zero forces it,
  // because one common value cannot hold differing radii.
  each.setParticleRadius(0.25f, 0.05f, false);
  each.build();
  EXPECT_FALSE(each.isParticleRadiusFixed());
  ASSERT_TRUE(each.containsParticleRadiusProp());
  each.addParticle(p, v);
  each.addParticle(p, v);
  EXPECT_EQ(each.getParticleCount(), 0) << "written, not admitted";
  each.initAddedParticles();
  EXPECT_EQ(each.getParticleCount(), 2);
  // The radius is a random draw around 0.25, so the tolerance of 0.3 is six deviations of 0.05 and
  // the check does not depend on the seed.
  EXPECT_NEAR(each.getParticleRadiusValue(1), 0.25f, 0.3f);
  *reinterpret_cast<float*>(each.getPropertyValueAt(each.getRadiusPropIndex(), 1)) = 0.75f;
  EXPECT_EQ(each.getParticleRadiusValue(1), 0.75f);
  Ky::FloatAccessor radii;
  // The accessor starts at particle 1, so its element 0 is that particle's radius and must show
  // the 0.75 written above.
  each.getParticleRadius(&radii, 1);
  EXPECT_EQ(radii[0], 0.75f);

  KyParticleSystem none(8, KyParticleSystem::kLayoutSeparate);
  none.build();
  none.setParticleRadius(0.0f, 0.0f, false);
  EXPECT_FALSE(none.containsParticleRadiusProp());
  EXPECT_EQ(none.getParticleRadiusValue(0), 0.0f) << "neither a common value nor a property";
}

TEST(ParticleSystem, AddingStopsAtTheMaximumCount) {
  KyParticleSystem ps(2, KyParticleSystem::kLayoutSeparate);
  ps.build();
  const double p[3] = {0, 0, 0};
  // Five calls meet a capacity of two: the last three are dropped without an error. A null
  // velocity is accepted here.
  for (int i = 0; i < 5; ++i) ps.addParticle(p, nullptr);
  ps.initAddedParticles();
  EXPECT_EQ(ps.getParticleCount(), 2);
}

// A built system with a grid centred on the origin. With the defaults, 8 cells of size 1 on each
// axis cover -4 to 4, so a coordinate x falls in cell floor(x + 4) of its axis.
struct GridScene {
  KyParticleSystem ps;
  KyPs3dGrid* grid;
  explicit GridScene(int32_t n, KyParticleSystem::MemoryLayoutEnum layout = KyParticleSystem::kLayoutSeparate,
                     uint32_t cells = 8, double size = 1.0)
      : ps(n, layout) {
    ps.build();
    const uint32_t counts[3] = {cells, cells, cells};
    grid = new KyPs3dGrid(KyMath::Vector3T<double>(0, 0, 0), counts, size);
    ps.setGrid(grid);
  }
  void add(double x, double y, double z) {
    // Velocity is ten times the position, so a reorder that moves one property without the other
    // leaves a visible mismatch.
    const double p[3] = {x, y, z}, v[3] = {x * 10, y * 10, z * 10};
    ps.addParticle(p, v);
  }
  // The index is a storage slot, not a particle's identity: updateCells may put another particle
  // there, and the ID is what follows a particle around.
  const float* position(int i) const {
    return reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i));
  }
  const float* velocity(int i) const {
    return reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getVelocityIndex(), i));
  }
  uint32_t id(int i) const {
    return *reinterpret_cast<const uint32_t*>(ps.getPropertyValueAt(ps.getParticleIDIndex(), i));
  }
};

// After the update every occupied cell holds consecutive particles that lie in it, cells follow
// in index order, and every particle kept its own velocity and ID.
void checkSorted(GridScene& s, const std::map<uint32_t, std::vector<float>>& byId) {
  const KyPsGrid::CellList& cells = s.grid->getOccupiedCellList();
  // The slot where the next cell has to begin. Starting at 0 and moving to each cell's end, it
  // proves that the cells leave no gap and do not overlap.
  int32_t next = 0;
  const KyPsGrid::Cell* previous = nullptr;
  for (const KyPsGrid::Cell* c : cells) {
    if (previous) {
      // Strictly less, so a cell listed twice fails as well as one out of order.
      EXPECT_LT(previous->index, c->index);
    }
    EXPECT_EQ(c->firstParticle, next);
    for (int32_t i = c->firstParticle; i < c->endParticle(); ++i) {
      EXPECT_EQ(s.grid->computeCellIndex(s.position(i)), c->index) << i;
      const std::vector<float>& p = byId.at(s.id(i));
      for (int k = 0; k < 3; ++k) {
        // Exact comparison is right here, since sorting copies values and does no arithmetic on
        // them.
        EXPECT_EQ(s.position(i)[k], p[k]);
        EXPECT_EQ(s.velocity(i)[k], p[3 + k]);
      }
    }
    next = c->endParticle();
    previous = c;
  }
  if (!cells.empty()) {
    // The occupied cells are also chained through next, and the chain has to end where the list
    // does.
    EXPECT_EQ(cells[cells.size() - 1]->next, nullptr);
  }
}

TEST(PsGrid, TheUpdateSortsParticlesIntoContiguousCells) {
  for (auto layout : {KyParticleSystem::kLayoutSeparate, KyParticleSystem::kLayoutInterleaved}) {
    GridScene s(500, layout);
    std::mt19937 rng(2);
    // Coordinates stay within 3.9 of the centre, inside the box of -4 to 4, so no particle lands
    // in the out-of-grid cell and the occupied cells must add up to all 500.
    std::uniform_real_distribution<double> c(-3.9, 3.9);
    for (int i = 0; i < 500; ++i) s.add(c(rng), c(rng), c(rng));
    s.ps.initAddedParticles();
    std::map<uint32_t, std::vector<float>> byId;
    auto record = [&](int i) {
      byId[s.id(i)] = {s.position(i)[0], s.position(i)[1], s.position(i)[2],
                       s.velocity(i)[0], s.velocity(i)[1], s.velocity(i)[2]};
    };
    for (int i = 0; i < 500; ++i) record(i);
    s.grid->updateCells(true);
    int32_t total = 0;
    for (const KyPsGrid::Cell* cell : s.grid->getOccupiedCellList()) total += cell->particleCount;
    EXPECT_EQ(total, 500);
    checkSorted(s, byId);
    // Moving every particle and updating again keeps the order sound.
    for (int i = 0; i < 500; ++i) {
      float* p = reinterpret_cast<float*>(s.ps.getPropertyValueAt(s.ps.getParticlePositionIndex(), i));
      float* v = reinterpret_cast<float*>(s.ps.getPropertyValueAt(s.ps.getVelocityIndex(), i));
      // The new coordinates are still within 3.9. A particle at (1, 2, 3) becomes (-1, 3, 3), and
      // its velocity (10, 20, 30) becomes (-10, 30, 30); z is unchanged, so its velocity needs no
      // update.
      p[0] = -p[0];
      p[1] = p[2];
      v[0] = p[0] * 10.0f;
      v[1] = p[1] * 10.0f;
      // The snapshot has to be renewed before the next sort, because checkSorted compares against
      // it by ID.
      record(i);
    }
    s.grid->updateCells(true);
    checkSorted(s, byId);
  }
}

TEST(PsGrid, ACycleOfMovesLeavesParticlesWaitingForAdmissionAlone) {
  GridScene s(8);
  // On the x axis the cells are 6, 4 and 5, so slot 0 must move to 2, slot 1 to 0 and slot 2 to 1.
  s.add(2.5, 0.5, 0.5);  // three cells in rotated order: one cycle of three moves
  s.add(0.5, 0.5, 0.5);
  s.add(1.5, 0.5, 0.5);
  s.ps.initAddedParticles();
  // This particle sits in slot 3, the first one past the live range. A reorder that borrowed that
  // slot as scratch space while turning the cycle would destroy it.
  s.add(-3.5, -3.5, -3.5);  // written behind the live particles, not admitted yet
  s.grid->updateCells(true);
  EXPECT_EQ(s.position(0)[0], 0.5f);
  EXPECT_EQ(s.position(1)[0], 1.5f);
  EXPECT_EQ(s.position(2)[0], 2.5f);
  EXPECT_EQ(s.position(3)[0], -3.5f) << "the moves go through the buffers' own spare entry";
  EXPECT_EQ(s.velocity(3)[0], -35.0f);
}

TEST(PsGrid, TheGridBoxIsHalfOpen) {
  GridScene s(4);
  float lo[3], hi[3];
  s.grid->getGridBBox(lo, hi);
  EXPECT_EQ(lo[0], -4.0f);
  EXPECT_EQ(hi[0], 4.0f);
  const float atMin[3] = {-4, -4, -4}, atMax[3] = {4, 0, 0}, inside[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(s.grid->computeCellIndex(atMin), 0);
  // One coordinate on the upper face is enough to be outside. Such positions share the last cell
  // index, while getCellAtPos reports them as null.
  EXPECT_EQ(s.grid->computeCellIndex(atMax), s.grid->getMaxCellCount() - 1) << "the out-of-grid cell";
  EXPECT_EQ(s.grid->getCellAtPos(atMax), nullptr);
  const KyPsGrid::Cell* cell = s.grid->getCellAtPos(inside);
  ASSERT_NE(cell, nullptr);
  // 0.5 is 4.5 cells from the lower face, so it lies in cell 4 on each axis and the index is 36 *
  // 8 + 4 = 292.
  EXPECT_EQ(cell->index, (8 * 4 + 4) * 8 + 4);
  float centre[3];
  s.grid->getCellPos(cell, centre);
  EXPECT_EQ(centre[0], 0.5f);
}

TEST(PsGrid, OutsideParticlesStayOutOfTheListAndTheBox) {
  GridScene s(4);
  s.add(10, 0, 0);
  s.add(0.5, 0.5, 0.5);
  s.add(20, 0, 0);
  s.ps.initAddedParticles();
  s.grid->updateCells(true);
  ASSERT_EQ(s.grid->getOccupiedCellList().size(), 1u);
  // The particles at 10 and 20 share the out-of-grid cell. It has the highest index, so they are
  // stored behind the inside particle, but it is neither listed nor linked from the first cell.
  EXPECT_EQ(s.grid->getOutOfGridCell()->particleCount, 2);
  EXPECT_EQ(s.grid->getFirstCell()->next, nullptr);
  EXPECT_EQ(s.position(0)[0], 0.5f) << "the inside particle comes first";
  float lo[3], hi[3];
  ASSERT_TRUE(s.grid->getBBox(lo, hi));
  // The box runs from -1 to 2 around the particle at 0.5; counting the outside particles would
  // have stretched it to 20 or beyond.
  EXPECT_EQ(lo[0], 0.5f - 1.5f);
  EXPECT_EQ(hi[0], 0.5f + 1.5f);

  GridScene out(2);
  out.add(10, 0, 0);
  out.ps.initAddedParticles();
  out.grid->updateCells(true);
  EXPECT_EQ(out.grid->getFirstCell(), nullptr);
  // A false result still writes the corners: the minimum becomes FLT_MAX, an empty box. The
  // geometry record goes the other way and has its minimum at -FLT_MAX.
  EXPECT_FALSE(out.grid->getBBox(lo, hi));
  EXPECT_EQ(lo[0], FLT_MAX);
  EXPECT_EQ(out.grid->getZancGeometry()->aabbMin[0], -FLT_MAX);
}

TEST(PsGrid, ProximityQueriesAppendTheOccupiedCellsInTheBox) {
  GridScene s(8);
  s.add(0.5, 0.5, 0.5);
  s.add(1.5, 0.5, 0.5);
  s.add(3.5, 3.5, 3.5);
  s.ps.initAddedParticles();
  s.grid->updateCells(true);
  KyPsGrid::CellList list;
  const float p[3] = {0.6f, 0.5f, 0.5f};
  s.grid->getProximityCell(p, 0.2f, list);
  ASSERT_EQ(list.size(), 1u);
  // The x range is now -0.1 to 1.3 and takes in two occupied cells. Together with the one already
  // in the list that makes three entries, with the first cell present twice.
  s.grid->getProximityCell(p, 0.7f, list);
  EXPECT_EQ(list.size(), 3u) << "appended, never cleared";
  list.clear();
  s.grid->getProximityCell(s.grid->getFirstCell(), 0.1f, list);
  // The starting cell is part of its own result; the cell holding 3.5 is too far away to be added.
  EXPECT_EQ(list.size(), 2u) << "the cell and its neighbour within a cell size";
  list.clear();
  const float lo[3] = {1, 1, 1}, hi[3] = {0, 0, 0};
  s.grid->getProximityCell(lo, hi, list);
  EXPECT_TRUE(list.empty()) << "an inverted box";
}

TEST(PsGrid, TheModelCarriesThePsRecordAndTheTolerance) {
  GridScene s(4);
  ZancModel* model = s.grid->getZancModel();
  ASSERT_NE(model, nullptr);
  // The model points at the header inside the grid's own record, and that record points back to
  // the grid, so a callback can get from either one to the other.
  EXPECT_EQ(model->geometry, &s.grid->getZancGeometry()->header);
  EXPECT_EQ(s.grid->getZancGeometry()->grid, s.grid);
  EXPECT_EQ(model->particleSystem, &s.ps);
  EXPECT_EQ(model->responseIds[0], 2u);
  s.grid->setContactTolerance(0.25);
  EXPECT_EQ(s.grid->getContactTolerance(), 0.25);
  // The setter has to reach the geometry record too, since code that holds just the record reads
  // the tolerance there.
  EXPECT_EQ(s.grid->getZancGeometry()->contactTolerance, 0.25);
}

}  // namespace
