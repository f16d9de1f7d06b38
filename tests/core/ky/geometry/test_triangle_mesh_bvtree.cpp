// The triangle-mesh tree shape: filling, building from files, thresholds, deformation and its
// request id on a collision geometry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "KyTestSupport.h"

namespace {

using Ky::KySmartPtr;
using Ky::KyTriangleMeshBVTree;

// Writes a cube file on demand and removes it again. The log level is lowered to debug because
// several tests look for debug lines.
class TriangleMeshBVTree : public KyTest::LogTest {
 protected:
  TriangleMeshBVTree() { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }
  std::string writeCube() {
    // A writable array, not a pointer to a literal: mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/ky_bvtree_XXXXXX";
    dir_ = mkdtemp(pattern);
    file_ = dir_ + "/cube.obj";
    // The stream closes when the function returns, so the file is complete before the caller's
    // mesh opens it.
    std::ofstream out(file_);
    // The bits of i give x, y and z: i = 5 writes "v 1 0 1".
    for (int i = 0; i < 8; ++i) out << "v " << (i & 1) << " " << ((i >> 1) & 1) << " " << ((i >> 2) & 1) << "\n";
    // Faces count vertices from 1, so the vertex written for i is number i + 1.
    out << "f 1 3 2\nf 2 3 4\nf 5 6 7\nf 6 8 7\nf 1 2 5\nf 2 6 5\nf 3 7 4\nf 4 7 8\nf 1 5 3\nf 3 5 7\nf 2 4 6\n"
           "f 4 8 6\n";
    return file_;
  }
  // The file goes first, as rmdir removes only an empty directory. Both names stay empty in tests
  // that write no cube.
  ~TriangleMeshBVTree() override {
    if (!file_.empty()) std::remove(file_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  std::string dir_, file_;
};

TEST_F(TriangleMeshBVTree, FileConstructorBuildsAClosedMesh) {
  // The scale 2.0 turns the unit cube into one of side 2, hence the volume 8.
  KySmartPtr<KyTriangleMeshBVTree> mesh(new KyTriangleMeshBVTree(writeCube().c_str(), 2.0, true, 0.0, false,
                                                                  KyTriangleMeshBVTree::kOptionNone, -1, nullptr));
  ASSERT_TRUE(mesh->isBuilt());
  EXPECT_EQ(mesh->getTriangleCount(), 12);
  EXPECT_NEAR(mesh->getVolume(), 8.0, 1e-9);
  // The class name is reported without the BVTree ending; code that compares names depends on this
  // string.
  EXPECT_STREQ(mesh->getClassName(), "KyTriangleMesh");
  int adjacent[3];
  // In a closed mesh each edge of triangle 0 has a neighbour, so no index may be negative.
  mesh->getAdjacentTriangleIndices(0, &adjacent[0], &adjacent[1], &adjacent[2]);
  for (int a : adjacent) EXPECT_GE(a, 0);
  double m[4][4], hx = 0, hy = 0, hz = 0;
  mesh->getOrientedBoundingBox(m, &hx, &hy, &hz);
  // Half extents of 1 each. Only the product is compared, as the order and direction of the box
  // axes are not fixed for a cube.
  EXPECT_NEAR(hx * hy * hz, 1.0, 1e-6);
  EXPECT_EQ(m[3][3], 1.0);

  // Thresholds set after the build stay; clone shares the shape.
  mesh->setMeshMeshContactCullingThresholds(0.25, 0.5);
  // Building a second time succeeds and must not put the thresholds back to their defaults.
  EXPECT_TRUE(mesh->build());
  double first = 0, second = 0;
  mesh->getMeshMeshContactCullingThresholds(&first, &second);
  EXPECT_EQ(first, 0.25);
  EXPECT_EQ(second, 0.5);
  EXPECT_EQ(mesh->clone(), mesh.get());
  EXPECT_FALSE(log.contains(Ky::KY_LOG_DEBUG, "KyTriangleMesh::build: Can't build the mesh.\n"));

  Ky::KyCollisionGeometry cg(mesh.get());
  EXPECT_EQ(cg.getRequestID(), 1);
}

// A failed load does not throw: the object exists, is unbuilt and holds no triangles. The loader
// warns, and the build then adds its own line at debug level.
TEST_F(TriangleMeshBVTree, MissingFileGivesAnUnbuiltEmptyShapeWithBothMessages) {
  KySmartPtr<KyTriangleMeshBVTree> mesh(new KyTriangleMeshBVTree("/nonexistent/mesh.obj", 1.0, false, 0.0, false,
                                                                  KyTriangleMeshBVTree::kOptionNone, -1, nullptr));
  EXPECT_FALSE(mesh->isBuilt());
  EXPECT_EQ(mesh->getTriangleCount(), 0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN, "KyTriangleMeshData::loadFromOBJFile: Can not open file '/nonexistent/mesh.obj'.\n"));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyTriangleMesh::build: Can't build the mesh.\n"));
}

TEST_F(TriangleMeshBVTree, ExternalArrayDeformAndDeformableClone) {
  // Comes from malloc and is not freed by the test, since takeVertexOwnership hands it to the
  // mesh.
  auto* points = static_cast<double*>(std::malloc(4 * 3 * sizeof(double)));
  const double init[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  for (int i = 0; i < 12; ++i) points[i] = init[i];
  KySmartPtr<KyTriangleMeshBVTree> mesh(new KyTriangleMeshBVTree(2, KyTriangleMeshBVTree::kOptionDeformable));
  mesh->setVertexArray(points, 4);
  mesh->takeVertexOwnership();
  double outside[3] = {3, 3, 3};
  // With an external array a corner must point into that array; a pointer from elsewhere adds
  // nothing and returns 0.
  EXPECT_EQ(mesh->addTriangle(points, points + 3, outside), 0);
  // A vertex is three doubles, so points + 6 is vertex 2.
  EXPECT_EQ(mesh->addTriangle(points, points + 3, points + 6), 1);
  EXPECT_EQ(mesh->addTriangle(points + 3, points + 9, points + 6), 1);
  // The coordinates equal those of vertices 0 to 2, but a copying add is refused all the same.
  EXPECT_EQ(mesh->addTriangleByVertexCopy(init, init + 3, init + 6), 0);  // mode is the external array
  ASSERT_TRUE(mesh->build());
  int adjacent[3];
  mesh->getAdjacentTriangleIndices(0, &adjacent[0], &adjacent[1], &adjacent[2]);
  // Edge 1 of triangle 0 runs from vertex 1 to 2, and triangle 1 (vertices 1, 3, 2) closes with 2
  // to 1.
  EXPECT_EQ(adjacent[1], 1);

  // Index 11 is the z of vertex 3. The mesh reads this array but cannot notice the write, so
  // deform() must follow. Triangle 1 then has the normal (-1, -1, 1) / sqrt(3), with z about 0.58.
  points[11] = 1.0;  // lift a corner
  mesh->deform();
  double n[3];
  mesh->getTriangleNormal(1, n);
  EXPECT_LT(n[2], 0.99);
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double lo[3], hi[3];
  mesh->getBoundingBox(identity, lo, hi);
  // A lower limit only, so the box may be larger than the mesh; without the refit it would still
  // lie near z = 0.
  EXPECT_GE(hi[2], 1.0 - 1e-9);

  EXPECT_EQ(mesh->clone(), mesh.get());
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyTriangleMesh::clone(): cloning of a deformable KyTriangleMesh is not implemented, it "
                           "will be shared.\n"));
}

// A flat road built as a host builds it says nothing at the default level: its twinned edges
// are the mesh working and its border edges are no defect, so both counts go to the verbose
// level. Edges left apart inside the mesh (corners not merged, or a T-junction) still warn.
TEST_F(TriangleMeshBVTree, AFlatRoadBuildsWithoutALineAtTheDefaultLevel) {
  // Copies of the mesh's message formats, filled in below with the counts the mesh reports; a
  // changed wording there must be changed here too.
  const char* type1 = "KyTriangleMeshData::buildHalfEdges: there were %d type1 edges (two vertices shared).\n";
  const char* orphans =
      "KyTriangleMeshData::buildHalfEdges: there were %d orphan edges. Internal orphan edges may cause invalid "
      "collision response.\n";
  auto text = [](const char* format, int n) {
    char line[200];
    std::snprintf(line, sizeof(line), format, n);
    return std::string(line);
  };
  struct Road {
    const char* name;
    double tolerance;  // of the corners' merge
    bool tJunction;    // the last quad split into two along the road, against one across it
    bool warns;
  };
  // The corners are multiples of 0.25 and exact in binary, so a merge with tolerance 0.0 already
  // joins them, and 1 mm gives the same mesh.
  const Road roads[] = {{"merged exactly", 0.0, false, false},
                        {"merged within 1 mm", 1e-3, false, false},
                        {"corners apart", double(Ky::KyTriangleMeshData::kNoMerge), false, true},
                        {"with a T-junction", 0.0, true, true}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    // All four roads share one log, and the counts below are for one road only.
    log.clear();
    // 20 m by 4 m in 0.5 m quads of two triangles.
    const int along = 40, across = 8;
    KySmartPtr<KyTriangleMeshBVTree> mesh(new KyTriangleMeshBVTree(2 * along * across));
    // Corners run counterclockwise seen from above, and both triangles use the diagonal a to c,
    // which becomes a twinned edge.
    auto quad = [&](double x0, double y0, double x1, double y1) {
      const double a[3] = {x0, y0, 0}, b[3] = {x1, y0, 0}, c[3] = {x1, y1, 0}, d[3] = {x0, y1, 0};
      EXPECT_EQ(mesh->addMergedTriangleByVertexCopy(a, b, c, road.tolerance), 1);
      EXPECT_EQ(mesh->addMergedTriangleByVertexCopy(a, c, d, road.tolerance), 1);
    };
    for (int i = 0; i < along; ++i)
      for (int j = 0; j < across; ++j)
        if (road.tJunction && i == along - 1 && j == 0) {
          // For i = 39, j = 0 the quad is cut at half its length. Its two 0.25 m edges at y = 0.5
          // then meet one 0.5 m edge of the next quad, leaving edges inside the mesh without a
          // full twin.
          quad(0.5 * i, 0.5 * j, 0.5 * i + 0.25, 0.5 * j + 0.5);
          quad(0.5 * i + 0.25, 0.5 * j, 0.5 * i + 0.5, 0.5 * j + 0.5);
        } else {
          quad(0.5 * i, 0.5 * j, 0.5 * i + 0.5, 0.5 * j + 0.5);
        }
    ASSERT_TRUE(mesh->build());
    size_t degenerate = 0;
    int duplicated = 0, flipped = 0, twins = 0, pieces = 0, orphanCount = 0;
    mesh->getMeshData()->getTriangleErrorInfo(degenerate, duplicated, flipped, twins, pieces, orphanCount);
    size_t shown = 0;
    // Levels grow with verbosity, so a line up to KY_LOG_DEBUG counts as shown and a trace line
    // does not.
    for (const KyTest::LogLine& line : log.lines()) shown += line.level <= Ky::KY_LOG_DEBUG ? 1 : 0;
    if (!road.warns) {
      EXPECT_EQ(shown, 0u);
      // 2 * (40 + 8) = 96 edges, one for each half metre of border.
      EXPECT_EQ(orphanCount, 2 * (along + across));  // the border
      EXPECT_TRUE(log.contains(Ky::KY_LOG_TRACE, text(type1, twins)));
      EXPECT_TRUE(log.contains(Ky::KY_LOG_TRACE, text(orphans, orphanCount)));
    } else {
      EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, text(orphans, orphanCount)));
      // Even on a road that warns, the count of twinned edges stays at the verbose level.
      EXPECT_FALSE(log.contains(Ky::KY_LOG_DEBUG, text(type1, twins)));
    }
  }
}

}  // namespace
