// Convex decomposition of triangle meshes through HACD and V-HACD: hulls appended as convex
// meshes, progress messages and cancelling.
#include <string>
#include <vector>

#include "Ky/tools/KyConvexDecomposition.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/geometry/KyTriangleMeshData.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyArray;
using Ky::KyConvexDecomposition;
using Ky::KyConvexMesh;
using Ky::KySmartPtr;
using Vec = KyMath::Vector3T<double>;

// The closed L-shaped prism: the outline (0,0) (2,0) (2,1) (1,1) (1,2) (0,2) from z = 0 to 1,
// triangles wound counter-clockwise seen from outside.
void buildL(Ky::KyTriangleMeshData& mesh) {
  // The corners run counter-clockwise seen from +z, which the winding of the caps and walls below
  // relies on. Corner 3 at (1, 1) is the only reflex one.
  const double outline[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  // The index wraps, so corner 6 is corner 0 again and the last wall closes the outline.
  auto at = [&](int i, double z) { return Vec(outline[i % 6][0], outline[i % 6][1], z); };
  for (int i = 1; i < 5; ++i) {  // caps: a fan from corner 0, which sees every corner
    mesh.addTriangle(at(0, 1), at(i, 1), at(i + 1, 1), 1e-9);
    // The last two corners are exchanged against the top cap, so that the bottom faces -z.
    mesh.addTriangle(at(0, 0), at(i + 1, 0), at(i, 0), 1e-9);
  }
  // Two triangles for each of the six walls. With four in each cap this gives 2 * 4 + 6 * 2 = 20,
  // the count SetUp asserts.
  for (int i = 0; i < 6; ++i) {
    mesh.addTriangle(at(i, 0), at(i + 1, 0), at(i + 1, 1), 1e-9);
    mesh.addTriangle(at(i, 0), at(i + 1, 1), at(i, 1), 1e-9);
  }
}

// A point is outside a convex hull as soon as it lies beyond one face plane, so one vertex per
// polygon is enough to place the plane. A hull without polygons answers false, which is why the
// callers' tests assert the polygon count first.
bool outsideHull(const KyConvexMesh& hull, const Vec& p, double margin) {
  for (int k = 0; k < hull.getPolygonCount(); ++k) {
    Vec n, v;
    hull.getPolygonNormal(k, &n.x);
    hull.getPolygonVertex(k, 0, &v.x);
    if (n.dot(p - v) > margin) return true;
  }
  return false;
}

// Every corner of the hull within the L's own convex hull.
void expectCornersInsideLHull(const KyConvexMesh& hull, double tol) {
  for (int k = 0; k < hull.getPolygonCount(); ++k) {
    for (int c = 0; c < hull.getPolygonVertexCount(k); ++c) {
      Vec v;
      hull.getPolygonVertex(k, c, &v.x);
      // The L's convex hull is the box 2 x 2 x 1 cut by the plane x + y = 3 through (2, 1) and (1,
      // 2).
      EXPECT_TRUE(v.x > -tol && v.y > -tol && v.z > -tol && v.x < 2 + tol && v.y < 2 + tol && v.z < 1 + tol &&
                  v.x + v.y < 3 + tol)
          << v.x << " " << v.y << " " << v.z;
    }
  }
}

class Recorder : public KyConvexDecomposition::Handler {
 public:
  explicit Recorder(bool cancelAtFirst = false) : m_cancelAtFirst(cancelAtFirst) {}
  void onMessage(const std::string& message) override {
    messages.push_back(message);
    // The message is stored before cancelling, so a run stopped at its first message still leaves
    // one to check.
    if (m_cancelAtFirst) cancel();
  }
  std::vector<std::string> messages;

 private:
  bool m_cancelAtFirst;
};

// Each test starts with the L in mesh and two hulls already in out, so whatever a decomposition
// appends begins at index 2.
class ConvexDecomposition : public KyTest::LogTest {
 protected:
  void SetUp() override {
    buildL(mesh);
    ASSERT_EQ(mesh.getTriangleCount(), 20);
    // The 20 triangles name 60 corners. Only 12 vertices remain because equal corners are shared.
    ASSERT_EQ(mesh.getVerticesCount(), 12);
    // Two meshes the host already holds.
    const double box[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    for (int i = 0; i < 2; ++i) out.push_back(KySmartPtr<KyConvexMesh>(new KyConvexMesh(box, 8, 0.0)));
  }
  // Only the resolution is set here; the other parameters keep their defaults.
  static KyConvexDecomposition::ParametersVHACD fastVHACD() {
    KyConvexDecomposition::ParametersVHACD p;
    p.resolution = 20000;
    return p;
  }

  Ky::KyTriangleMeshData mesh;
  KyArray<KySmartPtr<KyConvexMesh>> out;
};

TEST_F(ConvexDecomposition, VHACDSplitsAnLAfterTheMeshesAlreadyHeld) {
  // Raw pointers are kept to compare identity afterwards: the held meshes must stay the same
  // objects in the same places.
  KyConvexMesh* held0 = out[0].get();
  KyConvexMesh* held1 = out[1].get();
  Recorder handler;
  ASSERT_TRUE(KyConvexDecomposition::computeVHACD(&mesh, fastVHACD(), out, &handler));
  // The two held meshes plus at least two pieces of the L.
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[0].get(), held0);
  EXPECT_EQ(out[1].get(), held1);
  for (size_t i = 2; i < out.size(); ++i) {
    // A closed solid needs at least four faces. Without this check a hull with no polygons would
    // pass the corner test unexamined.
    ASSERT_GT(out[i]->getPolygonCount(), 3) << i;
    // V-HACD works on voxels, so its hull corners may lie slightly off the mesh. The HACD test can
    // use 1e-9 instead.
    expectCornersInsideLHull(*out[i], 0.05);
    // No piece fills the notch of the L.
    EXPECT_TRUE(outsideHull(*out[i], Vec(1.6, 1.6, 0.5), 0.0)) << i;
  }
  ASSERT_FALSE(handler.messages.empty());
  for (const std::string& m : handler.messages) {
    // Every message has the form "text - text", with something in front of the separator.
    const size_t dash = m.find(" - ");
    ASSERT_NE(dash, std::string::npos) << m;
    EXPECT_GT(dash, 0u) << m;
  }
}

TEST_F(ConvexDecomposition, CancellingInTheFirstMessageStopsVHACD) {
  Recorder handler(true);
  EXPECT_FALSE(KyConvexDecomposition::computeVHACD(&mesh, fastVHACD(), out, &handler));
  // A cancelled run appends nothing, not even pieces found before it stopped.
  EXPECT_EQ(out.size(), 2u);
  EXPECT_FALSE(handler.messages.empty());
  EXPECT_TRUE(handler.isCanceled());
}

TEST_F(ConvexDecomposition, VHACDRunsWithoutAHandler) {
  EXPECT_TRUE(KyConvexDecomposition::computeVHACD(&mesh, KyConvexDecomposition::ParametersVHACD(), out, nullptr));
  EXPECT_GE(out.size(), 4u);
}

TEST_F(ConvexDecomposition, HACDWithoutAHandlerGivesHullsOnTheInput) {
  KyConvexDecomposition::ParametersHACD p;
  KyConvexDecomposition::computeHACD(&mesh, p, out, nullptr);
  // One hull is enough here, since the default parameters are not asked for a minimum number of
  // clusters.
  ASSERT_GE(out.size(), 3u);
  for (size_t i = 2; i < out.size(); ++i) {
    ASSERT_GT(out[i]->getPolygonCount(), 3) << i;
    expectCornersInsideLHull(*out[i], 1e-9);
  }
  // The input mesh is left as it was.
  EXPECT_EQ(mesh.getVertices()[1], Vec(2, 0, 1));
}

TEST_F(ConvexDecomposition, HACDMessagesReachTheHandler) {
  KyConvexDecomposition::ParametersHACD p;
  // Two clusters at least, hence the four meshes expected below with the two already held.
  p.minClusterCount = 2;
  p.maxConcavity = 0.01;
  Recorder handler;
  KyConvexDecomposition::computeHACD(&mesh, p, out, &handler);
  EXPECT_GE(out.size(), 4u);
  EXPECT_FALSE(handler.messages.empty());
}

TEST_F(ConvexDecomposition, AnEmptyOrMissingMeshAppendsNothing) {
  Ky::KyTriangleMeshData empty;
  EXPECT_FALSE(KyConvexDecomposition::computeVHACD(&empty, fastVHACD(), out, nullptr));
  EXPECT_FALSE(KyConvexDecomposition::computeVHACD(nullptr, fastVHACD(), out, nullptr));
  KyConvexDecomposition::computeHACD(&empty, KyConvexDecomposition::ParametersHACD(), out, nullptr);
  KyConvexDecomposition::computeHACD(nullptr, KyConvexDecomposition::ParametersHACD(), out, nullptr);
  // Checked once after all four calls, as any mesh appended by one of them would still be counted.
  EXPECT_EQ(out.size(), 2u);
}

// A flat square: every hull the libraries find on it is flat and builds no convex mesh.
TEST_F(ConvexDecomposition, FlatHullsAreSkippedWithTheirMessage) {
  Ky::KyTriangleMeshData flat;
  // The four triangles tile the rectangle from (0, 0) to (2, 1) in the plane z = 0.
  flat.addTriangle(Vec(0, 0, 0), Vec(1, 0, 0), Vec(1, 1, 0), 1e-9);
  flat.addTriangle(Vec(0, 0, 0), Vec(1, 1, 0), Vec(0, 1, 0), 1e-9);
  flat.addTriangle(Vec(1, 0, 0), Vec(2, 0, 0), Vec(2, 1, 0), 1e-9);
  flat.addTriangle(Vec(1, 0, 0), Vec(2, 1, 0), Vec(1, 1, 0), 1e-9);
  KyConvexDecomposition::computeVHACD(&flat, fastVHACD(), out, nullptr);
  // Looked up before the HACD call, so that HACD cannot be the source of this message.
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyConvexMesh::KyConvexMesh: an error occurred while trying to create convex mesh.\n"));
  KyConvexDecomposition::computeHACD(&flat, KyConvexDecomposition::ParametersHACD(), out, nullptr);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "The convex hull 0 is not valid, skipped\n"));
  // No unbuilt mesh reaches the output.
  EXPECT_EQ(out.size(), 2u);
}

}  // namespace
