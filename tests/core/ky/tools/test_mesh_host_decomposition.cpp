// Convex decomposition of a torus, as a host calls it: the parts cover the ring's solid, leave its
// hole open, and stay close to the surface.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <Ky/Ky.h>

namespace mesh_host_decomposition {

using V3 = KyMath::Vector3T<double>;
constexpr double kR = 1.0, kTube = 0.35;

// A torus about z, nu x nv quads, outward winding.
void torus(Ky::KyTriangleMeshData& mesh, int nu, int nv) {
  auto at = [&](int i, int j) {
    const double u = 2 * M_PI * (i % nu) / nu, v = 2 * M_PI * (j % nv) / nv;
    return V3((kR + kTube * std::cos(v)) * std::cos(u), (kR + kTube * std::cos(v)) * std::sin(u), kTube * std::sin(v));
  };
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      mesh.addTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1), 1e-9);
      mesh.addTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1), 1e-9);
    }
  mesh.buildHalfEdges();
}

bool inside(const Ky::KyConvexMesh& hull, const V3& p) {
  for (int k = 0; k < hull.getPolygonCount(); ++k) {
    V3 n, v;
    hull.getPolygonNormal(k, &n.x);
    hull.getPolygonVertex(k, 0, &v.x);
    if (n.dot(p - v) > 1e-9) return false;
  }
  return true;
}

// Distance from the torus's tube centre line.
double tubeDistance(const V3& p) { return std::hypot(std::hypot(p.x, p.y) - kR, p.z); }

// At least `share` of the points well inside the tube lie in some part; no part reaches into the
// hole; the parts' volumes add up to at least 0.9 and at most 1.5 times the ring's (they overlap).
void expectCoversTheRing(const Ky::KyArray<Ky::KySmartPtr<Ky::KyConvexMesh>>& parts, double share, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_GE(parts.size(), 3u);  // one convex part cannot leave the hole open
  double volume = 0;
  for (const auto& p : parts) volume += const_cast<Ky::KyConvexMesh&>(*p).getVolume();
  const double ring = 2 * M_PI * M_PI * kR * kTube * kTube;
  int inner = 0, innerCovered = 0, hole = 0, holeCovered = 0;
  for (double x = -1.4; x <= 1.4; x += 0.05)
    for (double y = -1.4; y <= 1.4; y += 0.05)
      for (double z : {-0.15, 0.0, 0.15}) {
        const V3 p(x, y, z);
        bool covered = false;
        for (const auto& part : parts) covered = covered || inside(*part, p);
        if (tubeDistance(p) < 0.6 * kTube) {
          ++inner;
          innerCovered += covered;
        }
        if (std::hypot(x, y) < 0.4) {
          ++hole;
          holeCovered += covered;
        }
      }
  EXPECT_GE(innerCovered, share * inner) << innerCovered << " of " << inner;
  EXPECT_EQ(holeCovered, 0);
  EXPECT_GT(volume, 0.9 * ring);
  EXPECT_LT(volume, 1.5 * ring);
}

TEST(MeshHostDecomposition, TorusPartsCoverTheRingAndLeaveTheHoleOpen) {
  Ky::KyTriangleMeshData mesh;
  torus(mesh, 32, 12);
  {
    Ky::KyConvexDecomposition::ParametersVHACD params;
    params.resolution = 20000;
    Ky::KyArray<Ky::KySmartPtr<Ky::KyConvexMesh>> parts;
    ASSERT_TRUE(Ky::KyConvexDecomposition::computeVHACD(&mesh, params, parts, nullptr));
    // Its voxel parts leave thin gaps between them inside the solid (about 4 % of these points).
    expectCoversTheRing(parts, 0.9, "V-HACD");
  }
  {
    Ky::KyConvexDecomposition::ParametersHACD params;
    params.minClusterCount = 8;
    params.maxConcavity = 0.05;
    // Without the points inside along the normals, the ring's outer band is one cluster whose
    // hull closes the hole.
    params.addExtraDistPoints = true;
    Ky::KyArray<Ky::KySmartPtr<Ky::KyConvexMesh>> parts;
    Ky::KyConvexDecomposition::computeHACD(&mesh, params, parts, nullptr);
    expectCoversTheRing(parts, 0.98, "HACD");
  }
}

}  // namespace mesh_host_decomposition
