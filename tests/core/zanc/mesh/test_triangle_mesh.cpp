// Triangle mesh: tree shape and boxes, refit and deformation, depth, mass; the context sort, box
// fits and overlap test; the triangle list.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>

#include "../support/mesh_test_util.h"
#include "../support/zanc_test_util.h"

namespace {

using ZancTest::TestMesh;
using ZancTest::Transform;

// Fixture for tests that look up geometry types by id. Both types are registered before each test,
// as some tests index gZancGeometryTypeTable with a header's typeId. The log that the mass test
// reads comes from the base class.
class TriangleMesh : public KyTest::LogTest {
 protected:
  // A type id outlives the registry: each fresh library registers the types again.
  void SetUp() override {
    ZancInit();
    ZancTriangleMeshRegister();
    ZancTriangleListRegister();
  }
  void TearDown() override { ZancTerm(); }
};

// The pointer difference is only defined for a node inside tree->nodes, so a node copied out of
// the array must not be passed in.
size_t indexOf(const ZancObbTree* tree, const ZancObbNode* node) { return static_cast<size_t>(node - tree->nodes); }

// Projects the offset from the box centre onto each axis and compares it with that half extent.
// The axes must have unit length for this to be a distance. The tolerance absorbs rounding, since
// a tight box has corners lying right on its faces.
bool contains(const ZancObbBox& box, const double* p, double tol) {
  for (int k = 0; k < 3; ++k) {
    double s = 0.0;
    for (int i = 0; i < 3; ++i) s += box.axes[k][i] * (p[i] - box.centre[i]);
    if (std::fabs(s) > box.halfExtents[k] + tol) return false;
  }
  return true;
}

// Walks the tree in pre-order, checking links, numbering and boxes; returns the subtree's size and
// collects its triangles.
size_t checkNode(const TestMesh& m, const ZancObbNode* node, std::vector<uint32_t>& triangles,
                 std::vector<int>& leafCount) {
  const ZancObbTree* tree = m.mesh->tree;
  const bool leaf = !node->child[0] && !node->child[1];
  size_t size = 1;
  // The triangles vector is shared by the whole recursion, so the entries from this position on
  // are the ones this subtree adds.
  const size_t first = triangles.size();
  if (leaf) {
    EXPECT_NE(node->leafTriangle, 0xFFFFFFFFu);
    triangles.push_back(node->leafTriangle);
    ++leafCount[node->leafTriangle];
  } else {
    EXPECT_TRUE(node->child[0] && node->child[1]);
    EXPECT_EQ(node->leafTriangle, 0xFFFFFFFFu);
    // Pre-order numbering puts the first child right after its parent.
    EXPECT_EQ(indexOf(tree, node->child[0]), indexOf(tree, node) + 1);
    for (const ZancObbNode* c : node->child) {
      EXPECT_EQ(c->parent, node);
      // By now size is one plus the first child's subtree, which is the offset of the second
      // child. With three triangles and a first child holding two, the root is 0, the first
      // subtree takes 1 to 3 and the second child is 4.
      if (c == node->child[1]) {
        EXPECT_EQ(indexOf(tree, c), indexOf(tree, node) + size);
      }
      size += checkNode(m, c, triangles, leafCount);
    }
  }
  // Runs at each level on the way back up, so a triangle is tested against its leaf box and the
  // boxes of all its ancestors. Positions are read through the corners' vertex pointers, so the
  // check also works after vertices have moved.
  for (size_t k = first; k < triangles.size(); ++k)
    for (int c = 0; c < 3; ++c)
      EXPECT_TRUE(contains(node->box, &m.corners[3 * triangles[k] + c].vertex->x, 1e-9))
          << "node " << indexOf(tree, node) << " triangle " << triangles[k];
  return size;
}

// Needs at least one triangle. A binary tree with n leaves has n - 1 inner nodes, hence 2n - 1
// nodes in all: five triangles give nine.
void checkTree(const TestMesh& m) {
  const ZancObbTree* tree = m.mesh->tree;
  // The assertion returns from this helper only; the calling test carries on after a failure.
  ASSERT_NE(tree, nullptr);
  const int n = m.mesh->triangleCount;
  EXPECT_EQ(tree->nodesUsed, static_cast<uint32_t>(2 * n - 1));
  EXPECT_EQ(tree->nodes[0].parent, nullptr);
  std::vector<uint32_t> triangles;
  std::vector<int> leafCount(static_cast<size_t>(n), 0);
  EXPECT_EQ(checkNode(m, &tree->nodes[0], triangles, leafCount), static_cast<size_t>(2 * n - 1));
  // One leaf per triangle: neither a lost nor a doubled triangle passes.
  for (int c : leafCount) EXPECT_EQ(c, 1);
}

// Triangle count of each node's subtree.
uint32_t triangleCount(const ZancObbNode* node) {
  if (!node->child[0] && !node->child[1]) return 1;
  return triangleCount(node->child[0]) + triangleCount(node->child[1]);
}

// Expects the kind to follow from the subtree's triangle count: 2 at the given height, 1 above it,
// 0 below. With height 3, counts of 8 to 15 give 2, 16 or more give 1, and fewer than 8 give 0.
void checkKinds(const TestMesh& m, int height) {
  const ZancObbTree* tree = m.mesh->tree;
  for (uint32_t k = 0; k < tree->nodesUsed; ++k) {
    const uint32_t count = triangleCount(&tree->nodes[k]);
    int level = 0;
    // Computes the base-two logarithm rounded down: 7 goes to 3 and then 1, so its level is 2.
    for (uint32_t v = count; v > 1; v >>= 1) ++level;
    const uint32_t want = level > height ? 1u : (level == height ? 2u : 0u);
    EXPECT_EQ(tree->nodes[k].kind, want) << "node " << k << " of " << count << " triangles";
  }
}

TEST_F(TriangleMesh, TreeShapeKindsAndBoxesOfRandomMeshes) {
  // The fixed seed makes runs repeatable. The generator is carried through all the cases, so
  // changing the list of sizes also changes the meshes that come later.
  std::mt19937 rng(7);
  for (int n : {1, 2, 3, 7, 100, 1000}) {
    for (bool deformable : {false, true}) {
      SCOPED_TRACE(testing::Message() << n << " triangles, deformable " << deformable);
      // A proper triangle needs three distinct vertices, so meshes of one or two triangles still
      // get three.
      const int nv = std::max(3, n);
      TestMesh m(TestMesh::randomVertices(nv, rng), TestMesh::randomTriangles(n, nv, rng),
                 deformable ? kZancTriangleMeshDeformable : 0u);
      checkTree(m);
      if (deformable) {
        checkKinds(m, 1);
        // Move every vertex, refit, and every box holds its triangles again.
        std::uniform_real_distribution<double> u(-0.2, 0.2);
        // The elements are overwritten in place, which keeps the vertices' addresses. The stretch
        // in y changes the shape, so boxes left from the build would no longer fit.
        for (auto& v : m.vertices) v = {v.x + u(rng), v.y * 1.5 + u(rng), v.z + u(rng)};
        ZancTriangleMeshRefitTree(m.mesh->tree, &m.mesh->tree->nodes[0]);
        checkTree(m);
      } else {
        for (uint32_t k = 0; k < m.mesh->tree->nodesUsed; ++k) EXPECT_EQ(m.mesh->tree->nodes[k].kind, 0u);
        EXPECT_EQ(m.mesh->tree->triangleIndices, nullptr);
      }
    }
  }
}

TEST_F(TriangleMesh, SubtreeHeightThreeIsKeptAndRefitsAlongOwnAxes) {
  std::mt19937 rng(11);
  TestMesh m(TestMesh::randomVertices(200, rng), TestMesh::randomTriangles(200, 200, rng), kZancTriangleMeshDeformable,
             3);
  checkTree(m);
  checkKinds(m, 3);
  // A covariance-fitted inner node keeps its axes through the refit.
  const ZancObbNode* inner = nullptr;
  for (uint32_t k = 0; k < m.mesh->tree->nodesUsed && !inner; ++k) {
    const ZancObbNode& node = m.mesh->tree->nodes[k];
    // Kind 0 with a child picks an inner node below the kept height; leaves are of kind 0 too, so
    // the kind alone would not do.
    if (node.kind == 0 && node.child[0]) inner = &node;
  }
  ASSERT_NE(inner, nullptr);
  double axes[3][3];
  // Copied out first because inner points into the live tree, whose box the refit overwrites.
  std::memcpy(axes, inner->box.axes, sizeof(axes));
  for (auto& v : m.vertices) v = {v.x * 1.01, v.y * 1.01, v.z * 1.01};
  ZancTriangleMeshRefitTree(m.mesh->tree, &m.mesh->tree->nodes[0]);
  checkTree(m);
  // Same axes, possibly reordered by the sort.
  for (int k = 0; k < 3; ++k) {
    bool found = false;
    // Two unit axes are parallel when the absolute value of their dot product is 1, so an axis
    // that merely changed sign is accepted as well.
    for (int q = 0; q < 3; ++q)
      found |= std::fabs(std::fabs(axes[k][0] * inner->box.axes[q][0] + axes[k][1] * inner->box.axes[q][1] +
                                   axes[k][2] * inner->box.axes[q][2]) -
                         1.0) < 1e-12;
    EXPECT_TRUE(found) << "axis " << k;
  }
}

TEST_F(TriangleMesh, StackedCopiesSplitByAlternation) {
  std::vector<KyMath::Vector3T<double>> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // Five copies share one centroid, so no plane can part them. Dealing them out in turn sends 0, 2
  // and 4 one way and 1 and 3 the other, which gives the counts 3 and 2 below.
  std::vector<std::array<int, 3>> t(5, {0, 1, 2});
  TestMesh m(v, t, 0u);
  checkTree(m);
  const ZancObbNode& root = m.mesh->tree->nodes[0];
  EXPECT_EQ(triangleCount(root.child[0]), 3u);
  EXPECT_EQ(triangleCount(root.child[1]), 2u);
}

TEST_F(TriangleMesh, OneTriangleIsALeafOfDepthZero) {
  TestMesh m({{0, 0, 0}, {2, 0, 0}, {1, 0.5, 0}}, {{0, 1, 2}}, kZancTriangleMeshDeformable);
  ASSERT_NE(m.mesh->tree, nullptr);
  EXPECT_EQ(m.mesh->tree->nodesUsed, 1u);
  // Starting at -1 shows that the call really writes the zeros.
  int32_t lo = -1, hi = -1;
  ZancTriangleMeshGetOBBDepth(m.mesh, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
  // Flat box: first axis along the longest edge, third along the normal.
  const ZancObbBox& box = m.mesh->tree->nodes[0].box;
  // The edge from x = 0 to x = 2 is the longest; the other two measure about 1.12. Absolute values
  // are used because an axis may point either way.
  EXPECT_NEAR(std::fabs(box.axes[0][0]), 1.0, 1e-12);
  EXPECT_NEAR(std::fabs(box.axes[2][2]), 1.0, 1e-12);
  EXPECT_NEAR(box.halfExtents[2], 0.0, 1e-12);
  std::mt19937 rng(3);
  TestMesh big(TestMesh::randomVertices(64, rng), TestMesh::randomTriangles(64, 64, rng), 0u);
  ZancTriangleMeshGetOBBDepth(big.mesh, &lo, &hi);
  EXPECT_GE(lo, 1);
  // With a lone leaf at depth 0, 64 leaves need a depth of at least 6, since 2 to the 6th is 64.
  // The bound of 40 leaves room for imbalance but rejects a chain, which would reach 63.
  EXPECT_GE(hi, 6);
  EXPECT_LT(hi, 40);
}

TEST_F(TriangleMesh, EmptyMeshBuildsNoTreeAndRebuildsResetThresholds) {
  TestMesh m({}, {}, kZancTriangleMeshDeformable);
  EXPECT_EQ(m.mesh->tree, nullptr);
  EXPECT_EQ(m.mesh->boundingRadius, 0.0);

  std::vector<KyMath::Vector3T<double>> v;
  std::vector<std::array<int, 3>> t;
  ZancTest::cube(1.0, v, t);
  TestMesh c(v, t, 0u);
  // Values the build would not choose, so the checks below show that building again replaces both.
  c.mesh->meshMeshContactCullingThresholds[0] = 5.0;
  c.mesh->meshMeshContactCullingThresholds[1] = 6.0;
  ZancTriangleMeshBuild(c.mesh);
  EXPECT_EQ(c.mesh->meshMeshContactCullingThresholds[0], static_cast<double>(0.01f) * c.mesh->boundingRadius);
  EXPECT_DOUBLE_EQ(c.mesh->meshMeshContactCullingThresholds[1], static_cast<double>(0.8f));

  // The constant is single precision, the radius is not rounded to it.
  TestMesh one({{0, 0, 0}, {4, 0, 0}, {0, 3, 0}}, {{0, 1, 2}}, 0u);
  // The half extents are 2, 1.5 and 0, and the root of 4 + 2.25 is 2.5.
  ASSERT_EQ(one.mesh->boundingRadius, 2.5);
  EXPECT_NEAR(one.mesh->meshMeshContactCullingThresholds[0], 0.0249999994, 1e-10);
  // The product needs 25 significant bits and a float holds 24, so multiplying in single precision
  // rounds once more and gives another value.
  EXPECT_NE(one.mesh->meshMeshContactCullingThresholds[0], static_cast<double>(0.01f * 2.5f));
}

TEST_F(TriangleMesh, RefitAndDeformLeaveANonDeformableTreeButDeformUpdatesBounds) {
  std::vector<KyMath::Vector3T<double>> v;
  std::vector<std::array<int, 3>> t;
  ZancTest::cube(1.0, v, t);
  TestMesh m(v, t, 0u);
  // A snapshot of the nodes as they are. Its links still point into the live array, so it can be
  // compared byte for byte with the tree later.
  std::vector<ZancObbNode> before(m.mesh->tree->nodes, m.mesh->tree->nodes + m.mesh->tree->nodesUsed);
  for (auto& p : m.vertices) p = {p.x * 2, p.y * 2, p.z * 2};
  ZancTriangleMeshRefitTree(m.mesh->tree, &m.mesh->tree->nodes[0]);
  // The region covers the whole enlarged cube, so the nodes do not stay unchanged for want of
  // touching it.
  ZancTriangleMeshDeformInBoundingBox(m.mesh, -10, -10, -10, 10, 10, 10);
  EXPECT_EQ(std::memcmp(before.data(), m.mesh->tree->nodes, before.size() * sizeof(ZancObbNode)), 0);
  EXPECT_DOUBLE_EQ(m.mesh->halfExtents[0], 2.0);
}

TEST_F(TriangleMesh, DeformInBoxRefitsOnlyTouchedNodes) {
  std::vector<KyMath::Vector3T<double>> v;
  std::vector<std::array<int, 3>> t;
  ZancTest::cube(1.0, v, t);
  TestMesh m(v, t, kZancTriangleMeshDeformable);
  const size_t n = m.mesh->tree->nodesUsed;
  std::vector<ZancObbNode> before(m.mesh->tree->nodes, m.mesh->tree->nodes + n);
  // A box far away touches nothing: only the bounds are recomputed.
  m.vertices[7] = {1.5, 1.5, 1.5};
  ZancTriangleMeshDeformInBoundingBox(m.mesh, 50, 50, 50, 51, 51, 51);
  // The vertex has already moved, so the tree keeps its old boxes until a region that reaches them
  // is passed in.
  EXPECT_EQ(std::memcmp(before.data(), m.mesh->tree->nodes, n * sizeof(ZancObbNode)), 0);
  // The cube now spans -1 to 1.5, and half of 2.5 is 1.25.
  EXPECT_DOUBLE_EQ(m.mesh->halfExtents[0], 1.25);
  // A box around the moved corner refits the nodes over it, and their normals.
  ZancTriangleMeshDeformInBoundingBox(m.mesh, 0.9, 0.9, 0.9, 1.6, 1.6, 1.6);
  checkTree(m);
  double expected[3];
  // Corners and normals are stored three entries per triangle, so triangle 11 starts at 33. Its
  // normal is worked out here independently, as the normalised cross product of the two edges from
  // its first corner; the corner order sets the sign.
  const double* c0 = &m.corners[3 * 11].vertex->x;
  const double* c1 = &m.corners[3 * 11 + 1].vertex->x;
  const double* c2 = &m.corners[3 * 11 + 2].vertex->x;
  const double a[3] = {c1[0] - c0[0], c1[1] - c0[1], c1[2] - c0[2]};
  const double b[3] = {c2[0] - c0[0], c2[1] - c0[1], c2[2] - c0[2]};
  expected[0] = a[1] * b[2] - a[2] * b[1];
  expected[1] = a[2] * b[0] - a[0] * b[2];
  expected[2] = a[0] * b[1] - a[1] * b[0];
  const double len = std::sqrt(expected[0] * expected[0] + expected[1] * expected[1] + expected[2] * expected[2]);
  for (double& e : expected) e /= len;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.normals[3 * 11 + k], expected[k], 1e-12);
}

TEST_F(TriangleMesh, ClosedCubeMassAndTheOpenMeshMessage) {
  std::vector<KyMath::Vector3T<double>> v;
  std::vector<std::array<int, 3>> t;
  ZancTest::cube(1.0, v, t);
  {
    TestMesh m(v, t, 0u);
    double frame[16], I[9], volume;
    ASSERT_EQ(gZancGeometryTypeTable->getMassProperties[m.mesh->header.typeId](&m.mesh->header, frame, I, &volume), 1);
    EXPECT_NEAR(volume, 8.0, 1e-12);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(frame[12 + k], 0.0, 1e-12);
    // The inertia is per unit mass: a cube of side 2 has (4 + 4) / 12 = 2/3 about each axis.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(I[3 * i + j], i == j ? 2.0 / 3.0 : 0.0, 1e-12);
    // The closed cube must come first, as the open mesh below adds a debug message that would
    // spoil this count.
    EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 0u);
  }
  // Taking away one triangle leaves a hole in the surface.
  t.pop_back();
  TestMesh open(v, t, 0u);
  double frame[16], I[9], volume;
  ZancTriangleMeshGetMassProperties(&open.mesh->header, frame, I, &volume);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "TriangleMesh: mesh volume seems not to be closed. Mass properties might be inacurate.\n"));
}

TEST_F(TriangleMesh, MethodsUseTheMeshBox) {
  std::vector<KyMath::Vector3T<double>> v;
  std::vector<std::array<int, 3>> t;
  ZancTest::cube(1.0, v, t);
  for (auto& p : v) p.x += 3.0;
  TestMesh m(v, t, 0u);
  double mn[3], mx[3], box[6];
  ZancTriangleMeshGetAABB(&m.mesh->header, Transform::translation(0, 0, 1), mn, mx, box);
  // The vertices span 2 to 4 in x, and the translation lifts z to 0 to 2. A box assumed to be
  // centred on the origin would fail here and at the inside point.
  EXPECT_NEAR(mn[0], 2.0, 1e-13);
  EXPECT_NEAR(mx[2], 2.0, 1e-13);
  const double inside[3] = {2.5, 0, 1}, outside[3] = {1.5, 0, 1};
  EXPECT_TRUE(ZancTriangleMeshGetPointInVolume(&m.mesh->header, Transform::translation(0, 0, 1), inside));
  EXPECT_FALSE(ZancTriangleMeshGetPointInVolume(&m.mesh->header, Transform::translation(0, 0, 1), outside));
}

// ---- Context sort ----

struct Ctx {
  int calls = 0;
};
// The comparator below captures nothing, so it can be passed as a plain function pointer; it
// reaches the expected address and the mismatch count through these globals.
void* sExpectedContext = nullptr;
int sContextMismatches = 0;

struct Record {
  int32_t key;
  int32_t payload[1];
};

TEST(ZancSortWithContext, MatchesStdSortByKeyWithTheContextInEveryCall) {
  std::mt19937 rng(5);
  for (size_t n : {0u, 1u, 6u, 7u, 8u, 40u, 41u, 1000u}) {
    for (size_t width : {1u, 4u, 12u}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " width " << width);
      std::uniform_int_distribution<int> key(0, 9);  // many duplicates
      std::vector<unsigned char> data(n * width);
      std::vector<int> keys(n);
      for (size_t i = 0; i < n; ++i) {
        keys[i] = key(rng);
        // The first byte of an element is its key, and the comparator reads nothing else. The
        // remaining bytes are filler, cut down to eight bits.
        for (size_t b = 0; b < width; ++b) data[i * width + b] = static_cast<unsigned char>(b == 0 ? keys[i] : i + b);
      }
      Ctx ctx;
      sExpectedContext = &ctx;
      ZancSortWithContext(
          data.data(), n, width,
          [](const void* a, const void* b, void* c) {
            // A wrong pointer is counted and not dereferenced, as it may not point to a Ctx.
            if (c != sExpectedContext) {
              ++sContextMismatches;
              return 0;
            }
            ++static_cast<Ctx*>(c)->calls;
            return int(*static_cast<const unsigned char*>(a)) - int(*static_cast<const unsigned char*>(b));
          },
          &ctx);
      std::sort(keys.begin(), keys.end());
      // Only the key bytes are compared, since elements with equal keys may end up in any order.
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(data[i * width], keys[i]);
      if (n > 1) {
        EXPECT_GT(ctx.calls, 0);
      }
      EXPECT_EQ(sContextMismatches, 0);
    }
  }
  // Records stay whole.
  std::vector<Record> r(300);
  // The key can be derived from the payload: 7919 leaves 2 when divided by 13, so the keys run 0,
  // 2, 4 and so on, modulo 13. The checks after the sort use this to spot a record whose halves
  // were separated.
  for (size_t i = 0; i < r.size(); ++i) r[i] = {static_cast<int32_t>((i * 7919) % 13), {static_cast<int32_t>(i)}};
  ZancSortWithContext(
      r.data(), r.size(), sizeof(Record),
      [](const void* a, const void* b, void*) {
        return static_cast<const Record*>(a)->key - static_cast<const Record*>(b)->key;
      },
      nullptr);
  std::set<int32_t> payloads;
  for (size_t i = 0; i < r.size(); ++i) {
    if (i) {
      EXPECT_LE(r[i - 1].key, r[i].key);
    }
    EXPECT_EQ(r[i].key, static_cast<int32_t>((r[i].payload[0] * 7919u) % 13));
    payloads.insert(r[i].payload[0]);
  }
  // 300 distinct payloads mean that no record was lost or written twice.
  EXPECT_EQ(payloads.size(), r.size());
}

// ---- Box fits and overlap ----

TEST(ZancObbNode, OverlapCodes) {
  // Centre and axes stay zero; the placement under test comes from the transform argument.
  ZancObbBox b{};
  b.halfExtents[0] = b.halfExtents[1] = b.halfExtents[2] = 1.0;
  const double a[3] = {1, 1, 1};
  Transform touching = Transform::translation(2.0, 0, 0);
  // The distance of 2 equals the sum of the half extents, and boxes that just touch count as
  // overlapping.
  EXPECT_EQ(OverlapOBBOBB(touching, a, &b), 0);
  Transform apart = Transform::translation(2.1, 0, 0);
  EXPECT_EQ(OverlapOBBOBB(apart, a, &b), 1);
  Transform above = Transform::translation(0, 0, 2.1);
  EXPECT_EQ(OverlapOBBOBB(above, a, &b), 3);
  Transform far = Transform::translation(100, 0, 0);
  // The direction is the same as for apart, yet the code is 16 and not 1, so a code does not
  // depend on the axis alone.
  EXPECT_EQ(OverlapOBBOBB(far, a, &b), 16);
  // Two boxes turned about z by 45 degrees with a diagonal gap: B's own axis separates.
  Transform turned = Transform::rotation(0, 0, 1, M_PI / 4, 2.35, 0, 0);
  // Turned by 45 degrees, the cube reaches 1.414 along x. Together with A's 1 that is 2.414, more
  // than the distance of 2.35, so the boxes overlap.
  EXPECT_EQ(OverlapOBBOBB(turned, a, &b), 0);
  ZancObbBox thin{};
  thin.halfExtents[0] = 1.0;
  thin.halfExtents[1] = thin.halfExtents[2] = 0.01;
  // A rod across the corner of A, clear of it only along the rod's own second axis.
  Transform across = Transform::rotation(0, 0, 1, -M_PI / 4, 1.2, 1.2, 0);
  // Along x the reaches add up to about 1.71 against an offset of 1.2, so A's axes do not separate
  // them. Along the rod's second axis the offset is 1.697 and the reaches add up to only 1.424.
  EXPECT_EQ(OverlapOBBOBB(across, a, &thin), 5);
}

TEST(ZancObbNode, EncloseSortAndAxisAlignedFit) {
  ZancObbBox a{}, b{}, out{};
  a.halfExtents[0] = 1;
  a.halfExtents[1] = 2;
  a.halfExtents[2] = 3;
  a.axes[0][0] = a.axes[1][1] = a.axes[2][2] = 1;
  b = a;
  b.centre[0] = 10;
  ZancObbNodeEnclosePair(&out, &a, &b);
  // In x the boxes span -1 to 1 and 9 to 11, so the union runs from -1 to 11: centre 5, half
  // extent 6.
  EXPECT_DOUBLE_EQ(out.halfExtents[0], 6.0);
  EXPECT_DOUBLE_EQ(out.centre[0], 5.0);
  EXPECT_DOUBLE_EQ(out.halfExtents[2], 3.0);
  // Sorts by falling half extent, and each axis must move with its extent: the z axis with extent
  // 3 comes first, the x axis with 1 last.
  ZancObbNodeSortAxes(&a);
  EXPECT_EQ(a.halfExtents[0], 3.0);
  EXPECT_EQ(a.axes[0][2], 1.0);
  EXPECT_EQ(a.halfExtents[2], 1.0);
  EXPECT_EQ(a.axes[2][0], 1.0);
}

// ---- Triangle list ----

int32_t sphereGen(void*, const double*, double, ZancTriangleList* list) { return list->triangleCount = 3; }

TEST_F(TriangleMesh, TriangleListCreateAndView) {
  ZancTriangleList* list = ZancTriangleListCreate(0, 0, 0, sphereGen);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ZancTriangleListGetTypeId(), kZancTriangleListTypeId);
  EXPECT_EQ(list->threadIndex, -1);
  EXPECT_EQ(list->currentCell, -1);
  EXPECT_EQ(list->boundingRadius, 0.0);
  double mn[3], mx[3], box[6], frame[16], I[9], volume = -1;
  ZancTriangleListGetAABB(&list->header, Transform::translation(1, 2, 3), mn, mx, box);
  // A list of zero size has a box that is a single point at the translation, so minimum and
  // maximum agree.
  EXPECT_EQ(mn[0], 1.0);
  EXPECT_EQ(mx[0], 1.0);
  ZancTriangleListGetMassProperties(&list->header, frame, I, &volume);
  EXPECT_EQ(volume, 0.0);

  // The arguments are full lengths, so the half extents are 1, 2 and 3.
  ZancTriangleList* sized = ZancTriangleListCreate(2, 4, 6, sphereGen);
  ZancTriangleListGetMassProperties(&sized->header, frame, I, &volume);
  EXPECT_DOUBLE_EQ(volume, 6.0);  // the product of the half extents
  EXPECT_DOUBLE_EQ(I[0], (4.0 + 9.0) / 3.0);
  ZancTriangleListGetAABB(&sized->header, Transform::rotation(0, 0, 1, M_PI / 2), mn, mx, box);
  // A quarter turn about z puts the y half extent of 2 along x.
  EXPECT_NEAR(mn[0], -2.0, 1e-12);
  const double edge[3] = {1, 2, 3};
  // The point is a corner of the box, so the boundary counts as inside.
  EXPECT_TRUE(ZancTriangleListGetPointInVolume(&sized->header, Transform(), edge));

  ZancUserTriangle buffer[4];
  ZancTriangleList scratch{};
  scratch.triangles = buffer;
  scratch.triangleCapacity = 4;
  // A count other than zero, so that the reset by the copy can be seen.
  scratch.triangleCount = 2;
  scratch.threadIndex = 3;
  int owner = 0;
  sized->userData = &owner;
  // The copy takes the source's description, user data and generator, but scratch keeps its own
  // buffer, capacity and thread index, and starts with no triangles.
  ZancTriangleListCopyView(&scratch, sized);
  EXPECT_EQ(scratch.triangles, buffer);
  EXPECT_EQ(scratch.triangleCapacity, 4);
  EXPECT_EQ(scratch.threadIndex, 3);
  EXPECT_EQ(scratch.triangleCount, 0);
  EXPECT_EQ(scratch.userData, &owner);
  EXPECT_EQ(scratch.halfExtents[2], 3.0);
  EXPECT_EQ(scratch.sphereGenerator(nullptr, edge, 1.0, &scratch), 3);
  // The lists are released through the type table, while scratch and its buffer live on the stack
  // and must not be.
  gZancGeometryTypeTable->destroy[list->header.typeId](&list->header);
  gZancGeometryTypeTable->destroy[sized->header.typeId](&sized->header);
}

}  // namespace
