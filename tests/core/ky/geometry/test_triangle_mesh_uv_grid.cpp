// The terrain grid and its bins: binning, subdivision, query tags across many queries and
// threads, deformation, elevation and the oriented-box query.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "KyPlatform/KyMemory.h"
#include "KyTestSupport.h"
#include "ZancTriangleList.h"

namespace {

using Ky::KySmartPtr;
using Ky::KyTriangleMeshUVGrid;
using V3 = KyMath::Vector3T<double>;
constexpr double kLowestHeight = std::numeric_limits<double>::lowest();

// n by n quads of size `cell` from the origin, two triangles each, heights from h.
KyTriangleMeshUVGrid* makeTerrain(int n, double cell, const std::function<double(double, double)>& h) {
  auto* grid = new KyTriangleMeshUVGrid();
  auto* mesh = grid->getMeshData();
  auto p = [&](int i, int j) { return V3(i * cell, j * cell, h(i * cell, j * cell)); };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      mesh->addTriangle(p(i, j), p(i + 1, j), p(i, j + 1), 0.0);
      mesh->addTriangle(p(i + 1, j), p(i + 1, j + 1), p(i, j + 1), 0.0);
    }
  return grid;
}

std::vector<int> boxQuery(KyTriangleMeshUVGrid& grid, const double lo[3], const double hi[3]) {
  Ky::KyArray<int> out;
  grid.intersectWithAABB(lo, hi, &out);
  return std::vector<int>(out.begin(), out.end());
}

class UVGrid : public KyTest::LogTest {
 protected:
  UVGrid() { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }
};

TEST_F(UVGrid, FlatSquareElevationAndQueriesBeforeCreate) {
  KySmartPtr<KyTriangleMeshUVGrid> grid(makeTerrain(1, 2.0, [](double, double) { return 0.0; }));
  int t = 7;
  EXPECT_EQ(grid->getElevation(1.0, 1.0, nullptr, &t, 10.0), kLowestHeight);  // not created yet
  EXPECT_EQ(t, 7);
  ASSERT_TRUE(grid->createTerrain());
  double n[3] = {0, 0, 0};
  EXPECT_EQ(grid->getElevation(0.5, 0.7, n, &t, 10.0), 0.0);
  EXPECT_TRUE(t == 0 || t == 1);
  EXPECT_EQ(n[2], 1.0);
  EXPECT_EQ(grid->getElevation(0.5, 0.7, n, &t, -1.0), kLowestHeight);
  EXPECT_EQ(grid->getElevation(5.0, 0.7, n, &t, 10.0), kLowestHeight);  // off the terrain

  // setMaxDepth after the build is refused.
  grid->setMaxDepth(1);
  EXPECT_EQ(grid->getMaxDepth(), 3);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyTriangleMeshUVGrid::setMaxDepth: terrain is built already"));

  Ky::KyCollisionGeometry cg(grid.get());
  EXPECT_EQ(cg.getRequestID(), 1);
  EXPECT_EQ(grid->clone(), grid.get());
}

TEST_F(UVGrid, SetAxesCorrectsInvalidPairs) {
  KyTriangleMeshUVGrid::Parameters p;
  p.setAxes(1, 1);
  EXPECT_EQ(log.count(Ky::KY_LOG_WARN), 2u);
  EXPECT_EQ(p.uAxis, 1);
  EXPECT_EQ(p.vAxis, 2);
  EXPECT_EQ(p.upAxis, 0);
  p.setAxes(5, -1);
  EXPECT_EQ(p.uAxis, 2);
  EXPECT_EQ(p.vAxis, 0);
  EXPECT_EQ(p.upAxis, 1);
}

TEST_F(UVGrid, BorderTriangleListedTwiceReturnedOnce) {
  KySmartPtr<KyTriangleMeshUVGrid> grid(new KyTriangleMeshUVGrid());
  auto* mesh = grid->getMeshData();
  mesh->addTriangle(V3(0, 0, 0), V3(2, 0, 0), V3(0, 1, 0), 0.0);
  mesh->addTriangle(V3(2, 0, 0), V3(2, 1, 0), V3(0, 1, 0), 0.0);
  // An edge lying on the border x = 1 between the two cells; the margin reaches across it.
  mesh->addTriangle(V3(1, 0.2, 0.1), V3(1.5, 0.5, 0.1), V3(1, 0.8, 0.1), 0.0);
  ASSERT_TRUE(grid->createTerrain(0, 1, 2, 1, 0, 5, 20, 0.01));
  EXPECT_EQ(grid->getCellTriangleCount(0, 0), 3);
  EXPECT_EQ(grid->getCellTriangleCount(1, 0), 3);
  const double lo[3] = {-1, -1, -1}, hi[3] = {3, 3, 3};
  std::vector<int> found = boxQuery(*grid, lo, hi);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(grid->getCellTriangleCount(2, 0), 0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyTriangleBin::getCellTriangleCount: invalid uCell index. \n"));
}

// n small triangles stacked in one cell.
KyTriangleMeshUVGrid* crowdedCell(int n) {
  auto* grid = new KyTriangleMeshUVGrid();
  for (int i = 0; i < n; ++i) {
    const double x = 0.1 * (i % 10), y = 0.1 * (i / 10);
    grid->getMeshData()->addTriangle(V3(x, y, 0), V3(x + 0.08, y, 0), V3(x, y + 0.08, 0), 0.0);
  }
  return grid;
}

int deepestLevel(const KyTriangleMeshUVGrid& grid) {
  Ky::KyArray<KyTriangleMeshUVGrid::CellInfo> cells;
  grid.getCellInfo(cells);
  int depth = 0;
  for (const auto& c : cells) depth = std::max(depth, c.depth);
  return depth;
}

TEST_F(UVGrid, SubdivisionThresholdAndDepthZero) {
  struct Case {
    int triangles, maxDepth, expectedDepth;
  } cases[] = {{20, 3, 0}, {21, 3, 1}, {200, 0, 0}};
  for (const Case& c : cases) {
    KySmartPtr<KyTriangleMeshUVGrid> grid(crowdedCell(c.triangles));
    ASSERT_TRUE(grid->createTerrain(0, 1, 1, 1, c.maxDepth, 5, 20, 0.0));
    EXPECT_EQ(deepestLevel(*grid), c.expectedDepth) << c.triangles << " " << c.maxDepth;
    // Whatever the depth, a box over everything finds every triangle once.
    const double lo[3] = {-1, -1, -1}, hi[3] = {2, 2, 1};
    std::vector<int> found = boxQuery(*grid, lo, hi);
    EXPECT_EQ(std::set<int>(found.begin(), found.end()).size(), size_t(c.triangles));
    EXPECT_EQ(found.size(), size_t(c.triangles));
  }
  // The callable can stop the subdivision.
  KySmartPtr<KyTriangleMeshUVGrid> grid(crowdedCell(100));
  ASSERT_TRUE(grid->createTerrain(0, 1, 1, 1, 3, 5, 20, 0.0, [](uint64_t) { return true; }));
  EXPECT_EQ(deepestLevel(*grid), 0);
}

TEST_F(UVGrid, QueryTagWrapKeepsEveryTriangleFound) {
  KySmartPtr<KyTriangleMeshUVGrid> grid(makeTerrain(4, 1.0, [](double, double) { return 0.0; }));
  ASSERT_TRUE(grid->createTerrain(0, 1, 4, 4, 0, 5, 20, 0.0));
  const double allLo[3] = {-1, -1, -1}, allHi[3] = {5, 5, 1};
  const double oneLo[3] = {0.1, 0.1, -1}, oneHi[3] = {0.2, 0.2, 1};
  for (int i = 0; i < 70000; ++i) {
    // Query 1 and query 65537 share a 16-bit tag: the marks of the first must not hide triangles.
    if (i == 0 || i == 65536 || i == 69999) {
      EXPECT_EQ(boxQuery(*grid, allLo, allHi).size(), 32u) << i;
    } else {
      boxQuery(*grid, oneLo, oneHi);
    }
  }
}

TEST_F(UVGrid, RaisedTriangleInSubdividedCellFoundAfterDeform) {
  KySmartPtr<KyTriangleMeshUVGrid> grid(makeTerrain(10, 0.1, [](double, double) { return 0.0; }));
  ASSERT_TRUE(grid->createTerrain(0, 1, 1, 1, 3, 5, 20, 0.0));
  ASSERT_GE(deepestLevel(*grid), 1);
  const int t = 57;
  double c0[3], c1[3], c2[3], n[3];
  grid->getTriangle(t, c0, c1, c2, n);
  grid->setTriangleHeightAndNormal(t, 5.0, 5.0, 5.0, nullptr);
  grid->deform();
  const double lo[3] = {c0[0] - 0.01, c0[1] - 0.01, 4.9}, hi[3] = {c0[0] + 0.01, c0[1] + 0.01, 5.1};
  const std::vector<int> found = boxQuery(*grid, lo, hi);
  EXPECT_NE(std::find(found.begin(), found.end(), t), found.end());
  double lowest = 0, highest = 0;
  grid->getMinMaxElevation(lo, hi, &lowest, &highest);
  EXPECT_EQ(highest, 5.0);
  // The record's box follows the new height range.
  double bmin[3], bmax[3];
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  grid->getBoundingBox(identity, bmin, bmax);
  EXPECT_NEAR(bmax[2], 5.0, 1e-12);
  // Its neighbours' shared corners moved with it, and the elevation sees the raised plateau.
  int hit = -1;
  const double x = (c0[0] + c1[0] + c2[0]) / 3, y = (c0[1] + c1[1] + c2[1]) / 3;
  EXPECT_NEAR(grid->getElevation(x, y, nullptr, &hit, 10.0), 5.0, 1e-9);
  EXPECT_EQ(hit, t);
}

// Each thread queries through its own view of the record in its own slot.
TEST_F(UVGrid, EightThreadsOnEightSlots) {
  Ky::KyFrame::instance()->setMaxThreadCount(8);
  KySmartPtr<KyTriangleMeshUVGrid> grid(makeTerrain(32, 1.0, [](double x, double y) { return 0.1 * x + 0.05 * y; }));
  ASSERT_TRUE(grid->createTerrain());
  ASSERT_GE(grid->getKyTriangleBin()->getThreadSlotCount(), 8);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int slot = 0; slot < 8; ++slot)
    threads.emplace_back([&, slot] {
      ZancTriangleList view{};
      ZancTriangleListCopyView(&view, grid->getTriangleList());
      view.threadIndex = slot;
      view.triangles = nullptr;
      view.triangleCapacity = 0;
      for (int q = 0; q < 300; ++q) {
        const double x = (q * 7 + slot * 3) % 30, y = (q * 5 + slot) % 30;
        const double lo[3] = {x + 0.25, y + 0.25, -100}, hi[3] = {x + 1.75, y + 1.75, 100};
        // A 1.5 by 1.5 box inside the terrain meets the triangles of 4 quads, each once.
        if (view.aabbGenerator(nullptr, lo, hi, &view) != 8) ++failures;
      }
      ZanMemoryAPI.destroy(view.triangles);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  // A slot the last build made no room for returns nothing and says why.
  ZancTriangleList view{};
  ZancTriangleListCopyView(&view, grid->getTriangleList());
  view.threadIndex = 1000;
  const double lo[3] = {1, 1, -100}, hi[3] = {2, 2, 100};
  EXPECT_EQ(view.aabbGenerator(nullptr, lo, hi, &view), 0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN, "KyTriangleBin: thread slot 1000 beyond the " +
                                                std::to_string(grid->getKyTriangleBin()->getThreadSlotCount()) +
                                                " slots of the last init; call createTerrain again.\n"));
  ZanMemoryAPI.destroy(view.triangles);
  Ky::KyFrame::release();
}

TEST_F(UVGrid, ProbeGrowsItsBufferAndIndexAndSegmentGenerators) {
  KySmartPtr<KyTriangleMeshUVGrid> grid(crowdedCell(60));
  ASSERT_TRUE(grid->createTerrain(0, 1, 1, 1, 0, 5, 20, 0.05));
  ZancTriangleList* list = grid->getTriangleList();
  const double centre[3] = {0.5, 0.5, 0.2};
  // The probe is installed with a margin and fills the whole cell list, however small the buffer.
  EXPECT_EQ(list->sphereGenerator(nullptr, centre, 0.3, list), 60);
  EXPECT_GE(list->triangleCapacity, 60);
  const uint32_t indices[3] = {4, 9999, 7};
  EXPECT_EQ(list->byIndexGenerator(nullptr, 3, indices, list), 2);
  EXPECT_EQ(list->triangles[1].triangleIndex, 7u);
  const double s[3] = {0.02, 0.02, 1}, e[3] = {0.02, 0.02, -1};
  EXPECT_GE(list->lineSegGenerator(nullptr, s, e, list), 1);
  EXPECT_EQ(list->triangles[0].triangleIndex, 0u);
}

TEST_F(UVGrid, OrientedBoxQueryAndSurfaceNormals) {
  // A ridge along x = 1: two planes of slope +-1.
  KySmartPtr<KyTriangleMeshUVGrid> grid(makeTerrain(2, 1.0, [](double x, double) { return 1.0 - std::fabs(x - 1.0); }));
  ASSERT_TRUE(grid->createTerrain(0, 1, 2, 2, 3, 5, 20, 0.0));
  // A thin box turned 45 degrees about z over the first quad's diagonal.
  const double c = std::sqrt(0.5);
  Ky::KyTransform t = Ky::KyTransform::createIdentity();
  double* m = t.data();
  m[0] = c, m[1] = c, m[4] = -c, m[5] = c;
  m[12] = 0.5, m[13] = 0.5, m[14] = 0.5;
  Ky::KyArray<size_t> out;
  grid->getTriangles(Ky::KyOBB(0.1, 0.1, 2.0, t), out);
  std::vector<size_t> found(out.begin(), out.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<size_t>{0, 1}));

  // Smooth across the ridge unless the threshold calls the ridge hard.
  grid->computeVerticesNormal(-1.0);
  double n[3];
  const double onRidge[3] = {1.0, 0.5, 1.0};
  int ridgeTriangle = 1;  // (1,0) (1,1) (0,1) of quad 0: corners 0 and 1 lie on the ridge
  ASSERT_TRUE(grid->getSurfaceNormal(ridgeTriangle, onRidge, n, -1.0));
  EXPECT_GT(n[0], -c + 0.05);  // leans towards the other side of the ridge
  ASSERT_TRUE(grid->getSurfaceNormal(ridgeTriangle, onRidge, n, 0.5));
  EXPECT_NEAR(n[0], -c, 1e-9);
}

}  // namespace

#include "KyHeapCount.h"

namespace {

TEST_F(UVGrid, GeneratorsAllocateNothingOnceGrown) {
  KySmartPtr<KyTriangleMeshUVGrid> grid(makeTerrain(40, 1.0, [](double x, double y) { return 0.1 * std::sin(x) * y; }));
  ASSERT_TRUE(grid->createTerrain());
  ZancTriangleList* list = grid->getTriangleList();
  const double centre[3] = {20, 20, 0};
  const double s0[3] = {3, 3, 5}, s1[3] = {30, 28, -5};
  const uint32_t indices[4] = {1, 2, 3, 400};
  auto run = [&] {
    for (int q = 0; q < 50; ++q) {
      const double lo[3] = {q * 0.5, q * 0.3, -10}, hi[3] = {q * 0.5 + 6, q * 0.3 + 6, 10};
      list->aabbGenerator(nullptr, lo, hi, list);
      list->sphereGenerator(nullptr, centre, 3.0, list);
      list->lineSegGenerator(nullptr, s0, s1, list);
      list->byIndexGenerator(nullptr, 4, indices, list);
    }
  };
  run();  // grows the buffer and the cell list
  KyTest::MemoryApiCounter counter;
  const size_t heap = KyTest::threadHeapAllocationCount();
  run();
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_EQ(KyTest::threadHeapAllocationCount(), heap);
}

}  // namespace

#include <cstdio>
#include <fstream>

namespace {

TEST_F(UVGrid, ReloadedMeshIsNotSearchedUntilRebuilt) {
  KySmartPtr<KyTriangleMeshUVGrid> grid(makeTerrain(8, 1.0, [](double, double) { return 0.0; }));
  ASSERT_TRUE(grid->createTerrain());
  char name[] = "/tmp/ky_grid_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const std::string file = std::string(name) + ".obj";
  std::ofstream(file) << "v 0 0 1\nv 1 0 1\nv 0 1 1\nf 1 2 3\n";
  ASSERT_TRUE(grid->loadFromObjFile(file.c_str(), 1.0, true, 0.0, false, nullptr, nullptr));
  // The bins still list the 128 triangles of the old mesh: they must not be read.
  const double lo[3] = {-1, -1, -5}, hi[3] = {9, 9, 5};
  EXPECT_EQ(boxQuery(*grid, lo, hi).size(), 0u);
  int t = -7;
  EXPECT_EQ(grid->getElevation(0.2, 0.2, nullptr, &t, 10.0), kLowestHeight);
  ASSERT_TRUE(grid->createTerrain());
  EXPECT_EQ(grid->getElevation(0.2, 0.2, nullptr, &t, 10.0), 1.0);
  EXPECT_EQ(t, 0);
  std::remove(file.c_str());
  std::remove(name);
}

}  // namespace

namespace {

TEST_F(UVGrid, RemovedTriangleLeavesEveryLevelAndStatisticsCountLeafCells) {
  KySmartPtr<KyTriangleMeshUVGrid> grid(crowdedCell(50));
  ASSERT_TRUE(grid->createTerrain(0, 1, 1, 1, 3, 5, 20, 0.0));
  int average = 0, minimum = 0, maximum = 0, total = 0, cells = 0;
  grid->getCellTriangleCountStatistics(average, minimum, maximum, total, cells);
  EXPECT_GT(cells, 1);  // the leaf cells of the sub-bin
  EXPECT_GE(total, 50);
  EXPECT_EQ(average, total / cells);
  grid->removeTriangleFromGrid(13);
  const double lo[3] = {-1, -1, -1}, hi[3] = {2, 2, 1};
  std::vector<int> found = boxQuery(*grid, lo, hi);
  EXPECT_EQ(found.size(), 49u);
  EXPECT_EQ(std::find(found.begin(), found.end(), 13), found.end());
  // No cell under a box beside the terrain: the empty range.
  double lowest = 0, highest = 0;
  const double farLo[3] = {10, 10, -1}, farHi[3] = {11, 11, 1};
  grid->getMinMaxElevation(farLo, farHi, &lowest, &highest);
  EXPECT_EQ(lowest, std::numeric_limits<double>::max());
  EXPECT_EQ(highest, kLowestHeight);
}

}  // namespace
