// Hashed 3-D grid: geometry and lookups, cells and data arrays, the macro-cell pool, boundary
// write propagation, synchronisation of new macro cells, and save and restore.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Ky/particles/KyHashGrid3D.h"
#include "KyTestSupport.h"

using Ky::KyCoord3D;
using Ky::KyHashGrid3D;
typedef KyHashGrid3D::Vector3 Vec3;
typedef KyHashGrid3D::MacroCell MacroCell;
typedef KyHashGrid3D::MicroCell MicroCell;

namespace {

// A macro cell with 4 micro cells per axis has 5 vertices per axis, numbered 0 to 4. Vertices 0
// and 4 lie on its faces, so neighbouring macro cells each hold their own copy of them.
const uint32_t kN[3] = {4, 4, 4};

// An ERROR from the grid's source file ending with the given message.
bool hasGridError(const KyTest::LogCapture& log, const std::string& message) {
  for (const std::string& text : log.texts(Ky::KY_LOG_ERROR)) {
    // rfind with position 0 can only match at the start, so this is a prefix test. Whatever stands
    // between the file name and the message is ignored, and the size check keeps the subtraction
    // below from wrapping for a text shorter than the message.
    if (text.rfind("KyHashGrid3D.cpp:", 0) == 0 && text.size() >= message.size() &&
        text.compare(text.size() - message.size(), message.size(), message) == 0) {
      return true;
    }
  }
  return false;
}

// The default id 0 is the first vertex array registered on a grid, which is the only one in most
// tests here. Tests with a second array must pass its id.
double vertexValue(const MacroCell& cell, uint32_t a, uint32_t b, uint32_t d, uint32_t id = 0) {
  double v = 0.0;
  cell.getSingleVertexData(cell.computeVertexIndex(a, b, d), id, sizeof(double), &v);
  return v;
}

// Writes every vertex of the cell's array directly (no propagation) from its coordinates.
void fillByCoordinate(MacroCell& cell, double base) {
  KyHashGrid3D::DataArray& array = cell.getVertexDataArray(0);
  for (uint32_t w = 0; w < cell.getVerticesCount(); ++w) {
    const KyCoord3D c = cell.computeVertexCoord(w);
    // Coordinates run from 0 to 4, so each takes its own decimal digit and a value names its
    // vertex: with base 3000, vertex (0, 4, 4) holds 3044. A wrongly mapped copy therefore shows
    // up as a different number.
    const double v = base + 100.0 * c.getX() + 10.0 * c.getY() + c.getZ();
    std::memcpy(array.getElement(w), &v, sizeof v);
  }
}

// Grid with q = 0, n = 4, h = 0.25: macro cell (0,0,0) spans [-0.5, 0.5]^3.
class HashGrid : public ::testing::Test {
 protected:
  // The last argument is the pool capacity. The pool is filled during construction, so two macro
  // cells are already waiting before any test asks for one.
  HashGrid() : grid(Vec3(0, 0, 0), kN, 0.25, 2) {}
  KyHashGrid3D grid;
};

// The same grid with one double vertex array "d" (initial value 0).
class HashGridVertexData : public HashGrid {
 protected:
  HashGridVertexData() {
    const double zero = 0.0;
    // Registered before any macro cell is live, so cells made later start with zeros, and a
    // non-zero value in a test must come from a write or from a neighbour.
    id = grid._createVertexDataArray(sizeof(double), &zero, "d");
  }
  uint32_t id = 0;
};

TEST_F(HashGrid, GeometryAndMacroCoordinates) {
  EXPECT_EQ(grid.getOrigin(), Vec3(-0.5, -0.5, -0.5));
  EXPECT_EQ(grid.getCenter(), Vec3(0, 0, 0));
  EXPECT_EQ(grid.getMicroCellSize(), 0.25);
  uint32_t n[3];
  grid.getNumMicroCellsPerMacroCell(n[0], n[1], n[2]);
  EXPECT_EQ(n[0], 4u);
  EXPECT_EQ(grid.getPooledMacroCellCount(), 2u);

  struct Case {
    double x;
    int32_t m;
  };
  // The macro coordinate comes from x + 0.5, as cells are 1 m wide and cell 0 starts at -0.5. A
  // position on a face goes to the upper cell at 0.5 and -0.5, but below the origin cell to the
  // lower one: -1.5 gives -2, while -1.4999 gives -1.
  const Case cases[] = {
      {0.6, 1}, {-0.6, -1}, {-1.5, -2}, {-1.4999, -1}, {0.0, 0}, {-0.5, 0}, {0.5, 1}, {0.4999, 0}, {-0.5001, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grid.computeMacroCellCoord(Vec3(c.x, 0, 0)), KyCoord3D(c.m, 0, 0)) << c.x;
    EXPECT_EQ(grid.computeMacroCellCoord(Vec3(0, 0, c.x)), KyCoord3D(0, 0, c.m)) << c.x;
  }
  // Counted in micro cells from the grid's origin: (-0.6 + 0.5) / 0.25 = -0.4 goes down to -1, 1.1
  // / 0.25 = 4.4 gives 4, and 0.5 / 0.25 gives exactly 2.
  EXPECT_EQ(grid.computeMicroCellCoordGlobal(Vec3(-0.6, 0.6, 0.0)), KyCoord3D(-1, 4, 2));
}

TEST_F(HashGrid, GlobalMicroCoordinatesSplitIntoMacroAndLocal) {
  struct Case {
    int32_t g, macro;
    uint32_t local;
  };
  // In each case g = 4 * macro + local with local in 0..3, for example -5 = 4 * -2 + 3 and 9 = 4 *
  // 2 + 1. Division rounding towards zero would put -1 in macro cell 0.
  const Case cases[] = {{-1, -1, 3}, {-4, -1, 0}, {-5, -2, 3}, {0, 0, 0}, {3, 0, 3}, {4, 1, 0}, {9, 2, 1}};
  // Must come before the loop, whose first case creates this very cell; a plain lookup creates
  // nothing.
  EXPECT_EQ(grid.getMicroCell(KyCoord3D(-1, 0, 0)), nullptr);
  for (const Case& c : cases) {
    MicroCell* cell = grid.getOrCreateMicroCell(KyCoord3D(c.g, 0, 0));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->getParent()->getCoord(), KyCoord3D(c.macro, 0, 0)) << c.g;
    EXPECT_EQ(cell->getCellCoord()[0], c.local) << c.g;
    EXPECT_EQ(cell->getCellCoordGlobal(), KyCoord3D(c.g, 0, 0));
    EXPECT_EQ(grid.getMicroCell(KyCoord3D(c.g, 0, 0)), cell);
  }
}

TEST_F(HashGrid, MacroCellBoxAndMicroCellLookupByPosition) {
  // Both lookups fall in macro cell (1, 0, 0), which does not exist yet, and they leave the grid
  // as it was.
  EXPECT_EQ(grid.getMacroCell(Vec3(0.6, 0, 0)), nullptr);
  EXPECT_EQ(grid.getMicroCell(Vec3(0.6, 0, 0)), nullptr);
  MacroCell* cell = grid.getOrCreateMacroCell(KyCoord3D(1, 0, -1));
  EXPECT_EQ(grid.getOrCreateMacroCell(KyCoord3D(1, 0, -1)), cell);
  Vec3 lo, hi;
  cell->getBBox(lo, hi);
  // The box is drawn in by 1e-7 on every side of the cell's span, here [0.5, 1.5] in x, so the
  // boxes of neighbouring cells do not touch.
  EXPECT_DOUBLE_EQ(lo.x, 0.5 + 1e-7);
  EXPECT_DOUBLE_EQ(hi.x, 1.5 - 1e-7);
  EXPECT_DOUBLE_EQ(lo.z, -1.5 + 1e-7);
  EXPECT_EQ(cell->getTag(), 0);
  EXPECT_EQ(cell->getRoot(), &grid);

  // The position lies in macro cell (1, 0, -1), whose lower corner is (0.5, -0.5, -1.5). The local
  // cell follows from 0.3 / 0.25 = 1.2, 0.8 / 0.25 = 3.2 and 0.9 / 0.25 = 3.6, so it is (1, 3, 3),
  // and globally (4 + 1, 3, -4 + 3).
  MicroCell* micro = grid.getMicroCell(Vec3(0.8, 0.3, -0.6));
  ASSERT_NE(micro, nullptr);
  EXPECT_EQ(micro->getParent(), cell);
  EXPECT_EQ(micro->getCellCoordGlobal(), KyCoord3D(5, 3, -1));
  EXPECT_EQ(micro->getCellIndex(), cell->computeMicroCellIndex(1, 3, 3));
  // One axis at 0 or 3 is enough to make a boundary cell; here y and z are both 3. Cell (1, 1, 1)
  // below is inner on all three axes.
  EXPECT_TRUE(micro->isBoundary());
  const Vec3 origin = micro->getOrigin();
  // The tolerance is wider than the 1e-7 by which the cell lattice is drawn in, so these checks
  // accept positions with or without that inset.
  EXPECT_NEAR(origin.x, 0.75, 1e-6);
  EXPECT_NEAR(micro->getVertexPosition(MicroCell::kVertex111).z, -0.5, 1e-6);
  EXPECT_EQ(micro->getVertexOffset(MicroCell::kVertex101), Vec3(0.25, 0, 0.25));
  // The three digits of a vertex name are its steps in x, y and z, so vertex 110 of cell (1, 3, 3)
  // is vertex (2, 4, 3) of the macro cell.
  EXPECT_EQ(micro->getVertexIndex(MicroCell::kVertex110), cell->computeVertexIndex(2, 4, 3));
  EXPECT_EQ(cell->computeMicroCellCoord(micro->getCellIndex()), KyCoord3D(1, 3, 3));
  EXPECT_EQ(cell->computeVertexCoord(cell->computeVertexIndex(2, 4, 3)), KyCoord3D(2, 4, 3));
  EXPECT_FALSE(cell->getMicroCell(1, 1, 1)->isBoundary());
}

TEST(HashGridFailures, TooFewCellsPerAxisIsReported) {
  const uint32_t n[3] = {1, 4, 4};
  {
    // The grid itself checks nothing: the first macro cell built reports.
    KyHashGrid3D grid(Vec3(0, 0, 0), n, 0.25, 0);
    EXPECT_THROW(grid.getOrCreateMacroCell(KyCoord3D(0, 0, 0)), std::runtime_error);
    // The cell that failed to build must not be left registered in the grid.
    EXPECT_EQ(grid.getMacroCellCount(), 0u);
  }
  // With a pool to fill, macro cells are built in the constructor, so the same bad count is
  // reported there already.
  EXPECT_THROW(KyHashGrid3D(Vec3(0, 0, 0), n, 0.25, 3), std::runtime_error);
  KyTest::LogCapture log;
  // Nothing here catches an exception, so with the log captured this construction has to return,
  // and the report is read from the log instead.
  KyHashGrid3D grid(Vec3(0, 0, 0), n, 0.25, 1);
  EXPECT_TRUE(hasGridError(log, "MacroCell::_init: at least two cells per axis required.\n"));
}

TEST_F(HashGrid, BoxQueriesVisitMacroThenMicroCellsInOrder) {
  MacroCell* m0 = grid.getOrCreateMacroCell(KyCoord3D(0, 0, 0));
  MacroCell* m1 = grid.getOrCreateMacroCell(KyCoord3D(1, 0, 0));
  grid.getOrCreateMacroCell(KyCoord3D(0, 1, 0));

  Ky::KyArray<MicroCell*> cells;
  // i 0..1, j 1..2, k 0: i outermost, then j.
  grid.getMicroCells(Vec3(-0.45, -0.2, -0.45), Vec3(-0.05, 0.2, -0.3), cells);
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(grid.getMicroCellCount(Vec3(-0.45, -0.2, -0.45), Vec3(-0.05, 0.2, -0.3)), 4u);
  const uint32_t expected[4][2] = {{0, 1}, {0, 2}, {1, 1}, {1, 2}};
  for (int e = 0; e < 4; ++e) {
    EXPECT_EQ(cells[e], m0->getMicroCell(expected[e][0], expected[e][1], 0));
  }

  // Only touching the +x face (within 1e-7) yields none of macro (0,0,0)'s cells.
  cells.clear();
  grid.getMicroCells(Vec3(0.5 - 5e-8, -0.1, -0.1), Vec3(0.5 + 5e-8, 0.1, 0.1), cells);
  EXPECT_EQ(cells.size(), 0u);
  EXPECT_EQ(grid.getMicroCellCount(Vec3(0.5 - 5e-8, -0.1, -0.1), Vec3(0.5 + 5e-8, 0.1, 0.1)), 0u);

  // Across the face: cell i = 3 of macro 0 first, then i = 0 of macro 1. The cell lattice
  // starts 1e-7 inside the macro box, so 0 lies in cell 1 on y and z.
  cells.clear();
  grid.getMicroCells(Vec3(0.4, 0.0, 0.0), Vec3(0.6, 0.0, 0.0), cells);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0], m0->getMicroCell(3, 1, 1));
  EXPECT_EQ(cells[1], m1->getMicroCell(0, 1, 1));

  Ky::KyArray<MacroCell*> macros;
  // The box spans macro cells 0 and 1 in x and in y, but (1, 1, 0) was not created, and a query
  // skips it instead of making it. The result is ordered by x first, then y, not by creation.
  grid.getMacroCells(Vec3(-0.4, -0.4, -0.4), Vec3(0.6, 0.6, 0.0), macros);
  ASSERT_EQ(macros.size(), 3u);
  EXPECT_EQ(macros[0]->getCoord(), KyCoord3D(0, 0, 0));
  EXPECT_EQ(macros[1]->getCoord(), KyCoord3D(0, 1, 0));
  EXPECT_EQ(macros[2]->getCoord(), KyCoord3D(1, 0, 0));
  macros.clear();
  // The lower x is above the upper one; such an inverted box is empty and its corners are not
  // swapped.
  grid.getMacroCells(Vec3(0.6, 0, 0), Vec3(-0.6, 0, 0), macros);
  EXPECT_EQ(macros.size(), 0u);

  m1->setTag(2);
  macros.clear();
  grid.getMacroCells(macros);
  EXPECT_EQ(macros.size(), 3u);
  macros.clear();
  // The first argument is not compared for equality: 6 selects the cell tagged 2 and leaves out
  // the two cells still tagged 0.
  grid.getMacroCells(6, macros);
  ASSERT_EQ(macros.size(), 1u);
  EXPECT_EQ(macros[0], m1);
}

// Boxes far larger than the grid, or reaching past the int32 coordinates, find the grid's cells
// in the walk's order (x, then y, then z) without walking every coordinate they span, which took
// hours; a NaN box finds nothing.
TEST_F(HashGrid, HugeBoxQueriesFindTheCellsInsideInOrder) {
  // Macro cell m spans m +- 0.5; (1024, 0, 0) shares the key of (0, 0, 0).
  const KyCoord3D made[6] = {KyCoord3D(1024, 0, 0), KyCoord3D(0, 0, 0),  KyCoord3D(-3, -1, 5),
                             KyCoord3D(1, 0, 0),    KyCoord3D(-1, 2, 0), KyCoord3D(0, -1024, 1)};
  for (const KyCoord3D& c : made) grid.getOrCreateMacroCell(c);
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Vec3 lo, hi;
    std::vector<KyCoord3D> expected;
  };
  // The upper z of 0.4 in the first and third boxes keeps out the cells at z = 1 and z = 5. In the
  // fourth, x up to -0.6 and y from 0.6 leave only (-1, 2, 0), since (-3, -1, 5) lies too low in
  // y.
  const Case cases[] = {
      {Vec3(-1.4, -1.4, -1.4), Vec3(1e12, 2.4, 0.4),
       {KyCoord3D(-1, 2, 0), KyCoord3D(0, 0, 0), KyCoord3D(1, 0, 0), KyCoord3D(1024, 0, 0)}},
      {Vec3(-inf, -inf, -inf), Vec3(inf, inf, inf),
       {KyCoord3D(-3, -1, 5), KyCoord3D(-1, 2, 0), KyCoord3D(0, -1024, 1), KyCoord3D(0, 0, 0), KyCoord3D(1, 0, 0),
        KyCoord3D(1024, 0, 0)}},
      {Vec3(-3000, -3000, -3000), Vec3(3000, 3000, 0.4),
       {KyCoord3D(-1, 2, 0), KyCoord3D(0, 0, 0), KyCoord3D(1, 0, 0), KyCoord3D(1024, 0, 0)}},
      {Vec3(-1e300, 0.6, -1e300), Vec3(-0.6, 1e300, 1e300), {KyCoord3D(-1, 2, 0)}},
      {Vec3(std::nan(""), 0, 0), Vec3(2000, 2000, 2000), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo.x << " " << c.hi.x);
    Ky::KyArray<MacroCell*> macros;
    grid.getMacroCells(c.lo, c.hi, macros);
    ASSERT_EQ(macros.size(), c.expected.size());
    for (size_t k = 0; k < macros.size(); ++k) EXPECT_EQ(macros[k]->getCoord(), c.expected[k]) << k;
    // Each of those macro cells lies wholly in the box: all its micro cells, macro cell by macro cell.
    Ky::KyArray<MicroCell*> micros;
    grid.getMicroCells(c.lo, c.hi, micros);
    // A macro cell has 4 * 4 * 4 = 64 micro cells. The box edges at -1.4 cut through the first
    // micro cell, [-1.5, -1.25], which still counts because it overlaps the box.
    ASSERT_EQ(micros.size(), 64 * c.expected.size());
    for (size_t k = 0; k < micros.size(); ++k) EXPECT_EQ(micros[k]->getParent(), macros[k / 64]);
    EXPECT_EQ(grid.getMicroCellCount(c.lo, c.hi), 64 * c.expected.size());
  }
}

// A position that is not a number, or so far out that its coordinate would wrap onto macro cell
// (0, 0, 0), finds no cell, rather than a micro cell far outside that macro cell's array.
TEST_F(HashGrid, PositionsNotANumberOrPastTheCoordinatesFindNoCell) {
  MacroCell* m0 = grid.getOrCreateMacroCell(KyCoord3D(0, 0, 0));
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  const double wrap = 4294967296.0;  // 2^32 macro cells of 1 m
  for (const Vec3& p : {Vec3(nan, 0, 0), Vec3(0, nan, 0), Vec3(0, 0, nan), Vec3(inf, 0, 0), Vec3(0, -inf, 0),
                        Vec3(wrap, 0, 0), Vec3(0, 0, -wrap), Vec3(1e300, 1e300, 1e300)}) {
    SCOPED_TRACE(testing::Message() << p.x << " " << p.y << " " << p.z);
    EXPECT_EQ(grid.getMacroCell(p), nullptr);
    EXPECT_EQ(grid.getMicroCell(p), nullptr);
  }
  // Finite positions in the cell are found as before.
  EXPECT_EQ(grid.getMacroCell(Vec3(0.3, -0.2, 0.1)), m0);
  // Measured from -0.5, the offsets 0.8, 0.3 and 0.6 divided by 0.25 give 3.2, 1.2 and 2.4, hence
  // cell (3, 1, 2).
  EXPECT_EQ(grid.getMicroCell(Vec3(0.3, -0.2, 0.1)), m0->getMicroCell(3, 1, 2));
}

TEST_F(HashGrid, NeighbourMicroCellsCrossIntoExistingMacroCells) {
  MacroCell* m0 = grid.getOrCreateMacroCell(KyCoord3D(0, 0, 0));
  // The starting cell lies on the lower x face and the upper z face, so a step in either direction
  // leaves m0.
  KyHashGrid3D::MicroCellIterator it(m0->getMicroCell(0, 2, 3));
  EXPECT_EQ(it.get(-1, 0, 0), nullptr);
  // A step into a missing macro cell returns false and leaves the iterator where it was; the check
  // of (1, 3, 3) below depends on that.
  EXPECT_FALSE(it.step(-1, 0, 0));
  EXPECT_EQ(it.get(0, 1, 1), nullptr);
  EXPECT_EQ(it.get(1, 1, 0), m0->getMicroCell(1, 3, 3));

  // Both neighbours are made after the iterator, which must find them all the same, so it may not
  // remember that they were missing.
  MacroCell* left = grid.getOrCreateMacroCell(KyCoord3D(-1, 0, 0));
  MacroCell* up = grid.getOrCreateMacroCell(KyCoord3D(-1, 0, 1));
  EXPECT_EQ(it.get(-1, 0, 0), left->getMicroCell(3, 2, 3));
  // From (0, 2, 3) the target is (-1, 1, 4): x wraps to 3 in the macro cell on the left and z to 0
  // in the one above it.
  EXPECT_EQ(it.get(-1, -1, 1), up->getMicroCell(3, 1, 0));
  EXPECT_TRUE(it.step(-1, 0, 0));
  EXPECT_EQ(it.getCell(), left->getMicroCell(3, 2, 3));

  // The buffer must hold the largest result, the 3 * 3 * 3 - 1 = 26 cells around an inner one.
  // They run from offset (-1, -1, -1) to (1, 1, 1) with the cell itself left out.
  MicroCell* list[26];
  uint32_t count = 0;
  m0->getMicroCell(1, 1, 1)->getAdjacentMicroCells(list, count);
  EXPECT_EQ(count, 26u);
  EXPECT_EQ(list[0], m0->getMicroCell(0, 0, 0));
  EXPECT_EQ(list[25], m0->getMicroCell(2, 2, 2));
  // Around the upper corner cell only the 2 * 2 * 2 block inside m0 exists, less the cell itself,
  // which leaves 7. Missing cells are skipped and do not appear as null entries.
  grid.getAdjacentMicroCells(*m0->getMicroCell(3, 3, 3), list, count);
  EXPECT_EQ(count, 7u);
  // Corner cell (0,0,0) of m0: 7 inside, 4 more in the left neighbour.
  grid.getAdjacentMicroCells(*m0->getMicroCell(0, 0, 0), list, count);
  EXPECT_EQ(count, 7u + 4u);
}

TEST_F(HashGrid, DataArraysReachLiveAndPooledCellsUnderOneID) {
  // The first two cells use up the pool of two and the third is built new. Erasing the third then
  // makes it the only pooled cell.
  MacroCell* a = grid.getOrCreateMacroCell(KyCoord3D(0, 0, 0));
  MacroCell* b = grid.getOrCreateMacroCell(KyCoord3D(0, 0, 1));
  MacroCell* c = grid.getOrCreateMacroCell(KyCoord3D(0, 0, 2));
  EXPECT_EQ(grid.getPooledMacroCellCount(), 0u);
  ASSERT_TRUE(grid.eraseMacroCell(KyCoord3D(0, 0, 2)));
  EXPECT_FALSE(grid.eraseMacroCell(KyCoord3D(0, 0, 2)));
  EXPECT_EQ(grid.getPooledMacroCellCount(), 1u);

  const float initial = 2.5f;
  // At this moment a and b are live and c is in the pool. All three must receive the array, or c
  // would come back into use without it.
  const uint32_t id = grid._createCellDataArray(sizeof(float), &initial, "mass");
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(grid.getCellDataArrayCount(), 1u);
  EXPECT_EQ(grid.getCellDataArrayStride(id), sizeof(float));
  EXPECT_EQ(grid.getCellDataArrayName(id), "mass");
  uint32_t found = 99;
  EXPECT_TRUE(grid.getCellDataArrayID("mass", found));
  EXPECT_EQ(found, id);
  EXPECT_FALSE(grid.getCellDataArrayID("other", found));
  // Cell arrays and vertex arrays have separate names and ids, so the name "mass" is unknown among
  // the vertex arrays. An id that is not registered gives stride 0.
  EXPECT_FALSE(grid.getVertexDataArrayID("mass", found));
  EXPECT_EQ(grid.getVertexDataArrayStride(0), 0u);
  EXPECT_EQ(grid.getCellDataArrayStride(1), 0u);

  MacroCell* recycled = grid.getOrCreateMacroCell(KyCoord3D(5, 5, 5));
  EXPECT_EQ(recycled, c);
  for (MacroCell* cell : {a, b, c}) {
    ASSERT_EQ(cell->getCellDataArrayCount(), 1u);
    const KyHashGrid3D::DataArray& array = cell->getCellDataArray(id);
    EXPECT_EQ(array.getSize(), 64u);
    EXPECT_EQ(array.getStride(), sizeof(float));
    float v = 0;
    std::memcpy(&v, array.getElement(63), sizeof v);
    EXPECT_EQ(v, initial);
  }

  KyHashGrid3D::CellDataAccessor access;
  access.configure(a->getMicroCell(3, 0, 0), id);
  const float seven = 7.0f;
  access.write(sizeof seven, &seven);
  float back = 0;
  access.read(sizeof back, &back);
  EXPECT_EQ(back, 7.0f);
  KyHashGrid3D::CellDataAccessor other;
  // The pool is empty again here, so this macro cell is built after the array was registered and
  // must start with the initial value too.
  other.configure(grid.getOrCreateMacroCell(KyCoord3D(1, 0, 0))->getMicroCell(0, 0, 0), id);
  other.read(sizeof back, &back);
  EXPECT_EQ(back, initial);
}

TEST_F(HashGrid, RecycledCellsAreResetAndTagged0AndThePoolIsBounded) {
  const double initial = 7.0;
  const uint32_t withInit = grid._createVertexDataArray(sizeof(double), &initial, "phi");
  const uint32_t without = grid._createVertexDataArray(sizeof(double), nullptr, "scratch");
  MacroCell* cell = grid.getOrCreateMacroCell(KyCoord3D(0, 0, 0));
  const double three = 3.0;
  // Vertex indices run x first, then y, then z, with 5 per axis: 12 = 2 + 5 * 2 + 25 * 0 is vertex
  // (2, 2, 0), which is read back below.
  cell->setSingleVertexData(12, withInit, sizeof three, &three);
  cell->setSingleVertexData(12, without, sizeof three, &three);
  cell->setTag(5);
  ASSERT_TRUE(grid.eraseMacroCell(KyCoord3D(0, 0, 0)));

  MacroCell* again = grid.getOrCreateMacroCell(KyCoord3D(3, 0, 0));
  // The pool also holds the second, unused cell from construction, so getting this one back shows
  // that the cell erased last is handed out first.
  ASSERT_EQ(again, cell);
  EXPECT_EQ(again->getTag(), 0);
  EXPECT_EQ(again->getCoord(), KyCoord3D(3, 0, 0));
  EXPECT_EQ(vertexValue(*again, 2, 2, 0, withInit), 7.0);
  // Arrays registered without an initial value keep their bytes.
  EXPECT_EQ(vertexValue(*again, 2, 2, 0, without), 3.0);
  Vec3 lo, hi;
  again->getBBox(lo, hi);
  EXPECT_DOUBLE_EQ(lo.x, 2.5 + 1e-7);

  // A full pool deletes what is erased.
  for (int32_t z = 0; z < 4; ++z) grid.getOrCreateMacroCell(KyCoord3D(0, 0, 10 + z));
  for (int32_t z = 0; z < 4; ++z) EXPECT_TRUE(grid.eraseMacroCell(KyCoord3D(0, 0, 10 + z)));
  EXPECT_EQ(grid.getPooledMacroCellCount(), grid.getPoolCapacity());
  EXPECT_EQ(grid.getMacroCellCount(), 1u);
}

TEST(HashGridDataArray, CopiesAreDeepAndWrongShapesAreRefused) {
  const int32_t init = 9;
  KyHashGrid3D::DataArray array(sizeof(int32_t), 5, &init);
  // Copied before the new values are set, so it must keep the initial 9 in its own memory; the
  // assignment further down then brings the 5 across.
  KyHashGrid3D::DataArray copy(array);
  const int32_t values[5] = {1, 2, 3, 4, 5};
  array.setAllData(sizeof(int32_t), 5, values);
  int32_t v = 0;
  std::memcpy(&v, copy.getElement(4), sizeof v);
  EXPECT_EQ(v, 9);
  copy = array;
  std::memcpy(&v, copy.getElement(4), sizeof v);
  EXPECT_EQ(v, 5);
  // Null data fills the array with zeros, not with the initial value 9 it was constructed with.
  array.setAllData(sizeof(int32_t), 5, nullptr);
  std::memcpy(&v, array.getElement(2), sizeof v);
  EXPECT_EQ(v, 0);

  KyTest::LogCapture log;
  const int64_t wide[5] = {};
  array.setAllData(sizeof(int64_t), 5, wide);
  EXPECT_TRUE(hasGridError(log, "KyHashGrid3D::DataArray::setAllData: stride of given data has the wrong size.\n"));
  array.setAllData(sizeof(int32_t), 6, values);
  EXPECT_TRUE(hasGridError(log, "KyHashGrid3D::DataArray::setAllData: size of given data is wrong.\n"));
  array.reset(sizeof(int64_t), wide);
  EXPECT_TRUE(hasGridError(log, "KyHashGrid3D::DataArray::reset: stride of given data has the wrong size.\n"));
  // Refused calls leave the data as it was.
  std::memcpy(&v, array.getElement(2), sizeof v);
  EXPECT_EQ(v, 0);

  const uint32_t n[3] = {2, 2, 2};
  KyHashGrid3D grid(Vec3(0, 0, 0), n, 1.0, 0);
  MacroCell* cell = grid.getOrCreateMacroCell(KyCoord3D(0, 0, 0));
  // No array was registered on this grid, so id 0 is as invalid as id 3. Both calls must report
  // this without touching memory.
  cell->_resetVertexDataArray(0, sizeof(int32_t), &init);
  EXPECT_TRUE(hasGridError(log, "KyHashGrid3D::MacroCell::_resetVertexDataArray: given data id is invalid.\n"));
  cell->_resetCellDataArray(3, sizeof(int32_t), &init);
  EXPECT_TRUE(hasGridError(log, "KyHashGrid3D::MacroCell::_resetCellDataArray: given data id is invalid.\n"));
}

TEST_F(HashGridVertexData, FaceVertexWriteAppearsInTheFaceNeighbourUnderTheFlippedID) {
  MacroCell* m0 = grid.getOrCreateMacroCell(KyCoord3D(0, 0, 0));
  MacroCell* right = grid.getOrCreateMacroCell(KyCoord3D(1, 0, 0));
  KyHashGrid3D::VertexDataAccessor access;
  // Vertex 100 of micro cell (3, 1, 1) is macro vertex (4, 1, 1), on the face shared with the
  // right neighbour. There the same point is vertex (0, 1, 1), which is vertex 000 of its micro
  // cell (0, 1, 1).
  access.configure(m0->getMicroCell(3, 1, 1), id);
  const double five = 5.0;
  access.write(MicroCell::kVertex100, sizeof five, &five);

  KyHashGrid3D::VertexDataAccessor neighbor;
  neighbor.configure(right->getMicroCell(0, 1, 1), id);
  double read = 0;
  neighbor.read(MicroCell::kVertex000, sizeof read, &read);
  EXPECT_EQ(read, 5.0);
  EXPECT_EQ(vertexValue(*right, 0, 1, 1), 5.0);

  // The same goes back: a write in the neighbour's minimum face reaches m0.
  const double six = 6.0;
  neighbor.write(MicroCell::kVertex011, sizeof six, &six);
  EXPECT_EQ(vertexValue(*m0, 4, 2, 2), 6.0);

  // Seven entries are enough for any vertex: a corner is shared by eight macro cells, one of which
  // is the owner itself.
  MacroCell* list[7];
  uint32_t count = 0;
  m0->getMicroCell(3, 1, 1)->getAdjacentMacroCells(MicroCell::kVertex100, list, count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0], right);
  grid.getAdjacentMacroCells(*m0->getMicroCell(1, 1, 1), MicroCell::kVertex111, list, count);
  EXPECT_EQ(count, 0u);
}

TEST_F(HashGridVertexData, InnerVertexOfABoundaryCellReachesNoNeighbour) {
  MacroCell* m0 = grid.getOrCreateMacroCell(KyCoord3D(0, 0, 0));
  MacroCell* right = grid.getOrCreateMacroCell(KyCoord3D(1, 0, 0));
  KyHashGrid3D::VertexDataAccessor access;
  access.configure(m0->getMicroCell(3, 1, 1), id);
  const double five = 5.0;
  // The micro cell touches the face but its vertex 000 is macro vertex (3, 1, 1), one layer
  // inside. Propagation has to be decided by the vertex and not by the cell.
  access.write(MicroCell::kVertex000, sizeof five, &five);
  EXPECT_EQ(vertexValue(*m0, 3, 1, 1), 5.0);
  for (uint32_t w = 0; w < right->getVerticesCount(); ++w) {
    // Set to a value other than the expected 0, so a read that writes nothing fails the check. The
    // count of 9 below serves the same purpose.
    double v = 1.0;
    right->getSingleVertexData(w, id, sizeof v, &v);
    ASSERT_EQ(v, 0.0) << w;
  }
  MacroCell* list[7];
  uint32_t count = 9;
  m0->getMicroCell(3, 1, 1)->getAdjacentMacroCells(MicroCell::kVertex000, list, count);
  EXPECT_EQ(count, 0u);
}

TEST_F(HashGridVertexData, CornerWriteReachesAllSevenNeighbours) {
  MacroCell* cells[8];
  // Bits 0, 1 and 2 of c are the steps in x, y and z, so cell 3 is (1, 1, 0) and cell 7 is (1, 1,
  // 1).
  for (int c = 0; c < 8; ++c) cells[c] = grid.getOrCreateMacroCell(KyCoord3D(c & 1, (c >> 1) & 1, (c >> 2) & 1));
  KyHashGrid3D::VertexDataAccessor access;
  access.configure(cells[0]->getMicroCell(3, 3, 3), id);
  const double eight = 8.0;
  access.write(MicroCell::kVertex111, sizeof eight, &eight);
  for (int c = 1; c < 8; ++c) {
    // The shared corner is at index 0 on each axis where the neighbour lies one step further, and
    // at 4 on the others. Cell 3 thus holds it at (0, 0, 4).
    const uint32_t a = (c & 1) ? 0 : 4;
    const uint32_t b = (c & 2) ? 0 : 4;
    const uint32_t d = (c & 4) ? 0 : 4;
    EXPECT_EQ(vertexValue(*cells[c], a, b, d), 8.0) << c;
  }
  MacroCell* list[7];
  uint32_t count = 0;
  grid.getAdjacentMacroCells(*cells[0]->getMicroCell(3, 3, 3), MicroCell::kVertex111, list, count);
  ASSERT_EQ(count, 7u);
  // Corner offsets in list order: x, x+y, y, x+z, x+y+z, y+z, z.
  const int order[7] = {1, 3, 2, 5, 7, 6, 4};
  for (int e = 0; e < 7; ++e) EXPECT_EQ(list[e], cells[order[e]]) << e;

  // A write by vertex index goes through the owner table to the same seven copies.
  const double nine = 9.0;
  cells[7]->setSingleVertexData(cells[7]->computeVertexIndex(0, 0, 0), id, sizeof nine, &nine);
  EXPECT_EQ(vertexValue(*cells[0], 4, 4, 4), 9.0);
  EXPECT_EQ(vertexValue(*cells[3], 0, 0, 4), 9.0);
  // An edge vertex reaches the three cells around that edge.
  cells[0]->setSingleVertexData(cells[0]->computeVertexIndex(4, 4, 2), id, sizeof nine, &nine);
  EXPECT_EQ(vertexValue(*cells[1], 0, 4, 2), 9.0);
  EXPECT_EQ(vertexValue(*cells[2], 4, 0, 2), 9.0);
  EXPECT_EQ(vertexValue(*cells[3], 0, 0, 2), 9.0);
  // Cell 4 lies above in z and shares only the vertices with d = 4 of cell 0, so a write at d = 2
  // must not reach it.
  EXPECT_EQ(vertexValue(*cells[4], 4, 4, 2), 0.0);
}

TEST_F(HashGridVertexData, NewCellReadsTheFaceNeighbourBeforeTheEdgeNeighbour) {
  MacroCell* face = grid.getOrCreateMacroCell(KyCoord3D(1, 0, 0));
  MacroCell* edge = grid.getOrCreateMacroCell(KyCoord3D(1, 1, 0));
  // Direct filling leaves the two cells disagreeing where they meet: the same edge vertex is 1040
  // + d in the face neighbour and 2000 + d in the edge neighbour. The value at b = 4 in the new
  // cell thus tells which one was read.
  fillByCoordinate(*face, 1000.0);
  fillByCoordinate(*edge, 2000.0);
  MacroCell* cell = grid.getOrCreateMacroCell(KyCoord3D(0, 0, 0));
  for (uint32_t b = 0; b <= 4; ++b) {
    for (uint32_t d = 0; d <= 4; ++d) {
      EXPECT_EQ(vertexValue(*cell, 4, b, d), vertexValue(*face, 0, b, d)) << b << " " << d;
      EXPECT_EQ(vertexValue(*cell, 3, b, d), 0.0);
    }
  }
}

TEST_F(HashGridVertexData, NewCellTakesEdgeAndCornerValuesOnlyWhereNoFaceNeighbourExists) {
  MacroCell* corner = grid.getOrCreateMacroCell(KyCoord3D(1, -1, -1));
  fillByCoordinate(*corner, 3000.0);
  // Too far from both the corner cell and (0, 0, 0) to share a vertex with either; it is needed
  // only for the cell at (-5, 0, 0) made later.
  MacroCell* edge = grid.getOrCreateMacroCell(KyCoord3D(-6, -1, 0));
  fillByCoordinate(*edge, 4000.0);

  MacroCell* cell = grid.getOrCreateMacroCell(KyCoord3D(0, 0, 0));
  // The corner neighbour touches the new cell in a single point, its own vertex (0, 4, 4), which
  // holds 3044.
  EXPECT_EQ(vertexValue(*cell, 4, 0, 0), vertexValue(*corner, 0, 4, 4));
  double sum = 0.0;
  for (uint32_t w = 0; w < cell->getVerticesCount(); ++w) {
    double v = 0.0;
    cell->getSingleVertexData(w, id, sizeof v, &v);
    sum += v;
  }
  // Filled values are positive and the initial value is 0, so a sum of exactly this one value
  // shows that no other vertex was taken over.
  EXPECT_EQ(sum, vertexValue(*corner, 0, 4, 4));

  // Only an edge neighbour in direction (-1, -1, 0): the whole shared edge is taken.
  MacroCell* lone = grid.getOrCreateMacroCell(KyCoord3D(-5, 0, 0));
  for (uint32_t d = 0; d <= 4; ++d) {
    // The shared edge is at x = 4, y = 4 in the neighbour, so the values taken are 4440 + d. The
    // next column, x = 1, keeps its initial 0.
    EXPECT_EQ(vertexValue(*lone, 0, 0, d), vertexValue(*edge, 4, 4, d)) << d;
    EXPECT_EQ(vertexValue(*lone, 1, 0, d), 0.0);
  }
}

TEST_F(HashGridVertexData, SaveChangeRestoreUndoesAndResetsLaterCells) {
  MacroCell* cell = grid.getOrCreateMacroCell(KyCoord3D(0, 0, 0));
  const double one = 1.0;
  // Index 7 is vertex (2, 1, 0) and index 8 is (3, 1, 0), the two vertices read back after the
  // restore.
  cell->setSingleVertexData(7, id, sizeof one, &one);
  // Without a saved state restoring changes nothing.
  grid.restoreState();
  EXPECT_EQ(vertexValue(*cell, 2, 1, 0), 1.0);
  EXPECT_FALSE(grid.hasSavedState());

  cell->setTag(4);
  // The state holds the value 1 at index 7 and the tag 4. What follows up to the restore must be
  // undone, the new tag included.
  grid.saveState();
  EXPECT_TRUE(grid.hasSavedState());
  const double two = 2.0;
  cell->setSingleVertexData(7, id, sizeof two, &two);
  cell->setSingleVertexData(8, id, sizeof two, &two);
  cell->setTag(1);
  // This cell is not part of the saved state. The restore keeps it live but puts its vertices back
  // to the initial value 0.
  MacroCell* later = grid.getOrCreateMacroCell(KyCoord3D(0, 0, 3));
  later->setSingleVertexData(0, id, sizeof two, &two);
  // An array registered after the save is reset, not dropped.
  const double minusOne = -1.0;
  const uint32_t lateID = grid._createVertexDataArray(sizeof(double), &minusOne, "late");
  cell->setSingleVertexData(7, lateID, sizeof two, &two);

  grid.restoreState();
  EXPECT_EQ(vertexValue(*cell, 2, 1, 0), 1.0);
  EXPECT_EQ(vertexValue(*cell, 3, 1, 0), 0.0);
  EXPECT_EQ(cell->getTag(), 4);
  EXPECT_EQ(vertexValue(*later, 0, 0, 0), 0.0);
  ASSERT_EQ(cell->getVertexDataArrayCount(), 2u);
  EXPECT_EQ(vertexValue(*cell, 2, 1, 0, lateID), -1.0);

  // The saved state stays: a second restore works the same.
  cell->setSingleVertexData(7, id, sizeof two, &two);
  grid.restoreState();
  EXPECT_EQ(vertexValue(*cell, 2, 1, 0), 1.0);
  // Saved cells that are no longer live are not recreated.
  grid.eraseMacroCell(KyCoord3D(0, 0, 0));
  grid.restoreState();
  EXPECT_EQ(grid.getMacroCell(KyCoord3D(0, 0, 0)), nullptr);
}

// Where the vertex (a, b, d) of the cell at the origin lies in the neighbour in direction dir;
// false when the neighbour does not hold it.
bool sharedVertex(const int32_t dir[3], const uint32_t c[3], uint32_t out[3]) {
  // Example: for direction (1, 0, -1) the vertex (4, 2, 0) is (0, 2, 4) in the neighbour, while
  // (3, 2, 0) is not shared because its x is not on the upper face.
  for (int axis = 0; axis < 3; ++axis) {
    if (dir[axis] == 0) {
      out[axis] = c[axis];
    } else if (dir[axis] > 0) {
      if (c[axis] != kN[axis]) return false;
      out[axis] = 0;
    } else {
      if (c[axis] != 0) return false;
      out[axis] = kN[axis];
    }
  }
  return true;
}

TEST(HashGridSync, ANewCellTakesTheSharedVerticesOfALoneNeighbourInEveryDirection) {
  const double zero = 0.0;
  for (int32_t n = 0; n < 27; ++n) {
    // The three base-3 digits of n, each less 1, give the 27 directions; n = 13 = 1 + 3 + 9 is (0,
    // 0, 0), the cell itself, and is skipped.
    const int32_t dir[3] = {n % 3 - 1, (n / 3) % 3 - 1, n / 9 - 1};
    if (dir[0] == 0 && dir[1] == 0 && dir[2] == 0) continue;
    // Each direction gets a new grid, so the neighbour is the only source of values. The centre
    // and cell size differ from the fixture's, and the result must not depend on them.
    KyHashGrid3D grid(Vec3(0.1, 0.2, 0.3), kN, 0.5, 0);
    grid._createVertexDataArray(sizeof(double), &zero, "d");
    MacroCell* neighbor = grid.getOrCreateMacroCell(KyCoord3D(dir[0], dir[1], dir[2]));
    // The neighbour has to be filled before the cell at the origin is made, since the shared
    // values are taken over when a cell is created.
    fillByCoordinate(*neighbor, 1000.0);
    const MacroCell* cell = grid.getOrCreateMacroCell(KyCoord3D(0, 0, 0));
    for (uint32_t w = 0; w < cell->getVerticesCount(); ++w) {
      const KyCoord3D v = cell->computeVertexCoord(w);
      const uint32_t c[3] = {static_cast<uint32_t>(v.getX()), static_cast<uint32_t>(v.getY()),
                             static_cast<uint32_t>(v.getZ())};
      uint32_t there[3];
      const double expected = sharedVertex(dir, c, there) ? vertexValue(*neighbor, there[0], there[1], there[2]) : 0.0;
      ASSERT_EQ(vertexValue(*cell, c[0], c[1], c[2]), expected)
          << "direction " << dir[0] << " " << dir[1] << " " << dir[2] << " vertex " << c[0] << c[1] << c[2];
    }
  }
}

TEST(HashGridSync, EveryWriteByVertexIndexReachesEveryCopy) {
  const double zero = 0.0;
  KyHashGrid3D grid(Vec3(0, 0, 0), kN, 0.25, 0);
  grid._createVertexDataArray(sizeof(double), &zero, "d");
  MacroCell* center = nullptr;
  for (int32_t n = 0; n < 27; ++n) {
    // All 27 cells exist before the first write, so every value found in a neighbour later was
    // sent there by a write and not copied at creation.
    MacroCell* cell = grid.getOrCreateMacroCell(KyCoord3D(n % 3 - 1, (n / 3) % 3 - 1, n / 9 - 1));
    if (n == 13) center = cell;
  }
  for (uint32_t w = 0; w < center->getVerticesCount(); ++w) {
    // Starting at 1 makes each vertex's value unique and different from the initial 0, so both a
    // missing copy and a copy at the wrong place are noticed.
    const double value = 1.0 + w;
    center->setSingleVertexData(w, 0, sizeof value, &value);
  }
  for (int32_t n = 0; n < 27; ++n) {
    const int32_t dir[3] = {n % 3 - 1, (n / 3) % 3 - 1, n / 9 - 1};
    if (n == 13) continue;
    const MacroCell* neighbor = grid.getMacroCell(KyCoord3D(dir[0], dir[1], dir[2]));
    uint32_t checked = 0;
    for (uint32_t w = 0; w < center->getVerticesCount(); ++w) {
      const KyCoord3D v = center->computeVertexCoord(w);
      const uint32_t c[3] = {static_cast<uint32_t>(v.getX()), static_cast<uint32_t>(v.getY()),
                             static_cast<uint32_t>(v.getZ())};
      uint32_t there[3];
      if (!sharedVertex(dir, c, there)) continue;
      ASSERT_EQ(vertexValue(*neighbor, there[0], there[1], there[2]), 1.0 + w)
          << "direction " << dir[0] << " " << dir[1] << " " << dir[2] << " vertex " << c[0] << c[1] << c[2];
      ++checked;
    }
    const int32_t zeros = (dir[0] == 0) + (dir[1] == 0) + (dir[2] == 0);
    // This guards against a loop that compares too little: a face neighbour shares 5 * 5 = 25
    // vertices, an edge neighbour 5 and a corner neighbour 1, told apart by how many components of
    // the direction are 0.
    EXPECT_EQ(checked, zeros == 2 ? 25u : (zeros == 1 ? 5u : 1u));
  }
}

}  // namespace
