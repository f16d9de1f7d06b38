// Terrain grid: heights, triangles, edge data, index ranges and holes; the query interface type.
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "../support/zanc_test_util.h"

namespace {

using ZancTest::Transform;

// Checks a height grid through its C-style functions: interpolation, triangle lookup, edge data,
// bounds, index ranges and holes, then a geometry type that fetches a patch through a callback.
// Heights are stored row by row, vertex (i, j) at i + j * nx, and each cell is split along the
// diagonal from (i + 1, j) to (i, j + 1). The field works on arrays it borrows, so the helper
// struct keeps both vectors beside the handle and hands over their addresses again when moved.
// Tests that need known state change those vectors or the field directly, then call the update or
// init function that picks the change up.
struct Grid {
  std::vector<double> heights;
  std::vector<uint8_t> holes;
  CxRGHeightField_* g = nullptr;
  Grid(int nx, int ny, std::vector<double> h, double cell = 1.0, double ox = 0.0, double oy = 0.0,
       bool withHoles = false)
      : heights(std::move(h)) {
    // One flag per cell, not per vertex: 3 x 2 vertices give 2 flags. The max calls keep a single
    // row or column at zero cells. A flag of 1 is a hole, so the grid starts with no solid cell.
    if (withHoles) holes.assign(static_cast<size_t>(std::max(nx - 1, 0) * std::max(ny - 1, 0)), 1);
    g = CxRGHeightFieldCreate(heights.data(), withHoles ? holes.data() : nullptr, nx, ny, cell, cell, ox, oy, false);
  }
  ~Grid() { CxRGHeightFieldDestroy(g); }
  static Grid flat(int nx, int ny, bool withHoles = false) {
    return Grid(nx, ny, std::vector<double>(static_cast<size_t>(nx * ny), 0.0), 1.0, 0.0, 0.0, withHoles);
  }
  // The handle must change hands exactly once, or both destructors would destroy the same field.
  Grid(Grid&& o) noexcept : heights(std::move(o.heights)), holes(std::move(o.holes)), g(o.g) {
    o.g = nullptr;
    if (g) {
      // The field's pointers are set again from the vectors that now own the storage, so they do
      // not depend on the moved-from object.
      g->heights = heights.data();
      if (g->cellHoles) g->cellHoles = holes.data();
    }
  }
};

// Grids are locals of the test bodies, so they are destroyed before TearDown ends the library.
class HeightField : public KyTest::LogTest {
 protected:
  void SetUp() override {
    ZancInit();
    // Follows ZancInit because the query interface is reached through the library's geometry type
    // table, which the last test indexes by type id.
    ZancHeightFieldQueryInterfaceRegister();
  }
  void TearDown() override { ZancTerm(); }
};

TEST_F(HeightField, InterpolatesOnBothTrianglesAndTheFarEdge) {
  // The last height is 4 rather than 3 so that the two triangles are not coplanar and picking the
  // wrong one shows. Below the diagonal the height is x + 2y, so (0.25, 0.25) gives 0.75. Above
  // it, it is 4 - 2(1 - x) - 3(1 - y), so (0.75, 0.75) gives 2.75, where the lower plane would
  // give 2.25.
  Grid grid(2, 2, {0, 1, 2, 4});
  struct Case {
    double x, y, h;
  } cases[] = {{0.25, 0.25, 0.75}, {0.5, 0.5, 1.5}, {0.75, 0.75, 2.75}, {1.0, 0.5, 2.5}};
  for (const Case& c : cases) {
    double h = -1;
    ASSERT_TRUE(CxRGHeightFieldGetInterpolatedHeight(grid.g, c.x, c.y, &h)) << c.x << "," << c.y;
    EXPECT_DOUBLE_EQ(h, c.h) << c.x << "," << c.y;
    double h2 = -1, a[3], b[3], d[3];
    ASSERT_TRUE(CxRGHeightFieldGetHeightAndTriangle(grid.g, c.x, c.y, &h2, a, b, d));
    EXPECT_DOUBLE_EQ(h2, c.h);
  }
  double h, a[3], b[3], d[3];
  ASSERT_TRUE(CxRGHeightFieldGetHeightAndTriangle(grid.g, 1.0, 0.5, &h, a, b, d));
  // A point on the far edge x = 1 belongs to the last cell's upper triangle, whose corners come in
  // the order (1, 0), (1, 1), (0, 1).
  const double want[3][3] = {{1, 0, 1}, {1, 1, 4}, {0, 1, 2}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(a[k], want[0][k]);
    EXPECT_DOUBLE_EQ(b[k], want[1][k]);
    EXPECT_DOUBLE_EQ(d[k], want[2][k]);
  }
}

// On the far edges the heights are the last row's and column's, also where the extent divided by
// the cell size comes out a hair below the cell count (0.7 m cells, 199 of them): that point took
// the height of the column before the last.
TEST_F(HeightField, TheFarEdgesTakeTheLastVerticesWhateverTheRounding) {
  for (double cell : {0.1, 0.13, 0.3, 0.7, 1.1})
    for (int cells : {7, 30, 199}) {
      const int n = cells + 1;
      std::vector<double> h(static_cast<size_t>(n * n));
      // The heights form one plane, so both triangles of a cell agree and only a wrong column or
      // row can cause an error. One column too few is off by 0.5, far above the tolerance.
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) h[static_cast<size_t>(i + j * n)] = 0.5 * i + 0.25 * j;
      Grid grid(n, n, h, cell);
      // The stored extent is used as the query point, so the test meets the field's own rounding.
      // The grid is square, so the same value serves for y.
      const double far = grid.g->extentX, last = cells;
      // (x, y) and the plane's height there, in cells.
      const double points[][4] = {{far, 2.5 * cell, last, 2.5}, {2.5 * cell, far, 2.5, last}, {far, far, last, last}};
      for (const auto& p : points) {
        double z = -1.0;
        ASSERT_TRUE(CxRGHeightFieldGetInterpolatedHeight(grid.g, p[0], p[1], &z)) << cells << " cells of " << cell;
        EXPECT_NEAR(z, 0.5 * p[2] + 0.25 * p[3], 1e-9)
            << cells << " cells of " << cell << ", at (" << p[2] << ", " << p[3] << ") cells";
      }
    }
}

TEST_F(HeightField, HeightQueriesRefuseOutsidePointsHolesNaNAndDegenerateGrids) {
  Grid grid(2, 2, {0, 1, 2, 4});
  double h, a[3], b[3], c[3];
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN makes every ordered comparison false, so a check that only asks whether a point lies
  // outside would let it through.
  for (auto p : {std::pair<double, double>{-0.1, 0.5}, {0.5, 1.1}, {nan, 0.5}, {0.5, nan}}) {
    EXPECT_FALSE(CxRGHeightFieldGetInterpolatedHeight(grid.g, p.first, p.second, &h));
    EXPECT_FALSE(CxRGHeightFieldGetHeightAndTriangle(grid.g, p.first, p.second, &h, a, b, c));
  }
  Grid holed(2, 2, {0, 1, 2, 4}, 1.0, 0.0, 0.0, true);
  EXPECT_FALSE(CxRGHeightFieldGetInterpolatedHeight(holed.g, 0.5, 0.5, &h));
  EXPECT_FALSE(CxRGHeightFieldGetHeightAndTriangle(holed.g, 0.5, 0.5, &h, a, b, c));

  // A single row of vertices has no cell: stored, but nothing answers.
  Grid line(1, 5, {0, 1, 2, 3, 4});
  ASSERT_NE(line.g, nullptr);
  EXPECT_EQ(line.g->countX, 1);
  EXPECT_FALSE(CxRGHeightFieldGetInterpolatedHeight(line.g, 0.0, 1.0, &h));
  EXPECT_FALSE(CxRGHeightFieldGetHeightAndTriangle(line.g, 0.0, 1.0, &h, a, b, c));
  const double box[4] = {-1, 1, -1, 1};
  int32_t i0, i1, j0, j1;
  EXPECT_FALSE(CxRGHeightFieldGetIndicesOfInterest(line.g, box, i0, i1, j0, j1));
  EXPECT_FALSE(CxRGHeightFieldGetClampedIndicesOfInterest(line.g, box, i0, i1, j0, j1));
  // With no cells there are no edges to describe, so the arrays stay unallocated.
  CxRGHeightFieldUpdateEdgeData(line.g);
  EXPECT_EQ(line.g->edgeSin, nullptr);
  std::vector<double> hs(4, 0.0);
  // A zero or infinite cell size is refused, and the same field can still be initialised with good
  // values afterwards.
  EXPECT_FALSE(CxRGHeightFieldInit(line.g, hs.data(), nullptr, 2, 2, 0.0, 1.0, 0, 0, true, 0, false));
  EXPECT_FALSE(CxRGHeightFieldInit(line.g, hs.data(), nullptr, 2, 2, 1.0, std::numeric_limits<double>::infinity(), 0, 0,
                                   true, 0, false));
  EXPECT_TRUE(CxRGHeightFieldInit(line.g, hs.data(), nullptr, 2, 2, 1.0, 1.0, 0, 0, true, 0, false));
  EXPECT_TRUE(CxRGHeightFieldGetInterpolatedHeight(line.g, 0.5, 0.5, &h));
}

TEST_F(HeightField, EdgeDataOfAFlatGridAndItsBorders) {
  Grid grid = Grid::flat(3, 3);
  CxRGHeightFieldUpdateEdgeData(grid.g);
  ASSERT_NE(grid.g->edgeSin, nullptr);
  auto check = [&](bool flatten) {
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i)
        for (int t = 0; t < 2; ++t) {
          double s[3], c[3];
          CxRGHeightFieldGetTriangleEdgeData(grid.g, i, j, t, s, c);
          for (int k = 0; k < 3; ++k) {
            // Triangle 0 has edges bottom, diagonal, left; triangle 1 has right, top, diagonal.
            // The diagonal is therefore never a border.
            const bool border = (t == 0 && ((k == 0 && j == 0) || (k == 2 && i == 0))) ||
                                (t == 1 && ((k == 1 && j == 1) || (k == 0 && i == 1)));
            // No sine or cosine can be -2, so the value marks an edge without a neighbour.
            // Flattening replaces it with sine 0 and cosine 1, the same as between coplanar
            // triangles.
            const double ws = border ? (flatten ? 0.0 : -2.0) : 0.0;
            const double wc = border ? (flatten ? 1.0 : -2.0) : 1.0;
            EXPECT_DOUBLE_EQ(s[k], ws) << i << j << t << k;
            EXPECT_DOUBLE_EQ(c[k], wc) << i << j << t << k;
          }
        }
  };
  check(false);
  // Switching the flag must rewrite the borders of arrays that already exist, in both directions,
  // with no new update call.
  CxRGHeightFieldSetFlattenLimits(grid.g, true);
  check(true);
  CxRGHeightFieldSetFlattenLimits(grid.g, false);
  check(false);
}

TEST_F(HeightField, EdgeDataWithoutArraysFollowsTheBorderRule) {
  Grid grid = Grid::flat(3, 3);
  double s[3], c[3];
  // No update call has been made here, so the answer has to come from the cell's position: cell
  // (0, 0) has its bottom and left edges on the border.
  CxRGHeightFieldGetTriangleEdgeData(grid.g, 0, 0, 0, s, c);
  EXPECT_EQ(c[0], -2.0);
  EXPECT_EQ(c[1], 1.0);
  EXPECT_EQ(c[2], -2.0);
  CxRGHeightFieldGetTriangleEdgeData(grid.g, 1, 1, 1, s, c);
  EXPECT_EQ(c[0], -2.0);
  EXPECT_EQ(c[1], -2.0);
  EXPECT_EQ(c[2], 1.0);
  CxRGHeightFieldSetFlattenLimits(grid.g, true);
  CxRGHeightFieldGetTriangleEdgeData(grid.g, 0, 0, 0, s, c);
  EXPECT_EQ(c[0], 1.0);
  EXPECT_EQ(s[0], 0.0);
}

TEST_F(HeightField, EdgeDataOfARidgeIsSymmetricAndRefreshedByInit) {
  // A ridge along x = 1: the edge shared by cells (0, 0) and (1, 0) folds.
  std::vector<double> h = {0, 1, 0, 0, 1, 0};
  Grid grid(3, 2, h);
  CxRGHeightFieldUpdateEdgeData(grid.g);
  double s0[3], c0[3], s1[3], c1[3];
  CxRGHeightFieldGetTriangleEdgeData(grid.g, 0, 0, 1, s0, c0);  // right edge of cell 0
  CxRGHeightFieldGetTriangleEdgeData(grid.g, 1, 0, 0, s1, c1);  // left edge of cell 1
  EXPECT_NEAR(c0[0], 0.0, 1e-12);  // slopes of 45 degrees either side meet at a right angle
  EXPECT_DOUBLE_EQ(c0[0], c1[2]);
  EXPECT_DOUBLE_EQ(s0[0], s1[2]);
  EXPECT_NEAR(std::fabs(s0[0]), 1.0, 1e-12);
  // Flattened heights, same counts: the arrays stay and their interior is refreshed.
  double* arrays = grid.g->edgeCos;
  grid.heights.assign(6, 0.0);
  // Init alone has to refresh the edge data, since no update call follows.
  ASSERT_TRUE(CxRGHeightFieldInit(grid.g, grid.heights.data(), nullptr, 3, 2, 1, 1, 0, 0, true, 0, false));
  EXPECT_EQ(grid.g->edgeCos, arrays);
  CxRGHeightFieldGetTriangleEdgeData(grid.g, 0, 0, 1, s0, c0);
  EXPECT_DOUBLE_EQ(c0[0], 1.0);
}

TEST_F(HeightField, BoundsSkipHoleVertices) {
  // 3 x 2 vertices, cells (0, 0) and (1, 0); the right cell is a hole, so vertices (2, *) go.
  Grid grid(3, 2, {0, 1, 9, 2, 3, 8}, 1.0, 0.0, 0.0, true);
  grid.holes = {0, 1};
  // Assigning to a vector does not promise to keep its storage, so the field is pointed at the
  // flags again before the bounds are recomputed.
  grid.g->cellHoles = grid.holes.data();
  CxRGHeightFieldUpdateBounds(grid.g);
  EXPECT_EQ(grid.g->minHeight, 0.0);
  EXPECT_EQ(grid.g->maxHeight, 3.0);
  EXPECT_TRUE(CxRGHeightFieldIsVertexHole(grid.g, 2, 0));
  // Vertex (1, 0) also touches the solid left cell, and one solid cell is enough to keep it.
  EXPECT_FALSE(CxRGHeightFieldIsVertexHole(grid.g, 1, 0));
  double lo, hi;
  // Column 2 holds only hole vertices, so the result is the inverted, empty range.
  CxRGHeightFieldGetMinMaxElevation(grid.g, 2, 2, 0, 1, &lo, &hi);
  EXPECT_EQ(lo, DBL_MAX);
  EXPECT_EQ(hi, -DBL_MAX);
}

TEST_F(HeightField, IndexRanges) {
  Grid grid = Grid::flat(11, 11);  // 10 x 10 unit cells from the origin
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Boxes are given as x min, x max, y min, y max. A range runs from the first cell touched to one
  // past the last: 2.5 to 3.5 covers cells 2 and 3, giving 2 and 4.
  struct Case {
    double box[4];
    bool ok;
    int i0, i1, j0, j1;
  } cases[] = {
      {{2.5, 3.5, 4.2, 4.8}, true, 2, 4, 4, 5},         // inside
      {{-3, 1.5, 8.5, 20}, true, 0, 2, 8, 10},          // partly outside
      {{11, 12, 0, 1}, false, 0, 0, 0, 0},              // outside
      {{nan, 1, 0, 1}, false, 0, 0, 0, 0},              // not a number
      {{-1e12, 1e12, -3e10, 5e9}, true, 0, 10, 0, 10},  // beyond 2^31 cells: the whole grid
  };
  for (const Case& c : cases) {
    int32_t i0 = -7, i1 = -7, j0 = -7, j1 = -7;
    ASSERT_EQ(CxRGHeightFieldGetIndicesOfInterest(grid.g, c.box, i0, i1, j0, j1), c.ok) << c.box[0];
    if (!c.ok) continue;
    EXPECT_EQ(i0, c.i0);
    EXPECT_EQ(i1, c.i1);
    EXPECT_EQ(j0, c.j0);
    EXPECT_EQ(j1, c.j1);
  }
  const lsVec3 centre{5.5, 5.5, 0.5};
  int i0, i1, j0, j1;
  // A reach of 1 around 5.5 spans 4.5 to 6.5, giving 4 and 7. Height counts too: from z = 0.5 it
  // reaches the floor at 0, but from 2.5 it stops at 1.5.
  EXPECT_TRUE(CxRGHeightFieldFindIndicesOfInterest(grid.g, &centre, 1.0, i0, i1, j0, j1));
  EXPECT_EQ(i0, 4);
  EXPECT_EQ(i1, 7);
  const lsVec3 above{5.5, 5.5, 2.5};
  EXPECT_FALSE(CxRGHeightFieldFindIndicesOfInterest(grid.g, &above, 1.0, i0, i1, j0, j1));
}

TEST_F(HeightField, ClampedRangesGrowToTheNearestCellThatIsNotAHole) {
  Grid grid = Grid::flat(11, 11, true);
  const double inCell55[4] = {5.2, 5.8, 5.2, 5.8};
  int32_t i0, i1, j0, j1;
  // With every cell a hole the search fails after growing to the full grid.
  EXPECT_FALSE(CxRGHeightFieldGetClampedIndicesOfInterest(grid.g, inCell55, i0, i1, j0, j1));
  EXPECT_EQ(i0, 0);
  EXPECT_EQ(i1, 10);
  // Only (9, 5) is solid: a lone far column is reached when both column bounds move at once.
  grid.holes[9 + 5 * 10] = 0;
  ASSERT_TRUE(CxRGHeightFieldGetClampedIndicesOfInterest(grid.g, inCell55, i0, i1, j0, j1));
  // The range is half open, so holding cell 9 means i0 <= 9 < i1.
  EXPECT_LE(i0, 9);
  EXPECT_GT(i1, 9);
  EXPECT_LE(j0, 5);
  EXPECT_GT(j1, 5);
  // Beside the grid: the nearest border cells.
  Grid open = Grid::flat(11, 11);
  const double beyond[4] = {20, 21, -5, -4};
  ASSERT_TRUE(CxRGHeightFieldGetClampedIndicesOfInterest(open.g, beyond, i0, i1, j0, j1));
  EXPECT_EQ(i0, 9);
  EXPECT_EQ(i1, 10);
  EXPECT_EQ(j0, 0);
  EXPECT_EQ(j1, 1);
}

// ---- Query interface ----

TEST_F(HeightField, QueryInterfaceBoxesAndQuery) {
  Grid grid = Grid::flat(3, 3);
  int calls = 0;
  // The callback captures locals by reference, so the interface must not be used after this test
  // body ends.
  ZancHeightFieldQueryInterface::Query query = [&](const KyMath::Vector3T<double>& lo,
                                                   const KyMath::Vector3T<double>&) {
    ++calls;
    EXPECT_EQ(lo.x, 1.0);
    return grid.g;
  };
  ZancHeightFieldQueryInterface* q = ZancHeightFieldQueryInterfaceCreate(std::move(query));
  ASSERT_NE(q, nullptr);
  EXPECT_FALSE(static_cast<bool>(query));
  EXPECT_EQ(q->header.typeId, kZancHeightFieldQueryInterfaceTypeId);
  EXPECT_EQ(ZancHeightFieldQueryInterfaceGetTypeId(), kZancHeightFieldQueryInterfaceTypeId);
  Transform at = Transform::translation(1, 2, 3);
  double mn[3], mx[3], box[6];
  gZancGeometryTypeTable->getAABB[q->header.typeId](&q->header, at, mn, mx, box);
  EXPECT_EQ(mn[0], 1.0);
  EXPECT_EQ(mx[2], 3.0);  // a fresh interface is a point at its origin
  q->minimum[0] = 0;
  q->maximum[0] = 4;
  q->maximum[1] = 2;
  q->minimum[2] = -1;
  q->maximum[2] = 1;
  // A quarter turn about z maps (x, y) to (-y, x), so x from 0 to 4 and y from 0 to 2 become y
  // from 0 to 4 and x from -2 to 0.
  Transform turned = Transform::rotation(0, 0, 1, M_PI / 2);
  gZancGeometryTypeTable->getAABB[q->header.typeId](&q->header, turned, mn, mx, box);
  EXPECT_NEAR(mn[0], -2, 1e-12);
  EXPECT_NEAR(mx[0], 0, 1e-12);
  EXPECT_NEAR(mx[1], 4, 1e-12);
  double p[3];
  const double d[3] = {1, 1, 1};
  ZancHeightFieldQueryInterfaceGetSupport(&q->header, Transform(), d, p);
  EXPECT_EQ(p[0], 4.0);
  EXPECT_EQ(p[1], 2.0);
  EXPECT_EQ(p[2], 1.0);
  // The point is the support corner just found, yet the answer is still no, even on the box
  // itself.
  EXPECT_FALSE(ZancHeightFieldQueryInterfaceGetPointInVolume(&q->header, Transform(), p));
  // One inverted axis empties the whole box, so the x bounds come back inverted as well.
  q->minimum[2] = 2;  // inverted: empty
  gZancGeometryTypeTable->getAABB[q->header.typeId](&q->header, Transform(), mn, mx, box);
  EXPECT_EQ(mn[0], DBL_MAX);
  EXPECT_EQ(mx[0], -DBL_MAX);
  EXPECT_EQ(q->getHeightPatch({1, 0, 0}, {2, 0, 0}), grid.g);
  // The count also shows that none of the box, support or point queries above ran the callback.
  EXPECT_EQ(calls, 1);
  q->heightPatchQuery = nullptr;
  EXPECT_THROW(q->getHeightPatch({1, 0, 0}, {2, 0, 0}), std::bad_function_call);
  // Releases only the interface; the patch it returned still belongs to the local grid.
  gZancGeometryTypeTable->destroy[q->header.typeId](&q->header);
}

}  // namespace
