// Signed-distance-field level sets: new fields, updates by the four operations, finite differences,
// the text dump, marching cubes with its tables, snapping and merging, and the shape's physics:
// its volume, centre and inertia, from a primitive and from a mesh, and a box resting on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/tools/KyLevelSetSDF.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "KyTestSupport.h"
#include "../fixtures/box_geometries.h"
#include "../fixtures/level_set_fixture.h"

namespace {

using Ky::KyCoord3D;
using Ky::KyHashGrid3D;
using Ky::KyLevelSet;
using Ky::KyLevelSetSDF;
using KyTest::LsVec;
typedef KyLevelSet::CSGGeometry CSGGeometry;
typedef KyLevelSet::MicroCellTriangulation Triangulation;

const uint32_t kGridCells[3] = {4, 4, 4};
const double kSpacing = 0.25;

Ky::KyTransform at(const LsVec& position) {
  Ky::KyTransform t = Ky::KyTransform::createIdentity();
  t.setTranslation(position);
  return t;
}

class LevelSetSDFTest : public KyTest::LogTest {
 protected:
  void SetUp() override {
    levelSet = new KyLevelSetSDF(1.0f, kGridCells, kSpacing, 4, LsVec(0, 0, 0));
    grid = levelSet->getHashGrid();
    grid->getOrCreateMacroCell(KyCoord3D(0, 0, 0));
  }
  KyHashGrid3D::MicroCell* cell(uint32_t i, uint32_t j, uint32_t k) const {
    return grid->getMacroCell(KyCoord3D(0, 0, 0))->getMicroCell(i, j, k);
  }
  // The micro cell's triangulation of eight given values (grid vertex order), without snapping.
  Triangulation triangulateValues(const float values[8], double epsilon = 0.0) {
    CSGGeometry* leaf = levelSet->createCSGGeometry();
    KyHashGrid3D::MicroCell* c = cell(1, 1, 1);
    for (uint32_t v = 0; v < 8; ++v)
      std::memcpy(c->getParent()->getVertexDataArray(leaf->getDistanceFieldDataID()).getElement(c->getVertexIndex(v)),
                  &values[v], sizeof(float));
    levelSet->setCSGTree(leaf);
    Triangulation t;
    levelSet->_triangulateImplementation(*c, 0.0, epsilon, leaf, t);
    return t;
  }

  Ky::KySmartPtr<KyLevelSetSDF> levelSet;
  KyHashGrid3D* grid = nullptr;
};

// ---- tables and marching cubes ----

TEST(LevelSetSDFTables, AreTheClassicMarchingCubesTables) {
  EXPECT_EQ(KyLevelSetSDF::kEdgeTable[1], 0x109);
  const int row1[4] = {0, 8, 3, -1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(KyLevelSetSDF::kTriTable[1][i], row1[i]);
  for (int q = 0; q < 256; ++q) {
    EXPECT_EQ(KyLevelSetSDF::kEdgeTable[q], KyLevelSetSDF::kEdgeTable[255 - q]) << q;
    // The triangles use exactly the cut edges: those whose corners lie on two sides.
    int cut = 0, used = 0;
    for (int e = 0; e < 12; ++e) {
      const uint32_t a = KyLevelSetSDF::kEdgeVertices[e][0], b = KyLevelSetSDF::kEdgeVertices[e][1];
      if (((q >> a) & 1) != ((q >> b) & 1)) cut |= 1 << e;
    }
    int i = 0;
    for (; i < 16 && KyLevelSetSDF::kTriTable[q][i] != -1; ++i) used |= 1 << KyLevelSetSDF::kTriTable[q][i];
    EXPECT_EQ(i % 3, 0) << q;
    EXPECT_LE(i, 15) << q;
    EXPECT_EQ(used, cut) << q;
    EXPECT_EQ(KyLevelSetSDF::kEdgeTable[q], cut) << q;
  }
  // Table corners 0 to 3 are grid (0,1,0), (1,1,0), (1,0,0), (0,0,0); 4 to 7 the same at z + 1.
  const uint32_t grid[8] = {2, 3, 1, 0, 6, 7, 5, 4};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(KyLevelSetSDF::kPermutation[k], grid[k]);
}

TEST_F(LevelSetSDFTest, OneCornerInsideGivesOneTriangleAtTheEdgeMidpoints) {
  float values[8];
  for (float& v : values) v = float(0.5 * kSpacing);
  values[3] = float(-0.5 * kSpacing);
  const Triangulation t = triangulateValues(values);
  ASSERT_EQ(t.triangleCount, 1);
  const LsVec corner = cell(1, 1, 1)->getVertexPosition(3);
  const LsVec o = cell(1, 1, 1)->getOrigin();
  std::vector<LsVec> expected = {o + LsVec(0.5, 1, 0) * kSpacing, o + LsVec(1, 0.5, 0) * kSpacing, o + LsVec(1, 1, 0.5) * kSpacing};
  LsVec centroid;
  for (int k = 0; k < 3; ++k) {
    const LsVec& p = t.vertices[t.triangles[0][k]];
    centroid += p / 3.0;
    double nearest = 1.0;
    for (const LsVec& e : expected) nearest = std::min(nearest, (p - e).norm());
    EXPECT_LT(nearest, 1e-12);
    EXPECT_EQ(t.vertexCorners[t.triangles[0][k]], Triangulation::kNoCorner);
  }
  EXPECT_NEAR(t.normals[0].norm(), 1.0, 1e-12);
  EXPECT_GT(t.normals[0].dot(centroid - corner), 0.0);  // away from the inside corner
  // The same corner outside, the rest inside: the normal turns round.
  for (float& v : values) v = -v;
  const Triangulation u = triangulateValues(values);
  ASSERT_EQ(u.triangleCount, 1);
  EXPECT_LT(u.normals[0].dot(centroid - corner), 0.0);
  // All outside or all inside: nothing.
  for (float fill : {0.3f, -0.3f}) {
    for (float& v : values) v = fill;
    EXPECT_EQ(triangulateValues(values).triangleCount, 0);
  }
}

// A corner within the snap distance moves onto the surface and the surface vertices of its three
// edges collapse onto it; the triangle left has no area and is dropped.
TEST_F(LevelSetSDFTest, ACornerNearTheSurfaceSnapsAndTheSurfaceMergesOntoIt) {
  float values[8];
  for (float& v : values) v = float(0.5 * kSpacing);
  values[0] = -0.01f;
  values[1] = float(-0.5 * kSpacing);
  EXPECT_EQ(triangulateValues(values, 0.0).triangleCount, 2);  // two corners inside
  const Triangulation snapped = triangulateValues(values, 0.2 * kSpacing);
  ASSERT_EQ(snapped.triangleCount, 1);  // corner 0 now lies on the surface
  const uint8_t merged = snapped.cornerVertices[0];
  ASSERT_NE(merged, Triangulation::kNoVertex);
  EXPECT_EQ(snapped.vertexCorners[merged], 0);
  bool used = false;
  for (int k = 0; k < 3; ++k) used = used || snapped.triangles[0][k] == merged;
  EXPECT_TRUE(used);
  // Moved out of the cell's corner along the field's gradient by the value's distance.
  EXPECT_NEAR((snapped.vertices[merged] - cell(1, 1, 1)->getOrigin()).norm(), 0.01, 1e-6);
  // A lone corner snapped onto the surface leaves nothing to triangulate.
  values[1] = float(0.5 * kSpacing);
  EXPECT_EQ(triangulateValues(values, 0.2 * kSpacing).triangleCount, 0);
}

// Ends of nearly equal value put the surface vertex at the edge's middle.
TEST_F(LevelSetSDFTest, NearlyEqualEndsGiveTheMidpoint) {
  levelSet->setBandwidth(100.0f);
  float values[8];
  for (float& v : values) v = 10.00005f;
  values[0] = 10.0f;
  CSGGeometry* leaf = levelSet->createCSGGeometry();
  KyHashGrid3D::MicroCell* c = cell(1, 1, 1);
  for (uint32_t v = 0; v < 8; ++v)
    std::memcpy(c->getParent()->getVertexDataArray(leaf->getDistanceFieldDataID()).getElement(c->getVertexIndex(v)),
                &values[v], sizeof(float));
  levelSet->setCSGTree(leaf);
  Triangulation t;
  levelSet->_triangulateImplementation(*c, 10.00002, 0.0, leaf, t);
  ASSERT_EQ(t.triangleCount, 1);
  for (int k = 0; k < 3; ++k) {
    const LsVec d = t.vertices[t.triangles[0][k]] - c->getOrigin();
    EXPECT_NEAR(d.x + d.y + d.z, 0.5 * kSpacing, 1e-12);
  }
}

// ---- fields and updates ----

TEST_F(LevelSetSDFTest, ANewFieldReadsTheBandwidthEverywhere) {
  levelSet->setBandwidth(0.75f);
  const uint32_t id = KyTest::newField(*levelSet);
  EXPECT_EQ(KyTest::vertexValue(*cell(3, 2, 1), id, 6), 0.75f);
  KyHashGrid3D::MicroCell* later = grid->getOrCreateMicroCell(KyCoord3D(-9, 30, 2));
  for (uint32_t v = 0; v < 8; ++v) EXPECT_EQ(KyTest::vertexValue(*later, id, v), 0.75f);
}

TEST_F(LevelSetSDFTest, UpdatesCombineTheStoredAndTheNewDistance) {
  // A sphere of radius 0.3 centred on the vertex: its distance there is -0.3.
  KyHashGrid3D::MicroCell* c = cell(2, 2, 2);
  const LsVec p = c->getOrigin();
  Ky::KySmartPtr<Ky::KySphere> sphere(new Ky::KySphere(0.3));
  // Its corner vertex 7 lies 0.433 from the centre: 0.133 outside, where the field held 1.
  const float far = float(std::sqrt(3.0) * kSpacing - 0.3);
  const struct {
    KyLevelSet::eBooleanOpType operation;
    float expected, expectedFar;
  } cases[] = {{KyLevelSet::kBooleanUnion, -0.5f, far},
               {KyLevelSet::kBooleanSubtraction, 0.3f, 1.0f},
               {KyLevelSet::kBooleanIntersection, -0.3f, 1.0f},
               {KyLevelSet::kBooleanReplace, -0.3f, far},
               {static_cast<KyLevelSet::eBooleanOpType>(9), -0.5f, far}};  // reported, then a union
  for (const auto& k : cases) {
    const uint32_t id = KyTest::newField(*levelSet);
    const float stored = -0.5f;
    c->getParent()->setSingleVertexData(c->getVertexIndex(0), id, sizeof(float), &stored);
    levelSet->updateDistanceField(id, k.operation, sphere.get(), at(p), p - LsVec(0.3, 0.3, 0.3),
                                  p + LsVec(0.3, 0.3, 0.3));
    EXPECT_NEAR(KyTest::vertexValue(*c, id, 0), k.expected, 1e-6) << k.operation;
    EXPECT_NEAR(KyTest::vertexValue(*c, id, 7), k.expectedFar, 1e-6) << k.operation;
  }
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 1u);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR,
                           "KyLevelSetSDF::_updateDistanceFieldImplementation: given operation type is invalid.\n"));
  // The update records its vertices as deformed; the next update publishes the macro cells.
  levelSet->update();
  EXPECT_FALSE(levelSet->getDirtyMacroCellCoords().empty());
}

// An unbounded band writes plain distances over the geometry's box grown by one cell only.
TEST_F(LevelSetSDFTest, AnUnboundedBandDoesNotGrowTheUpdateBox) {
  Ky::KySmartPtr<Ky::KySphere> sphere(new Ky::KySphere(0.1));
  Ky::KySmartPtr<KyLevelSetSDF> ls(KyLevelSetSDF::createFromGeometry(
      sphere.get(), at(LsVec(0, 0, 0)), KyLevelSet::kMaxDistanceFieldValue, kGridCells, kSpacing, 4, LsVec(0, 0, 0)));
  EXPECT_EQ(ls->getHashGrid()->getMacroCellCount(), 1u);
  KyHashGrid3D::MicroCell* c = ls->getHashGrid()->getMicroCell(LsVec(0.01, 0.01, 0.01));
  ASSERT_NE(c, nullptr);
  EXPECT_NEAR(ls->getCSGTree()->traverse(*c, 0u), -0.1, 1e-6);
  EXPECT_NEAR(ls->getCSGTree()->traverse(*c, 7u), std::sqrt(3.0) * kSpacing - 0.1, 1e-6);
}

TEST_F(LevelSetSDFTest, NeighbourValuesAcrossAMissingMacroCellAreTheCellSize) {
  CSGGeometry* leaf = levelSet->createCSGGeometry();
  levelSet->setCSGTree(leaf);
  KyTest::fillField(*levelSet, leaf->getDistanceFieldDataID(), [](const LsVec& p) { return float(p.x); });
  KyHashGrid3D::MicroCell* edge = cell(3, 1, 1);
  EXPECT_FLOAT_EQ(levelSet->getNextVertexSDF(*edge, 1, 0, +1), float(kSpacing));        // beyond x = 0.5
  EXPECT_FLOAT_EQ(levelSet->getNextVertexSDF(*edge, 0, 0, +1), float(0.5 + 1e-7));  // its own vertex 1
  EXPECT_FLOAT_EQ(levelSet->getNextVertexSDF(*edge, 0, 0, -1), float(0.0 + 1e-7));  // the cell before
  EXPECT_FLOAT_EQ(levelSet->getNextVertexSDF(*edge, 1, 0, -1), float(0.25 + 1e-7));
}

TEST_F(LevelSetSDFTest, GradientAndCurvatureAreFiniteDifferencesOfTheTree) {
  CSGGeometry* leaf = levelSet->createCSGGeometry();
  levelSet->setCSGTree(leaf);
  const uint32_t id = leaf->getDistanceFieldDataID();
  KyHashGrid3D::MicroCell* c = cell(1, 2, 1);
  KyTest::fillField(*levelSet, id, [](const LsVec& p) { return float(2 * p.x + 3 * p.y - p.z + 0.05); });
  for (uint32_t v : {0u, 5u, 7u}) {
    const LsVec g = levelSet->computeGradientAtVertex(*c, v);
    EXPECT_NEAR(g.x, 2.0, 1e-4);
    EXPECT_NEAR(g.y, 3.0, 1e-4);
    EXPECT_NEAR(g.z, -1.0, 1e-4);
    EXPECT_NEAR(levelSet->computeCurvatureAtVertex(*c, v), 0.0, 1e-3);
  }
  KyTest::fillField(*levelSet, id, [](const LsVec& p) { return float(p.x * p.x + 0.5 * p.y * p.y + 1.0); });
  EXPECT_NEAR(levelSet->computeCurvatureAtVertex(*c, 0), 3.0, 1e-3);
  // Where the sign changes the difference is one-sided, towards the other sign.
  KyTest::fillField(*levelSet, id, [](const LsVec& p) { return float(std::fabs(p.x) < 1e-3 ? 0.1 : p.x < 0 ? -1 : 1); });
  const LsVec g = levelSet->computeGradientAtVertex(*cell(2, 1, 1), 0);  // x = 0: previous -1, next +1
  EXPECT_NEAR(g.x, (0.1 + 1.0) / kSpacing, 1e-4);
}

TEST_F(LevelSetSDFTest, TheDumpWritesOneLinePerVertexOfTheCentralMacroCell) {
  const uint32_t two[3] = {2, 2, 2};
  Ky::KySmartPtr<KyLevelSetSDF> small(new KyLevelSetSDF(0.5f, two, 0.5, 1, LsVec(0, 0, 0)));
  const uint32_t id = KyTest::newField(*small);
  const std::string file = ::testing::TempDir() + "level_set_dump.csv";
  {
    std::ofstream old(file);
    old << "stale\n";
  }
  small->saveSDFData(id, file.c_str());  // no macro cell (0, 0, 0): emptied, nothing written
  std::ifstream empty(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(empty), {}), "");

  small->getHashGrid()->getOrCreateMacroCell(KyCoord3D(0, 0, 0));
  small->saveSDFData(id, file.c_str());
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 27u);
  EXPECT_EQ(lines.front(), "0,0,0,0,0.5");
  EXPECT_EQ(lines[1], "1,1,0,0,0.5");
  EXPECT_EQ(lines[3], "3,0,1,0,0.5");
  EXPECT_EQ(lines.back(), "26,2,2,2,0.5");
  std::remove(file.c_str());
}

TEST_F(LevelSetSDFTest, CloningSharesTheLevelSet) {
  EXPECT_EQ(levelSet->clone(), levelSet.get());
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyLevelSetSDF::clone: cloning of a KyLevelSetSDF is not implemented, it will be shared.\n"));
  EXPECT_EQ(levelSet->getClassName(), std::string("KyLevelSetSDF"));
  EXPECT_TRUE(levelSet->isOfClassType(411));
  EXPECT_TRUE(levelSet->isOfExactClassType(412));
  EXPECT_EQ(Ky::KyGeometry::getDefaultRequestID(levelSet.get()), 1);
}

// ---- the shape's physics ----

const uint32_t kSphereCells[3] = {8, 8, 8};

// A sphere mesh: an icosahedron subdivided three times, pushed onto the sphere, wound outwards.
Ky::KyTriangleMeshBVTree* sphereMesh(double radius, const LsVec& centre) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<LsVec> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                          {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<int, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                       {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                       {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                       {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (LsVec& p : v) p = p / p.norm();
  for (int level = 0; level < 3; ++level) {
    std::map<std::pair<int, int>, int> middle;
    auto mid = [&](int a, int b) {
      const auto key = std::make_pair(std::min(a, b), std::max(a, b));
      auto it = middle.find(key);
      if (it != middle.end()) return it->second;
      LsVec m = v[a] + v[b];
      v.push_back(m / m.norm());
      return middle[key] = int(v.size()) - 1;
    };
    std::vector<std::array<int, 3>> next;
    for (const auto& tri : f) {
      const int a = mid(tri[0], tri[1]), b = mid(tri[1], tri[2]), c = mid(tri[2], tri[0]);
      next.push_back({tri[0], a, c});
      next.push_back({tri[1], b, a});
      next.push_back({tri[2], c, b});
      next.push_back({a, b, c});
    }
    f.swap(next);
  }
  auto* mesh = new Ky::KyTriangleMeshBVTree(int(f.size()));
  for (const auto& tri : f) {
    LsVec p[3];
    for (int k = 0; k < 3; ++k) p[k] = centre + v[tri[k]] * radius;
    mesh->addTriangleByVertexCopy(&p[0].x, &p[1].x, &p[2].x);
  }
  mesh->build();
  return mesh;
}

struct MassProperties {
  LsVec com;
  double inertia[9];
  double volume;
};

MassProperties massOf(const KyLevelSet& levelSet) {
  MassProperties m;
  levelSet.computeMassProperties(&m.com, m.inertia, &m.volume);
  return m;
}

// The level set of a unit sphere holds its volume, centre and inertia (unit density: 8 pi / 15
// per axis; the method gives it per unit mass), and the surface is closed.
TEST_F(LevelSetSDFTest, ASpheresLevelSetHasTheSpheresMassProperties) {
  const LsVec centre(0.3, -0.2, 0.1);
  Ky::KySmartPtr<Ky::KySphere> sphere(new Ky::KySphere(1.0));
  Ky::KySmartPtr<KyLevelSetSDF> ls(
      KyLevelSetSDF::createFromGeometry(sphere.get(), at(centre), 0.4f, kSphereCells, 0.1, 8, LsVec(0, 0, 0)));
  const MassProperties m = massOf(*ls);
  EXPECT_NEAR(m.volume, 4.0 * M_PI / 3.0, 0.02 * 4.0 * M_PI / 3.0);
  EXPECT_LT((m.com - centre).norm(), 0.01);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(m.inertia[4 * a] * m.volume, 8.0 * M_PI / 15.0, 0.05 * 8.0 * M_PI / 15.0) << a;
    for (int b = 0; b < 3; ++b) {
      if (a != b) {
        EXPECT_NEAR(m.inertia[3 * a + b], 0.0, 5e-3);
      }
    }
  }
  EXPECT_FALSE(log.contains(Ky::KY_LOG_DEBUG,
                            "KyLevelSet::computeMassProperties: mesh volume seems not to be closed. Mass properties "
                            "might be inaccurate.\n"));
  // Every lattice vertex well inside the written range holds the clamped distance.
  const LsVec inLo = centre - LsVec(1.4, 1.4, 1.4), inHi = centre + LsVec(1.4, 1.4, 1.4);
  Ky::KyArray<KyHashGrid3D::MacroCell*> macroCells;
  ls->getHashGrid()->getMacroCells(macroCells);
  const uint32_t field = static_cast<const CSGGeometry*>(ls->getCSGTree())->getDistanceFieldDataID();
  size_t checked = 0;
  for (KyHashGrid3D::MacroCell* macro : macroCells)
    for (uint32_t w = 0; w < macro->getVerticesCount(); ++w) {
      const KyCoord3D c = macro->computeVertexCoord(w);
      const LsVec p = macro->getOrigin() + LsVec(c.getX(), c.getY(), c.getZ()) * 0.1;
      if (p.x < inLo.x || p.y < inLo.y || p.z < inLo.z || p.x > inHi.x || p.y > inHi.y || p.z > inHi.z) continue;
      float v;
      std::memcpy(&v, macro->getVertexDataArray(field).getElement(w), sizeof(v));
      ASSERT_NEAR(v, std::max(-0.4, std::min(0.4, (p - centre).norm() - 1.0)), 1e-6) << p.x << " " << p.y << " " << p.z;
      ++checked;
    }
  EXPECT_GT(checked, 20000u);
  // Through the shape and its collision record.
  EXPECT_NEAR(ls->getVolume(), m.volume, 1e-12);
  EXPECT_LT((ls->getCOM() - m.com).norm(), 1e-12);
  // The bounding box is the sphere's, and the creation published its macro cells.
  LsVec lo, hi;
  ls->getBoundingBox(lo, hi);
  EXPECT_LT((lo - (centre - LsVec(1, 1, 1))).norm(), 1e-9);
  EXPECT_LT((hi - (centre + LsVec(1, 1, 1))).norm(), 1e-9);
  EXPECT_EQ(ls->getDirtyMacroCellCoords().size(), ls->getHashGrid()->getMacroCellCount());
  EXPECT_EQ(ls->getTimeStamp(), 2u);
}

TEST_F(LevelSetSDFTest, ASphereMeshTakesTheMeshPathAndAgreesWithThePrimitive) {
  const LsVec centre(0.3, -0.2, 0.1);
  Ky::KySmartPtr<Ky::KySphere> sphere(new Ky::KySphere(1.0));
  Ky::KySmartPtr<Ky::KyTriangleMeshBVTree> mesh(sphereMesh(1.0, LsVec(0, 0, 0)));
  Ky::KySmartPtr<KyLevelSetSDF> fromSphere(
      KyLevelSetSDF::createFromGeometry(sphere.get(), at(centre), 0.4f, kSphereCells, 0.1, 8, LsVec(0, 0, 0)));
  Ky::KySmartPtr<KyLevelSetSDF> fromMesh(
      KyLevelSetSDF::createFromGeometry(mesh.get(), at(centre), 0.4f, kSphereCells, 0.1, 8, LsVec(0, 0, 0)));
  const MassProperties a = massOf(*fromSphere), b = massOf(*fromMesh);
  EXPECT_NEAR(b.volume, a.volume, 0.03 * a.volume);
  EXPECT_LT((b.com - a.com).norm(), 0.01);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(b.inertia[4 * k], a.inertia[4 * k], 0.03 * a.inertia[4 * k]);
  // The parity fill marks the inside: deep in the sphere the field is minus the bandwidth.
  KyHashGrid3D::MicroCell* inside = fromMesh->getHashGrid()->getMicroCell(centre);
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(fromMesh->getCSGTree()->traverse(*inside, 0u), -0.4f);
  EXPECT_FALSE(log.contains(Ky::KY_LOG_DEBUG,
                            "KyLevelSet::computeMassProperties: mesh volume seems not to be closed. Mass properties "
                            "might be inaccurate.\n"));
}

// A box mesh whose edges, corners and face diagonals lie on lattice columns (and, shifted, whose
// faces lie between them): every vertex of the field is negative inside the box and positive
// outside, at every cell size and band, and the field holds the primitive box's volume. Columns through a
// diagonal or an edge meet two triangles at one point; vertices level with a face beside them lie
// in the planes of triangles they are off.
TEST_F(LevelSetSDFTest, AMeshedBoxIsInsideWhereTheBoxIs) {
  Ky::KySmartPtr<Ky::KyTriangleMeshBVTree> mesh(KyTest::boxTriangleMesh(1.0, 1.0, 1.0));
  Ky::KySmartPtr<Ky::KyBox> box(new Ky::KyBox(2.0, 2.0, 2.0));
  const uint32_t cells[3] = {8, 8, 8};
  for (double h : {0.1, 0.125, 0.2, 0.25})
    for (double band : {1.2, 2.0})
      for (double shift : {0.0, 0.05}) {
        SCOPED_TRACE(testing::Message() << "h " << h << ", band " << band << " h, shift " << shift);
        const LsVec centre(shift, shift, shift);
        Ky::KySmartPtr<KyLevelSetSDF> ls(KyLevelSetSDF::createFromGeometry(
            mesh.get(), at(centre), static_cast<float>(band * h), cells, h, 8, LsVec(0, 0, 0)));
        KyHashGrid3D* grid = ls->getHashGrid();
        const KyCoord3D from = grid->computeMicroCellCoordGlobal(LsVec(-2, -2, -2));
        const KyCoord3D to = grid->computeMicroCellCoordGlobal(LsVec(2, 2, 2));
        int wrong = 0, total = 0;
        for (int32_t i = from.getX(); i <= to.getX(); ++i)
          for (int32_t j = from.getY(); j <= to.getY(); ++j)
            for (int32_t k = from.getZ(); k <= to.getZ(); ++k) {
              KyHashGrid3D::MicroCell* cell = grid->getMicroCell(KyCoord3D(i, j, k));
              if (!cell) continue;
              const LsVec p = cell->getOrigin() - centre;
              const double depth = std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}) - 1.0;
              if (std::fabs(depth) < 1e-9) continue;  // on the surface either sign will do
              ++total;
              if ((ls->getCSGTree()->traverse(*cell, 0u) < 0.0f) != (depth < 0.0)) ++wrong;
            }
        EXPECT_GT(total, 1000);
        EXPECT_EQ(wrong, 0) << "of " << total;
        // The field's surface cuts the box's edges as the primitive box's field does.
        Ky::KySmartPtr<KyLevelSetSDF> primitive(KyLevelSetSDF::createFromGeometry(
            box.get(), at(centre), static_cast<float>(band * h), cells, h, 8, LsVec(0, 0, 0)));
        const MassProperties m = massOf(*ls), expected = massOf(*primitive);
        EXPECT_NEAR(m.volume, expected.volume, 0.01 * expected.volume);
        EXPECT_NEAR(m.volume, 8.0, 12.0 * h * h);
        EXPECT_LT((m.com - expected.com).norm(), 1e-3);
      }
}

// A sphere cut out of a slab's field shows in the next query: triangles in the crater, and only
// the cells of the touched macro cells triangulated again.
TEST_F(LevelSetSDFTest, ACraterCutIntoTheFieldShowsInTheNextQuery) {
  Ky::KySmartPtr<Ky::KyBox> slab(new Ky::KyBox(2.0, 2.0, 1.0));
  const uint32_t cells[3] = {4, 4, 4};
  Ky::KySmartPtr<KyTest::CountingLevelSet> ls(new KyTest::CountingLevelSet(0.3f, cells, 0.1, 8, LsVec(0, 0, 0)));
  ls->setCSGTree(ls->createCSGGeometry(slab.get(), at(LsVec(0, 0, -0.5))));
  ls->update();
  KyTest::TriangleListView list(*ls);
  const LsVec lo(-0.6, -0.6, -0.5), hi(0.6, 0.6, 0.1);
  const int32_t flat = list.query(lo, hi);
  ASSERT_GT(flat, 0);
  double lowest = 0.0;
  for (int i = 0; i < flat; ++i)
    for (int k = 0; k < 3; ++k) lowest = std::min(lowest, list.view.triangles[i].vertex[k][2]);
  EXPECT_GT(lowest, -1e-6);
  const int before = ls->triangulations;
  list.query(lo, hi);
  EXPECT_EQ(ls->triangulations, before);

  const uint32_t field =
      static_cast<const KyLevelSet::CSGGeometry*>(ls->getCSGTree())->getDistanceFieldDataID();
  Ky::KySmartPtr<Ky::KySphere> ball(new Ky::KySphere(0.3));
  ls->updateDistanceField(field, KyLevelSet::kBooleanSubtraction, ball.get(), at(LsVec(0, 0, 0)),
                          LsVec(-0.3, -0.3, -0.3), LsVec(0.3, 0.3, 0.3));
  ls->update();
  EXPECT_FALSE(ls->getDirtyMacroCellCoords().empty());
  const int32_t cratered = list.query(lo, hi);
  ASSERT_GT(cratered, 0);
  lowest = 0.0;
  for (int i = 0; i < cratered; ++i)
    for (int k = 0; k < 3; ++k) lowest = std::min(lowest, list.view.triangles[i].vertex[k][2]);
  EXPECT_NEAR(lowest, -0.3, 0.03);
  EXPECT_GT(ls->triangulations, before);
}

TEST_F(LevelSetSDFTest, AnOpenSurfaceIsReported) {
  CSGGeometry* leaf = levelSet->createCSGGeometry();
  KyTest::fillField(*levelSet, leaf->getDistanceFieldDataID(), [](const LsVec& p) { return float(p.z - 0.1); });
  levelSet->setCSGTree(leaf);
  massOf(*levelSet);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyLevelSet::computeMassProperties: mesh volume seems not to be closed. Mass properties "
                           "might be inaccurate.\n"));
}

// A cube on the flat top of a level set made from a slab stays where it was put.
TEST(LevelSetSDFPhysics, ABoxRestsOnALevelSetFloor) {
  auto* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  universe->setEarthGravity();

  Ky::KySmartPtr<Ky::KyBox> slab(new Ky::KyBox(4.0, 4.0, 1.0));
  KyLevelSetSDF* floor =
      KyLevelSetSDF::createFromGeometry(slab.get(), at(LsVec(0, 0, -0.5)), 0.2f, kSphereCells, 0.1, 8, LsVec(0, 0, 0));
  auto* ground = new Ky::KyPart(1.0);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(floor));
  ground->setControl(Ky::KyPart::kStatic);
  universe->addPart(ground);

  auto* box = new Ky::KyPart(1.0);
  box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.5, 0.5, 0.5)));
  box->resetInertiaAndCOMFromCollisionGeometry();
  box->setPosition(0.13, -0.07, 0.25);
  universe->addPart(box);
  const LsVec start = box->getPosition();

  double farthest = 0.0;
  for (int i = 0; i < 120; ++i) {
    frame->step();
    farthest = std::max(farthest, (box->getPosition() - start).norm());
  }
  EXPECT_LT(farthest, 0.01);
  EXPECT_LT(box->getLinearVelocity().norm(), 1e-2);
  Ky::KyFrame::release();
}

}  // namespace
