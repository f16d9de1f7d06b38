// Meshes a host may hand over by mistake: corners that are not finite numbers are refused as
// degenerate on every way in, and the mesh around them keeps its volume.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include <unistd.h>

#include <Ky/Ky.h>

namespace mesh_host_bad_input {

using V3 = KyMath::Vector3T<double>;

// The unit cube's 12 outward triangles.
void cube(Ky::KyTriangleMeshData& m) {
  V3 c[8];
  for (int i = 0; i < 8; ++i) c[i] = V3(i & 1, (i >> 1) & 1, (i >> 2) & 1);
  const int idx[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                       2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  for (int i = 0; i < 36; i += 3) m.addTriangle(c[idx[i]], c[idx[i + 1]], c[idx[i + 2]], 1e-9);
}

double volume(Ky::KyTriangleMeshData& m) {
  m.buildHalfEdges();
  V3 com;
  double inertia[3][3], v = -1;
  m.computeMassProperties(&com, inertia, &v);
  EXPECT_TRUE(std::isfinite(com.x) && std::isfinite(com.y) && std::isfinite(com.z));
  return v;
}

TEST(MeshHostBadInput, CornersThatAreNotFiniteAreRefusedOnEveryWayIn) {
  const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double bad : values)
    for (int corner = 0; corner < 3; ++corner)
      for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(testing::Message() << bad << " at corner " << corner << " axis " << axis);
        // (1, 1, 1), (2, 1, 1), (1, 2, 1) with one coordinate replaced: an inf there can give an
        // infinite area rather than a NaN one.
        V3 p[3] = {V3(1, 1, 1), V3(2, 1, 1), V3(1, 2, 1)};
        p[corner][axis] = bad;
        for (double merge : {0.0, 1e-6, double(Ky::KyTriangleMeshData::kNoMerge)}) {
          Ky::KyTriangleMeshData m;
          cube(m);
          EXPECT_EQ(m.addTriangle(p[0], p[1], p[2], merge), Ky::KyTriangleMeshData::kNonInserted);
          EXPECT_EQ(m.getTriangleCount(), 12);
          EXPECT_NEAR(volume(m), 1.0, 1e-12);
        }
        // Corners by pointer, as a tree mesh takes them.
        Ky::KySmartPtr<Ky::KyTriangleMeshBVTree> tree(new Ky::KyTriangleMeshBVTree());
        EXPECT_EQ(tree->addTriangleByVertexCopy(&p[0].x, &p[1].x, &p[2].x), 0);
        EXPECT_EQ(tree->addTriangle(&p[0].x, &p[1].x, &p[2].x), 0);
        EXPECT_EQ(tree->getTriangleCount(), 0);
      }
  // An OBJ file whose one face has an infinite corner reads as the cube alone.
  const std::string file = ::testing::TempDir() + "mesh_host_inf_" + std::to_string(::getpid()) + ".obj";
  {
    std::ofstream out(file);
    for (int i = 0; i < 8; ++i) out << "v " << (i & 1) << " " << ((i >> 1) & 1) << " " << ((i >> 2) & 1) << "\n";
    out << "v 1 inf 1\n";
    out << "f 1 3 4\nf 1 4 2\nf 5 6 8\nf 5 8 7\nf 1 2 6\nf 1 6 5\nf 3 7 8\nf 3 8 4\nf 1 5 7\nf 1 7 3\nf 2 4 8\n"
           "f 2 8 6\nf 1 2 9\n";
  }
  Ky::KyTriangleMeshData m;
  if (m.loadFromFile(file, 1.0, nullptr, 0.0, false, nullptr)) {
    EXPECT_EQ(m.getTriangleCount(), 12);
    EXPECT_NEAR(volume(m), 1.0, 1e-12);
  }
  std::remove(file.c_str());
}

}  // namespace mesh_host_bad_input
