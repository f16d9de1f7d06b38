// The level set's boolean tree, stamps and deformation records, its per-thread triangle caches
// with the edge values across shared edges, and the box generator the collision library calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/tools/KyLevelSet.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "../fixtures/level_set_fixture.h"

namespace {

using Ky::KyCoord3D;
using Ky::KyHashGrid3D;
using Ky::KyLevelSet;
using KyTest::CountingLevelSet;
using KyTest::LsVec;
using KyTest::TriangleListView;
typedef KyLevelSet::CSGBoolean CSGBoolean;
typedef KyLevelSet::CSGGeometry CSGGeometry;
typedef KyLevelSet::MicroCellTriangulation Triangulation;

const uint32_t kCells[3] = {4, 4, 4};
const double kH = 0.25;

// A level set over macro cells of 4^3 cells of 0.25 m around the origin, bandwidth 1.
class LevelSetTest : public KyTest::LogTest {
 protected:
  void SetUp() override {
    levelSet = new CountingLevelSet(1.0f, kCells, kH, 4, LsVec(0, 0, 0));
    grid = levelSet->getHashGrid();
  }
  // A field whose surface is the plane z = 0.1 (outside above), as the level set's tree.
  uint32_t planeTree(std::initializer_list<KyCoord3D> macroCells) {
    for (const KyCoord3D& c : macroCells) grid->getOrCreateMacroCell(c);
    CSGGeometry* leaf = levelSet->createCSGGeometry();
    KyTest::fillField(*levelSet, leaf->getDistanceFieldDataID(), [](const LsVec& p) { return float(p.z - 0.1); });
    levelSet->setCSGTree(leaf);
    return leaf->getDistanceFieldDataID();
  }
  // The micro cell of macro cell (0, 0, 0) at (i, j, k).
  KyHashGrid3D::MicroCell* cell(uint32_t i, uint32_t j, uint32_t k) const {
    return grid->getMacroCell(KyCoord3D(0, 0, 0))->getMicroCell(i, j, k);
  }

  Ky::KySmartPtr<CountingLevelSet> levelSet;
  KyHashGrid3D* grid = nullptr;
};

// ---- the boolean tree ----

TEST_F(LevelSetTest, BooleanNodesCombineTheirChildrenPerVertexAndPerCell) {
  grid->getOrCreateMacroCell(KyCoord3D(0, 0, 0));
  struct Case {
    KyLevelSet::eBooleanOpType operation;
    float a, b, expected;
  } const cases[] = {
      {KyLevelSet::kBooleanSubtraction, -0.5f, -0.2f, 0.2f},  // inside both: cut away
      {KyLevelSet::kBooleanSubtraction, -0.5f, 0.8f, -0.5f},  // outside the second: kept
      {KyLevelSet::kBooleanUnion, -0.5f, 0.8f, -0.5f},
      {KyLevelSet::kBooleanIntersection, -0.5f, 0.8f, 0.8f},
  };
  for (const Case& c : cases) {
    CSGGeometry* first = levelSet->createCSGGeometry();
    CSGGeometry* second = levelSet->createCSGGeometry();
    KyTest::fillField(*levelSet, first->getDistanceFieldDataID(), [&](const LsVec&) { return c.a; });
    KyTest::fillField(*levelSet, second->getDistanceFieldDataID(), [&](const LsVec&) { return c.b; });
    CSGBoolean node(c.operation);
    ASSERT_TRUE(node.setChild(0, first));
    ASSERT_TRUE(node.setChild(1, second));
    EXPECT_EQ(node.traverse(*cell(1, 1, 1), 5), c.expected) << c.operation;
    float values[8];
    node.traverse(*cell(1, 1, 1), values);
    for (float v : values) EXPECT_EQ(v, c.expected) << c.operation;
  }
  // A union switched to an intersection combines by max.
  CSGBoolean node(KyLevelSet::kBooleanUnion);
  CSGGeometry* first = levelSet->createCSGGeometry();
  CSGGeometry* second = levelSet->createCSGGeometry();
  KyTest::fillField(*levelSet, first->getDistanceFieldDataID(), [](const LsVec&) { return -0.5f; });
  KyTest::fillField(*levelSet, second->getDistanceFieldDataID(), [](const LsVec&) { return 0.25f; });
  node.setChild(0, first);
  node.setChild(1, second);
  node.setOperationType(KyLevelSet::kBooleanIntersection);
  EXPECT_EQ(node.getOperationType(), KyLevelSet::kBooleanIntersection);
  EXPECT_EQ(node.traverse(*cell(0, 0, 0), 0u), 0.25f);
}

// Without an operation or a child a node is the empty solid on that side, not a call through null.
TEST_F(LevelSetTest, MissingOperationsAndChildrenStandForTheEmptySolid) {
  grid->getOrCreateMacroCell(KyCoord3D(0, 0, 0));
  const float kEmpty = KyLevelSet::kMaxDistanceFieldValue;
  CSGBoolean invalid(static_cast<KyLevelSet::eBooleanOpType>(7));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, "KyLevelSet::CSGBoolean::CONSTRUCTOR: given operation type is invalid.\n"));
  EXPECT_FALSE(invalid.hasOperation());
  CSGGeometry* leaf = levelSet->createCSGGeometry();
  KyTest::fillField(*levelSet, leaf->getDistanceFieldDataID(), [](const LsVec&) { return -0.5f; });
  invalid.setChild(0, leaf);
  EXPECT_EQ(invalid.traverse(*cell(0, 0, 0), 0u), kEmpty);
  // A later invalid operation keeps the valid one.
  invalid.setOperationType(KyLevelSet::kBooleanUnion);
  log.clear();
  invalid.setOperationType(KyLevelSet::kBooleanReplace);
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 1u);
  EXPECT_EQ(invalid.getOperationType(), KyLevelSet::kBooleanUnion);

  const struct {
    KyLevelSet::eBooleanOpType operation;
    float expected;
  } oneChild[] = {{KyLevelSet::kBooleanUnion, -0.5f},
                  {KyLevelSet::kBooleanSubtraction, -0.5f},
                  {KyLevelSet::kBooleanIntersection, kEmpty}};
  for (const auto& c : oneChild) {
    CSGBoolean node(c.operation);
    CSGGeometry* only = levelSet->createCSGGeometry();
    KyTest::fillField(*levelSet, only->getDistanceFieldDataID(), [](const LsVec&) { return -0.5f; });
    node.setChild(0, only);
    float values[8];
    node.traverse(*cell(0, 0, 0), values);
    EXPECT_EQ(values[3], c.expected) << c.operation;
    EXPECT_EQ(node.traverse(*cell(0, 0, 0), 3), c.expected) << c.operation;
  }
}

TEST_F(LevelSetTest, SetChildRefusesNodesThatHangElsewhere) {
  CSGBoolean a(KyLevelSet::kBooleanUnion), b(KyLevelSet::kBooleanUnion);
  CSGGeometry* leaf = new CSGGeometry(0);
  ASSERT_TRUE(a.setChild(0, leaf));
  EXPECT_EQ(leaf->getParent(), &a);

  EXPECT_FALSE(a.setChild(1, leaf));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "CSGBoolean::setChild: given child node is already a child of this node.\n"));
  EXPECT_FALSE(b.setChild(0, leaf));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "CSGBoolean::setChild: given child node must be removed from its parent first.\n"));
  EXPECT_EQ(a.getChild(0), leaf);
  EXPECT_EQ(b.getChild(0), nullptr);
  EXPECT_EQ(leaf->getParent(), &a);

  // Replacing detaches without deleting; removing hands the node over.
  CSGGeometry* other = new CSGGeometry(1);
  ASSERT_TRUE(a.setChild(0, other));
  EXPECT_EQ(leaf->getParent(), nullptr);
  EXPECT_TRUE(b.setChild(0, leaf));
  EXPECT_EQ(a.removeChild(0), other);
  EXPECT_EQ(other->getParent(), nullptr);
  EXPECT_EQ(a.getChild(0), nullptr);
  delete other;

  // Ids other than 0 and 1 are assertions (the capture's handler returns).
  EXPECT_FALSE(a.setChild(2, nullptr));
  EXPECT_EQ(a.getChild(2), nullptr);
  EXPECT_EQ(a.removeChild(5), nullptr);
  const auto errors = log.texts(Ky::KY_LOG_ERROR);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0].find("KyLevelSet::CSGBoolean::setChild: given id must be 0 or 1.\n"), std::string::npos);
  EXPECT_NE(errors[1].find("KyLevelSet::CSGBoolean::getChild: given id must be 0 or 1.\n"), std::string::npos);
  EXPECT_NE(errors[2].find("KyLevelSet::CSGBoolean::removeChild: given id must be 0 or 1.\n"), std::string::npos);
}

// ---- stamps and deformations ----

TEST_F(LevelSetTest, EverySetterAndTheFlushMakeTheCachesStale) {
  EXPECT_EQ(levelSet->getTimeStamp(), 1u);
  EXPECT_EQ(levelSet->getFlushTimeStamp(), 0u);
  EXPECT_DOUBLE_EQ(levelSet->getMergeVertexEpsilon(), 0.2 * kH);
  const std::function<void()> changes[] = {[&] { levelSet->setIsoLevel(0.1); },
                                           [&] { levelSet->setMergeVertexEpsilon(0.01); },
                                           [&] { levelSet->setComputeMateAngles(false); },
                                           [&] { levelSet->flushCache(); }};
  for (const auto& change : changes) {
    const uint32_t before = levelSet->getTimeStamp();
    change();
    EXPECT_EQ(levelSet->getTimeStamp(), before + 1);
    EXPECT_EQ(levelSet->getFlushTimeStamp(), before);
  }
  EXPECT_DOUBLE_EQ(levelSet->getIsoLevel(), 0.1);
  EXPECT_FALSE(levelSet->getComputeMateAngles());
}

// A corner of a macro cell is held by eight: all of them turn dirty, published in coordinate order,
// and all copies of the vertex carry the stamp.
TEST_F(LevelSetTest, ACornerDeformationDirtiesTheEightMacroCellsInOrder) {
  std::vector<KyCoord3D> all;
  for (int x = 1; x >= 0; --x)
    for (int y = 0; y <= 1; ++y)
      for (int z = 1; z >= 0; --z) all.push_back(KyCoord3D(x, y, z)), grid->getOrCreateMacroCell(all.back());
  levelSet->update();
  EXPECT_TRUE(levelSet->getDirtyMacroCellCoords().empty());
  EXPECT_EQ(levelSet->getTimeStamp(), 1u);

  levelSet->notifyDeformation(*cell(3, 3, 3), 7);
  EXPECT_TRUE(levelSet->isDeformed());
  levelSet->update();
  EXPECT_EQ(levelSet->getTimeStamp(), 2u);
  std::sort(all.begin(), all.end());
  const auto& dirty = levelSet->getDirtyMacroCellCoords();
  ASSERT_EQ(dirty.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(dirty[i], all[i]) << i;
  uint32_t stamp = 0;
  grid->getMacroCell(KyCoord3D(1, 1, 1))
      ->getSingleVertexData(0, levelSet->getDeformationStampDataID(), sizeof(stamp), &stamp);
  EXPECT_EQ(stamp, 1u);

  // Nothing new: the published list and the stamp stay.
  levelSet->update();
  EXPECT_EQ(levelSet->getTimeStamp(), 2u);
  EXPECT_EQ(levelSet->getDirtyMacroCellCoords().size(), 8u);
  // An inner vertex dirties its own macro cell only.
  levelSet->notifyDeformation(*cell(1, 1, 1), 0);
  levelSet->update();
  ASSERT_EQ(levelSet->getDirtyMacroCellCoords().size(), 1u);
  EXPECT_EQ(levelSet->getDirtyMacroCellCoords()[0], KyCoord3D(0, 0, 0));
}

TEST_F(LevelSetTest, RestoringTheStateResetsEveryAccumulator) {
  const uint32_t field = planeTree({KyCoord3D(0, 0, 0)});
  KyLevelSet::DeformationDataAccumulator first, second;
  levelSet->registerDeformationDataAccumulator(&first);
  levelSet->registerDeformationDataAccumulator(&second);
  levelSet->registerDeformationDataAccumulator(&first);  // once only
  levelSet->saveState();

  const float moved = -0.7f;
  cell(1, 2, 2)->getParent()->setSingleVertexData(cell(1, 2, 2)->getVertexIndex(0), field, sizeof(float), &moved);
  levelSet->notifyDeformation(*cell(1, 2, 2), 0);
  levelSet->notifyDeformation(*cell(1, 2, 2), 0);
  ASSERT_EQ(first.getDeformedVertices().size(), 1u);
  EXPECT_EQ(first.getDeformedVertices().begin()->first, cell(1, 2, 2));
  EXPECT_EQ(second.getDeformedVertices().size(), 1u);

  levelSet->restoreState();
  for (auto* a : {&first, &second}) {
    EXPECT_TRUE(a->getReset());
    EXPECT_TRUE(a->getDeformedVertices().empty());
  }
  EXPECT_FLOAT_EQ(KyTest::vertexValue(*cell(1, 2, 2), field, 0), float(cell(1, 2, 2)->getOrigin().z - 0.1));

  levelSet->unregisterDeformationDataAccumulator(&second);
  levelSet->notifyDeformation(*cell(0, 0, 0), 1);
  EXPECT_EQ(first.getDeformedVertices().size(), 1u);
  EXPECT_TRUE(second.getDeformedVertices().empty());
}

// ---- caches ----

TEST_F(LevelSetTest, ACellIsTriangulatedOncePerChange) {
  const uint32_t field = planeTree({KyCoord3D(0, 0, 0)});
  Triangulation* t = levelSet->triangulateIntoCache(*cell(1, 1, 2), 0, false);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->triangleCount, 2);
  EXPECT_EQ(levelSet->triangulateIntoCache(*cell(1, 1, 2), 0, false), t);
  EXPECT_EQ(levelSet->triangulations, 1);
  KyLevelSet::TriangleCache* cache = levelSet->getTriangleCache(0);
  EXPECT_EQ(cache->getEntryCount(), 1u);
  EXPECT_EQ(cache->getFreeSlotCount(), 0u);

  // A vertex moves: one more triangulation after the update, into the same entry.
  const float moved = -0.07f;
  KyHashGrid3D::MicroCell* c = cell(1, 1, 2);
  c->getParent()->setSingleVertexData(c->getVertexIndex(0), field, sizeof(float), &moved);
  levelSet->notifyDeformation(*c, 0);
  levelSet->update();
  EXPECT_EQ(levelSet->triangulateIntoCache(*c, 0, false), t);
  EXPECT_EQ(levelSet->triangulateIntoCache(*c, 0, false), t);
  EXPECT_EQ(levelSet->triangulations, 2);
  // A flush stales every cell.
  levelSet->flushCache();
  levelSet->triangulateIntoCache(*c, 0, false);
  EXPECT_EQ(levelSet->triangulations, 3);
  // The other caches are their own.
  if (levelSet->getNumTriangleCaches() > 1) {
    EXPECT_NE(levelSet->triangulateIntoCache(*c, 1, false), t);
    EXPECT_EQ(levelSet->triangulations, 4);
  }
}

TEST_F(LevelSetTest, ASlotFreedByACellIsTakenByTheNext) {
  const uint32_t field = planeTree({KyCoord3D(0, 0, 0)});
  KyHashGrid3D::MicroCell* a = cell(1, 1, 2);
  Triangulation* t = levelSet->triangulateIntoCache(*a, 0, false);
  ASSERT_NE(t, nullptr);
  // The surface leaves the cell: it is raised above it, by every vertex of the cell.
  for (uint32_t v = 0; v < 8; ++v) {
    const float outside = 0.5f;
    a->getParent()->setSingleVertexData(a->getVertexIndex(v), field, sizeof(float), &outside);
    levelSet->notifyDeformation(*a, v);
  }
  levelSet->update();
  EXPECT_EQ(levelSet->triangulateIntoCache(*a, 0, false), nullptr);
  KyLevelSet::TriangleCache* cache = levelSet->getTriangleCache(0);
  EXPECT_EQ(cache->getFreeSlotCount(), 1u);
  EXPECT_EQ(cache->getRecord(*a).slot, -1);
  EXPECT_TRUE(cache->getRecord(*a).valid);

  EXPECT_EQ(levelSet->triangulateIntoCache(*cell(2, 2, 2), 0, false), t);
  EXPECT_EQ(cache->getEntryCount(), 1u);
  EXPECT_EQ(cache->getFreeSlotCount(), 0u);
  // A cell without triangles takes no slot.
  EXPECT_EQ(levelSet->triangulateIntoCache(*cell(2, 2, 0), 0, false), nullptr);
  EXPECT_EQ(cache->getRecord(*cell(2, 2, 0)).slot, -1);
}

// The plane's triangles all lie in one plane: every matched edge has cosine 1 and mate 0, in-cell
// edges on both sides, edges to a neighbour cell once its neighbours are asked for.
TEST_F(LevelSetTest, SharedEdgesCarryEqualCosinesAndMates) {
  planeTree({KyCoord3D(0, 0, 0)});
  Triangulation* t = levelSet->triangulateIntoCache(*cell(1, 1, 2), 0, false);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->triangleCount, 2);
  int inner = 0;
  for (int tri = 0; tri < 2; ++tri)
    for (int k = 0; k < 3; ++k) {
      if (t->edgeCosines[tri][k] == -2.0f) continue;
      ++inner;
      EXPECT_FLOAT_EQ(t->edgeCosines[tri][k], 1.0f);
      EXPECT_NEAR(t->mateValues[tri][k], 0.0f, 1e-6);
    }
  EXPECT_EQ(inner, 2);  // the diagonal, seen from both triangles
  EXPECT_EQ(t->pending, Triangulation::kPendingNeighbors);

  levelSet->triangulateIntoCache(*cell(1, 1, 2), 0, true);
  EXPECT_EQ(t->pending, 0);
  for (int tri = 0; tri < 2; ++tri)
    for (int k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(t->edgeCosines[tri][k], 1.0f) << tri << k;
      EXPECT_NEAR(t->mateValues[tri][k], 0.0f, 1e-6);
    }
}

// A surface through a layer of lattice vertices: the corners snap onto it, the triangles of the
// cells below lie in their top faces with every vertex merged at a corner, and their edges find
// their mates through the merged corners of the cells beside them.
TEST_F(LevelSetTest, EdgesOnCellFacesFindTheirMatesThroughMergedCorners) {
  grid->getOrCreateMacroCell(KyCoord3D(0, 0, 0));
  CSGGeometry* leaf = levelSet->createCSGGeometry();
  KyTest::fillField(*levelSet, leaf->getDistanceFieldDataID(), [](const LsVec& p) { return float(p.z - 1e-7); });
  levelSet->setCSGTree(leaf);
  EXPECT_EQ(levelSet->triangulateIntoCache(*cell(1, 1, 2), 0, true), nullptr);  // above: on or outside
  Triangulation* t = levelSet->triangulateIntoCache(*cell(1, 1, 1), 0, true);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->triangleCount, 2);
  for (int tri = 0; tri < 2; ++tri) {
    EXPECT_NEAR(t->normals[tri].z, 1.0, 1e-12);
    for (int k = 0; k < 3; ++k) {
      const uint8_t v = t->triangles[tri][k];
      EXPECT_GE(t->vertexCorners[v], 4);  // a top corner
      EXPECT_NEAR(t->vertices[v].z, 0.0, 1e-6);
      EXPECT_FLOAT_EQ(t->edgeCosines[tri][k], 1.0f) << tri << k;
      EXPECT_NEAR(t->mateValues[tri][k], 0.0f, 1e-6);
    }
  }
}

TEST_F(LevelSetTest, ABoundaryEdgeWithoutAMateKeepsItsMarker) {
  planeTree({KyCoord3D(0, 0, 0)});
  // On the +x face of the macro cell, with no macro cell beyond it.
  Triangulation* t = levelSet->triangulateIntoCache(*cell(3, 1, 2), 0, true);
  ASSERT_NE(t, nullptr);
  int unmatched = 0;
  for (int tri = 0; tri < t->triangleCount; ++tri)
    for (int k = 0; k < 3; ++k) {
      const LsVec& a = t->vertices[t->triangles[tri][k]];
      const LsVec& b = t->vertices[t->triangles[tri][(k + 1) % 3]];
      const bool onPlusX = std::fabs(a.x - 0.5) < 1e-6 && std::fabs(b.x - 0.5) < 1e-6;
      if (onPlusX) {
        ++unmatched;
        EXPECT_EQ(t->edgeCosines[tri][k], -2.0f);
        EXPECT_EQ(t->mateValues[tri][k], -2.0f);
      } else {
        EXPECT_FLOAT_EQ(t->edgeCosines[tri][k], 1.0f);
      }
    }
  EXPECT_EQ(unmatched, 1);
}

// The save holds the cache records of its time; restored as they were they would name entries that
// other cells took since. Restoring empties the caches instead.
TEST_F(LevelSetTest, RestoringTheStateLeavesNoCellOnAnotherCellsEntry) {
  const uint32_t field = planeTree({KyCoord3D(0, 0, 0)});
  KyHashGrid3D::MicroCell* a = cell(1, 1, 2);
  KyHashGrid3D::MicroCell* b = cell(2, 2, 2);
  ASSERT_NE(levelSet->triangulateIntoCache(*a, 0, false), nullptr);
  levelSet->saveState();
  // The surface leaves a: its entry goes back to the free slots.
  for (uint32_t v = 0; v < 8; ++v) {
    const float outside = 0.5f;
    a->getParent()->setSingleVertexData(a->getVertexIndex(v), field, sizeof(float), &outside);
    levelSet->notifyDeformation(*a, v);
  }
  levelSet->update();
  ASSERT_EQ(levelSet->triangulateIntoCache(*a, 0, false), nullptr);

  levelSet->restoreState();
  const int before = levelSet->triangulations;
  Triangulation* tb = levelSet->triangulateIntoCache(*b, 0, false);
  Triangulation* ta = levelSet->triangulateIntoCache(*a, 0, false);
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  EXPECT_NE(ta, tb);
  EXPECT_EQ(levelSet->triangulations, before + 2);
  const LsVec lo = a->getOrigin(), hi = a->getVertexPosition(7);
  for (int k = 0; k < 3; ++k) {
    const LsVec& p = ta->vertices[ta->triangles[0][k]];
    EXPECT_TRUE(p.x >= lo.x - 1e-9 && p.x <= hi.x + 1e-9 && p.y >= lo.y - 1e-9 && p.y <= hi.y + 1e-9) << k;
    EXPECT_NEAR(p.z, 0.1, 1e-6);
  }
}

// ---- the box generator ----

TEST_F(LevelSetTest, TheBoxQueryHandsOutEveryCellsTriangles) {
  planeTree({KyCoord3D(0, 0, 0), KyCoord3D(1, 0, 0)});
  TriangleListView list(*levelSet);
  // Cells x 1..2, y 1..2 of the plane's layer: the box grows by the merge epsilon (0.05).
  const int32_t n = list.query(LsVec(-0.15, -0.15, 0.05), LsVec(0.15, 0.15, 0.15));
  EXPECT_EQ(n, 2 * 4);
  EXPECT_EQ(list.view.triangleCount, n);
  EXPECT_GE(list.view.triangleCapacity, n);
  for (int i = 0; i < n; ++i) {
    const ZancUserTriangle& e = list.view.triangles[i];
    EXPECT_EQ(e.triangleIndex, 0xFFFFFFFFu);
    EXPECT_NEAR(e.normal[2], 1.0, 1e-12);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(e.vertex[k][2], 0.1, 1e-6);
      EXPECT_FLOAT_EQ(*e.edgeValue[k], 1.0f);  // neighbours asked for: every edge has its mate
    }
  }
  // The macro cell across x = 0.5 answers too; absent macro cells answer nothing.
  EXPECT_EQ(list.query(LsVec(0.4, -0.1, 0.0), LsVec(0.6, 0.1, 0.2)), 2 * 2 * 2);
  EXPECT_EQ(list.query(LsVec(0.0, 0.6, 0.0), LsVec(0.2, 0.9, 0.2)), 0);
  // The sphere generator asks for the sphere's box.
  const LsVec centre(0, 0, 0.1);
  EXPECT_EQ(Ky::KyLevelSet::triangleListSphereGenerator(nullptr, &centre.x, 0.1, &list.view), 8);
}

// A box that is not a number hands out nothing; one without bounds on some side, and the box of a
// body on a ground kilometres wide, hand out what queries of each macro cell in turn hand out, in
// the same order, without walking every coordinate of the box.
TEST_F(LevelSetTest, AQueryFarBeyondTheGridAnswersTheGridsTriangles) {
  const KyCoord3D cells[] = {KyCoord3D(-1, 0, 0), KyCoord3D(0, 0, 0), KyCoord3D(0, 1, 0), KyCoord3D(1, 0, 0)};
  planeTree({cells[0], cells[1], cells[2], cells[3]});
  TriangleListView list(*levelSet);
  std::vector<const double*> expected;
  for (const KyCoord3D& c : cells) {
    LsVec lo, hi;
    grid->getMacroCell(c)->getBBox(lo, hi);
    // Inside the cell by more than the merge epsilon, so that each query sees that cell alone.
    const LsVec inset(0.06, 0.06, 0.06);
    const int32_t n = list.query(lo + inset, hi - inset);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) expected.push_back(list.view.triangles[i].vertex[k]);
  }
  ASSERT_FALSE(expected.empty());
  const double inf = HUGE_VAL, nan = std::nan("");
  struct Case {
    const char* name;
    LsVec lo, hi;
    bool answers;
  } cases[] = {{"not a number", LsVec(nan, -1, -1), LsVec(1, 1, 1), false},
               {"unbounded", LsVec(-inf, -inf, -inf), LsVec(inf, inf, 1.0), true},
               {"ten thousand kilometres", LsVec(-1e7, -1e7, -1.0), LsVec(1e7, 1e7, 1.0), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t n = list.query(c.lo, c.hi);
    std::vector<const double*> got;
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) got.push_back(list.view.triangles[i].vertex[k]);
    if (c.answers)
      EXPECT_EQ(got, expected);
    else
      EXPECT_TRUE(got.empty());
  }
}

TEST_F(LevelSetTest, AFieldOutsideEverywhereGivesNoTriangle) {
  grid->getOrCreateMacroCell(KyCoord3D(0, 0, 0));
  levelSet->setCSGTree(levelSet->createCSGGeometry());  // the bandwidth everywhere
  TriangleListView list(*levelSet);
  EXPECT_EQ(list.query(LsVec(-1, -1, -1), LsVec(1, 1, 1)), 0);
  EXPECT_EQ(list.view.triangleCount, 0);
  EXPECT_EQ(list.view.triangles, nullptr);
  EXPECT_EQ(levelSet->getTriangleCache(0)->getEntryCount(), 1u);  // taken, kept free
  EXPECT_EQ(levelSet->getTriangleCache(0)->getFreeSlotCount(), 1u);
}

// Without a tree there is no surface to call through.
TEST_F(LevelSetTest, ALevelSetWithoutATreeHasNoSurface) {
  grid->getOrCreateMacroCell(KyCoord3D(0, 0, 0));
  TriangleListView list(*levelSet);
  EXPECT_EQ(list.query(LsVec(-1, -1, -1), LsVec(1, 1, 1)), 0);
  LsVec com(1, 1, 1);
  double inertia[9], volume = -1.0;
  levelSet->computeMassProperties(&com, inertia, &volume);
  EXPECT_EQ(volume, 0.0);
  EXPECT_EQ(com, LsVec(0, 0, 0));
  EXPECT_EQ(levelSet->getVolume(), 0.0);
  EXPECT_EQ(levelSet->triangulations, 0);
}

// A segment gets the triangles of the cells its box meets, as that box would; lookups by index
// have nothing to answer (the triangles carry no index).
TEST_F(LevelSetTest, TheSegmentGeneratorGivesTheCellsOfItsBoxAndTheIndexOneNothing) {
  planeTree({KyCoord3D(0, 0, 0)});
  TriangleListView list(*levelSet);
  const double a[3] = {0.3, 0.2, 0.6}, b[3] = {0.1, 0.4, -0.2};
  const int32_t alongSegment = list.view.lineSegGenerator(nullptr, a, b, &list.view);
  EXPECT_GT(alongSegment, 0);
  EXPECT_EQ(list.query(LsVec(0.1, 0.2, -0.2), LsVec(0.3, 0.4, 0.6)), alongSegment);
  EXPECT_EQ(list.view.byIndexGenerator(nullptr, 1, nullptr, &list.view), 0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyLevelSet::triangleListByIndexGenerator: not implemented.\n"));
  EXPECT_EQ(Ky::KyLevelSet::triangleListAABBGenerator(nullptr, a, b, nullptr), 0);
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 1u);
}

// A thread index beyond the caches (the pool grew after construction) gets the guarded overflow
// cache, not memory past the caches; a negative one is cache 0.
TEST_F(LevelSetTest, ThreadIndicesBeyondTheCachesUseTheOverflowCache) {
  planeTree({KyCoord3D(0, 0, 0)});
  const uint32_t caches = levelSet->getNumTriangleCaches();
  const uint32_t threads = Ky::KyFrame::instance()->getThreadPool()
                               ? Ky::KyFrame::instance()->getThreadPool()->getThreadCount()
                               : 1u;
  EXPECT_EQ(caches, std::max(1u, threads));
  KyHashGrid3D::MicroCell* c = cell(1, 1, 2);

  TriangleListView beyond(*levelSet, static_cast<int32_t>(caches + 3));
  EXPECT_EQ(beyond.query(LsVec(-0.125, -0.125, 0.1), LsVec(-0.125, -0.125, 0.1)), 2);
  EXPECT_TRUE(levelSet->getOverflowTriangleCache()->getRecord(*c).valid);
  for (uint32_t i = 0; i < caches; ++i) EXPECT_FALSE(levelSet->getTriangleCache(i)->getRecord(*c).valid);

  TriangleListView negative(*levelSet, -1);
  EXPECT_EQ(negative.query(LsVec(-0.125, -0.125, 0.1), LsVec(-0.125, -0.125, 0.1)), 2);
  EXPECT_TRUE(levelSet->getTriangleCache(0)->getRecord(*c).valid);
  EXPECT_NE(levelSet->triangulateIntoCache(*c, 1000, true), nullptr);
}

// When the entry buffer cannot grow, the previous entries and their count are what the query
// answers, not a count of entries that were never written.
TEST_F(LevelSetTest, AFailedBufferGrowthKeepsThePreviousEntries) {
  planeTree({KyCoord3D(0, 0, 0)});
  TriangleListView list(*levelSet);
  ASSERT_EQ(list.query(LsVec(-0.125, -0.125, 0.1), LsVec(-0.125, -0.125, 0.1)), 2);
  const ZancUserTriangle* entries = list.view.triangles;
  const double* firstVertex = entries[0].vertex[0];
  {
    KyTest::MemoryApiCounter memory;
    memory.setFailing(true);
    EXPECT_EQ(list.query(LsVec(-0.4, -0.4, 0.0), LsVec(0.4, 0.4, 0.2)), 2);
  }
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyLevelSet::triangleListAABBGenerator: out of memory.\n"));
  EXPECT_EQ(list.view.triangles, entries);
  EXPECT_EQ(list.view.triangleCount, 2);
  EXPECT_EQ(entries[0].vertex[0], firstVertex);
  // With memory the buffer grows by a fifth beyond the need.
  EXPECT_EQ(list.query(LsVec(-0.4, -0.4, 0.0), LsVec(0.4, 0.4, 0.2)), 32);
  EXPECT_EQ(list.view.triangleCapacity, 38);
}

// The steady state of a collision thread: the same query again allocates nothing.
TEST_F(LevelSetTest, AWarmQueryAllocatesNothing) {
  planeTree({KyCoord3D(0, 0, 0), KyCoord3D(1, 0, 0), KyCoord3D(0, 1, 0), KyCoord3D(1, 1, 0)});
  TriangleListView list(*levelSet);
  const LsVec lo(-0.3, -0.3, 0.0), hi(0.8, 0.8, 0.2);
  const int32_t cold = list.query(lo, hi);
  ASSERT_GT(cold, 0);
  const int before = levelSet->triangulations;
  KyTest::MemoryApiCounter memory;
  KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
  EXPECT_EQ(list.query(lo, hi), cold);
  EXPECT_EQ(heap.stop(), 0u);
  EXPECT_EQ(memory.allocations(), 0u);
  EXPECT_EQ(levelSet->triangulations, before);
}

// Collision threads query at once, each through its own index and cache, and agree with one
// thread alone.
TEST_F(LevelSetTest, ThreadsQueryTheirOwnCachesAtOnce) {
  planeTree({KyCoord3D(0, 0, 0), KyCoord3D(1, 0, 0), KyCoord3D(0, 1, 0), KyCoord3D(1, 1, 0)});
  const LsVec lo(-0.4, -0.4, 0.0), hi(0.9, 0.9, 0.2);
  int32_t expected = 0;
  {
    TriangleListView alone(*levelSet, 0);
    expected = alone.query(lo, hi);
  }
  ASSERT_GT(expected, 0);
  const int32_t threads = static_cast<int32_t>(std::min(4u, levelSet->getNumTriangleCaches())) + 2;  // two overflow
  std::vector<int32_t> counts(static_cast<size_t>(threads), 0);
  std::vector<std::thread> workers;
  for (int32_t t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      TriangleListView list(*levelSet, t < threads - 2 ? t : 1000 + t);
      for (int i = 0; i < 20; ++i) {
        if (i % 5 == 0) list.query(lo, lo);  // other cells in between
        counts[static_cast<size_t>(t)] = list.query(lo, hi);
      }
    });
  for (std::thread& w : workers) w.join();
  for (int32_t c : counts) EXPECT_EQ(c, expected);
}

}  // namespace
