// A tree mesh written as OBJ and read back, as a host does it: into a folder and file whose names
// hold spaces, with a repeated triangle kept; an empty mesh writes a file that reads as an error;
// a file that needs more memory than the process may have is refused, not thrown.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Ky/Ky.h>

namespace mesh_host_obj {

using V3 = KyMath::Vector3T<double>;

// A closed octahedron of radius 1.3 about (0.1, 0.2, 0.3) with its first face given twice.
Ky::KyTriangleMeshBVTree* octahedron() {
  const V3 c(0.1, 0.2, 0.3);
  const V3 p[6] = {c + V3(1.3, 0, 0), c + V3(-1.3, 0, 0), c + V3(0, 1.3, 0),
                   c + V3(0, -1.3, 0), c + V3(0, 0, 1.3), c + V3(0, 0, -1.3)};
  const int f[9][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}, {0, 2, 4}};
  auto* mesh = new Ky::KyTriangleMeshBVTree(9);
  for (const auto& t : f) mesh->addMergedTriangleByVertexCopy(&p[t[0]].x, &p[t[1]].x, &p[t[2]].x, 1e-9);
  EXPECT_TRUE(mesh->build());
  return mesh;
}

std::string folder() {
  const std::string dir = ::testing::TempDir() + "mesh host " + std::to_string(::getpid()) + "/";
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

TEST(MeshHostObj, TreeMeshReadsBackTheSameThroughNamesWithSpaces) {
  Ky::KySmartPtr<Ky::KyTriangleMeshBVTree> a(octahedron());
  ASSERT_EQ(a->getTriangleCount(), 9);
  const std::string file = folder() + "an octahedron twice.obj";
  for (bool merge : {true, false}) {
    SCOPED_TRACE(merge ? "merged" : "not merged");
    ASSERT_TRUE(a->saveToFile(file.c_str(), merge, 1e-9));
    Ky::KySmartPtr<Ky::KyTriangleMeshBVTree> b(
        new Ky::KyTriangleMeshBVTree(file.c_str(), 1.0, merge, 1e-9, false, Ky::KyTriangleMeshBVTree::kOptionNone, 0,
                                     nullptr));
    b->build();
    ASSERT_TRUE(b->isBuilt());
    ASSERT_EQ(b->getTriangleCount(), 9);
    for (int t = 0; t < 9; ++t) {
      double *p[3], *q[3];
      a->getTriangleVertexPtrs(t, &p[0], &p[1], &p[2]);
      b->getTriangleVertexPtrs(t, &q[0], &q[1], &q[2]);
      for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(p[k][i], q[k][i]) << t;
    }
    // Read without merging, every corner is a vertex of its own: the file's shared records do not
    // twin the edges. Merged, the connectivity comes back as it was.
    if (!merge) {
      EXPECT_EQ(b->getMeshData()->getVerticesCount(), 27);
      continue;
    }
    size_t degenerate[2];
    int duplicated[2], flipped[2], type1[2], type3[2], orphans[2];
    a->getMeshData()->getTriangleErrorInfo(degenerate[0], duplicated[0], flipped[0], type1[0], type3[0], orphans[0]);
    b->getMeshData()->getTriangleErrorInfo(degenerate[1], duplicated[1], flipped[1], type1[1], type3[1], orphans[1]);
    EXPECT_EQ(duplicated[0], duplicated[1]);
    EXPECT_EQ(type1[0], type1[1]);
    EXPECT_EQ(orphans[0], orphans[1]);
    EXPECT_EQ(b->getMeshData()->getVerticesCount(), a->getMeshData()->getVerticesCount());
  }
  std::remove(file.c_str());
}

TEST(MeshHostObj, AnEmptyMeshSavesAFileThatReadsAsAnError) {
  Ky::KySmartPtr<Ky::KyTriangleMeshBVTree> empty(new Ky::KyTriangleMeshBVTree());
  const std::string file = folder() + "nothing here.obj";
  ASSERT_TRUE(empty->saveToFile(file.c_str(), true, 0.0));
  Ky::KySmartPtr<Ky::KyTriangleMeshBVTree> b(new Ky::KyTriangleMeshBVTree(
      file.c_str(), 1.0, true, 0.0, false, Ky::KyTriangleMeshBVTree::kOptionNone, 0, nullptr));
  EXPECT_FALSE(b->build());
  EXPECT_FALSE(b->isBuilt());
  EXPECT_EQ(b->getTriangleCount(), 0);
  Ky::KyTriangleMeshData data;
  EXPECT_FALSE(data.loadFromFile(file, 1.0, nullptr, 0.0, false, nullptr));
  std::remove(file.c_str());
}

// In a process allowed 256 MB more address space than it uses, the mesh read from `small` before
// must survive reading `large`; exits 0 when both loaders refuse it and keep what they had.
[[noreturn]] void readWithLittleMemory(const std::string& small, const std::string& large) {
  Ky::KyTriangleMeshData data;
  if (!data.loadFromFile(small, 1.0, nullptr, 0.0, false, nullptr)) std::_Exit(2);
  const int triangles = data.getTriangleCount();
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
  const rlimit r{limit, limit};
  if (::setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(3);
  if (data.loadFromFile(large, 1.0, nullptr, 0.0, false, nullptr)) std::_Exit(4);
  if (data.getTriangleCount() != triangles) std::_Exit(5);
  Ky::KySmartPtr<Ky::KyTriangleMeshBVTree> tree(new Ky::KyTriangleMeshBVTree(
      large.c_str(), 1.0, false, 0.0, false, Ky::KyTriangleMeshBVTree::kOptionNone, 0, nullptr));
  if (tree->isBuilt() || tree->getTriangleCount() != 0) std::_Exit(6);
  std::_Exit(0);
}

TEST(MeshHostObj, AFileTooLargeForMemoryIsRefusedAndTheMeshKept) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's allocator reserves its shadow beyond any address-space limit and ends the
  // process on a failed allocation instead of reporting it.
  GTEST_SKIP() << "needs the plain allocator";
#endif
  const std::string dir = folder();
  const std::string small = dir + "octahedron.obj";
  Ky::KySmartPtr<Ky::KyTriangleMeshBVTree> mesh(octahedron());
  ASSERT_TRUE(mesh->saveToFile(small.c_str(), true, 0.0));
  // One face of three million corners: a fan of as many triangles, a third of them sound.
  const std::string large = dir + "one large face.obj";
  {
    std::ofstream out(large);
    out << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf";
    for (int i = 0; i < 1000000; ++i) out << " 1 2 3";
    out << "\n";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(readWithLittleMemory(small, large), ::testing::ExitedWithCode(0), "");
  std::remove(small.c_str());
  std::remove(large.c_str());
}

}  // namespace mesh_host_obj
