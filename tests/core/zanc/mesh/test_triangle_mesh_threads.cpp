// Triangle-mesh tree built on several threads: the same nodes, bit for bit, as on one.
#include <cmath>
#include <cstring>
#include <vector>

#include "../support/mesh_test_util.h"
#include "../support/zanc_test_util.h"
#include "KyPlatform/ThreadPool.h"

namespace {

using ZancTest::TestMesh;

class TriangleMeshThreads : public KyTest::LogTest {
 protected:
  void SetUp() override {
    ZancInit();
    ZancTriangleMeshRegister();
  }
  void TearDown() override { ZancTerm(); }
};

// A road 8 m wide, rising and falling, of about `triangles` triangles; `merged` shares the corners
// of neighbouring triangles, else each triangle has its own three vertices (equal coordinates).
void threadsRoad(int triangles, bool merged, std::vector<KyMath::Vector3T<double>>& v,
                 std::vector<std::array<int, 3>>& t) {
  constexpr int across = 16;
  const int along = triangles / (2 * across);
  auto point = [](int i, int j) {
    const double x = i * 0.5 - 10.0;
    return KyMath::Vector3T<double>(x, (j - across / 2) * 0.5, 0.3 * std::sin(0.12566370614359174 * x));
  };
  v.clear();
  t.clear();
  if (merged)
    for (int i = 0; i <= along; ++i)
      for (int j = 0; j <= across; ++j) v.push_back(point(i, j));
  auto at = [&](int i, int j) {
    if (merged) return i * (across + 1) + j;
    v.push_back(point(i, j));
    return static_cast<int>(v.size()) - 1;
  };
  for (int i = 0; i < along; ++i)
    for (int j = 0; j < across; ++j) {
      const int a0 = at(i, j), b0 = at(i + 1, j), c0 = at(i + 1, j + 1);
      t.push_back({a0, b0, c0});
      const int a1 = at(i, j), c1 = at(i + 1, j + 1), d1 = at(i, j + 1);
      t.push_back({a1, c1, d1});
    }
}

// Every node's box bits, kind, leaf and links (as indices), and the triangle order with each
// node's run where the tree keeps them.
std::vector<uint64_t> treeWords(const ZancTriangleMesh* mesh) {
  const ZancObbTree* tree = mesh->tree;
  std::vector<uint64_t> words;
  const auto index = [&](const void* p, const void* base, size_t size) {
    return p ? static_cast<uint64_t>((static_cast<const char*>(p) - static_cast<const char*>(base)) / size)
             : ~uint64_t(0);
  };
  words.push_back(tree->nodesUsed);
  for (uint32_t k = 0; k < tree->nodesUsed; ++k) {
    const ZancObbNode& node = tree->nodes[k];
    for (int c = 0; c < 2; ++c) words.push_back(index(node.child[c], tree->nodes, sizeof(ZancObbNode)));
    words.push_back(index(node.parent, tree->nodes, sizeof(ZancObbNode)));
    uint64_t box[15];
    std::memcpy(box, &node.box, sizeof(box));
    words.insert(words.end(), box, box + 15);
    words.push_back(node.leafTriangle);
    words.push_back(node.kind);
    if (tree->nodeLists) {
      words.push_back(index(tree->nodeLists[k].triangles, tree->triangleIndices, sizeof(uint32_t)));
      words.push_back(tree->nodeLists[k].count);
    }
  }
  if (tree->triangleIndices)
    words.insert(words.end(), tree->triangleIndices, tree->triangleIndices + mesh->triangleCount);
  return words;
}

TEST_F(TriangleMeshThreads, TreeIsTheSameBuiltOnSeveralThreads) {
  Ky::KySmartPtr<KyPlatform::ThreadPool> pool(new KyPlatform::ThreadPool(4));
  struct Case {
    int triangles;
    bool merged;
    uint32_t options;
    int32_t height;
  };
  const Case cases[] = {
      {10000, true, 0u, -1},
      {10000, false, 0u, -1},
      {10000, true, kZancTriangleMeshDeformable, -1},
      {10000, false, kZancTriangleMeshDeformable, 3},
      {6000, true, 0u, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.triangles << " triangles, merged " << c.merged << ", options " << c.options
                                    << ", height " << c.height);
    std::vector<KyMath::Vector3T<double>> v;
    std::vector<std::array<int, 3>> t;
    threadsRoad(c.triangles, c.merged, v, t);
    TestMesh m(v, t, c.options, c.height);
    ZancTriangleMeshBuildTreeOn(m.mesh, nullptr, 0);
    ASSERT_NE(m.mesh->tree, nullptr);
    const std::vector<uint64_t> serial = treeWords(m.mesh);
    EXPECT_EQ(serial[0], 2 * t.size() - 1);
    // The library's own pool and grain, then fine grains that hand out many small subtrees.
    ZancTriangleMeshBuildTree(m.mesh);
    EXPECT_EQ(treeWords(m.mesh), serial);
    for (uint32_t grain : {32u, 1000u}) {
      SCOPED_TRACE(testing::Message() << "grain " << grain);
      ZancTriangleMeshBuildTreeOn(m.mesh, pool.get(), grain);
      ASSERT_NE(m.mesh->tree, nullptr);
      EXPECT_EQ(treeWords(m.mesh), serial);
    }
  }
}

}  // namespace
